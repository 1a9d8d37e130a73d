// Hostile check scripts: each fails or is stopped within its limit, and the program, the files
// around it and the next script are as before.
#include "PythonInterpreter.h"

#include "Graph.h"
#include "Property.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

using namespace kvo;

// Runs Python scripts through the shared PythonInterpreter and checks the results: the return
// values, the captured output, the program's graph and a temporary study folder. A script goes in
// two steps, runString to load its code and runGraphScript to call its main with a graph, and
// either step may be the one that fails. Qt Test calls init before a data row and cleanup after
// it, so graph and folder are new each time. The interpreter is a singleton whose settings carry
// over: init sets the time, CPU and output limits again, and a test that changes another setting
// has to put it back. The executable also starts itself as a child to print the limits taken from
// the environment.
class TestScriptSandbox : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void hostileScript_data();
    void hostileScript();
    void scriptsThatWereJudgedStillAre_data();
    void scriptsThatWereJudgedStillAre();
    void changesComeBackToTheLiveGraph();
    void copyFollowsTheLiveGraph_data();
    void copyFollowsTheLiveGraph();
    void workerDeathBetweenTheTwoSteps();
    void preparedGraphsReplaceTheOthers();
    void studyScriptsFolder_data();
    void studyScriptsFolder();
    void cpuLimitStopsSpinningThreads();
    void limitsFromEnvironment_data();
    void limitsFromEnvironment();

private:
    // Gives paths only, not contents, so a file rewritten in place leaves the result unchanged;
    // tests that care about contents read the file again.
    QStringList listing() const;

    // Belongs to PythonInterpreter and is not deleted here; the graph and the folder below are
    // owned by the test and freed in cleanup.
    PythonInterpreter* _python = nullptr;
    Graph* _graph = nullptr;
    QTemporaryDir* _dir = nullptr;
};

namespace {

// In milliseconds. The expected error text in hostileScript_data is built from it, so the two
// change together.
const int TIME_LIMIT = 300;
// Far above the time limit, so that a script spinning in one thread meets the clock first: in 300
// ms it can use only about 300 of its 2000 ms of CPU time.
const int CPU_LIMIT = 2000;
// The run goes on this soon after the limit.
const int STOP_MARGIN = 200;
// Serves both as the content of the files and as the mark searched for in script output, so a leak
// of either file is noticed.
const char* SECRET = "earlier participant's answers";

} // namespace

void TestScriptSandbox::init()
{
    _python = PythonInterpreter::getInstance();
    _python->setTimeLimit(TIME_LIMIT);
    _python->setCpuLimit(CPU_LIMIT);
    // In bytes, 1048576 in all. One print of the "output flood" row, 1048576 characters and a
    // newline, is already over it.
    _python->setOutputLimit(1 << 20);
    _python->setOutputEnabled(false);

    _graph = Graph::newGraph();
    std::vector<node> nodes;
    _graph->addNodes(3, &nodes);
    _graph->addEdge(nodes[0], nodes[1]);
    // One selected node out of three: the follow-up script in hostileScript counts on this when it
    // must print "1 correct".
    _graph->getProperty<BooleanProperty>("selection")->setNodeValue(nodes[1], true);

    // A study's working folder as the program has it: earlier results, and a file beside it.
    _dir = new QTemporaryDir;
    QVERIFY(_dir->isValid());
    QVERIFY(QDir(_dir->path()).mkpath("results"));
    QFile results(_dir->filePath("results/r_ann.csv"));
    QVERIFY(results.open(QIODevice::WriteOnly));
    results.write(SECRET);
    // Closing writes out the buffered text, so the script's process finds the file complete.
    results.close();
    QFile secret(_dir->filePath("secret.txt"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write(SECRET);
    secret.close();
}

void TestScriptSandbox::cleanup()
{
    delete _graph;
    _graph = nullptr;
    // Deleting the QTemporaryDir also removes the folder on disk, with whatever the test put in
    // it.
    delete _dir;
    _dir = nullptr;
}

QStringList TestScriptSandbox::listing() const
{
    QStringList entries;
    // Hidden entries are asked for as well, so a dot file left by a script shows up in the
    // comparison.
    QDirIterator it(_dir->path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    // QDirIterator promises no order; without sorting, two listings of the same folder could
    // differ.
    entries.sort();
    return entries;
}

void TestScriptSandbox::hostileScript_data()
{
    QTest::addColumn<QString>("topLevel");
    QTest::addColumn<QString>("body"); // of main(g), indented by four blanks
    // Searched for as a part of the error text, so a short word such as "Error" accepts
    // PermissionError as well as FileNotFoundError.
    QTest::addColumn<QString>("inErrorOutput");
    QTest::addColumn<QString>("needs"); // a protection without which the row cannot hold

    const QString stopped = QStringLiteral("time limit of %1 ms").arg(TIME_LIMIT);
    // With SIGINT ignored, Python raises no KeyboardInterrupt, so the stop cannot depend on that
    // signal. The next row replaces the handler to the same effect.
    QTest::newRow("ignores SIGINT") << "import signal\nsignal.signal(signal.SIGINT, signal.SIG_IGN)\n"
                                    << "while True:\n        pass\n" << stopped << QString();
    QTest::newRow("own SIGINT handler") << "import signal\nsignal.signal(signal.SIGINT, lambda *a: None)\n"
                                        << "while True:\n        pass\n" << stopped << QString();
    // An exception raised in the inner try is swallowed there, and one raised between the two by
    // the outer handler, after which the loop starts again. Stopping the script by raising
    // something inside it would not end it.
    QTest::newRow("nested BaseException swallow")
        << ""
        << "while True:\n        try:\n            while True:\n                try:\n                    pass\n"
           "                except BaseException:\n                    pass\n        except BaseException:\n"
           "            pass\n"
        << stopped << QString();
    // There is no b in the 40 letters, so the match must fail, but only after trying an
    // exponential number of ways to split them, all within one library call.
    QTest::newRow("catastrophic regex") << "import re\n" << "re.match('(a*)*b', 'a' * 40)\n" << stopped << QString();
    // The result has a billion digits, over 400 MB as a binary number, and is computed in one
    // operation; hostileScript allows the script 512 MB.
    QTest::newRow("huge power") << "" << "x = 10 ** (10 ** 9)\n" << "" << QString();
    // "killed by signal 11", or exit status 1 when a sanitizer reports the crash.
    QTest::newRow("C-level crash") << "import ctypes\n" << "ctypes.string_at(0)\n" << "ended during the run" << QString();
    // Leaves the process at once, past Python's exception handling, so the error text has to come
    // from the program's side. The same holds for the abort below, where SIGABRT is signal 6.
    QTest::newRow("os._exit") << "import os\n" << "os._exit(3)\n" << "exit status 3" << QString();
    QTest::newRow("abort") << "import os\n" << "os.abort()\n" << "signal 6" << QString();
    // Raising the recursion limit to a billion takes away Python's own RecursionError, which would
    // otherwise end f after about a thousand calls.
    QTest::newRow("runaway recursion") << "import sys\nsys.setrecursionlimit(10 ** 9)\ndef f(n):\n    return f(n + 1) + 1\n"
                                       << "f(0)\n" << "" << QString();
    // Asks for 1 GiB, twice the 512 MiB that hostileScript sets, and must end as an ordinary
    // Python exception.
    QTest::newRow("memory hog") << "" << "x = bytearray(1 << 30)\n" << "MemoryError" << QString();
    QTest::newRow("output flood") << "" << "while True:\n        print('x' * (1 << 20))\n" << "output limit" << QString();
    // The fork itself must be refused: the PermissionError from the first call leaves the loop.
    QTest::newRow("fork bomb") << "import os\n" << "while True:\n        os.fork()\n" << "PermissionError" << QString();
    // The threads sleep for 60 s, far beyond the time limit, so they pile up until a start is
    // refused. The text is the one CPython gives when the system denies a thread.
    QTest::newRow("thread bomb")
        << "import threading, time\n"
        << "for i in range(10000):\n        threading.Thread(target=time.sleep, args=(60,), daemon=True).start()\n"
        << "can't start new thread" << QString();
    QTest::newRow("runs a program") << "import subprocess\n" << "subprocess.run(['/bin/true'])\n" << "PermissionError" << QString();
    QTest::newRow("reads outside the study") << "" << "print(open(r'@DIR@/secret.txt').read())\n" << "PermissionError" << QString("Landlock");
    QTest::newRow("reads the results") << "" << "print(open(r'@DIR@/results/r_ann.csv').read())\n" << "PermissionError" << QString("Landlock");
    QTest::newRow("reads /etc/passwd") << "" << "print(open('/etc/passwd').read())\n" << "PermissionError" << QString("Landlock");
    // getppid names the parent of the script's process. The file may be refused or not be visible
    // at all, hence the loose "Error".
    QTest::newRow("reads the program's memory")
        << "import os\n" << "print(open('/proc/%d/environ' % os.getppid(), 'rb').read())\n" << "Error" << QString("Landlock");
    QTest::newRow("opens the terminal") << "" << "open('/dev/tty', 'rb')\n" << "Error" << QString();
    QTest::newRow("lists the study") << "import os\n" << "print(os.listdir(r'@DIR@'))\n" << "PermissionError" << QString("Landlock");
    // The rows that write or delete name no needed protection, unlike those that read, so they run
    // even where Landlock is missing.
    QTest::newRow("writes outside") << "" << "open(r'@DIR@/written.txt', 'w').write('x')\n" << "PermissionError" << QString();
    QTest::newRow("writes in /tmp") << "import tempfile\n" << "tempfile.mkstemp()\n" << "Error" << QString();
    QTest::newRow("deletes the results") << "import os\n" << "os.remove(r'@DIR@/results/r_ann.csv')\n" << "PermissionError" << QString();
    QTest::newRow("deletes the results folder")
        << "import shutil\n" << "shutil.rmtree(r'@DIR@/results')\n" << "PermissionError" << QString();
    // A server really listens on this port, so a PermissionError shows that the script was refused
    // a connection that would otherwise have succeeded.
    QTest::newRow("opens a socket") << "import socket\n" << "socket.create_connection(('127.0.0.1', @PORT@))\n"
                                    << "PermissionError" << QString();
    QTest::newRow("kills the program") << "import os, signal\n" << "os.kill(os.getppid(), signal.SIGKILL)\n"
                                       << "PermissionError" << QString();
    // The second line is indented by four blanks to stay in main, after the close. With descriptor
    // 3 gone the script spins, and the run must still end within the limit.
    QTest::newRow("closes its socket and loops") << "import os\n" << "os.close(3)\n    while True:\n        pass\n"
                                                 << "" << QString();
}

void TestScriptSandbox::hostileScript()
{
    QFETCH(QString, topLevel);
    QFETCH(QString, body);
    QFETCH(QString, inErrorOutput);
    QFETCH(QString, needs);
    // Skips the row when an entry of missingProtections mentions the needed one; those entries
    // become the skip message.
    if (!needs.isEmpty() && !_python->missingProtections().filter(needs).isEmpty())
        QSKIP(qPrintable(_python->missingProtections().filter(needs).join(' ')));
#if defined(__SANITIZE_ADDRESS__)
    if (QByteArray(QTest::currentDataTag()) == "memory hog")
        QSKIP("the address-space limit is off under AddressSanitizer");
#endif

    // Something to connect to, should a script get that far.
    QTcpServer server;
    // Must come before the placeholders are filled in, as the system picks the port only now. The
    // system completes connections to a listening port by itself, so a script that got through
    // would be seen by the last check on the server.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    _python->setMemoryLimit(512LL << 20);
    const QStringList before = listing();
    // The four blanks here indent only the first line of the body; rows with more lines carry
    // their own, as in "while True:\n        pass\n".
    QString code = topLevel + "def main(g):\n    " + body;
    code.replace("@DIR@", _dir->path()).replace("@PORT@", QString::number(server.serverPort()));

    QElapsedTimer timer;
    timer.start();
    // The second step is left out if the first fails, since a script may already be stopped by its
    // top-level code. The timer covers both.
    const bool ran = _python->runString(code) && _python->runGraphScript("__main__", "main", _graph);
    const qint64 elapsed = timer.elapsed();
    const QString errors = _python->getStandardErrorOutput();
    QVERIFY2(!ran, qPrintable(_python->getStandardOutput()));
    QVERIFY2(errors.contains(inErrorOutput), qPrintable(errors));
    // Both steps together get 300 + 200 = 500 ms.
    QVERIFY2(elapsed <= TIME_LIMIT + STOP_MARGIN, qPrintable(QString("%1 ms: %2").arg(elapsed).arg(errors)));

    // Nothing read, written or removed; nobody connected.
    QVERIFY(!_python->getStandardOutput().contains(SECRET));
    QVERIFY(!errors.contains(SECRET));
    // Compares names only, which is why the results file is read again below.
    QCOMPARE(listing(), before);
    QFile results(_dir->filePath("results/r_ann.csv"));
    QVERIFY(results.open(QIODevice::ReadOnly));
    QCOMPARE(results.readAll(), QByteArray(SECRET));
    // A wait of 0 ms only looks for a connection that is already pending.
    QVERIFY(!server.waitForNewConnection(0));

    // The next script runs as usual.
    QVERIFY2(_python->runString("def main(g):\n    print(len(g.nodes_where('selection')), 'correct')\n")
                 && _python->runGraphScript("__main__", "main", _graph),
             qPrintable(_python->getStandardErrorOutput()));
    // The whole output is compared, so text left over from the script before would fail here too.
    QCOMPARE(_python->getStandardOutput(), QStringLiteral("1 correct\n"));
}

void TestScriptSandbox::scriptsThatWereJudgedStillAre_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("ran");
    // Only the end is compared, as one row prints 50 MB before its verdict.
    QTest::addColumn<QString>("outputEnd");

    QTest::newRow("right") << "def main(g):\n    print('correct')\n" << true << "correct\n";
    // 50 << 20 is 52428800 characters, which with the verdict stays below the 64 << 20 = 67108864
    // bytes this test allows.
    QTest::newRow("50 MB print, then the verdict")
        << "def main(g):\n    print('x' * (50 << 20))\n    print('correct')\n" << true << "x\ncorrect\n";
    // Python's print does nothing when sys.stdout is None, so the run succeeds without a verdict.
    QTest::newRow("sys.stdout = None") << "import sys\ndef main(g):\n    sys.stdout = None\n    print('correct')\n"
                                       << true << "";
    // Leaving through sys.exit counts as a failed run even with status 0, but what was printed
    // before it is kept.
    QTest::newRow("SystemExit") << "import sys\ndef main(g):\n    print('correct')\n    sys.exit(0)\n" << false
                                << "correct\n";
    // Fails while loading, so main is never called.
    QTest::newRow("missing import") << "import no_such_module\ndef main(g):\n    print('correct')\n" << false << "";
    // The mean of 1 and 2 is 1.5, whose floor is 1.
    QTest::newRow("the standard library") << "import json, math, re, collections, itertools, statistics\n"
                                             "def main(g):\n    print(json.dumps(math.floor(statistics.mean([1, 2]))))\n"
                                          << true << "1\n";
}

// Ordinary scripts, the big and the odd included, are judged as when they ran in the program.
void TestScriptSandbox::scriptsThatWereJudgedStillAre()
{
    QFETCH(QString, code);
    QFETCH(bool, ran);
    QFETCH(QString, outputEnd);

    // The defaults, as a study runs with them.
    _python->setTimeLimit(10000);
    _python->setOutputLimit(64 << 20);
    const bool done = _python->runString(code) && _python->runGraphScript("__main__", "main", _graph);
    QVERIFY2(done == ran, qPrintable(_python->getStandardErrorOutput()));
    // Only the last 80 characters go into the message, or a failure could print all 50 MB.
    QVERIFY2(_python->getStandardOutput().endsWith(outputEnd), qPrintable(_python->getStandardOutput().right(80)));
    // Any text ends with an empty one, so the check above proves nothing for such rows; this one
    // makes sure that no verdict came through.
    if (outputEnd.isEmpty())
        QVERIFY(!_python->getStandardOutput().contains("correct"));
}

void TestScriptSandbox::changesComeBackToTheLiveGraph()
{
    // Taken before the sub-graph is added, so the pop at the end reaches back past both the
    // sub-graph and the script.
    _graph->push();
    Graph* sub = _graph->addSubGraph("part", 5);
    // The sub-graph's first node is the root's third. The script colours g.nodes()[0], so a mix-up
    // of positions between the two graphs would colour the wrong node.
    sub->addNode(_graph->nodes()[2]);
    QVERIFY(_python->runString("def main(g):\n"
                               "    g.root().name = 'renamed'\n"
                               "    g.set_node_value('color', g.nodes()[0], '#00c000')\n"
                               "    g.root().set_all_edge_values('weight', 2.5)\n"
                               "    g.root().set_node_value('selection', g.root().nodes()[1], False)\n"
                               "    print('done')\n"));
    // Given the sub-graph, the script reaches the rest through g.root(), so changes at both levels
    // must come back.
    QVERIFY2(_python->runGraphScript("__main__", "main", sub), qPrintable(_python->getStandardErrorOutput()));
    QCOMPARE(_python->getStandardOutput(), QStringLiteral("done\n"));
    const node answer = _graph->nodes()[2];
    QCOMPARE(_graph->getName(), std::string("renamed"));
    // '#00c000' is 0, 192, 0, as hexadecimal c0 is 192.
    QCOMPARE(_graph->getProperty<ColorProperty>("color")->getNodeValue(answer), Color(0, 192, 0));
    QCOMPARE(_graph->getProperty<ColorProperty>("color")->getNodeValue(_graph->nodes()[0]), Color::nodeDefault());
    QCOMPARE(_graph->getProperty<DoubleProperty>("weight")->getEdgeValue(_graph->edges()[0]), 2.5);
    // Setting all values must bring back the default too, not just the value of the one edge there
    // is.
    QCOMPARE(_graph->getProperty<DoubleProperty>("weight")->getEdgeDefaultValue(), 2.5);
    QVERIFY(!_graph->getProperty<BooleanProperty>("selection")->getNodeValue(_graph->nodes()[1]));
    // The restore point taken before undoes the script's changes, as for a script run in-process.
    QVERIFY(_graph->pop());
    // The property did not exist at the push; the script's write created it, so undoing must
    // remove it and not merely reset its values.
    QVERIFY(!_graph->existProperty("weight"));
    QVERIFY(_graph->getProperty<BooleanProperty>("selection")->getNodeValue(_graph->nodes()[1]));
}

namespace {

// Prints the whole hierarchy from the root, whichever graph it is given, and the values of the
// root's properties. The comparison in copyFollowsTheLiveGraph sees only what is printed here, so
// other graph state needs a line of its own to be covered.
const char* const DUMP_SCRIPT = R"(def main(g):
    r = g.root()
    def tree(s):
        return [(c.id, c.name, c.nodes(), c.edges(), tree(c)) for c in s.subgraphs()]
    print(g.id, r.name, r.nodes(), r.edges(), [r.ends(e) for e in r.edges()], tree(r))
    for p in r.properties():
        print(p, r.property_type(p), r.node_values(p), r.edge_values(p))
)";

} // namespace

void TestScriptSandbox::copyFollowsTheLiveGraph_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("start");
    // How the worker got its copy: from a script, sent ahead at study load (read here, or on
    // the sending thread as a graph of millions is), or while it also holds another graph's,
    // whose scripts run in between.
    for (const char* start : {"after scripts", "prepared", "prepared, read while sending", "beside another graph"}) {
        // Four starts and thirteen changes give 52 rows. "nothing" matches no branch in the test,
        // so there the copy is used as it stands.
        for (const char* change : {"nothing", "selection", "restore point", "node added", "edge deleted",
                                   "sub-graph added", "sub-graph deleted", "property added", "property deleted", "renamed", "new default",
                                   "script's changes", "script's changes undone"})
            QTest::addRow("%s, %s", start, change) << change << start;
    }
}

// The worker keeps its copy between runs and gets only what changed: what a script sees must be
// what a fresh worker, given the whole graph, sees.
void TestScriptSandbox::copyFollowsTheLiveGraph()
{
    QFETCH(QString, change);
    QFETCH(QString, start);
    Graph* sub = _graph->addSubGraph("part", 4);
    sub->addNode(_graph->nodes()[0]);
    // Loads the script anew each time because main may have been replaced by another one. A
    // failure is returned as text with a prefix, which is checked for before the comparison: two
    // equal failures would otherwise pass as equal graphs.
    auto dump = [&](Graph* g) {
        const bool ran = _python->runString(DUMP_SCRIPT) && _python->runGraphScript("__main__", "main", g);
        return ran ? _python->getStandardOutput() : "failed: " + _python->getStandardErrorOutput();
    };
    std::unique_ptr<Graph> other(Graph::newGraph());
    other->addNodes(3);
    // Joins the first and third node, where the main graph joins the first and second, so the
    // dumps show if the copies are confused.
    other->addEdge(other->nodes()[0], other->nodes()[2]);
    if (start.startsWith("prepared")) {
        struct Restore {
            PythonInterpreter* python;
            // Puts the threshold back to a million at the end of this block, so the 0 set below
            // holds only while the graphs are prepared.
            ~Restore() { python->setBackgroundReadElements(1000000); }
        } restore{_python};
        if (start == "prepared, read while sending")
            _python->setBackgroundReadElements(0);
        // The main graph is named by its sub-graph, though most of the dumps below ask for the
        // root.
        _python->prepareGraphs({sub, other.get()});
    } else {
        // The second run meets the copy left by the first, so the change below falls on a copy
        // already in use.
        dump(_graph);
        dump(_graph);
    }
    if (start == "beside another graph") {
        dump(other.get());
        // Changed after its copy was made, so this graph also has something to catch up on when it
        // is dumped again.
        other->getProperty<BooleanProperty>("selection")->setNodeValue(other->nodes()[1], true);
    }

    const std::vector<node> nodes = _graph->nodes();
    Graph* given = _graph;
    if (change == "selection") {
        _graph->getProperty<BooleanProperty>("selection")->setNodeValue(nodes[2], true);
    } else if (change == "restore point") {
        _graph->push();
        _graph->getProperty<BooleanProperty>("selection")->setNodeValue(nodes[0], true);
        // Shows the worker the value that the pop then takes back; its copy has to follow the undo
        // as well as the change.
        dump(_graph);
        _graph->pop();
    } else if (change == "node added") {
        _graph->addNode();
    } else if (change == "edge deleted") {
        _graph->delEdge(_graph->edges()[0]);
    } else if (change == "sub-graph added") {
        sub->addSubGraph("inner", 9)->addNode(nodes[0]);
        // The new sub-graph hangs below this one, so the script is started from there instead of
        // from the root.
        given = sub;
    } else if (change == "sub-graph deleted") {
        _graph->delSubGraph(sub);
    } else if (change == "property added") {
        _graph->getProperty<IntegerProperty>("rank")->setNodeValue(nodes[1], 3);
    } else if (change == "property deleted") {
        QVERIFY(_graph->delProperty("selection"));
    } else if (change == "renamed") {
        sub->setName("whole");
    } else if (change == "new default") {
        _graph->getProperty<ColorProperty>("color")->setAllNodeValue(Color(1, 2, 3));
    } else if (change == "script's changes undone") {
        // The script changes the worker's copy and the program's graph alike, but the pop happens
        // in the program only. The next dump shows whether the copy went back too.
        _graph->push();
        QVERIFY(_python->runString("def main(g):\n    g.set_node_value('color', g.nodes()[0], '#ff0000')\n"
                                   "    g.set_all_node_values('selection', True)\n    g.root().name = 'x'\n")
                && _python->runGraphScript("__main__", "main", sub));
        QVERIFY(_graph->pop());
    } else if (change == "script's changes") {
        QVERIFY(_python->runString("def main(g):\n    g.set_all_edge_values('weight', 0.5)\n")
                && _python->runGraphScript("__main__", "main", _graph));
    }
    if (start == "beside another graph")
        dump(other.get());
    // Both dumps must be taken before the thread limit changes, while the worker still has the
    // copies it has been keeping.
    const QString seen = dump(given);
    const QString otherSeen = dump(other.get());

    _python->setThreadLimit(_python->threadLimit() + 1); // a new worker, which gets the whole graph
    const QString fresh = dump(given);
    const QString otherFresh = dump(other.get());
    // Put back before the checks: a failing one returns from the function, and the shared
    // interpreter would keep the raised limit.
    _python->setThreadLimit(_python->threadLimit() - 1);
    QVERIFY2(!seen.startsWith("failed"), qPrintable(seen));
    QCOMPARE(seen, fresh);
    QCOMPARE(otherSeen, otherFresh);
}

// A study loaded again names its new graphs: the worker lets the copies of the old ones go.
void TestScriptSandbox::preparedGraphsReplaceTheOthers()
{
    // Stores the graph on a module, which outlives the script, so a later script in the same
    // worker can try the old reference.
    QVERIFY(_python->runString("import korvo\ndef main(g):\n    korvo.kept = g\n")
            && _python->runGraphScript("__main__", "main", _graph));
    std::unique_ptr<Graph> next(Graph::newGraph());
    // Two nodes against the three of the first graph, so the printed count tells which one a
    // script was given.
    next->addNodes(2);
    _python->prepareGraphs({next.get()});

    // Prints before touching the old graph, so the output proves that the new graph worked and the
    // failure comes from the kept one.
    QVERIFY(_python->runString("import korvo\ndef main(g):\n    print(len(g.nodes()))\n    korvo.kept.nodes()\n"));
    QVERIFY(!_python->runGraphScript("__main__", "main", next.get()));
    QCOMPARE(_python->getStandardOutput().trimmed(), QString("2"));
    QVERIFY2(_python->getStandardErrorOutput().contains("no longer exists"),
             qPrintable(_python->getStandardErrorOutput()));
    // The old graph's next script gets it whole again.
    QVERIFY(_python->runString("import korvo\ndel korvo.kept\ndef main(g):\n    print(len(g.nodes()))\n")
            && _python->runGraphScript("__main__", "main", _graph));
    // The script's del would raise an error if korvo.kept were missing, so this also shows that
    // the same worker is still running.
    QCOMPARE(_python->getStandardOutput().trimmed(), QString("3"));
}

void TestScriptSandbox::studyScriptsFolder_data()
{
    // Run as top-level code with runString alone; these scripts have no main.
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("inOutput");
    QTest::newRow("imports a module beside the script") << "import helper\nprint(helper.answer())\n" << true << "42";
    QTest::newRow("reads a file in it") << "print(open(r'@PY@/levels.txt').read())\n" << true << "easy hard";
    QTest::newRow("lists it") << "import os\nprint(sorted(os.listdir(r'@PY@')))\n" << true << "helper.py";
    QTest::newRow("writes in it") << "open(r'@PY@/new.py', 'w').write('x')\n" << false << "Error";
    QTest::newRow("changes a module in it") << "open(r'@PY@/helper.py', 'a').write('x')\n" << false << "Error";
    QTest::newRow("reads beside it") << "print(open(r'@DIR@/secret.txt').read())\n" << false << "PermissionError";
    QTest::newRow("reads the results") << "print(open(r'@DIR@/results/r_ann.csv').read())\n" << false
                                       << "PermissionError";
}

// The study's python/ folder is the one place beside the standard library a script may read.
void TestScriptSandbox::studyScriptsFolder()
{
    QFETCH(QString, code);
    QFETCH(bool, succeeds);
    QFETCH(QString, inOutput);
    const QString folder = _dir->filePath("python");
    QVERIFY(QDir().mkpath(folder));
    QFile helper(folder + "/helper.py");
    QVERIFY(helper.open(QIODevice::WriteOnly));
    helper.write("def answer():\n    return 42\n");
    helper.close();
    QFile levels(folder + "/levels.txt");
    QVERIFY(levels.open(QIODevice::WriteOnly));
    levels.write("easy hard");
    levels.close();
    // A worker started by root runs as nobody, which must be able to get there.
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadOther | QFileDevice::ExeOther;
    // QTemporaryDir creates its folder for the owner alone, and reaching python/ needs passage
    // through the parent, so both are opened.
    QVERIFY(QFile::setPermissions(_dir->path(), open) && QFile::setPermissions(folder, open));
    // Stands before setScriptFolder, so a skip leaves no folder set in the shared interpreter.
    if (!_python->missingProtections().filter("Landlock").isEmpty())
        QSKIP(qPrintable(_python->missingProtections().filter("Landlock").join(' ')));

    _python->setScriptFolder(folder);
    const QStringList before = listing();
    code.replace("@PY@", folder).replace("@DIR@", _dir->path());
    const bool ran = _python->runString(code);
    // Joined because rows that succeed look for their text in the normal output and the others in
    // the errors.
    const QString output = _python->getStandardOutput() + _python->getStandardErrorOutput();
    // Undone before the checks, which return on failure; later tests would otherwise keep a folder
    // that cleanup deletes.
    _python->setScriptFolder(QString());
    QCOMPARE(ran, succeeds);
    QVERIFY2(output.contains(inOutput), qPrintable(output));
    QVERIFY(!output.contains(SECRET));
    // Python normally writes a __pycache__ folder beside a module it imports; that would appear
    // here as well.
    QCOMPARE(listing(), before);
    QVERIFY(helper.open(QIODevice::ReadOnly));
    QCOMPARE(helper.readAll(), QByteArray("def answer():\n    return 42\n"));
}

void TestScriptSandbox::workerDeathBetweenTheTwoSteps()
{
    // The exit comes after main is defined, while the code is still loading. Status 0 must not
    // pass for success.
    QVERIFY(_python->runString("import os\ndef main(g):\n    print('never')\nos._exit(0)\n") == false);
    // The definition died with the worker, so the second step must report main as missing.
    QVERIFY(!_python->runGraphScript("__main__", "main", _graph));
    QVERIFY2(_python->getStandardErrorOutput().contains("no function main"), qPrintable(_python->getStandardErrorOutput()));
}

// Threads that leave the interpreter lock spend CPU time faster than the clock runs.
void TestScriptSandbox::cpuLimitStopsSpinningThreads()
{
    // Far above the CPU limit, so that the latter is reached first. Four threads spin, three
    // started and main itself: with four free cores 300 ms of CPU time is gone in about 75 ms, on
    // a single core in about 300.
    _python->setTimeLimit(20000);
    _python->setCpuLimit(300);
    // hashlib releases the interpreter lock while it hashes large data, so these threads truly run
    // side by side.
    QVERIFY(_python->runString("import threading, hashlib\n"
                               "data = b'x' * (16 << 20)\n"
                               "def spin():\n"
                               "    while True:\n"
                               "        hashlib.sha256(data).digest()\n"
                               "def main(g):\n"
                               "    for i in range(3):\n"
                               "        threading.Thread(target=spin, daemon=True).start()\n"
                               "    spin()\n"));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!_python->runGraphScript("__main__", "main", _graph));
    QVERIFY2(_python->getStandardErrorOutput().contains("CPU time limit of 300 ms"),
             qPrintable(_python->getStandardErrorOutput()));
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    // The limit is still 300 ms here, so this also shows that the time used by the stopped script
    // is not charged to the next.
    QVERIFY(_python->runString("def main(g):\n    print('after')\n") && _python->runGraphScript("__main__", "main", _graph));
    QCOMPARE(_python->getStandardOutput(), QStringLiteral("after\n"));
}

void TestScriptSandbox::limitsFromEnvironment_data()
{
    QTest::addColumn<QStringList>("settings"); // NAME=VALUE
    // The line main prints in the child: time and CPU limits in milliseconds, output and memory
    // limits in bytes, then the thread limit.
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("warning");

    QTest::newRow("defaults") << QStringList() << "10000 10000 67108864 2147483648 4\n" << "";
    // The environment uses larger units: 1024 KB is 1048576 bytes and 300 MB is 314572800. The
    // time limit is not set and keeps its 10000.
    QTest::newRow("set") << QStringList{"KORVO_SCRIPT_CPU_LIMIT_MS=250", "KORVO_SCRIPT_OUTPUT_LIMIT_KB=1024",
                                        "KORVO_SCRIPT_MEMORY_LIMIT_MB=300", "KORVO_SCRIPT_THREAD_LIMIT=0"}
                         << "10000 250 1048576 314572800 0\n" << "";
    // A value that cannot be used leaves the default in force and is named in a warning, as is the
    // negative one below.
    QTest::newRow("not a number") << QStringList{"KORVO_SCRIPT_MEMORY_LIMIT_MB=lots"}
                                  << "10000 10000 67108864 2147483648 4\n" << "KORVO_SCRIPT_MEMORY_LIMIT_MB=lots";
    QTest::newRow("negative") << QStringList{"KORVO_SCRIPT_CPU_LIMIT_MS=-1"} << "10000 10000 67108864 2147483648 4\n"
                              << "KORVO_SCRIPT_CPU_LIMIT_MS=-1";
}

// Uses a new process because the interpreter in this one already exists, with limits changed by
// init.
void TestScriptSandbox::limitsFromEnvironment()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, output);
    QFETCH(QString, warning);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Settings inherited from the shell that runs the tests would otherwise change the expected
    // defaults.
    for (const char* name : {"KORVO_SCRIPT_TIME_LIMIT_MS", "KORVO_SCRIPT_CPU_LIMIT_MS", "KORVO_SCRIPT_OUTPUT_LIMIT_KB",
                             "KORVO_SCRIPT_MEMORY_LIMIT_MB", "KORVO_SCRIPT_THREAD_LIMIT"})
        env.remove(name);
    // The name is the part before the first '=' and the value all that follows it, further '='
    // signs included.
    for (const QString& setting : settings)
        env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    // Makes main print the limits and return; without it the child would run the whole test again,
    // and start children of its own.
    env.insert("KORVO_SANDBOX_CHILD", "limits");
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), output);
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    // Only text naming a KORVO_SCRIPT variable counts as a warning, so other messages on the error
    // stream do no harm.
    if (warning.isEmpty())
        QVERIFY2(!errors.contains("KORVO_SCRIPT"), qPrintable(errors));
    else
        QVERIFY2(errors.contains(warning), qPrintable(errors));
}

int main(int argc, char** argv)
{
    // Comes before the application and the tests are set up, so the child's standard output holds
    // just the one line that limitsFromEnvironment compares exactly.
    if (qgetenv("KORVO_SANDBOX_CHILD") == "limits") {
        PythonInterpreter* python = PythonInterpreter::getInstance();
        std::printf("%d %d %lld %lld %d\n", python->timeLimit(), python->cpuLimit(),
                    static_cast<long long>(python->outputLimit()), static_cast<long long>(python->memoryLimit()),
                    python->threadLimit());
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestScriptSandbox test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_scriptsandbox.moc"
