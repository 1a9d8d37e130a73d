#pragma once

#include "EvaluationPerspectiveTest.h"
#include "KorvoProject.h"
#include "Perspective.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

// Scenarios that end the process (exit) run in a child: the test program started again with
// "--child SCENARIO ARCHIVE". In the child the real dialogs open; an answerer types the user name
// into the name prompt and closes each message box after printing "BOX<TAB>title<TAB>text" (line
// breaks as \n) on the standard output, so the parent can check what was reported before exit.
namespace RunChildProcess {

inline QString escaped(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

inline QString boxLine(const QString& title, const QString& text)
{
    return QStringLiteral("BOX\t") + escaped(title) + QLatin1Char('\t') + escaped(text);
}

class Answerer : public QObject {
public:
    explicit Answerer(const QString& userName)
        : _userName(userName)
    {
        connect(&_timer, &QTimer::timeout, this, &Answerer::poll);
        _timer.start(10);
    }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* prompt = qobject_cast<QInputDialog*>(modal)) {
            prompt->setTextValue(_userName);
            prompt->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            std::printf("%s\n", qPrintable(boxLine(box->windowTitle(), box->text())));
            std::fflush(stdout);
            QList<QAbstractButton*> buttons = box->buttons();
            if (!buttons.isEmpty())
                buttons.first()->click();
        }
    }

    QString _userName;
    QTimer _timer;
};

// What the parent sees of a child run.
struct Outcome {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QStringList boxes; // the BOX lines, in order
    QString output;
};

inline Outcome run(const QString& scenario, const QString& archive, int timeoutMs = 60000)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), scenario, archive});
    Outcome outcome;
    outcome.finished = child.waitForFinished(timeoutMs);
    if (!outcome.finished) {
        child.kill();
        child.waitForFinished();
    }
    outcome.status = child.exitStatus();
    outcome.code = child.exitCode();
    outcome.output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    for (const QString& line : outcome.output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("BOX\t")))
            outcome.boxes << line;
    }
    outcome.output += errors;
    return outcome;
}

// Child side: the perspective on the archive in a shown main window, started in English (the
// parent checks the English texts); scenario then drives it. Returns the status the child exits
// with when the scenario comes back.
inline int runPerspective(const QString& archive, const QString& userName,
                          const std::function<int(EvaluationPerspectiveTest&)>& scenario)
{
    std::unique_ptr<EvaluationPerspectiveTest> run = EvaluationPerspectiveTest::open(archive);
    if (!run) {
        std::fprintf(stderr, "child: cannot open %s\n", qPrintable(archive));
        return 90;
    }
    run->start();
    run->switchToEnglish();
    run->window()->show();
    Answerer answerer(userName);
    return scenario(*run);
}

} // namespace RunChildProcess
