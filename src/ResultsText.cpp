/*
 * Defines the text form of a results file, in both directions. The file has a line with the
 * question order, a header line, then one "id;time;correct;answer" entry per question. The parser
 * accepts what the writing functions produce, including answers that span several lines, and
 * reports the line where it gave up.
 */
#include "ResultsText.h"

#include <QRegularExpression>

namespace ResultsText {

const QString ORDER_PREFIX = QStringLiteral("#Question order:");
const QString HEADER = QStringLiteral("#Question ID;Answer time;Answer correct?;Answer chosen");
const QString NO_ANSWER = QStringLiteral("NoAnswer");

namespace {

// Files of every version start their header so.
QString headerPrefix()
{
    // Gives "#Question ID", the first field of HEADER; the columns after it are not checked.
    return HEADER.section(QLatin1Char(';'), 0, 0);
}

// Returns false in every case, so that parse() can report and leave in one statement. Lines are
// counted from 1.
bool fail(int line, const QString& reason, int* errorLine, QString* error)
{
    *errorLine = line;
    *error = reason;
    return false;
}

} // namespace

QString line(unsigned int question, int time, bool correct, const QString& answer)
{
    return QString::number(question) + QLatin1Char(';') + QString::number(time) + QLatin1Char(';')
        + (correct ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(';')
        + (answer.isEmpty() ? NO_ANSWER : answer);
}

// Each id is followed by a semicolon, the last one too: 3 and 1 give "#Question order:3;1;".
QString text(const QList<unsigned int>& order, const QStringList& lines)
{
    QString out = ORDER_PREFIX;
    for (unsigned int id : order)
        out += QString::number(id) + QLatin1Char(';');
    out += QLatin1Char('\n');
    out += HEADER + QLatin1Char('\n');
    for (const QString& l : lines)
        out += l + QLatin1Char('\n');
    return out;
}

// Fills *contents only on success; on failure it is left untouched and *errorLine and *error are
// set.
bool parse(const QString& text, Contents* contents, int* errorLine, QString* error)
{
    QString plain = text;
    plain.remove(QLatin1Char('\r'));
    const QStringList lines = plain.split(QLatin1Char('\n'));
    if (lines.isEmpty() || !lines.first().startsWith(ORDER_PREFIX)) {
        return fail(1, QStringLiteral("not a results file: the first line must start with \"%1\"").arg(ORDER_PREFIX),
                    errorLine, error);
    }
    Contents read;
    // Skipping empty parts drops the piece after the final semicolon, which would otherwise fail
    // as an id.
    const QStringList order = lines.first().mid(ORDER_PREFIX.size()).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& item : order) {
        bool ok = false;
        const unsigned int id = item.trimmed().toUInt(&ok);
        if (!ok)
            return fail(1, QStringLiteral("%1 in the question order is not a question id").arg(item), errorLine, error);
        read.order.append(id);
    }
    if (lines.size() < 2 || !lines.at(1).startsWith(headerPrefix())) {
        return fail(2, QStringLiteral("not a results file: the second line must start with \"%1\"").arg(headerPrefix()),
                    errorLine, error);
    }

    // A line that does not start like a results line continues the previous answer.
    static const QRegularExpression resultsLine(QStringLiteral("^(\\d+);(-?\\d+);(true|false);(.*)$"));
    // The final line feed leaves an empty last element. Blank lines at the end are dropped, so
    // they do not become part of the last answer.
    int last = lines.size();
    while (last > 2 && lines.at(last - 1).isEmpty())
        --last;
    for (int i = 2; i < last; ++i) {
        // The last group takes the rest of the line, semicolons included: "7;12;true;a;b" gives
        // the answer "a;b".
        const QRegularExpressionMatch match = resultsLine.match(lines.at(i));
        if (!match.hasMatch()) {
            // A continuation needs an answer before it. Index 2 is the file's third line, hence i
            // + 1.
            if (read.lines.isEmpty()) {
                return fail(i + 1, QStringLiteral("not a results line (id;time;correct;answer): %1").arg(lines.at(i)),
                            errorLine, error);
            }
            read.lines.last().answer += QLatin1Char('\n') + lines.at(i);
            continue;
        }
        Line row;
        row.question = match.captured(1).toUInt();
        row.time = match.captured(2).toInt();
        row.correct = match.captured(3) == QLatin1String("true");
        row.answer = match.captured(4);
        read.lines.append(row);
    }
    *contents = read;
    return true;
}

} // namespace ResultsText
