#pragma once

#include "RunJournal.h"

#include <QElapsedTimer>
#include <QObject>

#include <memory>

class Evaluation;
class Question;
class QMainWindow;

namespace kvo {
class KorvoProject;
}

// Keeps the journal of the run in progress: made when the participant's name is accepted, one
// line per answer before the next question is shown, removed once the archive holds the results.
// While a run is in progress, closing the window asks first, and an interruption (the window
// closed, a signal) is recorded in the journal. It is a child of the perspective, found with
// RunRecorder::of().
class RunRecorder : public QObject {
    Q_OBJECT
public:
    // Starts the journal of the run of evaluation's participant on project, naming the design
    // slot its order came from (-1: none). A journal that cannot be made is reported in a box over
    // window; the run goes on without one.
    static RunRecorder* begin(QObject* perspective, QMainWindow* window, kvo::KorvoProject* project,
                              Evaluation* evaluation, int designSlot = -1);
    // Goes on with the journal of an interrupted run that is resumed.
    static RunRecorder* resume(QObject* perspective, QMainWindow* window, const RunJournal::Found& run);
    static RunRecorder* of(QObject* perspective);
    ~RunRecorder() override;

    QString journalPath() const;
    bool hasJournal() const { return bool(_journal); }
    // The question is on screen: its answer time starts now.
    void questionShown();
    // The participant answered (or the time ran out): the answer time stops, also when the
    // answer is stored only after a break.
    void questionLeft();
    // How long the question on screen took to answer, taken when its answer is given (a check
    // script may judge it only once the next question is on screen).
    qint64 answerMilliseconds();
    // The answer of question, the number-th of the run, was stored with the seconds left and the
    // time answerMilliseconds() gave.
    void answerStored(const Question* question, unsigned int number, unsigned int secondsLeft, qint64 milliseconds);
    // The interaction log that the journal of a resumed run held.
    const QByteArray& resumedLog() const { return _resumedLog; }
    // Lines of the interaction log, into the journal as they come.
    void logRecorded(const QByteArray& lines);
    // The end-of-run save failed: the journal keeps the answers, and says so.
    void runNotSaved();
    // The archive holding the results file is saved and synced: the journal goes.
    void runSaved();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RunRecorder(QObject* parent, QMainWindow* window);
    void watch();
    void recordInterruption(const QString& why);

    QMainWindow* _window;
    std::unique_ptr<RunJournal> _journal;
    QElapsedTimer _shown;
    qint64 _answeredAfterMs = -1;
    bool _done = false;
    QByteArray _resumedLog;
};
