// The participant's run: user name, intro frames, answers, countdown, time-outs, breaks, results.
#include "EvaluationPerspectiveTest.h"

#include "AnswerButtons.h"
#include "BreakFrame.h"
#include "InputGuard.h"
#include "Evaluation.h"
#include "EvaluationFinishedFrame.h"
#include "ModalCloser.h"
#include "Question.h"
#include "RunChildProcess.h"
#include "Step.h"
#include "TestStudy.h"
#include "TimeOutWidget.h"
#include "TrainingFrame.h"
#include "UserDialogs.h"

#include "Graph.h"
#include "KorvoProject.h"
#include "NodeLinkDiagram.h"
#include "NodeLinkSnapshot.h"
#include "Perspective.h"
#include "Property.h"
#include "View.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimerEvent>
#include <QToolButton>

#include <functional>
#include <memory>

using TestStudy::QuestionSpec;
using TestStudy::Study;

namespace {

// Second line of a results file, after the question order. It ends with a line break, so an
// expected answer line such as "7;10;false;NoAnswer" can be appended directly.
const QString Header = QStringLiteral("#Question ID;Answer time;Answer correct?;Answer chosen\n");

// A file that cannot be opened reads as empty, so a test comparing two reads has to check first
// that one of them is not empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Paints of the questions' views (the viewports of graphics views) while it lives.
class ViewPaints : public QObject {
public:
    // A filter on the application sees events before their receivers do. Qt drops the filter when
    // this object is destroyed, so counting covers exactly the scope the object lives in.
    ViewPaints() { qApp->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // The type test comes first because the static_cast is valid for widgets alone. What
        // counts is a paint of a widget whose direct parent is a graphics view, as its viewport's
        // is; a widget without a parent gives a null cast and is passed over.
        if (event->type() == QEvent::Paint && object->isWidgetType()
            && qobject_cast<QGraphicsView*>(static_cast<QWidget*>(object)->parentWidget()))
            ++count;
        // The event goes on to its receiver, so counting does not change what is painted.
        return false;
    }
};

// Puts one training question, number 100 with the right answer "A", before the given evaluation
// groups. That is why the tests click the intro, answer "A" and click the next intro before the
// first evaluation question. The argument {{}} means one group without questions: the run then
// ends at the second intro.
Study oneTrainingThen(const QList<QList<QuestionSpec>>& groups)
{
    Study study;
    study.training = {TestStudy::standard(100, {"A", "B"}, "A")};
    study.groups = groups;
    return study;
}

} // namespace

class EvaluationRunTest : public QObject {
    Q_OBJECT

public:
    // Static, since main() calls it in the child process, where no test object exists. The number
    // it returns becomes the exit status.
    static int runChild(const QString& scenario, const QString& archive);

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void endToEnd();

    void userName_data();
    void userName();
    void userNameDialog_hasTitleButNoCloseButton_data();
    void userNameDialog_hasTitleButNoCloseButton();

    void countdown_data();
    void countdown();
    void noTimeLimit_neverTimesOut_data();
    void noTimeLimit_neverTimesOut();
    void trainingQuestions_areNotCountedDown();

    void breaks_data();
    void breaks();

    void quickInput_skipsNothing_data();
    void quickInput_skipsNothing();

    void answerTexts_asWritten_data();
    void answerTexts_asWritten();
    void longTexts_keepTheWindowOnScreen();

    void firstEvaluationQuestion_takesTheFrameDrawnBehindTheIntro_data();
    void firstEvaluationQuestion_takesTheFrameDrawnBehindTheIntro();
    void firstTrainingQuestion_takesTheFrameDrawnBehindTheIntro();
    void introClickedDuringTheRead_questionComesAfterIt_data();
    void introClickedDuringTheRead_questionComesAfterIt();
    void showing_paintsItsViewOnce_data();
    void showing_paintsItsViewOnce();

    void endFrameClick_endsProcessWithStatusZero();

    void failedSave_data();
    void failedSave();

private:
    // Saves the study as the archive (at archivePath, default study.kvox in the temporary
    // folder), opens it from disk and starts the perspective on it in a shown main window.
    void open(const Study& study, const QMap<QString, QByteArray>& extra = {}, QString archivePath = QString());
    // Types the scripted names (a null QString cancels) and presses the start button.
    void startRun(const QStringList& names);

    // Looks a widget up by object name below the run's window, so it may be called only after
    // open() has set _window. An unknown name is logged and gives null, which the caller has to
    // handle.
    template <typename T>
    T* widget(const char* name) const
    {
        T* found = _window->findChild<T*>(QLatin1String(name));
        if (!found)
            qWarning("no widget %s", name);
        return found;
    }
    // Widgets added to a shown window appear once the posted events are handled.
    static bool shown(QWidget* w) { return EvaluationPerspectiveTest::shown(w); }
    QLabel* timeLabel() const { return widget<QLabel>("timeLabel"); }
    QToolButton* applyButton() const { return widget<QToolButton>("applyButton"); }
    // Left- or right-clicks the intro frame, which must be on screen.
    void clickIntro(Qt::MouseButton button = Qt::LeftButton);
    // Chooses the answer by clicking its radio button, then presses the apply button.
    void answer(const QString& text);
    // Also used without answer(), for script questions, which have no radio buttons.
    void pressApply();
    // Ends a break at once: its last second ticks now.
    void finishBreak();
    // Counts over the whole life of the script, so the numbers add up during a run: one
    // explanation after the first training answer, two after the second.
    int messageCount(const QString& title) const;
    QString currentResults() const;

    // Owned by hand: made anew in init() and deleted in cleanup(), so each test and each data row
    // gets an empty folder.
    QTemporaryDir* _dir = nullptr;
    QString _archive;
    // Owns the perspective under test and its window; _window below is only borrowed and is
    // cleared when the run goes.
    std::unique_ptr<EvaluationPerspectiveTest> _run;
    QMainWindow* _window = nullptr; // the run's
    // Answers the dialogs and records prompts and messages while it exists. A test that wants the
    // real dialog resets it.
    std::unique_ptr<UserDialogs::Script> _script;
};

void EvaluationRunTest::initTestCase()
{
    // Moves the standard paths to a test location. It must come before init(), which deletes the
    // application data folder recursively: without test mode that would be the user's own.
    QStandardPaths::setTestModeEnabled(true);
}

void EvaluationRunTest::init()
{
    _dir = new QTemporaryDir;
    QVERIFY(_dir->isValid());
    // failedSave() leaves results in this folder. A leftover r_Bob.csv could change the name under
    // which the next run keeps its copy.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    _script.reset(new UserDialogs::Script);
}

void EvaluationRunTest::cleanup()
{
    // The run goes first, while its archive's folder still exists and, unless the test dropped it,
    // the script still answers dialogs. The window pointer would dangle from here on, so it is
    // cleared.
    _run.reset();
    _window = nullptr;
    _script.reset();
    delete _dir;
    _dir = nullptr;
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    // A window left behind by one test would otherwise live on into the next one; here it fails
    // the test that leaked it.
    QCOMPARE(QApplication::topLevelWidgets().size(), 0);
}

void EvaluationRunTest::open(const Study& study, const QMap<QString, QByteArray>& extra, QString archivePath)
{
    _archive = archivePath.isEmpty() ? _dir->filePath(QStringLiteral("study.kvox")) : archivePath;
    // Needed for an archive in a subfolder, such as "lab/study.kvox"; for a folder that already
    // exists it changes nothing.
    QDir().mkpath(QFileInfo(_archive).absolutePath());
    QVERIFY(TestStudy::create(_archive, study, extra));
    // The perspective starts in French; the texts checked here are the English ones.
    _run = EvaluationPerspectiveTest::openShown(_archive);
    QVERIFY(_run);
    _window = _run->window();
    // A QVERIFY that fails in a helper returns from the helper alone, not from the test that
    // called it.
    QVERIFY(_run->evaluation() && _run->evaluation()->isValid());
}

void EvaluationRunTest::startRun(const QStringList& names)
{
    // The names are queued before the click, because the click asks for them one after another and
    // returns only when one is accepted. The last name in the list must therefore be acceptable.
    for (const QString& name : names)
        _script->addText(name);
    auto* start = widget<QToolButton>("evaluation");
    QVERIFY(start && start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    // The click has already replaced the start frame by the training intro; no event loop has to
    // run in between.
    QVERIFY(!_run->evaluationStartFrame());
    QVERIFY(shown(_run->trainingFrame()));
}

void EvaluationRunTest::clickIntro(Qt::MouseButton button)
{
    QVERIFY(_run->clickIntro(button));
}

void EvaluationRunTest::answer(const QString& text)
{
    // The button is found by the answer it stands for, and a miss is reported with that text.
    QRadioButton* chosen = _run->answerButton(text);
    QVERIFY2(chosen, qPrintable(text));
    // Shown, enabled, and checked by the click.
    QVERIFY(_run->choose(chosen));
    STEP(pressApply());
}

void EvaluationRunTest::pressApply()
{
    QVERIFY(applyButton());
    // Shown and enabled.
    QVERIFY(_run->pressApply());
}

void EvaluationRunTest::finishBreak()
{
    // There must be a break on screen, so a missing break fails here and not somewhere later in
    // the run.
    QVERIFY(shown(_run->breakFrame()));
    QVERIFY(_run->finishBreak());
}

int EvaluationRunTest::messageCount(const QString& title) const
{
    int count = 0;
    for (const auto& message : _script->messages) {
        if (message.title == title)
            ++count;
    }
    return count;
}

QString EvaluationRunTest::currentResults() const
{
    // Gives the answers stored so far in the form of the results file, header lines included.
    // While a break is on, the answer given just before it is not in there yet.
    return _run->evaluation()->exportAnswers();
}

// A whole run as a participant makes it: name, training, evaluation with a time-out and a break,
// then the results file in the archive on disk.
void EvaluationRunTest::endToEnd()
{
    Study study;
    // Limit in seconds for the questions without one of their own. The tests derive an answer time
    // from it: with 57 on the clock the stored time is 60 - 57 = 3.
    study.answerDuration = 60;
    study.breakEvery = 2;
    study.breakTime = 1;
    study.training = {TestStudy::standard(100, {"A", "B"}, "A"),
                      TestStudy::standard(101, {"X", "Y"}, "Y")};
    // The first group holds a question left to run out after two seconds, one on the other view
    // and one judged by a script; question 4 is alone in the second group. The order inside a
    // group is not assumed anywhere below: the loop goes by the id on screen.
    QuestionSpec timed = TestStudy::standard(1, {"A", "B"}, "A");
    timed.duration = 2;
    QuestionSpec second = TestStudy::standard(2, {"A", "B"}, "B");
    second.view = 1;
    study.groups = {{timed, second, TestStudy::script(3)},
                    {TestStudy::standard(4, {"A", "B", "C"}, "C")}};
    // Ann's earlier results serve twice: they make her name taken, and they must still be there
    // unchanged after Bob's are saved.
    STEP(open(study, {{QStringLiteral("/results/r_Ann.csv"), QByteArray("earlier\n")}}));

    // Four prompts but one message: the empty and the cancelled name are simply asked for again,
    // "aNN" collides with Ann whatever the letter case and gets the message, and "Bob" is
    // accepted.
    STEP(startRun({QString(""), QString(), QStringLiteral("aNN"), QStringLiteral("Bob")}));
    QCOMPARE(_script->prompts.size(), 4);
    for (const auto& prompt : _script->prompts) {
        QCOMPARE(prompt.kind, QStringLiteral("text"));
        QCOMPARE(prompt.caption, QStringLiteral("Username"));
        QCOMPARE(prompt.filter, QStringLiteral("Username:"));
        QCOMPARE(prompt.parent, _window);
    }
    QCOMPARE(_script->messages.size(), 1);
    QCOMPARE(_script->messages.at(0).icon, QMessageBox::Information);
    QCOMPARE(_script->messages.at(0).title, QStringLiteral("Not a valid username"));
    QCOMPARE(_script->messages.at(0).text, QStringLiteral("Username already used. Please choose another name."));
    QCOMPARE(_run->evaluation()->getCandidateName(), QStringLiteral("Bob"));

    auto* introTraining = _run->trainingFrame()->findChild<QLabel*>(QStringLiteral("training"));
    QVERIFY(shown(introTraining));
    // The right button is used here and the left one on the evaluation intro, so both are seen to
    // work.
    STEP(clickIntro(Qt::RightButton));

    // Training: the "Training: " label, no clock, the explanation after each answer.
    QVERIFY(!shown(_run->trainingFrame()));
    QCOMPARE(widget<QLabel>("question")->text(), QStringLiteral("Question 100?"));
    QVERIFY(shown(widget<QLabel>("training")));
    QVERIFY(!shown(timeLabel()));
    QVERIFY(!applyButton()->isEnabled());
    // A wrong answer here and a right one to the next question: the explanation comes either way.
    STEP(answer("B"));
    QCOMPARE(messageCount("Explanation"), 1);
    QCOMPARE(_script->messages.last().text, QStringLiteral("Because A."));
    QCOMPARE(widget<QLabel>("question")->text(), QStringLiteral("Question 101?"));
    STEP(answer("Y"));
    QCOMPARE(messageCount("Explanation"), 2);

    // The evaluation intro; clicking it stores nothing more.
    QVERIFY(shown(_run->trainingFrame()));
    QVERIFY(shown(_run->trainingFrame()->findChild<QLabel*>(QStringLiteral("evaluation"))));
    QVERIFY(!shown(introTraining));
    QVERIFY(!shown(widget<QWidget>("frame")));
    STEP(clickIntro());
    QCOMPARE(messageCount("Explanation"), 2);
    QVERIFY(!shown(widget<QLabel>("training")));

    // The root graph under the views, used below to see that a selection made while answering does
    // not outlive the question.
    kvo::Graph* graph0 = _run->rootIds().value(QStringLiteral("0"));
    QVERIFY(graph0);
    // The ids are noted in the order shown, the expected lines by id, because the results file
    // uses both: shown order in its first line, id order for the answers.
    QStringList order;
    QMap<unsigned int, QString> lines;
    for (int position = 1; position <= 4; ++position) {
        Question* question = _run->question();
        QVERIFY(question && !question->isTraining());
        const unsigned int id = question->getId();
        order << QString::number(id);
        QVERIFY(shown(_run->lastView()->graphicsView()));

        if (id == 1) {
            // Left alone: "2", "1", "0", then the overlay, then on after two seconds.
            QTRY_VERIFY_WITH_TIMEOUT(_run->timeOutItem(), 6000);
            // The overlay comes one tick after "0", so the label still reads "0" while it is up.
            QCOMPARE(timeLabel()->text(), QStringLiteral("0"));
            QVERIFY(!applyButton()->isEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(!_run->timeOutItem(), 4000);
            lines.insert(id, QStringLiteral("1;2;false;NoAnswer"));
        } else if (id == 3) {
            // The script question: answering is open at once; the script sees the selection.
            QVERIFY(applyButton()->isEnabled());
            QVERIFY(_run->answerButtons().isEmpty());
            kvo::Graph* shownGraph = _run->lastView()->graph();
            auto* selection = shownGraph->getProperty<kvo::BooleanProperty>("selection");
            QVERIFY(selection);
            // The node is selected in the graph the view shows, which is where the question's
            // script finds it; the answer is then stored as true with "Python" as the answer
            // chosen.
            selection->setNodeValue(shownGraph->nodes().at(0), true);
            // Read before the press, because the next question sets the clock anew.
            const int remaining = timeLabel()->text().toInt();
            STEP(pressApply());
            lines.insert(id, QStringLiteral("3;%1;true;Python").arg(60 - remaining));
            // Back to the restore point once the answer is stored.
            if (!shown(_run->breakFrame()))
                QVERIFY(!graph0->getProperty<kvo::BooleanProperty>("selection")->getNodeValue(graph0->nodes().at(0)));
        } else {
            QVERIFY(!applyButton()->isEnabled());
            // "B" is right for question 2, while "A" is wrong for question 4, whose answer is "C".
            // With 59 left, question 4 gives "4;1;false;A".
            const QString chosen = id == 2 ? QStringLiteral("B") : QStringLiteral("A");
            const int remaining = timeLabel()->text().toInt();
            STEP(answer(chosen));
            lines.insert(id, QStringLiteral("%1;%2;%3;%4").arg(id).arg(60 - remaining)
                                 .arg(id == 2 ? "true" : "false").arg(chosen));
        }

        // Breaks come after every second question, but not after the fourth, which ends the run.
        // The rule holds as well when the second one was left by time-out.
        if (position == 2) {
            QVERIFY(shown(_run->breakFrame()));
            QCOMPARE(_run->breakFrame()->findChild<QLabel*>(QStringLiteral("breakTime"))->text(),
                     QStringLiteral("1"));
            QVERIFY(!shown(widget<QWidget>("frame")));
            QVERIFY(!shown(_run->lastView()->graphicsView()));
            // This break is left to run out by itself, one second long, to see its own clock end
            // it; other tests cut theirs short with finishBreak().
            QSignalSpy finished(_run->breakFrame(), &BreakFrame::BreakFinished);
            QVERIFY(finished.wait(3000));
        } else {
            QVERIFY(!shown(_run->breakFrame()));
        }
    }
    // Covers the case skipped in the loop: when the script question came just before the break,
    // its answer was stored, and the graph restored, only after the break.
    QVERIFY(!graph0->getProperty<kvo::BooleanProperty>("selection")->getNodeValue(graph0->nodes().at(0)));
    // Groups keep their order, so the only question of the second group is always last.
    QVERIFY(order.indexOf("4") == 3);

    QVERIFY(shown(_run->evaluationFinishedFrame()));
    QVERIFY(!shown(widget<QWidget>("frame")));
    QVERIFY(!shown(widget<QWidget>("frame_3")));

    const QString expected = QStringLiteral("#Question order:") + order.join(';') + QStringLiteral(";\n") + Header
        + lines.value(1) + '\n' + lines.value(2) + '\n' + lines.value(3) + '\n' + lines.value(4) + '\n';
    // Opened afresh from disk, so the check is on what was really written and not on what the
    // running project holds in memory.
    std::unique_ptr<kvo::KorvoProject> saved = TestStudy::open(_archive);
    QVERIFY(saved);
    QCOMPARE(QString::fromUtf8(TestStudy::readProjectFile(saved.get(), "/results/r_Bob.csv")), expected);
    QCOMPARE(TestStudy::readProjectFile(saved.get(), "/results/r_Ann.csv"), QByteArray("earlier\n"));
    QCOMPARE(messageCount("Results not saved"), 0);
}

void EvaluationRunTest::userName_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("accepted");
    QTest::addColumn<QStringList>("messages"); // of the "Not a valid username" boxes, in order

    const QString taken = QStringLiteral("Username already used. Please choose another name.");
    const QString control = QStringLiteral("A user name cannot hold control characters such as tabs or line breaks. "
                                           "Please choose another name.");
    const QString invisible = QStringLiteral("A user name cannot hold invisible characters such as direction marks "
                                             "or zero-width spaces. Please choose another name.");
    const QString unassigned = QStringLiteral("A user name cannot hold characters that Unicode does not define. "
                                              "Please choose another name.");
    const QString tooLong = QStringLiteral("This user name is too long to name a results file. Please choose a shorter name.");
    // The six bytes around the name are two for "r_" and four for ".csv", which leaves 249
    // one-byte letters.
    const QString longest = QString(255 - 6, QLatin1Char('a')); // "r_" + name + ".csv": 255 bytes
    const QString composed = QString::fromUtf8("Jos\u00e9");    // r_José.csv is in the archive
    // "e" followed by a combining acute accent: it looks like the single character in the
    // archive's file name but is another sequence of code points.
    const QString decomposed = QString::fromUtf8("Jose\u0301");

    // Three spellings of Ann are refused with a message each; "Anne" merely starts like her name
    // and is accepted.
    QTest::newRow("taken in any letter case") << QStringList{"ann", "ANN", "Ann", "Anne"} << "Anne"
                                              << QStringList{taken, taken, taken};
    QTest::newRow("empty and cancelled") << QStringList{"", QString(), "Zoe"} << "Zoe" << QStringList();
    // A separator would make the name a path inside the archive. Such a name is asked for again
    // without a message, like an empty one.
    QTest::newRow("slash, silently") << QStringList{"../x", "a/b", "Zoe"} << "Zoe" << QStringList();
    QTest::newRow("backslash, silently") << QStringList{"a\\b", "Zoe"} << "Zoe" << QStringList();
    // Tab, line break and DEL (0x7f), one message for each.
    QTest::newRow("control characters") << QStringList{"a\tb", "a\nb", QString("a") + QChar(0x7f), "Zoe"} << "Zoe"
                                        << QStringList{control, control, control};
    // 250 letters make a file name of 256 bytes, one too many; 249 make exactly 255 and pass.
    QTest::newRow("file name over 255 bytes") << QStringList{longest + 'a', longest} << longest << QStringList{tooLong};
    // The limit is in bytes, not characters: U+00E9 takes two in UTF-8, so 125 of them give 250 +
    // 6 = 256 and are refused, while 124 and one "a" give 249 + 6 = 255.
    QTest::newRow("over 255 bytes in UTF-8")
        << QStringList{QString(125, QChar(0xe9)), QString(124, QChar(0xe9)) + 'a'} << QString(124, QChar(0xe9)) + 'a'
        << QStringList{tooLong};
    // Nothing is trimmed: the leading and trailing blanks belong to the accepted name.
    QTest::newRow("spaces and accents kept") << QStringList{QString::fromUtf8(" Zo\u00e9 2 ")}
                                             << QString::fromUtf8(" Zo\u00e9 2 ") << QStringList();
    // Each of the first three equals the name in the archive once accents are composed and letter
    // case is ignored.
    QTest::newRow("composed and decomposed forms are one name")
        << QStringList{decomposed, QString::fromUtf8("JOS\u00c9"), QString::fromUtf8("JOSE\u0301"), "Zoe"} << "Zoe"
        << QStringList{taken, taken, taken};
    // Four code points are typed and three are kept, so the stored name and the file name are the
    // composed form.
    QTest::newRow("a decomposed name is kept composed")
        << QStringList{QString::fromUtf8("Zoe\u0301")} << QString::fromUtf8("Zo\u00e9") << QStringList();
    // Case folding turns both the small and the capital sharp s into "ss", so the archive's
    // r_Straße.csv and the first three names all fold to "strasse". Comparing lower-case forms
    // would miss that.
    QTest::newRow("full case folding") << QStringList{"STRASSE", "strasse", QString::fromUtf8("STRA\u1e9eE"), "Zoe"} << "Zoe"
                                       << QStringList{taken, taken, taken};
    QTest::newRow("direction marks and zero-width characters")
        << QStringList{QString::fromUtf8("Ann\u202e"), QString::fromUtf8("\u200bx"), QString::fromUtf8("a\u200db"),
                       QString::fromUtf8("\u2066x\u2069"), QString::fromUtf8("a\u200eb"), "Zoe"}
        << "Zoe" << QStringList{invisible, invisible, invisible, invisible, invisible};
    QTest::newRow("unassigned code points, a stray surrogate")
        << QStringList{QString("a") + QChar(0x0378), QString("x") + QChar(0xd800), "Zoe"} << "Zoe"
        << QStringList{unassigned, unassigned};
}

void EvaluationRunTest::userName()
{
    QFETCH(QStringList, typed);
    QFETCH(QString, accepted);
    QFETCH(QStringList, messages);

    // The three results files make Ann, José and Straße taken names. The evaluation has no
    // questions, so the run is over right after its intro.
    STEP(open(oneTrainingThen({{}}), {{QStringLiteral("/results/r_Ann.csv"), QByteArray("x\n")},
                                      {QString::fromUtf8("/results/r_Jos\u00e9.csv"), QByteArray("x\n")},
                                      {QString::fromUtf8("/results/r_Stra\u00dfe.csv"), QByteArray("x\n")}}));
    STEP(startRun(typed));
    // One prompt for each typed name: asking went on through every refusal and stopped at the
    // accepted one.
    QCOMPARE(_script->prompts.size(), typed.size());
    QStringList texts;
    for (const auto& message : _script->messages) {
        QCOMPARE(message.title, QStringLiteral("Not a valid username"));
        QCOMPARE(message.icon, QMessageBox::Information);
        texts << message.text;
    }
    // The whole list is compared, so a message too many, one missing or one out of order fails,
    // including for names that must be refused silently.
    QCOMPARE(texts, messages);
    QCOMPARE(_run->evaluation()->getCandidateName(), accepted);

    // The accepted name always gives a results file in the archive.
    STEP(clickIntro());
    STEP(answer("A"));
    STEP(clickIntro());
    QVERIFY(shown(_run->evaluationFinishedFrame()));
    QCOMPARE(messageCount("Results not saved"), 0);
    std::unique_ptr<kvo::KorvoProject> saved = TestStudy::open(_archive);
    QVERIFY(saved);
    // The file name carries the accepted form, which can differ from the typed one, as for a
    // decomposed accent.
    QVERIFY(saved->exists("/results/r_" + accepted + ".csv"));
}

void EvaluationRunTest::firstEvaluationQuestion_takesTheFrameDrawnBehindTheIntro_data()
{
    // View 0 has already been on screen for the training question, while view 1 has not been shown
    // in this run, so its frame has to be prepared without an earlier showing.
    QTest::addColumn<unsigned int>("view");
    QTest::newRow("the training question's view") << 0u;
    QTest::newRow("a view never shown") << 1u;
}

// While the evaluation intro is read, the first evaluation question's view draws its frame;
// showing the question takes it instead of drawing one.
void EvaluationRunTest::firstEvaluationQuestion_takesTheFrameDrawnBehindTheIntro()
{
    QFETCH(unsigned int, view);
    QuestionSpec first = TestStudy::standard(1, {"A", "B"}, "A");
    first.view = view;
    STEP(open(oneTrainingThen({{first}})));
    auto* diagram = qobject_cast<kvo::NodeLinkDiagram*>(_run->evalToView().value(view).first);
    QVERIFY(diagram);
    STEP(startRun({QStringLiteral("ann")}));
    STEP(clickIntro());
    STEP(answer("A"));
    QVERIFY(shown(_run->trainingFrame()));
    // Read while the intro is up and compared after the click, so frames taken for the training
    // question do not count.
    const unsigned int taken = diagram->preparedFramesTaken();
    QSignalSpy drawn(diagram, &kvo::View::drawn);
    STEP(clickIntro());
    QCOMPARE(_run->question()->getId(), 1u);
    // The drawn signal arrives through the event loop, so it is waited for. A second drawing seen
    // by then would fail the comparison of the taken frame with one.
    QTRY_COMPARE(drawn.count(), 1);
    QCOMPARE(diagram->preparedFramesTaken(), taken + 1);
    // The frame on screen holds as many nodes as the view's snapshot, so it is a complete one.
    QCOMPARE(diagram->lastFrameNodeCount(), diagram->snapshot().nodeCount());
}

// While the training intro is read, the first training question's view draws its frame: no
// view was on screen before to take the size from.
void EvaluationRunTest::firstTrainingQuestion_takesTheFrameDrawnBehindTheIntro()
{
    STEP(open(oneTrainingThen({{TestStudy::standard(1, {"A", "B"}, "A")}})));
    STEP(startRun({QStringLiteral("ann")}));
    QVERIFY(shown(_run->trainingFrame()));
    auto* diagram = qobject_cast<kvo::NodeLinkDiagram*>(_run->evalToView().value(0).first);
    QVERIFY(diagram);
    // The count starts after startRun(), when the training intro is already up and nothing has
    // been shown yet.
    const unsigned int taken = diagram->preparedFramesTaken();
    QSignalSpy drawn(diagram, &kvo::View::drawn);
    STEP(clickIntro());
    QVERIFY(_run->question()->isTraining());
    QTRY_COMPARE(drawn.count(), 1);
    QCOMPARE(diagram->preparedFramesTaken(), taken + 1);
    QCOMPARE(diagram->lastFrameNodeCount(), diagram->snapshot().nodeCount());
}

void EvaluationRunTest::introClickedDuringTheRead_questionComesAfterIt_data()
{
    QTest::addColumn<int>("clicks");
    QTest::newRow("one click") << 1;
    QTest::newRow("clicked again while it waits") << 2;
}

// Clicked while the first question's graph is still read for its view on the frame thread, the
// intro stays, with a busy cursor, and the window serves its events, until the read is over;
// then the question comes with the frame drawn from that read. A click meanwhile skips nothing.
void EvaluationRunTest::introClickedDuringTheRead_questionComesAfterIt()
{
    QFETCH(int, clicks);
    STEP(open(oneTrainingThen({{TestStudy::standard(1, {"A", "B"}, "A")}})));
    STEP(startRun({QStringLiteral("ann")}));
    auto* diagram = qobject_cast<kvo::NodeLinkDiagram*>(_run->evalToView().value(0).first);
    // The third member of the entry is the graph and the first is the view that shows it.
    kvo::Graph* graph = _run->evalToView().value(0).third;
    QVERIFY(diagram && graph);
    // A content no view has read: prepared again, it is read on the frame thread.
    graph->getProperty<kvo::DoubleProperty>("mark")->setNodeValue(graph->nodes().front(), 1.0);
    // Must follow the change of the graph, since a prepared content that is still current would
    // need no new read. From here to the cursor check the test itself runs no event loop, so it
    // sees the state in which the read is pending.
    _run->prepareNextQuestion();
    QVERIFY(diagram->readingAhead());
    const unsigned int taken = diagram->preparedFramesTaken();
    QSignalSpy drawn(diagram, &kvo::View::drawn);
    for (int k = 0; k < clicks; ++k)
        emit _run->trainingFrame()->clicked(); // the guarded click, as it gets through
    QVERIFY(_run->introWaitsForRead());
    // No question is current yet: the click has been taken, but the step to the question waits for
    // the read.
    QVERIFY(!_run->question());
    QVERIFY(!_run->trainingFrame()->isHidden());
    QCOMPARE(_run->trainingFrame()->cursor().shape(), Qt::BusyCursor); // the click was taken

    // Runs the event loop until the wait is over; the step to the question is made in there,
    // without another click.
    QTRY_VERIFY(!_run->introWaitsForRead());
    QVERIFY(_run->trainingFrame()->isHidden());
    QCOMPARE(_run->trainingFrame()->cursor().shape(), Qt::ArrowCursor); // not on the next intro
    QCOMPARE(_run->question()->getId(), 100u);
    QCOMPARE(_run->lastView(), diagram);
    QTRY_COMPARE(drawn.count(), 1);
    QCOMPARE(diagram->preparedFramesTaken(), taken + 1);
    QCOMPARE(diagram->snapshotsReadAhead(), 1u);
    QCOMPARE(diagram->lastFrameNodeCount(), diagram->snapshot().nodeCount());
    STEP(answer("A"));
    QVERIFY(shown(_run->trainingFrame())); // the evaluation's intro: no question was skipped
    // One answer, the training one. A second click that had counted would have moved the run past
    // that question.
    QCOMPARE(_run->evaluation()->numberOfQuestionsAnswered(), 1u);
}

void EvaluationRunTest::showing_paintsItsViewOnce_data()
{
    QTest::addColumn<unsigned int>("secondView");
    QTest::addColumn<QStringList>("interactors");
    QTest::addColumn<QString>("secondText");
    QTest::addColumn<bool>("select"); // a node of the first question's graph, undone by the click
    const QStringList bar{"InteractorNavigation", "InteractorSelection"};
    // One repeat is 40 letters and " word", 45 characters, so twelve make a text of 540: long
    // enough to wrap onto several lines and change the height of the panel around the view.
    const QString wrapping = QString(40, QLatin1Char('w')).append(QStringLiteral(" word")).repeated(12);
    QTest::newRow("the same view again") << 0u << QStringList() << QString() << false;
    QTest::newRow("another view") << 1u << QStringList() << QString() << false;
    QTest::newRow("interactor bars") << 1u << bar << QString() << false;
    QTest::newRow("a question text that wraps") << 0u << bar << wrapping << false;
    // The same view comes again, but with a graph that has been set back. The restored selection
    // must not cost a second paint.
    QTest::newRow("the graph restored, the same view again") << 0u << QStringList() << QString() << true;
}

// Each question's view is painted once when it is shown (each paint is a full frame copied
// and, on a display, put on it), whatever changes around it: the panel's answers and
// wrapped text, the interactor bar, the graph's restore point, the countdown's first ticks.
void EvaluationRunTest::showing_paintsItsViewOnce()
{
    QFETCH(unsigned int, secondView);
    QFETCH(QStringList, interactors);
    QFETCH(QString, secondText);
    QFETCH(bool, select);
    QuestionSpec first = TestStudy::standard(1, {"A", "B"}, "A");
    first.interactors = interactors;
    QuestionSpec second = TestStudy::standard(2, {"A", "B", "C"}, "A");
    second.view = secondView;
    second.interactors = interactors;
    if (!secondText.isEmpty())
        second.text = secondText;
    // One question in each group, so question 1 surely comes before question 2.
    Study study = oneTrainingThen({{first}, {second}});
    // With the clock visible from the start, its changing text is among the things that must not
    // repaint the view.
    study.showRemainingTime = true;
    study.training.first().interactors = interactors;
    STEP(open(study));
    STEP(startRun({QStringLiteral("ann")}));

    // From the click until the question has settled, and for an evaluation question past the
    // countdown's first tick.
    const auto showingPaints = [this](const std::function<void()>& click) {
        // Counting starts before the click, so paints made while the click is still being handled
        // are included.
        ViewPaints paints;
        click();
        _run->waitUntilSettled();
        if (!_run->question()->isTraining()) {
            // Training questions are not counted down, so waiting for a tick there would run into
            // the time limit; that is why they skip this part.
            const unsigned int left = _run->remainingQuestionTime();
            if (!QTest::qWaitFor([&] { return _run->remainingQuestionTime() < left; }))
                return -1;
            // Delivers paints that the tick has only queued, before the count is read.
            QCoreApplication::processEvents();
        }
        return paints.count;
    };
    QCOMPARE(showingPaints([this] { clickIntro(); }), 1);
    STEP(answer("A"));
    QVERIFY(shown(_run->trainingFrame()));
    QCOMPARE(showingPaints([this] { clickIntro(); }), 1);
    QCOMPARE(_run->question()->getId(), 1u);
    // The answer is chosen outside the measured step, so only the press of the apply button and
    // what follows it is counted.
    QVERIFY(_run->choose(_run->answerButton("A")));
    // Selecting a node repaints the view once by itself. That paint is waited for here with a
    // counter of its own, so it cannot fall into the count for the next question.
    if (select) {
        ViewPaints selectionPaints;
        kvo::Graph* graph = _run->lastView()->graph();
        graph->getProperty<kvo::BooleanProperty>("selection")->setNodeValue(graph->nodes().front(), true);
        QTRY_COMPARE(selectionPaints.count, 1);
    }
    QCOMPARE(showingPaints([this] { pressApply(); }), 1);
    QCOMPARE(_run->question()->getId(), 2u);
    QCOMPARE(_run->lastView(), _run->evalToView().value(secondView).first);
}

void EvaluationRunTest::userNameDialog_hasTitleButNoCloseButton_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    // The first column is the entry as the language box names it, which is the text its signal
    // carries.
    QTest::newRow("English") << "English" << "Username" << "Username:";
    QTest::newRow("French") << QString::fromUtf8("Fran\u00e7ais") << "Saisir votre nom" << "Saisir un nom :";
}

void EvaluationRunTest::userNameDialog_hasTitleButNoCloseButton()
{
    QFETCH(QString, language);
    STEP(open(oneTrainingThen({{}})));
    _script.reset(); // the real dialog this time
    // The signal is emitted by hand because setting the box's text from code does not send it;
    // textActivated stands for a choice made by the user.
    emit widget<QComboBox>("languagecombobox")->textActivated(language);

    // Filled in while the dialog is open and checked afterwards, when the dialog is no longer
    // there to ask.
    Qt::WindowFlags flags;
    QString title;
    QString label;
    int width = 0;
    int titleWidth = 0;
    // Has to exist before startEvaluation(), which blocks in the modal dialog; the callback runs
    // during that call. Accepting a valid name is what lets the call return.
    ModalCloser closer([&](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        QVERIFY(dialog);
        flags = dialog->windowFlags();
        title = dialog->windowTitle();
        label = dialog->labelText();
        width = dialog->width();
        titleWidth = dialog->fontMetrics().horizontalAdvance(title);
        QCOMPARE(dialog->textValue(), QString());
        dialog->setTextValue(QStringLiteral("Zoe"));
        dialog->accept();
    });
    _run->startEvaluation();
    // Without this a callback that was not called would show up only as odd default values. A
    // QVERIFY failing inside the lambda leaves just the lambda.
    QVERIFY(closer.fired());
    QTEST(title, "title");
    QTEST(label, "label");
    // Room for the title and the title bar's buttons.
    QVERIFY2(width >= titleWidth + 160, qPrintable(QStringLiteral("%1 for a title of %2").arg(width).arg(titleWidth)));
    // This flag switches off Qt's default title bar hints, so the title has to be asked for
    // explicitly and the close button and system menu stay away.
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowSystemMenuHint));
    QCOMPARE(_run->evaluation()->getCandidateName(), QStringLiteral("Zoe"));
}

void EvaluationRunTest::countdown_data()
{
    QTest::addColumn<bool>("showRemainingTime");
    QTest::newRow("remaining time hidden") << false;
    QTest::newRow("remaining time shown") << true;
}

// One tick at a time: the label counts 10 ... 0, is shown from 5 (or throughout), orange on odd
// and black on even seconds, and the time-out comes one tick after "0".
void EvaluationRunTest::countdown()
{
    QFETCH(bool, showRemainingTime);

    Study study = oneTrainingThen({{TestStudy::standard(7, {"A", "B"}, "A")}});
    // Ten seconds, so that the ticks pass both through the range where the label is hidden and
    // through the last five seconds.
    study.answerDuration = 10;
    study.showRemainingTime = showRemainingTime;
    STEP(open(study));
    STEP(startRun({"Zoe"}));
    STEP(clickIntro());
    STEP(answer("A"));
    STEP(clickIntro());
    QCOMPARE(_run->question()->getId(), 7u);
    // A real tick arriving between two steps would put the label one second ahead of the loop.
    _run->timer().stop(); // the ticks come from the test

    QLabel* label = timeLabel();
    QCOMPARE(label->text(), QStringLiteral("10"));
    QCOMPARE(label->isVisible(), showRemainingTime);
    // Ten ticks, from 9 down to 0. At 6 a hidden label is still hidden, at 5 it appears in orange,
    // at 4 it is black, and at 0 it is black with no overlay yet.
    for (int r = 9; r >= 0; --r) {
        _run->updateTimeLabel();
        QCOMPARE(label->text(), QString::number(r));
        QCOMPARE(label->isVisible(), showRemainingTime || r <= 5);
        const QColor colour = label->palette().color(QPalette::Active, QPalette::WindowText);
        QCOMPARE(colour, r % 2 ? QColor(255, 127, 0) : QColor(Qt::black));
        QVERIFY(!_run->timeOutItem());
    }

    // The eleventh tick finds 0 left: the question becomes a time-out, the timer stops and the
    // overlay goes into the scene of the question's view.
    _run->updateTimeLabel();
    QGraphicsProxyWidget* item = _run->timeOutItem();
    QVERIFY(item);
    QVERIFY(_run->question()->isTimeout());
    QVERIFY(!_run->timer().isActive());
    QVERIFY(!applyButton()->isEnabled());
    QVERIFY(qobject_cast<TimeOutWidget*>(item->widget()));
    QGraphicsScene* scene = _run->lastView()->graphicsView()->scene();
    QCOMPARE(item->scene(), scene);
    // Placed relative to the middle of the scene: in a scene of 800 by 600 the position would be
    // (400 - 135, 300 - 40), that is (265, 260).
    QCOMPARE(item->pos(), QPointF(scene->sceneRect().width() / 2 - 135, scene->sceneRect().height() / 2 - 40));

    // An answer chosen under the overlay can still be submitted: the question is left at once,
    // as a time-out.
    QPointer<QWidget> overlay = item->widget();
    STEP(answer("A"));
    QVERIFY(overlay.isNull());
    QVERIFY(!_run->timeOutItem());
    QVERIFY(shown(_run->evaluationFinishedFrame()));
    // "A" is the right answer and was chosen, yet the line holds the full ten seconds, false and
    // NoAnswer: once timed out, the question stays so.
    QVERIFY(currentResults().endsWith(Header + "7;10;false;NoAnswer\n"));
}

void EvaluationRunTest::noTimeLimit_neverTimesOut_data()
{
    QTest::addColumn<bool>("showRemainingTime");
    QTest::addColumn<int>("answerDuration");
    QTest::addColumn<int>("duration"); // of the question; -2: none
    // -1 means no limit, and -2 leaves the question without a value of its own, so the study's
    // applies. The third row turns it round: the question's -1 wins over the study's 60.
    QTest::newRow("remaining time hidden") << false << -1 << -2;
    QTest::newRow("remaining time shown") << true << -1 << -2;
    QTest::newRow("the question's own -1") << true << 60 << -1;
}

void EvaluationRunTest::noTimeLimit_neverTimesOut()
{
    QFETCH(bool, showRemainingTime);
    QFETCH(int, answerDuration);
    QFETCH(int, duration);
    QuestionSpec question = TestStudy::standard(5, {"A", "B"}, "A");
    question.duration = duration;
    Study study = oneTrainingThen({{question}});
    study.answerDuration = answerDuration;
    study.showRemainingTime = showRemainingTime;
    STEP(open(study));
    STEP(startRun({"Zoe"}));
    STEP(clickIntro());
    STEP(answer("A"));
    STEP(clickIntro());
    // The label stays hidden in all three rows, even with the remaining time switched on: there is
    // nothing to count down to.
    QVERIFY(!shown(timeLabel()));
    _run->timer().stop();
    // The -1 is held in an unsigned 32-bit number, which makes it 4294967295. A tick still takes
    // one off, and the absence of a limit has to be known from elsewhere.
    QCOMPARE(timeLabel()->text(), QStringLiteral("4294967295"));
    _run->updateTimeLabel();
    QCOMPARE(timeLabel()->text(), QStringLiteral("4294967294"));
    // Not even in what would be its last seconds.
    _run->remainingQuestionTime() = 3;
    _run->updateTimeLabel();
    QVERIFY(!shown(timeLabel()));
    // Back to a huge value before answering: after the tick the label reads 4294967293, more than
    // an int can hold, while the "2" from the step before would be read as a time.
    _run->remainingQuestionTime() = 4294967294u;
    _run->updateTimeLabel();
    QVERIFY(!shown(timeLabel()));
    QVERIFY(!_run->timeOutItem());
    // That text is no 32-bit number: the time stored is 0, and -1 - 0 is the answer time.
    STEP(answer("A"));
    QVERIFY(currentResults().endsWith(Header + "5;-1;true;A\n"));
}

void EvaluationRunTest::trainingQuestions_areNotCountedDown()
{
    Study study = oneTrainingThen({{TestStudy::standard(5, {"A", "B"}, "A")}});
    // With a limit of one second, the first tick would reach 0 and the second would bring the
    // time-out, if training were counted.
    study.answerDuration = 1; // the training question's limit too
    STEP(open(study));
    STEP(startRun({"Zoe"}));
    STEP(clickIntro());
    QVERIFY(_run->question()->isTraining());
    QVERIFY(_run->timer().isActive());
    const QString before = timeLabel()->text();
    QSignalSpy ticks(&_run->timer(), &QTimer::timeout);
    // Two real ticks are waited for, so the unchanged label below means that the ticks are
    // ignored, not that none came.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 5000);
    QVERIFY(!timeLabel()->isVisible());
    QCOMPARE(timeLabel()->text(), before);
    QVERIFY(!_run->timeOutItem());
    QVERIFY(!_run->question()->isTimeout());
    STEP(answer("A"));
    QCOMPARE(messageCount("Explanation"), 1);
}

void EvaluationRunTest::breaks_data()
{
    QTest::addColumn<int>("breakEvery");
    QTest::addColumn<int>("breakTime");
    QTest::addColumn<QList<int>>("after"); // positions of the evaluation questions followed by a break

    // Five questions are asked: 2 and 4 are multiples of two, and the run ends at 5.
    QTest::newRow("every 2") << 2 << 1 << QList<int>{2, 4};
    // A break is due after each question, but the last one leads to the end frame instead. The
    // three seconds also show that the label takes the study's break time.
    QTest::newRow("every 1, never after the last") << 1 << 3 << QList<int>{1, 2, 3, 4};
    QTest::newRow("every 5: the last") << 5 << 1 << QList<int>{};
    // Zero or less turns breaks off, for the interval as well as, further down, for the length.
    QTest::newRow("every 0") << 0 << 1 << QList<int>{};
    QTest::newRow("every -1") << -1 << 1 << QList<int>{};
    QTest::newRow("break time 0") << 2 << 0 << QList<int>{};
    QTest::newRow("break time -3") << 2 << -3 << QList<int>{};
}

void EvaluationRunTest::breaks()
{
    QFETCH(int, breakEvery);
    QFETCH(int, breakTime);
    QFETCH(QList<int>, after);

    Study study;
    study.breakEvery = breakEvery;
    study.breakTime = breakTime;
    // Two training questions, so that an interval of one or two would bring a break among them if
    // they were counted. The checks after both answers show that they are not.
    study.training = {TestStudy::standard(100, {"A"}, "A"), TestStudy::standard(101, {"A"}, "A")};
    QList<QuestionSpec> group;
    for (unsigned int id = 1; id <= 5; ++id)
        group << TestStudy::standard(id, {"A", "B"}, "A");
    study.groups = {group};
    STEP(open(study));
    STEP(startRun({"Zoe"}));
    STEP(clickIntro());
    STEP(answer("A"));
    QVERIFY(!shown(_run->breakFrame()));
    STEP(answer("A"));
    QVERIFY(!shown(_run->breakFrame()));
    STEP(clickIntro());

    QList<int> breaks;
    for (int position = 1; position <= 5; ++position) {
        QVERIFY(shown(widget<QWidget>("frame")));
        // The order inside the group is not assumed, so the id is read from the question on
        // screen.
        const unsigned int id = _run->question()->getId();
        // Read before the answer is given; after a break it is still this value that has to be in
        // the stored line.
        const int remaining = timeLabel()->text().toInt();
        STEP(answer("A"));
        if (shown(_run->breakFrame())) {
            breaks << position;
            QCOMPARE(_run->breakFrame()->findChild<QLabel*>(QStringLiteral("breakTime"))->text(),
                     QString::number(breakTime));
            QVERIFY(!shown(widget<QWidget>("frame")));
            // The answer is stored when the break ends, with the time shown when it was given.
            const QString line = QStringLiteral("\n%1;%2;true;A\n").arg(id).arg(60 - remaining);
            QVERIFY(!currentResults().contains(line));
            // Ended by hand, so a break of three seconds costs the test no waiting.
            STEP(finishBreak());
            QVERIFY(currentResults().contains(line));
        }
    }
    QCOMPARE(breaks, after);
    QVERIFY(shown(_run->evaluationFinishedFrame()));
}

namespace {
// Unscoped on purpose: the values convert to int for the data column and serve directly as case
// labels.
enum QuickInput { DoubleClick, TwoQuickClicks, RepeatingSpace, HeldReturn };

// Builds the event itself to be able to set the auto-repeat flag. sendEvent() delivers it before
// returning, so an event on the stack is fine.
void sendKey(QWidget* target, QEvent::Type type, int key, bool autoRepeat)
{
    QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(target, &event);
}
} // namespace

void EvaluationRunTest::quickInput_skipsNothing_data()
{
    QTest::addColumn<int>("input");
    QTest::newRow("double-click on the check mark") << int(DoubleClick);
    QTest::newRow("two quick clicks") << int(TwoQuickClicks);
    QTest::newRow("Space held down, repeating") << int(RepeatingSpace);
    QTest::newRow("Return held down") << int(HeldReturn);
}

void EvaluationRunTest::quickInput_skipsNothing()
{
    QFETCH(int, input);
    // Script questions, because their apply button is enabled as soon as they appear. A stray
    // second press would therefore be taken as an answer, where a question with radio buttons
    // would still refuse it.
    STEP(open(oneTrainingThen({{TestStudy::script(1)}, {TestStudy::script(2)}})));
    STEP(startRun({"Kid"}));
    STEP(clickIntro());
    STEP(answer("A"));

    // The evaluation intro takes no click before it has settled either.
    QVERIFY(shown(_run->trainingFrame()));
    // Clicked at once, without waiting for the frame to settle: the click must be ignored. The
    // helper below then gets through.
    QTest::mouseClick(_run->trainingFrame(), Qt::LeftButton);
    QVERIFY(shown(_run->trainingFrame()));
    STEP(clickIntro());

    // The scripts count a run as correct only with this selection made here. It is needed again
    // for the second question, since the graph is set back after the first.
    auto selectFirstNode = [this] {
        kvo::Graph* graph = _run->lastView()->graph();
        graph->getProperty<kvo::BooleanProperty>("selection")->setNodeValue(graph->nodes().at(0), true);
    };
    QCOMPARE(_run->question()->getId(), 1u);
    selectFirstNode();
    QToolButton* apply = applyButton();
    // Otherwise the first press would be held off too, and the test would pass without having
    // answered anything.
    QTRY_VERIFY(_run->inputGuard()->settled());
    switch (input) {
    case DoubleClick: {
        // As a window system delivers it: press, release, press, double-click, release.
        QTest::mouseClick(apply, Qt::LeftButton);
        // The click above has already answered the first question, so the second press of the
        // double-click meets the next question just as it appears.
        QTest::mousePress(apply, Qt::LeftButton);
        const QPoint centre = apply->rect().center();
        QMouseEvent second(QEvent::MouseButtonDblClick, centre, apply->mapToGlobal(centre), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(apply, &second);
        QTest::mouseRelease(apply, Qt::LeftButton);
        break;
    }
    case TwoQuickClicks:
        QTest::mouseClick(apply, Qt::LeftButton);
        QTest::mouseClick(apply, Qt::LeftButton);
        break;
    case RepeatingSpace:
        // A key goes to the widget with the focus. A button acts on Space at its release, so the
        // first press and release answer the first question.
        apply->setFocus();
        sendKey(apply, QEvent::KeyPress, Qt::Key_Space, false);
        sendKey(apply, QEvent::KeyRelease, Qt::Key_Space, false);
        // Some window systems report a held key as pairs of release and press. A button that took
        // those releases for real ones would click five times more.
        for (int i = 0; i < 5; ++i) {
            sendKey(apply, QEvent::KeyRelease, Qt::Key_Space, true);
            sendKey(apply, QEvent::KeyPress, Qt::Key_Space, true);
        }
        sendKey(apply, QEvent::KeyRelease, Qt::Key_Space, false);
        break;
    case HeldReturn:
        // The mouse answers the first question; Return, pressed once and repeated five times, then
        // falls on the second one while it is still new.
        QTest::mouseClick(apply, Qt::LeftButton);
        apply->setFocus();
        sendKey(apply, QEvent::KeyPress, Qt::Key_Return, false);
        for (int i = 0; i < 5; ++i)
            sendKey(apply, QEvent::KeyPress, Qt::Key_Return, true);
        sendKey(apply, QEvent::KeyRelease, Qt::Key_Return, false);
        break;
    }
    // Lets anything the input has posted take effect first, so that a question skipped late is
    // noticed too.
    QCoreApplication::processEvents();
    // The first was answered, the second is on screen, waiting.
    QCOMPARE(_run->evaluation()->numberOfQuestionsAnswered(), 3u);
    QCOMPARE(_run->question()->getId(), 2u);
    QVERIFY(shown(_run->lastView()->graphicsView()));
    QVERIFY(!_run->evaluationFinishedFrame());

    selectFirstNode();
    // Shows that the guard only delays: once settled, the same button takes the second answer.
    STEP(pressApply());
    QVERIFY(shown(_run->evaluationFinishedFrame()));
    const QStringList lines = currentResults().split('\n', Qt::SkipEmptyParts);
    // The order line, the column header and one line for each of the two questions; the training
    // answer is not in the file. The answers are therefore at index 2 and 3.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(QRegularExpression("^1;\\d+;true;Python$").match(lines.at(2)).hasMatch(), qPrintable(lines.at(2)));
    QVERIFY2(QRegularExpression("^2;\\d+;true;Python$").match(lines.at(3)).hasMatch(), qPrintable(lines.at(3)));
}

void EvaluationRunTest::answerTexts_asWritten_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("ampersand") << "Tom & Jerry";
    QTest::newRow("two ampersands") << "a && b";
    QTest::newRow("ampersand before a letter") << "&Yes";
    // Markup must neither be rendered nor stripped, on the button or in the results.
    QTest::newRow("tags") << "<b>bold</b> <i>x</i>";
    // Entities stay as written: the participant sees "&lt;3 &amp;" and not "<3 &".
    QTest::newRow("entity written out") << "&lt;3 &amp;";
    QTest::newRow("blanks") << "  two  blanks ";
}

void EvaluationRunTest::answerTexts_asWritten()
{
    QFETCH(QString, answer);
    STEP(open(oneTrainingThen({{TestStudy::standard(1, {answer, "other"}, answer)}})));
    STEP(startRun({"Kid"}));
    STEP(clickIntro());
    // The fetched answer hides the member function of the same name, hence this->.
    STEP(this->answer("A"));
    STEP(clickIntro());

    QCOMPARE(_run->answerButtons().size(), 2);
    QRadioButton* button = _run->answerButtons().first();
    // The answer is asked of AnswerButtons, since the visible text of a button can differ from it
    // by doubled ampersands or added line breaks.
    QCOMPARE(AnswerButtons::answerOf(button), answer);
    // "&&" is how a button shows one "&"; nothing else is marked.
    QCOMPARE(button->text(), QString(answer).replace("&", "&&"));
    // A single "&" would mark a mnemonic: "&Yes" would show as "Yes" and react to Alt+Y. Doubled,
    // it leaves no shortcut.
    QVERIFY(button->shortcut().isEmpty());
    STEP(this->answer(answer));
    // The results hold the answer as the study wrote it, without the doubling used on the button.
    QVERIFY2(currentResults().endsWith(QStringLiteral(";true;%1\n").arg(answer)), qPrintable(currentResults()));
}

void EvaluationRunTest::longTexts_keepTheWindowOnScreen()
{
    QStringList words;
    // Adds words until the joined text has at least 1000 characters; the next statement cuts it to
    // exactly that length, possibly inside a word.
    for (int i = 0; words.join(' ').size() < 1000; ++i)
        words << QStringLiteral("word%1").arg(i);
    const QString question = words.join(' ').left(1000);
    // Sixty words: ten of five letters, fifty of six, and 59 blanks, 409 characters in all.
    const QString longAnswer = words.mid(0, 60).join(' ');
    // No blank to break at, so wrapping between words alone would leave it 150 letters wide.
    const QString oneWord = QString(150, QLatin1Char('w'));
    QuestionSpec spec = TestStudy::standard(1, {longAnswer, oneWord, "short"}, longAnswer);
    spec.text = question;
    STEP(open(oneTrainingThen({{spec}})));
    // Measured on the screen the window is really on, without areas such as panels that the
    // desktop reserves.
    const QRect screen = _window->screen()->availableGeometry();
    _window->setGeometry(screen);
    STEP(startRun({"Kid"}));
    STEP(clickIntro());
    STEP(answer("A"));
    STEP(clickIntro());
    // Lets the pending layout passes run, as the sizes below are correct only after them.
    QCoreApplication::processEvents();

    auto* label = widget<QLabel>("question");
    QCOMPARE(label->text(), question);
    // A layout whose minimum were wider than the screen would push the window out, whatever
    // geometry was set before.
    QVERIFY(_window->minimumSizeHint().width() <= screen.width());
    QVERIFY2(_window->width() <= screen.width(), qPrintable(QString::number(_window->width())));
    QVERIFY(label->width() <= screen.width());
    QVERIFY(label->height() >= 3 * label->fontMetrics().height()); // wrapped onto lines

    QWidget* panel = widget<QWidget>("frame");
    for (QRadioButton* button : _run->answerButtons()) {
        // The hint is compared with the panel's largest allowed width: text needing more would be
        // cut off, as radio buttons do not wrap by themselves.
        QVERIFY2(button->sizeHint().width() <= panel->maximumWidth(), qPrintable(AnswerButtons::answerOf(button)));
        QVERIFY(button->width() <= panel->width());
    }
    // The line breaks are put into the button's text; the short answer below gets none.
    QVERIFY(_run->answerButtons().at(0)->text().contains('\n'));
    QVERIFY(_run->answerButtons().at(1)->text().contains('\n')); // broken inside the word
    QCOMPARE(_run->answerButtons().at(2)->text(), QStringLiteral("short"));
    STEP(answer(longAnswer));
    // The line breaks shown on the button must not reach the results, where they would split the
    // answer over several lines.
    QVERIFY(currentResults().endsWith(QStringLiteral(";true;%1\n").arg(longAnswer)));
}

void EvaluationRunTest::endFrameClick_endsProcessWithStatusZero()
{
    // Groups without questions: the run ends right after the evaluation intro.
    Study study = oneTrainingThen({{}});
    const QString archive = _dir->filePath(QStringLiteral("child.kvox"));
    QVERIFY(TestStudy::create(archive, study));

    // Run in a process of its own, because the click on the end frame ends the program and would
    // take the test run with it.
    const RunChildProcess::Outcome outcome = RunChildProcess::run(QStringLiteral("end-frame"), archive);
    QVERIFY2(outcome.finished, qPrintable(outcome.output));
    QCOMPARE(outcome.status, QProcess::NormalExit);
    QVERIFY2(outcome.code == 0, qPrintable(outcome.output));
    QVERIFY2(outcome.output.contains(QLatin1String("end frame shown")), qPrintable(outcome.output));
    // This text is printed after the click, so finding it would mean that the click returned
    // instead of ending the process.
    QVERIFY(!outcome.output.contains(QLatin1String("click came back")));

    std::unique_ptr<kvo::KorvoProject> saved = TestStudy::open(archive);
    QVERIFY(saved);
    // With no evaluation questions the order line has no ids and no semicolon, and only the column
    // header follows.
    QCOMPARE(QString::fromUtf8(TestStudy::readProjectFile(saved.get(), "/results/r_Kid.csv")),
             QStringLiteral("#Question order:\n") + Header);
}

int EvaluationRunTest::runChild(const QString& scenario, const QString& archive)
{
    // Each way to fail has its own number from 91 to 95, so the exit status tells which step was
    // not reached; 0 can come only from the end frame's click.
    if (scenario != QLatin1String("end-frame"))
        return 91;
    return RunChildProcess::runPerspective(archive, QStringLiteral("Kid"), [](EvaluationPerspectiveTest& run) {
        // Clicks need a window that is really on screen; without one the later steps would fail
        // for a misleading reason.
        if (!QTest::qWaitForWindowExposed(run.window()))
            return 92;
        run.startEvaluation();
        run.clickIntro();
        if (run.answerButtons().isEmpty())
            return 93;
        // Answers the single training question; the next click leaves the evaluation intro and,
        // with no questions to ask, leads to the end frame.
        run.answerFirst();
        run.clickIntro();
        if (!EvaluationPerspectiveTest::shown(run.evaluationFinishedFrame()))
            return 94;
        std::printf("end frame shown\n");
        // Output to a pipe is buffered. Flushed here, the line reaches the parent however the
        // process ends in the next step.
        std::fflush(stdout);
        QTest::mouseClick(run.evaluationFinishedFrame(), Qt::RightButton);
        std::printf("click came back\n");
        return 95;
    });
}

void EvaluationRunTest::failedSave_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("keptBeside"); // else in the data folder

    // Tests run as root, for whom permissions stop no write: the failures are made by paths.
    QTest::newRow("archive folder vanished") << "vanished" << false;
    QTest::newRow("archive path under a plain file") << "under-file" << false;
    QTest::newRow("archive path is a folder") << "is-folder" << true;
    QTest::newRow("results file cannot be created") << "results-blocked" << true;
}

// The archive cannot take the results: the experimenter is told where they are, they are there,
// the previous archive is as it was, and the participant still gets the end frame.
void EvaluationRunTest::failedSave()
{
    QFETCH(QString, failure);
    QFETCH(bool, keptBeside);

    // In a subfolder, so that one of the failures can move the whole folder away.
    const QString archive = _dir->filePath(QStringLiteral("lab/study.kvox"));
    STEP(open(oneTrainingThen({{TestStudy::standard(8, {"A", "B"}, "B")}}), {}, archive));
    const QByteArray before = readFile(archive);
    QVERIFY(!before.isEmpty());
    // An earlier copy beside the archive is never replaced.
    QVERIFY(QFile(QFileInfo(archive).absolutePath() + "/r_Bob.csv").open(QIODevice::WriteOnly));

    STEP(startRun({"Bob"}));
    STEP(clickIntro());
    STEP(answer("A"));
    STEP(clickIntro());

    // Where the untouched archive is to be found at the end; it changes only when its folder is
    // renamed.
    QString archiveNow = archive;
    // The failures are set up now, with the last question on screen: the run has started normally
    // and the next answer makes it save.
    kvo::KorvoProject* project = _run->project();
    if (failure == QLatin1String("vanished")) {
        archiveNow = _dir->filePath(QStringLiteral("moved/study.kvox"));
        QVERIFY(QDir().rename(_dir->filePath("lab"), _dir->filePath("moved")));
    } else if (failure == QLatin1String("under-file")) {
        QFile plain(_dir->filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        // "plain" is an ordinary file, so no file or folder can be created below it.
        project->setProjectFile(_dir->filePath(QStringLiteral("plain/study.kvox")));
    } else if (failure == QLatin1String("is-folder")) {
        const QString folder = _dir->filePath(QStringLiteral("lab/folder.kvox"));
        // The folder is given some content, so it cannot be removed as an empty one to make room
        // for the archive.
        QVERIFY(QDir().mkpath(folder + "/inside"));
        project->setProjectFile(folder);
    } else {
        // Makes a folder inside the project at the very path of the results file, so the project's
        // own location stays good and only this one file fails.
        QVERIFY(project->mkpath(QStringLiteral("/results/r_Bob.csv")));
    }

    STEP(answer("B"));
    // The failure is for the experimenter; the participant's run ends as usual.
    QVERIFY(shown(_run->evaluationFinishedFrame()));

    QCOMPARE(messageCount("Results not saved"), 1);
    const auto& message = _script->messages.last();
    QCOMPARE(message.icon, QMessageBox::Critical);
    QCOMPARE(message.parent, _window);
    const QString keptFolder = keptBeside ? QFileInfo(archive).absolutePath()
                                          : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Beside the archive the name r_Bob.csv is taken by the file made above, so the copy gets
    // "-2". The data folder was emptied in init(), so the plain name is free there.
    const QString kept = QDir(keptFolder).filePath(keptBeside ? "r_Bob-2.csv" : "r_Bob.csv");
    QVERIFY2(message.text.contains(QStringLiteral("They were kept in ") + kept), qPrintable(message.text));
    QVERIFY2(message.text.startsWith(QStringLiteral("The results of Bob could not be saved in ")), qPrintable(message.text));
    const QString results = QString::fromUtf8(readFile(kept));
    // The answer time after "8;" depends on how fast the test runs and is left open here.
    QVERIFY(results.contains(Header + QStringLiteral("8;")));
    QVERIFY(results.endsWith(QStringLiteral(";true;B\n")));
    QCOMPARE(results, currentResults());

    // Byte for byte the archive from before the run: a save that failed halfway must not have
    // touched it.
    QCOMPARE(readFile(archiveNow), before);
}

int main(int argc, char** argv)
{
    // Created before the branch, as the child shows windows too.
    QApplication app(argc, argv);
    // The child is called as "--child", scenario, archive, so three arguments must follow the
    // program name. This is checked before QTest sees the command line, since these are not its
    // options.
    if (argc >= 4 && qstrcmp(argv[1], "--child") == 0)
        return EvaluationRunTest::runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    EvaluationRunTest test;
    // Tells QtTest where this source file lies, which QTEST_MAIN would otherwise do; main() is
    // written out here for the sake of the child branch.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_evaluationrun.moc"
