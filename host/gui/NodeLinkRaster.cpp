#include "NodeLinkRaster.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace kvo {

namespace {

// x * a / 255 on the four channels at once.
inline QRgb byteMul(QRgb x, unsigned int a)
{
    quint32 t = (x & 0xff00ff) * a;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = x + ((x >> 8) & 0xff00ff) + 0x800080;
    x &= 0xff00ff00;
    return x | t;
}

// (x * a + y * b) / 255 on the four channels at once, two channels to each half of a 64-bit
// word: half the multiplications of two byteMul.
inline QRgb interpolate255(QRgb x, unsigned int a, QRgb y, unsigned int b)
{
    const quint64 mask = 0x00ff00ff00ff00ffULL;
    quint64 t = ((quint64(x) | (quint64(x) << 24)) & mask) * a;
    t += ((quint64(y) | (quint64(y) << 24)) & mask) * b;
    t = t + ((t >> 8) & mask) + 0x0080008000800080ULL;
    t = (t >> 8) & mask;
    return QRgb(t) | QRgb(t >> 24);
}

inline unsigned int toCoverage(double fraction)
{
    return unsigned(std::clamp(fraction, 0.0, 1.0) * 255 + 0.5);
}

// v within [lo, hi]; NaN (an overflow upstream: inf - inf) gives lo. std::clamp would pass NaN
// on, and converting it to an int lets the optimiser make loops that never end.
inline double clampedTo(double v, int lo, int hi)
{
    return v >= lo ? (v <= hi ? v : double(hi)) : double(lo);
}

// Pixel index from a coordinate, kept within [lo, hi] (lo >= -1) before the conversion, so
// that it cannot overflow. Truncation of a positive number is floor, without a libm call.
inline int clampedFloor(double v, int lo, int hi)
{
    return int(clampedTo(v, lo, hi) + 1.0) - 1;
}

inline int clampedCeil(double v, int lo, int hi)
{
    const double clamped = clampedTo(v, lo, hi);
    const int f = int(clamped + 1.0) - 1;
    return f < clamped ? f + 1 : f;
}

// Walks keep the centre of each step in 32.32 fixed point, computed from the step alone, so
// that a band of the image gets exactly the pixels that drawing the whole image gives it.
const int fixedBits = 32;

inline qint64 toFixed(double v)
{
    // Rounded by hand: llround is a library call, and walks begin by the hundred thousand.
    const double scaled = v * 4294967296.0;
    return qint64(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

// A share of a pixel (fixed point, at most one) as a coverage 0..255.
inline unsigned int fixedCoverage(qint64 share)
{
    return unsigned((share * 255 + (qint64(1) << (fixedBits - 1))) >> fixedBits);
}

bool finite(double a, double b, double c, double d)
{
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// Liang-Barsky: clips the segment to the box; false when nothing is left.
bool clip(double& x0, double& y0, double& x1, double& y1, double left, double top, double right, double bottom)
{
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - left, right - x0, y0 - top, bottom - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    const double ox = x0, oy = y0;
    x0 = ox + t0 * dx;
    y0 = oy + t0 * dy;
    x1 = ox + t1 * dx;
    y1 = oy + t1 * dy;
    return true;
}

} // namespace

NodeLinkRaster::NodeLinkRaster(QImage& image) : NodeLinkRaster(image, 0, image.height()) {}

NodeLinkRaster::NodeLinkRaster(QImage& image, int rowBegin, int rowEnd)
    : _bits(reinterpret_cast<QRgb*>(image.bits())), _width(image.width()), _height(image.height()),
      _stride(image.bytesPerLine() / 4), _rowBegin(std::clamp(rowBegin, 0, image.height())),
      _rowEnd(std::clamp(rowEnd, _rowBegin, image.height()))
{
    Q_ASSERT(image.format() == QImage::Format_ARGB32_Premultiplied);
}

inline void NodeLinkRaster::prefetchStep(int i, qint64 c0, qint64 g, int iEnd) const
{
    if (i > iEnd)
        return;
    const qint64 j = std::clamp<qint64>((c0 + qint64(i) * g) >> fixedBits, 0, _width - 1);
    __builtin_prefetch(_bits + std::size_t(i) * std::size_t(_stride) + std::size_t(j), 1);
}

void NodeLinkRaster::bandSteps(double x0, double y0, double gradient, double reach, int& iStart, int& iEnd) const
{
    // Also on a whole image: a shallow line clipped to a thin image (a strip of a frame) would
    // otherwise walk the columns of its margin rows.
    if (iStart > iEnd)
        return;
    // center(i) = y0 + (i + 0.5 - x0) * gradient must come within reach of [_rowBegin, _rowEnd).
    const double low = _rowBegin - reach - 1, high = _rowEnd + reach + 1;
    if (gradient == 0) {
        if (y0 < low || y0 > high)
            iEnd = iStart - 1;
        return;
    }
    double a = x0 - 0.5 + (low - y0) / gradient, b = x0 - 0.5 + (high - y0) / gradient;
    if (a > b)
        std::swap(a, b);
    iStart = std::max(iStart, clampedFloor(a, iStart - 1, iEnd + 1));
    iEnd = std::min(iEnd, clampedCeil(b, iStart - 1, iEnd + 1));
}

template <bool opaque>
inline void NodeLinkRaster::blendPixel(QRgb& dst, QRgb color, unsigned int coverage)
{
    if (!coverage)
        return;
    if (opaque) {
        // An opaque colour over itself leaves it as it is: where many edges cross, most
        // pixels already hold their colour.
        if (coverage >= 255 || dst == color)
            dst = color;
        else
            dst = interpolate255(color, coverage, dst, 255 - coverage);
        return;
    }
    const QRgb src = coverage >= 255 ? color : byteMul(color, coverage);
    const unsigned int alpha = qAlpha(src);
    dst = alpha == 255 ? src : src + byteMul(dst, 255 - alpha);
}

inline void NodeLinkRaster::blend(int x, int y, QRgb color, unsigned int coverage)
{
    QRgb& dst = _bits[std::size_t(y) * std::size_t(_stride) + std::size_t(x)];
    if (qAlpha(color) == 255)
        blendPixel<true>(dst, color, coverage);
    else
        blendPixel<false>(dst, color, coverage);
}

inline void NodeLinkRaster::span(int x0, int x1, int y, QRgb color)
{
    QRgb* row = _bits + std::size_t(y) * std::size_t(_stride);
    if (qAlpha(color) == 255) {
        std::fill(row + x0, row + x1 + 1, color);
        return;
    }
    const unsigned int inverse = 255 - qAlpha(color);
    for (int x = x0; x <= x1; ++x)
        row[x] = color + byteMul(row[x], inverse);
}

void NodeLinkRaster::fill(QRgb color)
{
    for (int y = _rowBegin; y < _rowEnd; ++y)
        std::fill(_bits + std::size_t(y) * std::size_t(_stride), _bits + std::size_t(y) * std::size_t(_stride) + _width,
                  color);
}

void NodeLinkRaster::fillRect(double x0, double y0, double x1, double y1, QRgb color)
{
    if (!finite(x0, y0, x1, y1) || _width <= 0 || _height <= 0)
        return;
    if (x1 < 0 || y1 < 0 || x0 >= _width || y0 >= _height)
        return;
    int i0 = clampedCeil(x0 - 0.5, -1, _width), i1 = clampedFloor(x1 - 0.5, -1, _width);
    int j0 = clampedCeil(y0 - 0.5, -1, _height), j1 = clampedFloor(y1 - 0.5, -1, _height);
    if (i0 > i1)
        i0 = i1 = clampedFloor((x0 + x1) / 2, -1, _width);
    if (j0 > j1)
        j0 = j1 = clampedFloor((y0 + y1) / 2, -1, _height);
    i0 = std::max(i0, 0);
    j0 = std::max(j0, _rowBegin);
    i1 = std::min(i1, _width - 1);
    j1 = std::min(j1, _rowEnd - 1);
    if (i0 > i1)
        return;
    for (int j = j0; j <= j1; ++j)
        span(i0, i1, j, color);
}

template <bool steep>
inline NodeLinkRaster::Steps NodeLinkRaster::stepsOf(double x0, double y0, double x1, double gradient, double reach) const
{
    const int majorLimit = steep ? _height : _width;
    Steps steps;
    steps.first = std::max(clampedCeil(x0 - 0.5, -1, majorLimit), steep ? _rowBegin : 0);
    steps.last = std::min(clampedFloor(x1 - 0.5, -1, majorLimit), (steep ? _rowEnd : majorLimit) - 1);
    if (!steep)
        bandSteps(x0, y0, gradient, reach, steps.first, steps.last);
    steps.c0 = toFixed(y0 + (0.5 - x0) * gradient);
    steps.g = toFixed(gradient);
    return steps;
}

template <bool steep>
void NodeLinkRaster::walkAliased(double x0, double y0, double x1, double y1, QRgb color)
{
    const double gradient = x1 > x0 ? (y1 - y0) / (x1 - x0) : 0;
    const auto [iStart, iEnd, c0, g] = stepsOf<steep>(x0, y0, x1, gradient, 0);
    const int jLow = steep ? 0 : _rowBegin, jHigh = steep ? _width : _rowEnd;
    for (int i = iStart; i <= iEnd; ++i) {
        if (steep)
            prefetchStep(i + prefetchDistance, c0, g, iEnd);
        const int j = int((c0 + qint64(i) * g) >> fixedBits);
        if (j < jLow || j >= jHigh)
            continue;
        if (steep)
            blend(j, i, color, 255);
        else
            blend(i, j, color, 255);
    }
}

template <bool steep>
void NodeLinkRaster::walkOneColor(double x0, double y0, double x1, double y1)
{
    // The steps of walkAliased(), taken a tile at a time along the major axis: across it the
    // line stays within two tiles, and when these are full of the colour the steps are skipped.
    const double gradient = x1 > x0 ? (y1 - y0) / (x1 - x0) : 0;
    const auto [iStart, iEnd, c0, g] = stepsOf<steep>(x0, y0, x1, gradient, 0);
    const int jLow = steep ? 0 : _rowBegin, jHigh = steep ? _width : _rowEnd;
    const QRgb color = _tileColor;
    unsigned char* const tiles = _tiles;
    QRgb* const bits = _bits;
    const std::size_t stride = std::size_t(_stride), tilesX = std::size_t(_tilesX);
    const int tileRow0 = _tileRow0;
    const auto tileAt = [&](int x, int y) -> unsigned char& {
        return tiles[std::size_t((y >> tileShift) - tileRow0) * tilesX + std::size_t(x >> tileShift)];
    };
    for (int first = iStart; first <= iEnd;) {
        const int last = std::min(iEnd, first | (tileSide - 1));
        int ja = int((c0 + qint64(first) * g) >> fixedBits), jb = int((c0 + qint64(last) * g) >> fixedBits);
        if (ja > jb)
            std::swap(ja, jb);
        ja = std::max(ja, jLow);
        jb = std::min(jb, jHigh - 1);
        bool full = true;
        for (int t = ja >> tileShift; full && ja <= jb && t <= jb >> tileShift; ++t)
            full = (steep ? tileAt(t << tileShift, first) : tileAt(first, t << tileShift)) == tilePixels;
        if (!full) {
            for (int i = first; i <= last; ++i) {
                const int j = int((c0 + qint64(i) * g) >> fixedBits);
                if (j < jLow || j >= jHigh)
                    continue;
                const int x = steep ? j : i, y = steep ? i : j;
                QRgb& dst = bits[std::size_t(y) * stride + std::size_t(x)];
                if (dst != color) {
                    dst = color;
                    ++tileAt(x, y);
                }
            }
        }
        first = last + 1;
    }
}

template <bool steep, bool opaque>
void NodeLinkRaster::walk(double x0, double y0, double x1, double y1, QRgb color, double width)
{
    // One pixel at a time along the major axis; each step covers a box of the line's thickness
    // across the minor axis, pixels taking the share of it they hold.
    const int minorLimit = steep ? _width : _height;
    const double gradient = x1 > x0 ? (y1 - y0) / (x1 - x0) : 0;
    const double half = width * std::sqrt(1 + gradient * gradient) / 2;
    const auto [iStart, iEnd, c0, g] = stepsOf<steep>(x0, y0, x1, gradient, half);
    const qint64 low = qint64(steep ? 0 : _rowBegin) << fixedBits;
    const qint64 high = qint64(steep ? minorLimit : _rowEnd) << fixedBits;
    const qint64 h = toFixed(std::min(half, double(minorLimit) + 4));
    // Pixel (along the major axis, across it): a step's pixels lie minorStep apart.
    const std::size_t majorStep = steep ? std::size_t(_stride) : 1, minorStep = steep ? 1 : std::size_t(_stride);
    for (int i = iStart; i <= iEnd; ++i) {
        if (steep)
            prefetchStep(i + prefetchDistance, c0, g, iEnd);
        const qint64 center = c0 + qint64(i) * g;
        const qint64 top = std::max(center - h, low), bottom = std::min(center + h, high);
        if (top >= bottom)
            continue;
        const int jTop = int(top >> fixedBits), jBottom = int((bottom - 1) >> fixedBits);
        QRgb* pixel = _bits + std::size_t(i) * majorStep + std::size_t(jTop) * minorStep;
        if (jTop == jBottom) {
            blendPixel<opaque>(*pixel, color, fixedCoverage(bottom - top));
            continue;
        }
        blendPixel<opaque>(*pixel, color, fixedCoverage((qint64(jTop + 1) << fixedBits) - top));
        for (int j = jTop + 1; j < jBottom; ++j)
            blendPixel<opaque>(*(pixel += minorStep), color, 255);
        blendPixel<opaque>(*(pixel + minorStep), color, fixedCoverage(bottom - (qint64(jBottom) << fixedBits)));
    }
}

bool NodeLinkRaster::prepareLine(double& x0, double& y0, double& x1, double& y1, double width, int imageWidth,
                                 int imageHeight, bool& steep)
{
    if (!finite(x0, y0, x1, y1) || !(width > 0) || imageWidth <= 0 || imageHeight <= 0)
        return false;
    const double margin = width + 2;
    const bool inside = std::min(x0, x1) >= -margin && std::min(y0, y1) >= -margin
                        && std::max(x0, x1) <= imageWidth + margin && std::max(y0, y1) <= imageHeight + margin;
    // Ends apart by more than the largest double clip to NaN.
    if (!inside
        && (!clip(x0, y0, x1, y1, -margin, -margin, imageWidth + margin, imageHeight + margin) || !finite(x0, y0, x1, y1)))
        return false;
    steep = std::abs(y1 - y0) > std::abs(x1 - x0);
    if (steep) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    return true;
}

namespace {

// Tile counts of the one-colour lines, one buffer per drawing thread.
std::vector<unsigned char>& tileBuffer()
{
    thread_local std::vector<unsigned char> tiles;
    return tiles;
}

} // namespace

void NodeLinkRaster::beginOneColorLines(QRgb color)
{
    Q_ASSERT(qAlpha(color) == 255);
    _tileColor = color;
    _tileRow0 = _rowBegin >> tileShift;
    _tilesX = (_width + tileSide - 1) >> tileShift;
    const int tileRows = _rowEnd > _rowBegin ? ((_rowEnd - 1) >> tileShift) - _tileRow0 + 1 : 0;
    std::vector<unsigned char>& tiles = tileBuffer();
    tiles.assign(std::size_t(tileRows) * std::size_t(_tilesX), 0);
    _tiles = tiles.data();
    // Only pixels of this raster's rows count: a tile partly outside them never fills.
    for (int y = _rowBegin; y < _rowEnd; ++y) {
        const QRgb* row = _bits + std::size_t(y) * std::size_t(_stride);
        unsigned char* counts = _tiles + std::size_t((y >> tileShift) - _tileRow0) * std::size_t(_tilesX);
        for (int x = 0; x < _width; ++x)
            counts[x >> tileShift] += row[x] == color;
    }
}

void NodeLinkRaster::oneColorLine(double x0, double y0, double x1, double y1)
{
    bool steep;
    if (prepareLine(x0, y0, x1, y1, 1, _width, _height, steep))
        walkOneColorLine(x0, y0, x1, y1, steep);
}

void NodeLinkRaster::walkOneColorLine(double x0, double y0, double x1, double y1, bool steep)
{
    if (!_tiles)
        return;
    if (steep)
        walkOneColor<true>(x0, y0, x1, y1);
    else
        walkOneColor<false>(x0, y0, x1, y1);
}

void NodeLinkRaster::endOneColorLines()
{
    _tiles = nullptr;
}

void NodeLinkRaster::line(double x0, double y0, double x1, double y1, QRgb color, double width, bool antialiased)
{
    bool steep;
    if (prepareLine(x0, y0, x1, y1, width, _width, _height, steep))
        walkLine(x0, y0, x1, y1, steep, color, width, antialiased);
}

void NodeLinkRaster::walkLine(double x0, double y0, double x1, double y1, bool steep, QRgb color, double width,
                              bool antialiased)
{
    if (!antialiased && width <= 1) {
        if (steep)
            walkAliased<true>(x0, y0, x1, y1, color);
        else
            walkAliased<false>(x0, y0, x1, y1, color);
    } else if (qAlpha(color) == 255) {
        if (steep)
            walk<true, true>(x0, y0, x1, y1, color, width);
        else
            walk<false, true>(x0, y0, x1, y1, color, width);
    } else if (steep) {
        walk<true, false>(x0, y0, x1, y1, color, width);
    } else {
        walk<false, false>(x0, y0, x1, y1, color, width);
    }
}

void NodeLinkRaster::triangle(double x0, double y0, double x1, double y1, double x2, double y2, QRgb color)
{
    if (!finite(x0, y0, x1, y1) || !finite(x2, y2, 0, 0) || _width <= 0 || _height <= 0)
        return;
    const double minX = std::min({x0, x1, x2}), maxX = std::max({x0, x1, x2});
    const double minY = std::min({y0, y1, y2}), maxY = std::max({y0, y1, y2});
    if (maxX < -1 || maxY < -1 || minX > _width + 1 || minY > _height + 1)
        return;
    // The pixels it may touch in this raster's rows, before the sides are set up: a band is
    // handed every arrowhead near it.
    const int i0 = std::max(clampedFloor(minX - 0.5, -1, _width), 0);
    const int i1 = std::min(clampedCeil(maxX + 0.5, -1, _width), _width - 1);
    const int j0 = std::max(clampedFloor(minY - 0.5, -1, _height), _rowBegin);
    const int j1 = std::min(clampedCeil(maxY + 0.5, -1, _height), _rowEnd - 1);
    if (i0 > i1 || j0 > j1)
        return;
    double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (area == 0)
        return;
    if (area < 0) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // Signed distance of a point to each side, positive inside: a + b x + c y.
    struct Side {
        double a, b, c, inverseB;
    } sides[3];
    const double px[3] = {x0, x1, x2}, py[3] = {y0, y1, y2};
    for (int k = 0; k < 3; ++k) {
        const double ax = px[k], ay = py[k], bx = px[(k + 1) % 3], by = py[(k + 1) % 3];
        const double length2 = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
        if (!(length2 > 0))
            return;
        const double inverse = 1 / std::sqrt(length2);
        const double b = -(by - ay) * inverse;
        sides[k] = {((bx - ax) * (-ay) - (by - ay) * (-ax)) * inverse, b, (bx - ax) * inverse, b != 0 ? 1 / b : 0};
    }
    for (int j = j0; j <= j1; ++j) {
        const double y = j + 0.5;
        // The pixel centres of the row within half a pixel of every side.
        double left = i0 + 0.5, right = i1 + 0.5;
        for (const Side& side : sides) {
            const double rest = -0.5 - side.a - side.c * y; // side.b * x must exceed it
            if (side.b > 0)
                left = std::max(left, rest * side.inverseB);
            else if (side.b < 0)
                right = std::min(right, rest * side.inverseB);
            else if (rest >= 0)
                right = left - 1;
        }
        if (!(left <= right))
            continue;
        const int first = std::max(i0, clampedCeil(left - 0.5, i0 - 1, i1 + 1));
        const int last = std::min(i1, clampedFloor(right - 0.5, i0 - 1, i1 + 1));
        double v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = sides[k].a + sides[k].b * (first + 0.5) + sides[k].c * y;
        for (int i = first; i <= last; ++i) {
            const double inside = std::min({v[0], v[1], v[2]});
            if (inside > -0.5)
                blend(i, j, color, inside >= 0.5 ? 255 : toCoverage(inside + 0.5));
            v[0] += sides[0].b;
            v[1] += sides[1].b;
            v[2] += sides[2].b;
        }
    }
}

void NodeLinkRaster::disc(double cx, double cy, double r, QRgb fill, QRgb outline, double outlineWidth)
{
    if (!finite(cx, cy, r, outlineWidth) || !(r > 0) || _width <= 0 || _height <= 0)
        return;
    const double outer = r + 0.5;
    if (cx + outer < 0 || cy + outer < 0 || cx - outer > _width || cy - outer > _height)
        return;
    const double ring = std::clamp(outlineWidth, 0.0, r);
    // Pixel centres this close to the centre are plain fill.
    const double solid = r - 0.5 - ring;
    const int j0 = std::max(clampedFloor(cy - outer, -1, _height), _rowBegin);
    const int j1 = std::min(clampedFloor(cy + outer, -1, _height), _rowEnd - 1);

    auto edgePixel = [&](int i, int j, double dy2) {
        const double dx = i + 0.5 - cx;
        const double d = std::sqrt(dx * dx + dy2);
        const unsigned int coverage = toCoverage(outer - d);
        if (!coverage)
            return;
        QRgb color = fill;
        if (ring > 0) {
            const unsigned int inside = toCoverage(r - ring + 0.5 - d);
            color = byteMul(fill, inside) + byteMul(outline, 255 - inside);
        }
        blend(i, j, color, coverage);
    };

    for (int j = j0; j <= j1; ++j) {
        const double dy = j + 0.5 - cy;
        const double dy2 = dy * dy;
        if (std::abs(dy) > outer)
            continue;
        // Factored: the squares of a disc far larger than the image overflow, and inf - inf
        // would leave its rows empty.
        const double reach = std::sqrt((outer - std::abs(dy)) * (outer + std::abs(dy)));
        const int i0 = std::max(clampedCeil(cx - reach - 0.5, -1, _width), 0);
        const int i1 = std::min(clampedFloor(cx + reach - 0.5, -1, _width), _width - 1);
        if (i0 > i1)
            continue;
        int s0 = i1 + 1, s1 = i1;
        if (solid > 0 && std::abs(dy) < solid) {
            const double inner = std::sqrt((solid - std::abs(dy)) * (solid + std::abs(dy)));
            s0 = std::max(clampedCeil(cx - inner - 0.5, -1, _width), i0);
            s1 = std::min(clampedFloor(cx + inner - 0.5, -1, _width), i1);
            if (s0 > s1) {
                s0 = i1 + 1;
                s1 = i1;
            }
        }
        for (int i = i0; i < s0; ++i)
            edgePixel(i, j, dy2);
        if (s0 <= s1)
            span(s0, s1, j, fill);
        for (int i = std::max(s1 + 1, s0); i <= i1; ++i)
            edgePixel(i, j, dy2);
    }
}

void NodeLinkLineMask::reset(int width, int height)
{
    _width = std::max(width, 0);
    _height = std::max(height, 0);
    _tilesX = (_width + 7) >> 3;
    _blocksX = (_width + 63) >> 6;
    const int tilesY = (_height + 7) >> 3, blocksY = (_height + 63) >> 6;
    _tiles.assign(std::size_t(_tilesX) * std::size_t(tilesY), 0);
    _blocks.assign(std::size_t(_blocksX) * std::size_t(blocksY), 0);
    for (int y = 0; y < tilesY << 3; ++y) {
        for (int x = y < _height ? _width : 0; x < _tilesX << 3; ++x)
            set(x, y);
    }
    // Tiles of a block beyond the image's last ones.
    for (int ty = 0; ty < blocksY << 3; ++ty) {
        for (int tx = ty < tilesY ? _tilesX : 0; tx < _blocksX << 3; ++tx)
            _blocks[std::size_t(ty >> 3) * std::size_t(_blocksX) + std::size_t(tx >> 3)] |= std::uint64_t(1)
                                                                                         << (((ty & 7) << 3) | (tx & 7));
    }
}

void NodeLinkLineMask::unite(const NodeLinkLineMask& other)
{
    Q_ASSERT(other._width == _width && other._height == _height);
    const std::size_t tilesX = std::size_t(_tilesX);
    for (std::size_t t = 0; t < _tiles.size(); ++t) {
        const std::uint64_t word = _tiles[t] | other._tiles[t];
        _tiles[t] = word;
        if (word == ~std::uint64_t(0)) {
            const std::size_t tx = t % tilesX, ty = t / tilesX;
            _blocks[(ty >> 3) * std::size_t(_blocksX) + (tx >> 3)] |= std::uint64_t(1) << (((ty & 7) << 3) | (tx & 7));
        }
    }
}

void NodeLinkLineMask::line(double x0, double y0, double x1, double y1)
{
    bool steep;
    if (NodeLinkRaster::prepareLine(x0, y0, x1, y1, 1, _width, _height, steep))
        walkLine(x0, y0, x1, y1, steep);
}

void NodeLinkLineMask::walkLine(double x0, double y0, double x1, double y1, bool steep)
{
    if (_width <= 0 || _height <= 0)
        return;
    if (steep)
        walk<true>(x0, y0, x1, y1);
    else
        walk<false>(x0, y0, x1, y1);
}

template <bool steep>
void NodeLinkLineMask::walk(double x0, double y0, double x1, double y1)
{
    // The steps of NodeLinkRaster::walkAliased() on the whole image, a block (then a tile) at a
    // time along the major axis: across 64 steps the line stays within two blocks, across 8
    // within two tiles.
    const int majorLimit = steep ? _height : _width, minorLimit = steep ? _width : _height;
    const double gradient = x1 > x0 ? (y1 - y0) / (x1 - x0) : 0;
    const int iStart = std::max(clampedCeil(x0 - 0.5, -1, majorLimit), 0);
    const int iEnd = std::min(clampedFloor(x1 - 0.5, -1, majorLimit), majorLimit - 1);
    const qint64 c0 = toFixed(y0 + (0.5 - x0) * gradient), g = toFixed(gradient);
    const auto minor = [&](int i) { return int((c0 + qint64(i) * g) >> fixedBits); };
    // The minor coordinates steps first..last reach within the image; false when none.
    const auto across = [&](int first, int last, int& ja, int& jb) {
        ja = minor(first);
        jb = minor(last);
        if (ja > jb)
            std::swap(ja, jb);
        ja = std::max(ja, 0);
        jb = std::min(jb, minorLimit - 1);
        return ja <= jb;
    };
    for (int first = iStart; first <= iEnd;) {
        const int blockLast = std::min(iEnd, first | 63);
        // Skipped: steps outside the image, or whose blocks (tiles) are all full.
        int ja, jb;
        bool skip = true;
        if (across(first, blockLast, ja, jb)) {
            for (int b = ja >> 6; skip && b <= jb >> 6; ++b)
                skip = steep ? blockFull(b << 6, first) : blockFull(first, b << 6);
        }
        for (int tileFirst = first; !skip && tileFirst <= blockLast;) {
            const int tileLast = std::min(blockLast, tileFirst | 7);
            bool tilesSkipped = true;
            if (across(tileFirst, tileLast, ja, jb)) {
                for (int t = ja >> 3; tilesSkipped && t <= jb >> 3; ++t)
                    tilesSkipped = steep ? tileFull(t << 3, tileFirst) : tileFull(tileFirst, t << 3);
            }
            if (!tilesSkipped) {
                for (int i = tileFirst; i <= tileLast; ++i) {
                    const int j = minor(i);
                    if (j < 0 || j >= minorLimit)
                        continue;
                    if (steep)
                        set(j, i);
                    else
                        set(i, j);
                }
            }
            tileFirst = tileLast + 1;
        }
        first = blockLast + 1;
    }
}

void NodeLinkLineMask::paint(NodeLinkRaster& raster, const NodeLinkLineMask* const* masks, int count, QRgb color)
{
    if (count <= 0)
        return;
    const NodeLinkLineMask& mask = *masks[0];
    Q_ASSERT(mask._width == raster._width && mask._height == raster._height);
    const int width = std::min(mask._width, raster._width);
    const std::size_t tilesX = std::size_t(mask._tilesX);
    for (int y = raster._rowBegin; y < std::min(raster._rowEnd, mask._height); ++y) {
        QRgb* const row = raster._bits + std::size_t(y) * std::size_t(raster._stride);
        const std::size_t base = std::size_t(y >> 3) * tilesX;
        const int shift = (y & 7) << 3;
        for (std::size_t t = 0; t < tilesX; ++t) {
            unsigned int bits = 0;
            for (int m = 0; m < count; ++m)
                bits |= unsigned(masks[m]->_tiles[base + t] >> shift) & 0xff;
            if (!bits)
                continue;
            QRgb* const pixels = row + t * 8;
            const int n = std::min(8, width - int(t * 8));
            if (bits == 0xff && n == 8) {
                std::fill(pixels, pixels + 8, color);
                continue;
            }
            for (int b = 0; b < n; ++b) {
                if ((bits >> b) & 1)
                    pixels[b] = color;
            }
        }
    }
}

} // namespace kvo
