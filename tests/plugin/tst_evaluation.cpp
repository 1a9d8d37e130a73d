/*
 * Checks how an evaluation XML file is validated, read, presented question by question and turned
 * into a results text. A test writes a document into a temporary directory, load() builds an
 * Evaluation from it, getNextQuestion() and storeAnswer() walk through it, and exportAnswers()
 * gives the text to compare. Dialogs do not open: a UserDialogs::Script records them, and its
 * messages show what a user would have been told. readUnchecked() goes round the schema to reach
 * rules of the reader itself. Failures that end the program are tried in a child process, which is
 * this executable started with --child.
 */
#include "Evaluation.h"
#include "EvaluationConstants.h"
#include "ModalCloser.h"
#include "ModelTestSupport.h"
#include "Question.h"
#include "SafeXml.h"
#include "UserDialogs.h"

#include <Graph.h>
#include <KorvoProject.h>
#include <PythonInterpreter.h>
#include <View.h>

#include <QApplication>
#include <QGraphicsView>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QSourceLocation>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace ModelTest;

// Lets QtMsgType be a column of test data in schemaMessage_data(). The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(QtMsgType)

int qInitResources_EvaluationPerspective();
// Declared by hand at global scope, as Qt's resource compiler defines it there. runChild() calls
// it to take the resources, and the schema with them, out of the running program.
int qCleanupResources_EvaluationPerspective();

// Reaches the reader past the schema, for rules the schema never lets through.
class EvaluationTest {
public:
    static bool loadXML(Evaluation& evaluation, QFile& file) { return evaluation.loadXML(file); }
};

namespace {

const QString EXAMPLE_RESOURCE = QStringLiteral(":/korvo/evaluationperspective/xml/example.xml");

// Gives an empty array when the resource cannot be opened. schema() checks for that, so a missing
// sample does not pass as an invalid document.
QByteArray resourceBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts how often it is drawn, so that trainingScript() can tell that the view was refreshed
// after a script.
class CountingView : public kvo::View {
public:
    std::string name() const override { return "CountingView"; }
    void draw() override
    {
        // Counted before the real drawing, which still takes place.
        ++draws;
        kvo::View::draw();
    }
    int draws = 0;

protected:
    QGraphicsView* createWidget() override { return new QGraphicsView; }
};

// Radio buttons as the answer frame would hand them over. The buttons belong to the parent widget
// and live just as long as this object. A temporary passed as Buttons(...).list lasts until the
// storeAnswer() call it stands in has returned.
struct Buttons {
    explicit Buttons(const QStringList& texts, int checked = -1)
    {
        for (const QString& text : texts) {
            auto* button = new QRadioButton(text, &parent);
            list.append(button);
        }
        // With -1 no button is checked, which stands for a participant who chose nothing.
        if (checked >= 0)
            list.at(checked)->setChecked(true);
    }
    QWidget parent;
    QList<QRadioButton*> list;
};

// Walks the evaluation to its end, training questions included, so afterwards no question is left
// in it.
QList<unsigned int> presentationOrder(Evaluation& evaluation)
{
    QList<unsigned int> ids;
    while (evaluation.haveNextQuestion())
        ids.append(evaluation.getNextQuestion()->getId());
    return ids;
}

// The order that the draws r1, r2 give a group of three.
QList<unsigned int> shuffledThree(int r1, int r2)
{
    // Places 1 and 2 are each exchanged with a place at or below their own. For r1 = 4 and r2 = 7:
    // 4 % 2 is 0, giving 2 1 3, then 7 % 3 is 1, giving 2 3 1.
    QList<unsigned int> v{1, 2, 3};
    v.swapItemsAt(1, r1 % 2);
    v.swapItemsAt(2, r2 % 3);
    return v;
}

} // namespace

// Each test has its own directory, dialog script and parent window, made in init() and taken down
// in cleanup(). Functions ending in _data() supply the rows for the test of the same name.
class TestEvaluation : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void schema_data();
    void schema();
    void schemaMessage_data();
    void schemaMessage();
    void schemaMessageInARealBox();
    void invalidEvaluationHoldsNothing();

    void readingRules_data();
    void readingRules();
    void questionsGetTheAnswerDuration();

    void shuffle_data();
    void shuffle();
    void sequence();
    void sequencePassesOverEmptyGroups_data();
    void sequencePassesOverEmptyGroups();

    void resultsText();
    void resultsTextWithoutQuestions();

    void trainingAnswer_data();
    void trainingAnswer();
    void trainingScript_data();
    void trainingScript();

    void whiteSpaceReadAsWritten_data();
    void whiteSpaceReadAsWritten();

    void entityBombRefused();
    void deepNestingRefused();
    void noFetchFromTheDocument_data();
    void noFetchFromTheDocument();

    void exitPaths_data();
    void exitPaths();

private:
    std::unique_ptr<Evaluation> load(const QByteArray& content);
    // Reads content with the reader alone (as if it had passed the schema).
    std::unique_ptr<Evaluation> readUnchecked(const QByteArray& content);
    // One fixed file name per directory: a second load() in the same test overwrites the first
    // document.
    QString path() const { return _dir->filePath("evaluation.xml"); }

    QScopedPointer<QTemporaryDir> _dir;
    // While this exists, dialogs are recorded and not shown. schemaMessageInARealBox() resets it
    // to get a real one.
    QScopedPointer<UserDialogs::Script> _dialogs;
    // Parent handed to the Evaluation. Training explanations appear on it, while schema messages
    // have no parent.
    QScopedPointer<QWidget> _window;
};

// Takes the whole way through schema and reader. The third argument is the name used in messages,
// so that users see the path within the archive and not the temporary one. A null result means
// that the file could not be written, not that the document is invalid.
std::unique_ptr<Evaluation> TestEvaluation::load(const QByteArray& content)
{
    if (!writeFile(path(), content))
        return nullptr;
    QFile file(path());
    return std::make_unique<Evaluation>(file, _window.data(), QStringLiteral("/evaluation.xml"));
}

std::unique_ptr<Evaluation> TestEvaluation::readUnchecked(const QByteArray& content)
{
    // An Evaluation can only be made from a file, so it is made from one that does not exist. That
    // leaves it invalid and empty, ready for loadXML() to fill from the real content.
    QFile missing(_dir->filePath("missing.xml"));
    auto evaluation = std::make_unique<Evaluation>(missing, _window.data());
    if (evaluation->isValid() || !writeFile(path(), content))
        return nullptr;
    // Drops what was said about the absent file, so that later checks see only messages from the
    // reading.
    _dialogs->messages.clear();
    QFile file(path());
    return EvaluationTest::loadXML(*evaluation, file) ? std::move(evaluation) : nullptr;
}

void TestEvaluation::init()
{
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
    // In place before an Evaluation is made, as its constructor may already report a problem; a
    // real box would wait for a click.
    _dialogs.reset(new UserDialogs::Script);
    _window.reset(new QWidget);
}

void TestEvaluation::cleanup()
{
    _dialogs.reset();
    _window.reset();
    _dir.reset();
    // After the test's own window is gone, anything still listed is a window or dialog that the
    // code under test left behind.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestEvaluation::schema_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("valid");

    const QString t = trainingQuestion(100);
    QTest::newRow("minimal") << evaluationFile(t, {groupQuestion(1)}) << true;
    // An empty string stands for a group with no question in it, which the schema accepts.
    QTest::newRow("group without questions") << evaluationFile(t, {groupQuestion(1), QString()}) << true;
    QTest::newRow("only group empty") << evaluationFile(t, {QString()}) << true;
    QTest::newRow("duration on a group question") << evaluationFile(t, {groupQuestion(1, "duration=\"16\"")}) << true;
    QTest::newRow("view attributes")
        << evaluationFile(t, {"<question id=\"1\" anstype=\"Python\"><view kvoxid=\"2\" interactorVisible=\"1\" "
                              "parameters=\"a=b\" graph=\"3\"><interactor>InteractorNavigation</interactor></view>"
                              "<text>x</text><answers script=\"check.py\"/></question>"})
        << true;
    // Unlike a group, the training part must have at least one question.
    QTest::newRow("empty TrainingQuestions") << evaluationFile(QString(), {groupQuestion(1)}) << false;
    // The same attribute is accepted on a group question above; training questions may not set
    // their own time.
    QTest::newRow("duration on a training question")
        << evaluationFile(QString(t).replace("anstype=", "duration=\"5\" anstype="), {groupQuestion(1)}) << false;
    QTest::newRow("missing anstype")
        << evaluationFile(t, {QString(groupQuestion(1)).remove("anstype=\"Standard\"")}) << false;
    // The values of anstype are compared with their case.
    QTest::newRow("anstype in other case")
        << evaluationFile(t, {QString(groupQuestion(1)).replace("Standard", "standard")}) << false;
    QTest::newRow("explanation in a group question")
        << evaluationFile(t, {QString(groupQuestion(1)).replace("<answer>a", "<validanswerexplanation/><answer>a")})
        << false;
    QTest::newRow("no group") << evaluationFile(t, {}) << false;
    // All four settings are there, but breakevery comes before answerduration; the order is part
    // of the schema.
    QTest::newRow("settings out of order")
        << evaluationFile(t, {groupQuestion(1)},
                          "<configuration><breakevery>2</breakevery><answerduration>30</answerduration>"
                          "<breaktime>5</breaktime><showRemainingQuestionTime>true</showRemainingQuestionTime>"
                          "</configuration>")
        << false;
    // Refused here, though the reader alone takes it as false, as readingRules() shows.
    QTest::newRow("boolean spelled in capitals")
        << evaluationFile(t, {groupQuestion(1)}, configuration(30, 2, 5, "FALSE")) << false;
    QTest::newRow("kvoxid not a number")
        << evaluationFile(QString(t).replace("kvoxid=\"0\"", "kvoxid=\"first\""), {groupQuestion(1)}) << false;
    QTest::newRow("not well-formed") << QByteArray("<?xml version=\"1.0\"?>\n<evaluation><configuration>") << false;
    // The sample in the resources does not pass as it stands. The next row shows what it takes:
    // anstype on questions 0 and 1, and anstype in place of type on the Python one.
    QTest::newRow("sample file unchanged") << resourceBytes(EXAMPLE_RESOURCE) << false;
    QTest::newRow("sample file with anstype")
        << QByteArray(resourceBytes(EXAMPLE_RESOURCE))
               .replace("<question id=\"0\">", "<question id=\"0\" anstype=\"Standard\">")
               .replace("<question id=\"1\" ", "<question id=\"1\" anstype=\"Standard\" ")
               .replace("type=\"Python\"", "anstype=\"Python\"")
        << true;
}

void TestEvaluation::schema()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    // An empty document would be invalid too and could hide a sample that was not found.
    QVERIFY(!content.isEmpty());
    const auto evaluation = load(content);
    QVERIFY(evaluation);
    QCOMPARE(evaluation->isValid(), valid);
    // A valid document must load without a word; the checks below are for refused ones.
    if (valid) {
        QVERIFY(_dialogs->messages.isEmpty());
        return;
    }
    QVERIFY(!_dialogs->messages.isEmpty());
    const QString prefix = "Problem with /evaluation.xml, line ";
    // One document may give several messages, and each must have the same form.
    for (const UserDialogs::Script::Message& m : qAsConst(_dialogs->messages)) {
        QCOMPARE(m.icon, QMessageBox::Critical);
        QCOMPARE(m.parent, nullptr);
        QCOMPARE(m.format, Qt::RichText);
        QCOMPARE(m.title, QString("Evaluation"));
        QVERIFY2(m.text.startsWith(prefix), qPrintable(m.text));
        // The temporary path must not appear, only the name given to load().
        QVERIFY2(!m.text.contains(_dir->path()), qPrintable(m.text));
        // Some text has to follow the three characters of the separator. In "a:\n b" it stands at
        // 1, below 5 - 3 = 2; with nothing behind it, 1 is not below 1.
        QVERIFY(m.text.indexOf(":\n ") < m.text.size() - 3);
    }
}

void TestEvaluation::schemaMessage_data()
{
    QTest::addColumn<QtMsgType>("type");
    QTest::newRow("warning") << QtWarningMsg;
    QTest::newRow("debug") << QtDebugMsg;
    QTest::newRow("critical") << QtCriticalMsg;
    QTest::newRow("fatal") << QtFatalMsg;
}

void TestEvaluation::schemaMessage()
{
    QFETCH(QtMsgType, type);
    // The document is valid and gives no message, so the one counted below comes from the direct
    // call.
    const auto evaluation = load(evaluationFile(trainingQuestion(100), {groupQuestion(1)}));
    QVERIFY(evaluation->isValid());
    // Calls the handler as Qt's schema validator would. The type makes no difference: even a debug
    // or fatal message becomes a critical box and the program goes on.
    evaluation->message(type, "Element <b>x</b> is odd.", QUrl(), QSourceLocation(QUrl("file:///s/e.xml"), 2, 3));
    QCOMPARE(_dialogs->messages.size(), 1);
    const UserDialogs::Script::Message& m = _dialogs->messages.first();
    QCOMPARE(m.icon, QMessageBox::Critical);
    QCOMPARE(m.parent, nullptr);
    QCOMPARE(m.format, Qt::RichText);
    QCOMPARE(m.title, QString("Evaluation"));
    // A file URL is shown as its path, and the markup of the description stays as it is, since the
    // box is rich text.
    QCOMPARE(m.text, QString("Problem with /s/e.xml, line 2, column 3:\n Element <b>x</b> is odd."));
    QVERIFY(evaluation->isValid()); // messages do not change the verdict
}

void TestEvaluation::schemaMessageInARealBox()
{
    // Without the script the message opens a real QMessageBox.
    _dialogs.reset();
    QByteArray content = evaluationFile(trainingQuestion(100), {groupQuestion(1)});
    content.replace("anstype=\"Standard\"", "anstype=\"Other\"");
    // Filled in while the box is open and checked afterwards: a QVERIFY inside the lambda would
    // leave only the lambda and not the test.
    bool richText = false;
    bool noParent = false;
    QString title;
    std::unique_ptr<Evaluation> evaluation;
    {
        // Must exist before load() is called. The box holds load() in its own event loop until
        // this callback clicks Ok.
        ModalCloser first([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            richText = box && box->textFormat() == Qt::RichText && box->icon() == QMessageBox::Critical;
            noParent = !w->parentWidget();
            title = w->windowTitle();
            box->button(QMessageBox::Ok)->click();
        });
        evaluation = load(content);
        QVERIFY(first.text().startsWith("Problem with "));
    }
    QVERIFY(!evaluation->isValid());
    QVERIFY(richText);
    QVERIFY(noParent);
    QCOMPARE(title, QString("Evaluation"));
}

void TestEvaluation::invalidEvaluationHoldsNothing()
{
    // Refused because the training part is empty, although the group holds a proper question. That
    // question must not be handed out either.
    const auto evaluation = load(evaluationFile(QString(), {groupQuestion(1)}));
    QVERIFY(!evaluation->isValid());
    QVERIFY(!evaluation->haveNextQuestion());
    QCOMPARE(evaluation->trainingQuestionsNumber(), 0u);
    // Both heading lines are written even when there is nothing to list.
    QCOMPARE(evaluation->exportAnswers(),
             QString("#Question order:\n#Question ID;Answer time;Answer correct?;Answer chosen\n"));
}

void TestEvaluation::readingRules_data()
{
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<unsigned int>("breakEvery");
    QTest::addColumn<unsigned int>("breakTime");
    QTest::addColumn<int>("answerDuration");
    QTest::addColumn<bool>("showTimeLabel");

    QTest::newRow("as written") << configuration(240, 2, 5, "false") << 2u << 5u << 240 << false;
    QTest::newRow("show time true") << configuration(30, 3, 7, "true") << 3u << 7u << 30 << true;
    // The word false counts in capitals too. Any other text in these rows reads as true, even "0"
    // in the next one and the empty element in the last.
    QTest::newRow("show time FALSE") << configuration(30, 3, 7, "FALSE") << 3u << 7u << 30 << false;
    QTest::newRow("show time 0") << configuration(30, 3, 7, "0") << 3u << 7u << 30 << true;
    QTest::newRow("no limit") << configuration(-1, 1, 0, "1") << 1u << 0u << -1 << true;
    // Settings left out keep their starting values: -1 for the duration, the largest unsigned
    // number for both break settings, and no time label.
    QTest::newRow("settings absent") << "<configuration/>" << unsigned(-1) << unsigned(-1) << -1 << false;
    // A setting that is present but not a whole number gives 0, not the value for an absent one;
    // this holds for "ten", "2.5" and an empty element alike.
    QTest::newRow("not numbers")
        << "<configuration><answerduration>ten</answerduration><breakevery>2.5</breakevery>"
           "<breaktime></breaktime><showRemainingQuestionTime/></configuration>"
        << 0u << 0u << 0 << true;
}

void TestEvaluation::readingRules()
{
    QFETCH(QString, configuration);
    QFETCH(int, answerDuration);
    // Several rows would not pass the schema, so the reader is used alone.
    const auto evaluation = readUnchecked(evaluationFile(trainingQuestion(100), {groupQuestion(1)}, configuration));
    QVERIFY(evaluation);
    // QTEST compares with the column of that name in the current row, so these three need no
    // QFETCH.
    QTEST(evaluation->breakEvery(), "breakEvery");
    QTEST(evaluation->breakTime(), "breakTime");
    QTEST(evaluation->showTimeLabel(), "showTimeLabel");
    // The first question is training question 100, which has no duration of its own and so shows
    // the general one.
    QCOMPARE(evaluation->getNextQuestion()->TimeToAnswer(), answerDuration);
}

void TestEvaluation::questionsGetTheAnswerDuration()
{
    // Question 1 brings its own duration, 16; the training question and question 2 fall back on
    // the general 240.
    const auto evaluation = load(evaluationFile(trainingQuestion(100), {groupQuestion(1, "duration=\"16\""), groupQuestion(2)},
                                                configuration(240)));
    QVERIFY(evaluation->isValid());
    QCOMPARE(evaluation->trainingQuestionsNumber(), 1u);
    QMap<unsigned int, int> limits;
    while (evaluation->haveNextQuestion()) {
        const Question* q = evaluation->getNextQuestion();
        limits.insert(q->getId(), q->TimeToAnswer());
    }
    // value() gives 0 for an id that was not handed out, so a lost question fails here as well.
    QCOMPARE(limits.value(100), 240);
    QCOMPARE(limits.value(1), 16);
    QCOMPARE(limits.value(2), 240);
}

void TestEvaluation::shuffle_data()
{
    QTest::addColumn<unsigned int>("seed");
    // A few seeds, so that the prediction is tried on different pairs of draws.
    for (unsigned int seed : {1u, 2u, 3u, 7u, 42u, 2024u})
        QTest::newRow(qPrintable(QString::number(seed))) << seed;
}

void TestEvaluation::shuffle()
{
    QFETCH(unsigned int, seed);
    // A group of three needs two draws. The group of one and the training questions need none.
    const QByteArray content = evaluationFile(trainingQuestion(100) + trainingQuestion(101),
                                              {groupQuestion(1) + groupQuestion(2) + groupQuestion(3), groupQuestion(4)});
    // The draws are foretold by seeding the generator in the same way and taking three numbers
    // from it. The third is not used for the order; it serves to count.
    srand(seed);
    const int r1 = rand();
    const int r2 = rand();
    const int r3 = rand();

    srand(seed);
    auto evaluation = load(content);
    QVERIFY(evaluation->isValid());
    // If loading took exactly two numbers, the next one is the third. One draw more or less would
    // shift it.
    QCOMPARE(rand(), r3); // two draws, no more
    // Training questions and the groups themselves keep the order of the file; only the questions
    // within a group are mixed.
    const QList<unsigned int> expected = QList<unsigned int>{100, 101} + shuffledThree(r1, r2) + QList<unsigned int>{4};
    QCOMPARE(presentationOrder(*evaluation), expected);

    // The same seed and document must give the same order again.
    srand(seed);
    evaluation = load(content);
    QCOMPARE(presentationOrder(*evaluation), expected);
}

void TestEvaluation::sequence()
{
    const auto evaluation =
        load(evaluationFile(trainingQuestion(100) + trainingQuestion(101), {groupQuestion(1) + groupQuestion(2)}));
    QVERIFY(evaluation->isValid());
    QCOMPARE(evaluation->trainingQuestionsNumber(), 2u);
    QList<unsigned int> ids;
    QList<bool> training;
    // Two training questions and then the group of two. The count goes up as a question is handed
    // out, although no answer is stored here.
    for (unsigned int n = 1; n <= 4; ++n) {
        QVERIFY(evaluation->haveNextQuestion());
        const Question* q = evaluation->getNextQuestion();
        ids.append(q->getId());
        training.append(q->isTraining());
        QCOMPARE(evaluation->numberOfQuestionsAnswered(), n);
    }
    QVERIFY(!evaluation->haveNextQuestion());
    QCOMPARE(ids.mid(0, 2), QList<unsigned int>({100, 101}));
    // No seed is set, so either order of the group is right.
    QVERIFY(ids.mid(2) == QList<unsigned int>({1, 2}) || ids.mid(2) == QList<unsigned int>({2, 1}));
    QCOMPARE(training, QList<bool>({true, true, false, false}));
    // The order line leaves out the training questions and names the others as they were shown.
    QCOMPARE(evaluation->exportAnswers().section('\n', 0, 0),
             QStringLiteral("#Question order:%1;%2;").arg(ids.at(2)).arg(ids.at(3)));

    // Announced before the call that logs it; the test fails if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg, "Evaluation::getNextQuestion: no question left");
    QCOMPARE(evaluation->getNextQuestion(), nullptr);
}

void TestEvaluation::sequencePassesOverEmptyGroups_data()
{
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QList<unsigned int>>("expected");
    QTest::newRow("between two") << QStringList({groupQuestion(1), QString(), groupQuestion(2)})
                                 << QList<unsigned int>({100, 1, 2});
    // Empty groups in a row have to be passed over together, and those at the very start must not
    // end the sequence after the training question.
    QTest::newRow("several, first and last") << QStringList({QString(), QString(), groupQuestion(1), QString(),
                                                             QString(), groupQuestion(2), QString()})
                                             << QList<unsigned int>({100, 1, 2});
}

void TestEvaluation::sequencePassesOverEmptyGroups()
{
    QFETCH(QStringList, groups);
    const auto evaluation = load(evaluationFile(trainingQuestion(100), groups));
    QVERIFY(evaluation->isValid());
    QTEST(presentationOrder(*evaluation), "expected");
    // Nothing but an empty group may be left after question 2, and that must not count as a next
    // question.
    QVERIFY(!evaluation->haveNextQuestion());
}

void TestEvaluation::resultsText()
{
    const QByteArray content = evaluationFile(trainingQuestion(100),
                                              {groupQuestion(1, "duration=\"16\"") + groupQuestion(2), groupQuestion(3)},
                                              configuration(30));
    // A seed whose one draw exchanges the first group, so that shown order and file order differ.
    unsigned int seed = 1;
    // An even first draw exchanges the two questions: draw % 2 is 0, so place 1 changes with place
    // 0 and the group is shown as 2 1. The loop tries seeds until it finds one.
    for (srand(seed); rand() % 2 != 0; srand(++seed)) {
    }
    // Seeded again because the search has already used up the draw that loading needs.
    srand(seed);
    const auto evaluation = load(content);
    QVERIFY(evaluation->isValid());

    QCOMPARE(evaluation->getNextQuestion()->getId(), 100u);
    // An answer to a training question: it shows the explanation, cleared below, and must not turn
    // up in the results.
    evaluation->storeAnswer(12, Buttons({"a", "b"}, 1).list, nullptr, nullptr);
    _dialogs->messages.clear();

    Question* second = evaluation->getNextQuestion();
    QCOMPARE(second->getId(), 2u);
    // With the time run out, the answer counts as none although button "a" is checked: the row
    // reads "2;30;false;NoAnswer".
    second->setTimeout(true);
    evaluation->storeAnswer(0, Buttons({"a", "b"}, 0).list, nullptr, nullptr);
    QCOMPARE(evaluation->getNextQuestion()->getId(), 1u);
    // The first argument is the time left. Question 1 has 16, so 10 left makes 6 used; question 3
    // has the general 30, so 25 left makes 5.
    evaluation->storeAnswer(10, Buttons({"a", "b"}, 0).list, nullptr, nullptr);
    QCOMPARE(evaluation->getNextQuestion()->getId(), 3u);
    evaluation->storeAnswer(25, Buttons({"a", "b"}, 1).list, nullptr, nullptr);
    QVERIFY(!evaluation->haveNextQuestion());
    QVERIFY(_dialogs->messages.isEmpty()); // evaluation answers show nothing

    // The heading gives the order shown, 2 1 3, while the rows follow the file, 1 2 3.
    QCOMPARE(evaluation->exportAnswers(), QString("#Question order:2;1;3;\n"
                                                  "#Question ID;Answer time;Answer correct?;Answer chosen\n"
                                                  "1;6;true;a\n"
                                                  "2;30;false;NoAnswer\n"
                                                  "3;5;false;b\n"));
}

void TestEvaluation::resultsTextWithoutQuestions()
{
    // Valid although no group has a question, so the training question is all there is to show.
    const auto evaluation = load(evaluationFile(trainingQuestion(100), {QString(), QString()}));
    QVERIFY(evaluation->isValid());
    QVERIFY(evaluation->haveNextQuestion());
    evaluation->getNextQuestion();
    QVERIFY(!evaluation->haveNextQuestion());
    QCOMPARE(evaluation->exportAnswers(),
             QString("#Question order:\n#Question ID;Answer time;Answer correct?;Answer chosen\n"));
}

void TestEvaluation::trainingAnswer_data()
{
    QTest::addColumn<QString>("explanation");
    QTest::addColumn<QString>("valid");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<int>("checked");
    QTest::addColumn<int>("bold"); // index of the emboldened button, -1 for none

    QTest::newRow("wrong answer chosen") << "Because a." << "a" << QStringList({"a", "b"}) << 1 << 0;
    QTest::newRow("right answer chosen") << "Because a." << "a" << QStringList({"b", "a"}) << 1 << 1;
    QTest::newRow("nothing chosen") << "Because a." << "a" << QStringList({"a", "b"}) << -1 << 0;
    QTest::newRow("empty explanation") << "" << "a" << QStringList({"a", "b"}) << 0 << 0;
    // When two buttons carry the valid text, the last of them is emboldened.
    QTest::newRow("two buttons with the valid text") << "x" << "a" << QStringList({"a", "b", "a"}) << 0 << 2;
    // The texts are compared as they are: the trailing blank in "a " keeps it from matching "a".
    QTest::newRow("valid answer matches no button") << "x" << "a " << QStringList({"a", "b"}) << 0 << -1;
}

void TestEvaluation::trainingAnswer()
{
    QFETCH(QString, explanation);
    QFETCH(QString, valid);
    QFETCH(QStringList, buttons);
    QFETCH(int, checked);
    QFETCH(int, bold);

    const auto evaluation = load(evaluationFile(trainingQuestion(100, explanation, valid), {groupQuestion(1)}));
    QVERIFY(evaluation->isValid());
    _dialogs->messages.clear(); // a valid answer that matches none is warned of while reading
    Question* q = evaluation->getNextQuestion();
    QVERIFY(q->isTraining());

    // A named object here, because the fonts of the buttons are looked at after storeAnswer() has
    // returned.
    Buttons answerButtons(buttons, checked);
    evaluation->storeAnswer(7, answerButtons.list, nullptr, nullptr);

    // Only the button at index bold may be heavier than normal; with -1 none may be, whichever
    // button was chosen.
    for (int i = 0; i < answerButtons.list.size(); ++i)
        QCOMPARE(answerButtons.list.at(i)->font().weight(), i == bold ? 75 : int(QFont::Normal));
    // The explanation is shown once for right, wrong and missing answers alike, and even when its
    // text is empty.
    QCOMPARE(_dialogs->messages.size(), 1);
    const UserDialogs::Script::Message& box = _dialogs->messages.first();
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.parent, _window.data());
    QCOMPARE(box.title, QString("Explanation"));
    QCOMPARE(box.text, explanation);
    // Nothing recorded: the question is as it was loaded.
    QCOMPARE(q->exportAnswer(), QString("100;30;false;NoAnswer"));
    // The training question's id must not appear in the order line or in a row.
    QVERIFY(!evaluation->exportAnswers().contains("100"));
}

void TestEvaluation::trainingScript_data()
{
    QTest::addColumn<QString>("script"); // null: no file
    QTest::addColumn<bool>("marks");
    QTest::addColumn<QStringList>("debugLines"); // regular expressions

    QTest::newRow("runs") << "def main(graph):\n    graph.set_node_value('seen', graph.nodes()[0], True)\n"
                                 "    print('correct')\n"
                          << true << QStringList();
    // The property is set before the exception, so it stays on the graph. What was printed up to
    // then is logged first and the error after it.
    QTest::newRow("main raises")
        << "def main(graph):\n    graph.set_node_value('seen', graph.nodes()[0], True)\n    print('halfway')\n"
           "    raise RuntimeError('boom')\n"
        << true
        << QStringList({"^problem when reading python script: halfway\\s*$",
                        "^problem when reading python script: .*RuntimeError: boom"});
    // The colon is missing, so main() never runs and nothing is marked.
    QTest::newRow("does not compile") << "def main(graph)\n" << false
                                      << QStringList({"^problem when executing python script$"});
    // A null string makes the test write no file; the log line is the same as for a script that
    // does not compile.
    QTest::newRow("missing file") << QString() << false << QStringList({"^problem when executing python script$"});
}

void TestEvaluation::trainingScript()
{
    QFETCH(QString, script);
    QFETCH(bool, marks);
    QFETCH(QStringList, debugLines);

    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::newProject());
    // isNull(), not isEmpty(): only the row without a file has a null script.
    if (!script.isNull()) {
        QVERIFY(project->mkpath(EvaluationConstants::PYTHON_PATH));
        // The stream is closed when it goes out of scope at the end of this block, so the script
        // is complete before it is run.
        std::unique_ptr<QIODevice> file(project->fileStream(EvaluationConstants::PYTHON_PATH + "check.py", QIODevice::WriteOnly));
        QVERIFY(file);
        file->write(script.toUtf8());
    }
    // One node is needed, as the scripts mark graph.nodes()[0]. The graph is declared before the
    // view and so outlives it.
    std::unique_ptr<kvo::Graph> shown(kvo::Graph::newGraph());
    shown->addNode();
    CountingView view;
    view.setupUi();
    view.setGraph(shown.get());
    // Drawing done while the view was set up must not count.
    view.draws = 0;

    const QString training = "<question id=\"100\" anstype=\"Python\"><view kvoxid=\"0\"/><text>Select</text>"
                             "<answers script=\"check.py\"><validanswerexplanation>Look at it.</validanswerexplanation>"
                             "</answers></question>";
    const auto evaluation = load(evaluationFile(training, {groupQuestion(1)}));
    QVERIFY(evaluation->isValid());
    // storeAnswer() works on the question handed out last, so the training question has to be
    // fetched first.
    evaluation->getNextQuestion();
    kvo::PythonInterpreter* python = kvo::PythonInterpreter::getInstance();
    // Switched off beforehand, so that finding it on after storeAnswer() shows that the call did
    // it.
    python->setOutputEnabled(false);
    // Registered before the script runs, and each line must come or the test fails. The dot
    // matches line breaks too, so one pattern can span a traceback of several lines.
    for (const QString& line : qAsConst(debugLines))
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(line, QRegularExpression::DotMatchesEverythingOption));

    // A Python question has no buttons: the project supplies the script and the view supplies the
    // graph it checks.
    evaluation->storeAnswer(3, QList<QRadioButton*>(), project.get(), &view);

    QVERIFY(python->outputEnabled());
    // The property is looked for on the graph that is shown, so the script must have worked on
    // that one and not on a copy.
    QCOMPARE(shown->existProperty("seen"), marks);
    // The view is drawn again even when the script fails, and the explanation below appears as
    // well.
    QVERIFY(view.draws >= 1);
    QCOMPARE(_dialogs->messages.size(), 1);
    QCOMPARE(_dialogs->messages.first().title, QString("Explanation"));
    QCOMPARE(_dialogs->messages.first().text, QString("Look at it."));
    // The interpreter is a single shared object, so it is left quiet for the rows that follow.
    python->setOutputEnabled(false);
}

void TestEvaluation::whiteSpaceReadAsWritten_data()
{
    QTest::addColumn<QString>("text");        // as written in the file
    QTest::addColumn<QString>("explanation");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("valid");       // the valid attribute
    QTest::addColumn<QString>("readText");    // as the question gives them back
    QTest::addColumn<QString>("readExplanation");
    QTest::addColumn<QString>("readAnswer");

    QTest::newRow("one blank") << " " << " " << " " << " " << " " << " " << " ";
    // In an attribute, XML turns a plain tab or line break into a blank, so the valid attribute
    // writes them as &#9; and &#10; to come out like the element text.
    QTest::newRow("two blanks, tab") << "  " << "\t" << " \t" << " &#9;" << "  " << "\t" << " \t";
    QTest::newRow("line breaks") << "\n" << " \n " << "\n" << "&#10;" << "\n" << " \n " << "\n";
    // An attribute cannot hold a CDATA section, so the valid answer is a plain blank there.
    QTest::newRow("CDATA") << "<![CDATA[ ]]>" << "<![CDATA[  ]]>" << "<![CDATA[ ]]>" << " " << " " << "  " << " ";
    QTest::newRow("blank beside text") << " a " << "b " << " c" << " c" << " a " << "b " << " c";
    QTest::newRow("empty") << "" << "" << "" << "" << "" << "" << "";
}

void TestEvaluation::whiteSpaceReadAsWritten()
{
    QFETCH(QString, text);
    QFETCH(QString, explanation);
    QFETCH(QString, answer);
    QFETCH(QString, valid);
    // The four texts are put in by a single arg() call, which fills the places in one pass, so
    // inserted text is not searched for places again.
    const QString training = QStringLiteral("<question id=\"100\" anstype=\"Standard\"><view kvoxid=\"0\"/><text>%1</text>"
                                            "<answers valid=\"%4\"><validanswerexplanation>%2</validanswerexplanation>"
                                            "<answer>%3</answer><answer>x</answer></answers></question>")
                                 .arg(text, explanation, answer, valid);
    // Here the valid answer is the second of the two, at index 1, so that finding it cannot be
    // mistaken for taking the first.
    const QString group = QStringLiteral("<question id=\"1\" anstype=\"Standard\"><view kvoxid=\"0\"/><text>%1</text>"
                                         "<answers valid=\"%3\"><answer>x</answer><answer>%2</answer></answers></question>")
                              .arg(text, answer, valid);
    const auto evaluation = load(evaluationFile(training, {group}));
    QVERIFY(evaluation->isValid());
    QVERIFY2(_dialogs->messages.isEmpty(), qPrintable(_dialogs->messages.value(0).text)); // the valid answer is found

    Question* first = evaluation->getNextQuestion();
    QTEST(first->text(), "readText");
    QTEST(first->validAnswerExplanation(), "readExplanation");
    QTEST(first->getAnswers().value(0), "readAnswer");
    // Written as an attribute, the valid answer must come out equal to the answer written as an
    // element.
    QTEST(first->validAnswer(), "readAnswer");

    Question* second = evaluation->getNextQuestion();
    QTEST(second->getAnswers().value(1), "readAnswer");
    Buttons buttons(second->getAnswers(), 1);
    // Ten left of a general duration of 30 gives the 20 in the row below.
    evaluation->storeAnswer(10, buttons.list, nullptr, nullptr);
    // An empty answer is printed as NoAnswer, yet it equals the empty valid answer and so still
    // counts as true.
    QFETCH(QString, readAnswer);
    QVERIFY(evaluation->exportAnswers().endsWith(
        QStringLiteral("1;20;true;%1\n").arg(readAnswer.isEmpty() ? QStringLiteral("NoAnswer") : readAnswer)));
}

void TestEvaluation::deepNestingRefused()
{
    // Deep inside a question's text: well-formed, but nested far past the limit.
    const int depth = 100000;
    QByteArray body = evaluationFile(trainingQuestion(100), {groupQuestion(1)});
    // Opening and closing tags balance, so the depth alone is the reason to refuse the document.
    body.replace("Training 100", QByteArray("<b>").repeated(depth) + QByteArray("</b>").repeated(depth));
    const auto evaluation = load(body);
    QVERIFY(!evaluation->isValid());
    QCOMPARE(_dialogs->messages.size(), 1);
    const QString text = _dialogs->messages.first().text;
    // The limit comes from SafeXml's own defaults, so the test follows if they change. The nested
    // tags are all on one line, hence the fixed line number.
    QVERIFY2(text.contains(QStringLiteral("nests elements more than %1 deep (line 4)").arg(SafeXml::Limits().maxDepth)),
             qPrintable(text));
}

void TestEvaluation::entityBombRefused()
{
    QByteArray body = evaluationFile(trainingQuestion(100), {groupQuestion(1)});
    // The text before the root element is cut off because entityBomb() supplies the head with the
    // entities. The training text then becomes a reference to one of them.
    body = body.mid(body.indexOf("<evaluation>")).replace("Training 100", "&lol9;");
    const auto evaluation = load(entityBomb(body));
    QVERIFY(!evaluation->isValid());
    QCOMPARE(_dialogs->messages.size(), 1);
    const QString text = _dialogs->messages.first().text;
    QVERIFY2(text.startsWith("Problem with /evaluation.xml, line "), qPrintable(text));
    // The quotation mark is escaped because the message is rich text. The name is left open after
    // "lol", so the check holds whichever entity of the chain is reported.
    QVERIFY2(text.contains(":\n The entity &quot;lol"), qPrintable(text));
    QVERIFY2(text.contains("expands to more than 4096 characters"), qPrintable(text));
}

void TestEvaluation::noFetchFromTheDocument_data()
{
    QTest::addColumn<QString>("rootAttributes");
    QTest::addColumn<QString>("doctype");
    QTest::addColumn<bool>("refused"); // else still valid
    // In each row %1 becomes an address on the local server, so a fetch would show up as a
    // connection there.
    QTest::newRow("noNamespaceSchemaLocation")
        << "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=\"%1\"" << QString() << false;
    QTest::newRow("schemaLocation")
        << "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"urn:other %1\"" << QString() << false;
    // Nothing in the document depends on the external DTD, so it is left aside and the document
    // stays valid.
    QTest::newRow("external DTD") << QString() << "<!DOCTYPE evaluation SYSTEM \"%1\">" << false;
    // The question text would silently lack what the entity stands for.
    QTest::newRow("external entity")
        << QString() << "<!DOCTYPE evaluation [<!ENTITY remote SYSTEM \"%1\">]>" << true;
}

void TestEvaluation::noFetchFromTheDocument()
{
    QFETCH(QString, rootAttributes);
    QFETCH(QString, doctype);
    QFETCH(bool, refused);
    LoopbackHttpServer server;
    QVERIFY(server.port() != 0);
    const QString target = server.url("evaluation.xsd");
    QByteArray content = evaluationFile(trainingQuestion(100), {groupQuestion(1)}, configuration(),
                                        rootAttributes.isEmpty() ? QString() : " " + rootAttributes.arg(target));
    // A document type has to stand before the root element, so it is put in just ahead of it.
    if (!doctype.isEmpty())
        content.replace("<evaluation", doctype.arg(target).toUtf8() + "\n<evaluation");
    // Declaring the entity is not enough for this case; the question text has to use it.
    if (doctype.contains("ENTITY"))
        content.replace("Training 100", "&remote;");

    const auto evaluation = load(content);
    // Checked for refused and accepted documents alike: no connection may have been made by the
    // time loading is over.
    QCOMPARE(server.connections.load(), 0);
    if (refused) {
        QVERIFY(!evaluation->isValid());
        QCOMPARE(_dialogs->messages.size(), 1);
        QVERIFY2(_dialogs->messages.first().text.contains("uses the entity &quot;remote&quot;"),
                 qPrintable(_dialogs->messages.first().text));
        return;
    }
    // Refused fetches leave a valid document valid.
    QVERIFY(evaluation->isValid());
    QVERIFY(_dialogs->messages.isEmpty());
}

void TestEvaluation::exitPaths_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("expectedOutput");
    // The expected text has the form printed by printChildMessages(): title, a bar, then the
    // beginning of the message.
    QTest::newRow("schema resource missing") << "no-schema" << "Evaluation|Problem with ";
    QTest::newRow("validated file cannot be read")
        << "unreadable" << "Error when reading evaluation xml file|Cannot read the evaluation XML file. Exiting...";
}

void TestEvaluation::exitPaths()
{
    QFETCH(QString, scenario);
    QFETCH(QString, expectedOutput);
    QVERIFY(writeFile(path(), evaluationFile(trainingQuestion(100), {groupQuestion(1)})));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the child run without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--child", scenario, path()});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    // The child must leave through exit() with code 1. A crash, or one of the codes 2 and 3 from
    // runChild(), would mean that another path was taken.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 1);
    QVERIFY2(output.contains("box: " + expectedOutput), qPrintable(output));
    // "after" is printed only when control comes back to runChild(), which must not happen in
    // either scenario.
    QVERIFY2(!output.contains("after"), qPrintable(output));
}

namespace {

// A plain pointer at file scope, because a function registered with atexit() takes no arguments.
// The object is not deleted, so it still exists when the messages are printed.
UserDialogs::Script* childDialogs = nullptr;

// The child ends through exit(): what it showed is printed on the way out.
void printChildMessages()
{
    for (const UserDialogs::Script::Message& m : qAsConst(childDialogs->messages))
        std::printf("box: %s|%s\n", qPrintable(m.title), qPrintable(m.text));
    std::fflush(stdout);
}

int runChild(const QString& scenario, const QString& file)
{
    childDialogs = new UserDialogs::Script;
    // Registered before anything can end the program, so the messages are printed however early
    // that happens.
    std::atexit(printChildMessages);
    QWidget window;
    QFile evaluationFile(file);
    if (scenario == "no-schema") {
        // The file on disk is in order, but the schema it should be checked against is no longer
        // among the resources.
        qCleanupResources_EvaluationPerspective();
        Evaluation evaluation(evaluationFile, &window);
    } else if (scenario == "unreadable") {
        // The constructor must accept the file first; code 2 tells the parent that it did not.
        Evaluation evaluation(evaluationFile, &window);
        if (!evaluation.isValid())
            return 2;
        // Stands for a file that passed the schema and then could not be opened for reading.
        QFile missing(file + ".gone");
        EvaluationTest::loadXML(evaluation, missing);
    }
    std::printf("after\n");
    // Reached only when the program did not end as expected; the code differs from the 1 that the
    // parent looks for.
    return 3;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The child is told apart before QTest sees the arguments. The four are the program, --child,
    // the scenario and the file.
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0)
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestEvaluation test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_evaluation.moc"
