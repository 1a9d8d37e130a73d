/*
 * Copies a graph into flat columns, one entry per node or kept edge, and answers which of them lie
 * near a box. read() compares the structure id and each property's pointer and values id with
 * those of the read before and refills the columns that differ. Geometry goes first, because the
 * other columns are indexed by its node and edge lists, and bind() goes last, because it caches
 * raw pointers into whatever vectors are then in place. A changed column is replaced by a new
 * vector rather than written to, so holders of the old one keep consistent data. nodesNear() and
 * edgesNear() query a uniform grid built with the geometry.
 */
#include "NodeLinkSnapshot.h"

#include "Graph.h"
#include "NodeLinkTasks.h"

#include <QThread>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

namespace kvo {

namespace {

// qRgb() sets alpha to 255, so elements without a color property are opaque whatever alpha the
// default Color carries; toRgb() keeps the alpha of colors that are read.
const QRgb defaultNodeColor = qRgb(Color::nodeDefault().r, Color::nodeDefault().g, Color::nodeDefault().b);
const QRgb defaultEdgeColor = qRgb(Color::edgeDefault().r, Color::edgeDefault().g, Color::edgeDefault().b);
const int maxCellsPerSide = 2048;
// An average used to choose the cell count, not a limit: clustered nodes can fill one cell far
// beyond it.
const double nodesPerCell = 4;
// Long edges tested on all threads from this many.
const std::size_t parallelLongEdges = 262144;

QRgb toRgb(const Color& c)
{
    return qRgba(c.r, c.g, c.b, c.a);
}

// One NaN or infinite coordinate would spoil the bounds and with them the size of the cells. A NaN
// would also make readGeometry() see a change at each read, since NaN never equals itself.
double finiteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// Cell of a position v cells from the grid's first, within [0, cells). NaN and values beyond an
// int (a query box far outside, extents that overflowed) are kept out of the conversion, where
// they are undefined.
int cellIndex(double v, int cells)
{
    // A position on the far border belongs to the last cell: with 10 cells, 10.0 gives 9. NaN
    // fails the first comparison and gives 0.
    return v >= 0 ? (v < cells ? int(v) : cells - 1) : 0;
}

} // namespace

// One shared instance, so that readGeometry() can tell by its address a snapshot that has read
// nothing from one that read a graph without nodes.
std::shared_ptr<const NodeLinkSnapshot::Geometry> NodeLinkSnapshot::emptyGeometry()
{
    static const std::shared_ptr<const Geometry> empty = std::make_shared<Geometry>();
    return empty;
}

// Resets the read and build counters too, which is why read() saves them around its call.
void NodeLinkSnapshot::clear()
{
    *this = NodeLinkSnapshot();
}

// Returns a reference, hence the static empty string for the case without texts. When there are
// texts, i must be below the node count; it is not checked.
const QString& NodeLinkSnapshot::label(std::size_t i) const
{
    static const QString none;
    return _labels && !_labels->empty() ? (*_labels)[i] : none;
}

// Equal contents keep the old vector and its address, and the new one is dropped. Otherwise a new
// shared vector takes its place, and whoever still holds the old one is not disturbed.
template <typename T>
void NodeLinkSnapshot::keepOrTake(Column<T>& column, std::vector<T>&& values)
{
    if (column && *column == values)
        return;
    column = std::make_shared<const std::vector<T>>(std::move(values));
}

// Has to run after any column or the geometry is replaced, or these pointers would refer to
// vectors that may be gone. A column that was never filled gives null.
void NodeLinkSnapshot::bind()
{
    _nodeCount = _g->nodes.size();
    _edgeCount = _g->edges.size();
    _xs = _g->x.data();
    _ys = _g->y.data();
    _sources = _g->source.data();
    _targets = _g->target.data();
    // Null tells that the graph has no loops and no parallel edges: computeBends() then leaves the
    // column empty.
    _bends = _g->bend.empty() ? nullptr : _g->bend.data();
    _sizes = _size ? _size->data() : nullptr;
    _colors = _color ? _color->data() : nullptr;
    _selections = _selected ? _selected->data() : nullptr;
    _edgeColors = _edgeColor ? _edgeColor->data() : nullptr;
    _edgeSelections = _edgeSelected ? _edgeSelected->data() : nullptr;
}

// Counts capacity rather than size, as that is what the vectors hold allocated.
std::size_t NodeLinkSnapshot::memoryBytes() const
{
    const auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    std::size_t total = bytes(_g->nodes) + bytes(_g->edges) + bytes(_g->x) + bytes(_g->y) + bytes(_g->source)
                        + bytes(_g->target) + bytes(_g->nodeCellStart) + bytes(_g->nodeCells)
                        + bytes(_g->edgeCellStart) + bytes(_g->edgeCells) + bytes(_g->longEdges)
                        + bytes(_g->bend) + bytes(_g->loops) + bytes(_g->longBoxes)
                        + bytes(_g->longShapes);
    // One test is enough for the five columns: the first read of a graph fills them all, and
    // clear() drops them together.
    if (_size)
        total += bytes(*_size) + bytes(*_color) + bytes(*_selected) + bytes(*_edgeColor) + bytes(*_edgeSelected);
    // A flat 32 bytes is added per non-empty label, whatever its length, so the total is an
    // estimate.
    if (_labels)
        total += bytes(*_labels) + std::size_t(_labelCount) * 32;
    return total;
}

void NodeLinkSnapshot::read(const Graph* graph)
{
    if (!graph) {
        // The counters go on counting when the graph is taken away; clear() alone would restart
        // them at zero.
        const unsigned int builds = _indexBuilds, reads = _geometryReads, selectionReads = _selectionReads;
        clear();
        _indexBuilds = builds;
        _geometryReads = reads;
        _selectionReads = selectionReads;
        return;
    }
    // Only read access: getProperty<P>() would create missing properties and notify.
    Source source;
    source.graph = graph;
    source.structure = graph->elementsId();
    const char* const names[] = {"position", "size", "color", "selection", "label"};
    for (int k = 0; k < Source::count; ++k) {
        source.properties[k] = graph->getProperty(names[k]);
        // A missing property is recorded as a null pointer with values id 0, so its later
        // appearance shows up as a changed pointer.
        source.values[k] = source.properties[k] ? source.properties[k]->valuesId() : 0;
    }
    // The same graph with the same elements: only columns whose property is another or whose
    // values changed are read again (a selection made, or its property added, on a graph of
    // millions of elements).
    const bool same = _source.graph == graph && _source.structure == source.structure;
    // The pointer catches a property replaced by another, the values id one edited in place. When
    // the elements differ everything counts as changed, since the indices of the columns may now
    // mean other nodes and edges.
    const auto changed = [&](int k) {
        return !same || source.properties[k] != _source.properties[k] || source.values[k] != _source.values[k];
    };

    const bool geometry = changed(Source::position);
    if (geometry)
        readGeometry(graph, dynamic_cast<const LayoutProperty*>(source.properties[Source::position]));
    // Sizes are read again with the geometry even if their property is unchanged, because the
    // automatic size comes from the bounds and the node count.
    if (geometry || changed(Source::size))
        readSizes(source.properties[Source::size]);
    if (changed(Source::color))
        readColors(dynamic_cast<const ColorProperty*>(source.properties[Source::color]));
    if (changed(Source::selection)) {
        const auto* selection = dynamic_cast<const BooleanProperty*>(source.properties[Source::selection]);
        // A node or two selected on a graph of millions: only those are looked at. So too when
        // the selection is new where there was none (the columns hold no selected element): what
        // was set since it was made, unless it was made selecting everything.
        const PropertyInterface* was = _source.properties[Source::selection];
        bool update = false;
        if (same && selection && source.properties[Source::selection] == was)
            update = updateSelection(graph, selection, _selectionMark);
        else if (same && selection && !was && _selectedNodes == 0 && _selectedEdges == 0 && !selection->getNodeDefaultValue()
                 && !selection->getEdgeDefaultValue())
            update = updateSelection(graph, selection, selection->creationMark());
        // updateSelection() answers false when it cannot or should not work from the changes
        // alone; the whole property is then read, and a null one clears the selection.
        if (!update)
            readSelection(selection);
        // Taken once the columns are up to date, so that the next update starts from the changes
        // made after this read.
        _selectionMark = selection ? selection->journalMark() : PropertyMark();
    }
    if (changed(Source::label))
        readLabels(dynamic_cast<const StringProperty*>(source.properties[Source::label]));
    // Stored only now: changed() and readGeometry() compare against the previous source until
    // here.
    _source = source;
    bind();
}

// Tells whether positions, sizes and structure are still those last read, without reading any
// values. Colors, selection and labels may have changed even when it returns true.
bool NodeLinkSnapshot::geometryCurrent(const Graph* graph) const
{
    if (!graph || graph != _source.graph || graph->elementsId() != _source.structure)
        return false;
    for (const int k : {int(Source::position), int(Source::size)}) {
        const PropertyInterface* property = graph->getProperty(k == Source::position ? "position" : "size");
        // Two null pointers are equal and count as current; the values id is asked only of a
        // property that exists.
        if (property != _source.properties[k] || (property && property->valuesId() != _source.values[k]))
            return false;
    }
    return true;
}

// Builds a complete new Geometry beside the current one and swaps it in only if something differs.
// Rewriting positions with equal values thus counts as a read but does not rebuild the grid.
void NodeLinkSnapshot::readGeometry(const Graph* graph, const LayoutProperty* layout)
{
    ++_geometryReads;
    const std::vector<node>& nodes = graph->nodes();
    const std::vector<edge>& edges = graph->edges();
    const std::size_t n = nodes.size();
    const std::size_t m = edges.size();

    auto geometry = std::make_shared<Geometry>();
    std::vector<double>& xs = geometry->x;
    std::vector<double>& ys = geometry->y;
    xs.resize(n);
    ys.resize(n);
    unsigned int maxId = 0;
    for (std::size_t i = 0; i < n; ++i)
        maxId = std::max(maxId, nodes[i].id);
    // A direct table from node id to index: ids 3 and 7 give 8 entries, of which six stay
    // UINT32_MAX. Its memory follows the largest id, not the number of nodes.
    std::vector<std::uint32_t> indexOfId(n ? std::size_t(maxId) + 1 : 0, UINT32_MAX);
    // This radius puts neighbours about one unit apart on the circle: 100 nodes give 15.9. Up to 6
    // nodes get the minimum of 1.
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
    std::vector<std::uint32_t>& sources = geometry->source;
    std::vector<std::uint32_t>& targets = geometry->target;
    sources.reserve(m);
    targets.reserve(m);
    std::vector<edge>& keptEdges = geometry->edges;
    keptEdges.reserve(m);
    for (const edge e : edges) {
        const auto [s, t] = graph->ends(e);
        const std::uint32_t si = s.id < indexOfId.size() ? indexOfId[s.id] : UINT32_MAX;
        const std::uint32_t ti = t.id < indexOfId.size() ? indexOfId[t.id] : UINT32_MAX;
        // An edge with an end outside the node list is dropped, so that sources and targets are
        // valid indices throughout. The edge columns follow keptEdges from here on.
        if (si == UINT32_MAX || ti == UINT32_MAX)
            continue;
        sources.push_back(si);
        targets.push_back(ti);
        keptEdges.push_back(e);
    }
    geometry->nodes = nodes;
    geometry->directed = graph->isDirected();
    // Which edges bend depends on the structure alone: a moved node keeps them.
    if (_source.graph == graph && _source.structure == graph->elementsId() && _g->directed == geometry->directed
        && _g->source.size() == sources.size()) {
        geometry->bend = _g->bend;
        geometry->loops = _g->loops;
        geometry->loopRanks = _g->loopRanks;
    } else {
        geometry->computeBends();
    }

    // The address test makes even a graph without nodes replace the initial empty geometry. Loops
    // need no comparison of their own, as they follow from the sources and targets.
    const bool kept = _g != emptyGeometry() && xs == _g->x && ys == _g->y && sources == _g->source
                      && targets == _g->target && geometry->nodes == _g->nodes && keptEdges == _g->edges
                      && geometry->directed == _g->directed && geometry->bend == _g->bend;
    if (kept)
        return;
    // Spans the node centres only; neither node sizes nor the swing of curves and loops is
    // included.
    GraphBox& bounds = geometry->bounds;
    if (n) {
        const auto [minX, maxX] = std::minmax_element(xs.begin(), xs.end());
        const auto [minY, maxY] = std::minmax_element(ys.begin(), ys.end());
        bounds = GraphBox{*minX, *minY, *maxX, *maxY};
    }
    // Needs the bounds for its cells and the bends for the edge boxes, so both are set before.
    geometry->buildIndex();
    ++_indexBuilds;
    _g = std::move(geometry);
}

void NodeLinkSnapshot::readSizes(const PropertyInterface* property)
{
    const std::vector<node>& nodes = _g->nodes;
    const std::size_t n = nodes.size();
    const GraphBox& bounds = _g->bounds;
    // Without sizes, discs get a share of the space each node has on average.
    float autoSize = 1.0f;
    if (n > 1) {
        const double w = bounds.x1 - bounds.x0, h = bounds.y1 - bounds.y0;
        const double area = w * h;
        // The side of the square each node would have to itself: 100 nodes on 100 x 100 give 10,
        // hence a size of 4. Nodes on a horizontal or vertical line have no area and use the mean
        // gap instead: 11 nodes over 100 units also give 10. Nodes all at one point give 0 and
        // keep the size 1.
        const double spacing = area > 0 ? std::sqrt(area / double(n)) : std::max(w, h) / double(n - 1);
        if (spacing > 0)
            autoSize = float(0.4 * spacing);
    }
    // A property that is missing or of another type fails both casts, and the nodes keep the
    // automatic size. Negative values and non-finite doubles become 0.
    const auto* doubleSize = dynamic_cast<const DoubleProperty*>(property);
    const auto* intSize = dynamic_cast<const IntegerProperty*>(property);
    std::vector<float> size(n, autoSize);
    for (std::size_t i = 0; i < n; ++i) {
        if (doubleSize)
            size[i] = float(std::max(0.0, finiteOrZero(doubleSize->getNodeValue(nodes[i]))));
        else if (intSize)
            size[i] = float(std::max(0, intSize->getNodeValue(nodes[i])));
    }
    // Taken before the vector is moved away below.
    _maxSize = n ? *std::max_element(size.begin(), size.end()) : 0.0f;
    keepOrTake(_size, std::move(size));
}

void NodeLinkSnapshot::readColors(const ColorProperty* colors)
{
    const std::vector<node>& nodes = _g->nodes;
    const std::vector<edge>& edges = _g->edges;
    std::vector<QRgb> color(nodes.size(), defaultNodeColor);
    std::vector<QRgb> edgeColor(edges.size(), defaultEdgeColor);
    if (colors) {
        for (std::size_t i = 0; i < nodes.size(); ++i)
            color[i] = toRgb(colors->getNodeValue(nodes[i]));
        for (std::size_t i = 0; i < edges.size(); ++i)
            edgeColor[i] = toRgb(colors->getEdgeValue(edges[i]));
    }
    keepOrTake(_color, std::move(color));
    keepOrTake(_edgeColor, std::move(edgeColor));
}

// The full read: recounts both totals from zero, which updateSelection() then only adjusts.
void NodeLinkSnapshot::readSelection(const BooleanProperty* selection)
{
    ++_selectionReads;
    const std::vector<node>& nodes = _g->nodes;
    const std::vector<edge>& edges = _g->edges;
    // Bytes rather than bool, since std::vector<bool> has no data() for bind() to point at.
    std::vector<std::uint8_t> selected(nodes.size(), 0);
    std::vector<std::uint8_t> edgeSelected(edges.size(), 0);
    _selectedNodes = _selectedEdges = 0;
    if (selection) {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (selection->getNodeValue(nodes[i])) {
                selected[i] = 1;
                ++_selectedNodes;
            }
        }
        for (std::size_t i = 0; i < edges.size(); ++i) {
            if (selection->getEdgeValue(edges[i])) {
                edgeSelected[i] = 1;
                ++_selectedEdges;
            }
        }
    }
    keepOrTake(_selected, std::move(selected));
    keepOrTake(_edgeSelected, std::move(edgeSelected));
}

// Applies only the elements recorded as changed since a mark. Each refusal comes before anything
// is modified, so the caller can fall back on readSelection(). With 1 million nodes and 3 million
// edges, up to 251024 changed ids are handled here.
bool NodeLinkSnapshot::updateSelection(const Graph* graph, const BooleanProperty* selection, const PropertyMark& since)
{
    // The columns must match the present geometry in length, since single entries are patched by
    // index.
    if (!_selected || !_edgeSelected || _selected->size() != _g->nodes.size() || _edgeSelected->size() != _g->edges.size())
        return false;
    std::vector<unsigned int> nodeIds, edgeIds;
    if (!selection->changedSince(since, &nodeIds, &edgeIds))
        return false;
    // Past a share of the elements, reading them all costs no more.
    if (nodeIds.size() + edgeIds.size() > 1024 + (_g->nodes.size() + _g->edges.size()) / 16)
        return false;
    // The columns are shared with frames being drawn: a column is copied once something in it
    // differs, then changed in the copy.
    const auto update = [](Column<std::uint8_t>& column, const std::vector<unsigned int>& ids, auto&& position,
                           auto&& value, std::size_t& count) {
        std::vector<std::uint8_t> values;
        for (unsigned int id : ids) {
            const unsigned int i = position(id);
            if (i >= column->size())
                continue; // not in this graph
            const std::uint8_t now = value(id) ? 1 : 0;
            // Compares with the copy once there is one, so an id listed twice is counted once. An
            // empty vector means no copy was made yet, which is unambiguous because an index below
            // the column's size implies that the column has entries.
            if ((values.empty() ? (*column)[i] : values[i]) == now)
                continue;
            if (values.empty())
                values = *column;
            values[i] = now;
            now ? ++count : --count;
        }
        // Without a difference the column keeps its vector and its address.
        if (!values.empty())
            column = std::make_shared<const std::vector<std::uint8_t>>(std::move(values));
    };
    update(_selected, nodeIds, [graph](unsigned int id) { return graph->nodePos(node(id)); },
           [selection](unsigned int id) { return selection->getNodeValue(node(id)); }, _selectedNodes);
    update(_edgeSelected, edgeIds, [graph](unsigned int id) { return graph->edgePos(edge(id)); },
           [selection](unsigned int id) { return selection->getEdgeValue(edge(id)); }, _selectedEdges);
    return true;
}

void NodeLinkSnapshot::readLabels(const StringProperty* labels)
{
    const std::vector<node>& nodes = _g->nodes;
    std::vector<QString> texts;
    _labelCount = 0;
    if (labels) {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const std::string& text = labels->getNodeValue(nodes[i]);
            if (text.empty())
                continue;
            // Allocated at the first non-empty text, so a graph without labels stores no strings;
            // label() takes the empty vector to mean none.
            if (texts.empty())
                texts.resize(nodes.size());
            texts[i] = QString::fromStdString(text);
            ++_labelCount;
        }
    }
    keepOrTake(_labels, std::move(texts));
}

// Gives each edge of a pair of nodes its own sideways offset, as a signed share of the line's
// length, and each loop a rank at its node. A first pass looks for any loop or parallel edge and
// leaves the column empty if there is none.
void NodeLinkSnapshot::Geometry::computeBends()
{
    bend.clear();
    loops.clear();
    loopRanks = 0;
    const std::size_t n = x.size(), m = source.size();
    if (!m)
        return;
    // Edges by their lower-indexed end, in edge order; then, end by end, the edges to each
    // other end counted and ranked with a stamp per node.
    std::vector<std::uint32_t> start(n + 1, 0), order(m);
    // Counts are stored one place further on, so the running sum turns them into start offsets:
    // lower ends 0, 0 and 2 among three nodes give 0, 2, 2, 3. The edges of end a are then
    // order[start[a]] up to, but excluding, order[start[a + 1]].
    for (std::size_t e = 0; e < m; ++e)
        ++start[std::min(source[e], target[e]) + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    {
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t e = 0; e < m; ++e)
            order[fill[std::min(source[e], target[e])]++] = std::uint32_t(e);
    }
    std::vector<std::uint32_t> stamp(n, UINT32_MAX), forward(n, 0), backward(n, 0);
    bool any = false;
    for (std::size_t a = 0; a < n && !any; ++a) {
        for (std::uint32_t k = start[a]; k < start[a + 1]; ++k) {
            const std::uint32_t e = order[k];
            const std::uint32_t b = std::max(source[e], target[e]);
            // A stamp equal to a means that b was already met among this end's edges, so the pair
            // has a second edge. Stamping with a spares clearing the array for each end.
            if (b == a || (stamp[b] == a)) {
                any = true;
                break;
            }
            stamp[b] = std::uint32_t(a);
        }
    }
    if (!any)
        return;
    // Share of the length between neighbouring curves of a pair, and the most any bends.
    const double spacing = 0.25, most = 0.6;
    bend.assign(m, 0.0f);
    // Per other end of the pairs of end a: edges each way, and how many of them are ranked.
    std::fill(stamp.begin(), stamp.end(), UINT32_MAX);
    std::vector<std::uint32_t> forwardDone(n, 0), backwardDone(n, 0);
    for (std::size_t a = 0; a < n; ++a) {
        const std::uint32_t begin = start[a], end = start[a + 1];
        for (std::uint32_t k = begin; k < end; ++k) {
            const std::uint32_t e = order[k];
            const std::uint32_t b = std::max(source[e], target[e]);
            // First edge to b for this end: the counters still hold what an earlier end left
            // there.
            if (stamp[b] != a) {
                stamp[b] = std::uint32_t(a);
                forward[b] = backward[b] = forwardDone[b] = backwardDone[b] = 0;
            }
            ++(source[e] == a ? forward[b] : backward[b]);
        }
        // A second pass over the same edges, because a slot depends on how many edges the pair has
        // in all.
        for (std::uint32_t k = begin; k < end; ++k) {
            const std::uint32_t e = order[k];
            const std::uint32_t b = std::max(source[e], target[e]);
            const bool isForward = source[e] == a;
            const std::uint32_t f = forward[b], bw = backward[b], total = f + bw;
            const std::uint32_t rank = isForward ? forwardDone[b]++ : backwardDone[b]++;
            // The number of edges of this pair handled before this one, both directions together.
            const std::uint32_t ranked = forwardDone[b] + backwardDone[b] - 1;
            if (a == b) {
                // For a loop the column holds its rank, 0, 1, 2 and so on, not a share of a
                // length; a loop has no line to bend from.
                bend[e] = float(ranked);
                loops.push_back(e);
                loopRanks = std::max(loopRanks, float(total));
                continue;
            }
            if (total < 2)
                continue;
            double slot, widest;
            // Two edges a to b and one back get the slots -0.5, -1.5 and 0.5. The widest is 1.5
            // and the step stays 0.25, which gives the bends -0.125, -0.375 and 0.125.
            if (directed && f && bw) {
                // Reciprocal edges: one way on each side, so that both arrowheads show.
                slot = isForward ? -(0.5 + rank) : 0.5 + rank;
                widest = std::max(f, bw) - 0.5;
            } else {
                // Slots spread evenly about the line: three edges get -1, 0 and 1, so the middle
                // one stays straight.
                slot = double(ranked) - double(total - 1) / 2;
                widest = double(total - 1) / 2;
            }
            // The step shrinks for crowded pairs: six edges reach slot 2.5, so it becomes 0.24 and
            // the outermost bend 0.6. The widest slot is at least 0.5 here, so the division is
            // defined.
            bend[e] = float(slot * std::min(spacing, most / widest));
        }
    }
    // They were collected node by node; sorting puts them in edge order.
    std::sort(loops.begin(), loops.end());
}

GraphBox NodeLinkSnapshot::Geometry::edgeBox(std::size_t e) const
{
    const double xs = x[source[e]], ys = y[source[e]];
    const double xt = x[target[e]], yt = y[target[e]];
    GraphBox box{std::min(xs, xt), std::min(ys, yt), std::max(xs, xt), std::max(ys, yt)};
    if (!bend.empty() && bend[e] != 0) {
        // The curve stays within the line swept sideways to its apex.
        const std::uint32_t a = std::min(source[e], target[e]), b = std::max(source[e], target[e]);
        // The line turned by a right angle and scaled by the bend: from (0, 0) to (10, 0) a bend
        // of 0.25 moves the box's top to 2.5. It is taken from the lower index to the higher, not
        // from source to target, so the sign means the same side for edges of both directions.
        const double ox = -(y[b] - y[a]) * bend[e], oy = (x[b] - x[a]) * bend[e];
        box = GraphBox{std::min(box.x0, box.x0 + ox), std::min(box.y0, box.y0 + oy), std::max(box.x1, box.x1 + ox),
                       std::max(box.y1, box.y1 + oy)};
    }
    return box;
}

// Files nodes and short edges by cell, and lists long edges apart with compact boxes. Everything
// is cleared first, so that it starts from nothing whatever was there before.
void NodeLinkSnapshot::Geometry::buildIndex()
{
    const std::size_t n = x.size();
    nodeCellStart.clear();
    nodeCells.clear();
    edgeCellStart.clear();
    edgeCells.clear();
    longEdges.clear();
    longBoxes.clear();
    longShapes.clear();
    edgeMarginX = edgeMarginY = 0;
    if (!n) {
        cellsX = cellsY = 0;
        return;
    }

    // Nodes all on one horizontal or vertical line, or on one point, would give cells of zero
    // width or height and divisions by zero. The shorter side is therefore at least a thousandth
    // of the longer, and a single point counts as one unit wide.
    double w = bounds.x1 - bounds.x0, h = bounds.y1 - bounds.y0;
    double extent = std::max(w, h);
    if (extent <= 0)
        extent = 1;
    w = std::max(w, extent * 1e-3);
    h = std::max(h, extent * 1e-3);
    const double cells = std::max(1.0, double(n) / nodesPerCell);
    // Shares the cells out so that they come out nearly square: 4000 nodes on 200 x 100 want 1000
    // cells, which gives 45 columns and 23 rows.
    cellsX = std::clamp(int(std::lround(std::sqrt(cells * w / h))), 1, maxCellsPerSide);
    cellsY = std::clamp(int(std::ceil(cells / cellsX)), 1, maxCellsPerSide);
    cellW = w / cellsX;
    cellH = h / cellsY;
    const std::size_t cellCount = std::size_t(cellsX) * std::size_t(cellsY);

    auto cellOf = [this](double x, double y) {
        const int cx = cellIndex((x - bounds.x0) / cellW, cellsX);
        const int cy = cellIndex((y - bounds.y0) / cellH, cellsY);
        return std::size_t(cy) * std::size_t(cellsX) + std::size_t(cx);
    };

    std::vector<std::uint32_t> nodeCell(n);
    // Same counting scheme as in computeBends(): the nodes of cell c lie in nodeCells from
    // nodeCellStart[c] to nodeCellStart[c + 1]. Cells are numbered row by row, so neighbouring
    // cells of a row are contiguous and a query copies them in one piece.
    nodeCellStart.assign(cellCount + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        nodeCell[i] = std::uint32_t(cellOf(x[i], y[i]));
        ++nodeCellStart[nodeCell[i] + 1];
    }
    std::partial_sum(nodeCellStart.begin(), nodeCellStart.end(), nodeCellStart.begin());
    nodeCells.resize(n);
    {
        std::vector<std::uint32_t> fill(nodeCellStart.begin(), nodeCellStart.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
            nodeCells[fill[nodeCell[i]]++] = std::uint32_t(i);
    }

    const std::size_t m = source.size();
    // UINT32_MAX stays for edges that are not in the grid, the loops and the long ones; the
    // filling pass below skips them.
    std::vector<std::uint32_t> edgeCell(m, UINT32_MAX);
    edgeCellStart.assign(cellCount + 1, 0);
    for (std::size_t e = 0; e < m; ++e) {
        if (!bend.empty() && source[e] == target[e])
            continue; // in loops
        const GraphBox box = edgeBox(e);
        const double dx = box.x1 - box.x0, dy = box.y1 - box.y0;
        // A short edge is filed once, under the centre of its box, so no query finds it twice. The
        // margins record the largest half box; the limit of two cells keeps them within one cell,
        // and so the widening in edgesNear() small.
        if (dx <= 2 * cellW && dy <= 2 * cellH) {
            edgeCell[e] = std::uint32_t(cellOf((box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2));
            ++edgeCellStart[edgeCell[e] + 1];
            edgeMarginX = std::max(edgeMarginX, dx / 2);
            edgeMarginY = std::max(edgeMarginY, dy / 2);
        } else {
            longEdges.push_back(std::uint32_t(e));
            // Converting to float may round inwards and lose an edge that just touches a query
            // box, so each side is moved to the next float outwards when needed.
            const auto down = [](double v) {
                const float f = float(v);
                return double(f) > v ? std::nextafter(f, -HUGE_VALF) : f;
            };
            const auto up = [](double v) {
                const float f = float(v);
                return double(f) < v ? std::nextafter(f, HUGE_VALF) : f;
            };
            longBoxes.push_back({down(box.x0), down(box.y0), up(box.x1), up(box.y1)});
            const double dxLine = x[target[e]] - x[source[e]], dyLine = y[target[e]] - y[source[e]];
            // A straight line is one of its box's two diagonals, and this records which. Swapping
            // source and target flips both signs and gives the same answer, except for horizontal
            // and vertical lines, whose two diagonals coincide.
            longShapes.push_back(!bend.empty() && bend[e] != 0 ? Bent
                                 : (dxLine >= 0) == (dyLine >= 0) ? Rising
                                                                  : Falling);
        }
    }
    // A few float steps at the largest coordinate: each corner of a box moved outwards by at most
    // that much. Infinite for coordinates beyond a float, which then keeps every box.
    const double largest = std::max({std::abs(bounds.x0), std::abs(bounds.x1), std::abs(bounds.y0), std::abs(bounds.y1)});
    // With coordinates up to 1000 this is about 0.0005. The tiny constant keeps it above zero when
    // all nodes are at the origin.
    longSlack = largest < 1e38 ? 4 * largest * double(FLT_EPSILON) + 1e-30 : HUGE_VAL;
    std::partial_sum(edgeCellStart.begin(), edgeCellStart.end(), edgeCellStart.begin());
    edgeCells.resize(edgeCellStart.back());
    {
        std::vector<std::uint32_t> fill(edgeCellStart.begin(), edgeCellStart.end() - 1);
        for (std::size_t e = 0; e < m; ++e) {
            if (edgeCell[e] != UINT32_MAX)
                edgeCells[fill[edgeCell[e]]++] = std::uint32_t(e);
        }
    }
}

// Both ends are included and clamped to the grid. A box wholly outside would get border cells, so
// callers test for intersection with the bounds first.
void NodeLinkSnapshot::Geometry::cellRange(const GraphBox& box, int& cx0, int& cy0, int& cx1, int& cy1) const
{
    cx0 = cellIndex((box.x0 - bounds.x0) / cellW, cellsX);
    cx1 = cellIndex((box.x1 - bounds.x0) / cellW, cellsX);
    cy0 = cellIndex((box.y0 - bounds.y0) / cellH, cellsY);
    cy1 = cellIndex((box.y1 - bounds.y0) / cellH, cellsY);
}

// Returns candidates by centre: whole cells are taken, so some nodes may lie outside the box, and
// a node whose disc alone reaches in may be missing unless the caller widens the box.
void NodeLinkSnapshot::nodesNear(const GraphBox& box, std::vector<std::uint32_t>& out) const
{
    out.clear();
    if (_g->x.empty() || box.isEmpty() || !box.intersects(_g->bounds))
        return;
    // The box covers all centres, so the grid is skipped. The indices then come out in ascending
    // order, whereas the grid gives them cell by cell.
    if (box.x0 <= _g->bounds.x0 && box.y0 <= _g->bounds.y0 && box.x1 >= _g->bounds.x1 && box.y1 >= _g->bounds.y1) {
        out.resize(_g->x.size());
        std::iota(out.begin(), out.end(), 0u);
        return;
    }
    int cx0, cy0, cx1, cy1;
    _g->cellRange(box, cx0, cy0, cx1, cy1);
    for (int cy = cy0; cy <= cy1; ++cy) {
        const std::size_t row = std::size_t(cy) * std::size_t(_g->cellsX);
        // The end is the start of the cell after cx1; the extra last entry of the table makes that
        // valid for the final cell too.
        out.insert(out.end(), _g->nodeCells.begin() + _g->nodeCellStart[row + cx0],
                   _g->nodeCells.begin() + _g->nodeCellStart[row + cx1 + 1]);
    }
}

// Collects from three places: the grid for short edges, the list of long ones, and the loops.
// Unlike nodesNear() it does not give up when the box misses the bounds, since curves and loops
// can reach beyond the node centres.
void NodeLinkSnapshot::edgesNear(const GraphBox& box, std::vector<std::uint32_t>& out, double loopReach) const
{
    out.clear();
    if (_g->source.empty() || box.isEmpty())
        return;
    if (box.x0 <= _g->bounds.x0 && box.y0 <= _g->bounds.y0 && box.x1 >= _g->bounds.x1 && box.y1 >= _g->bounds.y1) {
        out.resize(_g->source.size());
        std::iota(out.begin(), out.end(), 0u);
        return;
    }
    // Short edges are filed by their centre, so one that reaches into the box may be filed up to a
    // margin away from it.
    const GraphBox loose = box.adjusted(_g->edgeMarginX, _g->edgeMarginY);
    if (loose.intersects(_g->bounds)) {
        int cx0, cy0, cx1, cy1;
        _g->cellRange(loose, cx0, cy0, cx1, cy1);
        for (int cy = cy0; cy <= cy1; ++cy) {
            const std::size_t row = std::size_t(cy) * std::size_t(_g->cellsX);
            out.insert(out.end(), _g->edgeCells.begin() + _g->edgeCellStart[row + cx0],
                       _g->edgeCells.begin() + _g->edgeCellStart[row + cx1 + 1]);
        }
    }
    // The long edges of a large graph (most of a hairball's) are tested on all threads, each
    // task a run of them, the runs appended in order.
    const std::size_t longCount = _g->longEdges.size();
    // A line whose box meets the box asked for may still pass beside it: it misses it when the
    // four corners (moved out by the slack) lie on one side of the box's diagonal it runs along.
    const GraphBox wide = box.adjusted(_g->longSlack, _g->longSlack);
    const auto test = [&](std::size_t begin, std::size_t end, std::vector<std::uint32_t>& found) {
        for (std::size_t k = begin; k < end; ++k) {
            const Geometry::FloatBox& b = _g->longBoxes[k];
            if (!(b.x0 <= box.x1 && box.x0 <= b.x1 && b.y0 <= box.y1 && box.y0 <= b.y1))
                continue;
            const std::uint8_t shape = _g->longShapes[k];
            // A curve leaves the diagonal, so for bent edges the box test alone decides.
            if (shape != Geometry::Bent) {
                const double ya = shape == Geometry::Rising ? b.y0 : b.y1, dx = double(b.x1) - b.x0;
                const double dy = (shape == Geometry::Rising ? double(b.y1) : double(b.y0)) - ya;
                // The sign tells on which side of the line a point lies. For a line from (0, 0) to
                // (10, 10) and a box from (6, 1) to (8, 3) the corners give 50, 30, 70 and 50: all
                // positive, so the edge is skipped although the boxes overlap.
                const auto side = [&](double px, double py) { return dy * (px - b.x0) - dx * (py - ya); };
                const double s0 = side(wide.x0, wide.y0), s1 = side(wide.x0, wide.y1);
                const double s2 = side(wide.x1, wide.y0), s3 = side(wide.x1, wide.y1);
                if ((s0 > 0 && s1 > 0 && s2 > 0 && s3 > 0) || (s0 < 0 && s1 < 0 && s2 < 0 && s3 < 0))
                    continue;
            }
            found.push_back(_g->longEdges[k]);
        }
    };
    const int threads = longCount >= parallelLongEdges ? std::max(1, QThread::idealThreadCount()) : 1;
    if (threads <= 1) {
        test(0, longCount, out);
    } else {
        const int runs = 4 * threads;
        // This thread's lists, named by a reference: inside the tasks the thread_local itself
        // would be each pool thread's own.
        thread_local std::vector<std::vector<std::uint32_t>> lists;
        // The lists keep their capacity for this thread's next query. They are resized before the
        // tasks start, because growing the outer vector later would move lists in use.
        std::vector<std::vector<std::uint32_t>>& found = lists;
        if (found.size() < std::size_t(runs))
            found.resize(std::size_t(runs));
        runTasks(runs, threads, [&](int run) {
            // Each run writes only to its own list. Bounds computed this way meet without gap or
            // overlap: 10 edges in 4 runs split at 0, 2, 5, 7 and 10.
            found[std::size_t(run)].clear();
            test(longCount * std::size_t(run) / std::size_t(runs), longCount * std::size_t(run + 1) / std::size_t(runs),
                 found[std::size_t(run)]);
        });
        std::size_t total = out.size();
        for (int run = 0; run < runs; ++run)
            total += found[std::size_t(run)].size();
        out.reserve(total);
        for (int run = 0; run < runs; ++run)
            out.insert(out.end(), found[std::size_t(run)].begin(), found[std::size_t(run)].end());
    }
    // Loops are tested by their node's centre, with the box widened by the reach the caller gives,
    // since their extent on the graph depends on the camera. A negative reach counts as zero.
    const GraphBox reach = box.adjusted(std::max(0.0, loopReach), std::max(0.0, loopReach));
    for (const std::uint32_t e : _g->loops) {
        if (reach.contains(_g->x[_g->source[e]], _g->y[_g->source[e]]))
            out.push_back(e);
    }
}

} // namespace kvo
