#pragma once

// Small system helpers shared by the archive reader and writer (not installed, not for plug-ins).

#include <QByteArray>
#include <QString>

#include <cstddef>

#include <sys/stat.h>
#include <unistd.h>

namespace kvo {

class PluginProgress;

namespace archive {

// True when the test fault hook makes this step fail; errno is then EIO.
bool injected(const char* step);

QString systemError(int error);
void report(PluginProgress* progress, const QString& text);

qint64 mtimeNs(const struct stat& st);
qint64 nowNs();

// File times have the granularity of the kernel's clock tick: a file changed within the same
// tick as its stamp may keep the same time, so only older times are trusted.
constexpr qint64 racyWindowNs = qint64(2) * 1000000000;

bool writeAll(int fd, const char* data, std::size_t size);
bool readExact(int fd, quint64 offset, char* data, std::size_t size);

// "a FIFO", "a device", ...: what a file that is neither a regular file nor a folder is.
QString specialFileKind(mode_t mode);

// Entry names are UTF-8; names from tools that do not write UTF-8 are read as Latin-1.
QString decodeName(const QByteArray& raw, bool utf8Flag);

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

} // namespace archive
} // namespace kvo
