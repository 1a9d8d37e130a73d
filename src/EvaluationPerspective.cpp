// Shell of the perspective: registration, start, language, project opening, loading.
#include "EvaluationPerspective.h"

#include "ui_EvaluationPerspectiveMainWindow.h"

#include "AboutFrame.h"
#include "AnalyzeDialog.h"
#include "BreakFrame.h"
#include "ConfigDialog.h"
#include "Evaluation.h"
#include "EvaluationConstants.h"
#include "EvaluationFinishedFrame.h"
#include "EvaluationStartFrame.h"
#include "Graph.h"
#include "Interactor.h"
#include "KorvoProject.h"
#include "PluginLister.h"
#include "PluginProgress.h"
#include "SafeXml.h"
#include "TrainingFrame.h"
#include "UserDialogs.h"
#include "View.h"

#include <QDomDocument>
#include <QEvent>
#include <QFile>
#include <QGraphicsView>
#include <QMainWindow>
#include <QScopedPointer>
#include <QSet>

#include <cstdlib>
#include <ctime>

EvaluationPerspectiveFactory EvaluationPerspectiveFactoryInitializer;

namespace {
// Defined after the factory, so the factory is ready when the lister first uses it. The host may
// unload the library: the lister must not keep the factory's address after that.
struct EvaluationPerspectiveRegistration {
    EvaluationPerspectiveRegistration() { kvo::PluginLister::registerPlugin(&EvaluationPerspectiveFactoryInitializer); }
    ~EvaluationPerspectiveRegistration() { kvo::PluginLister::removePlugin(&EvaluationPerspectiveFactoryInitializer); }
} registration;

// Every root graph the tables hold: those of rootIds and the roots of the views' default graphs
// (an entry that a later load did not replace may still point into an older graph).
QSet<kvo::Graph*> heldGraphs(const QMap<QString, kvo::Graph*>& rootIds,
                             const QMap<unsigned int, Triple<kvo::View*, QString, kvo::Graph*> >& views)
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

QSet<kvo::View*> heldViews(const QMap<unsigned int, Triple<kvo::View*, QString, kvo::Graph*> >& views)
{
    QSet<kvo::View*> held;
    for (const auto& entry : views)
        held.insert(entry.first);
    return held;
}
} // namespace

kvo::Plugin* EvaluationPerspectiveFactory::createPluginObject(kvo::PluginContext* context)
{
    return new EvaluationPerspective(context);
}

EvaluationPerspective::EvaluationPerspective(const kvo::PluginContext* context)
    : kvo::Perspective(context), _ui(nullptr), _aboutFrame(nullptr), _evaluationFinishedFrame(nullptr),
      _evaluationStartFrame(nullptr), _breakFrame(nullptr), _trainingFrame(nullptr), _interactorBar(nullptr),
      _evaluation(nullptr), _question(nullptr), _trainingQuestionsNumber(0), _remainingQuestionTime(0),
      _currentQuestionNumber(0), _timeOutItem(nullptr), _lastView(nullptr), _currentInteractorFrame(nullptr)
{
}

EvaluationPerspective::~EvaluationPerspective()
{
    delete _ui;
    delete _evaluation;
    delete _evaluationFinishedFrame;
    delete _evaluationStartFrame;
    delete _breakFrame;
    delete _trainingFrame;

    // The run makes its interactors children of the perspective; they go before the views, each
    // taking itself off the views it is installed on.
    qDeleteAll(findChildren<kvo::Interactor*>(QString(), Qt::FindDirectChildrenOnly));
    // Views before graphs, since a view may still show one. A view or graph held by several
    // entries is deleted once.
    qDeleteAll(heldViews(_EvalToView));
    qDeleteAll(heldGraphs(rootIds, _EvalToView));
}

bool EvaluationPerspective::eventFilter(QObject*, QEvent* event)
{
    // The run never changes the title or the training label, so retranslating is always safe.
    if (event->type() == QEvent::LanguageChange && _ui)
        _ui->retranslateUi(_mainWindow);
    return false;
}

std::string EvaluationPerspective::icon() const
{
    return std::string();
}

void EvaluationPerspective::start(kvo::PluginProgress*)
{
    srand(static_cast<unsigned int>(time(nullptr)));

    _mainWindow->installEventFilter(this);

    _ui = new Ui::EvaluationPerspectiveMainWindowData;
    _ui->setupUi(_mainWindow);

    _mainWindow->setWindowState(_mainWindow->windowState() ^ Qt::WindowMaximized);

    _evaluationStartFrame = new EvaluationStartFrame(_mainWindow);
    _ui->layout->addWidget(_evaluationStartFrame);

    connect(_evaluationStartFrame, &EvaluationStartFrame::evaluationClicked, this,
            &EvaluationPerspective::startEvaluation);
    connect(_evaluationStartFrame, &EvaluationStartFrame::ConfigClicked, this, &EvaluationPerspective::showConfig);
    connect(_evaluationStartFrame, &EvaluationStartFrame::AnalyzeClicked, this,
            &EvaluationPerspective::showAnalysis);

    if (_project && !_project->projectFile().isEmpty()) {
        _evaluationStartFrame->noFile(false);
        reloadEval();
    } else {
        connect(_evaluationStartFrame, &EvaluationStartFrame::openProject, this,
                &EvaluationPerspective::openProject);
        _evaluationStartFrame->noFile(true);
    }

    _ui->frame->hide();
    _ui->frame_3->hide();
}

void EvaluationPerspective::redrawPanels(bool)
{
}

std::string EvaluationPerspective::name() const
{
    return "Evaluation";
}

std::string EvaluationPerspective::author() const
{
    return "The Korvo Evaluation developers";
}

std::string EvaluationPerspective::date() const
{
    return "22/03/2011";
}

std::string EvaluationPerspective::info() const
{
    return "Evaluation Perspective";
}

std::string EvaluationPerspective::release() const
{
    return "1.0";
}

std::string EvaluationPerspective::korvoRelease() const
{
    return "4.5";
}

std::string EvaluationPerspective::group() const
{
    return std::string();
}

void EvaluationPerspective::reloadEval()
{
    using namespace EvaluationConstants;

    delete _evaluation;
    _evaluation = nullptr;

    if (!_project->exists(EVALUATION_XMLFILE)) {
        _aboutFrame = new AboutFrame(_project, _mainWindow);
        _ui->layout->addWidget(_aboutFrame);
        if (_evaluationStartFrame)
            _evaluationStartFrame->hide();
        connect(_aboutFrame, &AboutFrame::XMLadded, this, &EvaluationPerspective::XMLadded);
        return;
    }

    QFile evaluationFile(_project->toAbsolutePath(EVALUATION_XMLFILE));
    _evaluation = new Evaluation(evaluationFile, _mainWindow);

    if (_evaluationStartFrame)
        _evaluationStartFrame->XMLValid(_evaluation->isValid());

    const QSet<kvo::View*> viewsBefore = heldViews(_EvalToView);
    const QSet<kvo::Graph*> graphsBefore = heldGraphs(rootIds, _EvalToView);

    const QDir::Filters subFolders = QDir::Dirs | QDir::NoDot | QDir::NoDotDot;
    const QStringList graphFolders = _project->entryList(GRAPHS_PATH, subFolders, QDir::Name);
    for (const QString& entry : graphFolders) {
        const QString file = GRAPHS_PATH + entry + QStringLiteral("/graph.kvo");
        if (!_project->exists(file))
            continue;
        kvo::Graph* graph = kvo::loadGraph(_project->toAbsolutePath(file).toUtf8().toStdString());
        if (!graph) {
            UserDialogs::critical(_mainWindow, tr("Cannnot open korvo graph"),
                                  QStringLiteral("Cannot open ") + file +
                                      QStringLiteral(" in the kvox file\n\nExiting..."));
            std::exit(1);
        }
        rootIds.insert(entry, graph);
    }

    unsigned int i = 0;
    const QStringList viewFolders = _project->entryList(VIEWS_PATH, subFolders, QDir::Name);
    for (const QString& entry : viewFolders) {
        // Missing, unreadable and malformed descriptions all read as an empty document, which
        // names no view plug-in.
        QDomDocument document;
        QScopedPointer<QIODevice> device(
            _project->fileStream(VIEWS_PATH + entry + QStringLiteral("/view.xml"), QIODevice::ReadWrite));
        if (device) {
            SafeXml::readDocument(device.data(), &document);
            device->close();
        }
        device.reset();

        const QDomElement description = document.documentElement();
        const QString name = description.attribute(QStringLiteral("name"));
        const QString root = description.attribute(QStringLiteral("root"));
        const QString id = description.attribute(QStringLiteral("id"));
        QString state;
        for (QDomNode child = description.firstChild(); !child.isNull(); child = child.nextSibling()) {
            if (child.isElement() && child.toElement().tagName() == QStringLiteral("data")) {
                state = child.toElement().text();
                break;
            }
        }

        kvo::View* view = kvo::PluginLister::instance()->getPluginObject<kvo::View>(name.toUtf8().toStdString());
        if (!view) {
            UserDialogs::critical(_mainWindow, QStringLiteral("Error!!!"),
                                  QStringLiteral("Cannot load view ") + name + QStringLiteral(". Exiting..."));
            std::exit(1);
        }
        view->setupUi();
        _ui->layout->addWidget(view->graphicsView());
        view->graphicsView()->hide();

        // A view without its graph could never be shown: refuse the study now rather than
        // in the middle of a participant's run.
        kvo::Graph* rootGraph = rootIds.value(root);
        if (!rootGraph) {
            UserDialogs::critical(_mainWindow, QStringLiteral("Error!!!"),
                                  QStringLiteral("Cannot load view ") + VIEWS_PATH + entry +
                                      QStringLiteral(": it shows the graph \"") + root +
                                      QStringLiteral("\", which is not in ") + GRAPHS_PATH +
                                      QStringLiteral(". Exiting..."));
            std::exit(1);
        }
        kvo::Graph* defaultGraph = rootGraph->getSubGraph(id.toUInt());
        if (!defaultGraph)
            defaultGraph = rootGraph;

        _EvalToView.insert(i, Triple<kvo::View*, QString, kvo::Graph*>(view, state, defaultGraph));
        ++i;
    }

    // The objects of an earlier load that no entry holds any more are released now; an
    // entry that this load did not replace keeps its view and graph.
    const QSet<kvo::View*> replacedViews = viewsBefore - heldViews(_EvalToView);
    for (kvo::View* view : replacedViews) {
        if (view == _lastView)
            _lastView = nullptr;
        _ui->layout->removeWidget(view->graphicsView());
        delete view;
    }
    qDeleteAll(graphsBefore - heldGraphs(rootIds, _EvalToView));
}

void EvaluationPerspective::close(int status)
{
    std::exit(status);
}

void EvaluationPerspective::openProject()
{
    kvo::SimplePluginProgress progress;
    const QString path = UserDialogs::getOpenFileName(_mainWindow, tr("kvox file dialog chooser"), QString(),
                                                      tr("kvox Files (*.kvox)"));
    kvo::KorvoProject* project = kvo::KorvoProject::openProject(path, &progress);
    if (project->isValid()) {
        delete _project;
        _project = project;
        _evaluationStartFrame->noFile(false);
        reloadEval();
    } else {
        delete project;
        UserDialogs::critical(_mainWindow, tr("Cannnot open kvox file"),
                              tr("Cannot open ") + path + QStringLiteral(": \n") +
                                  QString::fromStdString(progress.getError()));
    }
}

void EvaluationPerspective::XMLadded()
{
    AboutFrame* notedFrame = _aboutFrame;
    if (!notedFrame)
        return;
    reloadEval();
    if (_evaluation) {
        _evaluationStartFrame->show();
        _aboutFrame = nullptr;
    }
    // When the file is still missing, reloadEval() has already put a fresh frame in place. The
    // noted frame is the sender of the signal being delivered: it goes once control is back in
    // the event loop.
    _ui->layout->removeWidget(notedFrame);
    notedFrame->hide();
    notedFrame->deleteLater();
}

// Administration dialogs.
void EvaluationPerspective::showConfig()
{
    // Built anew for each opening, so it always speaks the current interface language.
    ConfigDialog dialog(_project, _mainWindow);
    connect(&dialog, &ConfigDialog::XMLChanged, this, &EvaluationPerspective::reloadEval);
    if (_project->isDir(EvaluationConstants::RESULTS_PATH))
        dialog.ResetResultsEnabled(true);
    dialog.exec();
}

void EvaluationPerspective::showAnalysis()
{
    AnalyzeDialog dialog(_project, _mainWindow);
    dialog.exec();
}
