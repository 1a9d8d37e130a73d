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

// What one side last knew of a hierarchy: its structure and every value, so that the next time
// only what differs needs to travel.
class GraphValues {
public:
    GraphValues();
    ~GraphValues();
    GraphValues(GraphValues&&) noexcept;
    GraphValues& operator=(GraphValues&&) noexcept;
    void capture(Graph* root);
    // The values root has now, taken later: by settle(), which the caller runs before root's
    // next change, or by the next sync() or record(). A graph just sent whole need not be held
    // twice, as its encoded state and as these values, while it is on its way.
    void captureLater(Graph* root);
    void settle();
    void clear();
    // The changes from the known values to root's (the format of applyChanges), after which the
    // known values are root's. False, and nothing known any more, when the nodes, edges,
    // sub-graphs or the types of the properties differ: the whole state must go.
    bool sync(Graph* root, std::string* changes);
    // Takes in changes that applyChanges just wrote to root, without comparing everything again.
    // False, and nothing known any more, when they do not fit. With applied false the changes
    // went to the other side's copy only: the properties they touch are compared at the next
    // sync, which brings that copy back to root.
    bool record(Graph* root, const std::string& changes, bool applied = true);

private:
    struct Data;
    std::unique_ptr<Data> _d;
    Graph* _later = nullptr; // captureLater()'s graph, until its values are taken
};

// The worker's copy of a received graph.
class GraphCopy {
public:
    ~GraphCopy();
    // Null with a reason when the buffer is no graph state.
    static std::unique_ptr<GraphCopy> decode(const char* data, std::size_t size, std::string* error);

    Graph* root() const { return _root; }
    // The graph of the hierarchy with this id, or null.
    Graph* graph(unsigned int id) const;
    unsigned int focusId() const { return _focusId; }
    // Brings the copy to the program's graph again with what the program's GraphValues::sync gave.
    bool update(const std::string& changes, std::string* error);
    // Names and property values that differ from what was received or updated.
    std::string encodeChanges();

private:
    GraphCopy() = default;
    Graph* _root = nullptr;
    unsigned int _focusId = 0;
    GraphValues _values;
};

// Applies encodeChanges() of a copy of graph's hierarchy to it. The buffer comes from a script's
// process: it is checked whole before anything changes, and a bad one changes nothing.
bool applyChanges(Graph* graph, const char* data, std::size_t size, std::string* error);

} // namespace python
} // namespace kvo
