#pragma once

// Internal to korvo_python. Include pybind11 first: Python's headers use the word "slots".
#include <pybind11/pybind11.h>

#include "Graph.h"

#include <memory>

namespace kvo {
namespace python {

// Shared by every wrapper of one graph hierarchy: tells them when the root is gone, so that a
// script keeping a graph in a global gets an exception instead of a dangling pointer.
class GraphHandle : public GraphObserver {
public:
    explicit GraphHandle(Graph* root);
    ~GraphHandle() override;

    static std::shared_ptr<GraphHandle> forRoot(Graph* root);

    void graphChanged(Graph*) override {}
    void graphDestroyed(Graph* root) override;

    Graph* root() const { return _root; }
    bool alive() const { return _alive; }

private:
    Graph* _root;
    bool _alive = true;
};

// What scripts see as korvo.Graph: a root graph or a sub-graph, never owned.
class PyGraph {
public:
    explicit PyGraph(Graph* graph);

    // The graph, or a Python exception when it no longer exists.
    Graph* get() const;
    Graph* raw() const { return _graph; }

private:
    std::shared_ptr<GraphHandle> _handle;
    Graph* _graph;
    unsigned int _id;
    mutable unsigned long long _checkedAt = ~0ULL;
};

pybind11::object wrapGraph(Graph* graph);

} // namespace python
} // namespace kvo
