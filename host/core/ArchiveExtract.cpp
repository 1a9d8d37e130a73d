// Safe extraction of an archive into a working folder.
#include "ArchiveIO.h"
#include "ArchiveSupport.h"
#include "PluginProgress.h"

#include <quazip/quazip.h>
#include <quazip/unzip.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvo::archive {

namespace {

// What the first pass over the archive learns about an entry it accepts. EntryTable fills it, and
// extract and extractFile work from it without reading the central directory again.
struct Entry {
    QString name;        // without the trailing slash of a folder
    QStringList parts;   // its components
    bool isDir = false;
    mode_t mode = 0;
    qint64 mtime = 0;    // seconds since the epoch
    quint64 uncompressed = 0;
    quint32 crc = 0;
    // Where the entry sits in the archive, so that extractFile can go straight back to it.
    unz64_file_pos pos{};
};

// This and the three functions below word the refusals. Names go into one arg() call together,
// which replaces all markers in a single pass; with chained calls a "%1" inside a file name would
// be taken for a marker.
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

QString cannotExtract(const QString& file, const QString& name, const QString& why)
{
    return QStringLiteral("The entry \"%1\" of %2 cannot be extracted: %3.").arg(name, file, why);
}

// Entry time: Info-ZIP's extended timestamp when present (exact, UTC), else the DOS time.
qint64 entryTime(const unz_file_info64& info, const QByteArray& extra)
{
    // The extra field is a run of blocks, each with a two-byte tag, a two-byte size and then the
    // data, all little-endian. A block of 9 data bytes moves the position on by 13.
    int at = 0;
    while (at + 4 <= extra.size()) {
        const int tag = quint8(extra[at]) | quint8(extra[at + 1]) << 8;
        const int size = quint8(extra[at + 2]) | quint8(extra[at + 3]) << 8;
        // A block that claims more bytes than are left ends the search, and the DOS time is used.
        if (at + 4 + size > extra.size())
            break;
        // The data starts with a flag byte whose lowest bit says that a modification time follows;
        // with its four bytes that makes at least 5.
        if (tag == 0x5455 && size >= 5 && (quint8(extra[at + 4]) & 1)) {
            const quint32 t = quint32(quint8(extra[at + 5])) | quint32(quint8(extra[at + 6])) << 8
                              | quint32(quint8(extra[at + 7])) << 16 | quint32(quint8(extra[at + 8])) << 24;
            // The time is a signed 32-bit number, so the detour through qint32 keeps dates before
            // 1970: 0xFFFFFFFF becomes -1.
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
    // minizip gives the full year while struct tm counts from 1900: 2024 becomes 124. The months
    // count from 0 in both.
    tm.tm_year = int(info.tmu_date.tm_year) - 1900;
    // DOS times are local and do not say whether daylight saving applied; -1 leaves that to
    // mktime.
    tm.tm_isdst = -1;
    return qint64(mktime(&tm));
}

// Opens (creating when missing) the folder parts[0..count) under base, never following links.
int openFolder(int base, const QStringList& parts, int count, QString& error)
{
    // Works on a duplicate, so the caller's base stays open for the next entry. With count 0 the
    // duplicate itself is the result, which is the case for files at the top of the archive. The
    // caller owns the descriptor returned.
    FdCloser current(::dup(base));
    if (current.get() < 0) {
        error = systemError(errno);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const QByteArray part = QFile::encodeName(parts[i]);
        // An existing name is accepted here whatever it is; the openat below finds out whether it
        // is a real folder.
        if (::mkdirat(current.get(), part.constData(), 0755) != 0 && errno != EEXIST) {
            error = systemError(errno);
            return -1;
        }
        // One component at a time, because O_NOFOLLOW only guards the last component of a path:
        // opening "a/b" in one go would follow a link at "a".
        const int next = ::openat(current.get(), part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            error = errno == ENOTDIR || errno == ELOOP ? QStringLiteral("a file or link is in the way")
                                                       : systemError(errno);
            return -1;
        }
        current.reset(next);
    }
    return current.release();
}

// Why an entry's name may not be extracted, or an empty string.
QString unsafeName(const QByteArray& raw, const QString& name)
{
    // These rules look at the whole name, before it is split. NUL is looked for in the raw bytes,
    // the rest in the decoded text.
    if (raw.contains('\0'))
        return QStringLiteral("its name holds a NUL byte");
    if (name.contains(QLatin1Char('\\')))
        return QStringLiteral("its name holds a backslash");
    if (name.startsWith(QLatin1Char('/')))
        return QStringLiteral("its name is absolute");
    // Refuses "C:x" and also "a:b", which Linux would allow as a file name; "ab:c" passes.
    if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter())
        return QStringLiteral("its name starts with a drive letter");
    return QString();
}

// Looks at each component after the split: "a/../b" is refused for its "..", and "a//b" for the
// empty part in its middle, while a name such as "..." passes.
QString unsafeParts(const QStringList& parts)
{
    for (const QString& part : parts) {
        if (part == QLatin1String(".."))
            return QStringLiteral("it leads out of the project folder");
        if (part.isEmpty() || part == QLatin1String("."))
            return QStringLiteral("its name has an empty or \".\" part");
    }
    return QString();
}

// The central directory, every entry checked against the rules and limits; nothing is written.
class EntryTable {
public:
    // Entries are extracted under folder; each must keep within the system's path limits there.
    EntryTable(unzFile uf, const QString& file, const ArchiveLimits& limits, const QString& folder)
        : _uf(uf), _file(file), _limits(limits), _pathRoom(PATH_MAX - 2 - QFile::encodeName(folder).size())
    {
    }

    // Runs through the whole directory before extract writes anything, so an archive refused for a
    // single entry leaves nothing behind. On failure entries may be partly filled and must not be
    // used.
    bool read(std::vector<Entry>& entries, QString& error)
    {
        unz_global_info64 global;
        if (unzGetGlobalInfo64(_uf, &global) != UNZ_OK)
            return fail(error, damaged(_file, QStringLiteral("its table of contents cannot be read")));
        if (qint64(global.number_entry) > _limits.maxEntries)
            return fail(error, tooLarge(_file, QStringLiteral("it holds %1 entries, more than the limit of %2")
                                                   .arg(global.number_entry).arg(_limits.maxEntries)));
        entries.reserve(std::size_t(global.number_entry));
        int rc = unzGoToFirstFile(_uf);
        while (rc == UNZ_OK) {
            // Counts the entries actually met, whatever number the header gave: with a limit of 3
            // the fourth one is refused.
            if (qint64(entries.size()) >= _limits.maxEntries)
                return fail(error, tooLarge(_file, QStringLiteral("it holds more entries than the limit of %1").arg(_limits.maxEntries)));
            Entry entry;
            if (!readEntry(entry, error))
                return false;
            entries.push_back(std::move(entry));
            rc = unzGoToNextFile(_uf);
        }
        // The loop stops at any code other than UNZ_OK, and only the end-of-list code means that
        // the directory was read completely.
        if (rc != UNZ_END_OF_LIST_OF_FILE)
            return fail(error, damaged(_file, QStringLiteral("its table of contents is cut short or corrupt")));
        // Has to wait until all names are known, since a file "a" may come before the "a/b" that
        // needs it as a folder.
        for (const Entry& entry : entries) {
            if (!entry.isDir && _folders.contains(entry.name))
                return fail(error, unsafe(_file, entry.name, QStringLiteral("another entry uses it as a folder")));
        }
        return true;
    }

private:
    static bool fail(QString& error, const QString& why)
    {
        error = why;
        return false;
    }

    // The current entry of the directory.
    bool readEntry(Entry& entry, QString& error)
    {
        // Order matters here: the name is checked raw and decoded, then split, and it enters
        // _names and _folders only after the checks on name, type and compression method.
        unz_file_info64 fi;
        if (unzGetCurrentFileInfo64(_uf, &fi, _nameBuffer.data(), uLong(_nameBuffer.size()), _extraBuffer.data(),
                                    uLong(_extraBuffer.size()), nullptr, 0)
            != UNZ_OK)
            return fail(error, damaged(_file, QStringLiteral("an entry cannot be read")));
        // The lengths come from the archive, so they are capped at what the buffers hold.
        const QByteArray raw(_nameBuffer.data(), int(std::min<uLong>(fi.size_filename, uLong(_nameBuffer.size()))));
        const QByteArray extra(_extraBuffer.data(), int(std::min<uLong>(fi.size_file_extra, uLong(_extraBuffer.size()))));
        // Bit 11 of the flags says that the name is stored as UTF-8.
        QString name = decodeName(raw, fi.flag & (1u << 11));
        // For messages only: a NUL is made visible as \0. The checks use the unchanged name.
        const QString shown = QString(name).replace(QChar(0), QStringLiteral("\\0"));
        QString why = unsafeName(raw, name);
        if (!why.isEmpty())
            return fail(error, unsafe(_file, shown, why));

        // The high byte tells which system made the entry. For 3, Unix, the upper half of the
        // external attributes is the st_mode: 0x81A40000 gives 0100644, a regular file. For others
        // the mode is 0, and the tests on its type below find nothing.
        const int hostSystem = int(fi.version >> 8);
        const mode_t unixMode = hostSystem == 3 ? mode_t(fi.external_fa >> 16) : 0;
        // Archivers mark folders differently: by a trailing slash, by the Unix file type or by the
        // DOS directory bit 0x10. Any one of them is enough.
        entry.isDir = name.endsWith(QLatin1Char('/')) || S_ISDIR(unixMode) || (fi.external_fa & 0x10);
        // Makes "a/" and "a" the same name, so that the duplicate check below catches a folder and
        // a file that share one.
        if (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        if (name.isEmpty())
            return fail(error, unsafe(_file, shown, QStringLiteral("its name is empty")));
        entry.parts = name.split(QLatin1Char('/'));
        why = unsafeParts(entry.parts);
        if (!why.isEmpty())
            return fail(error, unsafe(_file, shown, why));
        why = tooLong(name, entry.parts);
        if (!why.isEmpty())
            return fail(error, QStringLiteral("The archive %1 holds an entry that cannot be extracted here: \"%2\": %3. It was not opened.")
                                   .arg(_file, shown.left(200) + (shown.size() > 200 ? QStringLiteral("…") : QString()), why));
        const mode_t type = unixMode & S_IFMT;
        // Refused wherever it points: an entry written later could otherwise be led through the
        // link.
        if (type == S_IFLNK)
            return fail(error, unsafe(_file, shown, QStringLiteral("it is a symbolic link")));
        if (type == S_IFCHR || type == S_IFBLK || type == S_IFIFO || type == S_IFSOCK)
            return fail(error, unsafe(_file, shown, QStringLiteral("it is a device or a special file")));
        if (fi.flag & 1)
            return fail(error, unsafe(_file, shown, QStringLiteral("it is encrypted")));
        // Only stored and deflated data is accepted. Folders are exempt because their data is
        // never read.
        if (!entry.isDir && fi.compression_method != 0 && fi.compression_method != Z_DEFLATED)
            return fail(error, damaged(_file, QStringLiteral("the entry \"%1\" uses a compression method that is not supported (%2)")
                                                  .arg(shown).arg(fi.compression_method)));
        if (_names.contains(name))
            return fail(error, unsafe(_file, shown, QStringLiteral("another entry has the same name")));
        _names.insert(name);
        // Records the folders a name implies even when the archive has no entries for them:
        // "a/b/c.txt" adds "a" and "a/b". read() compares the files with this set at the end.
        QString prefix;
        for (int i = 0; i + 1 < entry.parts.size(); ++i) {
            prefix += (i ? QStringLiteral("/") : QString()) + entry.parts[i];
            _folders.insert(prefix);
        }
        if (entry.isDir)
            _folders.insert(name);

        if (!entry.isDir) {
            _total += fi.uncompressed_size;
            if (qint64(_total) > _limits.maxTotalBytes || qint64(fi.uncompressed_size) < 0)
                return fail(error, tooLarge(_file, QStringLiteral("it unpacks to more than %1 bytes").arg(_limits.maxTotalBytes)));
            // Small files are exempt, as a few bytes can easily stand for many. The division drops
            // the remainder: with a limit of 100, 2,000,000 bytes from 10,000 give 200 and are
            // refused, while 2,000,000 from 19,900 give 100 and pass. The test for 0 comes first
            // to avoid dividing by it.
            if (fi.uncompressed_size > 1024 * 1024
                && (fi.compressed_size == 0 || fi.uncompressed_size / fi.compressed_size > quint64(_limits.maxCompressionRatio)))
                return fail(error, tooLarge(_file, QStringLiteral("the entry \"%1\" is compressed more than %2 times, which no real file is")
                                                       .arg(shown).arg(_limits.maxCompressionRatio)));
        }
        entry.name = name;
        // Keeps the archive's permissions except writing for group and others and the special
        // bits, and always lets the owner read and write, so the project can be edited: 0666 and
        // 0444 both become 0644, 0777 becomes 0755. Without permission bits the usual defaults
        // apply.
        entry.mode = (unixMode & 0777) ? (unixMode & 0755) | 0600 : (entry.isDir ? 0755 : 0644);
        if (entry.isDir)
            entry.mode |= 0700;
        entry.mtime = entryTime(fi, extra);
        entry.uncompressed = fi.uncompressed_size;
        entry.crc = quint32(fi.crc);
        if (unzGetFilePos64(_uf, &entry.pos) != UNZ_OK)
            return fail(error, damaged(_file, QStringLiteral("an entry cannot be located")));
        return true;
    }

    // Every file of the tree is later read and saved by its full path.
    QString tooLong(const QString& name, const QStringList& parts) const
    {
        // The limits count encoded bytes, not characters, so a name with accents reaches them
        // sooner.
        for (const QString& part : parts) {
            if (QFile::encodeName(part).size() > NAME_MAX)
                return QStringLiteral("a part of its name is longer than the %1 bytes a file name may have").arg(NAME_MAX);
        }
        // With a PATH_MAX of 4096 and a folder path of 20 bytes, _pathRoom is 4074: one byte goes
        // to the slash between them and one to the final NUL. A name of 4080 bytes is then
        // reported as 4101, more than the 4095 allowed.
        const int bytes = QFile::encodeName(name).size();
        if (bytes > _pathRoom)
            return QStringLiteral("its path would be %1 bytes long, more than the %2 this system allows")
                .arg(bytes + PATH_MAX - _pathRoom - 1).arg(PATH_MAX - 1);
        return QString();
    }

    unzFile _uf;
    // This and _limits are references to the caller's objects, which must outlive the table;
    // extract uses it as a temporary within one statement.
    const QString& _file;
    const ArchiveLimits& _limits;
    const int _pathRoom; // bytes an entry name may have
    // Compared exactly, including case, and without a folder's trailing slash.
    QSet<QString> _names;
    QSet<QString> _folders; // every folder an entry implies
    quint64 _total = 0;
    // Shared by all entries. Name and extra field lengths are 16-bit numbers in a zip, so 65536
    // bytes hold the longest.
    std::vector<char> _nameBuffer = std::vector<char>(65536);
    std::vector<char> _extraBuffer = std::vector<char>(65536);
};

// Writes one file entry into the folder parent; its data is checked against size and CRC.
bool extractFile(unzFile uf, int parent, const Entry& entry, const QString& file, std::vector<char>& buffer,
                 struct stat& written, QString& error)
{
    const QByteArray leaf = QFile::encodeName(entry.parts.last());
    // O_EXCL makes an existing file an error, so nothing is overwritten or written through. The
    // umask may still take bits off the mode.
    FdCloser out(::openat(parent, leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode));
    if (out.get() < 0) {
        error = cannotExtract(file, entry.name, systemError(errno));
        return false;
    }
    if (unzGoToFilePos64(uf, &entry.pos) != UNZ_OK || unzOpenCurrentFile(uf) != UNZ_OK) {
        error = damaged(file, QStringLiteral("the entry \"%1\" cannot be read").arg(entry.name));
        return false;
    }
    quint64 size = 0;
    int n;
    while ((n = unzReadCurrentFile(uf, buffer.data(), unsigned(buffer.size()))) > 0) {
        size += quint64(n);
        // Tested before writing, so no more than the declared size reaches the disk. Leaving the
        // loop this way makes the sizes differ, which is reported below as corrupt data.
        if (size > entry.uncompressed)
            break;
        if (!writeAll(out.get(), buffer.data(), std::size_t(n))) {
            // Saved first, because closing the entry may change errno.
            const int cause = errno;
            unzCloseCurrentFile(uf);
            error = cannotExtract(file, entry.name, systemError(cause));
            return false;
        }
    }
    // minizip compares the checksum when the entry is closed, and only if all of its data was
    // read. That is why the size is checked before this result.
    const int closed = unzCloseCurrentFile(uf);
    if (n < 0 || size != entry.uncompressed) {
        error = damaged(file, QStringLiteral("the data of the entry \"%1\" is corrupt").arg(entry.name));
        return false;
    }
    if (closed == UNZ_CRCERROR) {
        error = damaged(file, QStringLiteral("the entry \"%1\" fails its checksum").arg(entry.name));
        return false;
    }
    // Set after the last write, which would change the modification time again, and before fstat,
    // so that written carries the archive's time.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(entry.mtime);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::futimens(out.get(), times);
    // A size of -1 tells extract to record no stamp for this file; the extraction itself still
    // counts as done.
    if (::fstat(out.get(), &written) != 0)
        written.st_size = -1;
    // Closed by hand because some file systems report a failed write only here. release() keeps
    // the destructor from closing the descriptor a second time.
    if (::close(out.release()) != 0) {
        error = cannotExtract(file, entry.name, systemError(errno));
        return false;
    }
    return true;
}

// Opens file for reading when it is a zip archive in a regular file, or gives the reason it is
// not one. A FIFO or a device is refused without waiting for a writer or a medium.
int openArchive(const QString& file, struct stat& st, QString& error)
{
    // The caller owns the descriptor returned, and st describes that very file. O_NOCTTY keeps a
    // terminal given by name from becoming the controlling one.
    FdCloser fd(::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = errno == ENOENT ? QStringLiteral("The archive %1 does not exist.").arg(file)
                                : QStringLiteral("The archive %1 cannot be read: %2.").arg(file, systemError(errno));
        return -1;
    }
    if (::fstat(fd.get(), &st) != 0) {
        error = QStringLiteral("The archive %1 cannot be read: %2.").arg(file, systemError(errno));
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        error = QStringLiteral("%1 is a folder, not a zip archive.").arg(file);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = QStringLiteral("%1 is not a zip archive: it is %2, not a file.").arg(file, specialFileKind(st.st_mode));
        return -1;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    // A zip starts with the header of its first entry or, when it is empty, with the
    // end-of-directory record. A file shorter than four bytes, or one with other data in front of
    // the zip, is refused.
    char magic[4];
    if (!readExact(fd.get(), 0, magic, sizeof magic)
        || (std::memcmp(magic, "PK\x03\x04", 4) != 0 && std::memcmp(magic, "PK\x05\x06", 4) != 0)) {
        error = QStringLiteral("%1 is not a zip archive.").arg(file);
        return -1;
    }
    return fd.release();
}

} // namespace

// Checks all entries first, then writes them one by one below folder, which must exist. On failure
// the reason goes to progress, and files already written stay where they are, as may a partly
// filled snapshot. snapshot and progress may be null.
bool extract(const QString& file, const QString& folder, const ArchiveLimits& limits, PluginProgress* progress,
             Snapshot* snapshot)
{
    QString error;
    // Captures error by reference, so each path fills in the reason first and then returns fail().
    const auto fail = [&] {
        report(progress, error);
        return false;
    };
    struct stat archiveStat;
    const int fd = openArchive(file, archiveStat, error);
    if (fd < 0)
        return fail();
    // Read through the descriptor checked above: the name may meanwhile lead elsewhere.
    QFile device;
    // Once opened, the device closes the descriptor itself; when opening fails, that is left to
    // this function.
    if (!device.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = QStringLiteral("The archive %1 cannot be read: %2.").arg(file, device.errorString());
        return fail();
    }
    // Declared after the device it reads from, so it is destroyed before it.
    QuaZip zip(&device);
    if (!zip.open(QuaZip::mdUnzip)) {
        error = damaged(file, QStringLiteral("its table of contents cannot be read"));
        return fail();
    }
    unzFile uf = zip.getUnzFile();
    std::vector<Entry> entries;
    if (!EntryTable(uf, file, limits, folder).read(entries, error))
        return fail();

    // Every file and folder is created relative to this descriptor, so renaming the folder
    // meanwhile does not redirect them.
    FdCloser base(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (base.get() < 0) {
        error = QStringLiteral("The working folder %1 cannot be opened: %2.").arg(folder, systemError(errno));
        return fail();
    }
    // Taken before the first file is written, for the comparison with each file's time below.
    const qint64 extractedAt = nowNs();
    if (snapshot) {
        snapshot->archive = QFileInfo(file).absoluteFilePath();
        snapshot->device = archiveStat.st_dev;
        snapshot->inode = archiveStat.st_ino;
        snapshot->size = archiveStat.st_size;
        snapshot->mtimeNs = mtimeNs(archiveStat);
        snapshot->files.clear();
        snapshot->entries.clear();
        snapshot->folders.clear();
        for (const Entry& entry : entries) {
            // Folders are keyed with a trailing slash, "a/", and files without, "a".
            snapshot->entries.insert(entry.isDir ? entry.name + QLatin1Char('/') : entry.name, EntryId{entry.crc, entry.uncompressed});
            // Hides the parameter of the same name within this loop. For "a/b/c.txt" it grows to
            // "a/" and then "a/b/", and both are recorded.
            QString folder;
            for (int i = 0; i < (entry.isDir ? entry.parts.size() : entry.parts.size() - 1); ++i) {
                folder += entry.parts[i] + QLatin1Char('/');
                snapshot->folders.insert(folder);
            }
        }
    }

    std::vector<char> buffer(1 << 20);
    QString lastFolder;
    FdCloser parent; // the folder of the entries before, which usually share it
    const int count = int(entries.size());
    for (int index = 0; index < count; ++index) {
        const Entry& entry = entries[std::size_t(index)];
        // Asked before each entry, so a cancel takes effect between files and never leaves one
        // half written.
        if (progress && progress->progress(index, count) == KVO_CANCEL) {
            error = QStringLiteral("Opening %1 was cancelled.").arg(file);
            return fail();
        }
        const int depth = entry.isDir ? entry.parts.size() : entry.parts.size() - 1;
        const QString folderName = QStringList(entry.parts.mid(0, depth)).join(QLatin1Char('/'));
        // The first test covers the start: lastFolder is empty then, and so is the folder name of
        // a file at the top of the archive.
        if (parent.get() < 0 || folderName != lastFolder) {
            QString why;
            parent.reset(openFolder(base.get(), entry.parts, depth, why));
            if (parent.get() < 0) {
                error = cannotExtract(file, entry.name, why);
                return fail();
            }
            lastFolder = folderName;
        }
        // openFolder has already created the folder, with the usual permissions, so empty folders
        // exist too.
        if (entry.isDir)
            continue;
        struct stat st;
        if (!extractFile(uf, parent.get(), entry, file, buffer, st, error))
            return fail();
        if (snapshot && st.st_size >= 0) {
            FileStamp stamp;
            stamp.size = st.st_size;
            stamp.mtimeNs = mtimeNs(st);
            stamp.inode = st.st_ino;
            // A file whose time lies close to the extraction, or after it, is marked false: a
            // change made right afterwards could leave the same size and time and go unnoticed.
            stamp.trusted = stamp.mtimeNs < extractedAt - racyWindowNs;
            snapshot->files.insert(entry.name, stamp);
        }
    }
    // Completes the display; the answer is ignored, as everything has been written by now.
    if (progress)
        progress->progress(count, count);
    return true;
}

} // namespace kvo::archive
