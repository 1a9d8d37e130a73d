#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

// The interaction log of a participant's run, "/logs/l_NAME.jsonl" in the archive: one JSON
// object per line, the header first ({"format": "korvo-interaction-log", "version": 1, "started":
// wall-clock start, "user", "language"}), then one record per event, each with its type ("type")
// and the milliseconds since the run began ("t", monotonic). Records are listed in host/README.md.
namespace InteractionLogFile {

extern const QString& LOGS_PATH;   // "/logs/"
extern const QString& LOG_PREFIX;  // "l_"
extern const char* const Format;   // "korvo-interaction-log"
const int Version = 1;

// "/logs/l_" + userName + ".jsonl"
QString logPath(const QString& userName);

struct Log {
    QJsonObject header;
    QList<QJsonObject> records;
};

// False with the line and the reason when content is not a log of a version this reader knows.
// A last line cut short (a run that was killed while writing) is left out.
bool read(const QByteArray& content, Log* log, QString* error);

// What a participant did on one question, from its records.
struct QuestionMeasures {
    qint64 answerMs = -1;     // from shown to validated or timed out; -1 when neither came
    qint64 firstInputMs = -1; // from shown to the first input; -1 when none came
    int cameraChanges = 0;
    int selectionChanges = 0;
    int answerChanges = 0;    // answers chosen after the first one
};

// By question id. A question shown twice (it cannot be in a run) keeps its last showing.
QMap<unsigned int, QuestionMeasures> measure(const Log& log);

} // namespace InteractionLogFile
