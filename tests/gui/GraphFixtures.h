#pragma once

#include "Graph.h"
#include "NodeLinkDiagram.h"

#include <QColor>
#include <QImage>
#include <QGraphicsView>
#include <QRandomGenerator>
#include <QSize>
#include <QTest>

#include <algorithm>
#include <cmath>

#include <memory>
#include <vector>

// Graphs for the view tests, built through the public graph API.
namespace GraphFixtures {

struct Deleter {
    void operator()(kvo::Graph* graph) const { delete graph; }
};
using GraphPtr = std::unique_ptr<kvo::Graph, Deleter>;

inline kvo::node addNode(kvo::Graph* graph, double x, double y, const kvo::Color& color, double size = 2)
{
    const kvo::node n = graph->addNode();
    graph->getProperty<kvo::LayoutProperty>("position")->setNodeValue(n, kvo::Coord(x, y));
    graph->getProperty<kvo::ColorProperty>("color")->setNodeValue(n, color);
    graph->getProperty<kvo::DoubleProperty>("size")->setNodeValue(n, size);
    return n;
}

// A node-link view on screen at size; null when it is never exposed.
inline std::unique_ptr<kvo::NodeLinkDiagram> shownDiagram(const QSize& size)
{
    auto view = std::make_unique<kvo::NodeLinkDiagram>();
    view->setupUi();
    view->graphicsView()->resize(size);
    view->graphicsView()->show();
    if (!QTest::qWaitForWindowExposed(view->graphicsView()))
        return nullptr;
    return view;
}

inline kvo::edge addEdge(kvo::Graph* graph, kvo::node s, kvo::node t, const kvo::Color& color = kvo::Color(0, 0, 0))
{
    const kvo::edge e = graph->addEdge(s, t);
    graph->getProperty<kvo::ColorProperty>("color")->setEdgeValue(e, color);
    return e;
}

// Red a at (0, 0), green b at (10, 0), blue c at (0, 10), each of diameter 2; black edges a-b
// and a-c.
struct Triangle {
    GraphPtr graph{kvo::Graph::newGraph()};
    kvo::node a, b, c;
    kvo::edge ab, ac;

    Triangle()
    {
        a = addNode(graph.get(), 0, 0, kvo::Color(255, 0, 0));
        b = addNode(graph.get(), 10, 0, kvo::Color(0, 255, 0));
        c = addNode(graph.get(), 0, 10, kvo::Color(0, 0, 255));
        ab = addEdge(graph.get(), a, b);
        ac = addEdge(graph.get(), a, c);
    }
};

// n nodes scattered on a square of side sqrt(n), each joined to about edgesPerNode others
// within a few units, so that edges stay short as in a laid-out graph.
inline kvo::Graph* scattered(unsigned int n, unsigned int edgesPerNode, quint32 seed)
{
    QRandomGenerator random(seed);
    kvo::Graph* graph = kvo::Graph::newGraph();
    std::vector<kvo::node> nodes;
    graph->addNodes(n, &nodes);
    auto* position = graph->getProperty<kvo::LayoutProperty>("position");
    const unsigned int side = std::max(1u, unsigned(std::sqrt(double(n))));
    for (unsigned int i = 0; i < n; ++i)
        position->setNodeValue(nodes[i], kvo::Coord(i % side + random.generateDouble(), i / side + random.generateDouble()));
    for (unsigned int i = 0; i < n; ++i) {
        for (unsigned int k = 0; k < edgesPerNode; ++k) {
            const long column = long(i % side) + long(random.bounded(7)) - 3;
            const long row = long(i / side) + long(random.bounded(7)) - 3;
            const long j = row * long(side) + column;
            if (column >= 0 && column < long(side) && row >= 0 && j < long(n) && j != long(i))
                graph->addEdge(nodes[i], nodes[std::size_t(j)]);
        }
    }
    return graph;
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace GraphFixtures
