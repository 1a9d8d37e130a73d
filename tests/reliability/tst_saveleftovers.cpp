// A save killed in the instant between naming its new archive and putting it in place leaves
// ".NAME.XXXX.tmp" beside the archive (kill -9 in a 200-run campaign hit that instant once in
// 240 kills). The next open or save of the archive removes it, and nothing else.
#include "ArchiveIO.h"
#include "KorvoProject.h"
#include "PluginProgress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kvo;

class SaveLeftoversTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _archive;

    bool touch(const QString& name)
    {
        QFile file(_dir->filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write("leftover") == 8;
    }
    QStringList folder() const
    {
        QStringList names = QDir(_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        names.sort();
        return names;
    }

private slots:
    void init()
    {
        _dir.reset(new QTemporaryDir);
        QVERIFY(_dir->isValid());
        _archive = _dir->filePath(QStringLiteral("study.kvox"));
        std::unique_ptr<KorvoProject> project(KorvoProject::newProject());
        QVERIFY(QDir().mkpath(project->toAbsolutePath(QStringLiteral("/results"))));
        QFile results(project->toAbsolutePath(QStringLiteral("/results/r_ann.csv")));
        QVERIFY(results.open(QIODevice::WriteOnly) && results.write("2;3;true;A\n") > 0);
        results.close();
        SimplePluginProgress progress;
        QVERIFY2(project->write(_archive, &progress), progress.getError().c_str());
        // Leftovers of this archive, and files that only look like them.
        for (const char* name : {".study.kvox.1sbzpxz.tmp", ".study.kvox.0.tmp", ".study.kvox.notes", "study.kvox.tmp",
                                 ".other.kvox.1sbzpxz.tmp", ".study.kvox.ABC.tmp", ".study.kvox..tmp"})
            QVERIFY(touch(QLatin1String(name)));
    }
    void cleanup() { _dir.reset(); }

    void removedWhenOpened()
    {
        SimplePluginProgress progress;
        std::unique_ptr<KorvoProject> project(KorvoProject::openProject(_archive, &progress));
        QVERIFY2(project->isValid(), progress.getError().c_str());
        QCOMPARE(folder(), QStringList({".other.kvox.1sbzpxz.tmp", ".study.kvox..tmp", ".study.kvox.ABC.tmp",
                                        ".study.kvox.notes", "study.kvox", "study.kvox.tmp"}));
    }

    void removedWhenSaved()
    {
        std::unique_ptr<KorvoProject> project(KorvoProject::newProject());
        SimplePluginProgress progress;
        QVERIFY2(project->write(_archive, &progress), progress.getError().c_str());
        QCOMPARE(folder(), QStringList({".other.kvox.1sbzpxz.tmp", ".study.kvox..tmp", ".study.kvox.ABC.tmp",
                                        ".study.kvox.notes", "study.kvox", "study.kvox.tmp"}));
    }

    // The instant before the rename, the leftover is the complete new archive: when it holds
    // what the archive lacks (the participant's results), it is kept under a name that says
    // so, and the opener is told.
    void completeLeftoverWithNewDataIsKept_data()
    {
        QTest::addColumn<bool>("newResults");
        QTest::newRow("holds new results") << true;
        QTest::newRow("holds nothing new") << false;
    }
    void completeLeftoverWithNewDataIsKept()
    {
        QFETCH(bool, newResults);
        const QString leftover = _dir->filePath(QStringLiteral(".study.kvox.k3pt9a.tmp"));
        {
            std::unique_ptr<KorvoProject> project(KorvoProject::openProject(_archive));
            QVERIFY(project->isValid());
            if (newResults) {
                QFile results(project->toAbsolutePath(QStringLiteral("/results/r_bob.csv")));
                QVERIFY(results.open(QIODevice::WriteOnly) && results.write("4;5;false;B\n") > 0);
            }
            SimplePluginProgress progress;
            QVERIFY2(project->write(_dir->filePath(QStringLiteral("next.kvox")), &progress), progress.getError().c_str());
            QVERIFY(QFile::rename(_dir->filePath(QStringLiteral("next.kvox")), leftover));
        }
        SimplePluginProgress progress;
        std::unique_ptr<KorvoProject> project(KorvoProject::openProject(_archive, &progress));
        QVERIFY2(project->isValid(), progress.getError().c_str());
        QVERIFY(!QFileInfo::exists(leftover));
        const QStringList kept = QDir(_dir->path()).entryList(QStringList(QStringLiteral("study.interrupted-save-*.kvox")));
        QCOMPARE(kept.size(), newResults ? 1 : 0);
        QCOMPARE(project->notices().size(), newResults ? 1 : 0);
        if (!newResults)
            return;
        QVERIFY2(project->notices()[0].contains(QStringLiteral("1 entries that")) && project->notices()[0].contains(QStringLiteral("results/r_bob.csv"))
                     && project->notices()[0].contains(kept[0]),
                 qPrintable(project->notices()[0]));
        std::unique_ptr<KorvoProject> recovered(KorvoProject::openProject(_dir->filePath(kept[0])));
        QVERIFY(recovered->exists(QStringLiteral("/results/r_bob.csv")));
        QVERIFY(recovered->exists(QStringLiteral("/results/r_ann.csv")));
    }

    // A refused archive is not touched, nor what lies beside it.
    void keptWhenTheArchiveIsRefused()
    {
        QFile archive(_archive);
        QVERIFY(archive.open(QIODevice::WriteOnly | QIODevice::Truncate) && archive.write("not a zip") > 0);
        archive.close();
        const QStringList before = folder();
        SimplePluginProgress progress;
        std::unique_ptr<KorvoProject> project(KorvoProject::openProject(_archive, &progress));
        QVERIFY(!project->isValid());
        QCOMPARE(folder(), before);
    }
};

QTEST_GUILESS_MAIN(SaveLeftoversTest)
#include "tst_saveleftovers.moc"
