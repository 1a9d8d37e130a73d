/*
 * Hands out numbered slots of an archive and records them in a text ledger beside it, one line per
 * slot. Every change takes the same path: hold the lock file, read the whole ledger, change the
 * list in memory and write the whole ledger back before the lock object goes out of scope. Nothing
 * is shared in memory, so processes meet only through the two files. A reservation carries the
 * host and pid that made it, which lets a later call tell a live one from one whose process has
 * ended.
 */
#include "DesignSlots.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QByteArray Header = "#slot;state;time;host;pid;name\n";

QString absolute(const QString& archive)
{
    return QFileInfo(archive).absoluteFilePath();
}

QString thisHost()
{
    return QSysInfo::machineHostName();
}

bool isRunning(const DesignSlots::Entry& entry)
{
    // Another machine's processes cannot be asked: its reservations stand.
    if (entry.host != thisHost())
        return true;
    // Signal 0 delivers nothing and only tests that the process exists; EPERM means that it exists
    // but belongs to another user. The pid must be positive because kill() takes zero and negative
    // values as process groups.
    return entry.pid > 0 && (kill(pid_t(entry.pid), 0) == 0 || errno == EPERM);
}

// One bad line fails the whole ledger, so the callers here never write back a list from which
// unreadable lines have dropped out. Entries are appended along the way: after a false return the
// list may hold the lines before the bad one.
bool parse(const QByteArray& data, const QString& path, QList<DesignSlots::Entry>* entries, QString* error)
{
    const QList<QByteArray> lines = data.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The name comes last and may hold the separator.
        const QList<QByteArray> fields = line.split(';');
        bool slotOk = false, pidOk = false;
        DesignSlots::Entry entry;
        // With fewer than six fields both flags stay false, so the test below refuses the short
        // line.
        if (fields.size() >= 6) {
            entry.slot = fields.at(0).toInt(&slotOk);
            entry.pid = fields.at(4).toLongLong(&pidOk);
        }
        // value() gives an empty array when the field is missing, where at() would go out of
        // range.
        const QByteArray state = fields.value(1);
        if (!slotOk || !pidOk || entry.slot < 0 || (state != "reserved" && state != "done")) {
            *error = QStringLiteral("%1:%2: not a line of a slot ledger (slot;state;time;host;pid;name)").arg(path).arg(i + 1);
            return false;
        }
        entry.state = state == "done" ? DesignSlots::Entry::Done : DesignSlots::Entry::Reserved;
        entry.time = QString::fromUtf8(fields.at(2));
        entry.host = QString::fromUtf8(fields.at(3));
        // Cut from the raw line, past five fields and their five separators: for
        // "3;done;T;h;42;a;b" that is 1+4+1+1+2+5 = 14, which leaves "a;b".
        entry.name = QString::fromUtf8(line.mid(fields.at(0).size() + fields.at(1).size() + fields.at(2).size()
                                                + fields.at(3).size() + fields.at(4).size() + 5));
        entries->append(entry);
    }
    return true;
}

bool write(const QString& path, const QList<DesignSlots::Entry>& entries, QString* error)
{
    QByteArray data = Header;
    for (const DesignSlots::Entry& e : entries) {
        // The host loses its separators because parse() would count them as field ends; the name
        // comes last and may keep them.
        data += QByteArray::number(e.slot) + ';' + (e.state == DesignSlots::Entry::Done ? "done" : "reserved") + ';'
            + e.time.toUtf8() + ';' + QString(e.host).remove(QLatin1Char(';')).toUtf8() + ';' + QByteArray::number(e.pid)
            + ';' + e.name.toUtf8() + '\n';
    }
    // The data goes to a temporary file that commit() renames over the ledger, so a reader sees
    // the old ledger or the new one, not a part of either. If a step fails, the old ledger stays.
    QSaveFile file(path);
    // fsync() comes before commit(), so that the contents have been handed to the disk before the
    // rename makes them the ledger.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.flush() || fsync(file.handle()) != 0
        || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

DesignSlots::Entry stamped(int slot, DesignSlots::Entry::State state, const QString& name)
{
    DesignSlots::Entry entry;
    entry.slot = slot;
    entry.state = state;
    entry.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    entry.host = thisHost();
    entry.pid = QCoreApplication::applicationPid();
    // A line break in the name would split the entry into two ledger lines, and parse() would then
    // refuse the file.
    entry.name = QString(name).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return entry;
}

// Changes this process's reservation of slot under the lock: marks it done or removes it.
bool settle(const QString& archive, int slot, bool done, QString* error)
{
    // Held until return, so no other process can change the ledger between the read and the write.
    const std::unique_ptr<DesignSlots::Lock> lock = DesignSlots::lockArchive(archive, error);
    QList<DesignSlots::Entry> entries;
    if (!lock || !DesignSlots::read(archive, &entries, error))
        return false;
    for (int i = 0; i < entries.size(); ++i) {
        const DesignSlots::Entry& e = entries.at(i);
        // Only a live reservation of this very process matches. A slot that is done, or that
        // another process has adopted since, ends in the error below.
        if (e.slot != slot || e.state != DesignSlots::Entry::Reserved || e.host != thisHost()
            || e.pid != QCoreApplication::applicationPid())
            continue;
        // Completing renews the time stamp and keeps the name; releasing drops the line, which
        // frees the number for the next reserve().
        if (done)
            entries[i] = stamped(slot, DesignSlots::Entry::Done, e.name);
        else
            entries.removeAt(i);
        return write(DesignSlots::ledgerPath(archive), entries, error);
    }
    *error = QStringLiteral("%1: slot %2 is not reserved by this program").arg(DesignSlots::ledgerPath(archive)).arg(slot);
    return false;
}

} // namespace

QString DesignSlots::ledgerPath(const QString& archive)
{
    return absolute(archive) + QStringLiteral(".slots");
}

DesignSlots::Lock::~Lock()
{
    // The lock file stays on disk. If it were removed, one process could lock a new file of that
    // name while another still held the old one.
    flock(_fd, LOCK_UN);
    close(_fd);
}

std::unique_ptr<DesignSlots::Lock> DesignSlots::lockArchive(const QString& archive, QString* error)
{
    // flock, not fcntl: closing any other descriptor of the file does not drop it. A file of its
    // own, so that it never meets the locks of the archive's saves.
    const QByteArray path = QFile::encodeName(ledgerPath(archive) + QStringLiteral(".lock"));
    // O_CLOEXEC matters because a flock belongs to the open file description: a program started
    // from here would otherwise inherit the descriptor and could keep the lock alive. O_NOFOLLOW
    // makes the call fail when the path is a symbolic link.
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = QStringLiteral("%1: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(strerror(errno)));
        return nullptr;
    }
    // Holders keep it for one read and write of the ledger; a minute means one is stuck.
    QElapsedTimer waited;
    waited.start();
    // Tries without blocking every two milliseconds, since a blocking flock() could not be given a
    // time limit. A signal during the call just leads to another try.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited.elapsed() > 60000) {
            *error = errno == EWOULDBLOCK
                ? QStringLiteral("%1: another program has held it for more than a minute").arg(QFile::decodeName(path))
                : QStringLiteral("%1: cannot be locked: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(strerror(errno)));
            close(fd);
            return nullptr;
        }
        usleep(2000);
    }
    return std::unique_ptr<Lock>(new Lock(fd));
}

// A missing ledger is a success that leaves the list untouched, so the first reservation of an
// archive gets slot 0.
bool DesignSlots::read(const QString& archive, QList<Entry>* entries, QString* error)
{
    const QString path = ledgerPath(archive);
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return parse(file.readAll(), path, entries, error);
}

int DesignSlots::reserve(const QString& archive, const QString& name, QString* error)
{
    return reserve(archive, name, QSet<int>(), error);
}

int DesignSlots::reserve(const QString& archive, const QString& name, const QSet<int>& held, QString* error)
{
    const std::unique_ptr<Lock> lock = lockArchive(archive, error);
    QList<Entry> entries;
    if (!lock || !read(archive, &entries, error))
        return -1;
    QList<Entry> kept;
    QSet<int> taken;
    for (const Entry& e : qAsConst(entries)) {
        // A reservation whose process is gone is dropped and its number becomes free, unless the
        // caller lists the slot in held. Entries that are done stay, so a completed slot is not
        // handed out again.
        if (e.state == Entry::Reserved && !isRunning(e) && !held.contains(e.slot))
            continue;
        kept.append(e);
        taken.insert(e.slot);
    }
    int slot = 0;
    // Takes the lowest free number: with 0, 1 and 3 taken the result is 2, so gaps left by
    // released slots are filled first.
    while (taken.contains(slot))
        ++slot;
    kept.append(stamped(slot, Entry::Reserved, name));
    // The slot counts only once the ledger is written; on failure the caller gets -1 and the old
    // ledger stands.
    return write(ledgerPath(archive), kept, error) ? slot : -1;
}

bool DesignSlots::adopt(const QString& archive, int slot, const QString& name, QString* error)
{
    const std::unique_ptr<Lock> lock = lockArchive(archive, error);
    QList<Entry> entries;
    if (!lock || !read(archive, &entries, error))
        return false;
    for (int i = 0; i < entries.size(); ++i) {
        const Entry& e = entries.at(i);
        if (e.slot != slot)
            continue;
        const bool ours = e.host == thisHost() && e.pid == QCoreApplication::applicationPid();
        // A slot can be taken over from a process that has ended, or again from this one, but not
        // from a running process and not once it is done.
        if (e.state == Entry::Done || (isRunning(e) && !ours)) {
            *error = QStringLiteral("%1: slot %2 is %3 by %4 on %5")
                         .arg(ledgerPath(archive))
                         .arg(slot)
                         .arg(e.state == Entry::Done ? QStringLiteral("done") : QStringLiteral("reserved"), e.name, e.host);
            return false;
        }
        entries.removeAt(i);
        break;
    }
    // Also reached when no line had this slot; it is then entered as a new reservation.
    entries.append(stamped(slot, Entry::Reserved, name));
    return write(ledgerPath(archive), entries, error);
}

bool DesignSlots::release(const QString& archive, int slot, QString* error)
{
    return settle(archive, slot, false, error);
}

bool DesignSlots::complete(const QString& archive, int slot, QString* error)
{
    return settle(archive, slot, true, error);
}
