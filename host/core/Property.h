#pragma once

#include "Color.h"
#include "GraphElements.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvo {

class Graph;

// Where a reader of a property stands in its journal of set values (see
// PropertyInterface::journalMark()).
struct PropertyMark {
    unsigned long long journal = 0; // 0: no journal, so nothing reaches back to it
    std::size_t entries = 0;
};

enum class PropertyType { Boolean, Double, Integer, String, Color, Position };

// A named property of a root graph: one value per node and per edge, with defaults.
// Properties live at the root and are seen by every sub-graph.
class PropertyInterface {
public:
    virtual ~PropertyInterface();

    const std::string& getName() const { return _name; }
    Graph* getGraph() const { return _graph; }
    virtual PropertyType type() const = 0;
    static const char* typeName(PropertyType type); // "bool", "double", "int", "string", "color", "position"

    // Text forms ("true", "1.5", "#ff0000", "(x, y)"); setters are false when the text is
    // no value of the property's type.
    virtual std::string getNodeStringValue(node n) const = 0;
    virtual std::string getEdgeStringValue(edge e) const = 0;
    virtual bool setNodeStringValue(node n, const std::string& value) = 0;
    virtual bool setEdgeStringValue(edge e, const std::string& value) = 0;
    virtual std::string getNodeDefaultStringValue() const = 0;
    virtual std::string getEdgeDefaultStringValue() const = 0;
    virtual bool setAllNodeStringValue(const std::string& value) = 0;
    virtual bool setAllEdgeStringValue(const std::string& value) = 0;

    // A new id whenever a value or a default of this property is set, unique among all
    // properties and graphs of the process; lets readers re-read only what changed. pop()
    // changes the graph's structureId() instead.
    unsigned long long valuesId() const { return _valuesId; }

    // The elements whose value was set since a mark, pop() included, so that a reader that kept
    // the values it read need only look at those. changedSince() gives node and edge ids (with
    // repeats, in no order) and is false when the journal does not reach back to the mark
    // (values set for all, many changes, another property): the reader reads everything.
    PropertyMark journalMark() const { return {_journalId, _journal.size()}; }
    // Where the journal began, when the property was made with default values: what was set
    // since then is every value that can differ from a default.
    PropertyMark creationMark() const { return {_creationJournalId, 0}; }
    bool changedSince(const PropertyMark& mark, std::vector<unsigned int>* nodes,
                      std::vector<unsigned int>* edges) const;

protected:
    PropertyInterface(Graph* root, const std::string& name);
    // Called by the setters, before the graph is told.
    void valuesChanged();
    void journalNode(unsigned int id) { journal(std::uint64_t(id) << 1); }
    void journalEdge(unsigned int id) { journal(std::uint64_t(id) << 1 | 1); }
    // Every value may have changed: no mark taken so far reaches back past this.
    void restartJournal();

private:
    friend class Graph;
    // A new element starts with the default value, whatever a deleted one left behind.
    virtual void resetNode(unsigned int id) = 0;
    virtual void resetEdge(unsigned int id) = 0;
    virtual void reserveValues(unsigned int nodes, unsigned int edges) = 0;
    void journal(std::uint64_t entry);

    Graph* _graph;
    std::string _name;
    unsigned long long _valuesId;
    unsigned long long _journalId;
    unsigned long long _creationJournalId;
    std::vector<std::uint64_t> _journal; // id << 1, low bit set for an edge
};

// Storage is a vector indexed by element id plus defaults; a change made while the root has a
// restore point is logged so that Graph::pop() can undo it in time proportional to the changes.
template <typename T, PropertyType PT>
class Property : public PropertyInterface {
public:
    using ValueType = T;
    static constexpr PropertyType propertyType = PT;

    PropertyType type() const override { return PT; }

    // Inline: readers call these once per element of graphs of millions.
    const T& getNodeValue(node n) const { return n.id < _nodeValues.size() ? _nodeValues[n.id].value : _nodeDefault; }
    const T& getEdgeValue(edge e) const { return e.id < _edgeValues.size() ? _edgeValues[e.id].value : _edgeDefault; }
    void setNodeValue(node n, const T& value);
    void setEdgeValue(edge e, const T& value);
    // Sets the default and every current value.
    void setAllNodeValue(const T& value);
    void setAllEdgeValue(const T& value);
    const T& getNodeDefaultValue() const { return _nodeDefault; }
    const T& getEdgeDefaultValue() const { return _edgeDefault; }

    std::string getNodeStringValue(node n) const override;
    std::string getEdgeStringValue(edge e) const override;
    bool setNodeStringValue(node n, const std::string& value) override;
    bool setEdgeStringValue(edge e, const std::string& value) override;
    std::string getNodeDefaultStringValue() const override;
    std::string getEdgeDefaultStringValue() const override;
    bool setAllNodeStringValue(const std::string& value) override;
    bool setAllEdgeStringValue(const std::string& value) override;

    static std::string toString(const T& value);
    static bool fromString(const std::string& text, T& value);

private:
    friend class Graph;
    friend struct PropertyFiller; // the graph.kvo loader fills fresh graphs directly
    Property(Graph* root, const std::string& name);

    void resetNode(unsigned int id) override;
    void resetEdge(unsigned int id) override;
    void reserveValues(unsigned int nodes, unsigned int edges) override;

    // A wrapper keeps std::vector<bool> from packing bits, so that values have addresses.
    struct Slot {
        T value;
    };
    // Slots past the end hold the default.
    T _nodeDefault{};
    T _edgeDefault{};
    std::vector<Slot> _nodeValues;
    std::vector<Slot> _edgeValues;
};

using BooleanProperty = Property<bool, PropertyType::Boolean>;
using DoubleProperty = Property<double, PropertyType::Double>;
using IntegerProperty = Property<int, PropertyType::Integer>;
using StringProperty = Property<std::string, PropertyType::String>;
using ColorProperty = Property<Color, PropertyType::Color>;
using LayoutProperty = Property<Coord, PropertyType::Position>;

// Explicitly instantiated in Property.cpp for the six types above.
extern template class Property<bool, PropertyType::Boolean>;
extern template class Property<double, PropertyType::Double>;
extern template class Property<int, PropertyType::Integer>;
extern template class Property<std::string, PropertyType::String>;
extern template class Property<Color, PropertyType::Color>;
extern template class Property<Coord, PropertyType::Position>;

} // namespace kvo
