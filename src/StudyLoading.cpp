#include "StudyLoading.h"

#include "DataSet.h"
#include "EvaluationConstants.h"
#include "GraphLoadTask.h"
#include "UserDialogs.h"

#include <Graph.h>
#include <KorvoProject.h>
#include <PluginLister.h>
#include <PythonInterpreter.h>
#include <SavedView.h>
#include <View.h>

#include <QBoxLayout>
#include <QDir>
#include <QEventLoop>
#include <QGraphicsView>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QScopedPointer>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace StudyLoading {

namespace {
const QDir::Filters SUB_FOLDERS = QDir::Dirs | QDir::NoDot | QDir::NoDotDot;

// Loads shorter than this show no bar: it would only flicker.
constexpr int PROGRESS_DELAY_MS = 200;
// Nor do studies this small, whatever the machine's load.
constexpr unsigned long long PROGRESS_MIN_BYTES = 8ull << 20;

// The graphs are read on a worker thread while this one keeps painting (the window, the bar
// over it) and serving timers; input waits, so that nothing can start on a half-loaded study.
std::vector<kvo::Graph*> loadOffThread(const std::vector<std::string>& paths, QWidget* parent)
{
    GraphLoadTask task(paths);
    QEventLoop loop;
    QObject::connect(&task, &GraphLoadTask::finished, &loop, &QEventLoop::quit);

    QPointer<QProgressBar> bar;
    QTimer showBar;
    showBar.setSingleShot(true);
    if (parent && task.totalBytes() >= PROGRESS_MIN_BYTES) {
        QObject::connect(&showBar, &QTimer::timeout, [&] {
            QWidget* window = parent->window();
            // Over the window when it is on screen; before the host has shown it (a study
            // opened at start), in a small window of its own, so that the half-made main window
            // stays hidden.
            const bool over = window->isVisible();
            bar = new QProgressBar(over ? window : nullptr);
            bar->setObjectName(QStringLiteral("loadProgress"));
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(true);
            const QRect area = over ? window->rect() : window->screen()->availableGeometry();
            const QSize size(std::min(480, std::max(area.width() - 40, 120)), bar->sizeHint().height());
            bar->setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
            if (!over)
                bar->setWindowTitle(window->windowTitle());
            bar->show();
            bar->raise();
        });
        QObject::connect(&task, &GraphLoadTask::progress, [&](int percent) {
            if (bar)
                bar->setValue(percent);
        });
        showBar.start(PROGRESS_DELAY_MS);
    }
    task.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop also ends when the application is told to quit: the graphs are waited for.
    task.wait();
    delete bar;
    return task.takeGraphs();
}
}

QSet<kvo::Graph*> heldGraphs(const GraphTable& rootIds, const ViewTable& views)
{
    QSet<kvo::Graph*> graphs;
    for (kvo::Graph* graph : rootIds)
        graphs.insert(graph);
    for (const auto& entry : views) {
        if (entry.third)
            graphs.insert(entry.third->getRoot());
    }
    return graphs;
}

QSet<kvo::View*> heldViews(const ViewTable& views)
{
    QSet<kvo::View*> held;
    for (const auto& entry : views)
        held.insert(entry.first);
    return held;
}

void loadGraphs(kvo::KorvoProject* project, GraphTable& rootIds, QWidget* parent)
{
    using namespace EvaluationConstants;
    // Check scripts' worker starts now, able to read the study's scripts, and gets ready while
    // the graphs load.
    if (!project->entryList(PYTHON_PATH, QDir::Files).isEmpty())
        kvo::PythonInterpreter::getInstance()->setScriptFolder(project->toAbsolutePath(PYTHON_PATH));
    const QStringList graphFolders = project->entryList(GRAPHS_PATH, SUB_FOLDERS, QDir::Name);
    QStringList entries, files;
    std::vector<std::string> paths;
    for (const QString& entry : graphFolders) {
        const QString file = GRAPHS_PATH + entry + QStringLiteral("/graph.kvo");
        if (!project->exists(file))
            continue;
        entries << entry;
        files << file;
        paths.push_back(project->toAbsolutePath(file).toUtf8().toStdString());
    }
    // All at once on the machine's cores, off this thread; the first graph in folder order that
    // cannot be loaded is the one reported.
    const std::vector<kvo::Graph*> graphs = loadOffThread(paths, parent);
    for (int k = 0; k < entries.size(); ++k) {
        if (!graphs[std::size_t(k)]) {
            std::for_each(graphs.begin() + k, graphs.end(), [](kvo::Graph* graph) { delete graph; });
            UserDialogs::critical(parent, EvaluationPerspective::tr("Cannnot open korvo graph"),
                                  QStringLiteral("Cannot open ") + files.at(k) +
                                      QStringLiteral(" in the kvox file\n\nExiting..."));
            std::exit(1);
        }
        rootIds.insert(entries.at(k), graphs[std::size_t(k)]);
    }
}

kvo::SavedView readViewDescription(kvo::KorvoProject* project, const QString& folder)
{
    kvo::SavedView view;
    QScopedPointer<QIODevice> device(
        project->fileStream(EvaluationConstants::VIEWS_PATH + folder + QStringLiteral("/view.xml"), QIODevice::ReadWrite));
    if (device) {
        kvo::readSavedView(device.data(), &view);
        device->close();
    }
    return view;
}

void loadViews(kvo::KorvoProject* project, const GraphTable& rootIds, ViewTable& views, QWidget* parent)
{
    using namespace EvaluationConstants;
    unsigned int i = 0;
    const QStringList viewFolders = project->entryList(VIEWS_PATH, SUB_FOLDERS, QDir::Name);
    for (const QString& entry : viewFolders) {
        // An empty description names no view plug-in.
        const kvo::SavedView description = readViewDescription(project, entry);

        kvo::View* view =
            kvo::PluginLister::instance()->getPluginObject<kvo::View>(description.name.toUtf8().toStdString());
        if (!view) {
            UserDialogs::critical(parent, QStringLiteral("Error!!!"),
                                  QStringLiteral("Cannot load view ") + description.name + QStringLiteral(". Exiting..."));
            std::exit(1);
        }
        // A view without its graph could never be shown: refuse the study now rather than
        // in the middle of a participant's run.
        kvo::Graph* rootGraph = rootIds.value(description.root);
        if (!rootGraph) {
            UserDialogs::critical(parent, QStringLiteral("Error!!!"),
                                  QStringLiteral("Cannot load view ") + VIEWS_PATH + entry +
                                      QStringLiteral(": it shows the graph \"") + description.root +
                                      QStringLiteral("\", which is not in ") + GRAPHS_PATH +
                                      QStringLiteral(". Exiting..."));
            std::exit(1);
        }
        kvo::Graph* defaultGraph = rootGraph->getSubGraph(description.subGraphId());
        if (!defaultGraph)
            defaultGraph = rootGraph;

        // A copy of its own: the text read shares the memory of the description's tree.
        const QString state(description.state.unicode(), description.state.size());
        views.insert(i, Triple<kvo::View*, QString, kvo::Graph*>(view, state, defaultGraph));
        ++i;
    }
    // Check scripts run on the views' graphs: their worker receives them now, in the background.
    if (!project->entryList(PYTHON_PATH, QDir::Files).isEmpty())
        kvo::PythonInterpreter::getInstance()->prepareGraphs(heldGraphs(GraphTable(), views).values());
}

QGraphicsView* placeView(kvo::View* view, QBoxLayout* layout)
{
    if (!view->graphicsView()) {
        view->setupUi();
        if (QGraphicsView* widget = view->graphicsView()) {
            widget->hide();
            layout->addWidget(widget);
        }
    }
    return view->graphicsView();
}

void releaseReplaced(const QSet<kvo::View*>& viewsBefore, const QSet<kvo::Graph*>& graphsBefore,
                     const GraphTable& rootIds, const ViewTable& views, QBoxLayout* layout, kvo::View** lastView)
{
    const QSet<kvo::View*> replacedViews = viewsBefore - heldViews(views);
    for (kvo::View* view : replacedViews) {
        if (view == *lastView)
            *lastView = nullptr;
        if (view->graphicsView())
            layout->removeWidget(view->graphicsView());
        delete view;
    }
    qDeleteAll(graphsBefore - heldGraphs(rootIds, views));
}

kvo::DataSet questionViewState(const QString& savedState, const QStringList& parameters)
{
    // UTF-8, as it was read: an 8-bit conversion would break every non-Latin-1 text in it.
    kvo::DataSet state;
    std::istringstream saved(savedState.toUtf8().toStdString());
    kvo::DataSet::read(saved, state);
    for (const QString& parameter : parameters) {
        const QStringList parts = parameter.split(QLatin1Char('='), Qt::KeepEmptyParts);
        if (parts.size() < 2)
            continue; // no value to set
        state.setData(parts.at(0).toUtf8().toStdString(), parts.at(1).toUtf8().toStdString());
    }
    return state;
}

} // namespace StudyLoading
