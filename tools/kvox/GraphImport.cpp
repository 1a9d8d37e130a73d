/*
 * Turns an ImportedGraph into a host graph in two passes over the attributes. toKvoGraph first
 * creates the nodes and edges, then works out one value kind per attribute name across nodes and
 * edges together, and only then creates and fills a property of the matching type. The nodes and
 * edges vectors run parallel to the imported ones, so a position in the import finds its host
 * element throughout. Sub-graphs come last and resolve their node indices through the same nodes
 * vector. Problems that don't stop the conversion are appended to notes, which may be null.
 */
#include "GraphImport.h"

#include "Graph.h"

#include <QSet>

namespace {

enum class ValueKind { None, Boolean, Integer, Double, String };

ValueKind kindOf(const QVariant& value)
{
    switch (value.type()) {
    case QVariant::Bool:
        return ValueKind::Boolean;
    case QVariant::Int:
        return ValueKind::Integer;
    case QVariant::Double:
        return ValueKind::Double;
    // Every other type counts as String, so None is never returned and stays free to mean "no
    // value seen yet".
    default:
        return ValueKind::String;
    }
}

// Folds one more value into a column's kind. Integer then Double gives Double, and a later Integer
// leaves it Double; Boolean then Integer gives String, which no later value can change.
ValueKind merge(ValueKind a, ValueKind b)
{
    if (a == ValueKind::None || a == b)
        return b;
    if ((a == ValueKind::Integer && b == ValueKind::Double) || (a == ValueKind::Double && b == ValueKind::Integer))
        return ValueKind::Double;
    return ValueKind::String;
}

std::string text(const QVariant& value)
{
    if (value.type() == QVariant::Bool)
        return value.toBool() ? "true" : "false";
    // Seventeen significant digits let a double be read back exactly: 0.1 becomes
    // 0.10000000000000001.
    if (value.type() == QVariant::Double)
        return QString::number(value.toDouble(), 'g', 17).toStdString();
    return value.toString().toStdString();
}

template <typename P>
P* propertyFor(kvo::Graph* graph, const QString& name, QStringList* notes, QString* usedName)
{
    *usedName = name;
    P* property = graph->getProperty<P>(name.toStdString());
    // A null property means the name can't be had with type P, so "weight" is tried next as
    // "weight_2", then "weight_3", until one succeeds.
    for (int suffix = 2; !property; ++suffix) {
        *usedName = QStringLiteral("%1_%2").arg(name).arg(suffix);
        property = graph->getProperty<P>(usedName->toStdString());
    }
    if (*usedName != name && notes)
        notes->append(QStringLiteral("the attribute \"%1\" is stored as \"%2\" (the name is taken)").arg(name, *usedName));
    return property;
}

struct Column {
    QString name;
    ValueKind kind = ValueKind::None;
};

// The attribute is always looked up under its original name, even when the property got a suffixed
// one. An element that lacks the attribute, or whose value convert rejects, is not set at all.
template <typename P, typename Convert>
void fill(kvo::Graph* graph, const ImportedGraph& imported, const std::vector<kvo::node>& nodes,
          const std::vector<kvo::edge>& edges, const QString& name, QStringList* notes, Convert convert)
{
    QString usedName;
    P* property = propertyFor<P>(graph, name, notes, &usedName);
    for (std::size_t i = 0; i < imported.nodes.size(); ++i) {
        const QVariant value = imported.nodes[i].attributes.value(name);
        typename P::ValueType converted;
        if (value.isValid() && convert(value, converted))
            property->setNodeValue(nodes[i], converted);
    }
    for (std::size_t i = 0; i < imported.edges.size(); ++i) {
        const QVariant value = imported.edges[i].attributes.value(name);
        typename P::ValueType converted;
        if (value.isValid() && convert(value, converted))
            property->setEdgeValue(edges[i], converted);
    }
}

void addSubgraphs(kvo::Graph* parent, const std::vector<ImportedGraph::SubGraph>& subgraphs,
                  const std::vector<kvo::node>& nodes, QStringList* notes)
{
    for (const ImportedGraph::SubGraph& sub : subgraphs) {
        std::vector<kvo::node> members;
        // Indices refer to the whole import at every depth, not to the parent's own list, so
        // membership in the parent has to be tested here.
        for (int index : sub.nodes) {
            if (parent->isElement(nodes[index]))
                members.push_back(nodes[index]);
        }
        if (members.size() != sub.nodes.size() && notes)
            notes->append(QStringLiteral("sub-graph %1 keeps only the nodes of its parent").arg(sub.id));
        kvo::Graph* child = parent->inducedSubGraph(members, sub.name.toStdString(), sub.id);
        if (!child) {
            if (notes)
                notes->append(QStringLiteral("sub-graph %1 was left out: its id is used twice").arg(sub.id));
            // Skipping here also leaves out everything nested below this sub-graph, as there is no
            // child to hold it.
            continue;
        }
        addSubgraphs(child, sub.subgraphs, nodes, notes);
    }
}

} // namespace

kvo::Graph* toKvoGraph(const ImportedGraph& imported, QStringList* notes)
{
    kvo::Graph* graph = kvo::Graph::newGraph();
    if (!imported.name.isEmpty())
        graph->setName(imported.name.toStdString());
    graph->setDirected(imported.directed);
    if (!graph->setAttributes(imported.attributes.toStdString()) && notes)
        notes->append(QStringLiteral("the graph's attributes were left out: they are not a JSON object without \"name\""));
    std::vector<kvo::node> nodes;
    graph->addNodes(unsigned(imported.nodes.size()), &nodes);
    std::vector<kvo::edge> edges;
    edges.reserve(imported.edges.size());
    bool parallel = false;
    QSet<QPair<int, int>> joined;
    for (const ImportedGraph::Edge& edge : imported.edges) {
        // Both ends must be valid indices into nodes; they are not checked here. Exactly one edge
        // is pushed per imported edge, which fill relies on.
        edges.push_back(graph->addEdge(nodes[edge.source], nodes[edge.target]));
        // Without direction the smaller index goes first, so 5-2 and 2-5 both become (2, 5) and
        // count as parallel; in a directed graph they stay distinct.
        const QPair<int, int> ends = imported.directed || edge.source <= edge.target ? qMakePair(edge.source, edge.target)
                                                                                     : qMakePair(edge.target, edge.source);
        if (!parallel && joined.contains(ends))
            parallel = true;
        joined.insert(ends);
    }
    graph->setMultigraph(imported.multigraph || parallel);

    QMap<QString, ValueKind> kinds;
    auto collect = [&](const QVariantMap& attributes) {
        // One property holds both node and edge values, so a name that is Integer on nodes and
        // Double on edges must end up as Double for both.
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            kinds[it.key()] = merge(kinds.value(it.key(), ValueKind::None), kindOf(it.value()));
    };
    for (const ImportedGraph::Node& node : imported.nodes)
        collect(node.attributes);
    for (const ImportedGraph::Edge& edge : imported.edges)
        collect(edge.attributes);

    if (kinds.contains(QStringLiteral("x")) && kinds.contains(QStringLiteral("y"))) {
        kvo::LayoutProperty* position = graph->getProperty<kvo::LayoutProperty>("position");
        for (std::size_t i = 0; i < imported.nodes.size(); ++i) {
            const QVariantMap& a = imported.nodes[i].attributes;
            // A node with only one of the two coordinates gets no position.
            if (a.contains(QStringLiteral("x")) && a.contains(QStringLiteral("y")))
                position->setNodeValue(nodes[i], kvo::Coord(a.value(QStringLiteral("x")).toDouble(),
                                                            a.value(QStringLiteral("y")).toDouble()));
        }
    }
    for (auto it = kinds.begin(); it != kinds.end(); ++it) {
        const QString& name = it.key();
        if (name == QLatin1String("x") || name == QLatin1String("y"))
            continue;
        // The tests by name come before those by kind: "color" is parsed as a colour and "size" is
        // a double whatever kinds their values have.
        if (name == QLatin1String("color")) {
            fill<kvo::ColorProperty>(graph, imported, nodes, edges, name, notes,
                                     [](const QVariant& v, kvo::Color& c) { return kvo::Color::fromString(v.toString().toStdString(), c); });
        } else if (name == QLatin1String("size") || it.value() == ValueKind::Double) {
            fill<kvo::DoubleProperty>(graph, imported, nodes, edges, name, notes, [](const QVariant& v, double& d) {
                bool ok = false;
                // The check matters for "size", which may hold strings: "12" is stored as 12,
                // while "big" is skipped. A column of kind Double holds only numbers.
                d = v.toDouble(&ok);
                return ok;
            });
        } else if (it.value() == ValueKind::Integer) {
            fill<kvo::IntegerProperty>(graph, imported, nodes, edges, name, notes, [](const QVariant& v, int& i) {
                i = v.toInt();
                return true;
            });
        } else if (it.value() == ValueKind::Boolean) {
            fill<kvo::BooleanProperty>(graph, imported, nodes, edges, name, notes, [](const QVariant& v, bool& b) {
                b = v.toBool();
                return true;
            });
        } else {
            // Mixed columns end here too, so true and 3 under one name are stored as "true" and
            // "3".
            fill<kvo::StringProperty>(graph, imported, nodes, edges, name, notes, [](const QVariant& v, std::string& s) {
                s = text(v);
                return true;
            });
        }
    }
    addSubgraphs(graph, imported.subgraphs, nodes, notes);
    return graph;
}
