// Saving a working tree as an archive: plan, write, commit.
#include "ArchiveWrite.h"
#include "ParallelDeflate.h"
#include "PluginProgress.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvo::archive {

namespace {

// Lists folder's content in name order, folders before what they hold; refuses links and
// special files, which an archive of the project cannot carry safely.
bool scanTree(const QByteArray& root, const QString& prefix, std::vector<TreeItem>& items, QString& error)
{
    // prefix is the folder's path below root, empty for root itself. The recursion passes it down,
    // while items and error are shared by all levels. On failure items may already hold part of
    // the tree, so the plan must be dropped.
    const QByteArray path = prefix.isEmpty() ? root : root + '/' + QFile::encodeName(prefix);
    DIR* dir = ::opendir(path.constData());
    if (!dir) {
        error = QStringLiteral("the folder \"%1\" cannot be read: %2").arg(prefix.isEmpty() ? QStringLiteral("/") : prefix, systemError(errno));
        return false;
    }
    // Names are gathered and the folder is closed before any recursion, so a deep tree does not
    // hold one open descriptor per level.
    std::vector<QByteArray> names;
    while (struct dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const QByteArray& raw : names) {
        TreeItem item;
        const QString name = QFile::decodeName(raw);
        const QString relative = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
        item.localPath = path + '/' + raw;
        // lstat, not stat: a link has to show up as a link, or the S_ISLNK test below could not
        // match and the link's target would be read in its place.
        if (::lstat(item.localPath.constData(), &item.st) != 0) {
            error = QStringLiteral("\"%1\" cannot be read: %2").arg(relative, systemError(errno));
            return false;
        }
        if (S_ISLNK(item.st.st_mode)) {
            error = QStringLiteral("\"%1\" is a symbolic link, which the archive cannot hold").arg(relative);
            return false;
        }
        if (S_ISDIR(item.st.st_mode)) {
            item.isDir = true;
            // The closing slash keeps folder and file names apart in lookups by name, and matches
            // what treeName() gives for an archive's records.
            item.name = relative + QLatin1Char('/');
            items.push_back(item);
            if (!scanTree(root, relative, items, error))
                return false;
            continue;
        }
        if (!S_ISREG(item.st.st_mode)) {
            error = QStringLiteral("\"%1\" is not a regular file").arg(relative);
            return false;
        }
        item.name = relative;
        items.push_back(item);
    }
    return true;
}

// An entry's name as the tree lists it: folders end with a slash, also where the tool that
// made the archive marked them by their attributes alone.
QString treeName(const CentralRecord& r)
{
    QString name = entryName(r);
    // The high byte of madeBy is the system that made the entry, 3 being Unix, whose file mode
    // sits in the upper 16 bits of external; 0x10 is the DOS folder attribute. A Unix record
    // "data" with external 0x41ED0000 has mode 040755, so it becomes "data/".
    const bool unixFolder = (r.madeBy >> 8) == 3 && S_ISDIR(mode_t(r.external >> 16));
    if (!name.endsWith(QLatin1Char('/')) && ((r.external & 0x10) || unixFolder))
        name += QLatin1Char('/');
    return name;
}

// Reads the central directory of the archive at path, when it is a regular file holding one.
bool readBase(const QString& path, BaseArchive& base)
{
    base.path = path;
    // O_NONBLOCK keeps the open from hanging when path names a FIFO, which the S_ISREG test then
    // turns away. The descriptor stays open in base, because copyEntries() reads the unchanged
    // entries through it.
    base.fd.reset(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    quint64 directoryStart = 0;
    if (base.fd.get() < 0 || ::fstat(base.fd.get(), &base.st) != 0 || !S_ISREG(base.st.st_mode)
        || !readCentralDirectory(base.fd.get(), quint64(base.st.st_size), base.records, directoryStart)) {
        base.records.clear();
        return false;
    }
    // byName holds indexes into records, as does plan.copied later, so records must not be
    // reordered from here on.
    base.usable = true;
    for (std::size_t k = 0; k < base.records.size(); ++k)
        base.byName.insert(treeName(base.records[k]), k);
    return true;
}

// A program that saves by renaming a new file into place changes the inode; one that rewrites the
// archive in place normally changes its time or size.
bool sameIdentity(const struct stat& st, const Snapshot& snapshot)
{
    return st.st_dev == snapshot.device && st.st_ino == snapshot.inode && st.st_size == snapshot.size
           && mtimeNs(st) == snapshot.mtimeNs;
}

// canonicalFilePath() resolves links but is empty for a missing file, so two different missing
// files must not count as equal through two empty strings. The plain comparison comes first
// because it works for missing files too.
bool samePath(const QString& a, const QString& b)
{
    const QFileInfo x(a), y(b);
    if (x.absoluteFilePath() == y.absoluteFilePath())
        return true;
    const QString cx = x.canonicalFilePath(), cy = y.canonicalFilePath();
    return !cx.isEmpty() && cx == cy;
}

// Checksum and size stand for the content: an entry rewritten with the same bytes but another time
// or compression gets the same id and does not count as changed.
EntryId idOf(const CentralRecord& r)
{
    return EntryId{r.crc, r.uncompressed};
}

// Sorted, because the names may come from a QSet, which has no fixed order. Seven names give the
// first five and an ellipsis; five names are all shown.
QString listed(QStringList names)
{
    names.sort();
    if (names.size() > 5)
        return QStringList(names.mid(0, 5)).join(QStringLiteral(", ")) + QStringLiteral(", …");
    return names.join(QStringLiteral(", "));
}

// An untrusted stamp matches nothing, even when size, time and inode agree, since an edit too
// close to the scan could have left all three the same.
bool sameFile(const FileStamp& stamp, const struct stat& st)
{
    return stamp.trusted && stamp.size == st.st_size && stamp.mtimeNs == mtimeNs(st) && stamp.inode == st.st_ino;
}

// umask() tells the old mask only by setting a new one, so it is set to 0 and put back at once.
// The result is kept for the life of the process. A mask of 022 gives 0644.
mode_t defaultFileMode()
{
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return 0666 & ~mask;
}

QString writeFailure(const QString& what, const ZipWriter& zip)
{
    return QStringLiteral("%1 (%2)").arg(what, systemError(zip.error() ? zip.error() : EIO));
}

// A new entry's central record for a tree item, before its data is known.
CentralRecord freshRecord(const TreeItem& item, QByteArray& extra)
{
    CentralRecord r;
    r.name = item.name.toUtf8();
    for (char c : r.name) {
        if (quint8(c) >= 0x80) {
            r.flags |= 1u << 11; // UTF-8 name
            break;
        }
    }
    dosDateTime(item.st.st_mtim.tv_sec, r.dosTime, r.dosDate);
    extra = timestampExtra(item.st.st_mtim.tv_sec);
    r.extra = extra;
    // The Unix mode goes in the upper half, DOS attributes in the lower. A file of mode 0100644
    // gives 0x81A40000; a folder of mode 040755 gives 0x41ED0010, which treeName() recognises as a
    // folder.
    r.external = quint32(item.st.st_mode & 0177777) << 16 | (item.isDir ? 0x10 : 0);
    return r;
}

// Unchanged entries: their bytes as they are, neighbours in one copy.
bool copyEntries(const SavePlan& plan, ZipWriter& zip, const std::function<bool()>& step, QString& error)
{
    const std::vector<CentralRecord>& records = plan.base.records;
    const std::vector<std::size_t>& copied = plan.copied;
    // A run grows while a record starts exactly where the one before it ends, which relies on
    // planSave() having sorted copied by offset. Records spanning 0-100, 100-250 and 400-500 make
    // two runs: one copy of 250 bytes and one of 100.
    for (std::size_t k = 0; k < copied.size();) {
        std::size_t run = k + 1;
        while (run < copied.size() && records[copied[run]].offset == records[copied[run - 1]].spanEnd)
            ++run;
        const quint64 from = records[copied[k]].offset;
        const quint64 to = records[copied[run - 1]].spanEnd;
        const quint64 newStart = zip.position();
        if (!zip.copyFrom(plan.base.fd.get(), from, to - from)) {
            error = writeFailure(QStringLiteral("the unchanged entries cannot be copied from %1").arg(plan.base.path), zip);
            return false;
        }
        for (std::size_t j = k; j < run; ++j) {
            CentralRecord r = records[copied[j]];
            // The whole run moves by one distance, so an entry keeps its place within it. In a new
            // archive that starts at 0, the second run of that example lands at 250, and its
            // record's offset 400 becomes 250 + (400 - 400) = 250.
            r.offset = newStart + (r.offset - from);
            zip.addRecord(std::move(r));
            // The bytes of the whole run are already written here, so a cancel is noticed after a
            // run's copy, not during it.
            if (!step()) {
                error = QStringLiteral("saving was cancelled");
                return false;
            }
        }
        k = run;
    }
    return true;
}

// One changed file, deflated (or stored when it does not shrink). Small files wait for their
// last chunk, so that incompressible ones can be stored; large ones stream, with sizes and
// checksum in a descriptor after the data.
bool writeFile(const TreeItem& item, std::size_t chunks, ParallelDeflate& deflate, ZipWriter& zip, QString& error)
{
    QByteArray extra;
    CentralRecord r = freshRecord(item, extra);
    r.uncompressed = quint64(item.st.st_size);
    r.method = Z_DEFLATED;
    // Above 16 MiB (16777216 bytes) the entry begins before its checksum and compressed size are
    // known, which avoids holding its chunks in memory. Such an entry stays deflated even if it
    // does not shrink.
    const bool stream = item.st.st_size > (qint64(16) << 20);
    const QString cannotWrite = QStringLiteral("the entry \"%1\" cannot be written").arg(item.name);
    uLong crc = crc32(0L, nullptr, 0);
    quint64 compressedSize = 0;
    std::vector<QByteArray> held;
    int readError = 0;
    if (stream && !zip.beginEntry(r, true, extra)) {
        error = writeFailure(cannotWrite, zip);
        return false;
    }
    const bool ok = deflate.consume(
        chunks,
        [&](ParallelDeflate::Chunk& c) {
            // Each chunk has its own checksum. crc32_combine joins them using the chunk's length,
            // so the chunks have to arrive in file order.
            crc = crc32_combine(crc, c.crc, z_off_t(c.length));
            compressedSize += quint64(c.data.size());
            if (!stream) {
                held.push_back(std::move(c.data));
                return true;
            }
            return zip.write(c.data);
        },
        readError);
    // The writer's error is asked for first, since a failed zip.write() inside the callback is not
    // a fault of the file. Otherwise readError tells the cause: -1 for a file that changed, else
    // an error number.
    if (!ok) {
        if (zip.error())
            error = writeFailure(cannotWrite, zip);
        else if (readError == -1)
            error = QStringLiteral("\"%1\" changed while it was being saved").arg(item.name);
        else
            error = QStringLiteral("\"%1\" cannot be read (%2)").arg(item.name, systemError(readError));
        return false;
    }
    r.crc = quint32(crc);
    r.compressed = compressedSize;
    if (!stream) {
        // Equal size is stored too, as deflating then gains nothing. An empty file is always
        // stored: whatever compressedSize is, it is not below 0.
        const bool store = compressedSize >= r.uncompressed;
        if (store) {
            r.method = 0;
            r.compressed = r.uncompressed;
        }
        // A small entry begins only now, when its method, checksum and sizes are final.
        if (!zip.beginEntry(r, false, extra)) {
            error = writeFailure(cannotWrite, zip);
            return false;
        }
        if (store) {
            // Incompressible data is stored as it is, as zip does.
            FdCloser in(::open(item.localPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            // held has only deflated bytes, so the original ones are read from the file once more.
            // A file that can no longer be opened, or has become a link, is reported as changed.
            if (in.get() < 0 || !zip.copyFrom(in.get(), 0, r.uncompressed)) {
                error = zip.error() && in.get() >= 0 ? writeFailure(cannotWrite, zip)
                                                     : QStringLiteral("\"%1\" changed while it was being saved").arg(item.name);
                return false;
            }
        } else {
            for (const QByteArray& chunk : held) {
                if (!zip.write(chunk)) {
                    error = writeFailure(cannotWrite, zip);
                    return false;
                }
            }
        }
    }
    if (!zip.endEntry(r)) {
        error = writeFailure(cannotWrite, zip);
        return false;
    }
    zip.addRecord(std::move(r));
    return true;
}

// What the project knows after a save: the new archive, what it holds, and the tree then.
Snapshot snapshotAfter(const QString& target, const struct stat& archive, const SavePlan& plan, const Snapshot* reuse)
{
    Snapshot next;
    next.archive = target;
    // A rename changes neither inode, size nor modification time, so the values commit() read
    // before the rename still describe the archive in its place.
    next.device = archive.st_dev;
    next.inode = archive.st_ino;
    next.size = archive.st_size;
    next.mtimeNs = mtimeNs(archive);
    // This covers entries the tree lacks too, such as those another program added. At the next
    // save they are no longer in theirs, and because files does not list them, they are copied on
    // rather than taken as removed here.
    next.entries = plan.written;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const TreeItem& item = plan.items[i];
        if (item.isDir) {
            next.folders.insert(item.name);
            continue;
        }
        // A copied or dropped file keeps its earlier stamp. A dropped one is thus still seen as
        // unchanged at the next save over this archive, and stays out of it until it is edited.
        if (plan.fates[i] != SavePlan::Fresh && reuse) {
            next.files.insert(item.name, reuse->files.value(item.name));
            continue;
        }
        FileStamp stamp;
        stamp.size = item.st.st_size;
        stamp.mtimeNs = mtimeNs(item.st);
        stamp.inode = item.st.st_ino;
        // With a scan started at 100 s, a file last changed at 97.9 s is trusted and one changed
        // at 98 s is not. An untrusted file does not count as unchanged at the next save.
        stamp.trusted = stamp.mtimeNs < plan.scannedAt - racyWindowNs;
        next.files.insert(item.name, stamp);
    }
    return next;
}

} // namespace

QStringList SavePlan::copiedNames() const
{
    QStringList names;
    for (std::size_t k : copied)
        names << entryName(base.records[k]);
    return names;
}

QStringList SavePlan::freshNames() const
{
    QStringList names;
    for (std::size_t i : fresh)
        names << items[i].name;
    return names;
}

namespace {

// A save to another file than the snapshot's archive: copies from the snapshot's archive what
// still matches, when that archive is still the same file.
void planFromSnapshot(const Snapshot* reuse, SavePlan& plan)
{
    // An archive that is missing, unreadable or no longer the same file offers nothing to copy, so
    // base is emptied and the loop makes each item fresh.
    if (reuse && !reuse->archive.isEmpty() && (!readBase(reuse->archive, plan.base) || !sameIdentity(plan.base.st, *reuse)))
        plan.base.clear();
    std::vector<bool> recordUsed(plan.base.records.size(), false);
    // Records that match no tree item are left out, unlike in planOverCurrent(): the new file
    // holds the tree and nothing else.
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const TreeItem& item = plan.items[i];
        if (plan.base.usable) {
            const auto record = plan.base.byName.constFind(item.name);
            bool same = record != plan.base.byName.constEnd() && !recordUsed[*record];
            if (same && !item.isDir) {
                const auto stamp = reuse->files.constFind(item.name);
                const CentralRecord& r = plan.base.records[*record];
                // The stamp shows that the tree's file did not change since the snapshot; the size
                // check ties it to this record. Bit 0 of flags marks an encrypted entry, which is
                // written anew from the tree instead.
                same = stamp != reuse->files.constEnd() && sameFile(*stamp, item.st)
                       && r.uncompressed == quint64(item.st.st_size) && !(r.flags & 1);
            }
            if (same) {
                plan.fates[i] = SavePlan::Copied;
                recordUsed[*record] = true;
                plan.copied.push_back(*record);
                continue;
            }
        }
        plan.fresh.push_back(i);
    }
}

// A save to the snapshot's own archive, starting from that archive as it is now. What the tree
// changed since the snapshot replaces what is there; what another program changed there since
// stays; both changing one entry is a conflict, and nothing is saved.
bool planOverCurrent(const QString& target, const Snapshot& snapshot, SaveRule rule, SavePlan& plan, QString& error)
{
    if (!readBase(target, plan.base)) {
        // Gone or unreadable: the tree is all there is.
        plan.base.clear();
        for (std::size_t i = 0; i < plan.items.size(); ++i)
            plan.fresh.push_back(i);
        return true;
    }
    const BaseArchive& base = plan.base;
    // Another file identity does not yet mean other content: when names, checksums and sizes agree
    // with the snapshot, theirs stays empty and even RefuseIfChanged lets the save go on.
    plan.merged = !sameIdentity(base.st, snapshot);
    QSet<QString> theirs; // entries another program added, changed or removed since the snapshot
    if (plan.merged) {
        for (const CentralRecord& r : base.records) {
            const QString name = treeName(r);
            const auto known = snapshot.entries.constFind(name);
            if (known == snapshot.entries.constEnd() || *known != idOf(r))
                theirs.insert(name);
        }
        // The loop above finds what was added or changed; this one finds what is gone.
        for (auto it = snapshot.entries.constBegin(); it != snapshot.entries.constEnd(); ++it) {
            if (!base.byName.contains(it.key()))
                theirs.insert(it.key());
        }
    }
    if (rule == SaveRule::RefuseIfChanged && !theirs.isEmpty()) {
        error = QStringLiteral("another program changed it since it was opened (%1), and this save would undo that; "
                               "it was not overwritten (open it again to see the changes)")
                    .arg(listed(theirs.values()));
        return false;
    }
    QStringList conflicts;
    std::vector<bool> recordUsed(base.records.size(), false); // copied, or replaced by a tree item
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const TreeItem& item = plan.items[i];
        const auto record = base.byName.constFind(item.name);
        const bool inBase = record != base.byName.constEnd() && !recordUsed[*record];
        // A record counts as used once a tree item has its name, whether it is copied or not, so
        // the loop over the records further down acts only on what no tree item claimed.
        if (inBase)
            recordUsed[*record] = true;
        bool copy = false;
        if (item.isDir) {
            // A folder has no content to compare: its record is copied if there is one, else made
            // new.
            copy = inBase;
        } else {
            // A file unchanged in the tree yields to what the archive holds now, including its
            // absence. A file changed or new in the tree is written from there, unless another
            // program touched the same name, which is a conflict.
            const auto stamp = snapshot.files.constFind(item.name);
            const bool unchanged = stamp != snapshot.files.constEnd() && sameFile(*stamp, item.st);
            if (unchanged && !inBase) {
                plan.fates[i] = SavePlan::Dropped; // another program removed it
                continue;
            }
            if (unchanged) {
                const CentralRecord& r = base.records[*record];
                // In a merged save the record may be another program's version, whose size can
                // rightly differ from the tree's file. The sizes are compared only while the
                // archive is still the snapshot's own.
                copy = !(r.flags & 1) && (plan.merged || r.uncompressed == quint64(item.st.st_size));
            } else if (theirs.contains(item.name)) {
                // theirs also holds removed names, so editing a file here that was deleted there
                // is a conflict too. The loop goes on, so that the message can draw on all
                // conflicts.
                conflicts << item.name;
            }
        }
        if (copy) {
            plan.fates[i] = SavePlan::Copied;
            plan.copied.push_back(*record);
        } else {
            plan.fresh.push_back(i);
        }
    }
    for (std::size_t k = 0; k < base.records.size(); ++k) {
        if (recordUsed[k])
            continue;
        const QString name = treeName(base.records[k]);
        // What the snapshot listed as part of the tree, and the tree now lacks, was removed here.
        // Not copying its record is what removes it from the archive.
        const bool removedHere = snapshot.files.contains(name) || snapshot.folders.contains(name);
        if (!removedHere) {
            plan.copied.push_back(k); // added by another program, or never extracted
            continue;
        }
        // Dropping a file that another program changed would lose that change, so it is a
        // conflict. A folder entry has no content to lose and is left out without one.
        if (theirs.contains(name) && !name.endsWith(QLatin1Char('/')))
            conflicts << name;
    }
    if (!conflicts.isEmpty()) {
        error = QStringLiteral("another program changed it since it was opened, and changed entries that this save "
                               "changes too (%1); it was not overwritten")
                    .arg(listed(conflicts));
        return false;
    }
    return true;
}

} // namespace

bool planSave(const QString& folder, const QString& target, const Snapshot* reuse, SaveRule rule, SavePlan& plan,
              QString& error)
{
    // Taken before the scan, so that a file changed while the scan runs is too recent for
    // snapshotAfter() to trust its stamp.
    plan.scannedAt = nowNs();
    if (!scanTree(QFile::encodeName(QDir(folder).absolutePath()), QString(), plan.items, error))
        return false;
    // Both planners index fates by item and set only Copied or Dropped, so it needs its full size,
    // with Fresh as the default, before either runs.
    plan.fates.assign(plan.items.size(), SavePlan::Fresh);
    if (reuse && !reuse->archive.isEmpty() && samePath(target, reuse->archive)) {
        if (!planOverCurrent(target, *reuse, rule, plan, error))
            return false;
    } else {
        planFromSnapshot(reuse, plan);
    }
    // Until here copied follows the tree, with the records the tree lacks at the end. Offset order
    // lets copyEntries() join neighbours into one copy.
    std::sort(plan.copied.begin(), plan.copied.end(), [&](std::size_t a, std::size_t b) {
        return plan.base.records[a].offset < plan.base.records[b].offset;
    });
    return true;
}

// Fills fd with the copied entries first, then the fresh ones in tree order, then finishes the
// archive. plan.written is set only on success, and snapshotAfter() depends on it. After a failure
// fd may hold a partial archive, which must not be committed.
bool writeEntries(SavePlan& plan, int fd, PluginProgress* progress, QString& error)
{
    std::vector<ParallelDeflate::File> files;
    std::vector<std::size_t> chunksOf(plan.items.size(), 0); // item to its index among files
    for (std::size_t i : plan.fresh) {
        if (plan.items[i].isDir)
            continue;
        // Folders take no place among files, so the two indexes differ: for the fresh items "a/",
        // "a/x" and "b", the files "a/x" and "b" get 0 and 1.
        chunksOf[i] = files.size();
        files.push_back({plan.items[i].localPath, plan.items[i].st.st_size});
    }
    std::unique_ptr<ParallelDeflate> deflate;
    if (!files.empty())
        deflate.reset(new ParallelDeflate(std::move(files)));
    ZipWriter zip(fd);
    const int total = int(plan.copied.size() + plan.fresh.size());
    int done = 0;
    // Runs once per entry and reports 0 up to total - 1. Without a progress object nothing can
    // cancel the save.
    const std::function<bool()> step = [&] { return !progress || progress->progress(done++, total) != KVO_CANCEL; };

    if (!copyEntries(plan, zip, step, error))
        return false;
    for (std::size_t index : plan.fresh) {
        const TreeItem& item = plan.items[index];
        if (!step()) {
            error = QStringLiteral("saving was cancelled");
            return false;
        }
        if (item.isDir) {
            QByteArray extra;
            CentralRecord r = freshRecord(item, extra);
            if (!zip.beginEntry(r, false, extra)) {
                error = writeFailure(QStringLiteral("the folder entry \"%1\" cannot be written").arg(item.name), zip);
                return false;
            }
            zip.addRecord(std::move(r));
            continue;
        }
        // deflate is not null here: this file was itself put into files above, so files was not
        // empty.
        if (!writeFile(item, chunksOf[index], *deflate, zip, error))
            return false;
    }
    deflate.reset();
    if (!zip.finish()) {
        error = writeFailure(QStringLiteral("the archive cannot be finished"), zip);
        return false;
    }
    plan.written.clear();
    // Taken from the writer rather than the plan, because the checksums of fresh files are known
    // only now. treeName() gives the names the form in which planOverCurrent() looks them up.
    for (const CentralRecord& r : zip.records())
        plan.written.insert(treeName(r), idOf(r));
    return true;
}

NewArchive::NewArchive(const QString& target)
    : _target(target), _dirPath(QFile::encodeName(QFileInfo(target).absolutePath()))
{
}

// A file that never got a name vanishes when its descriptor closes. One with a name has to be
// removed, unless the rename has made it the archive.
NewArchive::~NewArchive()
{
    if (_named && !_done)
        ::unlink(_tempPath.constData());
}

// For "study.kvox" this gives a name such as ".study.kvox.1z141z3.tmp", the number being in base
// 36 and so only digits and lower-case letters. leftovers() recognises this pattern, so the two
// must change together.
QByteArray NewArchive::randomName() const
{
    std::random_device random;
    return _dirPath + "/." + QFile::encodeName(QFileInfo(_target).fileName()) + '.'
           + QByteArray::number(quint32(random()), 36) + ".tmp";
}

bool NewArchive::create(QString& error)
{
    // The file lives beside the target, so that the final rename stays on one disk.
    _tempPath = randomName();
    if (!injected("create")) {
        // Unnamed, a save killed half-way leaves nothing behind.
        _fd.reset(::open(_dirPath.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        // These errors tell that the kernel or the file system has no O_TMPFILE, so a named file
        // is tried. Any other error goes straight to the message below.
        if (_fd.get() < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            for (int attempt = 0; attempt < 100 && _fd.get() < 0; ++attempt) {
                if (attempt > 0)
                    _tempPath = randomName();
                // O_EXCL makes a name already in use fail with EEXIST instead of opening that
                // file. Only this case is worth another random name, up to 100 tries in all.
                _fd.reset(::open(_tempPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
                if (_fd.get() < 0 && errno != EEXIST)
                    break;
            }
            _named = _fd.get() >= 0;
        }
    }
    if (_fd.get() < 0) {
        error = QStringLiteral("the folder %1 does not accept a new file (%2)").arg(QFile::decodeName(_dirPath), systemError(errno));
        return false;
    }
    struct stat targetStat;
    // The rename brings in a new inode with its own mode, so the mode of the archive being
    // replaced has to be carried over here. A new archive gets the mode of an ordinary new file.
    const bool targetExists = ::stat(QFile::encodeName(_target).constData(), &targetStat) == 0;
    ::fchmod(_fd.get(), targetExists ? (targetStat.st_mode & 07777) : defaultFileMode());
    return true;
}

// The order matters: data to disk, a name beside the target, close, rename over the target, then
// the folder to disk. Until the rename the old archive is untouched, and *replaced tells on which
// side of it a failure fell.
bool NewArchive::commit(QString& error, bool* replaced)
{
    *replaced = false;
    const auto failed = [&](const QString& what) {
        error = QStringLiteral("%1 (%2)").arg(what, systemError(errno ? errno : EIO));
        return false;
    };
    // Without this sync before the rename, a power failure could leave the target's name on a file
    // whose data never reached the disk.
    if (injected("sync") || ::fsync(_fd.get()) != 0)
        return failed(QStringLiteral("the new archive cannot be written to disk"));
    ::fstat(_fd.get(), &_final);
    if (!_named) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(_fd.get());
        // An unnamed file gets its name through its link in /proc, which has to be followed. The
        // second call names it by its descriptor and does not need /proc.
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, _tempPath.constData(), AT_SYMLINK_FOLLOW) != 0
            && ::linkat(_fd.get(), "", AT_FDCWD, _tempPath.constData(), AT_EMPTY_PATH) != 0)
            return failed(QStringLiteral("the new archive cannot be given a name in %1").arg(QFile::decodeName(_dirPath)));
        _named = true;
    }
    // release() gives the descriptor up first, so that _fd does not close the same number again.
    // The result counts because some file systems report a write error only at close.
    if (injected("close") || ::close(_fd.release()) != 0)
        return failed(QStringLiteral("the new archive cannot be written to disk"));
    if (injected("rename") || ::rename(_tempPath.constData(), QFile::encodeName(_target).constData()) != 0)
        return failed(QStringLiteral("the new archive cannot take the place of the old one"));
    _done = true; // it is the archive now
    *replaced = true;
    // The rename is a change to the folder, so the folder needs a sync of its own to make it last.
    FdCloser dirFd(::open(_dirPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (injected("syncdir") || dirFd.get() < 0 || ::fsync(dirFd.get()) != 0) {
        error = systemError(errno ? errno : EIO);
        return false;
    }
    return true;
}

namespace {

// The entries of a complete archive, by name, with what tells their content apart.
bool readEntries(const QByteArray& path, QHash<QString, QPair<quint32, quint64>>& entries)
{
    FdCloser fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    std::vector<CentralRecord> records;
    quint64 directoryStart = 0;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)
        || !readCentralDirectory(fd.get(), quint64(st.st_size), records, directoryStart))
        return false;
    // Filled only after the whole directory was read, so a false return leaves entries as it was.
    for (const CentralRecord& r : records)
        entries.insert(entryName(r), qMakePair(r.crc, r.uncompressed));
    return true;
}

// A name beside archive for a leftover that is kept: "study.kvox" gives
// "study.interrupted-save-20261220-101500.kvox".
QString keptName(const QFileInfo& archive, const QDateTime& time)
{
    const QString base = archive.completeBaseName().isEmpty() ? archive.fileName() : archive.completeBaseName();
    const QString suffix = archive.suffix().isEmpty() ? QString() : QLatin1Char('.') + archive.suffix();
    const QString stem = base + QStringLiteral(".interrupted-save-") + time.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = stem + suffix;
    // Two leftovers from the same second must not overwrite each other: the second gets "-2"
    // before the suffix, the next "-3".
    for (int n = 2; QFileInfo::exists(archive.dir().filePath(name)); ++n)
        name = stem + QLatin1Char('-') + QString::number(n) + suffix;
    return archive.dir().filePath(name);
}

// The names of the leftovers of archive's saves.
QStringList leftovers(const QFileInfo& info)
{
    const QString prefix = QLatin1Char('.') + info.fileName() + QLatin1Char('.');
    const QString suffix = QStringLiteral(".tmp");
    QStringList found;
    // The names looked for start with a dot, so without QDir::Hidden the list would miss them.
    const QStringList names = info.dir().entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        // Prefix and suffix can share a dot: ".study.kvox.tmp" starts with ".study.kvox." and ends
        // with ".tmp", but has 15 characters, fewer than 12 + 4. The length test turns such a name
        // away.
        if (!name.startsWith(prefix) || !name.endsWith(suffix) || name.size() <= prefix.size() + suffix.size())
            continue;
        // The random part of the name, in base 36.
        const QStringRef middle = name.midRef(prefix.size(), name.size() - prefix.size() - suffix.size());
        // A dot in the middle points to another archive: for "study.kvox", the file
        // ".study.kvox.x.ab1.tmp" is skipped, as it fits an archive named "study.kvox.x".
        if (std::all_of(middle.begin(), middle.end(), [](QChar c) {
                return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
            }))
            found << name;
    }
    return found;
}

// Under the archive's lock: no save is between naming its new archive and renaming it.
void removeLeftoversLocked(const QString& archive, const QStringList& names, QStringList* notices)
{
    const QFileInfo info(archive);
    const QDir dir(info.absolutePath());
    bool currentRead = false;
    QHash<QString, QPair<quint32, quint64>> current;
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        // A complete new archive (killed between naming it and renaming it) may hold what the
        // archive lacks, such as a participant's results: that one is kept.
        QHash<QString, QPair<quint32, quint64>> leftover;
        QStringList lacking;
        // A leftover without a readable directory leaves lacking empty, so it is deleted below
        // just like one that holds nothing new.
        if (readEntries(path, leftover)) {
            if (!currentRead) {
                // Read at most once, and only when a complete leftover turns up. If the archive
                // itself is missing or unreadable, current stays empty, so a leftover with any
                // entry is kept.
                readEntries(QFile::encodeName(info.absoluteFilePath()), current);
                currentRead = true;
            }
            for (auto it = leftover.constBegin(); it != leftover.constEnd(); ++it) {
                const auto there = current.constFind(it.key());
                if (there == current.constEnd() || *there != it.value())
                    lacking << it.key();
            }
        }
        if (lacking.isEmpty()) {
            ::unlink(path.constData());
            continue;
        }
        lacking.sort();
        const QString kept = keptName(info, QFileInfo(dir.filePath(name)).lastModified());
        // If the rename fails, the leftover keeps its old name and can be looked at again at a
        // later save or cleanup.
        if (::rename(path.constData(), QFile::encodeName(kept).constData()) != 0)
            continue;
        const QString shown = lacking.size() > 5 ? QStringList(lacking.mid(0, 5)).join(QStringLiteral(", ")) + QStringLiteral(", …")
                                                 : lacking.join(QStringLiteral(", "));
        const QString notice = QStringLiteral("A save of %1 was interrupted before the new archive took its place. That "
                                              "archive holds %2 entries that %1 lacks or holds otherwise (%3); it was kept as %4.")
                                   .arg(info.absoluteFilePath()).arg(lacking.size()).arg(shown, kept);
        qWarning("%s", qPrintable(notice));
        if (notices)
            notices->append(notice);
    }
}

const int lockTimeoutMs = 60000;

} // namespace

void removeLeftovers(const QString& archive, QStringList* notices)
{
    const QFileInfo info(archive);
    // Looking first avoids creating a lock file, as acquire() would, in a folder where there is
    // nothing to clear.
    const bool lockFile = QFileInfo::exists(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".lock"));
    if (!lockFile && leftovers(info).isEmpty())
        return;
    // A save that holds the lock may be about to rename its leftover-looking file: let it. A
    // lock file that nobody holds (its save was killed) goes when this lock is let go.
    ArchiveLock lock(archive);
    QString error;
    // With a timeout of 0 a held lock is not waited for. The leftovers are listed again under the
    // lock, since another save may have renamed or removed some after the first look.
    if (lock.acquire(0, error))
        removeLeftoversLocked(archive, leftovers(info), notices);
}

// The lock is a file of its own (".study.kvox.lock" beside "study.kvox"), because commit() puts a
// new inode in the archive's place and a lock on the archive would stay with the old one.
// removeLeftovers() builds the same name.
ArchiveLock::ArchiveLock(const QString& archive)
{
    const QFileInfo info(archive);
    _path = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".lock"));
}

ArchiveLock::~ArchiveLock()
{
    // Removed while still held: whoever opened it meanwhile sees that it lost its name and
    // tries again with a new one.
    if (_fd.get() >= 0)
        ::unlink(_path.constData());
}

// Each round opens the lock file anew, tries to lock it without waiting, and checks that it still
// has its name. A held lock is tried again every 5 ms until the deadline, and at least once even
// with a timeout of 0.
bool ArchiveLock::acquire(int timeoutMs, QString& error)
{
    const qint64 deadline = nowNs() + qint64(timeoutMs) * 1000000;
    for (;;) {
        FdCloser fd(::open(_path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
        if (fd.get() < 0) {
            error = QStringLiteral("the folder does not accept a new file for its lock %1 (%2)")
                        .arg(QFile::decodeName(_path), systemError(errno));
            return false;
        }
        // Zeros in l_start and l_len make the lock cover the whole file, and open-file-description
        // locks require l_pid to be 0.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // Such a lock belongs to the open file, not to the process, so two ArchiveLock objects in
        // one process shut each other out as well.
        int rc = ::fcntl(fd.get(), F_OFD_SETLK, &lock);
        if (rc != 0 && errno == EINVAL)
            rc = ::fcntl(fd.get(), F_SETLK, &lock); // no open-file-description locks here
        if (rc == 0) {
            // The lock may be on a file whose name was just removed. Another program could then
            // create and lock a new file under that name, and both would believe they hold the
            // lock. Device and inode show whether the locked file is still the named one.
            struct stat held, named;
            if (::fstat(fd.get(), &held) == 0 && ::stat(_path.constData(), &named) == 0 && held.st_dev == named.st_dev
                && held.st_ino == named.st_ino) {
                // The descriptor moves to the object; if the local fd closed it, the lock would be
                // gone.
                _fd.reset(fd.release());
                return true;
            }
            continue; // its holder removed it before letting go
        }
        if (errno != EAGAIN && errno != EACCES) {
            error = QStringLiteral("its lock file %1 cannot be locked (%2)").arg(QFile::decodeName(_path), systemError(errno));
            return false;
        }
        if (nowNs() >= deadline) {
            error = QStringLiteral("another program has been saving it for more than %1 s (its lock file is %2)")
                        .arg(timeoutMs / 1000)
                        .arg(QFile::decodeName(_path));
            return false;
        }
        ::usleep(5000);
    }
}

// Checks the target, takes the lock, clears leftovers, then plans, writes and commits. A failure
// before the rename leaves the old archive in place. False can also mean that the archive was
// replaced but its folder could not be synced; *written is set only when true is returned.
bool writeTree(const QString& folder, const QString& targetFile, PluginProgress* progress, const Snapshot* reuse,
               Snapshot* written, SaveRule rule)
{
    QString target = QFileInfo(targetFile).absoluteFilePath();
    const QFileInfo targetInfo(target);
    // exists() follows the link, so a link to nothing is not resolved: canonicalFilePath() would
    // be empty for it.
    if (targetInfo.isSymLink() && targetInfo.exists())
        target = targetInfo.canonicalFilePath(); // the link stays; the file it names is replaced
    QString error;
    const auto fail = [&] {
        report(progress, QStringLiteral("Cannot save the archive %1: %2.").arg(target, error));
        return false;
    };
    struct stat existing;
    if (::stat(QFile::encodeName(target).constData(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            error = QStringLiteral("it is a folder");
            return fail();
        }
        if (!S_ISREG(existing.st_mode)) {
            error = QStringLiteral("it is %1, not a file").arg(specialFileKind(existing.st_mode));
            return fail();
        }
        // Renaming over a file needs only its folder to be writable; a read-only archive
        // says that it must not change.
        if ((existing.st_mode & 0222) == 0 || (::access(QFile::encodeName(target).constData(), W_OK) != 0 && errno == EACCES)) {
            // The mode bits are looked at as well as access(), because access() lets root write a
            // file that has no write bit.
            error = QStringLiteral("it is read-only");
            return fail();
        }
    }
    // Taken before planSave() reads the archive, so that no other save using this lock comes
    // between plan and rename. Declared before file, it is let go only after file's destructor has
    // removed an unfinished temporary.
    ArchiveLock lock(target);
    if (!lock.acquire(lockTimeoutMs, error))
        return fail();
    removeLeftoversLocked(target, leftovers(QFileInfo(target)), nullptr);

    SavePlan plan;
    if (!planSave(folder, target, reuse, rule, plan, error))
        return fail();
    NewArchive file(target);
    if (!file.create(error) || !writeEntries(plan, file.fd(), progress, error))
        return fail();
    bool replaced = false;
    if (!file.commit(error, &replaced)) {
        if (!replaced)
            return fail();
        report(progress, QStringLiteral("The archive %1 was saved, but its folder could not be written to disk (%2): "
                                        "a power failure now could bring back the previous archive.")
                             .arg(target, error));
        return false;
    }
    if (written)
        *written = snapshotAfter(target, file.committed(), plan, reuse);
    return true;
}

} // namespace kvo::archive
