#include "ViewerPerspective.h"

#include "DataSet.h"
#include "Graph.h"
#include "Interactor.h"
#include "KorvoProject.h"
#include "PluginLister.h"
#include "PluginProgress.h"
#include "View.h"

#include <QAction>
#include <QDir>
#include <QFileDevice>
#include <QGraphicsView>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

namespace kvo {

namespace {

const QString VIEWS_FOLDER = QStringLiteral("/views/");
const QString GRAPHS_FOLDER = QStringLiteral("/graphs/");
const char* const INTERACTOR_NAMES[] = {"InteractorNavigation", "InteractorRectangleZoom", "InteractorSelection"};

class ViewerPerspectiveFactory : public FactoryInterface {
public:
    ViewerPerspectiveFactory() { PluginLister::registerPlugin(this); }
    ~ViewerPerspectiveFactory() override { PluginLister::removePlugin(this); }
    Plugin* createPluginObject(PluginContext* context) override { return new ViewerPerspective(context); }
};

ViewerPerspectiveFactory factory;

QString viewFile(const QString& folder)
{
    return VIEWS_FOLDER + folder + QStringLiteral("/view.xml");
}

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
    for (SavedView& saved : _views)
        delete saved.view;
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
    _toolBar->addSeparator();
    createInteractors();

    _tabs = new QTabWidget;
    _tabs->setObjectName(QStringLiteral("viewTabs"));
    _tabs->setDocumentMode(true);
    loadViews();
    if (_views.isEmpty()) {
        auto* empty = new QLabel(tr("This project has no saved view (no folder under %1).").arg(VIEWS_FOLDER));
        empty->setAlignment(Qt::AlignCenter);
        _tabs->addTab(empty, tr("No view"));
    }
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
        if (!interactor) {
            qWarning("ViewerPerspective: no interactor plug-in %s", name);
            continue;
        }
        _interactors << interactor;
        _toolBar->addAction(interactor->action());
    }
}

void ViewerPerspective::loadViews()
{
    const QStringList folders = _project->entryList(VIEWS_FOLDER, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (int number = 0; number < folders.size(); ++number) {
        SavedView saved;
        saved.folder = folders.at(number);
        if (!openView(saved))
            qWarning("ViewerPerspective: view %d: %s", number, qPrintable(saved.error));
        _views << saved;
        addTab(saved, number);
    }
}

bool ViewerPerspective::openView(SavedView& saved)
{
    const QString path = viewFile(saved.folder);
    std::unique_ptr<QIODevice> device(_project->fileStream(path, QIODevice::ReadOnly));
    if (!device) {
        saved.error = tr("%1 cannot be opened.").arg(path);
        return false;
    }
    QString stateText;
    QXmlStreamReader xml(device.get());
    if (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("view")) {
            saved.error = tr("%1: the document is a <%2>, not a <view>.").arg(path, xml.name().toString());
            return false;
        }
        const QXmlStreamAttributes attributes = xml.attributes();
        saved.viewName = attributes.hasAttribute(QLatin1String("name"))
            ? attributes.value(QLatin1String("name")).toString()
            : QStringLiteral("NodeLinkDiagram");
        saved.graphFolder = attributes.value(QLatin1String("root")).toString();
        const QString id = attributes.value(QLatin1String("id")).toString();
        bool idOk = true;
        saved.subGraphId = id.isEmpty() ? 0 : id.toUInt(&idOk);
        if (!idOk) {
            saved.error = tr("%1: the sub-graph id \"%2\" is not a number.").arg(path, id);
            return false;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("data"))
                stateText = xml.readElementText();
            else
                xml.skipCurrentElement();
        }
    }
    if (xml.hasError()) {
        saved.error = tr("%1, line %2: %3").arg(path).arg(xml.lineNumber()).arg(xml.errorString());
        return false;
    }
    if (saved.graphFolder.isEmpty()) {
        saved.error = tr("%1 names no graph (attribute root).").arg(path);
        return false;
    }

    DataSet state;
    std::string stateError;
    if (!stateText.trimmed().isEmpty() && !DataSet::fromString(stateText.toStdString(), state, &stateError)) {
        saved.error = tr("%1: the view's state cannot be read: %2").arg(path, QString::fromStdString(stateError));
        return false;
    }

    Graph* root = graphOf(saved.graphFolder, &saved.error);
    if (!root)
        return false;
    Graph* graph = saved.subGraphId == 0 ? root : root->getDescendantGraph(saved.subGraphId);
    if (!graph) {
        saved.error = tr("The graph %1 has no sub-graph %2 (%3).").arg(saved.graphFolder).arg(saved.subGraphId).arg(path);
        return false;
    }

    View* view = PluginLister::instance()->getPluginObject<View>(saved.viewName.toStdString());
    if (!view) {
        saved.error = tr("There is no view plug-in \"%1\" (%2).").arg(saved.viewName, path);
        return false;
    }
    view->setupUi();
    view->setGraph(graph);
    view->setState(state);
    QList<Interactor*> compatible;
    for (Interactor* interactor : qAsConst(_interactors)) {
        if (interactor->isCompatible(view->name()))
            compatible << interactor;
    }
    view->setInteractors(compatible);
    saved.view = view;
    return true;
}

Graph* ViewerPerspective::graphOf(const QString& folder, QString* error)
{
    if (Graph* graph = _graphs.value(folder))
        return graph;
    if (!isPlainFolderName(folder)) {
        *error = tr("\"%1\" is not the name of a folder under %2.").arg(folder, GRAPHS_FOLDER);
        return nullptr;
    }
    const QString path = GRAPHS_FOLDER + folder + QStringLiteral("/graph.kvo");
    const QString local = _project->toAbsolutePath(path);
    if (local.isEmpty() || !_project->exists(path)) {
        *error = tr("The project has no graph %1.").arg(path);
        return nullptr;
    }
    SimplePluginProgress progress;
    Graph* graph = loadGraph(QFile::encodeName(local).toStdString(), &progress);
    if (!graph) {
        *error = tr("The graph %1 cannot be read: %2").arg(path, QString::fromStdString(progress.getError()));
        return nullptr;
    }
    _graphs.insert(folder, graph);
    return graph;
}

void ViewerPerspective::addTab(const SavedView& saved, int number)
{
    const QString title = tr("%1: %2").arg(number).arg(saved.graphFolder.isEmpty() ? saved.folder : saved.graphFolder);
    int index;
    if (saved.view) {
        index = _tabs->addTab(saved.view->graphicsView(), title);
    } else {
        auto* label = new QLabel(tr("This view cannot be shown.\n%1").arg(saved.error));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        index = _tabs->addTab(label, title);
    }
    QString tip = tr("View folder %1%2").arg(VIEWS_FOLDER, saved.folder);
    if (saved.subGraphId != 0)
        tip += tr(", sub-graph %1").arg(saved.subGraphId);
    _tabs->setTabToolTip(index, tip);
}

int ViewerPerspective::viewCount() const
{
    return _views.size();
}

View* ViewerPerspective::view(int number) const
{
    return number >= 0 && number < _views.size() ? _views.at(number).view : nullptr;
}

QString ViewerPerspective::viewError(int number) const
{
    return number >= 0 && number < _views.size() ? _views.at(number).error : QString();
}

void ViewerPerspective::redrawPanels(bool)
{
    for (const SavedView& saved : qAsConst(_views)) {
        if (saved.view)
            saved.view->draw();
    }
}

bool ViewerPerspective::writeView(const SavedView& saved, QString* error)
{
    const QString path = viewFile(saved.folder);
    std::unique_ptr<QIODevice> device(_project->fileStream(path, QIODevice::WriteOnly | QIODevice::Truncate));
    if (!device) {
        *error = tr("%1 cannot be written in the project's working folder.").arg(path);
        return false;
    }
    QXmlStreamWriter xml(device.get());
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("view"));
    xml.writeAttribute(QStringLiteral("name"), saved.viewName);
    xml.writeAttribute(QStringLiteral("root"), saved.graphFolder);
    xml.writeAttribute(QStringLiteral("id"), QString::number(saved.subGraphId));
    xml.writeTextElement(QStringLiteral("data"), QString::fromStdString(saved.view->state().toString()));
    xml.writeEndElement();
    xml.writeEndDocument();
    auto* file = qobject_cast<QFileDevice*>(device.get());
    if (xml.hasError() || (file && !file->flush())) {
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
        for (const SavedView& saved : qAsConst(_views)) {
            // A view that could not be opened keeps its view.xml as it is.
            if (saved.view && !writeView(saved, &reason))
                break;
        }
        if (reason.isEmpty()) {
            SimplePluginProgress progress;
            if (!_project->write(_project->projectFile(), &progress))
                reason = tr("The archive %1 could not be saved: %2")
                             .arg(QDir::toNativeSeparators(_project->projectFile()),
                                  QString::fromStdString(progress.getError()));
        }
    }
    if (error)
        *error = reason;
    return reason.isEmpty();
}

void ViewerPerspective::saveClicked()
{
    QString error;
    if (!save(&error)) {
        QMessageBox::critical(_mainWindow, tr("Save failed"), error);
        return;
    }
    _mainWindow->statusBar()->showMessage(tr("Saved %1").arg(QDir::toNativeSeparators(_project->projectFile())), 5000);
}

} // namespace kvo
