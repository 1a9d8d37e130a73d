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
    std::vector<CentralRecord> records;
    QHash<QString, std::size_t> byName; // entry name (folders with their slash) to record
    bool usable = false;
};

// What a save writes: entries copied from the base archive, and tree items written anew.
struct SavePlan {
    std::vector<TreeItem> items;    // the tree, in name order
    BaseArchive base;
    std::vector<std::size_t> copied; // records of base, in the base's order
    std::vector<std::size_t> fresh;  // items written anew (compressed or stored), in name order
    std::vector<bool> itemCopied;    // by item: its entry comes from the base
    qint64 scannedAt = 0;

    QStringList copiedNames() const;
    QStringList freshNames() const;
};

// Lists folder and decides, entry by entry, what the save does. An entry is copied when its
// file still matches its stamp in reuse and reuse's archive is still the same file.
bool planSave(const QString& folder, const Snapshot* reuse, SavePlan& plan, QString& error);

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
