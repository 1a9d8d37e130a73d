/*
 * Lets the user frame a region of a NodeLinkDiagram and zooms to it. A left press stores the view
 * and the origin, moves update the diagram's rubber band, and the left release resets the band and
 * calls zoomToRect() if the drag was long enough. _dragView is set only during a drag, and
 * deactivated() drops an unfinished one without zooming.
 */
#include "InteractorRectangleZoom.h"

#include "InteractorIcons.h"
#include "NodeLinkDiagram.h"

#include <QAction>
#include <QGraphicsView>
#include <QMouseEvent>

#include <algorithm>

namespace kvo {

namespace {

// A smaller drag is taken for a slip of the hand, not a rectangle.
const int minDrag = 4;

} // namespace

InteractorRectangleZoom::InteractorRectangleZoom(const PluginContext* context) : Interactor(context) {}

std::string InteractorRectangleZoom::name() const
{
    return "InteractorRectangleZoom";
}

std::string InteractorRectangleZoom::info() const
{
    return "Drag a rectangle to zoom to it";
}

std::string InteractorRectangleZoom::release() const
{
    return "1.0";
}

bool InteractorRectangleZoom::isCompatible(const std::string& viewName) const
{
    return viewName == NodeLinkDiagram::viewName;
}

void InteractorRectangleZoom::setupAction(QAction* action) const
{
    action->setObjectName(QStringLiteral("InteractorRectangleZoom"));
    action->setIcon(InteractorIcons::rectangleZoom());
    action->setText(tr("Zoom to rectangle"));
    action->setToolTip(tr("Zoom to rectangle: drag a rectangle around the part of the graph to enlarge"));
}

bool InteractorRectangleZoom::viewportEvent(View* view, QEvent* event)
{
    auto* diagram = qobject_cast<NodeLinkDiagram*>(view);
    if (!diagram)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        _dragView = view;
        _origin = mouse->pos();
        return true;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (_dragView != view)
            return false;
        diagram->setRubberBand(QRectF(_origin, mouse->pos()));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Releasing another button in the middle of a drag does not end it.
        if (_dragView != view || mouse->button() != Qt::LeftButton)
            return false;
        _dragView = nullptr;
        // The band is reset even when the drag proves too short to zoom.
        diagram->setRubberBand(QRectF());
        // A drag up or to the left has negative sides until normalized. From (50, 40) to (20, 40)
        // the result starts at x = 20 with width 30 and height 0; the longer side passes the test
        // and the height becomes 1. A drag by (3, 3) is ignored, since only the longer side is
        // compared with minDrag.
        QRectF rect = QRectF(_origin, mouse->pos()).normalized();
        if (std::max(rect.width(), rect.height()) >= minDrag) {
            // A flat rectangle still names a region: give it one pixel of depth.
            rect.setWidth(std::max(rect.width(), 1.0));
            rect.setHeight(std::max(rect.height(), 1.0));
            diagram->zoomToRect(rect);
        }
        return true;
    }
    default:
        return false;
    }
}

void InteractorRectangleZoom::activated(View* view)
{
    if (view->graphicsView())
        view->graphicsView()->viewport()->setCursor(Qt::CrossCursor);
}

void InteractorRectangleZoom::deactivated(View* view)
{
    // The cast is null for a view already destroyed down to its base class; then there is no band
    // to reset.
    if (_dragView == view) {
        _dragView = nullptr;
        if (auto* diagram = qobject_cast<NodeLinkDiagram*>(view))
            diagram->setRubberBand(QRectF());
    }
}

} // namespace kvo
