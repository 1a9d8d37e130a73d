#pragma once

#include "EvaluationFile.h"
#include "InteractionLogFile.h"
#include "StudyLoading.h"

#include <QElapsedTimer>
#include <QMap>
#include <QTimer>
#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QRadioButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace kvo {
class KorvoProject;
class View;
} // namespace kvo

// Plays a participant's run back from the interaction log, in the study's own views: each
// question's view with its graph, saved state and parameters, then the camera moves and
// selections as they came, with the answer panel showing what was picked. A timeline scrubs,
// plays (in real time or faster), pauses and steps question by question. Nothing is written:
// the graphs return to their restore points and the project is only read.
class RunReplay : public QWidget {
    Q_OBJECT
public:
    // Null with the reason when the study or the participant's log cannot be read.
    static RunReplay* create(kvo::KorvoProject* project, const QString& userName, QString* error,
                             QWidget* parent = nullptr);
    ~RunReplay() override;

    int recordCount() const { return _log.records.size(); }
    const QJsonObject& record(int index) const { return _log.records.at(index); }
    // The last record applied; -1 before the first.
    int position() const { return _position; }
    // The view on screen, null outside questions.
    kvo::View* view() const { return _view; }
    // The answer picked by then on the question on screen, -1 when none.
    int pickedAnswer() const { return _picked; }
    bool isPlaying() const { return _playTimer.isActive(); }
    double speed() const { return _speed; }

public slots:
    // Shows the run as it was once record index was made.
    void seek(int index);
    void stepForward();
    void stepBack();
    // To the next / previous question's showing.
    void nextQuestion();
    void previousQuestion();
    void play();
    void pause();
    void setSpeed(double speed);

signals:
    void positionChanged(int index);

private:
    RunReplay(kvo::KorvoProject* project, QWidget* parent);
    bool load(const QString& userName, QString* error);
    void buildUi();
    void showQuestion(int shownIndex);
    void leaveQuestion();
    void tick();
    void updatePanel();
    int questionStart(int index) const;

    kvo::KorvoProject* _project;
    InteractionLogFile::Log _log;
    QMap<unsigned int, EvaluationFile::QuestionRecord> _questions;
    EvaluationFile::Contents _contents;
    StudyLoading::GraphTable _graphs;
    StudyLoading::ViewTable _views;

    int _position = -1;
    int _shownIndex = -1; // the question_shown record of the question set up
    kvo::View* _view = nullptr;
    int _picked = -1;

    double _speed = 1;
    QTimer _playTimer;
    QElapsedTimer _playClock;
    double _playFrom = 0; // log time when playing started

    QVBoxLayout* _viewLayout = nullptr;
    QLabel* _title = nullptr;
    QLabel* _questionText = nullptr;
    QLabel* _status = nullptr;
    QVBoxLayout* _answerLayout = nullptr;
    QList<QRadioButton*> _answerButtons;
    QSlider* _timeline = nullptr;
    QToolButton* _playButton = nullptr;
    QComboBox* _speedBox = nullptr;
};
