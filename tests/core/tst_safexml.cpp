/*
 * Checks that XML is refused when its entities, default attributes or nesting would make it grow
 * too far, or when it needs entities defined elsewhere, and that accepted documents keep their
 * text and white space. The refusal, acceptance and nesting tests put each data row through both
 * SafeXml::check, which only judges, and SafeXml::readDocument, which also fills a QDomDocument.
 * The schema tests count connections to a local HTTP server to show that a refusing network
 * manager keeps other documents from being fetched, with a plain manager as the control.
 */
#include "ModelTestSupport.h"
#include "SafeXml.h"

#include <QBuffer>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QXmlSchema>
#include <QXmlSchemaValidator>
#include <QtTest>

#include <memory>

using namespace ModelTest;

namespace {

// Reserves the full size first, so the 100,000 appends of the deepest nesting row do not
// reallocate again and again.
QByteArray repeated(const QByteArray& piece, int times)
{
    QByteArray out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// At 4000 characters it stays under the limit of 4096 for one entity, so only the sum over many
// references is too much: 262 of them make 1048000 characters, 263 make 1052000, past the 1048576
// for a document.
const QByteArray BIG_ENTITY = "<!ENTITY e \"" + QByteArray(4000, 'A') + "\">";

// Schema documents whose one use of another document is the URL given.
QByteArray schemaIncluding(const QString& url)
{
    return QStringLiteral("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                          "<xs:include schemaLocation=\"%1\"/>"
                          "<xs:element name=\"root\" type=\"xs:string\"/></xs:schema>")
        .arg(url)
        .toUtf8();
}

// The bearer plug-ins mapped into this process so far.
QStringList loadedBearerPlugins()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    // The failure is returned as an entry, so comparing with an empty list fails instead of
    // passing unnoticed.
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no /proc/self/maps)")};
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // The path is the tail of the line from its first slash. One library is mapped in several
        // pieces, each with a line of its own, hence the check for duplicates below.
        const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
        if (line.contains("/bearer/") && !found.contains(path))
            found << path;
    }
    return found;
}

// A library path without a bearer directory gives an empty listing and so counts as having none.
bool bearerPluginsInstalled()
{
    for (const QString& path : QCoreApplication::libraryPaths()) {
        if (!QDir(path + QStringLiteral("/bearer")).entryList(QDir::Files).isEmpty())
            return true;
    }
    return false;
}

// Refers to no other document, so a connection made while it is in use has to come from something
// else, such as a hint in the instance.
const QByteArray PLAIN_SCHEMA = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                "<xs:element name=\"root\" type=\"xs:string\"/></xs:schema>";

} // namespace

// Qt Test runs the slots in the order they are declared, which the first one relies on. A slot
// ending in _data is not a test itself: it supplies the rows for the slot of the same name.
class TestSafeXml : public QObject {
    Q_OBJECT

private slots:
    // First: only the process's first network access manager decides what the stack loads.
    void networkStackLoadsNoPlugins();
    void refused_data();
    void refused();
    void accepted_data();
    void accepted();
    void readsSavedView();
    void readsFromDevice();
    void keepsWhiteSpace_data();
    void keepsWhiteSpace();
    void nesting_data();
    void nesting();

    void schemaIncludeNotFetched_data();
    void schemaIncludeNotFetched();
    void schemaLocationHintNotFetched();
};

void TestSafeXml::networkStackLoadsNoPlugins()
{
    if (!bearerPluginsInstalled())
        QSKIP("no bearer plug-ins are installed: nothing could load them");
    // Plug-ins mapped before any manager exists would make the same comparison after the block say
    // nothing about the managers.
    QCOMPARE(loadedBearerPlugins(), QStringList());
    const QStringList paths = QCoreApplication::libraryPaths();
    {
        // Has to be constructed before the plain manager, which then finds the question of
        // plug-ins already settled.
        SafeXml::RefusingNetworkAccessManager refusing;
        // What QXmlSchema makes for itself before it is given ours.
        QNetworkAccessManager plain;
        QXmlSchema schema;
        schema.setNetworkAccessManager(&refusing);
        QVERIFY(schema.load(PLAIN_SCHEMA));
        // Schema loading and validation must still work with the refusing manager, as neither
        // document here refers to another.
        QVERIFY(QXmlSchemaValidator(schema).validate(QByteArray("<root>x</root>")));
    }
    QCOMPARE(loadedBearerPlugins(), QStringList());
    QCOMPARE(QCoreApplication::libraryPaths(), paths);
}

void TestSafeXml::refused_data()
{
    QTest::addColumn<QByteArray>("document");
    // A fragment that the refusal's message must contain, so a row also fails when its document is
    // refused for a different reason.
    QTest::addColumn<QString>("reason");

    QTest::newRow("billion laughs") << entityBomb("<evaluation>&lol9;</evaluation>") << "expands to more than 4096";
    // About 64 KB of input would become 20000 times 4000, or 80 million characters.
    QTest::newRow("one big entity, many references")
        << "<!DOCTYPE r [" + BIG_ENTITY + "]><r>" + repeated("&e;", 20000) + "</r>"
        << "entity references expand to more than 1048576";
    QTest::newRow("many references in an attribute")
        << "<!DOCTYPE r [" + BIG_ENTITY + "]><r a=\"" + repeated("&e;", 20000) + "\"/>" << "entity references expand";
    // Each use expands to a comment, which adds nothing to the document's text, yet the expansion
    // has to be counted all the same.
    QTest::newRow("parameter entity used many times")
        << "<!DOCTYPE r [<!ENTITY % p \"<!-- " + QByteArray(4000, 'A') + " -->\">" + repeated("%p;", 20000) + "]><r/>"
        << "entity references expand";
    // "&#38;" is a character reference to "&", so once %p; is expanded it declares big as ten
    // references to e, 40000 characters. The declaration of big cannot be found by looking at the
    // document's own text alone.
    QTest::newRow("parameter entity declaring a big one")
        << "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY big '" + repeated("&#38;e;", 10) + "'>\">" + BIG_ENTITY
               + "%p;]><r>&big;</r>"
        << "The entity \"big\" expands to more than 4096";
    // The value of f turns into 300 real references to e only after its character references are
    // resolved, so searching the raw text for "&e;" would miss them.
    QTest::newRow("references hidden in character references")
        << "<!DOCTYPE r [" + BIG_ENTITY + "<!ENTITY f \"" + repeated("&#38;e;", 300) + "\">]><r>&f;</r>"
        << "The entity \"f\" expands to more than 4096";
    // The loop takes two steps, a to b and back to a, so comparing an entity's value with its own
    // name would not find it.
    QTest::newRow("entity referring to itself")
        << QByteArray("<!DOCTYPE r [<!ENTITY a \"x&b;\"><!ENTITY b \"&a;\">]><r>&a;</r>") << "refers to itself";
    // The document with one big entity again, in two-byte characters: the limits have to apply to
    // the decoded text, since the bytes of "&e;" no longer stand side by side.
    QTest::newRow("UTF-16")
        << QTextCodec::codecForName("UTF-16")->fromUnicode(
               QString::fromLatin1("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE r [" + BIG_ENTITY + "]><r>"
                                   + repeated("&e;", 20000) + "</r>"))
        << "entity references expand";
    // The three bytes of the mark stand before the XML declaration and must not keep the entities
    // from being counted.
    QTest::newRow("UTF-8 with byte order mark")
        << "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE r [" + BIG_ENTITY + "]><r>" + repeated("&e;", 20000) + "</r>"
        << "entity references expand";
    // Uses no entity at all: the parser gives every x the default value of d, so 20000 elements of
    // 60000 characters make 1.2 billion from about 140 KB of input.
    QTest::newRow("default attribute copied into every element")
        << "<!DOCTYPE r [<!ATTLIST x d CDATA \"" + QByteArray(60000, 'A') + "\">]><r>" + repeated("<x/>", 20000) + "</r>"
        << "The document expands to more than";
    QTest::newRow("not well-formed") << QByteArray("<r><a></r>") << "not well-formed XML (line 1, column";
    QTest::newRow("undeclared entity") << QByteArray("<r>&nothing;</r>") << "not well-formed";
    // Never fetched, so the text would silently lose what they stand for.
    QTest::newRow("external entity")
        << QByteArray("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r>a&x;b</r>")
        << "uses the entity \"x\", which is not defined in the document itself";
    QTest::newRow("external parameter entity")
        << QByteArray("<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/p.dtd\">%p;]><r/>") << "uses the entity \"p\"";
    QTest::newRow("entity of an external DTD")
        << QByteArray("<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\"><r>a&x;b</r>") << "uses the entity \"x\"";
    QTest::newRow("empty") << QByteArray() << "not well-formed";
    QTest::newRow("unknown encoding")
        << QByteArray("<?xml version=\"1.0\" encoding=\"no-such-codec\"?><!DOCTYPE r [<!ENTITY a \"b\">]><r>&a;</r>")
        << "unsupported";
}

void TestSafeXml::refused()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, reason);
    SafeXml::Refusal refusal;
    QVERIFY(!SafeXml::check(document, &refusal));
    QVERIFY2(refusal.reason.contains(reason), qPrintable(refusal.reason));

    // Filled beforehand, so that a null document afterwards proves readDocument cleared it and did
    // not just leave it untouched.
    QDomDocument dom;
    dom.setContent(QByteArray("<left/>"));
    QVERIFY(!SafeXml::readDocument(document, &dom));
    QVERIFY(dom.isNull());
}

void TestSafeXml::accepted_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("text"); // of the root element

    // The predefined entities and character references work without a DTD: decimal 65 is "A" and
    // hexadecimal 42 is "B".
    QTest::newRow("no DTD") << QByteArray("<?xml version='1.0'?>\n<r>a &amp; b &lt; &#65;&#x42;</r>") << "a & b < AB";
    QTest::newRow("DTD without subset") << QByteArray("<!DOCTYPE r>\n<r>x</r>") << "x";
    QTest::newRow("a few entities")
        << QByteArray("<!DOCTYPE r [<!ENTITY co \"Acme\"><!ENTITY full \"&co; Inc.\">]><r a=\"&full;\">&full; &co;</r>")
        << "Acme Inc. Acme";
    // Comes to only 20000 characters, so a large number of references is no reason for refusal by
    // itself.
    QTest::newRow("many small references")
        << "<!DOCTYPE r [<!ENTITY co \"Acme\">]><r>" + repeated("&co;", 5000) + "</r>" << QString(repeated("Acme", 5000));
    // Each entity refers to the next, 2000 steps from e0 to e2000, yet the text is three
    // characters long. Length of the chain alone must not lead to a refusal, nor be mistaken for a
    // loop.
    QTest::newRow("long chain") << [] {
        QByteArray dtd;
        for (int i = 0; i < 2000; ++i)
            dtd += "<!ENTITY e" + QByteArray::number(i) + " \"&e" + QByteArray::number(i + 1) + ";\">";
        return "<!DOCTYPE r [" + dtd + "<!ENTITY e2000 \"end\">]><r>&e0;</r>";
    }() << "end";
    // The first "]>" stands in a comment and the second in a quoted default, so neither ends the
    // subset. If the commented declaration counted, the text would be "x", because the first
    // declaration of an entity wins.
    QTest::newRow("markup in comments and quotes")
        << QByteArray("<!DOCTYPE r [<!-- <!ENTITY e \"x\"> ]> --><!ATTLIST r t CDATA \"]>\"><!ENTITY e \"ok\">]><r>&e;</r>")
        << "ok";
}

void TestSafeXml::accepted()
{
    QFETCH(QByteArray, document);
    SafeXml::Refusal refusal;
    QVERIFY2(SafeXml::check(document, &refusal), qPrintable(refusal.reason));
    QDomDocument dom;
    QVERIFY(SafeXml::readDocument(document, &dom, &refusal));
    QTEST(dom.documentElement().text(), "text");
}

void TestSafeXml::readsSavedView()
{
    const QByteArray view = "<?xml version=\"1.0\"?>\n<view name=\"NodeLinkDiagram\" root=\"graph0\" id=\"3\">"
                            "<data>{\"showLabels\": true, \"zoom\": 1.5}</data></view>\n";
    QDomDocument dom;
    QVERIFY(SafeXml::readDocument(view, &dom));
    const QDomElement root = dom.documentElement();
    QCOMPARE(root.tagName(), QString("view"));
    QCOMPARE(root.attribute("name"), QString("NodeLinkDiagram"));
    QCOMPARE(root.attribute("root"), QString("graph0"));
    QCOMPARE(root.attribute("id"), QString("3"));
    QCOMPARE(root.firstChildElement("data").text(), QString("{\"showLabels\": true, \"zoom\": 1.5}"));
}

void TestSafeXml::readsFromDevice()
{
    QByteArray bytes = "<view name=\"v\"/>";
    QBuffer buffer(&bytes);
    QDomDocument dom;
    SafeXml::Refusal refusal;
    QVERIFY(!SafeXml::readDocument(&buffer, &dom, &refusal)); // not open
    QVERIFY(refusal.reason.startsWith("The document cannot be read"));
    // A null device has to be answered with false, just like one that is not open.
    QVERIFY(!SafeXml::readDocument(static_cast<QIODevice*>(nullptr), &dom, &refusal));

    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(SafeXml::readDocument(&buffer, &dom, &refusal));
    QCOMPARE(dom.documentElement().attribute("name"), QString("v"));
}

// QDomDocument::setContent by default drops text made only of white space; these rows pin down
// that readDocument keeps it, and that other text is not altered on the way.
void TestSafeXml::keepsWhiteSpace_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("text"); // of the first element named "a"
    QTest::addColumn<QString>("rootText");

    QTest::newRow("one blank") << QByteArray("<r><a> </a></r>") << " " << " ";
    QTest::newRow("blanks, tab and line break") << QByteArray("<r><a> \t\n </a></r>") << " \t\n " << " \t\n ";
    QTest::newRow("CDATA of blanks") << QByteArray("<r><a><![CDATA[  ]]></a></r>") << "  " << "  ";
    QTest::newRow("blank then CDATA of blanks") << QByteArray("<r><a> <![CDATA[ ]]> </a></r>") << "   " << "   ";
    QTest::newRow("character reference to a blank") << QByteArray("<r><a>&#32;</a></r>") << " " << " ";
    // The bytes C2 A0 are U+00A0, which XML does not count as white space although QChar::isSpace
    // does.
    QTest::newRow("no-break space") << QByteArray("<r><a>\xC2\xA0</a></r>") << QString(QChar(0xA0)) << QString(QChar(0xA0));
    QTest::newRow("text around blanks untouched") << QByteArray("<r><a>  x  </a></r>") << "  x  " << "  x  ";
    // The root's text joins everything below it in order: "\n ", "1", " ", "x y" and "\n".
    QTest::newRow("blank between elements")
        << QByteArray("<r>\n <b>1</b> <a><c>x</c> <c>y</c></a>\n</r>") << "x y" << "\n 1 x y\n";
    // The comment and the instruction add no text but split the white space into three separate
    // blanks, each of which must survive.
    QTest::newRow("blank beside a comment and an instruction")
        << QByteArray("<r><a> <!--c--> <?p i?> </a></r>") << "   " << "   ";
    QTest::newRow("empty element") << QByteArray("<r><a></a></r>") << "" << "";
    QTest::newRow("CDATA with text") << QByteArray("<r><a><![CDATA[<b>]]></a></r>") << "<b>" << "<b>";
    QTest::newRow("text, CDATA and text") << QByteArray("<r><a>x <![CDATA[<y>]]> z</a></r>") << "x <y> z" << "x <y> z";
    QTest::newRow("text then CDATA of blanks") << QByteArray("<r><a>x<![CDATA[ ]]></a></r>") << "x " << "x ";
    QTest::newRow("CDATA beside an element")
        << QByteArray("<r><a><![CDATA[1]]><c/> <![CDATA[2]]></a></r>") << "1 2" << "1 2";
}

void TestSafeXml::keepsWhiteSpace()
{
    QFETCH(QByteArray, document);
    QDomDocument dom;
    SafeXml::Refusal refusal;
    QVERIFY2(SafeXml::readDocument(document, &dom, &refusal), qPrintable(refusal.reason));
    QTEST(dom.documentElement().firstChildElement("a").text(), "text");
    QTEST(dom.documentElement().text(), "rootText");
    // Line numbers of the elements stay those of the text.
    QCOMPARE(dom.documentElement().lineNumber(), 1);
}

void TestSafeXml::nesting_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("accepted");
    // Taken from the default limits, so the rows stay on either side of the boundary if that
    // number changes.
    const int limit = SafeXml::Limits().maxDepth;
    QTest::newRow("at the limit") << limit << true;
    QTest::newRow("one past the limit") << limit + 1 << false;
    QTest::newRow("100,000 deep") << 100000 << false;
}

void TestSafeXml::nesting()
{
    QFETCH(int, depth);
    QFETCH(bool, accepted);
    // One element a line, so the refusal's line is the first element too deep.
    const QByteArray document = repeated("<e>\n", depth) + repeated("</e>", depth);
    SafeXml::Refusal refusal;
    QCOMPARE(SafeXml::check(document, &refusal), accepted);
    QDomDocument dom;
    // No refusal is passed here, so the one examined below is still the one from check.
    QCOMPARE(SafeXml::readDocument(document, &dom), accepted);
    if (accepted)
        return;
    const int limit = SafeXml::Limits().maxDepth;
    // Element n stands on line n, so even the row 100,000 deep must name line limit + 1: the first
    // element too deep, not the deepest.
    QCOMPARE(refusal.line, qint64(limit + 1));
    QCOMPARE(refusal.reason, QStringLiteral("The document nests elements more than %1 deep (line %2).").arg(limit).arg(limit + 1));
    QVERIFY(dom.isNull());

    // With a limit of 2, a is at depth 1, b at 2 and c at 3, which is one too many.
    SafeXml::Limits shallow;
    shallow.maxDepth = 2;
    QVERIFY(!SafeXml::check("<a><b><c/></b></a>", &refusal, shallow));
    QVERIFY(refusal.reason.contains("more than 2 deep"));
    QVERIFY2(SafeXml::check("<a><b/><b/></a>", &refusal, shallow), qPrintable(refusal.reason)); // siblings do not add up
}

void TestSafeXml::schemaIncludeNotFetched_data()
{
    QTest::addColumn<bool>("guarded");
    // Shows that the include is really followed without the guard; otherwise zero connections in
    // the other row would prove nothing.
    QTest::newRow("plain manager (control)") << false;
    QTest::newRow("refusing manager") << true;
}

void TestSafeXml::schemaIncludeNotFetched()
{
    QFETCH(bool, guarded);
    LoopbackHttpServer server;
    QTemporaryDir dir;
    const QString part = dir.filePath("part.xsd");
    QVERIFY(writeFile(part, "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                            "<xs:element name=\"part\" type=\"xs:int\"/></xs:schema>"));

    SafeXml::RefusingNetworkAccessManager refusing;
    QNetworkAccessManager plain;
    QNetworkAccessManager* manager = guarded ? static_cast<QNetworkAccessManager*>(&refusing) : &plain;

    QXmlSchema overHttp;
    // Has to come before load, because load itself resolves the include.
    overHttp.setNetworkAccessManager(manager);
    // The result of load is ignored: this part only asks whether the server was contacted.
    overHttp.load(schemaIncluding(server.url("part.xsd")), QUrl::fromLocalFile(dir.filePath("main.xsd")));
    QCOMPARE(server.connections.load(), guarded ? 0 : 1);

    QXmlSchema fromFile;
    fromFile.setNetworkAccessManager(manager);
    const bool loaded = fromFile.load(schemaIncluding(QUrl::fromLocalFile(part).toString()),
                                      QUrl::fromLocalFile(dir.filePath("main.xsd")));
    // The plain manager reads the local file and knows its element; the refusing one never opens it.
    QCOMPARE(loaded && QXmlSchemaValidator(fromFile).validate(QByteArray("<part>1</part>")), !guarded);
    // Both schemas share the manager, so it has refused one request over HTTP and one for the
    // local file.
    if (guarded)
        QCOMPARE(refusing.refusedRequests(), 2);
}

void TestSafeXml::schemaLocationHintNotFetched()
{
    LoopbackHttpServer server;
    const QByteArray instance = QStringLiteral("<root xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                               "xsi:noNamespaceSchemaLocation=\"%1\">x</root>")
                                    .arg(server.url("hint.xsd"))
                                    .toUtf8();
    {
        QXmlSchema schema;
        QVERIFY(schema.load(PLAIN_SCHEMA));
        QXmlSchemaValidator validator(schema);
        validator.validate(instance);
        QCOMPARE(server.connections.load(), 1); // control: the hint is followed
    }
    // The control above has already connected once, so the count starts again for the refusing
    // manager.
    server.connections = 0;

    SafeXml::RefusingNetworkAccessManager refusing;
    QXmlSchema schema;
    schema.setNetworkAccessManager(&refusing);
    QVERIFY(schema.load(PLAIN_SCHEMA));
    QXmlSchemaValidator validator(schema);
    // The hint stands in the instance and is met during validation, not while the schema loads, so
    // the validator is given the refusing manager as well.
    validator.setNetworkAccessManager(&refusing);
    validator.validate(instance);
    QCOMPARE(server.connections.load(), 0);
}

QTEST_MAIN(TestSafeXml)
#include "tst_safexml.moc"
