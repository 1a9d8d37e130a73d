/*
 * Unpacks a zip archive into a working folder and packs such a folder back into an archive, on
 * Linux. extract walks the table of contents twice: first to check names, types and sizes, then to
 * write the files, noting a stamp of each in a Snapshot. writeTree scans the folder, copies
 * entries whose stamps still match straight from the old archive, and deflates the rest on worker
 * threads. Its output goes to a temporary file beside the target, which takes the target's name by
 * rename once it is complete and synced. Failures are reported through PluginProgress and returned
 * as false.
 */
#include "ArchiveIO.h"
#include "PluginProgress.h"

#include <quazip/quazip.h>
#include <quazip/unzip.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTextCodec>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kvo::archive {

namespace {

// Guards faultHook. It is held while the hook runs, so a hook must not call setFaultHook, which
// would lock the same mutex again and deadlock.
std::mutex hookMutex;
FaultHook faultHook;

// Asks the hook whether the named step should fail. On true, errno is already EIO, so callers can
// build their message from errno just as they do after a failed system call.
bool injected(const char* step)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    if (!faultHook || !faultHook(step))
        return false;
    errno = EIO;
    return true;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A null progress is allowed here and drops the message, which lets callers report without testing
// for it.
void report(PluginProgress* progress, const QString& text)
{
    if (progress)
        progress->setError(text.toStdString());
}

qint64 mtimeNs(const struct stat& st)
{
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

qint64 nowNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// File times have the granularity of the kernel's clock tick: a file changed within the same
// tick as its stamp may keep the same time, so only older times are trusted.
const qint64 racyWindowNs = qint64(2) * 1000000000;

// A single write may take fewer bytes than asked or be interrupted by a signal, so this loops
// until all bytes are out. On false, errno still holds the reason, and part of the data may
// already be in the file.
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Owns one file descriptor and closes it on destruction, so the many early returns below leak
// nothing. A negative value means it holds none. It cannot be copied, since two owners would close
// the same number twice, the second time perhaps hitting a file opened in between.
class FdCloser {
public:
    explicit FdCloser(int fd = -1) : _fd(fd) {}
    ~FdCloser()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int get() const { return _fd; }
    void reset(int fd)
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = fd;
    }
    // Gives up ownership: the caller must close the result. Used to hand a folder to the caller,
    // and before an explicit close whose result matters.
    int release()
    {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }

private:
    int _fd;
};

// ---- extraction ------------------------------------------------------------------------

struct Entry {
    QString name;        // without the trailing slash of a folder
    QStringList parts;   // its components
    bool isDir = false;
    // Permission bits for creating the file; a file type taken from the archive is not kept here.
    mode_t mode = 0;
    qint64 mtime = 0;    // seconds since the epoch
    // The size the table of contents declares. It counts towards the total limit in the first
    // pass, and the second pass holds the unpacked data to it.
    quint64 uncompressed = 0;
    // Lets the second pass return to this entry without walking the table of contents again.
    unz64_file_pos pos{};
};

// The three helpers from here on word the three kinds of refusal: content that could do harm,
// content that cannot be read, and content over a limit.
QString unsafe(const QString& file, const QString& name, const QString& why)
{
    return QStringLiteral("The archive %1 holds an unsafe entry \"%2\": %3. It was not opened.").arg(file, name, why);
}

QString damaged(const QString& file, const QString& why)
{
    return QStringLiteral("The archive %1 is damaged: %2.").arg(file, why);
}

QString tooLarge(const QString& file, const QString& why)
{
    return QStringLiteral("The archive %1 is too large to open: %2.").arg(file, why);
}

// Entry time: Info-ZIP's extended timestamp when present (exact, UTC), else the DOS time.
qint64 entryTime(const unz_file_info64& info, const QByteArray& extra)
{
    int at = 0;
    // The extra field is a run of blocks, each a 2-byte tag and a 2-byte size, both little-endian,
    // followed by that many bytes. A block that claims to reach beyond the field ends the walk,
    // and the DOS time is used.
    while (at + 4 <= extra.size()) {
        const int tag = quint8(extra[at]) | quint8(extra[at + 1]) << 8;
        const int size = quint8(extra[at + 2]) | quint8(extra[at + 3]) << 8;
        if (at + 4 + size > extra.size())
            break;
        // The block's data starts with a flag byte whose lowest bit says that a modification time
        // follows, so at least 1 + 4 = 5 bytes are needed.
        if (tag == 0x5455 && size >= 5 && (quint8(extra[at + 4]) & 1)) {
            const quint32 t = quint32(quint8(extra[at + 5])) | quint32(quint8(extra[at + 6])) << 8
                              | quint32(quint8(extra[at + 7])) << 16 | quint32(quint8(extra[at + 8])) << 24;
            // The time is a signed 32-bit number, so going through qint32 keeps dates before 1970:
            // the bytes ff ff ff ff give -1, one second before the epoch, and not a date in 2106.
            return qint64(qint32(t));
        }
        at += 4 + size;
    }
    struct tm tm = {};
    tm.tm_sec = int(info.tmu_date.tm_sec);
    tm.tm_min = int(info.tmu_date.tm_min);
    tm.tm_hour = int(info.tmu_date.tm_hour);
    tm.tm_mday = int(info.tmu_date.tm_mday);
    tm.tm_mon = int(info.tmu_date.tm_mon);
    // The unzip library gives the full year while struct tm counts from 1900, so 2024 becomes 124.
    // The month needs no change, as both count from 0.
    tm.tm_year = int(info.tmu_date.tm_year) - 1900;
    // DOS times are local times with no note of summer time; -1 leaves it to mktime to work out
    // whether it applied on that date.
    tm.tm_isdst = -1;
    return qint64(mktime(&tm));
}

// Tries UTF-8 first, even when the entry does not claim it. Only when the bytes are not valid
// UTF-8 and the flag is absent does it fall back to Latin-1, which has a character for every byte
// and so cannot fail. extract and entryName both use this, so a name read at extraction is found
// again under the same key when saving.
QString decodeName(const QByteArray& raw, bool utf8Flag)
{
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    const QString name = utf8->toUnicode(raw.constData(), raw.size(), &state);
    if (state.invalidChars == 0 || utf8Flag)
        return name;
    // Names from tools that do not write UTF-8.
    return QString::fromLatin1(raw);
}

// Opens (creating when missing) the folder parts[0..count) under base, never following links.
int openFolder(int base, const QStringList& parts, int count, QString& error)
{
    // Works on a duplicate, because current is closed at each step down and base has to stay open
    // for the next entry.
    FdCloser current(::dup(base));
    if (current.get() < 0) {
        error = systemError(errno);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const QByteArray part = QFile::encodeName(parts[i]);
        // EEXIST is no error yet: the name may be a folder made for an earlier entry. The openat
        // below decides, as it accepts nothing but a real folder.
        if (::mkdirat(current.get(), part.constData(), 0755) != 0 && errno != EEXIST) {
            error = systemError(errno);
            return -1;
        }
        // Each component is opened relative to the folder just opened, not through a full path.
        // With O_NOFOLLOW on each step, a link placed anywhere along the way stops the walk
        // instead of leading it out of base.
        const int next = ::openat(current.get(), part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            error = errno == ENOTDIR || errno == ELOOP ? QStringLiteral("a file or link is in the way")
                                                       : systemError(errno);
            return -1;
        }
        current.reset(next);
    }
    // With a count of 0 the loop does not run and this is the duplicate of base itself, which
    // serves entries at the top level.
    return current.release();
}

} // namespace

void setFaultHook(FaultHook hook)
{
    // An empty hook switches fault injection off, since injected tests for one before calling it.
    std::lock_guard<std::mutex> lock(hookMutex);
    faultHook = std::move(hook);
}

// Extracts file into folder, which must already exist. Existing files are not overwritten: a name
// already taken makes the extraction fail. A failure or cancel in the second pass leaves what was
// written so far in the folder, and snapshot partly filled, so both are complete only when this
// returns true.
bool extract(const QString& file, const QString& folder, const ArchiveLimits& limits, PluginProgress* progress,
             Snapshot* snapshot)
{
    const QFileInfo info(file);
    if (!info.exists()) {
        report(progress, QStringLiteral("The archive %1 does not exist.").arg(file));
        return false;
    }
    if (info.isDir()) {
        report(progress, QStringLiteral("%1 is a folder, not a zip archive.").arg(file));
        return false;
    }
    {
        // Opening the file plainly first gives a clear message when it is unreadable or something
        // else entirely. The first signature is that of an entry's local header; the second is the
        // end record, with which an archive without entries begins.
        QFile probe(file);
        if (!probe.open(QIODevice::ReadOnly)) {
            report(progress, QStringLiteral("The archive %1 cannot be read: %2.").arg(file, probe.errorString()));
            return false;
        }
        const QByteArray magic = probe.read(4);
        if (magic != QByteArray("PK\x03\x04", 4) && magic != QByteArray("PK\x05\x06", 4)) {
            report(progress, QStringLiteral("%1 is not a zip archive.").arg(file));
            return false;
        }
    }
    // Taken before the contents are read. If the archive is changed or replaced later, even during
    // extraction, its state no longer agrees with the snapshot, and writeTree will not copy
    // entries from it.
    struct stat archiveStat;
    if (::stat(QFile::encodeName(file).constData(), &archiveStat) != 0) {
        report(progress, QStringLiteral("The archive %1 cannot be read: %2.").arg(file, systemError(errno)));
        return false;
    }

    QuaZip zip(file);
    if (!zip.open(QuaZip::mdUnzip)) {
        report(progress, damaged(file, QStringLiteral("its table of contents cannot be read")));
        return false;
    }
    unzFile uf = zip.getUnzFile();
    unz_global_info64 global;
    if (unzGetGlobalInfo64(uf, &global) != UNZ_OK) {
        report(progress, damaged(file, QStringLiteral("its table of contents cannot be read")));
        return false;
    }
    // Refuses by the declared count first, before that count is used to reserve memory.
    if (qint64(global.number_entry) > limits.maxEntries) {
        report(progress, tooLarge(file, QStringLiteral("it holds %1 entries, more than the limit of %2")
                                            .arg(global.number_entry).arg(limits.maxEntries)));
        return false;
    }

    // Every entry is checked before anything is written.
    std::vector<Entry> entries;
    entries.reserve(std::size_t(global.number_entry));
    QSet<QString> names;
    QSet<QString> folders; // every folder an entry implies
    quint64 total = 0;
    // Name and extra lengths are 16-bit in the zip format, at most 65535, so neither can be cut
    // short by these buffers.
    std::vector<char> nameBuffer(65536);
    std::vector<char> extraBuffer(65536);
    int rc = unzGoToFirstFile(uf);
    while (rc == UNZ_OK) {
        unz_file_info64 fi;
        if (unzGetCurrentFileInfo64(uf, &fi, nameBuffer.data(), uLong(nameBuffer.size()), extraBuffer.data(),
                                    uLong(extraBuffer.size()), nullptr, 0)
            != UNZ_OK) {
            report(progress, damaged(file, QStringLiteral("an entry cannot be read")));
            return false;
        }
        // The declared count was checked above, but the walk is driven by the entries themselves,
        // so the limit is applied to them as well.
        if (qint64(entries.size()) >= limits.maxEntries) {
            report(progress, tooLarge(file, QStringLiteral("it holds more entries than the limit of %1").arg(limits.maxEntries)));
            return false;
        }
        // The length comes from the header and not from a terminator, so a NUL byte inside the
        // name is kept and can be found by the check below.
        const QByteArray raw(nameBuffer.data(), int(std::min<uLong>(fi.size_filename, uLong(nameBuffer.size()))));
        const QByteArray extra(extraBuffer.data(), int(std::min<uLong>(fi.size_file_extra, uLong(extraBuffer.size()))));
        // Bit 11 of the flags marks a name as UTF-8.
        QString name = decodeName(raw, fi.flag & (1u << 11));
        const QString shown = QString(name).replace(QChar(0), QStringLiteral("\\0"));
        // System calls would stop at the NUL, so the file created would have another name than the
        // one checked. In these returns the comma operator runs report, which returns nothing, and
        // then yields false.
        if (raw.contains('\0'))
            return report(progress, unsafe(file, shown, QStringLiteral("its name holds a NUL byte"))), false;
        // The name is split at "/" only, so a backslash used as a separator would slip past the
        // check of the parts.
        if (name.contains(QLatin1Char('\\')))
            return report(progress, unsafe(file, shown, QStringLiteral("its name holds a backslash"))), false;
        if (name.startsWith(QLatin1Char('/')))
            return report(progress, unsafe(file, shown, QStringLiteral("its name is absolute"))), false;
        if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter())
            return report(progress, unsafe(file, shown, QStringLiteral("its name starts with a drive letter"))), false;

        Entry entry;
        // The high byte of the version names the system that made the entry; 3 is Unix, where the
        // upper half of the external attributes is st_mode. For example 0x81a40000 >> 16 is
        // 0100644, a regular file with mode 0644. For other systems unixMode stays 0 and the type
        // checks below find nothing.
        const int hostSystem = int(fi.version >> 8);
        const mode_t unixMode = hostSystem == 3 ? mode_t(fi.external_fa >> 16) : 0;
        // Archivers mark folders in different ways: a trailing slash, the Unix file type, or the
        // DOS directory attribute 0x10. One of them is enough.
        entry.isDir = name.endsWith(QLatin1Char('/')) || S_ISDIR(unixMode) || (fi.external_fa & 0x10);
        // Without its slash a folder "a/" has the same key as a file "a", so the duplicate check
        // catches that pair too.
        if (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        if (name.isEmpty())
            return report(progress, unsafe(file, shown, QStringLiteral("its name is empty"))), false;
        entry.parts = name.split(QLatin1Char('/'));
        // No component may be "..", "." or empty, so "a/../../b" and "a//b" are both refused. This
        // leaves one spelling for each path, which the comparisons of names below rely on.
        for (const QString& part : entry.parts) {
            if (part == QLatin1String(".."))
                return report(progress, unsafe(file, shown, QStringLiteral("it leads out of the project folder"))), false;
            if (part.isEmpty() || part == QLatin1String("."))
                return report(progress, unsafe(file, shown, QStringLiteral("its name has an empty or \".\" part"))), false;
        }
        const mode_t type = unixMode & S_IFMT;
        if (type == S_IFLNK)
            return report(progress, unsafe(file, shown, QStringLiteral("it is a symbolic link"))), false;
        if (type == S_IFCHR || type == S_IFBLK || type == S_IFIFO || type == S_IFSOCK)
            return report(progress, unsafe(file, shown, QStringLiteral("it is a device or a special file"))), false;
        // Bit 0 of the flags marks an encrypted entry.
        if (fi.flag & 1)
            return report(progress, unsafe(file, shown, QStringLiteral("it is encrypted"))), false;
        if (!entry.isDir && fi.compression_method != 0 && fi.compression_method != Z_DEFLATED)
            return report(progress, damaged(file, QStringLiteral("the entry \"%1\" uses a compression method that is not supported (%2)")
                                                      .arg(shown).arg(fi.compression_method))), false;
        if (names.contains(name))
            return report(progress, unsafe(file, shown, QStringLiteral("another entry has the same name"))), false;
        names.insert(name);
        QString prefix;
        // Adds each folder above the entry: "a/b/c" adds "a" and "a/b". The entry's own name is
        // added just below when it is a folder itself.
        for (int i = 0; i + 1 < entry.parts.size(); ++i) {
            prefix += (i ? QStringLiteral("/") : QString()) + entry.parts[i];
            folders.insert(prefix);
        }
        if (entry.isDir)
            folders.insert(name);

        if (!entry.isDir) {
            total += fi.uncompressed_size;
            // Testing after each addition stops the sum at the first entry over the limit, before
            // it could wrap round. A declared size of 2^63 or more turns negative as qint64 and is
            // refused as well.
            if (qint64(total) > limits.maxTotalBytes || qint64(fi.uncompressed_size) < 0)
                return report(progress, tooLarge(file, QStringLiteral("it unpacks to more than %1 bytes").arg(limits.maxTotalBytes))), false;
            // Entries up to 1 MiB are exempt from the ratio test. The zero test comes first to
            // avoid dividing by zero. With a limit of 1000, for example, 10 MiB packed into 10 KiB
            // gives 1024 and is refused.
            if (fi.uncompressed_size > 1024 * 1024
                && (fi.compressed_size == 0 || fi.uncompressed_size / fi.compressed_size > quint64(limits.maxCompressionRatio)))
                return report(progress, tooLarge(file, QStringLiteral("the entry \"%1\" is compressed more than %2 times, which no real file is")
                                                           .arg(shown).arg(limits.maxCompressionRatio))), false;
        }
        entry.name = name;
        // Takes write permission away from group and others and makes sure the owner can read and
        // write: 0777 becomes 0755, and 0444 becomes 0644. Set-user-ID and similar bits are lost
        // in the mask. An entry without permission bits gets the usual defaults.
        entry.mode = (unixMode & 0777) ? (unixMode & 0755) | 0600 : (entry.isDir ? 0755 : 0644);
        if (entry.isDir)
            entry.mode |= 0700;
        entry.mtime = entryTime(fi, extra);
        entry.uncompressed = fi.uncompressed_size;
        if (unzGetFilePos64(uf, &entry.pos) != UNZ_OK) {
            report(progress, damaged(file, QStringLiteral("an entry cannot be located")));
            return false;
        }
        entries.push_back(std::move(entry));
        rc = unzGoToNextFile(uf);
    }
    // Running off the end of the list is the one good way out of the loop; another code means that
    // the walk broke down before the last entry.
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
        report(progress, damaged(file, QStringLiteral("its table of contents is cut short or corrupt")));
        return false;
    }
    // Needs the complete set of folders, because the file "a" and the entry "a/b" may come in
    // either order.
    for (const Entry& entry : entries) {
        if (!entry.isDir && folders.contains(entry.name)) {
            report(progress, unsafe(file, entry.name, QStringLiteral("another entry uses it as a folder")));
            return false;
        }
    }

    FdCloser base(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (base.get() < 0) {
        report(progress, QStringLiteral("The working folder %1 cannot be opened: %2.").arg(folder, systemError(errno)));
        return false;
    }
    // Taken before the first file is written, so a file changed after extraction gets a time at or
    // after this one, give or take the clock tick.
    const qint64 extractedAt = nowNs();
    if (snapshot) {
        snapshot->archive = QFileInfo(file).absoluteFilePath();
        snapshot->device = archiveStat.st_dev;
        snapshot->inode = archiveStat.st_ino;
        snapshot->size = archiveStat.st_size;
        snapshot->mtimeNs = mtimeNs(archiveStat);
        snapshot->files.clear();
    }

    std::vector<char> buffer(1 << 20);
    QString lastFolder;
    // Stays open from one entry to the next, so a run of files in one folder walks the path once.
    FdCloser parent;
    const int count = int(entries.size());
    for (int index = 0; index < count; ++index) {
        const Entry& entry = entries[std::size_t(index)];
        if (progress && progress->progress(index, count) == KVO_CANCEL) {
            report(progress, QStringLiteral("Opening %1 was cancelled.").arg(file));
            return false;
        }
        // For the file "a/b/c.txt" the depth is 2 and its folder "a/b"; for the folder "a/b/" it
        // is 2 as well, so that openFolder creates the folder itself.
        const int depth = entry.isDir ? entry.parts.size() : entry.parts.size() - 1;
        const QString folderName = QStringList(entry.parts.mid(0, depth)).join(QLatin1Char('/'));
        // The name alone is not enough: lastFolder starts out empty, which is also the name of the
        // top level, so a first entry there would find no open folder.
        if (parent.get() < 0 || folderName != lastFolder) {
            QString error;
            parent.reset(openFolder(base.get(), entry.parts, depth, error));
            if (parent.get() < 0) {
                report(progress, QStringLiteral("The entry \"%1\" of %2 cannot be extracted: %3.").arg(entry.name, file, error));
                return false;
            }
            lastFolder = folderName;
        }
        // openFolder has already created it, and an empty folder is kept this way too.
        if (entry.isDir)
            continue;

        const QByteArray leaf = QFile::encodeName(entry.parts.last());
        // O_EXCL makes creation fail when anything already has this name, a link included, so data
        // cannot end up in a file that was there before. The umask may still remove bits from the
        // mode.
        FdCloser out(::openat(parent.get(), leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode));
        if (out.get() < 0) {
            report(progress, QStringLiteral("The entry \"%1\" of %2 cannot be extracted: %3.").arg(entry.name, file, systemError(errno)));
            return false;
        }
        if (unzGoToFilePos64(uf, &entry.pos) != UNZ_OK || unzOpenCurrentFile(uf) != UNZ_OK) {
            report(progress, damaged(file, QStringLiteral("the entry \"%1\" cannot be read").arg(entry.name)));
            return false;
        }
        quint64 written = 0;
        int n;
        while ((n = unzReadCurrentFile(uf, buffer.data(), unsigned(buffer.size()))) > 0) {
            written += quint64(n);
            // Stops as soon as the data exceeds its declared size, so the total checked in the
            // first pass also bounds what is written to disk. The sizes then differ, and the entry
            // is reported as corrupt below.
            if (written > entry.uncompressed)
                break;
            if (!writeAll(out.get(), buffer.data(), std::size_t(n))) {
                // Saved at once, since closing the entry could change errno.
                const int error = errno;
                unzCloseCurrentFile(uf);
                report(progress, QStringLiteral("The entry \"%1\" of %2 cannot be extracted: %3.").arg(entry.name, file, systemError(error)));
                return false;
            }
        }
        // The library compares the checksum when the entry is closed, and only if all of its data
        // was read. That is why the result is kept, and judged after the size test.
        const int closed = unzCloseCurrentFile(uf);
        if (n < 0 || written != entry.uncompressed) {
            report(progress, damaged(file, QStringLiteral("the data of the entry \"%1\" is corrupt").arg(entry.name)));
            return false;
        }
        if (closed == UNZ_CRCERROR) {
            report(progress, damaged(file, QStringLiteral("the entry \"%1\" fails its checksum").arg(entry.name)));
            return false;
        }
        struct timespec times[2];
        // Writing sets the modification time to now, so the entry's time is put in place after the
        // last write, and before the fstat below records it. The stamp has to hold the time the
        // file will really show.
        times[0].tv_sec = times[1].tv_sec = time_t(entry.mtime);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ::futimens(out.get(), times);
        struct stat st;
        // If fstat fails the file simply gets no stamp, and the next save compresses it instead of
        // copying it.
        if (snapshot && ::fstat(out.get(), &st) == 0) {
            FileStamp stamp;
            stamp.size = st.st_size;
            stamp.mtimeNs = mtimeNs(st);
            stamp.inode = st.st_ino;
            // An entry dated an hour ago is trusted: any later edit gives the file a visibly
            // different time. One dated a second before extraction is not, as a quick edit could
            // leave the time looking unchanged.
            stamp.trusted = stamp.mtimeNs < extractedAt - racyWindowNs;
            snapshot->files.insert(entry.name, stamp);
        }
        // Closed by hand because some file systems report a failed write only now. release comes
        // first so that out does not close the same number again.
        if (::close(out.release()) != 0) {
            report(progress, QStringLiteral("The entry \"%1\" of %2 cannot be extracted: %3.").arg(entry.name, file, systemError(errno)));
            return false;
        }
    }
    // Shows the work as complete. The answer is ignored, as there is nothing left to cancel.
    if (progress)
        progress->progress(count, count);
    return true;
}

// ---- writing ---------------------------------------------------------------------------

namespace {

struct TreeItem {
    QString name; // entry name, "/" appended for folders
    QByteArray localPath;
    bool isDir = false;
    // From lstat during the scan. Matching, entry times and sizes all use this one reading, so
    // they agree with each other even if the file changes meanwhile.
    struct stat st;
    // Set by writeTree when the entry is copied from the old archive; such a file keeps its
    // earlier stamp in the new snapshot.
    bool reuse = false;
};

// Lists folder's content in name order, folders before what they hold; refuses links and
// special files, which an archive of the project cannot carry safely.
bool scanTree(const QByteArray& root, const QString& prefix, std::vector<TreeItem>& items, QString& error)
{
    const QByteArray path = prefix.isEmpty() ? root : root + '/' + QFile::encodeName(prefix);
    DIR* dir = ::opendir(path.constData());
    if (!dir) {
        error = QStringLiteral("the folder \"%1\" cannot be read: %2").arg(prefix.isEmpty() ? QStringLiteral("/") : prefix, systemError(errno));
        return false;
    }
    // The names are collected and the folder closed before going deeper, so the number of open
    // descriptors does not grow with the depth of the tree.
    std::vector<QByteArray> names;
    while (struct dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    // readdir returns names in no fixed order. Sorting the raw bytes makes the order of new
    // entries repeatable.
    std::sort(names.begin(), names.end());
    for (const QByteArray& raw : names) {
        TreeItem item;
        const QString name = QFile::decodeName(raw);
        const QString relative = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
        item.localPath = path + '/' + raw;
        // lstat looks at the link itself; stat would follow it, and the test for links below would
        // never succeed.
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
            item.name = relative + QLatin1Char('/');
            // Pushed before the recursion, which is what puts a folder ahead of its content.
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

// Deflates files in parallel, in chunks, the way pigz does: each chunk is primed with the
// 32 KB before it and ends on a byte boundary, so the chunks concatenate into one stream.
class Compressor {
public:
    static constexpr std::size_t chunkSize = 1 << 20;
    static constexpr int level = Z_DEFAULT_COMPRESSION;

    // One piece of a file. The constructor fills in the first four fields and a worker the rest.
    // done passes the chunk from the worker to consume: it is set and read under _mutex, and after
    // that the worker no longer touches the chunk.
    struct Chunk {
        std::size_t file;
        qint64 offset;
        std::size_t length;
        bool last;
        bool done = false;
        bool failed = false;
        // The errno of a failed open, or -1 when the file could not be read to the length it had
        // when listed.
        int error = 0;
        QByteArray data;
        // Checksum of this chunk's uncompressed bytes alone, to be combined in order with the
        // others.
        uLong crc = 0;
    };

    Compressor(const std::vector<TreeItem>& items, const std::vector<std::size_t>& files)
        : _items(items)
    {
        for (std::size_t f : files) {
            const qint64 size = items[f].st.st_size;
            _firstChunk[f] = _chunks.size();
            qint64 offset = 0;
            // A do-while, so an empty file still gets one chunk of length 0 marked last, which
            // consume needs in order to end. A file of 2.5 MiB gets chunks at 0, 1 MiB and 2 MiB,
            // the last one 0.5 MiB long.
            do {
                Chunk c;
                c.file = f;
                c.offset = offset;
                c.length = std::size_t(std::min<qint64>(qint64(chunkSize), size - offset));
                offset += qint64(c.length);
                c.last = offset >= size;
                _chunks.push_back(std::move(c));
            } while (offset < size);
        }
        // hardware_concurrency may return 0 when the number is unknown; at least one worker is
        // needed, or consume would wait forever.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t threads = std::min<std::size_t>(cores, _chunks.size());
        // Threads start last, when _chunks and _firstChunk are complete. Neither gains or loses
        // elements afterwards, which is why workers can use their chunk without the lock. The
        // items are held by reference and must outlive this object.
        for (std::size_t i = 0; i < threads; ++i)
            _threads.emplace_back([this] { run(); });
    }

    ~Compressor()
    {
        {
            // Setting the flag under the lock keeps a worker from missing it between testing its
            // condition and going to sleep. A worker in the middle of a chunk finishes that chunk
            // first, so this may wait a moment.
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        for (std::thread& t : _threads)
            t.join();
    }

    // Hands the chunks of file f in order to sink; false (with errno) when one failed.
    template <typename Sink>
    bool consume(std::size_t f, Sink&& sink, int& error)
    {
        // Files must be consumed once each and in the order given to the constructor. Workers take
        // chunks in that order, and when the budget is used up they start only the chunk equal to
        // _consumed; waiting for a later one could then block forever. An f that was not given
        // there would wrongly begin at chunk 0.
        for (std::size_t k = _firstChunk.value(f);; ++k) {
            Chunk* c;
            {
                std::unique_lock<std::mutex> lock(_mutex);
                _done.wait(lock, [&] { return _chunks[k].done; });
                c = &_chunks[k];
            }
            if (c->failed) {
                error = c->error;
                return false;
            }
            // Called without the lock, so workers keep compressing while the sink writes to disk.
            const bool ok = sink(*c);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _inFlight -= std::size_t(c->data.size());
                c->data = QByteArray();
                // Marks the next chunk as the one the writer will wait for, which lets a worker
                // start it even with the budget used up. The notify below makes the workers look
                // again.
                _consumed = k + 1;
            }
            _wake.notify_all();
            if (!ok)
                return false;
            if (c->last)
                return true;
        }
    }

private:
    void run()
    {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        // Negative window bits give a raw deflate stream without zlib's header and checksum, as
        // zip entries require. Each thread keeps one z_stream and resets it for each chunk, which
        // saves allocating its state again.
        deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        std::vector<char> input;
        for (;;) {
            std::size_t k;
            {
                std::unique_lock<std::mutex> lock(_mutex);
                // Bounded memory: a chunk starts when there is room, or when the writer waits for it.
                _wake.wait(lock, [&] {
                    return _stop || _next >= _chunks.size() || _inFlight < budget || _next == _consumed;
                });
                if (_stop || _next >= _chunks.size())
                    break;
                k = _next++;
                // The compressed size is not known yet, so the input length plus a margin is
                // charged; compress replaces it with the real size.
                _inFlight += _chunks[k].length + 1024;
            }
            Chunk& c = _chunks[k];
            compress(z, c, input);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                c.done = true;
            }
            _done.notify_all();
        }
        deflateEnd(&z);
    }

    void compress(z_stream& z, Chunk& c, std::vector<char>& input)
    {
        // Deflate can refer back at most 32 KB. The first chunk has nothing before it; the chunk
        // at 1048576 is read from 1015808, and the extra 32768 bytes serve only as dictionary.
        const qint64 dictionary = std::min<qint64>(c.offset, 32768);
        input.resize(std::size_t(dictionary) + c.length);
        FdCloser fd(::open(_items[c.file].localPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        std::size_t got = 0;
        while (fd.get() >= 0 && got < input.size()) {
            // pread takes its position as an argument, and each chunk opens its own descriptor, so
            // chunks of one file can be read at the same time by several threads.
            const ssize_t n = ::pread(fd.get(), input.data() + got, input.size() - got, c.offset - dictionary + qint64(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        if (fd.get() < 0 || got != input.size()) {
            c.failed = true;
            c.error = fd.get() < 0 ? errno : (errno ? errno : EIO);
            if (got != input.size() && fd.get() >= 0)
                c.error = -1; // shorter than when it was listed: it changed while saving
            return;
        }
        // The reset has to come before the dictionary is set, as it clears the state left by the
        // previous chunk, its window included.
        deflateReset(&z);
        if (dictionary > 0)
            deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(input.data()), uInt(dictionary));
        // Sized for the worst case, so that the single call to deflate below can take the whole
        // chunk.
        c.data.resize(int(deflateBound(&z, uLong(c.length)) + 16));
        z.next_in = reinterpret_cast<Bytef*>(input.data() + dictionary);
        z.avail_in = uInt(c.length);
        z.next_out = reinterpret_cast<Bytef*>(c.data.data());
        z.avail_out = uInt(c.data.size());
        // Only the file's last chunk may carry deflate's end-of-stream mark. Z_SYNC_FLUSH writes
        // out everything so far without it; with Z_FINISH on an earlier chunk a reader would stop
        // there and lose the rest.
        deflate(&z, c.last ? Z_FINISH : Z_SYNC_FLUSH);
        c.data.resize(int(c.data.size() - int(z.avail_out)));
        // Leaves out the dictionary, whose bytes already count in the chunk before.
        c.crc = crc32(0L, reinterpret_cast<const Bytef*>(input.data() + dictionary), uInt(c.length));
        std::lock_guard<std::mutex> lock(_mutex);
        _inFlight -= c.length + 1024;
        _inFlight += std::size_t(c.data.size());
    }

    // Once _inFlight reaches 256 MiB, workers hold back, except for the chunk that the writer
    // needs next.
    static constexpr std::size_t budget = std::size_t(256) << 20;
    const std::vector<TreeItem>& _items;
    std::deque<Chunk> _chunks; // stable addresses
    QHash<std::size_t, std::size_t> _firstChunk;
    std::vector<std::thread> _threads;
    std::mutex _mutex;
    // _wake is for workers waiting for room or for the stop, _done for the writer waiting for a
    // chunk.
    std::condition_variable _wake, _done;
    // Guarded by _mutex: _next is the first chunk that no worker has taken, _consumed the first
    // one not yet handed to a sink.
    std::size_t _next = 0, _consumed = 0, _inFlight = 0;
    bool _stop = false;
};

// ---- zip format ------------------------------------------------------------------------

void put16(QByteArray& out, quint32 v)
{
    // Zip numbers are little-endian whatever the machine: 0x1234 is written as 34 12. The wider
    // versions build on this one, low half first.
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void put32(QByteArray& out, quint32 v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

void put64(QByteArray& out, quint64 v)
{
    put32(out, quint32(v & 0xffffffffu));
    put32(out, quint32(v >> 32));
}

quint32 get16(const char* p)
{
    // char may be signed, so without the cast to quint8 a byte of 0xff would become -1 and set all
    // the higher bits.
    return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8;
}

quint32 get32(const char* p)
{
    return get16(p) | get16(p + 2) << 16;
}

quint64 get64(const char* p)
{
    return quint64(get32(p)) | quint64(get32(p + 4)) << 32;
}

// In a 32-bit field of the format this value means that the real one is in the zip64 block, so a
// size or offset of exactly this much needs the block too.
const quint32 max32 = 0xffffffffu;

// One central directory record, as read from an archive or made for a new entry.
struct CentralRecord {
    quint32 madeBy = 0x031e; // Unix, 3.0, as Info-ZIP writes
    quint32 needed = 20;
    quint32 flags = 0;
    quint32 method = 0;
    quint32 dosTime = 0, dosDate = 0;
    quint32 crc = 0;
    // offset is where the local header starts in the archive. beginEntry sets it for a new entry,
    // and writeTree recomputes it for a copied one.
    quint64 compressed = 0, uncompressed = 0, offset = 0;
    quint32 internal = 0, external = 0;
    QByteArray name, extra, comment; // extra without its zip64 block
    quint64 spanEnd = 0;             // where the entry's bytes end in its archive
};

// Reads the whole range or returns false, also when the file ends before it. The descriptor's own
// position is not used or moved.
bool readExact(int fd, quint64 offset, char* data, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, data + got, size - got, off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return true;
}

// Strips the zip64 block from an extra field, reading from it the values the 32-bit fields
// left at their maximum.
QByteArray takeZip64(const QByteArray& extra, CentralRecord& r, bool sizes32Max[3])
{
    QByteArray rest;
    int at = 0;
    while (at + 4 <= extra.size()) {
        const quint32 tag = get16(extra.constData() + at);
        const int size = int(get16(extra.constData() + at + 2));
        if (at + 4 + size > extra.size())
            break;
        if (tag == 0x0001) {
            const char* p = extra.constData() + at + 4;
            int left = size;
            // The block holds its values in this fixed order, but only those whose 32-bit field is
            // at the maximum. If only the offset is, the block's first 8 bytes are the offset, so
            // skipped fields must not move p.
            quint64* fields[3] = {&r.uncompressed, &r.compressed, &r.offset};
            for (int i = 0; i < 3; ++i) {
                if (sizes32Max[i] && left >= 8) {
                    *fields[i] = get64(p);
                    p += 8;
                    left -= 8;
                }
            }
        } else {
            // Other blocks are kept whole, with their 4-byte headers. The zip64 block is left out
            // because its offset is true of the old archive only; finish writes a new one when
            // needed.
            rest.append(extra.constData() + at, 4 + size);
        }
        at += 4 + size;
    }
    return rest;
}

// Reads an archive's central directory. False when it is not one this writer can copy from.
bool readCentralDirectory(int fd, quint64 fileSize, std::vector<CentralRecord>& records, quint64& directoryStart)
{
    // The end record takes 22 bytes, the archive comment after it up to 65535, and the zip64
    // locator before it 20, so this much of the tail is sure to hold them.
    const quint64 tailSize = std::min<quint64>(fileSize, 65535 + 22 + 20);
    QByteArray tail(int(tailSize), '\0');
    if (tailSize < 22 || !readExact(fd, fileSize - tailSize, tail.data(), std::size_t(tailSize)))
        return false;
    int eocd = -1;
    // Searches backwards, as the end record is the last thing in the file. Without an archive
    // comment the first position tried is the right one.
    for (int i = tail.size() - 22; i >= 0; --i) {
        if (get32(tail.constData() + i) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0)
        return false;
    const char* e = tail.constData() + eocd;
    quint64 count = get16(e + 10);
    quint64 cdSize = get32(e + 12);
    quint64 cdOffset = get32(e + 16);
    if (get16(e + 4) != 0 || get16(e + 6) != 0)
        return false; // spanned archives are not copied
    // A field at its maximum points to the zip64 end record, whose position is in the locator just
    // before this record. If there is no locator, the values are taken as they are.
    if ((count == 0xffff || cdSize == max32 || cdOffset == max32) && eocd >= 20
        && get32(e - 20) == 0x07064b50) {
        char record[56];
        const quint64 at = get64(e - 20 + 8);
        if (!readExact(fd, at, record, sizeof record) || get32(record) != 0x06064b50)
            return false;
        count = get64(record + 32);
        cdSize = get64(record + 40);
        cdOffset = get64(record + 48);
    }
    if (cdOffset + cdSize > fileSize || cdSize > (quint64(1) << 31))
        return false;
    QByteArray cd(int(cdSize), '\0');
    if (cdSize && !readExact(fd, cdOffset, cd.data(), std::size_t(cdSize)))
        return false;
    records.clear();
    // The count comes from the file, so the memory reserved for it is capped; the loop below still
    // goes by the count itself.
    records.reserve(std::size_t(std::min<quint64>(count, 1u << 20)));
    int at = 0;
    for (quint64 k = 0; k < count; ++k) {
        if (at + 46 > cd.size() || get32(cd.constData() + at) != 0x02014b50)
            return false;
        const char* p = cd.constData() + at;
        CentralRecord r;
        r.madeBy = get16(p + 4);
        r.needed = get16(p + 6);
        r.flags = get16(p + 8);
        r.method = get16(p + 10);
        r.dosTime = get16(p + 12);
        r.dosDate = get16(p + 14);
        r.crc = get32(p + 16);
        r.compressed = get32(p + 20);
        r.uncompressed = get32(p + 24);
        const int nameLength = int(get16(p + 28)), extraLength = int(get16(p + 30)), commentLength = int(get16(p + 32));
        r.internal = get16(p + 36);
        r.external = get32(p + 38);
        r.offset = get32(p + 42);
        if (at + 46 + nameLength + extraLength + commentLength > cd.size())
            return false;
        r.name = cd.mid(at + 46, nameLength);
        // Noted before takeZip64 overwrites these values, as they decide which numbers the zip64
        // block holds.
        bool wide[3] = {r.uncompressed == max32, r.compressed == max32, r.offset == max32};
        r.extra = takeZip64(cd.mid(at + 46 + nameLength, extraLength), r, wide);
        r.comment = cd.mid(at + 46 + nameLength + extraLength, commentLength);
        records.push_back(std::move(r));
        at += 46 + nameLength + extraLength + commentLength;
    }
    // An entry's bytes (header, data, descriptor) run up to the next entry or the directory.
    std::vector<quint64> starts;
    starts.reserve(records.size());
    for (const CentralRecord& r : records)
        starts.push_back(r.offset);
    std::sort(starts.begin(), starts.end());
    for (CentralRecord& r : records) {
        // The first start beyond this entry's own ends its bytes. With entries at 0, 500 and 900
        // and the directory at 1200, the one at 500 ends at 900 and the last at 1200. The
        // directory need not list entries in file order, hence the sorted copy.
        const auto next = std::upper_bound(starts.begin(), starts.end(), r.offset);
        r.spanEnd = next == starts.end() ? cdOffset : *next;
        char local[30];
        if (!readExact(fd, r.offset, local, sizeof local) || get32(local) != 0x04034b50)
            return false;
        // Uses the name and extra lengths of the local header, because the local extra field may
        // differ in length from the one in the directory.
        const quint64 dataStart = r.offset + 30 + get16(local + 26) + get16(local + 28);
        // If the data does not fit before the next entry, copying the span would cut it off, so
        // the whole archive is turned down as a source and the files are compressed anew.
        if (dataStart + r.compressed > r.spanEnd)
            return false;
    }
    directoryStart = cdOffset;
    return true;
}

void dosDateTime(time_t t, quint32& dosTime, quint32& dosDate)
{
    struct tm tm;
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) {
        dosTime = 0;
        dosDate = (1 << 5) | 1; // 1980-01-01, the format's first day
        return;
    }
    // Seven bits of years since 1980, four of month, five of day: 2024-03-15 gives 44 << 9 | 3 <<
    // 5 | 15 = 22639.
    dosDate = quint32((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    // Seconds are kept in steps of two, so 13:45:31 is stored as 13:45:30. The extended timestamp
    // carries the exact second.
    dosTime = quint32(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

QByteArray timestampExtra(time_t t)
{
    // Info-ZIP's extended timestamp: exact modification time, read back on extraction.
    QByteArray extra;
    // The tag, a size of 5, a flag byte saying that the modification time is present, and the time
    // in 32 bits. entryTime tests for exactly these.
    put16(extra, 0x5455);
    put16(extra, 5);
    extra.append(char(1));
    put32(extra, quint32(qint32(t)));
    return extra;
}

// Writes an archive to a file descriptor. Every write goes through the fault hook and every
// failure is kept (errno) for the caller's message.
class ZipWriter {
public:
    // Does not own the descriptor. Writing must begin at the start of an empty file, as position
    // counts from 0 and all offsets in the archive come from it.
    explicit ZipWriter(int fd) : _fd(fd) { _buffer.reserve(bufferSize); }

    int error() const { return _error; }
    // Where the next byte will land, counting those still in the buffer.
    quint64 position() const { return _position + _buffer.size(); }

    bool write(const char* data, std::size_t size)
    {
        // An error stays for good: after one failed write the later ones fail too, so the archive
        // cannot go on with a gap in it.
        if (_error)
            return false;
        if (_buffer.size() + size > bufferSize && !flush())
            return false;
        // Blocks as large as the buffer go straight out. The flush above has already emptied the
        // buffer by then, so the bytes stay in order.
        if (size >= bufferSize)
            return writeOut(data, size);
        _buffer.insert(_buffer.end(), data, data + size);
        return true;
    }
    bool write(const QByteArray& data) { return write(data.constData(), std::size_t(data.size())); }

    bool flush()
    {
        if (_buffer.empty())
            return !_error;
        const bool ok = writeOut(_buffer.data(), _buffer.size());
        _buffer.clear();
        return ok;
    }

    // Copies bytes of another file, in the kernel where it can.
    bool copyFrom(int source, quint64 offset, quint64 length)
    {
        // The copy below appends at the descriptor's own position, so bytes still in the buffer
        // have to reach the file first.
        if (!flush())
            return false;
        if (injected("write"))
            return fail(EIO);
        loff_t in = loff_t(offset);
        while (length > 0) {
            // The kernel advances in and the position of _fd, but not the position of source. One
            // call may copy less than asked, hence the loop.
            const ssize_t n = ::copy_file_range(source, &in, _fd, nullptr, std::size_t(std::min<quint64>(length, 1u << 30)), 0);
            if (n < 0 && errno == EINTR)
                continue;
            // The call is not possible between these files or on this kernel. Reading and writing
            // takes over from the point reached, as in and length already account for what was
            // copied.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
                return copyByReading(source, quint64(in), length);
            if (n < 0)
                return fail(errno);
            if (n == 0)
                return fail(EIO); // the source is shorter than its directory says
            length -= quint64(n);
            _position += quint64(n);
        }
        return true;
    }

    // A new entry's local header; the central record is kept for the directory.
    bool beginEntry(CentralRecord& r, bool descriptor, const QByteArray& localExtra)
    {
        // Changes r: the offset, and where needed the flags and version. The same record must then
        // go to endEntry and addRecord, or the directory would disagree with the local header.
        r.offset = position();
        const bool wide = descriptor ? r.uncompressed >= max32 : (r.uncompressed >= max32 || r.compressed >= max32);
        if (descriptor)
            r.flags |= 8;
        // 45 stands for version 4.5 of the format, the first with zip64.
        if (wide)
            r.needed = std::max<quint32>(r.needed, 45);
        QByteArray header;
        put32(header, 0x04034b50);
        put16(header, r.needed);
        put16(header, r.flags);
        put16(header, r.method);
        put16(header, r.dosTime);
        put16(header, r.dosDate);
        put32(header, descriptor ? 0 : r.crc);
        put32(header, descriptor ? 0 : (wide ? max32 : quint32(r.compressed)));
        put32(header, descriptor ? 0 : (wide ? max32 : quint32(r.uncompressed)));
        QByteArray extra = localExtra;
        if (wide) {
            put16(extra, 0x0001);
            put16(extra, 16);
            put64(extra, descriptor ? 0 : r.uncompressed);
            put64(extra, descriptor ? 0 : r.compressed);
        }
        put16(header, quint32(r.name.size()));
        put16(header, quint32(extra.size()));
        header += r.name;
        header += extra;
        // endEntry needs this to choose the width of the sizes, so one entry has to be ended
        // before the next begins.
        _wideDescriptor = wide;
        return write(header);
    }

    bool endEntry(const CentralRecord& r)
    {
        // Bit 3 of the flags announces a descriptor after the data. Without it the header already
        // held the sizes and checksum, and nothing more is due.
        if (!(r.flags & 8))
            return true;
        QByteArray descriptor;
        put32(descriptor, 0x08074b50);
        put32(descriptor, r.crc);
        // Sizes take 8 bytes each when the local header had a zip64 block and 4 otherwise, so the
        // descriptor is 24 or 16 bytes long.
        if (_wideDescriptor) {
            put64(descriptor, r.compressed);
            put64(descriptor, r.uncompressed);
        } else {
            put32(descriptor, quint32(r.compressed));
            put32(descriptor, quint32(r.uncompressed));
        }
        return write(descriptor);
    }

    void addRecord(CentralRecord r) { _records.push_back(std::move(r)); }

    // Writes the central directory and the end records from the records added so far, then empties
    // the buffer. It has to be the last call, once all entry data is written.
    bool finish()
    {
        const quint64 start = position();
        for (const CentralRecord& r : _records) {
            const bool wideU = r.uncompressed >= max32, wideC = r.compressed >= max32, wideO = r.offset >= max32;
            QByteArray zip64;
            // Holds just the values that overflow, in the order takeZip64 reads them. A small
            // entry 5 GiB into the archive gets the offset alone: a block of 4 + 8 bytes.
            if (wideU || wideC || wideO) {
                QByteArray fields;
                if (wideU)
                    put64(fields, r.uncompressed);
                if (wideC)
                    put64(fields, r.compressed);
                if (wideO)
                    put64(fields, r.offset);
                put16(zip64, 0x0001);
                put16(zip64, quint32(fields.size()));
                zip64 += fields;
            }
            QByteArray record;
            put32(record, 0x02014b50);
            put16(record, r.madeBy);
            put16(record, zip64.isEmpty() ? r.needed : std::max<quint32>(r.needed, 45));
            put16(record, r.flags);
            put16(record, r.method);
            put16(record, r.dosTime);
            put16(record, r.dosDate);
            put32(record, r.crc);
            put32(record, wideC ? max32 : quint32(r.compressed));
            put32(record, wideU ? max32 : quint32(r.uncompressed));
            put16(record, quint32(r.name.size()));
            put16(record, quint32(zip64.size() + r.extra.size()));
            put16(record, quint32(r.comment.size()));
            put16(record, 0);
            put16(record, r.internal);
            put32(record, r.external);
            put32(record, wideO ? max32 : quint32(r.offset));
            record += r.name;
            // r.extra holds no zip64 block of its own, since takeZip64 removed it from copied
            // records, so there are never two that contradict each other.
            record += zip64;
            record += r.extra;
            record += r.comment;
            if (!write(record))
                return false;
        }
        const quint64 size = position() - start;
        const quint64 count = _records.size();
        QByteArray end;
        if (count >= 0xffff || start >= max32 || size >= max32) {
            const quint64 zip64End = position();
            put32(end, 0x06064b50);
            // The size of this record without its signature and this field: 56 - 12 = 44.
            put64(end, 44);
            put16(end, 0x031e);
            put16(end, 45);
            put32(end, 0);
            put32(end, 0);
            put64(end, count);
            put64(end, count);
            put64(end, size);
            put64(end, start);
            put32(end, 0x07064b50);
            put32(end, 0);
            // The locator gives the position of the zip64 end record. It must come directly before
            // the ordinary end record, where readers look for it.
            put64(end, zip64End);
            put32(end, 1);
        }
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        // Values too large for their field are written as its maximum, which sends readers to the
        // zip64 record.
        put16(end, quint32(std::min<quint64>(count, 0xffff)));
        put16(end, quint32(std::min<quint64>(count, 0xffff)));
        put32(end, quint32(std::min<quint64>(size, max32)));
        put32(end, quint32(std::min<quint64>(start, max32)));
        put16(end, 0);
        return write(end) && flush();
    }

private:
    static constexpr std::size_t bufferSize = std::size_t(1) << 20;

    bool fail(int error)
    {
        // _error being zero means that all is well, so a failure without an errno is kept as EIO.
        _error = error ? error : EIO;
        return false;
    }

    bool writeOut(const char* data, std::size_t size)
    {
        if (injected("write"))
            return fail(EIO);
        if (!writeAll(_fd, data, size))
            return fail(errno);
        _position += size;
        return true;
    }

    bool copyByReading(int source, quint64 offset, quint64 length)
    {
        std::vector<char> chunk(bufferSize);
        while (length > 0) {
            const std::size_t n = std::size_t(std::min<quint64>(length, chunk.size()));
            if (!readExact(source, offset, chunk.data(), n))
                return fail(errno ? errno : EIO);
            // Goes past the buffer, which is in order because copyFrom has emptied it.
            if (!writeOut(chunk.data(), n))
                return false;
            offset += n;
            length -= n;
        }
        return true;
    }

    int _fd;
    int _error = 0;
    quint64 _position = 0;
    std::vector<char> _buffer;
    std::vector<CentralRecord> _records;
    bool _wideDescriptor = false;
};

mode_t defaultFileMode()
{
    static const mode_t mask = [] {
        // The umask can be read only by setting it, so it is changed and put back at once, a
        // single time per process. With a umask of 022 the result is 0644.
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return 0666 & ~mask;
}

// The archive a save copies unchanged entries from.
struct Source {
    FdCloser fd;
    std::vector<CentralRecord> records;
    // When an archive holds a name twice, the later record replaces the earlier one here.
    QHash<QString, std::size_t> byName; // entry name (folders with their slash) to record
    bool usable = false;
};

QString entryName(const CentralRecord& r)
{
    return decodeName(r.name, r.flags & (1u << 11));
}

} // namespace

void removeLeftovers(const QString& archive)
{
    const QFileInfo info(archive);
    const QString prefix = QLatin1Char('.') + info.fileName() + QLatin1Char('.');
    const QString suffix = QStringLiteral(".tmp");
    const QDir dir(info.absolutePath());
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        // The length test makes sure that the prefix and suffix do not overlap and something lies
        // between them.
        if (!name.startsWith(prefix) || !name.endsWith(suffix) || name.size() <= prefix.size() + suffix.size())
            continue;
        // The random part of the name, in base 36.
        const QStringRef middle = name.midRef(prefix.size(), name.size() - prefix.size() - suffix.size());
        // The folder may hold files of other programs, so the middle must look like what writeTree
        // generates. For song.zip, ".song.zip.1x9k.tmp" is deleted, while ".song.zip.v_2.tmp"
        // stays because of the underscore.
        if (std::all_of(middle.begin(), middle.end(), [](QChar c) {
                return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
            }))
            ::unlink(QFile::encodeName(dir.filePath(name)).constData());
    }
}

// Until the rename near the end, a failure or cancel leaves the previous archive as it was. False
// is also returned when the new archive is in place but its folder could not be synced. written is
// set only on success.
bool writeTree(const QString& folder, const QString& targetFile, PluginProgress* progress, const Snapshot* reuse,
               Snapshot* written)
{
    QString target = QFileInfo(targetFile).absoluteFilePath();
    const QFileInfo targetInfo(target);
    // A link whose target is missing is not resolved, so the new archive takes the place of the
    // link itself.
    if (targetInfo.isSymLink() && targetInfo.exists())
        target = targetInfo.canonicalFilePath(); // the link stays; the file it names is replaced
    const auto fail = [&](const QString& why) {
        report(progress, QStringLiteral("Cannot save the archive %1: %2.").arg(target, why));
        return false;
    };
    if (QFileInfo(target).isDir())
        return fail(QStringLiteral("it is a folder"));
    // Has to come before this save creates its own temporary file, whose name follows the same
    // pattern.
    removeLeftovers(target);

    std::vector<TreeItem> items;
    QString error;
    // Taken before the scan, so that a file changed during or after it counts as too recent to be
    // trusted.
    const qint64 scannedAt = nowNs();
    if (!scanTree(QFile::encodeName(QDir(folder).absolutePath()), QString(), items, error))
        return fail(error);

    // Unchanged files are copied from the archive they came from, still compressed, when that
    // archive is still the one they were read from or written to.
    Source source;
    if (reuse && !reuse->archive.isEmpty()) {
        struct stat st;
        source.fd.reset(::open(QFile::encodeName(reuse->archive).constData(), O_RDONLY | O_CLOEXEC));
        quint64 directoryStart = 0;
        // Checked on the open descriptor and not on the path, so the file examined is the one
        // copied from, even if the path gets a new file meanwhile. If a test fails, source stays
        // unusable and everything is written anew.
        if (source.fd.get() >= 0 && ::fstat(source.fd.get(), &st) == 0 && st.st_dev == reuse->device
            && st.st_ino == reuse->inode && st.st_size == reuse->size && mtimeNs(st) == reuse->mtimeNs
            && readCentralDirectory(source.fd.get(), quint64(st.st_size), source.records, directoryStart)) {
            source.usable = true;
            for (std::size_t k = 0; k < source.records.size(); ++k)
                source.byName.insert(entryName(source.records[k]), k);
        }
    }
    std::vector<std::size_t> copied;     // source records, in their archive's order
    std::vector<std::size_t> toWrite;    // tree items, in name order
    std::vector<std::size_t> toCompress; // the files among them
    std::vector<bool> recordUsed(source.records.size(), false);
    qint64 totalBytes = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        TreeItem& item = items[i];
        if (!item.isDir)
            totalBytes += item.st.st_size;
        if (source.usable) {
            const auto record = source.byName.constFind(item.name);
            bool same = record != source.byName.constEnd() && !recordUsed[*record];
            if (same && !item.isDir) {
                const auto stamp = reuse->files.constFind(item.name);
                const CentralRecord& r = source.records[*record];
                // A file is copied only if size, time and inode are those of its stamp and the
                // record agrees on the size. The inode catches a file replaced by another with the
                // same size and time. Folders match by name alone.
                same = stamp != reuse->files.constEnd() && stamp->trusted && stamp->size == item.st.st_size
                       && stamp->mtimeNs == mtimeNs(item.st) && stamp->inode == item.st.st_ino
                       && r.uncompressed == quint64(item.st.st_size) && !(r.flags & 1);
            }
            if (same) {
                item.reuse = true;
                recordUsed[*record] = true;
                copied.push_back(*record);
                continue;
            }
        }
        toWrite.push_back(i);
        if (!item.isDir)
            toCompress.push_back(i);
    }
    // In file order, entries that lie next to each other in the old archive become neighbours in
    // this list, and the loop below can copy them in one go.
    std::sort(copied.begin(), copied.end(),
              [&](std::size_t a, std::size_t b) { return source.records[a].offset < source.records[b].offset; });

    // The temporary file lives beside the target, so that the final rename stays on one disk.
    const QString dir = QFileInfo(target).absolutePath();
    const QByteArray dirPath = QFile::encodeName(dir);
    struct stat targetStat;
    const bool targetExists = ::stat(QFile::encodeName(target).constData(), &targetStat) == 0;
    QByteArray tempPath;
    FdCloser fd;
    bool named = false; // false: an unnamed file, given a name only once it is complete
    {
        std::random_device random;
        tempPath = dirPath + "/." + QFile::encodeName(QFileInfo(target).fileName()) + '.'
                   + QByteArray::number(quint32(random()), 36) + ".tmp";
        if (!injected("create")) {
            // A save killed half-way then leaves nothing behind.
            fd.reset(::open(dirPath.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
            // These errors say that the file system or kernel has no unnamed temporary files.
            // Others, such as a lack of permission, would hit a named file as well and are
            // reported.
            if (fd.get() < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
                for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
                    if (attempt > 0)
                        tempPath = dirPath + "/." + QFile::encodeName(QFileInfo(target).fileName()) + '.'
                                   + QByteArray::number(quint32(random()), 36) + ".tmp";
                    fd.reset(::open(tempPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
                    // Only a name already taken is worth another try with a new random part.
                    if (fd.get() < 0 && errno != EEXIST)
                        break;
                }
                named = fd.get() >= 0;
            }
        }
        if (fd.get() < 0)
            return fail(QStringLiteral("the folder %1 does not accept a new file (%2)").arg(dir, systemError(errno)));
    }
    bool keepTemp = false;
    // Deletes a named temporary file on every early return. It holds references, so it sees named
    // and keepTemp as they are at that moment. An unnamed file needs no deleting: it vanishes when
    // closed.
    struct TempRemover {
        const QByteArray& path;
        bool& named;
        bool& keep;
        ~TempRemover()
        {
            if (named && !keep)
                ::unlink(path.constData());
        }
    } remover{tempPath, named, keepTemp};
    ::fchmod(fd.get(), targetExists ? (targetStat.st_mode & 07777) : defaultFileMode());

    // Declared after items, so on an early return it is destroyed first and its threads are joined
    // while the items they read still exist.
    std::unique_ptr<Compressor> compressor;
    if (!toCompress.empty())
        compressor.reset(new Compressor(items, toCompress));
    ZipWriter zip(fd.get());
    const auto writeFailed = [&](const QString& what) {
        return fail(QStringLiteral("%1 (%2)").arg(what, systemError(zip.error() ? zip.error() : EIO)));
    };
    const int total = int(copied.size() + toWrite.size());
    int done = 0;
    const auto step = [&] { return !progress || progress->progress(done++, total) != KVO_CANCEL; };

    // Unchanged entries: their bytes as they are, neighbours in one copy.
    for (std::size_t k = 0; k < copied.size();) {
        std::size_t run = k + 1;
        // Extends the run while the next entry starts where the last one ends. Entries at 0-500,
        // 500-900 and 1200-1500 give two copies, 0-900 and 1200-1500, and the gap left by a
        // dropped entry is not carried over.
        while (run < copied.size() && source.records[copied[run]].offset == source.records[copied[run - 1]].spanEnd)
            ++run;
        const quint64 from = source.records[copied[k]].offset;
        const quint64 to = source.records[copied[run - 1]].spanEnd;
        const quint64 newStart = zip.position();
        if (!zip.copyFrom(source.fd.get(), from, to - from))
            return writeFailed(QStringLiteral("the unchanged entries cannot be copied from %1").arg(reuse->archive));
        for (std::size_t j = k; j < run; ++j) {
            CentralRecord r = source.records[copied[j]];
            // An entry keeps its distance from the start of its run: if a run from 1200 now lands
            // at 900, the entry that was at 1300 moves to 1000.
            r.offset = newStart + (r.offset - from);
            zip.addRecord(std::move(r));
            if (!step())
                return fail(QStringLiteral("saving was cancelled"));
        }
        k = run;
    }

    std::vector<char> buffer(1 << 20);
    for (std::size_t index : toWrite) {
        const TreeItem& item = items[index];
        if (!step())
            return fail(QStringLiteral("saving was cancelled"));
        CentralRecord r;
        r.name = item.name.toUtf8();
        // Plain ASCII reads the same in either encoding, so the flag is set only when a byte needs
        // it.
        for (char c : r.name) {
            if (quint8(c) >= 0x80) {
                r.flags |= 1u << 11; // UTF-8 name
                break;
            }
        }
        dosDateTime(item.st.st_mtim.tv_sec, r.dosTime, r.dosDate);
        const QByteArray extra = timestampExtra(item.st.st_mtim.tv_sec);
        r.extra = extra;
        // The layout extract reads back: st_mode in the upper half, the DOS directory attribute in
        // the lower. A folder with mode 0755 gives 0x41ed0010.
        r.external = quint32(item.st.st_mode & 0177777) << 16 | (item.isDir ? 0x10 : 0);
        if (item.isDir) {
            if (!zip.beginEntry(r, false, extra))
                return writeFailed(QStringLiteral("the folder entry \"%1\" cannot be written").arg(item.name));
            zip.addRecord(std::move(r));
            continue;
        }
        r.uncompressed = quint64(item.st.st_size);
        r.method = Z_DEFLATED;
        // Small files wait for their last chunk, so that incompressible ones can be stored;
        // large ones stream, with sizes and checksum after the data.
        const bool stream = item.st.st_size > (qint64(16) << 20);
        uLong crc = crc32(0L, nullptr, 0);
        quint64 compressedSize = 0;
        std::vector<QByteArray> held;
        int readError = 0;
        if (stream && !zip.beginEntry(r, true, extra))
            return writeFailed(QStringLiteral("the entry \"%1\" cannot be written").arg(item.name));
        // toCompress holds the files of toWrite in the same order, which is the order consume
        // requires.
        const bool ok = compressor->consume(
            index,
            [&](Compressor::Chunk& c) {
                // Joins the checksums as if the file had been read in one go. The length of the
                // chunk being added is needed for that, and chunks must come in file order.
                crc = crc32_combine(crc, c.crc, z_off_t(c.length));
                compressedSize += quint64(c.data.size());
                if (!stream) {
                    held.push_back(std::move(c.data));
                    return true;
                }
                return zip.write(c.data);
            },
            readError);
        // A failed write is tested first: it makes the sink return false and leaves readError at
        // 0, so the later tests would report it wrongly as a read error.
        if (!ok && zip.error())
            return writeFailed(QStringLiteral("the entry \"%1\" cannot be written").arg(item.name));
        if (!ok && readError == -1)
            return fail(QStringLiteral("\"%1\" changed while it was being saved").arg(item.name));
        if (!ok)
            return fail(QStringLiteral("\"%1\" cannot be read (%2)").arg(item.name, systemError(readError)));
        r.crc = quint32(crc);
        r.compressed = compressedSize;
        if (!stream) {
            // Equal size counts as no gain. An empty file ends up here too, since even an empty
            // deflate stream takes 2 bytes.
            const bool store = compressedSize >= r.uncompressed;
            if (store) {
                r.method = 0;
                r.compressed = r.uncompressed;
            }
            if (!zip.beginEntry(r, false, extra))
                return writeFailed(QStringLiteral("the entry \"%1\" cannot be written").arg(item.name));
            if (store) {
                // Incompressible data is stored as it is, as zip does.
                FdCloser in(::open(item.localPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                if (in.get() < 0 || !zip.copyFrom(in.get(), 0, r.uncompressed)) {
                    if (zip.error() && in.get() >= 0)
                        return writeFailed(QStringLiteral("the entry \"%1\" cannot be written").arg(item.name));
                    return fail(QStringLiteral("\"%1\" changed while it was being saved").arg(item.name));
                }
            } else {
                for (const QByteArray& chunk : held) {
                    if (!zip.write(chunk))
                        return writeFailed(QStringLiteral("the entry \"%1\" cannot be written").arg(item.name));
                }
            }
        }
        if (!zip.endEntry(r))
            return writeFailed(QStringLiteral("the entry \"%1\" cannot be written").arg(item.name));
        zip.addRecord(std::move(r));
    }
    // Joins the workers and frees their memory, as all chunks have been handed over.
    compressor.reset();
    if (!zip.finish())
        return writeFailed(QStringLiteral("the archive cannot be finished"));

    // Durable before it replaces anything: data first, then the name, then the folder.
    if (injected("sync") || ::fsync(fd.get()) != 0)
        return fail(QStringLiteral("the new archive cannot be written to disk (%1)").arg(systemError(errno ? errno : EIO)));
    // Read after finish has flushed the last byte, so size and time are final. Naming and renaming
    // the file changes neither these nor its inode.
    struct stat finalStat;
    ::fstat(fd.get(), &finalStat);
    if (!named) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd.get());
        // Gives the unnamed file its temporary name, through /proc or, failing that, directly from
        // the descriptor. linkat does not replace an existing file, so it cannot name the target
        // itself and the rename stays necessary.
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, tempPath.constData(), AT_SYMLINK_FOLLOW) != 0
            && ::linkat(fd.get(), "", AT_FDCWD, tempPath.constData(), AT_EMPTY_PATH) != 0)
            return fail(QStringLiteral("the new archive cannot be given a name in %1 (%2)").arg(dir, systemError(errno)));
        // From here on the file would survive being closed, so TempRemover has to delete it if a
        // later step fails.
        named = true;
    }
    if (injected("close") || ::close(fd.release()) != 0)
        return fail(QStringLiteral("the new archive cannot be written to disk (%1)").arg(systemError(errno ? errno : EIO)));
    // rename swaps the name in one step: whoever opens the target sees either the old archive or
    // the new one, complete.
    if (injected("rename") || ::rename(tempPath.constData(), QFile::encodeName(target).constData()) != 0)
        return fail(QStringLiteral("the new archive cannot take the place of the old one (%1)").arg(systemError(errno ? errno : EIO)));
    keepTemp = true; // it is the archive now
    FdCloser dirFd(::open(dirPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The rename is a change to the folder, so the folder needs its own fsync to keep it across a
    // power failure. On this path written keeps its old content.
    if (injected("syncdir") || dirFd.get() < 0 || ::fsync(dirFd.get()) != 0) {
        report(progress, QStringLiteral("The archive %1 was saved, but its folder could not be written to disk (%2): "
                                        "a power failure now could bring back the previous archive.")
                             .arg(target, systemError(errno ? errno : EIO)));
        return false;
    }

    if (written) {
        // Built separately and moved over at the end, so written may be the same object as reuse,
        // which is still read below.
        Snapshot next;
        next.archive = target;
        next.device = finalStat.st_dev;
        next.inode = finalStat.st_ino;
        next.size = finalStat.st_size;
        next.mtimeNs = mtimeNs(finalStat);
        for (const TreeItem& item : items) {
            if (item.isDir)
                continue;
            if (item.reuse) {
                // A copied entry still matches the stamp it had, so that stamp is carried on to
                // the next save.
                next.files.insert(item.name, reuse->files.value(item.name));
                continue;
            }
            FileStamp stamp;
            stamp.size = item.st.st_size;
            stamp.mtimeNs = mtimeNs(item.st);
            stamp.inode = item.st.st_ino;
            // Same rule as in extract: a file modified within two seconds before the scan is not
            // trusted, and the next save compresses it again even if it looks unchanged.
            stamp.trusted = stamp.mtimeNs < scannedAt - racyWindowNs;
            next.files.insert(item.name, stamp);
        }
        *written = std::move(next);
    }
    return true;
}

} // namespace kvo::archive
