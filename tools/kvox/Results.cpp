/*
 * Reads results files into rows, condenses rows per question, and writes both as text.
 * parseResultsFile() makes one ResultRow of each results line; addLogMeasures() and markTimeOuts()
 * can then fill further fields of these rows before writeTidyCsv() prints them. summarise()
 * reduces rows to one QuestionSummary per question, which writeSummary() sets out as a table. The
 * functions share no state beyond the rows and summaries their caller passes along.
 */
#include "Results.h"

#include "InteractionLogFile.h"
#include "ResultsText.h"
#include "Study.h"

#include <QMap>
#include <QTextStream>

#include <algorithm>

namespace {

// Quotes a field only when it needs it: for a comma, a quote, a line break, or space at either
// end, which a reader might trim. Inner quotes are doubled before the outer ones are added, so a
// "b" becomes "a ""b""".
QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')) && text.trimmed() == text)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A median of whole seconds is either whole or ends in .5, so one decimal loses nothing: 12 prints
// as 12 and 12.5 as 12.5.
QString number(double value)
{
    return QString::number(value, 'f', value == int(value) ? 0 : 1);
}

} // namespace

// Rows are appended only once the whole content has parsed, so on failure *rows is as it was and
// *error reads "source:line: reason".
bool parseResultsFile(const QString& participant, const QByteArray& content, const QString& source,
                      QList<ResultRow>* rows, QString* error)
{
    ResultsText::Contents contents;
    int line = 0;
    QString reason;
    if (!ResultsText::parse(QString::fromUtf8(content), &contents, &line, &reason)) {
        *error = QStringLiteral("%1:%2: %3").arg(source, QString::number(line), reason);
        return false;
    }
    // Positions count from 1 and the first occurrence wins: the order 7, 3, 7 gives question 7
    // position 1 and question 3 position 2. A question missing from the order gets 0 below, which
    // is written as an empty field.
    QMap<unsigned int, int> positions;
    for (int i = 0; i < contents.order.size(); ++i) {
        if (!positions.contains(contents.order.at(i)))
            positions.insert(contents.order.at(i), i + 1);
    }
    for (const ResultsText::Line& l : qAsConst(contents.lines)) {
        ResultRow row;
        row.participant = participant;
        row.question = l.question;
        row.position = positions.value(l.question, 0);
        row.time = l.time;
        row.correct = l.correct;
        row.answer = l.answer;
        rows->append(row);
    }
    return true;
}

QList<QuestionSummary> summarise(const QList<ResultRow>& rows)
{
    // Keeps the questions in the order of their first rows; the maps alone would return them
    // sorted by id.
    QList<unsigned int> order;
    QMap<unsigned int, QuestionSummary> byId;
    QMap<unsigned int, QList<int>> times;
    for (const ResultRow& row : rows) {
        if (!byId.contains(row.question)) {
            order.append(row.question);
            byId[row.question].question = row.question;
        }
        QuestionSummary& summary = byId[row.question];
        ++summary.participants;
        summary.correct += row.correct;
        // A row without a measured time still counts among the participants and the right answers,
        // but stays out of the median.
        if (row.measured())
            times[row.question].append(row.time);
    }
    QList<QuestionSummary> result;
    for (unsigned int id : order) {
        QuestionSummary summary = byId.value(id);
        QList<int> t = times.value(id);
        if (!t.isEmpty()) {
            std::sort(t.begin(), t.end());
            const int n = t.size();
            summary.hasTime = true;
            // Dividing by 2.0 keeps the half: 4, 7, 9, 12 give (7 + 9) / 2 = 8, while 4 and 7 give
            // 5.5.
            summary.medianTime = n % 2 ? t.at(n / 2) : (t.at(n / 2 - 1) + t.at(n / 2)) / 2.0;
        }
        result.append(summary);
    }
    return result;
}

// Where the question's limit is known, the time must equal it: with a limit of 30, a wrong
// NoAnswer at 30 is a time-out and one at 12 is not. Without durations, or for a question they
// lack, a wrong NoAnswer with a time of 0 or more is enough.
void markTimeOuts(QList<ResultRow>& rows, const QMap<unsigned int, int>* durations)
{
    for (ResultRow& row : rows) {
        row.timedOut = row.answer == QLatin1String("NoAnswer") && !row.correct && row.time >= 0
            && (!durations || !durations->contains(row.question) || durations->value(row.question) == row.time);
    }
}

void writeTidyCsv(const QList<ResultRow>& rows, QTextStream& out, bool timeOutColumns)
{
    out << "participant,question,position,time,correct,answer,slot,group_position,answer_ms,first_input_ms,"
           "camera_changes,selection_changes,answer_changes"
        << (timeOutColumns ? ",timed_out,origin\n" : "\n");
    for (const ResultRow& row : rows) {
        out << csvField(row.participant) << ',' << row.question << ',';
        if (row.position > 0)
            out << row.position;
        out << ',';
        if (row.measured())
            out << row.time;
        out << ',' << (row.correct ? "true" : "false") << ',' << csvField(row.answer) << ',';
        // Slot 0 is a real slot, whereas 0 as a position means none; hence >= here and > for the
        // positions.
        if (row.slot >= 0)
            out << row.slot;
        out << ',';
        if (row.groupPosition > 0)
            out << row.groupPosition;
        if (!row.logged) {
            // One comma ends group_position and four part the five empty log fields, so the row
            // keeps as many columns as the header.
            out << ",,,,,";
        } else {
            out << ',';
            if (row.answerMs >= 0)
                out << row.answerMs;
            out << ',';
            if (row.firstInputMs >= 0)
                out << row.firstInputMs;
            out << ',' << row.cameraChanges << ',' << row.selectionChanges << ',' << row.answerChanges;
        }
        if (timeOutColumns)
            out << ',' << (row.timedOut ? "true" : "false") << ',' << csvField(row.origin);
        out << '\n';
    }
    out.flush();
}

void writeSummary(const QList<QuestionSummary>& summary, const QStringList& participants, QTextStream& out)
{
    out << participants.size() << (participants.size() == 1 ? " participant" : " participants");
    if (!participants.isEmpty())
        out << ": " << participants.join(QStringLiteral(", "));
    out << '\n';
    if (summary.isEmpty()) {
        out.flush();
        return;
    }
    const QStringList headers = {QStringLiteral("question"), QStringLiteral("participants"), QStringLiteral("correct"),
                                 QStringLiteral("median time (s)")};
    QList<QStringList> table;
    for (const QuestionSummary& s : summary) {
        // 2 right out of 3 show as 67; the test avoids a division by zero.
        const int percent = s.participants ? qRound(100.0 * s.correct / s.participants) : 0;
        table.append({QString::number(s.question), QString::number(s.participants),
                      QStringLiteral("%1/%2 (%3%)").arg(s.correct).arg(s.participants).arg(percent),
                      s.hasTime ? number(s.medianTime) : QStringLiteral("-")});
    }
    QList<int> widths;
    // A column is as wide as its longest cell, the header included. print() adds 2 to all but the
    // first, which makes the gap between columns.
    for (int c = 0; c < headers.size(); ++c) {
        int width = headers.at(c).size();
        for (const QStringList& row : table)
            width = std::max(width, row.at(c).size());
        widths.append(width);
    }
    auto print = [&](const QStringList& cells) {
        QString line;
        for (int c = 0; c < cells.size(); ++c)
            line += (c == 0 ? cells.at(c).leftJustified(widths.at(c)) : cells.at(c).rightJustified(widths.at(c) + 2));
        out << line << '\n';
    };
    print(headers);
    for (const QStringList& row : table)
        print(row);
    out.flush();
}

// A participant without a log is no error: the rows stay unlogged and their columns empty, as do
// those of questions the log does not cover. Rows are changed only after the whole log has been
// read, so a failure leaves them all untouched.
bool addLogMeasures(const Study& study, const QString& participant, QList<ResultRow>::iterator begin,
                    QList<ResultRow>::iterator end, QString* error)
{
    const QString path = InteractionLogFile::logPath(participant);
    QFile in(study.localPath(path));
    if (!in.exists())
        return true;
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot read").arg(study.display(path));
        return false;
    }
    InteractionLogFile::Log log;
    if (!InteractionLogFile::read(in.readAll(), &log, error)) {
        *error = study.display(path) + QStringLiteral(": ") + *error;
        return false;
    }
    const QMap<unsigned int, InteractionLogFile::QuestionMeasures> measures = InteractionLogFile::measure(log);
    for (auto row = begin; row != end; ++row) {
        const auto found = measures.constFind(row->question);
        if (found == measures.constEnd())
            continue;
        row->logged = true;
        row->answerMs = found->answerMs;
        row->firstInputMs = found->firstInputMs;
        row->cameraChanges = found->cameraChanges;
        row->selectionChanges = found->selectionChanges;
        row->answerChanges = found->answerChanges;
    }
    return true;
}
