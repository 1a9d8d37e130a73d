#include "Graph.h"
#include "GraphPrivate.h"
#include "PluginProgress.h"
#include "TextForms.h"

#include <simdjson.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>

// Inlining everything makes sanitizer builds of this file take minutes and gigabytes (and a
// quick build, KORVO_NO_FLATTEN, most of a minute).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__) || defined(KORVO_NO_FLATTEN)
#define KORVO_FLATTEN
#else
#define KORVO_FLATTEN __attribute__((flatten))
#endif

namespace kvo {

// Writes values of a graph being built, whose element ids are 0, 1, 2..., without the checks,
// logging and notification of the setters; build() tells observers once at the end.
struct PropertyFiller {
    template <typename P>
    static void set(P* p, bool isNode, unsigned int id, const typename P::ValueType& value)
    {
        auto& values = isNode ? p->_nodeValues : p->_edgeValues;
        if (id >= values.size()) {
            const std::size_t bound = isNode ? p->getGraph()->d_func()->nodePos.size() : p->getGraph()->d_func()->edgePos.size();
            values.resize(bound, typename P::Slot{isNode ? p->_nodeDefault : p->_edgeDefault});
        }
        values[id].value = value;
    }
};

namespace {

namespace dom = simdjson::dom;
using dom::element_type;

// A failure with the sentence a user reads.
struct LoadError {
    std::string reason;
};

[[noreturn]] void fail(const std::string& reason)
{
    throw LoadError{reason};
}

std::string jsonQuoted(std::string_view text)
{
    std::string out;
    text::appendJsonString(out, std::string(text));
    return out;
}

// One attribute value as read, typed later once every element has been seen.
struct Cell {
    enum Kind : unsigned char { Bool, Int, Double, String, Raw };
    unsigned int element = 0;
    Kind kind = Bool;
    bool b = false;
    union {
        long long i = 0;
        double d;
        std::size_t text; // index in Column::texts
    };
};

struct Column {
    std::vector<Cell> nodeCells;
    std::vector<Cell> edgeCells;
    std::vector<std::string> texts;

    const std::string& textOf(const Cell& c) const { return texts[c.text]; }
};

// A node id as networkx writes it: an integer, a string, or anything else (its JSON text).
struct IdValue {
    bool isInt = false;
    long long i = 0;
    std::string key; // for non-integers: 's' + string or 'j' + JSON text
    std::string display;
};

IdValue readId(dom::element value)
{
    IdValue id;
    switch (value.type()) {
    case element_type::INT64:
        id.isInt = true;
        id.i = value.get_int64().value_unsafe();
        return id;
    case element_type::STRING:
        id.key = "s" + std::string(value.get_string().value_unsafe());
        return id;
    case element_type::NULL_VALUE: fail("a node id is null");
    case element_type::OBJECT: fail("a node id is an object");
    default:
        id.key = "j" + simdjson::minify(value);
        return id;
    }
}

std::string displayId(const IdValue& id)
{
    if (id.isInt)
        return text::formatInt(id.i);
    return id.key[0] == 's' ? jsonQuoted(std::string_view(id.key).substr(1)) : id.key.substr(1);
}

// Reads one attribute value into a column cell; null counts as absent.
bool readCell(dom::element value, unsigned int element, Cell& cell, Column& column)
{
    cell.element = element;
    switch (value.type()) {
    case element_type::BOOL:
        cell.kind = Cell::Bool;
        cell.b = value.get_bool().value_unsafe();
        return true;
    case element_type::INT64:
        cell.kind = Cell::Int;
        cell.i = value.get_int64().value_unsafe();
        return true;
    case element_type::UINT64:
        cell.kind = Cell::Double;
        cell.d = double(value.get_uint64().value_unsafe());
        return true;
    case element_type::DOUBLE:
        cell.kind = Cell::Double;
        cell.d = value.get_double().value_unsafe();
        return true;
    case element_type::STRING:
        cell.kind = Cell::String;
        cell.text = column.texts.size();
        column.texts.emplace_back(value.get_string().value_unsafe());
        return true;
    case element_type::NULL_VALUE: return false;
    case element_type::ARRAY:
    case element_type::OBJECT:
        cell.kind = Cell::Raw;
        cell.text = column.texts.size();
        column.texts.push_back(simdjson::minify(value));
        return true;
    }
    return false;
}

double readNumber(dom::element value, const char* what, unsigned int index)
{
    switch (value.type()) {
    case element_type::INT64: return double(value.get_int64().value_unsafe());
    case element_type::UINT64: return double(value.get_uint64().value_unsafe());
    case element_type::DOUBLE: return value.get_double().value_unsafe();
    default: fail(std::string("the \"") + what + "\" of node " + std::to_string(index) + " is not a number");
    }
}

struct ColumnSet {
    std::map<std::string, Column> columns;
    std::vector<std::pair<std::string, Column*>> recent; // elements repeat the same few keys

    Column& column(std::string_view key)
    {
        for (const auto& entry : recent) {
            if (entry.first == key)
                return *entry.second;
        }
        Column* c = &columns[std::string(key)];
        recent.emplace_back(std::string(key), c);
        return *c;
    }
};

struct Loader {
    // Node k usually has the integer id k; maps are only built when it does not.
    bool identity = true;
    unsigned int count = 0;
    std::unordered_map<long long, unsigned int> ints;
    std::unordered_map<std::string, unsigned int> others;

    std::vector<Coord> xy;
    std::vector<unsigned char> hasXY;
    bool anyXY = false;
    ColumnSet columns;
    std::vector<std::pair<unsigned int, unsigned int>> links;
    dom::element graphAttributes;
    dom::element subgraphs;
    bool hasGraphAttributes = false;
    bool hasSubgraphs = false;
    bool directed = true;
    bool multigraph = false;

    unsigned int resolve(const IdValue& id) const
    {
        if (id.isInt) {
            if (identity)
                return id.i >= 0 && id.i < (long long)count ? unsigned(id.i) : UINT_MAX;
            const auto it = ints.find(id.i);
            return it == ints.end() ? UINT_MAX : it->second;
        }
        const auto it = others.find(id.key);
        return it == others.end() ? UINT_MAX : it->second;
    }

    // The usual case without building an IdValue.
    unsigned int resolveEnd(dom::element value, unsigned int link, const char* end) const
    {
        if (identity && value.type() == element_type::INT64) {
            const int64_t v = value.get_int64().value_unsafe();
            if (v >= 0 && v < int64_t(count))
                return unsigned(v);
        }
        const IdValue id = readId(value);
        const unsigned int n = resolve(id);
        if (n == UINT_MAX)
            fail("link " + std::to_string(link) + " has the unknown node " + displayId(id) + " as its " + end);
        return n;
    }


    void addId(dom::element value, unsigned int index)
    {
        if (identity) {
            if (value.type() == element_type::INT64 && value.get_int64().value_unsafe() == int64_t(index)) {
                ++count;
                return;
            }
            identity = false;
            ints.reserve(std::size_t(count) * 2 + 16);
            for (unsigned int k = 0; k < count; ++k)
                ints.emplace(k, k);
        }
        const IdValue id = readId(value);
        const bool inserted = id.isInt ? ints.emplace(id.i, index).second : others.emplace(id.key, index).second;
        if (!inserted)
            fail("two nodes have the id " + displayId(id));
        ++count;
    }

    KORVO_FLATTEN void readNodes(dom::array nodes)
    {
        unsigned int index = 0;
        for (dom::element item : nodes) {
            dom::object object;
            if (item.get_object().get(object))
                fail("node " + std::to_string(index) + " of the \"nodes\" list is not an object");
            bool hasId = false;
            Coord c;
            bool here = false;
            for (dom::key_value_pair field : object) {
                const std::string_view key = field.key;
                if (key == "id") {
                    if (hasId)
                        fail("node " + std::to_string(index) + " has two ids");
                    addId(field.value, index);
                    hasId = true;
                } else if (key == "x") {
                    c.x = readNumber(field.value, "x", index);
                    here = true;
                } else if (key == "y") {
                    c.y = readNumber(field.value, "y", index);
                    here = true;
                } else {
                    Column& c = columns.column(key);
                    if (c.nodeCells.empty())
                        c.nodeCells.reserve(nodes.size() - index);
                    Cell cell;
                    if (readCell(field.value, index, cell, c))
                        c.nodeCells.push_back(cell);
                }
            }
            if (!hasId)
                fail("node " + std::to_string(index) + " of the \"nodes\" list has no \"id\"");
            if (here && !anyXY) {
                xy.reserve(nodes.size());
                hasXY.reserve(nodes.size());
                xy.resize(index);
                hasXY.resize(index, 0);
                anyXY = true;
            }
            if (anyXY) {
                xy.push_back(c);
                hasXY.push_back(here);
            }
            ++index;
        }
    }

    // Reads links [begin, end), the first being number first, into links and columns.
    // Flattened: the per-link calls into simdjson are what the loop is made of.
    KORVO_FLATTEN void readLinkRange(dom::array::iterator begin, dom::array::iterator end, unsigned int first, unsigned int last,
                       ColumnSet& columns)
    {
        unsigned int index = first;
        for (auto it = begin; it != end; ++it, ++index) {
            dom::object object;
            if ((*it).get_object().get(object))
                fail("link " + std::to_string(index) + " is not an object");
            unsigned int source = UINT_MAX, target = UINT_MAX;
            for (dom::key_value_pair field : object) {
                const std::string_view key = field.key;
                if (key == "source") {
                    source = resolveEnd(field.value, index, "source");
                } else if (key == "target") {
                    target = resolveEnd(field.value, index, "target");
                } else {
                    Column& c = columns.column(key);
                    if (c.edgeCells.empty())
                        c.edgeCells.reserve(last - index);
                    Cell cell;
                    if (readCell(field.value, index, cell, c))
                        c.edgeCells.push_back(cell);
                }
            }
            if (source == UINT_MAX || target == UINT_MAX)
                fail("link " + std::to_string(index) + " has no \"" + (source == UINT_MAX ? "source" : "target") + "\"");
            links[index] = {source, target};
        }
    }

    void readLinks(dom::array array)
    {
        std::size_t count = 0;
        std::vector<dom::array::iterator> starts;
        // Links are most of a large graph: they are read in parallel, in slices.
        const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
        const std::size_t slice = std::max<std::size_t>(65536, array.size() / threads + 1);
        for (auto it = array.begin(); it != array.end(); ++it, ++count) {
            if (count % slice == 0)
                starts.push_back(it);
        }
        links.resize(count);
        if (starts.size() <= 1) {
            readLinkRange(array.begin(), array.end(), 0, unsigned(count), columns);
            return;
        }
        starts.push_back(array.end());
        const std::size_t parts = starts.size() - 1;
        std::vector<ColumnSet> partColumns(parts);
        std::vector<std::string> errors(parts);
        std::vector<std::thread> workers;
        for (std::size_t k = 0; k < parts; ++k) {
            workers.emplace_back([&, k] {
                try {
                    readLinkRange(starts[k], starts[k + 1], unsigned(k * slice),
                                  unsigned(std::min(count, (k + 1) * slice)), partColumns[k]);
                } catch (const LoadError& e) {
                    errors[k] = e.reason;
                } catch (const std::bad_alloc&) {
                    errors[k] = "there is not enough memory to load it";
                }
            });
        }
        for (std::thread& t : workers)
            t.join();
        // The first failing slice holds the first bad link, as a sequential read would report.
        for (const std::string& error : errors) {
            if (!error.empty())
                fail(error);
        }
        for (ColumnSet& part : partColumns) {
            for (auto& entry : part.columns) {
                Column& into = columns.column(entry.first);
                if (into.edgeCells.empty())
                    into.edgeCells.reserve(count);
                const std::size_t offset = into.texts.size();
                for (Cell cell : entry.second.edgeCells) {
                    if (cell.kind == Cell::String || cell.kind == Cell::Raw)
                        cell.text += offset;
                    into.edgeCells.push_back(cell);
                }
                std::move(entry.second.texts.begin(), entry.second.texts.end(), std::back_inserter(into.texts));
            }
        }
    }

    void readDocument(dom::element root)
    {
        dom::object object;
        if (root.get_object().get(object))
            fail("the document is not a JSON object");
        dom::element nodes, links, edges, value;
        if (object["nodes"].get(nodes))
            fail("the document has no \"nodes\" list");
        if (nodes.type() != element_type::ARRAY)
            fail("\"nodes\" is not a list");
        readNodes(nodes.get_array().value_unsafe());
        const bool hasLinks = !object["links"].get(links);
        const bool hasEdges = !object["edges"].get(edges);
        if (hasLinks && hasEdges)
            fail("the document has both a \"links\" and an \"edges\" list");
        if (hasLinks || hasEdges) {
            const dom::element list = hasLinks ? links : edges;
            if (list.type() != element_type::ARRAY)
                fail(std::string("\"") + (hasLinks ? "links" : "edges") + "\" is not a list");
            readLinks(list.get_array().value_unsafe());
        }
        if (!object["graph"].get(value)) {
            if (value.type() != element_type::OBJECT)
                fail("\"graph\" is not an object");
            graphAttributes = value;
            hasGraphAttributes = true;
        }
        if (!object["subgraphs"].get(value)) {
            if (value.type() != element_type::ARRAY)
                fail("\"subgraphs\" is not a list");
            subgraphs = value;
            hasSubgraphs = true;
        }
        for (const char* key : {"directed", "multigraph"}) {
            if (object[key].get(value))
                continue;
            if (value.type() != element_type::BOOL)
                fail(std::string("\"") + key + "\" is not true or false");
            (key[0] == 'd' ? directed : multigraph) = value.get_bool().value_unsafe();
        }
    }
};

// The conventional properties keep fixed types; the view and the scripts rely on them.
enum class Conventional { None, Color, Size, Label, Selection };

Conventional conventional(const std::string& name)
{
    if (name == "color")
        return Conventional::Color;
    if (name == "size")
        return Conventional::Size;
    if (name == "label")
        return Conventional::Label;
    if (name == "selection")
        return Conventional::Selection;
    return Conventional::None;
}

std::string cellText(const Column& column, const Cell& c)
{
    switch (c.kind) {
    case Cell::Bool: return c.b ? "true" : "false";
    case Cell::Int: return text::formatInt(c.i);
    case Cell::Double: return text::formatDouble(c.d);
    case Cell::String:
    case Cell::Raw: return column.textOf(c);
    }
    return std::string();
}

std::string where(const Cell& c, bool isNode)
{
    return std::string(isNode ? "node " : "link ") + std::to_string(c.element);
}

void buildColumn(Graph* g, const std::string& name, const Column& column)
{
    const auto forEach = [&](auto&& f) {
        for (const Cell& c : column.nodeCells)
            f(c, true);
        for (const Cell& c : column.edgeCells)
            f(c, false);
    };

    switch (conventional(name)) {
    case Conventional::Color: {
        auto* p = g->getProperty<ColorProperty>(name);
        forEach([&](const Cell& c, bool isNode) {
            Color color;
            if (c.kind != Cell::String || !Color::fromString(column.textOf(c), color))
                fail("the \"color\" of " + where(c, isNode) + " is " + jsonQuoted(cellText(column, c)) + ", not \"#rrggbb\"");
            PropertyFiller::set(p, isNode, c.element, color);
        });
        return;
    }
    case Conventional::Size: {
        auto* p = g->getProperty<DoubleProperty>(name);
        forEach([&](const Cell& c, bool isNode) {
            if (c.kind != Cell::Int && c.kind != Cell::Double)
                fail("the \"size\" of " + where(c, isNode) + " is not a number");
            const double v = c.kind == Cell::Int ? double(c.i) : c.d;
            PropertyFiller::set(p, isNode, c.element, v);
        });
        return;
    }
    case Conventional::Label: {
        auto* p = g->getProperty<StringProperty>(name);
        forEach([&](const Cell& c, bool isNode) {
            const std::string v = cellText(column, c);
            PropertyFiller::set(p, isNode, c.element, v);
        });
        return;
    }
    case Conventional::Selection: {
        auto* p = g->getProperty<BooleanProperty>(name);
        forEach([&](const Cell& c, bool isNode) {
            if (c.kind != Cell::Bool)
                fail("the \"selection\" of " + where(c, isNode) + " is not true or false");
            PropertyFiller::set(p, isNode, c.element, c.b);
        });
        return;
    }
    case Conventional::None: break;
    }

    bool allBool = true, allInt = true, allNumber = true;
    forEach([&](const Cell& c, bool) {
        allBool = allBool && c.kind == Cell::Bool;
        allInt = allInt && c.kind == Cell::Int && c.i >= INT_MIN && c.i <= INT_MAX;
        allNumber = allNumber && (c.kind == Cell::Int || c.kind == Cell::Double);
    });
    if (allBool) {
        auto* p = g->getProperty<BooleanProperty>(name);
        forEach([&](const Cell& c, bool isNode) {
            PropertyFiller::set(p, isNode, c.element, c.b);
        });
    } else if (allInt) {
        auto* p = g->getProperty<IntegerProperty>(name);
        forEach([&](const Cell& c, bool isNode) {
            PropertyFiller::set(p, isNode, c.element, int(c.i));
        });
    } else if (allNumber) {
        auto* p = g->getProperty<DoubleProperty>(name);
        forEach([&](const Cell& c, bool isNode) {
            const double v = c.kind == Cell::Int ? double(c.i) : c.d;
            PropertyFiller::set(p, isNode, c.element, v);
        });
    } else {
        auto* p = g->getProperty<StringProperty>(name);
        forEach([&](const Cell& c, bool isNode) {
            const std::string v = cellText(column, c);
            PropertyFiller::set(p, isNode, c.element, v);
        });
    }
}

void buildSubgraphs(const Loader& loader, Graph* parent, simdjson::dom::array list)
{
    for (simdjson::dom::element item : list) {
        if (item.type() != simdjson::dom::element_type::OBJECT)
            fail("a sub-graph is not an object");
        simdjson::dom::object object = item.get_object().value_unsafe();
        unsigned int id = 0;
        std::string name;
        std::vector<node> nodes;
        simdjson::dom::array children;
        bool hasChildren = false;
        simdjson::dom::element idElement;
        if (!object["id"].get(idElement)) {
            int64_t v;
            if (idElement.get_int64().get(v) || v < 1 || v > INT_MAX)
                fail("a sub-graph id is " + simdjson::minify(idElement) + ", not a positive integer");
            id = unsigned(v);
            if (parent->getGraphInHierarchy(id))
                fail("two sub-graphs have the id " + std::to_string(id));
        }
        const std::string label = id ? "sub-graph " + std::to_string(id) : std::string("a sub-graph");
        simdjson::dom::element nameElement;
        if (!object["name"].get(nameElement)) {
            std::string_view s;
            if (nameElement.get_string().get(s))
                fail("the name of " + label + " is not a string");
            name = std::string(s);
        }
        simdjson::dom::element nodesElement;
        if (!object["nodes"].get(nodesElement)) {
            simdjson::dom::array array;
            if (nodesElement.get_array().get(array))
                fail("the \"nodes\" of " + label + " is not a list");
            for (simdjson::dom::element n : array) {
                const IdValue nid = readId(n);
                const std::string display = displayId(nid);
                const unsigned int k = loader.resolve(nid);
                if (k == UINT_MAX)
                    fail(label + " names the unknown node " + display);
                const node member = parent->getRoot()->nodes()[k];
                if (!parent->isElement(member))
                    fail(label + " names the node " + display + ", which its parent graph does not hold");
                nodes.push_back(member);
            }
        }
        simdjson::dom::element childrenElement;
        if (!object["subgraphs"].get(childrenElement)) {
            if (childrenElement.get_array().get(children))
                fail("the \"subgraphs\" of " + label + " is not a list");
            hasChildren = true;
        }
        Graph* sub = parent->inducedSubGraph(nodes, name, id);
        if (hasChildren)
            buildSubgraphs(loader, sub, children);
    }
}

Graph* build(Loader& loader)
{
    std::unique_ptr<Graph> g(Graph::newGraph());
    Graph::Private* p = g->d_func();
    g->addNodes(loader.count);
    p->addEdgesBulk(loader.links);
    RootData* r = p->rd.get();
    r->directed = loader.directed;
    r->multigraph = loader.multigraph;

    if (loader.anyXY) {
        auto* layout = g->getProperty<LayoutProperty>("position");
        const std::vector<node>& nodes = g->nodes();
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            if (loader.hasXY[k])
                PropertyFiller::set(layout, true, nodes[k].id, loader.xy[k]);
        }
    }
    if (loader.columns.columns.count("position"))
        fail("the attribute \"position\" is reserved for the layout; nodes give it as \"x\" and \"y\"");

    // Ids other than 0, 1, 2... are kept so that saving writes them back.
    if (!loader.identity) {
        Column& column = loader.columns.column("id");
        for (const auto& entry : loader.ints) {
            Cell c;
            c.element = entry.second;
            c.kind = Cell::Int;
            c.i = entry.first;
            column.nodeCells.push_back(c);
        }
        for (const auto& entry : loader.others) {
            Cell c;
            c.element = entry.second;
            c.kind = Cell::String;
            c.text = column.texts.size();
            column.texts.push_back(entry.first.substr(1)); // strings as they are, others as JSON
            column.nodeCells.push_back(c);
        }
    }

    for (const auto& column : loader.columns.columns)
        buildColumn(g.get(), column.first, column.second);

    if (loader.hasGraphAttributes) {
        std::string rest = "{";
        const dom::object attributes = loader.graphAttributes.get_object().value_unsafe();
        for (dom::key_value_pair field : attributes) {
            if (field.key == "name") {
                std::string_view name;
                if (field.value.get_string().get(name))
                    fail("the graph's \"name\" is not a string");
                g->setName(std::string(name));
                continue;
            }
            if (rest.size() > 1)
                rest += ',';
            text::appendJsonString(rest, std::string(field.key));
            rest += ':';
            rest += simdjson::minify(field.value);
        }
        rest += '}';
        r->graphAttributes = rest.size() > 2 ? rest : std::string();
    }

    if (loader.hasSubgraphs)
        buildSubgraphs(loader, g.get(), loader.subgraphs.get_array().value_unsafe());
    p->changed();
    return g.release();
}

// " at line N" for a document that is not JSON, so that a file edited by hand can be mended;
// simdjson does not say where. Only asked on failure, and not of huge files.
std::string syntaxErrorLine(const simdjson::padded_string_view& json)
{
    if (json.length() > (std::size_t(64) << 20))
        return std::string();
    QJsonParseError error;
    QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), int(json.length())), &error);
    if (error.error == QJsonParseError::NoError)
        return std::string();
    const std::size_t offset = std::min<std::size_t>(std::size_t(std::max(error.offset, 0)), json.length());
    return " at line " + std::to_string(std::count(json.data(), json.data() + offset, '\n') + 1);
}

// parsed, when given, is called once the text has been parsed: the document holds copies of
// everything it needs from it, so a large text can go before the graph is built.
Graph* loadPadded(const simdjson::padded_string_view& json, const std::string& origin, PluginProgress* progress,
                  const std::function<void()>& parsed = {})
{
    std::string reason;
    try {
        // A study loads many graphs in a row: the parser keeps its buffers between loads, unless
        // they grew beyond what a large graph needs.
        // The document is apart from the parser, so that the parser's index of the text (about
        // the text's size again) goes with a large text, before the graph is built.
        thread_local std::unique_ptr<dom::parser> cached;
        thread_local std::unique_ptr<dom::document> cachedDocument;
        if (!cached)
            cached.reset(new dom::parser);
        if (!cachedDocument)
            cachedDocument.reset(new dom::document);
        const auto large = [](std::size_t capacity) { return capacity > std::size_t(64) << 20; };
        struct Trim {
            std::unique_ptr<dom::parser>& p;
            std::unique_ptr<dom::document>& document;
            bool large;
            ~Trim()
            {
                if (p && p->capacity() > std::size_t(64) << 20)
                    p.reset();
                if (large)
                    document.reset();
            }
        } trim{cached, cachedDocument, large(json.length())};
        dom::element root;
        if (const auto code = cached->parse_into_document(*cachedDocument, reinterpret_cast<const uint8_t*>(json.data()),
                                                          json.length(), false)
                                  .get(root)) {
            reason = std::string("it is not valid JSON") + syntaxErrorLine(json) + " (" + simdjson::error_message(code) + ")";
        } else {
            if (large(cached->capacity()))
                cached.reset();
            if (parsed)
                parsed();
            Loader loader;
            loader.readDocument(root);
            return build(loader);
        }
    } catch (const LoadError& e) {
        reason = e.reason;
    } catch (const std::bad_alloc&) {
        reason = "there is not enough memory to load it";
    }
    if (progress)
        progress->setError(origin.empty() ? "Cannot load the graph: " + reason
                                          : "Cannot load the graph " + origin + ": " + reason);
    return nullptr;
}

} // namespace

Graph* loadGraph(const std::string& path, PluginProgress* progress)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        if (progress)
            progress->setError("Cannot load the graph " + path + ": " + file.errorString().toStdString());
        return nullptr;
    }
    const qint64 size = std::max<qint64>(file.size(), 0);
    // Kept between loads like the parser: a study reads many files of similar size.
    thread_local std::vector<char> buffer;
    const std::size_t needed = std::size_t(size) + simdjson::SIMDJSON_PADDING;
    if (buffer.size() < needed || buffer.size() > std::max<std::size_t>(needed * 2, std::size_t(64) << 20))
        buffer = std::vector<char>(needed);
    if (size > 0 && file.read(buffer.data(), size) != size) {
        if (progress)
            progress->setError("Cannot load the graph " + path + ": " + file.errorString().toStdString());
        return nullptr;
    }
    std::fill(buffer.begin() + size, buffer.begin() + std::ptrdiff_t(needed), '\0');
    // A large file's text goes as soon as it is parsed, which lowers the peak by its size.
    const auto release = [] {
        if (buffer.size() > (std::size_t(64) << 20))
            buffer = std::vector<char>();
    };
    Graph* g = loadPadded(simdjson::padded_string_view(buffer.data(), std::size_t(size), buffer.size()), path,
                          progress, release);
    release();
    return g;
}

std::vector<Graph*> loadGraphs(const std::vector<std::string>& paths, std::vector<std::string>* errors)
{
    std::vector<Graph*> graphs(paths.size(), nullptr);
    if (errors)
        errors->assign(paths.size(), std::string());
    const auto load = [&](std::size_t at) {
        SimplePluginProgress progress;
        graphs[at] = loadGraph(paths[at], &progress);
        if (errors && !graphs[at])
            (*errors)[at] = progress.getError();
    };
    // A file's document takes several times its size while it is read, and a thread keeps its
    // parser for the next file. Large files are read one after the other by the calling thread
    // (loadGraph reads their links on all cores), as they would be one by one; small ones by
    // the other threads meanwhile, while those being read total less than the budget.
    static constexpr qint64 budget = qint64(16) << 20;
    static constexpr std::size_t maxThreads = 4;
    std::vector<std::size_t> large;
    std::vector<std::pair<qint64, std::size_t>> small;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const qint64 size = QFileInfo(QString::fromStdString(paths[i])).size();
        if (size > budget)
            large.push_back(i);
        else
            small.emplace_back(size, i);
    }
    // Largest first, so that the last ones to finish are the smallest.
    std::stable_sort(small.begin(), small.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::mutex mutex;
    std::condition_variable roomLeft;
    std::size_t next = 0;
    qint64 inFlight = 0;
    const auto readSmall = [&] {
        for (;;) {
            std::size_t at;
            qint64 size;
            {
                std::unique_lock<std::mutex> lock(mutex);
                roomLeft.wait(lock, [&] {
                    return next >= small.size() || inFlight == 0 || inFlight + small[next].first <= budget;
                });
                if (next >= small.size())
                    return;
                size = small[next].first;
                at = small[next++].second;
                inFlight += size;
            }
            load(at);
            {
                std::lock_guard<std::mutex> lock(mutex);
                inFlight -= size;
            }
            roomLeft.notify_all();
        }
    };
    // Threads of their own take their read buffers with them when they end.
    const std::size_t threads =
        std::min({std::size_t(std::max(1u, std::thread::hardware_concurrency())), maxThreads, paths.size()});
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads && !small.empty(); ++t)
        workers.emplace_back(readSmall);
    for (const std::size_t at : large)
        load(at);
    readSmall();
    for (std::thread& worker : workers)
        worker.join();
    return graphs;
}

Graph* loadGraphFromData(const char* data, std::size_t size, PluginProgress* progress)
{
    const simdjson::padded_string json(data, size);
    return loadPadded(json, std::string(), progress);
}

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
    std::vector<std::pair<std::string, PropertyInterface*>> properties;

    template <typename P, typename E, typename Get>
    static bool appendTyped(std::string& out, const std::string& key, PropertyInterface* pi, E element, Get get)
    {
        auto* p = static_cast<P*>(pi);
        const typename P::ValueType& v = (p->*get)(element);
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
            if (!seen.emplace(t, 0).second) {
                idsFromProperty = false;
                break;
            }
            idText[n.id] = std::move(t);
        }
    }
    if (!idsFromProperty) {
        for (std::size_t k = 0; k < graph->nodes().size(); ++k)
            idText[graph->nodes()[k].id] = std::to_string(k);
    }

    AttributeWriter writer;
    LayoutProperty* layout = nullptr;
    for (const std::string& name : root->getProperties()) {
        PropertyInterface* p = root->getProperty(name);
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

bool saveGraph(Graph* graph, const std::string& path, PluginProgress* progress)
{
    if (!graph) {
        if (progress)
            progress->setError("Cannot save a graph that does not exist");
        return false;
    }
    const std::string json = graphToJson(graph);
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(json.data(), qint64(json.size())) != qint64(json.size())
        || !file.commit()) {
        if (progress)
            progress->setError("Cannot save the graph " + path + ": " + file.errorString().toStdString());
        return false;
    }
    return true;
}

} // namespace kvo
