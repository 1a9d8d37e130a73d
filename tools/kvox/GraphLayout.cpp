#include "GraphImport.h"

#include <igraph.h>

#include <algorithm>
#include <cmath>

namespace {

// Fixed, so that every import of the same graph gives the same drawing.
const unsigned long kLayoutSeed = 20110322;
// Graph units per typical edge after normalisation; the view fits the graph to its window and
// sizes discs after the space each node has, so only the proportions matter.
const double kEdgeLength = 50.0;

std::string g_layoutError;

void keepLayoutError(const char* reason, const char*, int, igraph_error_t code)
{
    IGRAPH_FINALLY_FREE();
    g_layoutError = reason ? reason : igraph_strerror(code);
}

double rounded(double value)
{
    // Keeps graph.kvo readable and its numbers stable in the last digits.
    return std::round(value * 100.0) / 100.0;
}

} // namespace

LayoutAlgorithm defaultLayoutFor(const ImportedGraph& graph)
{
    return graph.nodes.size() > std::size_t(kDrlThreshold) ? LayoutAlgorithm::Drl : LayoutAlgorithm::FruchtermanReingold;
}

bool layoutGraph(ImportedGraph* graph, LayoutAlgorithm algorithm, QString* error)
{
    const igraph_integer_t n = igraph_integer_t(graph->nodes.size());
    if (n == 0)
        return true;
    igraph_error_handler_t* previous = igraph_set_error_handler(keepLayoutError);
    g_layoutError.clear();

    igraph_vector_int_t ends;
    igraph_vector_int_init(&ends, igraph_integer_t(2 * graph->edges.size()));
    for (std::size_t e = 0; e < graph->edges.size(); ++e) {
        VECTOR(ends)[2 * e] = graph->edges[e].source;
        VECTOR(ends)[2 * e + 1] = graph->edges[e].target;
    }
    igraph_t g;
    igraph_matrix_t positions;
    igraph_matrix_init(&positions, 0, 0);
    igraph_error_t status = igraph_create(&g, &ends, n, IGRAPH_UNDIRECTED);
    if (status == IGRAPH_SUCCESS) {
        igraph_rng_seed(igraph_rng_default(), kLayoutSeed);
        if (algorithm == LayoutAlgorithm::Drl) {
            igraph_layout_drl_options_t options;
            igraph_layout_drl_options_init(&options, IGRAPH_LAYOUT_DRL_DEFAULT);
            status = igraph_layout_drl(&g, &positions, false, &options, nullptr);
        } else {
            status = igraph_layout_fruchterman_reingold(&g, &positions, false, 500, std::sqrt(double(n)),
                                                        IGRAPH_LAYOUT_AUTOGRID, nullptr, nullptr, nullptr,
                                                        nullptr, nullptr);
        }
        igraph_destroy(&g);
    }
    igraph_vector_int_destroy(&ends);
    igraph_set_error_handler(previous);
    if (status != IGRAPH_SUCCESS) {
        igraph_matrix_destroy(&positions);
        *error = QStringLiteral("the layout failed: %1").arg(QString::fromStdString(g_layoutError));
        return false;
    }

    // Centre on the origin and scale to a median edge length of kEdgeLength.
    double minX = MATRIX(positions, 0, 0), maxX = minX, minY = MATRIX(positions, 0, 1), maxY = minY;
    for (igraph_integer_t i = 0; i < n; ++i) {
        minX = std::min(minX, MATRIX(positions, i, 0));
        maxX = std::max(maxX, MATRIX(positions, i, 0));
        minY = std::min(minY, MATRIX(positions, i, 1));
        maxY = std::max(maxY, MATRIX(positions, i, 1));
    }
    std::vector<double> lengths;
    for (const ImportedGraph::Edge& edge : graph->edges) {
        const double dx = MATRIX(positions, edge.source, 0) - MATRIX(positions, edge.target, 0);
        const double dy = MATRIX(positions, edge.source, 1) - MATRIX(positions, edge.target, 1);
        const double length = std::hypot(dx, dy);
        if (length > 0)
            lengths.push_back(length);
    }
    double scale = 1.0;
    if (!lengths.empty()) {
        std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
        scale = kEdgeLength / lengths[lengths.size() / 2];
    } else if (std::max(maxX - minX, maxY - minY) > 0) {
        scale = kEdgeLength * std::sqrt(double(n)) / std::max(maxX - minX, maxY - minY);
    }
    const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    for (igraph_integer_t i = 0; i < n; ++i) {
        graph->nodes[i].attributes.insert(QStringLiteral("x"), rounded((MATRIX(positions, i, 0) - cx) * scale));
        graph->nodes[i].attributes.insert(QStringLiteral("y"), rounded((MATRIX(positions, i, 1) - cy) * scale));
    }
    igraph_matrix_destroy(&positions);
    return true;
}
