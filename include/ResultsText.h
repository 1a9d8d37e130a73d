#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The content of a participant's results file: written at the end of a run, read back by kvox.
//
//   #Question order:3;1;2;
//   #Question ID;Answer time;Answer correct?;Answer chosen
//   1;6;true;Answer 1
//   ...
//
// The order line lists the evaluation questions as they were shown; then one line per question
// in file order: id, seconds used, whether the answer was right, the answer ("NoAnswer" for none).
// Lines end with a line feed alone. The answer is written as it stands, so it may hold ';' and
// even line breaks.
namespace ResultsText {

extern const QString ORDER_PREFIX;  // "#Question order:"
extern const QString HEADER;        // "#Question ID;Answer time;Answer correct?;Answer chosen"
extern const QString NO_ANSWER;     // "NoAnswer"

struct Line {
    unsigned int question = 0;
    int time = 0;
    bool correct = false;
    QString answer; // as written: the chosen text, "Python" or "NoAnswer"
};

struct Contents {
    QList<unsigned int> order; // as listed, repeats included
    QList<Line> lines;
};

// One results line without line end; an empty answer is written as NO_ANSWER.
QString line(unsigned int question, int time, bool correct, const QString& answer);
// The whole text: the order line, the header, then lines, each ended by a line feed.
QString text(const QList<unsigned int>& order, const QStringList& lines);

// Reads a text that text() wrote (carriage returns are ignored). False on anything else, with
// the 1-based line and a sentence saying what is wrong.
bool parse(const QString& text, Contents* contents, int* errorLine, QString* error);

} // namespace ResultsText
