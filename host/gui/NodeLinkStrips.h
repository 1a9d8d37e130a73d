#pragma once

#include "NodeLinkRaster.h"
#include "NodeLinkRenderer.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <vector>

class QImage;

namespace kvo {

class NodeLinkSnapshot;

// The strips a pan by whole pixels uncovers, drawn from shapes kept between its frames. A pan
// only translates the camera: the edges, arrowheads, curves and nodes near a region around the
// strip are found, projected and cut into chords once, in the device pixels of a reference
// camera, and every later strip inside that region draws those of them that cross it, without
// looking through the graph's long edges again. One cache serves one thread.
class NodeLinkStripCache {
public:
    // Draws into part the pixels at [at.x(), at.x() + part.width()) x [at.y(), at.y() +
    // part.height()) of the frame of frameSize device pixels that NodeLinkRenderer::render()
    // gives with these arguments and edgeDetail antialiased (up to rounding). version names the
    // snapshot's content: a new one forgets every shape kept. False when nothing was drawn (the
    // shapes near the strip are too many to keep): the caller draws the part as a frame.
    bool render(QImage& part, const QPoint& at, const QSize& frameSize, const NodeLinkSnapshot& snapshot,
                unsigned long long version, const NodeLinkCamera& camera, const NodeLinkStyle& style, bool antialiased);
    void clear();

    // Regions whose shapes were gathered since the cache was made; for tests and benchmarks.
    unsigned int regionsGathered() const { return _gathered; }

    // Beyond its strip a region reaches this many device pixels along the strip, and this many
    // across it on the side the pan uncovers next.
    static constexpr int alongMargin = 192;
    static constexpr int acrossMargin = 64;
    // Regions kept at once (a pan to and fro uncovers strips on both sides), and the most shapes
    // one may hold; a strip crossed by more is drawn as a frame.
    static constexpr std::size_t maxRegions = 2;
    static constexpr std::size_t maxShapes = 600000;

private:
    struct Line {
        double x1, y1, x2, y2;
        QRgb color;
    };
    // The box of the edge a shape belongs to, widened by what a frame allows it: a frame drawn
    // whole leaves out every shape of an edge whose box misses the frame.
    struct EdgeBox {
        double x0, y0, x1, y1;
    };
    struct Triangle {
        double x0, y0, x1, y1, x2, y2;
        QRgb color;
        EdgeBox edge;
    };
    struct SelectedLine {
        Line line;
        EdgeBox edge;
    };
    using Square = RasterSquare;
    using Disc = RasterDisc;
    // Where a shape lies across its region's strips (rows of a region of rows, columns of one
    // of columns), widened by what it may reach and rounded outwards: most shapes of a region
    // miss a strip, and these are read in order to find the others.
    struct Span {
        float lo, hi;
    };
    // Shapes that may touch rect (reference pixels), in drawing order within each list.
    struct Region {
        QRect rect;
        bool rows = true; // a region of row strips
        std::vector<Line> lines, chords;
        std::vector<SelectedLine> selectedLines;
        std::vector<Triangle> arrows, selectedArrows;
        std::vector<Square> squares;
        std::vector<Disc> discs; // the selected ones last
        std::vector<Span> lineSpans, chordSpans, arrowSpans, squareSpans, discSpans;
        unsigned long long used = 0;
        std::size_t shapes() const
        {
            return lines.size() + chords.size() + selectedLines.size() + arrows.size() + selectedArrows.size()
                   + squares.size() + discs.size();
        }
    };
    // What the shapes kept were drawn for; any change forgets them.
    struct Key {
        unsigned long long version = 0;
        double zoom = 0, dpr = 0;
        QSize frameSize;
        NodeLinkStyle style;
        bool antialiased = true;
        bool operator==(const Key& o) const
        {
            return version == o.version && zoom == o.zoom && dpr == o.dpr && frameSize == o.frameSize
                   && style == o.style && antialiased == o.antialiased;
        }
    };

    void gather(Region& region, const NodeLinkSnapshot& snapshot, const NodeLinkStyle& style);
    // The shapes of region that show in strip, in drawing order, and where along it each lies.
    enum class Kind : std::uint8_t { Line, Chord, Arrow, SelectedLine, SelectedArrow, Square, Disc };
    struct Crossing {
        std::uint32_t index;
        Kind kind;
        float lo, hi;
    };
    void list(const Region& region, const QRect& strip, const QRect& frame, double selectedWidth);
    // Draws those listed that lie within [alongBegin, alongEnd] into image, whose pixel (0, 0) is
    // origin; all in reference pixels.
    void draw(const Region& region, QImage& image, const QPoint& origin, int alongBegin, int alongEnd, QRgb background,
              double edgeWidth, double selectedWidth, bool antialiased) const;

    Key _key;
    bool _valid = false;
    NodeLinkCamera _reference; // its frame's pixels are the regions' coordinates
    std::vector<Region> _regions;
    // Strips at this key that were too crowded to keep: drawn as frames from then on.
    bool _crowded = false;
    unsigned long long _clock = 0;
    unsigned int _gathered = 0;
    std::vector<std::uint32_t> _edges, _nodes;
    std::vector<Crossing> _crossing;
};

} // namespace kvo
