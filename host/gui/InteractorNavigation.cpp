/*
 * Turns mouse and wheel events of a NodeLinkDiagram's viewport into panning and zooming. An
 * accepted press records the view and position, each move pans by the distance since the last
 * event, and releasing the last pan button ends the drag. _dragView ties the steps together: moves
 * and releases count only for the view that took the press.
 */
#include "InteractorNavigation.h"

#include "InteractorIcons.h"
#include "NodeLinkDiagram.h"

#include <QAction>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace kvo {

namespace {

// Zoom factor for one notch of a common mouse wheel (120 eighths of a degree).
const double zoomPerNotch = 1.2;

bool panButton(Qt::MouseButton button)
{
    return button == Qt::LeftButton || button == Qt::MiddleButton;
}

} // namespace

InteractorNavigation::InteractorNavigation(const PluginContext* context) : Interactor(context) {}

std::string InteractorNavigation::name() const
{
    return "InteractorNavigation";
}

std::string InteractorNavigation::info() const
{
    return "Drag to pan, wheel to zoom about the pointer";
}

std::string InteractorNavigation::release() const
{
    return "1.0";
}

bool InteractorNavigation::isCompatible(const std::string& viewName) const
{
    return viewName == NodeLinkDiagram::viewName;
}

void InteractorNavigation::setupAction(QAction* action) const
{
    action->setObjectName(QStringLiteral("InteractorNavigation"));
    action->setIcon(InteractorIcons::navigation());
    action->setText(tr("Navigate"));
    action->setToolTip(tr("Navigate: drag to move the graph, turn the wheel to zoom about the pointer"));
}

bool InteractorNavigation::viewportEvent(View* view, QEvent* event)
{
    auto* diagram = qobject_cast<NodeLinkDiagram*>(view);
    if (!diagram)
        return false;
    QWidget* viewport = view->graphicsView()->viewport();
    switch (event->type()) {
    // Qt sends a double click in place of the second press, so a drag begun that way needs the
    // same handling.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!panButton(mouse->button()))
            return false;
        _dragView = view;
        _lastPos = mouse->pos();
        diagram->beginInteraction();
        viewport->setCursor(Qt::ClosedHandCursor);
        return true;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (_dragView != view || !(mouse->buttons() & (Qt::LeftButton | Qt::MiddleButton)))
            return false;
        diagram->beginInteraction();
        diagram->panBy(mouse->pos() - _lastPos);
        _lastPos = mouse->pos();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (_dragView != view || !panButton(mouse->button()))
            return false;
        diagram->panBy(mouse->pos() - _lastPos);
        // buttons() leaves out the button just released: with left and middle both held, letting
        // go of one keeps the drag going.
        if (!(mouse->buttons() & (Qt::LeftButton | Qt::MiddleButton))) {
            _dragView = nullptr;
            diagram->endInteraction();
            viewport->setCursor(Qt::OpenHandCursor);
        }
        return true;
    }
    case QEvent::Wheel: {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // The horizontal delta counts only when there is no vertical one.
        const int delta = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->angleDelta().x();
        if (delta == 0)
            return false;
        diagram->beginInteraction();
        // A delta of 120 gives the factor 1.2, -120 gives 1 / 1.2 and 60 about 1.095, so the
        // factors of equal turns back and forth cancel out.
        diagram->zoomAt(wheel->position(), std::pow(zoomPerNotch, delta / 120.0));
        return true;
    }
    default:
        return false;
    }
}

void InteractorNavigation::activated(View* view)
{
    if (view->graphicsView())
        view->graphicsView()->viewport()->setCursor(Qt::OpenHandCursor);
}

void InteractorNavigation::deactivated(View* view)
{
    // Ends a drag cut short by the change of interactor. When the view is being destroyed, its
    // NodeLinkDiagram part may already be gone; qobject_cast then gives null and the pointer is
    // only forgotten.
    if (_dragView == view) {
        _dragView = nullptr;
        if (auto* diagram = qobject_cast<NodeLinkDiagram*>(view))
            diagram->endInteraction();
    }
}

} // namespace kvo
