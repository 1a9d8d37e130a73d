#pragma once

#include <QRgb>

#include <cstdint>
#include <vector>

class QImage;

namespace kvo {

// A node as a frame gathers it for drawing, in device pixels; colours premultiplied.
struct RasterSquare {
    double x0, y0, x1, y1;
    QRgb color;
};
struct RasterDisc {
    double x, y, r;
    QRgb fill, rim;
    double rimWidth;
};

// Antialiased drawing of the node-link view's many small shapes straight into a premultiplied
// ARGB32 image: QPainter spends microseconds per line or ellipse, which hundreds of thousands
// of edges cannot afford. Coordinates are device pixels (pixel (i, j) covers [i, i+1) x [j, j+1));
// colours are premultiplied; everything is clipped to the image, whatever the coordinates.
class NodeLinkRaster {
public:
    // image must be QImage::Format_ARGB32_Premultiplied; it must outlive the raster.
    explicit NodeLinkRaster(QImage& image);
    // Draws only into rows [rowBegin, rowEnd): rasters on disjoint bands of one image may draw
    // at the same time, and together give the pixels one raster on the whole image would.
    NodeLinkRaster(QImage& image, int rowBegin, int rowEnd);

    int width() const { return _width; }
    int height() const { return _height; }

    void fill(QRgb color);
    // Pixels whose centre lies in the rectangle; at least the pixel under its centre.
    void fillRect(double x0, double y0, double x1, double y1, QRgb color);
    // Unless antialiased is false: then a thin line is one pixel per step, for dense drawings.
    void line(double x0, double y0, double x1, double y1, QRgb color, double width = 1, bool antialiased = true);
    // Many thin aliased lines of one opaque colour over the same pixels (a mass of edges): the
    // pixels line(..., color, 1, false) gives each. The raster keeps how many pixels of each
    // tile of 8 x 8 already hold the colour and skips the steps through tiles full of it. Between
    // beginOneColorLines() and endOneColorLines() nothing else may draw on this raster.
    void beginOneColorLines(QRgb color);
    void oneColorLine(double x0, double y0, double x1, double y1);
    void endOneColorLines();

    // A line's ends clipped to an image of imageWidth x imageHeight and its margins and put in
    // the order its walk takes them (swapped to run along y when steep); false when nothing of
    // it shows. Lines drawn in many bands are made ready once, then drawn with walkLine() or
    // walkOneColorLine(): the pixels of line() or oneColorLine() with the same ends.
    static bool prepareLine(double& x0, double& y0, double& x1, double& y1, double width, int imageWidth,
                            int imageHeight, bool& steep);
    void walkLine(double x0, double y0, double x1, double y1, bool steep, QRgb color, double width, bool antialiased);
    void walkOneColorLine(double x0, double y0, double x1, double y1, bool steep);
    // A filled triangle, antialiased at its sides.
    void triangle(double x0, double y0, double x1, double y1, double x2, double y2, QRgb color);
    // A disc of radius r, with a ring of outlineWidth in outline at its rim (0: none).
    void disc(double cx, double cy, double r, QRgb fill, QRgb outline = 0, double outlineWidth = 0);

private:
    friend class NodeLinkLineMask;
    template <bool steep>
    void walkAliased(double x0, double y0, double x1, double y1, QRgb color);
    template <bool steep>
    void walkOneColor(double x0, double y0, double x1, double y1);
    template <bool steep, bool opaque>
    void walk(double x0, double y0, double x1, double y1, QRgb color, double width);
    template <bool opaque>
    static void blendPixel(QRgb& dst, QRgb color, unsigned int coverage);
    void blend(int x, int y, QRgb color, unsigned int coverage);
    void span(int x0, int x1, int y, QRgb color);
    // Steep lines visit a new row at every step: the pixel of step i is asked for early.
    static constexpr int prefetchDistance = 6;
    void prefetchStep(int i, qint64 c0, qint64 g, int iEnd) const;
    // Steps [iStart, iEnd] of a walk along x whose centre row, center(i), stays within reach of
    // the band.
    void bandSteps(double x0, double y0, double gradient, double reach, int& iStart, int& iEnd) const;
    // The steps of a walk from x0 to x1 along its major axis that fall in the raster (and in the
    // band, within reach of it, when the walk is along x), and its centre in fixed point: step i
    // is centred at (c0 + i * g) >> fixedBits.
    struct Steps {
        int first, last;
        qint64 c0, g;
    };
    template <bool steep>
    Steps stepsOf(double x0, double y0, double x1, double gradient, double reach) const;

    QRgb* _bits;
    int _width, _height, _stride;
    int _rowBegin, _rowEnd;
    // One-colour lines: pixels of the colour per tile, tiles from row _tileRow0 * tileSide.
    static constexpr int tileShift = 3, tileSide = 1 << tileShift, tilePixels = tileSide * tileSide;
    unsigned char* _tiles = nullptr;
    int _tilesX = 0, _tileRow0 = 0;
    QRgb _tileColor = 0;
};

// The pixels a mass of thin aliased lines of one colour covers (those line(..., 1, false) gives
// each), one bit a pixel, a tile of 8 x 8 pixels to a 64-bit word. A union does not depend on
// the order its lines come in: threads may each fill a mask of their own with any of the lines,
// and the masks together paint what drawing all of them gives. A full tile, or a block of 8 x 8
// full tiles, costs a walk one test.
class NodeLinkLineMask {
public:
    // Empty, for an image of width x height.
    void reset(int width, int height);
    int width() const { return _width; }
    int height() const { return _height; }

    void line(double x0, double y0, double x1, double y1);
    // Ends as NodeLinkRaster::prepareLine() leaves them for an image of this size.
    void walkLine(double x0, double y0, double x1, double y1, bool steep);
    // Adds the pixels of a mask of the same size.
    void unite(const NodeLinkLineMask& other);

    // Sets color on the raster's pixels that any of the masks (of the raster's image size)
    // covers.
    static void paint(NodeLinkRaster& raster, const NodeLinkLineMask* const* masks, int count, QRgb color);

private:
    template <bool steep>
    void walk(double x0, double y0, double x1, double y1);
    void set(int x, int y)
    {
        const std::size_t tile = std::size_t(y >> 3) * std::size_t(_tilesX) + std::size_t(x >> 3);
        std::uint64_t& word = _tiles[tile];
        word |= std::uint64_t(1) << (((y & 7) << 3) | (x & 7));
        if (word == ~std::uint64_t(0))
            _blocks[std::size_t(y >> 6) * std::size_t(_blocksX) + std::size_t(x >> 6)] |= std::uint64_t(1)
                                                                                      << ((((y >> 3) & 7) << 3) | ((x >> 3) & 7));
    }
    bool tileFull(int x, int y) const
    {
        return _tiles[std::size_t(y >> 3) * std::size_t(_tilesX) + std::size_t(x >> 3)] == ~std::uint64_t(0);
    }
    bool blockFull(int x, int y) const
    {
        return _blocks[std::size_t(y >> 6) * std::size_t(_blocksX) + std::size_t(x >> 6)] == ~std::uint64_t(0);
    }

    // Bits of pixels beyond the image are set from the start, so that the last tiles can fill.
    std::vector<std::uint64_t> _tiles, _blocks;
    int _width = 0, _height = 0, _tilesX = 0, _blocksX = 0;
};

} // namespace kvo
