#include "GraphFixtures.h"
#include "NodeLinkRenderer.h"
#include "NodeLinkSnapshot.h"
#include "NodeLinkStrips.h"

#include <QImage>
#include <QRandomGenerator>
#include <QtTest>

using namespace kvo;

class NodeLinkStripsTest : public QObject {
    Q_OBJECT
private slots:
    void stripsAreThoseOfTheFrameDrawnWhole_data();
    void stripsAreThoseOfTheFrameDrawnWhole();
    void shapesAreGatheredAnewWhenTheyNoLongerFit();
    void degenerateGraphsGiveTheFramesPixels_data();
    void degenerateGraphsGiveTheFramesPixels();
};

namespace {

const QSize frameSize(400, 300);

// Nodes of many sizes and colours scattered on a 100 x 100 square, joined by black edges at
// random (long ones, crossing any strip), directed or not, with pairs, loops and a selection
// when asked.
GraphFixtures::GraphPtr strippedGraph(bool directed, bool multigraph, bool selection, int edgeCount = 3000)
{
    QRandomGenerator random(23);
    GraphFixtures::GraphPtr graph(Graph::newGraph());
    graph->setDirected(directed);
    const Color palette[] = {Color(200, 0, 0), Color(0, 160, 0), Color(0, 0, 220), Color(240, 200, 0)};
    std::vector<node> nodes;
    for (int i = 0; i < 700; ++i)
        nodes.push_back(GraphFixtures::addNode(graph.get(), random.bounded(100.0), random.bounded(100.0),
                                               palette[random.bounded(4)], 0.2 + random.bounded(3.0)));
    std::vector<edge> edges;
    for (int i = 0; i < edgeCount; ++i)
        edges.push_back(GraphFixtures::addEdge(graph.get(), nodes[random.bounded(700u)], nodes[random.bounded(700u)]));
    if (multigraph) {
        for (std::size_t k = 0; k < edges.size(); k += 5) {
            const auto [s, t] = graph->ends(edges[k]);
            GraphFixtures::addEdge(graph.get(), k % 10 ? t : s, k % 10 ? s : t);
        }
        for (std::size_t k = 0; k < nodes.size(); k += 9)
            GraphFixtures::addEdge(graph.get(), nodes[k], nodes[k]);
    }
    if (selection) {
        auto* selected = graph->getProperty<BooleanProperty>("selection");
        for (std::size_t k = 0; k < nodes.size(); k += 13)
            selected->setNodeValue(nodes[k], true);
        for (std::size_t k = 0; k < edges.size(); k += 17)
            selected->setEdgeValue(edges[k], true);
    }
    return graph;
}

// The camera whose frame lies offset device pixels from that of start (y down).
NodeLinkCamera moved(const NodeLinkCamera& start, const QPoint& offset)
{
    NodeLinkCamera camera = start;
    camera.centerX = start.centerX + offset.x() / start.zoom;
    camera.centerY = start.centerY - offset.y() / start.zoom;
    return camera;
}

// Largest difference of a colour channel between part and the same pixels of frame at at,
// but on the frame's outermost pixels: there a frame drawn whole leaves out the fringe of a line
// that passes just outside it, which a strip gathered with what lies beyond the frame shows.
int worstDifference(const QImage& part, const QImage& frame, const QPoint& at)
{
    int worst = 0;
    for (int y = 0; y < part.height(); ++y) {
        for (int x = 0; x < part.width(); ++x) {
            if (at.x() + x == 0 || at.y() + y == 0 || at.x() + x == frame.width() - 1 || at.y() + y == frame.height() - 1)
                continue;
            const QRgb a = part.pixel(x, y), b = frame.pixel(at.x() + x, at.y() + y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    }
    return worst;
}

} // namespace

void NodeLinkStripsTest::stripsAreThoseOfTheFrameDrawnWhole_data()
{
    QTest::addColumn<bool>("directed");
    QTest::addColumn<bool>("multigraph");
    QTest::addColumn<bool>("selection");
    QTest::addColumn<bool>("antialiased");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<int>("edges");
    QTest::newRow("lines and discs") << false << false << false << true << 8.0 << 3000;
    QTest::newRow("aliased lines") << false << false << false << false << 8.0 << 3000;
    QTest::newRow("arrowheads, curves and loops") << true << true << false << true << 8.0 << 3000;
    QTest::newRow("selected nodes and edges") << true << true << true << true << 8.0 << 3000;
    QTest::newRow("squares, zoomed out") << true << true << true << true << 2.0 << 3000;
    // Tens of thousands of shapes cross each strip: drawn in pieces on all threads.
    QTest::newRow("crowded strips") << true << true << false << false << 4.0 << 100000;
}

// A pan's strips at the four sides of the frame, at every step of a walk that stays inside the
// regions gathered and leaves them (along and across the strips, and by a jump), are the
// pixels of the frame drawn whole there.
void NodeLinkStripsTest::stripsAreThoseOfTheFrameDrawnWhole()
{
    QFETCH(bool, directed);
    QFETCH(bool, multigraph);
    QFETCH(bool, selection);
    QFETCH(bool, antialiased);
    QFETCH(double, zoom);
    QFETCH(int, edges);
    const GraphFixtures::GraphPtr graph = strippedGraph(directed, multigraph, selection, edges);
    NodeLinkSnapshot snapshot;
    snapshot.read(graph.get());
    NodeLinkStyle style;
    style.showLabels = false;
    NodeLinkCamera start;
    start.centerX = start.centerY = 50;
    start.zoom = zoom;

    std::vector<QPoint> walk;
    QPoint offset;
    for (int k = 0; k < 50; ++k)
        walk.push_back(offset += QPoint(k % 2 ? -3 : 3, 2));
    for (int k = 0; k < 30; ++k)
        walk.push_back(offset += QPoint(-9, -1));
    walk.push_back(offset += QPoint(90, -70));
    walk.push_back(offset += QPoint(1, 1));

    NodeLinkRenderer renderer;
    NodeLinkStripCache rows, columns;
    QImage frame(frameSize, QImage::Format_ARGB32_Premultiplied);
    std::size_t edgesShown = 0;
    QPoint at;
    for (const QPoint& next : walk) {
        // The strips the step uncovers, as a pan draws them: the rows, then the columns beside.
        const QPoint step = next - at;
        at = next;
        const int w = frameSize.width(), h = frameSize.height();
        const QRect rowStrip(0, step.y() > 0 ? h - step.y() : 0, w, std::abs(step.y()));
        const QRect columnStrip(step.x() > 0 ? w - step.x() : 0, step.y() < 0 ? -step.y() : 0, std::abs(step.x()),
                                h - std::abs(step.y()));
        const NodeLinkCamera camera = moved(start, at);
        renderer.render(frame, snapshot, camera, style, antialiased ? 1 : 0);
        edgesShown = std::max(edgesShown, renderer.lastStats().edges);
        for (const auto& [rect, cache] : {std::make_pair(rowStrip, &rows), std::make_pair(columnStrip, &columns)}) {
            if (rect.isEmpty())
                continue;
            QImage part(rect.size(), QImage::Format_ARGB32_Premultiplied);
            QVERIFY(cache->render(part, rect.topLeft(), frameSize, snapshot, 1, camera, style, antialiased));
            const int worst = worstDifference(part, frame, rect.topLeft());
            QVERIFY2(worst <= 2, qPrintable(QStringLiteral("at (%1, %2), strip at (%3, %4): a pixel differs by %5")
                                                .arg(at.x()).arg(at.y()).arg(rect.x()).arg(rect.y()).arg(worst)));
        }
    }
    QVERIFY(edgesShown > 500);
    // The shapes were gathered a few times over the walk, not at every step.
    QVERIFY2(rows.regionsGathered() + columns.regionsGathered() <= 16,
             qPrintable(QString::number(rows.regionsGathered() + columns.regionsGathered())));
    QVERIFY(rows.regionsGathered() >= 3 && columns.regionsGathered() >= 3);
}

// What the shapes were gathered for changes: the graph's content, the zoom, a camera off the
// reference frame's pixels, the edges' detail. Each is drawn right, from shapes gathered anew.
void NodeLinkStripsTest::shapesAreGatheredAnewWhenTheyNoLongerFit()
{
    const GraphFixtures::GraphPtr graph = strippedGraph(true, true, false);
    NodeLinkSnapshot snapshot;
    snapshot.read(graph.get());
    NodeLinkStyle style;
    style.showLabels = false;
    NodeLinkCamera camera;
    camera.centerX = camera.centerY = 50;
    camera.zoom = 8;

    NodeLinkRenderer renderer;
    NodeLinkStripCache cache;
    QImage frame(frameSize, QImage::Format_ARGB32_Premultiplied);
    QImage part(frameSize.width(), 2, QImage::Format_ARGB32_Premultiplied);
    unsigned long long version = 1;
    bool antialiased = true;
    const auto check = [&](unsigned int gathered) {
        QVERIFY(cache.render(part, QPoint(0, 0), frameSize, snapshot, version, camera, style, antialiased));
        QCOMPARE(cache.regionsGathered(), gathered);
        renderer.render(frame, snapshot, camera, style, antialiased ? 1 : 0);
        QVERIFY(worstDifference(part, frame, QPoint(0, 0)) <= 2);
    };
    check(1);
    camera = moved(camera, QPoint(2, -3));
    check(1);
    // The graph changed: a node moved far, into the strip.
    graph->getProperty<LayoutProperty>("position")->setNodeValue(graph->nodes().front(),
                                                                  Coord(camera.centerX, camera.centerY + 18.6));
    snapshot.read(graph.get());
    ++version;
    check(2);
    camera.zoom *= 1.25;
    check(3);
    camera.centerX += 0.5 / camera.zoom;
    check(4);
    antialiased = false;
    check(5);
    camera = moved(camera, QPoint(0, -4));
    check(5);
}

void NodeLinkStripsTest::degenerateGraphsGiveTheFramesPixels_data()
{
    QTest::addColumn<double>("spread"); // of the nodes around (50, 50)
    QTest::addColumn<double>("size");
    QTest::addColumn<bool>("corner"); // shapes cover the corner where the strips meet
    QTest::newRow("every node on one point") << 0.0 << 2.0 << true;
    QTest::newRow("nodes larger than the frame") << 100.0 << 1e30 << true;
    QTest::newRow("nodes beyond a float") << 100.0 << 1e300 << true;
    QTest::newRow("coordinates near the largest doubles") << 1e307 << 2.0 << false;
}

// Graphs whose frames have been the hard cases: strips drawn from what is kept finish, and
// give the frame's pixels.
void NodeLinkStripsTest::degenerateGraphsGiveTheFramesPixels()
{
    QFETCH(double, spread);
    QFETCH(double, size);
    QFETCH(bool, corner);
    QRandomGenerator random(29);
    GraphFixtures::GraphPtr graph(Graph::newGraph());
    graph->setDirected(true);
    std::vector<node> nodes;
    for (int i = 0; i < 300; ++i)
        nodes.push_back(GraphFixtures::addNode(graph.get(), 50 + (random.generateDouble() - 0.5) * spread,
                                               50 + (random.generateDouble() - 0.5) * spread, Color(200, 0, 0), size));
    for (int i = 0; i < 900; ++i) {
        const node s = nodes[random.bounded(300u)];
        const node t = i % 10 ? nodes[random.bounded(300u)] : s;
        GraphFixtures::addEdge(graph.get(), s, t);
        if (i % 3 == 0)
            GraphFixtures::addEdge(graph.get(), t, s);
    }
    NodeLinkSnapshot snapshot;
    snapshot.read(graph.get());
    NodeLinkStyle style;
    style.showLabels = false;
    // (50, 50) at (394, 6) in the first frame, in the corner where the two strips meet.
    NodeLinkCamera start;
    start.zoom = 8;
    start.centerX = 50 - 194 / start.zoom;
    start.centerY = 50 - 144 / start.zoom;

    NodeLinkRenderer renderer;
    NodeLinkStripCache rows, columns;
    QImage frame(frameSize, QImage::Format_ARGB32_Premultiplied);
    const int thick = 12;
    QImage row(frameSize.width(), thick, QImage::Format_ARGB32_Premultiplied);
    QImage column(thick, frameSize.height() - thick, QImage::Format_ARGB32_Premultiplied);
    const QPoint columnAt(frameSize.width() - thick, thick);
    int drawn = 0;
    for (int k = 0; k <= 5; ++k) {
        const NodeLinkCamera camera = moved(start, QPoint(k, -k));
        renderer.render(frame, snapshot, camera, style);
        QVERIFY(rows.render(row, QPoint(0, 0), frameSize, snapshot, 1, camera, style, renderer.lastStats().antialiased));
        QVERIFY(columns.render(column, columnAt, frameSize, snapshot, 1, camera, style, renderer.lastStats().antialiased));
        QVERIFY2(worstDifference(row, frame, QPoint(0, 0)) <= 2, qPrintable(QString::number(worstDifference(row, frame, QPoint(0, 0)))));
        QVERIFY2(worstDifference(column, frame, columnAt) <= 2, qPrintable(QString::number(worstDifference(column, frame, columnAt))));
        drawn += row.pixel(frameSize.width() - 8, 8) != 0xffffffff;
    }
    QCOMPARE(drawn, corner ? 6 : 0);
}

QTEST_MAIN(NodeLinkStripsTest)
#include "tst_nodelinkstrips.moc"
