#include "NodeLinkSnapshot.h"

#include "Graph.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kvo {

namespace {

const QRgb defaultNodeColor = qRgb(Color::nodeDefault().r, Color::nodeDefault().g, Color::nodeDefault().b);
const QRgb defaultEdgeColor = qRgb(Color::edgeDefault().r, Color::edgeDefault().g, Color::edgeDefault().b);
const int maxCellsPerSide = 2048;
const double nodesPerCell = 4;

QRgb toRgb(const Color& c)
{
    return qRgba(c.r, c.g, c.b, c.a);
}

double finiteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

} // namespace

void NodeLinkSnapshot::clear()
{
    *this = NodeLinkSnapshot();
}

const QString& NodeLinkSnapshot::label(std::size_t i) const
{
    static const QString none;
    return _labels.empty() ? none : _labels[i];
}

void NodeLinkSnapshot::read(const Graph* graph)
{
    if (!graph) {
        const unsigned int builds = _indexBuilds;
        clear();
        _indexBuilds = builds;
        return;
    }
    const std::vector<node>& nodes = graph->nodes();
    const std::vector<edge>& edges = graph->edges();
    const std::size_t n = nodes.size();
    const std::size_t m = edges.size();

    // Only read access: getProperty<P>() would create missing properties and notify.
    const auto* layout = dynamic_cast<const LayoutProperty*>(graph->getProperty("position"));
    const PropertyInterface* sizeProperty = graph->getProperty("size");
    const auto* doubleSize = dynamic_cast<const DoubleProperty*>(sizeProperty);
    const auto* intSize = dynamic_cast<const IntegerProperty*>(sizeProperty);
    const auto* colors = dynamic_cast<const ColorProperty*>(graph->getProperty("color"));
    const auto* selection = dynamic_cast<const BooleanProperty*>(graph->getProperty("selection"));
    const auto* labels = dynamic_cast<const StringProperty*>(graph->getProperty("label"));

    std::vector<double> xs(n), ys(n);
    unsigned int maxId = 0;
    for (std::size_t i = 0; i < n; ++i)
        maxId = std::max(maxId, nodes[i].id);
    std::vector<std::uint32_t> indexOfId(n ? std::size_t(maxId) + 1 : 0, UINT32_MAX);
    const double circleRadius = std::max(1.0, double(n) / (2 * M_PI));
    for (std::size_t i = 0; i < n; ++i) {
        indexOfId[nodes[i].id] = std::uint32_t(i);
        if (layout) {
            const Coord& c = layout->getNodeValue(nodes[i]);
            xs[i] = finiteOrZero(c.x);
            ys[i] = finiteOrZero(c.y);
        } else {
            // Without a layout the nodes would all sit at the origin: spread them on a circle.
            const double angle = 2 * M_PI * double(i) / double(n);
            xs[i] = circleRadius * std::cos(angle);
            ys[i] = circleRadius * std::sin(angle);
        }
    }
    std::vector<std::uint32_t> sources, targets;
    sources.reserve(m);
    targets.reserve(m);
    std::vector<edge> keptEdges;
    keptEdges.reserve(m);
    for (const edge e : edges) {
        const auto [s, t] = graph->ends(e);
        const std::uint32_t si = s.id < indexOfId.size() ? indexOfId[s.id] : UINT32_MAX;
        const std::uint32_t ti = t.id < indexOfId.size() ? indexOfId[t.id] : UINT32_MAX;
        if (si == UINT32_MAX || ti == UINT32_MAX)
            continue;
        sources.push_back(si);
        targets.push_back(ti);
        keptEdges.push_back(e);
    }

    const bool geometryKept = _indexValid && xs == _x && ys == _y && sources == _source && targets == _target;
    _nodes = nodes;
    _edges = std::move(keptEdges);
    _x = std::move(xs);
    _y = std::move(ys);
    _source = std::move(sources);
    _target = std::move(targets);

    _bounds = GraphBox{0, 0, -1, -1};
    if (n) {
        const auto [minX, maxX] = std::minmax_element(_x.begin(), _x.end());
        const auto [minY, maxY] = std::minmax_element(_y.begin(), _y.end());
        _bounds = GraphBox{*minX, *minY, *maxX, *maxY};
    }

    // Without sizes, discs get a share of the space each node has on average.
    float autoSize = 1.0f;
    if (n > 1) {
        const double w = _bounds.x1 - _bounds.x0, h = _bounds.y1 - _bounds.y0;
        const double area = w * h;
        const double spacing = area > 0 ? std::sqrt(area / double(n)) : std::max(w, h) / double(n - 1);
        if (spacing > 0)
            autoSize = float(0.4 * spacing);
    }
    _size.assign(n, autoSize);
    _color.assign(n, defaultNodeColor);
    _selected.assign(n, 0);
    _labels.clear();
    _labelCount = 0;
    _selectedNodes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const node v = nodes[i];
        if (doubleSize)
            _size[i] = float(std::max(0.0, finiteOrZero(doubleSize->getNodeValue(v))));
        else if (intSize)
            _size[i] = float(std::max(0, intSize->getNodeValue(v)));
        if (colors)
            _color[i] = toRgb(colors->getNodeValue(v));
        if (selection && selection->getNodeValue(v)) {
            _selected[i] = 1;
            ++_selectedNodes;
        }
        if (labels) {
            const std::string& text = labels->getNodeValue(v);
            if (!text.empty()) {
                if (_labels.empty())
                    _labels.resize(n);
                _labels[i] = QString::fromStdString(text);
                ++_labelCount;
            }
        }
    }
    _maxSize = n ? *std::max_element(_size.begin(), _size.end()) : 0.0f;

    const std::size_t kept = _edges.size();
    _edgeColor.assign(kept, defaultEdgeColor);
    _edgeSelected.assign(kept, 0);
    _selectedEdges = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        if (colors)
            _edgeColor[i] = toRgb(colors->getEdgeValue(_edges[i]));
        if (selection && selection->getEdgeValue(_edges[i])) {
            _edgeSelected[i] = 1;
            ++_selectedEdges;
        }
    }

    if (!geometryKept)
        buildIndex();
}

void NodeLinkSnapshot::buildIndex()
{
    ++_indexBuilds;
    _indexValid = true;
    const std::size_t n = _x.size();
    _nodeCellStart.clear();
    _nodeCells.clear();
    _edgeCellStart.clear();
    _edgeCells.clear();
    _longEdges.clear();
    _edgeMarginX = _edgeMarginY = 0;
    if (!n) {
        _cellsX = _cellsY = 0;
        return;
    }

    double w = _bounds.x1 - _bounds.x0, h = _bounds.y1 - _bounds.y0;
    double extent = std::max(w, h);
    if (extent <= 0)
        extent = 1;
    w = std::max(w, extent * 1e-3);
    h = std::max(h, extent * 1e-3);
    const double cells = std::max(1.0, double(n) / nodesPerCell);
    _cellsX = std::clamp(int(std::lround(std::sqrt(cells * w / h))), 1, maxCellsPerSide);
    _cellsY = std::clamp(int(std::ceil(cells / _cellsX)), 1, maxCellsPerSide);
    _cellW = w / _cellsX;
    _cellH = h / _cellsY;
    const std::size_t cellCount = std::size_t(_cellsX) * std::size_t(_cellsY);

    auto cellOf = [this](double x, double y) {
        const int cx = std::clamp(int((x - _bounds.x0) / _cellW), 0, _cellsX - 1);
        const int cy = std::clamp(int((y - _bounds.y0) / _cellH), 0, _cellsY - 1);
        return std::size_t(cy) * std::size_t(_cellsX) + std::size_t(cx);
    };

    std::vector<std::uint32_t> nodeCell(n);
    _nodeCellStart.assign(cellCount + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        nodeCell[i] = std::uint32_t(cellOf(_x[i], _y[i]));
        ++_nodeCellStart[nodeCell[i] + 1];
    }
    std::partial_sum(_nodeCellStart.begin(), _nodeCellStart.end(), _nodeCellStart.begin());
    _nodeCells.resize(n);
    {
        std::vector<std::uint32_t> fill(_nodeCellStart.begin(), _nodeCellStart.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
            _nodeCells[fill[nodeCell[i]]++] = std::uint32_t(i);
    }

    const std::size_t m = _source.size();
    std::vector<std::uint32_t> edgeCell(m, UINT32_MAX);
    _edgeCellStart.assign(cellCount + 1, 0);
    for (std::size_t e = 0; e < m; ++e) {
        const double xs = _x[_source[e]], ys = _y[_source[e]];
        const double xt = _x[_target[e]], yt = _y[_target[e]];
        const double dx = std::abs(xt - xs), dy = std::abs(yt - ys);
        if (dx <= 2 * _cellW && dy <= 2 * _cellH) {
            edgeCell[e] = std::uint32_t(cellOf((xs + xt) / 2, (ys + yt) / 2));
            ++_edgeCellStart[edgeCell[e] + 1];
            _edgeMarginX = std::max(_edgeMarginX, dx / 2);
            _edgeMarginY = std::max(_edgeMarginY, dy / 2);
        } else {
            _longEdges.push_back(std::uint32_t(e));
        }
    }
    std::partial_sum(_edgeCellStart.begin(), _edgeCellStart.end(), _edgeCellStart.begin());
    _edgeCells.resize(m - _longEdges.size());
    {
        std::vector<std::uint32_t> fill(_edgeCellStart.begin(), _edgeCellStart.end() - 1);
        for (std::size_t e = 0; e < m; ++e) {
            if (edgeCell[e] != UINT32_MAX)
                _edgeCells[fill[edgeCell[e]]++] = std::uint32_t(e);
        }
    }
}

void NodeLinkSnapshot::cellRange(const GraphBox& box, int& cx0, int& cy0, int& cx1, int& cy1) const
{
    cx0 = std::clamp(int(std::floor((box.x0 - _bounds.x0) / _cellW)), 0, _cellsX - 1);
    cx1 = std::clamp(int(std::floor((box.x1 - _bounds.x0) / _cellW)), 0, _cellsX - 1);
    cy0 = std::clamp(int(std::floor((box.y0 - _bounds.y0) / _cellH)), 0, _cellsY - 1);
    cy1 = std::clamp(int(std::floor((box.y1 - _bounds.y0) / _cellH)), 0, _cellsY - 1);
}

void NodeLinkSnapshot::nodesNear(const GraphBox& box, std::vector<std::uint32_t>& out) const
{
    out.clear();
    if (_x.empty() || box.isEmpty() || !box.intersects(_bounds))
        return;
    if (box.x0 <= _bounds.x0 && box.y0 <= _bounds.y0 && box.x1 >= _bounds.x1 && box.y1 >= _bounds.y1) {
        out.resize(_x.size());
        std::iota(out.begin(), out.end(), 0u);
        return;
    }
    int cx0, cy0, cx1, cy1;
    cellRange(box, cx0, cy0, cx1, cy1);
    for (int cy = cy0; cy <= cy1; ++cy) {
        const std::size_t row = std::size_t(cy) * std::size_t(_cellsX);
        out.insert(out.end(), _nodeCells.begin() + _nodeCellStart[row + cx0],
                   _nodeCells.begin() + _nodeCellStart[row + cx1 + 1]);
    }
}

void NodeLinkSnapshot::edgesNear(const GraphBox& box, std::vector<std::uint32_t>& out) const
{
    out.clear();
    if (_source.empty() || box.isEmpty())
        return;
    const GraphBox loose = box.adjusted(_edgeMarginX, _edgeMarginY);
    if (!loose.intersects(_bounds))
        return;
    if (box.x0 <= _bounds.x0 && box.y0 <= _bounds.y0 && box.x1 >= _bounds.x1 && box.y1 >= _bounds.y1) {
        out.resize(_source.size());
        std::iota(out.begin(), out.end(), 0u);
        return;
    }
    int cx0, cy0, cx1, cy1;
    cellRange(loose, cx0, cy0, cx1, cy1);
    for (int cy = cy0; cy <= cy1; ++cy) {
        const std::size_t row = std::size_t(cy) * std::size_t(_cellsX);
        out.insert(out.end(), _edgeCells.begin() + _edgeCellStart[row + cx0],
                   _edgeCells.begin() + _edgeCellStart[row + cx1 + 1]);
    }
    for (const std::uint32_t e : _longEdges) {
        const double xs = _x[_source[e]], ys = _y[_source[e]];
        const double xt = _x[_target[e]], yt = _y[_target[e]];
        const GraphBox extent{std::min(xs, xt), std::min(ys, yt), std::max(xs, xt), std::max(ys, yt)};
        if (extent.intersects(box))
            out.push_back(e);
    }
}

} // namespace kvo
