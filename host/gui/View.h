#pragma once

#include "DataSet.h"
#include "Plugin.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class QGraphicsView;
class QSize;

namespace kvo {

class Graph;
class Interactor;

// Base of view plug-ins. A view shows one graph (root or sub-graph) in a QGraphicsView that
// exists once setupUi() has run. It does not own its graph nor its interactors; it owns its
// widget until someone reparents it (a layout), and either may be deleted first.
class View : public QObject, public Plugin {
    Q_OBJECT
public:
    explicit View(const PluginContext* context = nullptr);
    ~View() override;

    std::string category() const override;

    // One-time set-up: creates the widget. Calling it again does nothing.
    void setupUi();
    QGraphicsView* graphicsView() const;

    // The graph may be a sub-graph; it becomes null when its root or the sub-graph is deleted.
    virtual void setGraph(Graph* graph);
    Graph* graph() const;

    // Applies a data set as the view's state; keys the view does not know are kept and given
    // back by state(). Values may be string forms of the expected types.
    virtual void setState(const DataSet& state);
    virtual DataSet state() const;
    // Keys this view reads, documented in host/README.md.
    virtual std::vector<std::string> stateKeys() const;
    // Whether setState() can use the value of key in state (a typed value or its string form),
    // judged as setState() judges it. False for a key the view does not read, and for a value
    // it would replace by the default; allowed then says what the key takes.
    virtual bool acceptsStateValue(const DataSet& state, const std::string& key, std::string* allowed = nullptr) const;

    virtual void draw();

    // Gets ready to show graph with state the next time the view is shown, in a widget of
    // viewportSize, so that showing it then costs little (the node-link view draws that first
    // frame on another thread). What the view shows now does not change. Nothing by default;
    // a null graph drops what was prepared.
    virtual void prepare(Graph* graph, const DataSet& state, const QSize& viewportSize);
    // True while prepare() still reads its graph on another thread: showing the view or
    // changing that graph before readAheadDone() waits for the read. False by default.
    virtual bool readingAhead() const;

    // Installs the interactors (null, duplicate and incompatible ones are refused with a
    // warning). The current interactor stays current when it is in the list.
    void setInteractors(const QList<Interactor*>& interactors);
    QList<Interactor*> interactors() const;
    // The interactor must be installed; null leaves the view without an active interactor.
    void setCurrentInteractor(Interactor* interactor);
    Interactor* currentInteractor() const;

signals:
    void graphSet(kvo::Graph* graph);
    // A complete frame was painted.
    void drawn();
    // The read readingAhead() stood for has ended, or was cancelled; from the event loop.
    void readAheadDone();

protected:
    // Subclasses build their widget here (called once by setupUi()).
    virtual QGraphicsView* createWidget() = 0;
    // Called after setGraph(), and with null when the graph shown was deleted.
    virtual void graphChanged(Graph* graph);
    // The graph's structure or values changed; several changes give one call from the event
    // loop. Draws by default.
    virtual void graphModified();
    // The active interactor changed or was destroyed; views drop what it left on screen.
    virtual void currentInteractorChanged(Interactor* interactor);

    // Hands viewport events to the current interactor, except those meant for widgets
    // embedded in the scene.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class Interactor;
    class GraphWatcher;

    void interactorDestroyed(Interactor* interactor);
    void rootNotified();
    void rootDestroyed();
    bool overEmbeddedWidget(const QPoint& viewportPos) const;
    void resetViewportCursor();

    QPointer<QGraphicsView> _widget;
    QObject* _viewport = nullptr;
    Graph* _graph = nullptr;
    Graph* _root = nullptr;
    unsigned int _graphId = 0;
    std::unique_ptr<GraphWatcher> _watcher;
    bool _modificationPending = false;
    QList<Interactor*> _interactors;
    Interactor* _currentInteractor = nullptr;
    bool _interactorHasMouse = false;
    DataSet _extraState;
};

} // namespace kvo
