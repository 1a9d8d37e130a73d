#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QTextStream;
class Study;

// The participants' results files of a study ("/results/r_NAME.csv"), read back into one table.
struct ResultRow {
    QString participant;
    unsigned int question = 0;
    int position = 0; // 1-based place in the participant's presentation order, 0 when absent
    int time = 0;     // seconds, as the results file holds it (-1 for questions without limit)
    bool correct = false;
    QString answer;   // as written: the chosen text, "Python" or "NoAnswer"
    int slot = -1;         // the study design's slot the participant took, -1 when unknown
    int groupPosition = 0; // 1-based place of the question's group in the participant's order, 0 when unknown
    bool timedOut = false; // the time is the question's limit, not how long the participant took
    QString origin;        // the archive, folder or zip the file came from
    // From the participant's interaction log; false (empty columns) without one.
    bool logged = false;
    qint64 answerMs = -1;     // -1: not in the log
    qint64 firstInputMs = -1; // -1: no input came
    int cameraChanges = 0;
    int selectionChanges = 0;
    int answerChanges = 0;

    // The time is a duration the participant took.
    bool measured() const { return time >= 0 && !timedOut; }
};

// Marks the rows that ran out of time: the run records them as "NoAnswer", wrong, with the
// question's limit as their time. durations (question id -> limit in seconds) tells them from a
// check script that failed; without it every such row counts as timed out.
void markTimeOuts(QList<ResultRow>& rows, const QMap<unsigned int, int>* durations = nullptr);

struct QuestionSummary {
    unsigned int question = 0;
    int participants = 0;
    int correct = 0;
    bool hasTime = false;
    double medianTime = 0; // over the rows with a measured time
};

// Parses one results file. participant names the rows; source names the file in errors, which
// carry its line ("results/r_ann.csv:3: ..."). False on a file that is not a results file.
bool parseResultsFile(const QString& participant, const QByteArray& content, const QString& source,
                      QList<ResultRow>* rows, QString* error);

// Per question, in the order questions first appear in rows.
QList<QuestionSummary> summarise(const QList<ResultRow>& rows);

// participant,question,position,time,correct,answer,slot,group_position,answer_ms,
// first_input_ms,camera_changes,selection_changes,answer_changes,timed_out,origin with RFC 4180
// quoting; the time is empty where it is not a measured duration, the five log columns for a row
// without log.
// Without timeOutColumns the last two are left out, for a reader that judges time-outs itself
// from the limits it knows (kvox report).
void writeTidyCsv(const QList<ResultRow>& rows, QTextStream& out, bool timeOutColumns = true);
// participants: as they are to be named ("ann", or "ann (lab-2.kvox)" when several sources).
void writeSummary(const QList<QuestionSummary>& summary, const QStringList& participants, QTextStream& out);

// Fills the rows of participant from begin to end with the columns that the participant's
// interaction log gives, when there is one. False with the reason when the log cannot be read.
bool addLogMeasures(const Study& study, const QString& participant, QList<ResultRow>::iterator begin,
                    QList<ResultRow>::iterator end, QString* error);
