/*
 * Tests the viewer against real project archives written to a temporary folder. A test packs
 * graphs and view XML with makeArchive, opens the result and starts the "Viewer" plug-in with
 * startOn, then checks tabs, views, interactors, messages and menus. Tests of saving call save on
 * the viewer and read the archive back from disk, so they compare what was stored and not what the
 * viewer holds in memory. The window, viewer and project are shared through members that startOn
 * fills and cleanup releases, so a test calls startOn once between an init and a cleanup.
 */
#include "ViewerPerspective.h"

#include "DataSet.h"
#include "Graph.h"
#include "Interactor.h"
#include "KorvoProject.h"
#include "PluginLister.h"
#include "PluginProgress.h"
#include "SavedView.h"
#include "View.h"

#include "ModalCloser.h"
#include "SavedViewCases.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsView>
#include <QMainWindow>
#include <QMenu>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

using namespace kvo;

namespace {

// Three nodes and no sub-graphs: a view with id 0 shows the whole graph, and any other id names a
// sub-graph that does not exist here.
const QByteArray TRIANGLE = R"({"directed": true, "graph": {"name": "triangle"},
 "nodes": [{"id": 0, "x": 0, "y": 0, "color": "#ff0000"}, {"id": 1, "x": 100, "y": 0}, {"id": 2, "x": 50, "y": 80}],
 "links": [{"source": 0, "target": 1}, {"source": 1, "target": 2}, {"source": 2, "target": 0}]})";

// Sub-graph 5 holds two of the three nodes, so the node count tells whether a view shows it or the
// whole graph. The graph carries no name of its own.
const QByteArray WITH_SUBGRAPH = R"({"directed": false, "graph": {},
 "nodes": [{"id": "a", "x": 0, "y": 0}, {"id": "b", "x": 10, "y": 10}, {"id": "c", "x": 20, "y": 0}],
 "links": [{"source": "a", "target": "b"}, {"source": "b", "target": "c"}],
 "subgraphs": [{"id": 5, "name": "left", "nodes": ["a", "b"]}]})";

// The texts go in without XML escaping, so root and state must not contain characters such as < or
// &. State is filled in last, which keeps a percent marker inside it from being replaced by a
// later arg call.
QByteArray viewXml(const QString& root, int id, const QString& state)
{
    return QString("<view name=\"NodeLinkDiagram\" root=\"%1\" id=\"%2\"><data>%3</data></view>")
        .arg(root)
        .arg(id)
        .arg(state)
        .toUtf8();
}

struct ViewFile {
    QString root;
    QString id;
    QString name;
    QString data;
    bool ok = false;
};

// Uses the program's own reader, so a saved file is judged by the same rules as one being loaded.
// Check ok before relying on the other fields.
ViewFile parseView(const QByteArray& xml)
{
    ViewFile v;
    SavedView saved;
    v.ok = readSavedView(xml, &saved);
    v.root = saved.root;
    v.id = saved.id;
    v.name = saved.name;
    v.data = saved.state;
    return v;
}

} // namespace

// Qt Test runs the private slots as tests, with init before and cleanup after each one. A slot
// ending in _data supplies rows for the slot of the same name, and init and cleanup then run for
// each row.
class TestViewerPerspective : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsOneTabPerSavedViewInNameOrder();
    void zoomedCameraIsSavedIntoViewXml();
    void interactorBarDrivesTheShownView();
    void saveFailureIsReportedAndArchiveKept();
    void unreadableViews_data();
    void unreadableViews();
    void shownWithoutWhatCannotBeRead_data();
    void shownWithoutWhatCannotBeRead();
    void judgesSavedViewsAsTheRun_data();
    void judgesSavedViewsAsTheRun();
    void projectWithoutViews();
    void replayMenuListsLoggedParticipants();

private:
    QString makeArchive(const QMap<QString, QByteArray>& files);
    QByteArray readFromArchive(const QString& archive, const QString& path);
    bool startOn(const QString& archive);

    // The folder outlives cleanup: it is removed when the next init replaces it or when the test
    // object is destroyed.
    std::unique_ptr<QTemporaryDir> _dir;
    QMainWindow* _window = nullptr;
    ViewerPerspective* _viewer = nullptr;
    // Set by startOn before the viewer exists, so that cleanup can still delete the project when
    // starting stops early.
    KorvoProject* _project = nullptr;
};

void TestViewerPerspective::init()
{
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
}

void TestViewerPerspective::cleanup()
{
    // The project has to be asked for before the viewer is deleted. If startOn never got as far as
    // a viewer, the pointer it stored is used instead.
    KorvoProject* held = _viewer ? _viewer->project() : _project;
    delete _viewer;
    _viewer = nullptr;
    // The project goes after the viewer that was given it through the context, and the window goes
    // last.
    delete held;
    _project = nullptr;
    delete _window;
    _window = nullptr;
    // A dialog or window left behind by a test makes that test fail here and does not disturb the
    // next one.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Returns the archive's path, or an empty string if a file or the archive could not be written;
// callers check for that. QMap hands out the paths sorted, so the order in which a test lists its
// files has no effect.
QString TestViewerPerspective::makeArchive(const QMap<QString, QByteArray>& files)
{
    std::unique_ptr<KorvoProject> project(KorvoProject::newProject());
    for (auto it = files.begin(); it != files.end(); ++it) {
        // Drops the last part of the path: "/views/v0/view.xml" gives "/views/v0", which must
        // exist before the file is opened for writing.
        project->mkpath(it.key().section('/', 0, -2));
        std::unique_ptr<QIODevice> file(project->fileStream(it.key(), QIODevice::WriteOnly));
        // A short write counts as a failure too. The stream is closed at the end of each pass,
        // before the project is packed.
        if (!file || file->write(it.value()) != it.value().size())
            return QString();
    }
    const QString archive = _dir->filePath("views.kvox");
    SimplePluginProgress progress;
    return project->write(archive, &progress) ? archive : QString();
}

// Opens the archive as a second, separate project, so the result is what save put on disk. A
// project that will not open and a file without a stream both give an empty array, the same as an
// empty file.
QByteArray TestViewerPerspective::readFromArchive(const QString& archive, const QString& path)
{
    SimplePluginProgress progress;
    std::unique_ptr<KorvoProject> project(KorvoProject::openProject(archive, &progress));
    if (!project->isValid())
        return QByteArray();
    std::unique_ptr<QIODevice> file(project->fileStream(path));
    return file ? file->readAll() : QByteArray();
}

// Reports failure by its return value, because QVERIFY can only return from a void function;
// callers wrap the call in QVERIFY. Each object is stored in its member as soon as it is made, so
// cleanup can release it after an early return.
bool TestViewerPerspective::startOn(const QString& archive)
{
    SimplePluginProgress progress;
    _project = KorvoProject::openProject(archive, &progress);
    if (!_project->isValid())
        return false;
    _window = new QMainWindow;
    _window->resize(800, 600);
    PerspectiveContext context;
    context.project = _project;
    context.mainWindow = _window;
    _viewer = PluginLister::instance()->getPluginObject<ViewerPerspective>("Viewer", &context);
    if (!_viewer)
        return false;
    // A progress object of its own keeps errors from starting the viewer apart from those of
    // opening the archive.
    SimplePluginProgress started;
    _viewer->start(&started);
    _window->show();
    // Waiting for the window to be exposed means that tests sending events to a viewport work on a
    // window that is really on screen.
    return started.getError().empty() && QTest::qWaitForWindowExposed(_window);
}

void TestViewerPerspective::showsOneTabPerSavedViewInNameOrder()
{
    const QString archive = makeArchive({
        {"/graphs/triangle/graph.kvo", TRIANGLE},
        {"/graphs/pair/graph.kvo", WITH_SUBGRAPH},
        {"/views/b-second/view.xml", viewXml("pair", 5, "{}")},
        {"/views/a-first/view.xml", viewXml("triangle", 0, "{}")},
        {"/views/c-third/view.xml", viewXml("triangle", 0, "{}")},
    });
    QVERIFY(!archive.isEmpty());
    QVERIFY(startOn(archive));

    QTabWidget* tabs = _viewer->tabWidget();
    QVERIFY(tabs);
    QCOMPARE(tabs->objectName(), QStringLiteral("viewTabs"));
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(_viewer->viewCount(), 3);
    // The label is the view's index and its graph folder. "pair" occurs only as the folder and
    // root name, so the text cannot come from the graph's own data.
    QCOMPARE(tabs->tabText(0), QStringLiteral("0: triangle"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("1: pair"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("2: triangle"));

    QVERIFY(_viewer->view(0) && _viewer->view(1) && _viewer->view(2));
    QCOMPARE(tabs->widget(0), _viewer->view(0)->graphicsView());
    QCOMPARE(_viewer->view(0)->graph()->numberOfNodes(), 3u);
    // The view with id 5 gets the sub-graph itself, with its two nodes, and not the three-node
    // graph around it.
    QCOMPARE(_viewer->view(1)->graph()->getId(), 5u);
    QCOMPARE(_viewer->view(1)->graph()->numberOfNodes(), 2u);
    // Views of one graph folder share one graph.
    QCOMPARE(_viewer->view(0)->graph(), _viewer->view(2)->graph());

    auto* bar = _window->findChild<QToolBar*>("viewerToolBar");
    QVERIFY(bar);
    QVERIFY(_window->findChild<QAction*>("saveAction"));
    QCOMPARE(_viewer->view(0)->interactors().size(), 3);
    // The bar must hold the very action objects of the interactors, not copies with the same text.
    for (Interactor* interactor : _viewer->view(0)->interactors())
        QVERIFY(bar->actions().contains(interactor->action()));
}

void TestViewerPerspective::zoomedCameraIsSavedIntoViewXml()
{
    const QString archive = makeArchive({
        {"/graphs/triangle/graph.kvo", TRIANGLE},
        {"/views/v0/view.xml", viewXml("triangle", 0, "{}")},
        {"/views/v1/view.xml", viewXml("triangle", 0, R"({"showLabels": false})")},
    });
    QVERIFY(!archive.isEmpty());
    QVERIFY(startOn(archive));
    View* view = _viewer->view(0);
    QVERIFY(view);
    QVERIFY(view->currentInteractor());
    QCOMPARE(view->currentInteractor()->name(), std::string("InteractorNavigation"));

    // Taken before the wheel event, as the state that the zoom has to change.
    const DataSet before = view->state();
    QWidget* viewport = view->graphicsView()->viewport();
    const QPointF centre = QRectF(viewport->rect()).center();
    // An angle delta of 240 is two notches of an ordinary wheel, at 120 each. The event needs the
    // position both in the viewport and on the screen.
    QWheelEvent wheel(centre, viewport->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    // Retries while events are processed, so the state need not have changed by the time sendEvent
    // returns.
    QTRY_VERIFY(view->state() != before);
    const DataSet zoomed = view->state();

    QString error;
    QVERIFY2(_viewer->save(&error), qPrintable(error));

    const ViewFile saved = parseView(readFromArchive(archive, "/views/v0/view.xml"));
    QVERIFY(saved.ok);
    QCOMPARE(saved.name, QStringLiteral("NodeLinkDiagram"));
    QCOMPARE(saved.root, QStringLiteral("triangle"));
    QCOMPARE(saved.id, QStringLiteral("0"));
    DataSet state;
    QVERIFY(DataSet::fromString(saved.data.toStdString(), state));
    QVERIFY(state == zoomed);
    QVERIFY(state != before);
    QVERIFY(state.exists("cameraZoom"));

    // The other view keeps its settings.
    const ViewFile other = parseView(readFromArchive(archive, "/views/v1/view.xml"));
    QVERIFY(other.ok);
    DataSet otherState;
    QVERIFY(DataSet::fromString(other.data.toStdString(), otherState));
    QVERIFY(otherState == _viewer->view(1)->state());
    // Starts as true, so the check below passes only if get really reads the stored false.
    bool showLabels = true;
    QVERIFY(otherState.get("showLabels", showLabels));
    QCOMPARE(showLabels, false);
}

void TestViewerPerspective::interactorBarDrivesTheShownView()
{
    const QString archive = makeArchive({
        {"/graphs/triangle/graph.kvo", TRIANGLE},
        {"/views/v0/view.xml", viewXml("triangle", 0, "{}")},
        {"/views/v1/view.xml", viewXml("triangle", 0, "{}")},
    });
    QVERIFY(!archive.isEmpty());
    QVERIFY(startOn(archive));
    View* first = _viewer->view(0);
    View* second = _viewer->view(1);
    Interactor* selection = nullptr;
    // Found by name, so the test does not depend on the order of the interactors; the pointer
    // stays null if there is none.
    for (Interactor* interactor : first->interactors()) {
        if (interactor->name() == "InteractorSelection")
            selection = interactor;
    }
    QVERIFY(selection);

    QVERIFY(!selection->action()->isChecked());
    selection->action()->trigger();
    QCOMPARE(first->currentInteractor(), selection);
    // Triggering the action once changes the view in the hidden tab as well, and both views point
    // to the same interactor object. Switching tabs afterwards must not alter the choice.
    QCOMPARE(second->currentInteractor(), selection);
    QVERIFY(selection->action()->isChecked());
    _viewer->tabWidget()->setCurrentIndex(1);
    QCOMPARE(second->currentInteractor(), selection);
}

void TestViewerPerspective::saveFailureIsReportedAndArchiveKept()
{
    const QString archive = makeArchive({
        {"/graphs/triangle/graph.kvo", TRIANGLE},
        {"/views/v0/view.xml", viewXml("triangle", 0, "{}")},
    });
    QVERIFY(!archive.isEmpty());
    QFile original(archive);
    QVERIFY(original.open(QIODevice::ReadOnly));
    // The bytes are kept before the viewer opens the archive, for comparison after both failed
    // saves.
    const QByteArray bytes = original.readAll();
    original.close();
    QVERIFY(startOn(archive));

    // The parent folders do not exist, so no file can be created at this path. The error has to
    // name it.
    const QString unreachable = _dir->filePath("no/such/folder/views.kvox");
    _viewer->project()->setProjectFile(unreachable);
    QString error;
    QVERIFY(!_viewer->save(&error));
    QVERIFY2(error.contains(unreachable), qPrintable(error));

    {
        // The closer must be in place before the action is triggered, since a modal dialog can
        // hold up the call until something closes it.
        ModalCloser closer;
        _window->findChild<QAction*>("saveAction")->trigger();
        QTRY_VERIFY(closer.fired());
        QCOMPARE(closer.title(), QStringLiteral("Save failed"));
        QVERIFY2(closer.text().contains(unreachable), qPrintable(closer.text()));
    }
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(original.readAll(), bytes);
}

// Each row pairs the content of a view.xml with a piece of text that the view's error must
// contain.
void TestViewerPerspective::unreadableViews_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("reason");

    QTest::newRow("not well-formed") << QByteArray("<view root=\"triangle\"><data>{}</view>") << "line 1";
    QTest::newRow("no view plug-in named") << QByteArray("<view root=\"triangle\" id=\"0\"><data>{}</data></view>")
                                           << "no name attribute";
    QTest::newRow("other root element") << QByteArray("<camera/>") << "no name attribute";
    QTest::newRow("no graph named") << QByteArray("<view name=\"NodeLinkDiagram\"><data>{}</data></view>")
                                    << "no root attribute";
    QTest::newRow("missing graph") << viewXml("nowhere", 0, "{}") << "/graphs/nowhere/graph.kvo";
    QTest::newRow("graph folder outside") << viewXml("..", 0, "{}") << "\"..\"";
    // Only the plug-in name is changed, so the graph and id are still good and the lookup of the
    // plug-in is what fails.
    QTest::newRow("unknown view plug-in") << viewXml("triangle", 0, "{}").replace("NodeLinkDiagram", "Matrix")
                                          << "no view plug-in is called \"Matrix\"";
    // Each b stands for five times ten characters, so the three references in data would expand to
    // 150. The row asks only that the error mention the file, not for a particular wording.
    QTest::newRow("entity bomb") << QByteArray("<!DOCTYPE v [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
                                               "<view root=\"triangle\" id=\"0\"><data>&b;&b;&b;</data></view>")
                                 << "view.xml";
}

void TestViewerPerspective::unreadableViews()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, reason);

    const QString archive = makeArchive({
        {"/graphs/triangle/graph.kvo", TRIANGLE},
        {"/views/a/view.xml", viewXml("triangle", 0, "{}")},
        {"/views/b/view.xml", xml},
    });
    QVERIFY(!archive.isEmpty());
    // Must come before startOn. Qt Test also fails the test if the expected message never appears,
    // so this checks that a warning is logged for view 1.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^ViewerPerspective: view 1: "));
    QVERIFY(startOn(archive));
    QCOMPARE(_viewer->viewCount(), 2);
    QVERIFY(_viewer->view(0));
    QVERIFY(!_viewer->view(1));
    QVERIFY2(_viewer->viewError(1).contains(reason), qPrintable(_viewer->viewError(1)));
    // The unreadable view keeps its place and its tab, so tab and view indexes still agree.
    QCOMPARE(_viewer->tabWidget()->count(), 2);

    // Saving leaves the view that could not be read as it was.
    QString error;
    QVERIFY2(_viewer->save(&error), qPrintable(error));
    QCOMPARE(readFromArchive(archive, "/views/b/view.xml"), xml);
}

void TestViewerPerspective::shownWithoutWhatCannotBeRead_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("warning");

    QTest::newRow("missing sub-graph") << viewXml("triangle", 9, "{}") << "no sub-graph 9; the whole graph is shown";
    // The replacement works on the finished XML because viewXml takes the id as an int and cannot
    // write "x" itself.
    QTest::newRow("id not a number") << viewXml("triangle", 0, "{}").replace("id=\"0\"", "id=\"x\"")
                                     << "\"x\" is not a number; the whole graph is shown";
    QTest::newRow("state not JSON") << viewXml("triangle", 0, "{camera") << "the view keeps its defaults";
}

// As the run shows them: the whole graph, the default state; the tab says what is missing, and
// Save writes the view's name, graph and sub-graph back as they were.
void TestViewerPerspective::shownWithoutWhatCannotBeRead()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, warning);

    const QString archive = makeArchive({
        {"/graphs/triangle/graph.kvo", TRIANGLE},
        {"/views/a/view.xml", xml},
    });
    QVERIFY(!archive.isEmpty());
    QVERIFY(startOn(archive));
    QVERIFY(_viewer->view(0));
    // Unlike an unreadable view, this one exists and has no error; what went wrong is a single
    // warning, shown as the tab's tooltip along with an icon.
    QVERIFY(_viewer->viewError(0).isEmpty());
    // Id 0 is the whole graph, also in the rows that asked for something else.
    QCOMPARE(_viewer->view(0)->graph()->getId(), 0u);
    QCOMPARE(_viewer->viewWarnings(0).size(), 1);
    QVERIFY2(_viewer->viewWarnings(0).first().contains(warning), qPrintable(_viewer->viewWarnings(0).first()));
    QVERIFY(_viewer->tabWidget()->tabToolTip(0).contains(warning));
    QVERIFY(!_viewer->tabWidget()->tabIcon(0).isNull());

    SavedView before;
    QVERIFY(readSavedView(xml, &before));
    QString error;
    QVERIFY2(_viewer->save(&error), qPrintable(error));
    SavedView after;
    QVERIFY(readSavedView(readFromArchive(archive, "/views/a/view.xml"), &after));
    // Fields are compared and not bytes, because the state may be written anew. For the row with
    // broken JSON, the saved state has to be readable afterwards.
    QCOMPARE(after.name, before.name);
    QCOMPARE(after.root, before.root);
    QCOMPARE(after.id, before.id);
    DataSet state;
    QVERIFY2(DataSet::fromString(after.state.toStdString(), state), qPrintable(after.state));
}

void TestViewerPerspective::judgesSavedViewsAsTheRun_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<unsigned int>("shownId");
    // The rows come from a shared list, so a case added there is tested here without further
    // changes.
    for (const SavedViewCase& c : savedViewCases())
        QTest::newRow(c.tag) << c.xml << c.shown << c.shownId;
}

void TestViewerPerspective::judgesSavedViewsAsTheRun()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, shown);
    QFETCH(unsigned int, shownId);

    // The readme makes the view folder exist even when a case has no view.xml, so the viewer still
    // counts one view.
    QMap<QString, QByteArray> files{{"/graphs/g/graph.kvo", SAVED_VIEW_GRAPH}, {"/views/0/readme.txt", "a view folder\n"}};
    // A null array means no file at all, while an empty but non-null one is still written as an
    // empty file.
    if (!xml.isNull())
        files.insert("/views/0/view.xml", xml);
    const QString archive = makeArchive(files);
    QVERIFY(!archive.isEmpty());
    if (!shown)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^ViewerPerspective: view 0: "));
    QVERIFY(startOn(archive));
    QCOMPARE(_viewer->viewCount(), 1);
    QCOMPARE(_viewer->view(0) != nullptr, shown);
    QCOMPARE(_viewer->viewError(0).isEmpty(), shown);
    // The id is compared only for shown cases, since the view pointer is null in the others.
    if (shown)
        QCOMPARE(_viewer->view(0)->graph()->getId(), shownId);
}

void TestViewerPerspective::projectWithoutViews()
{
    const QString archive = makeArchive({{"/graphs/triangle/graph.kvo", TRIANGLE}});
    QVERIFY(!archive.isEmpty());
    QVERIFY(startOn(archive));
    QCOMPARE(_viewer->viewCount(), 0);
    // One tab is present even without views, so the tab count does not always equal viewCount.
    // Saving has to work in this state too.
    QCOMPARE(_viewer->tabWidget()->count(), 1);
    QString error;
    QVERIFY2(_viewer->save(&error), qPrintable(error));
}

// The Replay menu names the participants whose run is logged; the replay it starts gets the
// name after "--", so a name that looks like an option stays a name.
void TestViewerPerspective::replayMenuListsLoggedParticipants()
{
    // A participant is listed for a file in /logs named l_NAME.jsonl: "l_bob.jsonl" gives "bob".
    // The text file there and the file in /results must not add entries. The names come back
    // sorted, and "-" sorts before letters.
    const QString archive = makeArchive({{"/graphs/triangle/graph.kvo", TRIANGLE},
                                         {"/logs/l_bob.jsonl", "{}\n"},
                                         {"/logs/l_--station.jsonl", "{}\n"},
                                         {"/logs/l_ann.jsonl", "{}\n"},
                                         {"/logs/notes.txt", "x\n"},
                                         {"/results/r_carl.csv", "x\n"}});
    QVERIFY(!archive.isEmpty());
    QVERIFY(startOn(archive));
    QCOMPARE(_viewer->replayableParticipants(), (QStringList{"--station", "ann", "bob"}));
    QCOMPARE(_viewer->replayArguments("--station"), (QStringList{"--replay", "--", archive, "--station"}));
    QAction* replay = _viewer->replayAction();
    QVERIFY(replay && replay->isEnabled() && replay->menu());
    QStringList entries;
    for (QAction* entry : replay->menu()->actions())
        entries << entry->text();
    QCOMPARE(entries, (QStringList{"--station", "ann", "bob"}));

    // Without logs there is nothing to replay.
    cleanup();
    // Runs the fixture by hand to get a fresh folder and let startOn be called again. The cleanup
    // just before has deleted the viewer and window, so pointers taken from them, such as replay,
    // must not be used from here on. Qt Test's own cleanup still follows at the end.
    init();
    const QString plain = makeArchive({{"/graphs/triangle/graph.kvo", TRIANGLE}});
    QVERIFY(startOn(plain));
    QVERIFY(_viewer->replayableParticipants().isEmpty());
    QVERIFY(!_viewer->replayAction()->isEnabled());
}

// Supplies a main function with a QApplication, which the widgets need.
QTEST_MAIN(TestViewerPerspective)

#include "tst_viewerperspective.moc"
