/*
 * Checks NodeLinkSnapshot, an index-based copy of what is drawn of a graph, against the graph it
 * was read from. Box queries are compared with a brute-force pass over all nodes and edges, which
 * may only find what the query also returned. Other tests set known values or edges and compare
 * the snapshot's accessors with them. For repeated reads, a snapshot is copied, the graph changed
 * and the copy read again; the result must equal a fresh snapshot, and the read counters tell how
 * much of it was read again. The random edges and boxes drawn here use fixed seeds, so a failing
 * round can be repeated.
 */
#include "GraphFixtures.h"
#include "NodeLinkSnapshot.h"

#include <QtTest>

#include <functional>
#include <set>

using namespace kvo;
using GraphFixtures::GraphPtr;

namespace {

// Liang-Barsky: does the segment meet the box?
bool segmentMeetsBox(double x0, double y0, double x1, double y1, const GraphBox& box)
{
    // The part of the segment still inside is kept as the range t0..t1 of its parameter, 0 at the
    // start and 1 at the end. Each side of the box can only narrow it.
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    // Point t of the segment is inside side i when p[i] * t <= q[i]. The sides come in the order
    // left, right, y0, y1.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - box.x0, box.x1 - x0, y0 - box.y0, box.y1 - y0};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this side, so it is either wholly within it or wholly
        // beyond it, and dividing by p[i] must be avoided. For a segment of zero length all four
        // sides end here, which leaves a plain point-in-box test.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        // A negative p[i] means the segment enters through this side, a positive one that it
        // leaves. From (0,0) to (4,0) with a box of x 1..2 and y -1..1, the left side raises t0 to
        // 0.25 and the right one lowers t1 to 0.5, so they meet.
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        // Only a strictly empty range is a miss: a segment that just touches a side or corner has
        // t0 equal to t1 and counts as meeting the box.
        if (t0 > t1)
            return false;
    }
    return true;
}

// Chains 500 nodes at x = 0..499, all at y = 3, with 499 edges. The drawing has no height, which
// tries the index on a degenerate extent, and no two edges share a pair of nodes, so
// pairsBendApart uses it as a graph without curves. The caller takes ownership.
Graph* lineGraph()
{
    Graph* graph = Graph::newGraph();
    std::vector<node> nodes;
    graph->addNodes(500, &nodes);
    auto* position = graph->getProperty<LayoutProperty>("position");
    for (std::size_t i = 0; i < nodes.size(); ++i)
        position->setNodeValue(nodes[i], Coord(double(i), 3));
    for (std::size_t i = 1; i < nodes.size(); ++i)
        graph->addEdge(nodes[i - 1], nodes[i]);
    return graph;
}

// Adds 300 edges between nodes picked at random to a scattered graph, so that edges may cross much
// of the drawing. Both ends are drawn independently, so a loop or a repeated pair can come up. The
// caller takes ownership.
Graph* longEdgesGraph()
{
    Graph* graph = GraphFixtures::scattered(2000, 2, 7);
    QRandomGenerator random(11);
    const std::vector<node> nodes = graph->nodes();
    for (int i = 0; i < 300; ++i)
        graph->addEdge(nodes[random.bounded(int(nodes.size()))], nodes[random.bounded(int(nodes.size()))]);
    return graph;
}

} // namespace

// QtTest runs each slot ending in _data first and then the slot of the same name once per row it
// added. The two are matched by name alone, so they must be renamed together.
class NodeLinkSnapshotTest : public QObject {
    Q_OBJECT
private slots:
    void queriesFindEverythingInside_data();
    void queriesFindEverythingInside();
    void gridKeptWhenOnlyValuesChange();
    void readsConventionalProperties();
    void subGraphHasOnlyItsElements();
    void pairsBendApart_data();
    void pairsBendApart();
    void readAfterChangeEqualsFreshRead_data();
    void readAfterChangeEqualsFreshRead();
    void selectionMadeWhereThereWasNone_data();
    void selectionMadeWhereThereWasNone();
};

void NodeLinkSnapshotTest::queriesFindEverythingInside_data()
{
    // The row carries only a number; queriesFindEverythingInside builds the graph for it in its
    // switch, where 4 is handled by the default branch.
    QTest::addColumn<int>("kind");
    QTest::newRow("scattered, short edges") << 0;
    QTest::newRow("all on one line") << 1;
    QTest::newRow("many long edges") << 2;
    QTest::newRow("single node") << 3;
    QTest::newRow("directed multigraph: curves and loops") << 4;
    // Enough long edges that they are tested on several threads.
    QTest::newRow("a hairball of long edges") << 5;
}

void NodeLinkSnapshotTest::queriesFindEverythingInside()
{
    QFETCH(int, kind);
    GraphPtr graph;
    switch (kind) {
    case 0: graph.reset(GraphFixtures::scattered(3000, 3, 1)); break;
    case 1: graph.reset(lineGraph()); break;
    case 2: graph.reset(longEdgesGraph()); break;
    case 3:
        graph.reset(Graph::newGraph());
        GraphFixtures::addNode(graph.get(), 4, 4, Color(1, 2, 3));
        break;
    case 5: {
        graph.reset(GraphFixtures::scattered(1000, 0, 3));
        QRandomGenerator random(13);
        const std::vector<node> nodes = graph->nodes();
        // 300000 edges over 1000 nodes, with loops and repeated pairs among them, since both ends
        // are drawn independently from 0..999.
        for (int i = 0; i < 300000; ++i)
            graph->addEdge(nodes[random.bounded(1000u)], nodes[random.bounded(1000u)]);
        break;
    }
    default: {
        // Every third edge doubled (some the other way), loops on every tenth node.
        graph.reset(GraphFixtures::scattered(2000, 3, 1));
        // A copy taken before any edge is added, so the loop ends at the original edges and the
        // doubles are not doubled in turn.
        const std::vector<edge> edges = graph->edges();
        for (std::size_t k = 0; k < edges.size(); k += 3) {
            const auto [s, t] = graph->ends(edges[k]);
            // k takes the values 0, 3, 6, 9, so its parity alternates: edge 0 is doubled the same
            // way, edge 3 the other way round, edge 6 the same way again.
            graph->addEdge(k % 2 ? t : s, k % 2 ? s : t);
        }
        const std::vector<node> nodes = graph->nodes();
        for (std::size_t k = 0; k < nodes.size(); k += 10)
            graph->addEdge(nodes[k], nodes[k]);
        break;
    }
    }
    NodeLinkSnapshot snapshot;
    snapshot.read(graph.get());
    QCOMPARE(snapshot.nodeCount(), std::size_t(graph->numberOfNodes()));
    QCOMPARE(snapshot.edgeCount(), std::size_t(graph->numberOfEdges()));

    const GraphBox bounds = snapshot.bounds();
    // At least 1, because a single node or a line of nodes has an extent of 0 in some direction,
    // and all boxes scaled from it would then be flat.
    const double w = std::max(1.0, bounds.x1 - bounds.x0), h = std::max(1.0, bounds.y1 - bounds.y0);
    QRandomGenerator random(42);
    std::vector<std::uint32_t> found;
    // Each round walks all edges, testing up to 32 chords for each, so the graph with 300000 edges
    // gets only 3 rounds.
    const int rounds = kind == 5 ? 3 : 60;
    for (int round = 0; round < rounds; ++round) {
        // Boxes from tiny to larger than the graph, some partly outside it.
        const double bw = w * std::pow(10.0, random.generateDouble() * 3 - 2.5);
        const double bh = h * std::pow(10.0, random.generateDouble() * 3 - 2.5);
        // The corner lies between 20% of the width before the graph and its far edge, so boxes can
        // stick out on either side.
        const double x0 = bounds.x0 - w * 0.2 + random.generateDouble() * w * 1.2;
        const double y0 = bounds.y0 - h * 0.2 + random.generateDouble() * h * 1.2;
        const GraphBox box{x0, y0, x0 + bw, y0 + bh};

        // Queries may return more than the box holds: only a node or edge that is missing counts
        // as a failure. found is not cleared between the queries, so the checks rely on each one
        // replacing its contents.
        snapshot.nodesNear(box, found);
        const std::set<std::uint32_t> nodes(found.begin(), found.end());
        for (std::uint32_t i = 0; i < snapshot.nodeCount(); ++i) {
            if (box.contains(snapshot.x(i), snapshot.y(i)) && !nodes.count(i))
                QFAIL(qPrintable(QString("round %1: node %2 inside the box was not found").arg(round).arg(i)));
        }
        snapshot.edgesNear(box, found);
        const std::set<std::uint32_t> edges(found.begin(), found.end());
        QCOMPARE(edges.size(), found.size()); // each edge once
        for (std::uint32_t e = 0; e < snapshot.edgeCount(); ++e) {
            const std::uint32_t s = snapshot.source(e), t = snapshot.target(e);
            bool meets;
            // A loop has to be found only when its node is in the box. A box that might touch just
            // the drawn loop is not asked about.
            if (snapshot.isLoop(e)) {
                meets = box.contains(snapshot.x(s), snapshot.y(s));
            } else {
                // The curve (a straight line when bend is 0) in 32 chords.
                const std::uint32_t a = std::min(s, t), b = std::max(s, t);
                const double bend = snapshot.bend(e);
                // Control point of a quadratic Bézier curve: the middle of the two ends, moved
                // sideways by 2 * bend times their distance. The curve itself reaches half as far.
                // For ends (0,0) and (4,0) with bend 0.125 the control point is (2,1) and the
                // curve's middle (2,0.5), which is 0.125 of the length 4.
                const double cx = (snapshot.x(s) + snapshot.x(t)) / 2 - 2 * bend * (snapshot.y(b) - snapshot.y(a));
                const double cy = (snapshot.y(s) + snapshot.y(t)) / 2 + 2 * bend * (snapshot.x(b) - snapshot.x(a));
                const auto at = [&](double u, double& x, double& y) {
                    x = (1 - u) * (1 - u) * snapshot.x(s) + 2 * u * (1 - u) * cx + u * u * snapshot.x(t);
                    y = (1 - u) * (1 - u) * snapshot.y(s) + 2 * u * (1 - u) * cy + u * u * snapshot.y(t);
                };
                meets = false;
                for (int k = 0; k < 32 && !meets; ++k) {
                    // These hide the corner coordinates of the same names outside; the box was
                    // already built from those and is passed on as a whole.
                    double x0, y0, x1, y1;
                    at(k / 32.0, x0, y0);
                    at((k + 1) / 32.0, x1, y1);
                    meets = segmentMeetsBox(x0, y0, x1, y1, box);
                }
            }
            if (meets && !edges.count(e))
                QFAIL(qPrintable(QString("round %1: edge %2 crossing the box was not found").arg(round).arg(e)));
        }
    }
}

void NodeLinkSnapshotTest::gridKeptWhenOnlyValuesChange()
{
    GraphPtr graph(GraphFixtures::scattered(1000, 3, 3));
    NodeLinkSnapshot snapshot;
    snapshot.read(graph.get());
    // The counter is compared with later values rather than with a fixed number, so the test does
    // not depend on how many builds the first read takes.
    const unsigned int builds = snapshot.indexBuilds();
    const node first = graph->nodes().front();

    graph->getProperty<ColorProperty>("color")->setNodeValue(first, Color(9, 9, 9));
    graph->getProperty<BooleanProperty>("selection")->setNodeValue(first, true);
    snapshot.read(graph.get());
    QCOMPARE(snapshot.indexBuilds(), builds);
    // Index 0 stands for the front of graph->nodes(). Without this check, a second read that did
    // nothing at all would also keep the build count.
    QCOMPARE(snapshot.color(0), qRgb(9, 9, 9));
    QCOMPARE(snapshot.selectedNodeCount(), std::size_t(1));

    graph->getProperty<LayoutProperty>("position")->setNodeValue(first, Coord(500, 500));
    snapshot.read(graph.get());
    // Checked before any query is made, so the index has to be rebuilt by read itself. The query
    // after it shows that the new index holds the moved node at its new place.
    QCOMPARE(snapshot.indexBuilds(), builds + 1);
    std::vector<std::uint32_t> found;
    snapshot.nodesNear({499, 499, 501, 501}, found);
    QVERIFY(std::find(found.begin(), found.end(), 0u) != found.end());
}

void NodeLinkSnapshotTest::readsConventionalProperties()
{
    // Each property is set on a different element, so a value read for the wrong node or edge
    // shows up. The nodes a, b and c are expected at indices 0, 1 and 2, and the edge ac at index
    // 1.
    GraphFixtures::Triangle t;
    t.graph->getProperty<StringProperty>("label")->setNodeValue(t.b, "bee");
    t.graph->getProperty<DoubleProperty>("size")->setNodeValue(t.c, 5);
    t.graph->getProperty<BooleanProperty>("selection")->setEdgeValue(t.ac, true);
    NodeLinkSnapshot snapshot;
    snapshot.read(t.graph.get());
    QCOMPARE(snapshot.nodeCount(), std::size_t(3));
    QCOMPARE(snapshot.x(1), 10.0);
    QCOMPARE(snapshot.color(0), qRgb(255, 0, 0));
    QCOMPARE(snapshot.size(2), 5.0f);
    QCOMPARE(snapshot.maxSize(), 5.0f);
    QVERIFY(snapshot.hasLabels());
    QCOMPARE(snapshot.label(1), QString("bee"));
    QVERIFY(snapshot.label(0).isEmpty());
    QVERIFY(!snapshot.edgeSelected(0));
    QVERIFY(snapshot.edgeSelected(1));
    QCOMPARE(snapshot.source(1), 0u);
    QCOMPARE(snapshot.target(1), 2u);

    // Without sizes every disc gets the same share of the drawing.
    GraphPtr bare(Graph::newGraph());
    std::vector<node> nodes;
    bare->addNodes(4, &nodes);
    auto* position = bare->getProperty<LayoutProperty>("position");
    position->setNodeValue(nodes[1], Coord(10, 0));
    position->setNodeValue(nodes[2], Coord(0, 10));
    position->setNodeValue(nodes[3], Coord(10, 10));
    // The same snapshot has just held the triangle, so this also covers reading a different graph
    // into a used snapshot: the size of 5 must not carry over to discs that have no size of their
    // own.
    snapshot.read(bare.get());
    QVERIFY(snapshot.size(0) > 1 && snapshot.size(0) < 10);
    QCOMPARE(snapshot.size(3), snapshot.size(0));
}

void NodeLinkSnapshotTest::subGraphHasOnlyItsElements()
{
    GraphFixtures::Triangle t;
    // Keeps only the edge whose two ends are both in the set. That edge is at index 1 in the whole
    // triangle but at index 0 here, as a snapshot numbers just the elements of the graph it read.
    Graph* sub = t.graph->inducedSubGraph({t.a, t.c}, "left");
    QVERIFY(sub);
    NodeLinkSnapshot snapshot;
    snapshot.read(sub);
    QCOMPARE(snapshot.nodeCount(), std::size_t(2));
    QCOMPARE(snapshot.edgeCount(), std::size_t(1));
    QCOMPARE(snapshot.edgeAt(0), t.ac);
    // source and target give indices within the snapshot, so nodeAt is needed to compare them with
    // the graph's own nodes.
    const std::uint32_t s = snapshot.source(0), target = snapshot.target(0);
    QCOMPARE(snapshot.nodeAt(s), t.a);
    QCOMPARE(snapshot.nodeAt(target), t.c);
}

// Everything a frame reads, compared element by element.
QString difference(const NodeLinkSnapshot& a, const NodeLinkSnapshot& b)
{
    // Has to come first: the loops below use a's counts to index into b as well.
    if (a.nodeCount() != b.nodeCount() || a.edgeCount() != b.edgeCount())
        return "element counts";
    for (std::size_t i = 0; i < a.nodeCount(); ++i) {
        // Values are compared exactly, without a tolerance, since both snapshots are to hold the
        // same values read from the same graph.
        if (a.nodeAt(i) != b.nodeAt(i) || a.x(i) != b.x(i) || a.y(i) != b.y(i) || a.size(i) != b.size(i)
            || a.color(i) != b.color(i) || a.selected(i) != b.selected(i) || a.label(i) != b.label(i))
            return QString("node %1").arg(i);
    }
    for (std::size_t e = 0; e < a.edgeCount(); ++e) {
        if (a.edgeAt(e) != b.edgeAt(e) || a.source(e) != b.source(e) || a.target(e) != b.target(e)
            || a.edgeColor(e) != b.edgeColor(e) || a.edgeSelected(e) != b.edgeSelected(e))
            return QString("edge %1").arg(e);
    }
    // Totals are checked apart from the elements because a read that updates only what changed
    // could get every element right and still miscount them.
    if (a.maxSize() != b.maxSize() || a.selectedNodeCount() != b.selectedNodeCount()
        || a.selectedEdgeCount() != b.selectedEdgeCount() || a.hasLabels() != b.hasLabels())
        return "totals";
    return QString();
}

// Lets QtTest keep a function in a test table column and hand it back through QFETCH. The macro
// specialises a Qt template, so it stands at global scope, ahead of its first use, with the type
// name written out in full.
Q_DECLARE_METATYPE(std::function<void(kvo::Graph*)>)

void NodeLinkSnapshotTest::pairsBendApart_data()
{
    // Edges between nodes 0 and 1 (and loops on 0), as "s>t" pairs; the bends expected.
    QTest::addColumn<bool>("directed");
    QTest::addColumn<QStringList>("edges");
    // One bend per entry of the edges column, in the same order. Undirected edges of a pair stand
    // 0.25 apart, centred on the straight line: three of them give -0.25, 0 and 0.25.
    QTest::addColumn<QList<double>>("bends");
    QTest::newRow("one edge: straight") << true << QStringList{"1>0"} << QList<double>{0};
    QTest::newRow("two the same way") << true << QStringList{"0>1", "0>1"} << QList<double>{-0.125, 0.125};
    QTest::newRow("three, undirected") << false << QStringList{"0>1", "1>0", "0>1"} << QList<double>{-0.25, 0, 0.25};
    // Directed: each way on its own side, none straight.
    QTest::newRow("reciprocal, directed") << true << QStringList{"0>1", "1>0", "0>1"}
                                          << QList<double>{-0.125, 0.125, -0.375};
    // Nine edges at 0.25 apart would reach 4 * 0.25 = 1 on either side. The outermost is held at
    // 0.6, which leaves steps of 0.6 / 4 = 0.15.
    QTest::newRow("many: bent at most 0.6") << false << QStringList(QVector<QString>(9, "0>1").toList())
                                            << QList<double>{-0.6, -0.45, -0.3, -0.15, 0, 0.15, 0.3, 0.45, 0.6};
    // For a loop the value is its rank among the loops of its node, not a sideways shift, so the
    // second one has 1. The edge between the two nodes is alone in its pair and stays straight.
    QTest::newRow("loops ranked") << true << QStringList{"0>0", "0>1", "0>0"} << QList<double>{0, 0, 1};
}

// Edges between the same two nodes bend apart by their rank in the pair; a simple graph has no
// bends at all.
void NodeLinkSnapshotTest::pairsBendApart()
{
    QFETCH(bool, directed);
    QFETCH(QStringList, edges);
    QFETCH(QList<double>, bends);
    GraphPtr graph(Graph::newGraph());
    graph->setDirected(directed);
    const node n0 = GraphFixtures::addNode(graph.get(), 0, 0, Color(1, 2, 3));
    const node n1 = GraphFixtures::addNode(graph.get(), 4, 1, Color(1, 2, 3));
    const node n2 = GraphFixtures::addNode(graph.get(), 2, 5, Color(1, 2, 3));
    // Added first, so it takes index 0 and the edges of the row start at index 1, which is why
    // bendsAre looks at k + 1.
    graph->addEdge(n1, n2); // alone: straight
    for (const QString& pair : edges)
        graph->addEdge(pair[0] == '0' ? n0 : n1, pair[2] == '0' ? n0 : n1);
    NodeLinkSnapshot snapshot;
    snapshot.read(graph.get());
    QCOMPARE(snapshot.directed(), directed);
    QCOMPARE(snapshot.hasCurves(), edges.size() > 1 || edges.front() == "0>0");
    QCOMPARE(snapshot.bend(0), 0.0f);
    // Returns a bool instead of using QCOMPARE, which leaves the function with a plain return and
    // does not fit one that returns a value. The tolerance is there because bends are stored as
    // float: 0.6f is about 0.00000002 off the double 0.6.
    const auto bendsAre = [&](const NodeLinkSnapshot& read) {
        for (int k = 0; k < bends.size(); ++k) {
            if (std::abs(double(read.bend(std::size_t(k) + 1)) - bends[k]) > 1e-6)
                return false;
        }
        return true;
    };
    QVERIFY(bendsAre(snapshot));

    // A moved node keeps the bends; a flag changed reads them again.
    NodeLinkSnapshot moved = snapshot;
    graph->getProperty<LayoutProperty>("position")->setNodeValue(n2, Coord(9, 9));
    moved.read(graph.get());
    QVERIFY(bendsAre(moved));
    graph->setDirected(!directed);
    moved.read(graph.get());
    // Only the flag is compared after the switch, as the bends in the row hold for the original
    // setting.
    QCOMPARE(moved.directed(), !directed);

    GraphPtr simple(lineGraph());
    NodeLinkSnapshot plain;
    plain.read(simple.get());
    QVERIFY(!plain.hasCurves());
}

// Reads graph into before, then a copy of it again after change, as a view does (only what
// changed is read), into after; what after differs in from a fresh read, empty when nothing.
QString readAgainAfter(Graph* graph, const std::function<void(Graph*)>& change, NodeLinkSnapshot* before,
                       NodeLinkSnapshot* after)
{
    // The order matters: before must stay as it was at the first read, so that subtracting its
    // counters from those of after leaves just the work of the second read.
    before->read(graph);
    *after = *before;
    change(graph);
    after->read(graph);
    NodeLinkSnapshot fresh;
    fresh.read(graph);
    return difference(*after, fresh);
}

void NodeLinkSnapshotTest::readAfterChangeEqualsFreshRead_data()
{
    using Change = std::function<void(Graph*)>;
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("geometryShared");
    // 1: the selection is read whole, 0: only where it changed, -1: either.
    QTest::addColumn<int>("selectionReadWhole");
    // Captured by value in the rows that use it, since the changes run later, when this function
    // has returned.
    const auto first = [](Graph* g) { return g->nodes().front(); };
    QTest::newRow("node colour") << Change([=](Graph* g) {
        g->getProperty<ColorProperty>("color")->setNodeValue(first(g), Color(1, 2, 3));
    }) << true << 0;
    QTest::newRow("every edge's colour") << Change([](Graph* g) {
        g->getProperty<ColorProperty>("color")->setAllEdgeValue(Color(9, 8, 7));
    }) << true << 0;
    QTest::newRow("edge selected") << Change([](Graph* g) {
        g->getProperty<BooleanProperty>("selection")->setEdgeValue(g->edges().back(), true);
    }) << true << 0;
    QTest::newRow("node unselected, another selected") << Change([](Graph* g) {
        auto* selection = g->getProperty<BooleanProperty>("selection");
        // Node 3 is the one the test selects before the first read. The number of selected nodes
        // therefore stays at 1, and the change shows only in which node it is.
        selection->setNodeValue(g->nodes()[3], false);
        selection->setNodeValue(g->nodes()[7], true);
    }) << true << 0;
    QTest::newRow("selected, then set back") << Change([](Graph* g) {
        auto* selection = g->getProperty<BooleanProperty>("selection");
        // Several changes to one element must count by their outcome. Node 9 ends up unselected as
        // before, and edge 2, set twice, must add 1 to the selected edges, not 2.
        for (int k = 0; k < 3; ++k) {
            selection->setNodeValue(g->nodes()[9], true);
            selection->setNodeValue(g->nodes()[9], false);
        }
        selection->setEdgeValue(g->edges()[2], true);
        selection->setEdgeValue(g->edges()[2], true);
    }) << true << 0;
    QTest::newRow("every node selected") << Change([](Graph* g) {
        g->getProperty<BooleanProperty>("selection")->setAllNodeValue(true);
    }) << true << 1;
    // More elements set than it pays to look at one by one.
    QTest::newRow("most edges selected one by one") << Change([](Graph* g) {
        auto* selection = g->getProperty<BooleanProperty>("selection");
        for (int round = 0; round < 2; ++round) {
            for (edge e : g->edges())
                selection->setEdgeValue(e, round == 0);
        }
        // After one round selecting every edge and one clearing them all, every second edge is
        // left selected, so the final state differs from both rounds.
        for (std::size_t k = 0; k < g->edges().size(); k += 2)
            selection->setEdgeValue(g->edges()[k], true);
    }) << true << 1;
    QTest::newRow("label") << Change([=](Graph* g) {
        g->getProperty<StringProperty>("label")->setNodeValue(first(g), "first");
    }) << true << 0;
    QTest::newRow("size") << Change([=](Graph* g) {
        g->getProperty<DoubleProperty>("size")->setNodeValue(first(g), 7);
    }) << true << 0;
    QTest::newRow("position") << Change([=](Graph* g) {
        g->getProperty<LayoutProperty>("position")->setNodeValue(first(g), Coord(-50, 80));
    }) << false << 0;
    // Adding or removing an element changes which elements the snapshot's indices cover, so both
    // geometry and selection are expected to be read again.
    QTest::newRow("node added") << Change([](Graph* g) { g->addNode(); }) << false << 1;
    QTest::newRow("edge removed") << Change([](Graph* g) { g->delEdge(g->edges().front()); }) << false << 1;
    QTest::newRow("colours removed") << Change([](Graph* g) { g->delProperty("color"); }) << true << 0;
    // As a selection made on a graph without one, within a question's restore point.
    QTest::newRow("selection made anew") << Change([=](Graph* g) {
        // The selection read before is replaced by a new property, so values from the old one,
        // such as node 3, must be gone. Unlike in selectionMadeWhereThereWasNone, a single
        // selected node here calls for a whole read.
        g->delProperty("selection");
        g->push();
        g->getProperty<BooleanProperty>("selection")->setNodeValue(first(g), true);
    }) << true << 1;
    QTest::newRow("graph renamed") << Change([](Graph* g) { g->setName("renamed"); }) << true << 0;
    QTest::newRow("colour and selection undone") << Change([=](Graph* g) {
        g->push();
        g->getProperty<ColorProperty>("color")->setNodeValue(first(g), Color(1, 2, 3));
        g->getProperty<BooleanProperty>("selection")->setNodeValue(first(g), true);
        // Takes back both changes made since push, so the second read must end up with the colours
        // and selection of the first.
        g->pop();
    }) << true << -1;
}

void NodeLinkSnapshotTest::readAfterChangeEqualsFreshRead()
{
    QFETCH(std::function<void(Graph*)>, change);
    QFETCH(bool, geometryShared);
    QFETCH(int, selectionReadWhole);
    GraphPtr graph(GraphFixtures::scattered(400, 3, 5));
    // Gives the first read a selected node and a size of its own, so that the changes start from
    // values that could wrongly be kept or lost.
    graph->getProperty<BooleanProperty>("selection")->setNodeValue(graph->nodes()[3], true);
    graph->getProperty<DoubleProperty>("size")->setNodeValue(graph->nodes()[4], 2);
    NodeLinkSnapshot before, after;
    const QString differs = readAgainAfter(graph.get(), change, &before, &after);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QCOMPARE(after.sharesGeometryWith(before), geometryShared);
    // What the change left alone is not read again.
    QCOMPARE(after.geometryReads() - before.geometryReads(), geometryShared ? 0u : 1u);
    if (selectionReadWhole >= 0)
        QCOMPARE(after.selectionReads() - before.selectionReads(), unsigned(selectionReadWhole));
}

// A graph read without a selection, then given one, as each question's restore point takes away
// the selection made during the question before.
void NodeLinkSnapshotTest::selectionMadeWhereThereWasNone_data()
{
    using Change = std::function<void(Graph*)>;
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("readWhole");
    QTest::newRow("one node") << Change([](Graph* g) {
        g->getProperty<BooleanProperty>("selection")->setNodeValue(g->nodes()[5], true);
    }) << false;
    QTest::newRow("a node and an edge, one set back") << Change([](Graph* g) {
        auto* selection = g->getProperty<BooleanProperty>("selection");
        selection->setNodeValue(g->nodes()[5], true);
        selection->setEdgeValue(g->edges()[8], true);
        selection->setNodeValue(g->nodes()[5], false);
    }) << false;
    // The property made after push goes away with pop, and another is made in its place, all
    // between two reads. Only node 2 may be selected in the end, with nothing left of node 1.
    QTest::newRow("made, taken away, made again") << Change([](Graph* g) {
        g->push();
        g->getProperty<BooleanProperty>("selection")->setNodeValue(g->nodes()[1], true);
        g->pop();
        g->getProperty<BooleanProperty>("selection")->setNodeValue(g->nodes()[2], true);
    }) << false;
    QTest::newRow("every node") << Change([](Graph* g) {
        g->getProperty<BooleanProperty>("selection")->setAllNodeValue(true);
    }) << true;
    // Setting all edges changes every element at once, so a whole read is expected although the
    // last step touches just one edge.
    QTest::newRow("every edge, then one unselected") << Change([](Graph* g) {
        auto* selection = g->getProperty<BooleanProperty>("selection");
        selection->setAllEdgeValue(true);
        selection->setEdgeValue(g->edges()[0], false);
    }) << true;
}

void NodeLinkSnapshotTest::selectionMadeWhereThereWasNone()
{
    QFETCH(std::function<void(Graph*)>, change);
    QFETCH(bool, readWhole);
    GraphPtr graph(GraphFixtures::scattered(400, 3, 5));
    // Removed before the first read, so before holds a snapshot of a graph that has no selection
    // property at all.
    graph->delProperty("selection");
    NodeLinkSnapshot before, after;
    const QString differs = readAgainAfter(graph.get(), change, &before, &after);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QCOMPARE(after.selectionReads() - before.selectionReads(), readWhole ? 1u : 0u);
}

// Runs the tests without an application object, as nothing here opens a window or needs an event
// loop. The include after it brings in the moc output that a Q_OBJECT class defined in a source
// file needs.
QTEST_APPLESS_MAIN(NodeLinkSnapshotTest)
#include "tst_nodelinksnapshot.moc"
