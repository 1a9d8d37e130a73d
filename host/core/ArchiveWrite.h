#pragma once

// The steps of an archive save, for KorvoProject and the tests (not installed, not for plug-ins).

#include "ArchiveIO.h"
#include "ArchiveSupport.h"
#include "ZipFormat.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

#include <sys/stat.h>

namespace kvo::archive {

// A file or folder of the working tree.
struct TreeItem {
    QString name; // entry name, "/" appended for folders
    QByteArray localPath;
    bool isDir = false;
    struct stat st;
};

// The archive whose entries a save copies as they are.
struct BaseArchive {
    QString path;
    FdCloser fd;
    struct stat st {};
    std::vector<CentralRecord> records;
    QHash<QString, std::size_t> byName; // entry name (folders with their slash) to record
    bool usable = false;

    void clear()
    {
        fd.reset(-1);
        records.clear();
        byName.clear();
        usable = false;
    }
};

// What a save writes: entries copied from the base archive, and tree items written anew.
struct SavePlan {
    enum ItemFate { Fresh, Copied, Dropped };

    std::vector<TreeItem> items;    // the tree, in name order
    BaseArchive base;
    bool merged = false;             // base is the target as it is now, changed since the snapshot
    std::vector<std::size_t> copied; // records of base, in the base's order
    std::vector<std::size_t> fresh;  // items written anew (compressed or stored), in name order
    std::vector<ItemFate> fates;     // by item; Dropped: unchanged here, removed by another program
    qint64 scannedAt = 0;
    QHash<QString, EntryId> written; // filled by writeEntries

    QStringList copiedNames() const;
    QStringList freshNames() const;
};

// Lists folder and decides, entry by entry, what a save to target does. Files that still match
// their stamp in reuse are copied from the base archive. When target is reuse's archive the
// base is target as it is now: what another program added or changed there since is kept
// (rule AddToCurrent), unless it touched an entry this tree changed too, or the save is
// refused when target changed at all (RefuseIfChanged).
bool planSave(const QString& folder, const QString& target, const Snapshot* reuse, SaveRule rule, SavePlan& plan,
              QString& error);

// The lock file of an archive, ".NAME.lock" beside it, locked with an open-file-description
// lock (also honoured over NFS). It exists only while a save holds it.
class ArchiveLock {
public:
    explicit ArchiveLock(const QString& archive);
    ~ArchiveLock();
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;

    // Waits up to timeoutMs for the lock (0: does not wait).
    bool acquire(int timeoutMs, QString& error);

private:
    QByteArray _path;
    FdCloser _fd;
};

// The new archive's file in the target's folder, unnamed until it is complete. Destroying it
// before commit() leaves the target and its folder as they were.
class NewArchive {
public:
    explicit NewArchive(const QString& target);
    ~NewArchive();
    NewArchive(const NewArchive&) = delete;
    NewArchive& operator=(const NewArchive&) = delete;

    bool create(QString& error);
    int fd() const { return _fd.get(); }
    // Durable before it replaces anything: data synced, then named, closed, renamed over the
    // target, then the folder synced. When only the folder sync fails, *replaced is true: the
    // new archive is in place but not known to be on disk.
    bool commit(QString& error, bool* replaced);
    const struct stat& committed() const { return _final; }

private:
    QByteArray randomName() const;

    QString _target;
    QByteArray _dirPath;
    QByteArray _tempPath;
    FdCloser _fd;
    bool _named = false; // false: an unnamed file (O_TMPFILE)
    bool _done = false;
    struct stat _final {};
};

// Writes the planned entries, then the central directory, to fd.
bool writeEntries(SavePlan& plan, int fd, PluginProgress* progress, QString& error);

} // namespace kvo::archive
