/*
 * Checks that a file mapped into memory stays readable when the file behind it is cut short, and
 * that the mapping notices a change of size. The tests write files of 'a' bytes to a temporary
 * directory of their own, map them through the open file's descriptor, and then read, cut or
 * extend them. The last test forks, because the outcome it wants is the death of the process that
 * reads.
 */
#include "MappedFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kvo;

namespace {

constexpr qint64 FILE_SIZE = 64 << 10;

// Gives an empty path when the write fails; the caller's open then fails too and stops the test.
QString writeFile(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(int(FILE_SIZE), 'a')) != FILE_SIZE)
        return QString();
    return path;
}

} // namespace

class tst_MappedFile : public QObject {
    Q_OBJECT
private slots:
    void wholeFileReadsAsWritten()
    {
        QTemporaryDir dir;
        QFile file(writeFile(dir, "whole"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const MappedFile mapped(file.handle(), std::size_t(FILE_SIZE));
        QVERIFY(mapped.isMapped());
        QCOMPARE(QByteArray(mapped.data(), int(mapped.size())), QByteArray(int(FILE_SIZE), 'a'));
        QVERIFY(!mapped.changed());
    }

    // Another program cuts the file short while it is mapped: what it no longer has reads as
    // zeros (without the guard the read ends the process with SIGBUS), what it kept as before.
    void fileCutShortReadsAsZeros_data()
    {
        QTest::addColumn<qint64>("kept");
        QTest::newRow("to nothing") << qint64(0);
        QTest::newRow("to one page") << qint64(4096);
        // With 4096-byte pages the cut falls inside the second page, whose rest up to byte 8191
        // reads as zeros without a fault; the pages after it do fault.
        QTest::newRow("in the middle of a page") << qint64(5000);
    }
    void fileCutShortReadsAsZeros()
    {
        QFETCH(qint64, kept);
        QTemporaryDir dir;
        QFile file(writeFile(dir, "cut"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        const MappedFile mapped(file.handle(), std::size_t(FILE_SIZE));
        QVERIFY(mapped.isMapped());
        QVERIFY(file.resize(kept));
        // volatile makes the compiler carry out each read, so the mapping is really touched.
        const volatile char* data = mapped.data();
        QCOMPARE(data[40000], '\0');
        QCOMPARE(data[FILE_SIZE - 1], '\0');
        if (kept > 0)
            QCOMPARE(data[kept - 1], 'a');
        QVERIFY(mapped.changed());
    }

    void fileGrownIsChanged()
    {
        QTemporaryDir dir;
        QFile file(writeFile(dir, "grown"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        const MappedFile mapped(file.handle(), std::size_t(FILE_SIZE));
        QVERIFY(!mapped.changed());
        // Without the flush the four bytes could still sit in QFile's buffer and the file would
        // keep its old size.
        QVERIFY(file.seek(FILE_SIZE) && file.write("more") == 4 && file.flush());
        QVERIFY(mapped.changed());
    }

    // The guard only covers its own mappings: a fault anywhere else still ends the process, by
    // the handler that was there before (here the test library's, which aborts).
    void otherFaultsStillEndTheProcess()
    {
        QTemporaryDir dir;
        QFile guarded(writeFile(dir, "guarded"));
        QFile plain(writeFile(dir, "plain"));
        QVERIFY(guarded.open(QIODevice::ReadOnly) && plain.open(QIODevice::ReadWrite));
        enum { ReadOn = 100, NotSetUp = 101 };
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const MappedFile mapped(guarded.handle(), std::size_t(FILE_SIZE));
            void* other = mmap(nullptr, std::size_t(FILE_SIZE), PROT_READ, MAP_SHARED, plain.handle(), 0);
            if (!mapped.isMapped() || other == MAP_FAILED || ftruncate(plain.handle(), 0) != 0)
                _exit(NotSetUp);
            [[maybe_unused]] const char byte = static_cast<const volatile char*>(other)[40000];
            // _exit skips destructors, so the child leaves alone the temporary directory its
            // parent still uses.
            _exit(ReadOn);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        // Death by a signal leaves WIFEXITED false, which passes this check and the next.
        QVERIFY(!WIFEXITED(status) || WEXITSTATUS(status) != NotSetUp);
        QVERIFY2(!WIFEXITED(status) || WEXITSTATUS(status) != ReadOn, "the fault was ignored");
    }
};

QTEST_GUILESS_MAIN(tst_MappedFile)
#include "tst_mappedfile.moc"
