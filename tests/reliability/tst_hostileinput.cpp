// Every item of the hostile-input corpus (tests/data/hostile, described in its MANIFEST) goes
// through the program's own way in, in a child process: an archive is opened as korvo opens
// one, an XML document is put into a valid study that the evaluation perspective then loads.
// Each must be refused with its message (or read without fetching what it points to), write
// nothing outside the working folder, and never reach the loopback HTTP server.
#include "ReliabilityTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ReliabilityTest;

namespace {

const QString Corpus = QStringLiteral(KORVO_SOURCE_DIR "/tests/data/hostile");
// Where the escaping entries of the corpus aim.
const QString Planted = QStringLiteral("/tmp/korvo-hostile-planted");

} // namespace

class HostileInputTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LoopbackServer> _server;
    int _sentinels = 0;

    // The connections the children made: all counted once a connection of our own is.
    int settledConnections()
    {
        const int before = _server->connections.load();
        QTcpSocket sentinel;
        sentinel.connectToHost(QHostAddress::LocalHost, _server->port());
        if (!sentinel.waitForConnected(5000))
            return -1;
        QDeadlineTimer deadline(5000);
        while (_server->connections.load() <= before && !deadline.hasExpired())
            QTest::qWait(5);
        sentinel.abort();
        ++_sentinels;
        return _server->connections.load() > before ? _server->connections.load() - _sentinels : -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(QStringLiteral(KORVO_RELIABILITY_HELPER)).isExecutable(), KORVO_RELIABILITY_HELPER);
        _server.reset(new LoopbackServer);
        QVERIFY(_server->port() != 0);
        QFile::remove(Planted);
    }

    void refusedThroughTheProgram_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("expected");
        const QList<QByteArray> lines = readFile(Corpus + QStringLiteral("/MANIFEST")).split('\n');
        for (const QByteArray& line : lines) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() != 3 && fields.size() != 4)
                continue;
            // The study loads in French: the message says it as the French column has it.
            QTest::newRow(fields[0].constData()) << QString::fromUtf8(fields[0]) << QString::fromUtf8(fields[1])
                                                 << QString::fromUtf8(fields.value(3, fields[2]));
        }
        QVERIFY2(lines.size() > 30, "the corpus manifest is missing or short");
    }
    void refusedThroughTheProgram()
    {
        QFETCH(QString, file);
        QFETCH(QString, place);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        const QString input = dir.filePath(QStringLiteral("input"));
        QVERIFY(QDir().mkpath(tmp) && QDir().mkpath(input));
        const int connectionsBefore = settledConnections();
        QVERIFY(connectionsBefore >= 0);

        const QString archive = input + QStringLiteral("/study.kvox");
        if (place == QLatin1String("archive")) {
            QByteArray data = readFile(Corpus + QLatin1Char('/') + file);
            QVERIFY(!data.isEmpty());
            if (file.endsWith(QLatin1String(".gz")))
                data = gunzip(data);
            QVERIFY(writeFile(archive, data));
        } else {
            const QStringList parts = place.split(QLatin1Char('+'));
            const QString target = parts.first() == QLatin1String("view") ? QStringLiteral("/views/0/view.xml")
                                                                          : QStringLiteral("/evaluation.xml");
            QStringList make{QStringLiteral("make-study"), archive, QStringLiteral("--results"), QStringLiteral("0"),
                             QStringLiteral("--port"), QString::number(_server->port()), QStringLiteral("--put"),
                             target + QLatin1Char('=') + Corpus + QLatin1Char('/') + file};
            for (const QString& companion : parts.mid(1))
                make << QStringLiteral("--put") << QLatin1Char('/') + companion + QLatin1Char('=') + Corpus + QStringLiteral("/xml/") + companion;
            const HelperRun made = runHelper(make, tmp);
            QVERIFY2(made.status == 0, qPrintable(made.text()));
        }
        const QStringList inputBefore = treeOf(input);

        const HelperRun run = runHelper({QStringLiteral("open"), archive}, tmp);
        const QStringList messages = run.messages();
        if (place == QLatin1String("archive")) {
            QVERIFY2(run.status == 3, qPrintable(run.text()));
            QVERIFY2(run.value(QStringLiteral("refused")).contains(expected), qPrintable(run.text()));
        } else if (place.startsWith(QLatin1String("view"))) {
            // A view that cannot be read ends the study, as the perspective does for any such view.
            QVERIFY2(run.status == 1, qPrintable(run.text()));
            QCOMPARE(messages.size(), 1);
            QVERIFY2(messages.first().contains(expected), qPrintable(run.text()));
        } else if (expected == QLatin1String("accepted")) {
            QVERIFY2(run.has(QStringLiteral("evaluation valid")), qPrintable(run.text()));
            QVERIFY2(messages.isEmpty(), qPrintable(run.text()));
        } else {
            QVERIFY2(run.has(QStringLiteral("evaluation invalid")), qPrintable(run.text()));
            QCOMPARE(messages.size(), 1);
            // Titled as the perspective, naming the study's entry (not the working folder).
            QVERIFY2(messages.first().startsWith(QStringLiteral("Evaluation\tProblem with /evaluation.xml")),
                     qPrintable(messages.first()));
            QVERIFY2(!messages.first().contains(QLatin1String("korvo-project-")), qPrintable(messages.first()));
            QVERIFY2(messages.first().contains(expected), qPrintable(messages.first()));
        }

        // Nothing was fetched, nothing landed outside: the input folder is as it was, and the
        // temporary folder holds working folders at most.
        QCOMPARE(settledConnections(), connectionsBefore);
        QVERIFY(!QFileInfo::exists(Planted));
        QCOMPARE(treeOf(input), inputBefore);
        for (const QString& name : treeOf(tmp)) {
            QVERIFY2(name.startsWith(QLatin1String("korvo-project-")) || name.startsWith(QLatin1String("runtime-")),
                     qPrintable(name));
            QVERIFY2(!name.contains(QLatin1String("korvo-hostile-planted")), qPrintable(name));
        }
        if (place == QLatin1String("archive"))
            QCOMPARE(QDir(tmp).entryList(QStringList{QStringLiteral("korvo-project-*")}, QDir::Dirs), QStringList());
    }
};

QTEST_GUILESS_MAIN(HostileInputTest)
#include "tst_hostileinput.moc"
