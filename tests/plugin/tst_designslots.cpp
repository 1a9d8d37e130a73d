// The ledger of design slots beside an archive: runs take the lowest free slot, give it back
// when abandoned, and two processes at once never take the same one.
#include "DesignSlots.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

// Child mode: takes and completes count slots, printing each slot taken.
int takeSlots(const QString& archive, const QString& who, int count)
{
    // Each slot is settled as soon as it is taken, so the next pass has to find another one. The
    // slot is printed only after complete() succeeded; a failure ends the child with code 1 and
    // the reason on stderr.
    for (int i = 0; i < count; ++i) {
        QString error;
        const int slot = DesignSlots::reserve(archive, QStringLiteral("%1-%2").arg(who).arg(i), &error);
        if (slot < 0 || !DesignSlots::complete(archive, slot, &error)) {
            fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        printf("%d\n", slot);
    }
    return 0;
}

// Replaces the whole ledger, since opening with WriteOnly truncates. A short write counts as
// failure too.
bool writeLedger(const QString& archive, const QByteArray& content)
{
    QFile file(DesignSlots::ledgerPath(archive));
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Gives the id of a process of this machine that has ended, or -1 if none could be started;
// callers check that it is above 0. The id is read before waitForFinished(), after which
// processId() would be 0.
qint64 endedProcessId()
{
    QProcess ended;
    ended.start("sh", {"-c", "exit 0"});
    if (!ended.waitForStarted())
        return -1;
    const qint64 pid = ended.processId();
    ended.waitForFinished();
    return pid;
}

// Makes one line in the ledger's format. An empty host stands for this machine: ledgerLine(2,
// "reserved", 123, "gone") gives "2;reserved;t;", this host's name, then ";123;gone". The time is
// a plain "t", so the tests that use it also show that the field is not parsed as a date.
QByteArray ledgerLine(int slot, const char* state, qint64 pid, const char* name, const QByteArray& host = QByteArray())
{
    return QByteArray::number(slot) + ';' + state + ";t;" + (host.isEmpty() ? QSysInfo::machineHostName().toUtf8() : host) + ';'
        + QByteArray::number(pid) + ';' + name + '\n';
}

} // namespace

// The archive itself is never created in these tests: the ledger's place follows from the path
// alone, and an existing directory is all it needs.
class tst_DesignSlots : public QObject {
    Q_OBJECT

private slots:
    void init();
    void takesTheLowestFreeSlot();
    void abandonedRunsGiveTheirSlotBack();
    void slotsOfInterruptedRunsAreHeld();
    void resumedRunAdoptsItsSlot_data();
    void resumedRunAdoptsItsSlot();
    void twoProcessesNeverTakeTheSameSlot();
    void badLedgerIsRefused();

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _archive;
};

void tst_DesignSlots::init()
{
    // A new directory for each test means that each begins without a ledger, at slot 0.
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
    _archive = _dir->filePath("study.kvox");
}

void tst_DesignSlots::takesTheLowestFreeSlot()
{
    QString error;
    QCOMPARE(DesignSlots::reserve(_archive, "ann", &error), 0);
    QCOMPARE(DesignSlots::reserve(_archive, "bob", &error), 1);
    QVERIFY(DesignSlots::complete(_archive, 1, &error));
    // Slot 0 is reserved and slot 1 done; neither is free, so the third participant gets 2.
    QCOMPARE(DesignSlots::reserve(_archive, "cy", &error), 2);

    QList<DesignSlots::Entry> entries;
    QVERIFY2(DesignSlots::read(_archive, &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(0).name, QString("ann"));
    QCOMPARE(entries.at(0).state, DesignSlots::Entry::Reserved);
    QCOMPARE(entries.at(1).state, DesignSlots::Entry::Done);
    QCOMPARE(entries.at(1).pid, QCoreApplication::applicationPid());
    QCOMPARE(entries.at(1).host, QSysInfo::machineHostName());

    // Only the reserving process settles a slot, and only once.
    QVERIFY(!DesignSlots::complete(_archive, 1, &error));
    QVERIFY2(error.endsWith("slot 1 is not reserved by this program"), qPrintable(error));
    // Slot 7 has no entry, so there is nothing to give back.
    QVERIFY(!DesignSlots::release(_archive, 7, &error));

    // Names keep separators; line breaks cannot break the ledger.
    QCOMPARE(DesignSlots::reserve(_archive, "d;e\nf", &error), 3);
    // Cleared so that nothing of the earlier reading can take part in the check.
    entries.clear();
    QVERIFY(DesignSlots::read(_archive, &entries, &error));
    // The name is the last field of a line, so a separator in it does no harm. A line break would
    // start a new line and is stored as a blank.
    QCOMPARE(entries.last().name, QString("d;e f"));
}

void tst_DesignSlots::abandonedRunsGiveTheirSlotBack()
{
    QString error;
    QCOMPARE(DesignSlots::reserve(_archive, "ann", &error), 0);
    QCOMPARE(DesignSlots::reserve(_archive, "bob", &error), 1);
    // Slot 0 becomes free below slot 1, which is still held: the next run must fill the gap and
    // not take 2.
    QVERIFY(DesignSlots::release(_archive, 0, &error));
    QCOMPARE(DesignSlots::reserve(_archive, "cy", &error), 0);

    // A process of this machine that ended without settling, and one of another machine.
    const qint64 deadPid = endedProcessId();
    QVERIFY(deadPid > 0);
    QList<DesignSlots::Entry> entries;
    QVERIFY(DesignSlots::read(_archive, &entries, &error));
    QByteArray ledger = "#slot;state;time;host;pid;name\n";
    // These two entries keep this process's id and host, so they still count as held by a live
    // program.
    for (const DesignSlots::Entry& e : entries)
        ledger += ledgerLine(e.slot, "reserved", e.pid, e.name.toUtf8().constData(), e.host.toUtf8());
    ledger += ledgerLine(2, "reserved", deadPid, "gone");
    // Its process id says nothing on this machine, so a reservation from another host has to stay,
    // whether or not a process 1 runs here.
    ledger += ledgerLine(3, "reserved", 1, "away", "elsewhere.invalid");
    QVERIFY(writeLedger(_archive, ledger));

    // dee gets slot 2, whose holder has ended. eve passes over 3, held elsewhere, and gets 4.
    QCOMPARE(DesignSlots::reserve(_archive, "dee", &error), 2);
    QCOMPARE(DesignSlots::reserve(_archive, "eve", &error), 4);
    entries.clear();
    QVERIFY(DesignSlots::read(_archive, &entries, &error));
    QStringList names;
    for (const DesignSlots::Entry& e : entries)
        names << e.name;
    // The entries are in the order they were written, not by slot: bob has 1 and cy 0. The line of
    // "gone" was dropped, and the new ones are added at the end.
    QCOMPARE(names, (QStringList{"bob", "cy", "away", "dee", "eve"}));
}

void tst_DesignSlots::slotsOfInterruptedRunsAreHeld()
{
    // Two runs of programs that ended; the journal of the first is still there, to be resumed.
    const qint64 dead = endedProcessId();
    QVERIFY(dead > 0);
    QVERIFY(writeLedger(_archive, "#slot;state;time;host;pid;name\n" + ledgerLine(0, "reserved", dead, "ann")
                                      + ledgerLine(1, "reserved", dead, "bob")));
    QString error;
    // The set names slots that must stay held though their process has ended. So ann keeps 0,
    // while bob's slot 1, held by the same ended process but not in the set, is given to cy.
    QCOMPARE(DesignSlots::reserve(_archive, "cy", QSet<int>{0}, &error), 1);
    // Slot 0 is still held and slot 1 now belongs to this live process, which leaves 2.
    QCOMPARE(DesignSlots::reserve(_archive, "dee", QSet<int>{0}, &error), 2);
    QList<DesignSlots::Entry> entries;
    QVERIFY(DesignSlots::read(_archive, &entries, &error));
    QStringList names;
    for (const DesignSlots::Entry& e : entries)
        names << QStringLiteral("%1:%2").arg(e.name).arg(e.slot);
    QCOMPARE(names, (QStringList{"ann:0", "cy:1", "dee:2"}));
}

void tst_DesignSlots::resumedRunAdoptsItsSlot_data()
{
    QTest::addColumn<QByteArray>("entry"); // of slot 0, with PID for this program's own id, DEAD for an ended one
    QTest::addColumn<bool>("adopted");
    QTest::newRow("reserved by an ended program") << QByteArray("0;reserved;DEAD;ann") << true;
    QTest::newRow("reserved by this program") << QByteArray("0;reserved;PID;ann") << true;
    // An empty entry means that the ledger has no line for slot 0; adopting then has to make one.
    QTest::newRow("given back meanwhile") << QByteArray() << true;
    QTest::newRow("done") << QByteArray("0;done;DEAD;ann") << false;
    // Process 1 is running on any Unix system, so its reservation is that of a live program other
    // than this one.
    QTest::newRow("reserved by a live program") << QByteArray("0;reserved;1;init") << false;
    QTest::newRow("reserved on another machine") << QByteArray("0;reserved;OTHER;ann") << false;
}

void tst_DesignSlots::resumedRunAdoptsItsSlot()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, adopted);
    const qint64 dead = endedProcessId();
    QVERIFY(dead > 0);
    // Another slot's line comes first, so slot 0 has to be looked up by its number and not by its
    // place.
    QByteArray ledger = "#slot;state;time;host;pid;name\n" + ledgerLine(1, "reserved", dead, "bob");
    if (!entry.isEmpty()) {
        // The four parts are slot, state, whose process id to use, and name. A part that is none
        // of the three words is taken as the id itself, as with "1".
        const QList<QByteArray> f = entry.split(';');
        const QByteArray who = f[2];
        const qint64 pid = who == "DEAD" ? dead : who == "PID" ? QCoreApplication::applicationPid() : who == "OTHER" ? 7 : who.toLongLong();
        // For OTHER the id does not matter, as the foreign host alone decides; an empty host
        // becomes this machine's in ledgerLine().
        ledger += ledgerLine(f[0].toInt(), f[1].constData(), pid, f[3].constData(), who == "OTHER" ? "elsewhere.invalid" : "");
    }
    QVERIFY(writeLedger(_archive, ledger));
    QString error;
    QCOMPARE(DesignSlots::adopt(_archive, 0, "ann", &error), adopted);
    QList<DesignSlots::Entry> entries;
    QVERIFY(DesignSlots::read(_archive, &entries, &error));
    // Counting the lines of slot 0 shows that adopting replaces the old line and does not add a
    // second one.
    int ofSlot0 = 0;
    for (const DesignSlots::Entry& e : entries) {
        if (e.slot != 0)
            continue;
        ++ofSlot0;
        if (adopted) {
            QCOMPARE(e.state, DesignSlots::Entry::Reserved);
            QCOMPARE(e.pid, QCoreApplication::applicationPid());
            QCOMPARE(e.name, QString("ann"));
        }
    }
    // The count is 1 for each row above: a refused entry stays in place, and one given back is
    // made again. It would be 0 only for a missing entry whose adoption is refused.
    QCOMPARE(ofSlot0, entry.isEmpty() && !adopted ? 0 : 1);
    if (!adopted)
        QVERIFY2(error.contains("slot 0 is "), qPrintable(error));
    else // the run then completes it as its own
        QVERIFY(DesignSlots::complete(_archive, 0, &error));
}

void tst_DesignSlots::twoProcessesNeverTakeTheSameSlot()
{
    QProcess a, b;
    for (QProcess* p : {&a, &b}) {
        p->setProgram(QCoreApplication::applicationFilePath());
        p->setArguments({"--take", _archive, p == &a ? "a" : "b", "20"});
    }
    // Both run before either is waited for, so that they compete for the ledger.
    a.start();
    b.start();
    QVERIFY(a.waitForFinished(120000));
    QVERIFY(b.waitForFinished(120000));
    QCOMPARE(a.exitCode(), 0);
    QCOMPARE(b.exitCode(), 0);

    QSet<int> taken;
    for (QProcess* p : {&a, &b}) {
        const QList<QByteArray> lines = p->readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 20);
        int last = -1;
        for (const QByteArray& line : lines) {
            const int slot = line.toInt();
            // The slot before is done by now and cannot be free again, so the lowest free one lies
            // above it; -1 lets slot 0 pass.
            QVERIFY2(slot > last, "each process takes its slots in increasing order");
            last = slot;
            taken.insert(slot);
        }
    }
    // 40 distinct slots from 0 to 39: none taken twice, none left out.
    QCOMPARE(taken.size(), 40);
    // With 40 different slots and 39 as the highest, the range from 0 has no gap.
    QCOMPARE(*std::max_element(taken.begin(), taken.end()), 39);

    QList<DesignSlots::Entry> entries;
    QString error;
    QVERIFY(DesignSlots::read(_archive, &entries, &error));
    QCOMPARE(entries.size(), 40);
    for (const DesignSlots::Entry& e : entries)
        QCOMPARE(e.state, DesignSlots::Entry::Done);
}

void tst_DesignSlots::badLedgerIsRefused()
{
    QVERIFY(writeLedger(_archive, "#slot;state;time;host;pid;name\n0;done;t;h;1;ann\n1;lost;t;h;1;bob\n"));
    QString error;
    // With a ledger it cannot read, reserve() gives -1 and takes no slot, since any number could
    // already be in use.
    QCOMPARE(DesignSlots::reserve(_archive, "cy", &error), -1);
    QVERIFY2(error.endsWith("study.kvox.slots:3: not a line of a slot ledger (slot;state;time;host;pid;name)"), qPrintable(error));

    // A lock file that cannot be made.
    QCOMPARE(DesignSlots::reserve(_dir->filePath("missing/study.kvox"), "cy", &error), -1);
    // The directory "missing" does not exist, so the attempt fails at the lock file, before the
    // ledger is looked at; the message names that file.
    QVERIFY2(error.contains("missing/study.kvox.slots.lock"), qPrintable(error));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Child mode comes before QTest, which would refuse these arguments. No widgets are used, so a
    // QCoreApplication is enough.
    if (argc == 5 && qstrcmp(argv[1], "--take") == 0)
        return takeSlots(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]));
    tst_DesignSlots test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_designslots.moc"
