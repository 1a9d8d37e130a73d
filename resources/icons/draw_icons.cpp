// Draws the four icons of the plug-in into the folder given as argument. Run once by hand when
// an icon changes; the PNGs are committed beside this file:
//   g++ -std=c++17 -fPIC draw_icons.cpp -o draw_icons $(pkg-config --cflags --libs Qt5Gui)
//   QT_QPA_PLATFORM=offscreen ./draw_icons icons
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>

namespace {

// Gives every icon its square canvas. A new QImage holds uninitialised pixels, so without the fill
// stray colours would show wherever nothing is painted.
QImage blank(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// Has to run before the first shape: hints affect only what is drawn after them. configureIcon()
// and evaluateIcon() call it before their save(), so the hints stay on through each save and
// restore.
void setUp(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// Drawn along the x axis from 0 (handle end) to 112 (tip), then rotated into place.
void drawScrewdriver(QPainter& p)
{
    // Paint order matters here: shaft first, then the handle over x 2 to 46, then the collar over
    // x 44 to 50. The shaft starts at 44, so its square end is hidden under both.
    const QColor outline(40, 40, 48);
    QLinearGradient shaft(0, -4, 0, 4);
    shaft.setColorAt(0, QColor(235, 238, 242));
    shaft.setColorAt(0.5, QColor(160, 166, 176));
    shaft.setColorAt(1, QColor(110, 116, 126));
    p.setPen(QPen(outline, 1.5));
    p.setBrush(shaft);
    QPainterPath blade;
    blade.moveTo(44, -3.5);
    blade.lineTo(100, -3.5);
    blade.lineTo(110, -2);
    blade.lineTo(112, -2);
    blade.lineTo(112, 2);
    blade.lineTo(110, 2);
    blade.lineTo(100, 3.5);
    blade.lineTo(44, 3.5);
    blade.closeSubpath();
    p.drawPath(blade);

    QLinearGradient handle(0, -11, 0, 11);
    handle.setColorAt(0, QColor(255, 120, 90));
    handle.setColorAt(0.45, QColor(220, 40, 30));
    handle.setColorAt(1, QColor(140, 20, 15));
    p.setBrush(handle);
    p.drawRoundedRect(QRectF(2, -11, 44, 22), 9, 9);
    p.setPen(QPen(QColor(120, 15, 10, 170), 2, Qt::SolidLine, Qt::RoundCap));
    // Four grooves, at x 12, 20, 28 and 36, all inside the handle, which ends at 46.
    for (int x = 12; x <= 36; x += 8)
        p.drawLine(QPointF(x, -6), QPointF(x, 6));
    p.setPen(QPen(outline, 1.5));
    p.setBrush(QColor(70, 70, 80));
    p.drawRoundedRect(QRectF(44, -6, 6, 12), 2, 2);
}

// Drawn along the x axis from 0 (ring end) to 116 (open jaw), then rotated into place.
void drawWrench(QPainter& p)
{
    QLinearGradient steel(0, -14, 0, 14);
    steel.setColorAt(0, QColor(225, 230, 238));
    steel.setColorAt(0.5, QColor(150, 158, 170));
    steel.setColorAt(1, QColor(95, 102, 114));

    QPainterPath body;
    body.addRoundedRect(QRectF(12, -6.5, 90, 13), 5, 5);
    body.addEllipse(QPointF(14, 0), 13, 13);
    body.addEllipse(QPointF(102, 0), 16, 16);
    // Merges the bar and the two discs into one shape before anything is cut out of it.
    body = body.simplified();

    // The hole of radius 6.5 lies inside the ring disc of radius 13 and leaves a closed ring 6.5
    // thick. The jaw instead runs to x 122, past the right edge of its disc at 102 + 16 = 118, so
    // subtracting it breaks the rim and leaves the wrench open.
    QPainterPath ringHole;
    ringHole.addEllipse(QPointF(14, 0), 6.5, 6.5);
    QPainterPath jaw;
    jaw.moveTo(104, -5);
    jaw.lineTo(106, -5.5);
    jaw.lineTo(122, -10);
    jaw.lineTo(122, 10);
    jaw.lineTo(106, 5.5);
    jaw.lineTo(104, 5);
    jaw.closeSubpath();
    body = body.subtracted(ringHole).subtracted(jaw);

    p.setPen(QPen(QColor(40, 40, 48), 1.5));
    p.setBrush(steel);
    p.drawPath(body);
}

// Crosses the two tools, with the screwdriver on top because it is drawn last. Each tool gets its
// own save and restore, otherwise the second translate and rotate would add to the first.
QImage configureIcon()
{
    QImage image = blank(128);
    QPainter p(&image);
    setUp(p);
    p.save();
    // The translate comes first so that the tool's origin lands on that pixel and the rotation
    // turns around it. With y pointing down, -45 aims the x axis up and to the right: the wrench's
    // far end at 116 lands near (92, 36), since 116 * 0.707 is about 82.
    p.translate(10, 118);
    p.rotate(-45);
    drawWrench(p);
    p.restore();
    p.save();
    p.translate(112, 116);
    // Aims the x axis up and to the left, so the tip at 112 lands near (33, 37).
    p.rotate(-135);
    drawScrewdriver(p);
    p.restore();
    return image;
}

void drawPencil(QPainter& p)
{
    // Along the x axis: eraser at 0, point at 96.
    const QColor outline(50, 40, 30);
    // This pen outlines all the parts that follow; only the brush changes between them.
    p.setPen(QPen(outline, 1.5));
    p.setBrush(QColor(240, 150, 170));
    p.drawRoundedRect(QRectF(0, -7, 12, 14), 4, 4);
    p.setBrush(QColor(185, 190, 198));
    // Starts at 10 while the eraser reaches 12, so the eraser's rounded right end is covered.
    p.drawRect(QRectF(10, -7, 8, 14));
    QLinearGradient body(0, -7, 0, 7);
    body.setColorAt(0, QColor(255, 224, 90));
    body.setColorAt(0.5, QColor(250, 190, 20));
    body.setColorAt(1, QColor(205, 140, 0));
    p.setBrush(body);
    p.drawRect(QRectF(18, -7, 58, 14));
    QPainterPath wood;
    wood.moveTo(76, -7);
    wood.lineTo(96, 0);
    wood.lineTo(76, 7);
    wood.closeSubpath();
    p.setBrush(QColor(235, 200, 150));
    p.drawPath(wood);
    QPainterPath lead;
    // The lead has to stay within the wooden cone. At x 89 the cone's half width is 7 * (96 - 89)
    // / 20 = 2.45, just above the 2.4 used here.
    lead.moveTo(89, -2.4);
    lead.lineTo(96, 0);
    lead.lineTo(89, 2.4);
    lead.closeSubpath();
    p.setBrush(QColor(50, 50, 55));
    p.drawPath(lead);
}

QImage evaluateIcon()
{
    QImage image = blank(128);
    QPainter p(&image);
    setUp(p);
    // The page covers x 18 to 98 and y 14 to 118. Nearly everything on it is placed relative to
    // this rectangle; only the pencil has fixed coordinates.
    const QRectF page(18, 14, 80, 104);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    // The shadow is the same shape moved by 3 pixels and must come before the page, which hides
    // all but its right and lower edge.
    p.drawRoundedRect(page.translated(3, 3), 4, 4);
    p.setPen(QPen(QColor(90, 90, 100), 1.5));
    p.setBrush(QColor(255, 253, 240));
    p.drawRoundedRect(page, 4, 4);
    p.setBrush(QColor(60, 110, 180));
    p.drawRoundedRect(QRectF(page.left(), page.top(), page.width(), 14), 4, 4);
    p.setPen(QPen(QColor(110, 160, 220), 1.5));
    // Rules at y 42, 52 and so on to 102, seven in all; 112 is left out because the limit, 118 -
    // 6, is exclusive.
    for (qreal y = page.top() + 28; y < page.bottom() - 6; y += 10)
        p.drawLine(QPointF(page.left() + 4, y), QPointF(page.right() - 4, y));
    p.setPen(QPen(QColor(220, 70, 70), 1.5));
    p.drawLine(QPointF(page.left() + 16, page.top() + 16), QPointF(page.left() + 16, page.bottom() - 2));
    // Spiral binding.
    for (qreal x = page.left() + 10; x < page.right() - 4; x += 12) {
        // Rings sit at x 28, 40, 52, 64, 76 and 88. The pen and brush are set again on each turn
        // because the hole below switches the pen off.
        p.setPen(QPen(QColor(60, 60, 70), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree, counted counterclockwise from three o'clock, so
        // this is the upper half of the ellipse: the wire arching over the page's top edge.
        p.drawArc(QRectF(x - 3, page.top() - 6, 6, 14), 0, 180 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 50, 90));
        p.drawEllipse(QPointF(x, page.top() + 7), 2, 2);
    }
    p.save();
    p.translate(122, 40);
    // Puts the eraser at (122, 40) and sends the point down and to the left, to about (67, 119),
    // at the lower edge of the page.
    p.rotate(125);
    drawPencil(p);
    p.restore();
    return image;
}

QImage analyzeIcon()
{
    QImage image = blank(128);
    QPainter p(&image);
    setUp(p);

    const QRectF pie(48, 10, 74, 74);
    const QColor slices[] = {QColor(230, 80, 60), QColor(250, 180, 40), QColor(70, 150, 220), QColor(120, 190, 80)};
    // Degrees per slice. They must add up to 360 (130 + 80 + 95 + 55) to close the circle, and
    // there must be one for each colour.
    const int spans[] = {130, 80, 95, 55};
    // Starts at twelve o'clock; each slice begins where the one before it ended, going
    // counterclockwise.
    int angle = 90;
    p.setPen(QPen(Qt::white, 2));
    for (int i = 0; i < 4; ++i) {
        p.setBrush(slices[i]);
        QRectF r = pie;
        if (i == 0) {
            // The first slice stands out of the chart.
            const qreal mid = qDegreesToRadians(angle + spans[i] / 2.0);
            // Moves the slice 6 pixels along its middle angle, 90 + 65 = 155 degrees, which gives
            // about (-5.4, -2.5). The sine is negated because pie angles run counterclockwise
            // while y grows downwards.
            r.translate(6 * qCos(mid), -6 * qSin(mid));
        }
        p.drawPie(r, angle * 16, spans[i] * 16);
        angle += spans[i];
    }

    // Painted after the pie, so the sheet covers the chart's lower left part where the two
    // overlap.
    const QRectF sheet(6, 48, 78, 74);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawRect(sheet.translated(3, 3));
    p.setPen(QPen(QColor(70, 80, 70), 1.5));
    p.setBrush(Qt::white);
    p.drawRect(sheet);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 140, 70));
    p.drawRect(QRectF(sheet.left(), sheet.top(), sheet.width(), 12));
    p.setBrush(QColor(215, 235, 220));
    p.drawRect(QRectF(sheet.left(), sheet.top() + 12, 16, sheet.height() - 12));
    p.setPen(QPen(QColor(150, 170, 155), 1));
    // Row lines start under the 12 pixel header, at y 60, and end at 120. The column lines below
    // stand at x 22, 42, 62 and 82 and also cross the header.
    for (qreal y = sheet.top() + 12; y < sheet.bottom(); y += 10)
        p.drawLine(QPointF(sheet.left(), y), QPointF(sheet.right(), y));
    for (qreal x = sheet.left() + 16; x < sheet.right(); x += 20)
        p.drawLine(QPointF(x, sheet.top()), QPointF(x, sheet.bottom()));
    p.setPen(QPen(QColor(60, 60, 60), 2, Qt::SolidLine, Qt::RoundCap));
    for (int row = 0; row < 5; ++row) {
        // Centres the text stroke in its row: the first row spans 60 to 70 and gets y 65. Five
        // rows are filled, which leaves the one from 110 to 120 blank.
        const qreal y = sheet.top() + 17 + 10 * row;
        for (int col = 0; col < 3; ++col) {
            const qreal x = sheet.left() + 20 + 20 * col;
            // Stroke lengths cycle through 6, 9 and 12, so that the cells look like differing
            // text. The longest still fits: in the last column it ends at 66 + 12 = 78, before the
            // line at 82.
            p.drawLine(QPointF(x, y), QPointF(x + 6 + ((row + col) % 3) * 3, y));
        }
    }
    // The outline is drawn again because the header, the side column and the grid have painted
    // over the first one.
    p.setPen(QPen(QColor(70, 80, 70), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(sheet);
    return image;
}

// Strokes one path twice, wide and dark, then narrower and green, which leaves a dark rim of (22 -
// 15) / 2 = 3.5 pixels. The wide stroke reaches 11 pixels beyond the path, so its points must keep
// that distance from the edge of the 100 pixel canvas.
QImage applyIcon()
{
    QImage image = blank(100);
    QPainter p(&image);
    setUp(p);
    QPainterPath check;
    check.moveTo(16, 52);
    check.lineTo(40, 78);
    check.lineTo(86, 22);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(20, 90, 20), 22, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(check);
    QLinearGradient green(0, 20, 0, 80);
    green.setColorAt(0, QColor(120, 220, 90));
    green.setColorAt(1, QColor(40, 160, 40));
    p.setPen(QPen(QBrush(green), 15, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(check);
    return image;
}

} // namespace

// Exits with 0 when all icons are written, 1 when one cannot be saved and 2 on a wrong argument
// count.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const struct {
        const char* name;
        QImage image;
    } icons[] = {
        {"configure.png", configureIcon()},
        {"evaluate.png", evaluateIcon()},
        {"analyze.png", analyzeIcon()},
        {"apply.png", applyIcon()},
    };
    // All four images are already drawn at this point. The first failure ends the run, and icons
    // saved before it stay in the folder.
    for (const auto& icon : icons) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(icon.name);
        // save() does not create folders, so FOLDER must already exist.
        if (!icon.image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
