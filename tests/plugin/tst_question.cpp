/*
 * Checks how a question is read from its XML element and how an answer to it is judged. Fixtures
 * are XML strings turned into questions by makeQuestion(), or by parse() where a test needs the
 * tree or a parent widget as well. Judging is observed through the return value of storeAnswer()
 * and the line from exportAnswer(), which joins id, time used, verdict and answer with semicolons.
 * Script questions also need a project holding the script and a graph to run it on. Message boxes
 * raised on the way are read back from the dialog script that init() renews for each test.
 */
#include "EvaluationConstants.h"
#include "Question.h"
#include "UserDialogs.h"

#include <Graph.h>
#include <KorvoProject.h>
#include <PythonInterpreter.h>

#include <QDomDocument>
#include <QScopedPointer>
#include <QtTest>

#include <memory>

namespace {

// The caller supplies the document that receives the parsed tree, and gets its root element back.
// A malformed fixture only prints a warning and does not stop the test, so look for that warning
// first when many checks fail together.
QDomElement parse(QDomDocument& document, const QString& xml)
{
    QString error;
    if (!document.setContent(xml, &error))
        qWarning("bad fixture: %s", qPrintable(error));
    return document.documentElement();
}

// The document is a local, so each question made here goes on living after its tree is gone.
// answerDuration is the limit for questions whose XML gives no usable duration of its own.
std::unique_ptr<Question> makeQuestion(const QString& xml, unsigned int answerDuration = 30, bool training = false)
{
    QDomDocument document;
    return std::make_unique<Question>(nullptr, parse(document, xml), answerDuration, training);
}

// Holds decoys next to the real values: an <other> element between the two interactors, which must
// be skipped, and a script attribute, which a standard question must not read. The duration of 16
// differs from the default of 30 in makeQuestion(), so a test can tell which one was used.
const char* const STANDARD_QUESTION =
    "<question id=\"7\" anstype=\"Standard\" duration=\"16\">"
    "<view kvoxid=\"3\" interactorVisible=\"true\" parameters=\"a=1;b=2\" graph=\"4\">"
    "<interactor>InteractorNavigation</interactor><other>x</other><interactor>InteractorSelection</interactor>"
    "</view>"
    "<text>How many?</text>"
    "<answers valid=\"Two\" script=\"ignored.py\"><answer>One</answer><answer>Two</answer></answers>"
    "</question>";

} // namespace

// Each slot ending in _data fills the table for the slot of the same name, which then runs once
// per row. init() and cleanup() surround each row, not just each slot.
class TestQuestion : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readsEveryField();
    void sharesNoTextWithTheDocument();
    void readingRules_data();
    void readingRules();
    void validAnswerMissing_data();
    void validAnswerMissing();
    void judgingStandard_data();
    void judgingStandard();
    void timeoutIsWrongWithoutAnswer();

    void judgingScript_data();
    void judgingScript();

private:
    // Records the message boxes a question raises, so tests can count them and check their
    // contents. It is replaced between rows, so a box from one row is not counted in the next.
    QScopedPointer<UserDialogs::Script> _dialogs;
};

void TestQuestion::init()
{
    // reset() receives the new object before it deletes an old one. cleanup() has emptied the
    // pointer by then, so two dialog scripts do not exist at the same time.
    _dialogs.reset(new UserDialogs::Script);
}

void TestQuestion::cleanup()
{
    _dialogs.reset();
}

// Reads one question of each kind. What one kind takes from the answers element, the other leaves
// empty: valid belongs to Standard, script to Python.
void TestQuestion::readsEveryField()
{
    const auto q = makeQuestion(QString::fromLatin1(STANDARD_QUESTION));
    QCOMPARE(q->getId(), 7u);
    QCOMPARE(q->viewId(), 3u);
    QVERIFY(q->interactorVisible());
    QCOMPARE(q->getInteractorNames(), QStringList({"InteractorNavigation", "InteractorSelection"}));
    QCOMPARE(q->text(), QString("How many?"));
    QVERIFY(q->isStandard());
    QCOMPARE(q->validAnswer(), QString("Two"));
    QCOMPARE(q->getScript(), QString()); // not read for a standard question
    QCOMPARE(q->getAnswers(), QStringList({"One", "Two"}));
    QCOMPARE(q->getViewParameters(), QStringList({"a=1", "b=2"}));
    QCOMPARE(q->getGraph(), QString("4"));
    // The question's own 16 wins over the 30 passed by makeQuestion().
    QCOMPARE(q->TimeToAnswer(), 16);
    QVERIFY(!q->isTraining());
    QVERIFY(!q->isTimeout());
    QVERIFY(_dialogs->messages.isEmpty());

    // The reverse case: valid is present but ignored, and script is read. No answer is listed
    // either, which would raise a box for a standard question.
    const auto script = makeQuestion(
        "<question id=\"8\" anstype=\"Python\"><view kvoxid=\"0\"/><text>t</text>"
        "<answers valid=\"ignored\" script=\"check.py\"><validanswerexplanation>Why</validanswerexplanation></answers>"
        "</question>",
        30, true);
    QVERIFY(!script->isStandard());
    QCOMPARE(script->getScript(), QString("check.py"));
    QCOMPARE(script->validAnswer(), QString());
    QCOMPARE(script->validAnswerExplanation(), QString("Why"));
    QVERIFY(script->isTraining());
    QVERIFY(script->getGraph().isEmpty());
    QVERIFY(_dialogs->messages.isEmpty()); // no valid-answer check for script questions
}

// A question outlives the evaluation file's tree; a text shared with the tree (its attributes'
// values are) would keep the tree's memory in use between the question's own.
void TestQuestion::sharesNoTextWithTheDocument()
{
    QDomDocument document;
    const QDomElement element = parse(document, QString::fromLatin1(STANDARD_QUESTION));
    // Built directly rather than with makeQuestion(), because the tree must still be alive for its
    // strings to be compared with the question's.
    const Question q(nullptr, element, 30, false);
    const QDomElement view = element.firstChildElement("view");
    // Equality comes first: it shows that the text was really read, so the check for sharing below
    // does not pass merely because the question holds an empty string.
    QCOMPARE(q.getGraph(), view.attribute("graph"));
    QVERIFY(!q.getGraph().isSharedWith(view.attribute("graph")));
    QVERIFY(!q.validAnswer().isSharedWith(element.firstChildElement("answers").attribute("valid")));

    // Parsing into the same document replaces the first tree, so element and view are not used
    // from here on.
    const QDomElement script = parse(document, "<question id=\"8\" anstype=\"Python\"><view kvoxid=\"0\"/><text>t</text>"
                                               "<answers script=\"check.py\"/></question>");
    const Question scripted(nullptr, script, 30, false);
    QVERIFY(!scripted.getScript().isSharedWith(script.firstChildElement("answers").attribute("script")));
}

// Each row varies one attribute and lists all expected values, so a side effect on another field
// shows up too. The attribute columns are pasted into the XML as they stand.
void TestQuestion::readingRules_data()
{
    QTest::addColumn<QString>("questionAttributes");
    QTest::addColumn<QString>("viewAttributes");
    QTest::addColumn<unsigned int>("answerDuration");
    QTest::addColumn<bool>("interactorVisible");
    QTest::addColumn<QStringList>("parameters");
    QTest::addColumn<int>("timeToAnswer");
    QTest::addColumn<unsigned int>("id");

    const QString id = "id=\"5\"";
    QTest::newRow("interactorVisible true") << id << "interactorVisible=\"true\"" << 30u << true << QStringList() << 30 << 5u;
    // Only the exact text "true" switches the bar on; "1" and "TRUE" count as false, like a
    // missing attribute.
    QTest::newRow("interactorVisible 1") << id << "interactorVisible=\"1\"" << 30u << false << QStringList() << 30 << 5u;
    QTest::newRow("interactorVisible false") << id << "interactorVisible=\"false\"" << 30u << false << QStringList() << 30 << 5u;
    QTest::newRow("interactorVisible absent") << id << "" << 30u << false << QStringList() << 30 << 5u;
    QTest::newRow("interactorVisible TRUE") << id << "interactorVisible=\"TRUE\"" << 30u << false << QStringList() << 30 << 5u;
    // The text is split at semicolons and empty items are dropped, so this one gives two items.
    // Further equals signs stay inside an item: "labels=true=x" is kept whole.
    QTest::newRow("parameters with an empty item")
        << id << "parameters=\"zoom=2;;labels=true=x;\"" << 30u << false << QStringList({"zoom=2", "labels=true=x"}) << 30 << 5u;
    QTest::newRow("duration present") << id + " duration=\"16\"" << "" << 240u << false << QStringList() << 16 << 5u;
    QTest::newRow("duration absent") << id << "" << 240u << false << QStringList() << 240 << 5u;
    // An empty duration counts as absent and falls back to 240, unlike the text that is not a
    // number below, which gives 0.
    QTest::newRow("duration empty") << id + " duration=\"\"" << "" << 240u << false << QStringList() << 240 << 5u;
    // The largest unsigned value stands for no limit and comes back as -1 from the signed
    // TimeToAnswer().
    QTest::newRow("no limit") << id << "" << unsigned(-1) << false << QStringList() << -1 << 5u;
    QTest::newRow("duration not a number") << id + " duration=\"soon\"" << "" << 240u << false << QStringList() << 0 << 5u;
    QTest::newRow("id absent") << "" << "" << 30u << false << QStringList() << 30 << 0u;
    QTest::newRow("id not a number") << "id=\"x1\"" << "" << 30u << false << QStringList() << 30 << 0u;
}

void TestQuestion::readingRules()
{
    QFETCH(QString, questionAttributes);
    QFETCH(QString, viewAttributes);
    QFETCH(unsigned int, answerDuration);

    // The two-argument arg() fills both places in one pass. The valid answer "a" is among the
    // answers, so no row raises the missing-answer box.
    const auto q = makeQuestion(QStringLiteral("<question %1 anstype=\"Standard\"><view kvoxid=\"0\" %2/><text>t</text>"
                                               "<answers valid=\"a\"><answer>a</answer></answers></question>")
                                    .arg(questionAttributes, viewAttributes),
                                answerDuration);
    QTEST(q->interactorVisible(), "interactorVisible");
    QTEST(q->getViewParameters(), "parameters");
    QTEST(q->TimeToAnswer(), "timeToAnswer");
    QTEST(q->getId(), "id");
}

void TestQuestion::validAnswerMissing_data()
{
    QTest::addColumn<QString>("valid");
    QTest::newRow("trailing blank") << "Answer 1 ";
    QTest::newRow("other case") << "answer 1";
    // A null string tells the test to leave the attribute out altogether, which an empty one would
    // not.
    QTest::newRow("absent") << QString();
}

void TestQuestion::validAnswerMissing()
{
    QFETCH(QString, valid);
    const QString validAttribute = valid.isNull() ? QString() : QStringLiteral("valid=\"%1\"").arg(valid);
    // Declared before the question so that it outlives it. It is the parent the message box is
    // expected to have.
    QWidget window;
    QDomDocument document;
    const QDomElement element = parse(document, QStringLiteral("<question id=\"42\" anstype=\"Standard\"><view kvoxid=\"0\"/>"
                                                               "<text>t</text><answers %1><answer>Answer 1</answer>"
                                                               "<answer>Answer 2</answer></answers></question>")
                                                    .arg(validAttribute));
    // The check happens during construction: the box is already recorded when the constructor
    // returns.
    Question q(&window, element, 30, false);

    QCOMPARE(_dialogs->messages.size(), 1);
    const UserDialogs::Script::Message& box = _dialogs->messages.first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.parent, &window);
    QCOMPARE(box.title, QString("Error when reading XML file"));
    QCOMPARE(box.text, QString("There is no valid answer for question id42"));
    // Still loaded, and never right.
    QCOMPARE(q.getAnswers().size(), 2);
    // "Answer 1" is offered to the participant, yet it equals none of the valid texts in the rows,
    // since a blank or a capital makes a difference.
    QVERIFY(!q.storeAnswer(10, nullptr, nullptr, "Answer 1"));
}

// The second field of the line is the time used, the duration less the remaining time: 16 - 10 = 6
// in the first row, 16 - 1 = 15 in the third.
void TestQuestion::judgingStandard_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<unsigned int>("remaining");
    QTest::addColumn<bool>("correct");
    QTest::addColumn<QString>("line");

    QTest::newRow("right") << "Two" << 10u << true << "7;6;true;Two";
    QTest::newRow("other case") << "two" << 10u << false << "7;6;false;two";
    QTest::newRow("trailing blank") << "Two " << 1u << false << "7;15;false;Two ";
    // An empty answer is written as NoAnswer, so the last field is not left blank.
    QTest::newRow("no answer chosen") << "" << 3u << false << "7;13;false;NoAnswer";
    // Answers are not escaped, so a line can hold more than four fields; whoever splits it must
    // take everything after the third semicolon as the answer.
    QTest::newRow("semicolon kept as it is") << "a;b" << 16u << false << "7;0;false;a;b";
}

void TestQuestion::judgingStandard()
{
    QFETCH(QString, answer);
    QFETCH(unsigned int, remaining);
    const auto q = makeQuestion(QString::fromLatin1(STANDARD_QUESTION));
    QCOMPARE(q->exportAnswer(), QString("7;16;false;NoAnswer")); // unanswered
    QTEST(q->storeAnswer(remaining, nullptr, nullptr, answer), "correct");
    QTEST(q->exportAnswer(), "line");
}

void TestQuestion::timeoutIsWrongWithoutAnswer()
{
    const auto q = makeQuestion(QString::fromLatin1(STANDARD_QUESTION));
    // The timeout has to be set before storing: it makes even the valid answer "Two" wrong and
    // keeps it out of the line. With 0 remaining, the time used is the full 16.
    q->setTimeout(true);
    QVERIFY(q->isTimeout());
    QVERIFY(!q->storeAnswer(0, nullptr, nullptr, "Two"));
    QCOMPARE(q->exportAnswer(), QString("7;16;false;NoAnswer"));

    // Without limit, stored at 0: answer time -1.
    const auto unlimited = makeQuestion(
        "<question id=\"9\" anstype=\"Standard\"><view kvoxid=\"0\"/><text>t</text>"
        "<answers valid=\"a\"><answer>a</answer></answers></question>",
        unsigned(-1));
    // The time is computed as for any other question: -1 - 0 = -1. The verdict is unaffected.
    unlimited->storeAnswer(0, nullptr, nullptr, "a");
    QCOMPARE(unlimited->exportAnswer(), QString("9;-1;true;a"));
}

// An answer is right when what main() prints ends with "correct", whatever the capitals and
// trailing white space. The debug line tells where a failure occurred: "reading" while the file is
// loaded, "executing" once main() is called.
void TestQuestion::judgingScript_data()
{
    QTest::addColumn<QString>("script"); // null: no file
    QTest::addColumn<bool>("correct");
    QTest::addColumn<QString>("answerField");
    QTest::addColumn<QString>("debugLine");

    const QString noDebug;
    QTest::newRow("ends with correct, any capitals")
        << "def main(graph):\n    print('3 nodes selected')\n    print('That is CoRRecT  \\n')\n" << true << "Python" << noDebug;
    // Counts as right, because "incorrect" also ends with "correct". Check scripts need another
    // word for a wrong answer.
    QTest::newRow("ends with incorrect")
        << "def main(graph):\n    print('incorrect')\n" << true << "Python" << noDebug;
    QTest::newRow("full stop after the word")
        << "def main(graph):\n    print('correct.')\n" << false << "Python" << noDebug;
    QTest::newRow("empty output") << "def main(graph):\n    pass\n" << false << "Python" << noDebug;
    QTest::newRow("output at module level only")
        << "print('correct')\ndef main(graph):\n    pass\n" << false << "Python" << noDebug;
    QTest::newRow("reads the graph")
        << "def main(graph):\n    print('correct' if graph.number_of_nodes() == 2 else 'wrong')\n" << true << "Python" << noDebug;
    // An exception cancels what was printed before it, so "correct" does not count here.
    QTest::newRow("main raises")
        << "def main(graph):\n    print('correct')\n    raise RuntimeError('boom')\n"
        << false << "NoAnswer" << "problem when executing python script";
    QTest::newRow("no main") << "x = 1\n" << false << "NoAnswer" << "problem when executing python script";
    QTest::newRow("syntax error") << "def main(graph)\n    pass\n" << false << "NoAnswer" << "problem when reading python script";
    QTest::newRow("module raises") << "raise ValueError('x')\n" << false << "NoAnswer" << "problem when reading python script";
    QTest::newRow("missing file") << QString() << false << "NoAnswer" << "problem when reading python script";
    // The script's process dies: the answer counts as wrong, the program goes on.
    QTest::newRow("prints correct, then crashes")
        << "import ctypes\ndef main(graph):\n    print('correct')\n    ctypes.string_at(0)\n"
        << false << "NoAnswer" << "problem when executing python script";
    // The process ends with status 0 after printing "correct" and is still a failure: main() has
    // to return.
    QTest::newRow("os._exit in main") << "import os\ndef main(graph):\n    print('correct')\n    os._exit(0)\n"
                                      << false << "NoAnswer" << "problem when executing python script";
    QTest::newRow("abort at module level") << "import os\nos.abort()\ndef main(graph):\n    print('correct')\n"
                                           << false << "NoAnswer" << "problem when reading python script";
}

// Judges each script twice, first with storeAnswer() and then in the background, and expects the
// same line both times.
void TestQuestion::judgingScript()
{
    QFETCH(QString, script);
    QFETCH(QString, debugLine);

    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::newProject());
    QVERIFY(project->isValid());
    if (!script.isNull()) {
        QVERIFY(project->mkpath(EvaluationConstants::PYTHON_PATH));
        std::unique_ptr<QIODevice> file(
            project->fileStream(EvaluationConstants::PYTHON_PATH + "check.py", QIODevice::WriteOnly));
        QVERIFY(file);
        file->write(script.toUtf8());
    }
    // Two nodes, the number that the "reads the graph" script compares with.
    std::unique_ptr<kvo::Graph> graph(kvo::Graph::newGraph());
    graph->addNode();
    graph->addNode();

    const auto q = makeQuestion("<question id=\"11\" anstype=\"Python\" duration=\"20\"><view kvoxid=\"0\"/><text>t</text>"
                                "<answers script=\"check.py\"/></question>");
    kvo::PythonInterpreter* python = kvo::PythonInterpreter::getInstance();
    const bool outputEnabled = python->outputEnabled();
    // Has to be announced before the judging that prints it. QtTest also fails the test if the
    // message never comes, so this checks the debug line as well.
    if (!debugLine.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(debugLine));

    QTEST(q->storeAnswer(5, graph.get(), project.get(), "ignored answer"), "correct");
    QFETCH(bool, correct);
    QFETCH(QString, answerField);
    // Time used is 20 - 5 = 15. The answer text passed in never appears: the field is "Python"
    // once the script has run, or "NoAnswer" if it failed.
    const QString line = QStringLiteral("11;15;%1;%2").arg(correct ? "true" : "false", answerField);
    QCOMPARE(q->exportAnswer(), line);
    // Judging must leave the interpreter's output setting as it found it.
    QCOMPARE(python->outputEnabled(), outputEnabled);

    // Judged in the background, on the graph as it was when the answer was given, whatever
    // happens to it meanwhile: the verdict is the same.
    const auto later = makeQuestion("<question id=\"11\" anstype=\"Python\" duration=\"20\"><view kvoxid=\"0\"/>"
                                    "<text>t</text><answers script=\"check.py\"/></question>");
    // An announced message is used up by one occurrence, so the second judging needs its own.
    if (!debugLine.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(debugLine));
    // Between push() and pop() the live graph has three nodes. A script run on it at that moment
    // would miss the two nodes that the "reads the graph" row expects.
    graph->push();
    int judged = 0;
    later->storeAnswerInBackground(5, graph.get(), project.get(), "ignored answer", [&] { ++judged; });
    graph->addNode();
    QVERIFY(graph->pop());
    // Runs the event loop until the callback has been called. The line may be read only after
    // that.
    QTRY_COMPARE(judged, 1);
    QCOMPARE(later->exportAnswer(), line);
    QVERIFY(!python->hasQueued());
}

// QTEST_MAIN creates a QApplication, which the QWidget in validAnswerMissing() requires.
QTEST_MAIN(TestQuestion)
#include "tst_question.moc"
