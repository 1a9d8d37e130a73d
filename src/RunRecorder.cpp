/*
 * Keeps the journal of a participant's run, so that the answers outlive a closed window, an ended
 * program or a failed save. begin creates a journal and resume reopens one; both replace an
 * earlier recorder of the same perspective and finish in watch, which hooks the window's close
 * event and the program's quit. questionShown, questionLeft and answerMilliseconds share one clock
 * for the answer time, and answerStored takes that time as an argument. A run ends through
 * runSaved, which removes the journal, or through recordInterruption, which keeps it; both set
 * _done, so a later close or quit does not count as a second ending.
 */
#include "RunRecorder.h"

#include "Evaluation.h"
#include "Question.h"
#include "UserDialogs.h"

#include "KorvoProject.h"
#include "PythonInterpreter.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>

#include <sys/stat.h>

RunRecorder::RunRecorder(QObject* parent, QMainWindow* window) : QObject(parent), _window(window)
{
    setObjectName(QStringLiteral("runRecorder"));
}

RunRecorder::~RunRecorder()
{
    if (_window)
        _window->removeEventFilter(this);
}

// The recorder is looked up by the object name its constructor sets, so the two strings must stay
// equal. Only direct children count; a null perspective gives null.
RunRecorder* RunRecorder::of(QObject* perspective)
{
    return perspective ? perspective->findChild<RunRecorder*>(QStringLiteral("runRecorder"), Qt::FindDirectChildrenOnly) : nullptr;
}

RunRecorder* RunRecorder::begin(QObject* perspective, QMainWindow* window, kvo::KorvoProject* project, Evaluation* evaluation,
                               int designSlot)
{
    // The old recorder has to go first: of finds by name, and two children with that name would
    // make its result ambiguous. With none there, this deletes a null pointer, which does nothing.
    delete of(perspective);
    auto* recorder = new RunRecorder(perspective, window);
    RunJournal::Header header;
    header.archive = QFileInfo(project->projectFile()).absoluteFilePath();
    struct stat st;
    // If stat fails, inode and time keep the header's defaults and the run goes on. The time joins
    // both parts into nanoseconds: 2 s and 5 ns give 2000000005.
    if (::stat(QFile::encodeName(header.archive).constData(), &st) == 0) {
        header.archiveInode = st.st_ino;
        header.archiveMtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    header.user = evaluation->getCandidateName();
    // Only the first line of the export goes into the header.
    header.order = evaluation->exportAnswers().section(QLatin1Char('\n'), 0, 0);
    header.started = QDateTime::currentDateTime();
    header.slot = designSlot;
    QString error;
    // A project without a file gets no journal and no message. With a file, a failed create leaves
    // _journal null, which the other methods accept, and the user is told once.
    if (!project->projectFile().isEmpty())
        recorder->_journal = RunJournal::create(header, &error);
    if (!recorder->_journal && !project->projectFile().isEmpty()) {
        UserDialogs::critical(window, tr("No journal for this run"),
                              tr("%1\n\nThe answers will be saved at the end of the run only.").arg(error));
    } else if (recorder->_journal && QFileInfo(recorder->_journal->path()).absolutePath() != QFileInfo(header.archive).absolutePath()) {
        qWarning("The journal of the run is kept in %s: the archive's folder takes no new file",
                 qPrintable(QDir::toNativeSeparators(recorder->_journal->path())));
    }
    recorder->watch();
    return recorder;
}

void RunRecorder::watch()
{
    if (_window)
        _window->installEventFilter(this);
    // A signal or the end of the program while the run is in progress.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        const QString signal = qApp->property("korvoInterruption").toString();
        recordInterruption(signal.isEmpty() ? QStringLiteral("the program ended") : signal);
    });
}

RunRecorder* RunRecorder::resume(QObject* perspective, QMainWindow* window, const RunJournal::Found& run)
{
    delete of(perspective);
    auto* recorder = new RunRecorder(perspective, window);
    QString error;
    recorder->_journal = RunJournal::reopen(run.path, &error);
    recorder->_resumedLog = run.log;
    if (!recorder->_journal)
        UserDialogs::critical(window, tr("No journal for this run"),
                              tr("%1\n\nThe answers will be saved at the end of the run only.").arg(error));
    recorder->watch();
    return recorder;
}

QString RunRecorder::journalPath() const
{
    return _journal ? _journal->path() : QString();
}

void RunRecorder::questionShown()
{
    // Restarts the clock and drops a time frozen for the question before, so that it cannot be
    // taken for this one.
    _shown.start();
    _answeredAfterMs = -1;
}

void RunRecorder::logRecorded(const QByteArray& lines)
{
    QString error;
    if (_journal && !_done && !_journal->appendLog(lines, &error))
        qWarning("RunRecorder: the interaction log is not in the journal: %s", qPrintable(error));
}

void RunRecorder::questionLeft()
{
    // Freezes the time at the first call after a question is shown; a second call finds
    // _answeredAfterMs already set and changes nothing.
    if (_shown.isValid() && _answeredAfterMs < 0)
        _answeredAfterMs = _shown.elapsed();
}

void RunRecorder::runNotSaved()
{
    recordInterruption(QStringLiteral("the end-of-run save failed; the results were kept outside the archive"));
}

qint64 RunRecorder::answerMilliseconds()
{
    // The frozen time wins, then the running clock, then 0 if no question was ever shown. Example:
    // left after 4200 ms and read at 6000 ms gives 4200. Reading clears the frozen value, so a
    // second call would return the running clock.
    const qint64 milliseconds = _answeredAfterMs >= 0 ? _answeredAfterMs : (_shown.isValid() ? _shown.elapsed() : 0);
    _answeredAfterMs = -1;
    return milliseconds;
}

void RunRecorder::answerStored(const Question* question, unsigned int number, unsigned int secondsLeft, qint64 milliseconds)
{
    if (!_journal || !question)
        return;
    RunJournal::Answer answer;
    answer.number = number;
    answer.question = question->getId();
    answer.training = question->isTraining();
    answer.secondsLeft = secondsLeft;
    answer.milliseconds = milliseconds;
    // Training answers are journaled with their number and times but without an exported line.
    if (!answer.training)
        answer.line = question->exportAnswer();
    QString error;
    if (!_journal->append(answer, &error))
        qWarning("The journal of the run %s cannot take the answer to question %u: %s", qPrintable(_journal->path()),
                 answer.question, qPrintable(error));
}

void RunRecorder::runSaved()
{
    // Set even when there is no journal, so that the quit handler and the close filter stay quiet
    // after a completed run.
    _done = true;
    if (_journal)
        _journal->remove();
    _journal.reset();
}

void RunRecorder::recordInterruption(const QString& why)
{
    if (_done || !_journal)
        return;
    // An answer a check script is still judging goes into the journal before the run stops.
    kvo::PythonInterpreter::getInstance()->finishQueued();
    _journal->recordInterruption(why);
    // Set after the write; from here on the first check returns, so closing the window and then
    // quitting records one reason, the window's.
    _done = true;
}

bool RunRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _window && event->type() == QEvent::Close && !_done && _journal) {
        const QMessageBox::StandardButton answer = UserDialogs::question(
            _window, tr("Interrupt the run"),
            tr("The run of this participant is not finished. Interrupt it?\n\nEvery answer given so far is kept in %1; "
               "the next start of the study offers to resume the run or to store it as incomplete.")
                .arg(QDir::toNativeSeparators(_journal->path())),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // Both steps are needed to keep the window open: ignore refuses the close, and returning
        // true stops the event from reaching the window. No is the default button, so a stray
        // Enter does not end the run.
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return true;
        }
        recordInterruption(QStringLiteral("the window was closed"));
    }
    return QObject::eventFilter(watched, event);
}
