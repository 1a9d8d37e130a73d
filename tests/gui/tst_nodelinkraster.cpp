/*
 * Tests a software rasteriser by drawing lines, discs and rectangles into small images and reading
 * the pixels back. Some tests compare pixels with coverage worked out by hand. Others draw the
 * same shapes by a second route, such as bands of rows, tile counts, lines made ready beforehand
 * or masks, and require the very pixels that plain drawing on the whole image gives. Random lines
 * come from fixed seeds, so each run sees the same ones. Each test builds its own image, and
 * rasters draw straight into the image they were constructed on.
 */
#include "NodeLinkRaster.h"

#include <QImage>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <limits>
#include <vector>

using namespace kvo;

namespace {

const QRgb white = 0xffffffff;
const QRgb black = 0xff000000;

// An image over the middle of a larger buffer: rows are padded and the buffer has guard rows
// above and below, all holding a sentinel that drawing must never touch.
struct GuardedImage {
    // The buffer is 48 pixels by 38 rows: 40 of image and 8 of padding across, 30 of image and 4
    // guard rows above and below.
    static constexpr int width = 40, height = 30, pad = 8, guardRows = 4;
    static constexpr QRgb sentinel = 0x12345678;
    std::vector<QRgb> buffer = std::vector<QRgb>(std::size_t(width + pad) * (height + 2 * guardRows), sentinel);
    // The image neither copies nor owns these pixels, so buffer must be declared first and must
    // not be resized. A copied GuardedImage would have an image that still points into the buffer
    // of the first. The stride is 48 * 4 = 192 bytes, which is what turns the last 8 pixels of
    // each row into padding.
    QImage image{reinterpret_cast<uchar*>(buffer.data() + std::size_t(width + pad) * guardRows), width, height,
                 (width + pad) * 4, QImage::Format_ARGB32_Premultiplied};

    GuardedImage() { image.fill(white); }
    // Counts the pixels outside the image that no longer hold the sentinel. A stray write of
    // exactly the sentinel's value would go uncounted, so shapes here must use other colours.
    int touchedGuards() const
    {
        int touched = 0;
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            const std::size_t row = i / (width + pad), column = i % (width + pad);
            // Image rows are 4 to 33 of the buffer and image columns 0 to 39. Index 232, for
            // example, is row 4, column 40: the first padding pixel beside the image's top row.
            const bool inImage = row >= guardRows && row < guardRows + height && column < std::size_t(width);
            touched += !inImage && buffer[i] != sentinel;
        }
        return touched;
    }
};

// Ink on a pixel, from 0 for white to 255 for black. One channel is enough because the callers
// draw black on white.
int darkness(QRgb pixel)
{
    return 255 - qGreen(pixel);
}

} // namespace

// Qt Test runs the private slots as tests, and calls a slot ending in _data first to get the rows
// for the test of the same name. A new test has to be declared here to be run.
class NodeLinkRasterTest : public QObject {
    Q_OBJECT
private slots:
    void neverWritesOutside_data();
    void neverWritesOutside();
    void lineCoverage_data();
    void lineCoverage();
    void aliasedLineIsOnePixelPerStep();
    void discCoverage();
    void discRim();
    void fillRectTakesPixelCentres();
    void translucentColoursBlend();
    void bandsDrawWhatTheWholeImageDraws_data();
    void bandsDrawWhatTheWholeImageDraws();
    void oneColorLinesGiveTheLinesPixels_data();
    void oneColorLinesGiveTheLinesPixels();
    void maskedLinesGiveTheLinesPixels_data();
    void maskedLinesGiveTheLinesPixels();
};

void NodeLinkRasterTest::neverWritesOutside_data()
{
    // The meaning of a to d depends on shape: both ends of a line for 0 and 1, the centre and
    // radius of a disc for 2 (d is unused), two opposite corners of a rectangle for 3.
    QTest::addColumn<int>("shape");
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("c");
    QTest::addColumn<double>("d");
    const double huge = 1e12, nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("line across everything") << 0 << -huge << -huge << huge << huge;
    // One pixel wide, this line covers y from 29.4 to 30.4, so part of its ink belongs to row 30,
    // which is the first guard row below the image.
    QTest::newRow("line along the bottom edge") << 0 << -5.0 << 29.9 << 45.0 << 29.9;
    // The same on the right: the line's ink reaches into column 40, which is padding.
    QTest::newRow("line along the right edge") << 0 << 39.9 << -5.0 << 39.9 << 35.0;
    QTest::newRow("steep line through a corner") << 0 << 41.0 << 31.0 << 38.0 << -2.0;
    QTest::newRow("line with a NaN end") << 0 << 0.0 << 0.0 << nan << 10.0;
    QTest::newRow("line with an infinite end") << 0 << 0.0 << 0.0 << inf << 10.0;
    QTest::newRow("thick line off the side") << 1 << -3.0 << -20.0 << -3.0 << 50.0;
    QTest::newRow("disc larger than the image") << 2 << 20.0 << 15.0 << 500.0 << 0.0;
    QTest::newRow("disc in a corner") << 2 << 39.5 << 29.5 << 6.0 << 0.0;
    QTest::newRow("disc far away") << 2 << -huge << huge << 5.0 << 0.0;
    QTest::newRow("disc of huge radius") << 2 << 0.0 << 0.0 << huge << 0.0;
    QTest::newRow("rect beyond every side") << 3 << -huge << -huge << huge << huge;
    // The first pixel centre past 39.7 is 40.5, and past 29.7 it is 30.5, so every pixel this
    // rectangle would take lies outside the image.
    QTest::newRow("rect off the bottom right") << 3 << 39.7 << 29.7 << 45.0 << 35.0;
    QTest::newRow("rect with NaN") << 3 << nan << 0.0 << 10.0 << 10.0;
}

void NodeLinkRasterTest::neverWritesOutside()
{
    QFETCH(int, shape);
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, c);
    QFETCH(double, d);
    GuardedImage guarded;
    NodeLinkRaster raster(guarded.image);
    switch (shape) {
    // Both the antialiased and the aliased way of drawing get each row of ends.
    case 0: raster.line(a, b, c, d, black); raster.line(a, b, c, d, black, 1, false); break;
    case 1: raster.line(a, b, c, d, black, 8); break;
    case 2: raster.disc(a, b, c, black, 0xff00ff00, 2); break;
    default: raster.fillRect(a, b, c, d, black); break;
    }
    // Only the guards are checked. What the NaN and infinite rows leave inside the image is not
    // asserted.
    QCOMPARE(guarded.touchedGuards(), 0);
}

void NodeLinkRasterTest::lineCoverage_data()
{
    QTest::addColumn<bool>("vertical");
    QTest::newRow("horizontal") << false;
    QTest::newRow("vertical") << true;
}

void NodeLinkRasterTest::lineCoverage()
{
    QFETCH(bool, vertical);
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    // Swaps the coordinates for the vertical row, so that one set of checks serves both
    // directions.
    auto at = [&](int along, int across) { return image.pixel(vertical ? across : along, vertical ? along : across); };
    auto draw = [&](double across) {
        image.fill(white);
        NodeLinkRaster raster(image);
        if (vertical)
            raster.line(across, 5, across, 35, black);
        else
            raster.line(5, across, 35, across, black);
    };
    // Centred on a row: that row only, fully.
    draw(10.5);
    // Pixel centres lie at halves: a line one pixel wide at 10.5 covers 10 to 11, which is exactly
    // row 10.
    QCOMPARE(at(20, 10), black);
    QCOMPARE(at(20, 9), white);
    QCOMPARE(at(20, 11), white);
    // On the boundary of two rows: half of each.
    draw(10.0);
    // At 10.0 the line covers 9.5 to 10.5, half of row 9 and half of row 10. Half of 255 is 127.5,
    // and the tolerance of 2 leaves room for rounding.
    QVERIFY(std::abs(darkness(at(20, 9)) - 128) <= 2);
    QVERIFY(std::abs(darkness(at(20, 10)) - 128) <= 2);
    QCOMPARE(at(20, 11), white);
    // Nothing beyond its ends.
    QCOMPARE(at(3, 9), white);
    // Row 9 is the one to look at, since the last draw put ink on it between 5 and 35.
    QCOMPARE(at(37, 9), white);
}

void NodeLinkRasterTest::aliasedLineIsOnePixelPerStep()
{
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(white);
    NodeLinkRaster raster(image);
    raster.line(2.5, 2.5, 32.5, 17.5, black, 1, false);
    // The line climbs half a row per column, so each column gets one step. The columns at its two
    // ends, 2 and 32, are left out.
    for (int x = 3; x < 32; ++x) {
        int dark = 0;
        for (int y = 0; y < 40; ++y)
            dark += image.pixel(x, y) == black;
        QCOMPARE(dark, 1);
    }
    // A diagonal keeps its weight when antialiased: about sqrt(2) of ink per column.
    image.fill(white);
    raster.line(2, 2, 32, 32, black);
    double ink = 0;
    // Measured straight down a column, a band one pixel wide at 45 degrees is sqrt(2), about
    // 1.414, high. Summing the column's coverage must give that.
    for (int y = 0; y < 40; ++y)
        ink += darkness(image.pixel(15, y)) / 255.0;
    QVERIFY2(std::abs(ink - std::sqrt(2.0)) < 0.05, qPrintable(QString::number(ink)));
}

void NodeLinkRasterTest::discCoverage()
{
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(white);
    NodeLinkRaster raster(image);
    // Neither the radius nor the centre is a whole number, so the edge crosses pixels at many
    // different fractions. The ink must add up to the area, about 475 pixels, to within 1 percent.
    const double r = 12.3;
    raster.disc(30.2, 29.7, r, black);
    double ink = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            ink += darkness(image.pixel(x, y)) / 255.0;
    QVERIFY2(std::abs(ink - M_PI * r * r) < 0.01 * M_PI * r * r, qPrintable(QString::number(ink)));
    QCOMPARE(image.pixel(30, 29), black);
    QCOMPARE(image.pixel(30, 29 + 14), white);
    QCOMPARE(image.pixel(30 + 14, 29), white);
}

void NodeLinkRasterTest::discRim()
{
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(white);
    NodeLinkRaster raster(image);
    const QRgb red = 0xffff0000, blue = 0xff0000ff;
    // The rim reaches inwards, from radius 10 to 8. Along the row through the middle, pixel 36 has
    // its centre about 6.5 away (fill), pixel 38 about 8.5 (rim) and pixel 41 about 11.5
    // (outside).
    raster.disc(30, 30, 10, red, blue, 2);
    QCOMPARE(image.pixel(30, 30), red);
    QCOMPARE(image.pixel(30 + 6, 30), red);
    // Pixel centre 9 from the centre: inside the rim.
    QCOMPARE(image.pixel(30 + 8, 30), blue);
    QCOMPARE(image.pixel(30 + 11, 30), white);
}

void NodeLinkRasterTest::fillRectTakesPixelCentres()
{
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(white);
    NodeLinkRaster raster(image);
    // Columns 2 to 5 have their centres, 2.5 to 5.5, inside 2.4 to 5.6. Of the rows only 3 does:
    // 2.5 lies above 2.6 and 4.5 below 4.4.
    raster.fillRect(2.4, 2.6, 5.6, 4.4, black);
    QCOMPARE(image.pixel(2, 3), black);
    QCOMPARE(image.pixel(5, 3), black);
    QCOMPARE(image.pixel(2, 2), white);
    QCOMPARE(image.pixel(6, 3), white);
    QCOMPARE(image.pixel(3, 4), white);
    // Smaller than a pixel centre: the pixel under its middle.
    raster.fillRect(10.1, 10.1, 10.3, 10.3, black);
    // No centre lies between 10.1 and 10.3, but the middle, 10.2, falls in pixel 10. Tiny
    // rectangles therefore stay visible.
    QCOMPARE(image.pixel(10, 10), black);
    QCOMPARE(image.pixel(11, 10), white);
}

void NodeLinkRasterTest::translucentColoursBlend()
{
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(white);
    NodeLinkRaster raster(image);
    // Colours are passed premultiplied, like the image's pixels: this one becomes red 128, alpha
    // 128. Over white, the remaining 127/255 of the background brings red to 255 and green and
    // blue to 127.
    raster.fillRect(0, 0, 10, 10, qPremultiply(qRgba(255, 0, 0, 128)));
    const QRgb pixel = image.pixel(5, 5);
    QCOMPARE(qAlpha(pixel), 255);
    QCOMPARE(qRed(pixel), 255);
    QVERIFY(std::abs(qGreen(pixel) - 127) <= 1);
    QVERIFY(std::abs(qBlue(pixel) - 127) <= 1);
}

void NodeLinkRasterTest::bandsDrawWhatTheWholeImageDraws_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("c");
    QTest::addColumn<double>("d");
    QTest::newRow("shallow line") << 0 << 1.3 << 2.7 << 38.2 << 25.1;
    QTest::newRow("steep line") << 0 << 4.6 << 0.2 << 21.9 << 29.8;
    QTest::newRow("line leaving the image") << 0 << -12.0 << 31.5 << 52.0 << -3.5;
    // Covers y from 8.5 to 9.5. With bands of 9 rows, one half belongs to the first band and the
    // other to the second.
    QTest::newRow("horizontal line on a band edge") << 0 << 2.0 << 9.0 << 37.0 << 9.0;
    QTest::newRow("thick line") << 1 << 3.1 << 26.4 << 35.8 << 5.2;
    QTest::newRow("aliased line") << 2 << 0.5 << 29.0 << 39.5 << 1.0;
    QTest::newRow("disc across bands") << 3 << 20.3 << 14.6 << 9.7 << 0.0;
    QTest::newRow("rect across bands") << 4 << 6.2 << 4.4 << 30.8 << 22.6;
}

// Several threads draw a frame in bands of rows; each pixel must come out as one raster on the
// whole image would draw it, whatever the bands.
void NodeLinkRasterTest::bandsDrawWhatTheWholeImageDraws()
{
    QFETCH(int, shape);
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, c);
    QFETCH(double, d);
    const auto draw = [&](NodeLinkRaster& raster) {
        // Twice, translucent then opaque, so that blending over drawn pixels counts as well.
        for (const QRgb color : {qPremultiply(qRgba(0, 0, 255, 140)), QRgb(black)}) {
            switch (shape) {
            case 0: raster.line(a, b, c, d, color); break;
            case 1: raster.line(a, b, c, d, color, 4.5); break;
            case 2: raster.line(a, b, c, d, color, 1, false); break;
            case 3: raster.disc(a, b, c, color, 0xff00ff00, 2); break;
            default: raster.fillRect(a, b, c, d, color); break;
            }
            // The second colour gets a different shape: a line mirrored left to right, or a disc
            // whose centre x and radius trade places. As there are two colours, the second swap
            // restores a and c, which are captured by reference. With an odd number of colours,
            // each call of draw would start from other values than the one before.
            std::swap(a, c);
        }
    };
    QImage whole(40, 30, QImage::Format_ARGB32_Premultiplied);
    whole.fill(white);
    NodeLinkRaster wholeRaster(whole);
    draw(wholeRaster);
    // 30 rows are no multiple of 4, 7 or 9, so the last band is given an end past the image, such
    // as 27 to 36 for 9.
    for (const int bandHeight : {1, 4, 7, 9}) {
        QImage banded(40, 30, QImage::Format_ARGB32_Premultiplied);
        banded.fill(white);
        for (int row = 0; row < banded.height(); row += bandHeight) {
            NodeLinkRaster band(banded, row, row + bandHeight);
            draw(band);
        }
        QVERIFY2(banded == whole, qPrintable(QStringLiteral("bands of %1 rows").arg(bandHeight)));
    }
}

void NodeLinkRasterTest::oneColorLinesGiveTheLinesPixels_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<double>("reach"); // how far the ends may lie beyond the image
    // Few lines leave most tiles unfilled; thousands fill nearly all of them, so that most
    // steps go through full tiles.
    QTest::newRow("a few lines") << 40 << 0.0;
    QTest::newRow("a mass of lines") << 3000 << 0.0;
    QTest::newRow("a mass of lines, most leaving the image") << 3000 << 80.0;
}

// Lines of one colour drawn through the tile counts, whole or in bands, and lines made ready
// once and walked in each band, give the pixels of line() drawing each of them.
void NodeLinkRasterTest::oneColorLinesGiveTheLinesPixels()
{
    QFETCH(int, lines);
    QFETCH(double, reach);
    const int width = 61, height = 45; // neither a whole number of tiles
    QRandomGenerator random(3);
    struct Line {
        double x0, y0, x1, y1;
    };
    std::vector<Line> ends;
    // Uniform over the size widened by reach on both sides: for a width of 61 and a reach of 80,
    // from -80 up to 141.
    const auto coordinate = [&](int size) { return random.bounded(size + 2 * reach) - reach; };
    for (int k = 0; k < lines; ++k)
        ends.push_back({coordinate(width), coordinate(height), coordinate(width), coordinate(height)});
    ends.push_back({1, 1, std::numeric_limits<double>::quiet_NaN(), 9});
    // Crosses the whole of row 20 from ends far outside, so each way of drawing has to cut it to
    // the image and still take the same pixels.
    ends.push_back({-1e12, 20.5, 1e12, 20.5});
    const QRgb color = qRgb(150, 150, 150);
    // Some pixels hold the colour before, some another one: both must count right.
    QImage start(width, height, QImage::Format_ARGB32_Premultiplied);
    start.fill(white);
    for (int y = 10; y < 26; ++y) {
        for (int x = 16; x < 40; ++x)
            start.setPixel(x, y, x < 28 ? color : black);
    }

    for (const bool antialiased : {false, true}) {
        QImage expected = start;
        NodeLinkRaster reference(expected);
        for (const Line& l : ends)
            reference.line(l.x0, l.y0, l.x1, l.y1, color, 1, antialiased);

        for (const int bandHeight : {height, 5, 8, 13}) {
            QImage tiled = start, walked = start;
            for (int row = 0; row < height; row += bandHeight) {
                NodeLinkRaster oneColor(tiled, row, row + bandHeight), band(walked, row, row + bandHeight);
                // The tile counts are compared for aliased lines only, so in the antialiased pass
                // tiled stays as it started and is not looked at.
                if (!antialiased)
                    oneColor.beginOneColorLines(color);
                for (const Line& l : ends) {
                    if (!antialiased)
                        oneColor.oneColorLine(l.x0, l.y0, l.x1, l.y1);
                    // Copies, because prepareLine and walkLine share these variables, while the
                    // ends in l must stay as they are for the next band and the next pass.
                    double x0 = l.x0, y0 = l.y0, x1 = l.x1, y1 = l.y1;
                    bool steep = false;
                    // Lines are made ready for the size of the whole image, not of the band, so
                    // the result doesn't depend on which band walks it. When prepareLine returns
                    // false nothing is walked, and that has to match line() drawing nothing.
                    if (NodeLinkRaster::prepareLine(x0, y0, x1, y1, 1, width, height, steep))
                        band.walkLine(x0, y0, x1, y1, steep, color, 1, antialiased);
                }
                // Closes the run of lines before tiled is compared. The antialiased pass calls it
                // without a beginOneColorLines.
                oneColor.endOneColorLines();
            }
            const QString where = QStringLiteral("bands of %1 rows, %2").arg(bandHeight).arg(antialiased ? "antialiased" : "aliased");
            if (!antialiased)
                QVERIFY2(tiled == expected, qPrintable(QStringLiteral("one colour, ") + where));
            QVERIFY2(walked == expected, qPrintable(QStringLiteral("made ready, ") + where));
        }
    }
}

void NodeLinkRasterTest::maskedLinesGiveTheLinesPixels_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("lines");
    QTest::addColumn<double>("reach"); // how far the ends may lie beyond the image
    QTest::addColumn<int>("masks");
    // Sizes that are no whole number of tiles or blocks; thousands of lines fill most tiles and
    // blocks, so that most steps are skipped.
    QTest::newRow("a few lines, one mask") << 61 << 45 << 40 << 0.0 << 1;
    QTest::newRow("a mass of lines, one mask") << 61 << 45 << 3000 << 0.0 << 1;
    QTest::newRow("a mass of lines over many blocks, split among masks") << 203 << 141 << 6000 << 0.0 << 5;
    QTest::newRow("a mass of lines, most leaving the image") << 203 << 141 << 6000 << 150.0 << 3;
    // With a reach of 5, y runs from -5 up to 6 for an image one row high, so many lines miss it
    // or cross it in a few steps.
    QTest::newRow("image of one row") << 70 << 1 << 300 << 5.0 << 2;
    QTest::newRow("image of one column") << 1 << 70 << 300 << 5.0 << 2;
}

// Lines of one colour walked into masks, in any order and split among masks (which take each
// other's pixels between rounds of lines), then painted in bands, give the pixels of line()
// drawing each of them aliased.
void NodeLinkRasterTest::maskedLinesGiveTheLinesPixels()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, lines);
    QFETCH(double, reach);
    QFETCH(int, masks);
    QRandomGenerator random(5);
    struct Line {
        double x0, y0, x1, y1;
    };
    std::vector<Line> ends;
    const auto coordinate = [&](int size) { return random.bounded(size + 2 * reach) - reach; };
    for (int k = 0; k < lines; ++k)
        ends.push_back({coordinate(width), coordinate(height), coordinate(width), coordinate(height)});
    ends.push_back({1, 1, std::numeric_limits<double>::quiet_NaN(), 9});
    ends.push_back({-1e12, 0.5, 1e12, 0.5});
    ends.push_back({8.0, -1e12, 8.0, 1e12}); // along a tile's side
    // A line of no length: whatever line() makes of it, the masks must make the same.
    ends.push_back({0.5, 0.5, 0.5, 0.5});
    const QRgb color = qRgb(150, 150, 150);
    QImage start(width, height, QImage::Format_ARGB32_Premultiplied);
    start.fill(white);
    for (int y = 0; y < height; y += 3) {
        for (int x = 0; x < width; x += 2)
            start.setPixel(x, y, x % 4 ? color : black);
    }
    QImage expected = start;
    NodeLinkRaster reference(expected);
    for (const Line& l : ends)
        reference.line(l.x0, l.y0, l.x1, l.y1, color, 1, false);

    std::vector<NodeLinkLineMask> parts(static_cast<std::size_t>(masks));
    // Each mask gets the image's size before it takes a line.
    for (NodeLinkLineMask& mask : parts)
        mask.reset(width, height);
    // Backwards, each mask taking every masks-th line; after a tenth and after a third of them,
    // every mask becomes the union of all.
    for (std::size_t k = ends.size(), done = 0; k-- > 0; ++done) {
        // Checked before line k is taken, so the union holds exactly the lines done so far. With
        // 44 ends this happens after 4 and after 14 of them.
        if (done == ends.size() / 10 || done == ends.size() / 3) {
            for (std::size_t m = 1; m < parts.size(); ++m)
                parts[0].unite(parts[m]);
            // From here on the masks overlap, so painting must give the right pixels even where
            // several of them hold the same one. With a single mask both loops do nothing.
            for (std::size_t m = 1; m < parts.size(); ++m)
                parts[m] = parts[0];
        }
        parts[k % parts.size()].line(ends[k].x0, ends[k].y0, ends[k].x1, ends[k].y1);
    }
    // Pointers into parts, which must not grow or shrink while they are in use.
    std::vector<const NodeLinkLineMask*> all;
    for (const NodeLinkLineMask& mask : parts)
        all.push_back(&mask);
    // The same masks are painted for each band height, so painting must leave them as they were. A
    // band of 48 rows runs past the end of all these images, or its last one does.
    for (const int bandHeight : {height, 5, 8, 48}) {
        QImage painted = start;
        for (int row = 0; row < height; row += bandHeight) {
            NodeLinkRaster band(painted, row, row + bandHeight);
            NodeLinkLineMask::paint(band, all.data(), int(all.size()), color);
        }
        QVERIFY2(painted == expected, qPrintable(QStringLiteral("bands of %1 rows").arg(bandHeight)));
    }
}

// No application object is created: drawing into a QImage needs none. The moc file is included
// below because the class with Q_OBJECT is defined in this source file rather than in a header.
QTEST_APPLESS_MAIN(NodeLinkRasterTest)
#include "tst_nodelinkraster.moc"
