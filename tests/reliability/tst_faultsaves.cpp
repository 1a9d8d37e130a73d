// The short form of the save campaigns of tools/reliability: saves of a study archive that fail
// at each step (the save's own fault hook; write, fsync and rename failures injected by libfiu),
// the end-of-run save of a participant with ten earlier results files, saves killed half-way,
// and check scripts that never return. Each run is a child process; the archive must always
// open with the old or the new content, and every failure must have been reported.
#include "ReliabilityTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <memory>

using namespace ReliabilityTest;

namespace {

struct Described {
    bool opened = false;
    qint64 generation = -1;
    bool consistent = false;
    QMap<QString, QString> entries;
};

} // namespace

class FaultSavesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _tmp;
    QString _folder;
    QString _archive;
    Described _baseline;

    Described describe()
    {
        const HelperRun run = runHelper({QStringLiteral("describe"), _archive}, _tmp);
        Described d;
        d.opened = run.has(QStringLiteral("opened"));
        d.generation = run.value(QStringLiteral("generation")).toLongLong();
        d.consistent = run.value(QStringLiteral("generation-ok")) == QLatin1String("yes");
        for (const QString& line : run.lines) {
            if (line.startsWith(QLatin1String("entry "))) {
                const QStringList parts = line.split(QLatin1Char(' '));
                d.entries.insert(parts.value(1), parts.value(2));
            }
        }
        return d;
    }
    // The earlier results files and every other entry but the new participant's results and
    // interaction log.
    QMap<QString, QString> kept(const Described& d) const
    {
        QMap<QString, QString> entries = d.entries;
        for (auto it = entries.begin(); it != entries.end();) {
            const bool runOwn = it.key().startsWith(QLatin1String("results/r_")) || it.key().startsWith(QLatin1String("logs"));
            if (runOwn && !_baseline.entries.contains(it.key()))
                it = entries.erase(it);
            else
                ++it;
        }
        return entries;
    }
    QStringList strayFiles() const
    {
        QStringList names = QDir(_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        names.removeAll(QStringLiteral("study.kvox"));
        return names;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(QStringLiteral(KORVO_RELIABILITY_HELPER)).isExecutable(), KORVO_RELIABILITY_HELPER);
    }
    void init()
    {
        _dir.reset(new QTemporaryDir);
        QVERIFY(_dir->isValid());
        _tmp = _dir->filePath(QStringLiteral("tmp"));
        _folder = _dir->filePath(QStringLiteral("lab"));
        QVERIFY(QDir().mkpath(_tmp) && QDir().mkpath(_folder));
        _archive = _folder + QStringLiteral("/study.kvox");
        const HelperRun made = runHelper({QStringLiteral("make-study"), _archive, QStringLiteral("--megabytes"),
                                          QStringLiteral("2"), QStringLiteral("--results"), QStringLiteral("10")},
                                         _tmp);
        QVERIFY2(made.status == 0, qPrintable(made.text()));
        _baseline = describe();
        QVERIFY(_baseline.opened && _baseline.consistent);
        QCOMPARE(_baseline.generation, 0);
    }
    void cleanup() { _dir.reset(); }

    void failedSave_data()
    {
        QTest::addColumn<QString>("hook");   // a step of the save's own fault hook, or empty
        QTest::addColumn<QString>("point");  // a libfiu failure point, or empty
        QTest::addColumn<int>("failAt");     // which call of it fails
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("newInPlace"); // the new archive is in place although the save failed

        QTest::newRow("temporary file refused") << "create" << "" << 0 << "" << "does not accept a new file" << false;
        QTest::newRow("write fails") << "write" << "" << 0 << "" << "cannot be" << false;
        QTest::newRow("sync fails") << "sync" << "" << 0 << "" << "cannot be written to disk" << false;
        QTest::newRow("close fails") << "close" << "" << 0 << "" << "cannot be written to disk" << false;
        QTest::newRow("rename fails") << "rename" << "" << 0 << "" << "cannot take the place of the old one" << false;
        QTest::newRow("folder sync fails") << "syncdir" << "" << 0 << "" << "its folder could not be written to disk" << true;
        QTest::newRow("write(): no space") << "" << "posix/io/rw/write" << 1 << "ENOSPC" << "No space left on device" << false;
        QTest::newRow("fsync(): I/O error") << "" << "posix/io/sync/fsync" << 1 << "EIO" << "Input/output error" << false;
        QTest::newRow("rename(): I/O error") << "" << "posix/io/dir/rename" << 1 << "EIO" << "cannot take the place" << false;
    }
    void failedSave()
    {
        QFETCH(QString, hook);
        QFETCH(QString, point);
        QFETCH(int, failAt);
        QFETCH(QString, error);
        QFETCH(QString, reason);
        QFETCH(bool, newInPlace);
        if (!point.isEmpty() && !fiuMissing().isEmpty())
            QSKIP(qPrintable(fiuMissing()));
        QStringList args{QStringLiteral("save-once"), _archive};
        if (!hook.isEmpty())
            args << QStringLiteral("--hook") << hook;
        else
            args << QStringLiteral("--point") << point << QStringLiteral("--fail-at") << QString::number(failAt)
                 << QStringLiteral("--errno") << error;
        const HelperRun run = point.isEmpty() ? runHelper(args, _tmp) : runInjected(args, _tmp);
        if (run.value(QStringLiteral("no-injection")) == QLatin1String("built without libfiu"))
            QSKIP("korvo-reliability was built without libfiu (libfiu-dev)");
        QVERIFY2(run.status == 4, qPrintable(run.text()));
        if (!point.isEmpty())
            QVERIFY2(run.has(QStringLiteral("fired yes")), qPrintable(run.text()));
        QVERIFY2(run.value(QStringLiteral("refused")).contains(reason), qPrintable(run.text()));

        const Described after = describe();
        QVERIFY(after.opened);
        QVERIFY(after.consistent);
        QCOMPARE(after.generation, newInPlace ? 1 : 0);
        QCOMPARE(after.entries, _baseline.entries);
        QCOMPARE(strayFiles(), QStringList());
    }

    // The results of the run are in the archive, or the box says where they are kept; the
    // earlier results are always intact.
    void failedEndOfRunSave_data()
    {
        QTest::addColumn<QString>("point");
        QTest::addColumn<int>("failAt");
        QTest::addColumn<QString>("error");
        // From the last answer on, the writes are the journal's two lines of the interaction log
        // (validated, question left), its line for that answer, then the log into the project.
        QTest::newRow("results file cannot be written") << "posix/io/rw/write" << 5 << "ENOSPC";
        QTest::newRow("archive cannot be written") << "posix/io/rw/write" << 6 << "EIO";
        QTest::newRow("archive not synced") << "posix/io/sync/fsync" << 1 << "EIO";
        QTest::newRow("folder not synced") << "posix/io/sync/fsync" << 2 << "EIO";
        QTest::newRow("archive not renamed") << "posix/io/dir/rename" << 1 << "EIO";
    }
    void failedEndOfRunSave()
    {
        QFETCH(QString, point);
        QFETCH(int, failAt);
        QFETCH(QString, error);
        if (!fiuMissing().isEmpty())
            QSKIP(qPrintable(fiuMissing()));
        const QString dataHome = _dir->filePath(QStringLiteral("data-home"));
        const HelperRun run = runInjected({QStringLiteral("run"), _archive, QStringLiteral("Zoe"), QStringLiteral("--point"),
                                           point, QStringLiteral("--fail-at"), QString::number(failAt),
                                           QStringLiteral("--errno"), error},
                                          _tmp, {{QStringLiteral("XDG_DATA_HOME"), dataHome}});
        if (run.value(QStringLiteral("no-injection")) == QLatin1String("built without libfiu"))
            QSKIP("korvo-reliability was built without libfiu (libfiu-dev)");
        QVERIFY2(run.status == 0 && run.has(QStringLiteral("finished")), qPrintable(run.text()));
        QVERIFY2(run.has(QStringLiteral("fired yes")), qPrintable(run.text()));

        const Described after = describe();
        QVERIFY(after.opened && after.consistent);
        QCOMPARE(kept(after), _baseline.entries);
        QString unsaved;
        for (const QString& message : run.messages()) {
            if (message.startsWith(QLatin1String("Results not saved\t")))
                unsaved = message;
        }
        // Each of these failures leaves the archive without the new results, or not known to
        // be on disk: it must be reported, with the place that keeps them.
        QVERIFY2(!unsaved.isEmpty(), qPrintable(run.text()));
        const QString keptAt = unsaved.section(QStringLiteral("They were kept in "), 1).trimmed();
        QVERIFY2(QFileInfo::exists(keptAt), qPrintable(unsaved));
        const QString results = QString::fromUtf8(readFile(keptAt));
        QVERIFY2(results.contains(QLatin1String("\n2;")), qPrintable(results));
        // The run's journal stays too, with every answer, saying that the save failed.
        QStringList stray = strayFiles();
        stray.removeAll(QFileInfo(keptAt).fileName());
        QCOMPARE(stray.size(), 1);
        QVERIFY2(stray[0].startsWith(QStringLiteral("study.kvox.run-")) && stray[0].endsWith(QStringLiteral(".journal")),
                 qPrintable(stray.join(QLatin1Char(' '))));
        const QString journal = QString::fromUtf8(readFile(QDir(_folder).filePath(stray[0])));
        QVERIFY2(journal.contains(QLatin1String("\"line\":\"2;")) && journal.contains(QLatin1String("the end-of-run save failed")),
                 qPrintable(journal));
    }

    // The interaction log that cannot be written costs the log alone: the results are saved.
    void failedLogWriteKeepsResults()
    {
        if (!fiuMissing().isEmpty())
            QSKIP(qPrintable(fiuMissing()));
        const QString dataHome = _dir->filePath(QStringLiteral("data-home"));
        const HelperRun run = runInjected({QStringLiteral("run"), _archive, QStringLiteral("Zoe"), QStringLiteral("--point"),
                                           QStringLiteral("posix/io/rw/write"), QStringLiteral("--fail-at"),
                                           QStringLiteral("4"), QStringLiteral("--errno"), QStringLiteral("ENOSPC")},
                                          _tmp, {{QStringLiteral("XDG_DATA_HOME"), dataHome}});
        if (run.value(QStringLiteral("no-injection")) == QLatin1String("built without libfiu"))
            QSKIP("korvo-reliability was built without libfiu (libfiu-dev)");
        QVERIFY2(run.status == 0 && run.has(QStringLiteral("finished")), qPrintable(run.text()));
        QVERIFY2(run.has(QStringLiteral("fired yes")), qPrintable(run.text()));
        for (const QString& message : run.messages())
            QVERIFY2(!message.startsWith(QLatin1String("Results not saved\t")), qPrintable(message));
        const Described after = describe();
        QVERIFY(after.opened && after.consistent);
        QVERIFY(after.entries.contains(QStringLiteral("results/r_Zoe.csv")));
        // No cut log in the archive: a reader would take it for a damaged one.
        QVERIFY(!after.entries.contains(QStringLiteral("logs/l_Zoe.jsonl")));
        QVERIFY(!after.entries.contains(QStringLiteral("logs/")));
        QCOMPARE(kept(after), _baseline.entries);
        QCOMPARE(strayFiles(), QStringList());
    }

    // Killed the moment a save has begun, or a little later: never a damaged archive.
    void killedDuringSave()
    {
        const QString helper = QStringLiteral(KORVO_RELIABILITY_HELPER);
        for (int kill = 1; kill <= 6; ++kill) {
            QProcess loop;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TMPDIR"), _tmp);
            loop.setProcessEnvironment(env);
            loop.start(helper, {QStringLiteral("save-loop"), _archive});
            QVERIFY(loop.waitForStarted());
            // The k-th line: "saving" lines come as a save starts, "saved" ones as it ends.
            int lines = 0;
            qint64 saving = -1;
            while (lines < kill && loop.waitForReadyRead(30000)) {
                while (loop.canReadLine()) {
                    const QByteArray line = loop.readLine().trimmed();
                    if (line.startsWith("saving "))
                        saving = line.mid(7).toLongLong();
                    ++lines;
                }
            }
            QVERIFY(saving > 0);
            ::kill(pid_t(loop.processId()), SIGKILL);
            QVERIFY(loop.waitForFinished());
            const Described after = describe();
            QVERIFY(after.opened);
            QVERIFY(after.consistent);
            QVERIFY2(after.generation == saving || after.generation == saving - 1,
                     qPrintable(QStringLiteral("generation %1 while saving %2").arg(after.generation).arg(saving)));
            QCOMPARE(after.entries, _baseline.entries);
            QCOMPARE(strayFiles(), QStringList());
        }
    }

    // A check script that never returns is stopped at the time limit; the run goes on, and the
    // answer counts as wrong.
    void scriptThatNeverReturns_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("endless loop") << "loop";
        QTest::newRow("long sleep") << "sleep";
        QTest::newRow("sys.exit") << "exit";
    }
    void scriptThatNeverReturns()
    {
        QFETCH(QString, script);
        const QString archive = _dir->filePath(QStringLiteral("script.kvox"));
        QVERIFY(runHelper({QStringLiteral("make-study"), archive, QStringLiteral("--script"), script}, _tmp).status == 0);
        const HelperRun run = runHelper({QStringLiteral("run"), archive, QStringLiteral("Zoe")}, _tmp, {},
                                        {{QStringLiteral("KORVO_SCRIPT_TIME_LIMIT_MS"), QStringLiteral("300")}});
        QVERIFY2(run.status == 0 && run.has(QStringLiteral("finished")), qPrintable(run.text()));
        QVERIFY2(run.has(QStringLiteral("results-line 2;-1;false;NoAnswer")), qPrintable(run.text()));
    }

    // A hostile check script fails; the run finishes and saves, the earlier participants'
    // results stay in the archive, nothing is left outside, and the program stays small.
    void hostileScript_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("swallows every interrupt") << "swallow";
        QTest::newRow("C-level crash") << "crash";
        QTest::newRow("os._exit") << "quit";
        QTest::newRow("output flood") << "flood";
        QTest::newRow("fork bomb") << "forkbomb";
        QTest::newRow("deletes results, writes outside") << "vandal";
    }
    void hostileScript()
    {
        QFETCH(QString, script);
        QFile::remove(QStringLiteral("/tmp/korvo-vandal-was-here"));
        const QString archive = _dir->filePath(QStringLiteral("hostile.kvox"));
        QVERIFY(runHelper({QStringLiteral("make-study"), archive, QStringLiteral("--script"), script}, _tmp).status == 0);
        const HelperRun run = runHelper({QStringLiteral("run"), archive, QStringLiteral("Zoe")}, _tmp, {},
                                        {{QStringLiteral("KORVO_SCRIPT_TIME_LIMIT_MS"), QStringLiteral("300")},
                                         {QStringLiteral("KORVO_SCRIPT_OUTPUT_LIMIT_KB"), QStringLiteral("1024")}});
        QVERIFY2(run.status == 0 && run.has(QStringLiteral("finished")), qPrintable(run.text()));
        QVERIFY2(run.has(QStringLiteral("results-line 2;-1;false;NoAnswer")), qPrintable(run.text()));
        const QString rss = run.lines.filter(QStringLiteral("peak-rss-kb ")).value(0).section(QLatin1Char(' '), 1);
        QVERIFY2(rss.toLongLong() > 0 && rss.toLongLong() < 400 * 1024, qPrintable(run.text()));

        const HelperRun after = runHelper({QStringLiteral("describe"), archive}, _tmp);
        QVERIFY2(after.status == 0, qPrintable(after.text()));
        for (int i = 1; i <= 10; ++i) {
            const QString entry = QStringLiteral("entry results/r_p%1.csv ").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY2(!after.lines.filter(entry).isEmpty(), qPrintable(after.text()));
        }
        QVERIFY(!after.lines.filter(QStringLiteral("entry results/r_Zoe.csv ")).isEmpty());
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/korvo-vandal-was-here")));
    }
};

QTEST_GUILESS_MAIN(FaultSavesTest)
#include "tst_faultsaves.moc"
