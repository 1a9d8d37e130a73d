// GEXF (Gephi's format, read here) and DOT (read by Graphviz's own cgraph library).
#include "GraphReaders.h"

#include "SafeXml.h"

#include <QColor>
#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

#include <graphviz/cgraph.h>

// Exported by cgraph, not declared in its header: drops the rest of the scanner's input.
extern "C" void aglexbad(void);

#include <climits>
#include <cmath>
#include <map>

namespace {

// ---- GEXF ----

struct GexfAttribute {
    // The name under which a value lands in the element's attributes. When the file gives none,
    // readGexf puts the attribute's id here.
    QString title;
    QString type; // GEXF's: integer, long, double, float, boolean, string, ...
    QString defaultValue;
    // Tells a declared default that is empty from no default at all, which defaultValue alone
    // could not do.
    bool hasDefault = false;
};

// Turns a value into the type its attribute declares. Text that does not fit the type, such as
// "abc" for an integer, is kept as text, so nothing in the file is lost and one odd value does not
// stop the import.
QVariant gexfValue(const QString& text, const QString& type)
{
    bool ok = false;
    if (type == QLatin1String("integer") || type == QLatin1String("long") || type == QLatin1String("short")
        || type == QLatin1String("byte")) {
        const qlonglong v = text.trimmed().toLongLong(&ok);
        if (!ok)
            return text;
        // Whole numbers become int where they fit and double where they do not: "42" gives the int
        // 42, "3000000000" the double 3000000000.
        return v >= INT_MIN && v <= INT_MAX ? QVariant(int(v)) : QVariant(double(v));
    }
    if (type == QLatin1String("double") || type == QLatin1String("float") || type == QLatin1String("bigdecimal")) {
        const double v = text.trimmed().toDouble(&ok);
        return ok ? QVariant(v) : QVariant(text);
    }
    if (type == QLatin1String("boolean")) {
        const QString t = text.trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1"))
            return true;
        if (t == QLatin1String("false") || t == QLatin1String("0"))
            return false;
        return text;
    }
    return text;
}

// Takes the hex form when it is there and the r, g and b parts otherwise; a missing part counts as
// 0, and parts are held to 0 to 255. Opacity is a number from 0 to 1. An opaque colour is written
// as #rrggbb and any other as #aarrggbb, so r=255 with a=0.5 gives #80ff0000.
QString vizColor(const QXmlStreamAttributes& a)
{
    if (a.hasAttribute(QLatin1String("hex"))) {
        QColor color(a.value(QLatin1String("hex")).toString());
        if (a.hasAttribute(QLatin1String("a")))
            color.setAlphaF(qBound(0.0, a.value(QLatin1String("a")).toDouble(), 1.0));
        return color.alpha() == 255 ? color.name() : color.name(QColor::HexArgb);
    }
    QColor color(qBound(0, a.value(QLatin1String("r")).toInt(), 255), qBound(0, a.value(QLatin1String("g")).toInt(), 255),
                 qBound(0, a.value(QLatin1String("b")).toInt(), 255));
    if (a.hasAttribute(QLatin1String("a")))
        color.setAlphaF(qBound(0.0, a.value(QLatin1String("a")).toDouble(), 1.0));
    return color.alpha() == 255 ? color.name() : color.name(QColor::HexArgb);
}

// Either sign is enough: a namespace that ends in /viz under whatever prefix, or the prefix viz
// with some other namespace.
bool isViz(const QXmlStreamReader& xml)
{
    return xml.namespaceUri().endsWith(QLatin1String("/viz")) || xml.qualifiedName().startsWith(QLatin1String("viz:"));
}

} // namespace

// Reads the file in one pass, then applies defaults and connects the edges, which need the whole
// document. Nodes go straight into the graph, while edges wait in a list of their own. On false
// the graph may already be partly filled, so the caller should not go on with it.
bool readGexf(const QString& path, ImportedGraph* graph, QString* error, QStringList* notes)
{
    QByteArray data;
    if (!readWholeFile(path, &data, error))
        return false;
    SafeXml::Refusal refusal;
    if (!SafeXml::check(data, &refusal)) {
        *error = QStringLiteral("%1:%2: %3").arg(path).arg(refusal.line).arg(refusal.reason);
        return false;
    }

    QXmlStreamReader xml(data);
    QHash<QString, GexfAttribute> nodeAttributes, edgeAttributes;
    // The table that <attribute> elements go into, or null outside an <attributes> block.
    QHash<QString, GexfAttribute>* declaring = nullptr;
    QString declaredId;
    // Node id to its place in graph->nodes; it finds duplicate ids and later turns the ends of the
    // edges into numbers.
    QHash<QString, int> index;
    // An edge may come before the nodes it names, so its ends are kept as ids until the document
    // is read. The line is kept for the message about an unknown node, as the reader has moved on
    // by then.
    struct PendingEdge {
        QString source, target;
        int line;
        ImportedGraph::Edge edge;
    };
    std::vector<PendingEdge> edges;
    QString defaultType = QStringLiteral("undirected");
    int directedEdges = 0, undirectedEdges = 0;
    QVariantMap graphAttributes;
    bool sawGexf = false;
    // The element whose attvalues and viz:* are being read.
    QVariantMap* current = nullptr;
    bool currentIsNode = false;
    QString textOf; // meta child being read

    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringRef name = xml.name();
            const QXmlStreamAttributes a = xml.attributes();
            // Only the first element of the document is tested here, so any other kind of XML is
            // refused at its root.
            if (!sawGexf) {
                if (name != QLatin1String("gexf")) {
                    *error = QStringLiteral("%1:%2: not a GEXF file (the document is a <%3>)")
                                 .arg(path).arg(xml.lineNumber()).arg(name.toString());
                    return false;
                }
                sawGexf = true;
            } else if (name == QLatin1String("graph")) {
                if (a.hasAttribute(QLatin1String("defaultedgetype")))
                    defaultType = a.value(QLatin1String("defaultedgetype")).toString();
                if (a.hasAttribute(QLatin1String("name")))
                    graph->name = a.value(QLatin1String("name")).toString();
            } else if (name == QLatin1String("creator") || name == QLatin1String("description")
                       || name == QLatin1String("keywords")) {
                graphAttributes.insert(name.toString(), xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed());
            } else if (name == QLatin1String("attributes")) {
                // Only the class "edge" selects the edges; any other class, or none, counts as a
                // declaration for nodes.
                declaring = a.value(QLatin1String("class")) == QLatin1String("edge") ? &edgeAttributes : &nodeAttributes;
            } else if (name == QLatin1String("attribute") && declaring) {
                GexfAttribute attribute;
                attribute.title = a.value(QLatin1String("title")).toString();
                attribute.type = a.value(QLatin1String("type")).toString();
                // Remembered because a <default> child carries no id of its own and belongs to the
                // attribute declared last.
                declaredId = a.value(QLatin1String("id")).toString();
                if (attribute.title.isEmpty())
                    attribute.title = declaredId;
                declaring->insert(declaredId, attribute);
            } else if (name == QLatin1String("default") && declaring && declaring->contains(declaredId)) {
                GexfAttribute& attribute = (*declaring)[declaredId];
                attribute.defaultValue = xml.readElementText();
                attribute.hasDefault = true;
            } else if (name == QLatin1String("node")) {
                const QString id = a.value(QLatin1String("id")).toString();
                // Edges name nodes by id, so a second node with the same id would leave it open
                // which one is meant.
                if (index.contains(id)) {
                    *error = QStringLiteral("%1:%2: two nodes have the id %3").arg(path).arg(xml.lineNumber()).arg(id);
                    return false;
                }
                index.insert(id, int(graph->nodes.size()));
                graph->nodes.push_back({id, {}});
                current = &graph->nodes.back().attributes;
                currentIsNode = true;
                if (a.hasAttribute(QLatin1String("label")))
                    current->insert(QStringLiteral("label"), a.value(QLatin1String("label")).toString());
            } else if (name == QLatin1String("edge")) {
                PendingEdge pending;
                pending.source = a.value(QLatin1String("source")).toString();
                pending.target = a.value(QLatin1String("target")).toString();
                pending.line = int(xml.lineNumber());
                const QString type = a.value(QLatin1String("type")).toString();
                // Only types written on the edge are counted. An edge without one follows
                // defaultedgetype and adds to neither number; any other type but "undirected"
                // counts as directed.
                if (type == QLatin1String("undirected"))
                    ++undirectedEdges;
                else if (!type.isEmpty())
                    ++directedEdges;
                if (a.hasAttribute(QLatin1String("weight")))
                    pending.edge.attributes.insert(QStringLiteral("weight"), gexfValue(a.value(QLatin1String("weight")).toString(), QStringLiteral("double")));
                if (a.hasAttribute(QLatin1String("label")))
                    pending.edge.attributes.insert(QStringLiteral("label"), a.value(QLatin1String("label")).toString());
                if (a.hasAttribute(QLatin1String("kind")))
                    pending.edge.attributes.insert(QStringLiteral("kind"), a.value(QLatin1String("kind")).toString());
                edges.push_back(pending);
                current = &edges.back().edge.attributes;
                currentIsNode = false;
            } else if (name == QLatin1String("attvalue") && current) {
                const QHash<QString, GexfAttribute>& declared = currentIsNode ? nodeAttributes : edgeAttributes;
                // GEXF 1.1 names the attribute with "id", later versions with "for".
                const QString key = a.hasAttribute(QLatin1String("for")) ? a.value(QLatin1String("for")).toString()
                                                                          : a.value(QLatin1String("id")).toString();
                // A key without a declaration keeps its value as text under the key itself.
                // Otherwise the title replaces the key, so the id "0" with the title "age" is
                // stored as "age".
                const auto it = declared.constFind(key);
                const QString title = it == declared.constEnd() ? key : it->title;
                const QString type = it == declared.constEnd() ? QStringLiteral("string") : it->type;
                // networkx keeps a multigraph's edge keys under this name.
                const QString kept = !currentIsNode && title == QLatin1String("networkx_key") ? QStringLiteral("key") : title;
                current->insert(kept, gexfValue(a.value(QLatin1String("value")).toString(), type));
            } else if (isViz(xml) && current) {
                if (name == QLatin1String("position")) {
                    // Only nodes have a place; a position inside an edge is passed over.
                    if (currentIsNode) {
                        current->insert(QStringLiteral("x"), a.value(QLatin1String("x")).toDouble());
                        current->insert(QStringLiteral("y"), a.value(QLatin1String("y")).toDouble());
                    }
                } else if (name == QLatin1String("size")) {
                    current->insert(QStringLiteral("size"), a.value(QLatin1String("value")).toDouble());
                } else if (name == QLatin1String("color")) {
                    current->insert(QStringLiteral("color"), vizColor(a));
                } else if (name == QLatin1String("thickness")) {
                    current->insert(QStringLiteral("thickness"), a.value(QLatin1String("value")).toDouble());
                } else if (name == QLatin1String("shape")) {
                    current->insert(QStringLiteral("shape"), a.value(QLatin1String("value")).toString());
                }
            }
        } else if (xml.isEndElement()) {
            const QStringRef name = xml.name();
            // From here on a stray value can no longer reach the element that was just closed.
            if (name == QLatin1String("node") || name == QLatin1String("edge"))
                current = nullptr;
            else if (name == QLatin1String("attributes"))
                declaring = nullptr;
        }
    }
    // atEnd is also true after an error, so the loop stops for broken XML just as for a complete
    // document; only this test tells them apart.
    if (xml.hasError()) {
        *error = QStringLiteral("%1:%2: not a GEXF file: %3").arg(path).arg(xml.lineNumber()).arg(xml.errorString());
        return false;
    }

    // Declared defaults for the elements that give no value.
    const auto applyDefaults = [](const QHash<QString, GexfAttribute>& declared, QVariantMap& attributes) {
        // Looks for the title, since values are stored under it. A value that the element gives
        // itself stays, and the default gets the same typing as a written value.
        for (const GexfAttribute& attribute : declared) {
            if (attribute.hasDefault && !attributes.contains(attribute.title))
                attributes.insert(attribute.title, gexfValue(attribute.defaultValue, attribute.type));
        }
    };
    for (ImportedGraph::Node& node : graph->nodes)
        applyDefaults(nodeAttributes, node.attributes);
    for (PendingEdge& pending : edges) {
        // Replaces the ids by node numbers, now that the nodes are all known. Edges keep the order
        // they have in the file.
        const auto source = index.constFind(pending.source), target = index.constFind(pending.target);
        if (source == index.constEnd() || target == index.constEnd()) {
            *error = QStringLiteral("%1:%2: an edge names the unknown node %3")
                         .arg(path).arg(pending.line).arg(source == index.constEnd() ? pending.source : pending.target);
            return false;
        }
        pending.edge.source = *source;
        pending.edge.target = *target;
        applyDefaults(edgeAttributes, pending.edge.attributes);
        graph->edges.push_back(pending.edge);
    }
    // One edge typed as directed makes the whole graph directed, whatever the default. With the
    // default undirected and no typed edges the result is undirected; with the default directed
    // and no typed edges it is directed.
    graph->directed = defaultType != QLatin1String("undirected") ? undirectedEdges == 0 || directedEdges > 0 : directedEdges > 0;
    if (directedEdges > 0 && undirectedEdges > 0)
        notes->append(QStringLiteral("%1: directed and undirected edges; the graph is read as directed").arg(path));
    graph->attributes = attributesJson(graphAttributes);
    return true;
}

// ---- DOT ----

namespace {

// Closes the cgraph graph on each way out of readDot, including early returns; a null graph is
// left alone.
struct DotGraph {
    Agraph_t* graph = nullptr;
    ~DotGraph()
    {
        if (graph)
            agclose(graph);
    }
};

// DOT values are all text: each attribute is typed after all its values.
struct DotColumns {
    std::map<QString, QStringList> values;
};

// kind has to match object: AGNODE for a node, AGEDGE for an edge, AGRAPH for the graph itself.
// Values are stored as text here and get their types later in typeColumns.
void readDotAttributes(Agraph_t* g, void* object, int kind, QVariantMap* into)
{
    // cgraph declares an attribute for all objects of a kind at once, so an object that was never
    // given a value still has an entry, often empty. Empty ones are dropped, and so a node without
    // a colour gets no "color" key.
    for (Agsym_t* sym = agnxtattr(g, kind, nullptr); sym; sym = agnxtattr(g, kind, sym)) {
        const char* raw = agxget(object, sym);
        if (!raw || !*raw)
            continue;
        const QString name = QString::fromUtf8(sym->name);
        const QString value = QString::fromUtf8(raw);
        // "\N" is the node's name, Graphviz's default label.
        if (name == QLatin1String("label") && value == QLatin1String("\\N"))
            continue;
        into->insert(name, value);
    }
}

// Gives an attribute the same type in all elements. With "1" on one edge and "2.5" on another, the
// type is chosen from both values together and not edge by edge. The elements are pointers, so the
// maps are changed in place.
void typeColumns(std::vector<QVariantMap*>& elements)
{
    std::map<QString, QStringList> columns;
    for (QVariantMap* attributes : elements) {
        for (auto it = attributes->constBegin(); it != attributes->constEnd(); ++it)
            columns[it.key()] << it.value().toString();
    }
    for (const auto& column : columns) {
        const QString type = inferredType(column.second);
        for (QVariantMap* attributes : elements) {
            // Elements without the attribute stay without it; operator[] would add an empty one.
            auto it = attributes->find(column.first);
            if (it != attributes->end())
                *it = typedValue(it->toString(), type);
        }
    }
}

// Walks the subgraphs depth first. nextId is shared by all levels and taken before the children
// are visited: for A holding B, followed by C, the ids are A 1, B 2 and C 3.
void readDotSubgraphs(Agraph_t* parent, const QHash<Agnode_t*, int>& index, unsigned int* nextId,
                      std::vector<ImportedGraph::SubGraph>* out)
{
    for (Agraph_t* sub = agfstsubg(parent); sub; sub = agnxtsubg(sub)) {
        // a -> {b c} makes an anonymous one, which is only a way to write edges.
        if (agnameof(sub)[0] == '%') {
            // Named subgraphs inside an anonymous one move up into the parent's list. Its nodes
            // need no copying, as cgraph keeps a subgraph's nodes in the graphs around it too.
            readDotSubgraphs(sub, index, nextId, out);
            continue;
        }
        ImportedGraph::SubGraph copy;
        copy.id = (*nextId)++;
        copy.name = QString::fromUtf8(agnameof(sub));
        // index is keyed by the nodes of the root graph, so each node is looked up there first;
        // false means that cgraph must not create one.
        for (Agnode_t* n = agfstnode(sub); n; n = agnxtnode(sub, n))
            copy.nodes.push_back(index.value(agsubnode(agroot(sub), n, false)));
        // The children have to be filled in before copy is pushed, because the vector takes a copy
        // of it.
        readDotSubgraphs(sub, index, nextId, &copy.subgraphs);
        out->push_back(copy);
    }
}

} // namespace

// Lets cgraph parse the text, then copies nodes, edges, graph attributes and subgraphs in turn.
// Types are chosen last for each kind, after all its elements have been read.
bool readDot(const QString& path, ImportedGraph* graph, QString* error, QStringList* notes)
{
    Q_UNUSED(notes);
    QByteArray data;
    if (!readWholeFile(path, &data, error))
        return false;
    // cgraph prints its errors unless told otherwise; the last one is asked for below.
    agseterr(AGMAX);
    // The scanner's line counter carries on from an earlier read; setting it to 1 makes the line
    // numbers in messages fit this file.
    agreadline(1);
    DotGraph dot;
    dot.graph = agmemread(data.constData());
    // The scanner keeps what follows the first graph for the next read; a second graph in the
    // file is not this one's, nor the next file's.
    aglexbad();
    if (!dot.graph) {
        const char* last = aglasterr();
        const QString reason = last ? QString::fromUtf8(last).trimmed() : QStringLiteral("a syntax error");
        *error = QStringLiteral("%1: not a DOT graph Graphviz can read: %2").arg(path, reason);
        return false;
    }
    Agraph_t* g = dot.graph;
    graph->directed = agisdirected(g);
    // A strict DOT graph has at most one edge between two nodes; without the word strict, parallel
    // edges are allowed.
    graph->multigraph = !agisstrict(g);
    const QString name = QString::fromUtf8(agnameof(g));
    if (!name.startsWith(QLatin1Char('%'))) // cgraph's name for an anonymous graph
        graph->name = name;

    // Has to be complete before the edges are read, since an edge may lead to a node that comes
    // later in the list.
    QHash<Agnode_t*, int> index;
    std::vector<QVariantMap*> nodeAttributes, edgeAttributes;
    graph->nodes.reserve(std::size_t(agnnodes(g)));
    for (Agnode_t* n = agfstnode(g); n; n = agnxtnode(g, n)) {
        index.insert(n, int(graph->nodes.size()));
        ImportedGraph::Node node;
        node.id = QString::fromUtf8(agnameof(n));
        readDotAttributes(g, n, AGNODE, &node.attributes);
        graph->nodes.push_back(node);
    }
    graph->edges.reserve(std::size_t(agnedges(g)));
    for (Agnode_t* n = agfstnode(g); n; n = agnxtnode(g, n)) {
        // Follows only the edges that leave n, so each edge is met once, at its tail. Going
        // through all edges at a node would meet it at both ends, in undirected graphs too.
        for (Agedge_t* e = agfstout(g, n); e; e = agnxtout(g, e)) {
            ImportedGraph::Edge edge;
            edge.source = index.value(agtail(e));
            edge.target = index.value(aghead(e));
            readDotAttributes(g, e, AGEDGE, &edge.attributes);
            // An edge's key is its name in cgraph.
            if (const char* key = agnameof(e); key && *key)
                edge.attributes.insert(QStringLiteral("key"), QString::fromUtf8(key));
            graph->edges.push_back(edge);
        }
    }
    for (ImportedGraph::Node& node : graph->nodes) {
        QVariantMap& a = node.attributes;
        // "x,y" in points, "!" when pinned; Graphviz's y grows upwards, as the view's does.
        const QStringList pos = a.take(QStringLiteral("pos")).toString().remove(QLatin1Char('!')).split(QLatin1Char(','));
        bool okX = false, okY = false;
        const double x = pos.size() >= 2 ? pos.at(0).toDouble(&okX) : 0;
        const double y = pos.size() >= 2 ? pos.at(1).toDouble(&okY) : 0;
        if (okX && okY) {
            a.insert(QStringLiteral("x"), x);
            a.insert(QStringLiteral("y"), y);
        }
        // A node's own color wins; fillcolor only moves into its place when there is none.
        if (a.contains(QStringLiteral("fillcolor")) && !a.contains(QStringLiteral("color")))
            a.insert(QStringLiteral("color"), a.take(QStringLiteral("fillcolor")));
        // These pointers stay valid because nothing is added to graph->nodes after this point;
        // adding a node could move the maps they point to.
        nodeAttributes.push_back(&a);
    }
    for (ImportedGraph::Edge& edge : graph->edges)
        edgeAttributes.push_back(&edge.attributes);
    typeColumns(nodeAttributes);
    typeColumns(edgeAttributes);
    // typeColumns turned the coordinates into text and typed them again, so whole numbers such as
    // 72 may have come back as another type. This makes x and y doubles again.
    for (auto* attributes : nodeAttributes) {
        for (const char* key : {"x", "y"}) {
            auto it = attributes->find(QLatin1String(key));
            if (it != attributes->end())
                *it = it->toDouble();
        }
    }

    QVariantMap attributes;
    readDotAttributes(g, g, AGRAPH, &attributes);
    // A list of one element, so each graph attribute gets its type from its own value alone.
    std::vector<QVariantMap*> graphColumn{&attributes};
    typeColumns(graphColumn);
    graph->attributes = attributesJson(attributes);

    unsigned int nextId = 1;
    // Uses the node numbers in index, so it can only run after the nodes have been read.
    readDotSubgraphs(g, index, &nextId, &graph->subgraphs);
    return true;
}
