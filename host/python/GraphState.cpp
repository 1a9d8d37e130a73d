/*
 * Turns a graph hierarchy and its property values into one binary state, rebuilds a separate graph
 * from it, and from then on carries over differences only. What encodeGraph() writes,
 * GraphCopy::decode() reads. GraphValues holds an image of the values last taken from a graph:
 * sync() compares the graph with it and writes a list of changes, applyChanges() puts such a list
 * into a graph, and record() plays the same list into an image. Image values are found by position
 * in the root's nodes() and edges(), so an image is dropped once its elements no longer match.
 */
#include "GraphState.h"

#include "Color.h"
#include "Graph.h"
#include "Property.h"
#include "WorkerProtocol.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>
#include <unordered_set>
#include <vector>

namespace kvo {
namespace python {

namespace {

// A buffer opens with one of these, and its reader refuses another first word. The layouts live in
// several places that must change together: encodeGraph() and decode() for the first; sync(),
// walkChanges() and record() for the second.
const std::uint32_t GRAPH_MAGIC = 0x4b475331;   // "KGS1"
const std::uint32_t CHANGES_MAGIC = 0x4b474331; // "KGC1"

// Bits combined in one byte: a new property whose node default is not the type's own has 1 | 2 =
// 3. Both defaults are written whatever the bits say; a default bit tells the reader to give that
// default to the whole column before it reads single values.
enum ChangeFlags : std::uint8_t { NewProperty = 1, NodeDefault = 2, EdgeDefault = 4 };

// Texts of a graph state are short: their length takes four bytes.
using Writer = BasicWriter<std::uint32_t>;
using Reader = BasicReader<std::uint32_t>;

// The templates below choose put(), get() and encodedSize() by overload on the value type, so the
// three must agree on the bytes of a type. Pass a real std::string: a character pointer would
// convert to bool and pick this first overload.
void put(Writer& w, bool v) { w.u8(v ? 1 : 0); }
void put(Writer& w, int v) { w.i32(v); }
void put(Writer& w, double v) { w.f64(v); }
void put(Writer& w, const std::string& v) { w.text(v); }
void put(Writer& w, const Color& v)
{
    const std::uint8_t c[4] = {v.r, v.g, v.b, v.a};
    w.raw(c, 4);
}
void put(Writer& w, const Coord& v)
{
    w.f64(v.x);
    w.f64(v.y);
}

// A byte other than 1 reads as false instead of failing the read, so 2 gives false.
void get(Reader& r, bool& v)
{
    const std::uint8_t b = r.u8();
    v = b == 1;
}
void get(Reader& r, int& v) { v = r.i32(); }
void get(Reader& r, double& v) { v = r.f64(); }
void get(Reader& r, std::string& v) { v = r.text(); }
// Separate statements fix the order of the four reads, which must be that of the array put()
// writes.
void get(Reader& r, Color& v)
{
    v.r = r.u8();
    v.g = r.u8();
    v.b = r.u8();
    v.a = r.u8();
}
void get(Reader& r, Coord& v)
{
    v.x = r.f64();
    v.y = r.f64();
}

// Smallest encoded size of a value, to bound counts.
std::size_t minimumSize(PropertyType type)
{
    // These must stay lower bounds. walkChanges() adds the 4 bytes of an element id and passes the
    // sum to count(): 4 + 16 = 20 for a Position entry, 4 + 4 = 8 for a String entry, whose text
    // may be empty.
    switch (type) {
    case PropertyType::Boolean: return 1;
    case PropertyType::Integer: return 4;
    case PropertyType::Double: return 8;
    case PropertyType::String: return 4;
    case PropertyType::Color: return 4;
    case PropertyType::Position: return 16;
    }
    // Reached only by a value outside the enumeration, which knownType() has refused before
    // walkChanges() asks for a size.
    return 1;
}

// Exact sizes of what put() writes, added up by encodeGraph() to reserve its buffer. A text takes
// its length and its characters: "abc" takes 4 + 3 = 7. A wrong size here would not spoil the
// output, but the buffer would grow while being written or take more room than needed.
std::size_t encodedSize(bool) { return 1; }
std::size_t encodedSize(int) { return 4; }
std::size_t encodedSize(double) { return 8; }
std::size_t encodedSize(const std::string& v) { return 4 + v.size(); }
std::size_t encodedSize(const Color&) { return 4; }
std::size_t encodedSize(const Coord&) { return 16; }

// A column of values all equal to its default travels as one byte: most properties of a file
// belong to nodes or to edges only.
enum Column : std::uint8_t { AllDefault = 0, EveryValue = 1 };

// P cannot be deduced and must be named by the caller. The search stops at the first value that
// differs; with no elements the answer is true, so an empty column costs its one byte.
template <typename P, typename Element, typename Get>
bool allDefault(const std::vector<Element>& elements, const typename P::ValueType& fallback, Get&& get)
{
    for (Element e : elements) {
        if (get(e) != fallback)
            return false;
    }
    return true;
}

// Relies on Position having the highest value and on the enumeration having no gaps. A type added
// after Position must move this bound, or its entries are refused by the readers.
bool knownType(std::uint8_t type) { return type <= static_cast<std::uint8_t>(PropertyType::Position); }

// Calls f(static_cast<P*>(p)) with the property's concrete type; f receives a null pointer of
// the right type when p is null.
template <typename F>
void byType(PropertyType type, PropertyInterface* p, F&& f)
{
    // The casts are unchecked, so type has to be the property's own. Callers pass p->type(), or a
    // type already compared with it, or a null p when they want nothing but the static type, as
    // knownProperty() does. For a value outside the enumeration f is not called.
    switch (type) {
    case PropertyType::Boolean: f(static_cast<BooleanProperty*>(p)); return;
    case PropertyType::Integer: f(static_cast<IntegerProperty*>(p)); return;
    case PropertyType::Double: f(static_cast<DoubleProperty*>(p)); return;
    case PropertyType::String: f(static_cast<StringProperty*>(p)); return;
    case PropertyType::Color: f(static_cast<ColorProperty*>(p)); return;
    case PropertyType::Position: f(static_cast<LayoutProperty*>(p)); return;
    }
}

// Writes a sub-graph before its own sub-graphs, so that decode() finds the parent already made
// when it reads a child. g itself is not written, only named as parent. The count adds up over the
// whole recursion and must start at zero.
void encodeSubGraphs(Writer& w, Graph* g, std::uint32_t* count)
{
    for (Graph* sub : g->subGraphs()) {
        ++*count;
        w.u32(sub->getId());
        w.u32(g->getId());
        w.text(sub->getName());
        w.u32(sub->numberOfNodes());
        for (node n : sub->nodes())
            w.u32(n.id);
        w.u32(sub->numberOfEdges());
        for (edge e : sub->edges())
            w.u32(e.id);
        encodeSubGraphs(w, sub, count);
    }
}

// Puts a graph before its sub-graphs, in a fixed walk: GraphValues::sync() pairs the graphs it
// collects now with the names it collected earlier by index alone.
void collectGraphs(Graph* g, std::vector<Graph*>* out)
{
    out->push_back(g);
    for (Graph* sub : g->subGraphs())
        collectGraphs(sub, out);
}

} // namespace

// Encodes the whole hierarchy whichever graph is given; graph itself leaves just its id, which
// decode() keeps as the focus. A first pass decides the columns and adds up the size, a second one
// writes. The graph must not change between them.
std::string encodeGraph(Graph* graph)
{
    Graph* root = graph->getRoot();
    // This order is part of the format. Columns carry no ids: the value at place k belongs to the
    // node or edge at place k of these lists.
    const std::vector<node>& nodes = root->nodes();
    const std::vector<edge>& edges = root->edges();
    const std::vector<std::string> names = root->getProperties();
    std::uint32_t subCount = 0;
    // The sub-graphs get a buffer of their own because their number goes before them and is known
    // only after the walk.
    Writer subWriter;
    encodeSubGraphs(subWriter, root, &subCount);
    const std::string subGraphs = std::move(subWriter.buffer);

    // Sized first and written once: a buffer grown as it goes would hold twice the state while
    // it moves, and the state of a large graph is hundreds of megabytes.
    struct Entry {
        // What the first pass decided for a property, kept so that the second pass writes exactly
        // the columns that were counted and does not compare the values again.
        PropertyInterface* p;
        bool nodeColumn;
        bool edgeColumn;
    };
    std::vector<Entry> entries;
    // Terms in the order they are written. An unnamed graph without elements, sub-graphs or
    // properties takes magic 4, id 4, name length 4 and four counts of 4, so 28 bytes.
    std::size_t size = 4 + 4 + 4 + root->getName().size() + 4 + 4 * nodes.size() + 4 + 12 * edges.size() + 4
        + subGraphs.size() + 4;
    for (const std::string& name : names) {
        PropertyInterface* p = root->getProperty(name);
        Entry entry{p, false, false};
        // Name length, name, type and the two column bytes; defaults and values are added below.
        // An Integer property called "size" with default values throughout takes 4 + 4 + 1 + 2 =
        // 11, plus 4 + 4 for its defaults, so 19 bytes.
        size += 4 + name.size() + 1 + 2;
        byType(p->type(), p, [&](auto* typed) {
            using P = std::remove_pointer_t<decltype(typed)>;
            size += encodedSize(typed->getNodeDefaultValue()) + encodedSize(typed->getEdgeDefaultValue());
            entry.nodeColumn = !allDefault<P>(nodes, typed->getNodeDefaultValue(),
                                              [&](node n) -> const auto& { return typed->getNodeValue(n); });
            entry.edgeColumn = !allDefault<P>(edges, typed->getEdgeDefaultValue(),
                                              [&](edge e) -> const auto& { return typed->getEdgeValue(e); });
            if (entry.nodeColumn) {
                for (node n : nodes)
                    size += encodedSize(typed->getNodeValue(n));
            }
            if (entry.edgeColumn) {
                for (edge e : edges)
                    size += encodedSize(typed->getEdgeValue(e));
            }
        });
        entries.push_back(entry);
    }

    Writer w;
    w.buffer.reserve(size);
    w.u32(GRAPH_MAGIC);
    w.u32(graph->getId());
    w.text(root->getName());
    w.u32(static_cast<std::uint32_t>(nodes.size()));
    // The array is written as it lies in memory, so a node may hold nothing besides its 32-bit id.
    // decode() reads the ids back one by one with u32(), so the raw bytes must also match what
    // u32() expects.
    static_assert(sizeof(node) == 4, "nodes travel as their ids");
    w.raw(nodes.data(), nodes.size() * sizeof(node));
    w.u32(static_cast<std::uint32_t>(edges.size()));
    for (edge e : edges) {
        const auto ends = root->ends(e);
        // An edge is 12 bytes, id first and then source and target: the size counted above and the
        // one decode() passes to count().
        const std::uint32_t triple[3] = {e.id, ends.first.id, ends.second.id};
        w.raw(triple, sizeof triple);
    }
    w.u32(subCount);
    w.raw(subGraphs.data(), subGraphs.size());

    w.u32(static_cast<std::uint32_t>(entries.size()));
    for (const Entry& entry : entries) {
        PropertyInterface* p = entry.p;
        w.text(p->getName());
        w.u8(static_cast<std::uint8_t>(p->type()));
        byType(p->type(), p, [&](auto* typed) {
            put(w, typed->getNodeDefaultValue());
            put(w, typed->getEdgeDefaultValue());
            // With 1000 nodes, a Double column that holds its default throughout is this one byte
            // instead of 1 + 8000.
            w.u8(entry.nodeColumn ? EveryValue : AllDefault);
            if (entry.nodeColumn) {
                for (node n : nodes)
                    put(w, typed->getNodeValue(n));
            }
            w.u8(entry.edgeColumn ? EveryValue : AllDefault);
            if (entry.edgeColumn) {
                for (edge e : edges)
                    put(w, typed->getEdgeValue(e));
            }
        });
    }
    // The buffer is a member of a local, which a plain return would copy; the move avoids a second
    // buffer of the full size.
    return std::move(w.buffer);
}

// Known values of one kind of element; a column whose values are all the same keeps one.
template <typename T>
struct KnownColumn {
    // A wrapper keeps std::vector<bool> from packing bits, so that values have addresses.
    struct Slot {
        T value;
    };
    std::vector<Slot> values; // by position, or empty when every value is uniform
    T uniform{};
    // While tracked, every position whose value differs from uniform is listed (with others,
    // in no order), so that a column can be compared with one that is uniform but for a few.
    std::vector<unsigned int> nonUniform;
    // False once the list of positions was given up: nonUniform is then empty and says nothing
    // about the column. setAll() starts tracking again, and capture() goes through it.
    bool tracked = true;

    // The reference points into the column and does not outlive the next set() or setAll() that
    // replaces the value or the storage.
    const T& at(std::size_t i) const { return values.empty() ? uniform : values[i].value; }
    void set(std::size_t i, const T& value, std::size_t size)
    {
        // A uniform column takes one slot per element at the first value that differs. It keeps
        // the slots until setAll(), even if that value goes back to uniform. size is the number of
        // elements of the column, and i must be below it.
        if (values.empty()) {
            if (value == uniform)
                return;
            values.assign(size, Slot{uniform});
        }
        values[i].value = value;
        // Going back to uniform lists nothing and leaves an earlier listing in place. Such a stale
        // position costs one needless comparison, while a position left out would hide a
        // difference.
        if (value != uniform)
            track(unsigned(i), size);
    }
    void setAll(const T& value)
    {
        // Swapping with a temporary gives the memory back, which clear() would not. The slots are
        // gone before value is read, so value must not refer into this column.
        std::vector<Slot>().swap(values);
        std::vector<unsigned int>().swap(nonUniform);
        tracked = true;
        uniform = value;
    }
    template <typename Element, typename Get>
    void capture(const std::vector<Element>& elements, const T& fallback, Get&& get)
    {
        // Runs over the leading values equal to fallback first, so a column of defaults allocates
        // nothing. With fallback 0 and values 0 0 7 0 7, the run stops at 2, five slots are made,
        // and nonUniform becomes 2, 4.
        setAll(fallback);
        std::size_t i = 0;
        while (i < elements.size() && get(elements[i]) == fallback)
            ++i;
        if (i == elements.size())
            return;
        values.assign(elements.size(), Slot{fallback});
        const std::size_t limit = trackLimit(elements.size());
        for (; i < elements.size(); ++i) {
            values[i].value = get(elements[i]);
            if (tracked && values[i].value != fallback) {
                if (nonUniform.size() < limit) {
                    nonUniform.push_back(unsigned(i));
                } else {
                    // Tracking ends here, but the loop goes on: the values themselves must still
                    // be taken to the end.
                    std::vector<unsigned int>().swap(nonUniform);
                    tracked = false;
                }
            }
        }
    }

private:
    // Past a share of the column, comparing it whole costs no more.
    static std::size_t trackLimit(std::size_t size) { return 1024 + size / 16; }
    void track(unsigned int i, std::size_t size)
    {
        if (!tracked)
            return;
        // For 16000 elements the limit is 1024 + 1000 = 2024 positions; small columns have at
        // least 1024.
        const std::size_t limit = trackLimit(size);
        if (nonUniform.size() >= limit) {
            // Positions set again, or back to uniform, go before giving up.
            std::sort(nonUniform.begin(), nonUniform.end());
            nonUniform.erase(std::unique(nonUniform.begin(), nonUniform.end()), nonUniform.end());
            nonUniform.erase(std::remove_if(nonUniform.begin(), nonUniform.end(),
                                            [&](unsigned int k) { return values[k].value == uniform; }),
                             nonUniform.end());
            // Giving up at half the limit keeps the sort above rare. With a limit of 2024, a list
            // still holding 1012 positions is dropped; a shorter one has room for at least 1013
            // more before it is sorted again.
            if (nonUniform.size() >= limit / 2) {
                std::vector<unsigned int>().swap(nonUniform);
                tracked = false;
                return;
            }
        }
        nonUniform.push_back(i);
    }
};

// The known values of one property, in the order of the known nodes and edges.
struct KnownProperty {
    // The property's valuesId() when its values were last taken: equal, nothing to compare.
    unsigned long long seen = 0;
    // Where in the property's journal the known values were its values, but at the positions
    // below, which changed on the other side's copy only: only the elements set since and those
    // need comparing.
    PropertyMark mark;
    std::vector<unsigned int> otherNodes, otherEdges;
    virtual ~KnownProperty() = default;
    virtual PropertyType type() const = 0;
    virtual void capture(PropertyInterface* p, const std::vector<node>& nodes, const std::vector<edge>& edges) = 0;
    // Writes the property's entry when it differs (always for a new one) and takes its values.
    virtual bool sync(Writer& w, PropertyInterface* p, Graph* root, const std::vector<node>& nodes,
                      const std::vector<edge>& edges, bool isNew) = 0;

    // The known values are the property's from now on.
    void taken(const PropertyInterface* p)
    {
        // To be called once the known values equal the property's. Id and mark are read at that
        // same moment, so later comparisons start from it, and the positions listed for the other
        // side are settled.
        seen = p->valuesId();
        mark = p->journalMark();
        std::vector<unsigned int>().swap(otherNodes);
        std::vector<unsigned int>().swap(otherEdges);
    }
    void forget()
    {
        // Cuts the link between the known values and the property's history; the values themselves
        // stay. The next sync() can then no longer skip the property by its id or start from the
        // old mark.
        seen = 0;
        mark = PropertyMark();
        std::vector<unsigned int>().swap(otherNodes);
        std::vector<unsigned int>().swap(otherEdges);
    }
    // Positions where the known values and the property's may differ, in order; false when
    // every one must be compared. Either the property's journal reaches back to the mark, or
    // the property is another (made again after a pop()) whose journal goes back to its making
    // with the known defaults, and the known values are those defaults but at positions
    // listed.
    template <typename T>
    bool changedPositions(const PropertyInterface* p, Graph* root, const KnownColumn<T>& knownNodes,
                          const KnownColumn<T>& knownEdges, bool uniformDefaults, std::size_t nodeCount,
                          std::size_t edgeCount, std::vector<unsigned int>* nodes, std::vector<unsigned int>* edges) const
    {
        std::vector<unsigned int> nodeIds, edgeIds;
        // The journal lists what the property changed since the mark, the other lists what the
        // known side changed since; a position in neither is equal on both sides. If the property
        // set position 4 and the other side 7 and 4, the result is 4, 7.
        if (p->changedSince(mark, &nodeIds, &edgeIds)) {
            *nodes = otherNodes;
            *edges = otherEdges;
        } else if (uniformDefaults && knownNodes.tracked && knownEdges.tracked
                   && p->changedSince(p->creationMark(), &nodeIds, &edgeIds)) {
            *nodes = otherNodes;
            // Here both sides are described from the same defaults: the property by its journal
            // since it was made, the known values by their nonUniform lists. A position in neither
            // holds the default on both sides. This needs uniformDefaults and tracked lists, hence
            // the conditions above.
            nodes->insert(nodes->end(), knownNodes.nonUniform.begin(), knownNodes.nonUniform.end());
            *edges = otherEdges;
            edges->insert(edges->end(), knownEdges.nonUniform.begin(), knownEdges.nonUniform.end());
        } else {
            return false;
        }
        for (unsigned int id : nodeIds) {
            // The journal gives ids, the columns go by position. An id whose position lies outside
            // the known elements has no known value to compare with and is left out.
            const unsigned int position = root->nodePos(node(id));
            if (position < nodeCount)
                nodes->push_back(position);
        }
        for (unsigned int id : edgeIds) {
            const unsigned int position = root->edgePos(edge(id));
            if (position < edgeCount)
                edges->push_back(position);
        }
        // Ascending order makes the entries come out as a comparison of the whole column would
        // write them, and without duplicates no position is compared twice.
        for (std::vector<unsigned int>* positions : {nodes, edges}) {
            std::sort(positions->begin(), positions->end());
            positions->erase(std::unique(positions->begin(), positions->end()), positions->end());
        }
        return true;
    }
    // Values the other side's copy took and the property did not.
    void otherChanged(bool isNode, unsigned int position, std::size_t count)
    {
        // Called by record() when a list went into the known values but not into the property.
        // From then on the two may differ at this position although the property's journal does
        // not mention it.
        std::vector<unsigned int>& positions = isNode ? otherNodes : otherEdges;
        if (mark.journal == 0)
            return; // everything is compared anyway
        // count is nodes and edges together: with 32000 of them the list ends at 1024 + 2000 =
        // 3024 positions. Mark and lists go together, because a cut-off list next to a valid mark
        // would hide differences.
        if (positions.size() >= 1024 + count / 16) {
            forget();
            return;
        }
        positions.push_back(position);
    }
};

// The image of one property with its concrete value type. Callers hold it as KnownProperty and
// reach the typed part through byType().
template <typename P>
struct TypedKnown : KnownProperty {
    using T = typename P::ValueType;
    // Kept apart from the columns' uniform values: record() takes the defaults of a list even when
    // no flag resets the column. sync() therefore checks that the two are equal before it relies
    // on it. Starting as T{} makes a new property compare its defaults with the type's own.
    T nodeDefault{};
    T edgeDefault{};
    KnownColumn<T> nodeValues;
    KnownColumn<T> edgeValues;

    PropertyType type() const override { return P::propertyType; }

    void capture(PropertyInterface* p, const std::vector<node>& nodes, const std::vector<edge>& edges) override
    {
        // p must have the type this object was made for, as the cast does not check. Id and mark
        // are not set here: the caller follows with taken().
        P* typed = static_cast<P*>(p);
        nodeDefault = typed->getNodeDefaultValue();
        edgeDefault = typed->getEdgeDefaultValue();
        nodeValues.capture(nodes, nodeDefault, [&](node n) -> const T& { return typed->getNodeValue(n); });
        edgeValues.capture(edges, edgeDefault, [&](edge e) -> const T& { return typed->getEdgeValue(e); });
    }

    // Lists the elements whose value differs from the known one, and takes it. After a new
    // default every value was set to it: those that differ from it are listed. Only the
    // positions given (in order) are compared when there are some.
    template <typename Element, typename Get>
    static std::uint32_t syncColumn(Writer& w, KnownColumn<T>& known, const std::vector<Element>& elements,
                                    const std::vector<unsigned int>* positions, bool defaultChanged, const T& fallback,
                                    Get&& get)
    {
        // The reader does the same with its column before it reads single values. With a default
        // changed from 0 to 5 and values 5 5 2, both sides become 5 5 5 and only the third element
        // is listed.
        if (defaultChanged)
            known.setAll(fallback);
        std::uint32_t changes = 0;
        // The number of entries is known after the comparison but stands before them, so its place
        // is kept and filled in at the end. It is written even when zero, as the reader expects
        // it.
        const std::size_t at = w.placeholder();
        // Entries carry the element's id, since the reader looks elements up by id and not by
        // position. The known value is updated together with the entry, so the same difference is
        // not written again next time.
        const auto compare = [&](std::size_t i) {
            const T& now = get(elements[i]);
            if (now != known.at(i)) {
                w.u32(elements[i].id);
                put(w, now);
                ++changes;
                known.set(i, now, elements.size());
            }
        };
        if (positions) {
            for (unsigned int i : *positions)
                compare(i);
        } else {
            for (std::size_t i = 0; i < elements.size(); ++i)
                compare(i);
        }
        w.fill(at, changes);
        return changes;
    }

    bool sync(Writer& w, PropertyInterface* p, Graph* root, const std::vector<node>& nodes,
              const std::vector<edge>& edges, bool isNew) override
    {
        P* typed = static_cast<P*>(p);
        // The other side makes the property with the type's own values, so the comparison starts
        // from these. Defaults and values that equal them need no flag and no entry.
        if (isNew) {
            nodeValues.setAll(T{});
            edgeValues.setAll(T{});
        }
        // Must be worked out before the known defaults are overwritten below: the flags and the
        // choice of positions depend on the old ones.
        const bool nodeDefaultChanged = typed->getNodeDefaultValue() != nodeDefault;
        const bool edgeDefaultChanged = typed->getEdgeDefaultValue() != edgeDefault;
        std::vector<unsigned int> nodePositions, edgePositions;
        // A new default touches a whole column, which a list of positions does not describe. If
        // one of the two defaults changed, both columns are compared from end to end.
        const bool some = !isNew && !nodeDefaultChanged && !edgeDefaultChanged
            && changedPositions(p, root, nodeValues, edgeValues,
                                nodeValues.uniform == nodeDefault && edgeValues.uniform == edgeDefault, nodes.size(),
                                edges.size(), &nodePositions, &edgePositions);
        nodeDefault = typed->getNodeDefaultValue();
        edgeDefault = typed->getEdgeDefaultValue();
        // The entry is written before it is known whether anything differs; this is where the
        // buffer is cut back to if nothing does. The result tells the caller whether an entry
        // stayed, which it counts.
        const std::size_t start = w.buffer.size();
        w.text(p->getName());
        w.u8(static_cast<std::uint8_t>(P::propertyType));
        w.u8(static_cast<std::uint8_t>((isNew ? NewProperty : 0) | (nodeDefaultChanged ? NodeDefault : 0)
                                       | (edgeDefaultChanged ? EdgeDefault : 0)));
        put(w, nodeDefault);
        put(w, edgeDefault);
        const std::uint32_t nodeChanges = syncColumn(w, nodeValues, nodes, some ? &nodePositions : nullptr,
                                                     nodeDefaultChanged, nodeDefault,
                                                     [&](node n) -> const T& { return typed->getNodeValue(n); });
        const std::uint32_t edgeChanges = syncColumn(w, edgeValues, edges, some ? &edgePositions : nullptr,
                                                     edgeDefaultChanged, edgeDefault,
                                                     [&](edge e) -> const T& { return typed->getEdgeValue(e); });
        taken(p);
        if (!isNew && !nodeDefaultChanged && !edgeDefaultChanged && nodeChanges == 0 && edgeChanges == 0) {
            w.buffer.resize(start); // unchanged: nothing to say
            return false;
        }
        return true;
    }
};

std::unique_ptr<KnownProperty> knownProperty(PropertyType type)
{
    // The null pointer serves just to name the type. The result would be null for a value outside
    // the enumeration; callers pass a property's own type or one that knownType() accepted.
    std::unique_ptr<KnownProperty> known;
    byType(type, nullptr, [&](auto* typed) {
        using P = std::remove_pointer_t<decltype(typed)>;
        known.reset(new TypedKnown<P>);
    });
    return known;
}

// One string of ids, parents, names and elements in their order, so that two states of the
// hierarchy below root are compared in a single step.
std::string subGraphState(Graph* root)
{
    Writer w;
    std::uint32_t count = 0;
    encodeSubGraphs(w, root, &count);
    return std::move(w.buffer);
}

// nodes and edges give positions their meaning: value i of a column belongs to nodes[i] or
// edges[i], and ends[i] to edges[i]. With other elements the columns would be read against the
// wrong ones, so the whole is discarded instead of adapted.
struct GraphValues::Data {
    Graph* root = nullptr;
    unsigned long long structure = 0; // the root's structureId() when the elements were taken
    unsigned long long elements = 0;  // and its elementsId()
    std::vector<node> nodes;
    std::vector<edge> edges;
    std::vector<std::pair<node, node>> ends;
    std::string subGraphs;
    std::vector<std::pair<unsigned int, std::string>> names; // every graph's, in hierarchy order
    std::vector<std::pair<std::string, std::unique_ptr<KnownProperty>>> properties; // sorted by name
};

// Defaulted here and not in the class, because destroying Data needs its full definition, which
// exists only in this file.
GraphValues::GraphValues() = default;
GraphValues::~GraphValues() = default;
GraphValues::GraphValues(GraphValues&&) noexcept = default;
GraphValues& GraphValues::operator=(GraphValues&&) noexcept = default;

// After this, sync() and record() return false until capture() or captureLater() is called again.
void GraphValues::clear()
{
    _d.reset();
    _later = nullptr;
}

// Notes the graph and copies nothing; the first sync() or record() captures it through settle().
// root must live until then. What it holds at that moment becomes known, so changes made in
// between are not reported.
void GraphValues::captureLater(Graph* root)
{
    _d.reset();
    _later = root;
}

void GraphValues::settle()
{
    // The exchange empties _later, so a request is honoured once and later calls do nothing.
    if (Graph* root = std::exchange(_later, nullptr))
        capture(root);
}

// Replaces whatever was known by a full copy of the elements and values of root, at a cost that
// grows with elements times properties that have non-default values. It also cancels a capture
// asked for earlier.
void GraphValues::capture(Graph* root)
{
    _later = nullptr;
    _d.reset(new Data);
    _d->structure = root->structureId();
    _d->elements = root->elementsId();
    _d->nodes = root->nodes();
    _d->edges = root->edges();
    _d->ends.reserve(_d->edges.size());
    for (edge e : _d->edges)
        _d->ends.push_back(root->ends(e));
    _d->subGraphs = subGraphState(root);
    std::vector<Graph*> graphs;
    collectGraphs(root, &graphs);
    for (Graph* g : graphs)
        _d->names.emplace_back(g->getId(), g->getName());
    // The image keeps the order of getProperties(), and lookups here and in record() use
    // lower_bound(), so the names have to come sorted.
    for (const std::string& name : root->getProperties()) {
        PropertyInterface* p = root->getProperty(name);
        std::unique_ptr<KnownProperty> known = knownProperty(p->type());
        known->capture(p, _d->nodes, _d->edges);
        known->taken(p);
        _d->properties.emplace_back(name, std::move(known));
    }
}

// On success the image equals root and changes holds what led there. False means that nothing was
// known, or that elements, sub-graphs or a property's type no longer match; the image is then
// dropped, changes is left as it was, and a new capture() is needed.
bool GraphValues::sync(Graph* root, std::string* changes)
{
    settle();
    if (!_d)
        return false;
    Data& d = *_d;
    bool same = true;
    // Another elementsId() (elements or sub-graphs changed and perhaps changed back, as a pop()
    // does): the elements must still be those known. A property added or removed (a selection
    // made on a graph without one) leaves them alone.
    const bool restructured = root->structureId() != d.structure && root->elementsId() != d.elements;
    if (restructured) {
        // Order counts here: the same elements in another order would shift the positions, and
        // values would be compared with those of other elements.
        same = root->nodes() == d.nodes && root->edges() == d.edges;
        for (std::size_t i = 0; same && i < d.edges.size(); ++i)
            same = root->ends(d.edges[i]) == d.ends[i];
        same = same && subGraphState(root) == d.subGraphs;
    }
    const std::vector<std::string> names = root->getProperties();
    // A property gone since (a selection made after a restore point, undone by pop()) goes from
    // the copy too; each other known one must still be there with its type.
    std::vector<std::string> removed;
    for (std::size_t i = 0; same && i < d.properties.size(); ++i) {
        const std::string& name = d.properties[i].first;
        const auto at = std::lower_bound(names.begin(), names.end(), name);
        if (at == names.end() || *at != name)
            removed.push_back(name);
        else
            same = root->getProperty(name)->type() == d.properties[i].second->type();
    }
    if (!same) {
        _d.reset();
        return false;
    }
    if (!removed.empty()) {
        // removed was filled in the order of d.properties, so it is sorted as binary_search()
        // needs.
        d.properties.erase(std::remove_if(d.properties.begin(), d.properties.end(),
                                          [&](const auto& entry) {
                                              return std::binary_search(removed.begin(), removed.end(), entry.first);
                                          }),
                           d.properties.end());
    }
    // Set after the check has passed, so that the next sync() does not repeat it as long as one of
    // these ids stays the same.
    d.structure = root->structureId();
    d.elements = root->elementsId();

    Writer w;
    w.u32(CHANGES_MAGIC);
    std::vector<Graph*> graphs;
    collectGraphs(root, &graphs);
    const std::size_t nameCount = w.placeholder();
    std::uint32_t renamed = 0;
    // Both lists come from the same walk of the hierarchy, so index i means the same graph in
    // both.
    for (std::size_t i = 0; i < graphs.size() && i < d.names.size(); ++i) {
        if (graphs[i]->getName() != d.names[i].second) {
            d.names[i].second = graphs[i]->getName();
            w.u32(graphs[i]->getId());
            w.text(d.names[i].second);
            ++renamed;
        }
    }
    w.fill(nameCount, renamed);

    const std::size_t propertyCount = w.placeholder();
    std::uint32_t properties = 0;
    std::vector<std::pair<std::string, std::unique_ptr<KnownProperty>>> added;
    std::size_t known = 0;
    // Both lists are sorted, and the known properties that are gone were erased above, so one walk
    // pairs them. With a and c known and a, b, c present, a matches, b differs from the waiting c
    // and is new, then c matches.
    for (const std::string& name : names) {
        PropertyInterface* p = root->getProperty(name);
        if (known < d.properties.size() && d.properties[known].first == name) {
            KnownProperty* values = d.properties[known].second.get();
            // The elements are those known (checked above), and a values id names one set of
            // values, pop() included: an id seen before holds nothing new.
            if (values->seen != p->valuesId())
                properties += values->sync(w, p, root, d.nodes, d.edges, false) ? 1 : 0;
            // Done for an unchanged id too, which brings the mark up to now so that a later
            // comparison has less journal to read.
            values->taken(p);
            ++known;
        } else {
            std::unique_ptr<KnownProperty> fresh = knownProperty(p->type());
            // For a new property sync() leaves an entry even without differences, since the other
            // side must at least make the property; it is counted without looking at the result.
            fresh->sync(w, p, root, d.nodes, d.edges, true);
            ++properties;
            added.emplace_back(name, std::move(fresh));
        }
    }
    w.fill(propertyCount, properties);
    w.u32(static_cast<std::uint32_t>(removed.size()));
    for (const std::string& name : removed)
        w.text(name);
    if (!added.empty()) {
        // New properties wait in a list of their own until here, because inserting them during the
        // walk would shift the index into d.properties. The sort that follows restores the order
        // the lookups need.
        for (auto& entry : added)
            d.properties.push_back(std::move(entry));
        std::sort(d.properties.begin(), d.properties.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    *changes = std::move(w.buffer);
    return true;
}

// The copy owns its root graph; pointers obtained from graph() end with it.
GraphCopy::~GraphCopy()
{
    delete _root;
}

Graph* GraphCopy::graph(unsigned int id) const
{
    return _root->getGraphInHierarchy(id);
}

// Brings the image up to date from a list instead of comparing a graph. With applied, root holds
// the changes already and its ids and marks are taken at the end; without it, just the other
// side's copy has them, and the positions are noted for the next sync(). On failure the image may
// be half updated, so it is dropped.
bool GraphValues::record(Graph* root, const std::string& changes, bool applied)
{
    settle();
    if (!_d)
        return false;
    Data& d = *_d;
    Reader r(changes.data(), changes.size());
    bool ok = r.u32() == CHANGES_MAGIC;
    // The smallest entry is an id and the length of an empty name: 4 + 4 = 8 bytes.
    const std::uint32_t renamed = r.count(8);
    for (std::uint32_t i = 0; ok && i < renamed; ++i) {
        const unsigned int id = r.u32();
        const std::string name = r.text();
        // A linear search, because the names follow the hierarchy and not the ids.
        auto it = std::find_if(d.names.begin(), d.names.end(), [&](const auto& entry) { return entry.first == id; });
        ok = r.ok() && it != d.names.end();
        if (ok)
            it->second = name;
    }
    const std::uint32_t properties = ok ? r.count(15) : 0;
    for (std::uint32_t i = 0; ok && i < properties; ++i) {
        const std::string name = r.text();
        const std::uint8_t type = r.u8();
        const std::uint8_t flags = r.u8();
        if (!r.ok() || !knownType(type)) {
            ok = false;
            break;
        }
        auto it = std::lower_bound(d.properties.begin(), d.properties.end(), name,
                                   [](const auto& entry, const std::string& n) { return entry.first < n; });
        // Inserted at the place lower_bound() found, which keeps the properties sorted by name.
        if (it == d.properties.end() || it->first != name) {
            // New: its values start as the type's default, as the property did.
            it = d.properties.emplace(it, name, knownProperty(static_cast<PropertyType>(type)));
        }
        if (it->second->type() != static_cast<PropertyType>(type)) {
            ok = false;
            break;
        }
        if (!applied)
            it->second->seen = 0; // no values id names what the copy holds now
        // A default given to a whole column cannot be told as a few positions, so the link to the
        // property's journal is dropped and later comparisons do not start from the old mark.
        if (flags & (NodeDefault | EdgeDefault))
            it->second->forget();
        byType(static_cast<PropertyType>(type), nullptr, [&](auto* typed) {
            using P = std::remove_pointer_t<decltype(typed)>;
            // The type of the entry was compared with the known one just above, which is what
            // allows this cast.
            auto* known = static_cast<TypedKnown<P>*>(it->second.get());
            typename P::ValueType nodeDefault{}, edgeDefault{}, value{};
            get(r, nodeDefault);
            get(r, edgeDefault);
            if (flags & NodeDefault)
                known->nodeValues.setAll(nodeDefault);
            if (flags & EdgeDefault)
                known->edgeValues.setAll(edgeDefault);
            known->nodeDefault = nodeDefault;
            known->edgeDefault = edgeDefault;
            const std::uint32_t nodeCount = r.count(4);
            for (std::uint32_t k = 0; ok && k < nodeCount; ++k) {
                // Ids are turned into positions by root, so root must still have the elements the
                // image was captured with. A position out of range ends the reading, and r.ok()
                // keeps a truncated value out of the column.
                const unsigned int position = root->nodePos(node(r.u32()));
                get(r, value);
                ok = r.ok() && position < d.nodes.size();
                if (ok)
                    known->nodeValues.set(position, value, d.nodes.size());
                if (ok && !applied)
                    known->otherChanged(true, position, d.nodes.size() + d.edges.size());
            }
            const std::uint32_t edgeCount = ok ? r.count(4) : 0;
            for (std::uint32_t k = 0; ok && k < edgeCount; ++k) {
                const unsigned int position = root->edgePos(edge(r.u32()));
                get(r, value);
                ok = r.ok() && position < d.edges.size();
                if (ok)
                    known->edgeValues.set(position, value, d.edges.size());
                if (ok && !applied)
                    known->otherChanged(false, position, d.nodes.size() + d.edges.size());
            }
        });
    }
    const std::uint32_t removed = ok ? r.count(4) : 0;
    for (std::uint32_t i = 0; ok && i < removed; ++i) {
        const std::string name = r.text();
        auto it = std::lower_bound(d.properties.begin(), d.properties.end(), name,
                                   [](const auto& entry, const std::string& n) { return entry.first < n; });
        ok = r.ok() && it != d.properties.end() && it->first == name;
        if (ok)
            d.properties.erase(it);
    }
    // Bytes left over count as a failure, like a truncated list: either way the list was not
    // understood in full.
    if (!ok || !r.ok() || !r.atEnd()) {
        _d.reset();
        return false;
    }
    // root does not have these changes, so its ids and marks say nothing about the image and are
    // not taken.
    if (!applied)
        return true;
    // The changes were just applied to root: what it holds now is what is known.
    d.structure = root->structureId();
    d.elements = root->elementsId();
    for (auto& entry : d.properties) {
        if (PropertyInterface* p = root->getProperty(entry.first))
            entry.second->taken(p);
    }
    return true;
}

// applyChanges() checks the whole list before it touches the graph, so a refused list leaves graph
// and known values as they were. The values follow after the graph because they take their ids and
// marks from it.
bool GraphCopy::update(const std::string& changes, std::string* error)
{
    if (!applyChanges(_root, changes.data(), changes.size(), error))
        return false;
    return _values.record(_root, changes);
}

// An empty text stands for failure. A graph without changes still gives the magic and three zero
// counts, 16 bytes, so the two cases can be told apart.
std::string GraphCopy::encodeChanges()
{
    std::string changes;
    if (!_values.sync(_root, &changes)) // the module cannot change the structure
        changes.clear();
    return changes;
}

// Reads in the order encodeGraph() writes. A failure returns null with error set. Results of reads
// are mostly checked after a loop through r.ok(), not after each read.
std::unique_ptr<GraphCopy> GraphCopy::decode(const char* data, std::size_t size, std::string* error)
{
    std::unique_ptr<GraphCopy> copy(new GraphCopy);
    Reader r(data, size);
    auto fail = [&](const std::string& why) {
        *error = "the graph state cannot be read: " + why;
        return std::unique_ptr<GraphCopy>();
    };
    if (r.u32() != GRAPH_MAGIC)
        return fail("not a graph state");
    copy->_focusId = r.u32();
    Graph* root = Graph::newGraph();
    // From here on the copy owns the graph, so the failing returns below free what was built so
    // far.
    copy->_root = root;
    root->setName(r.text());

    // Identifiers are given in order by the graph; holes are made and removed again.
    const std::uint32_t nodeCount = r.count(4);
    std::vector<node> nodes(nodeCount);
    unsigned int maxNode = 0;
    for (std::uint32_t i = 0; i < nodeCount; ++i) {
        nodes[i] = node(r.u32());
        maxNode = std::max(maxNode, nodes[i].id);
    }
    if (!r.ok() || (nodeCount > 0 && maxNode > 0x7fffffff))
        return fail("bad node list");
    if (nodeCount > 0) {
        const unsigned int slots = maxNode + 1;
        // Keeps a few large ids from making a huge graph: 10 nodes may use at most 10 * 4 + 1024 =
        // 1064 slots, so ids up to 1063. The earlier test of maxNode keeps maxNode + 1 from
        // wrapping to zero.
        if (slots > nodeCount * 4ULL + 1024)
            return fail("node identifiers too sparse");
        // With ids 0, 2 and 5, six nodes are made and 1, 3 and 4 are deleted again, which leaves
        // the others with the ids they had in the encoded graph.
        root->addNodes(slots);
        if (slots != nodeCount) {
            std::vector<char> present(slots, 0);
            for (node n : nodes)
                present[n.id] = 1;
            for (unsigned int id = 0; id < slots; ++id) {
                if (!present[id])
                    root->delNode(node(id));
            }
        }
    }
    const std::uint32_t edgeCount = r.count(12);
    std::vector<edge> edges(edgeCount);
    struct Ends {
        unsigned int id, source, target;
    };
    std::vector<Ends> ends(edgeCount);
    unsigned int maxEdge = 0;
    for (std::uint32_t i = 0; i < edgeCount; ++i) {
        ends[i].id = r.u32();
        ends[i].source = r.u32();
        ends[i].target = r.u32();
        edges[i] = edge(ends[i].id);
        maxEdge = std::max(maxEdge, ends[i].id);
        // Checked here so that addEdges() below gets existing nodes only. It also means that a
        // graph with edges has at least one node, which the filling of holes relies on.
        if (!root->isElement(node(ends[i].source)) || !root->isElement(node(ends[i].target)))
            return fail("edge with an unknown end");
    }
    if (!r.ok())
        return fail("bad edge list");
    if (edgeCount > 0) {
        // 1ULL makes the sum 64 bits wide; in 32 bits the largest id plus one would be zero and
        // pass.
        if (maxEdge + 1ULL > edgeCount * 4ULL + 1024)
            return fail("edge identifiers too sparse");
        // All at once: the copy of a large graph is made while a script may wait for it.
        const node any = nodes.front();
        // Indexed by edge id, an invalid first node marking a free slot; this is how repeated ids
        // are found. For edges 1 and 3 there are four slots: 0 and 2 become loops on an existing
        // node, so that 1 and 3 get their ids, and are deleted afterwards.
        std::vector<std::pair<node, node>> byId(maxEdge + 1ULL, {node(), node()});
        for (const Ends& e : ends) {
            if (byId[e.id].first.isValid())
                return fail("edge identifiers repeated");
            byId[e.id] = {node(e.source), node(e.target)};
        }
        ends = std::vector<Ends>();
        std::vector<edge> holes;
        for (unsigned int id = 0; id <= maxEdge; ++id) {
            if (!byId[id].first.isValid()) {
                byId[id] = {any, any};
                holes.push_back(edge(id));
            }
        }
        root->addEdges(byId);
        byId = std::vector<std::pair<node, node>>();
        for (edge e : holes)
            root->delEdge(e);
    }

    // The smallest entry is id, parent, name length and two counts: 5 * 4 = 20 bytes. Parents come
    // before their sub-graphs, so an unknown parent id means a bad state.
    const std::uint32_t subCount = r.count(20);
    for (std::uint32_t i = 0; i < subCount && r.ok(); ++i) {
        const unsigned int id = r.u32();
        const unsigned int parentId = r.u32();
        const std::string name = r.text();
        Graph* parent = r.ok() ? root->getGraphInHierarchy(parentId) : nullptr;
        Graph* sub = parent && id != 0 ? parent->addSubGraph(name, id) : nullptr;
        if (!sub)
            return fail("bad sub-graph");
        const std::uint32_t subNodes = r.count(4);
        for (std::uint32_t k = 0; k < subNodes; ++k) {
            const node n(r.u32());
            // A sub-graph may hold only elements of its parent, and the parent is complete by now.
            // Nodes are read before edges, so the ends of an edge can be there when it is added.
            if (!parent->isElement(n))
                return fail("sub-graph node not in its parent");
            sub->addNode(n);
        }
        const std::uint32_t subEdges = r.count(4);
        for (std::uint32_t k = 0; k < subEdges; ++k) {
            const edge e(r.u32());
            if (!parent->isElement(e))
                return fail("sub-graph edge not in its parent");
            sub->addEdge(e);
        }
    }
    if (!r.ok())
        return fail("bad sub-graph list");

    const std::uint32_t propertyCount = r.count(6);
    for (std::uint32_t i = 0; i < propertyCount && r.ok(); ++i) {
        const std::string name = r.text();
        const std::uint8_t type = r.u8();
        // existProperty() also refuses a name that comes twice in the state.
        if (!r.ok() || !knownType(type) || root->existProperty(name))
            return fail("bad property");
        PropertyInterface* p = root->addProperty(name, static_cast<PropertyType>(type));
        if (!p)
            return fail("bad property");
        bool columns = true;
        byType(p->type(), p, [&](auto* typed) {
            using T = typename std::remove_pointer_t<decltype(typed)>::ValueType;
            T nodeDefault{}, edgeDefault{}, value{};
            get(r, nodeDefault);
            get(r, edgeDefault);
            // With the default set for the whole column, just the values that differ from it need
            // setting one by one.
            typed->setAllNodeValue(nodeDefault);
            typed->setAllEdgeValue(edgeDefault);
            const std::uint8_t nodeColumn = r.u8();
            // The lambda cannot return from decode(), so an unknown column byte is remembered here
            // and reported once byType() is back.
            columns = columns && (nodeColumn == AllDefault || nodeColumn == EveryValue);
            // Goes by the encoded list and not by root->nodes(), whose order need not be the same
            // after holes were removed.
            for (std::size_t k = 0; nodeColumn == EveryValue && k < nodes.size() && r.ok(); ++k) {
                get(r, value);
                if (value != nodeDefault)
                    typed->setNodeValue(nodes[k], value);
            }
            const std::uint8_t edgeColumn = r.u8();
            columns = columns && (edgeColumn == AllDefault || edgeColumn == EveryValue);
            for (std::size_t k = 0; edgeColumn == EveryValue && k < edges.size() && r.ok(); ++k) {
                get(r, value);
                if (value != edgeDefault)
                    typed->setEdgeValue(edges[k], value);
            }
        });
        if (!columns)
            return fail("bad property values");
    }
    if (!r.ok() || !r.atEnd())
        return fail("bad property values");
    // The focus can be a sub-graph, so it is checked here, once the hierarchy is complete.
    if (!copy->graph(copy->_focusId))
        return fail("the script's graph is not in the hierarchy");
    // What was decoded counts as known, so encodeChanges() reports only what changes in the copy
    // afterwards.
    copy->_values.capture(root);
    return copy;
}

namespace {

// One pass over a changes buffer; with apply false it only checks, so that a bad buffer changes
// nothing.
bool walkChanges(Graph* root, Reader& r, bool apply, std::string* error)
{
    // Checking and applying share this one reading of the format, so they cannot drift apart. The
    // caller runs it with apply false first; a failure during an applying pass would leave earlier
    // entries in the graph.
    auto fail = [&](const std::string& why) {
        *error = "the script's changes cannot be applied: " + why;
        return false;
    };
    if (r.u32() != CHANGES_MAGIC)
        return fail("not a list of changes");
    const std::uint32_t names = r.count(8);
    for (std::uint32_t i = 0; i < names && r.ok(); ++i) {
        const unsigned int id = r.u32();
        const std::string name = r.text();
        Graph* g = r.ok() ? root->getGraphInHierarchy(id) : nullptr;
        if (!g)
            return fail("unknown graph");
        if (apply)
            g->setName(name);
    }
    const std::uint32_t properties = r.count(15);
    // Shared by the entries and the removals: a name may appear once in the whole list, so a
    // property cannot be changed and removed by the same list.
    std::unordered_set<std::string> seen;
    for (std::uint32_t i = 0; i < properties && r.ok(); ++i) {
        const std::string name = r.text();
        const std::uint8_t type = r.u8();
        const std::uint8_t flags = r.u8();
        if (!r.ok() || !knownType(type) || name.empty() || !seen.insert(name).second)
            return fail("bad property");
        const PropertyType propertyType = static_cast<PropertyType>(type);
        PropertyInterface* existing = root->getProperty(name);
        if (existing && existing->type() != propertyType)
            return fail("property '" + name + "' changes type");
        // An existing property is accepted with NewProperty set and simply updated; its type must
        // match all the same.
        if (!existing && !(flags & NewProperty))
            return fail("unknown property '" + name + "'");
        // Stays null for a new property while checking. The lambda below then gets a typed null
        // pointer, so each use of typed has to stay behind a test of apply.
        PropertyInterface* p = existing;
        if (apply && !p)
            p = root->addProperty(name, propertyType);
        bool ok = true;
        byType(propertyType, p, [&](auto* typed) {
            using P = std::remove_pointer_t<decltype(typed)>;
            typename P::ValueType nodeDefault{}, edgeDefault{}, value{};
            get(r, nodeDefault);
            get(r, edgeDefault);
            // Must come before the single values are read, which it would otherwise overwrite.
            if (apply && (flags & NodeDefault))
                typed->setAllNodeValue(nodeDefault);
            if (apply && (flags & EdgeDefault))
                typed->setAllEdgeValue(edgeDefault);
            const std::size_t minimum = 4 + minimumSize(propertyType);
            const std::uint32_t nodeCount = r.count(minimum);
            for (std::uint32_t k = 0; k < nodeCount && ok; ++k) {
                const node n(r.u32());
                get(r, value);
                // An id that root does not have fails the checking pass, before a value has been
                // set.
                ok = r.ok() && root->isElement(n);
                if (ok && apply)
                    typed->setNodeValue(n, value);
            }
            const std::uint32_t edgeCount = ok ? r.count(minimum) : 0;
            for (std::uint32_t k = 0; k < edgeCount && ok; ++k) {
                const edge e(r.u32());
                get(r, value);
                ok = r.ok() && root->isElement(e);
                if (ok && apply)
                    typed->setEdgeValue(e, value);
            }
        });
        if (!ok)
            return fail("bad values of property '" + name + "'");
    }
    // Removals come last, as sync() writes them, and name properties that root must have at this
    // point.
    const std::uint32_t removed = r.ok() ? r.count(4) : 0;
    for (std::uint32_t i = 0; i < removed && r.ok(); ++i) {
        const std::string name = r.text();
        if (!r.ok() || !seen.insert(name).second)
            return fail("bad property");
        if (!root->existProperty(name))
            return fail("unknown property '" + name + "'");
        if (apply)
            root->delProperty(name);
    }
    if (!r.ok() || !r.atEnd())
        return fail("truncated or overlong");
    return true;
}

} // namespace

// Accepts a graph from anywhere in the hierarchy and works on its root. The two passes read the
// same bytes with a reader each, since a reader is used up after one pass.
bool applyChanges(Graph* graph, const char* data, std::size_t size, std::string* error)
{
    Graph* root = graph->getRoot();
    Reader check(data, size);
    if (!walkChanges(root, check, false, error))
        return false;
    Reader changes(data, size);
    // Held for the whole applying pass. The result is stored first and returned after
    // unholdObservers(), so that a failure releases the observers as well; keep returns out of the
    // lines between.
    root->holdObservers();
    const bool applied = walkChanges(root, changes, true, error);
    root->unholdObservers();
    return applied;
}

} // namespace python
} // namespace kvo
