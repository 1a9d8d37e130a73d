#pragma once

#include <functional>

#include "Graph.h"

#include <algorithm>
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

// The edges of one node. Lists made by a bulk load share one block of the root (no allocation
// per node); a list moves to its own storage when it outgrows its place.
class AdjList {
public:
    AdjList() = default;
    AdjList(const AdjList&) = delete;
    AdjList& operator=(const AdjList&) = delete;
    AdjList(AdjList&& o) noexcept { steal(o); }
    AdjList& operator=(AdjList&& o) noexcept
    {
        if (this != &o) {
            release();
            steal(o);
        }
        return *this;
    }
    ~AdjList() { release(); }

    edge* begin() { return _data; }
    edge* end() { return _data + _size; }
    const edge* begin() const { return _data; }
    const edge* end() const { return _data + _size; }
    std::size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    edge operator[](std::size_t i) const { return _data[i]; }

    void push_back(edge e)
    {
        if (_size == _capacity)
            grow(_capacity ? _capacity * 2 : 4);
        _data[_size++] = e;
    }
    void pop_back() { --_size; }
    void insert(std::size_t at, edge e)
    {
        if (_size == _capacity)
            grow(_capacity ? _capacity * 2 : 4);
        std::move_backward(_data + at, _data + _size, _data + _size + 1);
        _data[at] = e;
        ++_size;
    }
    void erase(std::size_t at)
    {
        std::move(_data + at + 1, _data + _size, _data + at);
        --_size;
    }
    void reserve(std::size_t capacity)
    {
        if (capacity > _capacity)
            grow(unsigned(capacity));
    }
    // Uses storage owned by someone else (the root's block) for an empty list.
    void place(edge* storage, unsigned int capacity)
    {
        release();
        _data = storage;
        _size = 0;
        _capacity = capacity;
        _owned = false;
    }
    std::vector<edge> toVector() const { return std::vector<edge>(begin(), end()); }

private:
    void grow(unsigned int capacity)
    {
        edge* data = new edge[capacity];
        std::copy(_data, _data + _size, data);
        release();
        _data = data;
        _capacity = capacity;
        _owned = true;
    }
    void release()
    {
        if (_owned)
            delete[] _data;
        _data = nullptr;
        _owned = false;
    }
    void steal(AdjList& o)
    {
        _data = o._data;
        _size = o._size;
        _capacity = o._capacity;
        _owned = o._owned;
        o._data = nullptr;
        o._size = o._capacity = 0;
        o._owned = false;
    }

    edge* _data = nullptr;
    unsigned int _size = 0;
    unsigned int _capacity = 0;
    bool _owned = false;
};

// Unique across every graph of the process, so that an id names one content of one hierarchy.
unsigned long long newContentId();

// State held once per hierarchy, by the root.
struct RootData {
    std::vector<std::pair<node, node>> ends; // by edge id
    std::vector<std::unique_ptr<edge[]>> adjacencyBlocks;
    std::vector<AdjList> adjacency; // by node id; a loop is listed once
    std::map<std::string, std::unique_ptr<PropertyInterface>> properties;
    std::unordered_map<unsigned int, Graph*> graphs; // attached sub-graphs by id
    unsigned int nextGraphId = 1;

    std::vector<std::unique_ptr<UndoEntry>> log;
    std::vector<std::size_t> marks; // log size at each restore point
    std::vector<unsigned long long> markContents; // content id at each restore point
    // At each restore point, the structure id and each property's values id: pop() gives the
    // content back, and with it the ids it had.
    struct MarkIds {
        unsigned long long structure = 0;
        unsigned long long elements = 0;
        std::vector<std::pair<const PropertyInterface*, unsigned long long>> values;
    };
    std::vector<MarkIds> markIds;
    bool undoing = false;

    std::vector<std::function<void()>> beforeChange; // Graph::beforeNextChange()
    std::vector<GraphObserver*> observers;
    int notifying = 0;
    bool observersDirty = false;
    int hold = 0;
    bool pending = false;
    unsigned long long changes = 0;
    unsigned long long content = newContentId();
    unsigned long long structure = newContentId();
    unsigned long long elements = newContentId();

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
    // valuesOnly: a property's values changed (the property has its new valuesId already).
    // elements: nodes, edges, sub-graphs or the direction changed (not a name or the set of
    // properties).
    void changed(bool valuesOnly = false, bool elements = true);
    // Called before every change: readers on other threads finish first.
    void aboutToChange()
    {
        if (!rootData()->beforeChange.empty())
            settleReaders();
    }
    void settleReaders();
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
    // The same for ends of any kind (node ids or nodes); the root's edges so far keep theirs.
    template <typename Ends>
    void addEdgesAtOnce(const std::vector<Ends>& ends);

    void registerTree(Graph* g);
    void unregisterTree(Graph* g);
};

} // namespace kvo
