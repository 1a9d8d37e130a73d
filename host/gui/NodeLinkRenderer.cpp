#include "NodeLinkRenderer.h"

#include "NodeLinkRaster.h"
#include "NodeLinkSnapshot.h"
#include "NodeLinkTasks.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>
#include <tuple>

namespace kvo {

namespace {

QRgb premultiplied(const QColor& color)
{
    return qPremultiply(color.rgba());
}

// Rim of a disc: the fill colour darkened, remembered for runs of one colour.
class RimColors {
public:
    QRgb rim(QRgb color)
    {
        if (!_valid || color != _color) {
            _color = color;
            _rim = premultiplied(QColor::fromRgba(color).darker(160));
            _valid = true;
        }
        return _rim;
    }

private:
    bool _valid = false;
    QRgb _color = 0, _rim = 0;
};

// Frames with fewer candidate shapes than this are drawn by the calling thread alone; a few
// thousand edges across the screen already take milliseconds.
const std::size_t parallelShapes = 2000;
const double parallelPixels = 65536;
const std::size_t parallelStrip = 16384;

// v within [lo, hi], NaN (an overflow upstream) as lo: converting NaN or a value out of range to
// an int is undefined, and the optimiser is free to make endless loops of it.
inline double within(double v, double lo, double hi)
{
    return v >= lo ? (v <= hi ? v : hi) : lo;
}

// Rows a shape may touch, inclusive; first > last for none.
struct Rows {
    int first = 1, last = 0;

    Rows() = default;
    Rows(double top, double bottom, int height)
        : first(int(std::floor(within(top, -1.0, double(height))))),
          last(int(std::ceil(within(bottom, -1.0, double(height)))))
    {
    }
    bool meets(int rowBegin, int rowEnd) const { return first < rowEnd && last >= rowBegin; }
};

// The frame is drawn in bands of rows, each by one thread at a time. For each band, the items of
// a list of shapes that meet it, in the list's order.
class BandIndex {
public:
    void build(const std::vector<Rows>& rows, int bandHeight, int bands, int threads)
    {
        const std::size_t count = rows.size();
        // Small lists are not worth waking the threads for.
        const int chunks = count < 65536 ? 1 : std::min<int>(4 * threads, int(count / 16384) + 1);
        // counts[chunk * bands + band], then where each (band, chunk) run starts.
        _cursor.assign(std::size_t(chunks) * std::size_t(bands), 0);
        const auto chunkRange = [&](int chunk) {
            return std::make_pair(count * std::size_t(chunk) / std::size_t(chunks),
                                  count * std::size_t(chunk + 1) / std::size_t(chunks));
        };
        const auto bandsOf = [&](const Rows& r, int& b0, int& b1) { bandRange(r, bandHeight, bands, b0, b1); };
        // Each task counts and fills in a copy of its own: neighbouring tasks' counters share
        // cache lines.
        runTasks(chunks, threads, [&](int chunk) {
            std::vector<std::uint32_t> counts(std::size_t(bands), 0);
            const auto [begin, end] = chunkRange(chunk);
            for (std::size_t k = begin; k < end; ++k) {
                if (rows[k].first > rows[k].last)
                    continue;
                int b0, b1;
                bandsOf(rows[k], b0, b1);
                for (int b = b0; b <= b1; ++b)
                    ++counts[std::size_t(b)];
            }
            std::copy(counts.begin(), counts.end(), _cursor.begin() + std::ptrdiff_t(chunk) * bands);
        });
        _start.assign(std::size_t(bands) + 1, 0);
        std::uint32_t total = 0;
        for (int b = 0; b < bands; ++b) {
            _start[std::size_t(b)] = total;
            for (int chunk = 0; chunk < chunks; ++chunk) {
                std::uint32_t& slot = _cursor[std::size_t(chunk) * std::size_t(bands) + std::size_t(b)];
                const std::uint32_t n = slot;
                slot = total;
                total += n;
            }
        }
        _start[std::size_t(bands)] = total;
        _items.resize(total);
        runTasks(chunks, threads, [&](int chunk) {
            std::vector<std::uint32_t> cursor(_cursor.begin() + std::ptrdiff_t(chunk) * bands,
                                              _cursor.begin() + std::ptrdiff_t(chunk + 1) * bands);
            const auto [begin, end] = chunkRange(chunk);
            for (std::size_t k = begin; k < end; ++k) {
                if (rows[k].first > rows[k].last)
                    continue;
                int b0, b1;
                bandsOf(rows[k], b0, b1);
                for (int b = b0; b <= b1; ++b)
                    _items[cursor[std::size_t(b)]++] = std::uint32_t(k);
            }
        });
    }

    // The bands of rows r; none when it has no rows.
    static bool bandRange(const Rows& r, int bandHeight, int bands, int& b0, int& b1)
    {
        b0 = std::max(r.first, 0) / bandHeight;
        b1 = std::min(r.last / bandHeight, bands - 1);
        return r.first <= r.last;
    }

    const std::uint32_t* begin(int band) const { return _items.data() + _start[std::size_t(band)]; }
    const std::uint32_t* end(int band) const { return _items.data() + _start[std::size_t(band) + 1]; }

private:
    std::vector<std::uint32_t> _cursor, _start, _items;
};

using Square = RasterSquare;
using Disc = RasterDisc;

// The nodes one task gathered from its part of a frame's list.
struct NodePart {
    std::vector<Square> squares;
    std::vector<Rows> squareRows;
    // A frame drawn in bands: the squares of each band instead, so that a band reads its own
    // from nearby memory rather than picking them out of all of them.
    std::vector<std::vector<Square>> bandSquares;
    std::vector<std::uint32_t> discNodes, selected;
    std::vector<Disc> discs;
    std::vector<Rows> discRows;
    std::size_t shown = 0;

    void clear()
    {
        squares.clear();
        squareRows.clear();
        for (std::vector<Square>& band : bandSquares)
            band.clear();
        discNodes.clear();
        selected.clear();
        discs.clear();
        discRows.clear();
        shown = 0;
    }
};

// Device-pixel shapes of one frame, in drawing order: the plain edges, the selected edges, the
// squares, then the discs (the selected nodes last), each with the rows it may touch.
struct FrameShapes {
    struct Segment {
        // Plain edges are stored ready for their walk (see NodeLinkRaster::prepareLine()).
        enum Walk : std::uint8_t { Ends, Shallow, Steep, Hidden };
        Segment() {} // left unset: a large frame fills every slot it uses
        Segment(double a, double b, double c, double d, QRgb colour, Walk how = Ends)
            : x1(a), y1(b), x2(c), y2(d), color(colour), walk(how)
        {
        }
        double x1, y1, x2, y2;
        QRgb color;
        Walk walk;
    };
    using Square = kvo::Square;
    using Disc = kvo::Disc;
    struct Triangle {
        float x0, y0, x1, y1, x2, y2;
        QRgb color;
    };

    std::vector<Segment> edges;
    // All of edges in edgeColor (premultiplied).
    bool oneColor = false;
    QRgb edgeColor = 0;
    std::vector<Segment> selectedEdges;
    std::vector<Rows> selectedEdgeRows;
    bool antialiased = true;
    double edgeWidth = 1, selectedEdgeWidth = 2;
    std::vector<Square> squares;
    std::vector<Rows> squareRows;
    std::vector<Disc> discs;
    std::vector<Rows> discRows;
    // Pieces of curves and loops, and arrowheads, over the lines; the selected ones apart.
    std::vector<Segment> curves;
    std::vector<Rows> curveRows;
    std::vector<Triangle> arrows;
    std::vector<Rows> arrowRows;
    std::vector<Triangle> selectedArrows;
    std::vector<Rows> selectedArrowRows;

    // Large frames are drawn in bands of bandRows rows, one thread to a band at a time.
    static constexpr int bandRows = 48;
    int bands = 1;

    // The plain edges of a large frame are kept by the band where each begins: a band draws
    // those that began above it and reach into it, then its own, each in the candidates' order,
    // its own from nearby memory. Bands have a fixed height, so the order (which edge covers
    // which where they cross) does not depend on the number of threads. The selected edges,
    // drawn after the others, are listed in selected.
    std::vector<std::uint32_t> selected;
    std::size_t shownEdges = 0;
    double lineLength = 0; // pixels along the plain edges' longer axis

    static bool pathShows(const NodeLinkRenderer::EdgePath& path, double w, double h, double reach)
    {
        double x0, y0, x1, y1;
        if (path.kind == NodeLinkRenderer::EdgePath::Loop) {
            x0 = path.cx - path.radius;
            x1 = path.cx + path.radius;
            y0 = path.cy - path.radius;
            y1 = path.cy + path.radius;
        } else {
            x0 = std::min({path.x1, path.x2, path.cx});
            x1 = std::max({path.x1, path.x2, path.cx});
            y0 = std::min({path.y1, path.y2, path.cy});
            y1 = std::max({path.y1, path.y2, path.cy});
        }
        return x1 >= -reach && y1 >= -reach && x0 <= w + reach && y0 <= h + reach;
    }

    // Appends the chords of a curve or loop that may show in a frame of w x h pixels; returns
    // the pixels they walk.
    static double addChords(const NodeLinkRenderer::EdgePath& path, QRgb color, std::vector<Segment>& out, double w,
                            double h, double reach)
    {
        const std::vector<QPointF> points = NodeLinkRenderer::flatten(path);
        double length = 0;
        for (std::size_t k = 1; k < points.size(); ++k) {
            const QPointF& a = points[k - 1];
            const QPointF& b = points[k];
            if (std::max(a.x(), b.x()) < -reach || std::max(a.y(), b.y()) < -reach || std::min(a.x(), b.x()) > w + reach
                || std::min(a.y(), b.y()) > h + reach)
                continue;
            out.emplace_back(a.x(), a.y(), b.x(), b.y(), color);
            length += std::max(std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
        }
        return length;
    }

    static bool arrowShows(const NodeLinkRenderer::EdgePath& path, double w, double h)
    {
        return path.arrow && std::max({path.tipX, path.leftX, path.rightX}) >= -1
               && std::max({path.tipY, path.leftY, path.rightY}) >= -1 && std::min({path.tipX, path.leftX, path.rightX}) <= w + 1
               && std::min({path.tipY, path.leftY, path.rightY}) <= h + 1;
    }

    // False when the arrowhead at a line's target (at x, y) cannot reach the frame: it lies
    // within the target's radius plus its own length of the target's centre. Most lines that
    // cross a pan's thin strip end far from it.
    static bool arrowMayShow(const NodeLinkSnapshot& snapshot, std::uint32_t t, double x, double y,
                             const NodeLinkRenderer::Projection& p, double w, double h);

    static Triangle arrowOf(const NodeLinkRenderer::EdgePath& path, QRgb color)
    {
        return {float(path.tipX), float(path.tipY), float(path.leftX), float(path.leftY), float(path.rightX),
                float(path.rightY), color};
    }

    // massed: the plain edges are to be thin aliased lines (see draw()); should they also be of
    // one opaque colour, each task walks its own into a mask of its thread as it finds them, and
    // they are neither stored nor handed to the bands.
    void gatherEdges(const NodeLinkSnapshot& snapshot, const std::vector<std::uint32_t>& candidates,
                     const NodeLinkCamera& camera, const NodeLinkStyle& style, double dpr, const QSize& size,
                     int threads, bool massed)
    {
        const NodeLinkRenderer::Projection projection(camera, style, size.width(), size.height(), dpr);
        const bool curved = snapshot.hasCurves(), directed = snapshot.directed();
        static constexpr std::uint32_t none = 0xffffffff;
        const double z = camera.zoom * dpr;
        const double w = size.width(), h = size.height();
        const double halfW = w / 2, halfH = h / 2;
        const double cx = camera.centerX, cy = camera.centerY;
        const double reach = selectedEdgeWidth + 2;
        const std::size_t count = candidates.size();
        // Lines walked into masks are handed out in rounds (see below): smaller chunks.
        const bool speculative = massed && threads > 1 && edgeWidth <= 1;
        const int chunksPerThread = speculative ? 16 : 4, chunkEdges = speculative ? 1024 : 4096;
        const int chunks = threads > 1 ? std::max(1, std::min<int>(chunksPerThread * threads, int(count / chunkEdges) + 1)) : 1;
        const auto chunkBegin = [&](int chunk) { return count * std::size_t(chunk) / std::size_t(chunks); };
        // With candidates many for the nodes, every node is projected first into one pair: an
        // edge's ends are then two reads at random places rather than four, asked for a few
        // edges ahead.
        const std::size_t nodeCount = snapshot.nodeCount();
        const bool projected = threads > 1 && count >= 65536 && count >= nodeCount / 2;
        if (projected) {
            _points.resize(nodeCount);
            const int parts = std::max(1, std::min<int>(4 * threads, int(nodeCount / 16384) + 1));
            runTasks(parts, threads, [&](int part) {
                const std::size_t end = nodeCount * std::size_t(part + 1) / std::size_t(parts);
                for (std::size_t i = nodeCount * std::size_t(part) / std::size_t(parts); i < end; ++i)
                    _points[i] = {(snapshot.x(i) - cx) * z + halfW, halfH - (snapshot.y(i) - cy) * z};
            });
        }
        const Point* const points = projected ? _points.data() : nullptr;
        // Device-pixel ends of candidate k; false when it shows nothing.
        const auto project = [&](std::size_t k, double& x1, double& y1, double& x2, double& y2) {
            const std::uint32_t e = candidates[k];
            const std::uint32_t s = snapshot.source(e), t = snapshot.target(e);
            if (points) {
                if (k + pointsAhead < count) {
                    const std::uint32_t ahead = candidates[k + pointsAhead];
                    __builtin_prefetch(points + snapshot.source(ahead));
                    __builtin_prefetch(points + snapshot.target(ahead));
                }
                x1 = points[s].x;
                y1 = points[s].y;
                x2 = points[t].x;
                y2 = points[t].y;
            } else {
                x1 = (snapshot.x(s) - cx) * z + halfW;
                y1 = halfH - (snapshot.y(s) - cy) * z;
                x2 = (snapshot.x(t) - cx) * z + halfW;
                y2 = halfH - (snapshot.y(t) - cy) * z;
            }
            if ((x1 < 0 && x2 < 0) || (x1 > w && x2 > w) || (y1 < 0 && y2 < 0) || (y1 > h && y2 > h))
                return false;
            // Shorter than a pixel: hidden under its end nodes anyway.
            return !(std::abs(x1 - x2) < 1 && std::abs(y1 - y2) < 1);
        };
        const auto bandsOf = [&](const Rows& r, int& first, int& last) {
            first = std::min(std::max(r.first, 0) / bandRows, bands - 1);
            last = std::min(std::max(r.last, 0) / bandRows, bands - 1);
        };

        // Pass 1: which band each edge begins in; per task, how many edges begin in and are
        // carried into each band (counted in copies of their own: neighbouring tasks' counters
        // share cache lines).
        const std::size_t B = std::size_t(bands);
        // Until an edge of another colour (or a translucent one) shows up: then the lines are
        // gathered for the bands after all, their ends projected again.
        std::atomic<bool> mixed{false};
        static constexpr std::uint64_t noColor = std::uint64_t(1) << 32;
        std::atomic<std::uint64_t> massColor{noColor};
        if (speculative) {
            _masks.resize(std::max(_masks.size(), std::size_t(threads)));
            _maskUsed.assign(_masks.size(), 0);
            _freeMasks.resize(_masks.size());
            std::iota(_freeMasks.begin(), _freeMasks.end(), 0);
        } else {
            _band.resize(count);
            _ends.resize(count);
        }
        _counts.assign(std::size_t(chunks) * 2 * B, 0);
        std::vector<std::vector<std::uint32_t>> chosen(static_cast<std::size_t>(chunks));
        std::vector<std::vector<Segment>> chords(static_cast<std::size_t>(chunks));
        std::vector<std::vector<Triangle>> heads(static_cast<std::size_t>(chunks));
        std::vector<std::size_t> shown(std::size_t(chunks), 0);
        std::vector<double> lengths(std::size_t(chunks), 0);
        // Per chunk, the first candidate whose band was counted: lines walked into masks are
        // counted only should the bands draw them after all.
        std::vector<std::size_t> countedFrom(std::size_t(chunks), 0);
        const double longest = std::max(w, h);
        const auto countBands = [&](double y1, double y2, std::uint32_t* counts) {
            int first, last;
            bandsOf(Rows(std::min(y1, y2) - reach, std::max(y1, y2) + reach, size.height()), first, last);
            ++counts[std::size_t(first)];
            for (int b = first + 1; b <= last; ++b)
                ++counts[B + std::size_t(b)];
            return first;
        };
        // Pass 2's test of a candidate when pass 1 kept nothing of it: a plain line that shows.
        const auto plainLine = [&](std::size_t k, double& x1, double& y1, double& x2, double& y2) {
            const std::uint32_t e = candidates[k];
            return !(curved && (snapshot.bend(e) != 0 || snapshot.isLoop(e))) && project(k, x1, y1, x2, y2)
                   && !snapshot.edgeSelected(e);
        };
        const auto pass1 = [&](int chunk) {
            std::vector<std::uint32_t> counts(2 * B, 0);
            std::size_t visible = 0;
            double length = 0;
            NodeLinkRenderer::EdgePath path;
            // The mask of this thread: no other task uses it meanwhile.
            NodeLinkLineMask* mask = nullptr;
            int maskIndex = -1;
            if (speculative) {
                {
                    const std::lock_guard<std::mutex> lock(_maskMutex);
                    maskIndex = _freeMasks.back();
                    _freeMasks.pop_back();
                }
                mask = &_masks[std::size_t(maskIndex)];
                if (!_maskUsed[std::size_t(maskIndex)]) {
                    mask->reset(size.width(), size.height());
                    _maskUsed[std::size_t(maskIndex)] = 1;
                }
            }
            bool masking = speculative;
            QRgb chunkColor = 0;
            bool colorSeen = false;
            std::size_t& counted = countedFrom[std::size_t(chunk)];
            counted = speculative ? chunkBegin(chunk + 1) : chunkBegin(chunk);
            for (std::size_t k = chunkBegin(chunk), end = chunkBegin(chunk + 1); k < end; ++k) {
                if (!speculative)
                    _band[k] = none;
                const std::uint32_t e = candidates[k];
                if (curved && (snapshot.bend(e) != 0 || snapshot.isLoop(e))) {
                    NodeLinkRenderer::edgePath(snapshot, e, projection, path);
                    if (!pathShows(path, w, h, reach))
                        continue;
                    ++visible;
                    if (snapshot.edgeSelected(e)) {
                        chosen[std::size_t(chunk)].push_back(e);
                        continue;
                    }
                    const QRgb color = qPremultiply(snapshot.edgeColor(e));
                    length += addChords(path, color, chords[std::size_t(chunk)], w, h, reach);
                    if (arrowShows(path, w, h))
                        heads[std::size_t(chunk)].push_back(arrowOf(path, color));
                    continue;
                }
                double x1, y1, x2, y2;
                if (!project(k, x1, y1, x2, y2))
                    continue;
                ++visible;
                if (snapshot.edgeSelected(e)) {
                    chosen[std::size_t(chunk)].push_back(e);
                    continue;
                }
                if (directed && arrowMayShow(snapshot, snapshot.target(e), x2, y2, projection, w, h)) {
                    NodeLinkRenderer::edgePath(snapshot, e, projection, path);
                    if (arrowShows(path, w, h))
                        heads[std::size_t(chunk)].push_back(arrowOf(path, qPremultiply(snapshot.edgeColor(e))));
                }
                // Steps of the walk, at most what the frame can show of a line.
                length += std::min(std::max(std::abs(x2 - x1), std::abs(y2 - y1)), longest);
                if (masking) {
                    const QRgb color = snapshot.edgeColor(e);
                    if (!colorSeen || color != chunkColor) {
                        std::uint64_t expected = noColor;
                        const std::uint64_t mine = color;
                        if (colorSeen || qAlpha(color) != 255
                            || (!massColor.compare_exchange_strong(expected, mine) && expected != mine))
                            mixed.store(true, std::memory_order_relaxed);
                        chunkColor = color;
                        colorSeen = true;
                    }
                    if (mixed.load(std::memory_order_relaxed)) {
                        masking = false;
                        counted = k;
                    } else {
                        double a = x1, b = y1, c = x2, d = y2;
                        bool steep = false;
                        if (NodeLinkRaster::prepareLine(a, b, c, d, edgeWidth, size.width(), size.height(), steep))
                            mask->walkLine(a, b, c, d, steep);
                        continue;
                    }
                }
                const int first = countBands(y1, y2, counts.data());
                if (!speculative) {
                    _band[k] = std::uint32_t(first);
                    _ends[k] = {x1, y1, x2, y2};
                }
            }
            if (speculative) {
                const std::lock_guard<std::mutex> lock(_maskMutex);
                _freeMasks.push_back(maskIndex);
            }
            shown[std::size_t(chunk)] = visible;
            lengths[std::size_t(chunk)] = length;
            std::copy(counts.begin(), counts.end(), _counts.begin() + std::ptrdiff_t(chunk) * std::ptrdiff_t(2 * B));
        };
        if (speculative && chunks >= 4 * threads) {
            // A thread's mask holds a few of the lines and fills slowly; after the first rounds
            // every mask takes what all of them hold, and most later steps meet full tiles.
            int begin = 0;
            for (const int end : {threads, 4 * threads, chunks}) {
                runTasks(end - begin, threads, [&](int c) { pass1(begin + c); });
                if (end < chunks && !mixed.load())
                    shareMasks();
                begin = end;
            }
        } else {
            runTasks(chunks, threads, pass1);
        }
        shownEdges = 0;
        lineLength = 0;
        selected.clear();
        for (int chunk = 0; chunk < chunks; ++chunk) {
            shownEdges += shown[std::size_t(chunk)];
            lineLength += lengths[std::size_t(chunk)];
            selected.insert(selected.end(), chosen[std::size_t(chunk)].begin(), chosen[std::size_t(chunk)].end());
        }
        // The chunks' curves and arrowheads, in order, with their rows.
        std::vector<std::size_t> chordAt(std::size_t(chunks) + 1, 0), headAt(std::size_t(chunks) + 1, 0);
        for (std::size_t chunk = 0; chunk < std::size_t(chunks); ++chunk) {
            chordAt[chunk + 1] = chordAt[chunk] + chords[chunk].size();
            headAt[chunk + 1] = headAt[chunk] + heads[chunk].size();
        }
        curves.resize(chordAt.back());
        curveRows.resize(chordAt.back());
        arrows.resize(headAt.back());
        arrowRows.resize(headAt.back());
        const int height = size.height();
        runTasks(chunks, threads, [&](int chunk) {
            const std::size_t c = std::size_t(chunk);
            std::copy(chords[c].begin(), chords[c].end(), curves.begin() + std::ptrdiff_t(chordAt[c]));
            for (std::size_t k = chordAt[c]; k < chordAt[c + 1]; ++k)
                curveRows[k] = Rows(std::min(curves[k].y1, curves[k].y2) - reach, std::max(curves[k].y1, curves[k].y2) + reach, height);
            std::copy(heads[c].begin(), heads[c].end(), arrows.begin() + std::ptrdiff_t(headAt[c]));
            for (std::size_t k = headAt[c]; k < headAt[c + 1]; ++k) {
                const Triangle& a = arrows[k];
                arrowRows[k] = Rows(std::min({a.y0, a.y1, a.y2}) - 1.0, std::max({a.y0, a.y1, a.y2}) + 1.0, height);
            }
        });
        masked = speculative && !mixed.load() && massColor.load() != noColor;
        _maskList.clear();
        if (masked) {
            for (std::size_t m = 0; m < _masks.size(); ++m) {
                if (_maskUsed[m])
                    _maskList.push_back(&_masks[m]);
            }
            oneColor = true;
            edgeColor = qPremultiply(QRgb(massColor.load()));
            return;
        }
        if (speculative) {
            runTasks(chunks, threads, [&](int chunk) {
                std::uint32_t* counts = _counts.data() + std::size_t(chunk) * 2 * B;
                double x1, y1, x2, y2;
                for (std::size_t k = chunkBegin(chunk), end = countedFrom[std::size_t(chunk)]; k < end; ++k) {
                    if (plainLine(k, x1, y1, x2, y2))
                        countBands(y1, y2, counts);
                }
            });
        }
        // Where each (band, task) run starts, bands in order and tasks in order within them.
        _ownStart.assign(B + 1, 0);
        _carriedStart.assign(B + 1, 0);
        std::uint32_t own = 0, carried = 0;
        for (std::size_t b = 0; b < B; ++b) {
            _ownStart[b] = own;
            _carriedStart[b] = carried;
            for (int chunk = 0; chunk < chunks; ++chunk) {
                std::uint32_t* counts = _counts.data() + std::size_t(chunk) * 2 * B;
                const std::uint32_t n = counts[b], m = counts[B + b];
                counts[b] = own;
                counts[B + b] = carried;
                own += n;
                carried += m;
            }
        }
        _ownStart[B] = own;
        _carriedStart[B] = carried;
        edges.resize(own);
        _carried.resize(carried);

        // Pass 2: each edge to its place; the bands it is carried into learn where it is. Each
        // task also tells whether its edges share one colour (mixed: none of them).
        std::vector<QRgb> chunkColor(std::size_t(chunks), 0);
        std::vector<char> chunkMixed(std::size_t(chunks), 0);
        runTasks(chunks, threads, [&](int chunk) {
            std::vector<std::uint32_t> cursor(_counts.begin() + std::ptrdiff_t(chunk) * std::ptrdiff_t(2 * B),
                                              _counts.begin() + std::ptrdiff_t(chunk + 1) * std::ptrdiff_t(2 * B));
            QRgb lastColor = 0, lastPremultiplied = 0;
            bool haveLast = false;
            for (std::size_t k = chunkBegin(chunk), end = chunkBegin(chunk + 1); k < end; ++k) {
                double x1, y1, x2, y2;
                if (speculative) {
                    // The test of pass 1 again, on the same ends.
                    if (!plainLine(k, x1, y1, x2, y2))
                        continue;
                } else {
                    if (_band[k] == none)
                        continue;
                    // The ends pass 1 projected: read in order rather than from the node arrays again.
                    std::tie(x1, y1, x2, y2) = std::tie(_ends[k].x1, _ends[k].y1, _ends[k].x2, _ends[k].y2);
                }
                const QRgb color = snapshot.edgeColor(candidates[k]);
                if (!haveLast || color != lastColor) {
                    if (haveLast)
                        chunkMixed[std::size_t(chunk)] = 1;
                    lastColor = color;
                    lastPremultiplied = qPremultiply(color);
                    haveLast = true;
                    chunkColor[std::size_t(chunk)] = lastPremultiplied;
                }
                int first, last;
                bandsOf(Rows(std::min(y1, y2) - reach, std::max(y1, y2) + reach, size.height()), first, last);
                const std::uint32_t at = cursor[std::size_t(first)]++;
                // Clipped and ordered once here, not again in every band it crosses.
                double a = x1, b = y1, c = x2, d = y2;
                bool steep = false;
                const bool shows = NodeLinkRaster::prepareLine(a, b, c, d, edgeWidth, size.width(), size.height(), steep);
                edges[at] = {a, b, c, d, lastPremultiplied, shows ? (steep ? Segment::Steep : Segment::Shallow) : Segment::Hidden};
                for (int b = first + 1; b <= last; ++b)
                    _carried[cursor[B + std::size_t(b)]++] = at;
            }
            if (!haveLast)
                chunkMixed[std::size_t(chunk)] = 2; // no edge
        });
        oneColor = !edges.empty();
        bool seen = false;
        for (std::size_t chunk = 0; chunk < std::size_t(chunks) && oneColor; ++chunk) {
            if (chunkMixed[chunk] == 2)
                continue;
            oneColor = chunkMixed[chunk] == 0 && (!seen || chunkColor[chunk] == edgeColor);
            edgeColor = chunkColor[chunk];
            seen = true;
        }
    }

private:
    struct Ends {
        double x1, y1, x2, y2;
    };
    struct Point {
        double x, y;
    };
    static constexpr std::size_t pointsAhead = 16;
    std::vector<Ends> _ends;
    std::vector<Point> _points;
    std::vector<std::uint32_t> _band, _counts, _ownStart, _carriedStart, _carried;
    // The masks of massed lines, one per thread that walked some, and those of this frame.
    std::vector<NodeLinkLineMask> _masks;
    std::vector<char> _maskUsed;
    std::vector<int> _freeMasks;
    std::mutex _maskMutex;
    std::vector<const NodeLinkLineMask*> _maskList;
    bool masked = false;
    BandIndex _squareBands, _discBands, _curveBands, _arrowBands;
    // The parts of the last takeNodes(), which keep the squares of a frame in bands.
    const NodePart* _nodeParts = nullptr;
    int _nodePartCount = 0;

    // Every mask of the pool becomes the union of those used so far.
    void shareMasks()
    {
        NodeLinkLineMask* all = nullptr;
        for (std::size_t m = 0; m < _masks.size(); ++m) {
            if (!_maskUsed[m])
                continue;
            if (!all)
                all = &_masks[m];
            else
                all->unite(_masks[m]);
        }
        if (!all)
            return;
        for (std::size_t m = 0; m < _masks.size(); ++m) {
            if (&_masks[m] != all)
                _masks[m] = *all;
            _maskUsed[m] = 1;
        }
    }

public:
    void clear()
    {
        edges.clear();
        oneColor = false;
        masked = false;
        _maskList.clear();
        _ownStart.clear();
        _carriedStart.clear();
        _carried.clear();
        selectedEdges.clear();
        selectedEdgeRows.clear();
        selected.clear();
        shownEdges = 0;
        lineLength = 0;
        antialiased = true;
        squares.clear();
        squareRows.clear();
        discs.clear();
        discRows.clear();
        _nodeParts = nullptr;
        _nodePartCount = 0;
        curves.clear();
        curveRows.clear();
        arrows.clear();
        arrowRows.clear();
        selectedArrows.clear();
        selectedArrowRows.clear();
    }

    // A selected edge, in the selection's colour and width, over the others.
    void addSelected(const NodeLinkSnapshot& snapshot, std::uint32_t e, const NodeLinkRenderer::Projection& projection,
                     QRgb color, int height)
    {
        const double reach = selectedEdgeWidth + 2;
        NodeLinkRenderer::EdgePath path;
        NodeLinkRenderer::edgePath(snapshot, e, projection, path);
        const std::size_t first = selectedEdges.size();
        if (path.kind == NodeLinkRenderer::EdgePath::Line)
            selectedEdges.emplace_back(path.x1, path.y1, path.x2, path.y2, color);
        else
            addChords(path, color, selectedEdges, std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::infinity(), 0);
        for (std::size_t k = first; k < selectedEdges.size(); ++k) {
            const Segment& g = selectedEdges[k];
            selectedEdgeRows.emplace_back(std::min(g.y1, g.y2) - reach, std::max(g.y1, g.y2) + reach, height);
        }
        if (path.arrow) {
            const Triangle a = arrowOf(path, color);
            selectedArrows.push_back(a);
            selectedArrowRows.emplace_back(std::min({a.y0, a.y1, a.y2}) - 1.0, std::max({a.y0, a.y1, a.y2}) + 1.0, height);
        }
    }

    // The parts' squares and discs, in the parts' order, after those already added.
    void takeNodes(NodePart* parts, int count, int threads)
    {
        _nodeParts = parts;
        _nodePartCount = count;
        std::vector<std::size_t> squareAt(std::size_t(count) + 1, squares.size()), discAt(std::size_t(count) + 1, discs.size());
        for (std::size_t p = 0; p < std::size_t(count); ++p) {
            squareAt[p + 1] = squareAt[p] + parts[p].squares.size();
            discAt[p + 1] = discAt[p] + parts[p].discs.size();
        }
        squares.resize(squareAt.back());
        squareRows.resize(squareAt.back());
        discs.resize(discAt.back());
        discRows.resize(discAt.back());
        runTasks(count, threads, [&](int p) {
            const NodePart& part = parts[p];
            std::copy(part.squares.begin(), part.squares.end(), squares.begin() + std::ptrdiff_t(squareAt[std::size_t(p)]));
            std::copy(part.squareRows.begin(), part.squareRows.end(), squareRows.begin() + std::ptrdiff_t(squareAt[std::size_t(p)]));
            std::copy(part.discs.begin(), part.discs.end(), discs.begin() + std::ptrdiff_t(discAt[std::size_t(p)]));
            std::copy(part.discRows.begin(), part.discRows.end(), discRows.begin() + std::ptrdiff_t(discAt[std::size_t(p)]));
        });
    }
    void addDisc(double x, double y, double r, QRgb fill, QRgb rim, double rimWidth, int height)
    {
        discs.push_back({x, y, r, fill, rim, rimWidth});
        discRows.emplace_back(y - r - 1, y + r + 1, height);
    }

    // The bands, those with most to draw first: the middle rows of a graph usually hold most of
    // it, and a thread that takes a busy band last would keep the others waiting.
    std::vector<int> busiestFirst() const
    {
        std::vector<int> order(static_cast<std::size_t>(bands));
        std::iota(order.begin(), order.end(), 0);
        if (bands <= 1)
            return order;
        std::vector<std::size_t> work(static_cast<std::size_t>(bands));
        const bool edgesGathered = _ownStart.size() == work.size() + 1;
        for (std::size_t b = 0; b < work.size(); ++b) {
            if (edgesGathered)
                work[b] = (_ownStart[b + 1] - _ownStart[b]) + (_carriedStart[b + 1] - _carriedStart[b]);
            for (int p = 0; p < _nodePartCount; ++p)
                work[b] += _nodeParts[p].bandSquares.size() > b ? _nodeParts[p].bandSquares[b].size() : 0;
            work[b] += std::size_t(_squareBands.end(int(b)) - _squareBands.begin(int(b)))
                      + std::size_t(_discBands.end(int(b)) - _discBands.begin(int(b)))
                      + std::size_t(_curveBands.end(int(b)) - _curveBands.begin(int(b)))
                      + std::size_t(_arrowBands.end(int(b)) - _arrowBands.begin(int(b)));
        }
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return work[std::size_t(a)] > work[std::size_t(b)]; });
        return order;
    }

    // Lists the squares and discs of each band, once every shape has been added.
    void indexNodes(int threads)
    {
        if (bands <= 1)
            return;
        _squareBands.build(squareRows, bandRows, bands, threads);
        _discBands.build(discRows, bandRows, bands, threads);
        _curveBands.build(curveRows, bandRows, bands, threads);
        _arrowBands.build(arrowRows, bandRows, bands, threads);
    }

    // Band b (or the whole frame when there is one band; then edges are in their first order).
    // The raster keeps to the band's rows.
    void draw(NodeLinkRaster& raster, int band) const
    {
        // A mass of aliased lines of one opaque colour: steps through tiles already full of it
        // are skipped. Curves, arrowheads and the rest are drawn after it.
        const bool tiled = !masked && oneColor && !antialiased && edgeWidth <= 1 && qAlpha(edgeColor) == 255;
        if (masked)
            NodeLinkLineMask::paint(raster, _maskList.data(), int(_maskList.size()), edgeColor);
        if (tiled)
            raster.beginOneColorLines(edgeColor);
        const auto plain = [&](const Segment& s) {
            if (s.walk == Segment::Hidden)
                return;
            if (tiled)
                raster.walkOneColorLine(s.x1, s.y1, s.x2, s.y2, s.walk == Segment::Steep);
            else
                raster.walkLine(s.x1, s.y1, s.x2, s.y2, s.walk == Segment::Steep, s.color, edgeWidth, antialiased);
        };
        const auto line = [&](const Segment& s) { raster.line(s.x1, s.y1, s.x2, s.y2, s.color, edgeWidth, antialiased); };
        const auto square = [&](const Square& q) { raster.fillRect(q.x0, q.y0, q.x1, q.y1, q.color); };
        const auto disc = [&](const Disc& d) { raster.disc(d.x, d.y, d.r, d.fill, d.rim, d.rimWidth); };
        const auto arrow = [&](const Triangle& a) { raster.triangle(a.x0, a.y0, a.x1, a.y1, a.x2, a.y2, a.color); };
        const int rowBegin = band * bandRows, rowEnd = rowBegin + bandRows;
        if (bands <= 1) {
            std::for_each(edges.begin(), edges.end(), plain);
            raster.endOneColorLines();
            std::for_each(curves.begin(), curves.end(), line);
            std::for_each(arrows.begin(), arrows.end(), arrow);
        } else if (!_ownStart.empty() || masked) {
            const std::size_t b = std::size_t(band);
            // Edges that began in the bands above go under those that begin here.
            const std::uint32_t* const carried = masked ? nullptr : _carried.data() + _carriedStart[b];
            const std::uint32_t* const carriedEnd = masked ? nullptr : _carried.data() + _carriedStart[b + 1];
            for (const std::uint32_t* k = carried; k != carriedEnd; ++k) {
                // They lie apart in memory: ask for the coming ones early.
                if (carriedEnd - k > 8)
                    __builtin_prefetch(&edges[k[8]]);
                plain(edges[*k]);
            }
            if (!masked)
                std::for_each(edges.begin() + _ownStart[b], edges.begin() + _ownStart[b + 1], plain);
            raster.endOneColorLines();
            // Each band takes its share of these, apart in memory: the coming ones asked for early.
            for (const std::uint32_t *k = _curveBands.begin(band), *end = _curveBands.end(band); k != end; ++k) {
                if (end - k > 8)
                    __builtin_prefetch(&curves[k[8]]);
                line(curves[*k]);
            }
            for (const std::uint32_t *k = _arrowBands.begin(band), *end = _arrowBands.end(band); k != end; ++k) {
                if (end - k > 8)
                    __builtin_prefetch(&arrows[k[8]]);
                arrow(arrows[*k]);
            }
        }
        raster.endOneColorLines();
        for (std::size_t k = 0; k < selectedEdges.size(); ++k) {
            if (bands <= 1 || selectedEdgeRows[k].meets(rowBegin, rowEnd)) {
                const Segment& s = selectedEdges[k];
                raster.line(s.x1, s.y1, s.x2, s.y2, s.color, selectedEdgeWidth);
            }
        }
        for (std::size_t k = 0; k < selectedArrows.size(); ++k) {
            if (bands <= 1 || selectedArrowRows[k].meets(rowBegin, rowEnd))
                arrow(selectedArrows[k]);
        }
        if (bands <= 1) {
            std::for_each(squares.begin(), squares.end(), square);
            std::for_each(discs.begin(), discs.end(), disc);
            return;
        }
        for (int p = 0; p < _nodePartCount; ++p) {
            if (_nodeParts[p].bandSquares.size() > std::size_t(band))
                std::for_each(_nodeParts[p].bandSquares[std::size_t(band)].begin(), _nodeParts[p].bandSquares[std::size_t(band)].end(), square);
        }
        for (const std::uint32_t* k = _squareBands.begin(band); k != _squareBands.end(band); ++k)
            square(squares[*k]);
        for (const std::uint32_t* k = _discBands.begin(band); k != _discBands.end(band); ++k)
            disc(discs[*k]);
    }
};

// One per drawing thread (the GUI thread): every view draws through it, so the memory for the
// shapes of a large frame is held once, not once per view.
// Lists of what a frame shows; kept between frames, once per thread rather than once per view
// (a study holds many views, a 1M-node graph's lists are tens of megabytes).
struct FrameLists {
    std::vector<std::uint32_t> nodes, edges, selected;
    std::vector<NodePart> parts;
    // Nodes drawn as discs in the frame being gathered; all clear between frames.
    std::vector<std::uint8_t> discFlags;
};

FrameLists& frameLists()
{
    thread_local FrameLists lists;
    return lists;
}

FrameShapes& frameShapes()
{
    thread_local FrameShapes shapes;
    return shapes;
}

} // namespace

QThreadPool& nodeLinkThreads()
{
    static QThreadPool pool;
    return pool;
}

namespace {

// Arrowheads: as long as the target's radius times this, at least arrowMinimum device pixels,
// half as wide as long; none when the visible line could not hold one of arrowShortest pixels.
const double arrowPerRadius = 1.2, arrowMinimum = 3, arrowShortest = 2;
// Loops: a circle of loopPerRadius times the node's radius (at least loopMinimum device pixels),
// each further loop of a node larger by loopGrowth of that.
const double loopPerRadius = 0.7, loopMinimum = 3, loopGrowth = 0.5;

inline double nodeRadius(const NodeLinkSnapshot& snapshot, std::uint32_t i, const NodeLinkRenderer::Projection& p)
{
    return std::max(double(snapshot.size(i)) * p.nodeScale * p.zoom / 2, p.minimum);
}

} // namespace

bool FrameShapes::arrowMayShow(const NodeLinkSnapshot& snapshot, std::uint32_t t, double x, double y,
                               const NodeLinkRenderer::Projection& p, double w, double h)
{
    const double rt = nodeRadius(snapshot, t, p);
    const double reach = rt + 1.5 * std::max(arrowPerRadius * rt, arrowMinimum * p.dpr) + 2;
    return x >= -reach && y >= -reach && x <= w + reach && y <= h + reach;
}

NodeLinkRenderer::Projection::Projection(const NodeLinkCamera& camera, const NodeLinkStyle& style, double width,
                                         double height, double ratio)
    : zoom(camera.zoom * ratio), centerX(camera.centerX), centerY(camera.centerY), halfW(width / 2),
      halfH(height / 2), nodeScale(style.nodeScale), minimum(minRadius * ratio), dpr(ratio)
{
}

void NodeLinkRenderer::edgePath(const NodeLinkSnapshot& snapshot, std::uint32_t e, const Projection& p, EdgePath& path)
{
    const std::uint32_t s = snapshot.source(e), t = snapshot.target(e);
    path.x1 = p.px(snapshot.x(s));
    path.y1 = p.py(snapshot.y(s));
    path.x2 = p.px(snapshot.x(t));
    path.y2 = p.py(snapshot.y(t));
    path.arrow = false;
    const float bend = snapshot.bend(e);
    if (s == t && snapshot.hasCurves()) {
        // Up and to the right of the node, later loops larger.
        const double r = nodeRadius(snapshot, s, p);
        const double loop = std::max(loopPerRadius * r, loopMinimum * p.dpr) * (1 + loopGrowth * double(bend));
        const double away = (r + 0.5 * loop) / M_SQRT2;
        path.kind = EdgePath::Loop;
        path.radius = loop;
        path.cx = path.x1 + away;
        path.cy = path.y1 - away;
        return;
    }
    double ux = path.x2 - path.x1, uy = path.y2 - path.y1; // towards the target's centre, at its end
    if (bend != 0) {
        // The curve's apex lies bend times the length to the left of the way from the
        // lower-indexed end to the higher one; the control point twice as far.
        const bool forward = s < t;
        const double dx = forward ? ux : -ux, dy = forward ? uy : -uy;
        // Left in graph coordinates (y up) is right on the screen (y down).
        const double ox = dy * double(bend), oy = -dx * double(bend);
        path.kind = EdgePath::Curve;
        path.cx = (path.x1 + path.x2) / 2 + 2 * ox;
        path.cy = (path.y1 + path.y2) / 2 + 2 * oy;
        path.bulge = std::sqrt(ox * ox + oy * oy);
        ux = path.x2 - path.cx;
        uy = path.y2 - path.cy;
    } else {
        path.kind = EdgePath::Line;
    }
    if (!snapshot.directed())
        return;
    const double length = std::sqrt(ux * ux + uy * uy);
    if (!(length > 0))
        return;
    ux /= length;
    uy /= length;
    const double rs = nodeRadius(snapshot, s, p), rt = nodeRadius(snapshot, t, p);
    const double lx = path.x2 - path.x1, ly = path.y2 - path.y1;
    const double visible = std::sqrt(lx * lx + ly * ly) - rs - rt;
    const double arrow = std::min(std::max(arrowPerRadius * rt, arrowMinimum * p.dpr), visible / 2);
    if (!(arrow >= arrowShortest * p.dpr))
        return;
    path.arrow = true;
    path.tipX = path.x2 - ux * rt;
    path.tipY = path.y2 - uy * rt;
    const double baseX = path.tipX - ux * arrow, baseY = path.tipY - uy * arrow;
    const double half = arrow / 2;
    path.leftX = baseX - uy * half;
    path.leftY = baseY + ux * half;
    path.rightX = baseX + uy * half;
    path.rightY = baseY - ux * half;
}

std::vector<QPointF> NodeLinkRenderer::flatten(const EdgePath& path)
{
    std::vector<QPointF> points;
    if (path.kind == EdgePath::Line) {
        points = {QPointF(path.x1, path.y1), QPointF(path.x2, path.y2)};
    } else if (path.kind == EdgePath::Curve) {
        // A quadratic curve strays bulge / (2 n^2) from n chords.
        const int n = int(within(std::ceil(std::sqrt(2 * path.bulge)), 2, 64));
        points.reserve(std::size_t(n) + 1);
        for (int k = 0; k <= n; ++k) {
            const double t = double(k) / n, u = 1 - t;
            points.emplace_back(u * u * path.x1 + 2 * u * t * path.cx + t * t * path.x2,
                                u * u * path.y1 + 2 * u * t * path.cy + t * t * path.y2);
        }
    } else {
        const int n = int(within(std::ceil(4 * std::sqrt(path.radius)), 8, 128));
        points.reserve(std::size_t(n) + 1);
        for (int k = 0; k <= n; ++k) {
            const double a = 2 * M_PI * double(k % n) / n;
            points.emplace_back(path.cx + path.radius * std::cos(a), path.cy + path.radius * std::sin(a));
        }
    }
    return points;
}

double NodeLinkRenderer::loopReach(const NodeLinkSnapshot& snapshot, const NodeLinkCamera& camera, const NodeLinkStyle& style)
{
    if (!snapshot.loopRanks())
        return 0;
    const double r = double(snapshot.maxSize()) * style.nodeScale / 2 + minRadius / camera.zoom;
    const double loop = std::max(loopPerRadius * r, loopMinimum / camera.zoom)
                        * (1 + loopGrowth * double(snapshot.loopRanks() - 1));
    return r + 2 * loop;
}

double NodeLinkRenderer::radius(const NodeLinkSnapshot& snapshot, std::size_t i, const NodeLinkCamera& camera,
                                const NodeLinkStyle& style)
{
    return std::max(double(snapshot.size(i)) * style.nodeScale * camera.zoom / 2, minRadius);
}

void NodeLinkRenderer::render(QImage& image, const NodeLinkSnapshot& snapshot, const NodeLinkCamera& camera,
                              const NodeLinkStyle& style, int edgeDetail)
{
    _stats = Stats();
    FrameLists& lists = frameLists();
    if (image.isNull())
        return;
    const QRgb background = premultiplied(style.background);
    if (!snapshot.nodeCount()) {
        NodeLinkRaster(image).fill(background);
        return;
    }

    // Graph units to device pixels.
    const double dpr = image.devicePixelRatio();
    const double z = camera.zoom * dpr;
    const double w = image.width(), h = image.height();
    const int height = image.height();
    const double halfW = w / 2, halfH = h / 2;
    const double cx = camera.centerX, cy = camera.centerY;
    const GraphBox visible{cx - halfW / z, cy - halfH / z, cx + halfW / z, cy + halfH / z};

    // Everything the frame holds, in device pixels and in drawing order, is gathered first;
    // then bands of rows draw it, in parallel on large frames.
    const double scale = style.nodeScale;
    const double minimum = minRadius * dpr;
    const double margin = double(snapshot.maxSize()) * scale / 2 + minRadius / camera.zoom;
    snapshot.nodesNear(visible.adjusted(margin, margin), lists.nodes);
    lists.edges.clear();
    // A line passing just beside the frame still shows in it: the fringe of its antialiasing,
    // and the wings of its arrowhead (half as wide as the arrowhead is long).
    const double largest = std::max(double(snapshot.maxSize()) * scale * z / 2, minimum);
    const double beside = (snapshot.directed() ? std::max(arrowPerRadius * largest, arrowMinimum * dpr) / 2 : 0) + dpr + 1;
    if (style.showEdges)
        snapshot.edgesNear(visible.adjusted(beside / z, beside / z), lists.edges, loopReach(snapshot, camera, style));
    // A thin part of a frame (what a pan uncovers) is worth waking the threads for only when
    // many shapes cross it: tens of thousands of long edges of a large graph, each projected
    // and sorted before its few pixels are drawn.
    const std::size_t shapes = lists.edges.size() + lists.nodes.size();
    const bool large = shapes >= parallelShapes && (w * h >= parallelPixels || shapes >= parallelStrip);
    const int threads = large ? std::max(1, QThread::idealThreadCount()) : 1;
    FrameShapes& frame = frameShapes();
    frame.clear();
    frame.bands = threads > 1 ? (height + FrameShapes::bandRows - 1) / FrameShapes::bandRows : 1;
    frame.edgeWidth = dpr;
    frame.selectedEdgeWidth = 2 * dpr;
    if (!lists.edges.empty()) {
        // Many candidates make the edges aliased (see below) whatever they show.
        const bool massed = edgeDetail == 0 || (edgeDetail < 0 && lists.edges.size() > maxAntialiasedEdges);
        frame.gatherEdges(snapshot, lists.edges, camera, style, dpr, image.size(), threads, massed);
        // Candidates also hold edges just off screen; close enough to decide the detail. Lines
        // that would cover the frame several times over make a mass where antialiasing does
        // not show, however many edges they are.
        frame.antialiased = edgeDetail >= 0 ? edgeDetail != 0
                                            : lists.edges.size() <= maxAntialiasedEdges
                                                  && frame.lineLength <= maxAntialiasedCoverage * w * h;
        _stats.antialiased = frame.antialiased;
        _stats.edges = frame.shownEdges;
        const QRgb selection = premultiplied(style.selection);
        const Projection projection(camera, style, w, h, dpr);
        for (const std::uint32_t e : frame.selected)
            frame.addSelected(snapshot, e, projection, selection, height);
    }

    // Nodes in parts of the list, on all threads: squares in the list's order, discs in graph
    // order (the later of two overlapping nodes on top), read back from flags on large frames
    // rather than sorted.
    const std::size_t listed = lists.nodes.size();
    const int parts = threads > 1 ? std::max(1, std::min<int>(4 * threads, int(listed / 8192) + 1)) : 1;
    if (lists.parts.size() < std::size_t(parts))
        lists.parts.resize(std::size_t(parts));
    const bool flagged = parts > 1;
    if (flagged && lists.discFlags.size() < snapshot.nodeCount())
        lists.discFlags.assign(snapshot.nodeCount(), 0);
    const auto partRange = [](std::size_t count, int parts, int part) {
        return std::make_pair(count * std::size_t(part) / std::size_t(parts), count * std::size_t(part + 1) / std::size_t(parts));
    };
    const int bands = frame.bands;
    runTasks(parts, threads, [&](int p) {
        NodePart& part = lists.parts[std::size_t(p)];
        part.clear();
        if (bands > 1 && part.bandSquares.size() != std::size_t(bands))
            part.bandSquares.resize(std::size_t(bands));
        const auto [begin, end] = partRange(listed, parts, p);
        for (std::size_t k = begin; k < end; ++k) {
            const std::uint32_t i = lists.nodes[k];
            const double x = (snapshot.x(i) - cx) * z + halfW, y = halfH - (snapshot.y(i) - cy) * z;
            const double r = std::max(double(snapshot.size(i)) * scale * z / 2, minimum);
            // Written to be false for NaN (an infinite zoom): such a node is nowhere.
            if (!(x + r >= 0 && x - r <= w && y + r >= 0 && y - r <= h))
                continue;
            ++part.shown;
            if (snapshot.selected(i)) {
                part.selected.push_back(i);
            } else if (r < discRadius * dpr) {
                const Square square{x - r, y - r, x + r, y + r, qPremultiply(snapshot.color(i))};
                const Rows rows(y - r - 1, y + r + 1, height);
                int b0, b1;
                if (bands <= 1) {
                    part.squares.push_back(square);
                    part.squareRows.push_back(rows);
                } else if (BandIndex::bandRange(rows, FrameShapes::bandRows, bands, b0, b1)) {
                    for (int b = b0; b <= b1; ++b)
                        part.bandSquares[std::size_t(b)].push_back(square);
                }
            } else {
                part.discNodes.push_back(i);
                if (flagged)
                    lists.discFlags[i] = 1;
            }
        }
    });
    lists.selected.clear();
    std::size_t discCount = 0;
    for (int p = 0; p < parts; ++p) {
        const NodePart& part = lists.parts[std::size_t(p)];
        _stats.nodes += part.shown;
        discCount += part.discNodes.size();
        lists.selected.insert(lists.selected.end(), part.selected.begin(), part.selected.end());
    }
    _stats.discs = discCount;
    const auto addDiscs = [&](NodePart& part, const std::uint32_t* begin, const std::uint32_t* end) {
        RimColors rims;
        for (const std::uint32_t* k = begin; k != end; ++k) {
            const std::uint32_t i = *k;
            const double x = (snapshot.x(i) - cx) * z + halfW, y = halfH - (snapshot.y(i) - cy) * z;
            const double r = std::max(double(snapshot.size(i)) * scale * z / 2, minimum);
            const QRgb color = snapshot.color(i);
            // A rim keeps touching discs apart once they are large enough to show one.
            part.discs.push_back({x, y, r, qPremultiply(color), r >= 4 * dpr ? rims.rim(color) : 0, r >= 4 * dpr ? dpr : 0});
            part.discRows.emplace_back(y - r - 1, y + r + 1, height);
        }
    };
    if (!flagged) {
        std::vector<std::uint32_t>& discs = lists.parts[0].discNodes;
        std::sort(discs.begin(), discs.end());
        addDiscs(lists.parts[0], discs.data(), discs.data() + discs.size());
    } else if (discCount) {
        // Each task reads the flags of a range of nodes (clearing them for the next frame).
        runTasks(parts, threads, [&](int p) {
            NodePart& part = lists.parts[std::size_t(p)];
            const auto [begin, end] = partRange(snapshot.nodeCount(), parts, p);
            part.discNodes.clear();
            for (std::size_t i = begin; i < end; ++i) {
                if (lists.discFlags[i]) {
                    lists.discFlags[i] = 0;
                    part.discNodes.push_back(std::uint32_t(i));
                }
            }
            addDiscs(part, part.discNodes.data(), part.discNodes.data() + part.discNodes.size());
        });
    }
    frame.takeNodes(lists.parts.data(), parts, threads);

    // The selection goes over everything else.
    std::sort(lists.selected.begin(), lists.selected.end());
    const QRgb selection = premultiplied(style.selection);
    const QRgb selectionRim = premultiplied(style.selection.darker(170));
    for (const std::uint32_t i : lists.selected) {
        const double x = (snapshot.x(i) - cx) * z + halfW, y = halfH - (snapshot.y(i) - cy) * z;
        const double r = std::max(double(snapshot.size(i)) * scale * z / 2, 2 * dpr);
        frame.addDisc(x, y, r, selection, selectionRim, r >= 3 * dpr ? 1.5 * dpr : 0, height);
    }

    frame.indexNodes(threads);
    const std::vector<int> order = frame.busiestFirst();
    runTasks(frame.bands, threads, [&](int task) {
        const int band = order[std::size_t(task)];
        const int rowBegin = band * FrameShapes::bandRows;
        NodeLinkRaster raster(image, rowBegin, frame.bands > 1 ? rowBegin + FrameShapes::bandRows : height);
        raster.fill(background);
        frame.draw(raster, band);
    });

    if (style.showLabels && snapshot.hasLabels())
        drawLabels(image, snapshot, lists.nodes, camera, style);
}

void NodeLinkRenderer::drawLabels(QImage& image, const NodeLinkSnapshot& snapshot,
                                  const std::vector<std::uint32_t>& shown, const NodeLinkCamera& camera,
                                  const NodeLinkStyle& style)
{
    std::size_t count = 0;
    for (const std::uint32_t i : shown) {
        if (!snapshot.label(i).isEmpty() && ++count > maxLabels)
            return;
    }
    const double dpr = image.devicePixelRatio();
    const QSizeF viewport(image.width() / dpr, image.height() / dpr);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(style.background.lightness() < 128 ? QColor(240, 240, 240) : QColor(32, 32, 32));
    const QFontMetricsF metrics(painter.font());
    for (const std::uint32_t i : shown) {
        const QString& text = snapshot.label(i);
        if (text.isEmpty())
            continue;
        const QPointF p = camera.toViewport(snapshot.x(i), snapshot.y(i), viewport);
        const double r = radius(snapshot, i, camera, style);
        const double textWidth = metrics.horizontalAdvance(text);
        const QPointF baseline(p.x() - textWidth / 2, p.y() + r + 2 + metrics.ascent());
        if (baseline.x() > viewport.width() || baseline.x() + textWidth < 0
            || baseline.y() - metrics.ascent() > viewport.height() || baseline.y() < 0)
            continue;
        painter.drawText(baseline, text);
        ++_stats.labels;
    }
}

} // namespace kvo
