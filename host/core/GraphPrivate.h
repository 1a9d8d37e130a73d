#pragma once

#include "Graph.h"

#include <climits>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kvo {

// One step of the undo log. Entries run in reverse order, so each can assume the state that
// existed right after its own change.
struct UndoEntry {
    virtual ~UndoEntry() = default;
    virtual void undo() = 0;
};

template <typename F>
struct LambdaUndo final : UndoEntry {
    explicit LambdaUndo(F&& f) : fn(std::move(f)) {}
    void undo() override { fn(); }
    F fn;
};

// State held once per hierarchy, by the root.
struct RootData {
    std::vector<std::pair<node, node>> ends; // by edge id
    std::vector<std::vector<edge>> adjacency; // by node id; a loop is listed once
    std::map<std::string, std::unique_ptr<PropertyInterface>> properties;
    std::unordered_map<unsigned int, Graph*> graphs; // attached sub-graphs by id
    unsigned int nextGraphId = 1;

    std::vector<std::unique_ptr<UndoEntry>> log;
    std::vector<std::size_t> marks; // log size at each restore point
    bool undoing = false;

    std::vector<GraphObserver*> observers;
    int notifying = 0;
    bool observersDirty = false;
    int hold = 0;
    bool pending = false;
    unsigned long long changes = 0;

    // Graph attributes of graph.kvo other than the name, as a JSON object, written back on save.
    std::string graphAttributes;
    bool directed = true;
    bool multigraph = false;
};

struct Graph::Private {
    Graph* q = nullptr;
    Graph* root = nullptr;
    Graph* parent = nullptr;
    unsigned int id = 0;
    std::string name;

    std::vector<node> nodes;
    std::vector<unsigned int> nodePos; // by node id, UINT_MAX when absent
    std::vector<edge> edges;
    std::vector<unsigned int> edgePos;
    std::vector<Graph*> subs; // owned

    std::unique_ptr<RootData> rd; // root only

    RootData* rootData() const { return root->d->rd.get(); }
    Private* rootPrivate() const { return root->d.get(); }

    bool hasNode(node n) const { return n.id < nodePos.size() && nodePos[n.id] != UINT_MAX; }
    bool hasEdge(edge e) const { return e.id < edgePos.size() && edgePos[e.id] != UINT_MAX; }

    bool recording() const
    {
        const RootData* r = rootData();
        return !r->marks.empty() && !r->undoing;
    }
    template <typename F>
    void log(F&& f)
    {
        rootData()->log.emplace_back(new LambdaUndo<std::decay_t<F>>(std::forward<F>(f)));
    }
    void changed();
    void notifyObservers();

    // Membership of this graph only; callers keep the hierarchy consistent and log.
    void insertNode(node n);
    unsigned int eraseNode(node n);
    void restoreNode(node n, unsigned int pos);
    void dropLastNode(node n);
    void insertEdge(edge e);
    unsigned int eraseEdge(edge e);
    void restoreEdge(edge e, unsigned int pos);
    void dropLastEdge(edge e);

    // Logged membership changes, recursing where the hierarchy requires it.
    void addNodeLogged(node n);
    void addEdgeLogged(edge e);
    void removeNodeHere(node n); // from this graph and its descendants, with its edges
    void removeEdgeHere(edge e); // from this graph and its descendants

    // Root only: creation without logging checks, used by the loader on a fresh graph.
    void addEdgesBulk(const std::vector<std::pair<unsigned int, unsigned int>>& ends);

    void registerTree(Graph* g);
    void unregisterTree(Graph* g);
};

} // namespace kvo
