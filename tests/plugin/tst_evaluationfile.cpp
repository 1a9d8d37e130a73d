/*
 * Exercises the reading and the schema validation of evaluation documents, from in-memory XML to
 * the records and verdicts that come out. One large sample is read whole and checked field by
 * field, while small fragments pin down single value rules, the effect of element order, and
 * failure. Qt Test runs the private slots in the order declared and calls a slot once per row of
 * the matching _data slot. The resources are registered before the first test, and each test
 * builds its own contents, so no test depends on the result of another.
 */
#include "EvaluationFile.h"
#include "ModelTestSupport.h"

#include <QAbstractMessageHandler>
#include <QSourceLocation>
#include <QUrl>
#include <QtTest>

using namespace ModelTest;

// Declared at global scope, where rcc generates it; inside the unnamed namespace below, the same
// declaration would name a different function and fail to link.
int qInitResources_EvaluationPerspective();

namespace {

// Collects what a validator reports instead of printing it, so that a test can count it. The two
// lists grow together: texts[i] and lines[i] belong to the same message.
class Messages : public QAbstractMessageHandler {
public:
    QStringList texts;
    QList<int> lines;

protected:
    // The message type is ignored, so a warning counts just as much as an error in the expected
    // totals.
    void handleMessage(QtMsgType, const QString& description, const QUrl&, const QSourceLocation& location) override
    {
        texts.append(description);
        lines.append(int(location.line()));
    }
};

// Each element on its own line, so that the records' lines can be told apart.
const QByteArray STUDY = "<?xml version=\"1.0\"?>\n"                                              // 1
                         "<evaluation>\n"                                                          // 2
                         "<configuration><answerduration>40</answerduration><breakevery>3</breakevery>"
                         "<breaktime>7</breaktime><showRemainingQuestionTime>FALSE</showRemainingQuestionTime>"
                         "</configuration>\n"                                                      // 3
                         "<TrainingQuestions>\n"                                                   // 4
                         "<question id=\"100\" anstype=\"Python\">\n"                              // 5
                         "<view kvoxid=\"2\" graph=\"g\">\n"                                       // 6
                         "<interactor>InteractorNavigation</interactor>\n"                         // 7
                         "</view><text> Why? </text>\n"                                            // 8
                         "<answers script=\"check.py\"><validanswerexplanation>Because</validanswerexplanation></answers>\n" // 9
                         "</question>\n"                                                           // 10
                         "</TrainingQuestions>\n"                                                  // 11
                         "<questionsGroup>\n"                                                      // 12
                         "<question id=\"1\" anstype=\"Standard\" duration=\"16\">\n"              // 13
                         "<view kvoxid=\"0\" interactorVisible=\"true\" parameters=\"a=1;;b=2\"/>\n" // 14
                         "<text>Which?</text>\n"                                                   // 15
                         "<answers valid=\" \"><answer> </answer><answer>x</answer></answers>\n"   // 16
                         "</question>\n"                                                           // 17
                         "</questionsGroup>\n"                                                     // 18
                         "<questionsGroup/>\n"                                                     // 19
                         "</evaluation>\n";

} // namespace

class TestEvaluationFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qInitResources_EvaluationPerspective(); }
    void readsRecordsWithLines();
    void valueRules_data();
    void valueRules();
    void configurationAfterQuestions();
    void refusedDocument();
    void schemaVerdicts_data();
    void schemaVerdicts();
};

void TestEvaluationFile::readsRecordsWithLines()
{
    EvaluationFile::Contents contents;
    SafeXml::Refusal refusal;
    QVERIFY2(EvaluationFile::read(STUDY, &contents, &refusal), qPrintable(refusal.reason));

    const EvaluationFile::Configuration& c = contents.configuration;
    QCOMPARE(c.answerDuration, 40);
    QCOMPARE(c.breakEvery, 3);
    QCOMPARE(c.breakTime, 7);
    QVERIFY(!c.showRemainingQuestionTime);
    QCOMPARE(c.breakEveryLine, 3);
    QCOMPARE(c.breakEveryText, QStringLiteral("3"));

    QCOMPARE(contents.training.size(), 1);
    const EvaluationFile::QuestionRecord& t = contents.training.first();
    QVERIFY(t.training);
    QCOMPARE(t.line, 5);
    QCOMPARE(t.idValue(), 100u);
    QVERIFY(!t.isStandard());
    QCOMPARE(t.viewLine, 6);
    QCOMPARE(t.viewNumber(), 2u);
    QVERIFY(t.hasGraph);
    QCOMPARE(t.graph, QStringLiteral("g"));
    // The view of this question has no interactorVisible attribute, and absence means hidden.
    QVERIFY(!t.interactorBarShown());
    QCOMPARE(t.interactors, QStringList{"InteractorNavigation"});
    QCOMPARE(t.interactorLines, QList<int>{7});
    // The blanks around the text are kept; trimming in the reader would break this.
    QCOMPARE(t.text, QStringLiteral(" Why? "));
    QCOMPARE(t.answersLine, 9);
    QVERIFY(t.hasScript);
    QCOMPARE(t.script, QStringLiteral("check.py"));
    QCOMPARE(t.explanation, QStringLiteral("Because"));
    // The question has no duration of its own, so the argument comes back. The next check is
    // separate: it reads the 40 that the record took from the configuration.
    QCOMPARE(t.timeToAnswer(40), 40);
    QCOMPARE(t.answerDuration, 40);

    QCOMPARE(contents.groups.size(), 2);
    // An empty questionsGroup still yields an entry, so group indexes match the elements in the
    // document.
    QCOMPARE(contents.groups.at(1).size(), 0);
    const EvaluationFile::QuestionRecord& q = contents.groups.at(0).first();
    QVERIFY(!q.training);
    QCOMPARE(q.line, 13);
    QVERIFY(q.isStandard());
    QVERIFY(q.interactorBarShown());
    // "a=1;;b=2" is split at the semicolons and the empty middle part is dropped, leaving two
    // parameters.
    QCOMPARE(q.viewParameters(), QStringList({"a=1", "b=2"}));
    QVERIFY(!q.hasGraph);
    // The first answer is a single blank and must survive parsing as such. Were it dropped or
    // trimmed, the valid value " " would no longer match a listed answer.
    QCOMPARE(q.answers, QStringList({" ", "x"}));
    QCOMPARE(q.valid, QStringLiteral(" "));
    QVERIFY(q.validAnswerListed());
    // The question's own duration of 16 wins over the default of 40.
    QCOMPARE(q.timeToAnswer(40), 16);
    QCOMPARE(q.element.tagName(), QStringLiteral("question"));
    QCOMPARE(q.element.attribute("id"), QStringLiteral("1"));
}

// Values in a row must follow the column order and have the exact column types, hence 0u for the
// unsigned id.
void TestEvaluationFile::valueRules_data()
{
    QTest::addColumn<QString>("question");
    QTest::addColumn<unsigned int>("id");
    QTest::addColumn<int>("timeToAnswer"); // with a default of 30
    QTest::addColumn<bool>("barShown");
    QTest::addColumn<bool>("validListed"); // no answer lists no valid one, not even an empty one

    QTest::newRow("id not a number") << "<question id=\"x\" anstype=\"Standard\"/>" << 0u << 30 << false << false;
    // A negative id wraps to unsigned: -1 becomes 2^32 - 1 = 4294967295.
    QTest::newRow("negative id") << "<question id=\"-1\"/>" << 4294967295u << 30 << false << false;
    // An empty duration counts as absent and gives the default of 30, whereas the unreadable one
    // in the next row gives 0.
    QTest::newRow("empty duration") << "<question id=\"3\" duration=\"\"/>" << 3u << 30 << false << false;
    QTest::newRow("duration not a number") << "<question id=\"3\" duration=\"soon\"/>" << 3u << 0 << false << false;
    // The comparison is case-sensitive: "True" does not show the bar, "true" does.
    QTest::newRow("bar shown by true only") << "<question><view interactorVisible=\"True\"/></question>" << 0u << 30
                                            << false << false;
    // Answers are compared exactly, so "a " is not found in a list holding "a".
    QTest::newRow("valid with a trailing blank")
        << "<question><answers valid=\"a \"><answer>a</answer></answers></question>" << 0u << 30 << false << false;
}

void TestEvaluationFile::valueRules()
{
    QFETCH(QString, question);
    QDomDocument document;
    QVERIFY(SafeXml::readDocument(question.toUtf8(), &document));
    const EvaluationFile::QuestionRecord record = EvaluationFile::readQuestion(document.documentElement(), false);
    QTEST(record.idValue(), "id");
    QTEST(record.timeToAnswer(30), "timeToAnswer");
    QTEST(record.interactorBarShown(), "barShown");
    QTEST(record.validAnswerListed(), "validListed");
}

// The reader takes the answerduration in force where a question stands.
void TestEvaluationFile::configurationAfterQuestions()
{
    const QByteArray file = "<evaluation><TrainingQuestions><question id=\"1\"/></TrainingQuestions>"
                            "<configuration><answerduration>9</answerduration></configuration>"
                            "<questionsGroup><question id=\"2\"/></questionsGroup></evaluation>";
    EvaluationFile::Contents contents;
    QVERIFY(EvaluationFile::read(file, &contents));
    // No configuration has been met yet at this question, so the duration is -1; the group
    // question after it gets 9.
    QCOMPARE(contents.training.first().answerDuration, -1);
    QCOMPARE(contents.groups.first().first().answerDuration, 9);
    QCOMPARE(contents.configuration.breakEvery, -1);
    // Lines count from 1, so 0 marks an element that is absent, as -1 does for its value.
    QCOMPARE(contents.configuration.breakEveryLine, 0);
}

void TestEvaluationFile::refusedDocument()
{
    EvaluationFile::Contents contents;
    SafeXml::Refusal refusal;
    QVERIFY(!EvaluationFile::read("<evaluation>\n<configuration>\n</evaluation>", &contents, &refusal));
    QCOMPARE(refusal.line, qint64(3));
    QVERIFY(contents.training.isEmpty());
    QVERIFY(contents.document.isNull());
}

// Verdicts travel as int, so the enum needs no metatype declaration. Invalid means well-formed but
// against the schema, and is reported through the handler; Refused documents leave the handler
// without messages.
void TestEvaluationFile::schemaVerdicts_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<int>("messages");

    QTest::newRow("valid") << evaluationFile(trainingQuestion(100), {groupQuestion(1)}) << int(EvaluationFile::Schema::Valid) << 0;
    QTest::newRow("no training question") << evaluationFile(QString(), {groupQuestion(1)})
                                          << int(EvaluationFile::Schema::Invalid) << 1;
    QTest::newRow("not well-formed") << QByteArray("<evaluation>") << int(EvaluationFile::Schema::Refused) << 0;
    QTest::newRow("entity bomb") << entityBomb("<evaluation>&lol9;</evaluation>") << int(EvaluationFile::Schema::Refused) << 0;
}

void TestEvaluationFile::schemaVerdicts()
{
    QFETCH(QByteArray, file);
    // Loading and validation get separate handlers, so the expected message count covers
    // validation alone. This one is declared before the schema that holds its address, and so
    // outlives it.
    Messages loading;
    const EvaluationFile::Schema schema(&loading);
    QVERIFY(schema.isLoaded());
    QVERIFY(loading.texts.isEmpty());
    Messages validation;
    SafeXml::Refusal refusal;
    QTEST(int(schema.validate(file, QUrl::fromLocalFile("/study/evaluation.xml"), &validation, &refusal)), "verdict");
    QTEST(int(validation.texts.size()), "messages");
    QFETCH(int, verdict);
    // A reason is given exactly when the document is refused; an Invalid verdict leaves it empty.
    QCOMPARE(refusal.reason.isEmpty(), verdict != EvaluationFile::Schema::Refused);
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included below or
// the meta-object symbols would be missing at link time.
QTEST_MAIN(TestEvaluationFile)
#include "tst_evaluationfile.moc"
