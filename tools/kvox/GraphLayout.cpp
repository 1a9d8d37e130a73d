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

LayoutAlgorithm defaultLayoutFor(const ImportedGraph&)
{
    // With its grid FR takes seconds where DrL takes minutes (60,000 nodes: 6 s against 165 s).
    return LayoutAlgorithm::FruchtermanReingold;
}

namespace {

struct Component {
    std::vector<int> nodes; // indices into the graph's nodes, ascending
    std::vector<std::pair<int, int>> edges; // local indices
    std::vector<double> x, y; // laid out, centred, in graph units
    double width = 0, height = 0;
};

int findRoot(std::vector<int>& parent, int i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// The connected components, ignoring direction, largest first (ties by their first node).
std::vector<Component> componentsOf(const ImportedGraph& graph)
{
    const int n = int(graph.nodes.size());
    std::vector<int> parent(n);
    for (int i = 0; i < n; ++i)
        parent[i] = i;
    for (const ImportedGraph::Edge& edge : graph.edges) {
        const int a = findRoot(parent, edge.source), b = findRoot(parent, edge.target);
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);
    }
    std::vector<int> componentOf(n, -1);
    std::vector<int> local(n);
    std::vector<Component> components;
    for (int i = 0; i < n; ++i) {
        const int root = findRoot(parent, i);
        if (componentOf[root] < 0) {
            componentOf[root] = int(components.size());
            components.emplace_back();
        }
        Component& c = components[std::size_t(componentOf[root])];
        local[i] = int(c.nodes.size());
        c.nodes.push_back(i);
    }
    for (const ImportedGraph::Edge& edge : graph.edges) {
        Component& c = components[std::size_t(componentOf[findRoot(parent, edge.source)])];
        c.edges.emplace_back(local[edge.source], local[edge.target]);
    }
    std::stable_sort(components.begin(), components.end(),
                     [](const Component& a, const Component& b) { return a.nodes.size() > b.nodes.size(); });
    return components;
}

// Lays one component out, centred on the origin, with a median edge length of kEdgeLength.
bool layOut(Component& c, LayoutAlgorithm algorithm)
{
    const igraph_integer_t n = igraph_integer_t(c.nodes.size());
    c.x.assign(std::size_t(n), 0.0);
    c.y.assign(std::size_t(n), 0.0);
    if (n == 1)
        return true;
    igraph_vector_int_t ends;
    igraph_vector_int_init(&ends, igraph_integer_t(2 * c.edges.size()));
    for (std::size_t e = 0; e < c.edges.size(); ++e) {
        VECTOR(ends)[2 * e] = c.edges[e].first;
        VECTOR(ends)[2 * e + 1] = c.edges[e].second;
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
    if (status != IGRAPH_SUCCESS) {
        igraph_matrix_destroy(&positions);
        return false;
    }

    double minX = MATRIX(positions, 0, 0), maxX = minX, minY = MATRIX(positions, 0, 1), maxY = minY;
    for (igraph_integer_t i = 0; i < n; ++i) {
        minX = std::min(minX, MATRIX(positions, i, 0));
        maxX = std::max(maxX, MATRIX(positions, i, 0));
        minY = std::min(minY, MATRIX(positions, i, 1));
        maxY = std::max(maxY, MATRIX(positions, i, 1));
    }
    std::vector<double> lengths;
    for (const auto& edge : c.edges) {
        const double length = std::hypot(MATRIX(positions, edge.first, 0) - MATRIX(positions, edge.second, 0),
                                         MATRIX(positions, edge.first, 1) - MATRIX(positions, edge.second, 1));
        if (length > 0)
            lengths.push_back(length);
    }
    double scale = 1.0;
    if (!lengths.empty()) {
        std::nth_element(lengths.begin(), lengths.begin() + std::ptrdiff_t(lengths.size() / 2), lengths.end());
        scale = kEdgeLength / lengths[lengths.size() / 2];
    } else if (std::max(maxX - minX, maxY - minY) > 0) {
        scale = kEdgeLength * std::sqrt(double(n)) / std::max(maxX - minX, maxY - minY);
    }
    const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    for (igraph_integer_t i = 0; i < n; ++i) {
        c.x[std::size_t(i)] = (MATRIX(positions, i, 0) - cx) * scale;
        c.y[std::size_t(i)] = (MATRIX(positions, i, 1) - cy) * scale;
    }
    c.width = (maxX - minX) * scale;
    c.height = (maxY - minY) * scale;
    igraph_matrix_destroy(&positions);
    return true;
}

} // namespace

bool layoutGraph(ImportedGraph* graph, LayoutAlgorithm algorithm, QString* error)
{
    if (graph->nodes.empty())
        return true;
    igraph_error_handler_t* previous = igraph_set_error_handler(keepLayoutError);
    g_layoutError.clear();
    // Each component on its own, so that a large one is not squeezed by the others' pull, then
    // packed in rows, largest first, into a roughly square picture.
    std::vector<Component> components = componentsOf(*graph);
    double area = 0;
    for (Component& c : components) {
        if (!layOut(c, algorithm)) {
            igraph_set_error_handler(previous);
            *error = QStringLiteral("the layout failed: %1").arg(QString::fromStdString(g_layoutError));
            return false;
        }
        area += (c.width + kEdgeLength) * (c.height + kEdgeLength);
    }
    igraph_set_error_handler(previous);

    const double rowWidth = std::max(components.front().width + kEdgeLength, std::sqrt(area));
    double left = 0, top = 0, rowHeight = 0;
    for (Component& c : components) {
        const double w = c.width + kEdgeLength, h = c.height + kEdgeLength;
        if (left > 0 && left + w > rowWidth) {
            top += rowHeight;
            left = 0;
            rowHeight = 0;
        }
        // Graph y grows upwards: rows go down from the first.
        const double cx = left + w / 2, cy = -(top + h / 2);
        for (std::size_t i = 0; i < c.nodes.size(); ++i) {
            QVariantMap& a = graph->nodes[std::size_t(c.nodes[i])].attributes;
            a.insert(QStringLiteral("x"), rounded(cx + c.x[i]));
            a.insert(QStringLiteral("y"), rounded(cy + c.y[i]));
        }
        left += w;
        rowHeight = std::max(rowHeight, h);
    }
    return true;
}
