/*
 * Checks projects that are kept as zip archives and unpacked into a working folder. The tests
 * build an archive entry by entry, open it, change files in the working folder, save, and then
 * compare the reopened content or the archive's own entry data. Other tests make archives, paths
 * or save steps fail and check both the reason given and that nothing else changed. Each test has
 * a temporary folder of its own, and a fault hook lets single steps of a save fail. The program's
 * main() can also run as a child process that exits while it still holds a project.
 */
#include "ArchiveFixtures.h"
#include "ArchiveIO.h"
#include "KorvoProject.h"
#include "PluginProgress.h"
#include "QuaZIPFacade.h"
#include "ZipEntries.h"

#include <quazip/quazipfileinfo.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <memory>

using namespace kvo;

namespace {

// The sample study used by many tests. The two folder entries, whose names end in a slash, carry a
// folder's Unix mode; "results/" is empty and exists only through its entry. "python/" has no
// entry, so that folder must come from the path of check.py. With six entries and a graph of 27 *
// 200 = 5400 bytes, it also exceeds the small limits set in the tests of bad archives.
QList<ZipEntry> studyEntries()
{
    QList<ZipEntry> entries;
    entries << ZipEntry{"evaluation.xml", "<evaluation/>\n"};
    entries << ZipEntry{"graphs/", {}, 040755, 0};
    entries << ZipEntry{"graphs/g1/graph.kvo", QByteArray("{\"nodes\": [], \"links\": []}\n").repeated(200)};
    // Stored, not deflated: a copy that was compressed again would come out deflated.
    entries << ZipEntry{"views/v0/view.xml", QByteArray("<view name=\"NodeLinkDiagram\"/>\n").repeated(50), 0100644, 0};
    entries << ZipEntry{"python/check.py", "def check(graph):\n    return True\n"};
    entries << ZipEntry{"results/", {}, 040755, 0};
    return entries;
}

// Every file of a tree, by relative path, with its content.
QMap<QString, QByteArray> treeContent(const QString& root)
{
    QMap<QString, QByteArray> content;
    // Hidden files are included, so a stray one left in the working folder makes a comparison
    // fail.
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // Folders get a marker as their content. Without it, a missing empty folder would go
        // unnoticed.
        content[relative] = it.fileInfo().isDir() ? QByteArray("<folder>") : readAll(path);
    }
    return content;
}

QString error(const SimplePluginProgress& progress)
{
    return QString::fromStdString(progress.getError());
}

using ArchiveMaker = std::function<bool(const QString& path)>;

// The list is captured by value, because the maker is stored in a data row and called after the
// list passed in has ended.
ArchiveMaker entries(const QList<ZipEntry>& list)
{
    return [list](const QString& path) { return makeZip(path, list); };
}

// A zip whose entry "aXb" is renamed in place to hold a NUL byte instead of the X.
bool makeNulNamedZip(const QString& path)
{
    // A zip holds the name twice, in the local header and in the central directory, and replace()
    // changes both. Old and new name have three bytes each, so all offsets stay right, and the
    // entry's checksum covers only its data.
    if (!makeZip(path, {ZipEntry{"aXb", "data"}}))
        return false;
    QByteArray bytes = readAll(path);
    // The length is given explicitly because the literal would otherwise end at the NUL byte.
    bytes.replace("aXb", QByteArray("a\0b", 3));
    return writeFile(path, bytes);
}

} // namespace

// Lets a std::function travel through a test data column. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(ArchiveMaker)

class tst_KorvoProject : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _dir;
    // Gives a path inside the current test's temporary folder. It may be used only between init()
    // and cleanup(), while _dir is set.
    QString path(const QString& name) const { return QDir(_dir->path()).filePath(name); }

private slots:
    // Qt Test calls this before each test function and each data row, so no files carry over from
    // one row to the next.
    void init()
    {
        _dir.reset(new QTemporaryDir);
        QVERIFY(_dir->isValid());
    }
    void cleanup()
    {
        // A failed check returns from its test at once and may leave the hook set. It is removed
        // here, before the next test can run into it.
        archive::setFaultHook(nullptr);
        // The folder's owner needs write and search permission for the entries in it to be
        // deleted.
        QFile::setPermissions(_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        _dir.reset();
    }

    void roundTripKeepsEverythingElse()
    {
        const QString file = path("study.kvox");
        QVERIFY(makeZip(file, studyEntries()));
        const QMap<QString, QuaZipFileInfo64> original = archiveEntries(file);

        SimplePluginProgress progress;
        std::unique_ptr<KorvoProject> project(KorvoProject::openProject(file, &progress));
        QVERIFY2(project->isValid(), progress.getError().c_str());
        QCOMPARE(project->projectFile(), file);
        QVERIFY(project->isDir("/results"));
        QCOMPARE(project->entryList("/graphs", QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"g1"});
        // Taken before any change. The expected content after saving is this snapshot with the
        // three edits below applied to it.
        const QMap<QString, QByteArray> extracted = treeContent(project->workingDirectory());

        std::unique_ptr<QIODevice> out(project->fileStream("/results/r_ann.csv", QIODevice::WriteOnly));
        QVERIFY(out);
        out->write("question;time\n");
        // Deleting the device closes the file and writes out its buffer. A save before this point
        // could miss the data.
        out.reset();
        out.reset(project->fileStream("/evaluation.xml", QIODevice::WriteOnly | QIODevice::Truncate));
        out->write("<evaluation changed=\"yes\"/>\n");
        out.reset();
        QVERIFY(project->removeFile("/python/check.py"));

        // Saves over the archive that the project was opened from, so unchanged entries are read
        // from the file that is about to be replaced.
        QVERIFY2(project->write(file, &progress), progress.getError().c_str());

        std::unique_ptr<KorvoProject> reopened(KorvoProject::openProject(file, &progress));
        QVERIFY2(reopened->isValid(), progress.getError().c_str());
        // One file added, one changed and one removed. Everything else, empty folders included,
        // has to come back as it was extracted.
        QMap<QString, QByteArray> expected = extracted;
        expected["results/r_ann.csv"] = "question;time\n";
        expected["evaluation.xml"] = "<evaluation changed=\"yes\"/>\n";
        expected.remove("python/check.py");
        QCOMPARE(treeContent(reopened->workingDirectory()), expected);

        // Unchanged entries were carried over as they were: same method, bytes, CRC and time.
        const QMap<QString, QuaZipFileInfo64> rewritten = archiveEntries(file);
        for (const QString& name : {QStringLiteral("graphs/g1/graph.kvo"), QStringLiteral("views/v0/view.xml")}) {
            QVERIFY2(rewritten.contains(name), qPrintable(name));
            QCOMPARE(rewritten[name].method, original[name].method);
            QCOMPARE(rewritten[name].crc, original[name].crc);
            QCOMPARE(rewritten[name].compressedSize, original[name].compressedSize);
            QCOMPARE(rewritten[name].dateTime, original[name].dateTime);
        }
        // Method 0 means stored. Compressing this entry again would have changed it to deflated.
        QCOMPARE(rewritten["views/v0/view.xml"].method, quint16(0));
    }

    // A file rewritten with the same size moments after a save must not pass for unchanged.
    void quickSameSizeChangesAreSaved()
    {
        const QString file = path("study.kvox");
        QVERIFY(makeZip(file, studyEntries()));
        std::unique_ptr<KorvoProject> project(KorvoProject::openProject(file));
        QVERIFY(project->isValid());
        const QString local = project->toAbsolutePath("/evaluation.xml");
        // All the contents are 20 bytes long, so the size never gives a change away. The loop
        // leaves no pause between writing and saving.
        for (const char* content : {"<evaluation a=\"1\"/>\n", "<evaluation a=\"2\"/>\n", "<evaluation a=\"3\"/>\n"}) {
            QVERIFY(writeFile(local, content));
            QVERIFY(project->write(file));
            std::unique_ptr<KorvoProject> check(KorvoProject::openProject(file));
            QVERIFY(check->isValid());
            QCOMPARE(readAll(check->toAbsolutePath("/evaluation.xml")), QByteArray(content));
        }
        // Saved elsewhere, then back: each archive holds the right content.
        QVERIFY(writeFile(local, "<evaluation a=\"4\"/>\n"));
        // At this point study.kvox still holds the third content. What the save to copy.kvox
        // records must not make the later save believe that study.kvox is up to date as well.
        QVERIFY(project->write(path("copy.kvox")));
        QVERIFY(writeFile(local, "<evaluation a=\"5\"/>\n"));
        QVERIFY(project->write(file));
        std::unique_ptr<KorvoProject> copy(KorvoProject::openProject(path("copy.kvox")));
        std::unique_ptr<KorvoProject> back(KorvoProject::openProject(file));
        QCOMPARE(readAll(copy->toAbsolutePath("/evaluation.xml")), QByteArray("<evaluation a=\"4\"/>\n"));
        QCOMPARE(readAll(back->toAbsolutePath("/evaluation.xml")), QByteArray("<evaluation a=\"5\"/>\n"));
    }

    // Also covers a project that was never opened from a file: it starts without a project file
    // and gets its first archive from write().
    void largeFilesAreCompressedInChunks()
    {
        // Over several compression chunks and past the size from which entries are streamed.
        QByteArray big;
        // The 64-bit type is needed because 3199999 * 7919 is about 25 billion, more than an int
        // holds.
        for (int i = 0; i < 3200000; ++i)
            big += QByteArray::number(qint64(i) * 7919 % 100003) + (i % 13 ? "," : "\n");
        // 16 << 20 is 16777216 bytes. The check keeps the test meaningful if the loop above is
        // changed.
        QVERIFY(big.size() > (16 << 20));
        std::unique_ptr<KorvoProject> project(KorvoProject::newProject());
        QVERIFY(project->isValid());
        QVERIFY(project->projectFile().isEmpty());
        // Neither "graphs" nor "big" exists in the new project. Opening a file for writing has to
        // create its parent folders.
        std::unique_ptr<QIODevice> out(project->fileStream("/graphs/big/graph.kvo", QIODevice::WriteOnly));
        QVERIFY(out);
        out->write(big);
        out.reset();
        // No file lies below this folder, so it survives a save only if it gets an entry of its
        // own.
        QVERIFY(project->mkpath("/views/empty"));
        SimplePluginProgress progress;
        QVERIFY2(project->write(path("big.kvox"), &progress), progress.getError().c_str());
        // Digits and separators compress well. A size above half would mean that the data was
        // stored or barely compressed.
        QVERIFY(archiveEntries(path("big.kvox"))["graphs/big/graph.kvo"].compressedSize < quint64(big.size()) / 2);
        std::unique_ptr<KorvoProject> back(KorvoProject::openProject(path("big.kvox"), &progress));
        QVERIFY2(back->isValid(), progress.getError().c_str());
        QCOMPARE(readAll(back->toAbsolutePath("/graphs/big/graph.kvo")), big);
        QVERIFY(back->isDir("/views/empty"));

        // A second opinion from another program: "-t" checks every entry against its checksum.
        // Where unzip is not installed, this step is left out and the rest of the test still
        // counts.
        const QString unzip = QStandardPaths::findExecutable("unzip");
        if (!unzip.isEmpty()) {
            QProcess test;
            test.start(unzip, {"-tq", path("big.kvox")});
            QVERIFY(test.waitForFinished());
            QCOMPARE(test.exitCode(), 0);
        }
    }

    // Archives made by Info-ZIP (extra fields, other order) are copied from just as well.
    void savesArchivesMadeByZip()
    {
        const QString zip = QStandardPaths::findExecutable("zip");
        const QString unzip = QStandardPaths::findExecutable("unzip");
        if (zip.isEmpty() || unzip.isEmpty())
            QSKIP("zip and unzip are not installed");
        QDir(_dir->path()).mkpath("tree/graphs/g");
        QDir(_dir->path()).mkpath("tree/results");
        QVERIFY(writeFile(path("tree/graphs/g/graph.kvo"), QByteArray("{\"nodes\": [{\"id\": 0}]}\n").repeated(5000)));
        QVERIFY(writeFile(path("tree/evaluation.xml"), "<evaluation/>\n"));
        QProcess make;
        // Running inside the tree with "." as the argument makes the entry names relative to it,
        // as a project archive needs them.
        make.setWorkingDirectory(path("tree"));
        make.start(zip, {"-q", "-r", path("study.kvox"), "."});
        QVERIFY(make.waitForFinished());
        QCOMPARE(make.exitCode(), 0);

        std::unique_ptr<KorvoProject> project(KorvoProject::openProject(path("study.kvox")));
        QVERIFY(project->isValid());
        QCOMPARE(readAll(project->toAbsolutePath("/graphs/g/graph.kvo")), readAll(path("tree/graphs/g/graph.kvo")));
        // Adding one file leaves the graph unchanged, so the save has to take over an entry that
        // another program wrote.
        QVERIFY(writeFile(project->toAbsolutePath("/results/r_a.csv"), "a\n"));
        SimplePluginProgress progress;
        QVERIFY2(project->write(path("study.kvox"), &progress), progress.getError().c_str());
        QProcess test;
        test.start(unzip, {"-tq", path("study.kvox")});
        QVERIFY(test.waitForFinished());
        QVERIFY2(test.exitCode() == 0, test.readAllStandardOutput().constData());
        std::unique_ptr<KorvoProject> back(KorvoProject::openProject(path("study.kvox")));
        QCOMPARE(readAll(back->toAbsolutePath("/graphs/g/graph.kvo")), readAll(path("tree/graphs/g/graph.kvo")));
        QCOMPARE(readAll(back->toAbsolutePath("/results/r_a.csv")), QByteArray("a\n"));
    }

    void zipDirWritesTheFolderContent()
    {
        QDir(_dir->path()).mkpath("results");
        QVERIFY(writeFile(path("results/r_a.csv"), "a\n"));
        QVERIFY(writeFile(path("results/r_b.csv"), "b\n"));
        SimplePluginProgress progress;
        QVERIFY2(QuaZIPFacade::zipDir(path("results"), path("all.zip"), &progress), progress.getError().c_str());
        // The names are relative to the folder itself, so "results/" does not appear in them. The
        // keys come from a QMap and are therefore sorted.
        QCOMPARE(archiveEntries(path("all.zip")).keys(), (QStringList{"r_a.csv", "r_b.csv"}));
        // A missing folder must fail before an archive is created, as the last check of this test
        // confirms.
        QVERIFY(!QuaZIPFacade::zipDir(path("missing"), path("none.zip"), &progress));
        QVERIFY(error(progress).contains("is not a folder"));
        QVERIFY(!QFileInfo::exists(path("none.zip")));
    }

    void badArchivesAreRefusedWithTheirReason_data()
    {
        QTest::addColumn<ArchiveMaker>("make");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<qint64>("maxEntries");
        QTest::addColumn<qint64>("maxBytes");

        const ArchiveLimits defaults;
        // The defaults go into the rows that are not about limits. Only "too many entries" and
        // "too many bytes" lower one of the two.
        const qint64 e = defaults.maxEntries, b = defaults.maxTotalBytes;
        // The maker creates nothing but returns true, because the test requires the maker to
        // succeed before it tries to open the file.
        QTest::newRow("missing file") << ArchiveMaker([](const QString&) { return true; }) << "does not exist" << e << b;
        QTest::newRow("not a zip") << ArchiveMaker([](const QString& p) { return writeFile(p, "<evaluation/>"); })
                                   << "is not a zip archive" << e << b;
        QTest::newRow("empty file") << ArchiveMaker([](const QString& p) { return writeFile(p, ""); }) << "is not a zip archive" << e << b;
        // A zip keeps its central directory at the end, so the first half has lost it while the
        // local header at the start is still there.
        QTest::newRow("truncated") << ArchiveMaker([](const QString& p) {
            return makeZip(p, studyEntries()) && writeFile(p, readAll(p).left(readAll(p).size() / 2));
        }) << "is damaged" << e << b;
        QTest::newRow("corrupt data") << ArchiveMaker([](const QString& p) {
            if (!makeZip(p, {ZipEntry{"graph.kvo", QByteArray("0123456789abcdef").repeated(4096)}}))
                return false;
            QByteArray bytes = readAll(p);
            // XOR with a value other than zero changes each of these thirty bytes, whatever they
            // held. The fixed part of a local header takes 30 bytes and the name nine more, so the
            // range begins behind both.
            for (int i = 60; i < 90; ++i)
                bytes[i] = char(bytes[i] ^ 0x5a);
            return writeFile(p, bytes);
        }) << "is damaged" << e << b;
        QTest::newRow("parent folder") << entries({ZipEntry{"../x", "escape"}}) << "\"../x\": it leads out" << e << b;
        // The first ".." only cancels "views"; the second one leaves the root. Looking at the
        // start of the name would not find this.
        QTest::newRow("parent inside") << entries({ZipEntry{"views/../../x", "escape"}}) << "it leads out" << e << b;
        QTest::newRow("absolute") << entries({ZipEntry{"/etc/x", "escape"}}) << "\"/etc/x\": its name is absolute" << e << b;
        QTest::newRow("backslash") << entries({ZipEntry{"a\\b", "x"}}) << "its name holds a backslash" << e << b;
        QTest::newRow("drive letter") << entries({ZipEntry{"C:x", "x"}}) << "drive letter" << e << b;
        QTest::newRow("NUL byte") << ArchiveMaker(makeNulNamedZip) << "NUL byte" << e << b;
        // The second entry lies below the link. If the link were created and followed, the file
        // would land in /tmp, which the test checks at its end. The octal mode 0120777 marks a
        // symbolic link, and 020644 in the next row a character device.
        QTest::newRow("symbolic link")
            << entries({ZipEntry{"link", "/tmp", 0120777, 0}, ZipEntry{"link/planted", "outside"}}) << "\"link\": it is a symbolic link" << e << b;
        QTest::newRow("device") << entries({ZipEntry{"dev", "", 020644, 0}}) << "device" << e << b;
        QTest::newRow("duplicate names") << entries({ZipEntry{"a.txt", "1"}, ZipEntry{"a.txt", "2"}}) << "same name" << e << b;
        // "a" would have to be a file and a folder at once, so the two entries cannot both be
        // extracted.
        QTest::newRow("file and folder") << entries({ZipEntry{"a", "1"}, ZipEntry{"a/b", "2"}}) << "uses it as a folder" << e << b;
        QTest::newRow("too many entries") << entries(studyEntries()) << "entries, more than the limit of 3" << qint64(3) << b;
        QTest::newRow("too many bytes") << entries(studyEntries()) << "unpacks to more than 1000 bytes" << e << qint64(1000);
        // 900 times "deep/" and the file name make 4505 characters, above the 4096 that Linux
        // allows for a path, although each part on its own is short.
        QTest::newRow("path too long") << entries({ZipEntry{QString("deep/").repeated(900) + "r.csv", "x"}})
                                       << "cannot be extracted here" << e << b;
        // The name has 300 + 4 = 304 bytes, so this single part is too long even though the whole
        // path is not.
        QTest::newRow("name part too long") << entries({ZipEntry{"results/" + QString(300, 'n') + ".csv", "x"}})
                                            << "longer than the 255 bytes a file name may have" << e << b;
        // 4 MiB of zeros deflate by a factor of several hundred, far beyond the ratio of 100 that
        // the test sets.
        QTest::newRow("compression bomb") << entries({ZipEntry{"zeros", QByteArray(4 << 20, '\0')}})
                                          << "compressed more than 100 times" << e << b;
    }
    void badArchivesAreRefusedWithTheirReason()
    {
        QFETCH(ArchiveMaker, make);
        QFETCH(QString, reason);
        QFETCH(qint64, maxEntries);
        QFETCH(qint64, maxBytes);
        const QString file = path("bad.kvox");
        QVERIFY(make(file));
        QVERIFY(QDir(_dir->path()).mkpath("witness"));

        ArchiveLimits limits;
        limits.maxEntries = maxEntries;
        limits.maxTotalBytes = maxBytes;
        // Set to the same value in every row, since the message expected for the compression bomb
        // quotes it.
        limits.maxCompressionRatio = 100;
        SimplePluginProgress progress;
        // openProject returns an object even when it refuses the archive. Failure shows in
        // isValid(), so the pointer can be used right away.
        std::unique_ptr<KorvoProject> project(KorvoProject::openProject(file, &progress, limits));
        QVERIFY(!project->isValid());
        QVERIFY2(error(progress).contains(reason), qPrintable(error(progress)));
        QVERIFY(error(progress).contains(file) || error(progress).contains("does not exist"));
        // Nothing was written anywhere, and an invalid project reaches no files.
        QVERIFY(project->workingDirectory().isEmpty());
        QVERIFY(project->toAbsolutePath("/evaluation.xml").isEmpty());
        QVERIFY(!project->fileStream("/x", QIODevice::WriteOnly));
        // The empty folder next to the archive must still be empty, hidden files included.
        QCOMPARE(QDir(path("witness")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QVERIFY(!QFileInfo::exists("/tmp/planted"));
    }

    void failedWriteLeavesTheOldArchiveIntact_data()
    {
        // The cause is either the name of a save step, which the hook makes fail, or one of three
        // conditions that the test sets up in the file system.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("reason");
        QTest::newRow("temporary file refused") << "create" << "does not accept a new file";
        QTest::newRow("write fails part-way") << "write" << "cannot be";
        QTest::newRow("sync fails") << "sync" << "cannot be written to disk";
        QTest::newRow("close fails") << "close" << "cannot be written to disk";
        QTest::newRow("rename fails") << "rename" << "cannot take the place of the old one";
        QTest::newRow("read-only folder") << "read-only folder" << "does not accept a new file";
        QTest::newRow("unreadable file") << "unreadable file" << "\"python/secret.py\" cannot be read";
        QTest::newRow("link in the tree") << "link" << "\"python/link\" is a symbolic link";
    }
    void failedWriteLeavesTheOldArchiveIntact()
    {
        QFETCH(QString, cause);
        QFETCH(QString, reason);
        // The archive gets a folder to itself, so that the listing after the failed save would
        // show any temporary file left beside it.
        QDir(_dir->path()).mkpath("store");
        const QString file = path("store/study.kvox");
        QVERIFY(makeZip(file, studyEntries()));
        const QByteArray before = readAll(file);
        std::unique_ptr<KorvoProject> project(KorvoProject::openProject(file));
        QVERIFY(project->isValid());
        // Enough data that the write step runs more than once.
        QByteArray noise;
        // The 64-bit product stays below 10^15 and cannot overflow. The scattered digits keep the
        // compressed data large.
        for (int i = 0; i < 300000; ++i)
            noise += QByteArray::number(qint64(i) * 2654435761u % 1000003);
        QVERIFY(writeFile(project->toAbsolutePath("/results/r_big.csv"), noise));

        PermissionsEnforced permissions;
        int writes = 0; // outlives the hook, which runs during the save below
        if (cause == "read-only folder" || cause == "unreadable file") {
            // Some users, root for one, are not bound by permission bits. The save would then
            // succeed and the two rows would prove nothing.
            if (!permissions.effective())
                QSKIP("permissions cannot be enforced for this user");
        }
        if (cause == "read-only folder") {
            // With read and search permission only, the archive can still be opened, but no new
            // file can be created beside it.
            QVERIFY(QFile::setPermissions(path("store"), QFile::ReadOwner | QFile::ExeOwner));
        } else if (cause == "unreadable file") {
            QVERIFY(writeFile(project->toAbsolutePath("/python/secret.py"), "x = 1\n"));
            QVERIFY(QFile::setPermissions(project->toAbsolutePath("/python/secret.py"), QFileDevice::Permissions()));
        } else if (cause == "link") {
            QVERIFY(QFile::link("/etc/hostname", project->toAbsolutePath("/python/link")));
        } else {
            // Returning true makes the step fail. The counter moves only when the cause is "write"
            // and the step matches, because && stops at the first false operand; the first write
            // passes and the second fails.
            archive::setFaultHook([cause, &writes](const char* step) {
                // A write fails only after some data went out.
                return cause == step && (cause != "write" || ++writes == 2);
            });
        }

        SimplePluginProgress progress;
        QVERIFY(!project->write(file, &progress));
        // The hook has to go before the second save below, which must succeed. It also refers to
        // the local counter and must not outlive it.
        archive::setFaultHook(nullptr);
        // Given back before the checks, since a failing check would return and leave a folder
        // whose content cannot be deleted. In the other rows this changes nothing of importance.
        QFile::setPermissions(path("store"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(error(progress).contains(reason), qPrintable(error(progress)));
        QVERIFY(error(progress).contains(file));
        QCOMPARE(readAll(file), before);
        // The listing includes hidden files, so a temporary file under a dotted name would be
        // found too.
        QCOMPARE(QDir(path("store")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"study.kvox"});
        // The project is still usable and the next save succeeds.
        QFile::setPermissions(project->workingDirectory() + "/python/secret.py", QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(project->workingDirectory() + "/python/link");
        QVERIFY2(project->write(file, &progress), progress.getError().c_str());
        std::unique_ptr<KorvoProject> reopened(KorvoProject::openProject(file));
        QCOMPARE(readAll(reopened->toAbsolutePath("/results/r_big.csv")), noise);
    }

    void failedFolderSyncIsReported()
    {
        const QString file = path("study.kvox");
        QVERIFY(makeZip(file, studyEntries()));
        std::unique_ptr<KorvoProject> project(KorvoProject::openProject(file));
        QVERIFY(writeFile(project->toAbsolutePath("/results/r_x.csv"), "x\n"));
        // Only the step that syncs the folder fails. It comes after the rename, so the archive
        // itself has already been replaced.
        archive::setFaultHook([](const char* step) { return std::strcmp(step, "syncdir") == 0; });
        SimplePluginProgress progress;
        // The new archive is in place, but not known to be on disk: that is no success.
        QVERIFY(!project->write(file, &progress));
        QVERIFY2(error(progress).contains("its folder could not be written to disk"), qPrintable(error(progress)));
        // Contrast with the test above: here the save reports failure although the new content can
        // already be read under the final name.
        QVERIFY(archiveEntries(file).contains("results/r_x.csv"));
    }

    void pathsStayInsideTheWorkingFolder_data()
    {
        QTest::addColumn<QString>("projectPath");
        QTest::addColumn<QString>("local"); // relative to the working folder; "-" when refused
        // The root maps to the working folder without a trailing slash, so the expected path is
        // the folder plus nothing.
        QTest::newRow("root") << "/" << "";
        QTest::newRow("file") << "/graphs/g1/graph.kvo" << "/graphs/g1/graph.kvo";
        QTest::newRow("no leading slash") << "graphs" << "/graphs";
        // Dots are resolved as long as the path stays inside: "g1/.." cancels out and leaves
        // /graphs/g1.
        QTest::newRow("dots inside") << "/graphs/./g1/../g1" << "/graphs/g1";
        // A path need not exist to be translated, otherwise no new file could be created through
        // it.
        QTest::newRow("missing parts") << "/new/deeper/file" << "/new/deeper/file";
        QTest::newRow("parent of root") << "/../x" << "-";
        QTest::newRow("parent further down") << "/graphs/../../x" << "-";
        QTest::newRow("link leading out") << "/outlink/passwd" << "-";
        QTest::newRow("link leading out, itself") << "/outlink" << "-";
        // The target would lie inside the working folder but does not exist. Such a link is
        // refused all the same.
        QTest::newRow("dangling link") << "/dangling" << "-";
        // The result keeps the name of the link and is not replaced by the path the link leads to.
        QTest::newRow("link leading inside") << "/inlink/graph.kvo" << "/inlink/graph.kvo";
    }
    void pathsStayInsideTheWorkingFolder()
    {
        QFETCH(QString, projectPath);
        QFETCH(QString, local);
        QVERIFY(makeZip(path("study.kvox"), studyEntries()));
        std::unique_ptr<KorvoProject> project(KorvoProject::openProject(path("study.kvox")));
        const QString work = project->workingDirectory();
        // The links are made after opening, because an archive that contains a symbolic link is
        // refused.
        QVERIFY(QFile::link("/etc", work + "/outlink"));
        QVERIFY(QFile::link(work + "/graphs/g1", work + "/inlink"));
        QVERIFY(QFile::link(work + "/nothing-here", work + "/dangling"));
        if (local == "-") {
            // Each ignoreMessage covers one warning and fails the test if that warning does not
            // come. This is why it is repeated before each of the three calls.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^KorvoProject::toAbsolutePath: .*leads out of the project folder"));
            QVERIFY(project->toAbsolutePath(projectPath).isEmpty());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("leads out of the project folder"));
            QVERIFY(!project->fileStream(projectPath, QIODevice::WriteOnly));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("leads out of the project folder"));
            QVERIFY(!project->exists(projectPath));
        } else {
            QCOMPARE(project->toAbsolutePath(projectPath), work + local);
        }
    }

    void fileOperations()
    {
        std::unique_ptr<KorvoProject> project(KorvoProject::newProject());
        QVERIFY(writeFile(path("check.py"), "def check(g):\n    return True\n"));
        // The new project has no "python" folder, so copy() has to create it.
        QVERIFY(project->copy(path("check.py"), "/python/check.py"));
        QVERIFY(!project->copy(path("check.py"), "/python/check.py")); // the target exists
        QVERIFY(project->exists("/python/check.py"));
        QVERIFY(!project->isDir("/python/check.py"));
        QVERIFY(project->copy(path("check.py"), "/python/other.py"));
        QCOMPARE(project->entryList("/python", QStringList{"*.py"}, QDir::Files, QDir::Name), (QStringList{"check.py", "other.py"}));
        QCOMPARE(project->entryList("/nothing"), QStringList());
        // Opening a missing file for reading gives null and does not create it.
        QVERIFY(!project->fileStream("/python/none.py", QIODevice::ReadOnly));
        QVERIFY(project->removeFile("/python/other.py"));
        QVERIFY(!project->removeFile("/python/other.py"));
        QVERIFY(!project->removeFile("/python")); // a folder is not a file
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("project folder itself"));
        // Removing the root would take the working folder from under the project. The call is
        // refused with a warning, and a check below confirms that the folder is still there.
        QVERIFY(!project->removeAllDir("/"));
        QVERIFY(project->removeAllDir("/python"));
        QVERIFY(!project->exists("/python"));
        QVERIFY(QFileInfo(project->workingDirectory()).isDir());
        // The path has to be read before the reset, which deletes the project.
        const QString work = project->workingDirectory();
        project.reset();
        QVERIFY(!QFileInfo::exists(work)); // the working folder goes with the project
    }

    // Replacing a file is one step: the target has its old content or the new one, never none.
    void replaceFile_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("source"); // relative to the test folder
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("names"); // what the folder holds afterwards
        const QStringList check{"check.py"};
        QTest::newRow("replaces a file") << "/python/check.py" << "new.py" << true << "/python" << check;
        // The folder "deeper" does not exist yet and has to be made along the way.
        QTest::newRow("makes a new one") << "/python/deeper/new.py" << "new.py" << true << "/python/deeper" << QStringList{"new.py"};
        // The target is refused because it is a folder. Its content, check.py, must remain as it
        // was.
        QTest::newRow("folder as target") << "/python" << "new.py" << false << "/python" << check;
        QTest::newRow("missing source") << "/python/check.py" << "missing.py" << false << "/python" << check;
        QTest::newRow("folder as source") << "/python/check.py" << "folder" << false << "/python" << check;
    }
    void replaceFile()
    {
        QFETCH(QString, target);
        QFETCH(QString, source);
        QFETCH(bool, done);
        QFETCH(QString, folder);
        QFETCH(QStringList, names);
        std::unique_ptr<KorvoProject> project(KorvoProject::newProject());
        QVERIFY(writeFile(path("old.py"), "old\n"));
        QVERIFY(writeFile(path("new.py"), "new\n"));
        QVERIFY(QDir(_dir->path()).mkpath("folder"));
        QVERIFY(project->copy(path("old.py"), "/python/check.py"));
        // Only the two unusable sources are expected to give this warning. Announcing it in the
        // row with a folder as target would fail, because the source is a proper file there.
        if (source != "new.py")
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^KorvoProject::replaceFile: .* is not a file"));

        QCOMPARE(project->replaceFile(path(source), target), done);
        // After a refusal the check turns to check.py, which must still hold the old text whatever
        // the target was.
        QCOMPARE(readAll(project->toAbsolutePath(done ? target : "/python/check.py")), QByteArray(done ? "new\n" : "old\n"));
        // No staging file stays beside it.
        QCOMPARE(project->entryList(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), names);
    }

    // Folders of killed processes go at the next start; folders in use, brand new ones and
    // folders that are not working folders stay.
    void abandonedWorkingFoldersAreRemoved()
    {
        const QByteArray savedTemp = qgetenv("TMPDIR");
        // On Unix, Qt takes the folder for temporary files from TMPDIR. The clean-up therefore
        // looks at the folders made here and not at those of running programs.
        qputenv("TMPDIR", QFile::encodeName(_dir->path()));
        // Only the first folder should go. The second will be locked, the third is new, and the
        // last two lack the number that follows the prefix in the others. The names are in sorted
        // order, on which the final comparison relies.
        const QStringList names{"korvo-project-4000001-dead00", "korvo-project-4000002-inuse0", "korvo-project-4000003-young0",
                                "korvo-project-abcdef", "korvo-project-x-notours"};
        for (const QString& name : names) {
            QVERIFY(QDir(_dir->path()).mkpath(name + "/results"));
            QVERIFY(writeFile(path(name + "/results/r_ann.csv"), "1;2\n"));
            if (name.contains("young"))
                continue;
            const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            // Set after the content was created, because adding an entry to a folder renews its
            // modification time. The folder named "young" is skipped above and keeps the current
            // time.
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path(name)).constData(), old, 0) == 0);
        }
        const int inUse = ::open(QFile::encodeName(path(names[1])).constData(), O_RDONLY | O_DIRECTORY);
        // A shared lock on the folder marks it as in use. It lasts as long as the descriptor, so
        // the close must come after the clean-up has run.
        QVERIFY(inUse >= 0 && ::flock(inUse, LOCK_SH) == 0);

        KorvoProject::removeAbandonedWorkingFolders();
        ::close(inUse);
        qputenv("TMPDIR", savedTemp);
        // qgetenv gives an empty result for a variable that is not set. Unsetting it again avoids
        // leaving an empty TMPDIR behind.
        if (savedTemp.isEmpty())
            qunsetenv("TMPDIR");
        QStringList left = QDir(_dir->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        left.sort();
        QCOMPARE(left, QStringList(names.mid(1)));
    }

    // Perspectives end the process with exit(): the working folders must not stay behind.
    void exitRemovesWorkingFolders()
    {
        QProcess child;
        // The child keeps a project on purpose: a leak checker would change its exit status.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        child.setProcessEnvironment(env);
        // Starts this same test program with the option that main() handles before any test runs.
        child.start(QCoreApplication::applicationFilePath(), {"--exit-holding-projects"});
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // 3 is the status that the child passes to exit(), which shows that it got as far as that
        // call.
        QCOMPARE(child.exitCode(), 3);
        const QStringList folders = QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // The child prints two folders: one of a project still held at exit and one of a project
        // deleted before. Neither may exist now.
        QCOMPARE(folders.size(), 2);
        for (const QString& folder : folders)
            QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
    }
};

int main(int argc, char** argv)
{
    // Handled before Qt Test sees the arguments, since it would not know this option.
    if (argc == 2 && qstrcmp(argv[1], "--exit-holding-projects") == 0) {
        QCoreApplication app(argc, argv);
        // Never deleted, so its folder can disappear only through what runs during exit().
        KorvoProject* kept = KorvoProject::newProject();
        KorvoProject* gone = KorvoProject::newProject();
        // The path is read before the project is deleted, so that the parent can check this folder
        // as well.
        const QString goneFolder = gone->workingDirectory();
        delete gone;
        std::printf("%s\n%s\n", qPrintable(kept->workingDirectory()), qPrintable(goneFolder));
        std::fflush(stdout);
        // exit() runs the registered exit handlers and destroys static objects, but not local
        // ones. No destructor of a local variable here can do the clean-up.
        std::exit(3);
    }
    QGuiApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    tst_KorvoProject test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_korvoproject.moc"
