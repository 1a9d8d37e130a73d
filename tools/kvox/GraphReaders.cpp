// Readers of the foreign graph formats. igraph reads GraphML and GML; a light second pass over
// the same file picks up what igraph's attribute handler drops (declared attribute types, yEd's
// node graphics, GML graphics blocks).
#include "GraphImport.h"

#include "Graph.h"
#include "PluginProgress.h"
#include "SafeXml.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextStream>
#include <QXmlStreamReader>

#include <igraph.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <type_traits>

namespace {

// igraph reports errors through a global handler; this one keeps the reason for our message.
std::string g_igraphError;

void keepIgraphError(const char* reason, const char* file, int line, igraph_error_t code)
{
    Q_UNUSED(file);
    Q_UNUSED(line);
    IGRAPH_FINALLY_FREE();
    g_igraphError = reason ? reason : igraph_strerror(code);
}

void ignoreIgraphWarning(const char*, const char*, int) {}

class IgraphSession {
public:
    IgraphSession()
    {
        igraph_set_attribute_table(&igraph_cattribute_table);
        _previousError = igraph_set_error_handler(keepIgraphError);
        _previousWarning = igraph_set_warning_handler(ignoreIgraphWarning);
        g_igraphError.clear();
    }
    ~IgraphSession()
    {
        igraph_set_error_handler(_previousError);
        igraph_set_warning_handler(_previousWarning);
    }
    static QString lastError() { return QString::fromStdString(g_igraphError); }

private:
    igraph_error_handler_t* _previousError;
    igraph_warning_handler_t* _previousWarning;
};

class IgraphGraph {
public:
    ~IgraphGraph()
    {
        if (valid)
            igraph_destroy(&graph);
    }
    igraph_t graph;
    bool valid = false;
};

bool readWholeFile(const QString& path, QByteArray* data, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot read: %2").arg(path, file.errorString());
        return false;
    }
    *data = file.readAll();
    return true;
}

int lineOfOffset(const QByteArray& data, int offset)
{
    return data.left(offset).count('\n') + 1;
}

QVariant numberValue(double value, bool integral)
{
    if (std::isnan(value))
        return QVariant();
    if (integral && std::floor(value) == value && std::fabs(value) <= std::numeric_limits<int>::max())
        return int(value);
    return value;
}

enum class DeclaredType { Unknown, Integer, Real };

// Copies igraph's attributes of one kind (vertex or edge) into the imported elements.
template <typename Element>
void copyAttributes(const igraph_t* graph, bool vertices, const QMap<QString, DeclaredType>& declared,
                    std::vector<Element>& elements)
{
    igraph_strvector_t names;
    igraph_vector_int_t types;
    igraph_strvector_init(&names, 0);
    igraph_vector_int_init(&types, 0);
    if (vertices)
        igraph_cattribute_list(graph, nullptr, nullptr, &names, &types, nullptr, nullptr);
    else
        igraph_cattribute_list(graph, nullptr, nullptr, nullptr, nullptr, &names, &types);
    for (igraph_integer_t a = 0; a < igraph_strvector_size(&names); ++a) {
        const char* rawName = igraph_strvector_get(&names, a);
        const QString name = QString::fromUtf8(rawName);
        const int type = VECTOR(types)[a];
        const bool integral = declared.value(name) == DeclaredType::Integer;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            QVariant value;
            if (type == IGRAPH_ATTRIBUTE_NUMERIC) {
                value = numberValue(vertices ? VAN(graph, rawName, i) : EAN(graph, rawName, i), integral);
            } else if (type == IGRAPH_ATTRIBUTE_STRING) {
                const QString text = QString::fromUtf8(vertices ? VAS(graph, rawName, i) : EAS(graph, rawName, i));
                if (!text.isEmpty())
                    value = text;
            } else if (type == IGRAPH_ATTRIBUTE_BOOLEAN) {
                value = bool(vertices ? VAB(graph, rawName, i) : EAB(graph, rawName, i));
            }
            if (value.isValid())
                elements[i].attributes.insert(name, value);
        }
    }
    igraph_strvector_destroy(&names);
    igraph_vector_int_destroy(&types);
}

void copyStructure(const igraph_t* graph, ImportedGraph* imported)
{
    imported->directed = igraph_is_directed(graph);
    imported->nodes.resize(igraph_vcount(graph));
    imported->edges.resize(igraph_ecount(graph));
    for (igraph_integer_t e = 0; e < igraph_ecount(graph); ++e) {
        igraph_integer_t from = 0, to = 0;
        igraph_edge(graph, e, &from, &to);
        imported->edges[e].source = int(from);
        imported->edges[e].target = int(to);
    }
    if (igraph_cattribute_has_attr(graph, IGRAPH_ATTRIBUTE_GRAPH, "name")
        && igraph_cattribute_GAS(graph, "name"))
        imported->name = QString::fromUtf8(GAS(graph, "name"));
}

// Moves the identifier attribute igraph made from the file's ids into Node::id.
void takeIds(ImportedGraph* graph, const char* prefix)
{
    for (std::size_t i = 0; i < graph->nodes.size(); ++i) {
        ImportedGraph::Node& node = graph->nodes[i];
        const QVariant id = node.attributes.take(QStringLiteral("id"));
        node.id = id.isValid() ? id.toString() : QString::fromLatin1(prefix) + QString::number(i);
    }
    for (ImportedGraph::Edge& edge : graph->edges)
        edge.attributes.remove(QStringLiteral("id"));
}

QString colorName(const QString& text)
{
    const QColor color(text.trimmed());
    if (!color.isValid())
        return QString();
    return color.alpha() == 255 ? color.name(QColor::HexRgb) : color.name(QColor::HexArgb);
}

// Gephi's r, g, b; igraph's and networkx's "name"; colour names; ids as labels.
void normaliseConventional(ImportedGraph* graph)
{
    auto number = [](const QVariant& v, double* out) {
        bool ok = false;
        *out = v.toDouble(&ok);
        return ok && (v.type() == QVariant::Int || v.type() == QVariant::Double);
    };
    for (ImportedGraph::Node& node : graph->nodes) {
        QVariantMap& a = node.attributes;
        double r, g, b;
        if (!a.contains(QStringLiteral("color")) && number(a.value(QStringLiteral("r")), &r)
            && number(a.value(QStringLiteral("g")), &g) && number(a.value(QStringLiteral("b")), &b)) {
            a.insert(QStringLiteral("color"), QColor(int(r), int(g), int(b)).name());
            a.remove(QStringLiteral("r"));
            a.remove(QStringLiteral("g"));
            a.remove(QStringLiteral("b"));
        }
        if (!a.contains(QStringLiteral("label")) && a.value(QStringLiteral("name")).type() == QVariant::String)
            a.insert(QStringLiteral("label"), a.take(QStringLiteral("name")));
        if (!a.contains(QStringLiteral("label")))
            a.insert(QStringLiteral("label"), node.id);
    }
    for (std::size_t i = 0; i < graph->nodes.size() + graph->edges.size(); ++i) {
        QVariantMap& a = i < graph->nodes.size() ? graph->nodes[i].attributes
                                                 : graph->edges[i - graph->nodes.size()].attributes;
        auto color = a.find(QStringLiteral("color"));
        if (color != a.end()) {
            const QString name = colorName(color->toString());
            // Not a colour (a class name, say): kept under another name, since graph.kvo's
            // "color" must be one.
            if (name.isEmpty())
                a.insert(QStringLiteral("colorText"), a.take(QStringLiteral("color")));
            else
                *color = name;
        }
        for (const char* key : {"x", "y", "size"}) {
            auto it = a.find(QLatin1String(key));
            double value;
            if (it != a.end() && !number(*it, &value))
                a.erase(it);
            else if (it != a.end())
                *it = value;
        }
    }
}

// ---- GraphML ----

struct YedGraphics {
    bool hasGeometry = false;
    double x = 0, y = 0, width = 0, height = 0;
    QString fill;
    QString label;
};

struct GraphMlExtras {
    QMap<QString, DeclaredType> nodeTypes;
    QMap<QString, DeclaredType> edgeTypes;
    QMap<QString, YedGraphics> yed; // by node id
};

GraphMlExtras scanGraphMl(const QByteArray& data)
{
    GraphMlExtras extras;
    QXmlStreamReader xml(data);
    QString nodeId;
    bool inLabel = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringRef name = xml.name();
            const QXmlStreamAttributes attributes = xml.attributes();
            if (name == QLatin1String("key") && attributes.hasAttribute(QLatin1String("attr.name"))) {
                const QString type = attributes.value(QLatin1String("attr.type")).toString();
                const DeclaredType declared = (type == QLatin1String("int") || type == QLatin1String("long"))
                    ? DeclaredType::Integer
                    : (type == QLatin1String("float") || type == QLatin1String("double")) ? DeclaredType::Real
                                                                                            : DeclaredType::Unknown;
                const QString target = attributes.value(QLatin1String("for")).toString();
                const QString attrName = attributes.value(QLatin1String("attr.name")).toString();
                if (target == QLatin1String("node") || target == QLatin1String("all"))
                    extras.nodeTypes.insert(attrName, declared);
                if (target == QLatin1String("edge") || target == QLatin1String("all"))
                    extras.edgeTypes.insert(attrName, declared);
            } else if (name == QLatin1String("node")) {
                nodeId = attributes.value(QLatin1String("id")).toString();
            } else if (!nodeId.isEmpty() && name == QLatin1String("Geometry")) {
                YedGraphics& g = extras.yed[nodeId];
                g.hasGeometry = true;
                g.x = attributes.value(QLatin1String("x")).toDouble();
                g.y = attributes.value(QLatin1String("y")).toDouble();
                g.width = attributes.value(QLatin1String("width")).toDouble();
                g.height = attributes.value(QLatin1String("height")).toDouble();
            } else if (!nodeId.isEmpty() && name == QLatin1String("Fill")) {
                if (attributes.value(QLatin1String("transparent")) != QLatin1String("true"))
                    extras.yed[nodeId].fill = attributes.value(QLatin1String("color")).toString();
            } else if (!nodeId.isEmpty() && name == QLatin1String("NodeLabel")) {
                inLabel = extras.yed[nodeId].label.isEmpty();
            } else {
                inLabel = false; // text after nested elements of a label is not the label
            }
        } else if (xml.isCharacters() && inLabel) {
            extras.yed[nodeId].label += xml.text().toString();
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("node"))
                nodeId.clear();
            inLabel = false;
        }
    }
    return extras;
}

// ---- GML ----

struct GmlGraphics {
    bool hasX = false, hasY = false;
    double x = 0, y = 0, w = 0, h = 0;
    QString fill;
};

struct GmlExtras {
    QMap<QString, DeclaredType> nodeTypes;
    QMap<QString, DeclaredType> edgeTypes;
    std::vector<GmlGraphics> graphics; // by node position
};

class GmlScanner {
public:
    explicit GmlScanner(const QByteArray& data) : _data(data) {}

    GmlExtras scan()
    {
        GmlExtras extras;
        // Looks for graph [ node [ ... ] edge [ ... ] ] at any depth of the top level.
        while (skipSpace()) {
            const QByteArray key = readKey();
            if (key.isEmpty())
                return extras;
            if (key == "graph" && skipSpace() && peek() == '[') {
                ++_pos;
                scanGraph(&extras);
                return extras;
            }
            skipValue();
        }
        return extras;
    }

private:
    enum class Literal { None, Integer, Real, String, List };

    void scanGraph(GmlExtras* extras)
    {
        while (skipSpace() && peek() != ']') {
            const QByteArray key = readKey();
            if (key.isEmpty())
                return;
            if ((key == "node" || key == "edge") && skipSpace() && peek() == '[') {
                ++_pos;
                scanElement(key == "node", extras);
            } else {
                skipValue();
            }
        }
    }

    void scanElement(bool isNode, GmlExtras* extras)
    {
        GmlGraphics graphics;
        QMap<QString, DeclaredType>& types = isNode ? extras->nodeTypes : extras->edgeTypes;
        while (skipSpace() && peek() != ']') {
            const QByteArray key = readKey();
            if (key.isEmpty())
                return;
            if (key == "graphics" && skipSpace() && peek() == '[') {
                ++_pos;
                scanGraphics(&graphics);
                continue;
            }
            const Literal literal = skipValue();
            const QString name = QString::fromUtf8(key);
            if (literal == Literal::Real)
                types.insert(name, DeclaredType::Real);
            else if (literal == Literal::Integer && !types.contains(name))
                types.insert(name, DeclaredType::Integer);
        }
        ++_pos;
        if (isNode)
            extras->graphics.push_back(graphics);
    }

    void scanGraphics(GmlGraphics* graphics)
    {
        while (skipSpace() && peek() != ']') {
            const QByteArray key = readKey();
            if (key.isEmpty())
                return;
            const int start = _pos;
            const Literal literal = skipValue();
            const QByteArray value = _data.mid(start, _pos - start).trimmed();
            const bool number = literal == Literal::Integer || literal == Literal::Real;
            if (key == "x" && number) {
                graphics->x = value.toDouble();
                graphics->hasX = true;
            } else if (key == "y" && number) {
                graphics->y = value.toDouble();
                graphics->hasY = true;
            } else if (key == "w" && number) {
                graphics->w = value.toDouble();
            } else if (key == "h" && number) {
                graphics->h = value.toDouble();
            } else if (key == "fill" && literal == Literal::String) {
                graphics->fill = QString::fromUtf8(value.mid(1, value.size() - 2));
            }
        }
        ++_pos;
    }

    char peek() const { return _pos < _data.size() ? _data.at(_pos) : '\0'; }

    // Skips blanks and # comments; false at the end.
    bool skipSpace()
    {
        while (_pos < _data.size()) {
            const char c = _data.at(_pos);
            if (c == '#') {
                while (_pos < _data.size() && _data.at(_pos) != '\n')
                    ++_pos;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++_pos;
            } else {
                return true;
            }
        }
        return false;
    }

    QByteArray readKey()
    {
        const int start = _pos;
        while (_pos < _data.size() && (std::isalnum(uchar(_data.at(_pos))) || _data.at(_pos) == '_'))
            ++_pos;
        return _data.mid(start, _pos - start);
    }

    Literal skipValue()
    {
        if (!skipSpace())
            return Literal::None;
        const char c = peek();
        if (c == '"') {
            const int end = _data.indexOf('"', _pos + 1);
            _pos = end < 0 ? _data.size() : end + 1;
            return Literal::String;
        }
        if (c == '[') {
            int depth = 0;
            while (_pos < _data.size()) {
                const char d = _data.at(_pos++);
                if (d == '"') {
                    const int end = _data.indexOf('"', _pos);
                    _pos = end < 0 ? _data.size() : end + 1;
                } else if (d == '[') {
                    ++depth;
                } else if (d == ']' && --depth == 0) {
                    break;
                }
            }
            return Literal::List;
        }
        const int start = _pos;
        while (_pos < _data.size() && !std::isspace(uchar(_data.at(_pos))) && _data.at(_pos) != ']')
            ++_pos;
        const QByteArray token = _data.mid(start, _pos - start);
        if (token.isEmpty()) {
            ++_pos; // a stray character; move on
            return Literal::None;
        }
        return token.contains('.') || token.contains('e') || token.contains('E') ? Literal::Real : Literal::Integer;
    }

    const QByteArray& _data;
    int _pos = 0;
};

// ---- CSV ----

QStringList splitCsvLine(const QString& line, QChar delimiter)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.trimmed().isEmpty()) {
            field.clear();
            quoted = true;
        } else if (delimiter.isSpace() ? c.isSpace() : c == delimiter) {
            if (!(delimiter.isSpace() && field.isEmpty()))
                fields << field.trimmed();
            field.clear();
        } else {
            field += c;
        }
    }
    if (!(delimiter.isSpace() && field.isEmpty()))
        fields << field.trimmed();
    return fields;
}

QChar guessDelimiter(const QString& line)
{
    int best = 0;
    QChar delimiter = QLatin1Char(' ');
    for (QChar candidate : {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t')}) {
        const int count = line.count(candidate);
        if (count > best) {
            best = count;
            delimiter = candidate;
        }
    }
    return delimiter;
}

QVariant typedCsvValue(const QString& text, const QString& columnType)
{
    if (text.isEmpty())
        return QVariant();
    if (columnType == QLatin1String("int"))
        return text.toInt();
    if (columnType == QLatin1String("double"))
        return text.toDouble();
    if (columnType == QLatin1String("bool"))
        return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return text;
}

QString csvColumnType(const QStringList& values)
{
    bool allInt = true, allNumber = true, allBool = true, any = false;
    for (const QString& v : values) {
        if (v.isEmpty())
            continue;
        any = true;
        bool ok = false;
        v.toInt(&ok);
        allInt = allInt && ok;
        v.toDouble(&ok);
        allNumber = allNumber && ok;
        allBool = allBool
            && (v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
                || v.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
    }
    if (!any)
        return QStringLiteral("string");
    return allInt ? QStringLiteral("int") : allNumber ? QStringLiteral("double") : allBool ? QStringLiteral("bool") : QStringLiteral("string");
}

} // namespace

bool ImportedGraph::hasCoordinates() const
{
    for (const Node& node : nodes) {
        if (node.attributes.value(QStringLiteral("x")).type() != QVariant::Double
            || node.attributes.value(QStringLiteral("y")).type() != QVariant::Double)
            return false;
    }
    return true;
}

GraphFormat graphFormatForFile(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("graphml") || suffix == QLatin1String("xml"))
        return GraphFormat::GraphML;
    if (suffix == QLatin1String("gml"))
        return GraphFormat::GML;
    if (suffix == QLatin1String("json") || suffix == QLatin1String("kvo"))
        return GraphFormat::Json;
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("tsv") || suffix == QLatin1String("txt")
        || suffix == QLatin1String("edgelist"))
        return GraphFormat::Csv;
    return GraphFormat::Unknown;
}

QString graphFormatName(GraphFormat format)
{
    switch (format) {
    case GraphFormat::GraphML:
        return QStringLiteral("GraphML");
    case GraphFormat::GML:
        return QStringLiteral("GML");
    case GraphFormat::Json:
        return QStringLiteral("node-link JSON");
    case GraphFormat::Csv:
        return QStringLiteral("CSV edge list");
    case GraphFormat::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

namespace {

bool readGraphMl(const QString& path, ImportedGraph* graph, QString* error, QStringList* notes)
{
    Q_UNUSED(notes);
    QByteArray data;
    if (!readWholeFile(path, &data, error))
        return false;
    SafeXml::Refusal refusal;
    if (!SafeXml::check(data, &refusal)) {
        *error = QStringLiteral("%1:%2: %3").arg(path).arg(refusal.line).arg(refusal.reason);
        return false;
    }
    const GraphMlExtras extras = scanGraphMl(data);

    IgraphSession session;
    IgraphGraph g;
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file) {
        *error = QStringLiteral("%1: cannot read").arg(path);
        return false;
    }
    const igraph_error_t status = igraph_read_graph_graphml(&g.graph, file, 0);
    std::fclose(file);
    if (status != IGRAPH_SUCCESS) {
        *error = QStringLiteral("%1: not a GraphML graph igraph can read: %2").arg(path, IgraphSession::lastError());
        return false;
    }
    g.valid = true;
    copyStructure(&g.graph, graph);
    copyAttributes(&g.graph, true, extras.nodeTypes, graph->nodes);
    copyAttributes(&g.graph, false, extras.edgeTypes, graph->edges);
    takeIds(graph, "n");

    for (ImportedGraph::Node& node : graph->nodes) {
        const auto it = extras.yed.constFind(node.id);
        if (it == extras.yed.constEnd())
            continue;
        // yEd stores the top-left corner of the node's box.
        if (it->hasGeometry) {
            node.attributes.insert(QStringLiteral("x"), it->x + it->width / 2);
            node.attributes.insert(QStringLiteral("y"), it->y + it->height / 2);
            node.attributes.insert(QStringLiteral("size"), std::max(it->width, it->height));
        }
        if (!it->fill.isEmpty())
            node.attributes.insert(QStringLiteral("color"), it->fill);
        if (!it->label.trimmed().isEmpty())
            node.attributes.insert(QStringLiteral("label"), it->label.trimmed());
    }
    return true;
}

bool readGml(const QString& path, ImportedGraph* graph, QString* error, QStringList* notes)
{
    Q_UNUSED(notes);
    QByteArray data;
    if (!readWholeFile(path, &data, error))
        return false;
    IgraphSession session;
    IgraphGraph g;
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file) {
        *error = QStringLiteral("%1: cannot read").arg(path);
        return false;
    }
    const igraph_error_t status = igraph_read_graph_gml(&g.graph, file);
    std::fclose(file);
    if (status != IGRAPH_SUCCESS) {
        *error = QStringLiteral("%1: not a GML graph igraph can read: %2").arg(path, IgraphSession::lastError());
        return false;
    }
    g.valid = true;
    const GmlExtras extras = GmlScanner(data).scan();
    copyStructure(&g.graph, graph);
    copyAttributes(&g.graph, true, extras.nodeTypes, graph->nodes);
    copyAttributes(&g.graph, false, extras.edgeTypes, graph->edges);
    for (ImportedGraph::Node& node : graph->nodes) {
        const QVariant id = node.attributes.value(QStringLiteral("id"));
        node.attributes.insert(QStringLiteral("id"), id.isValid() ? QVariant(id.toString()) : QVariant());
    }
    takeIds(graph, "");
    if (extras.graphics.size() == graph->nodes.size()) {
        for (std::size_t i = 0; i < graph->nodes.size(); ++i) {
            const GmlGraphics& graphics = extras.graphics[i];
            QVariantMap& a = graph->nodes[i].attributes;
            if (graphics.hasX && graphics.hasY) {
                a.insert(QStringLiteral("x"), graphics.x);
                a.insert(QStringLiteral("y"), graphics.y);
            }
            if (graphics.w > 0 && !a.contains(QStringLiteral("size")))
                a.insert(QStringLiteral("size"), std::max(graphics.w, graphics.h));
            if (!graphics.fill.isEmpty() && !a.contains(QStringLiteral("color")))
                a.insert(QStringLiteral("color"), graphics.fill);
        }
    }
    return true;
}

// What the host holds, as an import: every value that is not its type's zero value (an absent
// attribute reads as exactly that), the ids the file gave, the whole graph's description.
void copySubgraphs(const kvo::Graph* root, const kvo::Graph* parent, std::vector<ImportedGraph::SubGraph>* out)
{
    for (const kvo::Graph* sub : parent->subGraphs()) {
        ImportedGraph::SubGraph copy;
        copy.id = sub->getId();
        copy.name = QString::fromStdString(sub->getName());
        for (kvo::node n : sub->nodes())
            copy.nodes.push_back(int(root->nodePos(n)));
        copySubgraphs(root, sub, &copy.subgraphs);
        out->push_back(copy);
    }
}

template <typename P>
void copyValues(P* property, const kvo::Graph* graph, ImportedGraph* imported)
{
    const QString name = QString::fromStdString(property->getName());
    const auto value = [](const typename P::ValueType& v) -> QVariant {
        if constexpr (std::is_same_v<typename P::ValueType, std::string>)
            return QString::fromStdString(v);
        else if constexpr (std::is_same_v<typename P::ValueType, kvo::Color>)
            return QString::fromStdString(v.toString());
        else
            return v;
    };
    for (std::size_t i = 0; i < graph->nodes().size(); ++i) {
        const auto& v = property->getNodeValue(graph->nodes()[i]);
        if (!(v == typename P::ValueType{}))
            imported->nodes[i].attributes.insert(name, value(v));
    }
    for (std::size_t i = 0; i < graph->edges().size(); ++i) {
        const auto& v = property->getEdgeValue(graph->edges()[i]);
        if (!(v == typename P::ValueType{}))
            imported->edges[i].attributes.insert(name, value(v));
    }
}

void copyGraph(kvo::Graph* graph, ImportedGraph* imported)
{
    imported->name = QString::fromStdString(graph->getName());
    imported->directed = graph->isDirected();
    imported->multigraph = graph->isMultigraph();
    imported->attributes = QString::fromStdString(graph->getAttributes());
    imported->nodes.resize(graph->nodes().size());
    for (kvo::edge e : graph->edges())
        imported->edges.push_back({int(graph->nodePos(graph->source(e))), int(graph->nodePos(graph->target(e))), {}});

    // The host keeps ids other than 0, 1, 2... in a property "id", as saving uses it.
    kvo::PropertyInterface* ids = graph->getProperty("id");
    QSet<QString> seen;
    for (std::size_t i = 0; ids && i < imported->nodes.size(); ++i) {
        imported->nodes[i].id = QString::fromStdString(ids->getNodeStringValue(graph->nodes()[i]));
        if (seen.contains(imported->nodes[i].id)
            || (ids->type() != kvo::PropertyType::Integer && ids->type() != kvo::PropertyType::String))
            ids = nullptr;
        seen.insert(imported->nodes[i].id);
    }
    if (!ids) {
        for (std::size_t i = 0; i < imported->nodes.size(); ++i)
            imported->nodes[i].id = QString::number(i);
    }
    for (const std::string& name : graph->getProperties()) {
        kvo::PropertyInterface* p = graph->getProperty(name);
        switch (p->type()) {
        case kvo::PropertyType::Boolean: copyValues(static_cast<kvo::BooleanProperty*>(p), graph, imported); break;
        case kvo::PropertyType::Integer: copyValues(static_cast<kvo::IntegerProperty*>(p), graph, imported); break;
        case kvo::PropertyType::Double: copyValues(static_cast<kvo::DoubleProperty*>(p), graph, imported); break;
        case kvo::PropertyType::String: copyValues(static_cast<kvo::StringProperty*>(p), graph, imported); break;
        case kvo::PropertyType::Color: copyValues(static_cast<kvo::ColorProperty*>(p), graph, imported); break;
        case kvo::PropertyType::Position:
            // Only the layout is a position: the host reads x and y into it, and nothing else.
            for (std::size_t i = 0; i < imported->nodes.size(); ++i) {
                const kvo::Coord& c = static_cast<kvo::LayoutProperty*>(p)->getNodeValue(graph->nodes()[i]);
                imported->nodes[i].attributes.insert(QStringLiteral("x"), c.x);
                imported->nodes[i].attributes.insert(QStringLiteral("y"), c.y);
            }
            break;
        }
    }
    copySubgraphs(graph, graph, &imported->subgraphs);
}

// Read by the host's own reader, so that an import holds what a study's graph.kvo would and
// refuses what the program refuses, for the same reason.
bool readNodeLinkJson(const QString& path, ImportedGraph* graph, QString* error, QStringList* notes)
{
    Q_UNUSED(notes);
    kvo::SimplePluginProgress progress;
    const std::string local = QFile::encodeName(path).toStdString();
    std::unique_ptr<kvo::Graph> loaded(kvo::loadGraph(local, &progress));
    if (!loaded) {
        QString reason = QString::fromStdString(progress.getError());
        reason.remove(QStringLiteral("Cannot load the graph %1: ").arg(QString::fromStdString(local)));
        *error = QStringLiteral("%1: %2").arg(path, reason);
        return false;
    }
    copyGraph(loaded.get(), graph);
    return true;
}

bool readCsvEdgeList(const QString& path, ImportedGraph* graph, QString* error, QStringList* notes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("%1: cannot read: %2").arg(path, file.errorString());
        return false;
    }
    QTextStream in(&file);
    in.setCodec("UTF-8");
    struct Row {
        int line;
        QStringList fields;
    };
    std::vector<Row> rows;
    QChar delimiter;
    bool delimiterKnown = false;
    for (int line = 1; !in.atEnd(); ++line) {
        const QString text = in.readLine();
        if (text.trimmed().isEmpty() || text.trimmed().startsWith(QLatin1Char('#')))
            continue;
        if (!delimiterKnown) {
            delimiter = guessDelimiter(text);
            delimiterKnown = true;
        }
        rows.push_back({line, splitCsvLine(text, delimiter)});
    }
    if (rows.empty()) {
        *error = QStringLiteral("%1: no edge in the file").arg(path);
        return false;
    }

    static const QStringList endNames = {QStringLiteral("source"), QStringLiteral("target"), QStringLiteral("from"),
                                         QStringLiteral("to"), QStringLiteral("node1"), QStringLiteral("node2"),
                                         QStringLiteral("src"), QStringLiteral("dst"), QStringLiteral("u"),
                                         QStringLiteral("v")};
    QStringList columns;
    std::size_t first = 0;
    const QStringList& head = rows.front().fields;
    if (head.size() >= 2 && endNames.contains(head.at(0).toLower()) && endNames.contains(head.at(1).toLower())) {
        columns = head;
        first = 1;
    } else {
        columns << QStringLiteral("source") << QStringLiteral("target");
        for (int c = 2; c < head.size(); ++c)
            columns << (c == 2 ? QStringLiteral("weight") : QStringLiteral("column%1").arg(c + 1));
    }
    for (QString& column : columns) {
        const QString lower = column.toLower();
        if (lower == QLatin1String("label") || lower == QLatin1String("weight") || lower == QLatin1String("color"))
            column = lower;
    }

    std::vector<QStringList> values(columns.size());
    for (std::size_t r = first; r < rows.size(); ++r) {
        const Row& row = rows[r];
        if (row.fields.size() < 2 || row.fields.at(0).isEmpty() || row.fields.at(1).isEmpty()) {
            *error = QStringLiteral("%1:%2: an edge needs a source and a target").arg(path).arg(row.line);
            return false;
        }
        if (row.fields.size() > columns.size()) {
            *error = QStringLiteral("%1:%2: %3 fields where the first line has %4")
                         .arg(path).arg(row.line).arg(row.fields.size()).arg(columns.size());
            return false;
        }
        for (int c = 0; c < row.fields.size(); ++c)
            values[c] << row.fields.at(c);
    }
    QStringList types;
    for (const QStringList& column : values)
        types << csvColumnType(column);

    QHash<QString, int> index;
    auto nodeIndex = [&](const QString& id) {
        auto it = index.find(id);
        if (it != index.end())
            return *it;
        graph->nodes.push_back({id, {}});
        return *index.insert(id, int(graph->nodes.size()) - 1);
    };
    int directedRows = 0, typedRows = 0;
    for (std::size_t r = first; r < rows.size(); ++r) {
        const QStringList& fields = rows[r].fields;
        ImportedGraph::Edge edge;
        edge.source = nodeIndex(fields.at(0));
        edge.target = nodeIndex(fields.at(1));
        for (int c = 2; c < fields.size(); ++c) {
            const QString lower = columns.at(c).toLower();
            if (lower == QLatin1String("type")) {
                ++typedRows;
                directedRows += fields.at(c).compare(QLatin1String("directed"), Qt::CaseInsensitive) == 0;
            } else if (lower != QLatin1String("id")) {
                const QVariant value = typedCsvValue(fields.at(c), types.at(c));
                if (value.isValid())
                    edge.attributes.insert(columns.at(c), value);
            }
        }
        graph->edges.push_back(edge);
    }
    graph->directed = typedRows > 0 && directedRows == typedRows;
    if (first == 0 && head.size() > 2)
        notes->append(QStringLiteral("%1: no header line; the third column was read as \"weight\"").arg(path));
    return true;
}

} // namespace

bool readGraphFile(const QString& path, GraphFormat format, ImportedGraph* graph, QString* error, QStringList* notes)
{
    QStringList ignored;
    if (!notes)
        notes = &ignored;
    bool ok = false;
    switch (format) {
    case GraphFormat::GraphML:
        ok = readGraphMl(path, graph, error, notes);
        break;
    case GraphFormat::GML:
        ok = readGml(path, graph, error, notes);
        break;
    case GraphFormat::Json:
        ok = readNodeLinkJson(path, graph, error, notes);
        break;
    case GraphFormat::Csv:
        ok = readCsvEdgeList(path, graph, error, notes);
        break;
    case GraphFormat::Unknown:
        *error = QStringLiteral("%1: unknown graph format (use .graphml, .gml, .json or .csv)").arg(path);
        return false;
    }
    if (!ok)
        return false;
    if (graph->nodes.empty()) {
        *error = QStringLiteral("%1: the graph has no node").arg(path);
        return false;
    }
    normaliseConventional(graph);
    return true;
}
