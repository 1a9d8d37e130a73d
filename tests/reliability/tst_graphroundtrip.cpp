// A graph that loads must save to a file that loads again with the same nodes, links and values:
// inputs that the graph.kvo fuzz harness found to break that, and their neighbours.
#include "Graph.h"
#include "PluginProgress.h"
#include "Property.h"

#include <QTest>

#include <memory>

using namespace kvo;

class GraphRoundTripTest : public QObject {
    Q_OBJECT

private slots:
    void writtenFormLoadsAgain_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("idsAfter"); // the "id" values after the round trip, or "" when none are kept

        QTest::newRow("integer and string ids that print alike") << QByteArray(R"({"nodes":[{"id":3},{"id":"3"}]})") << "";
        QTest::newRow("same, with a link") << QByteArray(R"({"nodes":[{"id":3},{"id":"3"},{"id":4}],"links":[{"source":"3","target":4}]})") << "";
        QTest::newRow("distinct string ids") << QByteArray(R"({"nodes":[{"id":"a"},{"id":"b"}],"links":[{"source":"a","target":"b"}]})") << "a,b";
        QTest::newRow("distinct integer ids") << QByteArray(R"({"nodes":[{"id":7},{"id":9}]})") << "7,9";
    }
    void writtenFormLoadsAgain()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, idsAfter);
        SimplePluginProgress progress;
        std::unique_ptr<Graph> graph(loadGraphFromData(json.constData(), std::size_t(json.size()), &progress));
        QVERIFY2(graph, progress.getError().c_str());
        const std::string written = graphToJson(graph.get());
        std::unique_ptr<Graph> again(loadGraphFromData(written.data(), written.size(), &progress));
        QVERIFY2(again, (progress.getError() + "\n" + written).c_str());
        QCOMPARE(again->numberOfNodes(), graph->numberOfNodes());
        QCOMPARE(again->numberOfEdges(), graph->numberOfEdges());
        QStringList ids;
        if (PropertyInterface* id = again->getProperty("id")) {
            for (node n : again->nodes())
                ids << QString::fromStdString(id->getNodeStringValue(n));
        }
        QCOMPARE(ids.join(QLatin1Char(',')), idsAfter);
    }

    // A script may give nodes an "id" property of its own, duplicates included.
    void idPropertySetByAScript()
    {
        std::unique_ptr<Graph> graph(Graph::newGraph());
        std::vector<node> nodes;
        graph->addNodes(3, &nodes);
        graph->addEdge(nodes[0], nodes[1]);
        auto* id = graph->getProperty<IntegerProperty>("id");
        for (node n : nodes)
            id->setNodeValue(n, 5);
        id->setEdgeValue(graph->edges().front(), 12);
        const std::string written = graphToJson(graph.get());
        SimplePluginProgress progress;
        std::unique_ptr<Graph> again(loadGraphFromData(written.data(), written.size(), &progress));
        QVERIFY2(again, (progress.getError() + "\n" + written).c_str());
        QCOMPARE(again->numberOfNodes(), 3u);
        QCOMPARE(again->numberOfEdges(), 1u);
    }
};

QTEST_GUILESS_MAIN(GraphRoundTripTest)
#include "tst_graphroundtrip.moc"
