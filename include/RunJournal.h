#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

namespace kvo {
class KorvoProject;
}

// The journal of one participant's run: a file beside the archive (or, where that folder takes
// no new file, in the user's data folder) that holds who runs which study in which order, and
// every answer, each on disk before the next question is shown. It is removed only once the
// archive holding the results file has been saved and synced; a journal that is still there at
// the next start is an interrupted run, whose answers it keeps.
//
// One JSON object per line: the header first, then one line per answer, and a last line when
// the run was interrupted. A line cut short by a crash is ignored.
class RunJournal {
public:
    struct Header {
        QString archive;          // absolute path of the archive at the start
        quint64 archiveInode = 0; // and its identity then
        qint64 archiveMtimeNs = 0;
        QString user;
        QString order;            // the results text's "#Question order:" line
        quint32 seed = 0;         // of the drawn order
        int slot = -1;            // of the study design the order came from, -1 when none
        QDateTime started;
    };
    struct Answer {
        unsigned int number = 0;  // of the question in the run, 1 for the first (training included)
        unsigned int question = 0; // its id
        bool training = false;
        unsigned int secondsLeft = 0; // on the countdown when it was left, as the run reads it
        qint64 milliseconds = 0;   // from showing the question to leaving it
        QString line;              // the results line (evaluation questions), as exportAnswer() gives it
    };
    // A journal found at the start.
    struct Found {
        QString path;
        Header header;
        QList<Answer> answers;
        QString interruption; // what ended the run early, when it was recorded
        QByteArray log;       // the run's interaction log as far as it was written, a line per record
        bool cutShort = false; // its last line was incomplete
    };

    // Creates the journal of a run of archive: beside it, else in the user's data folder.
    static std::unique_ptr<RunJournal> create(const Header& header, QString* error);
    // The journal at path, to go on with a run that is resumed.
    static std::unique_ptr<RunJournal> reopen(const QString& path, QString* error);
    ~RunJournal();

    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    QString path() const { return _path; }
    // Appends the answer and syncs it; false with the reason when it is not on disk.
    bool append(const Answer& answer, QString* error);
    // Adds lines of the interaction log (each a JSON object ending in '\n'), written at once but
    // not synced: a killed process loses none, and the next answer's sync takes them to disk.
    bool appendLog(const QByteArray& lines, QString* error);
    // Records why the run ended early (a signal, the window closed); synced.
    bool recordInterruption(const QString& why);
    // Deletes the journal (and syncs its folder): the results are safe in the archive.
    bool remove();

    // The journals of runs of archive that were not finished: beside it and in the data folder.
    static QList<Found> find(const QString& archive);
    // Removes the journals of archive that a kill cut short before their first line was complete:
    // they hold nothing. The number removed.
    static int removeStillborn(const QString& archive);
    static bool read(const QString& path, Found* found, QString* error);
    // Where a journal is kept when the archive's folder takes no new file.
    static QString dataFolder();
    // The archive folder of the partial results of runs that were not finished, stored from
    // their journals: outside "/results/", which holds complete runs only.
    static const QString IncompletePath; // "/incomplete/"

    // True when project's archive already holds the results file of found's participant: the
    // run was saved, and only the journal's removal was cut short.
    static bool isFinished(const Found& found, kvo::KorvoProject* project);

    // The results text of the answers a journal holds: the order line, the header, and the lines
    // of the evaluation questions answered, marked as incomplete in a first line.
    static QString incompleteResults(const Found& found);
    // Stores the answers of found in project as "/incomplete/r_USER-STARTED.csv", saves the
    // archive (adding to it as it is now) and then deletes the journal. The project path of
    // the record, or empty with the reason.
    static QString storeIncomplete(kvo::KorvoProject* project, const Found& found, QString* error);

private:
    RunJournal() = default;
    bool writeLine(const QByteArray& line, QString* error, bool sync = true);

    QString _path;
    int _fd = -1;
};
