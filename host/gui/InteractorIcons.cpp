/*
 * Draws the icons in code. Each public function hands a painting lambda to paintedIcon(), which
 * runs it once per pixel size on a transparent image and gathers the results in one QIcon. The
 * lambdas share the two colours and the helpers arrowHead() and magnifier(), and give all
 * coordinates in grid units.
 */
#include "InteractorIcons.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace kvo {
namespace InteractorIcons {

namespace {

const QColor ink(55, 71, 79);
const QColor accent(255, 140, 0);

// Paints in a 24 x 24 design grid at each size an icon is asked for.
QIcon paintedIcon(const std::function<void(QPainter&)>& paint)
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Pen widths scale with the shapes: at size 48 the factor is 2, so a pen of 1.5 draws 3
        // pixels wide.
        painter.scale(size / 24.0, size / 24.0);
        paint(painter);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// Fills a triangle 4 units long and 6 wide at its base; direction must have length 1 for that
// size. Tip (12, 1.5) with direction (0, -1) gives the normal (1, 0) and base corners (15, 5.5)
// and (9, 5.5).
void arrowHead(QPainter& p, const QPointF& tip, const QPointF& direction)
{
    const QPointF normal(-direction.y(), direction.x());
    QPainterPath head;
    head.moveTo(tip);
    head.lineTo(tip - 4 * direction + 3 * normal);
    head.lineTo(tip - 4 * direction - 3 * normal);
    head.closeSubpath();
    p.fillPath(head, ink);
}

void magnifier(QPainter& p, const QPointF& center, double radius, bool plus)
{
    // The handle comes first: it starts about 0.99 radius from the centre, so the lens painted
    // next covers that end.
    p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(center + QPointF(radius * 0.7, radius * 0.7), center + QPointF(radius * 1.6, radius * 1.6));
    p.setPen(QPen(ink, 2));
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawEllipse(center, radius, radius);
    if (plus) {
        p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(center - QPointF(radius * 0.5, 0), center + QPointF(radius * 0.5, 0));
        p.drawLine(center - QPointF(0, radius * 0.5), center + QPointF(0, radius * 0.5));
    }
}

} // namespace

QIcon navigation()
{
    // Four arrows: the picture moves in every direction.
    return paintedIcon([](QPainter& p) {
        p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::FlatCap));
        // The shafts run from 5 to 19 while the arrow heads have their bases at 5.5 and 18.5, an
        // overlap that leaves no gap.
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        arrowHead(p, QPointF(12, 1.5), QPointF(0, -1));
        arrowHead(p, QPointF(12, 22.5), QPointF(0, 1));
        arrowHead(p, QPointF(1.5, 12), QPointF(-1, 0));
        arrowHead(p, QPointF(22.5, 12), QPointF(1, 0));
    });
}

QIcon rectangleZoom()
{
    // A dashed frame and a magnifying glass: what is framed is enlarged.
    return paintedIcon([](QPainter& p) {
        p.setPen(QPen(ink, 1.5, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(2, 2, 14, 11));
        magnifier(p, QPointF(13, 13), 5, true);
    });
}

QIcon selection()
{
    // A pointer on a node of a small graph, the node highlighted.
    return paintedIcon([](QPainter& p) {
        p.setPen(QPen(ink, 1.5));
        // Edges are drawn before the nodes, which then cover the line ends.
        p.drawLine(QPointF(4, 20), QPointF(9, 7));
        p.drawLine(QPointF(4, 20), QPointF(17, 19));
        p.setBrush(QColor(120, 144, 156));
        p.drawEllipse(QPointF(4, 20), 2.5, 2.5);
        p.drawEllipse(QPointF(17, 19), 2.5, 2.5);
        p.setPen(QPen(accent.darker(150), 1.2));
        p.setBrush(accent);
        p.drawEllipse(QPointF(9, 7), 4, 4);
        QPainterPath pointer;
        pointer.moveTo(11, 9);
        pointer.lineTo(11, 21);
        pointer.lineTo(14, 18.2);
        pointer.lineTo(16.2, 22.8);
        pointer.lineTo(18.4, 21.8);
        pointer.lineTo(16.2, 17.3);
        pointer.lineTo(20.2, 17.3);
        pointer.closeSubpath();
        p.setPen(QPen(Qt::black, 1.1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(Qt::white);
        p.drawPath(pointer);
    });
}

} // namespace InteractorIcons
} // namespace kvo
