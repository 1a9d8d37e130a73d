// Frame times of the node-link view at 1600 x 1000, offscreen, against one QGraphicsItem per
// node and per edge drawing the same graph with the same camera.
//
//   bench_nodelink [--benchmark_filter=REGEX]
//
// Graphs: N nodes on a jittered grid, each edge joining nodes at most three grid steps apart
// (edges join near nodes, as a force-directed layout gives); study-like tangled graphs; the
// tangled graphs as directed multigraphs. "out": the whole graph fitted to the viewport; "in":
// zoomed on a tenth of its area.
#include "Graph.h"
#include "InteractorSelection.h"
#include "NodeLinkDiagram.h"
#include "NodeLinkSnapshot.h"

#include <QApplication>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QRandomGenerator>
#include <QTest>

#include <benchmark/benchmark.h>

#include "GoalReporter.h"

#include <cmath>
#include <map>
#include <memory>

using namespace kvo;

namespace {

const QSize viewportSize(1600, 1000);

struct Size {
    unsigned int nodes, edges;
    bool tangled; // laid out as a study's graphs are: clusters, some edges anywhere
    // Directed, with arrowheads: a tenth of the edges doubled (half of them the other way) and
    // a loop on every hundredth node. The others are undirected, drawn with lines alone.
    bool multigraph = false;
};
// The grid graphs, then study-like ones (KORVO_BENCH_1M=1 adds one of a million nodes), then
// study-like directed multigraphs.
const Size sizes[] = {{10000, 50000, false},  {100000, 500000, false}, {10000, 50000, true},
                      {50000, 250000, true},  {100000, 500000, true},  {1000000, 5000000, true},
                      {10000, 50000, true, true}, {100000, 500000, true, true}};
const int sizeCount = 8;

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
    graph->setDirected(false);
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

// Overlapping Gaussian clusters, 85 % of the edges inside a cluster and 15 % anywhere, as
// bench_study_make writes them: a whole-graph view is a hairball of long edges.
Graph* tangledGraph(const Size& size)
{
    QRandomGenerator random(2011);
    Graph* graph = Graph::newGraph();
    std::vector<node> nodes;
    graph->addNodes(size.nodes, &nodes);
    auto* position = graph->getProperty<LayoutProperty>("position");
    auto* color = graph->getProperty<ColorProperty>("color");
    auto* diameter = graph->getProperty<DoubleProperty>("size");
    const unsigned int communities = std::max(4u, unsigned(std::sqrt(double(size.nodes)) / 5));
    const double extent = 100.0 * std::sqrt(double(size.nodes));
    const double radius = extent / std::sqrt(double(communities)) / 3;
    std::vector<QPointF> centres;
    for (unsigned int c = 0; c < communities; ++c)
        centres.emplace_back((random.generateDouble() - 0.5) * extent, (random.generateDouble() - 0.5) * extent);
    const auto gaussian = [&random] {
        const double u = std::max(1e-12, random.generateDouble()), v = random.generateDouble();
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
    };
    const Color palette[] = {Color(31, 119, 180), Color(255, 127, 14), Color(44, 160, 44), Color(214, 39, 40),
                             Color(148, 103, 189)};
    std::vector<std::vector<unsigned int>> members(communities);
    for (unsigned int i = 0; i < size.nodes; ++i) {
        const unsigned int c = random.bounded(communities);
        members[c].push_back(i);
        position->setNodeValue(nodes[i], Coord(centres[c].x() + gaussian() * radius, centres[c].y() + gaussian() * radius));
        color->setNodeValue(nodes[i], palette[c % 5]);
        diameter->setNodeValue(nodes[i], 1.0 + random.bounded(4));
    }
    std::vector<std::pair<node, node>> ends;
    ends.reserve(size.edges);
    std::vector<unsigned int> community(size.nodes);
    for (unsigned int c = 0; c < communities; ++c)
        for (const unsigned int i : members[c])
            community[i] = c;
    while (ends.size() < size.edges) {
        const unsigned int s = random.bounded(size.nodes);
        const std::vector<unsigned int>& same = members[community[s]];
        const unsigned int t = random.generateDouble() < 0.85 ? same[random.bounded(unsigned(same.size()))] : random.bounded(size.nodes);
        if (s != t)
            ends.emplace_back(nodes[s], nodes[t]);
    }
    graph->setDirected(size.multigraph);
    for (const auto& [s, t] : ends)
        graph->addEdge(s, t);
    if (size.multigraph) {
        for (std::size_t k = 0; k < ends.size(); k += 10) {
            const auto [s, t] = ends[k];
            if (k % 20)
                graph->addEdge(t, s);
            else
                graph->addEdge(s, t);
        }
        for (std::size_t i = 0; i < nodes.size(); i += 100)
            graph->addEdge(nodes[i], nodes[i]);
    }
    return graph;
}

Graph* graphFor(int sizeIndex)
{
    static std::map<int, std::unique_ptr<Graph>> graphs;
    std::unique_ptr<Graph>& graph = graphs[sizeIndex];
    if (!graph)
        graph.reset(sizes[sizeIndex].tangled ? tangledGraph(sizes[sizeIndex]) : layoutGraph(sizes[sizeIndex]));
    return graph.get();
}

std::string label(int sizeIndex, bool zoomedIn)
{
    const Size& size = sizes[sizeIndex];
    const std::string kind = size.multigraph ? "directed multigraph " : size.tangled ? "tangled " : "grid ";
    // A multigraph's edges: the tangled graph's, a tenth more, and the loops.
    const unsigned int edges = size.multigraph ? size.edges + size.edges / 10 + size.nodes / 100 : size.edges;
    return kind + std::to_string(size.nodes / 1000) + "k nodes/" + std::to_string(edges / 1000) + "k edges, zoomed "
           + (zoomedIn ? "in" : "out");
}

// On a real display (Xvfb) a window is exposed some time after show(), and until then repaint()
// paints nothing. The benchmark library would time those empty repaints, multiply the
// iterations by ten for each such run, and the first run whose window is exposed would then draw
// tens of thousands of frames (minutes to hours). So every run waits for its window.
bool exposed(QWidget* widget)
{
    return QTest::qWaitForWindowExposed(widget, 10000);
}

// A shown view with the graph fitted, then zoomed on a tenth of the area when asked.
struct ViewFixture {
    std::unique_ptr<NodeLinkDiagram> view = std::make_unique<NodeLinkDiagram>();
    bool ready = false; // exposed, and a frame of the graph painted

    ViewFixture(int sizeIndex, bool zoomedIn, bool background = false)
    {
        // Frame times are those of frames drawn on the GUI thread, unless asked.
        if (!background)
            view->setBackgroundFrameThreshold(1e12);
        view->setupUi();
        view->graphicsView()->resize(viewportSize);
        view->graphicsView()->show();
        if (!exposed(view->graphicsView()))
            return;
        view->setGraph(graphFor(sizeIndex));
        view->setState(DataSet());
        view->graphicsView()->viewport()->repaint();
        if (zoomedIn)
            view->setCamera(view->cameraCenter(), view->cameraZoom() * std::sqrt(10.0));
        view->draw();
        view->graphicsView()->viewport()->repaint();
        // A frame drawn in the background arrives with the events.
        ready = QTest::qWaitFor([this] { return view->lastFrameNodeCount() > 0; }, 10000);
    }
    // False (the run marked as failed) when the view never showed the graph.
    bool check(benchmark::State& state) const
    {
        if (!ready)
            state.SkipWithError("the view's window was not exposed, or painted no frame");
        return ready;
    }
    void repaint() { view->graphicsView()->viewport()->repaint(); }
};

void fullFrame(benchmark::State& state, int sizeIndex, bool zoomedIn)
{
    ViewFixture fixture(sizeIndex, zoomedIn);
    if (!fixture.check(state))
        return;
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
    if (!fixture.check(state))
        return;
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
    if (!fixture.check(state))
        return;
    int step = 0;
    for (auto _ : state) {
        fixture.view->beginInteraction();
        fixture.view->zoomAt(QPointF(500, 400), (step++ % 2) ? 1 / 1.1 : 1.1);
        fixture.repaint();
    }
    fixture.view->endInteraction();
}

// A participant dragging where every step gets a complete frame: what the view draws once the
// camera rests, and at every step when frames are fast enough.
void panCompleteFrame(benchmark::State& state, int sizeIndex, bool zoomedIn)
{
    ViewFixture fixture(sizeIndex, zoomedIn);
    if (!fixture.check(state))
        return;
    fixture.view->setInteractiveFrameBudget(1e9);
    int step = 0;
    std::size_t shifted = 0;
    for (auto _ : state) {
        fixture.view->beginInteraction();
        fixture.view->panBy(QPointF((step++ % 2) ? -3 : 3, 2));
        fixture.repaint();
        shifted += fixture.view->lastFrameShifted();
    }
    fixture.view->endInteraction();
    // Frames that moved the one before and drew only what it uncovered.
    state.counters["moved"] = double(shifted) / double(state.iterations());
}

// What the GUI thread spends on a paint that needs a new complete frame of a large graph, the
// frame being drawn on the frame thread: the longest the window is frozen for a frame.
void backgroundFrame(benchmark::State& state, int sizeIndex, bool zoomedIn)
{
    ViewFixture fixture(sizeIndex, zoomedIn, true);
    if (!fixture.check(state))
        return;
    fixture.view->setBackgroundFrameThreshold(0);
    int step = 0;
    for (auto _ : state) {
        fixture.view->panBy(QPointF((step++ % 2) ? -3 : 3, 2));
        fixture.repaint();
        state.PauseTiming();
        QApplication::processEvents(); // a frame that arrived
        state.ResumeTiming();
    }
}

// A click of the selection interactor on a node: the hit test and the new selection written
// (the GUI thread's work before the next frame), then, apart, that frame.
void nodeSelection(benchmark::State& state, int sizeIndex, bool withFrame)
{
    ViewFixture fixture(sizeIndex, true);
    if (!fixture.check(state))
        return;
    NodeLinkDiagram* view = fixture.view.get();
    const NodeLinkSnapshot& snapshot = view->snapshot();
    // Points over nodes near the middle of the viewport.
    std::vector<QPointF> points;
    for (std::size_t i = 0; i < snapshot.nodeCount() && points.size() < 64; i += 97) {
        const QPointF p = view->mapFromGraph(QPointF(snapshot.x(i), snapshot.y(i)));
        if (QRectF(200, 200, viewportSize.width() - 400, viewportSize.height() - 400).contains(p))
            points.push_back(p);
    }
    if (points.empty()) {
        state.SkipWithError("no node near the middle of the view");
        return;
    }
    std::size_t k = 0, hits = 0;
    for (auto _ : state) {
        const node n = view->nodeAt(points[k++ % points.size()]);
        hits += n.isValid();
        InteractorSelection::select(view->graph(), InteractorSelection::Mode::Replace, {n}, {});
        if (withFrame)
            fixture.repaint();
    }
    state.counters["hits"] = double(hits) / double(state.iterations());
    InteractorSelection::select(view->graph(), InteractorSelection::Mode::Replace, {}, {});
}

// The same graph as one ellipse item per node and one line item per edge.
void itemPerElement(benchmark::State& state, int sizeIndex, bool zoomedIn)
{
    ViewFixture reference(sizeIndex, zoomedIn);
    if (!reference.check(state))
        return;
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
    if (!exposed(&view)) {
        state.SkipWithError("the anchor's window was not exposed");
        return;
    }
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
    auto* color = graph->getProperty<ColorProperty>("color");
    const node first = graph->nodes().front();
    const Coord original = position->getNodeValue(first);
    const Color originalColor = color->getNodeValue(first);
    int step = 0;
    for (auto _ : state) {
        // A moved node forces a new grid; a changed colour reads the colours alone.
        if (rebuildGrid)
            position->setNodeValue(first, Coord(original.x + (step++ % 2) * 0.01, original.y));
        else
            color->setNodeValue(first, (step++ % 2) ? originalColor : Color(1, 2, 3));
        snapshot.read(graph);
    }
    position->setNodeValue(first, original);
    color->setNodeValue(first, originalColor);
}

template <typename... Args>
void add(const std::string& name, void (*function)(benchmark::State&, Args...), Args... args)
{
    benchmark::RegisterBenchmark(name.c_str(), function, args...)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void registerAll()
{
    const bool million = qEnvironmentVariableIntValue("KORVO_BENCH_1M") != 0;
    for (int sizeIndex = 0; sizeIndex < sizeCount; ++sizeIndex) {
        if (sizes[sizeIndex].nodes >= 1000000 && !million)
            continue;
        for (const bool zoomedIn : {false, true}) {
            const std::string name = label(sizeIndex, zoomedIn);
            add("full frame/" + name, fullFrame, sizeIndex, zoomedIn);
            add("pan frame/" + name, panFrame, sizeIndex, zoomedIn);
            add("wheel frame/" + name, wheelFrame, sizeIndex, zoomedIn);
            add("pan, complete frame/" + name, panCompleteFrame, sizeIndex, zoomedIn);
            add("complete frame drawn in the background, GUI thread/" + name, backgroundFrame, sizeIndex, zoomedIn);
            // On tangled graphs beyond 10k nodes the anchor's index of long lines grows past the
            // machine's memory (about 19 GB at 50k nodes before it was stopped).
            if (!sizes[sizeIndex].multigraph && sizes[sizeIndex].nodes <= (sizes[sizeIndex].tangled ? 10000u : 100000u))
                add("item per element/" + name, itemPerElement, sizeIndex, zoomedIn);
        }
        const std::string graphName = label(sizeIndex, false).substr(0, label(sizeIndex, false).find(','));
        add("node selection, click/" + graphName, nodeSelection, sizeIndex, false);
        add("node selection, click and frame/" + graphName, nodeSelection, sizeIndex, true);
        add("graph read, a colour changed/" + graphName, readSnapshot, sizeIndex, false);
        add("graph read, a node moved/" + graphName, readSnapshot, sizeIndex, true);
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
    const std::string t100k = "tangled 100k nodes/500k edges", t1m = "tangled 1000k nodes/5000k edges";
    const std::string m10k = "directed multigraph 10k nodes/55k edges", m100k = "directed multigraph 100k nodes/551k edges";
    bench::GoalReporter reporter({
        // Arrowheads, curves and loops: the goals of the graphs drawn with lines. A complete
        // frame of 10k within the interactive budget (10 ms) is redone at every step of a drag.
        {"pan, complete frame/" + m10k + ", zoomed out/real_time", "", 10, "< 10 ms (budget)"},
        {"pan, complete frame/" + m10k + ", zoomed in/real_time", "", 10, "< 10 ms (budget)"},
        {"pan, complete frame/" + m100k + ", zoomed out/real_time", "", 20, "< 20 ms"},
        {"pan, complete frame/" + m100k + ", zoomed in/real_time", "", 20, "< 20 ms"},
        {"pan, complete frame/tangled 10k nodes/50k edges, zoomed out/real_time", "", 10, "< 10 ms (budget)"},
        {"pan, complete frame/tangled 10k nodes/50k edges, zoomed in/real_time", "", 10, "< 10 ms (budget)"},
        {"pan, complete frame/" + t100k + ", zoomed out/real_time", "", 20, "< 20 ms"},
        {"pan, complete frame/" + t100k + ", zoomed in/real_time", "", 20, "< 20 ms"},
        // A frame drawn whole (after a zoom, a change of the graph) against the same goal.
        {"full frame/" + t1m + ", zoomed out/real_time", "", 150, "< 150 ms"},
        {"full frame/" + t1m + ", zoomed in/real_time", "", 150, "< 150 ms"},
        {"pan, complete frame/" + t1m + ", zoomed out/real_time", "", 150, "< 150 ms"},
        {"pan, complete frame/" + t1m + ", zoomed in/real_time", "", 150, "< 150 ms"},
        {"node selection, click/" + t1m + "/real_time", "", 20, "< 20 ms"},
        {"complete frame drawn in the background, GUI thread/" + t1m + ", zoomed out/real_time", "", 100, "< 100 ms"},
        {"complete frame drawn in the background, GUI thread/" + t1m + ", zoomed in/real_time", "", 100, "< 100 ms"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
