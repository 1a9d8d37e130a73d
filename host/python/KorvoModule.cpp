// The embedded module "korvo": check scripts read and change the graph through it.
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include "PythonGraph.h"

#include "Color.h"
#include "Graph.h"
#include "Property.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <unordered_map>

namespace py = pybind11;

namespace kvo {
namespace python {

namespace {

// One entry per root graph. The references are weak so that the map keeps no handle alive: a
// handle lives as long as some PyGraph holds it, and its destructor or graphDestroyed() takes the
// entry out.
std::unordered_map<Graph*, std::weak_ptr<GraphHandle>>& handles()
{
    static std::unordered_map<Graph*, std::weak_ptr<GraphHandle>> map;
    return map;
}

// Names the graph in error messages and in repr: "graph 'main'" when it has a name, "graph 7" by
// id when it has none.
std::string graphLabel(Graph* g)
{
    if (g->getName().empty())
        return "graph " + std::to_string(g->getId());
    return "graph '" + g->getName() + "'";
}

node checkNode(Graph* g, unsigned int id)
{
    // The id is whatever unsigned integer the script passed, so membership is tested before the id
    // reaches any call that expects an element of g. For a sub-graph, a node that exists only
    // elsewhere in the hierarchy is refused too.
    node n(id);
    if (!g->isElement(n))
        throw py::value_error("node " + std::to_string(id) + " is not in " + graphLabel(g));
    return n;
}

edge checkEdge(Graph* g, unsigned int id)
{
    edge e(id);
    if (!g->isElement(e))
        throw py::value_error("edge " + std::to_string(id) + " is not in " + graphLabel(g));
    return e;
}

template <typename Element>
py::list idList(const std::vector<Element>& elements)
{
    // The list starts with null slots, so each one has to be filled before the list reaches a
    // script. If an exception leaves the loop early, the half-filled list is released normally,
    // since Python skips null slots when it frees a list.
    py::list list(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        PyObject* id = PyLong_FromUnsignedLong(elements[i].id);
        if (!id)
            throw py::error_already_set();
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), id); // steals id
    }
    return list;
}

// Conversions between property values and Python objects.

std::string colorText(const Color& c)
{
    // Room for the longest form: '#', eight hex digits and the terminating zero make 10.
    char buffer[10];
    // Alpha is written only when the colour is not opaque: (255, 128, 0, 255) gives "#ff8000", and
    // with alpha 128 it gives "#ff800080".
    if (c.a == 255)
        std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c.r, c.g, c.b);
    else
        std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
    return buffer;
}

py::object toPython(bool v) { return py::bool_(v); }
py::object toPython(int v) { return py::int_(v); }
py::object toPython(double v) { return py::float_(v); }
py::object toPython(const std::string& v)
{
    // With "replace", bytes that are not valid UTF-8 become replacement characters. The default
    // cast of a std::string would raise an exception there, and one bad label would make a whole
    // list of values unreadable.
    PyObject* s = PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), "replace");
    if (!s)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}
py::object toPython(const Color& v) { return py::str(colorText(v)); }
py::object toPython(const Coord& v) { return py::make_tuple(v.x, v.y); }

// The fromPython overloads share a contract: false means the value does not suit the type, and no
// Python error is left pending, so that the caller can raise its own message.
bool fromPython(py::handle v, bool& out)
{
    if (PyBool_Check(v.ptr())) {
        out = v.ptr() == Py_True;
        return true;
    }
    // The integers 0 and 1 also pass as booleans; 2, 1.0 and "true" do not. An integer too large
    // for a long only sets overflow and raises nothing, so there is no error to clear.
    if (PyLong_Check(v.ptr())) {
        int overflow = 0;
        const long x = PyLong_AsLongAndOverflow(v.ptr(), &overflow);
        if (overflow == 0 && (x == 0 || x == 1)) {
            out = x == 1;
            return true;
        }
    }
    return false;
}

bool fromPython(py::handle v, int& out)
{
    // Floats are refused, even 3.0, so nothing is truncated silently. Python's bool is a subclass
    // of int, so True passes here as 1.
    if (!PyLong_Check(v.ptr()))
        return false;
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    // The value was read as a long long so that one just outside int can be seen and refused:
    // 2147483648 fits x but exceeds INT_MAX. Narrowing first would have wrapped it.
    if (overflow != 0 || x < INT_MIN || x > INT_MAX)
        return false;
    out = static_cast<int>(x);
    return true;
}

bool fromPython(py::handle v, double& out)
{
    // Integers are welcome where a float is stored, so a script may write 3 for 3.0. Infinities
    // and NaN pass as well.
    if (!PyFloat_Check(v.ptr()) && !PyLong_Check(v.ptr()))
        return false;
    const double x = PyFloat_AsDouble(v.ptr());
    // -1.0 is both a legal value and the error mark of PyFloat_AsDouble, so only a pending error
    // tells them apart: -1 is accepted, 10**400 is not.
    if (x == -1.0 && PyErr_Occurred()) { // an int too large for a double
        PyErr_Clear();
        return false;
    }
    out = x;
    return true;
}

bool fromPython(py::handle v, std::string& out)
{
    if (!PyUnicode_Check(v.ptr()))
        return false;
    Py_ssize_t size = 0;
    // The bytes belong to the str object, hence the copy into out. Taking the size along keeps
    // text with embedded zero characters whole.
    const char* data = PyUnicode_AsUTF8AndSize(v.ptr(), &size);
    if (!data) { // lone surrogates
        PyErr_Clear();
        return false;
    }
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

// Only real tuples and lists count. A str is a sequence to Python too, and accepting it would let
// "abc" be taken for three items.
bool isSequence(py::handle v) { return PyTuple_Check(v.ptr()) || PyList_Check(v.ptr()); }

bool fromPython(py::handle v, Color& out)
{
    if (PyUnicode_Check(v.ptr())) {
        std::string text;
        // Text must be encodable as UTF-8 and be accepted by Color::fromString; either failure
        // ends up as the same "not a colour" answer.
        return fromPython(v, text) && Color::fromString(text, out);
    }
    if (!isSequence(v))
        return false;
    py::sequence seq = py::reinterpret_borrow<py::sequence>(v);
    if (seq.size() != 3 && seq.size() != 4)
        return false;
    // Alpha starts at 255, so a tuple of three gives an opaque colour: (255, 0, 0) fills the
    // channels as 255, 0, 0, 255.
    int channels[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < seq.size(); ++i) {
        // Booleans are refused by name because the int conversion would take True as 1. The range
        // test has to come before the casts below, where 256 would wrap to 0.
        if (PyBool_Check(seq[i].ptr()) || !fromPython(seq[i], channels[i]) || channels[i] < 0 || channels[i] > 255)
            return false;
    }
    out = Color(static_cast<unsigned char>(channels[0]), static_cast<unsigned char>(channels[1]),
                static_cast<unsigned char>(channels[2]), static_cast<unsigned char>(channels[3]));
    return true;
}

bool fromPython(py::handle v, Coord& out)
{
    if (!isSequence(v))
        return false;
    py::sequence seq = py::reinterpret_borrow<py::sequence>(v);
    if (seq.size() != 2)
        return false;
    // Both coordinates are converted before out is touched, so a pair such as (1, "a") leaves it
    // as it was. Integers are accepted through the double overload.
    double x = 0, y = 0;
    if (!fromPython(seq[0], x) || !fromPython(seq[1], y))
        return false;
    out = Coord(x, y);
    return true;
}

// The text is fitted into "holds ... values, not ...", so it names what a script may write, in
// Python's terms, rather than the property's own type name.
const char* expected(PropertyType type)
{
    switch (type) {
    case PropertyType::Boolean: return "bool";
    case PropertyType::Integer: return "int";
    case PropertyType::Double: return "float";
    case PropertyType::String: return "str";
    case PropertyType::Color: return "colour ('#rrggbb', '#rrggbbaa' or an (r, g, b[, a]) tuple of 0-255)";
    case PropertyType::Position: return "position (an (x, y) tuple)";
    }
    return "?";
}

// These overloads hide the difference between the node and edge accessors, so that the templates
// below are written once for both kinds of element. The values come back by reference and are
// converted or compared at once, not kept.
template <typename P>
const typename P::ValueType& valueOf(P* p, node n) { return p->getNodeValue(n); }
template <typename P>
const typename P::ValueType& valueOf(P* p, edge e) { return p->getEdgeValue(e); }
template <typename P>
void assign(P* p, node n, const typename P::ValueType& v) { p->setNodeValue(n, v); }
template <typename P>
void assign(P* p, edge e, const typename P::ValueType& v) { p->setEdgeValue(e, v); }

template <typename P, typename Element>
py::object readAs(PropertyInterface* p, Element e)
{
    // The cast is unchecked: P has to be the class that matches p->type(), which the switch in
    // readValue sees to.
    return toPython(valueOf(static_cast<P*>(p), e));
}

template <typename Element>
py::object readValue(PropertyInterface* p, Element e)
{
    switch (p->type()) {
    case PropertyType::Boolean: return readAs<BooleanProperty>(p, e);
    case PropertyType::Integer: return readAs<IntegerProperty>(p, e);
    case PropertyType::Double: return readAs<DoubleProperty>(p, e);
    case PropertyType::String: return readAs<StringProperty>(p, e);
    case PropertyType::Color: return readAs<ColorProperty>(p, e);
    case PropertyType::Position: return readAs<LayoutProperty>(p, e);
    }
    return py::none();
}

[[noreturn]] void wrongValue(PropertyInterface* p, py::handle v)
{
    // repr() may run the value's own __repr__; if that raises, its exception reaches the script in
    // place of this one. Writing "big" to a float property named size gives: property 'size' holds
    // float values, not 'big'.
    throw py::type_error("property '" + p->getName() + "' holds " + expected(p->type()) + " values, not "
                         + std::string(py::repr(v)));
}

template <typename P>
typename P::ValueType convert(PropertyInterface* p, py::handle v)
{
    // The value is converted into a local first, so a refused one leaves through wrongValue()
    // before any property is written.
    typename P::ValueType value{};
    if (!fromPython(v, value))
        wrongValue(p, v);
    return value;
}

// Applies f(property-of-the-right-type, converted value) for the property's type.
template <typename F>
void withValue(PropertyInterface* p, py::handle v, F&& f)
{
    // Each branch calls f with a different property class, so f must be a generic lambda whose
    // body compiles for all six. The conversion is done once, before f runs: a loop inside f over
    // many elements never stops halfway because of a bad value.
    switch (p->type()) {
    case PropertyType::Boolean: f(static_cast<BooleanProperty*>(p), convert<BooleanProperty>(p, v)); return;
    case PropertyType::Integer: f(static_cast<IntegerProperty*>(p), convert<IntegerProperty>(p, v)); return;
    case PropertyType::Double: f(static_cast<DoubleProperty*>(p), convert<DoubleProperty>(p, v)); return;
    case PropertyType::String: f(static_cast<StringProperty*>(p), convert<StringProperty>(p, v)); return;
    case PropertyType::Color: f(static_cast<ColorProperty*>(p), convert<ColorProperty>(p, v)); return;
    case PropertyType::Position: f(static_cast<LayoutProperty*>(p), convert<LayoutProperty>(p, v)); return;
    }
}

PropertyInterface* existing(Graph* g, const std::string& name)
{
    // Reading never creates a property: a missing name is a KeyError here, whereas forWriting()
    // adds it.
    PropertyInterface* p = g->getProperty(name);
    if (!p)
        throw py::key_error("no property '" + name + "' in " + graphLabel(g));
    return p;
}

// Writing to a missing property creates it: the conventional ones with the type the view
// draws, any other typed after the value.
PropertyInterface* forWriting(Graph* g, const std::string& name, py::handle v)
{
    // An existing property keeps its type whatever the value is. Writing 3 to a float property
    // stores 3.0, since withValue() converts to the property's type and not the other way round.
    if (PropertyInterface* p = g->getProperty(name))
        return p;
    static const std::unordered_map<std::string, PropertyType> conventional = {
        {"position", PropertyType::Position}, {"color", PropertyType::Color},
        {"size", PropertyType::Double},       {"label", PropertyType::String},
        {"selection", PropertyType::Boolean},
    };
    PropertyType type;
    auto it = conventional.find(name);
    // The name wins over the value: writing the integer 3 to a missing "size" creates a Double
    // property, not an Integer one.
    if (it != conventional.end()) {
        type = it->second;
    } else if (PyBool_Check(v.ptr())) {
        // bool has to be asked before int, because PyLong_Check is also true for True and False
        // and would make an Integer property of them.
        type = PropertyType::Boolean;
    } else if (PyLong_Check(v.ptr())) {
        type = PropertyType::Integer;
    } else if (PyFloat_Check(v.ptr())) {
        type = PropertyType::Double;
    } else if (PyUnicode_Check(v.ptr())) {
        // Any text makes a String property, even "#ff0000": under a name that is not conventional,
        // only a tuple or list gives a colour.
        type = PropertyType::String;
    } else if (isSequence(v) && py::len(v) == 2) {
        // The length alone picks between the two tuple types: (10, 20) is a position, (10, 20, 30)
        // a colour. Whether the items suit the type is tested further down.
        type = PropertyType::Position;
    } else if (isSequence(v) && (py::len(v) == 3 || py::len(v) == 4)) {
        type = PropertyType::Color;
    } else {
        throw py::type_error("cannot make a property '" + name + "' for " + std::string(py::repr(v))
                             + ": values are bool, int, float, str, colours or positions");
    }
    // Check the value before the property exists, so a bad value leaves no empty property.
    Color c;
    Coord xy;
    if ((type == PropertyType::Color && !fromPython(v, c)) || (type == PropertyType::Position && !fromPython(v, xy)))
        throw py::type_error("property '" + name + "' would hold " + expected(type) + " values, not "
                             + std::string(py::repr(v)));
    return g->addProperty(name, type);
}

template <typename Element>
py::list valuesOf(Graph* g, const std::string& name, const std::vector<Element>& elements)
{
    PropertyInterface* p = existing(g, name);
    py::list list(elements.size());
    // release() gives up the new reference without dropping it, and PyList_SET_ITEM takes it over,
    // so the list ends up as the one owner of each value.
    for (std::size_t i = 0; i < elements.size(); ++i)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), readValue(p, elements[i]).release().ptr());
    return list;
}

template <typename Element>
py::list elementsWhere(Graph* g, const std::string& name, py::handle value, const std::vector<Element>& elements)
{
    std::vector<Element> matching;
    // The wanted value is converted to the property's type before comparing, so 3 finds 3.0 in a
    // float property, and a value that does not fit is a TypeError rather than an empty result.
    // Floats are compared exactly, so NaN matches nothing.
    withValue(existing(g, name), value, [&](auto* p, const auto& wanted) {
        for (Element e : elements) {
            if (valueOf(p, e) == wanted)
                matching.push_back(e);
        }
    });
    return idList(matching);
}

py::object optionalGraph(Graph* g)
{
    // PyGraph's constructor dereferences its graph, so a null result of a lookup has to become
    // None before wrapGraph() is reached.
    return g ? wrapGraph(g) : py::none();
}

} // namespace

GraphHandle::GraphHandle(Graph* root)
    : _root(root)
{
    // The root now holds this address, so the handle must stay in place until it unregisters;
    // forRoot() creates it on the heap for that.
    _root->addObserver(this);
}

GraphHandle::~GraphHandle()
{
    // Once the root is destroyed, _root dangles and the map entry is already gone, so neither may
    // be touched here.
    if (!_alive)
        return;
    _root->removeObserver(this);
    auto it = handles().find(_root);
    // When the last owner lets go, the weak reference has expired before this destructor runs, so
    // our own entry passes the test. An entry that holds a live handle is left alone.
    if (it != handles().end() && it->second.expired())
        handles().erase(it);
}

std::shared_ptr<GraphHandle> GraphHandle::forRoot(Graph* root)
{
    // Creates an empty slot for a root seen for the first time; lock() on it gives null, just as
    // for a handle that has died. All wrappers of one hierarchy thus share one handle and one
    // observer.
    std::weak_ptr<GraphHandle>& slot = handles()[root];
    std::shared_ptr<GraphHandle> handle = slot.lock();
    if (!handle) {
        handle = std::make_shared<GraphHandle>(root);
        slot = handle;
    }
    return handle;
}

void GraphHandle::graphDestroyed(Graph* root)
{
    if (root != _root)
        return;
    // From here on get() refuses every wrapper of this hierarchy, and the destructor no longer
    // goes near the root.
    _alive = false;
    // A later graph may be allocated at the same address; with the entry left in place, forRoot()
    // could hand it this dead handle.
    handles().erase(_root);
}

// The graph must be alive here. Its id is copied because get() needs it later, when the pointer
// may no longer be followed.
PyGraph::PyGraph(Graph* graph)
    : _handle(GraphHandle::forRoot(graph->getRoot()))
    , _graph(graph)
    , _id(graph->getId())
{
}

// The bindings call this on entry and use the plain pointer it returns for the rest of the call,
// so a script that kept a wrapper too long gets a ValueError instead of a read of freed memory.
Graph* PyGraph::get() const
{
    if (!_handle->alive())
        throw py::value_error("the graph no longer exists");
    Graph* root = _handle->root();
    // For the root, the handle's alive flag is enough; a sub-graph can go while its root lives on.
    if (_graph != root) {
        // A sub-graph may have been deleted; look again only after changes.
        const unsigned long long changes = root->changeCount();
        if (changes != _checkedAt) {
            // _graph is only compared, never dereferenced, as it may point to a deleted sub-graph.
            // When this throws, _checkedAt keeps its old value, so the next call looks again.
            if (root->getGraphInHierarchy(_id) != _graph)
                throw py::value_error("the sub-graph " + std::to_string(_id) + " no longer exists");
            _checkedAt = changes;
        }
    }
    return _graph;
}

py::object wrapGraph(Graph* graph)
{
    // The Python object owns the wrapper, not the graph. Each call makes a new object, even for
    // the same graph, which is why the class defines __eq__ and __hash__.
    return py::cast(PyGraph(graph));
}

} // namespace python
} // namespace kvo

using kvo::python::PyGraph;

// The macro registers the module during static initialisation, so it must stand at global scope;
// the body runs when the interpreter first imports korvo.
PYBIND11_EMBEDDED_MODULE(korvo, m)
{
    using namespace kvo;
    using namespace kvo::python;

    m.doc() = "Access to the graph of a Korvo view for check scripts.\n\n"
              "A check script defines main(graph); graph is a korvo.Graph. Nodes and edges are\n"
              "integer identifiers. Properties (position, color, size, label, selection and any\n"
              "other) are read and written by name; writes are shown at once by the view.";

    // No constructor is bound, so a script cannot make a Graph of its own: it gets them from the
    // host or from methods such as subgraphs() and root().
    py::class_<PyGraph>(m, "Graph",
                        "A graph or sub-graph of the project. Nodes and edges are integers; every\n"
                        "property lives at the root and is seen by every sub-graph.")
        .def_property(
            "name", [](const PyGraph& g) { return toPython(g.get()->getName()); },
            [](const PyGraph& g, const std::string& name) { g.get()->setName(name); },
            "The graph's name.")
        .def_property_readonly(
            "id", [](const PyGraph& g) { return g.get()->getId(); },
            "Identifier in the hierarchy (0 for the root).")
        .def("nodes", [](const PyGraph& g) { return idList(g.get()->nodes()); },
             "List of the nodes, in insertion order.")
        .def("edges", [](const PyGraph& g) { return idList(g.get()->edges()); },
             "List of the edges, in insertion order.")
        .def("number_of_nodes", [](const PyGraph& g) { return g.get()->numberOfNodes(); },
             "Number of nodes.")
        .def("number_of_edges", [](const PyGraph& g) { return g.get()->numberOfEdges(); },
             "Number of edges.")
        .def("has_node", [](const PyGraph& g, unsigned int n) { return g.get()->isElement(node(n)); },
             py::arg("node"), "True when the node belongs to this graph.")
        .def("has_edge", [](const PyGraph& g, unsigned int e) { return g.get()->isElement(edge(e)); },
             py::arg("edge"), "True when the edge belongs to this graph.")
        .def("source", [](const PyGraph& g, unsigned int e) {
                 Graph* gr = g.get();
                 return gr->source(checkEdge(gr, e)).id;
             }, py::arg("edge"), "Node the edge starts from.")
        .def("target", [](const PyGraph& g, unsigned int e) {
                 Graph* gr = g.get();
                 return gr->target(checkEdge(gr, e)).id;
             }, py::arg("edge"), "Node the edge points to.")
        .def("ends", [](const PyGraph& g, unsigned int e) {
                 Graph* gr = g.get();
                 auto ends = gr->ends(checkEdge(gr, e));
                 return py::make_tuple(ends.first.id, ends.second.id);
             }, py::arg("edge"), "(source, target) of the edge.")
        .def("opposite", [](const PyGraph& g, unsigned int e, unsigned int n) {
                 Graph* gr = g.get();
                 const edge ed = checkEdge(gr, e);
                 const node nd = checkNode(gr, n);
                 // An end of another edge passes checkNode() too, so the node is compared with
                 // both ends before opposite() is asked for the other one.
                 if (gr->source(ed) != nd && gr->target(ed) != nd)
                     throw py::value_error("node " + std::to_string(n) + " is not an end of edge " + std::to_string(e));
                 return gr->opposite(ed, nd).id;
             }, py::arg("edge"), py::arg("node"), "The other end of the edge.")
        .def("degree", [](const PyGraph& g, unsigned int n) {
                 Graph* gr = g.get();
                 return gr->deg(checkNode(gr, n));
             }, py::arg("node"), "Number of edges of the node in this graph, both ways.")
        .def("degrees", [](const PyGraph& g) {
                 Graph* gr = g.get();
                 const std::vector<node>& nodes = gr->nodes();
                 // One pass over the edges, in their order, rather than each node's list of them.
                 std::size_t slots = 0;
                 // The counters are indexed by node id, so the highest id sets their number, not
                 // the node count: nodes 3 and 9 need 10 slots. Adding 1ULL computes in 64 bits,
                 // so the largest id does not wrap to 0.
                 for (node n : nodes)
                     slots = std::max<std::size_t>(slots, n.id + 1ULL);
                 std::vector<unsigned int> byId(slots, 0);
                 for (edge e : gr->edges()) {
                     const auto ends = gr->ends(e);
                     // Relies on both ends of every edge of a graph being nodes of that graph,
                     // which keeps the ids below slots. A loop adds 2 to its node.
                     ++byId[ends.first.id];
                     ++byId[ends.second.id];
                 }
                 py::list list(nodes.size());
                 for (std::size_t i = 0; i < nodes.size(); ++i) {
                     PyObject* degree = PyLong_FromUnsignedLong(byId[nodes[i].id]);
                     if (!degree)
                         throw py::error_already_set();
                     PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), degree);
                 }
                 return list;
             }, "Degrees of nodes(), in the same order (faster than degree() for each node).")
        .def("in_degree", [](const PyGraph& g, unsigned int n) {
                 Graph* gr = g.get();
                 return gr->indeg(checkNode(gr, n));
             }, py::arg("node"), "Number of edges pointing to the node.")
        .def("out_degree", [](const PyGraph& g, unsigned int n) {
                 Graph* gr = g.get();
                 return gr->outdeg(checkNode(gr, n));
             }, py::arg("node"), "Number of edges starting from the node.")
        .def("neighbors", [](const PyGraph& g, unsigned int n) {
                 Graph* gr = g.get();
                 return idList(gr->getInOutNodes(checkNode(gr, n)));
             }, py::arg("node"), "Nodes joined to the node by an edge, either way (one entry per edge).")
        .def("predecessors", [](const PyGraph& g, unsigned int n) {
                 Graph* gr = g.get();
                 return idList(gr->getInNodes(checkNode(gr, n)));
             }, py::arg("node"), "Sources of the edges pointing to the node.")
        .def("successors", [](const PyGraph& g, unsigned int n) {
                 Graph* gr = g.get();
                 return idList(gr->getOutNodes(checkNode(gr, n)));
             }, py::arg("node"), "Targets of the edges starting from the node.")
        .def("incident_edges", [](const PyGraph& g, unsigned int n) {
                 Graph* gr = g.get();
                 return idList(gr->getInOutEdges(checkNode(gr, n)));
             }, py::arg("node"), "Edges of the node, both ways.")
        .def("in_edges", [](const PyGraph& g, unsigned int n) {
                 Graph* gr = g.get();
                 return idList(gr->getInEdges(checkNode(gr, n)));
             }, py::arg("node"), "Edges pointing to the node.")
        .def("out_edges", [](const PyGraph& g, unsigned int n) {
                 Graph* gr = g.get();
                 return idList(gr->getOutEdges(checkNode(gr, n)));
             }, py::arg("node"), "Edges starting from the node.")
        .def("edge_between", [](const PyGraph& g, unsigned int s, unsigned int t, bool directed) -> py::object {
                 Graph* gr = g.get();
                 const edge e = gr->existEdge(checkNode(gr, s), checkNode(gr, t), directed);
                 // existEdge() reports no match with an invalid edge, which becomes None. Both
                 // branches are made py::object because the conditional needs one common type.
                 return e.isValid() ? py::object(py::int_(e.id)) : py::object(py::none());
             }, py::arg("source"), py::arg("target"), py::arg("directed") = true,
             "An edge from source to target (either way when directed is False), or None.")
        .def("subgraphs", [](const PyGraph& g) {
                 py::list list;
                 for (Graph* sub : g.get()->subGraphs())
                     list.append(wrapGraph(sub));
                 return list;
             }, "The sub-graphs directly under this graph.")
        .def("subgraph", [](const PyGraph& g, unsigned int id) { return optionalGraph(g.get()->getDescendantGraph(id)); },
             py::arg("id"), "The sub-graph with this identifier among all descendants, or None.")
        .def("parent", [](const PyGraph& g) { return optionalGraph(g.get()->getSuperGraph()); },
             "The graph this one is a sub-graph of, or None for the root.")
        .def("root", [](const PyGraph& g) { return wrapGraph(g.get()->getRoot()); }, "The root graph.")
        .def("properties", [](const PyGraph& g) {
                 py::list list;
                 // toPython() rather than a plain cast, so that a name with invalid UTF-8 does not
                 // make the whole list fail.
                 for (const std::string& name : g.get()->getProperties())
                     list.append(toPython(name));
                 return list;
             }, "Names of the properties, sorted.")
        .def("has_property", [](const PyGraph& g, const std::string& name) { return g.get()->existProperty(name); },
             py::arg("name"), "True when a property of that name exists.")
        .def("property_type", [](const PyGraph& g, const std::string& name) {
                 return std::string(PropertyInterface::typeName(existing(g.get(), name)->type()));
             }, py::arg("name"),
             "Type of the property: 'bool', 'int', 'double', 'string', 'color' or 'position'.")
        .def("node_value", [](const PyGraph& g, const std::string& name, unsigned int n) {
                 Graph* gr = g.get();
                 return readValue(existing(gr, name), checkNode(gr, n));
             }, py::arg("name"), py::arg("node"),
             "Value of a node's property: bool, int, float, str, colour as '#rrggbb' (or\n"
             "'#rrggbbaa' when not opaque), position as an (x, y) tuple. KeyError when the\n"
             "property does not exist.")
        .def("edge_value", [](const PyGraph& g, const std::string& name, unsigned int e) {
                 Graph* gr = g.get();
                 return readValue(existing(gr, name), checkEdge(gr, e));
             }, py::arg("name"), py::arg("edge"), "Value of an edge's property (see node_value).")
        .def("set_node_value", [](const PyGraph& g, const std::string& name, unsigned int n, py::handle value) {
                 Graph* gr = g.get();
                 // Checked before forWriting(), so a wrong node id raises without creating the
                 // property as a side effect.
                 const node nd = checkNode(gr, n);
                 withValue(forWriting(gr, name, value), value, [&](auto* p, const auto& v) { assign(p, nd, v); });
             }, py::arg("name"), py::arg("node"), py::arg("value"),
             "Sets a node's property. Colours are '#rrggbb' strings or (r, g, b) tuples,\n"
             "positions (x, y) tuples. A missing property is created, typed after the value\n"
             "(position, color, size, label and selection get the types the view draws).")
        .def("set_edge_value", [](const PyGraph& g, const std::string& name, unsigned int e, py::handle value) {
                 Graph* gr = g.get();
                 const edge ed = checkEdge(gr, e);
                 withValue(forWriting(gr, name, value), value, [&](auto* p, const auto& v) { assign(p, ed, v); });
             }, py::arg("name"), py::arg("edge"), py::arg("value"), "Sets an edge's property (see set_node_value).")
        .def("node_values", [](const PyGraph& g, const std::string& name) {
                 Graph* gr = g.get();
                 return valuesOf(gr, name, gr->nodes());
             }, py::arg("name"), "The property's values for nodes(), in the same order.")
        .def("edge_values", [](const PyGraph& g, const std::string& name) {
                 Graph* gr = g.get();
                 return valuesOf(gr, name, gr->edges());
             }, py::arg("name"), "The property's values for edges(), in the same order.")
        .def("nodes_where", [](const PyGraph& g, const std::string& name, py::handle value) {
                 Graph* gr = g.get();
                 return elementsWhere(gr, name, value, gr->nodes());
             }, py::arg("name"), py::arg("value") = true,
             "Nodes whose property equals value, in the order of nodes();\n"
             "nodes_where('selection') gives the selected nodes.")
        .def("edges_where", [](const PyGraph& g, const std::string& name, py::handle value) {
                 Graph* gr = g.get();
                 return elementsWhere(gr, name, value, gr->edges());
             }, py::arg("name"), py::arg("value") = true,
             "Edges whose property equals value, in the order of edges().")
        .def("set_all_node_values", [](const PyGraph& g, const std::string& name, py::handle value) {
                 Graph* gr = g.get();
                 withValue(forWriting(gr, name, value), value, [&](auto* p, const auto& v) {
                     // Properties are shared by the whole hierarchy, so the call that sets
                     // everything is only right on the root. A sub-graph goes node by node, which
                     // leaves the nodes outside it and the default as they were.
                     if (gr->isRoot()) {
                         p->setAllNodeValue(v);
                     } else {
                         for (node n : gr->nodes())
                             p->setNodeValue(n, v);
                     }
                 });
             }, py::arg("name"), py::arg("value"),
             "Sets the property of every node of this graph (on the root, also the default).")
        .def("set_all_edge_values", [](const PyGraph& g, const std::string& name, py::handle value) {
                 Graph* gr = g.get();
                 withValue(forWriting(gr, name, value), value, [&](auto* p, const auto& v) {
                     if (gr->isRoot()) {
                         p->setAllEdgeValue(v);
                     } else {
                         for (edge e : gr->edges())
                             p->setEdgeValue(e, v);
                     }
                 });
             }, py::arg("name"), py::arg("value"),
             "Sets the property of every edge of this graph (on the root, also the default).")
        .def("__eq__", [](const PyGraph& a, const PyGraph& b) { return a.raw() == b.raw(); }, py::is_operator())
        .def("__hash__", [](const PyGraph& g) { return std::hash<const void*>()(g.raw()); })
        .def("__repr__", [](const PyGraph& g) {
                 // Goes through get(), so printing a wrapper whose graph is gone raises ValueError
                 // as the other methods do.
                 Graph* gr = g.get();
                 return "<korvo.Graph " + graphLabel(gr) + ", id " + std::to_string(gr->getId()) + ": "
                     + std::to_string(gr->numberOfNodes()) + " nodes, " + std::to_string(gr->numberOfEdges())
                     + " edges>";
             });
}
