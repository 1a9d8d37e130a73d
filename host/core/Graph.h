#pragma once

#include "GraphElements.h"
#include "Property.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kvo {

class Graph;

// Told after changes to a root graph's structure or property values (not once per element:
// notifications may be coalesced, and observers should only schedule work).
class GraphObserver {
public:
    virtual ~GraphObserver();
    virtual void graphChanged(Graph* root) = 0;
    virtual void graphDestroyed(Graph* root) {}
};

// A directed graph. The root holds every node, edge and property; a sub-graph is a subset of
// its parent's nodes and edges with an identifier unique in the hierarchy (the root is 0).
class Graph {
public:
    static Graph* newGraph(); // a new, empty root graph
    ~Graph();                 // only roots are deleted directly; sub-graphs via delSubGraph

    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    Graph* getRoot() const;
    Graph* getSuperGraph() const; // null for the root
    bool isRoot() const { return getSuperGraph() == nullptr; }
    unsigned int getId() const;
    const std::string& getName() const;
    void setName(const std::string& name);

    // What a node-link file says of the graph as a whole, kept so that saving writes it back
    // (held by the root; a sub-graph answers for it). The structure is directed whatever
    // isDirected() says, and parallel edges are allowed either way.
    bool isDirected() const;
    void setDirected(bool directed);
    bool isMultigraph() const;
    void setMultigraph(bool multigraph);
    // The graph attributes other than the name, as the text of a JSON object ("" when none).
    const std::string& getAttributes() const;
    // False (and nothing changes) when text is not a JSON object or holds a "name", which is
    // getName()'s.
    bool setAttributes(const std::string& text);

    // Structure. On a sub-graph addNode()/addEdge(s, t) create the element in the root and add
    // it to every graph from the root down to this one.
    node addNode();
    void addNodes(unsigned int count, std::vector<node>* added = nullptr);
    edge addEdge(node source, node target);
    // addEdge() for each (source, target), in order; on a root without a restore point the
    // adjacency lists are sized once for all of them.
    void addEdges(const std::vector<std::pair<node, node>>& ends, std::vector<edge>* added = nullptr);
    // Adds an existing element of the parent to this sub-graph (and ends of an edge).
    void addNode(node n);
    void addEdge(edge e);
    // On the root: removes the element (and a node's edges) everywhere. On a sub-graph: removes
    // it from this sub-graph and its descendants only.
    void delNode(node n);
    void delEdge(edge e);
    void clear();

    bool isElement(node n) const;
    bool isElement(edge e) const;
    unsigned int numberOfNodes() const;
    unsigned int numberOfEdges() const;
    // Elements in insertion order, stable while the graph is not changed; deleting an element
    // moves the last one into its place (pop() puts both back).
    const std::vector<node>& nodes() const;
    const std::vector<edge>& edges() const;
    // Position of an element in nodes() / edges(), UINT_MAX when absent.
    unsigned int nodePos(node n) const;
    unsigned int edgePos(edge e) const;

    node source(edge e) const;
    node target(edge e) const;
    std::pair<node, node> ends(edge e) const;
    node opposite(edge e, node n) const;
    // Degrees and adjacency restricted to this graph's elements.
    unsigned int deg(node n) const;
    unsigned int indeg(node n) const;
    unsigned int outdeg(node n) const;
    std::vector<edge> getInOutEdges(node n) const;
    std::vector<edge> getInEdges(node n) const;
    std::vector<edge> getOutEdges(node n) const;
    std::vector<node> getInOutNodes(node n) const;
    std::vector<node> getInNodes(node n) const;
    std::vector<node> getOutNodes(node n) const;
    // An edge from source to target (either way when directed is false), invalid when none.
    edge existEdge(node source, node target, bool directed = true) const;

    // Sub-graphs. id 0 asks for the next free identifier; an identifier already used in the
    // hierarchy gives null (with a warning).
    Graph* addSubGraph(const std::string& name = std::string(), unsigned int id = 0);
    // A sub-graph of this graph holding the given nodes and the edges they induce here.
    Graph* inducedSubGraph(const std::vector<node>& nodes, const std::string& name = std::string(), unsigned int id = 0);
    void delSubGraph(Graph* sub); // deletes sub and its descendants
    const std::vector<Graph*>& subGraphs() const;
    // Searches every descendant (not this graph); null when none has the id.
    Graph* getDescendantGraph(unsigned int id) const;
    Graph* getSubGraph(unsigned int id) const { return getDescendantGraph(id); }
    // The graph of the hierarchy with this id (the root for 0), null when none.
    Graph* getGraphInHierarchy(unsigned int id) const;

    // Properties, stored at the root. getProperty<P> gives the property, creating it with
    // default values when absent; null when a property of another type has that name.
    template <typename P>
    P* getProperty(const std::string& name)
    {
        PropertyInterface* existing = getProperty(name);
        if (!existing)
            return static_cast<P*>(addProperty(name, P::propertyType));
        return dynamic_cast<P*>(existing);
    }
    PropertyInterface* getProperty(const std::string& name) const;
    bool existProperty(const std::string& name) const;
    // Creates the property (null when the name is taken by another type; the existing one when
    // the type matches).
    PropertyInterface* addProperty(const std::string& name, PropertyType type);
    bool delProperty(const std::string& name);
    std::vector<std::string> getProperties() const; // sorted names

    // Restore points (on the root; a sub-graph forwards to it). push() takes one; pop() returns
    // structure, sub-graphs and property values to the last one and discards it. Cost follows
    // the number of changes made since push(), not the graph's size.
    void push();
    bool pop();
    bool canPop() const;
    unsigned int restorePointCount() const;

    void addObserver(GraphObserver* observer);
    void removeObserver(GraphObserver* observer);
    // Between hold and unhold (nested), observers hear of changes once, at the last unhold.
    // Scripts that set many values use it.
    void holdObservers();
    void unholdObservers();
    // For a read of the hierarchy on another thread (a graph is not thread-safe): settle is
    // called once, on the thread that makes the next change (or deletes the root), before that
    // change, and returns when the read no longer touches the hierarchy.
    void beforeNextChange(std::function<void()> settle);
    // Increases on every change of the hierarchy (structure or values); lets readers cache.
    unsigned long long changeCount() const;
    // Names the hierarchy's current content: a new id after every change, unique among all
    // graphs of the process, and pop() gives back the id of its restore point. Readers that
    // keep what they read under this id find it again after a pop().
    unsigned long long contentId() const;
    // Like contentId(), but kept by changes of property values alone (see
    // PropertyInterface::valuesId()): new after a change of elements, sub-graphs, names or the
    // set of properties, and after every pop().
    unsigned long long structureId() const;
    // Like structureId(), but kept by a change of a graph's name or of the set of properties:
    // new after a change of nodes, edges, sub-graphs or direction, and after every pop() that
    // undid one.
    unsigned long long elementsId() const;

    // Used by properties to log changes and notify; not for plug-in code.
    struct Private;
    Private* d_func() const { return d.get(); }

private:
    Graph(Graph* parent, unsigned int id);
    std::unique_ptr<Private> d;
};

// Reads a graph.kvo file (node-link JSON). Null with the reason in progress on failure.
// path is UTF-8.
Graph* loadGraph(const std::string& path, class PluginProgress* progress = nullptr);
// loadGraph on each path, several files at once on the machine's cores: one graph (or null) per
// path, in the order given; errors, when given, holds the reason for each null. bytesRead, when
// given, grows by the bytes of text read as the loads go, from any thread (the files' sizes in
// all when every load has succeeded).
std::vector<Graph*> loadGraphs(const std::vector<std::string>& paths, std::vector<std::string>* errors = nullptr,
                               std::atomic<unsigned long long>* bytesRead = nullptr);
Graph* loadGraphFromData(const char* data, std::size_t size, class PluginProgress* progress = nullptr);
bool saveGraph(Graph* graph, const std::string& path, class PluginProgress* progress = nullptr);
std::string graphToJson(Graph* graph);

} // namespace kvo
