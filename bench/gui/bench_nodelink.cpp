// Frame times of the node-link view at 1600 x 1000, offscreen, against one QGraphicsItem per
// node and per edge drawing the same graph with the same camera.
//
//   bench_nodelink [--benchmark_filter=REGEX]
//
// Graphs: N nodes on a jittered grid, each edge joining nodes at most three grid steps apart
// (edges join near nodes, as a force-directed layout gives). "out": the whole graph fitted to
// the viewport; "in": zoomed on a tenth of its area.
#include "Graph.h"
#include "NodeLinkDiagram.h"
#include "NodeLinkSnapshot.h"

#include <QApplication>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>

using namespace kvo;

namespace {

const QSize viewportSize(1600, 1000);

struct Size {
    unsigned int nodes, edges;
};
const Size sizes[] = {{10000, 50000}, {100000, 500000}};

Graph* layoutGraph(const Size& size)
{
    QRandomGenerator random(2011);
    Graph* graph = Graph::newGraph();
    std::vector<node> nodes;
    graph->addNodes(size.nodes, &nodes);
    auto* position = graph->getProperty<LayoutProperty>("position");
    auto* color = graph->getProperty<ColorProperty>("color");
    const unsigned int side = unsigned(std::ceil(std::sqrt(double(size.nodes))));
    const Color palette[] = {Color(72, 120, 176), Color(221, 132, 82), Color(85, 168, 104), Color(196, 78, 82)};
    for (unsigned int i = 0; i < size.nodes; ++i) {
        position->setNodeValue(nodes[i], Coord(i % side + 0.8 * random.generateDouble(),
                                               i / side + 0.8 * random.generateDouble()));
        color->setNodeValue(nodes[i], palette[random.bounded(4)]);
    }
    color->setAllEdgeValue(Color(150, 150, 150));
    unsigned int added = 0;
    while (added < size.edges) {
        const unsigned int i = random.bounded(size.nodes);
        const long column = long(i % side) + long(random.bounded(7)) - 3;
        const long row = long(i / side) + long(random.bounded(7)) - 3;
        const long j = row * long(side) + column;
        if (column < 0 || column >= long(side) || row < 0 || j >= long(size.nodes) || j == long(i))
            continue;
        graph->addEdge(nodes[i], nodes[std::size_t(j)]);
        ++added;
    }
    return graph;
}

Graph* graphFor(int sizeIndex)
{
    static std::map<int, std::unique_ptr<Graph>> graphs;
    std::unique_ptr<Graph>& graph = graphs[sizeIndex];
    if (!graph)
        graph.reset(layoutGraph(sizes[sizeIndex]));
    return graph.get();
}

std::string label(int sizeIndex, bool zoomedIn)
{
    const Size& size = sizes[sizeIndex];
    return std::to_string(size.nodes / 1000) + "k nodes/" + std::to_string(size.edges / 1000) + "k edges, zoomed "
           + (zoomedIn ? "in" : "out");
}

// A shown view with the graph fitted, then zoomed on a tenth of the area when asked.
struct ViewFixture {
    std::unique_ptr<NodeLinkDiagram> view = std::make_unique<NodeLinkDiagram>();

    ViewFixture(int sizeIndex, bool zoomedIn)
    {
        view->setupUi();
        view->graphicsView()->resize(viewportSize);
        view->graphicsView()->show();
        QApplication::processEvents();
        view->setGraph(graphFor(sizeIndex));
        view->setState(DataSet());
        view->graphicsView()->viewport()->repaint();
        if (zoomedIn)
            view->setCamera(view->cameraCenter(), view->cameraZoom() * std::sqrt(10.0));
        view->draw();
        view->graphicsView()->viewport()->repaint();
    }
    void repaint() { view->graphicsView()->viewport()->repaint(); }
};

void fullFrame(benchmark::State& state, int sizeIndex, bool zoomedIn)
{
    ViewFixture fixture(sizeIndex, zoomedIn);
    for (auto _ : state) {
        fixture.view->draw();
        fixture.repaint();
    }
    state.counters["nodes drawn"] = double(fixture.view->lastFrameNodeCount());
    state.counters["edges drawn"] = double(fixture.view->lastFrameEdgeCount());
}

// A participant dragging: the camera moves a few pixels before every frame.
void panFrame(benchmark::State& state, int sizeIndex, bool zoomedIn)
{
    ViewFixture fixture(sizeIndex, zoomedIn);
    int step = 0;
    for (auto _ : state) {
        fixture.view->beginInteraction();
        fixture.view->panBy(QPointF((step++ % 2) ? -3 : 3, 2));
        fixture.repaint();
    }
    fixture.view->endInteraction();
}

// A participant turning the wheel: the camera zooms about a point before every frame.
void wheelFrame(benchmark::State& state, int sizeIndex, bool zoomedIn)
{
    ViewFixture fixture(sizeIndex, zoomedIn);
    int step = 0;
    for (auto _ : state) {
        fixture.view->beginInteraction();
        fixture.view->zoomAt(QPointF(500, 400), (step++ % 2) ? 1 / 1.1 : 1.1);
        fixture.repaint();
    }
    fixture.view->endInteraction();
}

// The same graph as one ellipse item per node and one line item per edge.
void itemPerElement(benchmark::State& state, int sizeIndex, bool zoomedIn)
{
    ViewFixture reference(sizeIndex, zoomedIn);
    const double zoom = reference.view->cameraZoom();
    const QPointF center = reference.view->cameraCenter();
    reference.view.reset();

    Graph* graph = graphFor(sizeIndex);
    const auto* position = graph->getProperty<LayoutProperty>("position");
    const auto* color = graph->getProperty<ColorProperty>("color");
    const auto* size = dynamic_cast<const DoubleProperty*>(graph->getProperty("size"));
    NodeLinkSnapshot snapshot;
    snapshot.read(graph);
    QGraphicsScene scene;
    QPen edgePen(QColor(150, 150, 150), 1);
    edgePen.setCosmetic(true);
    for (const edge e : graph->edges()) {
        const Coord s = position->getNodeValue(graph->source(e)), t = position->getNodeValue(graph->target(e));
        scene.addLine(s.x, -s.y, t.x, -t.y, edgePen);
    }
    for (const node n : graph->nodes()) {
        const Coord p = position->getNodeValue(n);
        const double r = (size ? size->getNodeValue(n) : double(snapshot.size(0))) / 2;
        const Color c = color->getNodeValue(n);
        scene.addEllipse(p.x - r, -p.y - r, 2 * r, 2 * r, Qt::NoPen, QColor(c.r, c.g, c.b));
    }
    QGraphicsView view(&scene);
    view.setFrameShape(QFrame::NoFrame);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.resize(viewportSize);
    view.scale(zoom, zoom);
    view.centerOn(center.x(), -center.y());
    view.show();
    QApplication::processEvents();
    view.viewport()->repaint();
    for (auto _ : state)
        view.viewport()->repaint();
}

void readSnapshot(benchmark::State& state, int sizeIndex, bool rebuildGrid)
{
    Graph* graph = graphFor(sizeIndex);
    NodeLinkSnapshot snapshot;
    snapshot.read(graph);
    auto* position = graph->getProperty<LayoutProperty>("position");
    const node first = graph->nodes().front();
    const Coord original = position->getNodeValue(first);
    int step = 0;
    for (auto _ : state) {
        // A moved node forces a new grid; a changed colour does not.
        if (rebuildGrid)
            position->setNodeValue(first, Coord(original.x + (step++ % 2) * 0.01, original.y));
        snapshot.read(graph);
    }
    position->setNodeValue(first, original);
}

template <typename... Args>
void add(const std::string& name, void (*function)(benchmark::State&, Args...), Args... args)
{
    benchmark::RegisterBenchmark(name.c_str(), function, args...)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void registerAll()
{
    for (int sizeIndex = 0; sizeIndex < 2; ++sizeIndex) {
        for (const bool zoomedIn : {false, true}) {
            const std::string name = label(sizeIndex, zoomedIn);
            add("full frame/" + name, fullFrame, sizeIndex, zoomedIn);
            add("pan frame/" + name, panFrame, sizeIndex, zoomedIn);
            add("wheel frame/" + name, wheelFrame, sizeIndex, zoomedIn);
            add("item per element/" + name, itemPerElement, sizeIndex, zoomedIn);
        }
        const std::string graphName = label(sizeIndex, false).substr(0, label(sizeIndex, false).find(','));
        add("graph read, grid kept/" + graphName, readSnapshot, sizeIndex, false);
        add("graph read, grid rebuilt/" + graphName, readSnapshot, sizeIndex, true);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
