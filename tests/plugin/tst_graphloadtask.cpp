/*
 * Checks a task that loads a list of graph files on a worker thread and hands its results over on
 * the thread that started it. Each test writes its JSON files into a fresh temporary directory,
 * starts the task, and lets it end either through the event loop, in runToEnd(), or by wait().
 * Results and errors are then compared with those of kvo::loadGraph(), which serves as the
 * reference. takeGraphs() passes raw pointers to the caller, so the tests put them into unique_ptr
 * at once.
 */
#include "GraphLoadTask.h"

#include <Graph.h>
#include <PluginProgress.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

// The study's graphs loaded on a worker thread: what it gives, what it tells on the way.
class TestGraphLoadTask : public QObject {
    Q_OBJECT

private slots:
    void init();

    void loadsWhatTheSynchronousLoadGives();
    void errorsKeepTheirMessage_data();
    void errorsKeepTheirMessage();
    void nothingToLoadStillFinishes();
    void waitingEndsTheLoadWithoutTheEventLoop();

private:
    std::string write(const QString& name, const QByteArray& text);
    // A chain of nodes with positions, labels and weights; large enough to take several
    // steps of progress.
    static QByteArray chain(int nodes);
    // Runs the task to its end, checking what it reported on the way.
    static void runToEnd(GraphLoadTask& task);

    std::unique_ptr<QTemporaryDir> _dir;
};

void TestGraphLoadTask::init()
{
    // Replacing the previous directory deletes it with its files, so no test sees what another
    // wrote.
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
}

std::string TestGraphLoadTask::write(const QString& name, const QByteArray& text)
{
    const QString path = _dir->filePath(name);
    QFile file(path);
    // A short write counts as a failure too. The empty string returned then is what callers can
    // test for, as no real path is empty.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return std::string();
    return path.toStdString();
}

QByteArray TestGraphLoadTask::chain(int nodes)
{
    QByteArray json = "{\"directed\": false, \"graph\": {\"name\": \"chain\"}, \"nodes\": [";
    // arg() fills every %1 at once, then %2. For i = 2 this gives id 2, x 6.5, y -2.25 and label
    // "n2"; the separator is left out before node 0.
    for (int i = 0; i < nodes; ++i)
        json += (i ? ", " : "") + QStringLiteral("{\"id\": %1, \"x\": %2.5, \"y\": -%1.25, \"label\": \"n%1\"}").arg(i).arg(i * 3).toUtf8();
    json += "], \"links\": [";
    // Link i joins node i - 1 to node i, so n nodes give n - 1 links. For i = 12 it is source 11,
    // target 12, weight 0.11.
    for (int i = 1; i < nodes; ++i)
        json += (i > 1 ? ", " : "") + QStringLiteral("{\"source\": %1, \"target\": %2, \"weight\": 0.%1}").arg(i - 1).arg(i).toUtf8();
    // The sub-graph names nodes 0 to 2, so a chain needs at least three nodes to be consistent.
    json += "], \"subgraphs\": [{\"id\": 2, \"name\": \"start\", \"nodes\": [0, 1, 2]}]}";
    return json;
}

void TestGraphLoadTask::runToEnd(GraphLoadTask& task)
{
    // Both spies are in place before start(), so that no early report is missed.
    QSignalSpy progress(&task, &GraphLoadTask::progress);
    QSignalSpy finished(&task, &GraphLoadTask::finished);
    task.start();
    QVERIFY(!task.isFinished()); // the result comes through the event loop
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QVERIFY(task.isFinished());
    QVERIFY(!progress.isEmpty());
    int last = -1;
    for (const QList<QVariant>& signal : progress) {
        const int percent = signal.at(0).toInt();
        // Percentages must rise strictly, so a repeated value fails; starting from -1 lets the
        // first one be 0.
        QVERIFY2(percent > last && percent <= 100, qPrintable(QStringLiteral("%1 after %2").arg(percent).arg(last)));
        last = percent;
    }
    QCOMPARE(last, 100);
}

void TestGraphLoadTask::loadsWhatTheSynchronousLoadGives()
{
    // One file large enough for many progress steps, one small and one with no nodes, to cover
    // both ends in a single task.
    const std::vector<std::string> paths = {write("big.json", chain(60000)), write("small.json", chain(5)),
                                            write("empty.json", "{\"nodes\": []}")};
    for (const std::string& path : paths)
        QVERIFY(!path.empty());

    GraphLoadTask task(paths);
    runToEnd(task);
    QCOMPARE(task.bytesRead(), task.totalBytes());
    std::vector<std::unique_ptr<kvo::Graph>> graphs;
    for (kvo::Graph* graph : task.takeGraphs())
        graphs.emplace_back(graph);
    QCOMPARE(graphs.size(), paths.size());
    QVERIFY(task.takeGraphs().empty()); // taken once
    // Graphs and errors are matched to the paths by index, so the task has to keep the order it
    // was given.
    for (std::size_t k = 0; k < paths.size(); ++k) {
        kvo::SimplePluginProgress progress;
        std::unique_ptr<kvo::Graph> expected(kvo::loadGraph(paths[k], &progress));
        QVERIFY2(expected, progress.getError().c_str());
        QVERIFY2(graphs[k], paths[k].c_str());
        QVERIFY(task.errors()[k].empty());
        QCOMPARE(graphs[k]->numberOfNodes(), expected->numberOfNodes());
        QCOMPARE(graphs[k]->numberOfEdges(), expected->numberOfEdges());
        // The counts alone would miss a wrong position, label or weight; the JSON text compares
        // the content as well.
        QCOMPARE(kvo::graphToJson(graphs[k].get()), kvo::graphToJson(expected.get()));
    }
    QCOMPARE(graphs[0]->numberOfNodes(), 60000u);
    QVERIFY(graphs[0]->getSubGraph(2));
}

void TestGraphLoadTask::errorsKeepTheirMessage_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not JSON") << QByteArray("{\"nodes\": [\n{\"id\": 0}\n{\"id\": 1}]}") << "not valid JSON at line 3";
    QTest::newRow("unknown node") << QByteArray("{\"nodes\": [{\"id\": 0}], \"links\": [{\"source\": 0, \"target\": 5}]}")
                                  << "link 0 has the unknown node 5 as its target";
    QTest::newRow("missing file") << QByteArray() << "missing.json";
}

void TestGraphLoadTask::errorsKeepTheirMessage()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    const std::string good = write("good.json", chain(10));
    // An empty text stands for a file that is never written, so the load fails on opening it.
    const std::string bad = text.isEmpty() ? _dir->filePath("missing.json").toStdString() : write("bad.json", text);
    kvo::SimplePluginProgress synchronous;
    QVERIFY(!kvo::loadGraph(bad, &synchronous));

    // The good file comes first and must survive the failure of the second: its graph is
    // delivered, while the bad one leaves a null in its place and a message at the same index.
    GraphLoadTask task({good, bad});
    runToEnd(task);
    std::vector<std::unique_ptr<kvo::Graph>> graphs;
    for (kvo::Graph* graph : task.takeGraphs())
        graphs.emplace_back(graph);
    QCOMPARE(graphs.size(), std::size_t(2));
    QVERIFY(graphs[0]);
    QVERIFY(!graphs[1]);
    QVERIFY(task.errors()[0].empty());
    QCOMPARE(task.errors()[1], synchronous.getError());
    QVERIFY2(QString::fromStdString(task.errors()[1]).contains(reason), task.errors()[1].c_str());
}

void TestGraphLoadTask::nothingToLoadStillFinishes()
{
    // With no path there is no work to measure, yet runToEnd() still demands a progress report
    // that ends at 100 and one finished signal.
    GraphLoadTask task({});
    runToEnd(task);
    QVERIFY(task.takeGraphs().empty());
}

// What the study's load does when its event loop is ended early (the program told to quit).
void TestGraphLoadTask::waitingEndsTheLoadWithoutTheEventLoop()
{
    const std::string path = write("graph.json", chain(2000));
    GraphLoadTask task({path});
    QSignalSpy progress(&task, &GraphLoadTask::progress);
    QSignalSpy finished(&task, &GraphLoadTask::finished);
    task.start();
    // Blocks without running the event loop. By the time it returns, the final progress and the
    // finished signal must have been emitted on this thread, since the spies are read straight
    // after.
    task.wait();
    QVERIFY(task.isFinished());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(progress.last().at(0).toInt(), 100);
    std::vector<kvo::Graph*> graphs = task.takeGraphs();
    QCOMPARE(graphs.size(), std::size_t(1));
    std::unique_ptr<kvo::Graph> graph(graphs[0]);
    QVERIFY(graph);
    QCOMPARE(graph->numberOfNodes(), 2000u);
    // The worker's own report, queued meanwhile, changes nothing.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
}

// Only a QCoreApplication is needed: the queued reports need an event loop but no display.
QTEST_GUILESS_MAIN(TestGraphLoadTask)
#include "tst_graphloadtask.moc"
