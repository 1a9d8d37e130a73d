/*
 * Exercises DataSet, a map from names to typed values that can hold further data sets: its text
 * form, its lenient reading of strings and its copying. Values go in through set() or setData()
 * and come out through get(), which returns whether it could deliver the type asked for and fills
 * an out parameter. Each test builds its own data sets, so no state passes from one to the next.
 * Qt Test feeds the rows of a _data() function one by one to the test of the same name.
 */
#include "DataSet.h"

#include <QTest>

#include <sstream>

using namespace kvo;


class tst_DataSet : public QObject {
    Q_OBJECT
private slots:
    void textRoundTripKeepsEveryType()
    {
        DataSet nested;
        nested.set("zoom", 2.5);
        // An empty set inside a nested one makes the round trip cover recursion and an object
        // without members.
        nested.set("deep", DataSet());
        DataSet ds;
        ds.set("flag", true);
        ds.set("count", -42);
        ds.set("ratio", 3.0); // integral, still a double
        // Written with a fixed number of decimals this would come back as zero.
        ds.set("tiny", 1e-300);
        // The quote, backslash, newline and tab need escapes in JSON text, and é lies outside
        // ASCII.
        ds.set("text", std::string("quote \" backslash \\ newline \n tab \t é"));
        ds.set("opaque", Color(255, 0, 0));
        ds.set("translucent", Color(1, 2, 3, 4));
        ds.set("camera", nested);

        std::istringstream in(ds.toString());
        DataSet back;
        std::string error;
        QVERIFY2(DataSet::read(in, back, &error), error.c_str());
        QVERIFY(back == ds);
        // Types are asked for outright: 3.0 written as a bare 3 could come back as an integer, and
        // a colour as a string.
        DataSet::Type type;
        QVERIFY(back.type("ratio", type));
        QCOMPARE(int(type), int(DataSet::Type::Double));
        QVERIFY(back.type("opaque", type));
        QCOMPARE(int(type), int(DataSet::Type::Color));
        DataSet camera;
        QVERIFY(back.get("camera", camera));
        double zoom = 0;
        QVERIFY(camera.get("zoom", zoom));
        QCOMPARE(zoom, 2.5);
    }

    void readsHandWrittenText()
    {
        std::istringstream in(R"( {"showLabels": false, "nodeScale": 2, "background": {"color": "#FFFFFF"},)"
                              R"( "camera": {"x": -1.5e2, "y": 0.25, "zoom": 1}} )");
        DataSet ds;
        QVERIFY(DataSet::read(in, ds));
        // keys() comes sorted, not in the order of the text, where "showLabels" is first.
        QCOMPARE(ds.keys(), (std::vector<std::string>{"background", "camera", "nodeScale", "showLabels"}));
        // An object holding just a "color" string reads as a Color, while "camera", an object of
        // numbers, stays a nested data set.
        Color background;
        QVERIFY(ds.get("background", background));
        QCOMPARE(background, Color(255, 255, 255));
        DataSet camera;
        QVERIFY(ds.get("camera", camera));
        double x = 0;
        QVERIFY(camera.get("x", x));
        QCOMPARE(x, -150.0);
        int scale = 0;
        QVERIFY(ds.get("nodeScale", scale));
        QCOMPARE(scale, 2);
    }

    // Study parameters arrive as strings; a reader asks for the type it expects.
    void stringFormsReadAsTheirType_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("asBool");   // -1: refused
        QTest::addColumn<QString>("asInt"); // empty: refused
        QTest::addColumn<QString>("asDouble");
        QTest::addColumn<QString>("asColor");
        QTest::newRow("true") << "true" << 1 << "" << "" << "";
        QTest::newRow("False, any case") << "False" << 0 << "" << "" << "";
        QTest::newRow("one") << "1" << 1 << "1" << "1" << "";
        // Refused as an integer, not cut down to 1.
        QTest::newRow("decimal") << "1.5" << -1 << "" << "1.5" << "";
        QTest::newRow("negative exponent") << "-2e-3" << -1 << "" << "-0.002" << "";
        // The number readers skip the blanks, but reading it as a string gives them back.
        QTest::newRow("blanks around") << " 12 " << -1 << "12" << "12" << "";
        QTest::newRow("rgb") << "#ff0000" << -1 << "" << "" << "#ff0000";
        QTest::newRow("rgba upper case") << "#00FF0080" << -1 << "" << "" << "#00ff0080";
        // Four hex digits are refused; the accepted rows have six or eight.
        QTest::newRow("not a colour") << "#ff00" << -1 << "" << "" << "";
        QTest::newRow("trailing junk") << "3px" << -1 << "" << "" << "";
        QTest::newRow("empty") << "" << -1 << "" << "" << "";
    }
    void stringFormsReadAsTheirType()
    {
        QFETCH(QString, text);
        QFETCH(int, asBool);
        QFETCH(QString, asInt);
        QFETCH(QString, asDouble);
        QFETCH(QString, asColor);
        DataSet ds;
        ds.setData("key", text.toStdString());
        DataSet::Type type;
        // setData() keeps the text as a String, so the conversions happen in get() and one entry
        // can serve several types.
        QVERIFY(ds.type("key", type));
        QCOMPARE(int(type), int(DataSet::Type::String));

        bool b = false;
        // A row's -1 or empty text means get() must return false. "False" has 0, so get() must
        // succeed and deliver false.
        QCOMPARE(ds.get("key", b), asBool >= 0);
        if (asBool >= 0)
            QCOMPARE(b, asBool == 1);
        int i = 0;
        QCOMPARE(ds.get("key", i), !asInt.isEmpty());
        if (!asInt.isEmpty())
            QCOMPARE(i, asInt.toInt());
        double d = 0;
        QCOMPARE(ds.get("key", d), !asDouble.isEmpty());
        if (!asDouble.isEmpty())
            QCOMPARE(d, asDouble.toDouble());
        Color c;
        QCOMPARE(ds.get("key", c), !asColor.isEmpty());
        // Compared as text, which toString() writes in lower case: "#00FF0080" becomes
        // "#00ff0080".
        if (!asColor.isEmpty())
            QCOMPARE(QString::fromStdString(c.toString()), asColor);
        std::string s;
        QVERIFY(ds.get("key", s));
        QCOMPARE(QString::fromStdString(s), text);
    }

    void typedValuesDoNotReadAsOtherTypes()
    {
        DataSet ds;
        ds.set("n", 7);
        ds.set("b", true);
        ds.set("sub", DataSet());
        double d = 0;
        QVERIFY(ds.get("n", d)); // an integer widens to a double
        QCOMPARE(d, 7.0);
        bool b = false;
        // Only strings convert freely: "1" as text reads as a bool, but a stored integer does not.
        QVERIFY(!ds.get("n", b));
        int i = 0;
        QVERIFY(!ds.get("b", i));
        std::string s;
        QVERIFY(ds.get("n", s));
        QCOMPARE(s, std::string("7"));
        QVERIFY(!ds.get("sub", s));
        QVERIFY(!ds.get("missing", s));
    }

    void badTextIsRefusedAndLeavesTheDataSetEmpty_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not JSON") << "{camera: 1}" << "not a JSON document";
        QTest::newRow("cut short") << "{\"a\": 1" << "not a JSON document";
        QTest::newRow("not an object") << "[1, 2]" << "not a JSON object";
        QTest::newRow("list value") << "{\"a\": [1]}" << "\"a\" is a list";
        // The message gives the path to the bad value, its keys joined by dots.
        QTest::newRow("nested null") << "{\"a\": {\"b\": null}}" << "\"a.b\" is null";
        QTest::newRow("empty") << "" << "not a JSON document";
    }
    void badTextIsRefusedAndLeavesTheDataSetEmpty()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        DataSet ds;
        // An entry from before shows that a failed read empties the target.
        ds.set("old", 1);
        std::istringstream in(text.toStdString());
        std::string error;
        QVERIFY(!DataSet::read(in, ds, &error));
        QVERIFY(ds.empty());
        QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
    }

    void copiesAreIndependent()
    {
        DataSet inner;
        inner.set("v", 1);
        DataSet outer;
        outer.set("inner", inner);
        DataSet copy = outer;
        DataSet changed;
        changed.set("v", 2);
        // Replacing the nested set in the copy must leave v at 1 in the original.
        copy.set("inner", changed);
        DataSet read;
        QVERIFY(outer.get("inner", read));
        int v = 0;
        QVERIFY(read.get("v", v));
        QCOMPARE(v, 1);
        outer.set("self", outer); // a data set nested into itself is copied first
        QVERIFY(outer.get("self", read));
        QVERIFY(read.exists("inner"));
        // The nested copy was taken before "self" was added, so the nesting ends there.
        QVERIFY(!read.exists("self"));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output is included after it.
QTEST_MAIN(tst_DataSet)
#include "tst_dataset.moc"
