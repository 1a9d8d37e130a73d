/*
 * Thin helpers around POSIX calls: read and write loops that finish partial transfers, file times
 * as nanosecond counts, error text, and a hook that makes chosen steps fail on demand. Failures
 * travel through errno, so a caller has to hand errno to systemError() before another call changes
 * it. The functions share no state but the hook, which a mutex guards.
 */
#include "ArchiveSupport.h"
#include "ArchiveIO.h"
#include "PluginProgress.h"

#include <QTextCodec>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

namespace kvo::archive {

namespace {
std::mutex hookMutex;
FaultHook faultHook;
} // namespace

void setFaultHook(FaultHook hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    faultHook = std::move(hook);
}

bool injected(const char* step)
{
    // The hook runs with the mutex held, so it must not call setFaultHook() or injected() itself.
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

bool readExact(int fd, quint64 offset, char* data, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        // pread leaves the descriptor's own position alone. If 100 bytes are wanted and 60 arrive,
        // the next round asks for 40 at offset + 60; reaching the end of the file before that is a
        // failure.
        const ssize_t n = ::pread(fd, data + got, size - got, off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return true;
}

QString specialFileKind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    return QStringLiteral("a special file");
}

QString decodeName(const QByteArray& raw, bool utf8Flag)
{
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    const QString name = utf8->toUnicode(raw.constData(), raw.size(), &state);
    if (state.invalidChars == 0 || utf8Flag)
        return name;
    return QString::fromLatin1(raw);
}

} // namespace kvo::archive
