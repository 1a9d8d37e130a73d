/*
 * Turns clicks and rubber band drags on a NodeLinkDiagram into changes of the graph's boolean
 * "selection" property. viewportEvent() tells a click from a drag, finds the elements meant and
 * passes them to select() with the mode taken from the keyboard modifiers. select() then runs
 * apply() once for nodes and once for edges while observers are held. _dragView and _rubberBand
 * carry the gesture from press to release, and deactivated() drops it without selecting.
 */
#include "InteractorSelection.h"

#include "Graph.h"
#include "InteractorIcons.h"
#include "NodeLinkDiagram.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsView>
#include <QMouseEvent>

#include <type_traits>
#include <unordered_set>

namespace kvo {

namespace {

// Ctrl is tested first, so Ctrl and Shift together toggle.
InteractorSelection::Mode modeFor(Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::ControlModifier)
        return InteractorSelection::Mode::Toggle;
    if (modifiers & Qt::ShiftModifier)
        return InteractorSelection::Mode::Add;
    return InteractorSelection::Mode::Replace;
}

// One body serves nodes and edges. pickedSet must hold the same elements as picked; all is read
// only by Replace, to find what has to be deselected.
template <typename Element, typename Set>
void apply(const Graph* graph, BooleanProperty* selection, InteractorSelection::Mode mode, const std::vector<Element>& all,
           const std::vector<Element>& picked, const Set& pickedSet)
{
    auto get = [selection](Element e) {
        // The branch for the other element type is discarded at compile time, so a node never
        // meets the edge calls.
        if constexpr (std::is_same_v<Element, node>)
            return selection->getNodeValue(e);
        else
            return selection->getEdgeValue(e);
    };
    auto set = [selection](Element e, bool value) {
        if constexpr (std::is_same_v<Element, node>)
            selection->setNodeValue(e, value);
        else
            selection->setEdgeValue(e, value);
    };
    switch (mode) {
    case InteractorSelection::Mode::Replace:
        // Only what differs is written: restore points log every write. The picked set is
        // asked only about selected elements, a few among millions.
        for (const Element e : all) {
            if (get(e) && !pickedSet.count(e))
                set(e, false);
        }
        for (const Element e : picked) {
            // An element listed twice is written once, because get() is already true the second
            // time.
            if (graph->isElement(e) && !get(e))
                set(e, true);
        }
        break;
    case InteractorSelection::Mode::Add:
        for (const Element e : picked) {
            if (!get(e))
                set(e, true);
        }
        break;
    case InteractorSelection::Mode::Toggle:
        // Walks the set, not the vector: an element listed twice would be flipped twice and end as
        // it began.
        for (const Element e : pickedSet)
            set(e, !get(e));
        break;
    }
}

} // namespace

InteractorSelection::InteractorSelection(const PluginContext* context) : Interactor(context) {}

std::string InteractorSelection::name() const
{
    return "InteractorSelection";
}

std::string InteractorSelection::info() const
{
    return "Click a node or an edge to select it, drag a rectangle to select the nodes inside";
}

std::string InteractorSelection::release() const
{
    return "1.0";
}

bool InteractorSelection::isCompatible(const std::string& viewName) const
{
    return viewName == NodeLinkDiagram::viewName;
}

void InteractorSelection::setupAction(QAction* action) const
{
    action->setObjectName(QStringLiteral("InteractorSelection"));
    action->setIcon(InteractorIcons::selection());
    action->setText(tr("Select"));
    action->setToolTip(tr("Select: click a node or an edge to select it (Shift adds it, Ctrl adds or removes "
                          "it); drag a rectangle to select the nodes inside"));
}

// Returns false without writing a value when there is no graph or no boolean property, and true
// otherwise, even if nothing changed. In Replace mode both lists form one pick: passing only nodes
// also deselects the edges, and two empty lists clear everything.
bool InteractorSelection::select(Graph* graph, Mode mode, const std::vector<node>& nodes,
                                 const std::vector<edge>& edges)
{
    if (!graph)
        return false;
    auto* selection = graph->getProperty<BooleanProperty>("selection");
    if (!selection) {
        qWarning("InteractorSelection::select: the graph's \"selection\" property is not boolean; nothing "
                 "selected");
        return false;
    }
    const std::unordered_set<node> pickedNodes(nodes.begin(), nodes.end());
    const std::unordered_set<edge> pickedEdges(edges.begin(), edges.end());
    // Observers hear of the whole pick once.
    graph->holdObservers();
    apply(graph, selection, mode, graph->nodes(), nodes, pickedNodes);
    // Needed even when no edge is picked, since Replace still has to deselect edges.
    apply(graph, selection, mode, graph->edges(), edges, pickedEdges);
    graph->unholdObservers();
    return true;
}

bool InteractorSelection::viewportEvent(View* view, QEvent* event)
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
        _rubberBand = false;
        return true;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (_dragView != view)
            return false;
        // Once on, the band stays on until the release, so a drag brought back to its origin does
        // not turn into a click. The distance is the sum of both axes: with a start distance of
        // 10, a move by (6, 4) is enough.
        if (!_rubberBand && (mouse->pos() - _origin).manhattanLength() >= QApplication::startDragDistance())
            _rubberBand = true;
        if (_rubberBand)
            diagram->setRubberBand(QRectF(_origin, mouse->pos()));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (_dragView != view || mouse->button() != Qt::LeftButton)
            return false;
        _dragView = nullptr;
        // The modifiers held at the release decide, not those at the press.
        const Mode mode = modeFor(mouse->modifiers());
        // The cases are tried in order: band, node, edge, background. A node therefore wins over
        // an edge at the same point, and a click that hits nothing with Shift or Ctrl held leaves
        // the selection alone.
        if (_rubberBand) {
            diagram->setRubberBand(QRectF());
            select(diagram->graph(), mode, diagram->nodesIn(QRectF(_origin, mouse->pos())), {});
        } else if (const node n = diagram->nodeAt(mouse->pos()); n.isValid()) {
            select(diagram->graph(), mode, {n}, {});
        } else if (const edge e = diagram->edgeAt(mouse->pos()); e.isValid()) {
            select(diagram->graph(), mode, {}, {e});
        } else if (mode == Mode::Replace) {
            // A click on the background clears the selection.
            select(diagram->graph(), mode, {}, {});
        }
        _rubberBand = false;
        return true;
    }
    default:
        return false;
    }
}

void InteractorSelection::activated(View* view)
{
    if (view->graphicsView())
        view->graphicsView()->viewport()->setCursor(Qt::ArrowCursor);
}

void InteractorSelection::deactivated(View* view)
{
    // Without this, the next move over the view after reactivation would continue the old drag.
    if (_dragView == view) {
        _dragView = nullptr;
        _rubberBand = false;
        if (auto* diagram = qobject_cast<NodeLinkDiagram*>(view))
            diagram->setRubberBand(QRectF());
    }
}

} // namespace kvo
