#pragma once

#include "Color.h"
#include "GraphElements.h"

#include <string>
#include <vector>

namespace kvo {

class Graph;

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

protected:
    PropertyInterface(Graph* root, const std::string& name);
    // Called by the setters, before the graph is told.
    void valuesChanged();

private:
    friend class Graph;
    // A new element starts with the default value, whatever a deleted one left behind.
    virtual void resetNode(unsigned int id) = 0;
    virtual void resetEdge(unsigned int id) = 0;
    virtual void reserveValues(unsigned int nodes, unsigned int edges) = 0;

    Graph* _graph;
    std::string _name;
    unsigned long long _valuesId;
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
