#pragma once

#include "GraphElements.h"
#include "Property.h"

#include <QRgb>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace kvo {

class Graph;
class PropertyInterface;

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
// lies near the region asked for. Edges are filed in the cell of the middle of the box that
// holds their line or curve; the few that span more than two cells, and loops, are kept apart
// and tested one by one.
//
// The arrays are read-only once read and shared: a copy shares them all, and a later read()
// keeps every array (and the grid) whose content did not change, so that snapshots of one graph
// before and after a change of its colours or selection hold the geometry once.
class NodeLinkSnapshot {
public:
    // Reads graph (null empties the snapshot). The grid is rebuilt only when positions or
    // structure changed since the last read.
    void read(const Graph* graph);
    void clear();

    std::size_t nodeCount() const { return _nodeCount; }
    std::size_t edgeCount() const { return _edgeCount; }

    node nodeAt(std::size_t i) const { return _g->nodes[i]; }
    edge edgeAt(std::size_t i) const { return _g->edges[i]; }
    double x(std::size_t i) const { return _xs[i]; }
    double y(std::size_t i) const { return _ys[i]; }
    // Diameter in graph units, before the view's node scale.
    float size(std::size_t i) const { return _sizes[i]; }
    QRgb color(std::size_t i) const { return _colors[i]; }
    bool selected(std::size_t i) const { return _selections[i] != 0; }
    const QString& label(std::size_t i) const;
    bool hasLabels() const { return _labelCount > 0; }
    std::uint32_t source(std::size_t e) const { return _sources[e]; }
    std::uint32_t target(std::size_t e) const { return _targets[e]; }
    QRgb edgeColor(std::size_t e) const { return _edgeColors[e]; }
    bool edgeSelected(std::size_t e) const { return _edgeSelections[e] != 0; }

    // isDirected() of the graph read: its edges get arrowheads.
    bool directed() const { return _g->directed; }
    // False when every edge is a straight line between two nodes (no parallel edges, no loops).
    bool hasCurves() const { return _bends != nullptr; }
    bool isLoop(std::size_t e) const { return _sources[e] == _targets[e]; }
    // How far edge e bends from the straight line, as a share of its length, to the left of the
    // way from its lower-indexed end to its higher-indexed one (the same side for both ways of
    // a pair, so that reciprocal edges of opposite signs bend apart); 0: straight. For a loop,
    // its rank among the loops of its node (0, 1, ...).
    float bend(std::size_t e) const { return _bends ? _bends[e] : 0.0f; }
    // Largest rank of a loop, + 1; 0 without loops.
    float loopRanks() const { return _g->loopRanks; }

    // Node positions only; empty without nodes.
    const GraphBox& bounds() const { return _g->bounds; }
    float maxSize() const { return _maxSize; }
    std::size_t selectedNodeCount() const { return _selectedNodes; }
    std::size_t selectedEdgeCount() const { return _selectedEdges; }

    // Candidates near box: every node inside it is listed, nodes of the cells it touches may be.
    void nodesNear(const GraphBox& box, std::vector<std::uint32_t>& out) const;
    // Likewise for edges whose line or curve may cross box; loops are listed when their node
    // lies within loopReach of box (how far a loop reaches depends on the camera).
    void edgesNear(const GraphBox& box, std::vector<std::uint32_t>& out, double loopReach = 0) const;

    // How many times the grid was rebuilt; lets tests and benchmarks see that it was kept.
    unsigned int indexBuilds() const { return _indexBuilds; }
    // How many times elements and positions were read (the grid perhaps kept).
    unsigned int geometryReads() const { return _geometryReads; }
    // Times the selection columns were read whole rather than where the selection changed.
    unsigned int selectionReads() const { return _selectionReads; }
    // True when the elements, positions and sizes read are what graph holds now (its colours,
    // selection or labels may have changed since): enough for hit tests.
    bool geometryCurrent(const Graph* graph) const;
    // True when both hold the same elements, positions and grid in the same memory.
    bool sharesGeometryWith(const NodeLinkSnapshot& other) const { return _g == other._g; }
    // Bytes of the arrays this snapshot holds (shared ones included); for benchmarks.
    std::size_t memoryBytes() const;

private:
    template <typename T>
    using Column = std::shared_ptr<const std::vector<T>>;

    // Elements, positions and the grid: what a change of colours or selection leaves alone.
    struct Geometry {
        std::vector<node> nodes;
        std::vector<edge> edges;
        std::vector<double> x, y;
        std::vector<std::uint32_t> source, target;
        GraphBox bounds{0, 0, -1, -1};
        bool directed = false;
        // bend() of every edge; empty when all are straight.
        std::vector<float> bend;
        std::vector<std::uint32_t> loops;
        float loopRanks = 0;

        // Uniform grid over bounds, cells in compressed rows.
        int cellsX = 0, cellsY = 0;
        double cellW = 1, cellH = 1;
        std::vector<std::uint32_t> nodeCellStart, nodeCells;
        std::vector<std::uint32_t> edgeCellStart, edgeCells;
        std::vector<std::uint32_t> longEdges;
        // Their boxes, rounded outwards to floats: read in order by every query.
        struct FloatBox {
            float x0, y0, x1, y1;
        };
        std::vector<FloatBox> longBoxes;
        // How each runs through its box: a straight line along one of its diagonals, or a curve.
        enum LongShape : std::uint8_t { Rising, Falling, Bent };
        std::vector<std::uint8_t> longShapes;
        // How far the boxes' diagonals may stray from the lines (rounded to floats).
        double longSlack = 0;
        double edgeMarginX = 0, edgeMarginY = 0;

        void buildIndex();
        void computeBends();
        // Box holding edge e's line or curve (not a loop's).
        GraphBox edgeBox(std::size_t e) const;
        void cellRange(const GraphBox& box, int& cx0, int& cy0, int& cx1, int& cy1) const;
    };

    // What the last read() read, to tell which columns a later one must read again.
    struct Source {
        enum { position, size, color, selection, label, count };
        const Graph* graph = nullptr;
        unsigned long long structure = 0; // the graph's elementsId()
        const PropertyInterface* properties[count] = {};
        unsigned long long values[count] = {};
    };

    // Keeps column when it already holds values, else takes them.
    template <typename T>
    static void keepOrTake(Column<T>& column, std::vector<T>&& values);
    void readGeometry(const Graph* graph, const LayoutProperty* layout);
    void readSizes(const PropertyInterface* property);
    void readColors(const ColorProperty* colors);
    void readSelection(const BooleanProperty* selection);
    // The elements set since a mark of the selection's journal (where it was last read, or
    // where it was made), when the journal reaches back there and they are few: the columns
    // copied with those changed. False when it must be read whole.
    bool updateSelection(const Graph* graph, const BooleanProperty* selection, const PropertyMark& since);
    void readLabels(const StringProperty* labels);
    void bind();

    Source _source;
    std::shared_ptr<const Geometry> _g = emptyGeometry();
    Column<float> _size;
    Column<QRgb> _color;
    Column<std::uint8_t> _selected;
    Column<QString> _labels; // empty when no node has one
    Column<QRgb> _edgeColor;
    Column<std::uint8_t> _edgeSelected;
    std::size_t _labelCount = 0;
    float _maxSize = 0;
    std::size_t _selectedNodes = 0, _selectedEdges = 0;
    PropertyMark _selectionMark; // the selection's journal when its columns were read
    unsigned int _indexBuilds = 0;
    unsigned int _geometryReads = 0;
    unsigned int _selectionReads = 0;

    // The columns' data, for the accessors that frames call millions of times.
    std::size_t _nodeCount = 0, _edgeCount = 0;
    const double *_xs = nullptr, *_ys = nullptr;
    const float* _sizes = nullptr;
    const QRgb *_colors = nullptr, *_edgeColors = nullptr;
    const std::uint8_t *_selections = nullptr, *_edgeSelections = nullptr;
    const std::uint32_t *_sources = nullptr, *_targets = nullptr;
    const float* _bends = nullptr;

    static std::shared_ptr<const Geometry> emptyGeometry();
};

} // namespace kvo
