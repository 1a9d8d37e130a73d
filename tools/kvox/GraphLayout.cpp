#include "GraphImport.h"
#include "MultilevelLayout.h"

#include <igraph.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Larger components are laid out by the multilevel layout, smaller ones by igraph's
// Fruchterman-Reingold, which draws them a little more evenly and takes under a second.
const int kMultilevelFrom = 1000;
// Graph units per typical edge after normalisation; the view fits the graph to its window and
// sizes discs after the space each node has, so only the proportions matter.
const double kEdgeLength = 50.0;
// Between packed components: wide enough that each reads as a part of its own.
const double kGap = 3 * kEdgeLength;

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
    // igraph's FR takes 5 s on 60,000 nodes and over 5 minutes on a million, DrL longer.
    return LayoutAlgorithm::Multilevel;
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

// The component's positions from igraph, in its own units.
bool igraphLayout(const Component& c, LayoutAlgorithm algorithm, unsigned long seed, std::vector<double>* x,
                  std::vector<double>* y)
{
    const igraph_integer_t n = igraph_integer_t(c.nodes.size());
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
        igraph_rng_seed(igraph_rng_default(), seed);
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
    if (status == IGRAPH_SUCCESS) {
        x->resize(std::size_t(n));
        y->resize(std::size_t(n));
        for (igraph_integer_t i = 0; i < n; ++i) {
            (*x)[std::size_t(i)] = MATRIX(positions, i, 0);
            (*y)[std::size_t(i)] = MATRIX(positions, i, 1);
        }
    }
    igraph_matrix_destroy(&positions);
    return status == IGRAPH_SUCCESS;
}

// The median over the nodes of the distance to the nearest other node, found in a grid of
// about one node per cell; 0 when the nodes share one spot.
double medianNearestDistance(const std::vector<double>& x, const std::vector<double>& y, double minX, double minY,
                             double width, double height)
{
    const std::size_t n = x.size();
    const double cell = std::max(std::sqrt(width * height / double(n)), std::max(width, height) / double(n));
    if (!(cell > 0))
        return 0;
    const int columns = int(std::min(double(n), width / cell)) + 1, rows = int(std::min(double(n), height / cell)) + 1;
    std::vector<int> start(std::size_t(columns) * std::size_t(rows) + 1, 0), members(n);
    const auto cellOf = [&](std::size_t i) {
        const int c = std::min(columns - 1, int((x[i] - minX) / cell)), r = std::min(rows - 1, int((y[i] - minY) / cell));
        return std::size_t(r) * std::size_t(columns) + std::size_t(c);
    };
    for (std::size_t i = 0; i < n; ++i)
        ++start[cellOf(i) + 1];
    for (std::size_t c = 1; c < start.size(); ++c)
        start[c] += start[c - 1];
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
        members[std::size_t(fill[cellOf(i)]++)] = int(i);
    std::vector<double> nearest;
    nearest.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int c = std::min(columns - 1, int((x[i] - minX) / cell)), r = std::min(rows - 1, int((y[i] - minY) / cell));
        double best = std::numeric_limits<double>::infinity();
        // Rings of cells outwards until one holds a node; one ring more may hold a nearer one.
        for (int ring = 1, found = -1; ring <= std::max(columns, rows) && (found < 0 || ring <= found + 1); ++ring) {
            for (int rr = std::max(0, r - ring); rr <= std::min(rows - 1, r + ring); ++rr) {
                for (int cc = std::max(0, c - ring); cc <= std::min(columns - 1, c + ring); ++cc) {
                    if (ring > 1 && std::abs(rr - r) < ring && std::abs(cc - c) < ring)
                        continue;
                    const std::size_t index = std::size_t(rr) * std::size_t(columns) + std::size_t(cc);
                    for (int k = start[index]; k < start[index + 1]; ++k) {
                        const std::size_t j = std::size_t(members[std::size_t(k)]);
                        if (j != i)
                            best = std::min(best, std::hypot(x[i] - x[j], y[i] - y[j]));
                    }
                }
            }
            if (found < 0 && best < std::numeric_limits<double>::infinity())
                found = ring;
        }
        nearest.push_back(best);
    }
    std::nth_element(nearest.begin(), nearest.begin() + std::ptrdiff_t(n / 2), nearest.end());
    return nearest[n / 2];
}

// Centres the component's positions on the origin and scales them so that the median distance
// from a node to its nearest one is kEdgeLength: every component, a long cycle or a dense
// tangle, then gives its nodes the same room, and a large component a large share of the
// drawing.
void normalise(Component& c, const std::vector<double>& x, const std::vector<double>& y)
{
    const std::size_t n = c.nodes.size();
    double minX = x[0], maxX = minX, minY = y[0], maxY = minY;
    for (std::size_t i = 0; i < n; ++i) {
        minX = std::min(minX, x[i]);
        maxX = std::max(maxX, x[i]);
        minY = std::min(minY, y[i]);
        maxY = std::max(maxY, y[i]);
    }
    const double nearest = n > 1 ? medianNearestDistance(x, y, minX, minY, maxX - minX, maxY - minY) : 0;
    const double scale = nearest > 0 ? kEdgeLength / nearest : 1.0;
    const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    c.x.resize(n);
    c.y.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        c.x[i] = (x[i] - cx) * scale;
        c.y[i] = (y[i] - cy) * scale;
    }
    c.width = (maxX - minX) * scale;
    c.height = (maxY - minY) * scale;
}

// Lays one component out, centred on the origin, with a median edge length of kEdgeLength.
bool layOut(Component& c, LayoutAlgorithm algorithm, unsigned long seed, const std::function<void(double)>& progress)
{
    const std::size_t n = c.nodes.size();
    if (n == 1) {
        c.x.assign(1, 0.0);
        c.y.assign(1, 0.0);
        return true;
    }
    std::vector<double> x, y;
    if (algorithm == LayoutAlgorithm::Multilevel && n >= std::size_t(kMultilevelFrom))
        multilevelLayout(int(n), c.edges, seed, &x, &y, progress);
    else if (!igraphLayout(c, algorithm, seed, &x, &y))
        return false;
    normalise(c, x, y);
    return true;
}

// Puts the component's top left corner at (left, top); graph y grows upwards, so the picture
// goes down from its first row.
void place(ImportedGraph* graph, const Component& c, double left, double top)
{
    const double cx = left + (c.width + kGap) / 2, cy = -(top + (c.height + kGap) / 2);
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
        QVariantMap& a = graph->nodes[std::size_t(c.nodes[i])].attributes;
        a.insert(QStringLiteral("x"), rounded(cx + c.x[i]));
        a.insert(QStringLiteral("y"), rounded(cy + c.y[i]));
    }
}

// The components from first on, in rows of the given width from (left, 0), largest first.
void packRows(ImportedGraph* graph, const std::vector<Component>& components, std::size_t first, double left, double width)
{
    double x = 0, top = 0, rowHeight = 0;
    for (std::size_t k = first; k < components.size(); ++k) {
        const Component& c = components[k];
        const double w = c.width + kGap, h = c.height + kGap;
        if (x > 0 && x + w > width) {
            top += rowHeight;
            x = 0;
            rowHeight = 0;
        }
        place(graph, c, left + x, top);
        x += w;
        rowHeight = std::max(rowHeight, h);
    }
}

} // namespace

bool layoutGraph(ImportedGraph* graph, LayoutAlgorithm algorithm, QString* error)
{
    LayoutOptions options;
    options.algorithm = algorithm;
    return layoutGraph(graph, options, error);
}

bool layoutGraph(ImportedGraph* graph, const LayoutOptions& options, QString* error, bool* multilevelUsed)
{
    if (multilevelUsed)
        *multilevelUsed = false;
    if (graph->nodes.empty())
        return true;
    igraph_error_handler_t* previous = igraph_set_error_handler(keepLayoutError);
    g_layoutError.clear();
    // Each component on its own, so that a large one is not squeezed by the others' pull, then
    // packed in rows, largest first, into a roughly square picture.
    std::vector<Component> components = componentsOf(*graph);
    double area = 0, done = 0;
    const double total = double(graph->nodes.size());
    for (Component& c : components) {
        const double share = double(c.nodes.size()) / total;
        std::function<void(double)> within;
        if (options.progress)
            within = [&](double fraction) { options.progress(done + share * fraction); };
        if (!layOut(c, options.algorithm, options.seed, within)) {
            igraph_set_error_handler(previous);
            *error = QStringLiteral("the layout failed: %1").arg(QString::fromStdString(g_layoutError));
            return false;
        }
        if (multilevelUsed && options.algorithm == LayoutAlgorithm::Multilevel && c.nodes.size() >= std::size_t(kMultilevelFrom))
            *multilevelUsed = true;
        done += share;
        if (options.progress)
            options.progress(done);
        area += (c.width + kGap) * (c.height + kGap);
    }
    igraph_set_error_handler(previous);

    // The largest component on the left and the others in rows in a column beside it, as
    // high as it is, which suits a screen wider than high; when the others together outweigh
    // it, all of them in rows of a roughly square picture.
    const Component& largest = components.front();
    double restArea = 0, restWidest = 0;
    for (std::size_t k = 1; k < components.size(); ++k) {
        restArea += (components[k].width + kGap) * (components[k].height + kGap);
        restWidest = std::max(restWidest, components[k].width + kGap);
    }
    const double column = std::max(restWidest, restArea / (largest.height + kGap));
    if (components.size() > 1 && column <= largest.width + kGap) {
        place(graph, components[0], 0, 0);
        packRows(graph, components, 1, largest.width + kGap, column);
    } else {
        packRows(graph, components, 0, 0, std::max(largest.width + kGap, std::sqrt(area)));
    }
    return true;
}
