// Reading foreign graph files into a study: the GraphML dialects, GML, node-link JSON and CSV,
// what survives the trip into graph.kvo, and the layout given to graphs without coordinates.
#include "GraphImport.h"
#include "KvoxTestSupport.h"
#include "MultilevelLayout.h"

#include "Graph.h"
#include "PluginProgress.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRectF>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

// Qt Test runs a slot once for each row its _data slot adds. Some tests call readGraphFile,
// layoutGraph and toKvoGraph in process, where single values can be checked; others run the built
// kvox on a temporary study and look at its exit status, its messages and the graph.kvo it writes.
class tst_GraphImport : public QObject {
    Q_OBJECT

private slots:
    void readsEachDialect_data();
    void readsEachDialect();
    void keepsDeclaredAttributeTypes();
    void keepsSubgraphs();
    void refusesBrokenFiles_data();
    void refusesBrokenFiles();
    void nodeLinkIsRefusedForTheHostsReason_data();
    void nodeLinkIsRefusedForTheHostsReason();
    void nodeLinkImportKeepsWhatTheHostReads_data();
    void nodeLinkImportKeepsWhatTheHostReads();
    void otherFormatsKeepDirectionAndParallelEdges();
    void readsWhatNetworkxReads_data();
    void readsWhatNetworkxReads();
    void readsDotThroughGraphviz();
    void namesTheFormatsItReads();
    void layoutIsTheSameOnEveryImport();
    void componentsAreLaidOutApart();
    void multilevelLayoutDependsOnlyOnTheSeed();
    void multilevelLayoutUntanglesAGrid();
    void importedGraphLoadsBackWithItsProperties();
};

namespace {
// Fills the coordinate columns of rows whose file has no coordinates.
const double kNone = std::nan("");
}

// Attribute columns hold one name=value pair for the first node or edge; an empty string means
// that the check is skipped, not that the element has no attributes. Label and colour are compared
// in every row, so an empty colour there does mean that none was read.
void tst_GraphImport::readsEachDialect_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("nodes");
    QTest::addColumn<int>("edges");
    QTest::addColumn<bool>("directed");
    QTest::addColumn<bool>("coordinates");
    QTest::addColumn<double>("x0");
    QTest::addColumn<double>("y0");
    QTest::addColumn<QString>("label0");
    QTest::addColumn<QString>("color0");
    QTest::addColumn<QString>("nodeAttribute"); // name=value of node 0
    QTest::addColumn<QString>("edgeAttribute"); // name=value of edge 0

    QTest::newRow("Gephi GraphML") << "gephi.graphml" << 3 << 2 << false << true << -87.93029 << 6.8120565
                                   << "Myriel" << "#eb5148" << "Modularity Class=1" << "weight=1";
    // yEd keeps geometry and label in its own node graphics; x, y is the box's corner.
    QTest::newRow("yEd GraphML") << "yed.graphml" << 3 << 2 << true << true << 115.0 << 65.0 << "Hub"
                                 << "#ffcc00" << "description=the hub" << "";
    QTest::newRow("networkx GraphML") << "networkx.graphml" << 4 << 4 << false << false << kNone << kNone << "a"
                                      << "" << "club=Mr. Hi" << "kind=friend";
    QTest::newRow("igraph GraphML") << "igraph.graphml" << 3 << 3 << false << true << 0.0 << 0.0 << "alpha"
                                    << "#ff0000" << "" << "weight=2.5";
    QTest::newRow("networkx GML") << "networkx.gml" << 4 << 4 << false << false << kNone << kNone << "a" << ""
                                  << "weight=1.5" << "kind=friend";
    QTest::newRow("GML with graphics") << "gephi.gml" << 2 << 1 << false << true << -10.5 << 20.0 << "Alice"
                                       << "#ff0000" << "size=10" << "value=1.5";
    QTest::newRow("node-link JSON") << "networkx.json" << 4 << 4 << false << false << kNone << kNone << "a" << ""
                                    << "club=Mr. Hi" << "kind=friend";
    QTest::newRow("Gephi CSV edge list") << "gephi-edges.csv" << 4 << 3 << true << false << kNone << kNone
                                         << "Myriel" << "" << "" << "weight=1";
    QTest::newRow("tab-separated edge list") << "plain.tsv" << 4 << 4 << false << false << kNone << kNone << "a"
                                             << "" << "" << "weight=3";
}

void tst_GraphImport::readsEachDialect()
{
    QFETCH(QString, file);
    QFETCH(int, nodes);
    QFETCH(int, edges);
    QFETCH(bool, directed);
    QFETCH(bool, coordinates);
    QFETCH(double, x0);
    QFETCH(double, y0);
    QFETCH(QString, label0);
    QFETCH(QString, color0);
    QFETCH(QString, nodeAttribute);
    QFETCH(QString, edgeAttribute);

    const QString path = testData(file);
    ImportedGraph graph;
    QString error;
    // The format comes from the file's name here, so a row also covers the mapping from its
    // suffix.
    QVERIFY2(readGraphFile(path, graphFormatForFile(path), &graph, &error), qPrintable(error));
    QCOMPARE(int(graph.nodes.size()), nodes);
    QCOMPARE(int(graph.edges.size()), edges);
    QCOMPARE(graph.directed, directed);
    QCOMPARE(graph.hasCoordinates(), coordinates);
    const QVariantMap& first = graph.nodes.front().attributes;
    // Without coordinates x0 and y0 are NaN, which the 0 read from a missing value would not
    // match.
    if (coordinates) {
        QCOMPARE(first.value("x").toDouble(), x0);
        QCOMPARE(first.value("y").toDouble(), y0);
    }
    QCOMPARE(first.value("label").toString(), label0);
    QCOMPARE(first.value("color").toString(), color0);
    // Cuts at the first equals sign: "Modularity Class=1" gives the name "Modularity Class" and
    // the value "1". The comparison is by text, so it does not tell an integer from a double;
    // keepsDeclaredAttributeTypes does that.
    if (!nodeAttribute.isEmpty())
        QCOMPARE(first.value(nodeAttribute.section('=', 0, 0)).toString(), nodeAttribute.section('=', 1));
    if (!edgeAttribute.isEmpty())
        QCOMPARE(graph.edges.front().attributes.value(edgeAttribute.section('=', 0, 0)).toString(),
                 edgeAttribute.section('=', 1));
}

void tst_GraphImport::keepsDeclaredAttributeTypes()
{
    // GraphML declares int and double; igraph holds both as numbers. Gephi's weight 1.0 must
    // stay a double although every value is whole, and its modularity class an integer.
    ImportedGraph graph;
    QString error;
    QVERIFY2(readGraphFile(testData("gephi.graphml"), GraphFormat::GraphML, &graph, &error), qPrintable(error));
    // The stored type is checked, not the value, because 1 and 1.0 give the same text.
    QCOMPARE(graph.nodes[0].attributes.value("Modularity Class").type(), QVariant::Int);
    QCOMPARE(graph.edges[0].attributes.value("weight").type(), QVariant::Double);

    std::unique_ptr<kvo::Graph> kvoGraph(toKvoGraph(graph));
    // The cast gives null when the property is of another class, so these lines check the kind of
    // property and not just its presence.
    QVERIFY(dynamic_cast<kvo::IntegerProperty*>(kvoGraph->getProperty("Modularity Class")));
    QVERIFY(dynamic_cast<kvo::DoubleProperty*>(kvoGraph->getProperty("weight")));
    QVERIFY(dynamic_cast<kvo::ColorProperty*>(kvoGraph->getProperty("color")));
    QVERIFY(dynamic_cast<kvo::LayoutProperty*>(kvoGraph->getProperty("position")));
    QVERIFY(!kvoGraph->existProperty("r")); // Gephi's r, g, b became the colour
}

void tst_GraphImport::keepsSubgraphs()
{
    ImportedGraph graph;
    QString error;
    QVERIFY2(readGraphFile(testData("subgraphs.json"), GraphFormat::Json, &graph, &error), qPrintable(error));
    std::unique_ptr<kvo::Graph> kvoGraph(toKvoGraph(graph));
    QCOMPARE(QString::fromStdString(kvoGraph->getName()), QStringLiteral("two halves"));
    // The numbers are the sub-graph ids. Sub-graph 3 lies inside 1, so it is found through the
    // root although it is not a direct child.
    kvo::Graph* left = kvoGraph->getDescendantGraph(1);
    kvo::Graph* alone = kvoGraph->getDescendantGraph(3);
    kvo::Graph* right = kvoGraph->getDescendantGraph(2);
    // Stops the test before a missing sub-graph is dereferenced below.
    QVERIFY(left && alone && right);
    QCOMPARE(left->numberOfNodes(), 2u);
    QCOMPARE(left->numberOfEdges(), 1u); // induced: a-b only
    QCOMPARE(alone->getSuperGraph(), left);
    QCOMPARE(right->numberOfNodes(), 2u);
}

void tst_GraphImport::refusesBrokenFiles_data()
{
    // A row's name carries the suffix that picks the reader.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected"); // part of the message, after the file's name

    QTest::newRow("GraphML not well-formed") << "broken.graphml"
                                             << QByteArray("<graphml>\n<graph>\n<node id=\"a\">\n</graph>\n</graphml>\n")
                                             << ":4:";
    QTest::newRow("JSON syntax") << "broken.json" << QByteArray("{\n \"nodes\": [\n  {\"id\": 1},\n ]\n}\n") << "at line 4";
    QTest::newRow("JSON without nodes") << "links.json" << QByteArray("{\"links\": []}") << "no \"nodes\" list";
    QTest::newRow("JSON link to nothing")
        << "dangling.json" << QByteArray(R"({"nodes": [{"id": 1}], "links": [{"source": 1, "target": 2}]})")
        << "has the unknown node 2 as its target";
    QTest::newRow("JSON duplicate id") << "twice.json" << QByteArray(R"({"nodes": [{"id": "a"}, {"id": "a"}]})")
                                       << "two nodes have the id \"a\"";
    QTest::newRow("CSV row without target") << "short.csv" << QByteArray("source,target\na,b\nc\n") << ":3: an edge needs";
    // The first line sets two columns; the second has three fields.
    QTest::newRow("CSV row too long") << "long.csv" << QByteArray("a,b\nb,c,d\n") << ":2: 3 fields";
    QTest::newRow("GML garbage") << "garbage.gml" << QByteArray("graph [ node [ id ") << "not a GML graph";
    QTest::newRow("GML without nodes") << "empty.gml" << QByteArray("graph [ directed 0 ]\n") << "has no node";
    // The content would do as DOT, so this row shows that the refusal comes from the suffix and
    // not from the text.
    QTest::newRow("unknown suffix") << "graph.xlsx" << QByteArray("graph { a -- b }") << "unknown graph format; kvox reads";
    QTest::newRow("GEXF not XML") << "broken.gexf" << QByteArray("<gexf>\n<graph>\n<nodes>\n</graph>\n") << ":4:";
    // The edges stand on the second line of the text, which is the line the message has to name.
    QTest::newRow("GEXF edge to nothing")
        << "dangling.gexf" << QByteArray("<gexf><graph><nodes><node id='a'/></nodes>\n<edges><edge source='a' target='b'/></edges></graph></gexf>")
        << ":2: an edge names the unknown node b";
    QTest::newRow("not GEXF") << "other.gexf" << QByteArray("<graphml/>") << "not a GEXF file";
    QTest::newRow("edge list attributes not a dict") << "bad.edgelist" << QByteArray("a b {'w': [1, 2]}\n") << ":1: the attributes";
}

void tst_GraphImport::refusesBrokenFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(writeFile(path, content));
    ImportedGraph graph;
    QString error;
    QVERIFY(!readGraphFile(path, graphFormatForFile(path), &graph, &error));
    // The message leads with the path, so that the user learns which file is meant.
    QVERIFY2(error.startsWith(path), qPrintable(error));
    QVERIFY2(error.contains(expected), qPrintable(error));
}

void tst_GraphImport::nodeLinkIsRefusedForTheHostsReason_data()
{
    // There is no column for the expected message: the test takes it from the program's own
    // reader.
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("node without an id") << QByteArray(R"({"nodes": [{"id": 0}, {"label": "b"}], "links": []})");
    QTest::newRow("not JSON") << QByteArray("{\n \"nodes\": [\n  {\"id\": 1}\n  {\"id\": 2}\n ]\n}\n");
    QTest::newRow("link to nothing") << QByteArray(R"({"nodes": [{"id": "a"}], "links": [{"source": "a", "target": "b"}]})");
    QTest::newRow("link without target") << QByteArray(R"({"nodes": [{"id": "a"}], "links": [{"source": "a"}]})");
    QTest::newRow("directed not a boolean") << QByteArray(R"({"directed": "yes", "nodes": [{"id": 1}]})");
    // A colour name is refused in node-link JSON, whereas readsDotThroughGraphviz expects red in a
    // DOT file to become #ff0000.
    QTest::newRow("colour not a colour") << QByteArray(R"({"nodes": [{"id": 1, "color": "red"}]})");
    QTest::newRow("sub-graph of unknown nodes")
        << QByteArray(R"({"nodes": [{"id": 1}], "subgraphs": [{"id": 2, "nodes": [1, 7]}]})");
}

// kvox import-graph and the program read node-link JSON with one reader: a file the program
// would refuse is refused at import, with the program's reason.
void tst_GraphImport::nodeLinkIsRefusedForTheHostsReason()
{
    QFETCH(QByteArray, content);

    kvo::SimplePluginProgress progress;
    // The same bytes go straight to the program's reader first, and its error sets what the import
    // has to say.
    std::unique_ptr<kvo::Graph> host(kvo::loadGraphFromData(content.constData(), std::size_t(content.size()), &progress));
    QVERIFY(!host);
    const QString prefix = QStringLiteral("Cannot load the graph: ");
    const QString hostError = QString::fromStdString(progress.getError());
    QVERIFY2(hostError.startsWith(prefix), qPrintable(hostError));
    // What follows the prefix is the reason proper. The import puts the file's path in its place:
    // "Cannot load the graph: R" becomes "<path>: R".
    const QString reason = hostError.mid(prefix.size());

    QTemporaryDir dir;
    const QString path = dir.filePath("graph.json");
    QVERIFY(writeFile(path, content));
    ImportedGraph graph;
    QString error;
    QVERIFY(!readGraphFile(path, GraphFormat::Json, &graph, &error));
    QCOMPARE(error, path + QStringLiteral(": ") + reason);

    QVERIFY(kvox({"new", dir.filePath("study")}).status == 0);
    // The third check goes through kvox itself. A file that is refused ends with status 1;
    // namesTheFormatsItReads expects 2 for a format that kvox does not know.
    const KvoxRun run = kvox({"import-graph", dir.filePath("study"), "0", path});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    // A refused import must leave no graph folder behind in the study.
    QVERIFY(!QFileInfo::exists(dir.filePath("study/graphs/0")));
}

void tst_GraphImport::nodeLinkImportKeepsWhatTheHostReads_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("directed");
    QTest::addColumn<bool>("multigraph");
    // The one row that is directed and has parallel edges, so flags that were dropped on the way
    // would show here.
    QTest::newRow("networkx MultiDiGraph, keys and graph attributes") << "networkx-multidigraph.json" << true << true;
    QTest::newRow("networkx Graph") << "networkx.json" << false << false;
    QTest::newRow("sub-graphs") << "subgraphs.json" << false << false;
}

// Imported as an experimenter does it, then loaded as the program loads both files: the same
// graph, with what kvox adds (labels from ids, a layout where the file has none).
void tst_GraphImport::nodeLinkImportKeepsWhatTheHostReads()
{
    QFETCH(QString, file);
    QFETCH(bool, directed);
    QFETCH(bool, multigraph);

    QTemporaryDir dir;
    const QString study = dir.filePath("study");
    QCOMPARE(kvox({"new", study}).status, 0);
    // From here on the test data file is compared with the graph.kvo that this run writes into the
    // study.
    const KvoxRun run = kvox({"import-graph", study, "0", testData(file)});
    QVERIFY2(run.status == 0, qPrintable(run.err));

    kvo::SimplePluginProgress progress;
    std::unique_ptr<kvo::Graph> original(kvo::loadGraph(testData(file).toStdString(), &progress));
    QVERIFY2(original, progress.getError().c_str());
    std::unique_ptr<kvo::Graph> saved(kvo::loadGraph((study + "/graphs/0/graph.kvo").toStdString(), &progress));
    QVERIFY2(saved, progress.getError().c_str());

    QCOMPARE(saved->isDirected(), directed);
    QCOMPARE(original->isDirected(), directed);
    QCOMPARE(saved->isMultigraph(), multigraph);
    QCOMPARE(saved->getAttributes(), original->getAttributes());
    QCOMPARE(saved->getName(), original->getName());
    // The counts are compared before the loops below, which index the saved graph with positions
    // of the original one.
    QCOMPARE(saved->numberOfNodes(), original->numberOfNodes());
    QCOMPARE(saved->numberOfEdges(), original->numberOfEdges());
    // Edges are matched by their position in the list and their ends by position among the nodes,
    // so the order of nodes and edges must survive the import, while the ids inside the two graphs
    // may differ.
    for (std::size_t k = 0; k < original->edges().size(); ++k) {
        const auto ends = original->ends(original->edges()[k]);
        const auto savedEnds = saved->ends(saved->edges()[k]);
        QCOMPARE(saved->nodePos(savedEnds.first), original->nodePos(ends.first));
        QCOMPARE(saved->nodePos(savedEnds.second), original->nodePos(ends.second));
    }
    // Goes through the original's properties only, so what kvox adds to the saved graph, such as a
    // layout, does not count as a difference.
    for (const std::string& name : original->getProperties()) {
        if (name == "label")
            continue; // filled from the ids where the file has none
        kvo::PropertyInterface* before = original->getProperty(name);
        kvo::PropertyInterface* after = saved->getProperty(name);
        QVERIFY2(after, name.c_str());
        // The values below are compared as text, which could agree between two types, so the type
        // is compared too.
        QCOMPARE(after->type(), before->type());
        for (std::size_t k = 0; k < original->nodes().size(); ++k)
            QCOMPARE(after->getNodeStringValue(saved->nodes()[k]), before->getNodeStringValue(original->nodes()[k]));
        for (std::size_t k = 0; k < original->edges().size(); ++k)
            QCOMPARE(after->getEdgeStringValue(saved->edges()[k]), before->getEdgeStringValue(original->edges()[k]));
    }
    // A std::function, because the lambda has to call itself for nested sub-graphs. A failed
    // QCOMPARE leaves just the current call of the lambda, but the failure is recorded and the
    // test still fails.
    std::function<void(kvo::Graph*, kvo::Graph*)> sameSubgraphs = [&](kvo::Graph* a, kvo::Graph* b) {
        QCOMPARE(b->subGraphs().size(), a->subGraphs().size());
        for (std::size_t k = 0; k < a->subGraphs().size(); ++k) {
            QCOMPARE(b->subGraphs()[k]->getId(), a->subGraphs()[k]->getId());
            QCOMPARE(b->subGraphs()[k]->getName(), a->subGraphs()[k]->getName());
            QCOMPARE(b->subGraphs()[k]->numberOfNodes(), a->subGraphs()[k]->numberOfNodes());
            sameSubgraphs(a->subGraphs()[k], b->subGraphs()[k]);
        }
    };
    sameSubgraphs(original.get(), saved.get());
}

// The readers of the other formats say whether the graph is directed; parallel edges make it a
// multigraph.
void tst_GraphImport::otherFormatsKeepDirectionAndParallelEdges()
{
    ImportedGraph graph;
    QString error;
    QVERIFY2(readGraphFile(testData("networkx.graphml"), GraphFormat::GraphML, &graph, &error), qPrintable(error));
    std::unique_ptr<kvo::Graph> undirected(toKvoGraph(graph));
    QVERIFY(!undirected->isDirected());
    // No two edges of this file join the same pair, so the graph must not count as a multigraph.
    QVERIFY(!undirected->isMultigraph());

    QTemporaryDir dir;
    const QString path = dir.filePath("twice.csv");
    // The direction comes from the type column. The row b,a runs the other way and is an edge of
    // its own; it is the second a,b that makes the graph a multigraph.
    QVERIFY(writeFile(path, "source,target,type\na,b,Directed\nb,a,Directed\na,b,Directed\n"));
    ImportedGraph csv;
    QVERIFY2(readGraphFile(path, GraphFormat::Csv, &csv, &error), qPrintable(error));
    std::unique_ptr<kvo::Graph> directed(toKvoGraph(csv));
    QVERIFY(directed->isDirected());
    QVERIFY(directed->isMultigraph());
    // Repeated edges are kept, not merged into one.
    QCOMPARE(directed->numberOfEdges(), 3u);
}

namespace {

// Puts the type before the value, so that a whole double differs from an integer: 25 gives
// "int:25" and 25.0 gives "double:25". Twelve significant digits hide the last bits of rounding.
// Types without a case of their own are written as strings.
QString typedText(const QVariant& value)
{
    switch (value.type()) {
    case QVariant::Bool: return QStringLiteral("bool:") + (value.toBool() ? "true" : "false");
    case QVariant::Int: return QStringLiteral("int:") + QString::number(value.toInt());
    case QVariant::Double: return QStringLiteral("double:") + QString::number(value.toDouble(), 'g', 12);
    default: return QStringLiteral("string:") + value.toString();
    }
}

// One line of text for a node or edge, such as "rock|label=string:rock;weight=double:0.5".
// QVariantMap runs in key order, so the line does not depend on the order of the attributes in the
// file; without attributes it ends in the bar.
QString elementLine(const QString& head, const QVariantMap& attributes)
{
    QStringList parts;
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
        parts << it.key() + '=' + typedText(it.value());
    return head + '|' + parts.join(';');
}

// Sorted so that both sides can be compared without regard to the order of nodes or edges. An
// entry that is not a string would turn into an empty one.
QStringList sortedStrings(const QJsonArray& array)
{
    QStringList list;
    for (const QJsonValue& value : array)
        list << value.toString();
    list.sort();
    return list;
}

} // namespace

void tst_GraphImport::readsWhatNetworkxReads_data()
{
    // Each file has a partner with .expected added to its name, holding the lines that the test
    // compares with.
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("directedOption"); // edge lists do not say
    QTest::addColumn<bool>("zeroIsAbsent");   // the program's graphs hold no absent value

    // Written by networkx (tests/tools/data/formats/make-formats.py), with what networkx reads
    // back from each file beside it.
    QTest::newRow("GEXF 1.2 with viz") << "ferries.gexf" << false << false;
    QTest::newRow("GML with character references") << "ferries.gml" << false << false;
    QTest::newRow("GraphML") << "ferries.graphml" << false << false;
    // The one row read by the program's own reader, so zeros are dropped from its expected lines.
    QTest::newRow("node-link JSON") << "ferries.json" << false << true;
    // The file itself does not tell its direction, so the caller has to state it.
    QTest::newRow("networkx edge list with attributes") << "ferries.edgelist" << true << false;
    QTest::newRow("weighted edge list (.ncol)") << "weighted.ncol" << false << false;
    QTest::newRow("tab-separated edge list") << "weighted.tsv" << false << false;
    QTest::newRow("Pajek") << "ferries.net" << false << false;
}

void tst_GraphImport::readsWhatNetworkxReads()
{
    QFETCH(QString, file);
    QFETCH(bool, directedOption);
    QFETCH(bool, zeroIsAbsent);

    const QString path = testData("formats/" + file);
    const QJsonObject expected = QJsonDocument::fromJson(readFile(path + ".expected")).object();
    // A missing or malformed .expected file also ends up as an empty object; the test stops here
    // instead of comparing with nothing.
    QVERIFY(!expected.isEmpty());
    ImportedGraph graph;
    QString error;
    QVERIFY2(readGraphFile(path, graphFormatForFile(path), &graph, &error, nullptr, directedOption), qPrintable(error));
    std::unique_ptr<kvo::Graph> kvoGraph(toKvoGraph(graph));
    QCOMPARE(kvoGraph->isDirected(), expected.value("directed").toBool());
    QCOMPARE(kvoGraph->isMultigraph(), expected.value("multigraph").toBool());

    // node-link JSON is read by the program's reader, for which an absent value is its
    // type's zero (false, 0, ""), as saving writes it.
    const auto expectedLines = [&](const char* key) {
        // Takes the lines for "nodes" or "edges" and, where asked, removes attributes that hold
        // their type's zero.
        QStringList lines = sortedStrings(expected.value(key).toArray());
        // Matches a whole attribute up to its separator: "a|k=int:0;w=int:5" becomes "a|w=int:5".
        // The closing semicolon or line end keeps double:0.5 and non-empty strings from matching,
        // and the look-behind leaves the bar or semicolon in front in place.
        static const QRegularExpression zero("(?<=[|;])[^|;=]+=(bool:false|int:0|double:0|string:)(;|$)");
        for (QString& line : lines) {
            if (zeroIsAbsent)
                line.remove(zero);
            // When the zero was the last attribute, the separator before it is left over:
            // "a|w=int:5;k=int:0" first becomes "a|w=int:5;".
            if (line.endsWith(';'))
                line.chop(1);
        }
        // Sorted again, because removing text can change the order of the lines.
        lines.sort();
        return lines;
    };
    const QStringList expectedNodes = expectedLines("nodes");
    // kvox labels a node by its id when the file gives no label.
    const bool fileHasLabels = expectedNodes.join('\n').contains("label=");
    QStringList nodes;
    for (const ImportedGraph::Node& node : graph.nodes) {
        // A copy, so that taking out what kvox adds leaves the imported graph as it was.
        QVariantMap attributes = node.attributes;
        if (!fileHasLabels && attributes.value("label").toString() == node.id)
            attributes.remove("label");
        // How node-link ids reach the host's "id" property.
        if (attributes.value("id").toString() == node.id)
            attributes.remove("id");
        nodes << elementLine(node.id, attributes);
    }
    // Sorted like the expected lines, so the order of the nodes is not part of this comparison.
    nodes.sort();
    QCOMPARE(nodes, expectedNodes);

    QStringList edges;
    for (const ImportedGraph::Edge& edge : graph.edges) {
        QString source = graph.nodes[std::size_t(edge.source)].id, target = graph.nodes[std::size_t(edge.target)].id;
        // An undirected edge may be stored either way round, so its ends are put in order: b to a
        // is written as "a|b". In a directed graph the order carries meaning and stays.
        if (!graph.directed && target < source)
            std::swap(source, target);
        edges << elementLine(source + '|' + target, edge.attributes);
    }
    edges.sort();
    QCOMPARE(edges, expectedLines("edges"));
}

// DOT has no networkx writer here; this file shows what Graphviz's reader gives.
void tst_GraphImport::readsDotThroughGraphviz()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ferries.gv");
    // The text holds accented and Cyrillic letters, so it is written as UTF-8. It also holds a pos
    // with a trailing exclamation mark, two edges between the same nodes told apart by key, a loop
    // and a cluster.
    QVERIFY(writeFile(path, QString(R"(digraph ferries {
  label="Summer ferries"; year=2024;
  harbour [label="Myriel évêque", pos="0,0!", fillcolor="#1f77b4", weight=2.5];
  isle [label="Île Бориса", pos="10,5.5", color=red, weight=1];
  rock [pos="20,-1", weight=0.5];
  harbour -> isle [key=morning, minutes=25];
  harbour -> isle [key=evening, minutes=30];
  isle -> harbour [minutes=25];
  rock -> rock [minutes=5];
  subgraph cluster_port { label="port"; harbour; isle; }
}
)").toUtf8()));
    ImportedGraph graph;
    QString error;
    QVERIFY2(readGraphFile(path, GraphFormat::Dot, &graph, &error), qPrintable(error));
    QVERIFY(graph.directed);
    QVERIFY(graph.hasCoordinates());
    QStringList nodes;
    // Not sorted, unlike the edges below: the nodes must come in the order of the file, and the
    // sub-graph's indices further down rest on it.
    for (const ImportedGraph::Node& node : graph.nodes)
        nodes << elementLine(node.id, node.attributes);
    // fillcolor becomes color, the name red becomes its hex value, and rock, which has no label,
    // is labelled by its id. The weight 1 of isle is a double like the fractional weights of the
    // other two.
    QCOMPARE(nodes, QStringList({"harbour|color=string:#1f77b4;label=string:Myriel évêque;weight=double:2.5;x=double:0;y=double:0",
                                 "isle|color=string:#ff0000;label=string:Île Бориса;weight=double:1;x=double:10;y=double:5.5",
                                 "rock|label=string:rock;weight=double:0.5;x=double:20;y=double:-1"}));
    QStringList edges;
    for (const ImportedGraph::Edge& edge : graph.edges)
        edges << elementLine(graph.nodes[edge.source].id + '|' + graph.nodes[edge.target].id, edge.attributes);
    edges.sort();
    // The edges without a key attribute get none, and minutes, whole on each edge, is read as an
    // integer.
    QCOMPARE(edges, QStringList({"harbour|isle|key=string:evening;minutes=int:30", "harbour|isle|key=string:morning;minutes=int:25",
                                 "isle|harbour|minutes=int:25", "rock|rock|minutes=int:5"}));
    // The graph's own attributes are kept as JSON text, with the year as a number and not a
    // string.
    QCOMPARE(graph.attributes, QStringLiteral(R"({"label":"Summer ferries","year":2024})"));
    QCOMPARE(graph.subgraphs.size(), std::size_t(1));
    QCOMPARE(graph.subgraphs[0].name, QStringLiteral("cluster_port"));
    // Indices into the node list: harbour is 0 and isle is 1.
    QCOMPARE(graph.subgraphs[0].nodes, std::vector<int>({0, 1}));
    std::unique_ptr<kvo::Graph> kvoGraph(toKvoGraph(graph));
    // The morning and evening edges both run from harbour to isle.
    QVERIFY(kvoGraph->isMultigraph());

    // Overwrites the file with an edge that lacks its second end.
    QVERIFY(writeFile(path, "graph { a -- b -- ; }"));
    QVERIFY(!readGraphFile(path, GraphFormat::Dot, &graph, &error));
    QVERIFY2(error.startsWith(path + ": not a DOT graph Graphviz can read: syntax error in line 1"), qPrintable(error));
}

void tst_GraphImport::namesTheFormatsItReads()
{
    // Covers the suffixes themselves, with no file behind them.
    for (const char* suffix : {"graphml", "gexf", "gml", "json", "csv", "ncol", "edgelist", "tsv", "net", "dot", "gv"})
        QVERIFY2(graphFormatForFile(QStringLiteral("graph.") + suffix) != GraphFormat::Unknown, suffix);
    QTemporaryDir dir;
    QVERIFY(kvox({"new", dir.filePath("study")}).status == 0);
    // graph.xlsx is not created in the folder, so the refusal has to come from its name. The
    // message must list formats together with the option and suffixes that select them.
    KvoxRun run = kvox({"import-graph", dir.filePath("study"), "0", dir.filePath("graph.xlsx")});
    QCOMPARE(run.status, 2);
    for (const char* named : {"GEXF (--format gexf: .gexf)", "DOT (--format dot: .dot, .gv)", "Pajek", ".ncol"})
        QVERIFY2(run.err.contains(named), qPrintable(run.err));
    // With the option given, the message has to name the format asked for.
    run = kvox({"import-graph", "--format", "xlsx", dir.filePath("study"), "0", dir.filePath("graph.xlsx")});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("unknown format xlsx; kvox reads GraphML"), qPrintable(run.err));
}

void tst_GraphImport::layoutIsTheSameOnEveryImport()
{
    // In process: two layouts of the same graph.
    ImportedGraph first, second;
    QString error;
    QVERIFY(readGraphFile(testData("networkx.json"), GraphFormat::Json, &first, &error));
    // Copied before any layout, so both runs start from the same graph.
    second = first;
    QVERIFY2(layoutGraph(&first, LayoutAlgorithm::FruchtermanReingold, &error), qPrintable(error));
    QVERIFY2(layoutGraph(&second, LayoutAlgorithm::FruchtermanReingold, &error), qPrintable(error));
    QVERIFY(first.hasCoordinates());
    // Collects the positions as pairs: nodes on the same spot would make the set smaller than the
    // node count.
    QSet<QPair<double, double>> distinct;
    for (std::size_t i = 0; i < first.nodes.size(); ++i) {
        const QVariantMap& a = first.nodes[i].attributes;
        QCOMPARE(a.value("x"), second.nodes[i].attributes.value("x"));
        QCOMPARE(a.value("y"), second.nodes[i].attributes.value("y"));
        distinct.insert({a.value("x").toDouble(), a.value("y").toDouble()});
    }
    QCOMPARE(distinct.size(), int(first.nodes.size())); // a real drawing, not a heap

    // Both DrL runs start from copies of second, which already has coordinates from the run above,
    // so they are given the same input. Just x is compared for them.
    ImportedGraph drl = second;
    QVERIFY2(layoutGraph(&drl, LayoutAlgorithm::Drl, &error), qPrintable(error));
    ImportedGraph drlAgain = second;
    QVERIFY(layoutGraph(&drlAgain, LayoutAlgorithm::Drl, &error));
    for (std::size_t i = 0; i < drl.nodes.size(); ++i)
        QCOMPARE(drl.nodes[i].attributes.value("x"), drlAgain.nodes[i].attributes.value("x"));

    // As the experimenter does it: two separate imports write the same file.
    QTemporaryDir dir;
    // The imports go into two studies, each through its own process, so nothing held in memory can
    // make them agree.
    for (const char* study : {"one", "two"}) {
        QVERIFY(kvox({"new", dir.filePath(study)}).status == 0);
        const KvoxRun run = kvox({"import-graph", dir.filePath(study), "0", testData("networkx.graphml")});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains("laid out with Fruchterman-Reingold"), qPrintable(run.out));
    }
    const QByteArray one = readFile(dir.filePath("one/graphs/0/graph.kvo"));
    // readFile gives an empty array for a missing file too, and two missing files would compare
    // equal.
    QVERIFY(!one.isEmpty());
    QCOMPARE(readFile(dir.filePath("two/graphs/0/graph.kvo")), one);
}

// A cycle of 40, a path of 6 and 20 isolated nodes: each part has room of its own, and the
// largest is not squeezed into a corner by the isolated nodes.
void tst_GraphImport::componentsAreLaidOutApart()
{
    ImportedGraph graph;
    // Nodes 0 to 39 form the cycle, 40 to 45 the path with its five edges, and 46 to 65 stay
    // without edges.
    for (int i = 0; i < 66; ++i)
        graph.nodes.push_back({QString::number(i), {}});
    for (int i = 0; i < 40; ++i)
        graph.edges.push_back({i, (i + 1) % 40, {}});
    for (int i = 40; i < 45; ++i)
        graph.edges.push_back({i, i + 1, {}});
    QString error;
    QVERIFY2(layoutGraph(&graph, LayoutAlgorithm::FruchtermanReingold, &error), qPrintable(error));
    QVERIFY(graph.hasCoordinates());

    // The bounding box of the nodes first to last, both included, in the graph's own coordinates.
    // It starts inside out, so the first node sets all four sides.
    const auto box = [&](int first, int last) {
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (int i = first; i <= last; ++i) {
            const double x = graph.nodes[i].attributes.value("x").toDouble(), y = graph.nodes[i].attributes.value("y").toDouble();
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
        // Gives a single node a box with an area; without it, QRectF would report no overlap for
        // the isolated nodes.
        return QRectF(QPointF(x0, y0), QPointF(x1, y1)).adjusted(-1, -1, 1, 1);
    };
    QList<QRectF> parts{box(0, 39), box(40, 45)};
    for (int i = 46; i < 66; ++i)
        parts << box(i, i);
    // 22 parts in all, and each pair is tested once.
    for (int a = 0; a < parts.size(); ++a) {
        for (int b = a + 1; b < parts.size(); ++b)
            QVERIFY2(!parts[a].intersects(parts[b]), qPrintable(QStringLiteral("parts %1 and %2 overlap").arg(a).arg(b)));
    }
    QRectF all = parts.first();
    for (const QRectF& part : parts)
        all = all.united(part);
    // Both sides are measured against the whole drawing, so a cycle squeezed flat fails as well as
    // one that is merely small.
    QVERIFY2(parts.first().width() > 0.4 * all.width() && parts.first().height() > 0.4 * all.height(),
             qPrintable(QStringLiteral("the cycle takes %1 x %2 of %3 x %4")
                            .arg(parts.first().width()).arg(parts.first().height()).arg(all.width()).arg(all.height())));
}

namespace {

// A side x side grid, then extra nodes: a path of 5 and 3 isolated ones.
ImportedGraph gridGraph(int side)
{
    ImportedGraph graph;
    // The grid's nodes come first, row by row, so row i and column j have index i * side + j. The
    // path takes side * side to side * side + 4, and the last three nodes are isolated.
    for (int i = 0; i < side * side + 8; ++i)
        graph.nodes.push_back({QString::number(i), {}});
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            // Links go to the right and downwards, so no edge is made twice: 2 * side * (side - 1)
            // of them, 3120 for a side of 40.
            if (j + 1 < side)
                graph.edges.push_back({i * side + j, i * side + j + 1, {}});
            if (i + 1 < side)
                graph.edges.push_back({i * side + j, (i + 1) * side + j, {}});
        }
    }
    // Added last, so the path's four edges are the end of the list;
    // multilevelLayoutDependsOnlyOnTheSeed cuts them off by count.
    for (int i = 0; i < 4; ++i)
        graph.edges.push_back({side * side + i, side * side + i + 1, {}});
    return graph;
}

QPointF at(const ImportedGraph& graph, int i)
{
    // A missing coordinate reads as 0, so positions mean something only after a layout or when the
    // file had them.
    const QVariantMap& a = graph.nodes[std::size_t(i)].attributes;
    return QPointF(a.value("x").toDouble(), a.value("y").toDouble());
}

} // namespace

void tst_GraphImport::multilevelLayoutDependsOnlyOnTheSeed()
{
    // 1600 grid nodes and 8 extra ones; the three copies differ only in how they are laid out.
    const ImportedGraph grid = gridGraph(40);
    ImportedGraph first = grid, again = grid, other = grid;
    QString error;
    LayoutOptions options;
    options.seed = 7;
    QList<double> told;
    // Records what the layout reports: the fractions must not fall, must start at 0 or above and
    // must end at 1.
    options.progress = [&](double fraction) { told << fraction; };
    bool multilevel = false;
    QVERIFY2(layoutGraph(&first, options, &error, &multilevel), qPrintable(error));
    QVERIFY(multilevel);
    QVERIFY(first.hasCoordinates());
    QVERIFY(told.size() > 10);
    QVERIFY(std::is_sorted(told.begin(), told.end()));
    QCOMPARE(told.first() >= 0, true);
    QCOMPARE(told.last(), 1.0);

    // The second run has the same seed but no listener, so equal positions also show that
    // reporting progress does not affect the drawing.
    options.progress = nullptr;
    QVERIFY(layoutGraph(&again, options, &error));
    options.seed = 8;
    QVERIFY(layoutGraph(&other, options, &error));
    int moved = 0;
    for (int i = 0; i < int(grid.nodes.size()); ++i) {
        QCOMPARE(at(again, i), at(first, i));
        // Adds 1 for each node that lies elsewhere under the other seed; more than 1000 of the
        // 1608 have to move.
        moved += at(other, i) != at(first, i);
    }
    QVERIFY2(moved > 1000, qPrintable(QString::number(moved)));

    // Small components keep Fruchterman-Reingold: the multilevel layout is not used for them.
    ImportedGraph small = gridGraph(10);
    // multilevel is still true from the first run, so layoutGraph must clear it itself for the
    // next check to pass.
    QVERIFY(layoutGraph(&small, options, &error, &multilevel));
    QVERIFY(!multilevel);

    // As the experimenter does it: the seed given twice writes the same file; another differs.
    QTemporaryDir dir;
    // The file has no header line: its first row is already the edge 0,1. The three isolated nodes
    // occur in no edge and so are not in it.
    QFile edges(dir.filePath("grid.csv"));
    QVERIFY(edges.open(QIODevice::WriteOnly));
    for (const ImportedGraph::Edge& e : grid.edges)
        edges.write(QStringLiteral("%1,%2\n").arg(e.source).arg(e.target).toLatin1());
    // Closed before kvox runs, since the last rows may still sit in the buffer.
    edges.close();
    QList<QByteArray> written;
    for (const char* seed : {"5", "5", "6"}) {
        // Numbered by the runs done so far, so the repeated seed goes into a fresh study and not
        // over the first result.
        const QString study = dir.filePath(QStringLiteral("study-%1").arg(written.size()));
        QCOMPARE(kvox({"new", study}).status, 0);
        const KvoxRun run = kvox({"import-graph", "--seed", seed, study, "0", dir.filePath("grid.csv")});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains("laid out with the multilevel force layout"), qPrintable(run.out));
        const QByteArray file = readFile(study + "/graphs/0/graph.kvo");
        QVERIFY(!file.isEmpty());
        written << file;
    }
    // The entries follow the seeds of the loop: 0 and 1 have seed 5, and 2 has seed 6.
    QCOMPARE(written[1], written[0]);
    QVERIFY(written[2] != written[0]);

    // Nor on the number of threads of the machine it runs on.
    std::vector<std::pair<int, int>> ends;
    for (const ImportedGraph::Edge& e : grid.edges)
        ends.emplace_back(e.source, e.target);
    std::vector<double> x1, y1, x5, y5;
    // Leaves out the 8 extra nodes and the last 4 edges, so just the connected grid is laid out.
    // The two calls differ in the thread count, 1 against 5, and the coordinates must come out the
    // same.
    multilevelLayout(int(grid.nodes.size()) - 8, {ends.begin(), ends.end() - 4}, 3, &x1, &y1, {}, 1);
    multilevelLayout(int(grid.nodes.size()) - 8, {ends.begin(), ends.end() - 4}, 3, &x5, &y5, {}, 5);
    QCOMPARE(x5, x1);
    QCOMPARE(y5, y1);
    // study-0 exists and the CSV file is good, so the seed is the one thing wrong with this call.
    const KvoxRun bad = kvox({"import-graph", "--seed", "soon", dir.filePath("study-0"), "1", dir.filePath("grid.csv")});
    QCOMPARE(bad.status, 2);
    QVERIFY2(bad.err.contains("--seed takes a whole number from 0, not soon"), qPrintable(bad.err));
}

// Neighbours are drawn close and the rest spread out: a grid's edges are short against the
// distances across the drawing, and its corners lie far apart.
void tst_GraphImport::multilevelLayoutUntanglesAGrid()
{
    const int side = 50;
    ImportedGraph grid = gridGraph(side);
    QString error;
    QVERIFY2(layoutGraph(&grid, LayoutOptions(), &error), qPrintable(error));
    double edgeSum = 0;
    int edgeCount = 0;
    for (const ImportedGraph::Edge& e : grid.edges) {
        // Skips the extra path, whose edges start at side * side or later, so the mean is that of
        // the grid alone.
        if (e.source < side * side) {
            edgeSum += QLineF(at(grid, e.source), at(grid, e.target)).length();
            ++edgeCount;
        }
    }
    const double meanEdge = edgeSum / edgeCount;
    double pairSum = 0;
    const int pairs = 5000;
    // Spreads 5000 pairs over the grid without a random generator, so the sample is the same in
    // each run. For k = 1 it takes nodes 419 and 2246, which lie in rows 8 and 44. The largest
    // product is about 523 million and fits an int.
    for (int k = 0; k < pairs; ++k)
        pairSum += QLineF(at(grid, (k * 7919) % (side * side)), at(grid, (k * 104729 + 17) % (side * side))).length();
    // On a square grid the mean distance between two nodes is about 0.52 of its side, 26
    // edges here; a tangled drawing gets near one.
    QVERIFY2(pairSum / pairs > 15 * meanEdge, qPrintable(QStringLiteral("%1 against edges of %2").arg(pairSum / pairs).arg(meanEdge)));
    // Nodes 0 and 2499 are one pair of opposite corners, 49 and 2450 the other.
    const double diagonal = QLineF(at(grid, 0), at(grid, side * side - 1)).length();
    const double antiDiagonal = QLineF(at(grid, side - 1), at(grid, side * (side - 1))).length();
    // The shorter diagonal decides, because a folded drawing can still have one long one. In a
    // flat grid each is about 49 * 1.41, or 69 edges long; 40 are asked for here.
    QVERIFY2(std::min(diagonal, antiDiagonal) > 0.8 * side * meanEdge,
             qPrintable(QStringLiteral("corners %1 and %2 apart, edges of %3").arg(diagonal).arg(antiDiagonal).arg(meanEdge)));
}

void tst_GraphImport::importedGraphLoadsBackWithItsProperties()
{
    QTemporaryDir dir;
    const QString study = dir.filePath("study");
    QCOMPARE(kvox({"new", study}).status, 0);
    const KvoxRun run = kvox({"import-graph", study, "0", testData("yed.graphml")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // The file brings its own coordinates, so the import must say that it used them and not that
    // it made a layout.
    QVERIFY2(run.out.contains("coordinates from the file"), qPrintable(run.out));

    kvo::SimplePluginProgress progress;
    std::unique_ptr<kvo::Graph> graph(kvo::loadGraph((study + "/graphs/0/graph.kvo").toStdString(), &progress));
    QVERIFY2(graph, progress.getError().c_str());
    QCOMPARE(graph->numberOfNodes(), 3u);
    // The first node of the saved graph is the Hub of the file, as in the yEd row of
    // readsEachDialect.
    const kvo::node hub = graph->nodes().front();
    auto* label = dynamic_cast<kvo::StringProperty*>(graph->getProperty("label"));
    auto* color = dynamic_cast<kvo::ColorProperty*>(graph->getProperty("color"));
    auto* position = dynamic_cast<kvo::LayoutProperty*>(graph->getProperty("position"));
    // A property that is missing or of another class is null here, and the test stops before using
    // it.
    QVERIFY(label && color && position);
    QCOMPARE(label->getNodeValue(hub), std::string("Hub"));
    QCOMPARE(color->getNodeValue(hub), kvo::Color(0xff, 0xcc, 0x00));
    // The position is the corner that yEd stores, carried over without a shift or a change of
    // sign.
    QCOMPARE(position->getNodeValue(hub), kvo::Coord(115, 65));
}

// No windows are used here, so the test gets by without a display.
QTEST_GUILESS_MAIN(tst_GraphImport)
#include "tst_graphimport.moc"
