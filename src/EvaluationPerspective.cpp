// The evaluation perspective: registration, start, languages, project opening, the participant's
// run and the presentation of each question. The study loading, the results file and the
// interactor bar have units of their own.
#include "EvaluationPerspective.h"

#include "ui_EvaluationPerspectiveMainWindow.h"

#include "AboutFrame.h"
#include "AnswerButtons.h"
#include "AnalyzeDialog.h"
#include "BreakFrame.h"
#include "ConfigDialog.h"
#include "DataSet.h"
#include "DesignedRun.h"
#include "Evaluation.h"
#include "EvaluationConstants.h"
#include "EvaluationFinishedFrame.h"
#include "EvaluationStartFrame.h"
#include "InputGuard.h"
#include "InteractionLog.h"
#include "InteractorBar.h"
#include "Graph.h"
#include "Interactor.h"
#include "KorvoProject.h"
#include "PluginLister.h"
#include "PluginProgress.h"
#include "PythonInterpreter.h"
#include "Question.h"
#include "ResultsFile.h"
#include "StudyLoading.h"
#include "TimeOutWidget.h"
#include "TrainingFrame.h"
#include "RunJournal.h"
#include "RunRecorder.h"
#include "RunRecovery.h"
#include "UserDialogs.h"
#include "View.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QEvent>
#include <QFile>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QRadioButton>
#include <QSet>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

EvaluationPerspectiveFactory EvaluationPerspectiveFactoryInitializer;

namespace {

// When the archive holds the journal of an interrupted run of this participant and the
// experimenter agrees, the evaluation takes that run's order and answers, and the journal goes on.
bool resumeInterruptedRun(QMainWindow* window, kvo::KorvoProject* project, Evaluation* evaluation, QObject* perspective,
                          unsigned int* trainingAnswered, unsigned int* evaluationAnswered, int* designSlot)
{
    const QString name = evaluation->getCandidateName();
    for (const RunJournal::Found& run : RunJournal::find(project->projectFile())) {
        if (run.header.user != name || RunJournal::isFinished(run, project))
            continue;
        QList<unsigned int> answered;
        QStringList lines;
        unsigned int training = 0;
        for (const RunJournal::Answer& a : run.answers) {
            answered << a.question;
            if (a.training)
                ++training;
            else
                lines << a.line;
        }
        const QMessageBox::StandardButton answer = UserDialogs::question(
            window, EvaluationPerspective::tr("Resume the run"),
            EvaluationPerspective::tr("The run of %1 started %2 was interrupted after %3 answer(s). Go on with it at the "
                                      "next question it did not answer?\n\nNo: a new run starts; the journal %4 stays.")
                .arg(name, run.header.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                .arg(answered.size())
                .arg(QDir::toNativeSeparators(run.path)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes)
            return false;
        QString error;
        if (!evaluation->resume(run.header.order, answered, lines, &error)) {
            UserDialogs::critical(window, EvaluationPerspective::tr("Run not resumed"),
                                  EvaluationPerspective::tr("The run of %1 cannot be resumed: %2. A new run starts; the journal %3 stays.")
                                      .arg(name, error, QDir::toNativeSeparators(run.path)));
            return false;
        }
        RunRecorder::resume(perspective, window, run);
        *trainingAnswered = training;
        *evaluationAnswered = unsigned(lines.size());
        *designSlot = run.header.slot;
        return true;
    }
    return false;
}

// The graph a question shows: the one it names, else its view's own.
kvo::Graph* questionGraph(const Question& question, kvo::Graph* viewGraph, const StudyLoading::GraphTable& rootIds)
{
    return question.getGraph().isEmpty() ? viewGraph : rootIds.value(question.getGraph(), nullptr);
}

// Once the start screen is up: interrupted runs of the archive, for the experimenter to store
// or keep.
void offerRecovery(QObject* perspective, QMainWindow* window, kvo::KorvoProject* project, EvaluationStartFrame* startFrame)
{
    const QPointer<EvaluationStartFrame> frame(startFrame);
    QTimer::singleShot(0, perspective, [window, project, frame] {
        if (frame && frame->isVisibleTo(window))
            RunRecovery::offer(window, project, frame);
    });
}

// Defined after the factory, so the factory is ready when the lister first uses it. The host may
// unload the library: the lister must not keep the factory's address after that.
struct EvaluationPerspectiveRegistration {
    EvaluationPerspectiveRegistration() { kvo::PluginLister::registerPlugin(&EvaluationPerspectiveFactoryInitializer); }
    ~EvaluationPerspectiveRegistration() { kvo::PluginLister::removePlugin(&EvaluationPerspectiveFactoryInitializer); }
} registration;

} // namespace

kvo::Plugin* EvaluationPerspectiveFactory::createPluginObject(kvo::PluginContext* context)
{
    return new EvaluationPerspective(context);
}

EvaluationPerspective::EvaluationPerspective(const kvo::PluginContext* context)
    : kvo::Perspective(context), _ui(nullptr), _aboutFrame(nullptr), _evaluationFinishedFrame(nullptr),
      _evaluationStartFrame(nullptr), _breakFrame(nullptr), _trainingFrame(nullptr), _interactorBar(nullptr),
      _evaluation(nullptr), _question(nullptr), _trainingQuestionsNumber(0), _remainingQuestionTime(0),
      _currentQuestionNumber(0), _timeOutItem(nullptr), _lastView(nullptr), _currentInteractorFrame(nullptr),
      _inputGuard(new InputGuard(this))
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
    qDeleteAll(StudyLoading::heldViews(_EvalToView));
    qDeleteAll(StudyLoading::heldGraphs(rootIds, _EvalToView));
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

    // A long question wraps inside the window instead of widening it past the screen.
    QSizePolicy questionPolicy = _ui->question->sizePolicy();
    questionPolicy.setHorizontalPolicy(QSizePolicy::Ignored);
    questionPolicy.setHorizontalStretch(1);
    _ui->question->setSizePolicy(questionPolicy);
    _ui->question->setWordWrap(true);

    _evaluationStartFrame = new EvaluationStartFrame(_mainWindow);
    _ui->layout->addWidget(_evaluationStartFrame);
    if (qApp->property("korvoStationParticipant").toBool())
        _evaluationStartFrame->hideExperimenterTools();

    connect(_evaluationStartFrame, &EvaluationStartFrame::evaluationClicked, this,
            &EvaluationPerspective::startEvaluation);
    connect(_evaluationStartFrame, &EvaluationStartFrame::ConfigClicked, this, &EvaluationPerspective::showConfig);
    connect(_evaluationStartFrame, &EvaluationStartFrame::AnalyzeClicked, this,
            &EvaluationPerspective::showAnalysis);

    if (_project && !_project->projectFile().isEmpty()) {
        _evaluationStartFrame->noFile(false);
        reloadEval();
        offerRecovery(this, _mainWindow, _project, _evaluationStartFrame);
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
    _evaluation = new Evaluation(evaluationFile, _mainWindow, EVALUATION_XMLFILE);
#ifdef __GLIBC__
    // The schema engine's scratch, freed in the middle of the heap, would stay resident under
    // the graphs that come next.
    malloc_trim(0);
#endif
    const bool followed = followDesign();

    if (_evaluationStartFrame)
        _evaluationStartFrame->XMLValid(_evaluation->isValid() && followed);

    const QSet<kvo::View*> viewsBefore = StudyLoading::heldViews(_EvalToView);
    const QSet<kvo::Graph*> graphsBefore = StudyLoading::heldGraphs(rootIds, _EvalToView);
    StudyLoading::loadGraphs(_project, rootIds, _mainWindow);
    StudyLoading::loadViews(_project, rootIds, _EvalToView, _mainWindow);
    // The objects of an earlier load that no entry holds any more are released now; an
    // entry that this load did not replace keeps its view and graph.
    StudyLoading::releaseReplaced(viewsBefore, graphsBefore, rootIds, _EvalToView, _ui->layout, &_lastView);
}

bool EvaluationPerspective::followDesign()
{
    _designedRun.reset(new DesignedRun);
    QString problem;
    if (!_evaluation->isValid() || _designedRun->load(_project, *_evaluation, &problem))
        return true;
    // Runs in another order would spoil the counterbalancing: none starts.
    UserDialogs::critical(_mainWindow, tr("Study design"),
                          tr("The study design %1 cannot be followed: %2\n\nRun \"kvox check\" on the study.")
                              .arg(StudyDesign::FILE_PATH, problem));
    return false;
}

void EvaluationPerspective::takeDesignSlot(const QString& name)
{
    QString error;
    if (!_designedRun || !_designedRun->hasDesign() || _designedRun->begin(_project->projectFile(), name, _evaluation, &error))
        return;
    UserDialogs::critical(_mainWindow, tr("Study design"),
                          tr("No participant slot of the study design could be taken: %1\n\n"
                             "This run takes the order drawn when the study was loaded.").arg(error));
}

void EvaluationPerspective::resumeDesignSlot(const QString& name, int slot)
{
    QString error;
    if (slot < 0 || !_designedRun || !_designedRun->hasDesign()
        || _designedRun->resume(_project->projectFile(), slot, name, &error))
        return;
    qWarning("EvaluationPerspective: the resumed run does not hold its design slot %d again: %s", slot, qPrintable(error));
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
        offerRecovery(this, _mainWindow, _project, _evaluationStartFrame);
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

// What a showing left queued that would each paint the question's view again after its first
// paint, delivered now so that one paint shows the question: an update queued before the
// showing (the apply button's own) comes first in the queue and would paint the view before
// the panel's layout (new answers, the question's wrapped text), the shown widgets' repaints,
// the interactor bar's, the graph's notifications and the scene's updates. In that order: each
// may queue what the next delivers.
void settleBeforePaint(kvo::View* view)
{
    // A label that wraps asks for a second pass once its width is known.
    for (int pass = 0; pass < 2; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    QCoreApplication::sendPostedEvents(view, QEvent::MetaCall);
    QGraphicsView* widget = view->graphicsView();
    if (QGraphicsScene* scene = widget->scene()) {
        // Embedded widgets repaint through their proxy, from an update of their own window.
        for (QGraphicsItem* item : scene->items()) {
            auto* proxy = item->isWidget() ? qobject_cast<QGraphicsProxyWidget*>(static_cast<QGraphicsWidget*>(item)) : nullptr;
            if (proxy && proxy->widget())
                QCoreApplication::sendPostedEvents(proxy->widget(), QEvent::UpdateRequest);
        }
        QCoreApplication::sendPostedEvents(scene, QEvent::MetaCall);
    }
    // Then the window's paint, all in place: what follows in the queue finds the question on
    // screen.
    QCoreApplication::sendPostedEvents(widget->window(), QEvent::UpdateRequest);
}

[[noreturn]] void fatal(QWidget* parent, const QString& title, const QString& text)
{
    UserDialogs::critical(parent, title, text);
    exit(1);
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
        if (!ok || name.isEmpty()) {
            name.clear();
            continue;
        }
        name = ResultsFile::normalizedUserName(name);
        const ResultsFile::NameProblem problem = ResultsFile::userNameProblem(name);
        if (problem != ResultsFile::NameProblem::None) {
            // A path separator is refused without a word, as it always was.
            if (problem != ResultsFile::NameProblem::Separator)
                UserDialogs::information(_mainWindow, tr("Not a valid username"), ResultsFile::userNameProblemText(problem));
            name.clear();
            continue;
        }
        const QString fileName = ResultsFile::comparisonKey(ResultsFile::resultsFileName(name));
        const QStringList results = _project->entryList(EvaluationConstants::RESULTS_PATH);
        for (const QString& entry : results) {
            if (ResultsFile::comparisonKey(entry) == fileName) {
                name.clear();
                UserDialogs::information(_mainWindow, tr("Not a valid username"), taken);
                break;
            }
        }
    }

    QString language = QStringLiteral("fr");
    if (auto* box = _mainWindow->findChild<QComboBox*>(QStringLiteral("languagecombobox")))
        language = box->currentText() == QLatin1String("English") ? QStringLiteral("en") : QStringLiteral("fr");
    _interactionLog = new InteractionLog(name, language, this);

    if (_evaluationStartFrame) {
        _evaluationStartFrame->hide();
        delete _evaluationStartFrame;
        _evaluationStartFrame = nullptr;
    }

    _evaluation->setCandidateName(name);
    // An interrupted run of this name goes on at its next unanswered question, in its order; only
    // a new run takes a slot of the study design.
    unsigned int trainingAnswered = 0, evaluationAnswered = 0;
    int resumedSlot = -1;
    const bool resumed = resumeInterruptedRun(_mainWindow, _project, _evaluation, this, &trainingAnswered, &evaluationAnswered,
                                              &resumedSlot);
    if (resumed) {
        resumeDesignSlot(name, resumedSlot);
        // The log goes on from what the journal kept, and into it.
        if (RunRecorder* recorder = RunRecorder::of(this)) {
            QPointer<RunRecorder> journal(recorder);
            _interactionLog->setSink([journal](const QByteArray& lines) {
                if (journal)
                    journal->logRecorded(lines);
            }, false);
            _interactionLog->continueFrom(recorder->resumedLog());
        }
    } else {
        takeDesignSlot(name);
        const int slot = _designedRun ? _designedRun->slot() : -1;
        RunRecorder* recorder = RunRecorder::begin(this, _mainWindow, _project, _evaluation, slot);
        if (recorder->hasJournal() && _designedRun)
            _designedRun->keptByJournal();
        // The journal keeps the log as it grows: a killed run loses at most the record being
        // written.
        QPointer<RunRecorder> journal(recorder);
        _interactionLog->setSink([journal](const QByteArray& lines) {
            if (journal)
                journal->logRecorded(lines);
        });
    }
    connect(_ui->applyButton, &QToolButton::clicked, _interactionLog, &InteractionLog::validated);
    connect(_ui->applyButton, &QToolButton::clicked, this, &EvaluationPerspective::checkAndDisplayBreak);
    _trainingQuestionsNumber = _evaluation->trainingQuestionsNumber();
    const bool trainingDone = resumed && trainingAnswered >= _trainingQuestionsNumber;
    if (resumed) {
        // The counters as they were when the run stopped, so that breaks fall where they did.
        _currentQuestionNumber = trainingAnswered + evaluationAnswered;
        _trainingQuestionsNumber = trainingDone ? 4294967295u - evaluationAnswered : _trainingQuestionsNumber - trainingAnswered;
    }

    _trainingFrame = new TrainingFrame(_mainWindow);
    _trainingFrame->showEvaluation(trainingDone);
    _ui->layout->addWidget(_trainingFrame);
    connect(_trainingFrame, &ClickableFrame::clicked, this, &EvaluationPerspective::loadBeforeNextQuestion);
    _inputGuard->guard(_ui->applyButton);
    _inputGuard->guard(_trainingFrame);
    _inputGuard->restart();
    // The first question's view is read and drawn while the intro is read (later ones while
    // the question before is on screen).
    QTimer::singleShot(0, this, &EvaluationPerspective::prepareNextQuestion);
    if (trainingDone) {
        _ui->training->hide();
        connect(&_timer, &QTimer::timeout, this, &EvaluationPerspective::updateTimeLabel, Qt::UniqueConnection);
    }
}

void EvaluationPerspective::checkAndDisplayBreak()
{
    _timer.stop();
    if (RunRecorder* recorder = RunRecorder::of(this))
        recorder->questionLeft();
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

    _interactionLog->breakStarted();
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
    if (introShown && waitForReadAhead())
        return;
    if (_evaluation->numberOfQuestionsAnswered() != 0 && !introShown) {
        const unsigned int time = unsigned(_ui->timeLabel->text().toInt());
        _interactionLog->questionHidden();
        // A check script judges while the next question is on screen (whose click comes half a
        // second later at the soonest); the journal takes the answers in order all the same.
        kvo::PythonInterpreter::getInstance()->finishQueued();
        const QPointer<EvaluationPerspective> self(this);
        Question* question = _question;
        const unsigned int number = _currentQuestionNumber;
        RunRecorder* recorder = RunRecorder::of(this);
        const qint64 milliseconds = recorder ? recorder->answerMilliseconds() : 0;
        _evaluation->storeAnswer(time, _answerButtons, _project, _lastView, [self, question, number, time, milliseconds] {
            if (RunRecorder* recorder = self ? RunRecorder::of(self) : nullptr)
                recorder->answerStored(question, number, time, milliseconds);
        });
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
        _inputGuard->restart();
        connect(&_timer, &QTimer::timeout, this, &EvaluationPerspective::updateTimeLabel, Qt::UniqueConnection);
        return;
    }
    --_trainingQuestionsNumber;
    ++_currentQuestionNumber;

    if (_evaluation->haveNextQuestion()) {
        _question = _evaluation->getNextQuestion();
        qDeleteAll(_answerButtons);
        _answerButtons.clear();
        // Each widget shown in a shown window asks the display where the pointer is (a round
        // trip to the X server): the answers are shown with their box, at once.
        QWidget* answerBox = _ui->widget_2;
        const bool hiddenMeanwhile = !_question->getAnswers().isEmpty() && !answerBox->isHidden();
        if (hiddenMeanwhile)
            answerBox->hide();
        // The answers wrap inside the question panel, whose width is bounded.
        const int answerWidth = _ui->frame->maximumWidth() - 2 * _ui->frame->frameWidth()
            - _ui->frame->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth)
            - _ui->frame->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing) - 16;
        for (const QString& answer : _question->getAnswers()) {
            QRadioButton* button = AnswerButtons::create(answer, answerWidth);
            button->setEnabled(false);
            _ui->answerLayout->addWidget(button);
            // Shown now rather than from the event loop, so that the question's first paint has them.
            button->show();
            _answerButtons.append(button);
            connect(button, &QRadioButton::clicked, _ui->applyButton, &QToolButton::setEnabled);
            _inputGuard->guard(button);
            const int index = _answerButtons.size() - 1;
            connect(button, &QRadioButton::clicked, _interactionLog,
                    [log = _interactionLog, index, answer] { log->answerChosen(index, answer); });
        }
        if (hiddenMeanwhile)
            answerBox->show();
        if (_question->isTraining()) {
            _ui->timeLabel->hide();
        } else {
            // A question without limit shows no countdown.
            _ui->timeLabel->setVisible(_evaluation->showTimeLabel() && _question->TimeToAnswer() >= 0);
            _remainingQuestionTime = unsigned(_question->TimeToAnswer());
            _ui->timeLabel->setText(QString::number(_remainingQuestionTime));
        }
        _ui->applyButton->setEnabled(false);
        _ui->question->setText(_question->text());
        loadNextQuestion();
        return;
    }

    // Every answer is judged before the results are written.
    kvo::PythonInterpreter::getInstance()->finishQueued();
    // The log rides on the results' save; the results do not wait on it.
    QString logProblem;
    if (!_interactionLog->writeInto(_project, &logProblem))
        qWarning("The interaction log is not in the archive: %s", qPrintable(logProblem));
    // The run is over: its slot stays taken, whatever becomes of the save.
    QString slotError;
    if (_designedRun && !_designedRun->finish(&slotError))
        qWarning("EvaluationPerspective: the design slot is not marked done: %s", qPrintable(slotError));
    const bool saved = ResultsFile::saveResults(_evaluation, _project, _mainWindow);
    if (RunRecorder* recorder = RunRecorder::of(this))
        saved ? recorder->runSaved() : recorder->runNotSaved();
    _evaluationFinishedFrame = new EvaluationFinishedFrame(_mainWindow);
    _ui->layout->addWidget(_evaluationFinishedFrame);
    _ui->frame->hide();
    _ui->frame_3->hide();
    connect(_evaluationFinishedFrame, &ClickableFrame::clicked, this, [this] { close(); });
}

bool EvaluationPerspective::waitForReadAhead()
{
    if (_introWaitsRead)
        return true; // clicked again meanwhile
    // Showing the question now would freeze the window on the intro until its graph is read.
    if (_trainingQuestionsNumber == 0 || !_evaluation->haveNextQuestion() || !_preparedView
        || !_preparedView->readingAhead())
        return false;
    const auto goOn = [this] {
        disconnect(_introWaitsRead);
        disconnect(_introWaitsView);
        _introWaitsRead = {};
        _introWaitsView = {};
        _trainingFrame->unsetCursor();
        loadBeforeNextQuestion();
    };
    // The click is taken: the intro says so until its question comes.
    _trainingFrame->setCursor(Qt::BusyCursor);
    _introWaitsRead = connect(_preparedView, &kvo::View::readAheadDone, this, goOn);
    // Not from within the view's deletion.
    _introWaitsView = connect(_preparedView, &QObject::destroyed, this, goOn, Qt::QueuedConnection);
    return true;
}

void EvaluationPerspective::endBreak()
{
    _interactionLog->breakEnded();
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
        _interactionLog->timedOut();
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
    if (r <= 5 && _question->TimeToAnswer() >= 0)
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
    StudyLoading::placeView(view, _ui->layout);

    kvo::Graph* graph = questionGraph(*_question, entry->third, rootIds);
    view->setGraph(graph);
    if (!view->graph()) {
        fatal(_mainWindow, tr("Problem when loading a graph"),
              tr("Graph not found for question ") + QString::number(_question->getId())
                  + tr(". Cannnot continue\n\nExiting..."));
    }
    view->graph()->push();

    view->setState(StudyLoading::questionViewState(entry->second, _question->getViewParameters()));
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
        InteractorBar::releaseInteractors(previous, _interactorButtonToInteractor);
    }

    if (_question->interactorVisible()) {
        // The previous bar's buttons would stand for released interactors: emptied, it takes this
        // question's.
        QWidget* spare = InteractorBar::empty(_interactorBar);
        _interactorBar = nullptr;
        InteractorBar::releaseInteractors(_interactorButtonToInteractor.values(), _interactorButtonToInteractor);
        _interactorButtonToInteractor.clear();
        _interactorBar =
            InteractorBar::build(view, interactors, _interactorButtonToInteractor, &_currentInteractorFrame, spare);
        for (auto it = _interactorButtonToInteractor.cbegin(); it != _interactorButtonToInteractor.cend(); ++it)
            connect(it.key(), &QToolButton::clicked, this, &EvaluationPerspective::interactorClicked);
    }
    _interactionLog->questionShown(_question, _currentQuestionNumber, view);

    if (!_question->isStandard()) {
        _ui->applyButton->setEnabled(true);
    } else {
        for (QRadioButton* button : qAsConst(_answerButtons))
            button->setEnabled(true);
    }
    _inputGuard->restart();
    _timer.start(1000);
    if (RunRecorder* recorder = RunRecorder::of(this))
        recorder->questionShown();
    settleBeforePaint(view);
    // After this question's frame, so that the two do not share the cores.
    disconnect(_prepareNext);
    _prepareNext = connect(view, &kvo::View::drawn, this, &EvaluationPerspective::prepareNextQuestion);
}

void EvaluationPerspective::prepareNextQuestion()
{
    disconnect(_prepareNext);
    if (_preparedView)
        _preparedView->prepare(nullptr, kvo::DataSet(), QSize());
    _preparedView = nullptr;
    Question* next = _evaluation && _evaluation->haveNextQuestion() ? _evaluation->peekNextQuestion() : nullptr;
    if (!next)
        return;
    const auto entry = _EvalToView.constFind(next->viewId());
    if (entry == _EvalToView.constEnd() || !entry->first || !StudyLoading::placeView(entry->first, _ui->layout))
        return;
    QSize size = _lastView ? _lastView->graphicsView()->size() : QSize();
    if (!_lastView && _trainingFrame && !_trainingFrame->isHidden()) {
        // Before the first question no view was on screen: a layout pass places this one as the
        // question will, and everything goes back before anything is painted.
        QWidget* widget = entry->first->graphicsView();
        const bool panel = _ui->frame->isHidden(), bar = _ui->frame_3->isHidden();
        _trainingFrame->hide();
        _ui->frame->show();
        _ui->frame_3->show();
        widget->show();
        _mainWindow->centralWidget()->layout()->activate();
        size = widget->size();
        widget->hide();
        _ui->frame->setHidden(panel);
        _ui->frame_3->setHidden(bar);
        _trainingFrame->show();
        _mainWindow->centralWidget()->layout()->activate();
    }
    if (size.width() <= 0 || size.height() <= 0)
        return;
    kvo::Graph* graph = questionGraph(*next, entry->third, rootIds);
    if (!graph)
        return; // loadNextQuestion() reports it
    // The graph as it is now is what the next question shows: this question's changes to it are
    // undone before. Views all take the place of the one on screen.
    _preparedView = entry->first;
    _preparedView->prepare(graph, StudyLoading::questionViewState(entry->second, next->getViewParameters()), size);
}

void EvaluationPerspective::interactorClicked()
{
    auto* button = qobject_cast<QToolButton*>(sender());
    kvo::Interactor* interactor = _interactorButtonToInteractor.value(button, nullptr);
    if (!interactor || !_currentInteractorFrame)
        return;
    InteractorBar::showCurrentInteractor(_currentInteractorFrame, interactor);
    _lastView->setCurrentInteractor(interactor);
}
