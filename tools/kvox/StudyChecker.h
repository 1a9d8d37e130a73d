#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class QTextStream;
class Study;

namespace kvo {
class Graph;
class View;
}

// One finding of kvox check. Fatal findings stop a participant's run (the program exits);
// errors let it go on but spoil what it measures; notes are information.
struct CheckIssue {
    enum Severity { Fatal, Error, Note };
    Severity severity = Error;
    QString code;  // stable name of the kind of finding, e.g. "kvoxid"
    QString path;  // project path of the file, e.g. "/evaluation.xml"
    int line = 0;  // 0 when the finding has no line
    QString message;
};

// Everything in a study that would stop or spoil a participant's run, found in one pass. Each
// fault is reported once, at its first place, naming the questions it affects.
class ProgressBar;

class StudyChecker {
public:
    explicit StudyChecker(Study* study);
    ~StudyChecker();

    // Runs every check; also runs each check script once on its question's graph. bar, when
    // given, shows the phases.
    void run(ProgressBar* bar = nullptr);

    // Fatal ones first, then errors, then notes; each group in the order found.
    QList<CheckIssue> issues() const;
    int count(CheckIssue::Severity severity) const;
    bool passed() const { return count(CheckIssue::Fatal) + count(CheckIssue::Error) == 0; }

    // "LOCATION:LINE: fatal: message" lines, then a summary line.
    void print(QTextStream& out) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
