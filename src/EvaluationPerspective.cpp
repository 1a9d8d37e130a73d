// The evaluation perspective: registration, start, languages, project opening, study loading,
// the participant's run and the presentation of each question.
#include "EvaluationPerspective.h"

#include "ui_EvaluationPerspectiveMainWindow.h"

#include "AboutFrame.h"
#include "AnalyzeDialog.h"
#include "BreakFrame.h"
#include "ConfigDialog.h"
#include "DataSet.h"
#include "Evaluation.h"
#include "EvaluationConstants.h"
#include "EvaluationFinishedFrame.h"
#include "EvaluationStartFrame.h"
#include "Graph.h"
#include "Interactor.h"
#include "KorvoProject.h"
#include "PluginLister.h"
#include "PluginProgress.h"
#include "Question.h"
#include "SavedView.h"
#include "TimeOutWidget.h"
#include "TrainingFrame.h"
#include "UserDialogs.h"
#include "View.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QRadioButton>
#include <QSaveFile>
#include <QScopedPointer>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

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
    QStringList entries, files;
    std::vector<std::string> paths;
    for (const QString& entry : graphFolders) {
        const QString file = GRAPHS_PATH + entry + QStringLiteral("/graph.kvo");
        if (!_project->exists(file))
            continue;
        entries << entry;
        files << file;
        paths.push_back(_project->toAbsolutePath(file).toUtf8().toStdString());
    }
    // All at once on the machine's cores; the first graph in folder order that cannot be loaded
    // is the one reported.
    const std::vector<kvo::Graph*> graphs = kvo::loadGraphs(paths);
    for (int k = 0; k < entries.size(); ++k) {
        if (!graphs[std::size_t(k)]) {
            std::for_each(graphs.begin() + k, graphs.end(), [](kvo::Graph* graph) { delete graph; });
            UserDialogs::critical(_mainWindow, tr("Cannnot open korvo graph"),
                                  QStringLiteral("Cannot open ") + files.at(k) +
                                      QStringLiteral(" in the kvox file\n\nExiting..."));
            std::exit(1);
        }
        rootIds.insert(entries.at(k), graphs[std::size_t(k)]);
    }

    unsigned int i = 0;
    const QStringList viewFolders = _project->entryList(VIEWS_PATH, subFolders, QDir::Name);
    for (const QString& entry : viewFolders) {
        // Missing, unreadable and malformed descriptions all read as an empty document, which
        // names no view plug-in.
        kvo::SavedView saved;
        QScopedPointer<QIODevice> device(
            _project->fileStream(VIEWS_PATH + entry + QStringLiteral("/view.xml"), QIODevice::ReadWrite));
        if (device) {
            kvo::readSavedView(device.data(), &saved);
            device->close();
        }
        device.reset();
        const QString& name = saved.name;
        const QString& root = saved.root;
        const QString& state = saved.state;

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
        kvo::Graph* defaultGraph = rootGraph->getSubGraph(saved.subGraphId());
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

// The participant's run and the presentation of each question.

namespace {

// Longest file name the usual file systems accept, in bytes.
const int MaxFileNameBytes = 255;

QString resultsFileName(const QString& userName)
{
    return EvaluationConstants::RESULTS_PREFIX + userName + QStringLiteral(".csv");
}

// A name must give a results file that stays in the results folder and can be created there.
bool isUsableUserName(const QString& userName)
{
    for (const QChar c : userName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return resultsFileName(userName).toUtf8().size() <= MaxFileNameBytes;
}

void setTextColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(colour, Qt::SolidPattern));
    label->setPalette(palette);
}

QColor countdownColour(unsigned int seconds)
{
    return (seconds % 2) ? QColor(255, 127, 0, 255) : QColor(Qt::black);
}

[[noreturn]] void fatal(QWidget* parent, const QString& title, const QString& text)
{
    UserDialogs::critical(parent, title, text);
    exit(1);
}

// Writes text into the project file at path; false with the reason when any part fails.
bool writeProjectText(kvo::KorvoProject* project, const QString& path, const QString& text, QString* reason)
{
    QIODevice* device = project->fileStream(path, QIODevice::ReadWrite | QIODevice::Truncate);
    if (!device) {
        *reason = EvaluationPerspective::tr("%1 cannot be created in the kvox file").arg(path);
        return false;
    }
    QTextStream stream(device);
    stream << text;
    stream.flush();
    bool ok = stream.status() == QTextStream::Ok;
    auto* file = qobject_cast<QFileDevice*>(device);
    if (file && (!file->flush() || file->error() != QFileDevice::NoError)) {
        ok = false;
        *reason = file->errorString();
    }
    if (!ok && reason->isEmpty())
        *reason = EvaluationPerspective::tr("%1 cannot be written in the kvox file").arg(path);
    device->close();
    delete device;
    return ok;
}

// Keeps text in a new file of folder (made when create is set), never replacing one; the path
// written, or empty.
QString keepTextInFolder(const QString& folder, bool create, const QString& fileName, const QString& text)
{
    if (folder.isEmpty() || !(create ? QDir().mkpath(folder) : QFileInfo(folder).isDir()))
        return QString();
    const QFileInfo name(fileName);
    QString path = QDir(folder).filePath(fileName);
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(folder).filePath(QStringLiteral("%1-%2.%3").arg(name.completeBaseName()).arg(n).arg(name.suffix()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    QTextStream stream(&file);
    stream << text;
    stream.flush();
    if (stream.status() != QTextStream::Ok || !file.commit())
        return QString();
    return path;
}

// Writes the results file into the project and saves the archive. When either fails, the
// results are kept in a file outside and the experimenter is told where.
void saveResults(Evaluation* evaluation, kvo::KorvoProject* project, QWidget* parent)
{
    const QString name = evaluation->getCandidateName();
    const QString text = evaluation->exportAnswers();
    const QString path = EvaluationConstants::RESULTS_PATH + resultsFileName(name);
    const QString archive = project->projectFile();

    QString reason;
    if (!project->exists(EvaluationConstants::RESULTS_PATH))
        project->mkpath(EvaluationConstants::RESULTS_PATH);
    bool saved = writeProjectText(project, path, text, &reason);
    if (saved) {
        kvo::SimplePluginProgress progress;
        saved = project->write(archive, &progress);
        if (!saved) {
            reason = QString::fromStdString(progress.getError());
            if (reason.isEmpty())
                reason = EvaluationPerspective::tr("the kvox file cannot be written");
        }
    }
    if (saved)
        return;

    // The participant cannot take the run again: never let the results go.
    QString kept;
    if (!archive.isEmpty())
        kept = keepTextInFolder(QFileInfo(archive).absolutePath(), false, resultsFileName(name), text);
    if (kept.isEmpty())
        kept = keepTextInFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), true,
                                resultsFileName(name), text);
    const QString where = archive.isEmpty() ? EvaluationPerspective::tr("the kvox file") : archive;
    QString message = EvaluationPerspective::tr("The results of %1 could not be saved in %2:\n%3\n\n").arg(name, where, reason);
    if (!kept.isEmpty())
        message += EvaluationPerspective::tr("They were kept in %1").arg(QDir::toNativeSeparators(kept));
    else
        message += EvaluationPerspective::tr("They could not be kept in a file either. Here they are:\n\n%1").arg(text);
    UserDialogs::critical(parent, EvaluationPerspective::tr("Results not saved"), message);
}

// Shows interactor as the active one in the frame at the head of the interactor bar.
void showCurrentInteractor(QFrame* frame, kvo::Interactor* interactor)
{
    // Deleting a layout leaves its widgets: the frame must hold the active button alone.
    delete frame->layout();
    qDeleteAll(frame->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly));
    auto* current = new QToolButton;
    current->setDefaultAction(interactor->action());
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 10, 0);
    layout->addWidget(current);
}

// Destroys interactors that the perspective created. No view may keep one installed or
// active: each view they are on first gets the rest of its list (usually none).
void releaseInteractors(const QList<kvo::Interactor*>& interactors, QMap<QToolButton*, kvo::Interactor*>& buttons)
{
    const QSet<kvo::Interactor*> released(interactors.begin(), interactors.end());
    QSet<kvo::View*> views;
    for (kvo::Interactor* interactor : released) {
        const QList<kvo::View*> installedOn = interactor->views();
        for (kvo::View* view : installedOn)
            views.insert(view);
    }
    for (kvo::View* view : qAsConst(views)) {
        QList<kvo::Interactor*> kept = view->interactors();
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [&](kvo::Interactor* interactor) { return released.contains(interactor); }),
                   kept.end());
        view->setInteractors(kept);
    }
    for (auto it = buttons.begin(); it != buttons.end();) {
        if (released.contains(it.value()))
            it = buttons.erase(it);
        else
            ++it;
    }
    qDeleteAll(released);
}

} // namespace

void EvaluationPerspective::startEvaluation()
{
    const QString taken = tr("Username already used. Please choose another name.");
    QString name;
    while (name.isEmpty()) {
        bool ok = false;
        name = UserDialogs::getText(_mainWindow, tr("Username"), tr("Username:"), &ok,
                                    Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        if (!ok || name.isEmpty() || !isUsableUserName(name)) {
            name.clear();
            continue;
        }
        const QString fileName = resultsFileName(name);
        const QStringList results = _project->entryList(EvaluationConstants::RESULTS_PATH);
        for (const QString& entry : results) {
            if (entry.compare(fileName, Qt::CaseInsensitive) == 0) {
                name.clear();
                UserDialogs::information(_mainWindow, tr("Not a valid username"), taken);
                break;
            }
        }
    }

    if (_evaluationStartFrame) {
        _evaluationStartFrame->hide();
        delete _evaluationStartFrame;
        _evaluationStartFrame = nullptr;
    }

    _evaluation->setCandidateName(name);
    connect(_ui->applyButton, &QToolButton::clicked, this, &EvaluationPerspective::checkAndDisplayBreak);
    _trainingQuestionsNumber = _evaluation->trainingQuestionsNumber();

    _trainingFrame = new TrainingFrame(_mainWindow);
    _trainingFrame->showEvaluation(false);
    _ui->layout->addWidget(_trainingFrame);
    connect(_trainingFrame, &ClickableFrame::clicked, this, &EvaluationPerspective::loadBeforeNextQuestion);
}

void EvaluationPerspective::checkAndDisplayBreak()
{
    _timer.stop();
    if (_timeOutItem) {
        delete _timeOutItem;
        _timeOutItem = nullptr;
    }

    // breakevery and breaktime of 0 or less mean no breaks.
    const int every = int(_evaluation->breakEvery());
    const int length = int(_evaluation->breakTime());
    const bool breakDue = every > 0 && length > 0
        && (_currentQuestionNumber - _evaluation->trainingQuestionsNumber()) % unsigned(every) == 0
        && _evaluation->haveNextQuestion() && _question && !_question->isTraining();
    if (!breakDue) {
        loadBeforeNextQuestion();
        return;
    }

    if (_lastView)
        _lastView->graphicsView()->hide();
    _ui->frame->hide();
    _ui->frame_3->hide();
    if (!_breakFrame) {
        _breakFrame = new BreakFrame(_mainWindow);
        _ui->layout->addWidget(_breakFrame);
        connect(_breakFrame, &BreakFrame::BreakFinished, this, &EvaluationPerspective::endBreak);
    }
    _breakFrame->setBreakTime(unsigned(length));
    _breakFrame->show();
}

void EvaluationPerspective::loadBeforeNextQuestion()
{
    // isHidden rather than isVisible: the frame counts as shown even before the window is.
    const bool introShown = _trainingFrame && !_trainingFrame->isHidden();
    if (_evaluation->numberOfQuestionsAnswered() != 0 && !introShown) {
        const unsigned int time = unsigned(_ui->timeLabel->text().toInt());
        _evaluation->storeAnswer(time, _answerButtons, _project, _lastView);
        if (_lastView) {
            if (kvo::Graph* graph = _lastView->graph())
                graph->pop();
            _lastView->graphicsView()->hide();
        }
    }
    if (introShown)
        _trainingFrame->hide();

    _ui->frame->show();
    _ui->frame_3->show();

    if (_trainingQuestionsNumber == 0) {
        _trainingQuestionsNumber = 4294967295u;
        if (_lastView)
            _lastView->graphicsView()->hide();
        _ui->frame->hide();
        _ui->frame_3->hide();
        _ui->training->hide();
        _trainingFrame->showEvaluation(true);
        _trainingFrame->show();
        connect(&_timer, &QTimer::timeout, this, &EvaluationPerspective::updateTimeLabel, Qt::UniqueConnection);
        return;
    }
    --_trainingQuestionsNumber;
    ++_currentQuestionNumber;

    if (_evaluation->haveNextQuestion()) {
        _question = _evaluation->getNextQuestion();
        qDeleteAll(_answerButtons);
        _answerButtons.clear();
        for (const QString& answer : _question->getAnswers()) {
            auto* button = new QRadioButton(answer);
            button->setEnabled(false);
            _ui->answerLayout->addWidget(button);
            _answerButtons.append(button);
            connect(button, &QRadioButton::clicked, _ui->applyButton, &QToolButton::setEnabled);
        }
        if (_question->isTraining()) {
            _ui->timeLabel->hide();
        } else {
            _ui->timeLabel->setVisible(_evaluation->showTimeLabel());
            _remainingQuestionTime = unsigned(_question->TimeToAnswer());
            _ui->timeLabel->setText(QString::number(_remainingQuestionTime));
        }
        _ui->applyButton->setEnabled(false);
        _ui->question->setText(_question->text());
        loadNextQuestion();
        return;
    }

    saveResults(_evaluation, _project, _mainWindow);
    _evaluationFinishedFrame = new EvaluationFinishedFrame(_mainWindow);
    _ui->layout->addWidget(_evaluationFinishedFrame);
    _ui->frame->hide();
    _ui->frame_3->hide();
    connect(_evaluationFinishedFrame, &ClickableFrame::clicked, this, [this] { close(); });
}

void EvaluationPerspective::endBreak()
{
    _breakFrame->hide();
    loadBeforeNextQuestion();
}

void EvaluationPerspective::updateTimeLabel()
{
    unsigned int r = _remainingQuestionTime;
    if (r == 0) {
        _timer.stop();
        auto* overlay = new TimeOutWidget(nullptr);
        connect(overlay, &TimeOutWidget::timeout, this, &EvaluationPerspective::checkAndDisplayBreak);
        _question->setTimeout(true);
        QGraphicsScene* scene = _lastView ? _lastView->graphicsView()->scene() : nullptr;
        if (!scene) {
            // Nowhere to show the overlay: move on as its end would.
            delete overlay;
            checkAndDisplayBreak();
            return;
        }
        _timeOutItem = scene->addWidget(overlay);
        const QRectF rect = scene->sceneRect();
        _timeOutItem->setPos(rect.width() / 2 - 135, rect.height() / 2 - 40);
        _ui->applyButton->setEnabled(false);
        return;
    }
    if (!_question->isTraining()) {
        --r;
        _remainingQuestionTime = r;
    }
    if (r <= 5)
        _ui->timeLabel->show();
    if (r <= 10)
        setTextColour(_ui->timeLabel, countdownColour(r));
    _ui->timeLabel->setText(QString::number(r));
}

void EvaluationPerspective::loadNextQuestion()
{
    if (_interactorBar)
        _interactorBar->hide();

    const auto entry = _EvalToView.constFind(_question->viewId());
    if (entry == _EvalToView.constEnd() || !entry->first) {
        fatal(_mainWindow, tr("Problem when loading a view"),
              tr("No view ") + QString::number(_question->viewId()) + tr(" for question ")
                  + QString::number(_question->getId()) + tr(". Cannnot continue\n\nExiting..."));
    }
    kvo::View* view = entry->first;

    kvo::Graph* graph = _question->getGraph().isEmpty() ? entry->third : rootIds.value(_question->getGraph(), nullptr);
    view->setGraph(graph);
    if (!view->graph()) {
        fatal(_mainWindow, tr("Problem when loading a graph"),
              tr("Graph not found for question ") + QString::number(_question->getId())
                  + tr(". Cannnot continue\n\nExiting..."));
    }
    view->graph()->push();

    // UTF-8, as it was read: an 8-bit conversion would break every non-Latin-1 text in it.
    kvo::DataSet state;
    std::istringstream savedState(entry->second.toUtf8().toStdString());
    kvo::DataSet::read(savedState, state);
    for (const QString& parameter : _question->getViewParameters()) {
        const QStringList parts = parameter.split(QLatin1Char('='), Qt::KeepEmptyParts);
        if (parts.size() < 2)
            continue; // no value to set
        state.setData(parts.at(0).toUtf8().toStdString(), parts.at(1).toUtf8().toStdString());
    }
    view->setState(state);
    view->graphicsView()->show();
    _lastView = view;

    static kvo::PluginContext emptyContext;
    QList<kvo::Interactor*> interactors;
    const std::string viewName = view->name();
    for (const QString& name : _question->getInteractorNames()) {
        auto* interactor = kvo::PluginLister::instance()->getPluginObject<kvo::Interactor>(
            name.toUtf8().toStdString(), &emptyContext);
        if (!interactor) {
            fatal(_mainWindow, tr("Cannnot find interactor plugin"),
                  tr("Cannot find an interactor plugin called ") + name + tr("\n\nExiting..."));
        }
        interactor->setParent(this);
        if (!interactor->isCompatible(viewName)) {
            fatal(_mainWindow, tr("Interactor not compatible with view"),
                  tr("Interactor ") + name + tr(" is not compatible with ") + QString::fromStdString(viewName)
                      + tr("\n\nExiting..."));
        }
        interactors.append(interactor);
    }
    if (!interactors.isEmpty()) {
        // Those this view had from an earlier question serve nowhere else: replace, then release.
        QList<kvo::Interactor*> previous = view->interactors();
        previous.erase(std::remove_if(previous.begin(), previous.end(),
                                      [this](kvo::Interactor* interactor) { return interactor->parent() != this; }),
                       previous.end());
        view->setInteractors(interactors);
        view->setCurrentInteractor(interactors.first());
        releaseInteractors(previous, _interactorButtonToInteractor);
    }

    if (_question->interactorVisible()) {
        auto* bar = new QWidget;
        auto* barLayout = new QHBoxLayout(bar);
        barLayout->setContentsMargins(0, 0, 0, 0);
        barLayout->setSpacing(0);
        auto* proxy = new QGraphicsProxyWidget;
        // The previous bar is hidden for good: its buttons would stand for released interactors.
        if (_interactorBar) {
            if (QGraphicsProxyWidget* oldProxy = _interactorBar->graphicsProxyWidget())
                delete oldProxy;
            else
                delete _interactorBar;
        }
        _interactorBar = bar;

        _currentInteractorFrame = new QFrame;
        _currentInteractorFrame->setContentsMargins(0, 0, 0, 0);
        barLayout->addWidget(_currentInteractorFrame);

        releaseInteractors(_interactorButtonToInteractor.values(), _interactorButtonToInteractor);
        _interactorButtonToInteractor.clear();

        for (kvo::Interactor* interactor : interactors) {
            auto* button = new QToolButton;
            button->setDefaultAction(interactor->action());
            connect(button, &QToolButton::clicked, this, &EvaluationPerspective::interactorClicked);
            _interactorButtonToInteractor.insert(button, interactor);
            barLayout->addWidget(button);
            if (interactor == interactors.first())
                showCurrentInteractor(_currentInteractorFrame, interactor);
        }
        // Embedded once built: buttons added to a bar already in the scene would only show an
        // event later, after the question's first frame.
        bar->adjustSize();
        proxy->setWidget(bar);
        if (QGraphicsScene* scene = view->graphicsView()->scene()) {
            scene->addItem(proxy);
            proxy->setPos(5, 5);
        } else {
            qWarning("EvaluationPerspective::loadNextQuestion: view %s has no scene for the interactor bar",
                     viewName.c_str());
        }
    }

    if (!_question->isStandard()) {
        _ui->applyButton->setEnabled(true);
    } else {
        for (QRadioButton* button : qAsConst(_answerButtons))
            button->setEnabled(true);
    }
    _timer.start(1000);
}

void EvaluationPerspective::interactorClicked()
{
    auto* button = qobject_cast<QToolButton*>(sender());
    kvo::Interactor* interactor = _interactorButtonToInteractor.value(button, nullptr);
    if (!interactor || !_currentInteractorFrame)
        return;
    showCurrentInteractor(_currentInteractorFrame, interactor);
    _lastView->setCurrentInteractor(interactor);
}
