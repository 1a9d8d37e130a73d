// A check script's round trip (runString + runGraphScript) on a 10k-node graph.
#include "Graph.h"
#include "Property.h"
#include "PythonInterpreter.h"

#include <benchmark/benchmark.h>

#include <random>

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
    g->getProperty<kvo::ColorProperty>("color");
    return g;
}

void BM_CheckScriptRoundTrip(benchmark::State& state)
{
    kvo::Graph* g = makeGraph(static_cast<unsigned int>(state.range(0)), static_cast<unsigned int>(state.range(0)) * 5);
    kvo::PythonInterpreter* python = kvo::PythonInterpreter::getInstance();
    for (auto _ : state) {
        if (!python->runString(CHECK_SCRIPT) || !python->runGraphScript("__main__", "main", g)) {
            state.SkipWithError(python->getStandardErrorOutput().toUtf8().constData());
            break;
        }
    }
    delete g;
}
BENCHMARK(BM_CheckScriptRoundTrip)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same check written with one call per node.
const char* const PER_NODE_SCRIPT = R"py(def main(graph):
    nodes = graph.nodes()
    answer = max(nodes, key=graph.degree)
    selected = [n for n in nodes if graph.node_value("selection", n)]
    graph.set_node_value("color", answer, "#00c000")
    print("correct" if selected == [answer] else "incorrect")
)py";

void BM_PerNodeCallsRoundTrip(benchmark::State& state)
{
    kvo::Graph* g = makeGraph(10000, 50000);
    kvo::PythonInterpreter* python = kvo::PythonInterpreter::getInstance();
    for (auto _ : state) {
        if (!python->runString(PER_NODE_SCRIPT) || !python->runGraphScript("__main__", "main", g)) {
            state.SkipWithError(python->getStandardErrorOutput().toUtf8().constData());
            break;
        }
    }
    delete g;
}
BENCHMARK(BM_PerNodeCallsRoundTrip)->Unit(benchmark::kMillisecond);

void BM_EmptyRoundTrip(benchmark::State& state)
{
    kvo::Graph* g = makeGraph(10, 10);
    kvo::PythonInterpreter* python = kvo::PythonInterpreter::getInstance();
    for (auto _ : state) {
        python->runString("def main(graph):\n    pass\n");
        python->runGraphScript("__main__", "main", g);
    }
    delete g;
}
BENCHMARK(BM_EmptyRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
