#pragma once

#include "DataSet.h"
#include "Plugin.h"

#include <QList>
#include <QObject>

class QGraphicsView;

namespace kvo {

class Graph;
class Interactor;

// Base of view plug-ins. A view shows one graph (root or sub-graph) in a QGraphicsView that
// exists once setupUi() has run. It does not own its graph nor its interactors.
class View : public QObject, public Plugin {
    Q_OBJECT
public:
    explicit View(const PluginContext* context = nullptr);
    ~View() override;

    std::string category() const override;

    // One-time set-up: creates the widget. Calling it again does nothing.
    void setupUi();
    QGraphicsView* graphicsView() const;

    virtual void setGraph(Graph* graph);
    Graph* graph() const;

    // Applies a data set as the view's state; keys the view does not know are kept and given
    // back by state(). Values may be string forms of the expected types.
    virtual void setState(const DataSet& state);
    virtual DataSet state() const;
    // Keys this view reads, documented in host/README.md.
    virtual std::vector<std::string> stateKeys() const;

    virtual void draw();

    void setInteractors(const QList<Interactor*>& interactors);
    QList<Interactor*> interactors() const;
    void setCurrentInteractor(Interactor* interactor);
    Interactor* currentInteractor() const;

signals:
    void graphSet(kvo::Graph* graph);
    void drawn();

protected:
    // Subclasses build their widget here (called once by setupUi()).
    virtual QGraphicsView* createWidget() = 0;
    // Called after setGraph() / setState() so subclasses can react.
    virtual void graphChanged(Graph* graph);

private:
    friend class Interactor;
    void interactorDestroyed(Interactor* interactor);

    QGraphicsView* _widget = nullptr;
    Graph* _graph = nullptr;
    QList<Interactor*> _interactors;
    Interactor* _currentInteractor = nullptr;
    DataSet _extraState;
};

} // namespace kvo
