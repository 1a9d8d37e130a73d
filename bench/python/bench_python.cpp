// A check script's round trip (runString + runGraphScript): through the confined worker, as the
// program runs it, and with the interpreter in this process, as the program ran it before.
#include "Graph.h"
#include "Property.h"
#include "PythonInterpreter.h"
#include "ScriptEngine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

// The example check script of host/README.md.
const char* const CHECK_SCRIPT = R"py(def main(graph):
    nodes = graph.nodes()
    degrees = graph.degrees()
    answer = nodes[degrees.index(max(degrees))]
    selected = graph.nodes_where("selection")
    # Show the right answer in green, whatever was selected.
    graph.set_node_value("color", answer, "#00c000")
    if selected == [answer]:
        print("correct")
    else:
        print("incorrect: the answer is", graph.node_value("label", answer))
)py";

// The same check written with one call per node.
const char* const PER_NODE_SCRIPT = R"py(def main(graph):
    nodes = graph.nodes()
    answer = max(nodes, key=graph.degree)
    selected = [n for n in nodes if graph.node_value("selection", n)]
    graph.set_node_value("color", answer, "#00c000")
    print("correct" if selected == [answer] else "incorrect")
)py";

// With no work in main, and only a ten-node graph registered for it, what remains is the fixed
// cost of a round trip.
const char* const EMPTY_SCRIPT = "def main(graph):\n    pass\n";

// The fixed seed gives both variants of a benchmark the same graph. Endpoints are drawn
// independently, so self-loops and parallel edges can occur. At least 8 nodes are needed, because
// node 7 gets selected; the smallest size registered is 10. The caller owns the graph.
kvo::Graph* makeGraph(unsigned int nodes, unsigned int edges)
{
    kvo::Graph* g = kvo::Graph::newGraph();
    std::vector<kvo::node> added;
    g->addNodes(nodes, &added);
    std::mt19937 random(42);
    std::uniform_int_distribution<unsigned int> pick(0, nodes - 1);
    for (unsigned int i = 0; i < edges; ++i)
        g->addEdge(added[pick(random)], added[pick(random)]);
    auto* label = g->getProperty<kvo::StringProperty>("label");
    for (unsigned int i = 0; i < nodes; ++i)
        label->setNodeValue(added[i], "n" + std::to_string(i));
    g->getProperty<kvo::BooleanProperty>("selection")->setNodeValue(added[7], true);
    // The result is dropped: the call asks for the property before the timed loop's first push(),
    // ahead of the scripts that write colors.
    g->getProperty<kvo::ColorProperty>("color");
    return g;
}

// As the program runs a question's script: the graph returns to its restore point afterwards.
void roundTrip(benchmark::State& state, const char* script, bool inProcess)
{
    const unsigned int nodes = static_cast<unsigned int>(state.range(0));
    kvo::Graph* g = makeGraph(nodes, nodes * 5);
    // Exactly one of worker and engine is non-null, and the loop and the error report below rely
    // on that to choose their side.
    kvo::PythonInterpreter* worker = inProcess ? nullptr : kvo::PythonInterpreter::getInstance();
    kvo::python::ScriptEngine* engine = inProcess ? kvo::python::ScriptEngine::instance() : nullptr;
    if (engine)
        engine->startWatchdog();
    for (auto _ : state) {
        // push() and pop() sit inside the timed loop, so saving and restoring the graph counts
        // towards the round trip.
        g->push();
        bool ok;
        // The script is run anew in each iteration to define main, so that cost is measured too.
        // If it fails, && keeps main from being called.
        if (worker)
            ok = worker->runString(script) && worker->runGraphScript("__main__", "main", g);
        else
            ok = engine->runString(script, std::string()) && engine->runGraphScript("__main__", "main", g);
        // Comes before the check of ok, so the graph is restored after a failed script as well.
        g->pop();
        if (!ok) {
            state.SkipWithError(worker ? worker->getStandardErrorOutput().toUtf8().constData()
                                       : engine->standardErrorOutput().c_str());
            break;
        }
    }
    delete g;
}

void BM_CheckScriptRoundTrip(benchmark::State& state) { roundTrip(state, CHECK_SCRIPT, false); }
void BM_CheckScriptRoundTripInProcess(benchmark::State& state) { roundTrip(state, CHECK_SCRIPT, true); }
void BM_PerNodeCallsRoundTrip(benchmark::State& state) { roundTrip(state, PER_NODE_SCRIPT, false); }
void BM_PerNodeCallsRoundTripInProcess(benchmark::State& state) { roundTrip(state, PER_NODE_SCRIPT, true); }
void BM_EmptyRoundTrip(benchmark::State& state) { roundTrip(state, EMPTY_SCRIPT, false); }
void BM_EmptyRoundTripInProcess(benchmark::State& state) { roundTrip(state, EMPTY_SCRIPT, true); }

// The repetitions are what produce a median entry; without them Collector would find nothing to
// keep and the summary would have no rows.
BENCHMARK(BM_CheckScriptRoundTrip)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly();
BENCHMARK(BM_CheckScriptRoundTripInProcess)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly();
BENCHMARK(BM_PerNodeCallsRoundTrip)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly();
BENCHMARK(BM_PerNodeCallsRoundTripInProcess)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly();
BENCHMARK(BM_EmptyRoundTrip)->Arg(10)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly();
BENCHMARK(BM_EmptyRoundTripInProcess)->Arg(10)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly();

// Keeps the medians for the summary.
class Collector : public benchmark::ConsoleReporter {
public:
    // Keyed by function and size, such as "BM_CheckScriptRoundTrip/10000", the same form main()
    // looks up.
    std::map<std::string, double> medianMs;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // The key is put together from function name and argument because the full run name
            // also carries the repetition count. Times come in the benchmark's own unit, so 250 us
            // is stored as 0.25; kMicrosecond and kMillisecond are the only units registered here,
            // and another would need its own factor.
            if (run.aggregate_name == "median")
                medianMs[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime()
                    * (run.time_unit == benchmark::kMicrosecond ? 1e-3 : 1.0);
        }
        // The base class still prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\nround trip of the example check (medians)\n");
    std::printf("%-14s %12s %12s %8s  %s\n", "graph", "worker", "in-process", "budget", "");
    // Each graph size is paired with its budget in milliseconds. The sizes must match the Arg()
    // values registered for the example check, or their rows drop out.
    for (const auto& size : {std::make_pair("10000", 20.0), std::make_pair("100000", 100.0)}) {
        const auto worker = collector.medianMs.find(std::string("BM_CheckScriptRoundTrip/") + size.first);
        const auto inProcess = collector.medianMs.find(std::string("BM_CheckScriptRoundTripInProcess/") + size.first);
        // A --benchmark_filter can leave out either benchmark; a size without both medians gets no
        // row.
        if (worker == collector.medianMs.end() || inProcess == collector.medianMs.end())
            continue;
        // Only the worker's median is held to the budget, and exactly 20.0 ms still meets 20. The
        // in-process time is there for comparison, and a missed budget does not change the exit
        // code.
        std::printf("%-14s %9.1f ms %9.1f ms %5.0f ms  %s\n", (std::string(size.first) + " nodes").c_str(),
                    worker->second, inProcess->second, size.second, worker->second <= size.second ? "met" : "NOT MET");
    }
    benchmark::Shutdown();
    return 0;
}
