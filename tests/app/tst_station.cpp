// korvo --station: participants one after the other, each in a new korvo process played by the
// participant robot (testplugin/ParticipantRobot.cpp), crashes, a study that cannot run, the
// experimenter's keys and the settings file.
#include "TestStudy.h"
#include "Station.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// One line of the robot's log: "412 after-close visible=1" gives the PID 412, the event
// "after-close" and the details "visible=1".
struct LogLine {
    qint64 pid;
    QString event;
    QString details;
};

// A log that cannot be opened gives an empty list, so searches in it find nothing.
QList<LogLine> readLog(const QString& path)
{
    QFile file(path);
    QList<LogLine> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // The last section runs to the end of the line, so details may contain spaces, as in "P412
    // cancel=Cancel".
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.append({line.section(QLatin1Char(' '), 0, 0).toLongLong(), line.section(QLatin1Char(' '), 1, 1),
                      line.section(QLatin1Char(' '), 2)});
    return lines;
}

// The place of the first such line, or -1. Processes append to the same log, so places can be
// compared between them: the smaller one was written earlier.
int indexOf(const QList<LogLine>& log, qint64 pid, const QString& event)
{
    for (int i = 0; i < log.size(); ++i) {
        if (log[i].pid == pid && log[i].event == event)
            return i;
    }
    return -1;
}

int countOf(const QList<LogLine>& log, qint64 pid, const QString& event)
{
    int n = 0;
    for (const LogLine& line : log)
        n += line.pid == pid && line.event == event;
    return n;
}

// The pids of "participant N started (process PID)", in order.
QList<qint64> startedProcesses(const QString& stationOutput)
{
    QList<qint64> pids;
    const QRegularExpression started(QStringLiteral("^korvo station: participant (\\d+) started \\(process (\\d+)\\)$"),
                                     QRegularExpression::MultilineOption);
    for (auto it = started.globalMatch(stationOutput); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // The numbers must run 1, 2, 3 without a gap or a repeat. Otherwise the list comes back
        // empty and the size checks of the callers fail.
        if (match.captured(1).toInt() != pids.size() + 1)
            return {};
        pids << match.captured(2).toLongLong();
    }
    return pids;
}

bool processGone(qint64 pid)
{
    // Gone, or a zombie that nobody in this container reaps.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // In "412 (korvo) S 1" the state letter stands two places after the closing parenthesis. The
    // last one is searched for, since a program's name may contain parentheses itself.
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

// Tests the station in two ways: as a child process, judged by its output, the robot's log and the
// study archive, and as a kvo::Station object in this process, where state, message and window can
// be looked at directly.
class StationTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void participantsThroughAStation_data();
    void participantsThroughAStation();
    void terminationSignal_takesTheParticipantAlong_data();
    void terminationSignal_takesTheParticipantAlong();
    void studyThatCannotRun_isReportedNotRestarted_data();
    void studyThatCannotRun_isReportedNotRestarted();
    void programThatDoesNotStart_stopsTheStation();
    void refusedStations_data();
    void refusedStations();
    void settings_data();
    void settings();
    void restartDelay_data();
    void restartDelay();

private:
    QString makeStudy();
    void writeSettings(const QByteArray& content);
    QProcessEnvironment environment() const;

    std::unique_ptr<QTemporaryDir> _dir;
};

void StationTest::init()
{
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
    // The settings file of this test, read by the station here and in the child processes.
    qputenv("XDG_CONFIG_HOME", _dir->filePath(QStringLiteral("config")).toLocal8Bit());
    // writeSettings opens the file but makes no folders, so this one has to be there first.
    QVERIFY(QDir().mkpath(_dir->filePath(QStringLiteral("config/korvo"))));
}

// One training question and two evaluation questions. The number of lines checked in the result
// files depends on those two. Returns a null string if the archive could not be written.
QString StationTest::makeStudy()
{
    TestStudy::Study study;
    study.training = {TestStudy::standard(100, {"A", "B"}, "A")};
    study.groups = {{TestStudy::standard(1, {"A", "B"}, "B"), TestStudy::script(2)}};
    const QString archive = _dir->filePath(QStringLiteral("study.kvox"));
    return TestStudy::create(archive, study) ? archive : QString();
}

void StationTest::writeSettings(const QByteArray& content)
{
    // The path comes from StationSettings itself, so the test writes where the station reads.
    QFile file(kvo::StationSettings::fileName());
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.fileName()));
    file.write(content);
}

// For stations run as child processes. The log variable is what turns the robot on, and the
// processes a station starts are expected to inherit it.
QProcessEnvironment StationTest::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KORVO_PLUGIN_PATH"), QStringLiteral(ROBOT_PLUGIN_DIR ":" PLUGIN_DIR));
    env.insert(QStringLiteral("KORVO_TEST_ROBOT_LOG"), _dir->filePath(QStringLiteral("robot.log")));
    return env;
}

void StationTest::participantsThroughAStation_data()
{
    QTest::addColumn<int>("crashing"); // the process whose run aborts, 0 for none
    QTest::addColumn<int>("participants");

    // Processes are counted from 1, so 0 makes none of them crash.
    QTest::newRow("two participants") << 0 << 2;
    QTest::newRow("the first run crashes") << 1 << 1;
}

void StationTest::participantsThroughAStation()
{
    QFETCH(int, crashing);
    QFETCH(int, participants);

    const QString archive = makeStudy();
    QVERIFY(!archive.isEmpty());
    // Not the default keys: those must do nothing now.
    writeSettings("[station]\nquitKeys=Ctrl+Alt+F12\n");
    QProcessEnvironment env = environment();
    // After this many end frames in the log, the next process presses the quit keys instead of
    // starting.
    env.insert(QStringLiteral("KORVO_TEST_ROBOT_PARTICIPANTS"), QString::number(participants));
    env.insert(QStringLiteral("KORVO_TEST_ROBOT_QUIT_KEYS"), QStringLiteral("Ctrl+Alt+F12"));
    // The default keys are the wrong ones here because the settings above replace them.
    env.insert(QStringLiteral("KORVO_TEST_ROBOT_WRONG_KEYS"), QString::fromLatin1(kvo::StationSettings::DefaultQuitKeys));
    env.insert(QStringLiteral("KORVO_TEST_ROBOT_CRASH"), QString::number(crashing));

    QProcess station;
    station.setProcessEnvironment(env);
    station.start(QStringLiteral(KORVO_PROGRAM), {QStringLiteral("--station"), archive});
    const bool finished = station.waitForFinished(240000);
    // A station that hangs is killed, and its output is still read, so the failure message shows
    // how far it got.
    if (!finished)
        station.kill();
    station.waitForFinished();
    const QString output = QString::fromUtf8(station.readAllStandardError());
    QVERIFY2(finished, qPrintable(output));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QVERIFY2(station.exitCode() == 0, qPrintable(output));

    const QList<LogLine> log = readLog(_dir->filePath(QStringLiteral("robot.log")));
    const QList<qint64> pids = startedProcesses(output);
    // Every run in a process of its own, and one more that the experimenter's keys ended.
    const int runs = participants + (crashing ? 1 : 0);
    // Both rows come to three processes: two participants and the one that quits, or a crash, one
    // participant and the one that quits.
    QCOMPARE(pids.size(), runs + 1);
    // A set drops duplicates, so equal sizes mean that no PID occurs twice.
    QCOMPARE(QSet<qint64>(pids.begin(), pids.end()).size(), pids.size());

    QStringList expectedResults;
    for (int i = 0; i < pids.size(); ++i) {
        const qint64 pid = pids[i];
        // One start frame per process, full screen, which neither a close nor the wrong keys end.
        QCOMPARE(countOf(log, pid, "start-frame"), 1);
        // The count of 1 just checked guarantees that the index is valid.
        const LogLine& start = log[indexOf(log, pid, "start-frame")];
        QVERIFY2(start.details.startsWith("fullscreen=1 "), qPrintable(start.details));
        // The robot tried to close the window; it must still have been visible afterwards.
        QCOMPARE(log[indexOf(log, pid, "after-close")].details, QStringLiteral("visible=1"));
        QVERIFY(indexOf(log, pid, "after-wrong-keys") >= 0);
        if (i + 1 < pids.size()) {
            // The run ended (end frame or crash), and only then the next start frame came.
            const bool crashed = i + 1 == crashing;
            // The place where this run ended, by the robot's abort or at the end frame.
            const int end = indexOf(log, pid, crashed ? "crash" : "end-frame");
            // Also proves that the end was logged: a missing one gives -1, which is greater than
            // no index.
            QVERIFY2(end > indexOf(log, pid, "name"), qPrintable(QString::number(pid)));
            // The next participant's start frame must come later in the log, so two runs never
            // overlap.
            QVERIFY(indexOf(log, pids[i + 1], "start-frame") > end);
            // A crashed run must leave no result file. A finished one is named after the
            // participant, who is named after the process: r_P412.csv for PID 412.
            if (!crashed)
                expectedResults << QStringLiteral("r_P%1.csv").arg(pid);
        } else {
            // The last process pressed the quit keys and ended before the press returned. It asked
            // for no name, so no participant was begun.
            QVERIFY(indexOf(log, pid, "quit-keys") >= 0);
            QCOMPARE(indexOf(log, pid, "quit-keys-ignored"), -1);
            QCOMPARE(indexOf(log, pid, "name"), -1);
        }
    }
    QCOMPARE(output.count(QStringLiteral("stopped unexpectedly (crashed)")), crashing ? 1 : 0);

    // Opened only after the station has ended: the results have to be in the study archive itself,
    // not just in a working folder.
    std::unique_ptr<kvo::KorvoProject> saved = TestStudy::open(archive);
    QVERIFY(saved);
    QStringList results = saved->entryList(QStringLiteral("/results"), {}, QDir::Files, QDir::Name);
    // The list from the project is ordered by name, where P1000 comes before P999, so the order of
    // the runs cannot be used.
    expectedResults.sort();
    QCOMPARE(results, expectedResults);
    for (const QString& file : results) {
        const QByteArray content = TestStudy::readProjectFile(saved.get(), QStringLiteral("/results/") + file);
        QVERIFY2(content.startsWith("#Question order:"), content.constData());
        QCOMPARE(content.count('\n'), 4); // order, header, two questions
    }
}

void StationTest::terminationSignal_takesTheParticipantAlong_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("stationExitsCleanly");

    QTest::newRow("SIGTERM (systemctl stop, logout)") << int(SIGTERM) << true;
    // SIGKILL cannot be caught, so the end of the participant must not depend on anything the
    // station does while exiting.
    QTest::newRow("SIGKILL") << int(SIGKILL) << false;
}

void StationTest::terminationSignal_takesTheParticipantAlong()
{
    QFETCH(int, signal);
    QFETCH(bool, stationExitsCleanly);

    const QString archive = makeStudy();
    QVERIFY(!archive.isEmpty());
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("KORVO_TEST_ROBOT_LOG")); // nobody plays: the start frame waits
    QProcess station;
    station.setProcessEnvironment(env);
    station.start(QStringLiteral(KORVO_PROGRAM), {QStringLiteral("--station"), archive});
    QString output;
    // The comma expression first adds the output that is new since the last try, then tests all of
    // it, so a report that arrives in pieces is still found.
    QTRY_VERIFY_WITH_TIMEOUT((output += QString::fromUtf8(station.readAllStandardError()),
                              startedProcesses(output).size() == 1),
                             60000);
    const qint64 participant = startedProcesses(output).first();
    // The participant must be alive before the signal, or finding it gone later would say nothing.
    QVERIFY(!processGone(participant));

    ::kill(pid_t(station.processId()), signal);
    QVERIFY(station.waitForFinished(30000));
    // After SIGKILL the comparison demands the opposite: the exit must not look like a clean one.
    QCOMPARE(station.exitStatus() == QProcess::NormalExit && station.exitCode() == 0, stationExitsCleanly);
    // The participant is the station's child and not this test's, so it cannot be waited for and
    // is polled through /proc.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(participant), 30000);
}

void StationTest::studyThatCannotRun_isReportedNotRestarted_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("quitKeys");
    QTest::addColumn<QString>("otherKeys");

    // The two rows swap the combinations, so the keys that quit in one must do nothing in the
    // other.
    QTest::newRow("default keys") << QByteArray() << "Ctrl+Alt+Shift+Q" << "Ctrl+Alt+F12";
    QTest::newRow("keys of the settings") << QByteArray("[station]\nquitKeys=Ctrl+Alt+F12\n") << "Ctrl+Alt+F12"
                                          << "Ctrl+Alt+Shift+Q";
}

void StationTest::studyThatCannotRun_isReportedNotRestarted()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, quitKeys);
    QFETCH(QString, otherKeys);

    writeSettings(settings);
    const QString broken = _dir->filePath(QStringLiteral("broken.kvox"));
    {
        // The block around it closes the file, so its content is on disk before the station's
        // process opens it.
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a zip archive");
    }
    // This station runs inside the test, so the variable goes into the test's own environment. The
    // robot's folder is left out: the test presses the keys itself.
    qputenv("KORVO_PLUGIN_PATH", PLUGIN_DIR);
    kvo::Station station(QStringLiteral(KORVO_PROGRAM), {}, broken, kvo::StationSettings::load().quitKeys);
    QSignalSpy finished(&station, &kvo::Station::finished);
    station.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.state(), kvo::Station::Stopped, 60000);
    // One attempt and no second: unlike a crash, a study that cannot be opened would fail the same
    // way again.
    QCOMPARE(station.participantsStarted(), 1);
    QVERIFY2(station.message().startsWith(QStringLiteral("The study cannot run.")), qPrintable(station.message()));

    QWidget* window = station.window();
    // The keys go to the native window, which has to be on screen to receive them.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->isFullScreen());
    // Closing must be refused, as on the start frame: only the quit keys end a station.
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());

    auto press = [window](const QString& keys) {
        // Splits the combination into key and modifiers, as the robot's press does: Ctrl+Alt+F12
        // becomes F12 with Ctrl and Alt.
        const int combination = QKeySequence::fromString(keys, QKeySequence::PortableText)[0];
        QTest::keyClick(window->windowHandle(), Qt::Key(combination & ~Qt::KeyboardModifierMask),
                        Qt::KeyboardModifiers(combination & Qt::KeyboardModifierMask));
    };
    press(otherKeys);
    QCOMPARE(station.state(), kvo::Station::Stopped);
    // The other keys must neither change the state nor emit finished.
    QVERIFY(finished.isEmpty());
    press(quitKeys);
    QCOMPARE(finished.size(), 1);
    // The signal's argument is 0 although the study could not run, because the experimenter ended
    // the station in the regular way.
    QCOMPARE(finished.first().first().toInt(), 0);
    QCOMPARE(station.state(), kvo::Station::Finished);
    QVERIFY(!window->isVisible());
    // Quitting must not start another participant either.
    QCOMPARE(station.participantsStarted(), 1);
}

void StationTest::programThatDoesNotStart_stopsTheStation()
{
    const QString archive = makeStudy();
    QVERIFY(!archive.isEmpty());
    // The folder is new for this test, so nothing of that name can exist in it.
    kvo::Station station(_dir->filePath(QStringLiteral("no-such-program")), {}, archive,
                         kvo::StationSettings::load().quitKeys);
    station.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.state(), kvo::Station::Stopped, 30000);
    QVERIFY2(station.message().startsWith(QStringLiteral("The study cannot run: the program does not start.")),
             qPrintable(station.message()));
    // The attempt counts as a participant started even though no process came up, and it is not
    // repeated.
    QCOMPARE(station.participantsStarted(), 1);
}

void StationTest::refusedStations_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // CONFIG and DIR stand for paths known only at run time. The test puts them in before it
    // compares.
    QTest::newRow("no study anywhere") << QByteArray() << QStringList{"--station"}
                                       << "korvo: --station needs a study: korvo --station STUDY.kvox, or study= "
                                          "under [station] in CONFIG/korvo/station.conf";
    QTest::newRow("no such file") << QByteArray() << QStringList{"--station", "DIR/missing.kvox"}
                                  << "korvo: cannot open DIR/missing.kvox: no such file";
    QTest::newRow("the settings' study is missing")
        << QByteArray("[station]\nstudy=DIR/gone.kvox\n") << QStringList{"--station"}
        << "korvo: cannot open DIR/gone.kvox: no such file";
    QTest::newRow("two studies") << QByteArray() << QStringList{"--station", "a.kvox", "b.kvox"}
                                 << "korvo: one archive at most, 2 given (see korvo --help)";
}

void StationTest::refusedStations()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    writeSettings(settings.replace("DIR", _dir->path().toUtf8()));
    for (QString& argument : arguments)
        argument.replace(QLatin1String("DIR"), _dir->path());
    message.replace(QLatin1String("CONFIG"), _dir->filePath(QStringLiteral("config")));
    message.replace(QLatin1String("DIR"), _dir->path());

    QProcess station;
    station.setProcessEnvironment(environment());
    station.start(QStringLiteral(KORVO_PROGRAM), arguments);
    QVERIFY(station.waitForFinished(60000));
    const QString err = QString::fromUtf8(station.readAllStandardError());
    QCOMPARE(station.exitCode(), 1);
    QVERIFY2(err.contains(message), qPrintable(err));
    // The station reports each start with the word "participant", so its absence shows that the
    // refusal came before any process was started.
    QVERIFY2(!err.contains(QLatin1String("participant")), qPrintable(err));
}

void StationTest::settings_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("study");
    QTest::addColumn<QString>("quitKeys");
    QTest::addColumn<bool>("warned");

    QTest::newRow("no file") << QByteArray() << "" << "Ctrl+Alt+Shift+Q" << false;
    QTest::newRow("both set") << QByteArray("[station]\nstudy=/srv/lab/study.kvox\nquitKeys=Ctrl+Alt+F12\n")
                              << "/srv/lab/study.kvox" << "Ctrl+Alt+F12" << false;
    // Keys are read whatever their case and come back in Qt's standard spelling.
    QTest::newRow("lower case keys") << QByteArray("[station]\nquitKeys=ctrl+shift+x\n") << "" << "Ctrl+Shift+X"
                                     << false;
    // A combination that Qt does not know is replaced by the default, with a warning, so that the
    // station can still be ended.
    QTest::newRow("unknown key") << QByteArray("[station]\nquitKeys=Ctrl+Alt+Foo\n") << "" << "Ctrl+Alt+Shift+Q"
                                 << true;
    // The quotes keep the value in one piece, as QSettings would split it into a list at the
    // comma. Two combinations in a row are refused like an unknown key.
    QTest::newRow("two combinations") << QByteArray("[station]\nquitKeys=\"Ctrl+A, Ctrl+B\"\n") << ""
                                      << "Ctrl+Alt+Shift+Q" << true;
}

void StationTest::settings()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, study);
    QFETCH(QString, quitKeys);
    QFETCH(bool, warned);

    // In the first row no file is written at all, so it tests a missing file and not an empty one.
    if (!content.isEmpty())
        writeSettings(content);
    QString warning;
    const kvo::StationSettings settings = kvo::StationSettings::load(&warning);
    QCOMPARE(settings.study, study);
    // The portable form does not depend on the language of the system.
    QCOMPARE(settings.quitKeys.toString(QKeySequence::PortableText), quitKeys);
    // Holds exactly when a warning is present where one is expected and absent where none is.
    QVERIFY2(warning.isEmpty() != warned, qPrintable(warning));
}

void StationTest::restartDelay_data()
{
    QTest::addColumn<int>("crashesInARow");
    QTest::addColumn<int>("delayMs");

    QTest::newRow("no crash") << 0 << 0;
    QTest::newRow("one") << 1 << 1000;
    QTest::newRow("two") << 2 << 2000;
    // The delay starts at one second and doubles with each further crash: 1000, 2000, 4000, 8000,
    // 16000.
    QTest::newRow("five") << 5 << 16000;
    // Doubling once more would give 32000, so this is the first row where the limit of 30000
    // applies.
    QTest::newRow("six: the longest") << 6 << 30000;
    // A plain doubling would overflow an int long before 1000 crashes; the limit has to hold there
    // too.
    QTest::newRow("many") << 1000 << 30000;
}

void StationTest::restartDelay()
{
    QFETCH(int, crashesInARow);
    QFETCH(int, delayMs);
    QCOMPARE(kvo::Station::restartDelayMs(crashesInARow), delayMs);
}

// A full QApplication, since some tests create a station and its window in this process.
QTEST_MAIN(StationTest)
#include "tst_station.moc"
