/*
 * Starts the evaluation perspective on small study archives written to a temporary folder and
 * checks what it loads, shows, reports and releases. Each test builds a map of archive entries,
 * saves it, and opens it through startOn, which leaves the running perspective in the fixture; a
 * script object records the dialogs and supplies the file names chosen in them. Scenarios that end
 * the process cannot run inside the test, so the same executable is started again with "--child",
 * and the parent reads its exit code and printed messages. The fixture is rebuilt for every data
 * row and taken down perspective first, then window, script and folder.
 */
#include "EvaluationPerspectiveTest.h"

#include "AboutFrame.h"
#include "Evaluation.h"
#include "EvaluationConstants.h"
#include "EvaluationStartFrame.h"
#include "Graph.h"
#include "KorvoProject.h"
#include "Perspective.h"
#include "PluginLister.h"
#include "PluginProgress.h"
#include "TestStudy.h"
#include "UserDialogs.h"
#include "View.h"

#include "SavedViewCases.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <memory>

using Files = QMap<QString, QByteArray>;

namespace {

// One training question on view 0 and an empty group: the least the schema accepts.
const QByteArray VALID_EVALUATION(R"(<?xml version='1.0' encoding='ISO-8859-1'?>
<evaluation>
 <configuration>
  <answerduration>30</answerduration>
  <breakevery>2</breakevery>
  <breaktime>5</breaktime>
  <showRemainingQuestionTime>true</showRemainingQuestionTime>
 </configuration>
 <TrainingQuestions>
  <question id="1" anstype="Standard">
   <view kvoxid="0"/>
   <text>Which colour?</text>
   <answers valid="Red">
    <validanswerexplanation>Red it is.</validanswerexplanation>
    <answer>Red</answer>
    <answer>Blue</answer>
   </answers>
  </question>
 </TrainingQuestions>
 <questionsGroup/>
</evaluation>
)");

// Well-formed, but not an evaluation file of the schema.
const QByteArray INVALID_EVALUATION("<?xml version='1.0'?>\n<evaluation><configuration/></evaluation>\n");

// Three nodes; sub-graph 3 holds the first two.
const QByteArray GRAPH(R"({"directed": true, "graph": {}, "nodes": [{"id": 0, "x": 0, "y": 0}, {"id": 1, "x": 10, "y": 0},
  {"id": 2, "x": 5, "y": 8}], "links": [{"source": 0, "target": 1}, {"source": 1, "target": 2}],
  "subgraphs": [{"id": 3, "name": "part", "nodes": [0, 1]}]})");

// A study with one graph folder "g" and the given view folders, each showing "g" with a state
// that names its folder.
Files study(const QStringList& viewFolders, const QByteArray& evaluation = VALID_EVALUATION)
{
    // A null evaluation leaves the entry out of the archive, which is how tests get a study
    // without an evaluation file. The default argument puts in the valid one.
    TestStudy::Archive archive;
    if (!evaluation.isNull())
        archive.evaluation(evaluation);
    archive.graph(QStringLiteral("g"), GRAPH);
    // Folder "10" gets the state {"folder": "10"}, so a test can tell from a loaded view's state
    // which folder it came from.
    for (const QString& folder : viewFolders)
        archive.view(folder, TestStudy::view(QStringLiteral("g"), QStringLiteral("{\"folder\": \"%1\"}").arg(folder).toUtf8()));
    return archive.files();
}

// Counts how often each root graph is destroyed.
class DestructionCounter : public kvo::GraphObserver {
public:
    // Detaches from the graphs still alive. A graph with a count of 1 or more has been destroyed,
    // so its key is a dangling pointer that must not be followed.
    ~DestructionCounter() override
    {
        for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
            if (it.value() == 0)
                it.key()->removeObserver(this);
        }
    }
    void watch(kvo::Graph* graph)
    {
        // Watching a graph again must neither reset its count nor register the observer a second
        // time, which could count one destruction twice.
        if (!counts.contains(graph)) {
            counts.insert(graph, 0);
            graph->addObserver(this);
        }
    }
    void graphChanged(kvo::Graph*) override {}
    // Counts instead of setting a flag, so that a second notice for the same graph shows as 2 and
    // not as a plain "destroyed".
    void graphDestroyed(kvo::Graph* root) override { counts[root] += 1; }
    // After a destruction the key serves as an identity alone; the entry stays so that the test
    // can read the count.
    QMap<kvo::Graph*, int> counts;
};

// One "title: text" line per message, used as the failure text where a test expects no message at
// all.
QString describe(const QList<UserDialogs::Script::Message>& messages)
{
    QStringList lines;
    for (const auto& message : messages)
        lines << message.title + QStringLiteral(": ") + message.text;
    return lines.join('\n');
}

// The child process: runs one scenario that ends the process, printing every message shown.
UserDialogs::Script* g_childScript = nullptr;

// Registered with atexit, so it runs both when the perspective calls exit() and when childMain
// returns. Line breaks inside a text are written as a backslash and an n, which keeps each message
// on one line for the parent to split.
void printMessages()
{
    for (const auto& message : g_childScript->messages) {
        QString text = message.text;
        text.replace('\n', QStringLiteral("\\n"));
        std::printf("MESSAGE %s|%s\n", message.title.toUtf8().constData(), text.toUtf8().constData());
    }
    std::fflush(stdout);
}

// argv[1] is "--child", argv[2] the scenario and argv[3] its optional argument: the archive for
// "start", the exit status for "close".
int childMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString scenario = QString::fromLocal8Bit(argv[2]);
    const QString argument = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();

    // On the heap and not deleted: printMessages reads it while the process exits, when a local
    // object of this function could already be gone.
    g_childScript = new UserDialogs::Script;
    std::atexit(printMessages);

    QMainWindow window;
    kvo::PerspectiveContext context;
    context.mainWindow = &window;
    // The "close" scenario needs no study, so it runs on a new, empty project.
    context.project = scenario == QLatin1String("start") ? kvo::KorvoProject::openProject(argument)
                                                         : kvo::KorvoProject::newProject();
    auto* perspective = new EvaluationPerspective(&context);
    perspective->start(nullptr);
    // Two calls, because leaving the argument out is the case under test: the slot then uses its
    // own default status.
    if (scenario == QLatin1String("close") && argument.isEmpty())
        QMetaObject::invokeMethod(perspective, "close");
    else if (scenario == QLatin1String("close"))
        QMetaObject::invokeMethod(perspective, "close", Q_ARG(int, argument.toInt()));
    // Reached when the scenario did not end the process. The line and the code 100, which no test
    // expects, make that visible to the parent.
    std::printf("RETURNED\n");
    return 100;
}

} // namespace

// Fixture and tests in one: each slot without a "_data" twin runs once, the others once per row,
// with init and cleanup around every run.
class EvaluationPerspectiveShellTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void metadata();
    void startStates_data();
    void startStates();
    void openButtonOnlyWithoutArchive();
    void stationParticipantSeesNoExperimenterTools_data();
    void stationParticipantSeesNoExperimenterTools();
    void openProjectFailure_data();
    void openProjectFailure();
    void openProjectLoadsTheStudy();
    void mainWindowFollowsTheLanguage();
    void viewNumbering_data();
    void viewNumbering();
    void viewState_data();
    void viewState();
    void defaultGraph_data();
    void defaultGraph();
    void reloadKeepsKeysAndReleasesReplacedObjects();
    void import_data();
    void import();
    void destructorReleasesEachObjectOnce();
    void close_data();
    void close();
    void fatalLoading_data();
    void fatalLoading();
    void invalidEvaluationMessage_data();
    void invalidEvaluationMessage();
    void judgesSavedViewsAsTheViewerAndCheck_data();
    void judgesSavedViewsAsTheViewerAndCheck();

private:
    void startOn(const QString& archive);
    QString archiveWith(const Files& files);
    void destroyPerspective();
    EvaluationStartFrame* startFrame() const { return _run->evaluationStartFrame(); }
    QList<AboutFrame*> setupFramesOnScreen() const;
    QProcess* runChild(const QStringList& arguments);

    // Members are destroyed in reverse order, so the perspective still goes before the script, the
    // window and the folder if cleanup has not run.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<QMainWindow> _window;
    std::unique_ptr<UserDialogs::Script> _script;
    kvo::KorvoProject* _project = nullptr; // what the host gave
    std::unique_ptr<EvaluationPerspectiveTest> _run;
};

// Runs before each test function and each data row, so no archive, window or recorded message
// carries over. The project and the perspective come later, from startOn.
void EvaluationPerspectiveShellTest::init()
{
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
    _window.reset(new QMainWindow);
    _script.reset(new UserDialogs::Script);
}

// Also called in the middle of a test that starts twice or that checks the destruction itself.
// Calling it again from cleanup does nothing, since the pointer is already empty.
void EvaluationPerspectiveShellTest::destroyPerspective()
{
    // The host releases whatever project the perspective holds in the end: so does the fixture.
    _run.reset();
    _project = nullptr;
}

// The perspective goes first because its widgets live in the window and it may still use the
// script and the files in the folder.
void EvaluationPerspectiveShellTest::cleanup()
{
    destroyPerspective();
    _window.reset();
    _script.reset();
    _dir.reset();
    // Tries again while events are processed, so widgets with a deferred deletion get their chance
    // to go. A dialog or window left behind fails the test that made it.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

QString EvaluationPerspectiveShellTest::archiveWith(const Files& files)
{
    // The number comes from the count of entries in the folder, which grows with every file
    // written, so a second archive in the same test does not overwrite the first.
    const QString archive = _dir->filePath(QStringLiteral("study%1.kvox").arg(QDir(_dir->path()).count()));
    if (!TestStudy::Archive().files(files).save(archive))
        qWarning("could not write %s", qPrintable(archive));
    return archive;
}

// An empty name stands for a start without an archive. When this returns, the perspective has
// already loaded what it could, so tests look at a finished state and need no further call.
void EvaluationPerspectiveShellTest::startOn(const QString& archive)
{
    _project = archive.isEmpty() ? kvo::KorvoProject::newProject() : kvo::KorvoProject::openProject(archive);
    QVERIFY(_project->isValid());
    _run.reset(new EvaluationPerspectiveTest(_project, _window.get()));
    _run->start();
    _window->show();
}

void EvaluationPerspectiveShellTest::stationParticipantSeesNoExperimenterTools_data()
{
    QTest::addColumn<bool>("station");
    QTest::newRow("experimenter") << false;
    QTest::newRow("participant at a station") << true;
}

void EvaluationPerspectiveShellTest::stationParticipantSeesNoExperimenterTools()
{
    QFETCH(bool, station);
    // Set before the start, which reads it, and cleared right after. A failing check leaves the
    // function at once, so clearing it at the end could let the property leak into the following
    // tests.
    qApp->setProperty("korvoStationParticipant", station);
    startOn(archiveWith(study({"0", "1"})));
    qApp->setProperty("korvoStationParticipant", QVariant());
    // isVisibleTo asks whether the button would show if the window did, so the result does not
    // depend on the window system having mapped the window yet.
    for (const char* name : {"configureButton", "AnalyzeResults"})
        QCOMPARE(startFrame()->findChild<QToolButton*>(name)->isVisibleTo(_window.get()), !station);
    auto* start = startFrame()->findChild<QToolButton*>("evaluation");
    QVERIFY(start->isVisibleTo(_window.get()) && start->isEnabled());
    // Nor the way to open another archive, whatever the frame is told afterwards.
    startFrame()->noFile(true);
    QCOMPARE(startFrame()->findChild<QWidget*>("open")->isVisibleTo(_window.get()), !station);
}

// Searches the whole widget tree and leaves out frames that are hidden, so a frame that was
// replaced but not yet deleted does not count once it is hidden.
QList<AboutFrame*> EvaluationPerspectiveShellTest::setupFramesOnScreen() const
{
    QList<AboutFrame*> shown;
    for (AboutFrame* frame : _window->findChildren<AboutFrame*>()) {
        if (frame->isVisibleTo(_window.get()))
            shown << frame;
    }
    return shown;
}

void EvaluationPerspectiveShellTest::metadata()
{
    // The descriptive calls work without a context, so no window or project is needed here.
    EvaluationPerspective perspective(nullptr);
    QCOMPARE(perspective.name(), std::string("Evaluation"));
    QCOMPARE(perspective.info(), std::string("Evaluation Perspective"));
    QCOMPARE(perspective.date(), std::string("22/03/2011"));
    QCOMPARE(perspective.release(), std::string("1.0"));
    QCOMPARE(perspective.korvoRelease(), std::string("4.5"));
    QCOMPARE(perspective.group(), std::string());
    QCOMPARE(perspective.icon(), std::string());
    QCOMPARE(perspective.category(), std::string("Perspective"));
    QVERIFY(!perspective.author().empty());

    // The library registered its factory when it was loaded.
    std::unique_ptr<kvo::Perspective> made(
        kvo::PluginLister::instance()->getPluginObject<kvo::Perspective>("Evaluation"));
    QVERIFY(dynamic_cast<EvaluationPerspective*>(made.get()));
}

void EvaluationPerspectiveShellTest::startStates_data()
{
    QTest::addColumn<QString>("evaluation"); // "valid", "invalid", "none" or "" (no archive)
    QTest::addColumn<bool>("startFrameShown");
    QTest::addColumn<bool>("startEnabled");
    QTest::addColumn<bool>("invalidLineShown");
    QTest::addColumn<bool>("noProjectShown");
    QTest::addColumn<int>("setupFrames");
    QTest::addColumn<bool>("evaluationLoaded");
    QTest::addColumn<int>("views");

    QTest::newRow("valid evaluation file") << "valid" << true << true << false << false << 0 << true << 2;
    // An invalid file still gives an evaluation object and both views; what changes is that the
    // run cannot be started and the line about the invalid file shows.
    QTest::newRow("invalid evaluation file") << "invalid" << true << false << true << false << 0 << true << 2;
    // Without the file nothing is loaded, not even the two views in the archive, and a setup frame
    // takes the place of the start frame. The start button's enabled state is that of a hidden
    // button.
    QTest::newRow("no evaluation file") << "none" << false << true << false << false << 1 << false << 0;
    QTest::newRow("no archive") << "" << true << false << false << true << 0 << false << 0;
}

void EvaluationPerspectiveShellTest::startStates()
{
    // The other columns are read by the QTEST checks below, which look up the expected value by
    // the column name.
    QFETCH(QString, evaluation);

    // Stays empty for the "no archive" row, which startOn turns into a new project.
    QString archive;
    if (evaluation == QLatin1String("valid"))
        archive = archiveWith(study({"0", "1"}));
    else if (evaluation == QLatin1String("invalid"))
        archive = archiveWith(study({"0", "1"}, INVALID_EVALUATION));
    else if (evaluation == QLatin1String("none"))
        archive = archiveWith(study({"0", "1"}, QByteArray()));
    startOn(archive);

    QTEST(startFrame()->isVisibleTo(_window.get()), "startFrameShown");
    QTEST(startFrame()->findChild<QToolButton*>("evaluation")->isEnabled(), "startEnabled");
    QTEST(!startFrame()->findChild<QLabel*>("XMLfileinvalidlabel")->isHidden(), "invalidLineShown");
    QTEST(!startFrame()->findChild<QLabel*>("label_nofile")->isHidden(), "noProjectShown");
    QTEST(int(setupFramesOnScreen().size()), "setupFrames");
    // The perspective's own pointer has to agree with the screen: it is set exactly when one setup
    // frame shows.
    QCOMPARE(_run->aboutFrame() != nullptr, setupFramesOnScreen().size() == 1);
    QTEST(_run->evaluation() != nullptr, "evaluationLoaded");
    QTEST(int(_run->evalToView().size()), "views");
    // Both views show the same graph "g", so two views still mean a single root.
    QCOMPARE(_run->rootIds().size(), _run->evalToView().isEmpty() ? 0 : 1);
    // The question panel and bar wait for the run; a view's widget is made when it is first shown.
    QVERIFY(_window->findChild<QFrame*>("frame")->isHidden());
    QVERIFY(_window->findChild<QFrame*>("frame_3")->isHidden());
    // Each entry holds the view first, its saved state second and the graph it shows third.
    for (const auto& entry : _run->evalToView())
        QVERIFY(!entry.first->graphicsView());
    QVERIFY(_window->windowState().testFlag(Qt::WindowMaximized));
    QCOMPARE(_window->centralWidget()->objectName(), QStringLiteral("centralwidget"));
    QCOMPARE(_window->findChild<QLabel*>("question")->text(), QStringLiteral("Question ?"));
    QCOMPARE(_window->findChild<QLabel*>("timeLabel")->text(), QStringLiteral("60"));
}

// The same click is made twice, first with an archive open, where it must ask for nothing, then
// without one, where it must ask for a file.
void EvaluationPerspectiveShellTest::openButtonOnlyWithoutArchive()
{
    startOn(archiveWith(study({"0"})));
    auto* open = startFrame()->findChild<QDialogButtonBox*>("open");
    open->button(QDialogButtonBox::Open)->click();
    QVERIFY(_script->prompts.isEmpty());
    destroyPerspective();

    // A fresh window, so that the second start does not find widgets that the first one built.
    _window.reset(new QMainWindow);
    startOn(QString());
    open = startFrame()->findChild<QDialogButtonBox*>("open");
    open->button(QDialogButtonBox::Open)->click();
    QCOMPARE(_script->prompts.size(), 1);
    QCOMPARE(_script->prompts.first().kind, QStringLiteral("open"));
    QCOMPARE(_script->prompts.first().parent, _window.get());
    // The texts are French because a start loads in that language.
    QCOMPARE(_script->prompts.first().caption, QStringLiteral("Choix d'un fichier kvox"));
    QCOMPARE(_script->prompts.first().filter, QStringLiteral("Fichiers kvox (*.kvox)"));
}

void EvaluationPerspectiveShellTest::openProjectFailure_data()
{
    QTest::addColumn<QString>("choice"); // "text", "missing" or "" (cancelled)

    QTest::newRow("not a zip archive") << "text";
    QTest::newRow("missing file") << "missing";
    QTest::newRow("dialog cancelled") << "";
}

void EvaluationPerspectiveShellTest::openProjectFailure()
{
    QFETCH(QString, choice);
    // Stays null for the cancelled dialog, which is then treated like the other two rows: one
    // failed opening and one message, with an empty file name in it.
    QString path;
    if (choice == QLatin1String("text")) {
        path = _dir->filePath(QStringLiteral("notes.kvox"));
        QFile notes(path);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("just some notes\n");
    } else if (choice == QLatin1String("missing")) {
        path = _dir->filePath(QStringLiteral("gone.kvox"));
    }
    // Opening the same path directly gives the reason that the message has to repeat, so the test
    // holds no copy of the library's wording. Deleting the result is harmless if it is null.
    kvo::SimplePluginProgress hostReason;
    delete kvo::KorvoProject::openProject(path, &hostReason);
    QVERIFY(!hostReason.getError().empty());

    startOn(QString());
    // Queued before the slot runs, because the scripted file dialog takes its answer from here.
    _script->addFileName(path);
    QMetaObject::invokeMethod(startFrame(), "openProject");

    QCOMPARE(_script->messages.size(), 1);
    const auto& message = _script->messages.first();
    QCOMPARE(message.icon, QMessageBox::Critical);
    QCOMPARE(message.parent, _window.get());
    QCOMPARE(message.title, QStringLiteral("Ne peut pas ouvrir le fichier kvox"));
    QCOMPARE(message.text, QStringLiteral("Ne peut pas ouvrir ") + path + QStringLiteral(": \n") +
                               QString::fromStdString(hostReason.getError()));
    // Nothing else changed.
    QCOMPARE(_run->project(), _project);
    QVERIFY(!startFrame()->findChild<QLabel*>("label_nofile")->isHidden());
    QVERIFY(!startFrame()->findChild<QToolButton*>("configureButton")->isEnabled());
    QVERIFY(!_run->evaluation());
    QVERIFY(_run->evalToView().isEmpty());
    QVERIFY(!_run->aboutFrame());
}

void EvaluationPerspectiveShellTest::openProjectLoadsTheStudy()
{
    const QString archive = archiveWith(study({"0", "1", "2"}));
    startOn(QString());
    _script->addFileName(archive);
    startFrame()->findChild<QDialogButtonBox*>("open")->button(QDialogButtonBox::Open)->click();

    QVERIFY2(_script->messages.isEmpty(), qPrintable(describe(_script->messages)));
    // The perspective now holds another project object. The old pointer is compared here, not
    // followed.
    QVERIFY(_run->project() != _project);
    QCOMPARE(_run->project()->projectFile(), archive);
    QVERIFY(startFrame()->findChild<QLabel*>("label_nofile")->isHidden());
    QVERIFY(startFrame()->findChild<QDialogButtonBox*>("open")->isHidden());
    QVERIFY(startFrame()->findChild<QToolButton*>("evaluation")->isEnabled());
    QVERIFY(startFrame()->findChild<QToolButton*>("AnalyzeResults")->isEnabled());
    QVERIFY(_run->evaluation() && _run->evaluation()->isValid());
    QCOMPARE(_run->evalToView().keys(), (QList<unsigned int>{0, 1, 2}));
}

// Changing the language sets the window's fixed texts again but must leave alone what a run has
// written, which is why the question and the time get values of their own first.
void EvaluationPerspectiveShellTest::mainWindowFollowsTheLanguage()
{
    startOn(archiveWith(study({"0"})));
    auto* training = _window->findChild<QLabel*>("training");
    auto* question = _window->findChild<QLabel*>("question");
    auto* time = _window->findChild<QLabel*>("timeLabel");
    // Waits, since the label need not have its translated text as soon as the start returns.
    QTRY_COMPARE(training->text(), QStringLiteral("Entrainement : "));

    // What a run would have put there.
    question->setText(QStringLiteral("How many nodes?"));
    time->setText(QStringLiteral("42"));
    // Changed on purpose: the title coming back proves that the window was translated again and
    // not merely left as it was.
    _window->setWindowTitle(QStringLiteral("changed"));

    auto* combo = startFrame()->findChild<QComboBox*>("languagecombobox");
    combo->setFocus();
    // The key press goes through the combo box as a user's would, one entry down for English and
    // later one up for French.
    QTest::keyClick(combo, Qt::Key_Down);
    QTRY_COMPARE(training->text(), QStringLiteral("Training: "));
    QCOMPARE(_window->windowTitle(), QStringLiteral("Evaluation"));
    QCOMPARE(question->text(), QStringLiteral("How many nodes?"));
    QCOMPARE(time->text(), QStringLiteral("42"));

    _window->setWindowTitle(QStringLiteral("changed"));
    QTest::keyClick(combo, Qt::Key_Up);
    QTRY_COMPARE(training->text(), QStringLiteral("Entrainement : "));
    QCOMPARE(_window->windowTitle(), QStringLiteral("Evaluation"));
    QCOMPARE(question->text(), QStringLiteral("How many nodes?"));
    QCOMPARE(time->text(), QStringLiteral("42"));
}

void EvaluationPerspectiveShellTest::viewNumbering_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("byNumber");

    QTest::newRow("0, 1, 10") << QStringList{"10", "0", "1"} << QStringList{"0", "1", "10"};
    // Names are compared as text: "10" comes before "2" because '1' sorts before '2', so folder
    // "10" gets number 0 and folder "2" number 1.
    QTest::newRow("2, 10: name order, not number order") << QStringList{"2", "10"} << QStringList{"10", "2"};
    // Upper-case letters sort before lower-case ones, so "B" comes first, ahead of "a".
    QTest::newRow("case-sensitive names") << QStringList{"b", "B", "a"} << QStringList{"B", "a", "b"};
}

void EvaluationPerspectiveShellTest::viewNumbering()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, byNumber);

    startOn(archiveWith(study(folders)));

    QCOMPARE(_run->evalToView().size(), byNumber.size());
    // Numbers run from 0 without gaps. The state stored with each number names the folder that was
    // given that number.
    for (int i = 0; i < byNumber.size(); ++i) {
        QVERIFY(_run->evalToView().contains(i));
        QCOMPARE(_run->evalToView().value(i).second, QStringLiteral("{\"folder\": \"%1\"}").arg(byNumber.at(i)));
    }
}

void EvaluationPerspectiveShellTest::viewState_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("state");

    QTest::newRow("state") << QByteArray("<view name='NodeLinkDiagram' root='g' id='0'><data>{\"showLabels\": true}</data></view>")
                           << "{\"showLabels\": true}";
    QTest::newRow("no data element") << QByteArray("<view name='NodeLinkDiagram' root='g' id='0'/>") << "";
    // The data element counts as a direct child of the root element alone; one deeper down leaves
    // the state empty.
    QTest::newRow("data nested deeper")
        << QByteArray("<view name='NodeLinkDiagram' root='g' id='0'><extra><data>{\"a\": 1}</data></extra></view>") << "";
    QTest::newRow("two data elements: the first")
        << QByteArray("<view name='NodeLinkDiagram' root='g' id='0'><data>{\"a\": 1}</data><data>{\"b\": 2}</data></view>")
        << "{\"a\": 1}";
    // One space as text and one in the CDATA section are joined to two. Nothing is trimmed, though
    // a state of blanks looks empty.
    QTest::newRow("white space alone, as written")
        << QByteArray("<view name='NodeLinkDiagram' root='g' id='0'><data> <![CDATA[ ]]></data></view>") << "  ";
    // The root element is called "saved" here: its name does not matter, nor do the elements and
    // text ahead of the data.
    QTest::newRow("other elements before data")
        << QByteArray("<saved name='NodeLinkDiagram' root='g' id='0'><note/>text<data>{\"c\": 3}</data></saved>")
        << "{\"c\": 3}";
}

void EvaluationPerspectiveShellTest::viewState()
{
    QFETCH(QByteArray, description);
    // No view folders, so the description inserted next is the only view and gets number 0.
    Files files = study({});
    files.insert(QStringLiteral("/views/0/view.xml"), description);

    startOn(archiveWith(files));

    QCOMPARE(_run->evalToView().size(), 1);
    QTEST(_run->evalToView().value(0).second, "state");
    QCOMPARE(_run->evalToView().value(0).first->name(), std::string("NodeLinkDiagram"));
}

void EvaluationPerspectiveShellTest::defaultGraph_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("expectedId"); // of the default graph; 0 is the root

    // Sub-graph 3 is the one that GRAPH defines. The other rows name no sub-graph that exists and
    // fall back to the root, whose id is 0, without any message.
    QTest::newRow("sub-graph") << "3" << 3;
    QTest::newRow("no such sub-graph") << "7" << 0;
    QTest::newRow("root") << "0" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("not a number") << "three" << 0;
}

void EvaluationPerspectiveShellTest::defaultGraph()
{
    QFETCH(QString, id);
    QFETCH(int, expectedId);
    Files files = study({});
    files.insert(QStringLiteral("/views/0/view.xml"), TestStudy::view(QStringLiteral("g"), "{}", id));

    startOn(archiveWith(files));

    kvo::Graph* root = _run->rootIds().value(QStringLiteral("g"));
    QVERIFY(root);
    kvo::Graph* shown = _run->evalToView().value(0).third;
    QVERIFY(shown);
    // Also holds when the root itself is shown, since a root graph is its own root.
    QCOMPARE(shown->getRoot(), root);
    QCOMPARE(int(shown->getId()), expectedId);
}

// A reload must give the same view numbers and graph names but new objects behind them, and must
// free the old ones. The old objects are therefore noted before the call.
void EvaluationPerspectiveShellTest::reloadKeepsKeysAndReleasesReplacedObjects()
{
    startOn(archiveWith(study({"0", "1"})));
    const QList<unsigned int> viewKeys = _run->evalToView().keys();
    const QStringList graphKeys = _run->rootIds().keys();
    DestructionCounter counter;
    // A QPointer turns null when its object is deleted, so these can be tested after the reload
    // without touching freed memory.
    QList<QPointer<kvo::View>> firstViews;
    for (const auto& entry : _run->evalToView())
        firstViews << entry.first;
    kvo::Graph* firstGraph = _run->rootIds().value(QStringLiteral("g"));
    counter.watch(firstGraph);
    auto* layout = _window->findChild<QHBoxLayout*>("layout");
    // Taken before the reload: widgets of replaced views left in the layout would raise the count.
    const int layoutItems = layout->count();

    QMetaObject::invokeMethod(_run->perspective(), "reloadEval");

    QCOMPARE(_run->evalToView().keys(), viewKeys);
    QCOMPARE(_run->rootIds().keys(), graphKeys);
    kvo::Graph* secondGraph = _run->rootIds().value(QStringLiteral("g"));
    QVERIFY(secondGraph != firstGraph);
    for (const auto& entry : _run->evalToView()) {
        QVERIFY(!firstViews.contains(entry.first));
        QCOMPARE(entry.third->getRoot(), secondGraph);
    }
    // The replaced objects are gone, with their hidden widgets.
    for (const auto& view : firstViews)
        QVERIFY(view.isNull());
    // A count of 0 would mean that the old graph was kept, 2 that it was reported destroyed twice.
    QCOMPARE(counter.counts.value(firstGraph), 1);
    QCOMPARE(layout->count(), layoutItems);
    QVERIFY2(_script->messages.isEmpty(), qPrintable(describe(_script->messages)));
}

void EvaluationPerspectiveShellTest::import_data()
{
    QTest::addColumn<bool>("chooseFile");

    QTest::newRow("evaluation file imported") << true;
    QTest::newRow("dialog cancelled") << false;
}

void EvaluationPerspectiveShellTest::import()
{
    QFETCH(bool, chooseFile);
    // The null evaluation makes the perspective open with its setup frame, the one place where a
    // file can be added.
    const QString archive = archiveWith(study({"0"}, QByteArray()));
    const QString source = _dir->filePath(QStringLiteral("evaluation-to-import.xml"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(VALID_EVALUATION);
    // Closed before the import, so that the buffered content is on disk when the perspective reads
    // it.
    file.close();

    startOn(archive);
    QCOMPARE(setupFramesOnScreen().size(), 1);
    // Nothing is loaded while the evaluation file is missing.
    QVERIFY(_run->evalToView().isEmpty());
    QVERIFY(_run->rootIds().isEmpty());
    // With no name queued, the scripted dialog acts as cancelled.
    if (chooseFile)
        _script->addFileName(source);
    // The click makes this frame go away in both rows, so it is held by a pointer that notices the
    // deletion.
    QPointer<AboutFrame> first = _run->aboutFrame();

    QTest::mouseClick(first->findChild<QPushButton*>("addFileButton"), Qt::LeftButton);

    // Waits through the event loop, because the frame need not be deleted by the time the click
    // returns.
    QTRY_VERIFY(first.isNull());
    if (chooseFile) {
        QVERIFY(_window->findChildren<AboutFrame*>().isEmpty());
        QVERIFY(!_run->aboutFrame());
        QVERIFY(startFrame()->isVisibleTo(_window.get()));
        QVERIFY(startFrame()->findChild<QToolButton*>("evaluation")->isEnabled());
        QVERIFY(_run->evaluation() && _run->evaluation()->isValid());
        QCOMPARE(_run->evalToView().size(), 1);
        // Opened again from disk: the import has to be saved in the archive, not just held by the
        // running project.
        std::unique_ptr<kvo::KorvoProject> saved(kvo::KorvoProject::openProject(archive));
        QVERIFY(saved->exists(EvaluationConstants::EVALUATION_XMLFILE));
    } else {
        // Cancelling also replaces the setup frame. There must be one new frame and not two, and
        // the perspective must point to the one on screen.
        QCOMPARE(_window->findChildren<AboutFrame*>().size(), 1);
        QCOMPARE(setupFramesOnScreen(), QList<AboutFrame*>{_run->aboutFrame()});
        QVERIFY(!startFrame()->isVisibleTo(_window.get()));
        QVERIFY(!_run->evaluation());
        QVERIFY(_run->evalToView().isEmpty());
    }
    QVERIFY2(_script->messages.isEmpty(), qPrintable(describe(_script->messages)));
}

void EvaluationPerspectiveShellTest::destructorReleasesEachObjectOnce()
{
    // Two views on the same graph, a second graph that no view shows.
    Files files = study({"0", "1"});
    // A graph folder of its own makes a second root, which has to be released although no view
    // leads to it.
    files.insert(QStringLiteral("/graphs/unused/graph.kvo"), GRAPH);
    // View 1 shows sub-graph 3 of "g" while view 0 shows its root, so a release made per view
    // would free the same graph twice.
    files.insert(QStringLiteral("/views/1/view.xml"), TestStudy::view(QStringLiteral("g"), "{}", QStringLiteral("3")));
    startOn(archiveWith(files));
    QCOMPARE(_run->rootIds().size(), 2);
    QCOMPARE(_run->evalToView().size(), 2);

    DestructionCounter counter;
    for (kvo::Graph* graph : _run->rootIds())
        counter.watch(graph);
    QList<QPointer<kvo::View>> views;
    for (const auto& entry : _run->evalToView())
        views << entry.first;
    QPointer<EvaluationStartFrame> frame = startFrame();

    destroyPerspective();

    // One entry for each of the two roots: 0 would be a graph left alive, 2 a graph released
    // twice.
    QCOMPARE(counter.counts.values(), (QList<int>{1, 1}));
    for (const auto& view : views)
        QVERIFY(view.isNull());
    QVERIFY(frame.isNull());
}

// Starts this same executable with "--child" ahead of the given arguments and blocks until it
// ends, for up to 120 seconds. The callers take ownership of the returned process; the test object
// as parent would delete it otherwise.
QProcess* EvaluationPerspectiveShellTest::runChild(const QStringList& arguments)
{
    auto* child = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the child create its window without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The process ends through exit(): whatever is still allocated then is not a leak.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    child->setProcessEnvironment(environment);
    child->start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + arguments);
    if (!child->waitForFinished(120000))
        qWarning("child did not finish");
    return child;
}

void EvaluationPerspectiveShellTest::close_data()
{
    // Text rather than a number, so that an empty value can stand for a call without an argument.
    QTest::addColumn<QString>("status"); // empty: close() with its default
    QTest::addColumn<int>("exitCode");

    QTest::newRow("close(3)") << "3" << 3;
    QTest::newRow("close()") << "" << 0;
}

void EvaluationPerspectiveShellTest::close()
{
    QFETCH(QString, status);
    QStringList arguments{"close"};
    if (!status.isEmpty())
        arguments << status;
    QScopedPointer<QProcess> child(runChild(arguments));

    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QTEST(child->exitCode(), "exitCode");
    // The code alone does not show where the process ended; the missing line proves that close()
    // did not return to its caller.
    QVERIFY(!child->readAllStandardOutput().contains("RETURNED"));
}

void EvaluationPerspectiveShellTest::fatalLoading_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("content"); // a null content removes the file
    QTest::addColumn<QString>("message");

    // Used by the rows that spoil the view; the first row spoils the graph instead. The expected
    // text is "title|text" as the child prints it, with line breaks written out as a backslash and
    // an n.
    const QString views = QStringLiteral("/views/0/view.xml");
    QTest::newRow("graph that cannot be loaded")
        << "/graphs/g/graph.kvo" << QByteArray("{\"nodes\": [}")
        << "Ne peut pas ouvrir le graph korvo|Cannot open /graphs/g/graph.kvo in the kvox file\\n\\nExiting...";
    QTest::newRow("view naming no view plug-in")
        << views << QByteArray("<view name='NoSuchView' root='g' id='0'><data>{}</data></view>")
        << "Error!!!|Cannot load view NoSuchView. Exiting...";
    QTest::newRow("view naming a plug-in that is not a view")
        << views << QByteArray("<view name='InteractorNavigation' root='g' id='0'><data>{}</data></view>")
        << "Error!!!|Cannot load view InteractorNavigation. Exiting...";
    // The tag is cut off, so the description counts as unreadable as a whole and the message has a
    // blank where the view's name would be.
    QTest::newRow("unreadable view.xml") << views << QByteArray("<view name='NodeLinkDiagram' root='g'")
                                         << "Error!!!|Cannot load view . Exiting...";
    QTest::newRow("view folder without view.xml") << views << QByteArray()
                                                   << "Error!!!|Cannot load view . Exiting...";
    // Nesting this deep must end in the ordinary message and not in a stack overflow. The name in
    // the first tag is valid, yet the blank in the message shows that the whole description was
    // refused.
    QTest::newRow("view.xml nested 100,000 deep")
        << views
        << "<view name='NodeLinkDiagram' root='g' id='0'><data>{}</data>" + QByteArray("<a>").repeated(100000)
               + QByteArray("</a>").repeated(100000) + "</view>"
        << "Error!!!|Cannot load view . Exiting...";
    // The view plug-in exists and the description is readable; what fails is the graph name, so
    // the message gives the view's folder and the graph.
    QTest::newRow("view of a graph that is not loaded")
        << views << QByteArray("<view name='NodeLinkDiagram' root='h' id='0'><data>{}</data></view>")
        << "Error!!!|Cannot load view /views/0: it shows the graph \"h\", which is not in /graphs/. Exiting...";
}

void EvaluationPerspectiveShellTest::fatalLoading()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    // The study is valid except for the one entry that the row replaces or removes, so the message
    // can come from nothing else.
    Files files = study({"0"});
    if (content.isNull()) {
        files.remove(path);
        // An archive holds a folder through the files in it: without another file, /views/0 would
        // vanish along with its view.xml and there would be no view to fail on.
        files.insert(QStringLiteral("/views/0/readme.txt"), "no description here\n");
    } else {
        files.insert(path, content);
    }
    QScopedPointer<QProcess> child(runChild({"start", archiveWith(files)}));

    const QString output = QString::fromUtf8(child->readAllStandardOutput());
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), 1);
    // The whole output is compared, so exactly one message is allowed and no "RETURNED" line.
    // Skipping empty parts drops the piece after the last line break.
    QCOMPARE(output.split('\n', Qt::SkipEmptyParts), QStringList{"MESSAGE " + message});
}

void EvaluationPerspectiveShellTest::invalidEvaluationMessage_data()
{
    QTest::addColumn<QByteArray>("evaluation");
    QTest::addColumn<bool>("french");
    QTest::addColumn<QString>("where"); // what follows "Problem with "
    QTest::addColumn<QString>("said"); // a piece of the description, in the same language

    // Line 12 is "   <text>Which colour?</text>", line 10 "  <question id="1" anstype="Standard">";
    // columns count to the end of the tag that the parser stopped at.
    const QByteArray malformed = QByteArray(VALID_EVALUATION).replace("colour?</text>", "colour?</txt>");
    // Column 35 is the two leading spaces plus the 33 characters of the shortened tag, <question
    // id="1" anstype="Other">.
    const QByteArray violation = QByteArray(VALID_EVALUATION).replace("anstype=\"Standard\"", "anstype=\"Other\"");
    const QByteArray missing = QByteArray(VALID_EVALUATION).replace("  <breaktime>5</breaktime>\n", "");
    // Each problem runs in both languages. The place is the same in each pair; the piece of the
    // description is what differs.
    for (const bool french : {true, false}) {
        const char* language = french ? "French" : "English";
        QTest::addRow("malformed XML, %s", language)
            << malformed << french << (french ? "/evaluation.xml, line 12, column 28:" : "/evaluation.xml, line 12, column 28:")
            << (french ? "n'est pas un XML bien formé" : "is not well-formed XML");
        QTest::addRow("schema violation, %s", language)
            << violation << french << (french ? "/evaluation.xml, line 10, column 35:" : "/evaluation.xml, line 10, column 35:")
            << (french ? "ne correspond pas à la définition de son type" : "does not match its type definition");
        // breaktime left out: the validator stops at the element that follows it.
        QTest::addRow("missing element, %s", language)
            << missing << french << (french ? "/evaluation.xml, line 6, column 29:" : "/evaluation.xml, line 6, column 29:")
            << (french ? "n'est pas défini dans cette portée" : "is not defined in this scope");
        // A null evaluation: the entry is a folder, which cannot be opened as a file.
        QTest::addRow("entry that cannot be read, %s", language)
            << QByteArray() << french << (french ? "/evaluation.xml:" : "/evaluation.xml:")
            << (french ? "Le fichier ne peut pas être ouvert" : "The file cannot be opened");
    }
}

// The message names the study's own entry where the problem is, never the private folder that
// the archive was unpacked to, with the description in the interface language, in a box titled
// as the perspective.
void EvaluationPerspectiveShellTest::invalidEvaluationMessage()
{
    QFETCH(QByteArray, evaluation);
    QFETCH(bool, french);
    QFETCH(QString, where);
    QFETCH(QString, said);

    // With a null evaluation the entry is missing at first; the file added below it then makes
    // "/evaluation.xml" a folder.
    Files files = study({"0"}, evaluation);
    if (evaluation.isNull())
        files.insert(QStringLiteral("/evaluation.xml/inside"), QByteArrayLiteral("a file in a folder"));
    startOn(archiveWith(files)); // loads in French, as every start does
    // The start has already reported the problem in French. That message is cleared after the
    // switch, so that the reload's message is the only one left to check.
    if (!french) {
        QVERIFY(_run->switchToEnglish());
        _script->messages.clear();
        _run->reloadEval();
    }
    QVERIFY(!_run->evaluation()->isValid());
    QCOMPARE(_script->messages.size(), 1);
    const UserDialogs::Script::Message& m = _script->messages.first();
    QCOMPARE(m.icon, QMessageBox::Critical);
    QCOMPARE(m.title, QStringLiteral("Evaluation"));
    const QString prefix = QStringLiteral("Problem with ") + where + "\n ";
    QVERIFY2(m.text.startsWith(prefix), qPrintable(m.text));
    QVERIFY2(m.text.contains(said), qPrintable(m.text));
    // The real path, with symbolic links resolved. The message may contain neither this folder,
    // nor the start of its name, nor a file URL.
    const QString workingFolder = QDir(_project->toAbsolutePath(QStringLiteral("/"))).canonicalPath();
    QVERIFY2(!m.text.contains(workingFolder) && !m.text.contains("korvo-project-") && !m.text.contains("file:"),
             qPrintable(m.text));
    // The description is in the interface language; the words around it are always English.
    if (french)
        QVERIFY2(!m.text.mid(prefix.size()).contains("The "), qPrintable(m.text));
}

// The cases come from a shared header, one row each, with the id of the graph expected on screen
// where the view is accepted.
void EvaluationPerspectiveShellTest::judgesSavedViewsAsTheViewerAndCheck_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<unsigned int>("shownId");
    for (const SavedViewCase& c : savedViewCases())
        QTest::newRow(c.tag) << c.xml << c.shown << c.shownId;
}

void EvaluationPerspectiveShellTest::judgesSavedViewsAsTheViewerAndCheck()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, shown);
    QFETCH(unsigned int, shownId);

    Files files = study({});
    // Replaces the graph that study() put under the same path, since the expected ids of the cases
    // belong to this one.
    files.insert(QStringLiteral("/graphs/g/graph.kvo"), SAVED_VIEW_GRAPH);
    // A null description stands for a view folder without view.xml; the other file keeps the
    // folder in the archive.
    if (xml.isNull())
        files.insert(QStringLiteral("/views/0/readme.txt"), "no description here\n");
    else
        files.insert(QStringLiteral("/views/0/view.xml"), xml);
    const QString archive = archiveWith(files);

    // An accepted view can be checked in this process. A refused one ends the process, so it is
    // left to a child.
    if (shown) {
        startOn(archive);
        QCOMPARE(_run->evalToView().size(), 1);
        QCOMPARE(_run->evalToView().value(0).third->getId(), shownId);
        return;
    }
    QScopedPointer<QProcess> child(runChild({"start", archive}));
    const QString output = QString::fromUtf8(child->readAllStandardOutput());
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), 1);
    // The beginning is enough here, because the reason differs from case to case; fatalLoading
    // compares full messages.
    QVERIFY2(output.startsWith(QStringLiteral("MESSAGE Error!!!|Cannot load view ")), qPrintable(output));
}

// The child branch comes before the QApplication, as childMain creates its own and a process can
// have just one at a time. At least three arguments are required because childMain reads argv[2]
// without checking.
int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);
    QApplication app(argc, argv);
    // Declared after the application so that it is destroyed first, while widgets can still be
    // deleted.
    EvaluationPerspectiveShellTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_evaluationperspective.moc"
