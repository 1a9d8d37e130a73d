/*
 * Stores property values, converts them to and from text, and records what changed. A single-value
 * setter calls the graph's aboutToChange(), ignores a value that is already there, logs an undo
 * step while the graph is recording, writes, journals the element, renews the values id and calls
 * changed(). The setters for all values skip the comparison and restart the journal instead of
 * adding to it. The string setters parse first and then go through the typed ones.
 */
#include "Property.h"
#include "GraphPrivate.h"
#include "TextForms.h"

#include <QtGlobal>

#include <cstdlib>

namespace kvo {

// _creationJournalId copies _journalId, so it must stay declared after it in the class. Once the
// journal restarts the two differ, and changedSince(creationMark()) is false.
PropertyInterface::PropertyInterface(Graph* root, const std::string& name)
    : _graph(root), _name(name), _valuesId(newContentId()), _journalId(newContentId()), _creationJournalId(_journalId)
{
}

PropertyInterface::~PropertyInterface() = default;

void PropertyInterface::valuesChanged()
{
    _valuesId = newContentId();
}

void PropertyInterface::journal(std::uint64_t entry)
{
    // Past a share of the elements a reader does as well reading them all, and the journal
    // of a property set value by value does not grow with each pass.
    const Graph::Private* g = _graph->d_func();
    // With 100000 entries in nodePos and 60000 in edgePos the limit is 1024 + 160000 / 16 = 11024.
    // The entry that meets a full journal is not stored: the new journal id already sends readers
    // with older marks back to reading everything.
    if (_journal.size() >= 1024 + (g->nodePos.size() + g->edgePos.size()) / 16) {
        restartJournal();
        return;
    }
    _journal.push_back(entry);
}

void PropertyInterface::restartJournal()
{
    _journalId = newContentId();
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<std::uint64_t>().swap(_journal);
}

// Appends to the two vectors without clearing them, and leaves them untouched when it returns
// false.
bool PropertyInterface::changedSince(const PropertyMark& mark, std::vector<unsigned int>* nodes,
                                     std::vector<unsigned int>* edges) const
{
    if (mark.journal != _journalId || mark.entries > _journal.size())
        return false;
    // A mark at 3 in a journal of 5 entries yields entries 3 and 4. Entry 11 has its low bit set,
    // so it is edge 5; entry 10 is node 5.
    for (std::size_t i = mark.entries; i < _journal.size(); ++i) {
        const std::uint64_t entry = _journal[i];
        (entry & 1 ? edges : nodes)->push_back(unsigned(entry >> 1));
    }
    return true;
}

const char* PropertyInterface::typeName(PropertyType type)
{
    switch (type) {
    case PropertyType::Boolean: return "bool";
    case PropertyType::Double: return "double";
    case PropertyType::Integer: return "int";
    case PropertyType::String: return "string";
    case PropertyType::Color: return "color";
    case PropertyType::Position: return "position";
    }
    return "unknown";
}

namespace {

std::string valueToString(bool v) { return v ? "true" : "false"; }
std::string valueToString(double v) { return text::formatDouble(v); }
std::string valueToString(int v) { return text::formatInt(v); }
std::string valueToString(const std::string& v) { return v; }
std::string valueToString(const Color& v) { return v.toString(); }
std::string valueToString(const Coord& v)
{
    return "(" + text::formatDouble(v.x) + ", " + text::formatDouble(v.y) + ")";
}

bool valueFromString(const std::string& s, bool& v) { return text::parseBool(s, v); }
bool valueFromString(const std::string& s, double& v) { return text::parseDouble(s, v); }
bool valueFromString(const std::string& s, int& v) { return text::parseInt(s, v); }
bool valueFromString(const std::string& s, std::string& v)
{
    v = s;
    return true;
}
bool valueFromString(const std::string& s, Color& v) { return Color::fromString(s, v); }
bool valueFromString(const std::string& s, Coord& v)
{
    // "(x, y)", parentheses optional.
    std::string inner = s;
    const std::size_t open = inner.find_first_not_of(" \t");
    if (open != std::string::npos && inner[open] == '(') {
        // A non-blank character was found above, so this search succeeds too. For a lone "(" close
        // equals open and the next test rejects it, so the length close - open - 1 is never
        // negative.
        const std::size_t close = inner.find_last_not_of(" \t");
        if (inner[close] != ')')
            return false;
        inner = inner.substr(open + 1, close - open - 1);
    }
    // From "(1, 2)" inner is now "1, 2": comma is 1, and parseDouble() gets "1" and " 2".
    const std::size_t comma = inner.find(',');
    if (comma == std::string::npos)
        return false;
    Coord c;
    if (!text::parseDouble(inner.substr(0, comma), c.x) || !text::parseDouble(inner.substr(comma + 1), c.y))
        return false;
    v = c;
    return true;
}

} // namespace

template <typename T, PropertyType PT>
Property<T, PT>::Property(Graph* root, const std::string& name) : PropertyInterface(root, name)
{
}

template <typename T, PropertyType PT>
void Property<T, PT>::setNodeValue(node n, const T& value)
{
    getGraph()->d_func()->aboutToChange();
    Graph::Private* g = getGraph()->d_func();
    if (!g->hasNode(n)) {
        qWarning("Property::setNodeValue: node %u is not an element of the graph (property \"%s\")", n.id,
                 getName().c_str());
        return;
    }
    // The vector stays empty until a value differs from the default. With 1000 entries in nodePos,
    // a first such value for node 5 makes 1000 slots, all holding the default until the write
    // below.
    if (n.id >= _nodeValues.size()) {
        if (value == _nodeDefault)
            return;
        _nodeValues.resize(g->nodePos.size(), Slot{_nodeDefault});
    }
    T& slot = _nodeValues[n.id].value;
    if (slot == value)
        return;
    // Logged before the write, because the undo step needs a copy of the old value. Undoing
    // journals the node again, so that changedSince() also reports a reverted element.
    if (g->recording()) {
        g->log([this, id = n.id, old = slot]() mutable {
            _nodeValues[id].value = std::move(old);
            journalNode(id);
        });
    }
    slot = value;
    journalNode(n.id);
    valuesChanged();
    g->changed(true);
}

// Mirrors setNodeValue() on the edge side; a change to the order of steps in one belongs in the
// other.
template <typename T, PropertyType PT>
void Property<T, PT>::setEdgeValue(edge e, const T& value)
{
    getGraph()->d_func()->aboutToChange();
    Graph::Private* g = getGraph()->d_func();
    if (!g->hasEdge(e)) {
        qWarning("Property::setEdgeValue: edge %u is not an element of the graph (property \"%s\")", e.id,
                 getName().c_str());
        return;
    }
    if (e.id >= _edgeValues.size()) {
        if (value == _edgeDefault)
            return;
        _edgeValues.resize(g->edgePos.size(), Slot{_edgeDefault});
    }
    T& slot = _edgeValues[e.id].value;
    if (slot == value)
        return;
    if (g->recording()) {
        g->log([this, id = e.id, old = slot]() mutable {
            _edgeValues[id].value = std::move(old);
            journalEdge(id);
        });
    }
    slot = value;
    journalEdge(e.id);
    valuesChanged();
    g->changed(true);
}

template <typename T, PropertyType PT>
void Property<T, PT>::setAllNodeValue(const T& value)
{
    getGraph()->d_func()->aboutToChange();
    Graph::Private* g = getGraph()->d_func();
    if (g->recording()) {
        // Moves the old values into the undo step instead of copying each one. Undoing puts the
        // vector back at the size that earlier single-value steps index into.
        g->log([this, oldDefault = _nodeDefault, oldValues = std::move(_nodeValues)]() mutable {
            _nodeDefault = std::move(oldDefault);
            _nodeValues = std::move(oldValues);
            restartJournal();
        });
    }
    // A moved-from vector has no promised content, so it is cleared in either case. With no slots
    // left, every node reads the new default.
    _nodeValues.clear();
    _nodeDefault = value;
    restartJournal();
    valuesChanged();
    g->changed(true);
}

template <typename T, PropertyType PT>
void Property<T, PT>::setAllEdgeValue(const T& value)
{
    getGraph()->d_func()->aboutToChange();
    Graph::Private* g = getGraph()->d_func();
    if (g->recording()) {
        g->log([this, oldDefault = _edgeDefault, oldValues = std::move(_edgeValues)]() mutable {
            _edgeDefault = std::move(oldDefault);
            _edgeValues = std::move(oldValues);
            restartJournal();
        });
    }
    _edgeValues.clear();
    _edgeDefault = value;
    // Nodes and edges share one journal, so setting all edges also cuts off the marks of readers
    // that only follow nodes.
    restartJournal();
    valuesChanged();
    g->changed(true);
}

// An id past the end of the vector already reads as the default. A real change is journalled, but
// no undo step is logged and the values id is not renewed here.
template <typename T, PropertyType PT>
void Property<T, PT>::resetNode(unsigned int id)
{
    if (id < _nodeValues.size() && !(_nodeValues[id].value == _nodeDefault)) {
        _nodeValues[id].value = _nodeDefault;
        journalNode(id);
    }
}

template <typename T, PropertyType PT>
void Property<T, PT>::resetEdge(unsigned int id)
{
    if (id < _edgeValues.size() && !(_edgeValues[id].value == _edgeDefault)) {
        _edgeValues[id].value = _edgeDefault;
        journalEdge(id);
    }
}

// Only the capacity grows: the sizes stay, so elements without a slot still read as the default,
// and a later resize within these counts does not reallocate.
template <typename T, PropertyType PT>
void Property<T, PT>::reserveValues(unsigned int nodes, unsigned int edges)
{
    getGraph()->d_func()->aboutToChange();
    _nodeValues.reserve(nodes);
    _edgeValues.reserve(edges);
}

template <typename T, PropertyType PT>
std::string Property<T, PT>::toString(const T& value)
{
    return valueToString(value);
}

template <typename T, PropertyType PT>
bool Property<T, PT>::fromString(const std::string& text, T& value)
{
    return valueFromString(text, value);
}

template <typename T, PropertyType PT>
std::string Property<T, PT>::getNodeStringValue(node n) const
{
    return toString(getNodeValue(n));
}

template <typename T, PropertyType PT>
std::string Property<T, PT>::getEdgeStringValue(edge e) const
{
    return toString(getEdgeValue(e));
}

// True means that the text was parsed. For a node outside the graph setNodeValue() warns and
// stores nothing, and the result is still true.
template <typename T, PropertyType PT>
bool Property<T, PT>::setNodeStringValue(node n, const std::string& value)
{
    T v{};
    if (!fromString(value, v))
        return false;
    setNodeValue(n, v);
    return true;
}

template <typename T, PropertyType PT>
bool Property<T, PT>::setEdgeStringValue(edge e, const std::string& value)
{
    T v{};
    if (!fromString(value, v))
        return false;
    setEdgeValue(e, v);
    return true;
}

template <typename T, PropertyType PT>
std::string Property<T, PT>::getNodeDefaultStringValue() const
{
    return toString(_nodeDefault);
}

template <typename T, PropertyType PT>
std::string Property<T, PT>::getEdgeDefaultStringValue() const
{
    return toString(_edgeDefault);
}

// Parsing comes first, so text that is no value of the type leaves the default and every value as
// they were.
template <typename T, PropertyType PT>
bool Property<T, PT>::setAllNodeStringValue(const std::string& value)
{
    T v{};
    if (!fromString(value, v))
        return false;
    setAllNodeValue(v);
    return true;
}

template <typename T, PropertyType PT>
bool Property<T, PT>::setAllEdgeStringValue(const std::string& value)
{
    T v{};
    if (!fromString(value, v))
        return false;
    setAllEdgeValue(v);
    return true;
}

// The method bodies are visible only here and the header declares these instantiations extern, so
// each type needs its line. A new type also needs a PropertyType, a case in typeName() and its own
// pair of text overloads.
template class Property<bool, PropertyType::Boolean>;
template class Property<double, PropertyType::Double>;
template class Property<int, PropertyType::Integer>;
template class Property<std::string, PropertyType::String>;
template class Property<Color, PropertyType::Color>;
template class Property<Coord, PropertyType::Position>;

} // namespace kvo
