// view.xml: its one reader and writer, and how a saved view is judged before it is shown.
#include "SavedView.h"

#include "Graph.h"
#include "View.h"

#include "SavedViewCases.h"

#include <QBuffer>
#include <QtTest>

#include <memory>

using namespace kvo;

// Lets a SavedView be a column of the data tables below, stored by addColumn and taken out by
// QFETCH.
Q_DECLARE_METATYPE(SavedView)

namespace {

// Flattens the faults into one string, so a single comparison covers their kinds, order and
// fatality: a fatal NoName followed by a mild IdNotNumber gives "NoName! IdNotNumber", and no
// faults give an empty string.
QString kinds(const QList<SavedViewFault>& faults)
{
    // The fault's kind is the index, so these names must stay in the order of the enumeration's
    // values, with an entry for each kind that can turn up.
    static const char* const names[] = {"Unreadable", "NoName", "UnknownPlugin", "NoRoot",
                                        "UnknownRoot", "IdNotNumber", "NoSubGraph", "StateUnreadable"};
    QStringList list;
    for (const SavedViewFault& fault : faults)
        list << QLatin1String(names[fault.kind]) + (fault.fatal ? QStringLiteral("!") : QString());
    return list.join(QLatin1Char(' '));
}

// Leaves the line at its default; the reading test compares that with a column of its own.
SavedView viewOf(const QString& name, const QString& root, const QString& id, const QString& state)
{
    SavedView view;
    view.name = name;
    view.root = root;
    view.id = id;
    view.state = state;
    return view;
}

} // namespace

class tst_SavedView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void reads_data();
    void reads();
    void refuses_data();
    void refuses();
    void writesWhatReadsBack_data();
    void writesWhatReadsBack();
    void writerRefusesWhatXmlCannotCarry();
    void writerReportsAFailingDevice();
    void faults_data();
    void faults();
    void judgesTheSharedCasesAsTheRun_data();
    void judgesTheSharedCasesAsTheRun();

private:
    // Knows the one folder "g" and answers null for any other, which is how the rows with root "h"
    // come to have an unknown root. The graph stays owned by the test object, so the lookup must
    // not be used after cleanupTestCase.
    RootLookup lookup() const
    {
        return [this](const QString& folder, QString*) { return folder == QLatin1String("g") ? _graph.get() : nullptr; };
    }
    // Loaded once and shared by the tests that open views.
    std::unique_ptr<Graph> _graph;
};

void tst_SavedView::initTestCase()
{
    _graph.reset(loadGraphFromData(SAVED_VIEW_GRAPH.constData(), std::size_t(SAVED_VIEW_GRAPH.size())));
    QVERIFY(_graph);
    // The fault-free row saves id 3, so without this sub-graph it would fail for the wrong reason.
    // A failure here stops the run before any test starts.
    QVERIFY(_graph->getSubGraph(3));
}

void tst_SavedView::cleanupTestCase()
{
    _graph.reset();
}

void tst_SavedView::reads_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<SavedView>("expected");
    QTest::addColumn<int>("line");

    QTest::newRow("as the Viewer writes it")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<view name=\"NodeLinkDiagram\" root=\"0\" id=\"2\">\n"
                      "  <data>{\"showLabels\":true}</data>\n</view>\n")
        << viewOf("NodeLinkDiagram", "0", "2", "{\"showLabels\":true}") << 2;
    QTest::newRow("absent attributes read empty") << QByteArray("<view/>") << viewOf("", "", "", "") << 1;
    QTest::newRow("any document element") << QByteArray("<camera name='N' root='r' id='1'><data>{}</data></camera>")
                                          << viewOf("N", "r", "1", "{}") << 1;
    // What precedes the first data element is skipped, and the second one neither replaces the
    // state nor is appended to it.
    QTest::newRow("the first data element")
        << QByteArray("<view name='N'><note/>text<data>{\"a\": 1}</data><data>{\"b\": 2}</data></view>")
        << viewOf("N", "", "", "{\"a\": 1}") << 1;
    // Only a direct child of the document element counts, so the state stays empty.
    QTest::newRow("data nested deeper is no state")
        << QByteArray("<view name='N'><extra><data>{\"a\": 1}</data></extra></view>") << viewOf("N", "", "", "") << 1;
    // The reference &#x47; is character 71, "G". The state keeps its leading space, its line end
    // and the stray x: reading does not judge whether it is JSON.
    QTest::newRow("references and white space as written")
        << QByteArray("<view name='a&amp;b' root='&#x47;'><data> {\"t\": \"&lt;&quot;\"} x\n</data></view>")
        << viewOf("a&b", "G", "", " {\"t\": \"<\"\"} x\n") << 1;
    // The CDATA section and the text on both sides of it join into one state.
    QTest::newRow("CDATA as written") << QByteArray("<view><data>{\"t\": \"<![CDATA[<raw>]]>\"}</data></view>")
                                      << viewOf("", "", "", "{\"t\": \"<raw>\"}") << 1;
    // The single byte E9 is an e with acute accent in ISO-8859-1 but malformed as UTF-8, so this
    // passes only if the declared encoding is followed.
    QTest::newRow("Latin-1 declared") << QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?><view root='caf\xe9'/>")
                                      << viewOf("", QString::fromUtf8("caf\xc3\xa9"), "", "") << 1;
}

void tst_SavedView::reads()
{
    QFETCH(QByteArray, xml);
    QFETCH(SavedView, expected);
    QFETCH(int, line);

    SavedView view;
    QString error;
    QVERIFY2(readSavedView(xml, &view, &error), qPrintable(error));
    QCOMPARE(view.name, expected.name);
    QCOMPARE(view.root, expected.root);
    QCOMPARE(view.id, expected.id);
    QCOMPARE(view.state, expected.state);
    QCOMPARE(view.line, line);
}

void tst_SavedView::refuses_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("says");
    QTest::addColumn<int>("line");

    QTest::newRow("empty") << QByteArray() << "not well-formed" << 1;
    // The mismatched end tag is on the third line, which both the message and the separate line
    // number must give.
    QTest::newRow("wrong end tag") << QByteArray("<view name='N'>\n<data>{}</data>\n</vue>\n") << "line 3" << 3;
    QTest::newRow("unclosed") << QByteArray("<view name='N' root='g'") << "not well-formed" << 1;
    QTest::newRow("two document elements") << QByteArray("<view/><view/>") << "not well-formed" << 1;
    QTest::newRow("entity past the limit")
        << QByteArray("<!DOCTYPE v [<!ENTITY a \"" + QByteArray(5000, 'a') + "\">]><view root='&a;'/>") << "entity" << 1;
}

void tst_SavedView::refuses()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, says);
    QFETCH(int, line);

    SavedView view;
    // Filled beforehand to show that a refusal empties the view instead of leaving old fields in
    // it.
    view.name = QStringLiteral("left over");
    QString error;
    // No real line is -1, so the comparison below also proves that the line was set.
    int errorLine = -1;
    QVERIFY(!readSavedView(xml, &view, &error, &errorLine));
    QVERIFY2(error.contains(says, Qt::CaseInsensitive), qPrintable(error));
    QCOMPARE(errorLine, line);
    QVERIFY(view.name.isEmpty());

    // Through a device as well; one that is not open is refused too.
    QBuffer buffer(&xml);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(!readSavedView(&buffer, &view, &error));
    QBuffer closed;
    QVERIFY(!readSavedView(&closed, &view, &error));
    QVERIFY(!error.isEmpty());
}

void tst_SavedView::writesWhatReadsBack_data()
{
    QTest::addColumn<SavedView>("view");

    QTest::newRow("plain") << viewOf("NodeLinkDiagram", "0", "0", "{\"cameraZoom\":1.5,\"showLabels\":false}");
    // The state contains both an end tag for data and "]]>", neither of which may stand unescaped
    // in character data.
    QTest::newRow("markup characters") << viewOf("a\"b<c>&d'", "x&y", "1", "{\"t\":\"</data>&amp;]]>\"}");
    // An XML reader turns a literal tab or line break in an attribute into a space, so these come
    // back only if written as character references.
    QTest::newRow("white space in attributes") << viewOf("tab\there", "line\nbreak", "  7 ", "");
    // XML line-end handling turns both CR LF and a lone CR into LF, so each CR has to be written
    // as a reference to survive.
    QTest::newRow("line ends in the state") << viewOf("N", "g", "", "{\r\n\"a\": 1\r}\n");
    QTest::newRow("empty fields") << viewOf("", "", "", "");
    // In a QString this character is a surrogate pair: the writer must accept the two halves
    // together, though it refuses one alone.
    QTest::newRow("beyond the basic plane") << viewOf(QString::fromUtf8("\xf0\x9f\x93\x88"), "g", "0",
                                                      QString::fromUtf8("{\"label\":\"\xc3\xa9\xf0\x9f\x93\x88\"}"));
}

void tst_SavedView::writesWhatReadsBack()
{
    QFETCH(SavedView, view);

    QByteArray text;
    QString error;
    QVERIFY2(savedViewText(view, &text, &error), qPrintable(error));
    SavedView again;
    QVERIFY2(readSavedView(text, &again, &error), qPrintable(error));
    QCOMPARE(again.name, view.name);
    QCOMPARE(again.root, view.root);
    QCOMPARE(again.id, view.id);
    QCOMPARE(again.state, view.state);
    // The state stays readable JSON: its quotes are written as they are.
    QVERIFY(!text.contains("&quot;") || view.name.contains('"'));

    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY2(writeSavedView(&buffer, view, &error), qPrintable(error));
    // Writing to a device and writing to a byte array must give the same bytes.
    QCOMPARE(buffer.data(), text);
}

void tst_SavedView::writerRefusesWhatXmlCannotCarry()
{
    QByteArray text = "untouched";
    QString error;
    // XML 1.0 has no way to carry U+0001, not even as a reference, so the writer has to fail and
    // name both the character and the field.
    QVERIFY(!savedViewText(viewOf("N", "g", "0", QStringLiteral("{\"a\":\"\x01\"}")), &text, &error));
    QVERIFY2(error.contains("U+0001") && error.contains("state"), qPrintable(error));
    // On failure the caller's text keeps its former content.
    QCOMPARE(text, QByteArray("untouched"));
    // Half a surrogate pair is no character and has no UTF-8 form.
    QVERIFY(!savedViewText(viewOf("N", QString(QChar(0xD800)), "0", "{}"), &text, &error));
    QVERIFY2(error.contains("root"), qPrintable(error));
}

void tst_SavedView::writerReportsAFailingDevice()
{
    QByteArray data;
    QBuffer readOnly(&data);
    // Open for reading only, so every write to it fails.
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    QString error;
    QVERIFY(!writeSavedView(&readOnly, viewOf("N", "g", "0", "{}"), &error));
    QVERIFY2(error.contains("cannot be written"), qPrintable(error));
}

void tst_SavedView::faults_data()
{
    QTest::addColumn<SavedView>("view");
    QTest::addColumn<QString>("faults"); // kinds in order, "!" after the fatal ones
    QTest::addColumn<QString>("says");   // part of the first reason

    QTest::newRow("nothing wrong") << viewOf("NodeLinkDiagram", "g", "3", "{\"showLabels\":false}") << "" << "";
    QTest::newRow("no name") << viewOf("", "g", "0", "{}") << "NoName!" << "view 0 names no view plug-in (no name attribute)";
    QTest::newRow("unknown plug-in") << viewOf("PieChart", "g", "0", "{}") << "UnknownPlugin!"
                                     << "view 0: no view plug-in is called \"PieChart\"";
    QTest::newRow("no root") << viewOf("NodeLinkDiagram", "", "0", "") << "NoRoot!" << "names no graph (no root attribute)";
    QTest::newRow("unknown root") << viewOf("NodeLinkDiagram", "h", "0", "") << "UnknownRoot!"
                                  << "shows the graph \"h\", but /graphs/ holds no such graph";
    // The id must be a number as a whole: "3a" is not taken as 3, although sub-graph 3 exists. The
    // fault is not fatal, as the whole graph can be shown.
    QTest::newRow("id not a number") << viewOf("NodeLinkDiagram", "g", "3a", "") << "IdNotNumber"
                                     << "the sub-graph id \"3a\" is not a number; the whole graph is shown instead";
    QTest::newRow("no such sub-graph") << viewOf("NodeLinkDiagram", "g", "9", "") << "NoSubGraph"
                                       << "graph \"g\" has no sub-graph 9; the whole graph is shown instead";
    // Valid JSON, but an array where an object is needed.
    QTest::newRow("state not a data set") << viewOf("NodeLinkDiagram", "g", "0", "[1, 2]") << "StateUnreadable"
                                          << "the saved state is not a data set (not a JSON object)";
    QTest::newRow("white space is no state") << viewOf("NodeLinkDiagram", "g", "0", " \n ") << "" << "";
    // Judging goes on after a fatal fault and reports in the order name, root, id, state.
    // NoSubGraph is absent, since "x" gives no number to look up.
    QTest::newRow("every fault at once") << viewOf("", "h", "x", "{") << "NoName! UnknownRoot! IdNotNumber StateUnreadable"
                                         << "no name attribute";
}

void tst_SavedView::faults()
{
    QFETCH(SavedView, view);
    QFETCH(QString, faults);
    QFETCH(QString, says);

    const OpenedView opened = openSavedView(view, QStringLiteral("view 0"), lookup());
    // Takes ownership at once, so the view is deleted even when a check below returns early.
    std::unique_ptr<View> plugin(opened.view);
    QCOMPARE(kinds(opened.faults), faults);
    QCOMPARE(opened.canShow(), !faults.contains('!'));
    // Rows without faults leave this text empty, and their list has no first element to look at.
    if (!says.isEmpty())
        QVERIFY2(opened.faults.first().reason.contains(says), qPrintable(opened.faults.first().reason));
    if (opened.canShow()) {
        QVERIFY(plugin);
        QVERIFY(opened.graph);
    }
}

void tst_SavedView::judgesTheSharedCasesAsTheRun_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<unsigned int>("shownId");
    // The rows come from the shared header, so a case added there is tested here without further
    // change.
    for (const SavedViewCase& c : savedViewCases())
        QTest::newRow(c.tag) << c.xml << c.shown << c.shownId;
}

void tst_SavedView::judgesTheSharedCasesAsTheRun()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, shown);
    QFETCH(unsigned int, shownId);

    SavedView view;
    QString error;
    // A null xml skips the reader and leaves the error empty; even then the fault made from it
    // must give a reason. Such a case, like one the reader refuses, has to be marked as not shown.
    if (xml.isNull() || !readSavedView(xml, &view, &error)) {
        QVERIFY(!shown);
        QVERIFY(!unreadableSavedView(QStringLiteral("view 0"), error).reason.isEmpty());
        return;
    }
    const OpenedView opened = openSavedView(view, QStringLiteral("view 0"), lookup());
    std::unique_ptr<View> plugin(opened.view);
    QCOMPARE(opened.canShow(), shown);
    if (shown) {
        QVERIFY(plugin);
        // Compares the graph really opened, which is the whole graph when the saved id could not
        // be used.
        QCOMPARE(opened.graph->getId(), shownId);
    }
}

QTEST_MAIN(tst_SavedView)
#include "tst_savedview.moc"
