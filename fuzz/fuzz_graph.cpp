// graph.kvo: reading, a restore point over a change, and the written form read back.
#include "FuzzSupport.h"

#include "Graph.h"
#include "PluginProgress.h"

#include <memory>

namespace {

unsigned int countSubGraphs(const kvo::Graph* graph)
{
    unsigned int count = 0;
    for (const kvo::Graph* sub : graph->subGraphs())
        count += 1 + countSubGraphs(sub);
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvo::SimplePluginProgress progress;
    std::unique_ptr<kvo::Graph> graph(kvo::loadGraphFromData(reinterpret_cast<const char*>(data), size, &progress));
    if (!graph) {
        FUZZ_CHECK(!progress.getError().empty()); // a refusal always says why
        return 0;
    }
    const unsigned int nodes = graph->numberOfNodes();
    const unsigned int edges = graph->numberOfEdges();
    const unsigned int subGraphs = countSubGraphs(graph.get());

    // What a participant does to a question's graph is undone before the next question.
    graph->push();
    if (nodes > 0)
        graph->delNode(graph->nodes().front());
    graph->addEdge(graph->addNode(), graph->addNode());
    FUZZ_CHECK(graph->pop());
    FUZZ_CHECK(graph->numberOfNodes() == nodes && graph->numberOfEdges() == edges);

    // Whatever loads must survive being saved and loaded again.
    const std::string json = kvo::graphToJson(graph.get());
    kvo::SimplePluginProgress again;
    std::unique_ptr<kvo::Graph> reread(kvo::loadGraphFromData(json.data(), json.size(), &again));
    if (!reread)
        fprintf(stderr, "written form refused: %s\n", again.getError().c_str());
    FUZZ_CHECK(reread);
    FUZZ_CHECK(reread->numberOfNodes() == nodes && reread->numberOfEdges() == edges);
    FUZZ_CHECK(countSubGraphs(reread.get()) == subGraphs);
    return 0;
}
