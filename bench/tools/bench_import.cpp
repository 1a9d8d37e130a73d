// kvox import-graph of a large edge list without coordinates, step by step: reading, the layout
// (each component laid out, the large ones by the multilevel layout, then packed) and the
// graph.kvo written through the host.
#include "GraphImport.h"

#include "Graph.h"
#include "PluginProgress.h"

#include "../GoalReporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

// n nodes, m links between nodes drawn at random (a fixed seed), as a CSV edge list; made once.
QString edgeList(int nodes, int links)
{
    const QString dir = QDir::tempPath() + QStringLiteral("/korvo-bench-import");
    QDir().mkpath(dir);
    const QString path = QStringLiteral("%1/random-%2-%3.csv").arg(dir).arg(nodes).arg(links);
    if (QFile::exists(path))
        return path;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    QTextStream out(&file);
    out << "source,target\n";
    std::mt19937 random(20111115);
    std::uniform_int_distribution<int> node(0, nodes - 1);
    for (int i = 0; i < links; ++i)
        out << node(random) << ',' << node(random) << '\n';
    return path;
}

void BM_ImportEdgeList(benchmark::State& state)
{
    const QString path = edgeList(int(state.range(0)), int(state.range(1)));
    const std::string saved = (QDir::tempPath() + QStringLiteral("/korvo-bench-import/graph.kvo")).toStdString();
    double read = 0, layout = 0, save = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        ImportedGraph graph;
        QString error;
        if (!readGraphFile(path, GraphFormat::Csv, &graph, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        read = double(clock.restart()) / 1000;
        if (!layoutGraph(&graph, defaultLayoutFor(graph), &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        layout = double(clock.restart()) / 1000;
        std::unique_ptr<kvo::Graph> kvoGraph(toKvoGraph(graph));
        kvo::SimplePluginProgress progress;
        if (!kvo::saveGraph(kvoGraph.get(), saved, &progress)) {
            state.SkipWithError(progress.getError().c_str());
            return;
        }
        save = double(clock.restart()) / 1000;
    }
    state.counters["read_s"] = read;
    state.counters["layout_s"] = layout;
    state.counters["save_s"] = save;
}
BENCHMARK(BM_ImportEdgeList)->Args({60000, 120000})->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // A million nodes and five million links take minutes: only on request.
    if (qEnvironmentVariableIntValue("KORVO_BENCH_1M"))
        benchmark::RegisterBenchmark("BM_ImportEdgeList", BM_ImportEdgeList)->Args({1000000, 5000000})->Unit(benchmark::kSecond)->Iterations(1);
    bench::GoalReporter reporter({
        {"BM_ImportEdgeList/60000/120000/iterations:1", "", 10, "< 10 s"},
        {"BM_ImportEdgeList/1000000/5000000/iterations:1", "", 180, "< 3 min"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
