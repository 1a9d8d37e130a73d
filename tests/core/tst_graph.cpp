/*
 * Checks a hierarchy of graphs: elements and properties shared by a root and its sub-graphs,
 * restore points, ids that name a state, change journals and observers. Most tests start from a
 * fresh Fixture, change it through one of its graphs and compare the outcome with ids or text
 * recorded before. For undo, push() sets the restore point, a change runs, and pop() must bring
 * back both the fingerprint() text and the earlier ids. A QTest::ignoreMessage() has to stand
 * before the call that warns, and it also fails the test if the warning does not come.
 */
#include "Graph.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace kvo;

namespace {

// Everything pop() must give back: structure, order, sub-graphs, property names and values.
std::string fingerprint(Graph* g)
{
    // The type goes beside each name so that a property replaced by one of the same name but
    // another type gives a different text.
    std::string names;
    for (const std::string& name : g->getProperties())
        names += name + ":" + PropertyInterface::typeName(g->getProperty(name)->type()) + ",";
    return graphToJson(g) + "|" + names;
}

// A small hierarchy: root with five nodes in a path, sub-graph 1 on nodes 0..2 holding 2 on 1..2.
struct Fixture {
    // The root owns the hierarchy. The raw pointers sub and subsub are good only as long as it
    // lives, and a deleted sub-graph may be reached through them only while a restore point can
    // still bring it back.
    std::unique_ptr<Graph> root{Graph::newGraph()};
    std::vector<node> n;
    std::vector<edge> e;
    Graph* sub = nullptr;
    Graph* subsub = nullptr;

    Fixture()
    {
        root->addNodes(5, &n);
        // Makes four edges, e[i] running from n[i] to n[i + 1]. Later tests rely on the ids
        // matching these indexes, as when a journal is expected to name edge 3.
        for (int i = 0; i + 1 < 5; ++i)
            e.push_back(root->addEdge(n[i], n[i + 1]));
        // An induced sub-graph takes the edges whose two ends are both in it: e[0] and e[1] here,
        // and only e[1] in the one below.
        sub = root->inducedSubGraph({n[0], n[1], n[2]}, "first three");
        subsub = sub->inducedSubGraph({n[1], n[2]}, "last two");
        // Every edge starts at 1.0, which later tests take as the value an untouched or restored
        // edge has.
        root->getProperty<DoubleProperty>("weight")->setAllEdgeValue(1.0);
        root->getProperty<StringProperty>("label")->setNodeValue(n[0], "start");
    }
};

class CountingObserver : public GraphObserver {
public:
    void graphChanged(Graph* root) override
    {
        ++changes;
        last = root;
        // Runs after the count is updated, so a callback that removes this observer still leaves
        // its one call counted.
        if (onChange)
            onChange();
    }
    // The pointer is kept to compare addresses only, since the graph behind it is going away.
    void graphDestroyed(Graph* root) override { destroyed = root; }
    int changes = 0;
    Graph* last = nullptr;
    Graph* destroyed = nullptr;
    std::function<void()> onChange;
};

} // namespace

// addColumn() and QFETCH carry values through QVariant, which needs these types declared to Qt's
// meta-type system. The macros specialise a template, so they stand at global scope, ahead of the
// first use.
Q_DECLARE_METATYPE(std::function<void(Fixture&)>)
Q_DECLARE_METATYPE(std::vector<unsigned int>)

class tst_Graph : public QObject {
    Q_OBJECT
private slots:
    void structureAndAdjacency()
    {
        Fixture f;
        Graph* g = f.root.get();
        const edge loop = g->addEdge(f.n[2], f.n[2]);
        const edge back = g->addEdge(f.n[3], f.n[2]);
        QCOMPARE(g->numberOfNodes(), 5u);
        QCOMPARE(g->numberOfEdges(), 6u);
        QCOMPARE(g->source(f.e[1]), f.n[1]);
        QCOMPARE(g->target(f.e[1]), f.n[2]);
        QCOMPARE(g->opposite(f.e[1], f.n[2]), f.n[1]);
        // Node 2: in from 1 and 3, out to 3, and a loop counted both ways.
        QCOMPARE(g->indeg(f.n[2]), 3u);
        QCOMPARE(g->outdeg(f.n[2]), 2u);
        QCOMPARE(g->deg(f.n[2]), 5u);
        // One less than the degree of 5: the loop adds two to the degree but is listed once.
        QCOMPARE(g->getInOutEdges(f.n[2]).size(), std::size_t(4));
        QCOMPARE(g->existEdge(f.n[3], f.n[2]), back);
        // Direction counts by default, so the edge from 1 to 2 is not found from 2 to 1 and an
        // invalid edge comes back. Passing false, as below, ignores direction.
        QCOMPARE(g->existEdge(f.n[2], f.n[1]), edge());
        QCOMPARE(g->existEdge(f.n[2], f.n[1], false), f.e[1]);
        QCOMPARE(g->existEdge(f.n[2], f.n[2]), loop);

        g->delNode(f.n[2]);
        QVERIFY(!g->isElement(f.n[2]));
        QVERIFY(!g->isElement(loop));
        QVERIFY(!g->isElement(f.e[1]));
        // Of the six edges, e[1], e[2], the loop and the extra edge from 3 all touched node 2 and
        // went with it; e[0] and e[3] remain.
        QCOMPARE(g->numberOfEdges(), 2u);
        QCOMPARE(g->deg(f.n[3]), 1u);
        // Removed everywhere below, too.
        QVERIFY(!f.sub->isElement(f.n[2]));
        QVERIFY(!f.subsub->isElement(f.n[2]));
        QCOMPARE(f.subsub->numberOfEdges(), 0u);
        // nodePos() must stay the inverse of nodes() after a deletion, however the gap in the list
        // was closed.
        for (unsigned int k = 0; k < g->numberOfNodes(); ++k)
            QCOMPARE(g->nodePos(g->nodes()[k]), k);
    }

    // addEdges() makes what addEdge() one by one makes: ends, ids, adjacency, degrees, values
    // of existing properties; on a sub-graph the edges join it and every graph above it.
    void edgesAddedAtOnce()
    {
        // Two fixtures built alike give out the same ids, so edges added at once to one can be
        // compared directly with edges added singly to the other.
        Fixture bulk, single;
        // Includes two loops, the same pair twice, and {1, 0}, which runs against the existing
        // edge from 0 to 1.
        const std::vector<std::pair<int, int>> pairs = {{0, 4}, {2, 2}, {3, 1}, {3, 1}, {4, 4}, {1, 0}};
        std::vector<std::pair<node, node>> ends;
        for (const auto& p : pairs)
            ends.emplace_back(bulk.n[p.first], bulk.n[p.second]);
        std::vector<edge> added;
        bulk.root->addEdges(ends, &added);
        std::vector<edge> expected;
        for (const auto& p : pairs)
            expected.push_back(single.root->addEdge(single.n[p.first], single.n[p.second]));
        QCOMPARE(added, expected);
        QCOMPARE(bulk.root->edges(), single.root->edges());
        for (node x : bulk.root->nodes()) {
            QCOMPARE(bulk.root->getInOutEdges(x), single.root->getInOutEdges(x));
            QCOMPARE(bulk.root->deg(x), single.root->deg(x));
            QCOMPARE(bulk.root->indeg(x), single.root->indeg(x));
        }
        for (edge e : added) {
            QCOMPARE(bulk.root->ends(e), single.root->ends(e));
            // The 1.0 set for all edges by the Fixture must also reach edges that did not exist
            // then.
            QCOMPARE(bulk.root->getProperty<DoubleProperty>("weight")->getEdgeValue(e), 1.0);
        }
        QCOMPARE(fingerprint(bulk.root.get()), fingerprint(single.root.get()));

        std::vector<edge> inSub;
        // Added through the lowest graph, the edge must show up in all three.
        bulk.subsub->addEdges({{bulk.n[2], bulk.n[1]}}, &inSub);
        QCOMPARE(inSub.size(), std::size_t(1));
        QVERIFY(bulk.subsub->isElement(inSub[0]) && bulk.sub->isElement(inSub[0]) && bulk.root->isElement(inSub[0]));
        // An end that is no node: that edge is refused, as by addEdge().
        std::vector<edge> refused;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("addEdge: node 0 or 99"));
        bulk.root->addEdges({{bulk.n[0], node(99)}, {bulk.n[1], bulk.n[2]}}, &refused);
        // A refused pair keeps its place in the result as an invalid edge, so refused[i] still
        // answers to the i-th pair, and the pairs after it are added as usual.
        QCOMPARE(refused.size(), std::size_t(2));
        QVERIFY(!refused[0].isValid());
        QCOMPARE(bulk.root->ends(refused[1]), std::make_pair(bulk.n[1], bulk.n[2]));
    }

    void subGraphsShareRootElementsAndProperties()
    {
        Fixture f;
        QCOMPARE(f.sub->numberOfNodes(), 3u);
        QCOMPARE(f.sub->numberOfEdges(), 2u); // induced
        QCOMPARE(f.subsub->numberOfEdges(), 1u);
        QCOMPARE(f.sub->deg(f.n[2]), 1u); // the edge to node 3 is not in the sub-graph

        // A node made in a sub-graph exists in every graph above it.
        const node made = f.subsub->addNode();
        QVERIFY(f.root->isElement(made) && f.sub->isElement(made) && f.subsub->isElement(made));
        // Removing it from a sub-graph keeps it in the root.
        f.sub->delNode(made);
        QVERIFY(f.root->isElement(made));
        QVERIFY(!f.subsub->isElement(made));

        // Adding an edge of the root brings its ends along.
        f.subsub->addEdge(f.e[3]);
        // Edge 3 joins nodes 3 and 4, neither of which was in a sub-graph. Looking for one end in
        // each sub-graph shows that the ends also join the graph in between.
        QVERIFY(f.sub->isElement(f.n[4]) && f.subsub->isElement(f.n[3]));

        auto* label = f.subsub->getProperty<StringProperty>("label");
        // The pointers are compared, not the values: a sub-graph hands out the root's own
        // property, so a value set through either is seen by both.
        QCOMPARE(label, f.root->getProperty<StringProperty>("label"));
        QCOMPARE(label->getNodeValue(f.n[0]), std::string("start"));
        // A name in use with another type gives null, not a conversion or a second property.
        QVERIFY(!f.sub->getProperty<IntegerProperty>("label"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("already a property of type string"));
        QVERIFY(!f.sub->addProperty("label", PropertyType::Integer));
    }

    void subGraphIdentifiers()
    {
        Fixture f;
        QCOMPARE(f.root->getSubGraph(f.subsub->getId()), f.subsub); // searches all descendants
        QCOMPARE(f.sub->getSubGraph(f.subsub->getId()), f.subsub);
        QVERIFY(!f.subsub->getSubGraph(f.sub->getId())); // not a descendant
        QVERIFY(!f.root->getSubGraph(999));
        // 0 is the root's own id, as getGraphInHierarchy(0) below shows, but getSubGraph() looks
        // among descendants only.
        QVERIFY(!f.root->getSubGraph(0));
        QCOMPARE(f.subsub->getGraphInHierarchy(0), f.root.get());
        QVERIFY(f.sub->getId() != f.subsub->getId());

        Graph* chosen = f.root->addSubGraph("chosen", 40);
        QVERIFY(chosen);
        QCOMPARE(chosen->getId(), 40u);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("identifier 40 is already used"));
        // Ids are unique in the whole hierarchy, so 40 is refused even under a different parent.
        QVERIFY(!f.subsub->addSubGraph("again", 40));
        // Automatic ids carry on above the highest one chosen by hand, and so cannot run into it.
        QVERIFY(f.root->addSubGraph()->getId() > 40u);
        f.root->delSubGraph(f.sub);
        // The id of subsub is written out because its pointer must not be followed once its parent
        // has been deleted.
        QVERIFY(!f.root->getSubGraph(2)); // its descendants went with it
    }

    void propertyValuesAndDefaults()
    {
        std::unique_ptr<Graph> g(Graph::newGraph());
        const node a = g->addNode();
        auto* size = g->getProperty<DoubleProperty>("size");
        // Sets the value of present nodes and also the default for later ones, as node b shows.
        size->setAllNodeValue(2.0);
        const node b = g->addNode(); // a new node gets the default
        QCOMPARE(size->getNodeValue(b), 2.0);
        size->setNodeValue(a, 5.0);
        QCOMPARE(size->getNodeValue(a), 5.0);
        QCOMPARE(size->getNodeStringValue(a), std::string("5"));
        QVERIFY(size->setNodeStringValue(b, "0.125"));
        QCOMPARE(size->getNodeValue(b), 0.125);
        // Text that does not parse returns false and leaves the earlier value alone.
        QVERIFY(!size->setNodeStringValue(b, "big"));
        QCOMPARE(size->getNodeValue(b), 0.125);

        auto* layout = g->getProperty<LayoutProperty>("position");
        QVERIFY(layout->setNodeStringValue(a, "(1.5, -2)"));
        QCOMPARE(layout->getNodeValue(a), Coord(1.5, -2));
        QCOMPARE(layout->getNodeStringValue(a), std::string("(1.5, -2)"));
        auto* color = g->getProperty<ColorProperty>("color");
        QVERIFY(color->setNodeStringValue(a, "#10203040"));
        // The hex pairs 10, 20, 30 and 40 are 16, 32, 48 and 64, the last being alpha.
        QCOMPARE(color->getNodeValue(a), Color(16, 32, 48, 64));
        auto* selection = g->getProperty<BooleanProperty>("selection");
        QVERIFY(selection->setNodeStringValue(a, "True"));
        QVERIFY(selection->getNodeValue(a));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("node 99 is not an element"));
        size->setNodeValue(node(99), 1.0);
        QVERIFY(g->delProperty("size"));
        QVERIFY(!g->existProperty("size"));
    }

    // A reader on another thread is settled before any change of the hierarchy reaches it,
    // once, by a change on any graph of it; reads change nothing.
    void readersSettleBeforeTheNextChange_data()
    {
        using Change = std::function<void(Fixture&)>;
        QTest::addColumn<Change>("change");
        QTest::newRow("node value") << Change([](Fixture& f) {
            f.root->getProperty<StringProperty>("label")->setNodeValue(f.n[1], "one");
        });
        QTest::newRow("all edge values, on a sub-graph") << Change([](Fixture& f) {
            f.subsub->getProperty<DoubleProperty>("weight")->setAllEdgeValue(2.0);
        });
        // Node 3 already exists in the root; joining a sub-graph is a change all the same.
        QTest::newRow("node added to a sub-graph") << Change([](Fixture& f) { f.sub->addNode(f.n[3]); });
        QTest::newRow("edge deleted") << Change([](Fixture& f) { f.root->delEdge(f.e[3]); });
        QTest::newRow("sub-graph deleted") << Change([](Fixture& f) { f.sub->delSubGraph(f.subsub); });
        // getProperty() makes a property that is missing, so this look-up is itself a change.
        QTest::newRow("property added") << Change([](Fixture& f) { f.root->getProperty<IntegerProperty>("rank"); });
        // Works because the test calls push() before it runs the row.
        QTest::newRow("restore point undone") << Change([](Fixture& f) { f.root->pop(); });
        // Deleting the root is a change too: the callback must run while the graph can still
        // answer contentId().
        QTest::newRow("root deleted") << Change([](Fixture& f) { f.root.reset(); });
    }
    void readersSettleBeforeTheNextChange()
    {
        QFETCH(std::function<void(Fixture&)>, change);
        Fixture f;
        // Gives the row that calls pop() something to undo; the value set next makes that undo a
        // real change.
        f.root->push();
        f.root->getProperty<StringProperty>("label")->setNodeValue(f.n[0], "changed");
        const unsigned long long content = f.root->contentId();
        int settled = 0;
        unsigned long long seen = 0;
        Graph* root = f.root.get(); // f.root is null while the root is deleted
        // Registered on a sub-graph, while most rows change another graph, to show that the
        // callback belongs to the hierarchy. It runs within the changing call, and the content id
        // it reads there must still be the old one.
        f.sub->beforeNextChange([&] {
            ++settled;
            seen = root->contentId();
        });
        // Plain reads, through the root and a sub-graph, must not set the callback off.
        f.root->getProperty<StringProperty>("label")->getNodeValue(f.n[0]);
        f.subsub->numberOfNodes();
        QCOMPARE(settled, 0);
        change(f);
        QCOMPARE(settled, 1);
        QCOMPARE(seen, content); // before the change
        // Null in the row that deletes the root. In the others a second change must not call
        // again, as each registration serves once.
        if (f.root) {
            f.root->addNode();
            QCOMPARE(settled, 1);
        }
    }

    // Each row changes the hierarchy in its own way; pop() must give back exactly what was.
    void popUndoesEveryKindOfChange_data()
    {
        QTest::addColumn<std::function<void(Fixture&)>>("change");
        QTest::newRow("add nodes and edges") << std::function<void(Fixture&)>([](Fixture& f) {
            const node x = f.root->addNode();
            f.root->addEdge(x, f.n[0]);
            // The new node is made in the lowest graph and so enters all three, and the edge
            // follows it; undo has to take both out of each.
            f.subsub->addEdge(f.subsub->addNode(), f.n[1]);
        });
        QTest::newRow("add edges at once") << std::function<void(Fixture&)>([](Fixture& f) {
            f.root->addEdges({{f.n[4], f.n[0]}, {f.n[2], f.n[2]}});
            f.sub->addEdges({{f.n[0], f.n[2]}});
        });
        QTest::newRow("delete a node of the root") << std::function<void(Fixture&)>([](Fixture& f) {
            f.root->delNode(f.n[1]);
        });
        QTest::newRow("delete nodes in several orders") << std::function<void(Fixture&)>([](Fixture& f) {
            // Takes the first and last nodes of the root with their edges, then node 2 from the
            // sub-graphs only. Edge 2, between nodes 2 and 3, is therefore still in the root to be
            // deleted last.
            f.root->delNode(f.n[0]);
            f.root->delNode(f.n[4]);
            f.sub->delNode(f.n[2]);
            f.root->delEdge(f.e[2]);
        });
        QTest::newRow("delete then re-add") << std::function<void(Fixture&)>([](Fixture& f) {
            // Edge 0 leaves the sub-graph and comes back before everything is cleared, so undo
            // meets the same element several times and must end at its first state.
            f.sub->delEdge(f.e[0]);
            f.sub->addEdge(f.e[0]);
            f.root->clear();
        });
        QTest::newRow("property values") << std::function<void(Fixture&)>([](Fixture& f) {
            auto* weight = f.root->getProperty<DoubleProperty>("weight");
            // Ten writes over four edges: e[0] gets 0, 2 and 4 at i = 0, 4 and 8. pop() must
            // return to 1.0, not to a value in between.
            for (int i = 0; i < 10; ++i)
                weight->setEdgeValue(f.e[i % 4], i * 0.5);
            f.root->getProperty<StringProperty>("label")->setAllNodeValue("all");
            f.root->getProperty<StringProperty>("label")->setNodeValue(f.n[3], "three");
        });
        QTest::newRow("properties added and deleted") << std::function<void(Fixture&)>([](Fixture& f) {
            // Both the property and its value date from after the restore point, so pop() must
            // remove the whole property.
            f.root->getProperty<IntegerProperty>("rank")->setNodeValue(f.n[2], 7);
            auto* weight = f.root->getProperty<DoubleProperty>("weight");
            weight->setEdgeValue(f.e[0], 9.0);
            f.root->delProperty("weight");
            // Reuses the name of the deleted double property for a boolean one. Undo must drop
            // this one first and then bring back the old one, with e[0] at 1.0 and not 9.0.
            f.root->getProperty<BooleanProperty>("weight")->setAllEdgeValue(true);
        });
        QTest::newRow("sub-graphs added and deleted") << std::function<void(Fixture&)>([](Fixture& f) {
            // Id 50 is far from the Fixture's 1 and 2, so the test can tell by it that this
            // sub-graph is gone after pop().
            f.root->addSubGraph("new", 50)->addNode(f.n[4]);
            f.sub->delSubGraph(f.subsub);
            f.root->delSubGraph(f.sub);
            f.root->setName("renamed");
        });
        // Views draw arrowheads by it: a change like any other, made through a sub-graph too.
        QTest::newRow("directed flag") << std::function<void(Fixture&)>([](Fixture& f) {
            f.sub->setDirected(false);
            // The flag is one for the hierarchy: set through a sub-graph, it reads back from the
            // root.
            QVERIFY(!f.root->isDirected());
        });
    }
    void popUndoesEveryKindOfChange()
    {
        QFETCH(std::function<void(Fixture&)>, change);
        Fixture f;
        const std::string before = fingerprint(f.root.get());
        const std::string subBefore = graphToJson(f.sub);
        const std::vector<node> order = f.root->nodes();
        const unsigned long long content = f.root->contentId();

        f.root->push();
        change(f);
        // Guards against a row that changes nothing, for which the comparison after pop() would
        // prove nothing.
        QVERIFY(fingerprint(f.root.get()) != before);
        QVERIFY(f.root->contentId() != content);
        // In the row that deletes f.sub, this call and the pop() below still go through its
        // pointer. The object therefore has to live on while a restore point may bring it back.
        QCOMPARE(f.sub->contentId(), f.root->contentId());
        QVERIFY(f.sub->pop()); // a sub-graph forwards to its root
        // The content is what it was: readers that kept it under its id may use it again.
        QCOMPARE(f.root->contentId(), content);

        QCOMPARE(fingerprint(f.root.get()), before);
        // The order of nodes() counts as well, not just which nodes there are.
        QCOMPARE(f.root->nodes(), order);
        // Pointers are compared: pop() must bring back the same graph object, so that those held
        // outside stay good.
        QCOMPARE(f.root->getSubGraph(1), f.sub);
        QCOMPARE(graphToJson(f.sub), subBefore);
        QCOMPARE(f.root->getSubGraph(2), f.subsub);
        QVERIFY(!f.root->getSubGraph(50));
        // The single push() has been used up.
        QVERIFY(!f.root->canPop());

        // Still a sound graph: ids given out again and everything usable.
        const node x = f.root->addNode();
        QVERIFY(f.root->isElement(x));
        // In the row that sets "all" for every node, this shows that pop() also restored the
        // default for new nodes.
        QCOMPARE(f.root->getProperty<StringProperty>("label")->getNodeValue(x), std::string());
        QVERIFY(f.root->addEdge(x, f.n[0]).isValid());
    }

    void nestedRestorePoints()
    {
        Fixture f;
        auto* weight = f.root->getProperty<DoubleProperty>("weight");
        const unsigned long long first = f.root->contentId();
        f.root->push();
        weight->setEdgeValue(f.e[0], 2.0);
        // Recorded with e[0] at 2.0, between the two restore points; the first pop() must come
        // back to exactly this.
        const std::string middle = fingerprint(f.root.get());
        const unsigned long long second = f.root->contentId();
        f.root->push();
        QCOMPARE(f.root->restorePointCount(), 2u);
        weight->setEdgeValue(f.e[0], 3.0);
        // Takes e[0] along, just after its value changed. The first pop() must revive the edge and
        // give it 2.0, neither the later 3.0 nor the default 1.0.
        f.root->delNode(f.n[0]);
        QVERIFY(f.root->pop());
        QCOMPARE(fingerprint(f.root.get()), middle);
        QCOMPARE(f.root->contentId(), second);
        QVERIFY(f.root->pop());
        QCOMPARE(weight->getEdgeValue(f.e[0]), 1.0);
        QCOMPARE(f.root->contentId(), first);
        // Two pushes allow two pops; with no restore point left, pop() returns false.
        QVERIFY(!f.root->pop());

        // Ids name one content of one hierarchy: another graph's never equals these, and a
        // change after the pop gives a new one, not one given before.
        Fixture other;
        QVERIFY(other.root->contentId() != first && other.root->contentId() != second);
        weight->setEdgeValue(f.e[0], 5.0);
        QVERIFY(f.root->contentId() != first && f.root->contentId() != second);
    }

    void valueChangesKeepTheStructureId()
    {
        Fixture f;
        auto* weight = f.root->getProperty<DoubleProperty>("weight");
        auto* label = f.root->getProperty<StringProperty>("label");
        const unsigned long long structure = f.root->structureId();
        const unsigned long long weights = weight->valuesId(), labels = label->valuesId();
        QVERIFY(weights != labels);
        weight->setEdgeValue(f.e[0], 8.0);
        QCOMPARE(f.root->structureId(), structure);
        QVERIFY(weight->valuesId() != weights);
        QCOMPARE(label->valuesId(), labels);
        const unsigned long long set = weight->valuesId();
        // Edge values changed above and node values change here: one values id covers both kinds.
        weight->setAllNodeValue(2.0);
        QVERIFY(weight->valuesId() != set);
        QCOMPARE(f.root->structureId(), structure);

        // Elements are structure; a pop gives the structure and every values id of its restore
        // point back, with the content, and a change after it takes new ones.
        f.sub->addNode();
        const unsigned long long added = f.root->structureId();
        QVERIFY(added != structure);
        // Taken after the earlier changes, so the ids to come back are those at the push(), not
        // those at the start of the test.
        const unsigned long long weightsAtPush = weight->valuesId(), labelsAtPush = label->valuesId();
        f.root->push();
        weight->setEdgeValue(f.e[0], 9.0);
        label->setNodeValue(f.n[0], "changed");
        f.sub->addNode();
        QVERIFY(f.root->structureId() != added);
        QVERIFY(weight->valuesId() != weightsAtPush);
        // An id that existed only between push() and pop(). It must not be given out again for
        // other values, or a reader that kept something under it would take that for current.
        const unsigned long long weightsChanged = weight->valuesId();
        f.root->pop();
        QCOMPARE(f.root->structureId(), added);
        QCOMPARE(weight->valuesId(), weightsAtPush);
        QCOMPARE(label->valuesId(), labelsAtPush);
        weight->setEdgeValue(f.e[0], 10.0);
        QVERIFY(weight->valuesId() != weightsAtPush && weight->valuesId() != weightsChanged);
        f.sub->addNode();
        QVERIFY(f.root->structureId() != added);
    }

    // A property's journal names the elements set since a mark, pop() included, and refuses a
    // mark it no longer reaches (values set for all, too many changes, another property).
    void journalNamesTheElementsSet_data()
    {
        QTest::addColumn<std::function<void(Fixture&)>>("change");
        // When false, the test stops before comparing ids, so the empty lists in such rows stand
        // for nothing.
        QTest::addColumn<bool>("reaches");
        QTest::addColumn<std::vector<unsigned int>>("nodes"); // ids, sorted, without repeats
        QTest::addColumn<std::vector<unsigned int>>("edges");
        // Looks the property up by name at every call. The rows copy it with [=] because they run
        // after this function has returned, when a reference to it would dangle.
        const auto weight = [](Fixture& f) { return f.root->getProperty<DoubleProperty>("weight"); };
        QTest::newRow("nothing") << std::function<void(Fixture&)>([](Fixture&) {}) << true
                                 << std::vector<unsigned int>{} << std::vector<unsigned int>{};
        QTest::newRow("a node and two edges, one twice") << std::function<void(Fixture&)>([=](Fixture& f) {
            weight(f)->setNodeValue(f.n[3], 2.0);
            weight(f)->setEdgeValue(f.e[1], 2.0);
            weight(f)->setEdgeValue(f.e[2], 2.0);
            weight(f)->setEdgeValue(f.e[1], 3.0);
        }) << true << std::vector<unsigned int>{3} << std::vector<unsigned int>{1, 2};
        QTest::newRow("a value set to what it is") << std::function<void(Fixture&)>([=](Fixture& f) {
            // Edge 0 already has 1.0, so nothing is recorded.
            weight(f)->setEdgeValue(f.e[0], 1.0);
        }) << true << std::vector<unsigned int>{} << std::vector<unsigned int>{};
        QTest::newRow("set, then undone by pop") << std::function<void(Fixture&)>([=](Fixture& f) {
            f.root->push();
            weight(f)->setNodeValue(f.n[4], 7.0);
            // Undoing writes the old value back, and that is a change as well: node 4 is named
            // although its value is again what it was at the mark.
            f.root->pop();
        }) << true << std::vector<unsigned int>{4} << std::vector<unsigned int>{};
        QTest::newRow("a node added and its value set") << std::function<void(Fixture&)>([=](Fixture& f) {
            // The Fixture's nodes have ids 0 to 4, so the new one is 5.
            weight(f)->setNodeValue(f.root->addNode(), 7.0);
        }) << true << std::vector<unsigned int>{5} << std::vector<unsigned int>{};
        QTest::newRow("every node set") << std::function<void(Fixture&)>([=](Fixture& f) {
            weight(f)->setAllNodeValue(5.0);
        }) << false << std::vector<unsigned int>{} << std::vector<unsigned int>{};
        QTest::newRow("every node set, then undone by pop") << std::function<void(Fixture&)>([=](Fixture& f) {
            f.root->push();
            weight(f)->setAllNodeValue(5.0);
            // pop() does restore the values, but the journal does not regain its reach, so a
            // reader has to look at everything.
            f.root->pop();
        }) << false << std::vector<unsigned int>{} << std::vector<unsigned int>{};
        QTest::newRow("more changes than a reader would look at") << std::function<void(Fixture&)>([=](Fixture& f) {
            // The 3000 writes fall on just four edges, so the limit is on recorded changes, not on
            // distinct elements.
            for (int i = 0; i < 3000; ++i)
                weight(f)->setEdgeValue(f.e[i % 4], double(i));
        }) << false << std::vector<unsigned int>{} << std::vector<unsigned int>{};
        QTest::newRow("the property deleted and made again") << std::function<void(Fixture&)>([](Fixture& f) {
            // A mark belongs to one property, not to its name: the new "weight" must refuse a mark
            // taken from the old one.
            f.root->delProperty("weight");
            f.root->getProperty<DoubleProperty>("weight")->setNodeValue(f.n[0], 1.0);
        }) << false << std::vector<unsigned int>{} << std::vector<unsigned int>{};
    }

    void journalNamesTheElementsSet()
    {
        QFETCH(std::function<void(Fixture&)>, change);
        Fixture f;
        // Taken before the change, so that the journal is asked for just what the row did.
        const PropertyMark mark = f.root->getProperty<DoubleProperty>("weight")->journalMark();
        change(f);
        std::vector<unsigned int> nodes, edges;
        // Fetched by name again, as a row may have replaced the property since the mark was taken.
        const bool reaches = f.root->getProperty<DoubleProperty>("weight")->changedSince(mark, &nodes, &edges);
        QTEST(reaches, "reaches");
        if (!reaches)
            return;
        // Neither order nor repeats matter in the answer, so the ids are brought into the form of
        // the rows: edges set as 1, 2, 1 become {1, 2}.
        for (std::vector<unsigned int>* ids : {&nodes, &edges}) {
            std::sort(ids->begin(), ids->end());
            ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
        }
        QTEST(nodes, "nodes");
        QTEST(edges, "edges");
    }

    // A property made after a restore point (a first selection) has a journal from its making,
    // made again after pop() one of its own; a loaded one has none from its making.
    void journalFromAPropertysMaking()
    {
        Fixture f;
        f.root->push();
        auto* selection = f.root->getProperty<BooleanProperty>("selection");
        selection->setNodeValue(f.n[2], true);
        selection->setEdgeValue(f.e[3], true);
        std::vector<unsigned int> nodes, edges;
        QVERIFY(selection->changedSince(selection->creationMark(), &nodes, &edges));
        QCOMPARE(nodes, std::vector<unsigned int>{2});
        QCOMPARE(edges, std::vector<unsigned int>{3});
        QVERIFY(f.root->pop());
        QVERIFY(!f.root->existProperty("selection"));
        // A new property under the old name; the earlier pointer is not used once pop() has
        // removed what it pointed to.
        auto* again = f.root->getProperty<BooleanProperty>("selection");
        nodes.clear();
        edges.clear();
        QVERIFY(again->changedSince(again->creationMark(), &nodes, &edges));
        // Node 2 and edge 3 would appear here if the new property had taken over the journal of
        // the undone one.
        QVERIFY(nodes.empty() && edges.empty());
        again->setAllNodeValue(true);
        QVERIFY(!again->changedSince(again->creationMark(), &nodes, &edges));

        const std::string text = R"({"nodes": [{"id": 0, "chosen": true}, {"id": 1}], "links": []})";
        std::unique_ptr<Graph> loaded(loadGraphFromData(text.data(), text.size()));
        QVERIFY(loaded);
        const PropertyInterface* chosen = loaded->getProperty("chosen");
        QVERIFY(chosen);
        // Values that came with loading are not journalled, so changedSince() must refuse;
        // answering with no ids would tell a reader that nothing was ever set.
        QVERIFY(!chosen->changedSince(chosen->creationMark(), &nodes, &edges));
    }

    void namesAndPropertiesKeepTheElementsId()
    {
        Fixture f;
        const unsigned long long elements = f.root->elementsId();
        const unsigned long long structure = f.root->structureId();
        f.root->push();
        f.sub->setName("renamed");
        f.root->getProperty<BooleanProperty>("selection")->setNodeValue(f.n[0], true);
        QVERIFY(f.root->delProperty("label"));
        // A new name, a new property and a deleted one all move the structure id, yet none touches
        // nodes or edges, so the elements id stays.
        QVERIFY(f.root->structureId() != structure);
        QCOMPARE(f.root->elementsId(), elements);
        f.sub->addNode();
        const unsigned long long added = f.root->elementsId();
        QVERIFY(added != elements);
        f.root->setDirected(!f.root->isDirected());
        // Direction counts among the elements, though no node or edge was added or removed.
        QVERIFY(f.root->elementsId() != added);
        QVERIFY(f.root->pop());
        QCOMPARE(f.root->elementsId(), elements);
        QCOMPARE(f.root->structureId(), structure);
        f.root->delEdge(f.e[0]);
        // A change after pop() takes a fresh id, not the one given out between push() and pop().
        QVERIFY(f.root->elementsId() != elements && f.root->elementsId() != added);
    }

    void observersHearOfChanges()
    {
        Fixture f;
        CountingObserver observer;
        f.sub->addObserver(&observer); // registered with the root
        f.root->getProperty<DoubleProperty>("weight")->setEdgeValue(f.e[0], 4.0);
        QCOMPARE(observer.changes, 1);
        QCOMPARE(observer.last, f.root.get());
        f.subsub->addNode();
        // Only a lower bound: the node enters three graphs, and how many calls that makes is left
        // open.
        QVERIFY(observer.changes > 1);

        // Setting a value it already has is no change.
        const int before = observer.changes;
        f.root->getProperty<DoubleProperty>("weight")->setEdgeValue(f.e[0], 4.0);
        QCOMPARE(observer.changes, before);

        // A script's many changes reach the observer once.
        f.root->holdObservers();
        // The first round also makes the property "rank", which is held back like the hundred
        // values.
        for (int i = 0; i < 100; ++i)
            f.root->getProperty<IntegerProperty>("rank")->setNodeValue(f.n[i % 5], i);
        QCOMPARE(observer.changes, before);
        f.root->unholdObservers();
        QCOMPARE(observer.changes, before + 1);

        f.root->push();
        // Takes an edge, a label and the place in two graphs along, so pop() has several steps to
        // undo and must still report them as one change.
        f.root->delNode(f.n[0]);
        const int beforePop = observer.changes;
        f.root->pop();
        QCOMPARE(observer.changes, beforePop + 1);

        // An observer may leave while it is told.
        CountingObserver leaving;
        // Removes the observer from inside its own call, so the graph must cope with its list of
        // observers shrinking while it goes through it. The second renaming then goes unheard.
        leaving.onChange = [&] { f.root->removeObserver(&leaving); };
        f.root->addObserver(&leaving);
        f.root->setName("one");
        f.root->setName("two");
        QCOMPARE(leaving.changes, 1);

        // Saved first because f.root is null after the reset. Resetting here, and not at the end
        // of the scope, also destroys the graph while the observer still lives: declared after f,
        // it would otherwise go first.
        Graph* root = f.root.get();
        f.root.reset();
        QCOMPARE(observer.destroyed, root);
    }
};

QTEST_MAIN(tst_Graph)
#include "tst_graph.moc"
