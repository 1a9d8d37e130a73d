/*
 * Checks an embedded Python interpreter against a four-node graph that is rebuilt for each test
 * row. Code goes in through runString, which loads it as __main__, and runGraphScript then calls a
 * named function in it with a graph; the tests read back the boolean results, the captured output
 * and the state of the graph. Checks can also be queued, and then answer through a callback. The
 * interpreter is one shared instance, so init puts its time limit and echo setting back before a
 * test starts. The executable also serves as its own child process when KORVO_PYTHON_CHILD is set,
 * which lets a test choose the environment seen at start-up.
 */
#include "PythonInterpreter.h"

#include "Color.h"
#include "Graph.h"
#include "Property.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace kvo;

namespace {

// Counts notifications. The test that uses it asks whether the count is above zero, so several
// writes may be merged or split without breaking it.
struct CountingObserver : GraphObserver {
    int changes = 0;
    void graphChanged(Graph*) override { ++changes; }
};

// Scenarios run in a child process (KORVO_PYTHON_CHILD): the console and the environment read
// at start-up are the child's own.
int childMain()
{
    PythonInterpreter* python = PythonInterpreter::getInstance();
    const QByteArray scenario = qgetenv("KORVO_PYTHON_CHILD");
    if (scenario == "limit") {
        // No setTimeLimit call comes before this, so the number printed is the one the interpreter
        // took from the environment. The parent compares the line word for word.
        std::printf("limit %d\n", python->timeLimit());
        return 0;
    }
    if (scenario == "echo") {
        // Runs before the echo is switched on. The parent checks that this text reaches neither of
        // the child's streams.
        python->runString("print('silent')");
        python->setOutputEnabled(true);
        // The closing 1/0 makes the run fail on purpose, so that a traceback has to reach stderr
        // along with the printed line. The result of runString is ignored and the child still
        // exits with 0.
        python->runString("import sys\nprint('echoed out')\nprint('echoed err', file=sys.stderr)\n1/0\n");
        return 0;
    }
    // An unknown scenario gives a non-zero code, which the parent's comparison of the exit code
    // with 0 turns into a test failure.
    return 2;
}

} // namespace

// Qt Test calls init before and cleanup after each row of each test, and a slot ending in _data
// supplies the rows for the slot of the same name without that ending. Tests therefore don't share
// a graph, but they do share the interpreter and whatever a script leaves in an imported module.
class TestPythonInterpreter : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scriptReadsGraphAndPrints();
    void failingScripts_data();
    void failingScripts();
    void nullGraphIsRefused();
    void namespaceIsFreshForEachRunString();
    void outputIsThatOfTheLastRun();
    void propertyValues_data();
    void propertyValues();
    void wrongPropertyValues_data();
    void wrongPropertyValues();
    void writesNotifyObservers();
    void graphDeletedWhileAScriptKeepsIt_data();
    void graphDeletedWhileAScriptKeepsIt();
    void runawayScriptIsStopped_data();
    void runawayScriptIsStopped();
    void timeLimitFromEnvironment_data();
    void timeLimitFromEnvironment();
    void outputEchoesToConsoleWhenEnabled();
    void currentFolderIsNotOnTheModulePath();
    void documentedCheckScript_data();
    void documentedCheckScript();
    void waitingServesEventsAndRefusesANestedRun();
    void queuedCheckSeesTheGraphAsQueued_data();
    void queuedCheckSeesTheGraphAsQueued();
    void queuedCheckFailures_data();
    void queuedCheckFailures();

private:
    bool runMain(const QString& code, Graph* graph = nullptr);

    // The shared instance, fetched again in init and not deleted here.
    PythonInterpreter* _python = nullptr;
    // Owned by the test: created in init and deleted in cleanup.
    Graph* _graph = nullptr;
    // Handles of a, b, c and d in that order, so _n[2] is c. Scripts rely on g.nodes() giving the
    // same order.
    std::vector<node> _n;
    std::vector<edge> _e;
};

void TestPythonInterpreter::init()
{
    _python = PythonInterpreter::getInstance();
    // Needed because the interpreter outlives a test: runawayScriptIsStopped, for one, leaves a
    // limit of 100 ms behind.
    _python->setTimeLimit(10000);
    _python->setOutputEnabled(false);

    // a -> b -> c -> a, c -> d; sub-graph 7 holds a and b.
    _graph = Graph::newGraph();
    _graph->setName("fixture");
    // Drops the handles that belonged to the previous test's graph before the new ones are filled
    // in.
    _n.clear();
    _graph->addNodes(4, &_n);
    _e = {_graph->addEdge(_n[0], _n[1]), _graph->addEdge(_n[1], _n[2]), _graph->addEdge(_n[2], _n[0]),
          _graph->addEdge(_n[2], _n[3])};
    StringProperty* label = _graph->getProperty<StringProperty>("label");
    const char* names[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i)
        label->setNodeValue(_n[i], names[i]);
    // The sub-graph is induced, so it also takes in a -> b, the one edge with both ends inside it.
    // That gives the 2 nodes and 1 edge that scriptReadsGraphAndPrints expects.
    QVERIFY(_graph->inducedSubGraph({_n[0], _n[1]}, "ab", 7));
}

void TestPythonInterpreter::cleanup()
{
    delete _graph;
    _graph = nullptr;
}

// Loads the code and then calls its main with the graph. A false result can come from either step,
// and the error output tells which. After a success the captured output is that of main alone,
// since the second run replaces what the top-level code printed. A null graph selects the fixture,
// so this helper can't be used to test a null argument.
bool TestPythonInterpreter::runMain(const QString& code, Graph* graph)
{
    if (!_python->runString(code))
        return false;
    return _python->runGraphScript("__main__", "main", graph ? graph : _graph);
}

void TestPythonInterpreter::scriptReadsGraphAndPrints()
{
    // The figures follow from the four edges. Node c has b -> c coming in and c -> a and c -> d
    // going out, hence degree 3, in 1, out 2. The edge with index 3 is c -> d, so asking for an
    // edge from d to c gives None unless directed=False. In the sub-graph a and b each have degree
    // 1, against 2 in the root, because edges outside it don't count.
    const char* script = R"(import korvo

def label(g, nodes):
    return sorted(g.node_value("label", n) for n in nodes)

def main(g):
    n = g.nodes()
    print(g.name, g.number_of_nodes(), g.number_of_edges(), isinstance(g, korvo.Graph))
    print(label(g, n))
    c = n[2]
    print(g.degree(c), g.in_degree(c), g.out_degree(c), g.degrees())
    print(label(g, g.successors(c)), label(g, g.predecessors(c)), label(g, g.neighbors(c)))
    e = g.edges()[3]
    print(label(g, g.ends(e)), g.node_value("label", g.opposite(e, c)))
    print(g.edge_between(n[3], n[2]) is None, g.edge_between(n[3], n[2], directed=False) == e)
    print(len(g.incident_edges(c)), len(g.in_edges(c)), len(g.out_edges(c)))
    sub = g.subgraph(7)
    print(sub.id, sub.name, sub.number_of_nodes(), sub.number_of_edges(), sub.parent() == g, sub.root() == g)
    print(sub.degrees(), [sub.degree(x) for x in sub.nodes()])
    print(g.subgraph(99), [s.id for s in g.subgraphs()], sub.has_node(c), g.has_property("label"), g == None)
    print(g.nodes_where("label", "c") == [c], sub.nodes_where("label", "c"), len(g.edges_where("weight", 0.0)))
)";
    // Created without setting any value, so all four edges hold the default 0.0 and edges_where in
    // the last printed line finds 4.
    _graph->getProperty<DoubleProperty>("weight");
    QVERIFY2(runMain(script), qPrintable(_python->getStandardErrorOutput()));
    QCOMPARE(_python->getStandardOutput(),
             QStringLiteral("fixture 4 4 True\n"
                            "['a', 'b', 'c', 'd']\n"
                            "3 1 2 [2, 2, 3, 1]\n"
                            "['a', 'd'] ['b'] ['a', 'b', 'd']\n"
                            "['c', 'd'] d\n"
                            "True True\n"
                            "3 1 2\n"
                            "7 ab 2 1 True True\n"
                            "[1, 1] [1, 1]\n"
                            "None [7] False True False\n"
                            "True [] 4\n"));
    QCOMPARE(_python->getStandardErrorOutput(), QString());
}

// The flag runStringFails separates code that can't be loaded from code that loads and then fails
// when main is called. Each text in the last column must occur in the error output, in no set
// order.
void TestPythonInterpreter::failingScripts_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("runStringFails");
    QTest::addColumn<QStringList>("inErrorOutput");

    QTest::newRow("main raises") << "def main(g):\n    x = 1\n    return x / 0\n" << false
                                 << QStringList{"Traceback", "line 3, in main", "ZeroDivisionError"};
    // The misspelt name is intended: the code loads without error, and the failure comes from
    // looking up main.
    QTest::newRow("missing main") << "def mian(g):\n    pass\n" << false << QStringList{"no function main(graph)"};
    QTest::newRow("main not callable") << "main = 3\n" << false << QStringList{"__main__.main is not a function"};
    QTest::newRow("main takes no graph") << "def main():\n    pass\n" << false
                                         << QStringList{"TypeError", "main() takes 0 positional arguments"};
    QTest::newRow("syntax error") << "def main(g)\n    pass\n" << true << QStringList{"SyntaxError", "line 1"};
    QTest::newRow("top-level raises") << "import korvo\nraise RuntimeError('broken check')\n" << true
                                      << QStringList{"Traceback", "RuntimeError: broken check"};
    QTest::newRow("unknown module") << "import no_such_module_here\n" << true << QStringList{"ModuleNotFoundError"};
    // The explicit length of 6 keeps the null character after the five characters of "x = 1";
    // without it the conversion would stop at the null and the code would be valid.
    QTest::newRow("null byte") << QString::fromLatin1("x = 1\0", 6) << true << QStringList{"null bytes"};
    // Exit status 0 still counts as a failed run, and the request must not end the host process.
    QTest::newRow("sys.exit at top level") << "import sys\nsys.exit(0)\n" << true
                                           << QStringList{"SystemExit", "sys.exit()"};
    QTest::newRow("sys.exit in main") << "import sys\ndef main(g):\n    sys.exit('bye')\n" << false
                                      << QStringList{"SystemExit: bye", "sys.exit()"};
    QTest::newRow("unknown node") << "def main(g):\n    g.degree(12345)\n" << false
                                  << QStringList{"ValueError: node 12345 is not in graph 'fixture'"};
    QTest::newRow("nodes_where with a wrong value") << "def main(g):\n    g.nodes_where('label', 5)\n" << false
                                                    << QStringList{"TypeError", "property 'label' holds str"};
    QTest::newRow("unknown property") << "def main(g):\n    g.node_value('nope', g.nodes()[0])\n" << false
                                      << QStringList{"KeyError", "no property 'nope'"};
}

void TestPythonInterpreter::failingScripts()
{
    QFETCH(QString, code);
    QFETCH(bool, runStringFails);
    QFETCH(QStringList, inErrorOutput);

    const bool stringRan = _python->runString(code);
    QCOMPARE(stringRan, !runStringFails);
    // main is called only if the code loaded. For the other rows the error output checked below is
    // that of runString.
    if (stringRan)
        QVERIFY(!_python->runGraphScript("__main__", "main", _graph));
    const QString errors = _python->getStandardErrorOutput();
    for (const QString& part : inErrorOutput)
        QVERIFY2(errors.contains(part), qPrintable(errors));

    // The interpreter (and this process) go on as before.
    QVERIFY(runMain("def main(g):\n    print(g.number_of_nodes())\n"));
    QCOMPARE(_python->getStandardOutput(), QStringLiteral("4\n"));
}

void TestPythonInterpreter::nullGraphIsRefused()
{
    QVERIFY(_python->runString("def main(g):\n    pass\n"));
    // Has to be registered before the call that warns. It also acts as a check, since Qt Test
    // fails the test if the announced message doesn't arrive.
    QTest::ignoreMessage(QtWarningMsg, "PythonInterpreter::runGraphScript: no graph");
    // Calls runGraphScript directly because runMain would put the fixture in place of the null
    // pointer.
    QVERIFY(!_python->runGraphScript("__main__", "main", nullptr));
    QVERIFY(!_python->getStandardErrorOutput().isEmpty());
}

void TestPythonInterpreter::namespaceIsFreshForEachRunString()
{
    QVERIFY(_python->runString("def helper(g):\n    print('helper')\nvalue = 41\n"));
    QVERIFY(_python->runGraphScript("__main__", "helper", _graph));
    QCOMPARE(_python->getStandardOutput(), QStringLiteral("helper\n"));

    // Loading new code drops both names defined before. The function helper can no longer be
    // found, and main is found but fails on value, which now raises a NameError instead of
    // printing 42.
    QVERIFY(_python->runString("def main(g):\n    print(value + 1)\n"));
    QVERIFY(!_python->runGraphScript("__main__", "helper", _graph));
    QVERIFY(_python->getStandardErrorOutput().contains("no function helper(graph)"));
    // The failed lookup of helper leaves the loaded code in place, so main can still be called
    // without another runString.
    QVERIFY(!_python->runGraphScript("__main__", "main", _graph));
    QVERIFY(_python->getStandardErrorOutput().contains("NameError"));
}

void TestPythonInterpreter::outputIsThatOfTheLastRun()
{
    QVERIFY(_python->runString("import sys\nprint('first')\nprint('first error', file=sys.stderr)\n"));
    QCOMPARE(_python->getStandardOutput(), QStringLiteral("first\n"));
    QCOMPARE(_python->getStandardErrorOutput(), QStringLiteral("first error\n"));

    // Top-level code and main are two runs, each with its own output: the first gives "top level",
    // and the call to main replaces that with "in main" instead of adding to it.
    QVERIFY(_python->runString("print('top level')\ndef main(g):\n    print('in main')\n"));
    QCOMPARE(_python->getStandardOutput(), QStringLiteral("top level\n"));
    QCOMPARE(_python->getStandardErrorOutput(), QString());
    QVERIFY(_python->runGraphScript("__main__", "main", _graph));
    QCOMPARE(_python->getStandardOutput(), QStringLiteral("in main\n"));

    // A script replacing sys.stdout does not capture the next run's output.
    QVERIFY(_python->runString("import sys, io\nsys.stdout = io.StringIO()\n"));
    QVERIFY(_python->runString("print('after')\n"));
    QCOMPARE(_python->getStandardOutput(), QStringLiteral("after\n"));
}

// The value is Python source pasted into a script, and readBack is the repr expected after storing
// it. The two can differ: colours come back as lower-case hex, with alpha shown when it isn't full
// (128 becomes the final 80), and the integer -2 in a position comes back as -2.0.
void TestPythonInterpreter::propertyValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("readBack");
    QTest::addColumn<QString>("type");

    QTest::newRow("bool") << "selection" << "True" << "True" << "bool";
    QTest::newRow("int") << "count" << "-7" << "-7" << "int";
    QTest::newRow("float") << "weight" << "2.5" << "2.5" << "double";
    QTest::newRow("str") << "label" << "'é – ok'" << "'é – ok'" << "string";
    QTest::newRow("colour text") << "color" << "'#FF0000'" << "'#ff0000'" << "color";
    QTest::newRow("colour tuple") << "color" << "(0, 128, 255)" << "'#0080ff'" << "color";
    QTest::newRow("colour with alpha") << "color" << "[0, 0, 0, 128]" << "'#00000080'" << "color";
    QTest::newRow("position") << "position" << "(1.5, -2)" << "(1.5, -2.0)" << "position";
    // From here on the properties don't exist beforehand, so their type has to come from the
    // value: a pair of numbers makes a position and a triple makes a colour. True makes a bool
    // even though Python's bool is a kind of int.
    QTest::newRow("new bool property") << "mark" << "True" << "True" << "bool";
    QTest::newRow("new int property") << "rank" << "3" << "3" << "int";
    QTest::newRow("new position property") << "anchor" << "(1, 2)" << "(1.0, 2.0)" << "position";
    QTest::newRow("new colour property") << "tint" << "(1, 2, 3)" << "'#010203'" << "color";
}

void TestPythonInterpreter::propertyValues()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, readBack);
    QFETCH(QString, type);

    // Existing properties of the conventional names, typed as the view draws them.
    _graph->getProperty<BooleanProperty>("selection");
    _graph->getProperty<IntegerProperty>("count");
    _graph->getProperty<DoubleProperty>("weight");
    _graph->getProperty<ColorProperty>("color");
    _graph->getProperty<LayoutProperty>("position");

    // The script writes to the node with index 1 and the edge with index 0, then reads them singly
    // and from the full lists, so the indexes in the first and last lines must agree. Passing name
    // and value to one arg call fills both in a single pass, so a percent sign in the value would
    // not be expanded again.
    const QString script = QString("def main(g):\n"
                                   "    n, e = g.nodes()[1], g.edges()[0]\n"
                                   "    g.set_node_value('%1', n, %2)\n"
                                   "    g.set_edge_value('%1', e, %2)\n"
                                   "    print(repr(g.node_value('%1', n)), repr(g.edge_value('%1', e)))\n"
                                   "    print(g.property_type('%1'))\n"
                                   "    print(repr(g.node_values('%1')[1]), repr(g.edge_values('%1')[0]))\n")
                               .arg(name, value);
    QVERIFY2(runMain(script), qPrintable(_python->getStandardErrorOutput()));
    QCOMPARE(_python->getStandardOutput(), QString("%1 %1\n%2\n%1 %1\n").arg(readBack, type));
    // Looks from the C++ side: a property created by the script must exist in the graph once the
    // run is over, with the matching type.
    PropertyInterface* property = _graph->getProperty(name.toStdString());
    QVERIFY(property);
    QCOMPARE(PropertyInterface::typeName(property->type()), qPrintable(type));
}

void TestPythonInterpreter::wrongPropertyValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");

    QTest::newRow("float into int") << "count" << "1.5";
    // 2**40 is 1099511627776, well above the 2147483647 that a 32-bit integer can hold. It has to
    // be refused, not cut down.
    QTest::newRow("int too large") << "count" << "2**40";
    QTest::newRow("text into bool") << "selection" << "'yes'";
    // Python would treat 2 as true, but a bool property takes no integer other than a real bool
    // here.
    QTest::newRow("2 into bool") << "selection" << "2";
    QTest::newRow("number into str") << "label" << "5";
    QTest::newRow("colour name") << "color" << "'red'";
    QTest::newRow("colour channel out of range") << "color" << "(300, 0, 0)";
    QTest::newRow("position with three values") << "position" << "(1, 2, 3)";
    QTest::newRow("position of text") << "position" << "('1', '2')";
    // No property type fits a dict. This row also checks that the failed write leaves no new
    // property behind.
    QTest::newRow("new property of a dict") << "brand_new" << "{}";
}

void TestPythonInterpreter::wrongPropertyValues()
{
    QFETCH(QString, name);
    QFETCH(QString, value);

    // A value other than the default, so that a failed write which reset the node would show up as
    // a change.
    _graph->getProperty<IntegerProperty>("count")->setNodeValue(_n[0], 9);
    _graph->getProperty<BooleanProperty>("selection");
    _graph->getProperty<ColorProperty>("color");
    _graph->getProperty<LayoutProperty>("position");
    // The empty string stands for a property that doesn't exist yet. This works as long as the
    // existing properties named in the rows give node a a non-empty text, as label does with "a"
    // and count with 9.
    const std::string before = _graph->existProperty(name.toStdString())
        ? _graph->getProperty(name.toStdString())->getNodeStringValue(_n[0])
        : std::string();

    QVERIFY(!runMain(QString("def main(g):\n    g.set_node_value('%1', g.nodes()[0], %2)\n").arg(name, value)));
    const QString errors = _python->getStandardErrorOutput();
    // The message has to name the property in quotes, so that a script's author can find the bad
    // write.
    QVERIFY2(errors.contains("TypeError") && errors.contains(QString("'%1'").arg(name)), qPrintable(errors));
    if (before.empty())
        QVERIFY(!_graph->existProperty(name.toStdString()));
    else
        QCOMPARE(_graph->getProperty(name.toStdString())->getNodeStringValue(_n[0]), before);
}

void TestPythonInterpreter::writesNotifyObservers()
{
    ColorProperty* color = _graph->getProperty<ColorProperty>("color");
    CountingObserver observer;
    _graph->addObserver(&observer);
    // The write goes through the sub-graph, while both the observer and the property belong to the
    // root, so this covers the path from a sub-graph up to the graph that is watched.
    QVERIFY(runMain("def main(g):\n    g.subgraph(7).set_node_value('color', g.nodes()[1], '#ff0000')\n"));
    // Lets the event loop run while waiting, so a notification delivered after runMain has
    // returned counts too.
    QTRY_VERIFY(observer.changes > 0);
    // The observer lives on the stack and the graph lives until cleanup, so it has to be detached
    // before this function ends.
    _graph->removeObserver(&observer);
    QCOMPARE(color->getNodeValue(_n[1]), Color(255, 0, 0));
    // Node a is in the same sub-graph but wasn't written, so it must still have the default
    // colour.
    QCOMPARE(color->getNodeValue(_n[0]), color->getNodeDefaultValue());
}

void TestPythonInterpreter::graphDeletedWhileAScriptKeepsIt_data()
{
    QTest::addColumn<bool>("deleteRoot");
    QTest::newRow("root deleted") << true;
    QTest::newRow("sub-graph deleted") << false;
}

void TestPythonInterpreter::graphDeletedWhileAScriptKeepsIt()
{
    QFETCH(bool, deleteRoot);

    Graph* other = Graph::newGraph();
    other->addNode();
    Graph* sub = other->addSubGraph("kept", 3);
    // The graph is kept as an attribute of the korvo module because __main__ is emptied at the
    // next runString, while an imported module stays loaded between runs.
    QVERIFY(runMain("import korvo\ndef main(g):\n    korvo.kept = g\n", deleteRoot ? other : sub));
    if (deleteRoot)
        delete other;
    else
        other->delSubGraph(sub);

    // This script is given the fixture, which is alive. The failure has to come from using the
    // kept graph, as a Python error and not as a crash.
    QVERIFY(!runMain("import korvo\ndef main(g):\n    korvo.kept.nodes()\n"));
    QVERIFY2(_python->getStandardErrorOutput().contains("no longer exists"),
             qPrintable(_python->getStandardErrorOutput()));
    // Removes the attribute so that the dead graph isn't carried into later tests through the
    // module.
    QVERIFY(_python->runString("import korvo\ndel korvo.kept\n"));
    // If only the sub-graph was deleted, its root still belongs to this test.
    if (!deleteRoot)
        delete other;
}

void TestPythonInterpreter::runawayScriptIsStopped_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("inMain");
    QTest::addColumn<QString>("output");

    QTest::newRow("loop at top level") << "while True:\n    pass\n" << false << "";
    // A sleeping script executes no Python code for 60 seconds, so these rows check that the limit
    // also cuts short a blocking call.
    QTest::newRow("sleep at top level") << "import time\ntime.sleep(60)\nprint('slept')\n" << false << "";
    QTest::newRow("loop in main") << "def main(g):\n    while g.number_of_nodes() > 0:\n        g.nodes()\n"
                                  << true << "";
    QTest::newRow("sleep in main") << "import time\ndef main(g):\n    time.sleep(60)\n    print('slept')\n" << true
                                   << "";
    // The script catches the interrupt and returns normally. The run must still be reported as
    // failed, with the text printed after the interrupt kept in the output.
    QTest::newRow("interrupt swallowed")
        << "def main(g):\n    try:\n        while True:\n            pass\n    except KeyboardInterrupt:\n"
           "        print('caught')\n"
        << true << "caught\n";
}

void TestPythonInterpreter::runawayScriptIsStopped()
{
    QFETCH(QString, code);
    QFETCH(bool, inMain);
    QFETCH(QString, output);

    _python->setTimeLimit(100);
    QCOMPARE(_python->timeLimit(), 100);
    if (inMain) {
        QVERIFY(_python->runString(code));
        QVERIFY(!_python->runGraphScript("__main__", "main", _graph));
    } else {
        QVERIFY(!_python->runString(code));
    }
    const QString errors = _python->getStandardErrorOutput();
    QVERIFY2(errors.contains("time limit of 100 ms"), qPrintable(errors));
    // A traceback naming KeyboardInterrupt is expected only where the script let it through. The
    // row that catches it is the one with output, and there the time limit message has to be
    // enough.
    if (output.isEmpty())
        QVERIFY2(errors.contains("KeyboardInterrupt"), qPrintable(errors));
    QCOMPARE(_python->getStandardOutput(), output);

    // No interrupt is left over for the next run.
    QVERIFY2(runMain("def main(g):\n    s = 0\n    for i in range(200000):\n        s += i\n    print(s)\n"),
             qPrintable(_python->getStandardErrorOutput()));
    // The sum of 0 to 199999 is 199999 * 200000 / 2 = 19999900000. The limit of 100 ms is still in
    // force here, so the loop has to stay short enough to finish within it.
    QCOMPARE(_python->getStandardOutput(), QStringLiteral("19999900000\n"));
    QCOMPARE(_python->getStandardErrorOutput(), QString());
}

// A null value means the variable is absent. "0" is a valid setting and must come back as 0, while
// text and negative numbers fall back to 10000 with a warning.
void TestPythonInterpreter::timeLimitFromEnvironment_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("warns");

    QTest::newRow("unset") << QString() << "limit 10000\n" << false;
    QTest::newRow("set") << "250" << "limit 250\n" << false;
    QTest::newRow("disabled") << "0" << "limit 0\n" << false;
    QTest::newRow("not a number") << "ten" << "limit 10000\n" << true;
    QTest::newRow("negative") << "-5" << "limit 10000\n" << true;
}

void TestPythonInterpreter::timeLimitFromEnvironment()
{
    QFETCH(QString, value);
    QFETCH(QString, output);
    QFETCH(bool, warns);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVO_PYTHON_CHILD", "limit");
    // The child starts from a copy of this process's environment, which may already hold the
    // variable, so the unset case has to remove it.
    if (value.isNull())
        env.remove("KORVO_SCRIPT_TIME_LIMIT_MS");
    else
        env.insert("KORVO_SCRIPT_TIME_LIMIT_MS", value);
    QProcess child;
    child.setProcessEnvironment(env);
    // Starts this same executable. With KORVO_PYTHON_CHILD set, main turns to childMain and runs
    // no tests.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), output);
    // Compared in both directions: a bad value must be named in a warning, and a good one must
    // cause none.
    QCOMPARE(child.readAllStandardError().contains("KORVO_SCRIPT_TIME_LIMIT_MS"), warns);
}

void TestPythonInterpreter::outputEchoesToConsoleWhenEnabled()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVO_PYTHON_CHILD", "echo");
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError());
    // An exact comparison, so it also shows that the line printed before the echo was enabled
    // didn't reach stdout.
    QCOMPARE(out, QStringLiteral("echoed out\n"));
    QVERIFY2(err.contains("echoed err") && err.contains("ZeroDivisionError"), qPrintable(err));
    QVERIFY(!err.contains("silent"));
}

void TestPythonInterpreter::currentFolderIsNotOnTheModulePath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The module prints when imported, so even an import that later failed would leave a trace in
    // the output.
    QFile planted(dir.filePath("korvo_planted_module.py"));
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.write("print('planted code ran')\n");
    // Closing writes the buffered text to disk, where Python would look for it.
    planted.close();
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // The result is stored and checked only after the old folder is back. A failing QVERIFY
    // returns at once and would leave the process in a temporary folder for the tests that follow.
    const bool imported = _python->runString("import korvo_planted_module\n");
    QVERIFY(QDir::setCurrent(previous));
    QVERIFY(!imported);
    QVERIFY(_python->getStandardErrorOutput().contains("ModuleNotFoundError"));
    QVERIFY(!_python->getStandardOutput().contains("planted code ran"));
}

// The numbers are indexes into _n, so 2 selects c. The answer counts as right when c alone is
// selected; c together with d is wrong.
void TestPythonInterpreter::documentedCheckScript_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QString>("output");

    QTest::newRow("the answer") << QList<int>{2} << "correct\n";
    QTest::newRow("another node") << QList<int>{0} << "incorrect: the answer is c\n";
    QTest::newRow("the answer and more") << QList<int>{2, 3} << "incorrect: the answer is c\n";
    QTest::newRow("nothing") << QList<int>{} << "incorrect: the answer is c\n";
}

// The example of host/README.md, taken from the file so that the documentation stays right.
void TestPythonInterpreter::documentedCheckScript()
{
    QFETCH(QList<int>, selected);
    QFETCH(QString, output);

    QFile readme(QStringLiteral(KORVO_SOURCE_DIR "/host/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(readme.readAll());
    const int marker = text.indexOf("<!-- check-script -->");
    QVERIFY(marker >= 0);
    const int start = text.indexOf("```python\n", marker);
    QVERIFY(start >= 0);
    const int end = text.indexOf("\n```", start);
    QVERIFY(end > start);
    // The opening fence with its line break is 10 characters long, and the added 1 keeps the line
    // break before the closing fence. With start 100 and end 150, the script is the 41 characters
    // from 110 to 150.
    const QString script = text.mid(start + 10, end - start - 10 + 1);

    BooleanProperty* selection = _graph->getProperty<BooleanProperty>("selection");
    for (int i : selected)
        selection->setNodeValue(_n[i], true);
    QVERIFY2(runMain(script), qPrintable(_python->getStandardErrorOutput()));
    QCOMPARE(_python->getStandardOutput(), output);
    // Node c is coloured for wrong answers as well, since this check applies to all four rows.
    QCOMPARE(_graph->getProperty<ColorProperty>("color")->getNodeValue(_n[2]), Color(0, 192, 0));
    // The colour the script created leaves the other nodes as the view drew them.
    QCOMPARE(_graph->getProperty<ColorProperty>("color")->getNodeValue(_n[0]), Color::nodeDefault());
    // The evaluation plug-in's rule: right when the output ends with "correct".
    QCOMPARE(_python->getStandardOutput().trimmed().endsWith("correct", Qt::CaseInsensitive),
             output == "correct\n");
}

void TestPythonInterpreter::waitingServesEventsAndRefusesANestedRun()
{
    QVERIFY(_python->runString("import time\ndef main(g):\n    time.sleep(0.4)\n    print('slept')\n"));
    // The program's timers keep running while the worker sleeps; a script started from one of
    // them fails at once and leaves the waiting run its answer.
    int ticks = 0;
    // Starts as true so that the test fails if the third tick never comes.
    bool nestedRan = true;
    QString nestedError;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 3) {
            nestedRan = _python->runString("print('nested')\n");
            // Read inside the callback, while it still belongs to the refused run; afterwards the
            // outer run sets its own output.
            nestedError = _python->getStandardErrorOutput();
        }
    });
    timer.start(20);
    QVERIFY(_python->runGraphScript("__main__", "main", _graph));
    timer.stop();
    QCOMPARE(_python->getStandardOutput(), QStringLiteral("slept\n"));
    // A sleep of 400 ms leaves room for about 20 ticks of 20 ms. Asking for 10 allows for a slow
    // machine but still fails if the event loop was blocked.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QVERIFY(!nestedRan);
    QVERIFY(nestedError.contains("Another script is still running"));
    // Nothing is left over: the next run works.
    QVERIFY(runMain("def main(g):\n    print(g.number_of_nodes())\n"));
    QCOMPARE(_python->getStandardOutput(), QStringLiteral("4\n"));
}

void TestPythonInterpreter::queuedCheckSeesTheGraphAsQueued_data()
{
    QTest::addColumn<bool>("finish");
    QTest::newRow("answered from the event loop") << false;
    QTest::newRow("finished when asked") << true;
}

void TestPythonInterpreter::queuedCheckSeesTheGraphAsQueued()
{
    QFETCH(bool, finish);
    // The worker's copy is up to date first, so that only the selection travels with the check.
    QVERIFY(runMain("def main(g):\n    pass\n"));
    auto* selection = _graph->getProperty<BooleanProperty>("selection");
    auto* label = _graph->getProperty<StringProperty>("label");
    // Sets the restore point after both properties exist and before b is selected, so the pop
    // below undoes the selection alone.
    _graph->push();
    selection->setNodeValue(_n[1], true);
    // Prints the labels of the selected nodes, which shows the state the check was given, and then
    // changes a label to see whether that reaches the graph.
    const char* check = "def main(g):\n"
                        "    print(sorted(g.node_value('label', n) for n in g.nodes_where('selection')))\n"
                        "    g.set_node_value('label', g.nodes()[0], 'changed')\n";
    int calls = 0;
    PythonInterpreter::Outcome outcome;
    // The callback holds references to calls and outcome, so both must still exist when it is
    // called.
    _python->queueGraphCheck(check, "main", _graph, [&](const PythonInterpreter::Outcome& given) {
        ++calls;
        outcome = given;
    });
    QVERIFY(_python->hasQueued());
    // Queuing returns before the answer is given; the callback isn't called from within
    // queueGraphCheck.
    QCOMPARE(calls, 0);
    // The graph goes back to its restore point while the check runs.
    QVERIFY(_graph->pop());
    // finishQueued has to deliver the answer before it returns, so calls is compared at once.
    // Otherwise the answer arrives through the event loop, which QTRY_COMPARE keeps running.
    if (finish) {
        _python->finishQueued();
        QCOMPARE(calls, 1);
    } else {
        QTRY_COMPARE(calls, 1);
    }
    QVERIFY(!_python->hasQueued());
    QVERIFY2(outcome.ok && outcome.codeRan, qPrintable(outcome.err));
    // By now b is no longer selected in the graph, so this output shows that the check worked on
    // the state at the time of queuing.
    QCOMPARE(outcome.out, QStringLiteral("['b']\n"));
    QCOMPARE(_python->getStandardOutput(), outcome.out);
    // What the check changed stays in the worker's copy, which the next run brings back to the
    // graph.
    QCOMPARE(label->getNodeValue(_n[0]), std::string("a"));
    QVERIFY(runMain("def main(g):\n    print(g.node_value('label', g.nodes()[0]), g.nodes_where('selection'))\n"));
    // Both differences are gone from the worker's side: the label is "a" again instead of
    // "changed", and the selection undone by the pop is empty.
    QCOMPARE(_python->getStandardOutput(), QStringLiteral("a []\n"));
}

// The codeRan column tells whether the top-level code got through. It is true for a missing main,
// because the code itself ran and only the lookup failed.
void TestPythonInterpreter::queuedCheckFailures_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("timeLimit");
    QTest::addColumn<bool>("codeRan");
    QTest::addColumn<QString>("error");

    QTest::newRow("syntax error") << "def main(g)\n    pass\n" << 10000 << false << "SyntaxError";
    QTest::newRow("code raises") << "raise ValueError('early')\n" << 10000 << false << "early";
    QTest::newRow("main raises") << "def main(g):\n    raise ValueError('boom')\n" << 10000 << true << "boom";
    QTest::newRow("no main") << "x = 1\n" << 10000 << true << "main";
    QTest::newRow("main runs past the limit") << "def main(g):\n    while True:\n        pass\n" << 200 << true
                                              << "time limit of 200 ms";
    // os._exit ends the process at once, with no Python exception to report. The script prints
    // "correct" first to show that a promising output doesn't make the outcome ok.
    QTest::newRow("the worker dies") << "import os\ndef main(g):\n    print('correct')\n    os._exit(3)\n" << 10000
                                     << true << "ended during the run";
}

void TestPythonInterpreter::queuedCheckFailures()
{
    QFETCH(QString, code);
    QFETCH(int, timeLimit);
    QFETCH(bool, codeRan);
    QFETCH(QString, error);

    _python->setTimeLimit(timeLimit);
    int calls = 0;
    PythonInterpreter::Outcome outcome;
    // Set to the opposite of what a failure gives, so that the checks below can't pass on values
    // the callback didn't write.
    outcome.ok = outcome.codeRan = true;
    _python->queueGraphCheck(code, "main", _graph, [&](const PythonInterpreter::Outcome& given) {
        ++calls;
        outcome = given;
    });
    // The wait of 20 seconds is longer than the largest time limit in the rows, 10000 ms.
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 20000);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.codeRan, codeRan);
    QVERIFY2(outcome.err.contains(error), qPrintable(outcome.err));
    // The next run works, on the graph as it is.
    _python->setTimeLimit(10000);
    // After the row in which the worker dies, this run needs a working one again. The output "4 a"
    // shows that the fixture came through unchanged.
    QVERIFY2(runMain("def main(g):\n    print(g.number_of_nodes(), g.node_value('label', g.nodes()[0]))\n"),
             qPrintable(_python->getStandardErrorOutput()));
    QCOMPARE(_python->getStandardOutput(), QStringLiteral("4 a\n"));
}

int main(int argc, char** argv)
{
    // Tested before Qt Test starts, so the child's stdout holds nothing but the scenario's own
    // lines, which the parent compares exactly.
    if (qEnvironmentVariableIsSet("KORVO_PYTHON_CHILD"))
        return childMain();
    // Has to exist before the tests run: the timers, the waiting macros and applicationFilePath
    // depend on it.
    QCoreApplication app(argc, argv);
    TestPythonInterpreter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pythoninterpreter.moc"
