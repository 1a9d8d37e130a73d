#include "GraphFixtures.h"
#include "NodeLinkRaster.h"
#include "NodeLinkRenderer.h"
#include "NodeLinkSnapshot.h"

#include <QImage>
#include <QRandomGenerator>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>

using namespace kvo;

class NodeLinkRendererTest : public QObject {
    Q_OBJECT
private slots:
    void largeFramesDrawEveryEdgeOnce_data();
    void largeFramesDrawEveryEdgeOnce();
    void largeFrameWithoutEdgesAfterOneWithEdges();
    void massedEdgesDrawWhatBandsDraw_data();
    void massedEdgesDrawWhatBandsDraw();
    void largeFramesDrawNodesAsSmallFramesDo();
    void arrowheadsOfLinesBesideTheFrameShow();
    void degenerateFramesFinish_data();
    void degenerateFramesFinish();
};

namespace {

// White nodes of diameter 0 scattered on a 100 x 100 square, joined by black edges at random
// (a few loops and pairs among them), then edges doubled (the first ones again, every other one
// the other way) and loops added.
GraphFixtures::GraphPtr randomGraph(int nodeCount, int edgeCount, bool directed = false, int doubled = 0, int loops = 0)
{
    QRandomGenerator random(7);
    GraphFixtures::GraphPtr graph(Graph::newGraph());
    graph->setDirected(directed);
    std::vector<node> nodes;
    for (int i = 0; i < nodeCount; ++i)
        nodes.push_back(GraphFixtures::addNode(graph.get(), random.bounded(100.0), random.bounded(100.0), Color(255, 255, 255), 0));
    std::vector<edge> edges;
    for (int i = 0; i < edgeCount; ++i)
        edges.push_back(GraphFixtures::addEdge(graph.get(), nodes[random.bounded(unsigned(nodeCount))],
                                               nodes[random.bounded(unsigned(nodeCount))], Color(0, 0, 0)));
    for (int i = 0; i < doubled; ++i) {
        const auto [s, t] = graph->ends(edges[std::size_t(i)]);
        GraphFixtures::addEdge(graph.get(), i % 2 ? t : s, i % 2 ? s : t, Color(0, 0, 0));
    }
    for (int i = 0; i < loops; ++i)
        GraphFixtures::addEdge(graph.get(), nodes[std::size_t(i % 40)], nodes[std::size_t(i % 40)], Color(0, 0, 0));
    return graph;
}

NodeLinkCamera squareCamera()
{
    NodeLinkCamera camera;
    camera.centerX = camera.centerY = 50;
    camera.zoom = 2.8;
    return camera;
}

} // namespace

void NodeLinkRendererTest::largeFramesDrawEveryEdgeOnce_data()
{
    QTest::addColumn<int>("edges");
    QTest::addColumn<bool>("antialiased");
    QTest::addColumn<bool>("directed");
    QTest::addColumn<int>("doubled");
    QTest::addColumn<int>("loops");
    // Enough shapes that the frame is drawn in bands by several threads; long edges cross many
    // bands. The lines of 1500 edges cover the frame about 1.6 times, those of 4000 edges 4 times.
    QTest::newRow("antialiased") << 1500 << true << false << 0 << 0;
    QTest::newRow("lines covering the frame many times: aliased") << 4000 << false << false << 0 << 0;
    QTest::newRow("too many edges: aliased") << int(NodeLinkRenderer::maxAntialiasedEdges) + 1000 << false << false << 0 << 0;
    QTest::newRow("directed multigraph: arrowheads, curves, loops") << 1200 << true << true << 300 << 60;
    QTest::newRow("directed multigraph, aliased") << 3000 << false << true << 1000 << 60;
}

// A frame drawn in bands, on several threads, holds what drawing each edge once on the whole
// image gives (up to the rounding of blending the same colour in another order).
void NodeLinkRendererTest::largeFramesDrawEveryEdgeOnce()
{
    QFETCH(int, edges);
    QFETCH(bool, antialiased);
    QFETCH(bool, directed);
    QFETCH(int, doubled);
    QFETCH(int, loops);
    GraphFixtures::GraphPtr graph = randomGraph(600, edges, directed, doubled, loops);
    NodeLinkSnapshot snapshot;
    snapshot.read(graph.get());
    const NodeLinkCamera camera = squareCamera();
    NodeLinkStyle style;
    style.showLabels = false;

    QImage frame(400, 300, QImage::Format_ARGB32_Premultiplied);
    NodeLinkRenderer renderer;
    renderer.render(frame, snapshot, camera, style);

    QImage expected(400, 300, QImage::Format_ARGB32_Premultiplied);
    expected.fill(0xffffffff);
    NodeLinkRaster raster(expected);
    const auto at = [&](std::size_t i) {
        return QPointF((snapshot.x(i) - camera.centerX) * camera.zoom + 200, 150 - (snapshot.y(i) - camera.centerY) * camera.zoom);
    };
    // Lines, then curves and loops, then arrowheads.
    const NodeLinkRenderer::Projection projection(camera, style, 400, 300, 1);
    std::vector<NodeLinkRenderer::EdgePath> curves, arrows;
    std::size_t shown = 0;
    for (std::size_t e = 0; e < snapshot.edgeCount(); ++e) {
        NodeLinkRenderer::EdgePath path;
        NodeLinkRenderer::edgePath(snapshot, std::uint32_t(e), projection, path);
        if (path.kind != NodeLinkRenderer::EdgePath::Line) {
            curves.push_back(path);
            ++shown;
            continue;
        }
        // Shorter than a pixel: not drawn.
        if (std::abs(path.x1 - path.x2) < 1 && std::abs(path.y1 - path.y2) < 1)
            continue;
        raster.line(path.x1, path.y1, path.x2, path.y2, 0xff000000, 1, antialiased);
        if (path.arrow)
            arrows.push_back(path);
        ++shown;
    }
    for (const NodeLinkRenderer::EdgePath& path : curves) {
        const std::vector<QPointF> points = NodeLinkRenderer::flatten(path);
        for (std::size_t k = 1; k < points.size(); ++k)
            raster.line(points[k - 1].x(), points[k - 1].y(), points[k].x(), points[k].y(), 0xff000000, 1, antialiased);
        if (path.arrow)
            arrows.push_back(path);
    }
    for (const NodeLinkRenderer::EdgePath& path : arrows)
        raster.triangle(path.tipX, path.tipY, path.leftX, path.leftY, path.rightX, path.rightY, 0xff000000);
    QCOMPARE(snapshot.hasCurves(), true); // every row has a loop or a pair
    QCOMPARE(arrows.empty(), !directed);
    const double r = NodeLinkRenderer::minRadius;
    for (std::size_t i = 0; i < snapshot.nodeCount(); ++i)
        raster.fillRect(at(i).x() - r, at(i).y() - r, at(i).x() + r, at(i).y() + r, 0xffffffff);

    int worst = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x)
            worst = std::max(worst, std::abs(qGreen(frame.pixel(x, y)) - qGreen(expected.pixel(x, y))));
    }
    QCOMPARE(renderer.lastStats().edges, shown);
    QVERIFY2(worst <= 3, qPrintable(QStringLiteral("a pixel differs by %1").arg(worst)));
}

// A large frame with edges hidden, drawn after one with edges by the same renderer, holds
// nothing of them.
void NodeLinkRendererTest::largeFrameWithoutEdgesAfterOneWithEdges()
{
    GraphFixtures::GraphPtr graph = randomGraph(5000, 4000);
    NodeLinkSnapshot snapshot;
    snapshot.read(graph.get());
    NodeLinkStyle style;
    style.showLabels = false;
    QImage frame(400, 300, QImage::Format_ARGB32_Premultiplied);
    NodeLinkRenderer renderer;
    renderer.render(frame, snapshot, squareCamera(), style);
    QVERIFY(renderer.lastStats().edges > 0);
    style.showEdges = false;
    renderer.render(frame, snapshot, squareCamera(), style);
    QCOMPARE(renderer.lastStats().edges, std::size_t(0));
    QImage white(frame.size(), frame.format());
    white.fill(0xffffffff);
    QVERIFY(frame == white);
}

void NodeLinkRendererTest::massedEdgesDrawWhatBandsDraw_data()
{
    QTest::addColumn<bool>("directed");
    QTest::addColumn<int>("doubled");
    QTest::addColumn<int>("loops");
    // 0: all black; 1: every 7th edge red; 2: every 7th translucent; 3: the last tenth red
    QTest::addColumn<int>("recolored");
    QTest::addColumn<bool>("selected"); // every 97th edge
    QTest::addColumn<int>("edges");
    // Tens of thousands of edges are handed to the threads in rounds.
    QTest::newRow("one colour") << false << 0 << 0 << 0 << false << 4000;
    QTest::newRow("one colour, some edges selected") << false << 0 << 0 << 0 << true << 4000;
    QTest::newRow("directed multigraph: curves, loops and arrowheads over them") << true << 1000 << 60 << 0 << true << 4000;
    QTest::newRow("two colours") << false << 0 << 0 << 1 << false << 4000;
    QTest::newRow("a translucent colour") << false << 0 << 0 << 2 << true << 4000;
    QTest::newRow("many edges, one colour") << false << 0 << 0 << 0 << true << 120000;
    QTest::newRow("many edges, two colours") << false << 0 << 0 << 1 << true << 120000;
    QTest::newRow("many edges, another colour among the last ones") << false << 0 << 0 << 3 << false << 120000;
}

// A large frame whose edges are known to be aliased before they are gathered (imposed, or too
// many of them) holds what a frame that finds out from their lines' length holds: thin lines of
// one opaque colour are walked into masks on the gathering threads, the others drawn in bands.
void NodeLinkRendererTest::massedEdgesDrawWhatBandsDraw()
{
    QFETCH(bool, directed);
    QFETCH(int, doubled);
    QFETCH(int, loops);
    QFETCH(int, recolored);
    QFETCH(bool, selected);
    QFETCH(int, edges);
    GraphFixtures::GraphPtr graph = randomGraph(600, edges, directed, doubled, loops);
    auto* color = graph->getProperty<ColorProperty>("color");
    auto* selection = graph->getProperty<BooleanProperty>("selection");
    int k = 0;
    for (const edge e : graph->edges()) {
        if ((recolored == 1 || recolored == 2) && k % 7 == 3)
            color->setEdgeValue(e, recolored == 1 ? Color(200, 0, 0) : Color(0, 0, 0, 90));
        if (recolored == 3 && k >= edges * 9 / 10)
            color->setEdgeValue(e, Color(200, 0, 0));
        if (selected && k % 97 == 5)
            selection->setEdgeValue(e, true);
        ++k;
    }
    NodeLinkSnapshot snapshot;
    snapshot.read(graph.get());
    NodeLinkStyle style;
    style.showLabels = false;

    QImage found(400, 300, QImage::Format_ARGB32_Premultiplied), imposed(400, 300, QImage::Format_ARGB32_Premultiplied);
    NodeLinkRenderer renderer;
    renderer.render(found, snapshot, squareCamera(), style);
    QVERIFY(!renderer.lastStats().antialiased); // the lines cover the frame at least four times
    const std::size_t shown = renderer.lastStats().edges;
    QVERIFY(shown > std::size_t(edges) * 3 / 4);
    renderer.render(imposed, snapshot, squareCamera(), style, 0);
    QCOMPARE(renderer.lastStats().edges, shown);
    QVERIFY(imposed == found);
    // Drawn again after a frame of another camera: nothing of that one's lines stays.
    NodeLinkCamera other = squareCamera();
    other.zoom *= 3;
    renderer.render(imposed, snapshot, other, style, 0);
    renderer.render(imposed, snapshot, squareCamera(), style, 0);
    QVERIFY(imposed == found);
}

// The nodes of a large frame are gathered on several threads: the frame holds what small frames
// of its strips (each gathered and drawn by one thread) hold. Squares lie apart, discs overlap
// (the later on top), some nodes are selected. A frame of another camera comes first, and the
// frame drawn again after it is the same.
void NodeLinkRendererTest::largeFramesDrawNodesAsSmallFramesDo()
{
    QRandomGenerator random(17);
    GraphFixtures::GraphPtr graph(Graph::newGraph());
    auto* selection = graph->getProperty<BooleanProperty>("selection");
    const Color palette[] = {Color(200, 0, 0), Color(0, 160, 0), Color(0, 0, 220), Color(240, 200, 0)};
    for (int i = 0; i < 40000; ++i) {
        const double x = (i % 200) * 4 + random.bounded(1.0), y = (i / 200) * 4 + random.bounded(1.0);
        const double size = i % 3 ? 1.0 : 3 + random.bounded(7.0);
        const node n = GraphFixtures::addNode(graph.get(), x, y, palette[random.bounded(4)], size);
        if (i % 97 == 0)
            selection->setNodeValue(n, true);
    }
    NodeLinkSnapshot snapshot;
    snapshot.read(graph.get());
    NodeLinkStyle style;
    style.showLabels = false;
    NodeLinkCamera camera;
    camera.centerX = camera.centerY = 400;
    const int width = 800, height = 600, stripRows = 40; // a strip: too few pixels for threads

    NodeLinkRenderer renderer;
    QImage frame(width, height, QImage::Format_ARGB32_Premultiplied);
    NodeLinkCamera other = camera;
    other.zoom = 0.5;
    renderer.render(frame, snapshot, other, style);
    renderer.render(frame, snapshot, camera, style);
    QVERIFY(renderer.lastStats().discs > 1000);
    QVERIFY(renderer.lastStats().nodes - renderer.lastStats().discs > 10000); // squares

    QImage strips(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y0 = 0; y0 < height; y0 += stripRows) {
        QImage strip(width, stripRows, QImage::Format_ARGB32_Premultiplied);
        NodeLinkCamera part = camera;
        part.centerY = camera.centerY + (height / 2.0 - y0 - stripRows / 2.0) / camera.zoom;
        renderer.render(strip, snapshot, part, style);
        for (int y = 0; y < stripRows; ++y)
            std::memcpy(strips.scanLine(y0 + y), strip.constScanLine(y), std::size_t(width) * 4);
    }
    int worst = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb a = frame.pixel(x, y), b = strips.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    }
    QVERIFY2(worst <= 1, qPrintable(QStringLiteral("a pixel differs by %1").arg(worst)));

    QImage again(width, height, QImage::Format_ARGB32_Premultiplied);
    renderer.render(again, snapshot, camera, style);
    QVERIFY(again == frame);
}

// A line passing just beside the frame ends in an arrowhead whose wing reaches into it: the
// frame shows the wing.
void NodeLinkRendererTest::arrowheadsOfLinesBesideTheFrameShow()
{
    GraphFixtures::GraphPtr graph(Graph::newGraph());
    graph->setDirected(true);
    // White specks over a large square, so that the grid's cells are small and the line is one
    // of the long edges, tested against the frame one by one.
    for (int i = 0; i < 400; ++i)
        GraphFixtures::addNode(graph.get(), -1000 + (i % 20) * 100.0, -1000 + (i / 20) * 100.0, Color(255, 255, 255), 0.01);
    // The frame shows x in [-100, 100]. The line comes from above the frame, passes its top-left
    // corner a pixel away and runs beside its left side, down to a node of radius 10 whose
    // arrowhead (12 long, 12 wide) has its tip near (-2, 40) and its right wing near (4, 28).
    const node source = GraphFixtures::addNode(graph.get(), -80, 1050, Color(0, 0, 0), 20);
    const node target = GraphFixtures::addNode(graph.get(), -102, 0, Color(0, 0, 0), 20);
    GraphFixtures::addEdge(graph.get(), source, target);
    NodeLinkSnapshot snapshot;
    snapshot.read(graph.get());
    NodeLinkStyle style;
    style.showLabels = false;
    NodeLinkCamera camera; // (0, 0) at the middle, a pixel per unit

    QImage frame(200, 100, QImage::Format_ARGB32_Premultiplied);
    NodeLinkRenderer renderer;
    renderer.render(frame, snapshot, camera, style);
    QVERIFY2(qGreen(frame.pixel(0, 31)) < 100, qPrintable(QString::number(qGreen(frame.pixel(0, 31)), 16)));
    QCOMPARE(qGreen(frame.pixel(0, 20)), 255); // above the arrowhead: the line is beside the frame
}

namespace {

// Graphs whose frames have been the hard cases: many nodes on one point (every disc, loop and
// curve covering the frame once zoomed in), coordinates near the largest doubles (whose extent
// overflows), enormous nodes.
enum class Degenerate { Scattered, Coincident, HugeCoordinates, HugeNodes };

GraphFixtures::GraphPtr degenerateGraph(Degenerate kind)
{
    if (kind == Degenerate::Scattered)
        return randomGraph(600, 3000, true, 600, 60);
    QRandomGenerator random(11);
    GraphFixtures::GraphPtr graph(Graph::newGraph());
    graph->setDirected(true);
    std::vector<node> nodes;
    const double big = std::numeric_limits<double>::max() / 1.5;
    for (int i = 0; i < 3000; ++i) {
        double x = 50, y = 50, size = 2;
        if (kind == Degenerate::HugeCoordinates) {
            const double corners[] = {-big, -1e300, -1, 0, 1, 1e300, big};
            x = corners[random.bounded(7)] + random.bounded(1.0);
            y = corners[random.bounded(7)] - random.bounded(1.0);
        } else if (kind == Degenerate::HugeNodes) {
            x = random.bounded(100.0);
            y = random.bounded(100.0);
            size = i % 2 ? 1e30 : 1e300; // the second is beyond a float
        }
        nodes.push_back(GraphFixtures::addNode(graph.get(), x, y, Color(200, 0, 0), size));
    }
    for (int i = 0; i < 6000; ++i) {
        const node s = nodes[random.bounded(3000u)];
        const node t = i % 10 ? nodes[random.bounded(3000u)] : s;
        GraphFixtures::addEdge(graph.get(), s, t);
        if (i % 3 == 0)
            GraphFixtures::addEdge(graph.get(), t, s); // a reciprocal pair, or a second loop
    }
    return graph;
}

} // namespace

void NodeLinkRendererTest::degenerateFramesFinish_data()
{
    QTest::addColumn<int>("graph");
    QTest::addColumn<double>("centerX");
    QTest::addColumn<double>("centerY");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<double>("nodeScale");
    QTest::addColumn<bool>("placeable"); // false: nothing can be placed, the frame is background
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double big = std::numeric_limits<double>::max();
    const struct {
        const char* name;
        double centerX, centerY, zoom, nodeScale;
        bool placeable;
    } cameras[] = {
        {"fitted", 50, 50, 2.8, 1, true},
        {"largest zoom of the view", 50, 50, 1e12, 1, true},
        {"zoom 1e300", 50.3, 49.8, 1e300, 1, true},
        {"zoom 1e-300", 50, 50, 1e-300, 1, true},
        {"zoom of the smallest double", 0, 0, std::numeric_limits<double>::denorm_min(), 1, true},
        {"zoom 0: every node on the middle pixel", 50, 50, 0, 1, true},
        {"negative zoom", 50, 50, -3, 1, true},
        {"zoom inf", 50, 50, inf, 1, false},
        {"zoom NaN", 50, 50, nan, 1, false},
        {"centre NaN", nan, 50, 2.8, 1, false},
        {"centre inf", 50, -inf, 2.8, 1, false},
        {"centre at the largest double", big, -big, 1e300, 1, true},
        {"node scale 1e300", 50, 50, 2.8, 1e300, true},
    };
    const char* graphs[] = {"scattered directed multigraph", "3000 nodes on one point", "coordinates near the largest double",
                            "enormous nodes"};
    for (int g = 0; g < 4; ++g) {
        for (const auto& c : cameras) {
            QTest::addRow("%s, %s", graphs[g], c.name)
                << g << c.centerX << c.centerY << c.zoom << c.nodeScale << c.placeable;
        }
    }
}

// Whatever the camera and the coordinates, a frame is drawn to its end and fills every pixel;
// a camera that places nothing leaves the background.
void NodeLinkRendererTest::degenerateFramesFinish()
{
    QFETCH(int, graph);
    QFETCH(double, centerX);
    QFETCH(double, centerY);
    QFETCH(double, zoom);
    QFETCH(double, nodeScale);
    QFETCH(bool, placeable);
    const GraphFixtures::GraphPtr g = degenerateGraph(Degenerate(graph));
    NodeLinkSnapshot snapshot;
    snapshot.read(g.get());
    NodeLinkCamera camera;
    camera.centerX = centerX;
    camera.centerY = centerY;
    camera.zoom = zoom;
    NodeLinkStyle style;
    style.showLabels = false;
    style.nodeScale = nodeScale;
    // Large enough for bands on several threads, and one strip as a pan draws it; edges aliased
    // as the frame finds, and imposed (a mass of lines walked into masks).
    for (const auto& [size, edgeDetail] : {std::make_pair(QSize(400, 300), -1), std::make_pair(QSize(3, 300), -1),
                                           std::make_pair(QSize(400, 2), -1), std::make_pair(QSize(400, 300), 0),
                                           std::make_pair(QSize(400, 2), 0)}) {
        QImage frame(size, QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::transparent); // drawn pixels are opaque
        NodeLinkRenderer renderer;
        // A frame that never ends fails here rather than at the suite's time limit.
        auto drawn = std::async(std::launch::async, [&, detail = edgeDetail] { renderer.render(frame, snapshot, camera, style, detail); });
        if (drawn.wait_for(std::chrono::minutes(2)) != std::future_status::ready)
            qFatal("a frame of %dx%d pixels did not finish", size.width(), size.height());
        drawn.get();
        int unpainted = 0, drawnPixels = 0;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                const QRgb p = frame.pixel(x, y);
                unpainted += qAlpha(p) != 255;
                drawnPixels += p != 0xffffffff;
            }
        }
        QCOMPARE(unpainted, 0);
        QVERIFY(renderer.lastStats().nodes <= snapshot.nodeCount());
        QVERIFY(renderer.lastStats().edges <= snapshot.edgeCount());
        if (!placeable) {
            QCOMPARE(drawnPixels, 0);
            QCOMPARE(renderer.lastStats().nodes, std::size_t(0));
        }
    }
}

QTEST_APPLESS_MAIN(NodeLinkRendererTest)
#include "tst_nodelinkrenderer.moc"
