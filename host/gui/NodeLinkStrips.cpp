/*
 * Draws a strip of a node-link frame, such as one uncovered when the camera pans, from shapes kept
 * between calls in the pixels of a reference frame. render() finds a kept region that holds the
 * strip, or has gather() project the snapshot's nodes and edges into a new one; list() then picks
 * the shapes crossing the strip, in painting order, and draw() paints them, in several pieces at
 * once when they are many. The regions share one key and one reference camera: a different key, or
 * a move by a fraction of a pixel, drops them together. When render() returns false the part has
 * not been touched.
 */
#include "NodeLinkStrips.h"

#include "NodeLinkRaster.h"
#include "NodeLinkSnapshot.h"
#include "NodeLinkTasks.h"

#include <QImage>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvo {

namespace {

// Pixels a shape may reach beyond its lines: the widest edge's half width and antialiasing.
double reachOf(double selectedWidth)
{
    // The whole width is taken rather than half, plus two pixels: 4 at a device pixel ratio of 1,
    // where selected edges are 2 wide, and 6 at a ratio of 2.
    return selectedWidth + 2;
}

// A shape's box in the reference frame's pixels, y growing downwards, unlike GraphBox.
struct Bounds {
    double x0, y0, x1, y1;
    // Meets rect (pixels [left, right + 1) x [top, bottom + 1)) widened by margin.
    bool meets(const QRect& rect, double margin) const
    {
        // QRect::right() and bottom() name the last pixel inside, hence the + 1: a rect with left
        // 0 and width 100 has right() 99, and with a margin of 4 a box starting at x = 104 still
        // meets it. Touching counts as meeting.
        return x1 >= rect.left() - margin && x0 <= rect.right() + 1 + margin && y1 >= rect.top() - margin
               && y0 <= rect.bottom() + 1 + margin;
    }
};

Bounds boundsOf(double x1, double y1, double x2, double y2)
{
    return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

Bounds boundsOf(double x0, double y0, double x1, double y1, double x2, double y2)
{
    return {std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2})};
}

// Regions near fewer candidate edges than this are gathered by the calling thread alone; strips
// crossed by fewer shapes than this are drawn so; pieces of a strip drawn apart are at least
// minPiece pixels long.
const std::size_t parallelEdges = 16384;
const std::size_t parallelShapes = 20000;
const int minPiece = 64, maxPieces = 8;

// Floats hold the pixels of any frame the cache keeps (within 1e7 of its reference) to a pixel.
const float spanSlack = 2;

// Fills spans so that spans[k] is the extent of shapes[k] across the strip: y for a row strip, x
// for a column strip. It has to run once shapes is complete, since list() reads both by the same
// index.
template <typename Shape, typename Span, typename BoundsOf>
void spansOf(const std::vector<Shape>& shapes, std::vector<Span>& spans, bool rows, double margin, BoundsOf bounds)
{
    spans.resize(shapes.size());
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        const Bounds b = bounds(shapes[k]);
        const double lo = rows ? b.y0 : b.x0, hi = rows ? b.y1 : b.x1;
        // Rounding to float may move a bound inwards, so the slack is added on top: a shape from
        // 10 to 20 with a margin of 4 gets [4, 26]. The span may let through too much, but must
        // not reject what the exact test in list() would take.
        spans[k] = {float(lo - margin) - spanSlack, float(hi + margin) + spanSlack};
    }
}

} // namespace

// Clearing _valid makes the next render() take its own camera as the reference, whatever key it
// comes with; a crowded state is forgotten too.
void NodeLinkStripCache::clear()
{
    _valid = false;
    _regions.clear();
    _regions.shrink_to_fit();
    _crowded = false;
    _edges = {};
    _nodes = {};
}

// Paints part, whose top left pixel lies at `at` in a frame of frameSize pixels seen by camera.
// The key holds version, not the snapshot's content, so the caller must pass another version when
// the content changes, or shapes gathered earlier go on being drawn.
bool NodeLinkStripCache::render(QImage& part, const QPoint& at, const QSize& frameSize, const NodeLinkSnapshot& snapshot,
                                unsigned long long version, const NodeLinkCamera& camera, const NodeLinkStyle& style,
                                bool antialiased)
{
    if (part.isNull() || part.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const double dpr = part.devicePixelRatio();
    Key key;
    key.version = version;
    key.zoom = camera.zoom;
    key.dpr = dpr;
    key.frameSize = frameSize;
    key.style = style;
    key.antialiased = antialiased;
    // Device pixels per graph unit. With an equal key it is the same for the reference and for
    // this camera, so the two frames differ by a shift alone.
    const double z = camera.zoom * dpr;
    double ox = 0, oy = 0;
    bool keep = _valid && key == _key;
    if (keep) {
        // Where this camera's frame lies in the reference frame's pixels: whole pixels, or the
        // shapes kept do not fall on this frame's pixels.
        ox = (camera.centerX - _reference.centerX) * z;
        // The signs differ because graph y grows upwards and pixel y downwards. At z = 2, a camera
        // 5 units further right gives ox = 10, and one 5 units higher gives oy = -10.
        oy = (_reference.centerY - camera.centerY) * z;
        keep = std::abs(ox - std::round(ox)) < 1e-6 && std::abs(oy - std::round(oy)) < 1e-6 && std::abs(ox) < 1e7
               && std::abs(oy) < 1e7;
    }
    // The current camera becomes the reference, so its frame starts at (0, 0). Regions gathered
    // before are in another frame's pixels and cannot be kept beside new ones.
    if (!keep) {
        _key = key;
        _valid = true;
        _reference = camera;
        _regions.clear();
        _crowded = false;
        ox = oy = 0;
    }
    // Stays set until the key changes, the camera leaves the reference's pixel grid or clear() is
    // called, so that a crowded view does not pay for a gather() on every strip.
    if (_crowded)
        return false;
    const QPoint origin(int(std::lround(ox)), int(std::lround(oy)));
    // The part's place in the reference frame's pixels, where the regions and their shapes lie.
    const QRect strip(at + origin, part.size());

    Region* region = nullptr;
    for (Region& r : _regions) {
        if (r.rect.contains(strip))
            region = &r;
    }
    // A strip partly outside a region needs a new one, even if several regions together would
    // cover it: each region holds what lies near its own rectangle.
    if (!region) {
        // Along the strip, room for the camera's moves across it; across, room on the side
        // where the next strips will be uncovered (beyond the frame's edge the strip lies on).
        QRect rect = strip;
        const int near = 8;
        // For a row strip at the top of a 600 pixel high frame, at.y() is 0: the region grows by
        // acrossMargin above and by 8 pixels below. A strip in the middle gets 8 on both sides,
        // one as high as the frame gets acrossMargin on both. Each setter moves one side of the
        // rectangle and leaves the opposite one in place.
        if (part.width() >= part.height()) {
            rect.setLeft(strip.left() - alongMargin);
            rect.setRight(strip.right() + alongMargin);
            rect.setTop(strip.top() - (at.y() == 0 ? acrossMargin : near));
            rect.setBottom(strip.bottom() + (at.y() + part.height() >= frameSize.height() ? acrossMargin : near));
        } else {
            rect.setTop(strip.top() - alongMargin);
            rect.setBottom(strip.bottom() + alongMargin);
            rect.setLeft(strip.left() - (at.x() == 0 ? acrossMargin : near));
            rect.setRight(strip.right() + (at.x() + part.width() >= frameSize.width() ? acrossMargin : near));
        }
        Region fresh;
        fresh.rect = rect;
        fresh.rows = part.width() >= part.height();
        gather(fresh, snapshot, style);
        ++_gathered;
        // Too many shapes to keep: the regions already held go as well, since render() will not
        // use them while _crowded is set.
        if (fresh.shapes() > maxShapes) {
            _crowded = true;
            _regions.clear();
            return false;
        }
        // Makes room by dropping the region drawn from longest ago, the one with the smallest
        // clock value.
        if (_regions.size() >= maxRegions) {
            _regions.erase(std::min_element(_regions.begin(), _regions.end(),
                                            [](const Region& a, const Region& b) { return a.used < b.used; }));
        }
        _regions.push_back(std::move(fresh));
        // Taken after the push_back(), which may move the vector's elements.
        region = &_regions.back();
    }
    // Stamped on reuse as well as on creation, which makes the eviction above go by last use and
    // not by age.
    region->used = ++_clock;
    // The part's format stores premultiplied colours, so every colour handed to the raster is
    // premultiplied beforehand.
    const QRgb background = qPremultiply(style.background.rgba());
    const Region& shapes = *region;
    list(shapes, strip, QRect(origin, frameSize), 2 * dpr);
    // A strip crossed by many shapes is drawn in pieces along it, on all threads: rows of a
    // column strip, columns of a row strip, each an image on the part's own pixels (taken here:
    // bits() is not for several threads at once).
    const int length = shapes.rows ? part.width() : part.height();
    // With 20000 shapes or more, a strip 200 pixels long gives 200 / 64 = 3 pieces, [0, 66), [66,
    // 133) and [133, 200); one 1000 long would give 15 and is held to 8.
    const int pieces = _crossing.size() >= parallelShapes ? std::clamp(length / minPiece, 1, maxPieces) : 1;
    uchar* const bits = part.bits();
    const qsizetype stride = part.bytesPerLine();
    // The pieces share _crossing and the region, which draw() reads without changing, and write to
    // separate pixels, so they need no lock. The part's memory must stay in place until all of
    // them are done.
    runTasks(pieces, pieces > 1 ? std::max(1, QThread::idealThreadCount()) : 1, [&](int piece) {
        const int begin = length * piece / pieces, end = length * (piece + 1) / pieces;
        // Shapes within reach of the piece's pixels [begin, end) along the strip.
        const int reach = int(std::ceil(reachOf(2 * dpr)));
        if (shapes.rows) {
            // A view of the part's own memory, at 4 bytes a pixel: the piece starting at column 66
            // begins 264 bytes into the first row. It keeps the part's stride, so each step down
            // skips the columns of the other pieces.
            QImage columns(bits + std::ptrdiff_t(begin) * 4, end - begin, part.height(), stride, part.format());
            draw(shapes, columns, QPoint(strip.left() + begin, strip.top()), strip.left() + begin - reach,
                 strip.left() + end + reach, background, dpr, 2 * dpr, antialiased);
        } else {
            // Here the pieces are stacked, so the offset is in whole rows.
            QImage rows(bits + std::ptrdiff_t(begin) * stride, part.width(), end - begin, stride, part.format());
            draw(shapes, rows, QPoint(strip.left(), strip.top() + begin), strip.top() + begin - reach,
                 strip.top() + end + reach, background, dpr, 2 * dpr, antialiased);
        }
    });
    return true;
}

// Fills region with the shapes near region.rect. It projects by _key and _reference, not by the
// camera of the current call, so render() must have settled both first.
void NodeLinkStripCache::gather(Region& region, const NodeLinkSnapshot& snapshot, const NodeLinkStyle& style)
{
    const double dpr = _key.dpr;
    const double z = _key.zoom * dpr;
    const double w = _key.frameSize.width(), h = _key.frameSize.height();
    const double halfW = w / 2, halfH = h / 2;
    const double cx = _reference.centerX, cy = _reference.centerY;
    const QRect& rect = region.rect;
    const double reach = reachOf(2 * dpr);
    // The region stays empty, and a strip drawn from it is plain background.
    if (!snapshot.nodeCount())
        return;
    // The region in graph units (y up), with the pixels a shape reaches beyond its lines.
    const GraphBox box{cx + (rect.left() - reach - halfW) / z, cy - (rect.bottom() + 1 + reach - halfH) / z,
                       cx + (rect.right() + 1 + reach - halfW) / z, cy - (rect.top() - reach - halfH) / z};
    const double scale = style.nodeScale;
    const double minimum = NodeLinkRenderer::minRadius * dpr;
    // The largest node radius plus the smallest radius drawn, both in graph units (minRadius * dpr
    // / z is minRadius / zoom). The node query is widened by it, because a disc may reach into the
    // region from a centre outside.
    const double margin = double(snapshot.maxSize()) * scale / 2 + NodeLinkRenderer::minRadius / _key.zoom;

    if (style.showEdges) {
        snapshot.edgesNear(box, _edges, NodeLinkRenderer::loopReach(snapshot, _reference, style));
        const NodeLinkRenderer::Projection projection(_reference, style, w, h, dpr);
        const bool curved = snapshot.hasCurves(), directed = snapshot.directed();
        const QRgb selection = qPremultiply(style.selection.rgba());
        // The candidates in runs, on all threads when they are many; the runs' shapes joined
        // in order.
        const std::size_t count = _edges.size();
        const int threads = count >= parallelEdges ? std::max(1, QThread::idealThreadCount()) : 1;
        // With 8 threads, 20000 candidates make 20000 / 4096 + 1 = 5 runs; larger counts are held
        // to 4 runs a thread, so that a slow run does not leave the other threads idle for long.
        const int runs = threads > 1 ? std::min<int>(4 * threads, int(count / 4096) + 1) : 1;
        // Each run writes to a Region of its own, used here as a bundle of shape lists; its rect
        // and spans play no part.
        std::vector<Region> found(static_cast<std::size_t>(runs));
        runTasks(runs, threads, [&](int run) {
            Region& out = found[std::size_t(run)];
            NodeLinkRenderer::EdgePath path;
            // Keeps a selected edge whole, without testing its pieces against the region, and
            // stores the whole edge's box with each piece so that list() can judge the edge as
            // one. It computes path itself, so callers need not have done so.
            const auto addSelected = [&](std::uint32_t e, const EdgeBox& box) {
                NodeLinkRenderer::edgePath(snapshot, e, projection, path);
                if (path.kind == NodeLinkRenderer::EdgePath::Line) {
                    out.selectedLines.push_back({{path.x1, path.y1, path.x2, path.y2, selection}, box});
                } else {
                    const std::vector<QPointF> points = NodeLinkRenderer::flatten(path);
                    for (std::size_t k = 1; k < points.size(); ++k)
                        out.selectedLines.push_back(
                            {{points[k - 1].x(), points[k - 1].y(), points[k].x(), points[k].y(), selection}, box});
                }
                if (path.arrow)
                    out.selectedArrows.push_back(
                        {path.tipX, path.tipY, path.leftX, path.leftY, path.rightX, path.rightY, selection, box});
            };
            // Reads path as the last edgePath() call left it, so that call must have been for the
            // same edge.
            const auto addArrow = [&](QRgb color, const EdgeBox& box) {
                if (path.arrow && boundsOf(path.tipX, path.tipY, path.leftX, path.leftY, path.rightX, path.rightY).meets(rect, 1))
                    out.arrows.push_back({path.tipX, path.tipY, path.leftX, path.leftY, path.rightX, path.rightY, color, box});
            };
            // The bounds of neighbouring runs are computed alike, so the runs cover each candidate
            // once: 10 candidates in 3 runs give [0, 3), [3, 6) and [6, 10).
            const std::size_t begin = count * std::size_t(run) / std::size_t(runs);
            const std::size_t end = count * std::size_t(run + 1) / std::size_t(runs);
            for (std::size_t k = begin; k < end; ++k) {
                const std::uint32_t e = _edges[k];
                // The first loop of a node has rank 0, and so a bend() of 0. Without the isLoop()
                // test it would be taken for a straight edge and skipped below as shorter than a
                // pixel.
                if (curved && (snapshot.bend(e) != 0 || snapshot.isLoop(e))) {
                    NodeLinkRenderer::edgePath(snapshot, e, projection, path);
                    const Bounds b = path.kind == NodeLinkRenderer::EdgePath::Loop
                                         ? Bounds{path.cx - path.radius, path.cy - path.radius, path.cx + path.radius, path.cy + path.radius}
                                         : boundsOf(path.x1, path.y1, path.x2, path.y2, path.cx, path.cy);
                    if (!b.meets(rect, reach))
                        continue;
                    // Widened by reach, unlike the box of a straight edge further down, which
                    // holds just the line's two ends.
                    const EdgeBox box{b.x0 - reach, b.y0 - reach, b.x1 + reach, b.y1 + reach};
                    if (snapshot.edgeSelected(e)) {
                        addSelected(e, box);
                        continue;
                    }
                    const QRgb color = qPremultiply(snapshot.edgeColor(e));
                    // Each chord is tested alone, so a long curve adds just those of its pieces
                    // that come near the region.
                    const std::vector<QPointF> points = NodeLinkRenderer::flatten(path);
                    for (std::size_t j = 1; j < points.size(); ++j) {
                        const QPointF& a = points[j - 1];
                        const QPointF& c = points[j];
                        if (boundsOf(a.x(), a.y(), c.x(), c.y()).meets(rect, reach))
                            out.chords.push_back({a.x(), a.y(), c.x(), c.y(), color});
                    }
                    addArrow(color, box);
                    continue;
                }
                const std::uint32_t s = snapshot.source(e), t = snapshot.target(e);
                // Pixel x is (graph x - cx) * z + w / 2, and pixel y is h / 2 - (graph y - cy) *
                // z. In an 800 x 600 frame centred on (0, 0) with z = 2, a node at (10, 10) lands
                // on (420, 280).
                const double x1 = (snapshot.x(s) - cx) * z + halfW, y1 = halfH - (snapshot.y(s) - cy) * z;
                const double x2 = (snapshot.x(t) - cx) * z + halfW, y2 = halfH - (snapshot.y(t) - cy) * z;
                // Shorter than a pixel: hidden under its end nodes anyway.
                if (std::abs(x1 - x2) < 1 && std::abs(y1 - y2) < 1)
                    continue;
                // A line beside the region may still have its arrowhead (as wide as its
                // target's disc) in it.
                const bool meets = boundsOf(x1, y1, x2, y2).meets(rect, reach);
                if (!meets && !directed)
                    continue;
                const Bounds b = boundsOf(x1, y1, x2, y2);
                const EdgeBox box{b.x0, b.y0, b.x1, b.y1};
                // Comes before the plain colours and arrows, so that a selected edge is not
                // painted a second time in its own colour.
                if (snapshot.edgeSelected(e)) {
                    addSelected(e, box);
                    continue;
                }
                const QRgb color = qPremultiply(snapshot.edgeColor(e));
                if (directed) {
                    NodeLinkRenderer::edgePath(snapshot, e, projection, path);
                    addArrow(color, box);
                }
                if (meets)
                    out.lines.push_back({x1, y1, x2, y2, color});
            }
        });
        // Appends the runs' lists in run order, so the shapes come out in the candidates' order
        // whichever thread finished first.
        const auto join = [&found](auto member, auto& into) {
            std::size_t total = 0;
            for (const Region& part : found)
                total += (part.*member).size();
            into.reserve(total);
            for (Region& part : found) {
                into.insert(into.end(), (part.*member).begin(), (part.*member).end());
                (part.*member) = {};
            }
        };
        join(&Region::lines, region.lines);
        join(&Region::chords, region.chords);
        join(&Region::selectedLines, region.selectedLines);
        join(&Region::arrows, region.arrows);
        join(&Region::selectedArrows, region.selectedArrows);
    }

    snapshot.nodesNear(box.adjusted(margin, margin), _nodes);
    std::vector<std::uint32_t> discNodes, selected;
    for (const std::uint32_t i : _nodes) {
        const double x = (snapshot.x(i) - cx) * z + halfW, y = halfH - (snapshot.y(i) - cy) * z;
        const double r = std::max(double(snapshot.size(i)) * scale * z / 2, minimum);
        // nodesNear() may also list nodes of cells that merely touch the box, so each one is
        // tested here by its disc. The radius has a floor, which keeps nodes visible when zoomed
        // far out.
        if (!(Bounds{x - r, y - r, x + r, y + r}.meets(rect, 1)))
            continue;
        // Small nodes become squares of the same extent, which list() puts below all discs; they
        // keep the order nodesNear() gave, as just the two other lists are sorted.
        if (snapshot.selected(i))
            selected.push_back(i);
        else if (r < NodeLinkRenderer::discRadius * dpr)
            region.squares.push_back({x - r, y - r, x + r, y + r, qPremultiply(snapshot.color(i))});
        else
            discNodes.push_back(i);
    }
    // Discs in graph order, the later of two on top; the selection over everything.
    std::sort(discNodes.begin(), discNodes.end());
    std::sort(selected.begin(), selected.end());
    // The last rim colour is kept because neighbouring nodes often share one. haveRim is needed
    // since a first colour of 0 would otherwise match the initial lastColor.
    QRgb lastColor = 0, lastRim = 0;
    bool haveRim = false;
    for (const std::uint32_t i : discNodes) {
        const double x = (snapshot.x(i) - cx) * z + halfW, y = halfH - (snapshot.y(i) - cy) * z;
        const double r = std::max(double(snapshot.size(i)) * scale * z / 2, minimum);
        const QRgb color = snapshot.color(i);
        QRgb rim = 0;
        double rimWidth = 0;
        if (r >= 4 * dpr) {
            if (!haveRim || color != lastColor) {
                lastColor = color;
                lastRim = qPremultiply(QColor::fromRgba(color).darker(160).rgba());
                haveRim = true;
            }
            rim = lastRim;
            rimWidth = dpr;
        }
        region.discs.push_back({x, y, r, qPremultiply(color), rim, rimWidth});
    }
    const QRgb selectionFill = qPremultiply(style.selection.rgba());
    const QRgb selectionRim = qPremultiply(style.selection.darker(170).rgba());
    // Appended after the other discs: list() goes through discs by index, so the selected ones are
    // painted last. At a ratio of 1 their radius is at least 2, and from 3 upwards they get a rim
    // 1.5 wide.
    for (const std::uint32_t i : selected) {
        const double x = (snapshot.x(i) - cx) * z + halfW, y = halfH - (snapshot.y(i) - cy) * z;
        const double r = std::max(double(snapshot.size(i)) * scale * z / 2, 2 * dpr);
        region.discs.push_back({x, y, r, selectionFill, selectionRim, r >= 3 * dpr ? 1.5 * dpr : 0});
    }

    // The margins are those list() uses in its exact tests against the strip. Selected lines and
    // arrows get no spans; list() tests their boxes directly.
    const bool rows = region.rows;
    const auto line = [](const Line& l) { return boundsOf(l.x1, l.y1, l.x2, l.y2); };
    spansOf(region.lines, region.lineSpans, rows, reach, line);
    spansOf(region.chords, region.chordSpans, rows, reach, line);
    spansOf(region.arrows, region.arrowSpans, rows, 1, [](const Triangle& a) {
        return boundsOf(a.x0, a.y0, a.x1, a.y1, a.x2, a.y2);
    });
    spansOf(region.squares, region.squareSpans, rows, 1, [](const Square& q) { return Bounds{q.x0, q.y0, q.x1, q.y1}; });
    spansOf(region.discs, region.discSpans, rows, 1, [](const Disc& d) {
        return Bounds{d.x - d.r, d.y - d.r, d.x + d.r, d.y + d.r};
    });
}

// Refills _crossing with the region's shapes that show in strip, both strip and frame being in
// reference pixels. The order of the loops is the painting order: lines, chords, arrows, selected
// lines and arrows, then squares and discs over the edges. A region reaches beyond the current
// frame, so shapes that frame would leave out are dropped here.
void NodeLinkStripCache::list(const Region& region, const QRect& strip, const QRect& frame, double selectedWidth)
{
    _crossing.clear();
    const double reach = reachOf(selectedWidth);
    const bool rows = region.rows;
    // What the whole frame leaves out: lines with both ends beyond one of its sides, other
    // shapes wholly outside it (arrowheads within a pixel of it, chords within reach).
    const double fl = frame.left(), ft = frame.top(), fr = frame.left() + frame.width(), fb = frame.top() + frame.height();
    const float lo = float(rows ? strip.top() : strip.left());
    const float hi = float(rows ? strip.top() + strip.height() : strip.left() + strip.width());
    // A cheap first test that reads the span array alone, before the shape itself is fetched.
    const auto across = [lo, hi](const std::vector<Span>& spans, std::size_t k) {
        return spans[k].hi >= lo && spans[k].lo <= hi;
    };
    // Rows (or columns) the strip covers, widened by what a line reaches: where along the
    // strip a line lies is where it runs within them.
    const double a0 = (rows ? strip.top() : strip.left()) - reach;
    const double a1 = (rows ? strip.top() + strip.height() : strip.left() + strip.width()) + reach;
    // Records the shape's extent along the strip, by which draw() decides which pieces it belongs
    // to.
    const auto add = [&](Kind kind, std::size_t k, double along0, double along1, double margin) {
        _crossing.push_back({std::uint32_t(k), kind, float(along0 - margin) - spanSlack, float(along1 + margin) + spanSlack});
    };
    const auto addLine = [&](Kind kind, std::size_t k, const Line& l) {
        // The line's run across [a0, a1], along the other axis.
        const double c1 = rows ? l.y1 : l.x1, c2 = rows ? l.y2 : l.x2;
        // For a row strip with top 100, height 10 and reach 4, a0 is 96 and a1 is 114. A line from
        // (0, 0) to (1000, 200) is within them for t from 0.48 to 0.57, that is for x from 480 to
        // 570. With reach and slack it is filed under [474, 576], and pieces further along skip
        // it.
        const double p1 = rows ? l.x1 : l.y1, p2 = rows ? l.x2 : l.y2;
        double t0 = 0, t1 = 1;
        // A line running exactly along the strip has no crossing to solve for and would divide by
        // zero; it keeps its full length, t from 0 to 1.
        if (c1 != c2) {
            const double u = (a0 - c1) / (c2 - c1), v = (a1 - c1) / (c2 - c1);
            t0 = std::max(0.0, std::min(u, v));
            t1 = std::min(1.0, std::max(u, v));
        }
        const double q0 = p1 + (p2 - p1) * t0, q1 = p1 + (p2 - p1) * t1;
        // Ends beyond a double's reach (NaN, infinities) keep the whole line.
        if (!std::isfinite(q0) || !std::isfinite(q1))
            add(kind, k, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0);
        else if (t0 <= t1)
            add(kind, k, std::min(q0, q1), std::max(q0, q1), reach);
    };
    const auto along = [rows](const Bounds& b, double& b0, double& b1) {
        b0 = rows ? b.x0 : b.y0;
        b1 = rows ? b.x1 : b.y1;
    };
    for (std::size_t k = 0; k < region.lines.size(); ++k) {
        if (!across(region.lineSpans, k))
            continue;
        const Line& l = region.lines[k];
        if (!boundsOf(l.x1, l.y1, l.x2, l.y2).meets(strip, reach))
            continue;
        if ((l.x1 < fl && l.x2 < fl) || (l.x1 > fr && l.x2 > fr) || (l.y1 < ft && l.y2 < ft) || (l.y1 > fb && l.y2 > fb))
            continue;
        addLine(Kind::Line, k, l);
    }
    const Bounds inFrame{fl, ft, fr, fb};
    // Tests a box against the frame and the strip with separate margins, as a shape may need room
    // at the strip's border that the frame does not grant at its own.
    const auto shows = [&](const Bounds& b, double frameMargin, double stripMargin) {
        return b.x1 >= inFrame.x0 - frameMargin && b.x0 <= inFrame.x1 + frameMargin && b.y1 >= inFrame.y0 - frameMargin
               && b.y0 <= inFrame.y1 + frameMargin && b.meets(strip, stripMargin);
    };
    for (std::size_t k = 0; k < region.chords.size(); ++k) {
        const Line& l = region.chords[k];
        if (across(region.chordSpans, k) && shows(boundsOf(l.x1, l.y1, l.x2, l.y2), reach, reach))
            addLine(Kind::Chord, k, l);
    }
    // For a straight edge this is the same rule as for plain lines above: it fails when both ends
    // lie beyond one side of the frame. An arrowhead thus goes together with its edge, even if the
    // head alone would touch the frame.
    const auto edgeShows = [&](const EdgeBox& b) { return b.x1 >= fl && b.x0 <= fr && b.y1 >= ft && b.y0 <= fb; };
    double b0, b1;
    for (std::size_t k = 0; k < region.arrows.size(); ++k) {
        const Triangle& a = region.arrows[k];
        const Bounds b = boundsOf(a.x0, a.y0, a.x1, a.y1, a.x2, a.y2);
        if (across(region.arrowSpans, k) && shows(b, 1, 1) && edgeShows(a.edge)) {
            along(b, b0, b1);
            add(Kind::Arrow, k, b0, b1, 1);
        }
    }
    for (std::size_t k = 0; k < region.selectedLines.size(); ++k) {
        const SelectedLine& s = region.selectedLines[k];
        const Line& l = s.line;
        if (boundsOf(l.x1, l.y1, l.x2, l.y2).meets(strip, reach) && edgeShows(s.edge))
            addLine(Kind::SelectedLine, k, l);
    }
    for (std::size_t k = 0; k < region.selectedArrows.size(); ++k) {
        const Triangle& a = region.selectedArrows[k];
        const Bounds b = boundsOf(a.x0, a.y0, a.x1, a.y1, a.x2, a.y2);
        if (b.meets(strip, 1) && edgeShows(a.edge)) {
            along(b, b0, b1);
            add(Kind::SelectedArrow, k, b0, b1, 1);
        }
    }
    for (std::size_t k = 0; k < region.squares.size(); ++k) {
        const Square& q = region.squares[k];
        const Bounds b{q.x0, q.y0, q.x1, q.y1};
        if (across(region.squareSpans, k) && shows(b, 0, 1)) {
            along(b, b0, b1);
            add(Kind::Square, k, b0, b1, 1);
        }
    }
    for (std::size_t k = 0; k < region.discs.size(); ++k) {
        const Disc& d = region.discs[k];
        const Bounds b{d.x - d.r, d.y - d.r, d.x + d.r, d.y + d.r};
        if (across(region.discSpans, k) && shows(b, 0, 1)) {
            along(b, b0, b1);
            add(Kind::Disc, k, b0, b1, 1);
        }
    }
}

// Paints one piece: image's top left pixel is origin in reference pixels, and alongBegin to
// alongEnd is the piece's range along the strip, already widened by reach. Being const and reading
// _crossing alone for its choice, it can run for several pieces at once.
void NodeLinkStripCache::draw(const Region& region, QImage& image, const QPoint& origin, int alongBegin, int alongEnd,
                              QRgb background, double edgeWidth, double selectedWidth, bool antialiased) const
{
    NodeLinkRaster raster(image);
    // The old content of the piece is overwritten, so the part need not be cleared beforehand.
    raster.fill(background);
    const double dx = origin.x(), dy = origin.y();
    const float lo = float(alongBegin), hi = float(alongEnd);
    for (const Crossing& c : _crossing) {
        // Skipping leaves the order of the rest unchanged, so overlapping shapes stack alike in
        // neighbouring pieces and no seam shows between them.
        if (c.hi < lo || c.lo > hi)
            continue;
        switch (c.kind) {
        case Kind::Line:
        case Kind::Chord: {
            const Line& l = c.kind == Kind::Line ? region.lines[c.index] : region.chords[c.index];
            // Shapes are shifted whole and not cut to the piece; a line crossing two pieces is
            // drawn in both, from the same end points.
            raster.line(l.x1 - dx, l.y1 - dy, l.x2 - dx, l.y2 - dy, l.color, edgeWidth, antialiased);
            break;
        }
        case Kind::SelectedLine: {
            const Line& l = region.selectedLines[c.index].line;
            raster.line(l.x1 - dx, l.y1 - dy, l.x2 - dx, l.y2 - dy, l.color, selectedWidth);
            break;
        }
        case Kind::Arrow:
        case Kind::SelectedArrow: {
            const Triangle& a = c.kind == Kind::Arrow ? region.arrows[c.index] : region.selectedArrows[c.index];
            raster.triangle(a.x0 - dx, a.y0 - dy, a.x1 - dx, a.y1 - dy, a.x2 - dx, a.y2 - dy, a.color);
            break;
        }
        case Kind::Square: {
            const Square& q = region.squares[c.index];
            raster.fillRect(q.x0 - dx, q.y0 - dy, q.x1 - dx, q.y1 - dy, q.color);
            break;
        }
        case Kind::Disc: {
            const Disc& d = region.discs[c.index];
            raster.disc(d.x - dx, d.y - dy, d.r, d.fill, d.rim, d.rimWidth);
            break;
        }
        }
    }
}

} // namespace kvo
