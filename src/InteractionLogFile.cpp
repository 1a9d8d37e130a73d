/*
 * Names the place of a participant's interaction log and turns its text back into data. read
 * checks the lines one by one, taking the first non-empty one as the header and the rest as
 * records; measure then walks the records in order and sums up times and changes for each
 * question.
 */
#include "InteractionLogFile.h"

#include "ProjectLayout.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace InteractionLogFile {

namespace {
const QString LogPrefix = QStringLiteral("l_");
} // namespace

// A reference to the layout's own string: no copy whose initialisation order would matter.
const QString& LOGS_PATH = kvo::ProjectLayout::LOGS_FOLDER;
const QString& LOG_PREFIX = LogPrefix;
const char* const Format = "korvo-interaction-log";

// For the user name ada the file name is l_ada.jsonl, inside LOGS_PATH.
QString logPath(const QString& userName)
{
    return LOGS_PATH + LOG_PREFIX + userName + QStringLiteral(".jsonl");
}

// Returns false with a message in error at the first bad line; the log then still holds what was
// read before it, so callers must check the result.
bool read(const QByteArray& content, Log* log, QString* error)
{
    *log = Log();
    const QList<QByteArray> lines = content.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        // Text that ends with a line end splits into an empty last item. A last item with content
        // is therefore an unfinished line, and if it does not parse it is left out without an
        // error.
        const bool last = i == lines.size() - 1;
        if (line.isEmpty())
            continue;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            // A line without its end is one a kill cut short.
            if (last && i > 0)
                break;
            *error = QStringLiteral("line %1: not a JSON object").arg(i + 1);
            return false;
        }
        const QJsonObject object = document.object();
        if (log->header.isEmpty()) {
            if (object.value(QStringLiteral("format")).toString() != QLatin1String(Format)) {
                *error = QStringLiteral("line %1: not an interaction log").arg(i + 1);
                return false;
            }
            const int version = object.value(QStringLiteral("version")).toInt();
            // A missing or non-numeric version reads as 0 and is refused too.
            if (version < 1 || version > Version) {
                *error = QStringLiteral("line %1: version %2 is not known").arg(i + 1).arg(version);
                return false;
            }
            log->header = object;
            continue;
        }
        if (!object.value(QStringLiteral("type")).isString() || !object.value(QStringLiteral("t")).isDouble()) {
            *error = QStringLiteral("line %1: a record needs a type and a time").arg(i + 1);
            return false;
        }
        log->records.append(object);
    }
    // Reached with empty content or nothing but line ends.
    if (log->header.isEmpty()) {
        *error = QStringLiteral("line 1: not an interaction log");
        return false;
    }
    return true;
}

// Expects the records in the order they were written, since each one counts for the question last
// shown.
QMap<unsigned int, QuestionMeasures> measure(const Log& log)
{
    QMap<unsigned int, QuestionMeasures> measures;
    QuestionMeasures* current = nullptr;
    qint64 shownAt = 0;
    bool answered = false;
    int answers = 0;
    for (const QJsonObject& record : log.records) {
        const QString type = record.value(QStringLiteral("type")).toString();
        const qint64 t = qint64(record.value(QStringLiteral("t")).toDouble());
        if (type == QLatin1String("question_shown")) {
            const unsigned int id = unsigned(record.value(QStringLiteral("question")).toDouble());
            // A question shown again starts from zero, so its last showing is the one measured.
            measures[id] = QuestionMeasures();
            current = &measures[id];
            shownAt = t;
            answered = false;
            answers = 0;
            continue;
        }
        // Records outside a question, such as language or breaks, count for none.
        if (!current)
            continue;
        if (type == QLatin1String("question_hidden")) {
            current = nullptr;
        } else if (type == QLatin1String("first_input")) {
            // A negative value means no input yet, so just the first one is kept.
            if (current->firstInputMs < 0)
                current->firstInputMs = t - shownAt;
        } else if (type == QLatin1String("camera")) {
            ++current->cameraChanges;
        } else if (type == QLatin1String("selection")) {
            ++current->selectionChanges;
        } else if (type == QLatin1String("answer")) {
            // The first choice is not a change: three answer records give two changes.
            if (answers++ > 0)
                ++current->answerChanges;
        } else if (type == QLatin1String("validated") || type == QLatin1String("timeout")) {
            // After a time-out the participant may still choose and submit: the first end counts.
            if (!answered)
                current->answerMs = t - shownAt;
            // Shown at 2000 and timed out at 9500 gives 7500 ms; a validation at 9900 no longer
            // alters it.
            answered = true;
        }
    }
    return measures;
}

} // namespace InteractionLogFile
