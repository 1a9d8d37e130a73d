#pragma once

#include "KorvoProject.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace kvo {

class PluginProgress;

// The archive machinery behind KorvoProject and QuaZIPFacade.
namespace archive {

// What a file of the working tree looked like when it matched an entry of an archive. A
// file whose stamp still matches is copied from that archive without compressing it again.
struct FileStamp {
    qint64 size = -1;
    qint64 mtimeNs = 0;
    quint64 inode = 0;
    bool trusted = false; // false when the file changed too recently for its time to tell
};

// What tells an entry's content from another's.
struct EntryId {
    quint32 crc = 0;
    quint64 size = 0;
    bool operator==(const EntryId& o) const { return crc == o.crc && size == o.size; }
    bool operator!=(const EntryId& o) const { return !(*this == o); }
};

// The archive a working tree was last read from or written to, what it held, and what the
// tree held then.
struct Snapshot {
    QString archive;
    quint64 device = 0, inode = 0;
    qint64 size = -1, mtimeNs = 0;
    QHash<QString, EntryId> entries; // every entry of the archive, folders with their slash
    QHash<QString, FileStamp> files; // the tree's files then, by entry name
    QSet<QString> folders;           // the tree's folders then, with their slash
};


// Safe extraction: every entry checked before anything is written; on failure progress holds
// the reason and the folder may hold a partial tree (the caller removes it).
bool extract(const QString& file, const QString& folder, const ArchiveLimits& limits, PluginProgress* progress,
             Snapshot* snapshot = nullptr);

// Zips folder's content into target atomically, under target's lock file (".NAME.lock", there
// only while a save runs), so that saves of one archive from any process or machine follow one
// another. Entries whose file still matches reuse are copied as they are compressed. When
// target is reuse's own archive, the save starts from that archive as it is on disk now, as
// rule says. On success *written (when given) describes target.
bool writeTree(const QString& folder, const QString& target, PluginProgress* progress,
               const Snapshot* reuse = nullptr, Snapshot* written = nullptr, SaveRule rule = SaveRule::AddToCurrent);

// A save killed between giving its new archive a name and putting it in the place of the old
// one leaves that file (".NAME.XXXX.tmp") beside the archive; this removes such leftovers of
// archive. A leftover that is a complete archive holding entries that archive lacks (or holds
// otherwise) is kept as "NAME.interrupted-save-DATE.kvox" instead, and a notice says so.
// Opening and saving an archive call it.
void removeLeftovers(const QString& archive, QStringList* notices = nullptr);

// Test seam: called before each step of a save ("create", "write", "sync", "close", "rename",
// "syncdir"); returning true makes that step fail as if the system had refused it.
using FaultHook = std::function<bool(const char* step)>;
void setFaultHook(FaultHook hook);

} // namespace archive
} // namespace kvo
