// Readers of the foreign graph formats. igraph reads GraphML and GML; a light second pass over
// the same file picks up what igraph's attribute handler drops (declared attribute types, yEd's
// node graphics, GML graphics blocks).
#include "GraphReaders.h"

#include "Graph.h"
#include "PluginProgress.h"
#include "SafeXml.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>
#include <QXmlStreamReader>

#include <igraph.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <type_traits>

namespace {

// igraph reports errors through a global handler; this one keeps the reason for our message.
std::string g_igraphError;

// igraph's default handler ends the program. This one returns instead, so the failing igraph call
// hands its status code back to the reader. Since the handler returns, it has to release what
// igraph has on its cleanup stack itself, or the half-built data of the failed read would leak.
void keepIgraphError(const char* reason, const char* file, int line, igraph_error_t code)
{
    Q_UNUSED(file);
    Q_UNUSED(line);
    IGRAPH_FINALLY_FREE();
    g_igraphError = reason ? reason : igraph_strerror(code);
}

void ignoreIgraphWarning(const char*, const char*, int) {}

// Sets igraph up for one read and puts the previous handlers back on every way out of the reader.
// The attribute table has to be installed before a file is read, because without one igraph
// discards the attributes it parses. The table stays installed afterwards; only the two handlers
// are restored.
class IgraphSession {
public:
    IgraphSession()
    {
        igraph_set_attribute_table(&igraph_cattribute_table);
        _previousError = igraph_set_error_handler(keepIgraphError);
        _previousWarning = igraph_set_warning_handler(ignoreIgraphWarning);
        // Clears the reason left by an earlier read, so that lastError() reports on this session's
        // read alone.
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

// Owns an igraph_t that may not have been built yet. Readers set valid only after igraph reports
// success, because igraph_destroy on a graph whose read failed would work on uninitialised memory.
// The destructor frees the graph, so an instance must not be copied: two copies would free it
// twice.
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

} // namespace

// Reads the bytes unchanged, without text mode, so offsets into data are offsets into the file. On
// failure data is left alone and error holds the path with the reason.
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

namespace {

// igraph keeps every number as a double and marks a missing one as NaN, which becomes an invalid
// QVariant that callers leave out. With integral set, 3.0 becomes the int 3, while 3.5 stays a
// double, and so does 3000000000, which does not fit an int.
QVariant numberValue(double value, bool integral)
{
    if (std::isnan(value))
        return QVariant();
    if (integral && std::floor(value) == value && std::fabs(value) <= std::numeric_limits<int>::max())
        return int(value);
    return value;
}

// What the file says about a numeric attribute. Only Integer changes how copyAttributes stores a
// value. Real matters while scanning GML, where it stops a later whole number from marking the
// attribute as Integer.
enum class DeclaredType { Unknown, Integer, Real };

// Copies igraph's attributes of one kind (vertex or edge) into the imported elements.
template <typename Element>
void copyAttributes(const igraph_t* graph, bool vertices, const QMap<QString, DeclaredType>& declared,
                    std::vector<Element>& elements)
{
    // Precondition: copyStructure has already sized elements to the graph's vertex or edge count,
    // since index i here is igraph's own vertex or edge number. Each attribute name is listed once
    // with its type, then its value is read for every element.
    igraph_strvector_t names;
    igraph_vector_int_t types;
    igraph_strvector_init(&names, 0);
    igraph_vector_int_init(&types, 0);
    if (vertices)
        igraph_cattribute_list(graph, nullptr, nullptr, &names, &types, nullptr, nullptr);
    else
        igraph_cattribute_list(graph, nullptr, nullptr, nullptr, nullptr, &names, &types);
    for (igraph_integer_t a = 0; a < igraph_strvector_size(&names); ++a) {
        // The pointer belongs to names, so it is good only until that vector is destroyed below.
        // It is kept raw because igraph's lookup macros want the name in the form igraph stores
        // it.
        const char* rawName = igraph_strvector_get(&names, a);
        const QString name = QString::fromUtf8(rawName);
        const int type = VECTOR(types)[a];
        const bool integral = declared.value(name) == DeclaredType::Integer;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            QVariant value;
            if (type == IGRAPH_ATTRIBUTE_NUMERIC) {
                value = numberValue(vertices ? VAN(graph, rawName, i) : EAN(graph, rawName, i), integral);
            } else if (type == IGRAPH_ATTRIBUTE_STRING) {
                // igraph has no separate mark for a missing string and gives an empty one, so
                // empty strings are treated as absent. A boolean has no such mark either, and
                // false is kept as a value.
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

// Has to run before copyAttributes, which indexes the vectors sized here. Edge ends are stored as
// igraph vertex numbers, and these are also positions in imported->nodes.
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

// The graph's own attributes (the name aside), as igraph read them.
QVariantMap graphAttributes(const igraph_t* graph, ImportedGraph* imported)
{
    // Besides returning the attributes, this sets imported->multigraph when the file carries that
    // flag. All numbers are offered to numberValue as integral, since no declared type is looked
    // up for the graph itself: 2.0 becomes 2 and 2.5 stays as it is.
    igraph_strvector_t names;
    igraph_vector_int_t types;
    igraph_strvector_init(&names, 0);
    igraph_vector_int_init(&types, 0);
    igraph_cattribute_list(graph, &names, &types, nullptr, nullptr, nullptr, nullptr);
    QVariantMap attributes;
    for (igraph_integer_t a = 0; a < igraph_strvector_size(&names); ++a) {
        const char* name = igraph_strvector_get(&names, a);
        switch (VECTOR(types)[a]) {
        case IGRAPH_ATTRIBUTE_NUMERIC: {
            const QVariant value = numberValue(GAN(graph, name), true);
            if (value.isValid())
                attributes.insert(QString::fromUtf8(name), value);
            break;
        }
        case IGRAPH_ATTRIBUTE_STRING: attributes.insert(QString::fromUtf8(name), QString::fromUtf8(GAS(graph, name))); break;
        case IGRAPH_ATTRIBUTE_BOOLEAN: attributes.insert(QString::fromUtf8(name), bool(GAB(graph, name))); break;
        default: break;
        }
    }
    igraph_strvector_destroy(&names);
    igraph_vector_int_destroy(&types);
    // GML's own flags, not attributes of the graph.
    attributes.remove(QStringLiteral("directed"));
    if (attributes.contains(QStringLiteral("multigraph")))
        imported->multigraph = attributes.take(QStringLiteral("multigraph")).toInt() != 0;
    attributes.remove(QStringLiteral("name"));
    return attributes;
}

// &#233;, &#x439; and the five named references, as networkx writes GML strings.
QString decodeCharacterReferences(const QString& text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    static const QRegularExpression reference(QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|amp|lt|gt|quot|apos);"));
    QString out;
    int last = 0;
    // One pass over the original text, so decoded output is not decoded again: "&amp;lt;" becomes
    // "&lt;" and not "<". last marks the end of the previous match, and the text between matches
    // is copied as it stands.
    QRegularExpressionMatchIterator it = reference.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.midRef(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                                          : name.mid(1).toUInt(&ok, 10);
            // Zero, surrogates and values beyond U+10FFFF are not characters, and a number too
            // large for uint leaves ok false. Such references stay in the text as written. For
            // "&#xE9;" the code is 0xE9 and é is appended.
            if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF))
                out += QString::fromUcs4(&code, 1);
            else
                out += m.captured(0);
        } else {
            static const QMap<QString, QString> named = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
            out += named.value(name);
        }
        last = m.capturedEnd();
    }
    out += text.midRef(last);
    return out;
}

// Decodes string values in place. Keys, numbers and booleans are left as they are.
void decodeStrings(QVariantMap& attributes)
{
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        if (it->type() == QVariant::String)
            *it = decodeCharacterReferences(it->toString());
    }
}

// Moves the identifier attribute igraph made from the file's ids into Node::id.
void takeIds(ImportedGraph* graph, const char* prefix)
{
    // A node without an id is named after its position: with the prefix "n" the fourth node
    // becomes "n3", and with an empty prefix "3". The attribute is taken out of the map, so the id
    // is held in one place. Edge ids are dropped.
    for (std::size_t i = 0; i < graph->nodes.size(); ++i) {
        ImportedGraph::Node& node = graph->nodes[i];
        const QVariant id = node.attributes.take(QStringLiteral("id"));
        node.id = id.isValid() ? id.toString() : QString::fromLatin1(prefix) + QString::number(i);
    }
    for (ImportedGraph::Edge& edge : graph->edges)
        edge.attributes.remove(QStringLiteral("id"));
}

// Accepts whatever QColor can parse, names included, and returns one spelling: "red" gives
// "#ff0000", and a colour that is not opaque gets its alpha in front, as #aarrggbb. An empty
// result means that the text is no colour.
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
        // The three channels are merged only if all of them are numbers and no colour is set. r
        // 255, g 128, b 0 give "#ff8000" and the channels disappear; if one is missing, the other
        // two stay as ordinary attributes.
        if (!a.contains(QStringLiteral("color")) && number(a.value(QStringLiteral("r")), &r)
            && number(a.value(QStringLiteral("g")), &g) && number(a.value(QStringLiteral("b")), &b)) {
            a.insert(QStringLiteral("color"), QColor(int(r), int(g), int(b)).name());
            a.remove(QStringLiteral("r"));
            a.remove(QStringLiteral("g"));
            a.remove(QStringLiteral("b"));
        }
        // A string "name" turns into the label only where there is none, so an explicit label wins
        // and the name stays beside it. The id is the last resort, which leaves every node with a
        // label entry after this step.
        if (!a.contains(QStringLiteral("label")) && a.value(QStringLiteral("name")).type() == QVariant::String)
            a.insert(QStringLiteral("label"), a.take(QStringLiteral("name")));
        if (!a.contains(QStringLiteral("label")))
            a.insert(QStringLiteral("label"), node.id);
    }
    // One loop runs over nodes and then edges, since both follow the same rules for colours and
    // numbers. With 3 nodes and 2 edges, i = 3 is the first edge.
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
        // Stored as double even when the file had whole numbers, because hasCoordinates() asks for
        // exactly that type. Anything else under these keys, text for instance, is removed rather
        // than converted.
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
    // Kept apart from the numbers because 0,0 is a valid corner, so zero cannot stand for "no
    // geometry given".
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

// Streams through the document once and remembers which node it is inside. Element names are
// compared without their namespace prefix, so yEd's y:Geometry matches "Geometry". A parse error
// ends the loop and what was gathered so far is returned; whether the file is acceptable is left
// to igraph.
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
            // yEd also writes keys without attr.name for its graphics blocks; they name no
            // attribute and are passed over. A key declared for "all" is recorded for both nodes
            // and edges.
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
                // A transparent fill still carries a colour in the file. Skipping it leaves fill
                // empty, and readGraphMl then leaves the node's colour alone.
                if (attributes.value(QLatin1String("transparent")) != QLatin1String("true"))
                    extras.yed[nodeId].fill = attributes.value(QLatin1String("color")).toString();
            } else if (!nodeId.isEmpty() && name == QLatin1String("NodeLabel")) {
                // Only the first label with text is collected: once it holds something, a further
                // NodeLabel of the same node leaves inLabel false. The reader may deliver text in
                // several pieces, so the characters below are appended.
                inLabel = extras.yed[nodeId].label.isEmpty();
            } else {
                inLabel = false; // text after nested elements of a label is not the label
            }
        } else if (xml.isCharacters() && inLabel) {
            extras.yed[nodeId].label += xml.text().toString();
        } else if (xml.isEndElement()) {
            // Forgetting the id at the end tag also applies to nested nodes: after an inner node
            // closes, graphics further down in the outer node are attributed to none.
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

// Filled by GmlScanner. Each completed node adds one entry to graphics, even if it has no graphics
// block, so that entry i belongs to the i-th node of the file.
struct GmlExtras {
    QMap<QString, DeclaredType> nodeTypes;
    QMap<QString, DeclaredType> edgeTypes;
    std::vector<GmlGraphics> graphics; // by node position
};

// A small forward-only parser that checks little, since readGml runs it only after igraph has
// accepted the file. _pos is the single cursor: each helper leaves it just behind what it
// consumed, and the scan functions are entered just behind an opening bracket.
class GmlScanner {
public:
    explicit GmlScanner(const QByteArray& data) : _data(data) {}

    GmlExtras scan()
    {
        GmlExtras extras;
        // Looks for graph [ node [ ... ] edge [ ... ] ] at any depth of the top level.
        while (skipSpace()) {
            const QByteArray key = readKey();
            // An empty key means that the cursor stands on something that cannot start a key.
            // Returning is essential, because readKey did not advance and the loop could otherwise
            // stay at the same place.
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
        // Nodes and edges may come in any order. Other keys of the graph, such as directed or a
        // comment, are skipped together with their value, however deeply that is nested.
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

    // Derives the types GML does not declare from the literals. An attribute is Integer only if
    // none of its numbers is written as a real: with the values 1, 2.5 and 3 the first sets
    // Integer, the second replaces it with Real, and the third changes nothing because an entry
    // exists.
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
        // Pushed only after the whole element was walked. If an element is abandoned at an
        // unreadable key, the list ends up shorter than the node count, and readGml then applies
        // no graphics rather than shifting them to the wrong nodes.
        if (isNode)
            extras->graphics.push_back(graphics);
    }

    void scanGraphics(GmlGraphics* graphics)
    {
        while (skipSpace() && peek() != ']') {
            const QByteArray key = readKey();
            if (key.isEmpty())
                return;
            // skipValue tells only the kind of the value, so the text is cut out between the
            // cursor positions before and after it. The slice starts with the blanks after the
            // key, hence the trimming.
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
                // The slice of a string still has its quotes: dropping one character at each end
                // turns "#FF0000" in quotes into the bare colour.
                graphics->fill = QString::fromUtf8(value.mid(1, value.size() - 2));
            }
        }
        ++_pos;
    }

    // The zero byte at the end lets callers compare with a bracket or a quote without a check of
    // their own, also when the cursor has been moved beyond the last byte.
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
        // The cast to uchar is needed because isalnum is undefined for negative values, which a
        // plain char can hold for bytes outside ASCII.
        while (_pos < _data.size() && (std::isalnum(uchar(_data.at(_pos))) || _data.at(_pos) == '_'))
            ++_pos;
        return _data.mid(start, _pos - start);
    }

    // Moves behind one value and says what kind it was, without converting it. It relies on GML
    // strings having no escaped quotes: a quote character inside a text is written as a reference,
    // so the next quote always closes the string.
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
                // Strings inside a list are jumped over whole, so a bracket in a label does not
                // count. For [ a "]" b [ c 1 ] ] the depth goes 1, 2, 1, 0 and the cursor stops
                // behind the last bracket.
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
        // A closing bracket ends the token as a blank does, so in "[ id 1]" the value is 1 and the
        // bracket is left for the caller's loop.
        while (_pos < _data.size() && !std::isspace(uchar(_data.at(_pos))) && _data.at(_pos) != ']')
            ++_pos;
        const QByteArray token = _data.mid(start, _pos - start);
        if (token.isEmpty()) {
            ++_pos; // a stray character; move on
            return Literal::None;
        }
        // Decided by spelling and not by value: 2 is Integer, while 2.0 and 1e3 are Real.
        return token.contains('.') || token.contains('e') || token.contains('E') ? Literal::Real : Literal::Integer;
    }

    // A reference, so the bytes must outlive the scanner. readGml keeps them in a local variable
    // for the whole call.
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

// Picks the candidate that occurs most often. A tie goes to the earlier one in the list because
// the comparison is strict, and a line with none of them is split at blanks. "a;b,c;d" has two
// semicolons and one comma, so the semicolon is chosen.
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

} // namespace

// Expects a type that inferredType found for the whole column, so the conversions are not checked
// again. An empty cell gives an invalid QVariant, which callers take as "no attribute", so it does
// not turn into 0 or false.
QVariant typedValue(const QString& text, const QString& columnType)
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

// Finds the narrowest type that fits every non-empty value, trying int, then double, then bool,
// then string. 1 and 2.5 give "double"; 1 and true give "string", since neither the numeric nor
// the boolean test holds for both.
QString inferredType(const QStringList& values)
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
    // Without this a column of empty cells would pass as "int", because no value has cleared any
    // of the flags.
    if (!any)
        return QStringLiteral("string");
    return allInt ? QStringLiteral("int") : allNumber ? QStringLiteral("double") : allBool ? QStringLiteral("bool") : QStringLiteral("string");
}

// Returns compact JSON, or an empty string instead of "{}" if nothing is left. The name is removed
// because ImportedGraph holds it in a field of its own.
QString attributesJson(const QVariantMap& attributes)
{
    QVariantMap kept = attributes;
    kept.remove(QStringLiteral("name"));
    if (kept.isEmpty())
        return QString();
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(kept)).toJson(QJsonDocument::Compact));
}

// True only if every node has both x and y as doubles; one node without them is enough for false.
// An int does not count, so the answer is meaningful after normaliseConventional has converted
// whole numbers.
bool ImportedGraph::hasCoordinates() const
{
    for (const Node& node : nodes) {
        if (node.attributes.value(QStringLiteral("x")).type() != QVariant::Double
            || node.attributes.value(QStringLiteral("y")).type() != QVariant::Double)
            return false;
    }
    return true;
}

namespace {

// One row per format. option is what --format accepts, name is what messages show, and suffixes
// are written in lower case without the dot.
struct FormatInfo {
    GraphFormat format;
    const char* option;
    const char* name;
    QStringList suffixes;
};

// The one table behind lookup by suffix, lookup by option, display names and the help text. A new
// format needs a row here and a case in readGraphFile. The first matching row wins, so a suffix
// should appear in one row only.
const std::vector<FormatInfo>& formats()
{
    static const std::vector<FormatInfo> table = {
        {GraphFormat::GraphML, "graphml", "GraphML", {"graphml", "xml"}},
        {GraphFormat::Gexf, "gexf", "GEXF", {"gexf"}},
        {GraphFormat::GML, "gml", "GML", {"gml"}},
        {GraphFormat::Json, "json", "node-link JSON", {"json", "kvo"}},
        {GraphFormat::Csv, "csv", "edge list", {"csv", "tsv", "txt", "ncol", "edgelist", "edges"}},
        {GraphFormat::Pajek, "pajek", "Pajek", {"net", "paj"}},
        {GraphFormat::Dot, "dot", "DOT", {"dot", "gv"}},
    };
    return table;
}

} // namespace

// Looks at the part after the last dot, in lower case: "Net.GML" is GML. A name without a suffix
// gives Unknown.
GraphFormat graphFormatForFile(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    for (const FormatInfo& info : formats()) {
        if (info.suffixes.contains(suffix))
            return info.format;
    }
    return GraphFormat::Unknown;
}

GraphFormat graphFormatNamed(const QString& option)
{
    for (const FormatInfo& info : formats()) {
        if (option.compare(QLatin1String(info.option), Qt::CaseInsensitive) == 0)
            return info.format;
    }
    return GraphFormat::Unknown;
}

QString graphFormatName(GraphFormat format)
{
    for (const FormatInfo& info : formats()) {
        if (info.format == format)
            return QLatin1String(info.name);
    }
    return QStringLiteral("unknown");
}

QString readableGraphFormats()
{
    // Builds entries such as "GraphML (--format graphml: .graphml, .xml)". Joining with ", ." puts
    // the dot before every suffix but the first, whose dot is in the pattern.
    QStringList list;
    for (const FormatInfo& info : formats())
        list << QStringLiteral("%1 (--format %2: .%3)").arg(QLatin1String(info.name), QLatin1String(info.option),
                                                            info.suffixes.join(QStringLiteral(", .")));
    return list.join(QStringLiteral(", "));
}

namespace {

bool readGraphMl(const QString& path, ImportedGraph* graph, QString* error, QStringList* notes)
{
    Q_UNUSED(notes);
    QByteArray data;
    if (!readWholeFile(path, &data, error))
        return false;
    // The check comes before either parser sees the document, as both scanGraphMl and igraph would
    // otherwise process a file it refuses. The refusal carries the line for the message.
    SafeXml::Refusal refusal;
    if (!SafeXml::check(data, &refusal)) {
        *error = QStringLiteral("%1:%2: %3").arg(path).arg(refusal.line).arg(refusal.reason);
        return false;
    }
    const GraphMlExtras extras = scanGraphMl(data);

    // The session is declared before the graph, so it is destroyed after it: the graph is freed
    // while this session's handlers are still in place.
    IgraphSession session;
    IgraphGraph g;
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file) {
        *error = QStringLiteral("%1: cannot read").arg(path);
        return false;
    }
    // The last argument is the index of the graph inside the file, so only the first one is read.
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
    graph->attributes = attributesJson(graphAttributes(&g.graph, graph));
    // Has to come before the yEd pass, which looks nodes up by the id used in the file.
    takeIds(graph, "n");

    for (ImportedGraph::Node& node : graph->nodes) {
        const auto it = extras.yed.constFind(node.id);
        if (it == extras.yed.constEnd())
            continue;
        // yEd stores the top-left corner of the node's box.
        if (it->hasGeometry) {
            // From corner to centre: x 100 with width 30 gives 115. These inserts, like those for
            // colour and label below, replace values that igraph read under the same names.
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
    // Scans the same bytes that were read at the start. This waits until igraph has accepted the
    // file, so the scanner need not report errors.
    const GmlExtras extras = GmlScanner(data).scan();
    copyStructure(&g.graph, graph);
    copyAttributes(&g.graph, true, extras.nodeTypes, graph->nodes);
    copyAttributes(&g.graph, false, extras.edgeTypes, graph->edges);
    // GML is ASCII: networkx writes every other character as a reference.
    graph->name = decodeCharacterReferences(graph->name);
    for (ImportedGraph::Node& node : graph->nodes)
        decodeStrings(node.attributes);
    for (ImportedGraph::Edge& edge : graph->edges)
        decodeStrings(edge.attributes);
    QVariantMap attributes = graphAttributes(&g.graph, graph);
    // Strings are decoded before they are turned into JSON. Decoding the finished JSON text
    // instead would turn &quot; into a bare quote and break the string that contains it.
    decodeStrings(attributes);
    graph->attributes = attributesJson(attributes);
    for (ImportedGraph::Node& node : graph->nodes) {
        const QVariant id = node.attributes.value(QStringLiteral("id"));
        node.attributes.insert(QStringLiteral("id"), id.isValid() ? QVariant(id.toString()) : QVariant());
    }
    takeIds(graph, "");
    // Graphics are matched to nodes by position alone, so they are used only if the scanner
    // counted as many nodes as igraph did.
    if (extras.graphics.size() == graph->nodes.size()) {
        for (std::size_t i = 0; i < graph->nodes.size(); ++i) {
            const GmlGraphics& graphics = extras.graphics[i];
            QVariantMap& a = graph->nodes[i].attributes;
            // A position needs both coordinates, and it replaces plain x and y attributes of the
            // node. Size and colour yield instead to attributes the node already has. The size is
            // the larger side: w 20 and h 35 give 35.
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

// Pajek, as igraph reads it: vertex labels in "id", coordinates between 0 and 1 in "x" and "y",
// *arcs directed and *edges not (a file with both is directed).
bool readPajek(const QString& path, ImportedGraph* graph, QString* error, QStringList* notes)
{
    Q_UNUSED(notes);
    IgraphSession session;
    IgraphGraph g;
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file) {
        *error = QStringLiteral("%1: cannot read").arg(path);
        return false;
    }
    const igraph_error_t status = igraph_read_graph_pajek(&g.graph, file);
    std::fclose(file);
    if (status != IGRAPH_SUCCESS) {
        *error = QStringLiteral("%1: not a Pajek graph igraph can read: %2").arg(path, IgraphSession::lastError());
        return false;
    }
    g.valid = true;
    copyStructure(&g.graph, graph);
    // No declared types are passed for Pajek, so every number stays a double, whole ones included.
    copyAttributes(&g.graph, true, {}, graph->nodes);
    copyAttributes(&g.graph, false, {}, graph->edges);
    graph->attributes = attributesJson(graphAttributes(&g.graph, graph));
    for (std::size_t i = 0; i < graph->nodes.size(); ++i) {
        QVariantMap& a = graph->nodes[i].attributes;
        // Pajek numbers the vertices from 1; igraph keeps a vertex's label as "name" and as "id".
        const QVariant id = a.take(QStringLiteral("id"));
        const QVariant name = a.take(QStringLiteral("name"));
        // The number is used as id because labels may repeat. The vertex at position 0 becomes
        // "1", as in the file.
        graph->nodes[i].id = QString::number(i + 1);
        a.insert(QStringLiteral("label"), name.isValid() ? name.toString() : id.toString());
    }
    return true;
}

// What the host holds, as an import: every value that is not its type's zero value (an absent
// attribute reads as exactly that), the ids the file gave, the whole graph's description.
void copySubgraphs(const kvo::Graph* root, const kvo::Graph* parent, std::vector<ImportedGraph::SubGraph>* out)
{
    // Node positions are always taken in root, at every depth, so a nested subgraph refers to the
    // same imported->nodes as its parent. That is why root is passed on unchanged while parent
    // descends.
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

// Copies one property to the elements that hold something other than the type's zero value.
// imported->nodes and imported->edges must already be filled in the order of graph->nodes() and
// graph->edges(), as values are matched by position. Strings and colours are converted to QString;
// other types go into the QVariant directly.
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

// Fills structure first, then ids, then properties, because copyValues and the id loop write into
// vectors that must have their final size.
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
    // Ids from the property are accepted only as a whole. A repeated id or a property of another
    // type sets ids to null, which ends the loop, and all nodes are then numbered by position:
    // "a", "b", "a" become "0", "1", "2".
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
                // Written for every node, also at 0,0, unlike the values in copyValues: a node at
                // the origin has a place, and leaving it out would read as a node without
                // coordinates.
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
    // Collects the reason for a failed load, which is the only place where it can be read once
    // loadGraph has returned null.
    kvo::SimplePluginProgress progress;
    const std::string local = QFile::encodeName(path).toStdString();
    std::unique_ptr<kvo::Graph> loaded(kvo::loadGraph(local, &progress));
    if (!loaded) {
        QString reason = QString::fromStdString(progress.getError());
        // The loader's message starts with a sentence naming the file. It is cut off because our
        // own message already begins with the path.
        reason.remove(QStringLiteral("Cannot load the graph %1: ").arg(QString::fromStdString(local)));
        *error = QStringLiteral("%1: %2").arg(path, reason);
        return false;
    }
    copyGraph(loaded.get(), graph);
    return true;
}

// The attributes networkx's write_edgelist puts after the two ends: a Python dict literal of
// strings, numbers, booleans and None, {'weight': 1.5, 'kind': 'ferry'}.
class PythonDict {
public:
    explicit PythonDict(const QString& text) : _text(text) {}

    // Reads pairs until the closing brace and returns false if anything but blanks follows it.
    // None gives an invalid value and the key is left out; a repeated key keeps its last value.
    // After a failure, out may hold the pairs read before it, so the caller must not use them.
    bool read(QVariantMap* out)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return atEnd();
        for (;;) {
            QVariant key, value;
            if (!readValue(&key) || key.type() != QVariant::String || !take(':') || !readValue(&value))
                return false;
            if (value.isValid())
                out->insert(key.toString(), value);
            if (take('}'))
                return atEnd();
            if (!take(','))
                return false;
        }
    }

private:
    void skipSpace()
    {
        while (_pos < _text.size() && _text.at(_pos).isSpace())
            ++_pos;
    }
    // Skips blanks, then consumes c if it is next. Otherwise the cursor stays at the other
    // character, so callers can try one alternative after another.
    bool take(QChar c)
    {
        skipSpace();
        if (_pos < _text.size() && _text.at(_pos) == c) {
            ++_pos;
            return true;
        }
        return false;
    }
    bool atEnd()
    {
        skipSpace();
        return _pos == _text.size();
    }
    // Reads a string or a bare word. Lists, tuples and nested dictionaries are refused, because
    // their opening bracket ends up in a word that is neither a constant nor a number.
    bool readValue(QVariant* value)
    {
        skipSpace();
        if (_pos >= _text.size())
            return false;
        const QChar quote = _text.at(_pos);
        if (quote == QLatin1Char('\'') || quote == QLatin1Char('"'))
            return readString(quote, value);
        int end = _pos;
        while (end < _text.size() && !_text.at(end).isSpace() && _text.at(end) != QLatin1Char(',')
               && _text.at(end) != QLatin1Char('}') && _text.at(end) != QLatin1Char(':'))
            ++end;
        const QString word = _text.mid(_pos, end - _pos);
        _pos = end;
        bool ok = false;
        if (word == QLatin1String("True") || word == QLatin1String("False"))
            *value = word == QLatin1String("True");
        else if (word == QLatin1String("None"))
            *value = QVariant();
        else if (const int i = word.toInt(&ok); ok)
            *value = i;
        else if (const double d = word.toDouble(&ok); ok)
            *value = d;
        else
            return false;
        return true;
    }
    bool readString(QChar quote, QVariant* value)
    {
        QString text;
        for (++_pos; _pos < _text.size(); ++_pos) {
            QChar c = _text.at(_pos);
            if (c == quote) {
                ++_pos;
                *value = text;
                return true;
            }
            if (c == QLatin1Char('\\') && _pos + 1 < _text.size()) {
                c = _text.at(++_pos);
                const int digits = c == QLatin1Char('x') ? 2 : c == QLatin1Char('u') ? 4 : c == QLatin1Char('U') ? 8 : 0;
                if (digits) {
                    bool ok = false;
                    const uint code = _text.mid(_pos + 1, digits).toUInt(&ok, 16);
                    if (!ok || code > 0x10FFFF)
                        return false;
                    text += QString::fromUcs4(&code, 1);
                    // Puts the cursor on the last digit; the loop's own increment then moves past
                    // it. For '\xe9' the cursor goes from x to 9 and next to the closing quote.
                    _pos += digits;
                    continue;
                }
                text += c == QLatin1Char('n') ? QChar('\n') : c == QLatin1Char('t') ? QChar('\t') : c == QLatin1Char('r') ? QChar('\r') : c;
                continue;
            }
            text += c;
        }
        return false;
    }

    // A reference, so the text must outlive the reader. readCsvEdgeList passes a temporary, which
    // works because read() is called in the same expression.
    const QString& _text;
    int _pos = 0;
};

// Works in two passes: first all rows are collected and checked, then nodes and edges are made. A
// column's type depends on all its cells, so no edge can get its attributes before the last line
// was read. A file with a bad line therefore leaves graph untouched.
bool readCsvEdgeList(const QString& path, ImportedGraph* graph, QString* error, QStringList* notes,
                     const std::function<void(double)>& progress)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("%1: cannot read: %2").arg(path, file.errorString());
        return false;
    }
    QTextStream in(&file);
    in.setCodec("UTF-8");
    struct Row {
        // Kept for messages, since blank lines and # comments are skipped and the position in rows
        // does not tell the line in the file.
        int line;
        QStringList fields;
        QVariantMap data; // networkx's {'key': value} after the ends
    };
    std::vector<Row> rows;
    QChar delimiter;
    bool delimiterKnown = false;
    // At least 1, so that the division for progress is defined for an empty file.
    const double size = double(std::max<qint64>(1, file.size()));
    for (int line = 1; !in.atEnd(); ++line) {
        // Most of the time goes into the lines; what is done with them after is quick.
        if (progress && line % 8192 == 0)
            progress(0.9 * double(file.pos()) / size);
        const QString text = in.readLine();
        if (text.trimmed().isEmpty() || text.trimmed().startsWith(QLatin1Char('#')))
            continue;
        QString fields = text;
        QVariantMap data;
        const int brace = text.indexOf(QLatin1Char('{'));
        // The dictionary has to come after the two ends, hence a brace beyond the first column,
        // and has to close the line. 1 2 {'weight': 1.5} splits into the fields "1 2 " and the
        // dictionary.
        if (brace > 0 && text.trimmed().endsWith(QLatin1Char('}'))) {
            fields = text.left(brace);
            if (!PythonDict(text.mid(brace).trimmed()).read(&data)) {
                *error = QStringLiteral("%1:%2: the attributes %3 are not a dictionary of plain values")
                             .arg(path).arg(line).arg(text.mid(brace).trimmed());
                return false;
            }
        }
        if (!delimiterKnown) {
            // Guessed from the first data line and kept for the whole file. The dictionary has
            // been cut off by then, because its commas would otherwise outvote the blanks in a
            // line such as 1 2 {'a': 1, 'b': 2}.
            delimiter = guessDelimiter(fields);
            delimiterKnown = true;
        }
        rows.push_back({line, splitCsvLine(fields, delimiter), data});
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
    // The first line is a header only if both of its first two fields are known names for edge
    // ends; "from,to,cost" is one, "a,b,3" is data. first is then 1, so the header is not read as
    // an edge.
    if (head.size() >= 2 && endNames.contains(head.at(0).toLower()) && endNames.contains(head.at(1).toLower())) {
        columns = head;
        first = 1;
    } else {
        columns << QStringLiteral("source") << QStringLiteral("target");
        // Columns without a header are numbered from 1: the third is "weight", the fourth
        // "column4".
        for (int c = 2; c < head.size(); ++c)
            columns << (c == 2 ? QStringLiteral("weight") : QStringLiteral("column%1").arg(c + 1));
    }
    // These three names have a meaning elsewhere and are looked up in lower case, so "Weight" or
    // "Label" in a header is brought to that form. Other names keep their spelling.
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
        // A shorter row is accepted and just lacks the last attributes. A longer one has values
        // without a column name, so it is refused.
        if (row.fields.size() > columns.size()) {
            *error = QStringLiteral("%1:%2: %3 fields where the first line has %4")
                         .arg(path).arg(row.line).arg(row.fields.size()).arg(columns.size());
            return false;
        }
        for (int c = 0; c < row.fields.size(); ++c)
            values[c] << row.fields.at(c);
    }
    // One entry per column, the two ends included, so that types and columns share their index.
    // The ends are not converted: ids stay text, and "01" and "1" are different nodes.
    QStringList types;
    for (const QStringList& column : values)
        types << inferredType(column);

    QHash<QString, int> index;
    // Returns the position of a node and creates it at its first mention, so nodes are ordered by
    // appearance: the rows a,b and b,c give a 0, b 1, c 2.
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
            // A "type" column gives the direction and is not stored as an attribute; an "id"
            // column is dropped. Every other column becomes an attribute unless the cell is empty.
            if (lower == QLatin1String("type")) {
                ++typedRows;
                directedRows += fields.at(c).compare(QLatin1String("directed"), Qt::CaseInsensitive) == 0;
            } else if (lower != QLatin1String("id")) {
                const QVariant value = typedValue(fields.at(c), types.at(c));
                if (value.isValid())
                    edge.attributes.insert(columns.at(c), value);
            }
        }
        // Inserted after the columns, so a dictionary entry replaces a column value of the same
        // name.
        for (auto it = rows[r].data.constBegin(); it != rows[r].data.constEnd(); ++it)
            edge.attributes.insert(it.key(), it.value());
        graph->edges.push_back(edge);
    }
    // Directed only if there are typed rows and all of them say so. Three typed rows with two
    // "Directed" give an undirected graph, as does a file without types.
    graph->directed = typedRows > 0 && directedRows == typedRows;
    if (first == 0 && head.size() > 2)
        notes->append(QStringLiteral("%1: no header line; the third column was read as \"weight\"").arg(path));
    return true;
}

} // namespace

// The entry point for all formats: it picks the reader, refuses a graph without nodes and brings
// attribute names into the common form. notes may be null, graph and error may not. After false,
// graph may already be partly filled and should be thrown away.
bool readGraphFile(const QString& path, GraphFormat format, ImportedGraph* graph, QString* error, QStringList* notes,
                   bool directed, const std::function<void(double)>& progress)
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
        ok = readCsvEdgeList(path, graph, error, notes, progress);
        // The caller's flag applies to edge lists alone and can only switch direction on; a file
        // whose rows are all typed as directed stays so without it.
        if (ok && directed)
            graph->directed = true;
        break;
    case GraphFormat::Gexf:
        ok = readGexf(path, graph, error, notes);
        break;
    case GraphFormat::Pajek:
        ok = readPajek(path, graph, error, notes);
        break;
    case GraphFormat::Dot:
        ok = readDot(path, graph, error, notes);
        break;
    case GraphFormat::Unknown:
        *error = QStringLiteral("%1: unknown graph format; kvox reads %2").arg(path, readableGraphFormats());
        return false;
    }
    if (!ok)
        return false;
    // Also catches an edge list that has a header and no rows, which its reader accepts.
    if (graph->nodes.empty()) {
        *error = QStringLiteral("%1: the graph has no node").arg(path);
        return false;
    }
    // Runs last and for every format, because it fills in only what is absent: readers must have
    // set their labels and colours by now, or the id would take the label's place.
    normaliseConventional(graph);
    return true;
}
