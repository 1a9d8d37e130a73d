/*
 * Keeps a hierarchy of graphs: the root holds edge ends, adjacency, properties, the undo log and
 * the observers, while each graph has its own membership lists. A typical change calls
 * aboutToChange(), edits the lists through small primitives, logs a reversal while recording, and
 * ends in changed(), which issues new ids and tells or defers observers. Insertions run from the
 * root downwards and edge removals from the deepest sub-graph upwards, so a sub-graph's elements
 * stay elements of its parent. push() marks a place in the log, and pop() unwinds to it newest
 * first, an order the reversals depend on.
 */
#include "Graph.h"

#include "GraphPrivate.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>

namespace kvo {

GraphObserver::~GraphObserver() = default;

// ---- membership primitives -------------------------------------------------------------

void Graph::Private::insertNode(node n)
{
    // nodePos is indexed by id and holds the position in nodes, with UINT_MAX for ids that are not
    // members. Adding id 7 to an empty sub-graph grows it to 8 entries, the first seven UINT_MAX.
    if (n.id >= nodePos.size())
        nodePos.resize(std::size_t(n.id) + 1, UINT_MAX);
    nodePos[n.id] = unsigned(nodes.size());
    nodes.push_back(n);
}

// Removes in constant time by moving the last node into the gap, so the order of nodes is not
// kept. Erasing 4 from 4, 9, 2 leaves 2, 9 and returns position 0, which restoreNode() needs to
// reverse the move.
unsigned int Graph::Private::eraseNode(node n)
{
    const unsigned int pos = nodePos[n.id];
    const node last = nodes.back();
    nodes[pos] = last;
    nodePos[last.id] = pos;
    nodes.pop_back();
    // Has to come after the write for last: when n is itself the last node, both lines set the
    // same entry and this one must win.
    nodePos[n.id] = UINT_MAX;
    return pos;
}

// Exact inverse of eraseNode(), provided the list is as that call left it: restoring 4 at position
// 0 of 2, 9 sends 2 back to the end and gives 4, 9, 2 again.
void Graph::Private::restoreNode(node n, unsigned int pos)
{
    // The erased node was the last one, so nothing was moved into its place.
    if (pos == nodes.size()) {
        nodePos[n.id] = pos;
        nodes.push_back(n);
        return;
    }
    const node moved = nodes[pos];
    nodePos[moved.id] = unsigned(nodes.size());
    nodes.push_back(moved);
    nodes[pos] = n;
    nodePos[n.id] = pos;
}

// Undoes insertNode(). It may only run while n is still at the end, which holds because later
// changes have been undone by then.
void Graph::Private::dropLastNode(node n)
{
    Q_ASSERT(!nodes.empty() && nodes.back() == n);
    nodes.pop_back();
    nodePos[n.id] = UINT_MAX;
}

void Graph::Private::insertEdge(edge e)
{
    if (e.id >= edgePos.size())
        edgePos.resize(std::size_t(e.id) + 1, UINT_MAX);
    edgePos[e.id] = unsigned(edges.size());
    edges.push_back(e);
}

// Same swap with the last element as eraseNode(), on this graph's edge list only; adjacency and
// ends are left to the caller.
unsigned int Graph::Private::eraseEdge(edge e)
{
    const unsigned int pos = edgePos[e.id];
    const edge last = edges.back();
    edges[pos] = last;
    edgePos[last.id] = pos;
    edges.pop_back();
    edgePos[e.id] = UINT_MAX;
    return pos;
}

void Graph::Private::restoreEdge(edge e, unsigned int pos)
{
    if (pos == edges.size()) {
        edgePos[e.id] = pos;
        edges.push_back(e);
        return;
    }
    const edge moved = edges[pos];
    edgePos[moved.id] = unsigned(edges.size());
    edges.push_back(moved);
    edges[pos] = e;
    edgePos[e.id] = pos;
}

void Graph::Private::dropLastEdge(edge e)
{
    Q_ASSERT(!edges.empty() && edges.back() == e);
    edges.pop_back();
    edgePos[e.id] = UINT_MAX;
}

// ---- logged changes --------------------------------------------------------------------

unsigned long long newContentId()
{
    // Atomic and shared by the whole process, so two graphs, even on different threads, never
    // receive the same id.
    static std::atomic<unsigned long long> next{1};
    return next++;
}

// Gives the root new ids according to what changed. content moves every time, structure unless
// only values changed, and elements only when the set of nodes or edges is affected too: a rename
// calls changed(false, false) and leaves elements as it was.
void Graph::Private::changed(bool valuesOnly, bool elements)
{
    RootData* r = rootData();
    ++r->changes;
    r->content = newContentId();
    if (!valuesOnly)
        r->structure = newContentId();
    if (!valuesOnly && elements)
        r->elements = newContentId();
    // Returns before pending is set, so an observer added later during a hold is not told of
    // changes made before it came.
    if (r->observers.empty())
        return;
    if (r->hold > 0) {
        r->pending = true;
        return;
    }
    notifyObservers();
}

// Runs each callback handed to beforeNextChange() once and forgets it. Those registered while the
// loop runs land in the emptied list and wait for the next call.
void Graph::Private::settleReaders()
{
    // Taken first: a settle may register another reader.
    std::vector<std::function<void()>> settles;
    settles.swap(rootData()->beforeChange);
    for (const std::function<void()>& settle : settles)
        settle();
}

void Graph::Private::notifyObservers()
{
    RootData* r = rootData();
    // Cleared before the calls, so a change an observer makes under a hold of its own can set it
    // again.
    r->pending = false;
    // A count and not a flag, because an observer that changes the graph starts a nested round.
    ++r->notifying;
    // Indexing, not iterators: an observer may add or remove observers while it is told.
    for (std::size_t i = 0; i < r->observers.size(); ++i) {
        if (GraphObserver* o = r->observers[i])
            o->graphChanged(root);
    }
    // Removed observers leave null slots while a round is running. Only the outermost round may
    // close the gaps, since the outer loops still index the same vector.
    if (--r->notifying == 0 && r->observersDirty) {
        r->observers.erase(std::remove(r->observers.begin(), r->observers.end(), nullptr), r->observers.end());
        r->observersDirty = false;
    }
}

void Graph::Private::addNodeLogged(node n)
{
    insertNode(n);
    if (recording())
        log([this, n] { dropLastNode(n); });
}

void Graph::Private::addEdgeLogged(edge e)
{
    insertEdge(e);
    if (recording())
        log([this, e] { dropLastEdge(e); });
}

// Takes e out of this graph and everything below it. Sub-graphs go first, so their log entries are
// older than this graph's and undo puts the edge back here before it returns to them.
void Graph::Private::removeEdgeHere(edge e)
{
    if (!hasEdge(e))
        return;
    for (Graph* sub : subs)
        sub->d->removeEdgeHere(e);

    // A sub-graph has only membership to give up; the ends and adjacency belong to the root and
    // stay, as the edge still exists there.
    if (q != root) {
        const unsigned int pos = eraseEdge(e);
        if (recording())
            log([this, e, pos] { restoreEdge(e, pos); });
        return;
    }

    RootData* r = rd.get();
    const auto [s, t] = r->ends[e.id];
    // Returns the index at which e stood, so that undo can put it back there and the order of the
    // incident edges survives.
    auto detach = [&](node n) -> unsigned int {
        AdjList& adj = r->adjacency[n.id];
        const unsigned int at = unsigned(std::find(adj.begin(), adj.end(), e) - adj.begin());
        adj.erase(at);
        return at;
    };
    const unsigned int atSource = detach(s);
    // A self-loop is listed once in its node's adjacency, so there is no second entry to detach;
    // UINT_MAX tells the undo step so.
    const unsigned int atTarget = s == t ? UINT_MAX : detach(t);
    const unsigned int pos = eraseEdge(e);
    if (recording()) {
        // s and t are structured bindings, which cannot be captured by plain name before C++20,
        // hence the explicit copies.
        log([this, e, s = s, t = t, atSource, atTarget, pos] {
            RootData* r = rd.get();
            if (atTarget != UINT_MAX)
                r->adjacency[t.id].insert(atTarget, e);
            r->adjacency[s.id].insert(atSource, e);
            restoreEdge(e, pos);
        });
    }
}

// Edges leave before the node does. Undo runs the other way round, so the node is a member again
// by the time its edges are restored.
void Graph::Private::removeNodeHere(node n)
{
    if (!hasNode(n))
        return;
    RootData* r = rootData();
    // Copy: removing edges changes the adjacency being read.
    const std::vector<edge> incident = r->adjacency[n.id].toVector();
    // The list comes from the root and may hold edges that are not in this graph; removeEdgeHere()
    // returns at once for those.
    for (edge e : incident)
        removeEdgeHere(e);
    for (Graph* sub : subs)
        sub->d->removeNodeHere(n);
    const unsigned int pos = eraseNode(n);
    if (recording())
        log([this, n, pos] { restoreNode(n, pos); });
}

namespace {

unsigned int endId(unsigned int id) { return id; }
unsigned int endId(node n) { return n.id; }

} // namespace

// Appends many edges to the root in two passes: count how many entries each node gains, then write
// into storage prepared for them. Works for pairs of ids or of nodes through endId(). Nothing is
// checked or logged and no property is reset, so the ends must be existing nodes and rd must be
// set, which is the case on the root alone.
template <typename Ends>
void Graph::Private::addEdgesAtOnce(const std::vector<Ends>& list)
{
    RootData* r = rd.get();
    const std::size_t count = list.size();
    // Nodes are met in no order: what the loops touch a few edges ahead is fetched early.
    static constexpr std::size_t ahead = 16;
    // Count first so that each adjacency list is allocated once.
    std::vector<unsigned int> degree(r->adjacency.size(), 0);
    for (std::size_t k = 0; k < count; ++k) {
        if (k + ahead < count) {
            __builtin_prefetch(&degree[endId(list[k + ahead].first)], 1);
            __builtin_prefetch(&degree[endId(list[k + ahead].second)], 1);
        }
        const unsigned int s = endId(list[k].first), t = endId(list[k].second);
        // For the edges 0-1, 1-1 and 1-2 the counts are 1, 3 and 1: the loop adds one entry to
        // node 1, matching the single push_back below.
        ++degree[s];
        if (s != t)
            ++degree[t];
    }
    // Only nodes without any edges yet share the new block. The same emptiness test picks them in
    // the next loop, so the slices handed out add up to exactly total.
    std::size_t total = 0;
    for (std::size_t i = 0; i < degree.size(); ++i) {
        if (r->adjacency[i].empty())
            total += degree[i];
    }
    if (total) {
        // The block is owned by adjacencyBlocks, since the lists placed in it merely point into
        // it.
        r->adjacencyBlocks.emplace_back(new edge[total]);
        edge* block = r->adjacencyBlocks.back().get();
        for (std::size_t i = 0; i < degree.size(); ++i) {
            if (!degree[i])
                continue;
            if (r->adjacency[i].empty()) {
                r->adjacency[i].place(block, degree[i]);
                block += degree[i];
            } else {
                r->adjacency[i].reserve(r->adjacency[i].size() + degree[i]);
            }
        }
    }
    // Assigning an empty vector gives the memory back, which clear() would not, before the larger
    // arrays grow.
    degree = std::vector<unsigned int>();
    // Ids continue from edgePos and positions from edges, and the two differ once an edge was
    // removed: after five edges and one removal the next id is 5 but the next position is 4.
    const unsigned int first = unsigned(edgePos.size());
    const unsigned int firstPos = unsigned(edges.size());
    edges.resize(edges.size() + count);
    edgePos.resize(edgePos.size() + count, UINT_MAX);
    r->ends.resize(r->ends.size() + count);
    for (std::size_t k = 0; k < count; ++k) {
        // Two steps: the lists far ahead, then where the nearer ones write (their list is in
        // the cache by then).
        if (k + ahead < count) {
            __builtin_prefetch(&r->adjacency[endId(list[k + ahead].first)]);
            __builtin_prefetch(&r->adjacency[endId(list[k + ahead].second)]);
        }
        if (k + ahead / 2 < count) {
            __builtin_prefetch(r->adjacency[endId(list[k + ahead / 2].first)].end(), 1);
            __builtin_prefetch(r->adjacency[endId(list[k + ahead / 2].second)].end(), 1);
        }
        const unsigned int s = endId(list[k].first), t = endId(list[k].second);
        const edge e(first + unsigned(k));
        edgePos[e.id] = firstPos + unsigned(k);
        edges[firstPos + k] = e;
        r->ends[e.id] = {node(s), node(t)};
        r->adjacency[s].push_back(e);
        if (s != t)
            r->adjacency[t].push_back(e);
    }
    changed();
}

// Direct entry for id pairs. The caller answers for everything addEdges() would do first: the
// membership check, the choice of the unlogged path and resetting the properties for the new ids.
void Graph::Private::addEdgesBulk(const std::vector<std::pair<unsigned int, unsigned int>>& list)
{
    addEdgesAtOnce(list);
}

void Graph::Private::registerTree(Graph* g)
{
    rootData()->graphs[g->d->id] = g;
    for (Graph* sub : g->d->subs)
        registerTree(sub);
}

// Makes g and its descendants unfindable by id without touching the graphs themselves, so a
// detached tree can be registered again later.
void Graph::Private::unregisterTree(Graph* g)
{
    rootData()->graphs.erase(g->d->id);
    for (Graph* sub : g->d->subs)
        unregisterTree(sub);
}

// ---- Graph -----------------------------------------------------------------------------

Graph::Graph(Graph* parent, unsigned int id) : d(new Private)
{
    d->q = this;
    d->parent = parent;
    d->id = id;
    // A sub-graph shares its parent's root and gets no RootData of its own; rd being set is what
    // marks the root. Entering the new graph in subs and in the id table is left to addSubGraph().
    if (parent) {
        d->root = parent->d->root;
    } else {
        d->root = this;
        d->rd.reset(new RootData);
    }
}

Graph* Graph::newGraph()
{
    return new Graph(nullptr, 0);
}

Graph::~Graph()
{
    if (d->rd) {
        d->aboutToChange();
        RootData* r = d->rd.get();
        // Works on a copy, as an observer may well remove itself while it is being told.
        const std::vector<GraphObserver*> observers = r->observers;
        for (GraphObserver* o : observers) {
            if (o)
                o->graphDestroyed(this);
        }
        r->observers.clear();
        // The log may own detached sub-graphs and properties; they go first.
        r->log.clear();
        r->marks.clear();
    }
    // Each sub-graph deletes its own children in turn, so the whole tree goes with the root.
    for (Graph* sub : d->subs)
        delete sub;
    d->subs.clear();
}

Graph* Graph::getRoot() const { return d->root; }
Graph* Graph::getSuperGraph() const { return d->parent; }
unsigned int Graph::getId() const { return d->id; }
const std::string& Graph::getName() const { return d->name; }

void Graph::setName(const std::string& name)
{
    d->aboutToChange();
    if (d->name == name)
        return;
    // The reversal writes the field directly; going through setName() would treat the undo as
    // another change.
    if (d->recording())
        d->log([p = d.get(), old = d->name] { p->name = old; });
    d->name = name;
    d->changed(false, false);
}

bool Graph::isDirected() const { return d->rootData()->directed; }
void Graph::setDirected(bool directed)
{
    d->aboutToChange();
    // The flag changes what views draw (arrowheads, how reciprocal edges bend): a change like
    // the name's, undone by pop().
    Private* root = d->rootPrivate();
    if (root->rootData()->directed == directed)
        return;
    // The flag is known to differ from the new value here, so its old value is simply the
    // opposite.
    if (root->recording())
        root->log([root, old = !directed] { root->rootData()->directed = old; });
    root->rootData()->directed = directed;
    root->changed();
}
bool Graph::isMultigraph() const { return d->rootData()->multigraph; }
void Graph::setMultigraph(bool multigraph) { d->rootData()->multigraph = multigraph; }
const std::string& Graph::getAttributes() const { return d->rootData()->graphAttributes; }

node Graph::addNode()
{
    d->aboutToChange();
    // Nodes are created by the root alone, which gives out the ids; the new node is then added to
    // each graph on the way down to this one.
    if (!isRoot()) {
        const node n = d->root->addNode();
        addNode(n);
        return n;
    }
    RootData* r = d->rd.get();
    // The id is the length of nodePos, not the number of nodes, so ids of deleted nodes are not
    // given out again.
    const node n(unsigned(d->nodePos.size()));
    d->insertNode(n);
    r->adjacency.emplace_back();
    // Every property resets its value for the new id, which may have been in use before an undo.
    for (auto& p : r->properties)
        p.second->resetNode(n.id);
    if (d->recording()) {
        d->log([p = d.get(), n] {
            p->dropLastNode(n);
            // Ids above every surviving one can be given out again.
            p->nodePos.pop_back();
            p->rd->adjacency.pop_back();
        });
    }
    d->changed();
    return n;
}

void Graph::addNodes(unsigned int count, std::vector<node>* added)
{
    d->aboutToChange();
    if (added)
        added->reserve(added->size() + count);
    // The quick path writes no log entries, so it is open only to a root that is not recording;
    // any other case goes through addNode() one by one, under a hold so that observers are told
    // once.
    if (isRoot() && !d->recording()) {
        RootData* r = d->rd.get();
        const unsigned int first = unsigned(d->nodePos.size());
        d->nodes.reserve(d->nodes.size() + count);
        d->nodePos.reserve(d->nodePos.size() + count);
        r->adjacency.resize(r->adjacency.size() + count);
        for (unsigned int i = 0; i < count; ++i) {
            const node n(first + i);
            d->insertNode(n);
            for (auto& p : r->properties)
                p.second->resetNode(n.id);
            if (added)
                added->push_back(n);
        }
        d->changed();
        return;
    }
    holdObservers();
    for (unsigned int i = 0; i < count; ++i) {
        const node n = addNode();
        if (added)
            added->push_back(n);
    }
    unholdObservers();
}

void Graph::addEdges(const std::vector<std::pair<node, node>>& ends, std::vector<edge>* added)
{
    d->aboutToChange();
    // The quick path also needs every end to be a node of the root. The loop stops at the first
    // pair that fails, and the slow path then deals with all of them.
    bool valid = isRoot() && !d->recording();
    for (std::size_t k = 0; valid && k < ends.size(); ++k)
        valid = d->hasNode(ends[k].first) && d->hasNode(ends[k].second);
    if (!valid) {
        // One at a time, logged and checked as addEdge() does.
        holdObservers();
        if (added)
            added->reserve(added->size() + ends.size());
        for (const auto& st : ends) {
            // A rejected pair yields an invalid edge, which is still appended, so the new entries
            // of added match ends index by index.
            const edge e = addEdge(st.first, st.second);
            if (added)
                added->push_back(e);
        }
        unholdObservers();
        return;
    }
    const unsigned int first = unsigned(d->edgePos.size());
    RootData* r = d->rd.get();
    for (auto& p : r->properties) {
        for (unsigned int id = first; id < first + ends.size(); ++id)
            p.second->resetEdge(id);
    }
    d->addEdgesAtOnce(ends);
    if (added) {
        added->reserve(added->size() + ends.size());
        // The new edges received consecutive ids in the order of ends, so they can be listed
        // without asking for them.
        for (unsigned int id = first; id < first + ends.size(); ++id)
            added->push_back(edge(id));
    }
}

edge Graph::addEdge(node source, node target)
{
    d->aboutToChange();
    if (!isElement(source) || !isElement(target)) {
        qWarning("Graph::addEdge: node %u or %u is not an element of graph %u", source.id, target.id, d->id);
        return edge();
    }
    if (!isRoot()) {
        const edge e = d->root->addEdge(source, target);
        addEdge(e);
        return e;
    }
    RootData* r = d->rd.get();
    const edge e(unsigned(d->edgePos.size()));
    d->insertEdge(e);
    r->ends.emplace_back(source, target);
    r->adjacency[source.id].push_back(e);
    // A self-loop enters the adjacency once; deg() still counts it twice, by direction.
    if (source != target)
        r->adjacency[target.id].push_back(e);
    for (auto& p : r->properties)
        p.second->resetEdge(e.id);
    if (d->recording()) {
        // Popping the last entries is right only because undo runs newest first: by then e is the
        // last edge in both lists, in ends and in edgePos.
        d->log([p = d.get(), e, source, target] {
            RootData* r = p->rd.get();
            r->adjacency[source.id].pop_back();
            if (source != target)
                r->adjacency[target.id].pop_back();
            r->ends.pop_back();
            p->dropLastEdge(e);
            p->edgePos.pop_back();
        });
    }
    d->changed();
    return e;
}

void Graph::addNode(node n)
{
    d->aboutToChange();
    if (isRoot() || isElement(n))
        return;
    if (!d->root->isElement(n)) {
        qWarning("Graph::addNode: node %u is not an element of the root graph", n.id);
        return;
    }
    // Every graph between the root and this one must hold the node too.
    std::vector<Graph*> chain;
    // Collected from this graph upwards and walked in reverse, so a parent gets the node before
    // its child. Graphs that already hold it are skipped, which keeps the lists free of
    // duplicates.
    for (Graph* g = this; !g->isRoot(); g = g->d->parent)
        chain.push_back(g);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!(*it)->d->hasNode(n))
            (*it)->d->addNodeLogged(n);
    }
    d->changed();
}

void Graph::addEdge(edge e)
{
    d->aboutToChange();
    if (isRoot() || isElement(e))
        return;
    if (!d->root->isElement(e)) {
        qWarning("Graph::addEdge: edge %u is not an element of the root graph", e.id);
        return;
    }
    const auto st = d->rootData()->ends[e.id];
    // Both ends come first, so a graph that holds an edge also holds its nodes.
    addNode(st.first);
    addNode(st.second);
    std::vector<Graph*> chain;
    for (Graph* g = this; !g->isRoot(); g = g->d->parent)
        chain.push_back(g);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!(*it)->d->hasEdge(e))
            (*it)->d->addEdgeLogged(e);
    }
    d->changed();
}

// On the root this removes the node from the whole hierarchy; on a sub-graph, only from it and the
// graphs below, while its ancestors keep it.
void Graph::delNode(node n)
{
    d->aboutToChange();
    if (!isElement(n)) {
        qWarning("Graph::delNode: node %u is not an element of graph %u", n.id, d->id);
        return;
    }
    holdObservers();
    d->removeNodeHere(n);
    d->changed();
    unholdObservers();
}

void Graph::delEdge(edge e)
{
    d->aboutToChange();
    if (!isElement(e)) {
        qWarning("Graph::delEdge: edge %u is not an element of graph %u", e.id, d->id);
        return;
    }
    d->removeEdgeHere(e);
    d->changed();
}

void Graph::clear()
{
    d->aboutToChange();
    holdObservers();
    // Taking the last node each time means eraseNode() has no other node to move.
    while (!d->nodes.empty())
        d->removeNodeHere(d->nodes.back());
    d->changed();
    unholdObservers();
}

bool Graph::isElement(node n) const { return d->hasNode(n); }
bool Graph::isElement(edge e) const { return d->hasEdge(e); }
unsigned int Graph::numberOfNodes() const { return unsigned(d->nodes.size()); }
unsigned int Graph::numberOfEdges() const { return unsigned(d->edges.size()); }
const std::vector<node>& Graph::nodes() const { return d->nodes; }
const std::vector<edge>& Graph::edges() const { return d->edges; }

unsigned int Graph::nodePos(node n) const { return d->hasNode(n) ? d->nodePos[n.id] : UINT_MAX; }
unsigned int Graph::edgePos(edge e) const { return d->hasEdge(e) ? d->edgePos[e.id] : UINT_MAX; }

node Graph::source(edge e) const { return ends(e).first; }
node Graph::target(edge e) const { return ends(e).second; }

std::pair<node, node> Graph::ends(edge e) const
{
    const RootData* r = d->rootData();
    // ends keeps its entry after an edge is removed, so the length test alone would return the
    // ends of a deleted edge. Any edge of the root is answered, even one outside this graph.
    if (e.id >= r->ends.size() || !d->root->d->hasEdge(e))
        return {node(), node()};
    return r->ends[e.id];
}

// For a self-loop the answer is n itself; if n is no end of e, or e does not exist, it is an
// invalid node.
node Graph::opposite(edge e, node n) const
{
    const auto st = ends(e);
    if (st.first == n)
        return st.second;
    if (st.second == n)
        return st.first;
    return node();
}

namespace {

// Walks the edges of n that belong to g, with their direction relative to n.
template <typename F>
void forIncident(const Graph::Private* g, node n, F&& f)
{
    if (!g->hasNode(n))
        return;
    const RootData* r = g->rootData();
    // The root's adjacency lists only existing edges, so the membership test can be skipped there.
    // A sub-graph reads the same lists and has to filter them, which costs time by the node's
    // degree in the root.
    const bool isRoot = g->q == g->root;
    for (edge e : r->adjacency[n.id]) {
        if (!isRoot && !g->hasEdge(e))
            continue;
        const auto& st = r->ends[e.id];
        // Both flags are true for a self-loop, and f is still called once.
        f(e, st.first == n, st.second == n);
    }
}

} // namespace

// A node with one self-loop and one outgoing edge has degree 3: the loop counts as in and out, the
// other edge once. indeg() gives 1 and outdeg() 2, so the two always add up to this.
unsigned int Graph::deg(node n) const
{
    unsigned int count = 0;
    forIncident(d.get(), n, [&](edge, bool out, bool in) { count += unsigned(out) + unsigned(in); });
    return count;
}

unsigned int Graph::indeg(node n) const
{
    unsigned int count = 0;
    forIncident(d.get(), n, [&](edge, bool, bool in) { count += unsigned(in); });
    return count;
}

unsigned int Graph::outdeg(node n) const
{
    unsigned int count = 0;
    forIncident(d.get(), n, [&](edge, bool out, bool) { count += unsigned(out); });
    return count;
}

std::vector<edge> Graph::getInOutEdges(node n) const
{
    std::vector<edge> result;
    forIncident(d.get(), n, [&](edge e, bool, bool) { result.push_back(e); });
    return result;
}

std::vector<edge> Graph::getInEdges(node n) const
{
    std::vector<edge> result;
    forIncident(d.get(), n, [&](edge e, bool, bool in) {
        if (in)
            result.push_back(e);
    });
    return result;
}

std::vector<edge> Graph::getOutEdges(node n) const
{
    std::vector<edge> result;
    forIncident(d.get(), n, [&](edge e, bool out, bool) {
        if (out)
            result.push_back(e);
    });
    return result;
}

// One entry for each incident edge, not for each neighbour: two parallel edges list the same node
// twice, and a self-loop lists n.
std::vector<node> Graph::getInOutNodes(node n) const
{
    std::vector<node> result;
    forIncident(d.get(), n, [&](edge e, bool, bool) { result.push_back(opposite(e, n)); });
    return result;
}

std::vector<node> Graph::getInNodes(node n) const
{
    std::vector<node> result;
    forIncident(d.get(), n, [&](edge e, bool, bool in) {
        if (in)
            result.push_back(source(e));
    });
    return result;
}

std::vector<node> Graph::getOutNodes(node n) const
{
    std::vector<node> result;
    forIncident(d.get(), n, [&](edge e, bool out, bool) {
        if (out)
            result.push_back(target(e));
    });
    return result;
}

// Returns the first match in adjacency order, or an invalid edge. With directed false an edge from
// target to source counts too.
edge Graph::existEdge(node source, node target, bool directed) const
{
    edge found;
    forIncident(d.get(), source, [&](edge e, bool out, bool in) {
        // The walk cannot be cut short, so once an edge is found the remaining calls do nothing.
        if (found.isValid())
            return;
        const node other = opposite(e, source);
        if (other == target && (out || (!directed && in)))
            found = e;
    });
    return found;
}

// ---- sub-graphs ------------------------------------------------------------------------

Graph* Graph::addSubGraph(const std::string& name, unsigned int id)
{
    d->aboutToChange();
    RootData* r = d->rootData();
    // Saved so that undo can turn the counter back and the same ids are given out again.
    const unsigned int oldNext = r->nextGraphId;
    // Zero asks for the next free id. An explicit id at or above the counter pushes it on: with
    // the counter at 3, asking for 7 makes the next automatic id 8.
    if (id == 0) {
        while (r->graphs.count(r->nextGraphId))
            ++r->nextGraphId;
        id = r->nextGraphId++;
    } else if (r->graphs.count(id)) {
        qWarning("Graph::addSubGraph: identifier %u is already used in the hierarchy", id);
        return nullptr;
    } else if (id >= r->nextGraphId) {
        r->nextGraphId = id + 1;
    }
    Graph* sub = new Graph(this, id);
    sub->d->name = name;
    d->subs.push_back(sub);
    r->graphs[id] = sub;
    if (d->recording()) {
        d->log([p = d.get(), sub, oldNext] {
            p->subs.erase(std::find(p->subs.begin(), p->subs.end(), sub));
            // Must precede the delete, as it reads the sub-graph's id and children.
            p->unregisterTree(sub);
            p->rootData()->nextGraphId = oldNext;
            delete sub;
        });
    }
    d->changed();
    return sub;
}

Graph* Graph::inducedSubGraph(const std::vector<node>& nodes, const std::string& name, unsigned int id)
{
    d->aboutToChange();
    Graph* sub = addSubGraph(name, id);
    if (!sub)
        return nullptr;
    holdObservers();
    Private* sp = sub->d.get();
    for (node n : nodes) {
        // Nodes that are not in this graph are skipped silently, and repeated ones are added once.
        // This graph and its ancestors hold the node already, so the primitive will do and no
        // chain has to be walked.
        if (d->hasNode(n) && !sp->hasNode(n))
            sp->addNodeLogged(n);
    }
    const RootData* r = d->rootData();
    const bool here = isRoot();
    for (node n : sp->nodes) {
        for (edge e : r->adjacency[n.id]) {
            // An edge between two chosen nodes turns up from both ends; the second test stops it
            // from being added twice.
            if ((!here && !d->hasEdge(e)) || sp->hasEdge(e))
                continue;
            const auto& st = r->ends[e.id];
            if (sp->hasNode(st.first) && sp->hasNode(st.second))
                sp->addEdgeLogged(e);
        }
    }
    d->changed();
    unholdObservers();
    return sub;
}

void Graph::delSubGraph(Graph* sub)
{
    d->aboutToChange();
    auto it = std::find(d->subs.begin(), d->subs.end(), sub);
    if (!sub || it == d->subs.end()) {
        qWarning("Graph::delSubGraph: graph %u is not a sub-graph of graph %u", sub ? sub->getId() : 0u, d->id);
        return;
    }
    // Taken before the erase, which invalidates the iterator. Undo inserts at this index, so the
    // order of the sub-graphs comes back as well.
    const unsigned int pos = unsigned(it - d->subs.begin());
    d->subs.erase(it);
    // Done in both cases, so a tree that only the log still holds cannot be found by id.
    d->unregisterTree(sub);
    if (d->recording()) {
        // Kept alive by the log so that pop() can attach it again.
        struct Reattach final : UndoEntry {
            Private* parent;
            std::unique_ptr<Graph> graph;
            unsigned int pos;
            void undo() override
            {
                Graph* g = graph.release();
                parent->subs.insert(parent->subs.begin() + pos, g);
                parent->registerTree(g);
            }
        };
        auto entry = std::make_unique<Reattach>();
        entry->parent = d.get();
        entry->graph.reset(sub);
        entry->pos = pos;
        d->rootData()->log.push_back(std::move(entry));
    } else {
        // The destructor deletes the descendants too, so pointers to any graph in the tree end
        // here.
        delete sub;
    }
    d->changed();
}

const std::vector<Graph*>& Graph::subGraphs() const { return d->subs; }

Graph* Graph::getDescendantGraph(unsigned int id) const
{
    const RootData* r = d->rootData();
    const auto it = r->graphs.find(id);
    if (it == r->graphs.end())
        return nullptr;
    // The search starts at the parent, so a graph is not its own descendant, and a graph found
    // elsewhere in the hierarchy gives null.
    for (Graph* g = it->second->d->parent; g; g = g->d->parent) {
        if (g == this)
            return it->second;
    }
    return nullptr;
}

Graph* Graph::getGraphInHierarchy(unsigned int id) const
{
    if (id == 0)
        return d->root;
    const RootData* r = d->rootData();
    const auto it = r->graphs.find(id);
    return it == r->graphs.end() ? nullptr : it->second;
}

// ---- properties ------------------------------------------------------------------------

PropertyInterface* Graph::getProperty(const std::string& name) const
{
    const RootData* r = d->rootData();
    const auto it = r->properties.find(name);
    return it == r->properties.end() ? nullptr : it->second.get();
}

bool Graph::existProperty(const std::string& name) const
{
    return getProperty(name) != nullptr;
}

// Asking again for a name with the same type returns the existing property, while a different type
// is refused with null. Properties belong to the root, so every graph of the hierarchy sees the
// same one under a name.
PropertyInterface* Graph::addProperty(const std::string& name, PropertyType type)
{
    d->aboutToChange();
    if (PropertyInterface* existing = getProperty(name)) {
        if (existing->type() == type)
            return existing;
        qWarning("Graph::addProperty: \"%s\" is already a property of type %s, not %s", name.c_str(),
                 PropertyInterface::typeName(existing->type()), PropertyInterface::typeName(type));
        return nullptr;
    }
    Graph* root = d->root;
    PropertyInterface* p = nullptr;
    switch (type) {
    case PropertyType::Boolean: p = new BooleanProperty(root, name); break;
    case PropertyType::Double: p = new DoubleProperty(root, name); break;
    case PropertyType::Integer: p = new IntegerProperty(root, name); break;
    case PropertyType::String: p = new StringProperty(root, name); break;
    case PropertyType::Color: {
        auto* colors = new ColorProperty(root, name);
        // Elements nobody coloured keep the view's look, not black.
        if (name == "color") {
            colors->_nodeDefault = Color::nodeDefault();
            colors->_edgeDefault = Color::edgeDefault();
        }
        p = colors;
        break;
    }
    case PropertyType::Position: p = new LayoutProperty(root, name); break;
    }
    RootData* r = d->rootData();
    r->properties[name].reset(p);
    if (d->recording())
        d->log([r, name] { r->properties.erase(name); });
    d->changed(false, false);
    return p;
}

bool Graph::delProperty(const std::string& name)
{
    d->aboutToChange();
    RootData* r = d->rootData();
    auto it = r->properties.find(name);
    if (it == r->properties.end())
        return false;
    if (d->recording()) {
        // Holds the deleted property itself, values included, so undo brings back the same object
        // and pointers to it are good again. Nodes and edges added after the deletion are gone by
        // then, so it has missed no ids.
        struct Reinstate final : UndoEntry {
            RootData* r;
            std::string name;
            std::unique_ptr<PropertyInterface> property;
            void undo() override { r->properties[name] = std::move(property); }
        };
        auto entry = std::make_unique<Reinstate>();
        entry->r = r;
        entry->name = name;
        entry->property = std::move(it->second);
        r->log.push_back(std::move(entry));
    }
    r->properties.erase(it);
    d->changed(false, false);
    return true;
}

std::vector<std::string> Graph::getProperties() const
{
    std::vector<std::string> names;
    for (const auto& p : d->rootData()->properties)
        names.push_back(p.first);
    return names;
}

// ---- restore points --------------------------------------------------------------------

void Graph::push()
{
    // marks, markContents and markIds are stacks that grow and shrink together, one entry per
    // restore point.
    d->aboutToChange();
    RootData* r = d->rootData();
    // The mark is the log's length, so pop() knows how far to unwind and restore points can nest.
    r->marks.push_back(r->log.size());
    r->markContents.push_back(r->content);
    RootData::MarkIds ids;
    ids.structure = r->structure;
    ids.elements = r->elements;
    ids.values.reserve(r->properties.size());
    for (const auto& entry : r->properties)
        ids.values.emplace_back(entry.second.get(), entry.second->valuesId());
    r->markIds.push_back(std::move(ids));
}

bool Graph::pop()
{
    d->aboutToChange();
    RootData* r = d->rootData();
    if (r->marks.empty())
        return false;
    // With marks at 2 and 5 and eight log entries, the first pop() undoes entries 8 to 6 and the
    // next one 5 to 3.
    const std::size_t mark = r->marks.back();
    const bool anything = r->log.size() > mark;
    r->undoing = true;
    while (r->log.size() > mark) {
        // The entry is undone while still in the log, because dropping it first would destroy the
        // object whose method is running.
        r->log.back()->undo();
        r->log.pop_back();
    }
    r->undoing = false;
    r->marks.pop_back();
    const unsigned long long restored = r->markContents.back();
    r->markContents.pop_back();
    const RootData::MarkIds ids = std::move(r->markIds.back());
    r->markIds.pop_back();
    // If nothing was logged since push(), only the restore point goes: ids stay and observers are
    // not told.
    if (anything) {
        // Observers are told after the content is back to what it was at push().
        ++r->changes;
        r->content = restored;
        // Every change since push() was logged and is undone: structure and values are those
        // of the restore point, under their ids then, so that readers that kept what they read
        // under them need not read it again (a script's copy, a view's snapshot). A property
        // made again since has an id of its own.
        r->structure = ids.structure;
        r->elements = ids.elements;
        for (const auto& entry : r->properties) {
            for (const auto& was : ids.values) {
                // The saved pointer serves only for comparison and is not followed, so it does no
                // harm if that property no longer exists.
                if (was.first == entry.second.get()) {
                    entry.second->_valuesId = was.second;
                    break;
                }
            }
        }
        if (r->hold > 0)
            r->pending = true;
        else if (!r->observers.empty())
            d->rootPrivate()->notifyObservers();
    }
    return true;
}

bool Graph::canPop() const { return !d->rootData()->marks.empty(); }
unsigned int Graph::restorePointCount() const { return unsigned(d->rootData()->marks.size()); }

// ---- observers -------------------------------------------------------------------------

void Graph::addObserver(GraphObserver* observer)
{
    RootData* r = d->rootData();
    // Null and already registered observers are ignored, so nobody is told twice in a round. One
    // added during a round is appended and still told in it, as the loop reads the size afresh.
    if (observer && std::find(r->observers.begin(), r->observers.end(), observer) == r->observers.end())
        r->observers.push_back(observer);
}

void Graph::removeObserver(GraphObserver* observer)
{
    RootData* r = d->rootData();
    auto it = std::find(r->observers.begin(), r->observers.end(), observer);
    if (it == r->observers.end())
        return;
    // Erasing here would shift the later observers by one and make the running loop skip one;
    // notifyObservers() removes the null slot afterwards.
    if (r->notifying) {
        *it = nullptr;
        r->observersDirty = true;
    } else {
        r->observers.erase(it);
    }
}

// Holds nest. Every call needs its unholdObservers(), and only the last of these tells the
// observers, once for however many changes were made.
void Graph::holdObservers()
{
    ++d->rootData()->hold;
}

void Graph::unholdObservers()
{
    RootData* r = d->rootData();
    if (r->hold == 0) {
        qWarning("Graph::unholdObservers: observers are not held");
        return;
    }
    if (--r->hold == 0 && r->pending)
        d->rootPrivate()->notifyObservers();
}

// settle runs at most once, before a coming change; a reader that wants to be called again has to
// register anew. An empty function is dropped, since calling one would throw.
void Graph::beforeNextChange(std::function<void()> settle)
{
    if (settle)
        d->rootData()->beforeChange.push_back(std::move(settle));
}

unsigned long long Graph::changeCount() const { return d->rootData()->changes; }
unsigned long long Graph::contentId() const { return d->rootData()->content; }
unsigned long long Graph::structureId() const { return d->rootData()->structure; }
unsigned long long Graph::elementsId() const { return d->rootData()->elements; }

} // namespace kvo
