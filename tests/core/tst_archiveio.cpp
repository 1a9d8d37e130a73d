/*
 * Tests reading a study archive into a folder and saving that folder back, with real zip files and
 * a temporary folder for each data row. A test typically builds an archive from the same ten
 * entries, extracts it into "tree" while recording a snapshot, changes the tree or the archive,
 * and saves again. The snapshot links the two halves: the save compares it with the tree and the
 * archive to tell what was changed and by whom. Results are read back from the zip directory or by
 * another extraction, and refusals are checked by their message and by what remains on disk.
 */
#include "ArchiveFixtures.h"
#include "ArchiveIO.h"
#include "ArchiveWrite.h"
#include "PluginProgress.h"
#include "ZipEntries.h"

#include <quazip/quazipfileinfo.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kvo;

namespace {

// Zip times carry no time zone and move in two-second steps, so a local time with an even second
// survives the round trip exactly. The year matters too: extracted files get this date, which
// makes them old enough for their stamps to be trusted and easy to tell from files a test has just
// written.
const QDateTime longAgo(QDate(2020, 5, 17), QTime(10, 30, 0));

// The seed is fixed, so each call with the same size gives the same bytes. The row that rewrites
// the archive with the "same content" depends on this: a second studyEntries() must match the
// first, noise included.
QByteArray incompressible(int size)
{
    // A default or time-based seed would also fill the array, but a changing one would make
    // python/noise.bin differ between two calls.
    std::mt19937 random(7);
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

// A small study: a stored view, a deflated graph, an incompressible file, empty folders.
QList<ZipEntry> studyEntries(const QDateTime& time = longAgo)
{
    // Ten entries in all: four files and six folders. Tests count on both numbers, so an entry
    // added here also changes the expected lists and the snapshot count of 4.
    QList<ZipEntry> entries;
    entries << ZipEntry{"evaluation.xml", "<evaluation>\n" + QByteArray("  <question/>\n").repeated(20) + "</evaluation>\n", 0100644, Z_DEFLATED, time};
    for (const char* folder : {"graphs/", "graphs/g1/", "python/", "results/", "views/", "views/v0/"})
        entries << ZipEntry{folder, {}, 040755, 0, time};
    entries << ZipEntry{"graphs/g1/graph.kvo", QByteArray("{\"nodes\": [], \"links\": []}\n").repeated(200), 0100644, Z_DEFLATED, time};
    // Stored on purpose although its 1550 repetitive bytes would shrink well. If a save compressed
    // it anew instead of copying it, its method would turn from 0 to Z_DEFLATED and the comparison
    // of methods would show it.
    entries << ZipEntry{"views/v0/view.xml", QByteArray("<view name=\"NodeLinkDiagram\"/>\n").repeated(50), 0100644, 0, time};
    entries << ZipEntry{"python/noise.bin", incompressible(5000), 0100644, 0, time};
    return entries;
}

// Lists one level, hidden names included, so a temporary file left beside an archive shows up even
// when its name starts with a dot. Sorted, so that callers can compare with a literal list.
QStringList folderContent(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

using TreeChange = std::function<bool(const QString& tree, const QString& archive)>;

} // namespace

// The data tables keep their columns in QVariant, which needs these types declared to Qt. The
// macro specialises a Qt template, so it has to stand at global scope, outside the unnamed
// namespace, and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(QList<ZipEntry>)
Q_DECLARE_METATYPE(TreeChange)
Q_DECLARE_METATYPE(kvo::SaveRule)

class tst_ArchiveIO : public QObject {
    Q_OBJECT
private:
    // Held by pointer so that init() can replace it: dropping the old QTemporaryDir deletes its
    // folder with everything in it.
    std::unique_ptr<QTemporaryDir> _dir;
    QString path(const QString& name) const { return QDir(_dir->path()).filePath(name); }

private slots:
    // Qt Test calls init() and cleanup() around each row of a data table, not just around each
    // test function, so rows can reuse names such as "study.kvox" without seeing one another's
    // files.
    void init()
    {
        _dir.reset(new QTemporaryDir);
        QVERIFY(_dir->isValid());
        QVERIFY(QDir(_dir->path()).mkpath("tree"));
    }
    void cleanup()
    {
        // A failed QVERIFY leaves the test function at once, before it can clear the hook itself.
        // Without this line the simulated fault would carry over into the rows that follow.
        archive::setFaultHook(nullptr);
        _dir.reset();
    }

    // Every entry is checked before the first is written: a bad entry after good ones leaves
    // the working folder empty and the snapshot unset.
    void extractionRefusesBeforeWriting_data()
    {
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<qint64>("maxEntries");
        QTest::addColumn<QString>("reason");
        const QList<ZipEntry> good = studyEntries();
        QTest::newRow("climbs out, last") << (good + QList<ZipEntry>{{"views/../../x", "x"}}) << qint64(100)
                                          << "holds an unsafe entry \"views/../../x\": it leads out of the project folder";
        // Mode 0120777 marks a symbolic link, and the entry's data, "/etc", is the link's target.
        QTest::newRow("link, last") << (good + QList<ZipEntry>{{"python/link", "/etc", 0120777, 0}}) << qint64(100)
                                    << "\"python/link\": it is a symbolic link";
        QTest::newRow("name taken twice") << (good + QList<ZipEntry>{{"evaluation.xml", "second"}}) << qint64(100)
                                          << "\"evaluation.xml\": another entry has the same name";
        QTest::newRow("file used as a folder later") << (good + QList<ZipEntry>{{"evaluation.xml/inner", "x"}}) << qint64(100)
                                                     << "\"evaluation.xml\": another entry uses it as a folder";
        // 2 << 20 is 2 MiB of zeros, which deflate packs into a few kilobytes. That is a ratio
        // near 1000, far over the limit of 100 set in the test.
        QTest::newRow("bomb, last") << (good + QList<ZipEntry>{{"results/zeros", QByteArray(2 << 20, '\0')}}) << qint64(100)
                                    << "the entry \"results/zeros\" is compressed more than 100 times";
        // The study has 10 entries and the limit is 9, so the expected text reads "it holds 10
        // entries, more than the limit of 9". Taking both numbers from the list keeps the row
        // right when the study grows.
        QTest::newRow("one entry too many") << good << qint64(good.size() - 1) << QString("it holds %1 entries, more than the limit of %2").arg(good.size()).arg(good.size() - 1);
    }
    void extractionRefusesBeforeWriting()
    {
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(qint64, maxEntries);
        QFETCH(QString, reason);
        QVERIFY(makeZip(path("study.kvox"), entries));
        ArchiveLimits limits;
        limits.maxEntries = maxEntries;
        limits.maxCompressionRatio = 100;
        archive::Snapshot snapshot;
        SimplePluginProgress progress;
        QVERIFY(!archive::extract(path("study.kvox"), path("tree"), limits, &progress, &snapshot));
        QVERIFY2(QString::fromStdString(progress.getError()).contains(reason), progress.getError().c_str());
        // The good entries that come first would be in the tree by now if extraction wrote while
        // it was still checking.
        QCOMPARE(folderContent(path("tree")), QStringList());
        QVERIFY(snapshot.archive.isEmpty());
    }

    void extractionRecordsTheSnapshot()
    {
        QVERIFY(makeZip(path("study.kvox"), studyEntries()));
        archive::Snapshot snapshot;
        SimplePluginProgress progress;
        QVERIFY2(archive::extract(path("study.kvox"), path("tree"), ArchiveLimits(), &progress, &snapshot),
                 progress.getError().c_str());
        const QFileInfo info(path("study.kvox"));
        QCOMPARE(snapshot.archive, info.absoluteFilePath());
        QCOMPARE(snapshot.size, info.size());
        // The study's six folder entries are left out of the count.
        QCOMPARE(snapshot.files.keys().size(), 4); // files only
        const archive::FileStamp stamp = snapshot.files.value("graphs/g1/graph.kvo");
        QCOMPARE(stamp.size, QFileInfo(path("tree/graphs/g1/graph.kvo")).size());
        // 27 bytes repeated 200 times, 5400 in all. Checking against the source data as well as
        // the file on disk catches a stamp and a file that are both cut short.
        QCOMPARE(stamp.size, qint64(QByteArray("{\"nodes\": [], \"links\": []}\n").size() * 200));
        QVERIFY(stamp.trusted); // dated 2020
        // Extraction gives the file the time of its entry rather than the time of writing.
        QCOMPARE(QFileInfo(path("tree/graphs/g1/graph.kvo")).lastModified().toUTC(), longAgo.toUTC());
    }

    // Neither opening nor saving waits on a FIFO or a device, or treats one as an archive.
    void refusesWhatIsNotAFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("openReason");
        QTest::addColumn<QString>("saveReason");
        QTest::newRow("FIFO") << "fifo" << "is not a zip archive: it is a FIFO, not a file" << "it is a FIFO, not a file";
        QTest::newRow("device") << "device" << "is not a zip archive: it is a device, not a file" << "it is a device, not a file";
        QTest::newRow("folder") << "folder" << "is a folder, not a zip archive" << "it is a folder";
    }
    void refusesWhatIsNotAFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, openReason);
        QFETCH(QString, saveReason);
        const QString file = path("study.kvox");
        // A FIFO with no writer would block a plain open, and /dev/zero never ends, so a missing
        // type check shows up as a test that hangs. The device is reached through a link, which
        // spares the test from having to create a device node.
        if (kind == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0644) == 0);
        else if (kind == "device")
            QVERIFY(QFile::link("/dev/zero", file));
        else
            QVERIFY(QDir(_dir->path()).mkpath("study.kvox"));

        SimplePluginProgress progress;
        QVERIFY(!archive::extract(file, path("tree"), ArchiveLimits(), &progress));
        QVERIFY2(QString::fromStdString(progress.getError()).contains(openReason), progress.getError().c_str());
        QCOMPARE(folderContent(path("tree")), QStringList());

        // Gives the save something to write, so that the refusal comes from the target and not
        // from an empty tree.
        QVERIFY(writeFile(path("tree/evaluation.xml"), "<evaluation/>\n"));
        QVERIFY(!archive::writeTree(path("tree"), file, &progress));
        QVERIFY2(QString::fromStdString(progress.getError()).contains(saveReason), progress.getError().c_str());
        const QFileInfo after(file);
        // Each of these three lines applies to its own row and passes at once for the other two.
        // They show that the odd target is still what it was: a rename onto the path would have
        // left a regular file in place of the FIFO or the link.
        QVERIFY(kind != "fifo" || (!after.isFile() && after.exists()));
        QVERIFY(kind != "device" || after.isSymLink());
        QVERIFY(kind != "folder" || after.isDir());
    }

    // Renaming over a file only needs its folder to be writable: a read-only archive must not
    // change all the same.
    void readOnlyArchiveIsNotReplaced()
    {
        const QString file = path("study.kvox");
        QVERIFY(makeZip(file, studyEntries()));
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        const QByteArray before = readAll(file);
        archive::Snapshot snapshot;
        QVERIFY(archive::extract(file, path("tree"), ArchiveLimits(), nullptr, &snapshot));
        // A real change, so the save has a reason to replace the archive.
        QVERIFY(writeFile(path("tree/results/r_ann.csv"), "1;2;true\n"));
        SimplePluginProgress progress;
        QVERIFY(!archive::writeTree(path("tree"), file, &progress, &snapshot));
        QVERIFY2(QString::fromStdString(progress.getError()).contains(file + ": it is read-only"), progress.getError().c_str());
        QCOMPARE(readAll(file), before);
        // The listing also shows that no half-written archive stayed behind next to the old one.
        QCOMPARE(folderContent(_dir->path()), (QStringList{"study.kvox", "tree"}));
    }

    // A save copies the entries whose files are as they were read, still compressed, and
    // compresses the others anew.
    void planCopiesUnchangedEntries_data()
    {
        QTest::addColumn<QDateTime>("entryTime");
        QTest::addColumn<TreeChange>("change");
        QTest::addColumn<QStringList>("fresh");

        // The plan's list of fresh names is compared in order, so these names have to stay sorted.
        const QStringList files = {"evaluation.xml", "graphs/g1/graph.kvo", "python/noise.bin", "views/v0/view.xml"};
        const QStringList none;
        QTest::newRow("nothing changed") << longAgo << TreeChange([](const QString&, const QString&) { return true; }) << none;
        QTest::newRow("one file rewritten") << longAgo << TreeChange([](const QString& tree, const QString&) {
            return writeFile(tree + "/evaluation.xml", QByteArray("<evaluation version=\"2\"/>\n").repeated(10));
        }) << QStringList{"evaluation.xml"};
        QTest::newRow("same size, same time, other file") << longAgo << TreeChange([](const QString& tree, const QString&) {
            // Replaced through a rename, its time set back: only the inode tells.
            const QString file = tree + "/views/v0/view.xml";
            const QByteArray content = readAll(file);
            struct stat st;
            ::stat(QFile::encodeName(file).constData(), &st);
            // Both times are copied to the nanosecond; setting only whole seconds would leave a
            // different modification time, and the row would no longer test what its name says.
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            return writeFile(file + ".new", content) && ::utimensat(AT_FDCWD, QFile::encodeName(file + ".new").constData(), times, 0) == 0
                   && ::rename(QFile::encodeName(file + ".new").constData(), QFile::encodeName(file).constData()) == 0;
        }) << QStringList{"views/v0/view.xml"};
        // The new folder is listed as fresh along with its file, with a trailing slash, since the
        // archive holds no entry for it to copy.
        QTest::newRow("file and folder added") << longAgo << TreeChange([](const QString& tree, const QString&) {
            return QDir(tree).mkpath("results/r_ann") && writeFile(tree + "/results/r_ann/r.csv", QByteArray("1;2;true;A\n").repeated(10));
        }) << QStringList{"results/r_ann/", "results/r_ann/r.csv"};
        // A removal leaves nothing to compress: the name is missing from the plan, and the nine
        // remaining items are copied.
        QTest::newRow("file removed") << longAgo << TreeChange([](const QString& tree, const QString&) {
            return QFile::remove(tree + "/python/noise.bin");
        }) << none;
        // The archive file is written anew here, yet its entries hold the same data. The snapshot
        // must still count as valid for them, so nothing is compressed again.
        QTest::newRow("archive rewritten since, same content") << longAgo << TreeChange([](const QString&, const QString& archive) {
            return makeZip(archive, studyEntries());
        }) << none;
        // (A minute ahead: zip times have two-second steps, so "now" may already read as old enough.)
        QTest::newRow("files too recent to trust") << QDateTime::currentDateTime().addSecs(60) << TreeChange([](const QString&, const QString&) {
            // Nothing is touched, but a file whose time is this close to the present could change
            // again without its time showing it. All four files are therefore compressed anew,
            // while the folders are still copied.
            return true;
        }) << files;
    }
    void planCopiesUnchangedEntries()
    {
        QFETCH(QDateTime, entryTime);
        QFETCH(TreeChange, change);
        QFETCH(QStringList, fresh);
        const QString file = path("study.kvox");
        QVERIFY(makeZip(file, studyEntries(entryTime)));
        // Read before the change runs, since one row rewrites the archive.
        const QMap<QString, QuaZipFileInfo64> before = archiveEntries(file);
        archive::Snapshot snapshot;
        QVERIFY(archive::extract(file, path("tree"), ArchiveLimits(), nullptr, &snapshot));
        QVERIFY(change(path("tree"), file));

        archive::SavePlan plan;
        QString error;
        QVERIFY2(archive::planSave(path("tree"), file, &snapshot, SaveRule::AddToCurrent, plan, error), qPrintable(error));
        QCOMPARE(plan.freshNames(), fresh);
        QStringList all;
        for (const archive::TreeItem& item : plan.items)
            all << item.name;
        QStringList copied = plan.copiedNames();
        copied.sort();
        QStringList expected = all;
        for (const QString& name : fresh)
            expected.removeAll(name);
        // Copied and fresh names must together make up the plan exactly. With one file rewritten,
        // 10 items split into 1 fresh and 9 copied. Only the copied list was sorted, while the
        // expected one keeps the plan's order, so this also requires the plan to list its items by
        // name.
        QCOMPARE(copied, expected);

        // Copied entries keep their bytes (a stored one stays stored); new ones are deflated,
        // unless they do not shrink.
        archive::NewArchive out(path("saved.kvox"));
        // The order is fixed: create() provides the descriptor that writeEntries() fills, and the
        // archive is looked up under its final name after commit().
        QVERIFY2(out.create(error), qPrintable(error));
        QVERIFY2(archive::writeEntries(plan, out.fd(), nullptr, error), qPrintable(error));
        bool replaced = false;
        QVERIFY2(out.commit(error, &replaced), qPrintable(error));
        const QMap<QString, QuaZipFileInfo64> saved = archiveEntries(path("saved.kvox"));
        QStringList sortedNames = all;
        sortedNames.sort();
        QCOMPARE(QStringList(saved.keys()), sortedNames);
        for (const QString& name : all) {
            const QuaZipFileInfo64& entry = saved[name];
            if (!fresh.contains(name)) {
                QCOMPARE(entry.method, before[name].method);
                // The checksum covers the uncompressed data, so it shows that the content is the
                // same; the method compared above shows that the entry kept its form.
                QCOMPARE(entry.crc, before[name].crc);
            } else if (!name.endsWith('/')) {
                // The noise is fresh in the row with recent files, and there it must end up
                // stored, because deflating random bytes does not make them smaller.
                QCOMPARE(entry.method, quint16(name == "python/noise.bin" ? 0 : Z_DEFLATED));
            }
        }
        archive::Snapshot reopened;
        QDir(path("again")).removeRecursively();
        QVERIFY(QDir(_dir->path()).mkpath("again"));
        // The checks above read the zip directory alone. Extracting unpacks the data itself, which
        // would reveal a copied entry with wrong bytes or a wrong offset.
        QVERIFY(archive::extract(path("saved.kvox"), path("again"), ArchiveLimits(), nullptr, &reopened));
        for (const QString& name : all) {
            if (!name.endsWith('/'))
                QCOMPARE(readAll(path("again/" + name)), readAll(path("tree/" + name)));
        }
    }

    // Another program saved the archive after this tree was read from it: the save starts from
    // the archive as it is now, and never writes the earlier tree over what changed since.
    void saveAddsToTheArchiveAsItIsNow_data()
    {
        QTest::addColumn<TreeChange>("theirs");
        QTest::addColumn<TreeChange>("ours");
        QTest::addColumn<SaveRule>("rule");
        QTest::addColumn<QStringList>("files"); // what the archive holds afterwards; empty: refused
        QTest::addColumn<QString>("reason");

        // Each change works on the tree it is given, so the same lambda can serve as "theirs" on
        // one extraction and as "ours" on the other.
        const TreeChange addAnn = [](const QString& tree, const QString&) { return writeFile(tree + "/results/r_ann.csv", "1;2;true\n"); };
        const TreeChange addBob = [](const QString& tree, const QString&) { return writeFile(tree + "/results/r_bob.csv", "3;4;false\n"); };
        const TreeChange newEvaluation = [](const QString& tree, const QString&) {
            return writeFile(tree + "/evaluation.xml", "<evaluation version=\"2\"/>\n");
        };
        const TreeChange removeNoise = [](const QString& tree, const QString&) { return QFile::remove(tree + "/python/noise.bin"); };
        const TreeChange nothing = [](const QString&, const QString&) { return true; };
        const QStringList study = {"evaluation.xml", "graphs/g1/graph.kvo", "python/noise.bin", "views/v0/view.xml"};
        const QStringList refused;

        QTest::newRow("both add a results file") << addBob << addAnn << SaveRule::AddToCurrent
                                                 << (study + QStringList{"results/r_ann.csv", "results/r_bob.csv"}) << "";
        QTest::newRow("they changed a file, we added one") << newEvaluation << addAnn << SaveRule::AddToCurrent
                                                           << (study + QStringList{"results/r_ann.csv"}) << "";
        QTest::newRow("they removed a file, we added one") << removeNoise << addAnn << SaveRule::AddToCurrent
                                                           << QStringList{"evaluation.xml", "graphs/g1/graph.kvo", "results/r_ann.csv", "views/v0/view.xml"}
                                                           << "";
        QTest::newRow("nobody else, we removed one") << nothing << removeNoise << SaveRule::AddToCurrent
                                                     << QStringList{"evaluation.xml", "graphs/g1/graph.kvo", "views/v0/view.xml"} << "";
        // Both sides write identical bytes here and the save is still refused: a conflict is
        // judged by which entries were changed, not by comparing the two results.
        QTest::newRow("both changed one file") << newEvaluation << newEvaluation << SaveRule::AddToCurrent << refused
                                               << "changed entries that this save changes too (evaluation.xml)";
        // Removing a file counts as changing it, so a removal conflicts with an edit made
        // elsewhere.
        QTest::newRow("we removed what they changed") << TreeChange([](const QString& tree, const QString&) {
            return writeFile(tree + "/python/noise.bin", "changed");
        }) << removeNoise << SaveRule::AddToCurrent << refused << "changes too (python/noise.bin)";
        // The two sides touch different entries, which AddToCurrent would merge. Under
        // RefuseIfChanged a single foreign change is enough to stop the save.
        QTest::newRow("administration, archive changed") << addBob << newEvaluation << SaveRule::RefuseIfChanged << refused
                                                         << "another program changed it since it was opened (results/r_bob.csv)";
        // Their save still runs in this row, but with nothing changed. It must not count as a
        // change by another program.
        QTest::newRow("administration, archive as it was") << nothing << newEvaluation << SaveRule::RefuseIfChanged << study << "";
    }
    void saveAddsToTheArchiveAsItIsNow()
    {
        QFETCH(TreeChange, theirs);
        QFETCH(TreeChange, ours);
        QFETCH(SaveRule, rule);
        QFETCH(QStringList, files);
        QFETCH(QString, reason);
        const QString file = path("study.kvox");
        QVERIFY(makeZip(file, studyEntries()));
        // Two trees are read from the same archive, each with its own snapshot, as two programs
        // that opened it at the same moment would have them.
        archive::Snapshot snapshot, other;
        QVERIFY(archive::extract(file, path("tree"), ArchiveLimits(), nullptr, &snapshot));
        QVERIFY(QDir(_dir->path()).mkpath("other"));
        QVERIFY(archive::extract(file, path("other"), ArchiveLimits(), nullptr, &other));
        SimplePluginProgress progress;
        QVERIFY(theirs(path("other"), file));
        archive::Snapshot afterTheirs;
        QVERIFY2(archive::writeTree(path("other"), file, &progress, &other, &afterTheirs), progress.getError().c_str());
        // Kept so that a refused save can be shown to leave the other program's archive unchanged
        // byte for byte.
        const QByteArray theirArchive = readAll(file);

        QVERIFY(ours(path("tree"), file));
        archive::Snapshot written;
        const bool saved = archive::writeTree(path("tree"), file, &progress, &snapshot, &written, rule);
        if (files.isEmpty()) {
            QVERIFY(!saved);
            QVERIFY2(QString::fromStdString(progress.getError()).contains(reason), progress.getError().c_str());
            QCOMPARE(readAll(file), theirArchive);
            QCOMPARE(folderContent(_dir->path()), (QStringList{"other", "study.kvox", "tree"}));
            return;
        }
        QVERIFY2(saved, progress.getError().c_str());
        // The names read from the archive come out of a QMap in sorted order, while the rows
        // append the results files at the end.
        files.sort();
        QStringList held;
        for (const QString& name : archiveEntries(file).keys()) {
            if (!name.endsWith('/'))
                held << name;
        }
        QCOMPARE(held, files);
        // Their content where they changed it, ours where we did.
        QDir(path("check")).removeRecursively();
        QVERIFY(QDir(_dir->path()).mkpath("check"));
        QVERIFY(archive::extract(file, path("check"), ArchiveLimits(), nullptr, nullptr));
        for (const QString& name : files) {
            const QString mine = path("tree/" + name), other = path("other/" + name);
            // Extracted files are dated 2020, so a later time means this test wrote the file. With
            // "they changed a file, we added one", evaluation.xml in our tree is still from 2020
            // and is compared with their copy; results/r_ann.csv is new and is compared with ours.
            // A file of ours that they never had also falls back to our copy.
            const bool changedHere = QFileInfo::exists(mine) && QFileInfo(mine).lastModified() > longAgo;
            QCOMPARE(readAll(path("check/" + name)), readAll(changedHere || !QFileInfo::exists(other) ? mine : other));
        }
        // The next save starts from what this one wrote: nothing comes back, nothing is lost.
        archive::Snapshot again;
        // Our tree was not updated with their changes, so it still differs from the archive. After
        // "both add a results file" it lacks r_bob.csv, which must not be taken for a removal;
        // after "they removed a file" it still has noise.bin, which must not be added back. The
        // snapshot from the last save is what tells these cases apart.
        QVERIFY2(archive::writeTree(path("tree"), file, &progress, &written, &again, rule), progress.getError().c_str());
        held.clear();
        for (const QString& name : archiveEntries(file).keys()) {
            if (!name.endsWith('/'))
                held << name;
        }
        QCOMPARE(held, files);
    }

    // Some tools mark a folder entry by its attributes alone, without the trailing slash: a save
    // must take it for the tree's folder, not keep it beside a second one of the same name.
    void folderEntryWithoutSlash()
    {
        const QString file = path("study.kvox");
        // Mode 040755 is what makes "data" a folder here; its name alone would read as an empty
        // file.
        QVERIFY(makeZip(file, {ZipEntry{"data", {}, 040755, 0, longAgo}, ZipEntry{"data/x.txt", "x\n", 0100644, Z_DEFLATED, longAgo}}));
        archive::Snapshot snapshot;
        QVERIFY(archive::extract(file, path("tree"), ArchiveLimits(), nullptr, &snapshot));
        QVERIFY(writeFile(path("tree/data/y.txt"), "y\n"));
        SimplePluginProgress progress;
        QVERIFY2(archive::writeTree(path("tree"), file, &progress, &snapshot), progress.getError().c_str());
        // "data" and "data/" would be two separate keys in this map, so exactly three names means
        // that the folder was not entered twice.
        QCOMPARE(QStringList(archiveEntries(file).keys()), (QStringList{"data", "data/x.txt", "data/y.txt"}));
        QDir(path("again")).removeRecursively();
        QVERIFY(QDir(_dir->path()).mkpath("again"));
        // Extraction refuses two entries with the same name, so it also confirms that the saved
        // archive can be opened again.
        QVERIFY2(archive::extract(file, path("again"), ArchiveLimits(), &progress), progress.getError().c_str());
    }

    // A failure at any step before the rename leaves the old archive and its folder as they
    // were; a failing folder sync comes after the new archive took its place.
    void commitFailureKeepsTheOldArchive_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QString>("reason");
        QTest::newRow("create") << "create" << false << "does not accept a new file";
        QTest::newRow("write") << "write" << false << "(Input/output error)";
        QTest::newRow("sync") << "sync" << false << "the new archive cannot be written to disk";
        QTest::newRow("close") << "close" << false << "the new archive cannot be written to disk";
        QTest::newRow("rename") << "rename" << false << "cannot take the place of the old one";
        // The one row where the archive has already been replaced when the fault strikes. The save
        // still reports failure, because the rename may not have reached the disk.
        QTest::newRow("folder sync") << "syncdir" << true << "folder could not be written to disk";
    }
    void commitFailureKeepsTheOldArchive()
    {
        QFETCH(QString, step);
        QFETCH(bool, replaced);
        QFETCH(QString, reason);
        // The archive gets a folder of its own, so that the listing below shows the archive and
        // any leftovers but not the tree.
        QVERIFY(QDir(_dir->path()).mkpath("store"));
        const QString file = path("store/study.kvox");
        QVERIFY(makeZip(file, studyEntries()));
        const QByteArray before = readAll(file);
        archive::Snapshot snapshot;
        QVERIFY(archive::extract(file, path("tree"), ArchiveLimits(), nullptr, &snapshot));
        QVERIFY(writeFile(path("tree/results/r_ann.csv"), "1;2;true\n"));

        const QByteArray name = step.toLatin1();
        // The hook is asked with the name of each step and makes that step fail by returning true.
        // It holds its own copy of the name, and QByteArray compares the text, not the pointer.
        archive::setFaultHook([name](const char* s) { return name == s; });
        SimplePluginProgress progress;
        archive::Snapshot written;
        QVERIFY(!archive::writeTree(path("tree"), file, &progress, &snapshot, &written));
        archive::setFaultHook(nullptr);
        const QString error = QString::fromStdString(progress.getError());
        QVERIFY2(error.contains(reason) && error.contains(file), qPrintable(error));
        // Holds for all rows, the replaced one included: whichever step fails, no temporary file
        // remains.
        QCOMPARE(folderContent(path("store")), QStringList{"study.kvox"});
        if (replaced) {
            QVERIFY(archiveEntries(file).contains("results/r_ann.csv"));
        } else {
            QCOMPARE(readAll(file), before);
            // A snapshot filled in here would describe an archive that never took its place, and a
            // later save starting from it would misjudge what has changed.
            QVERIFY(written.archive.isEmpty());
        }
    }
};

// The tests need no window system, so this runs them under QCoreApplication. The include after it
// brings in the moc code for the Q_OBJECT class, which is needed because that class is defined in
// a .cpp file.
QTEST_GUILESS_MAIN(tst_ArchiveIO)
#include "tst_archiveio.moc"
