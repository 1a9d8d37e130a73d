#pragma once

#include "Perspective.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class QFrame;
class QGraphicsProxyWidget;
class QRadioButton;
class QToolButton;
class QWidget;

class AboutFrame;
class BreakFrame;
class DesignedRun;
class Evaluation;
class EvaluationFinishedFrame;
class EvaluationStartFrame;
class InputGuard;
class InteractionLog;
class Question;
class TrainingFrame;

namespace Ui {
class EvaluationPerspectiveMainWindowData;
}

namespace kvo {
class Graph;
class Interactor;
class View;
} // namespace kvo

template <typename A, typename B, typename C>
struct Triple {
    A first;
    B second;
    C third;

    Triple() : first(), second(), third() {}
    Triple(const A& a, const B& b, const C& c) : first(a), second(b), third(c) {}
};

class EvaluationPerspective : public kvo::Perspective {
    Q_OBJECT
public:
    explicit EvaluationPerspective(const kvo::PluginContext* context);
    ~EvaluationPerspective() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    std::string icon() const override;
    void start(kvo::PluginProgress* progress) override;
    void redrawPanels(bool center = false) override;

    std::string name() const override;
    std::string author() const override;
    std::string date() const override;
    std::string info() const override;
    std::string release() const override;
    std::string korvoRelease() const override;
    std::string group() const override;

private slots:
    void startEvaluation();
    void checkAndDisplayBreak();
    void loadBeforeNextQuestion();
    void loadNextQuestion();
    void updateTimeLabel();
    void endBreak();
    void interactorClicked();
    void reloadEval();
    void close(int status = 0);
    void showConfig();
    void showAnalysis();
    void openProject();
    void XMLadded();

private:
    friend class EvaluationPerspectiveTest;

    // Reads the archive's study design for the loaded evaluation; false, after a box, when the
    // design cannot be followed.
    bool followDesign();
    // Reserves the participant's slot and gives its order to the evaluation, when there is a design.
    void takeDesignSlot(const QString& name);
    void resumeDesignSlot(const QString& name, int slot);
    // Once the question on screen has its first frame: has the next question's view draw its
    // own first frame ahead, while the participant answers.
    void prepareNextQuestion();

    Ui::EvaluationPerspectiveMainWindowData* _ui;
    AboutFrame* _aboutFrame;
    EvaluationFinishedFrame* _evaluationFinishedFrame;
    EvaluationStartFrame* _evaluationStartFrame;
    BreakFrame* _breakFrame;
    TrainingFrame* _trainingFrame;
    QWidget* _interactorBar;
    Evaluation* _evaluation;
    Question* _question;
    QList<QRadioButton*> _answerButtons;
    unsigned int _trainingQuestionsNumber;
    unsigned int _remainingQuestionTime;
    unsigned int _currentQuestionNumber;
    QTimer _timer;
    QGraphicsProxyWidget* _timeOutItem;
    QMap<unsigned int, Triple<kvo::View*, QString, kvo::Graph*> > _EvalToView;
    kvo::View* _lastView;
    QFrame* _currentInteractorFrame;
    QMap<QString, kvo::Graph*> rootIds;
    QMap<QToolButton*, kvo::Interactor*> _interactorButtonToInteractor;
    // The participant's slot when the archive has a study design.
    std::unique_ptr<DesignedRun> _designedRun;
    // Input on the answers, the apply button and the intro frame counts only once what they
    // show has settled on screen.
    InputGuard* _inputGuard;
    InteractionLog* _interactionLog = nullptr; // the run's, from the accepted name on
    QMetaObject::Connection _prepareNext; // the shown view's drawn() to prepareNextQuestion()
    QPointer<kvo::View> _preparedView;
    // The intro was clicked while the next question's view still read its graph: the question
    // comes once that read is over (or the view is gone).
    QMetaObject::Connection _introWaitsRead, _introWaitsView;
    bool waitForReadAhead();
};

class EvaluationPerspectiveFactory : public kvo::FactoryInterface {
public:
    kvo::Plugin* createPluginObject(kvo::PluginContext* context) override;
};

extern EvaluationPerspectiveFactory EvaluationPerspectiveFactoryInitializer;
