/*
 * Connects a graph, a QGraphicsView and the interactors that handle its mouse input. setupUi()
 * makes the widget and filters its viewport's events, which eventFilter() offers to the current
 * interactor. setGraph() watches the root of the graph shown, and the watcher's notifications are
 * folded into one queued graphModified() call. The view and its interactors point at each other,
 * through _interactors here and _installedOn and _activeOn there, so both sides must be changed
 * together.
 */
#include "View.h"

#include "Graph.h"
#include "Interactor.h"

#include <QGraphicsItem>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

namespace kvo {

// Graph notifications may arrive in the middle of a change: only record that one came.
class View::GraphWatcher : public GraphObserver {
public:
    explicit GraphWatcher(View* view) : _view(view) {}
    void graphChanged(Graph*) override { _view->rootNotified(); }
    void graphDestroyed(Graph*) override { _view->rootDestroyed(); }

private:
    View* _view;
};

View::View(const PluginContext*)
    : _watcher(std::make_unique<GraphWatcher>(this))
{
}

View::~View()
{
    // The watcher dies with this view, so the root must stop pointing at it first.
    if (_root)
        _root->removeObserver(_watcher.get());
    // Iterates over a copy, since the callbacks below could change the member list. The derived
    // part of the view is already destroyed here, so virtual calls on it reach View's own
    // versions.
    const QList<Interactor*> interactors = _interactors;
    for (Interactor* interactor : interactors) {
        interactor->_installedOn.removeAll(this);
        if (interactor->_activeOn.removeAll(this) > 0) {
            interactor->deactivated(this);
            interactor->updateActionState();
        }
    }
    delete _widget.data();
}

std::string View::category() const
{
    return VIEW_CATEGORY;
}

void View::setupUi()
{
    if (_widget)
        return;
    _widget = createWidget();
    if (!_widget) {
        qWarning("View::setupUi: %s made no widget", name().c_str());
        return;
    }
    // Kept apart from the widget so that eventFilter() can recognise the viewport by address
    // without touching the widget.
    _viewport = _widget->viewport();
    _viewport->installEventFilter(this);
}

QGraphicsView* View::graphicsView() const
{
    return _widget.data();
}

void View::setGraph(Graph* graph)
{
    Graph* root = graph ? graph->getRoot() : nullptr;
    // The observer sits on the root, so moving between sub-graphs of one hierarchy keeps the
    // registration. The calls at the end are made even when the same graph is set again.
    if (root != _root) {
        if (_root)
            _root->removeObserver(_watcher.get());
        _root = root;
        if (_root)
            _root->addObserver(_watcher.get());
    }
    _graph = graph;
    _graphId = graph ? graph->getId() : 0;
    graphChanged(graph);
    emit graphSet(graph);
}

Graph* View::graph() const
{
    if (!_graph || _graph == _root)
        return _graph;
    // A deleted sub-graph is no longer found in its hierarchy.
    return _root->getGraphInHierarchy(_graphId) == _graph ? _graph : nullptr;
}

void View::setState(const DataSet& state)
{
    _extraState = state;
}

void View::prepare(Graph*, const DataSet&, const QSize&)
{
}

bool View::readingAhead() const
{
    return false;
}

DataSet View::state() const
{
    return _extraState;
}

std::vector<std::string> View::stateKeys() const
{
    return {};
}

bool View::acceptsStateValue(const DataSet& state, const std::string& key, std::string* allowed) const
{
    // The base checks only that the key is listed and present in state, not its value. allowed is
    // filled only for an unlisted key: with keys a and b it reads "one of its keys: a, b".
    const std::vector<std::string> keys = stateKeys();
    if (std::find(keys.begin(), keys.end(), key) != keys.end())
        return state.exists(key);
    if (allowed) {
        std::string list;
        for (const std::string& k : keys)
            list += (list.empty() ? "" : ", ") + k;
        *allowed = keys.empty() ? "no key: the view reads none" : "one of its keys: " + list;
    }
    return false;
}

void View::draw()
{
    if (_widget)
        _widget->viewport()->update();
}

void View::setInteractors(const QList<Interactor*>& interactors)
{
    QList<Interactor*> accepted;
    for (Interactor* interactor : interactors) {
        if (!interactor) {
            qWarning("View::setInteractors: null interactor refused");
            continue;
        }
        if (accepted.contains(interactor))
            continue;
        if (!interactor->isCompatible(name())) {
            qWarning("View::setInteractors: %s is not compatible with %s", interactor->name().c_str(),
                     name().c_str());
            continue;
        }
        accepted.append(interactor);
    }
    // Done while _interactors still holds the old list, so an interactor is deactivated before it
    // is uninstalled.
    if (_currentInteractor && !accepted.contains(_currentInteractor))
        setCurrentInteractor(nullptr);
    // Only the differences are applied: an interactor in both lists keeps its single entry for
    // this view.
    for (Interactor* old : qAsConst(_interactors)) {
        if (!accepted.contains(old))
            old->_installedOn.removeAll(this);
    }
    for (Interactor* added : qAsConst(accepted)) {
        if (!_interactors.contains(added))
            added->_installedOn.append(this);
    }
    _interactors = accepted;
}

QList<Interactor*> View::interactors() const
{
    return _interactors;
}

void View::setCurrentInteractor(Interactor* interactor)
{
    if (interactor == _currentInteractor)
        return;
    if (interactor && !_interactors.contains(interactor)) {
        qWarning("View::setCurrentInteractor: %s is not installed on this view", interactor->name().c_str());
        return;
    }
    _interactorHasMouse = false;
    if (Interactor* old = _currentInteractor) {
        // Cleared before the callbacks, so that deactivated() already finds the view without a
        // current interactor.
        _currentInteractor = nullptr;
        old->_activeOn.removeAll(this);
        old->deactivated(this);
        old->updateActionState();
    }
    // Drops a cursor left by the old interactor; it must come before activated(), which may set a
    // new one.
    resetViewportCursor();
    _currentInteractor = interactor;
    if (interactor) {
        interactor->_activeOn.append(this);
        interactor->activated(this);
        interactor->updateActionState();
    }
    currentInteractorChanged(interactor);
}

Interactor* View::currentInteractor() const
{
    return _currentInteractor;
}

void View::graphChanged(Graph*) {}

void View::graphModified()
{
    draw();
}

void View::currentInteractorChanged(Interactor*) {}

bool View::overEmbeddedWidget(const QPoint& viewportPos) const
{
    // The topmost item may be a plain child of a widget item, so its parents are searched too.
    for (QGraphicsItem* item = _widget->itemAt(viewportPos); item; item = item->parentItem()) {
        if (item->isWidget())
            return true;
    }
    return false;
}

bool View::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport also hears of its own destruction, after the view's widget has stopped being
    // a QGraphicsView: only mouse events reach the code below that uses the widget.
    if (watched != _viewport || !_currentInteractor)
        return false;
    Interactor* interactor = _currentInteractor;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Once an interactor has consumed a press, it keeps getting moves and releases even over
        // an embedded widget, so a drag is not cut off there.
        if (!_interactorHasMouse && overEmbeddedWidget(mouse->pos()))
            return false;
        const bool consumed = interactor->viewportEvent(this, event);
        // The press may have destroyed or replaced the interactor.
        if (consumed && _currentInteractor == interactor)
            _interactorHasMouse = true;
        return consumed;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!_interactorHasMouse && overEmbeddedWidget(mouse->pos()))
            return false;
        return interactor->viewportEvent(this, event);
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!_interactorHasMouse && overEmbeddedWidget(mouse->pos()))
            return false;
        // buttons() leaves out the button just released. With left and right held, releasing left
        // still reports right and the drag goes on; releasing right then ends it.
        if (mouse->buttons() == Qt::NoButton)
            _interactorHasMouse = false;
        return interactor->viewportEvent(this, event);
    }
    case QEvent::Wheel: {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // Unlike the mouse cases, this ignores _interactorHasMouse: an embedded widget gets the
        // wheel even during a drag.
        if (overEmbeddedWidget(wheel->position().toPoint()))
            return false;
        return interactor->viewportEvent(this, event);
    }
    default:
        return false;
    }
}

void View::interactorDestroyed(Interactor* interactor)
{
    _interactors.removeAll(interactor);
    if (_currentInteractor == interactor) {
        // Its own virtuals are gone: only the view's side is undone.
        _currentInteractor = nullptr;
        _interactorHasMouse = false;
        resetViewportCursor();
        currentInteractorChanged(nullptr);
    }
}

void View::resetViewportCursor()
{
    if (_widget)
        _widget->viewport()->unsetCursor();
}

void View::rootNotified()
{
    // One queued call stands for all notifications until it runs: 500 changes in a row give one
    // graphModified().
    if (_modificationPending)
        return;
    _modificationPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first, so that a change made by the calls below queues a new round.
            _modificationPending = false;
            // The sub-graph shown was deleted while its root lives on. If the root itself went
            // before this ran, _graph is null and graphModified() is called without a graph.
            if (_graph && !graph()) {
                setGraph(nullptr);
                return;
            }
            graphModified();
        },
        Qt::QueuedConnection);
}

void View::rootDestroyed()
{
    // The pointers are cleared before anyone is told, so graph() already gives null.
    // setGraph(nullptr) would instead call removeObserver() on the root being destroyed.
    _root = nullptr;
    _graph = nullptr;
    _graphId = 0;
    graphChanged(nullptr);
    emit graphSet(nullptr);
}

} // namespace kvo
