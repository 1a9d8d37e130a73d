// The interaction log of a run: what the participant did, in order, to the millisecond, stored
// in the archive beside the results, and the measures read back from it.
#include "EvaluationPerspectiveTest.h"

#include "Evaluation.h"
#include "EvaluationFinishedFrame.h"
#include "InteractionLog.h"
#include "InteractionLogFile.h"
#include "Question.h"
#include "RunChildProcess.h"
#include "RunJournal.h"
#include "RunReplay.h"
#include "Step.h"
#include "TestStudy.h"
#include "UserDialogs.h"

#include "Graph.h"
#include "Interactor.h"
#include "KorvoProject.h"
#include "NodeLinkDiagram.h"
#include "Property.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

using TestStudy::QuestionSpec;
using TestStudy::Study;

namespace {

// Used both ways: written into the study as the interactors a question allows, and compared with
// interactor->name() to find one in the view.
const QString Navigation = QStringLiteral("InteractorNavigation");
const QString Selection = QStringLiteral("InteractorSelection");

// sendEvent() delivers at once, so the handlers have run when this returns. buttons is the state
// after the event: a press includes its own button, a release no longer does, and a move passes
// NoButton as button with the held one in buttons.
void send(QWidget* viewport, QEvent::Type type, const QPoint& pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, viewport->mapTo(viewport->window(), pos), viewport->mapToGlobal(pos), button,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// Moves in four equal steps without returning to the event loop. From (200,150) to (260,190) the
// moves land on (215,160), (230,170), (245,180) and (260,190), and no frame can be drawn between
// them.
void drag(QWidget* viewport, const QPoint& from, const QPoint& to)
{
    send(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step)
        send(viewport, QEvent::MouseMove, from + (to - from) * step / 4, Qt::NoButton, Qt::LeftButton);
    send(viewport, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

void click(QWidget* viewport, const QPoint& pos)
{
    send(viewport, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
    send(viewport, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

void wheel(QWidget* viewport, const QPoint& pos, int delta)
{
    // The amount goes in as the vertical angle delta, where 120 is one notch of an ordinary wheel;
    // the pixel delta stays empty.
    QWheelEvent event(pos, viewport->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

// Uses the same keys as the "camera" object of a log record, so the two can be compared as whole
// objects, with no tolerance on the numbers.
QJsonObject cameraOf(const kvo::NodeLinkDiagram* diagram)
{
    return QJsonObject{{"x", diagram->cameraCenter().x()}, {"y", diagram->cameraCenter().y()},
                       {"zoom", diagram->cameraZoom()}};
}

QJsonArray ids(const std::vector<unsigned int>& list)
{
    QJsonArray array;
    // JSON numbers are doubles, which hold every 32-bit id exactly.
    for (unsigned int id : list)
        array.append(double(id));
    return array;
}

// A question's view on a path of six nodes, for the log alone; a restore point taken as the run
// takes one when the question is shown.
struct SelectionFixture {
    // The order of the members matters: they are destroyed in reverse, so the log goes before the
    // question and the view it was given, and the view before the graph it draws.
    std::unique_ptr<kvo::Graph> root{kvo::Graph::newGraph()};
    std::vector<kvo::node> n;
    std::vector<kvo::edge> e;
    kvo::NodeLinkDiagram view;
    std::unique_ptr<Question> question;
    InteractionLog log{QStringLiteral("Ann"), QStringLiteral("en")};
    unsigned int number = 0;

    SelectionFixture()
    {
        root->addNodes(6, &n);
        // Five edges join the six nodes in a row: e[i] links n[i] to n[i + 1], so e[2] is the one
        // between n[2] and n[3].
        for (int i = 0; i + 1 < 6; ++i)
            e.push_back(root->addEdge(n[i], n[i + 1]));
        QDomDocument document;
        document.setContent(QStringLiteral("<question id=\"1\" anstype=\"Standard\"><view kvoxid=\"0\"/>"
                                           "<text>t</text><answers valid=\"A\"><answer>A</answer></answers></question>"));
        question = std::make_unique<Question>(nullptr, document.documentElement(), 30, false);
        view.setGraph(root.get());
    }
    // Looks the property up at every call instead of keeping the pointer, because pop() can take
    // away a property made after push().
    kvo::BooleanProperty* selection() { return view.graph()->getProperty<kvo::BooleanProperty>("selection"); }
    // push() comes before questionShown(), so whatever is selected while the log follows the
    // question lies above the restore point and is undone by hide().
    void show(kvo::Graph* graph)
    {
        view.setGraph(graph);
        graph->push();
        log.questionShown(question.get(), ++number, &view);
    }
    void hide()
    {
        // The log is told first, so that the changes pop() makes to the selection fall outside the
        // question.
        log.questionHidden();
        // A failure here leaves only hide(), not the step that called it; the test loop looks at
        // currentTestFailed() for that reason.
        QVERIFY(view.graph()->pop());
    }
};

} // namespace

// Lets a list of these functions be a column of test data, which QTest stores as a QVariant.
Q_DECLARE_METATYPE(std::function<void(SelectionFixture&)>)

// What the run's view showed when a record was made, to hold the log and the replay against.

struct Observed {
    // The line the log emitted, parsed; the other fields are read from the view itself at the same
    // moment, so the log is held against an independent source.
    QJsonObject record;
    QJsonObject camera; // empty outside questions
    QJsonArray nodes;
    QJsonArray edges;
};

class InteractionLogTest : public QObject {
    Q_OBJECT

public:
    // The part played by the child process, called from main() and not by the test runner. What it
    // returns becomes the child's exit code.
    static int runChild(const QString& scenario, const QString& archive);

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void runIsLogged();
    void replayShowsWhatTheRunShowed();
    void killedRunKeepsItsLogInTheJournal();
    void readerRefusesAndToleratesCutLine_data();
    void readerRefusesAndToleratesCutLine();
    void measuresPerQuestion();
    void selectionRecordsAreTheGraphs_data();
    void selectionRecordsAreTheGraphs();

private:
    // The study: one training question, then q1 (view 1, navigation and selection), a break,
    // and q2 with a one-second limit that times out.
    void runStudy();
    // Waits until the log holds a record of type after index from.
    bool waitForRecord(const QString& type, int from);

    QTemporaryDir* _dir = nullptr;
    QString _archive;
    // Holds the window under test. It is released before the script and the directory, as the run
    // may still use its dialogs' answers and its archive.
    std::unique_ptr<EvaluationPerspectiveTest> _run;
    std::unique_ptr<UserDialogs::Script> _script;
    // One entry for each recorded() signal, in order. It lacks the log's very first record, made
    // before runStudy() could connect, so entry i belongs to record i + 1 until runIsLogged() puts
    // one in front.
    QList<Observed> _observed;
    int _cameraSignals = 0;
};

void InteractionLogTest::initTestCase()
{
    // Sends the standard writable locations to separate test directories. cleanup() deletes the
    // application data directory, which would otherwise be the user's own.
    QStandardPaths::setTestModeEnabled(true);
}

void InteractionLogTest::init()
{
    _dir = new QTemporaryDir;
    QVERIFY(_dir->isValid());
    _script.reset(new UserDialogs::Script);
    _observed.clear();
    _cameraSignals = 0;
}

void InteractionLogTest::cleanup()
{
    // The run goes first, while the script and the directory still exist, and the application data
    // goes last, so that anything the run leaves there on closing is removed as well.
    _run.reset();
    _script.reset();
    delete _dir;
    _dir = nullptr;
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

// Callers take from = _observed.size() just before a gesture, so an earlier record of the same
// type cannot satisfy the wait.
bool InteractionLogTest::waitForRecord(const QString& type, int from)
{
    auto found = [&] {
        for (int i = from; i < _observed.size(); ++i) {
            if (_observed.at(i).record.value("type").toString() == type)
                return true;
        }
        return false;
    };
    QElapsedTimer waited;
    waited.start();
    while (!found() && waited.elapsed() < 5000)
        QTest::qWait(5);
    // Looks once more after the loop, so a record that arrived during the last wait still counts
    // even if the five seconds have run out.
    return found();
}

void InteractionLogTest::runStudy()
{
    // The numbers here decide the sequence runIsLogged() expects: a break after every question
    // gives one between q1 and q2, and q2's own duration of 1 replaces the general 60 so that it
    // times out quickly.
    Study study;
    study.answerDuration = 60;
    study.breakEvery = 1;
    study.breakTime = 1;
    QuestionSpec training = TestStudy::standard(100, {"A", "B"}, "A");
    training.interactors = QStringList{Navigation};
    study.training = {training};
    QuestionSpec first = TestStudy::standard(1, {"A", "B", "C"}, "C");
    first.view = 1;
    first.interactors = QStringList{Navigation, Selection};
    QuestionSpec timed = TestStudy::standard(2, {"A", "B"}, "A");
    timed.duration = 1;
    study.groups = {{first}, {timed}};
    _archive = _dir->filePath(QStringLiteral("study.kvox"));
    QVERIFY(TestStudy::create(_archive, study));
    _run = EvaluationPerspectiveTest::openShown(_archive);
    QVERIFY(_run);

    // The name is queued before the click, because the dialog asking for it is answered while the
    // click is being handled.
    _script->addText(QStringLiteral("Ann"));
    auto* start = _run->window()->findChild<QToolButton*>(QStringLiteral("evaluation"));
    QVERIFY(start);
    QTest::mouseClick(start, Qt::LeftButton);
    // The log exists only once the run has started, so it is looked up after the click; by then
    // the language record has already been made.
    auto* log = _run->perspective()->findChild<InteractionLog*>();
    QVERIFY(log);
    // The run's own view at each record: the log must say the same.
    connect(log, &InteractionLog::recorded, this, [this, log](const QByteArray& line) {
        Observed seen;
        seen.record = QJsonDocument::fromJson(line).object();
        // Null when the run shows no view or one of another kind; such records keep an empty
        // camera.
        auto* diagram = qobject_cast<kvo::NodeLinkDiagram*>(_run->lastView());
        if (diagram && seen.record.contains("camera")) {
            seen.camera = cameraOf(diagram);
            std::vector<unsigned int> nodes, edges;
            InteractionLog::selectedElements(diagram->graph(), &nodes, &edges);
            seen.nodes = ids(nodes);
            seen.edges = ids(edges);
        }
        // Selection records are read on their own because they need not carry a camera. The
        // selection is taken from the graph and not from the line, or the comparison would prove
        // nothing.
        if (seen.record.value("type") == "selection") {
            std::vector<unsigned int> nodes, edges;
            InteractionLog::selectedElements(_run->lastView()->graph(), &nodes, &edges);
            seen.nodes = ids(nodes);
            seen.edges = ids(edges);
        }
        _observed.append(seen);
        Q_UNUSED(log);
    });

    QVERIFY(_run->clickIntro());
    // Training: answered at once.
    QVERIFY(_run->answerFirst());
    QVERIFY(_run->clickIntro());

    QCOMPARE(_run->question()->getId(), 1u);
    auto* diagram = qobject_cast<kvo::NodeLinkDiagram*>(_run->lastView());
    QVERIFY(diagram);
    // Counts the raw signals of the view, to show that the log writes fewer records than the view
    // sends changes.
    connect(diagram, &kvo::NodeLinkDiagram::cameraChanged, this, [this] { ++_cameraSignals; });
    QWidget* viewport = diagram->graphicsView()->viewport();
    QVERIFY(EvaluationPerspectiveTest::shown(viewport));

    // A pan of four moves and two zooms: each gesture its own record once a frame shows it.
    int mark = _observed.size();
    const int signalsBefore = _cameraSignals;
    drag(viewport, QPoint(200, 150), QPoint(260, 190));
    // Each of the four moves must have reached the camera. Otherwise the single record expected
    // for the pan would say nothing about merging.
    QVERIFY(_cameraSignals - signalsBefore >= 4);
    QVERIFY(waitForRecord("camera", mark));
    mark = _observed.size();
    // Each zoom waits for its own record before the next gesture starts; sent back to back, the
    // two could end up in one record.
    wheel(viewport, QPoint(200, 150), 120);
    QVERIFY(waitForRecord("camera", mark));
    mark = _observed.size();
    wheel(viewport, QPoint(100, 100), -240);
    QVERIFY(waitForRecord("camera", mark));

    // Selections: every node in a rectangle, then one node by a click.
    kvo::Interactor* selector = nullptr;
    for (kvo::Interactor* interactor : diagram->interactors()) {
        if (interactor->name() == Selection.toStdString())
            selector = interactor;
    }
    QVERIFY(selector);
    // The mouse acts through the current interactor only: until here drags moved the camera, from
    // here on they select.
    diagram->setCurrentInteractor(selector);
    mark = _observed.size();
    // The rectangle stays just inside the edges of the viewport, so it takes in every node in
    // sight and both ends are still positions within the widget.
    drag(viewport, QPoint(1, 1), QPoint(viewport->width() - 2, viewport->height() - 2));
    QVERIFY(waitForRecord("selection", mark));
    auto* positions = dynamic_cast<kvo::LayoutProperty*>(diagram->graph()->getProperty("position"));
    QVERIFY(positions);
    const kvo::node picked = diagram->graph()->nodes().at(2);
    const kvo::Coord at = positions->getNodeValue(picked);
    mark = _observed.size();
    // The node's position is in graph coordinates and the click needs viewport pixels. The mapping
    // is done now, after the pan and zooms, as it depends on the camera.
    click(viewport, diagram->mapFromGraph(QPointF(at.x, at.y)).toPoint());
    QVERIFY(waitForRecord("selection", mark));

    // A changed mind, then the answer; a break follows.
    QVERIFY(_run->choose(_run->answerButton("A")));
    QVERIFY(_run->choose(_run->answerButton("C")));
    QVERIFY(_run->pressApply());
    QVERIFY(_run->finishBreak());

    // q2 gets a key press on its view, which counts as an input but is not kept, and is then
    // left alone until its time-out has passed.
    QCOMPARE(_run->question()->getId(), 2u);
    // A key is chosen so that q2's first input is of another sort than q1's mouse press, and so
    // that the log can be checked for not naming it.
    QTest::keyClick(_run->lastView()->graphicsView(), Qt::Key_X);
    // The limit of one second has to pass and the finished screen to appear, hence a wait well
    // above both.
    QTRY_VERIFY_WITH_TIMEOUT(_run->evaluationFinishedFrame(), 8000);
}

void InteractionLogTest::runIsLogged()
{
    STEP(runStudy());

    std::unique_ptr<kvo::KorvoProject> saved = TestStudy::open(_archive);
    QVERIFY(saved);
    // Results and log live in different directories of the archive; the next check makes sure the
    // log did not land among the results.
    QVERIFY(saved->exists("/results/r_Ann.csv"));
    QVERIFY(!saved->exists("/results/l_Ann.jsonl"));
    const QByteArray content = TestStudy::readProjectFile(saved.get(), "/logs/l_Ann.jsonl");
    InteractionLogFile::Log log;
    QString error;
    QVERIFY2(InteractionLogFile::read(content, &log, &error), qPrintable(error));

    QCOMPARE(log.header.value("format").toString(), QStringLiteral("korvo-interaction-log"));
    QCOMPARE(log.header.value("version").toInt(), 1);
    QCOMPARE(log.header.value("user").toString(), QStringLiteral("Ann"));
    QCOMPARE(log.header.value("language").toString(), QStringLiteral("en"));
    const QDateTime started = QDateTime::fromString(log.header.value("started").toString(), Qt::ISODateWithMs);
    QVERIFY(started.isValid());
    // A wide margin, enough for a slow machine, that still catches a start time written in local
    // time where UTC is expected.
    QVERIFY(qAbs(started.secsTo(QDateTime::currentDateTimeUtc())) < 120);

    // What was saved is what was recorded, in order, with times that never go back. The first
    // record, the language, came before the test could listen.
    QCOMPARE(log.records.first().value("language").toString(), QStringLiteral("en"));
    // Puts an empty observation in front for the language record, so that from here on index i
    // means the same record in both lists.
    _observed.prepend(Observed{log.records.first(), {}, {}, {}});
    QCOMPARE(log.records.size(), _observed.size());
    double last = 0;
    QStringList types;
    for (int i = 0; i < log.records.size(); ++i) {
        const QJsonObject& record = log.records.at(i);
        QCOMPARE(record, _observed.at(i).record);
        const double t = record.value("t").toDouble();
        // Equal times are allowed, since two records can fall in the same instant; only a step
        // back fails.
        QVERIFY2(t >= last, qPrintable(QString::number(i)));
        last = t;
        const QString type = record.value("type").toString();
        // Consecutive camera records are merged here: how many a gesture gave is checked below.
        if (type != "camera" || types.isEmpty() || types.last() != "camera")
            types << type;
        // The camera and the selection a record gives are the view's at that moment, exactly.
        if (!_observed.at(i).camera.isEmpty()) {
            QCOMPARE(record.value("camera").toObject(), _observed.at(i).camera);
            QVERIFY(record.value("viewport").toObject().value("w").toInt() > 0);
        }
        if (type == "selection" || type == "question_shown") {
            QCOMPARE(record.value("nodes").toArray(), _observed.at(i).nodes);
            QCOMPARE(record.value("edges").toArray(), _observed.at(i).edges);
        }
    }
    // Training is followed by no break and q2 has neither an answer nor a validation: it ends by
    // its time-out. Each question still closes with question_hidden, whichever way it ended.
    const QStringList expected = {
        "language",
        "question_shown", "first_input", "answer", "validated", "question_hidden",        // training
        "question_shown", "first_input", "camera", "selection", "selection", "answer", "answer",
        "validated", "question_hidden", "break_start", "break_end",                         // q1
        "question_shown", "first_input", "timeout", "question_hidden"};                     // q2
    QCOMPARE(types, expected);

    // Gives the records of one type in log order, so an index is a position among those alone: for
    // question_shown 0 is the training question, 1 is q1 and 2 is q2.
    auto recordsOf = [&](const QString& type) {
        QList<QJsonObject> found;
        for (const QJsonObject& record : log.records) {
            if (record.value("type") == type)
                found << record;
        }
        return found;
    };
    const QList<QJsonObject> shown = recordsOf("question_shown");
    QCOMPARE(shown.at(0).value("question").toInt(), 100);
    QCOMPARE(shown.at(0).value("training").toBool(), true);
    QCOMPARE(shown.at(1).value("question").toInt(), 1);
    // The number counts the questions as shown, training included, so q1 is the second although
    // its id is 1.
    QCOMPARE(shown.at(1).value("number").toInt(), 2);
    QCOMPARE(shown.at(1).value("view").toInt(), 1);
    QCOMPARE(shown.at(1).value("nodes").toArray(), QJsonArray());
    QCOMPARE(shown.at(2).value("question").toInt(), 2);
    QCOMPARE(recordsOf("first_input").at(1).value("input").toString(), QStringLiteral("mouse"));
    // Which key it was is nowhere.
    const QJsonObject key = recordsOf("first_input").at(2);
    QCOMPARE(key.value("input").toString(), QStringLiteral("key"));
    // QJsonObject gives its keys sorted. Comparing the whole list rules out any further field that
    // could tell which key was pressed.
    QCOMPARE(key.keys(), (QStringList{"input", "t", "type"}));
    // One record per gesture: the pan's four moves came without a frame between them.
    QCOMPARE(recordsOf("camera").size(), 3);
    // At least four signals from the pan and one from each zoom, against the three records above.
    QVERIFY(_cameraSignals >= 6);
    const QList<QJsonObject> selections = recordsOf("selection");
    // The rectangle took all five nodes of the view, and the click then replaced that selection by
    // the node at index 2 instead of adding to it.
    QCOMPARE(selections.at(0).value("nodes").toArray(), (QJsonArray{0, 1, 2, 3, 4}));
    QCOMPARE(selections.at(1).value("nodes").toArray(), (QJsonArray{2}));
    const QList<QJsonObject> answers = recordsOf("answer");
    // Index 0 is the answer to the training question, so q1's two picks are at 1 and 2. The index
    // field counts the buttons from zero: A is 0 and C is 2.
    QCOMPARE(answers.at(1).value("text").toString(), QStringLiteral("A"));
    QCOMPARE(answers.at(1).value("index").toInt(), 0);
    QCOMPARE(answers.at(2).value("text").toString(), QStringLiteral("C"));
    QCOMPARE(answers.at(2).value("index").toInt(), 2);
    // The name typed is nowhere but in the header.
    QCOMPARE(content.count("Ann"), 1);

    // The measures kvox results reports.
    const auto measures = InteractionLogFile::measure(log);
    // Measures are looked up by question id and not by the order shown.
    const auto q1 = measures.value(1);
    QCOMPARE(q1.cameraChanges, 3);
    QCOMPARE(q1.selectionChanges, 2);
    // The first pick is not a change, so two answer records count as one.
    QCOMPARE(q1.answerChanges, 1);
    QVERIFY(q1.firstInputMs >= 0 && q1.firstInputMs <= q1.answerMs);
    // From shown to validated. Both lists are read at index 1 because the training question has
    // the first record of each type. The difference is cut to whole milliseconds, as the measure
    // is.
    QCOMPARE(q1.answerMs, qint64(recordsOf("validated").at(1).value("t").toDouble() - shown.at(1).value("t").toDouble()));
    const auto q2 = measures.value(2);
    // The key press counts as the first input even though its key was not kept.
    QVERIFY(q2.firstInputMs >= 0 && q2.firstInputMs < q2.answerMs);
    QCOMPARE(q2.answerChanges, 0);
    // Its answer time is the time-out's: after the tick that shows "0" and the next one.
    QCOMPARE(q2.answerMs, qint64(recordsOf("timeout").at(0).value("t").toDouble() - shown.at(2).value("t").toDouble()));
    // The limit was one second, so an answer time at or below 1000 ms would mean that the question
    // was cut short.
    QVERIFY2(q2.answerMs > 1000, qPrintable(QString::number(q2.answerMs)));
}

// The replay of that run, in the study's own views: at every record the camera and the
// selection are those the run's view had, exactly; stepping goes question by question.
void InteractionLogTest::replayShowsWhatTheRunShowed()
{
    STEP(runStudy());
    // Reads the archive's bytes before the replay opens it, for the comparison at the end.
    const QByteArray archiveBefore = [this] {
        QFile file(_archive);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    std::unique_ptr<kvo::KorvoProject> project = TestStudy::open(_archive);
    QVERIFY(project);

    QString error;
    // A participant without a log gives null and a message that names the path looked for.
    QVERIFY(!RunReplay::create(project.get(), QStringLiteral("Nobody"), &error));
    QCOMPARE(error, QStringLiteral("Nobody has no interaction log (/logs/l_Nobody.jsonl)"));

    std::unique_ptr<RunReplay> replay(RunReplay::create(project.get(), QStringLiteral("Ann"), &error));
    QVERIFY2(replay, qPrintable(error));
    replay->resize(800, 600);
    replay->show();
    QVERIFY(QTest::qWaitForWindowExposed(replay.get()));
    // The language record came before the test listened to the run.
    QCOMPARE(replay->recordCount(), _observed.size() + 1);

    int compared = 0;
    // Starts at 1 to pass over the language record, so record i is held against observation i - 1.
    for (int i = 1; i < replay->recordCount(); ++i) {
        replay->seek(i);
        QCOMPARE(replay->position(), i);
        const Observed& seen = _observed.at(i - 1);
        QCOMPARE(replay->record(i), seen.record);
        const QString type = seen.record.value("type").toString();
        // Records with neither a camera nor a selection, such as a break or a validation without
        // one, have nothing to compare in the view.
        if (seen.camera.isEmpty() && type != "selection")
            continue;
        auto* diagram = qobject_cast<kvo::NodeLinkDiagram*>(replay->view());
        QVERIFY2(diagram, qPrintable(type));
        if (!seen.camera.isEmpty())
            QCOMPARE(cameraOf(diagram), seen.camera);
        std::vector<unsigned int> nodes, edges;
        InteractionLog::selectedElements(diagram->graph(), &nodes, &edges);
        QCOMPARE(ids(nodes), seen.nodes);
        QCOMPARE(ids(edges), seen.edges);
        ++compared;
    }
    // Guards against a loop that passes because it skipped nearly everything.
    QVERIFY(compared >= 10);

    // Question by question: the view, the text and what was picked once it was left.
    replay->seek(0);
    QVERIFY(!replay->view());
    QList<int> questions;
    auto* title = replay->findChild<QLabel*>(QStringLiteral("replayTitle"));
    auto* text = replay->findChild<QLabel*>(QStringLiteral("replayQuestion"));
    for (int step = 0; step < 3; ++step) {
        replay->nextQuestion();
        QCOMPARE(replay->record(replay->position()).value("type").toString(), QStringLiteral("question_shown"));
        questions << replay->record(replay->position()).value("question").toInt();
        QVERIFY(replay->view() && replay->view()->graphicsView()->isVisible());
        // At the question_shown record nothing has been picked yet, for which -1 stands, as 0 is
        // the first answer.
        QCOMPARE(replay->pickedAnswer(), -1);
        QVERIFY(title->text().contains(QStringLiteral("id %1").arg(questions.last())));
        QCOMPARE(text->text(), QStringLiteral("Question %1?").arg(questions.last()));
    }
    QCOMPARE(questions, (QList<int>{100, 1, 2}));
    // The loop ended on q2's question_shown, so one step back lands on q1's and not on a record
    // within q2.
    replay->previousQuestion();
    QCOMPARE(replay->record(replay->position()).value("question").toInt(), 1);
    // Just before q1 was left: C picked after A, its button checked.
    while (replay->record(replay->position() + 1).value("type") != "question_hidden")
        replay->stepForward();
    QCOMPARE(replay->pickedAnswer(), 2);
    const QList<QRadioButton*> buttons = replay->findChildren<QRadioButton*>();
    // Only the three answers of q1 may be there: buttons left over from the training question or
    // q2 would raise the count.
    QCOMPARE(buttons.size(), 3);
    for (QRadioButton* button : buttons) {
        // The replay only displays, so its buttons cannot be picked, and exactly the one for C is
        // checked.
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->isChecked(), button->text() == QLatin1String("C"));
    }
    // Leaving shows the question as it was left; the break has no view.
    replay->stepForward();
    QVERIFY(replay->view());
    replay->stepForward();
    QCOMPARE(replay->record(replay->position()).value("type").toString(), QStringLiteral("break_start"));
    QVERIFY(!replay->view());
    QCOMPARE(title->text(), QStringLiteral("Ann — Break"));
    // Stepping back out of the break has to rebuild the state of q1, including the answer picked,
    // and not merely show its view.
    replay->stepBack();
    QCOMPARE(replay->pickedAnswer(), 2);

    // Played ten times faster from the start, to the end; the timeline follows.
    auto* timeline = replay->findChild<QSlider*>(QStringLiteral("timeline"));
    QVERIFY(timeline);
    // Moving the slider must move the replay; the check after playing covers the other direction.
    timeline->setValue(0);
    QCOMPARE(replay->position(), 0);
    replay->setSpeed(10);
    replay->play();
    QVERIFY(replay->isPlaying());
    // At ten times the speed a run of several seconds passes in a fraction of that. Playing stops
    // by itself at the last record.
    QTRY_VERIFY_WITH_TIMEOUT(!replay->isPlaying(), 5000);
    QCOMPARE(replay->position(), replay->recordCount() - 1);
    QCOMPARE(timeline->value(), replay->position());

    // It only read: the archive is as the run left it.
    replay.reset();
    QFile archive(_archive);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QCOMPARE(archive.readAll(), archiveBefore);
}

// The child runs until it has panned and picked an answer, printing each record as it is made,
// then kills itself: the journal beside the archive holds every record up to the kill.
int InteractionLogTest::runChild(const QString& scenario, const QString& archive)
{
    // Each way of failing has its own exit code, 91 to 96, so the parent's report tells how far
    // the child came.
    if (scenario != QLatin1String("killed"))
        return 91;
    return RunChildProcess::runPerspective(archive, QStringLiteral("Kim"), [](EvaluationPerspectiveTest& run) {
        if (!QTest::qWaitForWindowExposed(run.window()))
            return 92;
        run.startEvaluation();
        auto* log = run.perspective()->findChild<InteractionLog*>();
        if (!log)
            return 93;
        // The "REC" mark and its tab let the parent tell records from whatever else the child
        // prints.
        QObject::connect(log, &InteractionLog::recorded, [](const QByteArray& line) {
            std::printf("REC\t%s\n", line.constData());
            // Flushed after each line, because SIGKILL ends the process without writing out what
            // stdio still holds.
            std::fflush(stdout);
        });
        run.clickIntro();
        run.answerFirst();
        run.clickIntro();
        auto* diagram = qobject_cast<kvo::NodeLinkDiagram*>(run.lastView());
        if (!diagram)
            return 94;
        // Each wait runs the event loop long enough for a frame, so the pans are recorded apart.
        // The parent asks for three camera records out of five, which leaves room for a slow
        // machine to merge some.
        for (int step = 0; step < 5; ++step) {
            diagram->panBy(QPointF(7, -3));
            QTest::qWait(130);
        }
        // value(1) is the second button and gives null instead of failing when the list is
        // shorter. The answer is picked but not applied, so the question is still open when the
        // process dies.
        if (!run.choose(run.answerButtons().value(1)))
            return 95;
        ::kill(::getpid(), SIGKILL);
        // Reached only if the signal did not end the process; the parent would then see a normal
        // exit.
        return 96;
    });
}

void InteractionLogTest::killedRunKeepsItsLogInTheJournal()
{
    Study study;
    study.training = {TestStudy::standard(100, {"A", "B"}, "A")};
    QuestionSpec first = TestStudy::standard(1, {"A", "B", "C"}, "C");
    first.view = 1;
    first.interactors = QStringList{Navigation};
    study.groups = {{first}};
    _archive = _dir->filePath(QStringLiteral("study.kvox"));
    QVERIFY(TestStudy::create(_archive, study));

    // The scenario and the archive path reach runChild() through the --child branch of main().
    const RunChildProcess::Outcome outcome = RunChildProcess::run(QStringLiteral("killed"), _archive);
    QVERIFY2(outcome.finished, qPrintable(outcome.output));
    // A process ended by a signal is reported as CrashExit; any of the child's return codes would
    // be a normal exit and fail here.
    QCOMPARE(outcome.status, QProcess::CrashExit);
    QList<QByteArray> printed;
    for (const QString& line : outcome.output.split(QLatin1Char('\n'))) {
        // Cuts the four characters of the mark and its tab, leaving the line exactly as the log
        // emitted it.
        if (line.startsWith(QLatin1String("REC\t")))
            printed << line.mid(4).toUtf8();
    }
    QVERIFY2(printed.size() >= 8, qPrintable(outcome.output));
    // The pick was the last thing the child did, so its record proves that nothing was lost
    // between the last action and the kill.
    QVERIFY(printed.last().contains("\"type\":\"answer\""));

    const QList<RunJournal::Found> journals = RunJournal::find(_archive);
    QCOMPARE(journals.size(), 1);
    const RunJournal::Found& found = journals.first();
    QCOMPARE(found.header.user, QStringLiteral("Kim"));
    // The pick in q1 was not validated, so it is in the log but not among the answers.
    QCOMPARE(found.answers.size(), 1); // the training question's
    InteractionLogFile::Log log;
    QString error;
    QVERIFY2(InteractionLogFile::read(found.log, &log, &error), qPrintable(error));
    QCOMPARE(log.header.value("user").toString(), QStringLiteral("Kim"));
    // The language record came before the child listened; every other record is there, as made.
    QList<QByteArray> kept = found.log.split('\n');
    // Splitting leaves an empty piece after the final line break; it has to go before the lines
    // are counted.
    kept.removeAll(QByteArray());
    // The two extra lines are the header and the language record, neither of which the child could
    // print. mid(2) skips them, and the rest must match byte for byte.
    QCOMPARE(kept.size(), printed.size() + 2);
    QCOMPARE(kept.mid(2), printed);
    int cameras = 0;
    for (const QJsonObject& record : log.records)
        cameras += record.value("type") == "camera";
    QVERIFY(cameras >= 3);

    // Resumed, the run's log goes on from there to the end, its times after those it had.
    {
        // Resuming finishes the run and changes the archive. These bytes are put back afterwards,
        // so that the last part of the test starts again from an interrupted run.
        const QByteArray archiveBefore = [this] {
            QFile file(_archive);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        _script->addButton(QMessageBox::Ignore); // the start screen's question: keep the journal
        _run = EvaluationPerspectiveTest::openShown(_archive);
        QVERIFY(_run);
        QTRY_COMPARE(_script->messages.size(), 1);
        // Both answers are queued before the start: first the name, then Yes to the question
        // whether to resume.
        _script->addText(QStringLiteral("Kim"));
        _script->addButton(QMessageBox::Yes);
        _run->startEvaluation();
        // The count includes the message of the start screen, so the offer to resume is the
        // second, at index 1.
        QCOMPARE(_script->messages.size(), 2);
        QCOMPARE(_script->messages[1].title, QStringLiteral("Resume the run"));
        QVERIFY(_run->clickIntro());
        // The training question was answered before the kill and is not asked again; the run goes
        // on with the question that was open.
        QCOMPARE(_run->question()->getId(), 1u);
        QVERIFY(_run->answerFirst());
        QVERIFY(EvaluationPerspectiveTest::shown(_run->evaluationFinishedFrame()));
        std::unique_ptr<kvo::KorvoProject> finished = TestStudy::open(_archive);
        const QByteArray whole = TestStudy::readProjectFile(finished.get(), InteractionLogFile::logPath("Kim"));
        // What was in the journal must stand unchanged at the front of the final log, with new
        // lines only added after it.
        QVERIFY2(whole.startsWith(found.log), whole.constData());
        InteractionLogFile::Log resumed;
        QVERIFY2(InteractionLogFile::read(whole, &resumed, &error), qPrintable(error));
        QCOMPARE(resumed.header, log.header);
        // The old records fill indexes 0 to size - 1, so this index is the first one written after
        // the resume.
        const QJsonObject mark = resumed.records.at(log.records.size());
        QCOMPARE(mark.value("type").toString(), QStringLiteral("resumed"));
        QCOMPARE(mark.value("language").toString(), QStringLiteral("en"));
        double last = 0;
        for (const QJsonObject& record : resumed.records) {
            QVERIFY(record.value("t").toDouble() >= last);
            last = record.value("t").toDouble();
        }
        // Stricter than the loop above, which lets equal times pass: the resumed part has to start
        // later than the last record before the kill.
        QVERIFY(mark.value("t").toDouble() > log.records.last().value("t").toDouble());
        // q1 shown again after the resume: its measures are those of that showing.
        const auto measures = InteractionLogFile::measure(resumed);
        // The first showing of q1 had at least three camera records; a zero shows that they are
        // not added to the second.
        QCOMPARE(measures.value(1).cameraChanges, 0);
        QVERIFY(measures.value(1).answerMs >= 0);
        // The run has to be closed before its archive is overwritten.
        _run.reset();
        // Back to the archive as the kill left it, for the incomplete record below.
        QFile file(_archive);
        // WriteOnly empties the file first, so nothing of the longer or shorter finished archive
        // remains.
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(archiveBefore), archiveBefore.size());
    }

    // Stored as an incomplete run, the log goes beside its answers.
    std::unique_ptr<kvo::KorvoProject> project = TestStudy::open(_archive);
    QVERIFY(project);
    const QString stored = RunJournal::storeIncomplete(project.get(), found, &error);
    QVERIFY2(!stored.isEmpty(), qPrintable(error));
    QString logPath = stored;
    // The log's path follows from that of the answers: the prefix r_ becomes l_ and .csv becomes
    // .jsonl, with the rest of the name shared so that the two can be paired.
    logPath.replace(QStringLiteral("/incomplete/r_"), QStringLiteral("/incomplete/l_")).replace(QStringLiteral(".csv"), QStringLiteral(".jsonl"));
    std::unique_ptr<kvo::KorvoProject> saved = TestStudy::open(_archive);
    QCOMPARE(TestStudy::readProjectFile(saved.get(), logPath), found.log);
    // An incomplete run must not look like a finished one, so nothing may be at the ordinary log
    // path.
    QVERIFY(!saved->exists(InteractionLogFile::logPath(QStringLiteral("Kim"))));
}

void InteractionLogTest::readerRefusesAndToleratesCutLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("records"); // -1: refused
    QTest::addColumn<QString>("error");

    const QByteArray header = "{\"format\":\"korvo-interaction-log\",\"version\":1,\"started\":\"x\"}\n";
    QTest::newRow("header only") << header << 0 << QString();
    QTest::newRow("records") << header + "{\"t\":0,\"type\":\"language\"}\n{\"t\":5,\"type\":\"timeout\"}\n" << 2
                             << QString();
    // A process killed while writing can leave half a line, but only at the very end. That line is
    // dropped and the one whole record before it is kept.
    QTest::newRow("last line cut by a kill") << header + "{\"t\":0,\"type\":\"language\"}\n{\"t\":5,\"ty" << 1
                                             << QString();
    // The same damage with another line after it cannot come from a cut at the end, so the whole
    // log is refused.
    QTest::newRow("broken line inside") << header + "{\"t\":0,\"ty\n{\"t\":5,\"type\":\"timeout\"}\n" << -1
                                        << "line 2: not a JSON object";
    QTest::newRow("no type") << header + "{\"t\":0}\n" << -1 << "line 2: a record needs a type and a time";
    QTest::newRow("other format") << QByteArray("{\"format\":\"x\",\"version\":1}\n") << -1
                                  << "line 1: not an interaction log";
    // A version the reader does not know is refused even though the format name is right.
    QTest::newRow("later version") << QByteArray("{\"format\":\"korvo-interaction-log\",\"version\":2}\n") << -1
                                   << "line 1: version 2 is not known";
    QTest::newRow("empty") << QByteArray() << -1 << "line 1: not an interaction log";
}

void InteractionLogTest::readerRefusesAndToleratesCutLine()
{
    QFETCH(QByteArray, content);
    QFETCH(int, records);
    QFETCH(QString, error);
    InteractionLogFile::Log log;
    QString reason;
    // records serves twice: its sign says whether the content is accepted, and from zero up it is
    // the count expected.
    QCOMPARE(InteractionLogFile::read(content, &log, &reason), records >= 0);
    if (records >= 0)
        QCOMPARE(log.records.size(), records);
    else
        QCOMPARE(reason, error);
}

void InteractionLogTest::measuresPerQuestion()
{
    const QByteArray content = "{\"format\":\"korvo-interaction-log\",\"version\":1}\n"
                               "{\"t\":100,\"type\":\"question_shown\",\"question\":7}\n"
                               "{\"t\":150,\"type\":\"camera\"}\n"
                               "{\"t\":300,\"type\":\"first_input\"}\n"
                               "{\"t\":310,\"type\":\"camera\"}\n"
                               "{\"t\":320,\"type\":\"selection\"}\n"
                               "{\"t\":400,\"type\":\"answer\"}\n"
                               "{\"t\":500,\"type\":\"answer\"}\n"
                               "{\"t\":600,\"type\":\"answer\"}\n"
                               "{\"t\":900,\"type\":\"validated\"}\n"
                               "{\"t\":905,\"type\":\"question_hidden\"}\n"
                               "{\"t\":906,\"type\":\"camera\"}\n"
                               "{\"t\":1000,\"type\":\"question_shown\",\"question\":8}\n"
                               "{\"t\":3000,\"type\":\"timeout\"}\n"
                               "{\"t\":3500,\"type\":\"answer\"}\n"
                               "{\"t\":3600,\"type\":\"validated\"}\n";
    InteractionLogFile::Log log;
    QString error;
    QVERIFY(InteractionLogFile::read(content, &log, &error));
    const auto measures = InteractionLogFile::measure(log);
    QCOMPARE(measures.size(), 2);
    // Question 7 is shown at 100 and validated at 900, which gives 800; its first input at 300
    // gives 200. The camera record at 150 counts although it comes before the first input.
    QCOMPARE(measures.value(7).answerMs, qint64(800));
    QCOMPARE(measures.value(7).firstInputMs, qint64(200));
    QCOMPARE(measures.value(7).cameraChanges, 2); // the one after the question is not its
    QCOMPARE(measures.value(7).selectionChanges, 1);
    // Three answers, at 400, 500 and 600, the first of which is not a change.
    QCOMPARE(measures.value(7).answerChanges, 2);
    // After a time-out the answer time is the time-out's.
    QCOMPARE(measures.value(8).answerMs, qint64(2000));
    // No first_input record lies between 1000 and the end, and -1 says so, since 0 would be a real
    // time.
    QCOMPARE(measures.value(8).firstInputMs, qint64(-1));
    // The pick at 3500 is the only one, so there is no change to count, and the validation at 3600
    // does not move the answer time from 3000 - 1000.
    QCOMPARE(measures.value(8).answerChanges, 0);
}

// Question after question, what a record says is selected is what the view's graph has selected
// at that moment, whether the log followed the elements set or read the graph again.
void InteractionLogTest::selectionRecordsAreTheGraphs_data()
{
    using Steps = std::function<void(SelectionFixture&)>;
    // Each row is a list of steps, and the test compares log and graph after every one, so a row
    // can fail at the exact step where the two part.
    QTest::addColumn<QList<Steps>>("steps");
    QTest::newRow("nodes and edges selected and unselected") << QList<Steps>{
        [](SelectionFixture& f) { f.show(f.root.get()); },
        [](SelectionFixture& f) {
            // Selected in the order 4, 1 on purpose: the record must list the nodes in the order
            // selectedElements() gives, not the order of selection.
            f.selection()->setNodeValue(f.n[4], true);
            f.selection()->setNodeValue(f.n[1], true);
            f.selection()->setEdgeValue(f.e[2], true);
        },
        [](SelectionFixture& f) {
            f.selection()->setNodeValue(f.n[4], false);
            f.selection()->setNodeValue(f.n[0], true);
        },
        [](SelectionFixture& f) { f.selection()->setEdgeValue(f.e[2], false); }};
    // The first selection of each question makes the property, which pop() takes away.
    QTest::newRow("the selection made anew at each question") << QList<Steps>{
        [](SelectionFixture& f) { f.show(f.root.get()); },
        [](SelectionFixture& f) { f.selection()->setNodeValue(f.n[2], true); },
        [](SelectionFixture& f) {
            // Hiding and showing are one step, so the comparison after it meets the new question's
            // first record and not a hidden question.
            f.hide();
            f.show(f.root.get());
        },
        [](SelectionFixture& f) {
            f.selection()->setNodeValue(f.n[3], true);
            f.selection()->setEdgeValue(f.e[0], true);
        },
        [](SelectionFixture& f) {
            f.hide();
            f.show(f.root.get());
        }};
    // The selection of n[5] lies below the restore point. After pop() it is still there while n[1]
    // is gone, so the second question has to start with n[5] alone.
    QTest::newRow("a selection there before the question, kept by pop()") << QList<Steps>{
        [](SelectionFixture& f) { f.selection()->setNodeValue(f.n[5], true); },
        [](SelectionFixture& f) { f.show(f.root.get()); },
        [](SelectionFixture& f) { f.selection()->setNodeValue(f.n[1], true); },
        [](SelectionFixture& f) {
            f.hide();
            f.show(f.root.get());
        }};
    // One call changes all nodes together, with no separate value set for each; the log has to
    // notice that and then the single exception.
    QTest::newRow("every node selected, then one not") << QList<Steps>{
        [](SelectionFixture& f) { f.show(f.root.get()); },
        [](SelectionFixture& f) { f.selection()->setAllNodeValue(true); },
        [](SelectionFixture& f) { f.selection()->setNodeValue(f.n[3], false); }};
    // The selection is set on the root, while the view shows a sub-graph of n[0] to n[2]: n[4]
    // must stay out of the record and n[1] must be in it. Later n[1] leaves the sub-graph and
    // returns without its selection being set again.
    QTest::newRow("a view of a sub-graph") << QList<Steps>{
        [](SelectionFixture& f) { f.show(f.root->inducedSubGraph({f.n[0], f.n[1], f.n[2]})); },
        [](SelectionFixture& f) {
            f.root->getProperty<kvo::BooleanProperty>("selection")->setNodeValue(f.n[4], true);
            f.root->getProperty<kvo::BooleanProperty>("selection")->setNodeValue(f.n[1], true);
        },
        [](SelectionFixture& f) { f.view.graph()->delNode(f.n[1]); },
        [](SelectionFixture& f) { f.view.graph()->addNode(f.n[1]); }};
    // Deleting a selected node changes what is selected without any call to the property's
    // setters.
    QTest::newRow("a selected node deleted") << QList<Steps>{
        [](SelectionFixture& f) { f.show(f.root.get()); },
        [](SelectionFixture& f) {
            f.selection()->setNodeValue(f.n[2], true);
            f.selection()->setNodeValue(f.n[3], true);
        },
        [](SelectionFixture& f) { f.root->delNode(f.n[2]); },
        [](SelectionFixture& f) {
            f.hide();
            f.show(f.root.get());
        }};
}

void InteractionLogTest::selectionRecordsAreTheGraphs()
{
    QFETCH(QList<std::function<void(SelectionFixture&)>>, steps);
    SelectionFixture f;
    int checked = 0;
    for (int i = 0; i < steps.size(); ++i) {
        steps.at(i)(f);
        // Stops when a check inside the step failed, as in hide(): that check could leave only its
        // own function.
        if (QTest::currentTestFailed())
            return;
        f.log.validated(); // takes in what is waiting
        // The last record with "nodes", be it a question_shown or a selection, is what the log
        // claims at this point. The whole text is parsed again after each step, which is
        // affordable for logs this short.
        QJsonObject last;
        for (const QByteArray& line : f.log.text().split('\n')) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            if (record.contains("nodes"))
                last = record;
        }
        if (last.isEmpty())
            continue; // no question shown yet
        std::vector<unsigned int> nodes, edges;
        InteractionLog::selectedElements(f.view.graph(), &nodes, &edges);
        QCOMPARE(last.value("nodes").toArray(), ids(nodes));
        QCOMPARE(last.value("edges").toArray(), ids(edges));
        ++checked;
    }
    // Only a step before the first question may go unchecked, and a row has at most one of those.
    QVERIFY(checked >= steps.size() - 1);
}

// Written out instead of using QTEST_MAIN because the same program also serves as the child that
// gets killed; that case must be taken before QTest reads the arguments.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Needs the program name, the flag, the scenario and the archive path, hence at least four
    // arguments. With fewer, the arguments go to QTest as usual.
    if (argc >= 4 && qstrcmp(argv[1], "--child") == 0)
        return InteractionLogTest::runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    InteractionLogTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_interactionlog.moc"
