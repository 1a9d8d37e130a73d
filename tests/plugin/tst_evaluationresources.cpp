/*
 * Compares the resources compiled into the program under one ":/" prefix with the files committed
 * in the source tree: which entries exist, how each is stored, and whether reading gives the same
 * bytes. The tests share the path constants and a read helper that yields an empty array when a
 * file cannot be opened, so a comparison of two reads needs proof that one of them holds
 * something. The last test takes the resources out of Qt's resource system and must put them back
 * before it ends.
 */
#include <QDirIterator>
#include <QImage>
#include <QLibrary>
#include <QResource>
#include <QtEndian>
#include <QtTest>

// Declared at global scope, where rcc defines them; a declaration inside a namespace would name
// another function and fail to link.
int qInitResources_EvaluationPerspective();
int qCleanupResources_EvaluationPerspective();

namespace {

// ROOT stays above the two paths built from it: these are initialised at run time, from top to
// bottom.
const QString ROOT = QStringLiteral(":/korvo/evaluationperspective/");
const QString SCHEMA = ROOT + QStringLiteral("xml/evaluation.xsd");
const QString EXAMPLE = ROOT + QStringLiteral("xml/example.xml");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The macro must expand to a string literal, because it is joined to "/resources/" by the
// preprocessor's literal concatenation.
QByteArray committed(const char* relative)
{
    return readAll(QStringLiteral(KORVO_SOURCE_DIR "/resources/") + QLatin1String(relative));
}

} // namespace

class TestEvaluationResources : public QObject {
    Q_OBJECT

private slots:
    void entries();
    void schemaIsStoredCompressedAndReadPlain();
    void exampleIsTheCommittedFile();
    void icons_data();
    void icons();
    void registration();
};

void TestEvaluationResources::entries()
{
    QStringList found;
    QDirIterator it(ROOT, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    // The iterator promises no order, so the list is sorted, and the expected paths stand in
    // sorted order too.
    found.sort();
    QCOMPARE(found, QStringList({ROOT + "icons/icons/analyze.png", ROOT + "icons/icons/apply.png",
                                 ROOT + "icons/icons/configure.png", ROOT + "icons/icons/evaluate.png",
                                 ROOT + "qm/eval.qm", SCHEMA, EXAMPLE}));
    QCOMPARE(QResource(ROOT + "qm/eval.qm").compressionAlgorithm(), QResource::NoCompression);
}

void TestEvaluationResources::schemaIsStoredCompressedAndReadPlain()
{
    const QByteArray plain = committed("xml/evaluation.xsd");
    // Guards the next comparison: with the committed file unreadable, two empty arrays would count
    // as equal.
    QVERIFY(plain.startsWith("<?xml"));
    QCOMPARE(readAll(SCHEMA), plain);

    // Stored as zlib data preceded by the plain length, big-endian.
    QResource resource(SCHEMA);
    QCOMPARE(resource.compressionAlgorithm(), QResource::ZlibCompression);
    QVERIFY(resource.size() < plain.size());
    QCOMPARE(qFromBigEndian<quint32>(resource.data()), quint32(plain.size()));
    // qUncompress() expects just that four-byte length in front, so the stored bytes go to it
    // unchanged.
    QCOMPARE(qUncompress(resource.data(), int(resource.size())), plain);
}

void TestEvaluationResources::exampleIsTheCommittedFile()
{
    const QByteArray example = readAll(EXAMPLE);
    QCOMPARE(example, committed("xml/example.xml"));
    QCOMPARE(QResource(EXAMPLE).compressionAlgorithm(), QResource::NoCompression);
    QCOMPARE(example.count('\n'), 94);
    QVERIFY(example.endsWith("</evaluation>\n"));
    // Text turned to CRLF line ends would still hold 94 '\n', hence the separate look for '\r'.
    QVERIFY(!example.contains('\r'));
    QVERIFY(!example.contains('\t'));
    QVERIFY(example.startsWith("<?xml version='1.0' encoding='ISO-8859-1' standalone='yes' ?>\n<!DOCTYPE evaluation>\n"));
}

void TestEvaluationResources::icons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::newRow("configure") << "configure.png" << 128;
    QTest::newRow("evaluate") << "evaluate.png" << 128;
    QTest::newRow("analyze") << "analyze.png" << 128;
    QTest::newRow("apply") << "apply.png" << 100;
}

void TestEvaluationResources::icons()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    const QString path = ROOT + "icons/icons/" + name;
    QCOMPARE(QResource(path).compressionAlgorithm(), QResource::NoCompression);
    const QImage image(path, "PNG");
    QCOMPARE(image.size(), QSize(size, size));
    QVERIFY(image.hasAlphaChannel());
    // Something drawn, on a transparent ground.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(readAll(path), committed(qPrintable("icons/icons/" + name)));
}

void TestEvaluationResources::registration()
{
    QVERIFY(QFile::exists(SCHEMA)); // registered before main()
    QCOMPARE(qCleanupResources_EvaluationPerspective(), 1);
    QVERIFY(!QFile::exists(SCHEMA));
    QVERIFY(!QFile::exists(EXAMPLE));
    // Both functions return 1; registering again is what makes the paths readable once more.
    QCOMPARE(qInitResources_EvaluationPerspective(), 1);
    QVERIFY(QFile::exists(SCHEMA));
    QCOMPARE(readAll(SCHEMA), committed("xml/evaluation.xsd"));
}

QTEST_MAIN(TestEvaluationResources)
#include "tst_evaluationresources.moc"
