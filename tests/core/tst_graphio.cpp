/*
 * Checks reading and writing graphs as node-link JSON, from files, from memory and several files
 * at once. Documents go through the loaders into a Graph, whose properties, edges and sub-graphs
 * are then inspected, or which is written out again and compared as text. Qt Test runs a slot once
 * for each row that the function with the same name plus "_data" sets up. The loaders report
 * failure by returning null and leaving the reason in a progress object, so the tests show that
 * text when a load fails unexpectedly.
 */
#include "Graph.h"
#include "PluginProgress.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace kvo;

namespace {

// KORVO_TEST_DATA is a macro that names the folder of fixtures. Converting it to std::string first
// makes the two additions string concatenation rather than arithmetic on pointers.
std::string dataFile(const char* name)
{
    return std::string(KORVO_TEST_DATA) + "/" + name;
}

// Parses a document held in memory. The caller owns the result, which is null when the document is
// refused. The size is passed along, so the parser does not depend on a terminating zero.
std::unique_ptr<Graph> load(const QByteArray& json, std::string* error = nullptr)
{
    SimplePluginProgress progress;
    std::unique_ptr<Graph> g(loadGraphFromData(json.constData(), std::size_t(json.size()), &progress));
    // Copied after success as well as failure, because the progress object that holds the text
    // ends with this function.
    if (error)
        *error = progress.getError();
    return g;
}

// Looks for the node by a linear scan over the "id" property. It works only where the ids were
// read as text: for any other property type the cast gives null and the result is an invalid node,
// the same as for an id that is not found.
node nodeWithId(Graph* g, const std::string& id)
{
    auto* ids = dynamic_cast<StringProperty*>(g->getProperty("id"));
    for (node n : g->nodes()) {
        if (ids && ids->getNodeValue(n) == id)
            return n;
    }
    return node();
}

} // namespace

class tst_GraphIO : public QObject {
    Q_OBJECT
private slots:
    // Fixtures written by networkx's node_link_data (2.x writes "links", 3.x "edges").
    void networkxOutputLoads_data()
    {
        // The columns must match the QFETCH calls of the test in name and type. The counts are
        // those of the fixtures, and the last row expects an empty name.
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("nodes");
        QTest::addColumn<int>("edges");
        QTest::addColumn<QString>("name");
        QTest::newRow("karate club, links") << "karate.json" << 34 << 78 << "Zachary's Karate Club";
        QTest::newRow("directed, string ids") << "citations.json" << 3 << 3 << "citations";
        QTest::newRow("multigraph, edges") << "multigraph.json" << 3 << 3 << "";
    }
    void networkxOutputLoads()
    {
        QFETCH(QString, file);
        QFETCH(int, nodes);
        QFETCH(int, edges);
        QFETCH(QString, name);
        SimplePluginProgress progress;
        // The pointer from qPrintable lasts until the end of this statement, which is enough
        // because dataFile copies the characters into its own string.
        std::unique_ptr<Graph> g(loadGraph(dataFile(qPrintable(file)), &progress));
        QVERIFY2(g, progress.getError().c_str());
        QCOMPARE(int(g->numberOfNodes()), nodes);
        QCOMPARE(int(g->numberOfEdges()), edges);
        QCOMPARE(QString::fromStdString(g->getName()), name);
    }

    // The loader picks a property's type from the values it finds. Each dynamic_cast is therefore
    // a check in itself: it gives null if another type was picked, and the QVERIFY after it stops
    // the test before the pointer is used.
    void attributesBecomeTypedProperties()
    {
        std::unique_ptr<Graph> karate(loadGraph(dataFile("karate.json")));
        QVERIFY(karate);
        auto* club = dynamic_cast<StringProperty*>(karate->getProperty("club"));
        QVERIFY(club);
        // Indexing nodes() relies on the nodes keeping the order of the file, so this is the tenth
        // entry of the "nodes" list.
        QCOMPARE(club->getNodeValue(karate->nodes()[9]), std::string("Officer"));
        auto* weight = dynamic_cast<IntegerProperty*>(karate->getProperty("weight"));
        QVERIFY(weight);
        QCOMPARE(weight->getEdgeValue(karate->edges()[0]), 4);
        QVERIFY(!karate->existProperty("id")); // ids 0..n-1 are the nodes' order

        std::unique_ptr<Graph> citations(loadGraph(dataFile("citations.json")));
        QVERIFY(citations);
        // The ids are text here, so the nodes are found by id and not by position.
        const node alpha = nodeWithId(citations.get(), "alpha");
        const node beta = nodeWithId(citations.get(), "beta");
        const node gamma = nodeWithId(citations.get(), "gamma");
        QVERIFY(alpha.isValid() && beta.isValid() && gamma.isValid());
        // Comparing the source shows that the edge runs from alpha to beta and was not turned
        // round on loading.
        QCOMPARE(citations->source(citations->existEdge(alpha, beta)), alpha);
        // A link from a node to itself has to survive loading as a valid edge.
        QVERIFY(citations->existEdge(gamma, gamma).isValid());
        QCOMPARE(citations->getProperty<LayoutProperty>("position")->getNodeValue(alpha), Coord(0.5, -1.25));
        QCOMPARE(citations->getProperty<ColorProperty>("color")->getNodeValue(beta), Color(0xff, 0x7f, 0x0e));
        QCOMPARE(citations->getProperty<DoubleProperty>("size")->getNodeValue(alpha), 3.0);
        QCOMPARE(citations->getProperty<StringProperty>("label")->getNodeValue(gamma), std::string("Gamma"));
        QVERIFY(citations->getProperty<BooleanProperty>("selection")->getNodeValue(gamma));
        QVERIFY(!citations->getProperty<BooleanProperty>("selection")->getNodeValue(alpha));
        // 0.75 and 2 on the same attribute: a double.
        auto* w = dynamic_cast<DoubleProperty*>(citations->getProperty("weight"));
        // The fraction decides for the whole attribute, so the 2 on the link from beta to gamma is
        // read back as 2.0 below.
        QVERIFY(w);
        QCOMPARE(w->getEdgeValue(citations->existEdge(beta, gamma)), 2.0);

        std::unique_ptr<Graph> multi(loadGraph(dataFile("multigraph.json")));
        QVERIFY(multi);
        // Keys "a", "b" and 0: text.
        auto* key = dynamic_cast<StringProperty*>(multi->getProperty("key"));
        QVERIFY(key);
        // The third link has the number 0 as its key. Since the other keys are text, it becomes
        // the string "0".
        QCOMPARE(key->getEdgeValue(multi->edges()[2]), std::string("0"));
        // The second node has the id 20, so these ids are not simply the positions 0 to n-1.
        // Unlike in the karate graph they are kept, as an integer property.
        auto* ids = dynamic_cast<IntegerProperty*>(multi->getProperty("id"));
        QVERIFY(ids);
        QCOMPARE(ids->getNodeValue(multi->nodes()[1]), 20);
    }

    void saveThenLoadGivesTheSameGraph_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("karate") << "karate.json";
        QTest::newRow("citations") << "citations.json";
        QTest::newRow("multigraph") << "multigraph.json";
    }
    void saveThenLoadGivesTheSameGraph()
    {
        QFETCH(QString, file);
        std::unique_ptr<Graph> g(loadGraph(dataFile(qPrintable(file))));
        QVERIFY(g);
        // Adds two levels of sub-graphs that the fixtures do not supply: "pair" with id 7 holds
        // the first two nodes, and "inner" with id 8, inside it, holds the second. The explicit
        // ids let the checks after loading find both again.
        g->inducedSubGraph({g->nodes()[0], g->nodes()[1]}, "pair", 7)->addSubGraph("inner", 8)->addNode(g->nodes()[1]);
        QTemporaryDir dir;
        const std::string path = QDir(dir.path()).filePath("graph.kvo").toStdString();
        SimplePluginProgress progress;
        QVERIFY2(saveGraph(g.get(), path, &progress), progress.getError().c_str());
        std::unique_ptr<Graph> back(loadGraph(path, &progress));
        QVERIFY2(back, progress.getError().c_str());
        // Both graphs are compared through their JSON text, which covers in one step whatever
        // graphToJson writes. The two checks after it look at the nesting and the name directly,
        // so they do not depend on the writer.
        QCOMPARE(graphToJson(back.get()), graphToJson(g.get()));
        QCOMPARE(back->getSubGraph(8)->getSuperGraph(), back->getSubGraph(7));
        QCOMPARE(back->getSubGraph(7)->getName(), std::string("pair"));
    }

    void wholeGraphDescriptionIsKept_data()
    {
        QTest::addColumn<QString>("attributes"); // what setAttributes is given
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("kept");
        // The text kept is compact: the blanks go, but the members stay in the order given, "year"
        // before "tags", which sorting by key would turn round.
        QTest::newRow("object") << R"({"year": 2024, "tags": ["a", "b"]})" << true << R"({"year":2024,"tags":["a","b"]})";
        QTest::newRow("nothing") << "" << true << "";
        // An empty object counts as no description, so it is accepted and read back as empty text.
        QTest::newRow("empty object") << "{}" << true << "";
        QTest::newRow("not an object") << "[1]" << false << "";
        QTest::newRow("not JSON") << "{year" << false << "";
        // A refused description leaves the attributes empty, as the last column shows for this row
        // and the two before it.
        QTest::newRow("a name, which is the graph's own") << R"({"name": "x"})" << false << "";
    }
    void wholeGraphDescriptionIsKept()
    {
        QFETCH(QString, attributes);
        QFETCH(bool, accepted);
        QFETCH(QString, kept);
        std::unique_ptr<Graph> g(Graph::newGraph());
        g->setName("g");
        // A new graph is directed. The flag is then set to the opposite, so that the checks after
        // loading cannot pass merely because of the default.
        QVERIFY(g->isDirected());
        g->setDirected(false);
        g->setMultigraph(true);
        QCOMPARE(g->setAttributes(attributes.toStdString()), accepted);
        QCOMPARE(QString::fromStdString(g->getAttributes()), kept);
        // The sub-graph is made after both flags were set on its parent and has to report the same
        // values.
        Graph* sub = g->addSubGraph("part");
        QVERIFY(!sub->isDirected());
        QVERIFY(sub->isMultigraph());

        const std::string json = graphToJson(g.get());
        std::unique_ptr<Graph> back(load(QByteArray::fromStdString(json)));
        QVERIFY(back);
        QVERIFY(!back->isDirected());
        QVERIFY(back->isMultigraph());
        QCOMPARE(back->getAttributes(), g->getAttributes());
        QCOMPARE(back->getName(), std::string("g"));
    }

    void uncolouredElementsKeepTheViewsLook()
    {
        // Covers the cases side by side: node 0 is red, node 1 has no colour and node 2 is
        // explicitly black, while only the second link has a colour. Black must not be mistaken
        // for a missing colour.
        std::unique_ptr<Graph> g(load("{\"nodes\": [{\"id\": 0, \"color\": \"#ff0000\"}, {\"id\": 1}, {\"id\": 2, \"color\": \"#000000\"}],"
                                      " \"links\": [{\"source\": 0, \"target\": 1}, {\"source\": 1, \"target\": 2, \"color\": \"#00ff00\"}]}"));
        QVERIFY(g);
        auto* color = dynamic_cast<ColorProperty*>(g->getProperty("color"));
        QVERIFY(color);
        QCOMPARE(color->getNodeValue(g->nodes()[0]), Color(255, 0, 0));
        QCOMPARE(color->getNodeValue(g->nodes()[1]), Color::nodeDefault());
        QCOMPARE(color->getNodeValue(g->nodes()[2]), Color(0, 0, 0));
        QCOMPARE(color->getEdgeValue(g->edges()[0]), Color::edgeDefault());
        QCOMPARE(color->getEdgeValue(g->edges()[1]), Color(0, 255, 0));

        // Saved as read: black is a colour, the view's look is no colour.
        const std::string json = graphToJson(g.get());
        // The exact text matters: node 1 is written with its id alone, although its property holds
        // the view's default colour.
        QVERIFY2(json.find("{\"id\":1}") != std::string::npos, json.c_str());
        QVERIFY2(json.find("{\"id\":2,\"color\":\"#000000\"}") != std::string::npos, json.c_str());
        std::unique_ptr<Graph> back(load(QByteArray::fromStdString(json)));
        QVERIFY(back);
        // A second save gives the same text, so the default colour is not turned into an explicit
        // one by a round trip.
        QCOMPARE(graphToJson(back.get()), json);

        // However made, a new "color" starts with the view's look; other colour properties black.
        std::unique_ptr<Graph> fresh(Graph::newGraph());
        // The node exists before the property is first asked for, so the default has to reach
        // elements that are already there.
        fresh->addNode();
        QCOMPARE(fresh->getProperty<ColorProperty>("color")->getNodeValue(fresh->nodes()[0]), Color::nodeDefault());
        QCOMPARE(fresh->getProperty<ColorProperty>("color")->getEdgeDefaultValue(), Color::edgeDefault());
        QCOMPARE(fresh->getProperty<ColorProperty>("tint")->getNodeDefaultValue(), Color(0, 0, 0));
    }

    void subGraphExtension()
    {
        // Four nodes in a chain, a to b to c to d. Sub-graph 4 holds a, b and c, with sub-graph 9
        // nested in it, and a second top-level sub-graph gives no id.
        const QByteArray json = R"({"nodes": [{"id": "a"}, {"id": "b"}, {"id": "c"}, {"id": "d"}],)"
            R"("links": [{"source": "a", "target": "b"}, {"source": "b", "target": "c"}, {"source": "c", "target": "d"}],)"
            R"("subgraphs": [{"id": 4, "name": "abc", "nodes": ["a", "b", "c"],)"
            R"( "subgraphs": [{"id": 9, "name": "bc", "nodes": ["b", "c"]}]},)"
            R"( {"name": "no id", "nodes": ["d"]}]})";
        std::string error;
        std::unique_ptr<Graph> g = load(json, &error);
        QVERIFY2(g, error.c_str());
        Graph* abc = g->getSubGraph(4);
        QVERIFY(abc);
        QCOMPARE(abc->getName(), std::string("abc"));
        QCOMPARE(abc->numberOfNodes(), 3u);
        // The links a-b and b-c have both ends inside. The link c-d is left out because d is not
        // in this sub-graph.
        QCOMPARE(abc->numberOfEdges(), 2u); // induced by its nodes
        Graph* bc = g->getSubGraph(9);
        QVERIFY(bc);
        QCOMPARE(bc->getSuperGraph(), abc);
        QCOMPARE(bc->numberOfEdges(), 1u);
        // Only direct children count: "abc" and the one without an id. "bc" belongs to "abc" and
        // is not listed here.
        QCOMPARE(g->subGraphs().size(), std::size_t(2));
        QCOMPARE(g->subGraphs()[1]->numberOfNodes(), 1u);
    }

    // The same graph whatever the order of the document's members, its white space or the
    // escapes in its keys.
    void layoutOfTheTextDoesNotMatter_data()
    {
        QTest::addColumn<QByteArray>("text");
        // The links name nodes that have not been read yet, and the sub-graph gives its "id" after
        // its "nodes".
        QTest::newRow("links before nodes")
            << QByteArray(R"({"links": [{"source": "b", "target": "a", "w": 2}], "graph": {"name": "g"},
                              "subgraphs": [{"nodes": ["a"], "id": 4}], "nodes": [{"id": "a", "x": 1}, {"id": "b", "y": 2.5}]})");
        QTest::newRow("no white space")
            << QByteArray(R"({"graph":{"name":"g"},"nodes":[{"id":"a","x":1},{"id":"b","y":2.5}],"links":[{"target":"a","w":2,"source":"b"}],"subgraphs":[{"id":4,"nodes":["a"]}]})");
        // The escapes spell "id", "x" and "source", and 1.0 and 25e-1 stand for 1 and 2.5. The
        // second "nodes" list is empty, yet both nodes are expected: the first of the repeated
        // members counts.
        QTest::newRow("escaped keys, repeated members")
            << QByteArray("{\"nodes\": [{\"i\\u0064\": \"a\", \"\\u0078\": 1.0}, {\"id\": \"b\", \"y\": 25e-1}],\n"
                          "\"nodes\": [], \"graph\": {\"name\": \"g\"}, \"links\": [{\"sour\\u0063e\": \"b\", \"target\": \"a\", \"w\": 2}],\n"
                          "\"subgraphs\": [{\"id\": 4, \"nodes\": [\"a\"]}]}");
    }
    void layoutOfTheTextDoesNotMatter()
    {
        QFETCH(QByteArray, text);
        const QByteArray plain = R"({"graph": {"name": "g"}, "nodes": [{"id": "a", "x": 1}, {"id": "b", "y": 2.5}],
                                    "links": [{"source": "b", "target": "a", "w": 2}], "subgraphs": [{"id": 4, "nodes": ["a"]}]})";
        SimplePluginProgress progress;
        std::unique_ptr<Graph> expected(loadGraphFromData(plain.constData(), std::size_t(plain.size()), &progress));
        QVERIFY2(expected, progress.getError().c_str());
        std::unique_ptr<Graph> g(loadGraphFromData(text.constData(), std::size_t(text.size()), &progress));
        QVERIFY2(g, progress.getError().c_str());
        QCOMPARE(graphToJson(g.get()), graphToJson(expected.get()));
        // Equal texts alone would also fit two graphs that both lost something, so the link and
        // the sub-graph are checked on their own.
        QCOMPARE(g->numberOfEdges(), 1u);
        QVERIFY(g->getSubGraph(4));
        QCOMPARE(g->getSubGraph(4)->numberOfNodes(), 1u);
    }

    // A file of several megabytes is read mapped, its pages given back as the reading moves on;
    // links that come first are read again once the nodes are known.
    void largeFileReadsAsFromMemory_data()
    {
        QTest::addColumn<bool>("linksFirst");
        QTest::newRow("nodes first") << false;
        QTest::newRow("links first") << true;
    }
    void largeFileReadsAsFromMemory()
    {
        QFETCH(bool, linksFirst);
        // With 60000 nodes and as many links of roughly fifty bytes each, the text comes to about
        // six megabytes.
        const int count = 60000;
        QByteArray nodes = "\"nodes\": [", links = "\"links\": [";
        for (int i = 0; i < count; ++i) {
            const QByteArray n = QByteArray::number(i);
            nodes += QByteArray(i ? ", " : "") + "{\"id\": \"v" + n + "\", \"x\": " + QByteArray::number(i % 977) + ", \"label\": \"node " + n + "\"}";
            // The modulo keeps every target within the existing nodes: link 0 leads to v3, and
            // link 59999 to (419993 + 3) % 60000, which is v59996.
            links += QByteArray(i ? ", " : "") + "{\"source\": \"v" + n + "\", \"target\": \"v" + QByteArray::number((i * 7 + 3) % count) + "\", \"w\": " + n + "}";
        }
        nodes += "]";
        links += "]";
        const QByteArray json = "{" + (linksFirst ? links + ", " + nodes : nodes + ", " + links) + "}";
        // 4 << 20 is 4194304 bytes. This stops a smaller count from quietly turning the test into
        // one of a small file.
        QVERIFY(json.size() > (4 << 20));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("graph.kvo"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(json) == json.size());
        // Closing writes out what QFile still buffers. The loader opens the file by its path and
        // would otherwise find it cut short.
        file.close();

        SimplePluginProgress progress;
        std::unique_ptr<Graph> mapped(loadGraph(path.toStdString(), &progress));
        QVERIFY2(mapped, progress.getError().c_str());
        const std::unique_ptr<Graph> inMemory = load(json);
        QVERIFY(inMemory);
        QCOMPARE(mapped->numberOfNodes(), unsigned(count));
        QCOMPARE(mapped->numberOfEdges(), unsigned(count));
        QVERIFY(graphToJson(mapped.get()) == graphToJson(inMemory.get()));
        // The last node, v59999, stands at the end of its list, so its label shows that the
        // reading got that far and still matches labels to ids.
        const node last = nodeWithId(mapped.get(), "v" + std::to_string(count - 1));
        QVERIFY(last.isValid());
        QCOMPARE(mapped->getProperty("label")->getNodeStringValue(last), std::string("node ") + std::to_string(count - 1));
    }

    // Each reason is only a part of the expected message, so the wording around it may change.
    // Positions in the messages count from 0, and text ids appear in quotes while integer ids do
    // not.
    void badDocumentsAreRefusedWithTheirReason_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not JSON") << QByteArray("{\"nodes\": [}") << "not valid JSON";
        QTest::newRow("not JSON, with its line") << QByteArray("{\n\"nodes\": [\n{\"id\": 0}\n{\"id\": 1}]}") << "not valid JSON at line 4";
        QTest::newRow("empty file") << QByteArray("") << "not valid JSON";
        // A syntax error further on takes precedence over the duplicate id that comes before it.
        QTest::newRow("not JSON after a duplicate id") << QByteArray("{\"nodes\": [{\"id\": 0}, {\"id\": 0}], \"links\": [}") << "not valid JSON";
        QTest::newRow("bad string") << QByteArray("{\"nodes\": [{\"id\": \"\\ud800\"}]}") << "not valid JSON";
        // 1e400 is beyond the largest double, about 1.8e308, and is refused rather than read as
        // infinity.
        QTest::newRow("number too large") << QByteArray("{\"nodes\": [{\"id\": 0, \"w\": 1e400}]}") << "not valid JSON";
        QTest::newRow("not an object") << QByteArray("[]") << "not a JSON object";
        QTest::newRow("no nodes") << QByteArray("{\"links\": []}") << "no \"nodes\" list";
        QTest::newRow("nodes not a list") << QByteArray("{\"nodes\": {}}") << "\"nodes\" is not a list";
        QTest::newRow("node not an object") << QByteArray("{\"nodes\": [{\"id\": 0}, 1]}") << "node 1 of the \"nodes\" list is not an object";
        QTest::newRow("node without id") << QByteArray("{\"nodes\": [{\"label\": \"x\"}]}") << "node 0 of the \"nodes\" list has no \"id\"";
        QTest::newRow("duplicate id") << QByteArray("{\"nodes\": [{\"id\": \"a\"}, {\"id\": \"b\"}, {\"id\": \"a\"}]}") << "two nodes have the id \"a\"";
        QTest::newRow("duplicate integer id") << QByteArray("{\"nodes\": [{\"id\": 0}, {\"id\": 0}]}") << "two nodes have the id 0";
        QTest::newRow("unknown target") << QByteArray("{\"nodes\": [{\"id\": 0}], \"links\": [{\"source\": 0, \"target\": 5}]}")
                                        << "link 0 has the unknown node 5 as its target";
        QTest::newRow("unknown source name") << QByteArray("{\"nodes\": [{\"id\": \"a\"}], \"edges\": [{\"source\": \"z\", \"target\": \"a\"}]}")
                                             << "link 0 has the unknown node \"z\" as its source";
        QTest::newRow("link without end") << QByteArray("{\"nodes\": [{\"id\": 0}], \"links\": [{\"source\": 0}]}") << "link 0 has no \"target\"";
        QTest::newRow("links and edges") << QByteArray("{\"nodes\": [], \"links\": [], \"edges\": []}") << "both";
        QTest::newRow("x not a number") << QByteArray("{\"nodes\": [{\"id\": 0, \"x\": \"left\"}]}") << "the \"x\" of node 0 is not a number";
        QTest::newRow("bad colour") << QByteArray("{\"nodes\": [{\"id\": 0, \"color\": \"red\"}]}") << "the \"color\" of node 0 is \"red\"";
        QTest::newRow("selection not boolean") << QByteArray("{\"nodes\": [{\"id\": 0, \"selection\": 1}]}") << "\"selection\" of node 0 is not true or false";
        QTest::newRow("sub-graph with unknown node") << QByteArray("{\"nodes\": [{\"id\": 0}], \"subgraphs\": [{\"id\": 3, \"nodes\": [0, 7]}]}")
                                                     << "sub-graph 3 names the unknown node 7";
        // Node 1 exists in the whole graph but not in sub-graph 3. A nested sub-graph may name
        // only nodes that its parent holds.
        QTest::newRow("nested sub-graph outside parent")
            << QByteArray("{\"nodes\": [{\"id\": 0}, {\"id\": 1}], \"subgraphs\": [{\"id\": 3, \"nodes\": [0], \"subgraphs\": [{\"id\": 4, \"nodes\": [1]}]}]}")
            << "sub-graph 4 names the node 1, which its parent graph does not hold";
        QTest::newRow("duplicate sub-graph id") << QByteArray("{\"nodes\": [], \"subgraphs\": [{\"id\": 3}, {\"id\": 3}]}") << "two sub-graphs have the id 3";
        QTest::newRow("sub-graph id zero") << QByteArray("{\"nodes\": [], \"subgraphs\": [{\"id\": 0}]}") << "not a positive integer";
    }
    void badDocumentsAreRefusedWithTheirReason()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reason);
        std::string error;
        QVERIFY(!load(json, &error));
        QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
    }

    // The message has to carry the path, so that the user can tell which file was meant.
    void missingFileNamesIt()
    {
        SimplePluginProgress progress;
        QVERIFY(!loadGraph("/nonexistent/graph.kvo", &progress));
        QVERIFY2(QString::fromStdString(progress.getError()).contains("/nonexistent/graph.kvo"), progress.getError().c_str());
    }

    // Many files at once: each result in its path's place, the bad ones null with their reason.
    void severalFilesLoadAtOnce()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::vector<std::string> paths;
        std::vector<unsigned int> sizes;
        for (unsigned int k = 0; k < 40; ++k) {
            // Of all sizes, so that files finish out of order.
            const unsigned int n = (k * 7919) % 3000 + 1;
            QByteArray json = "{\"nodes\": [";
            for (unsigned int i = 0; i < n; ++i)
                json += (i ? ", {\"id\": " : "{\"id\": ") + QByteArray::number(i) + "}";
            json += "], \"links\": []}";
            // File 13 is cut off inside its list, which makes it invalid JSON among valid
            // neighbours.
            if (k == 13)
                json = "{\"nodes\": [";
            // A file large enough to be read by the calling thread while the others read the rest.
            if (k == 5)
                json.replace("{\"id\": 0}", "{\"id\": 0, \"label\": \"" + QByteArray(17 << 20, 'x') + "\"}");
            // The pattern with its opening brace matches node 0 alone, not node 10 or 20. The
            // label adds 17 MiB to the file, while its node count stays at 596.
            paths.push_back((dir.path() + QStringLiteral("/%1.kvo").arg(k)).toStdString());
            QFile file(QString::fromStdString(paths.back()));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(json) == json.size());
            sizes.push_back(n);
        }
        // This path gets index 40 and has no entry in sizes. The loop below must skip it before it
        // reads sizes[k].
        paths.push_back("/nonexistent/graph.kvo");
        std::vector<std::string> errors;
        const std::vector<Graph*> graphs = loadGraphs(paths, &errors);
        QCOMPARE(graphs.size(), paths.size());
        QCOMPARE(errors.size(), paths.size());
        for (std::size_t k = 0; k < paths.size(); ++k) {
            // The vector holds plain pointers that the caller has to delete, so each one is handed
            // to a unique_ptr before anything is checked.
            std::unique_ptr<Graph> g(graphs[k]);
            if (k == 13 || k == 40) {
                QVERIFY(!g);
                QVERIFY2(QString::fromStdString(errors[k]).contains(QString::fromStdString(paths[k])), errors[k].c_str());
                continue;
            }
            QVERIFY2(g, errors[k].c_str());
            QCOMPARE(g->numberOfNodes(), sizes[k]);
            QVERIFY(errors[k].empty());
        }
    }
};

// QTEST_MAIN supplies main(). The moc output is included after it because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_MAIN(tst_GraphIO)
#include "tst_graphio.moc"
