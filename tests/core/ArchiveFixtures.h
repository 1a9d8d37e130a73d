#pragma once

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <zlib.h>

// One entry of a hand-made archive: any name, any type, as a hostile tool could write it.
struct ZipEntry {
    QString name;
    QByteArray data;
    quint32 unixMode = 0100644;
    int method = Z_DEFLATED;
    QDateTime time = QDateTime(QDate(2020, 5, 17), QTime(10, 30, 0));
};

inline bool makeZip(const QString& path, const QList<ZipEntry>& entries)
{
    QuaZip zip(path);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const ZipEntry& e : entries) {
        QuaZipNewInfo info(e.name);
        info.dateTime = e.time;
        info.externalAttr = e.unixMode << 16;
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, info, nullptr, 0, e.method, e.method ? Z_DEFAULT_COMPRESSION : 0))
            return false;
        if (file.write(e.data) != e.data.size())
            return false;
        file.close();
        if (file.getZipError() != ZIP_OK)
            return false;
    }
    zip.close();
    return zip.getZipError() == ZIP_OK;
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Root ignores file permissions. For the lifetime of this object the calling thread (and the
// threads it starts) does not, so that read-only folders and unreadable files act as they do
// for everyone else.
class PermissionsEnforced {
public:
    PermissionsEnforced()
    {
        if (::geteuid() != 0)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, _saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {_saved[0], _saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        _active = ::syscall(SYS_capset, &header, lowered) == 0;
    }
    ~PermissionsEnforced()
    {
        if (!_active)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, _saved);
    }
    // False when root could not give its privileges up: the permission rows are skipped.
    bool effective() const { return ::geteuid() != 0 || _active; }

private:
    __user_cap_data_struct _saved[2] = {};
    bool _active = false;
};
