#pragma once

// Internal to korvo_python and the script worker: a graph hierarchy travels to the worker as
// one buffer, and what the script changed comes back as another.

#include <memory>
#include <string>

namespace kvo {

class Graph;

namespace python {

// Root, sub-graphs, names and every property of graph's hierarchy, and which graph of it the
// script is given.
std::string encodeGraph(Graph* graph);

// What the worker keeps of a received graph: the copy and the values it started with.
class GraphCopy {
public:
    ~GraphCopy();
    // Null with a reason when the buffer is no graph state.
    static std::unique_ptr<GraphCopy> decode(const char* data, std::size_t size, std::string* error);

    Graph* root() const { return _root; }
    Graph* focus() const; // the graph given to the script
    // Names and property values that differ from what was received.
    std::string encodeChanges() const;

private:
    GraphCopy() = default;
    struct Snapshot;
    Graph* _root = nullptr;
    unsigned int _focusId = 0;
    std::unique_ptr<Snapshot> _snapshot;
};

// Applies encodeChanges() of a copy of graph's hierarchy to it. The buffer comes from a script's
// process: it is checked whole before anything changes, and a bad one changes nothing.
bool applyChanges(Graph* graph, const char* data, std::size_t size, std::string* error);

} // namespace python
} // namespace kvo
