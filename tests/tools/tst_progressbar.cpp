/*
 * Checks the progress bar that kvox draws on standard error, first as a class and then in the
 * running program. The first two tests let a ProgressBar write into a string and take that text
 * apart: lines are phases, and carriage returns separate the redraws within a line. The last one
 * runs real commands twice, once through pipes, where nothing may be drawn, and once through
 * onTerminal, which gives kvox a pseudo-terminal, where each expected phase must reach 100 %.
 */
#include "KvoxTestSupport.h"
#include "Progress.h"

#include <QTemporaryDir>
#include <QtTest>

#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

// POSIX leaves this declaration to the program; posix_spawn below takes it to hand the test's
// environment on to kvox.
extern char** environ;

class tst_ProgressBar : public QObject {
    Q_OBJECT
private slots:
    void drawsNothingOffATerminal();
    void drawsEachPhaseUpToAHundred();
    void commandsDrawOnATerminalOnly_data();
    void commandsDrawOnATerminalOnly();
};

void tst_ProgressBar::drawsNothingOffATerminal()
{
    QString text;
    QTextStream stream(&text);
    {
        // The second argument says whether the stream is a terminal; with false, phases that are
        // ended, interrupted or cut off by the next one must all stay silent.
        ProgressBar bar(stream, false);
        QVERIFY(!bar.drawn());
        bar.begin("reading");
        bar.update(0.5);
        bar.end();
        bar.begin("laying out");
        bar.interrupt();
        // Left open on purpose: the destructor at the end of the block must not write either.
        bar.begin("writing");
    }
    stream.flush();
    QCOMPARE(text, QString());
}

void tst_ProgressBar::drawsEachPhaseUpToAHundred()
{
    QString text;
    QTextStream stream(&text);
    {
        ProgressBar bar(stream, true);
        bar.begin("reading");
        bar.end();
        bar.begin("laying out");
        // The first three values all fall on 10 %, so one redraw is expected for them; 0.999 shows
        // as 99 %, which keeps 100 % for a phase that has ended.
        for (double f : {0.1, 0.1, 0.105, 0.5, 0.999})
            bar.update(f);
        bar.begin("writing graph.kvo"); // ends the phase before
        bar.update(0.3);
        bar.begin("failing");
        bar.update(0.2);
        bar.interrupt();
        bar.update(0.9); // no phase: nothing
    }
    stream.flush();
    const QStringList lines = text.split('\n');
    // The fifth piece is the empty text after the last line end, which shows that the interrupted
    // phase ended its line too.
    QCOMPARE(lines.size(), 5); // four phases, each line ended
    QCOMPARE(lines.last(), QString());
    const QStringList phases = {"reading", "laying out", "writing graph.kvo", "failing"};
    for (int i = 0; i < phases.size(); ++i) {
        // Each redraw starts at the line's beginning and shows the phase.
        const QStringList draws = lines[i].split('\r', Qt::SkipEmptyParts);
        QVERIFY2(!draws.isEmpty(), qPrintable(lines[i]));
        for (const QString& draw : draws)
            QVERIFY2(draw.startsWith(phases[i]) && draw.contains('['), qPrintable(draw));
        // The first three phases were ended, by end() or by the next begin(); the fourth was
        // interrupted and must not claim 100 %.
        if (i < 3)
            QVERIFY2(draws.last().endsWith("] 100 %"), qPrintable(draws.last()));
    }
    // Redrawn only when the percentage moves: 0, 10, 50, 99, then 100.
    QStringList percents;
    for (const QString& draw : lines[1].split('\r', Qt::SkipEmptyParts))
        percents << draw.section(']', 1).trimmed();
    QCOMPARE(percents, QStringList({"0 %", "10 %", "50 %", "99 %", "100 %"}));
    QVERIFY(lines[1].contains("[###############---------------]  50 %"));
    // A failed phase stops where it stood.
    QVERIFY2(lines[3].endsWith(" 20 %"), qPrintable(lines[3]));
}

namespace {

// Runs kvox with its standard error on a pseudo-terminal and returns what it wrote there.
QString onTerminal(const QStringList& arguments, int* status)
{
    int master = -1, slave = -1;
    // On this failure, or if the spawn fails, status is left as the caller set it.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return QStringLiteral("openpty failed");
    const QByteArray program = KORVO_BINARY_DIR "/bin/kvox";
    QList<QByteArray> args{program};
    for (const QString& a : arguments)
        args << a.toLocal8Bit();
    // posix_spawn wants writable char pointers ending in a null. They point into the arrays in
    // args, which must therefore stay unchanged until the spawn.
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is thrown away, so what the terminal receives is standard error alone.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // File actions run in the order they were added: the slave is copied to descriptor 2 before
    // its own number is closed.
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addclose(&actions, slave);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the test held its own copy open, the read below would wait for ever after kvox ended.
    close(slave);
    QByteArray output;
    if (spawned == 0) {
        // The output is read to its end before waitpid: a terminal's buffer is small, and kvox
        // would block on a full one while the test waited for it.
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0)
                output.append(buffer, int(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break; // EIO once kvox has closed the terminal
        }
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    close(master);
    return QString::fromUtf8(output);
}

} // namespace

void tst_ProgressBar::commandsDrawOnATerminalOnly_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("phases");
    QTest::newRow("import-graph") << "import-graph" << QStringList{"opening study.kvox", "reading grid.csv", "laying out", "writing graph.kvo", "saving study.kvox"};
    QTest::newRow("pack") << "pack" << QStringList{"packing out.kvox"};
    // A folder is packed into a temporary archive and opened from there, hence the two phases
    // before the checks.
    QTest::newRow("check") << "check" << QStringList{"packing study", "opening study.kvox", "loading graphs", "running check scripts"};
}

void tst_ProgressBar::commandsDrawOnATerminalOnly()
{
    QFETCH(QString, command);
    QFETCH(QStringList, phases);
    QTemporaryDir dir;
    const QString study = dir.filePath("study");
    QCOMPARE(kvox({"new", study}).status, 0);
    // A grid of 40 x 40: large enough for the multilevel layout.
    QFile edges(dir.filePath("grid.csv"));
    QVERIFY(edges.open(QIODevice::WriteOnly));
    // Node i * 40 + j is linked to its right and lower neighbours where they exist: 1600 nodes and
    // 2 * 40 * 39 = 3120 edges, in one component.
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 40; ++j) {
            if (j + 1 < 40)
                edges.write(QStringLiteral("%1,%2\n").arg(i * 40 + j).arg(i * 40 + j + 1).toLatin1());
            if (i + 1 < 40)
                edges.write(QStringLiteral("%1,%2\n").arg(i * 40 + j).arg(i * 40 + j + 40).toLatin1());
        }
    }
    edges.close();
    QCOMPARE(kvox({"pack", study, dir.filePath("study.kvox")}).status, 0);

    QStringList arguments;
    if (command == "import-graph")
        arguments = QStringList{command, dir.filePath("study.kvox"), "0", dir.filePath("grid.csv")};
    else if (command == "pack")
        arguments = QStringList{command, study, dir.filePath("out.kvox")};
    else
        arguments = QStringList{command, study};

    // Scripts and tests read standard error: nothing but messages there.
    const KvoxRun piped = kvox(arguments);
    // check may report problems: the starter evaluation file asks for view 0, which a new study
    // does not have yet.
    QVERIFY2(piped.status == 0 || command == "check", qPrintable(piped.err));
    QCOMPARE(piped.err, QString());
    // With the archive of the first run still there, pack would open it and take the path for
    // replacing an archive.
    if (command == "pack")
        QVERIFY(QFile::remove(dir.filePath("out.kvox")));

    // The piped run has already stored graph 0, and a second import of that name is refused
    // without this option.
    if (command == "import-graph")
        arguments << "--replace";
    int status = -1;
    const QString drawn = onTerminal(arguments, &status);
    QVERIFY2(status == 0 || command == "check", qPrintable(drawn));
    for (const QString& phase : phases) {
        const int at = drawn.indexOf('\r' + phase);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("no phase %1 in %2").arg(phase, drawn)));
        const int lineEnd = drawn.indexOf('\n', at);
        QVERIFY2(lineEnd > at, qPrintable(drawn));
        // The terminal puts a carriage return before the line end; trimmed() takes it off so that
        // the last redraw can be compared.
        QVERIFY2(drawn.mid(at, lineEnd - at).trimmed().endsWith("] 100 %"), qPrintable(drawn.mid(at, lineEnd - at)));
    }
}

QTEST_GUILESS_MAIN(tst_ProgressBar)
#include "tst_progressbar.moc"
