#pragma once

#include "KorvoProject.h"

#include <QHash>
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

// The archive a working tree was last read from or written to, and the files that match it.
struct Snapshot {
    QString archive;
    quint64 device = 0, inode = 0;
    qint64 size = -1, mtimeNs = 0;
    QHash<QString, FileStamp> files; // by entry name
};

// Safe extraction: every entry checked before anything is written; on failure progress holds
// the reason and the folder may hold a partial tree (the caller removes it).
bool extract(const QString& file, const QString& folder, const ArchiveLimits& limits, PluginProgress* progress,
             Snapshot* snapshot = nullptr);

// Zips folder's content into target atomically. Entries whose file matches reuse are copied
// as they are compressed in reuse.archive. On success *written (when given) describes target.
bool writeTree(const QString& folder, const QString& target, PluginProgress* progress,
               const Snapshot* reuse = nullptr, Snapshot* written = nullptr);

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
