/*
 * Fills the main window with one tab for each saved view of a project and a toolbar to save,
 * replay and interact. start() creates the interactors before loading the views, because
 * openView() installs them on the views it opens. A view's file is read, its graph comes from a
 * cache keyed by folder, and the result is a ViewTab holding either a live view or the reason it
 * can't be shown. save() goes the other way: it writes the current view states into the project's
 * working files, then writes the archive.
 */
#include "ViewerPerspective.h"

#include "DataSet.h"
#include "Graph.h"
#include "Interactor.h"
#include "KorvoProject.h"
#include "PluginLister.h"
#include "PluginProgress.h"
#include "ProjectLayout.h"
#include "SavedView.h"
#include "View.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QGraphicsView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include <memory>

namespace kvo {

namespace {

const QString VIEWS_FOLDER = QStringLiteral("/views/");
const QString GRAPHS_FOLDER = QStringLiteral("/graphs/");
// The order matters: the toolbar shows the interactors in this order, and start() activates the
// first one that could be created.
const char* const INTERACTOR_NAMES[] = {"InteractorNavigation", "InteractorRectangleZoom", "InteractorSelection"};

class ViewerPerspectiveFactory : public FactoryInterface {
public:
    ViewerPerspectiveFactory() { PluginLister::registerPlugin(this); }
    ~ViewerPerspectiveFactory() override { PluginLister::removePlugin(this); }
    Plugin* createPluginObject(PluginContext* context) override { return new ViewerPerspective(context); }
};

// Its constructor runs during static initialisation, so loading this code is enough to register
// the plug-in; the destructor removes it again.
ViewerPerspectiveFactory factory;

QString viewFile(const QString& folder)
{
    return VIEWS_FOLDER + folder + QStringLiteral("/view.xml");
}

// Tests a name that comes from a saved view before graphOf() builds a path from it. Refusing
// separators, "." and ".." keeps that path inside the graphs folder.
bool isPlainFolderName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

} // namespace

ViewerPerspective::ViewerPerspective(const PluginContext* context)
    : Perspective(context)
{
}

ViewerPerspective::~ViewerPerspective()
{
    // Interactors first: each leaves its views; then the views, which observe the graphs.
    qDeleteAll(_interactors);
    for (ViewTab& tab : _views)
        delete tab.view;
    delete _tabs;
    delete _toolBar;
    qDeleteAll(_graphs);
}

std::string ViewerPerspective::name() const { return "Viewer"; }
std::string ViewerPerspective::info() const
{
    return "Shows the saved views of an archive and saves how each one is framed.";
}
std::string ViewerPerspective::author() const { return "Korvo"; }
std::string ViewerPerspective::date() const { return "2024"; }
std::string ViewerPerspective::release() const { return "1.0"; }
std::string ViewerPerspective::group() const { return "Korvo"; }

void ViewerPerspective::start(PluginProgress* progress)
{
    // Both are needed below, so the failure is reported through progress, if there is one, and
    // nothing is built.
    if (!_project || !_mainWindow) {
        if (progress) {
            progress->setError("The Viewer needs a project and a main window.");
            progress->cancel();
        }
        return;
    }

    _toolBar = _mainWindow->addToolBar(tr("Views"));
    _toolBar->setObjectName(QStringLiteral("viewerToolBar"));
    _saveAction = _toolBar->addAction(_mainWindow->style()->standardIcon(QStyle::SP_DialogSaveButton), tr("&Save"));
    _saveAction->setObjectName(QStringLiteral("saveAction"));
    _saveAction->setShortcut(QKeySequence::Save);
    _saveAction->setToolTip(tr("Save every view's camera and settings into the archive"));
    connect(_saveAction, &QAction::triggered, this, &ViewerPerspective::saveClicked);
    // A participant's run plays back in a window of its own: the replay program reads only.
    auto* replayMenu = new QMenu(_mainWindow);
    replayMenu->setObjectName(QStringLiteral("replayMenu"));
    for (const QString& participant : replayableParticipants()) {
        QAction* entry = replayMenu->addAction(participant);
        // The name is captured by value, because the loop variable is gone when the entry is
        // clicked.
        connect(entry, &QAction::triggered, this, [this, participant] {
            // Starts this same program again as a detached process, so the replay does not end
            // with the viewer.
            QProcess::startDetached(QCoreApplication::applicationFilePath(), replayArguments(participant));
        });
    }
    _replayAction = _toolBar->addAction(tr("&Replay"));
    _replayAction->setObjectName(QStringLiteral("replayAction"));
    _replayAction->setMenu(replayMenu);
    _replayAction->setEnabled(!replayMenu->isEmpty());
    _replayAction->setToolTip(replayMenu->isEmpty() ? tr("No participant's run is logged in this archive")
                                                    : tr("Play back a participant's run"));
    // The replay action has no handler of its own, so a plain click has to open the menu.
    if (auto* button = qobject_cast<QToolButton*>(_toolBar->widgetForAction(_replayAction)))
        button->setPopupMode(QToolButton::InstantPopup);
    _toolBar->addSeparator();
    // Has to come before loadViews(), which hands these interactors to the views.
    createInteractors();

    _tabs = new QTabWidget;
    _tabs->setObjectName(QStringLiteral("viewTabs"));
    _tabs->setDocumentMode(true);
    loadViews();
    // The placeholder tab has no entry in _views, so viewCount() stays 0.
    if (_views.isEmpty()) {
        auto* empty = new QLabel(tr("This project has no saved view (no folder under %1).").arg(VIEWS_FOLDER));
        empty->setAlignment(Qt::AlignCenter);
        _tabs->addTab(empty, tr("No view"));
    }
    // Without an archive file the views can still be looked at, but there is nowhere to save them.
    _saveAction->setEnabled(!_project->projectFile().isEmpty());
    if (_project->projectFile().isEmpty())
        _saveAction->setToolTip(tr("This project has no archive file to save into"));
    _mainWindow->setCentralWidget(_tabs);

    // An interactor's action makes it the active one of every view it is installed on.
    if (!_interactors.isEmpty())
        _interactors.first()->action()->trigger();
}

void ViewerPerspective::createInteractors()
{
    for (const char* name : INTERACTOR_NAMES) {
        Interactor* interactor = PluginLister::instance()->getPluginObject<Interactor>(name);
        // A missing plug-in costs only its own tool; the others are still created.
        if (!interactor) {
            qWarning("ViewerPerspective: no interactor plug-in %s", name);
            continue;
        }
        // Owned by this object from here on and shared by all compatible views; the destructor
        // deletes them.
        _interactors << interactor;
        _toolBar->addAction(interactor->action());
    }
}

void ViewerPerspective::loadViews()
{
    // A view's number is its position in this list, not its folder's name. QDir::Name compares
    // text, so among folders 0, 1, 10 and 2, folder 10 gets number 2.
    const QStringList folders = _project->entryList(VIEWS_FOLDER, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (int number = 0; number < folders.size(); ++number) {
        ViewTab tab;
        tab.folder = folders.at(number);
        if (!openView(tab))
            qWarning("ViewerPerspective: view %d: %s", number, qPrintable(tab.error));
        // Failed views are added too, which keeps the indexes of _views and of the tabs equal.
        _views << tab;
        addTab(tab, number);
    }
}

// Judged as the evaluation run judges it: a view the run refuses gets a tab that says why; one
// the run shows without its sub-graph or its saved state is shown here the same way.
bool ViewerPerspective::openView(ViewTab& tab)
{
    // Returns true with tab.view set, or false with tab.error set and no view. Faults that are not
    // fatal go to tab.warnings and don't stop the opening.
    const QString path = viewFile(tab.folder);
    std::unique_ptr<QIODevice> device(_project->fileStream(path, QIODevice::ReadOnly));
    if (!device) {
        tab.error = tr("%1 cannot be opened.").arg(path);
        return false;
    }
    QString readError;
    if (!readSavedView(device.get(), &tab.saved, &readError)) {
        tab.error = unreadableSavedView(path, readError).reason;
        return false;
    }
    // The callback sends graph loading through graphOf(), so views on the same folder share one
    // Graph owned by this perspective.
    OpenedView opened = openSavedView(tab.saved, path, [this](const QString& folder, QString* why) {
        return graphOf(folder, why);
    });
    // Held by a smart pointer at once, so that the return on a fatal fault below also deletes a
    // view that was already created.
    std::unique_ptr<View> view(opened.view);
    // The first fatal reason becomes the tab's error and later fatal ones are dropped; every other
    // fault is kept as a warning.
    for (const SavedViewFault& fault : qAsConst(opened.faults)) {
        if (fault.fatal && tab.error.isEmpty())
            tab.error = fault.reason;
        else if (!fault.fatal)
            tab.warnings << fault.reason;
    }
    if (!tab.error.isEmpty())
        return false;

    view->setupUi();
    view->setGraph(opened.graph);
    view->setState(opened.state);
    QList<Interactor*> compatible;
    for (Interactor* interactor : qAsConst(_interactors)) {
        if (interactor->isCompatible(view->name()))
            compatible << interactor;
    }
    view->setInteractors(compatible);
    // Ownership passes to the tab entry, whose view the destructor deletes.
    tab.view = view.release();
    return true;
}

// Loads a folder's graph once and returns the same pointer afterwards. On failure it returns null
// and writes *error without a check, so error must not be null. Failures are not cached: the next
// view on that folder tries again and gets its own message.
Graph* ViewerPerspective::graphOf(const QString& folder, QString* error)
{
    if (Graph* graph = _graphs.value(folder))
        return graph;
    if (!isPlainFolderName(folder)) {
        *error = tr("\"%1\" is not the name of a folder under %2").arg(folder, GRAPHS_FOLDER);
        return nullptr;
    }
    const QString path = GRAPHS_FOLDER + folder + QStringLiteral("/graph.kvo");
    const QString local = _project->toAbsolutePath(path);
    // A path without a local counterpart and a file that does not exist are reported alike.
    if (local.isEmpty() || !_project->exists(path)) {
        *error = tr("there is no %1").arg(path);
        return nullptr;
    }
    SimplePluginProgress progress;
    // The loader takes a std::string, so the path is first turned into the bytes the file system
    // uses.
    Graph* graph = loadGraph(QFile::encodeName(local).toStdString(), &progress);
    if (!graph) {
        *error = tr("%1 cannot be read: %2").arg(path, QString::fromStdString(progress.getError()));
        return nullptr;
    }
    _graphs.insert(folder, graph);
    return graph;
}

void ViewerPerspective::addTab(const ViewTab& tab, int number)
{
    // A view saved without a root name shows its folder instead: folder 3 at position 2 becomes
    // "2: 3".
    const QString title = tr("%1: %2").arg(number).arg(tab.saved.root.isEmpty() ? tab.folder : tab.saved.root);
    int index;
    if (tab.view) {
        index = _tabs->addTab(tab.view->graphicsView(), title);
    } else {
        auto* label = new QLabel(tr("This view cannot be shown.\n%1").arg(tab.error));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        index = _tabs->addTab(label, title);
    }
    QString tip = tr("View folder %1%2").arg(VIEWS_FOLDER, tab.folder);
    // Id 0 adds nothing to the tip.
    if (tab.saved.subGraphId() != 0)
        tip += tr(", sub-graph %1").arg(tab.saved.subGraphId());
    // A view with warnings is still shown; the icon marks the tab and the tip lists the reasons,
    // one per line.
    if (!tab.warnings.isEmpty()) {
        tip += QLatin1Char('\n') + tab.warnings.join(QLatin1Char('\n'));
        _tabs->setTabIcon(index, _tabs->style()->standardIcon(QStyle::SP_MessageBoxWarning));
    }
    _tabs->setTabToolTip(index, tip);
}

int ViewerPerspective::viewCount() const
{
    return _views.size();
}

View* ViewerPerspective::view(int number) const
{
    // Null means either a number out of range or a view that could not be opened; viewError() has
    // a text only in the second case.
    return number >= 0 && number < _views.size() ? _views.at(number).view : nullptr;
}

QString ViewerPerspective::viewError(int number) const
{
    return number >= 0 && number < _views.size() ? _views.at(number).error : QString();
}

QStringList ViewerPerspective::viewWarnings(int number) const
{
    return number >= 0 && number < _views.size() ? _views.at(number).warnings : QStringList();
}

void ViewerPerspective::redrawPanels(bool)
{
    for (const ViewTab& tab : qAsConst(_views)) {
        if (tab.view)
            tab.view->draw();
    }
}

// Needs a tab with an open view, which save() checks before the call, and a non-null error. It
// writes to the project's working files; the archive itself is written by save().
bool ViewerPerspective::writeView(const ViewTab& tab, QString* error)
{
    const QString path = viewFile(tab.folder);
    // Only the state changes; name, graph and sub-graph stay as they were written.
    SavedView saved = tab.saved;
    saved.state = QString::fromStdString(tab.view->state().toString());
    QByteArray text;
    QString reason;
    // The text is complete in memory before the file is opened, because opening truncates it: a
    // failure here leaves the old view.xml intact.
    if (!savedViewText(saved, &text, &reason)) {
        *error = tr("%1 could not be written: %2").arg(path, reason);
        return false;
    }
    std::unique_ptr<QIODevice> device(_project->fileStream(path, QIODevice::WriteOnly | QIODevice::Truncate));
    if (!device) {
        *error = tr("%1 cannot be written in the project's working folder.").arg(path);
        return false;
    }
    auto* file = qobject_cast<QFileDevice*>(device.get());
    // write() may only fill a buffer, so a full disk can show up first in flush(). A device that
    // is not a file is judged by the byte count alone.
    if (device->write(text) != text.size() || (file && !file->flush())) {
        *error = tr("%1 could not be written: %2").arg(path, device->errorString());
        return false;
    }
    return true;
}

bool ViewerPerspective::save(QString* error)
{
    QString reason;
    if (!_project || _project->projectFile().isEmpty()) {
        reason = tr("This project has no archive file to save into.");
    } else {
        // The first failure ends the loop. Views written before it keep their new state in the
        // working files.
        for (const ViewTab& tab : qAsConst(_views)) {
            // A view that could not be opened keeps its view.xml as it is.
            if (tab.view && !writeView(tab, &reason))
                break;
        }
        // The archive is written only if every open view was, so a failed view leaves the archive
        // file untouched.
        if (reason.isEmpty()) {
            SimplePluginProgress progress;
            if (!_project->write(_project->projectFile(), &progress))
                reason = tr("The archive %1 could not be saved: %2")
                             .arg(QDir::toNativeSeparators(_project->projectFile()),
                                  QString::fromStdString(progress.getError()));
        }
    }
    // Also set on success, to an empty text, so a caller's old message does not linger.
    if (error)
        *error = reason;
    return reason.isEmpty();
}

QStringList ViewerPerspective::replayableParticipants() const
{
    QStringList names;
    // A replay is given the archive's path, so without an archive file there is nothing to offer.
    if (!_project || _project->projectFile().isEmpty())
        return names;
    const QString prefix = QStringLiteral("l_");
    const QString suffix = QStringLiteral(".jsonl");
    // Cuts the participant's name out of the file name: "l_07.jsonl" has 10 characters, less 2 for
    // the prefix and 6 for the suffix, which leaves "07".
    for (const QString& file : _project->entryList(ProjectLayout::LOGS_FOLDER, QStringList{prefix + QLatin1Char('*') + suffix}, QDir::Files))
        names << file.mid(prefix.size(), file.size() - prefix.size() - suffix.size());
    // Sorted as text, so "10" comes before "9" in the menu.
    names.sort();
    return names;
}

QStringList ViewerPerspective::replayArguments(const QString& participant) const
{
    // By the usual command-line convention "--" ends the options, so a participant's name that
    // begins with a dash is still read as a name. Needs a project; start() makes the menu entries
    // that call this only when there is one.
    return {QStringLiteral("--replay"), QStringLiteral("--"), _project->projectFile(), participant};
}

void ViewerPerspective::saveClicked()
{
    QString error;
    if (!save(&error)) {
        QMessageBox::critical(_mainWindow, tr("Save failed"), error);
        return;
    }
    // save() succeeds only with a project that has an archive file, so the path can be shown
    // without another check.
    _mainWindow->statusBar()->showMessage(tr("Saved %1").arg(QDir::toNativeSeparators(_project->projectFile())), 5000);
}

} // namespace kvo
