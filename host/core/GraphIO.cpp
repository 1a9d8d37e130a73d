/*
 * Turns a graph into one JSON document of nodes, links and nested sub-graphs and writes it to
 * disk; it also replaces the graph attributes kept by the root. graphToJson() first settles the
 * text of each node's id, then which properties are written as attributes, and then emits the
 * header, nodes, links and sub-graphs, all of which refer to nodes through that one id table.
 * saveGraph() has the whole text in memory before it opens the file.
 */
#include "Graph.h"
#include "GraphPrivate.h"
#include "PluginProgress.h"
#include "TextForms.h"

#include <simdjson.h>

#include <QSaveFile>
#include <QString>

#include <cmath>
#include <type_traits>
#include <unordered_map>

namespace kvo {

namespace dom = simdjson::dom;
using dom::element_type;

// Stores the minified form of text in the root. It returns false and leaves the stored attributes
// as they were when text does not parse, is not an object or has a "name" member: graphToJson()
// writes the name itself into the same object, and the key would appear twice. Empty text clears
// the attributes.
bool Graph::setAttributes(const std::string& text)
{
    std::string kept;
    if (!text.empty()) {
        dom::parser parser;
        dom::element root;
        if (parser.parse(text).get(root) || root.type() != element_type::OBJECT)
            return false;
        dom::element name;
        if (!root.get_object().value_unsafe()["name"].get(name))
            return false;
        kept = simdjson::minify(root);
    }
    // An empty object minifies to "{}", two characters, and is stored as an empty string, so a
    // stored text has at least one member between its braces.
    d->rootData()->graphAttributes = kept.size() > 2 ? kept : std::string();
    return true;
}

// ---- saving ----------------------------------------------------------------------------

namespace {

void appendDouble(std::string& out, double v)
{
    if (!std::isfinite(v)) {
        out += "null"; // JSON has no such number; null reads back as absent
        return;
    }
    const std::string s = text::formatDouble(v);
    out += s;
    // Without this, a text such as "3" for the value 3.0 would be read back as an integer, and a
    // column holding nothing else would load as an integer property instead of a double one.
    if (s.find_first_of(".eEn") == std::string::npos)
        out += ".0"; // stays a double when read back
}

// What an element without the attribute reads as: the type's zero value, and for "color" the
// view's default look.
template <typename T>
T absentValue(const PropertyInterface* p, bool isNode)
{
    if constexpr (std::is_same_v<T, Color>) {
        if (p->getName() == "color")
            return isNode ? Color::nodeDefault() : Color::edgeDefault();
    }
    return T{};
}

// Appends `,"name":value` for elements whose value is not what an absent attribute reads back
// as (absentValue).
struct AttributeWriter {
    // The keys are already quoted and escaped JSON strings, copied out as they are. The property
    // pointers are borrowed from the root.
    std::vector<std::pair<std::string, PropertyInterface*>> properties;

    template <typename P, typename E, typename Get>
    static bool appendTyped(std::string& out, const std::string& key, PropertyInterface* pi, E element, Get get)
    {
        // The cast rests on the caller's switch on type(); P must match it.
        auto* p = static_cast<P*>(pi);
        const typename P::ValueType& v = (p->*get)(element);
        // An int of 0 or an empty string writes nothing, so a property whose elements all hold
        // such values leaves no trace in the output.
        if (v == absentValue<typename P::ValueType>(p, std::is_same_v<E, node>))
            return false;
        out += ',';
        out += key;
        out += ':';
        if constexpr (std::is_same_v<typename P::ValueType, bool>) {
            out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<typename P::ValueType, int>) {
            out += text::formatInt(v);
        } else if constexpr (std::is_same_v<typename P::ValueType, double>) {
            appendDouble(out, v);
        } else if constexpr (std::is_same_v<typename P::ValueType, std::string>) {
            text::appendJsonString(out, v);
        } else if constexpr (std::is_same_v<typename P::ValueType, Color>) {
            text::appendJsonString(out, v.toString());
        } else {
            text::appendJsonString(out, P::toString(v));
        }
        return true;
    }

    void appendNode(std::string& out, node n) const
    {
        for (const auto& entry : properties) {
            // A node's "id" is written first, as its id; a second one would make a file that no
            // longer loads.
            if (entry.first == "\"id\"")
                continue;
            PropertyInterface* p = entry.second;
            switch (p->type()) {
            case PropertyType::Boolean: appendTyped<BooleanProperty>(out, entry.first, p, n, &BooleanProperty::getNodeValue); break;
            case PropertyType::Integer: appendTyped<IntegerProperty>(out, entry.first, p, n, &IntegerProperty::getNodeValue); break;
            case PropertyType::Double: appendTyped<DoubleProperty>(out, entry.first, p, n, &DoubleProperty::getNodeValue); break;
            case PropertyType::String: appendTyped<StringProperty>(out, entry.first, p, n, &StringProperty::getNodeValue); break;
            case PropertyType::Color: appendTyped<ColorProperty>(out, entry.first, p, n, &ColorProperty::getNodeValue); break;
            case PropertyType::Position: appendTyped<LayoutProperty>(out, entry.first, p, n, &LayoutProperty::getNodeValue); break;
            }
        }
    }

    void appendEdge(std::string& out, edge e) const
    {
        for (const auto& entry : properties) {
            PropertyInterface* p = entry.second;
            switch (p->type()) {
            case PropertyType::Boolean: appendTyped<BooleanProperty>(out, entry.first, p, e, &BooleanProperty::getEdgeValue); break;
            case PropertyType::Integer: appendTyped<IntegerProperty>(out, entry.first, p, e, &IntegerProperty::getEdgeValue); break;
            case PropertyType::Double: appendTyped<DoubleProperty>(out, entry.first, p, e, &DoubleProperty::getEdgeValue); break;
            case PropertyType::String: appendTyped<StringProperty>(out, entry.first, p, e, &StringProperty::getEdgeValue); break;
            case PropertyType::Color: appendTyped<ColorProperty>(out, entry.first, p, e, &ColorProperty::getEdgeValue); break;
            case PropertyType::Position: appendTyped<LayoutProperty>(out, entry.first, p, e, &LayoutProperty::getEdgeValue); break;
            }
        }
    }
};

// Writes the direct sub-graphs of g as a list and calls itself for theirs. Member nodes are listed
// but edges are not: buildSubgraphs() makes the sub-graph again from its nodes through
// inducedSubGraph(). idText is indexed by node id and must cover the nodes of g.
void appendSubgraphs(std::string& out, Graph* g, const std::vector<std::string>& idText)
{
    out += '[';
    bool first = true;
    for (Graph* sub : g->subGraphs()) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"id\":" + std::to_string(sub->getId()) + ",\"name\":";
        text::appendJsonString(out, sub->getName());
        out += ",\"nodes\":[";
        bool firstNode = true;
        for (node n : sub->nodes()) {
            if (!firstNode)
                out += ',';
            firstNode = false;
            out += idText[n.id];
        }
        out += ']';
        if (!sub->subGraphs().empty()) {
            out += ",\"subgraphs\":";
            appendSubgraphs(out, sub, idText);
        }
        out += '}';
    }
    out += ']';
}

} // namespace

// Nodes, links, the name and the sub-graphs come from graph, which may itself be a sub-graph; the
// properties, the two flags and the other attributes come from its root.
std::string graphToJson(Graph* graph)
{
    Graph* root = graph->getRoot();
    const RootData* r = root->d_func()->rd.get();

    // Node ids: the kept "id" property when it names every node uniquely, else 0, 1, 2...
    std::vector<std::string> idText(root->d_func()->nodePos.size());
    bool idsFromProperty = false;
    if (PropertyInterface* idp = root->getProperty("id");
        idp && (idp->type() == PropertyType::Integer || idp->type() == PropertyType::String)) {
        std::unordered_map<std::string, int> seen;
        idsFromProperty = true;
        for (node n : graph->nodes()) {
            std::string t;
            if (idp->type() == PropertyType::Integer)
                t = text::formatInt(static_cast<IntegerProperty*>(idp)->getNodeValue(n));
            else
                text::appendJsonString(t, static_cast<StringProperty*>(idp)->getNodeValue(n));
            // One repeat rules the property out as a source of ids: with 5, 7, 5 the loop stops at
            // the third node, and the numbering below overwrites what was filled so far, giving 0,
            // 1, 2.
            if (!seen.emplace(t, 0).second) {
                idsFromProperty = false;
                break;
            }
            idText[n.id] = std::move(t);
        }
    }
    if (!idsFromProperty) {
        // k is the position in this graph, while idText is indexed by node id: nodes with ids 4
        // and 9 are written as "0" and "1".
        for (std::size_t k = 0; k < graph->nodes().size(); ++k)
            idText[graph->nodes()[k].id] = std::to_string(k);
    }

    AttributeWriter writer;
    LayoutProperty* layout = nullptr;
    for (const std::string& name : root->getProperties()) {
        PropertyInterface* p = root->getProperty(name);
        // The layout goes out as "x" and "y" of each node, also when they are zero. It must stay
        // out of the writer's list, because build() refuses an attribute named "position".
        if (name == "position" && p->type() == PropertyType::Position) {
            layout = static_cast<LayoutProperty*>(p);
            continue;
        }
        if (name == "id" && idsFromProperty)
            continue;
        std::string key;
        text::appendJsonString(key, name);
        writer.properties.emplace_back(key, p);
    }

    std::string out;
    out.reserve(std::size_t(graph->numberOfNodes()) * 48 + std::size_t(graph->numberOfEdges()) * 32 + 256);
    out += "{\"directed\":";
    out += r->directed ? "true" : "false";
    out += ",\"multigraph\":";
    out += r->multigraph ? "true" : "false";
    out += ",\"graph\":{";
    bool hasAttr = false;
    if (!graph->getName().empty()) {
        out += "\"name\":";
        text::appendJsonString(out, graph->getName());
        hasAttr = true;
    }
    if (r->graphAttributes.size() > 2) {
        if (hasAttr)
            out += ',';
        // Cuts off the outer braces so that the members join the object already open: {"a":1} adds
        // "a":1 after the name.
        out.append(r->graphAttributes, 1, r->graphAttributes.size() - 2);
    }
    out += "},\"nodes\":[";
    bool first = true;
    for (node n : graph->nodes()) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"id\":";
        out += idText[n.id];
        if (layout) {
            const Coord& c = layout->getNodeValue(n);
            out += ",\"x\":";
            appendDouble(out, c.x);
            out += ",\"y\":";
            appendDouble(out, c.y);
        }
        writer.appendNode(out, n);
        out += '}';
    }
    out += "],\"links\":[";
    first = true;
    for (edge e : graph->edges()) {
        if (!first)
            out += ',';
        first = false;
        const auto st = root->ends(e);
        out += "{\"source\":";
        out += idText[st.first.id];
        out += ",\"target\":";
        out += idText[st.second.id];
        writer.appendEdge(out, e);
        out += '}';
    }
    out += ']';
    if (!graph->subGraphs().empty()) {
        out += ",\"subgraphs\":";
        appendSubgraphs(out, graph, idText);
    }
    out += "}\n";
    return out;
}

// Returns false on failure, with the reason in progress when there is one; progress may be null.
bool saveGraph(Graph* graph, const std::string& path, PluginProgress* progress)
{
    if (!graph) {
        if (progress)
            progress->setError("Cannot save a graph that does not exist");
        return false;
    }
    const std::string json = graphToJson(graph);
    QSaveFile file(QString::fromStdString(path));
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed open, a
    // short write or a failed commit leaves an existing file at path untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(json.data(), qint64(json.size())) != qint64(json.size())
        || !file.commit()) {
        if (progress)
            progress->setError("Cannot save the graph " + path + ": " + file.errorString().toStdString());
        return false;
    }
    return true;
}

} // namespace kvo
