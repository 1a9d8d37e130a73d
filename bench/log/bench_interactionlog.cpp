// What the interaction log costs a run: the records of a question transition (leaving one
// question, showing the next) on graphs of 1k to 100k nodes, and the size of an hour of
// constant panning, estimated from a real-time sample at 60 frames per second.
//
//   bench_interactionlog [--sample-seconds=S] [--benchmark_filter=REGEX]
#include "InteractionLog.h"
#include "Question.h"
#include "RunJournal.h"

#include "Graph.h"
#include "NodeLinkDiagram.h"

#include <QApplication>
#include <QDateTime>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace kvo;

namespace {

const QSize viewportSize(1600, 1000);

// n nodes at random places, a hundredth of them selected (the selection a record lists).
Graph* selectedGraph(unsigned int n)
{
    QRandomGenerator random(19);
    Graph* graph = Graph::newGraph();
    std::vector<node> nodes;
    graph->addNodes(n, &nodes);
    auto* position = graph->getProperty<LayoutProperty>("position");
    auto* selection = graph->getProperty<BooleanProperty>("selection");
    for (unsigned int i = 0; i < n; ++i) {
        position->setNodeValue(nodes[i], Coord(random.generateDouble() * 100, random.generateDouble() * 100));
        if (i % 100 == 0)
            selection->setNodeValue(nodes[i], true);
    }
    for (unsigned int i = 1; i < n; ++i)
        graph->addEdge(nodes[i - 1], nodes[i]);
    return graph;
}

std::unique_ptr<Question> question(unsigned int id)
{
    QDomDocument document;
    document.setContent(QStringLiteral("<question id=\"%1\" anstype=\"Standard\"><view kvoxid=\"0\"/>"
                                       "<text>Which?</text><answers valid=\"A\"><answer>A</answer>"
                                       "<answer>B</answer></answers></question>").arg(id));
    return std::make_unique<Question>(nullptr, document.documentElement(), 60, false);
}

struct Scene {
    std::unique_ptr<Graph> graph;
    std::unique_ptr<NodeLinkDiagram> diagram;
    explicit Scene(unsigned int nodes)
        : graph(selectedGraph(nodes)), diagram(new NodeLinkDiagram)
    {
        diagram->setupUi();
        diagram->graphicsView()->resize(viewportSize);
        diagram->setGraph(graph.get());
        diagram->graphicsView()->show();
        QTest::qWaitForWindowExposed(diagram->graphicsView());
    }
};

// questionHidden() then questionShown(): what the run adds to a transition.
void BM_Transition(benchmark::State& state)
{
    Scene scene(unsigned(state.range(0)));
    const std::unique_ptr<Question> shown = question(7);
    InteractionLog log(QStringLiteral("bench"), QStringLiteral("en"));
    unsigned int number = 0;
    for (auto _ : state) {
        log.questionHidden();
        log.questionShown(shown.get(), ++number, scene.diagram.get());
    }
    state.counters["log_bytes_per_transition"] = double(log.text().size()) / double(number);
}
BENCHMARK(BM_Transition)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The same, with every record also written into a run journal on disk, as a run does.
void BM_TransitionJournalled(benchmark::State& state)
{
    Scene scene(unsigned(state.range(0)));
    const std::unique_ptr<Question> shown = question(7);
    QTemporaryDir dir;
    RunJournal::Header header;
    header.archive = dir.filePath(QStringLiteral("study.kvox"));
    header.user = QStringLiteral("bench");
    header.started = QDateTime::currentDateTimeUtc();
    QString error;
    std::unique_ptr<RunJournal> journal = RunJournal::create(header, &error);
    if (!journal) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    InteractionLog log(QStringLiteral("bench"), QStringLiteral("en"));
    log.setSink([&journal](const QByteArray& lines) {
        QString why;
        journal->appendLog(lines, &why);
    });
    unsigned int number = 0;
    for (auto _ : state) {
        log.questionHidden();
        log.questionShown(shown.get(), ++number, scene.diagram.get());
    }
    journal->remove();
}
BENCHMARK(BM_TransitionJournalled)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A camera move and its record at the next frame, the same work a pan step makes.
void BM_CameraRecord(benchmark::State& state)
{
    Scene scene(10000);
    const std::unique_ptr<Question> shown = question(7);
    InteractionLog log(QStringLiteral("bench"), QStringLiteral("en"));
    log.questionShown(shown.get(), 1, scene.diagram.get());
    int before = log.text().size();
    for (auto _ : state) {
        scene.diagram->panBy(QPointF(1, 0));
        // answerChosen() writes what is pending first: the camera record, then its own.
        log.answerChosen(0, QStringLiteral("A"));
    }
    state.counters["bytes_per_pair"] = double(log.text().size() - before) / double(state.iterations());
}
BENCHMARK(BM_CameraRecord)->Unit(benchmark::kMicrosecond);

// Pans one pixel every 16 ms for seconds of real time, frames painted in between.
void panningSample(double seconds)
{
    Scene scene(10000);
    const std::unique_ptr<Question> shown = question(7);
    InteractionLog log(QStringLiteral("bench"), QStringLiteral("en"));
    log.questionShown(shown.get(), 1, scene.diagram.get());
    const int start = log.text().size();
    int records = 0;
    QObject::connect(&log, &InteractionLog::recorded, [&records](const QByteArray&) { ++records; });
    QElapsedTimer clock;
    clock.start();
    int steps = 0;
    while (clock.elapsed() < qint64(seconds * 1000)) {
        scene.diagram->panBy(QPointF((steps / 200) % 2 ? -1 : 1, 0.5));
        ++steps;
        QTest::qWait(16);
    }
    log.questionHidden();
    const double elapsed = clock.elapsed() / 1000.0;
    const QByteArray text = log.text().mid(start);
    const double hour = 3600.0 / elapsed;
    const double raw = text.size() * hour / 1e6;
    const double deflated = (qCompress(text, 6).size() - 4) * hour / 1e6;
    std::printf("constant panning, %.1f s sampled: %d pan steps, %d records (%.1f per second), %d bytes\n", elapsed,
                steps, records, records / elapsed, int(text.size()));
    std::printf("one hour estimate: %.2f MB in the log, %.2f MB deflated in the archive (budget: a few MB) %s\n",
                raw, deflated, raw < 5.0 ? "met" : "NOT MET");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    double seconds = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sample-seconds=", 17) == 0)
            seconds = std::atof(argv[i] + 17);
    }
    panningSample(seconds);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
