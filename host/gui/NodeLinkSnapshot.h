#pragma once

#include "GraphElements.h"

#include <QRgb>
#include <QString>

#include <cstdint>
#include <vector>

namespace kvo {

class Graph;

// An axis-aligned box in graph coordinates (y grows upwards; x0 <= x1, y0 <= y1).
struct GraphBox {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool isEmpty() const { return !(x1 >= x0 && y1 >= y0); }
    bool contains(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    bool intersects(const GraphBox& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
    GraphBox adjusted(double dx, double dy) const { return {x0 - dx, y0 - dy, x1 + dx, y1 + dy}; }
};

// What the node-link view paints, read from a graph into flat arrays (elements in the graph's
// order), with a uniform grid over node positions so that a frame or a hit test visits only what
// lies near the region asked for. Edges are filed in the cell of their midpoint; the few that
// span more than two cells are kept apart and tested one by one.
class NodeLinkSnapshot {
public:
    // Reads graph (null empties the snapshot). The grid is rebuilt only when positions or
    // structure changed since the last read.
    void read(const Graph* graph);
    void clear();

    std::size_t nodeCount() const { return _nodes.size(); }
    std::size_t edgeCount() const { return _edges.size(); }

    node nodeAt(std::size_t i) const { return _nodes[i]; }
    edge edgeAt(std::size_t i) const { return _edges[i]; }
    double x(std::size_t i) const { return _x[i]; }
    double y(std::size_t i) const { return _y[i]; }
    // Diameter in graph units, before the view's node scale.
    float size(std::size_t i) const { return _size[i]; }
    QRgb color(std::size_t i) const { return _color[i]; }
    bool selected(std::size_t i) const { return _selected[i] != 0; }
    const QString& label(std::size_t i) const;
    bool hasLabels() const { return _labelCount > 0; }
    std::uint32_t source(std::size_t e) const { return _source[e]; }
    std::uint32_t target(std::size_t e) const { return _target[e]; }
    QRgb edgeColor(std::size_t e) const { return _edgeColor[e]; }
    bool edgeSelected(std::size_t e) const { return _edgeSelected[e] != 0; }

    // Node positions only; empty without nodes.
    const GraphBox& bounds() const { return _bounds; }
    float maxSize() const { return _maxSize; }
    std::size_t selectedNodeCount() const { return _selectedNodes; }
    std::size_t selectedEdgeCount() const { return _selectedEdges; }

    // Candidates near box: every node inside it is listed, nodes of the cells it touches may be.
    void nodesNear(const GraphBox& box, std::vector<std::uint32_t>& out) const;
    // Likewise for edges whose segment may cross box.
    void edgesNear(const GraphBox& box, std::vector<std::uint32_t>& out) const;

    // How many times the grid was rebuilt; lets tests and benchmarks see that it was kept.
    unsigned int indexBuilds() const { return _indexBuilds; }

private:
    void buildIndex();
    void cellRange(const GraphBox& box, int& cx0, int& cy0, int& cx1, int& cy1) const;

    std::vector<node> _nodes;
    std::vector<edge> _edges;
    std::vector<double> _x, _y;
    std::vector<float> _size;
    std::vector<QRgb> _color;
    std::vector<std::uint8_t> _selected;
    std::vector<QString> _labels; // empty when no node has one
    std::size_t _labelCount = 0;
    std::vector<std::uint32_t> _source, _target;
    std::vector<QRgb> _edgeColor;
    std::vector<std::uint8_t> _edgeSelected;
    GraphBox _bounds{0, 0, -1, -1};
    float _maxSize = 0;
    std::size_t _selectedNodes = 0, _selectedEdges = 0;

    // Uniform grid over _bounds, cells in compressed rows.
    int _cellsX = 0, _cellsY = 0;
    double _cellW = 1, _cellH = 1;
    std::vector<std::uint32_t> _nodeCellStart, _nodeCells;
    std::vector<std::uint32_t> _edgeCellStart, _edgeCells;
    std::vector<std::uint32_t> _longEdges;
    double _edgeMarginX = 0, _edgeMarginY = 0;
    bool _indexValid = false;
    unsigned int _indexBuilds = 0;
};

} // namespace kvo
