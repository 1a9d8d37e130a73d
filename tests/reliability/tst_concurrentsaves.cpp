// Two programs saving one archive: every save adds to the archive as it is on disk at that
// moment, under the archive's lock, so no participant's results are ever written over.
#include "KorvoProject.h"
#include "PluginProgress.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kvo;

// Each test gets a new archive with three results files, built by the helper program in a
// temporary folder, and ends by reopening the archive through results(). One test interleaves two
// KorvoProject objects in this process, so the order of the saves is fixed; the other lets two
// child processes race, so the order is left to the system. Both compare complete lists of names,
// so a lost file and an unexpected one fail alike.
class ConcurrentSavesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _archive;

    QStringList results(const QString& archive) const
    {
        SimplePluginProgress progress;
        std::unique_ptr<KorvoProject> project(KorvoProject::openProject(archive, &progress));
        // The error goes back as the only list element, so that a failed comparison shows why the
        // archive did not open.
        if (!project->isValid())
            return {QString::fromStdString(progress.getError())};
        QStringList names = project->entryList(QStringLiteral("/results"), QStringList(QStringLiteral("r_*.csv")), QDir::Files);
        names.sort();
        return names;
    }

    // Changes only the project's file on disk; the archive gets it with the next write(). A short
    // write counts as failure.
    static bool writeText(KorvoProject* project, const QString& path, const QByteArray& text)
    {
        QFile file(project->toAbsolutePath(path));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }

private slots:
    void init()
    {
        _dir.reset(new QTemporaryDir);
        QVERIFY(_dir->isValid());
        _archive = _dir->filePath(QStringLiteral("study.kvox"));
        QProcess make;
        make.start(QStringLiteral(KORVO_RELIABILITY_HELPER), {QStringLiteral("make-study"), _archive, QStringLiteral("--results"),
                                                               QStringLiteral("3")});
        // Also false when the helper could not be started, so a missing program fails here and not
        // in the tests.
        QVERIFY(make.waitForFinished(60000));
        QCOMPARE(make.exitCode(), 0);
    }
    void cleanup() { _dir.reset(); }

    // A opens, B saves, A saves: both results files are in the archive.
    void overlappingRunsKeepBothResults()
    {
        // Both must be open before either saves: each then knows only the three files from init().
        std::unique_ptr<KorvoProject> a(KorvoProject::openProject(_archive));
        std::unique_ptr<KorvoProject> b(KorvoProject::openProject(_archive));
        QVERIFY(a->isValid() && b->isValid());
        QVERIFY(writeText(b.get(), QStringLiteral("/results/r_bob.csv"), "3;4;false;B\n"));
        SimplePluginProgress progress;
        QVERIFY2(b->write(b->projectFile(), &progress), progress.getError().c_str());
        QVERIFY(writeText(a.get(), QStringLiteral("/results/r_ann.csv"), "1;2;true;A\n"));
        // A never saw r_bob.csv. A save that just packed A's own files would leave four names here
        // instead of five.
        QVERIFY2(a->write(a->projectFile(), &progress), progress.getError().c_str());
        QCOMPARE(results(_archive), (QStringList{"r_ann.csv", "r_bob.csv", "r_p01.csv", "r_p02.csv", "r_p03.csv"}));
        // An administration save from B, which has not seen Ann's results, is refused.
        QVERIFY(writeText(b.get(), QStringLiteral("/evaluation.xml"), "<evaluation/>\n"));
        // The refusal has to name r_ann.csv, the one results file added since B's own save.
        QVERIFY(!b->write(b->projectFile(), &progress, SaveRule::RefuseIfChanged));
        QVERIFY2(QString::fromStdString(progress.getError()).contains(QStringLiteral("another program changed it since it was opened (results/r_ann.csv)")),
                 progress.getError().c_str());
        QCOMPARE(results(_archive).size(), 5);
    }

    // Two programs, 50 saves each, at the same time: all 100 results files are in the archive.
    void hundredConcurrentSaves()
    {
        QProcess first, second;
        first.start(QStringLiteral(KORVO_RELIABILITY_HELPER), {QStringLiteral("add-results"), _archive, QStringLiteral("a"), QStringLiteral("50")});
        // Started before the first is waited for; otherwise the saves would run one after the
        // other.
        second.start(QStringLiteral(KORVO_RELIABILITY_HELPER), {QStringLiteral("add-results"), _archive, QStringLiteral("b"), QStringLiteral("50")});
        QVERIFY(first.waitForFinished(120000));
        QVERIFY(second.waitForFinished(120000));
        QVERIFY2(first.exitCode() == 0, first.readAllStandardOutput().right(500).constData());
        QVERIFY2(second.exitCode() == 0, second.readAllStandardOutput().right(500).constData());
        const QStringList names = results(_archive);
        QStringList expected{"r_p01.csv", "r_p02.csv", "r_p03.csv"};
        for (const char* who : {"a", "b"}) {
            // Padded to three digits: k = 7 for "a" gives r_a_007.csv.
            for (int k = 1; k <= 50; ++k)
                expected << QStringLiteral("r_%1_%2.csv").arg(QLatin1String(who)).arg(k, 3, 10, QLatin1Char('0'));
        }
        // The r_a_ and r_b_ names sort before the r_p ones that were put in first; results() sorts
        // its 103 names too.
        expected.sort();
        QCOMPARE(names, expected);
        // Nothing of the saves stays beside the archive.
        QCOMPARE(QDir(_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"study.kvox"});
    }
};

QTEST_GUILESS_MAIN(ConcurrentSavesTest)
#include "tst_concurrentsaves.moc"
