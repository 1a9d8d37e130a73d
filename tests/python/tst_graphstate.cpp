// The graph state the check-script worker builds its copy from: a copy equals its source, a
// state cut short or with a bad byte is refused, and a copy follows the changes of its source.
#include "GraphState.h"
#include "WorkerProtocol.h"

#include "Graph.h"
#include "Property.h"

#include <QtTest>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace kvo;
using python::GraphCopy;
using python::GraphValues;

namespace {

// Values of b are looked up with the elements of ga, so this may be called only once both graphs
// are known to have the same nodes and edges.
template <typename P>
QString differentValues(const char* what, P* a, P* b, Graph* ga)
{
    // The defaults are compared on their own, because a wrong one does not show in the loops below
    // when the elements have values of their own.
    if (a->getNodeDefaultValue() != b->getNodeDefaultValue() || a->getEdgeDefaultValue() != b->getEdgeDefaultValue())
        return QStringLiteral("%1: defaults").arg(what);
    for (node n : ga->nodes()) {
        if (a->getNodeValue(n) != b->getNodeValue(n))
            return QStringLiteral("%1: value of node %2").arg(what).arg(n.id);
    }
    for (edge e : ga->edges()) {
        if (a->getEdgeValue(e) != b->getEdgeValue(e))
            return QStringLiteral("%1: value of edge %2").arg(what).arg(e.id);
    }
    return QString();
}

// Compares ids, names, elements and the edges around each node, then goes down into the
// sub-graphs. Those are matched by index, so their order has to be the same in both hierarchies.
QString differentGraphs(Graph* a, Graph* b)
{
    if (a->getId() != b->getId() || a->getName() != b->getName())
        return QStringLiteral("graph %1: id or name").arg(a->getId());
    // The same elements; the root's order may differ where elements were deleted.
    auto sorted = [](auto elements) {
        // The list is taken by value, so sorting it leaves the graph's own order alone.
        std::sort(elements.begin(), elements.end());
        return elements;
    };
    if (sorted(a->nodes()) != sorted(b->nodes()))
        return QStringLiteral("graph %1: nodes").arg(a->getId());
    if (sorted(a->edges()) != sorted(b->edges()))
        return QStringLiteral("graph %1: edges").arg(a->getId());
    for (node n : a->nodes()) {
        // These lists are compared unsorted: the order of the edges around a node is part of what
        // a copy must keep.
        if (a->getInOutEdges(n) != b->getInOutEdges(n) || a->deg(n) != b->deg(n))
            return QStringLiteral("graph %1: edges of node %2").arg(a->getId()).arg(n.id);
    }
    // The sizes are compared before the loop, which uses indexes of a to reach into b.
    if (a->subGraphs().size() != b->subGraphs().size())
        return QStringLiteral("graph %1: sub-graphs").arg(a->getId());
    for (std::size_t i = 0; i < a->subGraphs().size(); ++i) {
        const QString why = differentGraphs(a->subGraphs()[i], b->subGraphs()[i]);
        if (!why.isEmpty())
            return why;
    }
    return QString();
}

// The first difference of the two hierarchies, empty when they are equal.
QString difference(Graph* a, Graph* b)
{
    // Structure comes first: the value comparisons below ask b about the elements of a, which
    // makes sense only if it has them.
    const QString structure = differentGraphs(a, b);
    if (!structure.isEmpty())
        return structure;
    // differentGraphs() compares edge ids, and a reversed edge would still be in the lists of both
    // its nodes; comparing the ends finds it.
    for (edge e : a->edges()) {
        if (a->ends(e) != b->ends(e))
            return QStringLiteral("ends of edge %1").arg(e.id);
    }
    if (a->getProperties() != b->getProperties())
        return QStringLiteral("property names");
    for (const std::string& name : a->getProperties()) {
        PropertyInterface* pa = a->getProperty(name);
        PropertyInterface* pb = b->getProperty(name);
        // The casts below take the type of pa for both properties, so a differing pb must have
        // been turned away here.
        if (pa->type() != pb->type())
            return QStringLiteral("%1: type").arg(name.c_str());
        QString why;
        switch (pa->type()) {
        case PropertyType::Boolean:
            why = differentValues(name.c_str(), static_cast<BooleanProperty*>(pa), static_cast<BooleanProperty*>(pb), a);
            break;
        case PropertyType::Integer:
            why = differentValues(name.c_str(), static_cast<IntegerProperty*>(pa), static_cast<IntegerProperty*>(pb), a);
            break;
        case PropertyType::Double:
            why = differentValues(name.c_str(), static_cast<DoubleProperty*>(pa), static_cast<DoubleProperty*>(pb), a);
            break;
        case PropertyType::String:
            why = differentValues(name.c_str(), static_cast<StringProperty*>(pa), static_cast<StringProperty*>(pb), a);
            break;
        case PropertyType::Color:
            why = differentValues(name.c_str(), static_cast<ColorProperty*>(pa), static_cast<ColorProperty*>(pb), a);
            break;
        case PropertyType::Position:
            why = differentValues(name.c_str(), static_cast<LayoutProperty*>(pa), static_cast<LayoutProperty*>(pb), a);
            break;
        }
        if (!why.isEmpty())
            return why;
    }
    return QString();
}

// A graph of nodes × 5 edges in a tangle, with loops, parallel edges, holes left by deleted
// elements, two levels of sub-graphs and properties of every type: some on nodes only, some on
// edges only, some on both, with defaults of their own.
Graph* tangledGraph(unsigned int nodes)
{
    // The caller owns the graph returned. There must be at least four nodes, as n[3] is used below
    // and the number generator divides by the number of nodes.
    Graph* g = Graph::newGraph();
    g->setName("tangled");
    std::vector<node> n;
    g->addNodes(nodes, &n);
    std::vector<std::pair<node, node>> ends;
    // A fixed seed gives the same tangle in each run, so a failure can be repeated. The arithmetic
    // is unsigned and may wrap around.
    unsigned int seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods; dropping eight of them
        // keeps the edges from falling into a pattern.
        return (seed >> 8) % nodes;
    };
    for (unsigned int k = 0; k < nodes * 5; ++k) {
        const node source = n[next()];
        // Edges 0, 97, 194 and so on are loops. The others may come out as loops or parallel edges
        // by chance.
        ends.emplace_back(source, k % 97 == 0 ? source : n[next()]);
    }
    // One loop and one parallel pair that do not depend on the numbers drawn. Nodes 1, 2 and 3
    // outlive the deletions below, which start with 0 and 41.
    ends.emplace_back(n[1], n[1]);
    ends.emplace_back(n[2], n[3]);
    ends.emplace_back(n[2], n[3]);
    std::vector<edge> e;
    g->addEdges(ends, &e);
    for (unsigned int k = 0; k < nodes; k += 41)
        g->delNode(n[k]);
    for (unsigned int k = 7; k < e.size(); k += 53) {
        // An edge may have gone already with one of the nodes deleted above, so it is looked up
        // before it is deleted.
        if (g->isElement(e[k]))
            g->delEdge(e[k]);
    }
    std::vector<node> some;
    for (node x : g->nodes()) {
        if (x.id % 3 == 0)
            some.push_back(x);
    }
    // The sub-graphs are made after the deletions, so their elements lie around the holes too. The
    // second level takes the first half of the nodes of the first.
    Graph* sub = g->inducedSubGraph(some, "thirds");
    sub->inducedSubGraph(std::vector<node>(some.begin(), some.begin() + some.size() / 2), "half of them");
    g->addSubGraph("empty");

    auto* position = g->getProperty<LayoutProperty>("position");
    auto* label = g->getProperty<StringProperty>("label");
    auto* color = g->getProperty<ColorProperty>("color");
    auto* community = g->getProperty<IntegerProperty>("community");
    auto* weight = g->getProperty<DoubleProperty>("weight");
    auto* selection = g->getProperty<BooleanProperty>("selection");
    // Asked for and left without a value, so its columns are entirely default; the tests below use
    // it to set the first value in such a column.
    g->getProperty<DoubleProperty>("untouched");
    // The edge column of label stays entirely default as well, but its default is not the one a
    // new property starts with.
    label->setAllEdgeValue("edge");
    color->setAllNodeValue(Color(1, 2, 3, 255));
    for (node x : g->nodes()) {
        // The id is unsigned, so it is converted before the minus sign; negated first, it would
        // wrap to a large positive number.
        position->setNodeValue(x, Coord(x.id * 0.5, -double(x.id)));
        label->setNodeValue(x, "n" + std::to_string(x.id));
        // The result lies between -5 and 5, so negative integers are covered: id 15 gives 15 % 11
        // - 5 = -1.
        if (x.id % 5 == 0)
            community->setNodeValue(x, int(x.id % 11) - 5);
        if (x.id % 7 == 0)
            selection->setNodeValue(x, true);
    }
    for (edge y : g->edges()) {
        weight->setEdgeValue(y, y.id / 8.0);
        if (y.id % 9 == 0)
            color->setEdgeValue(y, Color(y.id % 256, 0, 0, 128));
    }
    return g;
}

// Encodes and decodes in one go. On failure the result is null and the reason is in error, which
// the tests print.
std::unique_ptr<GraphCopy> copyOf(Graph* g, std::string* error)
{
    const std::string state = python::encodeGraph(g);
    return GraphCopy::decode(state.data(), state.size(), error);
}

// The elements a changes buffer sets, by property: node ids and edge ids, sorted; a property it
// removes with none.
using Sent = std::map<std::string, std::pair<std::vector<unsigned int>, std::vector<unsigned int>>>;

// Reads one value and drops it. The number of bytes depends on the type, so a wrong type would
// leave the reader in the middle of a value and spoil what follows.
bool skipValue(python::BasicReader<std::uint32_t>& r, PropertyType type)
{
    switch (type) {
    case PropertyType::Boolean: r.u8(); break;
    case PropertyType::Integer: r.i32(); break;
    case PropertyType::Double: r.f64(); break;
    case PropertyType::String: r.text(); break;
    case PropertyType::Color: r.u32(); break;
    case PropertyType::Position: r.f64(); r.f64(); break;
    }
    return r.ok();
}

// Reads a changes buffer without the decoder under test and keeps just the ids. It returns false
// for a buffer that ends too early or has bytes left over.
bool readSent(const std::string& changes, Sent* sent)
{
    python::BasicReader<std::uint32_t> r(changes);
    if (r.u32() != 0x4b474331)
        return false;
    // The first section, pairs of a number and a text, is read past. Its count is read once, in
    // the loop's first clause, and r.ok() stops the loop when the buffer runs out before the count
    // is reached.
    for (std::uint32_t i = 0, renamed = r.u32(); r.ok() && i < renamed; ++i) {
        r.u32();
        r.text();
    }
    for (std::uint32_t i = 0, properties = r.u32(); r.ok() && i < properties; ++i) {
        const std::string name = r.text();
        const auto type = static_cast<PropertyType>(r.u8());
        r.u8();
        // Two default values stand before the ids. They are not recorded, so a changed default is
        // seen by the comparison of the graphs and not in Sent.
        if (!skipValue(r, type) || !skipValue(r, type))
            return false;
        // The lookup makes the entry even when no id follows, so a property sent with its defaults
        // alone is still listed.
        auto& [nodes, edges] = (*sent)[name];
        // Node ids come first, then edge ids, both as a count followed by pairs of id and value.
        for (std::vector<unsigned int>* ids : {&nodes, &edges}) {
            for (std::uint32_t k = 0, count = r.u32(); r.ok() && k < count; ++k) {
                ids->push_back(r.u32());
                skipValue(r, type);
            }
            // The tests judge which elements were sent, not in which order.
            std::sort(ids->begin(), ids->end());
        }
    }
    // Looking the name up is enough: it leaves an entry with two empty lists, the form the
    // expectations use for a removed property.
    for (std::uint32_t i = 0, removed = r.u32(); r.ok() && i < removed; ++i)
        (*sent)[r.text()];
    // Bytes left over would mean that the layout read here is not the one written.
    return r.ok() && r.atEnd();
}

} // namespace

// Lets the data columns hold functions, so that a row can carry what it does instead of a finished
// graph.
Q_DECLARE_METATYPE(std::function<Graph*()>)
Q_DECLARE_METATYPE(std::function<void(Graph*, int)>)
using Step = std::function<void(Graph*, GraphCopy*, GraphValues*, int)>;
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(std::function<Sent(Graph*, int)>)

class TestGraphState : public QObject {
    Q_OBJECT

private slots:
    // The rows hold functions that make the graphs. A graph is then built when its row runs and is
    // owned by the test, and the large one does not exist while the other rows run.
    void copyEqualsItsSource_data()
    {
        QTest::addColumn<std::function<Graph*()>>("make");
        QTest::addColumn<unsigned int>("focus");
        QTest::newRow("empty") << std::function<Graph*()>([] { return Graph::newGraph(); }) << 0u;
        // Deleting node 4 of 0 to 9 leaves a hole, and the label on node 9 shows whether ids
        // behind a hole keep their values.
        QTest::newRow("nodes without edges") << std::function<Graph*()>([] {
            Graph* g = Graph::newGraph();
            g->addNodes(10);
            g->delNode(node(4));
            g->getProperty<StringProperty>("label")->setNodeValue(node(9), "last");
            return g;
        }) << 0u;
        QTest::newRow("tangled, 2k nodes, given a sub-graph")
            << std::function<Graph*()>([] { return tangledGraph(2000); }) << 2u;
        // About 300000 edges, to run the same comparison on a state of considerable size.
        QTest::newRow("tangled, 60k nodes") << std::function<Graph*()>([] { return tangledGraph(60000); }) << 0u;
    }

    void copyEqualsItsSource()
    {
        QFETCH(std::function<Graph*()>, make);
        QFETCH(unsigned int, focus);
        std::unique_ptr<Graph> source(make());
        // The graph handed to the encoder may lie below the root. The comparison further down
        // starts at the root all the same, so the whole hierarchy must have come along.
        Graph* given = source->getGraphInHierarchy(focus);
        QVERIFY(given);
        const std::string state = python::encodeGraph(given);
        std::string error;
        std::unique_ptr<GraphCopy> copy = GraphCopy::decode(state.data(), state.size(), &error);
        QVERIFY2(copy, error.c_str());
        QCOMPARE(copy->focusId(), focus);
        QCOMPARE(difference(source.get(), copy->root()), QString());
    }

    // Every state cut short, and one with a byte too many, is no graph state; so is a column
    // marked neither "all default" nor "every value".
    void damagedStateIsRefused()
    {
        std::unique_ptr<Graph> source(tangledGraph(300));
        const std::string state = python::encodeGraph(source.get());
        std::string error;
        // The lengths 0 to 64 are tried one by one, then steps of 97 follow: 161, 258 and so on.
        // The start gets each cut, and the long rest is sampled to keep the test short.
        for (std::size_t cut = 0; cut < state.size(); cut += cut < 64 ? 1 : 97) {
            // Cleared each time, so that a message left by the cut before cannot pass for this
            // one's.
            error.clear();
            QVERIFY2(!GraphCopy::decode(state.data(), cut, &error), qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QVERIFY(!error.empty());
        }
        // The steps of 97 may miss the state that lacks just its last byte, so it is tried
        // separately.
        QVERIFY(!GraphCopy::decode(state.data(), state.size() - 1, &error));
        // Adding the character appends a real zero byte that size() counts; a string literal would
        // have added nothing.
        const std::string longer = state + '\0';
        QVERIFY(!GraphCopy::decode(longer.data(), longer.size(), &error));

        // Magic, focus, name, no nodes, no edges, no sub-graphs, one property "p" (bool) whose
        // defaults are followed by the node column's mark.
        std::unique_ptr<Graph> tiny(Graph::newGraph());
        tiny->getProperty<BooleanProperty>("p");
        std::string marked = python::encodeGraph(tiny.get());
        // Seven words of 4 bytes make 28, the name 4 + 1 = 5, the type 1 and the two bool defaults
        // 2: the mark is at offset 36.
        const std::size_t mark = 4 + 4 + 4 + 4 + 4 + 4 + 4 + (4 + 1) + 1 + 2;
        // Two bytes remain from the mark on, one for the node column and one for the edge column.
        // If the layout changes, this fails before a wrong byte is altered.
        QCOMPARE(marked.size(), mark + 2);
        // The untouched state is accepted first, so the refusal below is due to the one byte
        // changed.
        QVERIFY(GraphCopy::decode(marked.data(), marked.size(), &error));
        marked[mark] = 2;
        QVERIFY(!GraphCopy::decode(marked.data(), marked.size(), &error));
        QVERIFY(error.find("property values") != std::string::npos);
    }

    // What the program's GraphValues::sync gives brings the worker's copy to the graph again,
    // whether the column changed was sent whole or as "all default", and lists only what changed
    // since the last sync (as much as a record taken just before the change lists).
    void copyFollowsItsSource_data()
    {
        // A change gets the round number so that it touches other elements or values each time. A
        // repeated change would leave the later syncs with nothing to send.
        QTest::addColumn<std::function<void(Graph*, int)>>("change");
        QTest::newRow("values of a node column all default")
            << std::function<void(Graph*, int)>([](Graph* g, int round) {
                   g->getProperty<DoubleProperty>("untouched")->setNodeValue(g->nodes()[5 + round], 2.5 + round);
               });
        QTest::newRow("values of an edge column all at its own default")
            << std::function<void(Graph*, int)>([](Graph* g, int round) {
                   g->getProperty<StringProperty>("label")->setEdgeValue(g->edges()[3 + round], "x" + std::to_string(round));
               });
        QTest::newRow("a new default, then one value back")
            << std::function<void(Graph*, int)>([](Graph* g, int round) {
                   // The new default reaches all edges at once, and then one edge differs from it.
                   // Both have to arrive, and the single value must not be lost to the default.
                   auto* weight = g->getProperty<DoubleProperty>("weight");
                   weight->setAllEdgeValue(-1 - round);
                   weight->setEdgeValue(g->edges()[round], 0.0);
               });
        // The property does not exist when the values are captured. Round 0 makes it, and the
        // later rounds change values in a property already known.
        QTest::newRow("a new property") << std::function<void(Graph*, int)>([](Graph* g, int round) {
            g->getProperty<IntegerProperty>("answer")->setNodeValue(g->nodes()[1 + round], 42);
        });
        QTest::newRow("values set back to the default") << std::function<void(Graph*, int)>([](Graph* g, int round) {
            auto* selection = g->getProperty<BooleanProperty>("selection");
            for (node x : g->nodes()) {
                // One selected node is cleared and another is set, so the sync has to send a
                // return to the default along with a new value.
                if (selection->getNodeValue(x)) {
                    selection->setNodeValue(x, false);
                    break;
                }
            }
            selection->setNodeValue(g->nodes()[1 + round], true);
        });
    }

    void copyFollowsItsSource()
    {
        QFETCH(std::function<void(Graph*, int)>, change);
        std::unique_ptr<Graph> source(tangledGraph(500));
        std::string error;
        std::unique_ptr<GraphCopy> copy = copyOf(source.get(), &error);
        QVERIFY2(copy, error.c_str());
        // This record lives through all rounds and must move on with each sync, whereas justBefore
        // is taken anew in each round.
        GraphValues known;
        known.capture(source.get());
        for (int round = 0; round < 3; ++round) {
            GraphValues justBefore;
            justBefore.capture(source.get());
            change(source.get(), round);
            std::string changes, expected;
            QVERIFY(known.sync(source.get(), &changes));
            QVERIFY(justBefore.sync(source.get(), &expected));
            // Equal bytes mean that nothing from an earlier round is sent again and nothing of
            // this round is left out.
            QVERIFY2(changes == expected, qPrintable(QStringLiteral("round %1: %2 bytes of changes, %3 expected")
                                                          .arg(round).arg(changes.size()).arg(expected.size())));
            // The copy takes the changes one after the other, so an error in one round would still
            // be there to be found in the next.
            QVERIFY2(copy->update(changes, &error), error.c_str());
            QCOMPARE(difference(source.get(), copy->root()), QString());
        }
    }

    // Question after question on one graph: a restore point, changes, the sync, then pop(). A
    // sync sends exactly the elements whose value differs from the last one sent, and the
    // copy equals the graph after each.
    void syncSendsTheElementsChanged_data()
    {
        QTest::addColumn<Step>("before"); // then the sync
        QTest::addColumn<Step>("after");
        QTest::addColumn<std::function<Sent(Graph*, int)>>("expected");
        // A failing QVERIFY in a lambda leaves just the lambda, which is why the test asks for
        // failures itself after the first step.
        const Step pop = [](Graph* g, GraphCopy*, GraphValues*, int) { QVERIFY(g->pop()); };
        // Picks a node by its place in the list, which need not be its id, as nodes were deleted.
        // The name hides the type, hence kvo::node further down.
        const auto node = [](Graph* g, int k) { return g->nodes()[std::size_t(k)]; };
        const auto edgeAt = [](Graph* g, int k) { return g->edges()[std::size_t(k)]; };

        // The property made at each selection and gone with each pop.
        QTest::newRow("a property made after the restore point, again and again")
            << Step([=](Graph* g, GraphCopy*, GraphValues*, int round) {
                   // The pop after the sync takes the property away again, so in each round it is
                   // made anew while the copy still has the one from the round before.
                   g->push();
                   g->getProperty<BooleanProperty>("picked")->setNodeValue(node(g, 10 + round), true);
               })
            << pop << std::function<Sent(Graph*, int)>([=](Graph* g, int round) {
                   // In round 1 the node at place 11 is newly true and the one at place 10 is back
                   // at the default: both differ from what was sent last.
                   std::vector<unsigned int> ids{node(g, 10 + round).id};
                   if (round > 0)
                       ids.push_back(node(g, 9 + round).id);
                   std::sort(ids.begin(), ids.end());
                   return Sent{{"picked", {ids, {}}}};
               });
        QTest::newRow("a property made after the restore point, gone at the next sync")
            << Step([=](Graph* g, GraphCopy*, GraphValues*, int round) {
                   g->push();
                   if (round % 2 == 0)
                       g->getProperty<BooleanProperty>("picked")->setNodeValue(node(g, 10 + round), true);
               })
            << pop << std::function<Sent(Graph*, int)>([=](Graph* g, int round) {
                   // In odd rounds nothing makes the property again, so the sync has to report it
                   // as removed. In round 2 it starts afresh and lists its one new node.
                   if (round % 2 == 1)
                       return Sent{{"picked", {}}};
                   return Sent{{"picked", {{node(g, 10 + round).id}, {}}}};
               });
        QTest::newRow("values set after the restore point, undone by pop")
            << Step([=](Graph* g, GraphCopy*, GraphValues*, int round) {
                   g->push();
                   auto* weight = g->getProperty<DoubleProperty>("weight");
                   weight->setEdgeValue(edgeAt(g, 3 * round), -5.0);
                   weight->setEdgeValue(edgeAt(g, 3 * round + 1), -6.0);
               })
            << pop << std::function<Sent(Graph*, int)>([=](Graph* g, int round) {
                   std::vector<unsigned int> ids;
                   // Round 1 set edges 3 and 4, and the pop gave 0 and 1 their old weights back.
                   // The loop runs from 0 to 4 and leaves out 2, which was not touched.
                   for (int k = std::max(0, 3 * round - 3); k <= 3 * round + 1; ++k) {
                       if (k % 3 != 2)
                           ids.push_back(edgeAt(g, k).id);
                   }
                   std::sort(ids.begin(), ids.end());
                   return Sent{{"weight", {{}, ids}}};
               });
        QTest::newRow("a node deleted and added, undone by pop; a value set")
            << Step([=](Graph* g, GraphCopy*, GraphValues*, int round) {
                   g->push();
                   auto* community = g->getProperty<IntegerProperty>("community");
                   // The pop comes before the sync in this row, so the added node, the deleted one
                   // and their values 99 and 98 are all undone. What remains to be sent is the
                   // value set after it.
                   const kvo::node added = g->addNode();
                   community->setNodeValue(added, 99);
                   const kvo::node gone = node(g, 20);
                   community->setNodeValue(gone, 98);
                   g->delNode(gone);
                   QVERIFY(g->pop());
                   community->setNodeValue(node(g, 30 + round), 100 + round);
               })
            << Step() << std::function<Sent(Graph*, int)>([=](Graph* g, int round) {
                   return Sent{{"community", {{node(g, 30 + round).id}, {}}}};
               });
        // What a script changed on the copy only comes back from the graph at the next sync.
        QTest::newRow("a script's change kept by the copy alone")
            << Step([=](Graph* g, GraphCopy* copy, GraphValues* known, int round) {
                   auto* colors = copy->root()->getProperty<ColorProperty>("color");
                   colors->setNodeValue(node(copy->root(), 40 + round), Color(200, 0, 0, 255));
                   // The record is told what the copy now holds although the graph was not
                   // changed. Without this the sync would not know that the copy differs at that
                   // node.
                   QVERIFY(known->record(g, copy->encodeChanges(), false));
                   g->getProperty<ColorProperty>("color")->setEdgeValue(edgeAt(g, 50 + round), Color(0, 200, 0, 255));
               })
            << Step() << std::function<Sent(Graph*, int)>([=](Graph* g, int round) {
                   // The node is listed because the graph's value must replace the script's, the
                   // edge because the graph itself changed.
                   return Sent{{"color", {{node(g, 40 + round).id}, {edgeAt(g, 50 + round).id}}}};
               });
        QTest::newRow("a default set for all after the restore point, undone by pop")
            << Step([=](Graph* g, GraphCopy*, GraphValues*, int round) {
                   g->push();
                   auto* untouched = g->getProperty<DoubleProperty>("untouched");
                   // The default is 1.5 for the length of the round, and one node keeps 0.0 as an
                   // exception. The pop restores the old default.
                   untouched->setAllNodeValue(1.5);
                   untouched->setNodeValue(node(g, round), 0.0);
               })
            << pop << std::function<Sent(Graph*, int)>([=](Graph* g, int round) {
                   // The node set the round before has the default again.
                   std::vector<unsigned int> ids{node(g, round).id};
                   // At the last sync this node had 0.0, and now it follows the default of 1.5, so
                   // its value has to be sent again.
                   if (round > 0)
                       ids.push_back(node(g, round - 1).id);
                   std::sort(ids.begin(), ids.end());
                   return Sent{{"untouched", {ids, {}}}};
               });
    }

    void syncSendsTheElementsChanged()
    {
        QFETCH(Step, before);
        QFETCH(Step, after);
        QFETCH(std::function<Sent(Graph*, int)>, expected);
        std::unique_ptr<Graph> source(tangledGraph(500));
        std::string error;
        std::unique_ptr<GraphCopy> copy = copyOf(source.get(), &error);
        QVERIFY2(copy, error.c_str());
        GraphValues known;
        known.capture(source.get());
        for (int round = 0; round < 4; ++round) {
            // The order within a round matters: change, sync, compare, update the copy and then
            // pop. The pop's effect is thus first seen by the sync of the next round.
            before(source.get(), copy.get(), &known, round);
            if (QTest::currentTestFailed())
                return;
            std::string changes;
            QVERIFY(known.sync(source.get(), &changes));
            Sent sent;
            QVERIFY(readSent(changes, &sent));
            // Worked out before the pop, while the graph is in the state that was synced, because
            // the expectation looks its elements up in the graph.
            const Sent wanted = expected(source.get(), round);
            QVERIFY2(sent == wanted, qPrintable(QStringLiteral("round %1").arg(round)));
            QVERIFY2(copy->update(changes, &error), error.c_str());
            QCOMPARE(difference(source.get(), copy->root()), QString());
            // Some rows have no second step, and calling an empty std::function would throw.
            if (after)
                after(source.get(), copy.get(), &known, round);
        }
    }

    // The other way: what a script changed on the copy comes back to the graph.
    void scriptChangesComeBack_data() { copyFollowsItsSource_data(); }
    void scriptChangesComeBack()
    {
        QFETCH(std::function<void(Graph*, int)>, change);
        std::unique_ptr<Graph> source(tangledGraph(500));
        std::string error;
        std::unique_ptr<GraphCopy> copy = copyOf(source.get(), &error);
        QVERIFY2(copy, error.c_str());
        // The change is made on the copy this time. One round is enough, as no record is carried
        // on from one to the next.
        change(copy->root(), 0);
        const std::string changes = copy->encodeChanges();
        // An empty result would mean that the copy did not notice its own change.
        QVERIFY(!changes.empty());
        QVERIFY2(python::applyChanges(source.get(), changes.data(), changes.size(), &error), error.c_str());
        QCOMPARE(difference(source.get(), copy->root()), QString());
    }
};

// The graph tests need no windows, so they run with a core application and without a display.
QTEST_GUILESS_MAIN(TestGraphState)
#include "tst_graphstate.moc"
