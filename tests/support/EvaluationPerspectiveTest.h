#pragma once

#include "EvaluationPerspective.h"

#include <Qt>
#include <QList>
#include <QMap>
#include <QSize>
#include <QString>

#include <memory>

class InputGuard;
class QMainWindow;
class QRadioButton;
class QToolButton;
class QWidget;

namespace kvo {
class KorvoProject;
}

// A perspective on a project in a main window, as the host sets it up, for the tests, the
// demos, the benchmark and the reliability helper. The perspective's friend: it reads the
// perspective's state and drives a run as the participant's clicks do.
class EvaluationPerspectiveTest {
public:
    // Directly, or by name through the plug-in lister as the host program does.
    enum class Creation { Direct, ThroughPluginLister };

    // Takes the project; the window, when given, stays the caller's. The perspective is made
    // but not started.
    explicit EvaluationPerspectiveTest(kvo::KorvoProject* project, QMainWindow* window = nullptr,
                                       Creation creation = Creation::Direct);
    // The perspective, whatever project it holds by then, and the window when it is ours.
    ~EvaluationPerspectiveTest();
    EvaluationPerspectiveTest(const EvaluationPerspectiveTest&) = delete;
    EvaluationPerspectiveTest& operator=(const EvaluationPerspectiveTest&) = delete;

    // The archive as it is on disk, null (with the host's reason) when it does not open.
    static std::unique_ptr<EvaluationPerspectiveTest> open(const QString& archive, QString* reason = nullptr,
                                                           Creation creation = Creation::Direct);
    // Opened, started in English and shown at size: the usual set-up of a run. Null when the
    // archive does not open, there is no language box or the window is not exposed.
    static std::unique_ptr<EvaluationPerspectiveTest> openShown(const QString& archive,
                                                                const QSize& size = QSize(1000, 700));

    // False when the plug-in lister had no evaluation perspective.
    bool isValid() const { return _perspective != nullptr; }
    void start();
    // The language box's choice, as the participant makes it; false without the box.
    bool switchToEnglish();
    // Resized and shown; false when the window is never exposed.
    bool show(const QSize& size = QSize(1000, 700));

    QMainWindow* window() const { return _window; }
    EvaluationPerspective* perspective() const { return _perspective; }
    kvo::KorvoProject* project() const;

    // The perspective's state.
    Evaluation* evaluation() const { return _perspective->_evaluation; }
    Question* question() const { return _perspective->_question; }
    AboutFrame* aboutFrame() const { return _perspective->_aboutFrame; }
    EvaluationStartFrame* evaluationStartFrame() const { return _perspective->_evaluationStartFrame; }
    TrainingFrame* trainingFrame() const { return _perspective->_trainingFrame; }
    BreakFrame* breakFrame() const { return _perspective->_breakFrame; }
    EvaluationFinishedFrame* evaluationFinishedFrame() const { return _perspective->_evaluationFinishedFrame; }
    QWidget* interactorBar() const { return _perspective->_interactorBar; }
    QFrame* currentInteractorFrame() const { return _perspective->_currentInteractorFrame; }
    const QList<QRadioButton*>& answerButtons() const { return _perspective->_answerButtons; }
    QTimer& timer() const { return _perspective->_timer; }
    unsigned int& remainingQuestionTime() const { return _perspective->_remainingQuestionTime; }
    QGraphicsProxyWidget* timeOutItem() const { return _perspective->_timeOutItem; }
    const QMap<unsigned int, Triple<kvo::View*, QString, kvo::Graph*>>& evalToView() const
    {
        return _perspective->_EvalToView;
    }
    kvo::View* lastView() const { return _perspective->_lastView; }
    // The intro was clicked and the question waits for its view's read of the graph.
    bool introWaitsForRead() const { return bool(_perspective->_introWaitsRead); }
    const QMap<QString, kvo::Graph*>& rootIds() const { return _perspective->rootIds; }
    const QMap<QToolButton*, kvo::Interactor*>& interactorButtonToInteractor() const
    {
        return _perspective->_interactorButtonToInteractor;
    }

    // Its slots.
    void startEvaluation() { _perspective->startEvaluation(); }
    void updateTimeLabel() { _perspective->updateTimeLabel(); }
    void reloadEval() { _perspective->reloadEval(); }
    void prepareNextQuestion() { _perspective->prepareNextQuestion(); }

    // Input counts once what it answers has settled on screen (InputGuard).
    InputGuard* inputGuard() const { return _perspective->_inputGuard; }
    bool waitUntilSettled() const;

    // The participant's clicks, each once what it clicks has settled (an intro's click returns
    // once the question it brings is on screen). Each is false, and does nothing, when what it
    // clicks is not on screen or not enabled.
    // Widgets added to a shown window appear once the posted events are handled.
    static bool shown(QWidget* widget);
    bool clickIntro(Qt::MouseButton button = Qt::LeftButton);
    // The button that stands for the answer text, as written.
    QRadioButton* answerButton(const QString& text) const;
    // On the indicator: a radio button takes clicks on its indicator and text only.
    bool choose(QRadioButton* button);
    QToolButton* applyButton() const;
    bool pressApply();
    // The first answer when there are answers, then apply.
    bool answerFirst();
    // Ends the break on screen at once: its seconds tick now.
    bool finishBreak();

private:
    QMainWindow* _window = nullptr;
    bool _ownsWindow = false;
    EvaluationPerspective* _perspective = nullptr;
};
