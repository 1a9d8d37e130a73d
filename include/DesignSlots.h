#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <memory>

// The participant slots of a study design taken so far, kept in a ledger beside the archive
// (ARCHIVE.slots) and changed only under its lock file (ARCHIVE.slots.lock), so that runs on
// several machines sharing one study folder never take the same slot and leave none out.
namespace DesignSlots {

struct Entry {
    enum State { Reserved, Done };
    int slot = 0;
    State state = Reserved;
    QString time; // when the entry was written, UTC, ISO 8601
    QString host;
    qint64 pid = 0;
    QString name; // the participant's user name
};

QString ledgerPath(const QString& archive);

// Held while the ledger is read and written; other processes wait for it (a minute at most).
// Null with the reason when the lock file cannot be made or locked.
class Lock;
std::unique_ptr<Lock> lockArchive(const QString& archive, QString* error);

// Reserves the lowest slot that no finished run holds and no live run has reserved, for name.
// A reservation left by a process of this machine that no longer runs is taken back first,
// unless its slot is in held: the journal of an interrupted run that may still be resumed names
// it. -1 with the reason when the ledger cannot be read or written.
int reserve(const QString& archive, const QString& name, QString* error);
int reserve(const QString& archive, const QString& name, const QSet<int>& held, QString* error);
// Takes over slot for this process, for the resumed run of name: its reservation by a process
// that no longer runs, or the free slot. False with the reason when the slot is done or a live
// run holds it.
bool adopt(const QString& archive, int slot, const QString& name, QString* error);
// Gives back a reservation of this process (the run was abandoned).
bool release(const QString& archive, int slot, QString* error);
// Marks this process's reservation done: the run is over and its results saved.
bool complete(const QString& archive, int slot, QString* error);

// The ledger as it stands (empty when there is none). False with the reason for a file that is
// not a ledger.
bool read(const QString& archive, QList<Entry>* entries, QString* error);

} // namespace DesignSlots

class DesignSlots::Lock {
public:
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    friend std::unique_ptr<Lock> lockArchive(const QString& archive, QString* error);
    explicit Lock(int fd) : _fd(fd) {}
    int _fd;
};
