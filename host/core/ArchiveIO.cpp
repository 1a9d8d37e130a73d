#include "ArchiveIO.h"
#include "PluginProgress.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <quazip/unzip.h>

#include <QByteArray>
#include <QDateTime>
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

std::mutex hookMutex;
FaultHook faultHook;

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
    mode_t mode = 0;
    qint64 mtime = 0;    // seconds since the epoch
    quint64 uncompressed = 0;
    unz64_file_pos pos{};
};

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
    while (at + 4 <= extra.size()) {
        const int tag = quint8(extra[at]) | quint8(extra[at + 1]) << 8;
        const int size = quint8(extra[at + 2]) | quint8(extra[at + 3]) << 8;
        if (at + 4 + size > extra.size())
            break;
        if (tag == 0x5455 && size >= 5 && (quint8(extra[at + 4]) & 1)) {
            const quint32 t = quint32(quint8(extra[at + 5])) | quint32(quint8(extra[at + 6])) << 8
                              | quint32(quint8(extra[at + 7])) << 16 | quint32(quint8(extra[at + 8])) << 24;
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
    tm.tm_year = int(info.tmu_date.tm_year) - 1900;
    tm.tm_isdst = -1;
    return qint64(mktime(&tm));
}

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
    FdCloser current(::dup(base));
    if (current.get() < 0) {
        error = systemError(errno);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const QByteArray part = QFile::encodeName(parts[i]);
        if (::mkdirat(current.get(), part.constData(), 0755) != 0 && errno != EEXIST) {
            error = systemError(errno);
            return -1;
        }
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

} // namespace

void setFaultHook(FaultHook hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    faultHook = std::move(hook);
}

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
        if (qint64(entries.size()) >= limits.maxEntries) {
            report(progress, tooLarge(file, QStringLiteral("it holds more entries than the limit of %1").arg(limits.maxEntries)));
            return false;
        }
        const QByteArray raw(nameBuffer.data(), int(std::min<uLong>(fi.size_filename, uLong(nameBuffer.size()))));
        const QByteArray extra(extraBuffer.data(), int(std::min<uLong>(fi.size_file_extra, uLong(extraBuffer.size()))));
        QString name = decodeName(raw, fi.flag & (1u << 11));
        const QString shown = QString(name).replace(QChar(0), QStringLiteral("\\0"));
        if (raw.contains('\0'))
            return report(progress, unsafe(file, shown, QStringLiteral("its name holds a NUL byte"))), false;
        if (name.contains(QLatin1Char('\\')))
            return report(progress, unsafe(file, shown, QStringLiteral("its name holds a backslash"))), false;
        if (name.startsWith(QLatin1Char('/')))
            return report(progress, unsafe(file, shown, QStringLiteral("its name is absolute"))), false;
        if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter())
            return report(progress, unsafe(file, shown, QStringLiteral("its name starts with a drive letter"))), false;

        Entry entry;
        const int hostSystem = int(fi.version >> 8);
        const mode_t unixMode = hostSystem == 3 ? mode_t(fi.external_fa >> 16) : 0;
        entry.isDir = name.endsWith(QLatin1Char('/')) || S_ISDIR(unixMode) || (fi.external_fa & 0x10);
        if (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        if (name.isEmpty())
            return report(progress, unsafe(file, shown, QStringLiteral("its name is empty"))), false;
        entry.parts = name.split(QLatin1Char('/'));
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
        if (fi.flag & 1)
            return report(progress, unsafe(file, shown, QStringLiteral("it is encrypted"))), false;
        if (!entry.isDir && fi.compression_method != 0 && fi.compression_method != Z_DEFLATED)
            return report(progress, damaged(file, QStringLiteral("the entry \"%1\" uses a compression method that is not supported (%2)")
                                                      .arg(shown).arg(fi.compression_method))), false;
        if (names.contains(name))
            return report(progress, unsafe(file, shown, QStringLiteral("another entry has the same name"))), false;
        names.insert(name);
        QString prefix;
        for (int i = 0; i + 1 < entry.parts.size(); ++i) {
            prefix += (i ? QStringLiteral("/") : QString()) + entry.parts[i];
            folders.insert(prefix);
        }
        if (entry.isDir)
            folders.insert(name);

        if (!entry.isDir) {
            total += fi.uncompressed_size;
            if (qint64(total) > limits.maxTotalBytes || qint64(fi.uncompressed_size) < 0)
                return report(progress, tooLarge(file, QStringLiteral("it unpacks to more than %1 bytes").arg(limits.maxTotalBytes))), false;
            if (fi.uncompressed_size > 1024 * 1024
                && (fi.compressed_size == 0 || fi.uncompressed_size / fi.compressed_size > quint64(limits.maxCompressionRatio)))
                return report(progress, tooLarge(file, QStringLiteral("the entry \"%1\" is compressed more than %2 times, which no real file is")
                                                           .arg(shown).arg(limits.maxCompressionRatio))), false;
        }
        entry.name = name;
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
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
        report(progress, damaged(file, QStringLiteral("its table of contents is cut short or corrupt")));
        return false;
    }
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
    FdCloser parent;
    const int count = int(entries.size());
    for (int index = 0; index < count; ++index) {
        const Entry& entry = entries[std::size_t(index)];
        if (progress && progress->progress(index, count) == KVO_CANCEL) {
            report(progress, QStringLiteral("Opening %1 was cancelled.").arg(file));
            return false;
        }
        const int depth = entry.isDir ? entry.parts.size() : entry.parts.size() - 1;
        const QString folderName = QStringList(entry.parts.mid(0, depth)).join(QLatin1Char('/'));
        if (parent.get() < 0 || folderName != lastFolder) {
            QString error;
            parent.reset(openFolder(base.get(), entry.parts, depth, error));
            if (parent.get() < 0) {
                report(progress, QStringLiteral("The entry \"%1\" of %2 cannot be extracted: %3.").arg(entry.name, file, error));
                return false;
            }
            lastFolder = folderName;
        }
        if (entry.isDir)
            continue;

        const QByteArray leaf = QFile::encodeName(entry.parts.last());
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
            if (written > entry.uncompressed)
                break;
            if (!writeAll(out.get(), buffer.data(), std::size_t(n))) {
                const int error = errno;
                unzCloseCurrentFile(uf);
                report(progress, QStringLiteral("The entry \"%1\" of %2 cannot be extracted: %3.").arg(entry.name, file, systemError(error)));
                return false;
            }
        }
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
        times[0].tv_sec = times[1].tv_sec = time_t(entry.mtime);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ::futimens(out.get(), times);
        struct stat st;
        if (snapshot && ::fstat(out.get(), &st) == 0) {
            FileStamp stamp;
            stamp.size = st.st_size;
            stamp.mtimeNs = mtimeNs(st);
            stamp.inode = st.st_ino;
            stamp.trusted = stamp.mtimeNs < extractedAt - racyWindowNs;
            snapshot->files.insert(entry.name, stamp);
        }
        if (::close(out.release()) != 0) {
            report(progress, QStringLiteral("The entry \"%1\" of %2 cannot be extracted: %3.").arg(entry.name, file, systemError(errno)));
            return false;
        }
    }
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
    struct stat st;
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

    struct Chunk {
        std::size_t file;
        qint64 offset;
        std::size_t length;
        bool last;
        bool done = false;
        bool failed = false;
        int error = 0;
        QByteArray data;
        uLong crc = 0;
    };

    Compressor(const std::vector<TreeItem>& items, const std::vector<std::size_t>& files)
        : _items(items)
    {
        for (std::size_t f : files) {
            const qint64 size = items[f].st.st_size;
            _firstChunk[f] = _chunks.size();
            qint64 offset = 0;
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
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t threads = std::min<std::size_t>(cores, _chunks.size());
        for (std::size_t i = 0; i < threads; ++i)
            _threads.emplace_back([this] { run(); });
    }

    ~Compressor()
    {
        {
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
            const bool ok = sink(*c);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _inFlight -= std::size_t(c->data.size());
                c->data = QByteArray();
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
        const qint64 dictionary = std::min<qint64>(c.offset, 32768);
        input.resize(std::size_t(dictionary) + c.length);
        FdCloser fd(::open(_items[c.file].localPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        std::size_t got = 0;
        while (fd.get() >= 0 && got < input.size()) {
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
        deflateReset(&z);
        if (dictionary > 0)
            deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(input.data()), uInt(dictionary));
        c.data.resize(int(deflateBound(&z, uLong(c.length)) + 16));
        z.next_in = reinterpret_cast<Bytef*>(input.data() + dictionary);
        z.avail_in = uInt(c.length);
        z.next_out = reinterpret_cast<Bytef*>(c.data.data());
        z.avail_out = uInt(c.data.size());
        deflate(&z, c.last ? Z_FINISH : Z_SYNC_FLUSH);
        c.data.resize(int(c.data.size() - int(z.avail_out)));
        c.crc = crc32(0L, reinterpret_cast<const Bytef*>(input.data() + dictionary), uInt(c.length));
        std::lock_guard<std::mutex> lock(_mutex);
        _inFlight -= c.length + 1024;
        _inFlight += std::size_t(c.data.size());
    }

    static constexpr std::size_t budget = std::size_t(256) << 20;
    const std::vector<TreeItem>& _items;
    std::deque<Chunk> _chunks; // stable addresses
    QHash<std::size_t, std::size_t> _firstChunk;
    std::vector<std::thread> _threads;
    std::mutex _mutex;
    std::condition_variable _wake, _done;
    std::size_t _next = 0, _consumed = 0, _inFlight = 0;
    bool _stop = false;
};

// Writes straight to a file descriptor so that every failing write is seen, with the fault
// hook in the path.
class FdDevice : public QIODevice {
public:
    explicit FdDevice(int fd) : _fd(fd) {}
    bool isSequential() const override { return false; }
    qint64 size() const override { return std::max(_end, qint64(_buffer.size()) + _flushed); }
    bool seek(qint64 pos) override
    {
        if (!flushBuffer())
            return false;
        if (::lseek(_fd, pos, SEEK_SET) < 0) {
            _error = errno;
            return false;
        }
        _flushed = pos;
        return QIODevice::seek(pos);
    }
    bool flushBuffer()
    {
        if (_buffer.empty())
            return true;
        if (injected("write")) {
            _error = EIO;
            return false;
        }
        if (!writeAll(_fd, _buffer.data(), _buffer.size())) {
            _error = errno;
            return false;
        }
        _flushed += qint64(_buffer.size());
        _end = std::max(_end, _flushed);
        _buffer.clear();
        return true;
    }
    int error() const { return _error; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        if (_error)
            return -1;
        _buffer.insert(_buffer.end(), data, data + len);
        if (_buffer.size() >= (std::size_t(1) << 20) && !flushBuffer())
            return -1;
        return len;
    }

private:
    int _fd;
    int _error = 0;
    std::vector<char> _buffer;
    qint64 _flushed = 0; // file position of the buffer's start
    qint64 _end = 0;
};

mode_t defaultFileMode()
{
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return 0666 & ~mask;
}

struct SourceArchive {
    QuaZip zip;
    QHash<QString, QuaZipFileInfo64> entries;
    bool open = false;
};

} // namespace

bool writeTree(const QString& folder, const QString& targetFile, PluginProgress* progress, const Snapshot* reuse,
               Snapshot* written)
{
    QString target = QFileInfo(targetFile).absoluteFilePath();
    const QFileInfo targetInfo(target);
    if (targetInfo.isSymLink() && targetInfo.exists())
        target = targetInfo.canonicalFilePath(); // the link stays; the file it names is replaced
    const auto fail = [&](const QString& why) {
        report(progress, QStringLiteral("Cannot save the archive %1: %2.").arg(target, why));
        return false;
    };
    if (QFileInfo(target).isDir())
        return fail(QStringLiteral("it is a folder"));

    std::vector<TreeItem> items;
    QString error;
    const qint64 scannedAt = nowNs();
    if (!scanTree(QFile::encodeName(QDir(folder).absolutePath()), QString(), items, error))
        return fail(error);

    // Which files can be copied from the archive they came from, still compressed.
    SourceArchive source;
    if (reuse && !reuse->archive.isEmpty()) {
        struct stat st;
        if (::stat(QFile::encodeName(reuse->archive).constData(), &st) == 0 && st.st_dev == reuse->device
            && st.st_ino == reuse->inode && st.st_size == reuse->size && mtimeNs(st) == reuse->mtimeNs) {
            source.zip.setZipName(reuse->archive);
            source.zip.setFileNameCodec("UTF-8");
            if (source.zip.open(QuaZip::mdUnzip)) {
                source.open = true;
                for (const QuaZipFileInfo64& fi : source.zip.getFileInfoList64())
                    source.entries.insert(fi.name, fi);
            }
        }
    }
    std::vector<std::size_t> toCompress;
    qint64 totalBytes = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        TreeItem& item = items[i];
        if (item.isDir)
            continue;
        totalBytes += item.st.st_size;
        if (source.open) {
            const auto stamp = reuse->files.constFind(item.name);
            if (stamp != reuse->files.constEnd() && stamp->trusted && stamp->size == item.st.st_size
                && stamp->mtimeNs == mtimeNs(item.st) && stamp->inode == item.st.st_ino
                && source.entries.contains(item.name)) {
                item.reuse = true;
                continue;
            }
        }
        toCompress.push_back(i);
    }

    // The temporary file lives beside the target, so that the final rename stays on one disk.
    const QString dir = QFileInfo(target).absolutePath();
    const QByteArray dirPath = QFile::encodeName(dir);
    struct stat targetStat;
    const bool targetExists = ::stat(QFile::encodeName(target).constData(), &targetStat) == 0;
    QByteArray tempPath;
    FdCloser fd;
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
            tempPath = dirPath + "/." + QFile::encodeName(QFileInfo(target).fileName()) + '.'
                       + QByteArray::number(quint32(random()), 36) + ".tmp";
            if (injected("create")) {
                errno = EACCES;
                break;
            }
            fd.reset(::open(tempPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (fd.get() < 0 && errno != EEXIST)
                break;
        }
        if (fd.get() < 0)
            return fail(QStringLiteral("the folder %1 does not accept a new file (%2)").arg(dir, systemError(errno)));
    }
    bool keepTemp = false;
    struct TempRemover {
        const QByteArray& path;
        bool& keep;
        ~TempRemover()
        {
            if (!keep)
                ::unlink(path.constData());
        }
    } remover{tempPath, keepTemp};
    ::fchmod(fd.get(), targetExists ? (targetStat.st_mode & 07777) : defaultFileMode());

    std::unique_ptr<Compressor> compressor;
    if (!toCompress.empty())
        compressor.reset(new Compressor(items, toCompress));

    FdDevice device(fd.get());
    device.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    QuaZip zip(&device);
    zip.setUtf8Enabled(true);
    zip.setZip64Enabled(totalBytes >= (qint64(1) << 31) || items.size() >= 60000);
    if (!zip.open(QuaZip::mdCreate))
        return fail(QStringLiteral("the archive cannot be started"));

    const auto writeFailed = [&](const QString& what) {
        const int e = device.error();
        return fail(e ? QStringLiteral("%1 (%2)").arg(what, systemError(e)) : what);
    };

    std::vector<char> buffer(1 << 20);
    const int count = int(items.size());
    for (int index = 0; index < count; ++index) {
        const TreeItem& item = items[std::size_t(index)];
        if (progress && progress->progress(index, count) == KVO_CANCEL)
            return fail(QStringLiteral("saving was cancelled"));
        QuaZipFile out(&zip);
        if (item.isDir) {
            QuaZipNewInfo info(item.name);
            info.dateTime = QDateTime::fromSecsSinceEpoch(item.st.st_mtim.tv_sec);
            info.externalAttr = (quint32(S_IFDIR | (item.st.st_mode & 07777)) << 16) | 0x10;
            if (!out.open(QIODevice::WriteOnly, info, nullptr, 0, 0, 0) || (out.close(), out.getZipError() != ZIP_OK))
                return writeFailed(QStringLiteral("the folder entry \"%1\" cannot be written").arg(item.name));
            continue;
        }
        if (item.reuse) {
            const QuaZipFileInfo64 fi = source.entries.value(item.name);
            if (!source.zip.setCurrentFile(item.name))
                return fail(QStringLiteral("the entry \"%1\" cannot be read from %2").arg(item.name, reuse->archive));
            QuaZipFile in(&source.zip);
            int method = 0, level = 0;
            if (!in.open(QIODevice::ReadOnly, &method, &level, true))
                return fail(QStringLiteral("the entry \"%1\" cannot be read from %2").arg(item.name, reuse->archive));
            QuaZipNewInfo info(fi);
            info.uncompressedSize = ulong(fi.uncompressedSize);
            if (!out.open(QIODevice::WriteOnly, info, nullptr, fi.crc, method, level, true))
                return writeFailed(QStringLiteral("the entry \"%1\" cannot be written").arg(item.name));
            quint64 copied = 0;
            for (;;) {
                const qint64 n = in.read(buffer.data(), qint64(buffer.size()));
                if (n < 0)
                    return fail(QStringLiteral("the entry \"%1\" cannot be read from %2").arg(item.name, reuse->archive));
                if (n == 0)
                    break;
                if (out.write(buffer.data(), n) != n)
                    return writeFailed(QStringLiteral("the entry \"%1\" cannot be written").arg(item.name));
                copied += quint64(n);
            }
            in.close();
            out.close();
            if (copied != fi.compressedSize)
                return fail(QStringLiteral("the entry \"%1\" of %2 is cut short").arg(item.name, reuse->archive));
            if (out.getZipError() != ZIP_OK)
                return writeFailed(QStringLiteral("the entry \"%1\" cannot be written").arg(item.name));
            continue;
        }

        QuaZipNewInfo info(item.name);
        info.dateTime = QDateTime::fromSecsSinceEpoch(item.st.st_mtim.tv_sec);
        info.externalAttr = quint32(S_IFREG | (item.st.st_mode & 07777)) << 16;
        info.uncompressedSize = ulong(item.st.st_size);
        // Chunks are collected first: the CRC goes into the entry header.
        std::vector<QByteArray> chunks;
        uLong crc = crc32(0L, nullptr, 0);
        qint64 compressedSize = 0;
        int readError = 0;
        const bool ok = compressor->consume(
            std::size_t(&item - items.data()),
            [&](Compressor::Chunk& c) {
                crc = crc32_combine(crc, c.crc, z_off_t(c.length));
                compressedSize += c.data.size();
                chunks.push_back(std::move(c.data));
                c.data = QByteArray();
                return true;
            },
            readError);
        if (!ok) {
            if (readError == -1)
                return fail(QStringLiteral("\"%1\" changed while it was being saved").arg(item.name));
            return fail(QStringLiteral("\"%1\" cannot be read (%2)").arg(item.name, systemError(readError)));
        }
        const bool store = compressedSize >= item.st.st_size;
        if (!out.open(QIODevice::WriteOnly, info, nullptr, quint32(crc), store ? 0 : Z_DEFLATED,
                      store ? 0 : Compressor::level, true))
            return writeFailed(QStringLiteral("the entry \"%1\" cannot be written").arg(item.name));
        if (store) {
            // Incompressible data is stored as it is, as zip does.
            FdCloser in(::open(item.localPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            qint64 left = item.st.st_size;
            while (in.get() >= 0 && left > 0) {
                const ssize_t n = ::read(in.get(), buffer.data(), std::size_t(std::min<qint64>(left, qint64(buffer.size()))));
                if (n <= 0)
                    break;
                if (out.write(buffer.data(), n) != n)
                    return writeFailed(QStringLiteral("the entry \"%1\" cannot be written").arg(item.name));
                left -= n;
            }
            if (left != 0)
                return fail(QStringLiteral("\"%1\" changed while it was being saved").arg(item.name));
        } else {
            for (const QByteArray& chunk : chunks) {
                if (out.write(chunk.constData(), chunk.size()) != chunk.size())
                    return writeFailed(QStringLiteral("the entry \"%1\" cannot be written").arg(item.name));
            }
        }
        out.close();
        if (out.getZipError() != ZIP_OK)
            return writeFailed(QStringLiteral("the entry \"%1\" cannot be written").arg(item.name));
    }
    zip.close();
    if (zip.getZipError() != ZIP_OK || !device.flushBuffer())
        return writeFailed(QStringLiteral("the archive cannot be finished"));
    device.close();

    // Durable before it replaces anything: data first, then the name, then the folder.
    if (injected("sync") || ::fsync(fd.get()) != 0)
        return fail(QStringLiteral("the new archive cannot be written to disk (%1)").arg(systemError(errno ? errno : EIO)));
    struct stat finalStat;
    ::fstat(fd.get(), &finalStat);
    if (injected("close") || ::close(fd.release()) != 0)
        return fail(QStringLiteral("the new archive cannot be written to disk (%1)").arg(systemError(errno ? errno : EIO)));
    if (injected("rename") || ::rename(tempPath.constData(), QFile::encodeName(target).constData()) != 0)
        return fail(QStringLiteral("the new archive cannot take the place of the old one (%1)").arg(systemError(errno ? errno : EIO)));
    keepTemp = true; // it is the archive now
    FdCloser dirFd(::open(dirPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (injected("syncdir") || dirFd.get() < 0 || ::fsync(dirFd.get()) != 0) {
        report(progress, QStringLiteral("The archive %1 was saved, but its folder could not be written to disk (%2): "
                                        "a power failure now could bring back the previous archive.")
                             .arg(target, systemError(errno ? errno : EIO)));
        return false;
    }

    if (written) {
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
                next.files.insert(item.name, reuse->files.value(item.name));
                continue;
            }
            FileStamp stamp;
            stamp.size = item.st.st_size;
            stamp.mtimeNs = mtimeNs(item.st);
            stamp.inode = item.st.st_ino;
            stamp.trusted = stamp.mtimeNs < scannedAt - racyWindowNs;
            next.files.insert(item.name, stamp);
        }
        *written = std::move(next);
    }
    return true;
}

} // namespace kvo::archive
