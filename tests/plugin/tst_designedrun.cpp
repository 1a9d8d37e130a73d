// Runs on an archive with a study design: each participant takes the next free slot and is
// given its order, an abandoned run gives its slot back, and a design that does not fit the
// evaluation file stops runs.
#include "EvaluationPerspectiveTest.h"

#include "DesignSlots.h"
#include "DesignedRun.h"
#include "Evaluation.h"
#include "EvaluationConstants.h"
#include "EvaluationFinishedFrame.h"
#include "StudyDesign.h"
#include "TestStudy.h"
#include "TrainingFrame.h"
#include "UserDialogs.h"

#include "KorvoProject.h"

#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <memory>

namespace {

// Three evaluation questions in groups of unequal size, 1 2 | 3, plus training question 100. The
// unequal split matters: a design written for 1 | 2 3 holds the same questions and still has to be
// told apart.
TestStudy::Study twoGroups()
{
    TestStudy::Study study;
    study.training = {TestStudy::standard(100, {"A", "B"}, "A")};
    study.groups = {{TestStudy::standard(1, {"A", "B"}, "A"), TestStudy::standard(2, {"A", "B"}, "A")},
                    {TestStudy::standard(3, {"A", "B"}, "A")}};
    return study;
}

// Latin groups and questions, two slots: 1 2 | 3, then 3 | 1 2 (the question orders change
// only after a whole cycle of group orders, which two slots are).
QByteArray latinDesign(const QVector<QVector<unsigned int>>& groups = {{1, 2}, {3}})
{
    // The groups parameter lets a test write a design whose groups are not those of twoGroups();
    // the default ones fit it.
    StudyDesign design;
    QString error;
    StudyDesign::make(StudyDesign::Latin, StudyDesign::Latin, groups, 2, 0, &design, &error);
    return design.toJson();
}

// Both exportAnswers() and a stored results file begin with the line "#Question order:...", which
// the tests compare through this. A text without a line break comes back whole.
QString firstLine(const QString& text)
{
    return text.section(QLatin1Char('\n'), 0, 0);
}

// Child mode: count runs on the archive as the program makes them (the study loaded, the slot
// taken for the name, the run finished), printing each slot and the order it gave.
int takeRuns(const QString& archive, const QString& who, int count)
{
    // The exit code tells the parent test what went wrong: 2 when the archive cannot be opened, 1
    // when a run fails, with the reason on stderr, and 0 when all runs are done.
    std::unique_ptr<kvo::KorvoProject> project = TestStudy::open(archive);
    if (!project)
        return 2;
    // The project is opened once, while the evaluation and the run are made anew on each pass, so
    // no order or slot carries over. The evaluation is declared before the run and so is destroyed
    // after it.
    for (int i = 0; i < count; ++i) {
        QFile file(project->toAbsolutePath(EvaluationConstants::EVALUATION_XMLFILE));
        Evaluation evaluation(file, nullptr);
        DesignedRun run;
        QString error;
        // The chain stops at the first step that fails, so begin() is reached only once a design
        // has been loaded. A study without a design counts as a failure here, although load()
        // itself succeeded. Participants are named "a-0", "a-1" and so on, which keeps the names
        // of two children apart.
        if (!evaluation.isValid() || !run.load(project.get(), evaluation, &error) || !run.hasDesign()
            || !run.begin(archive, QStringLiteral("%1-%2").arg(who).arg(i), &evaluation, &error)) {
            fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        // Read while the run still holds the slot, before finish() settles it.
        const int slot = run.slot();
        if (!run.finish(&error)) {
            fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        // Gives lines such as "0 #Question order:1;2;3;". The parent takes the part before the
        // first blank as the slot and all that follows as the order, which has a blank of its own.
        printf("%d %s\n", slot, qPrintable(firstLine(evaluation.exportAnswers())));
    }
    return 0;
}

} // namespace

// Each test works on a new archive in its own directory and drives the real window: open() shows
// the study, start() enters a participant, finish() answers through to the last frame. What was
// reserved is then read from the ledger file by ledger(), not from the window, so the checks see
// what another program would see.
class tst_DesignedRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void participantsTakeTheSlotsInOrder();
    void interruptedRunKeepsItsSlotUntilResumed();
    void runStoredAsIncompleteGivesItsSlotBack();
    void designThatDoesNotFitStopsRuns();
    void runGoesOnWhenNoSlotCanBeTaken();
    void withoutDesignNothingIsReserved();
    void twoProgramsAtOnceFillEverySlotOnce();

private:
    void open(const QByteArray& design);
    void start(const QString& name);
    void finish();
    QList<DesignSlots::Entry> ledger() const;
    // The ledger's reservations as a program that has ended leaves them.
    void asIfTheProgramEnded();

    // Holds the archive and, beside it, the ledger; replacing it removes both.
    std::unique_ptr<QTemporaryDir> _dir;
    QString _archive;
    // Resetting this closes the window, which is how the tests interrupt a run.
    std::unique_ptr<EvaluationPerspectiveTest> _run;
    // Answers must be queued here before the step that brings up the dialog, and the messages
    // shown are collected in it.
    std::unique_ptr<UserDialogs::Script> _script;
};

void tst_DesignedRun::initTestCase()
{
    // Sends QStandardPaths to its test locations, so that files kept there by a run do not mix
    // with the user's own.
    QStandardPaths::setTestModeEnabled(true);
}

// The script is in place before any window is opened, since a study that loads may already show a
// message.
void tst_DesignedRun::init()
{
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
    _archive = _dir->filePath("study.kvox");
    _script.reset(new UserDialogs::Script);
}

void tst_DesignedRun::cleanup()
{
    // The window goes first, while the script and the files it may still use exist; the directory
    // goes last. The count then shows whether a test left a window or dialog behind.
    _run.reset();
    _script.reset();
    _dir.reset();
    QCOMPARE(QApplication::topLevelWidgets().size(), 0);
}

// Makes the archive on the first call of a test only. Later calls reopen the same one with its
// results and ledger, and their design argument then has no effect.
void tst_DesignedRun::open(const QByteArray& design)
{
    // The former window is closed before the archive is opened again.
    _run.reset();
    if (!QFileInfo::exists(_archive)) {
        QMap<QString, QByteArray> extra;
        // An empty design means that the archive gets no design file at all.
        if (!design.isEmpty())
            extra.insert(StudyDesign::FILE_PATH, design);
        QVERIFY(TestStudy::create(_archive, twoGroups(), extra));
    }
    _run = EvaluationPerspectiveTest::openShown(_archive);
    QVERIFY(_run && _run->evaluation() && _run->evaluation()->isValid());
}

// Starts a run for the named participant, up to the training frame.
void tst_DesignedRun::start(const QString& name)
{
    // Queued before the click, because mouseClick() handles the press at once and the name is
    // asked for within it.
    _script->addText(name);
    auto* button = _run->window()->findChild<QToolButton*>(QStringLiteral("evaluation"));
    QVERIFY(button && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(EvaluationPerspectiveTest::shown(_run->trainingFrame()));
}

// Goes through a run just started by start(): intro, training question, intro, then the three
// questions of twoGroups(). The number 3 has to follow the study if questions are added.
void tst_DesignedRun::finish()
{
    QVERIFY(_run->clickIntro());
    QVERIFY(_run->answerFirst()); // the training question
    QVERIFY(_run->clickIntro());
    for (int i = 0; i < 3; ++i)
        QVERIFY(_run->answerFirst());
    QVERIFY(EvaluationPerspectiveTest::shown(_run->evaluationFinishedFrame()));
}

// Reads the file afresh on each call. A ledger that cannot be read leaves its reason in the test
// log as a warning.
QList<DesignSlots::Entry> tst_DesignedRun::ledger() const
{
    QList<DesignSlots::Entry> entries;
    QString error;
    if (!DesignSlots::read(_archive, &entries, &error))
        qWarning("%s", qPrintable(error));
    return entries;
}

// Closing the window is not enough to look like a program that ended: the reservations carry this
// test's process id, and this process lives on. The ledger is therefore rewritten with the id of a
// process that has really ended.
void tst_DesignedRun::asIfTheProgramEnded()
{
    _run.reset();
    QProcess ended;
    ended.start("sh", {"-c", "exit 0"});
    QVERIFY(ended.waitForStarted());
    // The id has to be taken before waitForFinished(), since processId() gives 0 once no process
    // is running.
    const QByteArray dead = QByteArray::number(ended.processId());
    QVERIFY(ended.waitForFinished());
    QByteArray data = "#slot;state;time;host;pid;name\n";
    // Slot, state, time, host and name are kept, and just the process id is exchanged, for done
    // entries too. The ledger is read in full here, before the file is truncated below.
    for (const DesignSlots::Entry& e : ledger()) {
        data += QByteArray::number(e.slot) + (e.state == DesignSlots::Entry::Done ? ";done;" : ";reserved;") + e.time.toUtf8()
            + ';' + e.host.toUtf8() + ';' + dead + ';' + e.name.toUtf8() + '\n';
    }
    QFile file(DesignSlots::ledgerPath(_archive));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), qint64(data.size()));
}

void tst_DesignedRun::participantsTakeTheSlotsInOrder()
{
    // Slots 0 and 1 are the two of the plan. Slot 2 lies past its end and has the order of slot 0
    // again.
    const QStringList orders = {"#Question order:1;2;3;", "#Question order:3;1;2;", "#Question order:1;2;3;"};
    const QStringList names = {"ann", "bob", "cy"};
    for (int slot = 0; slot < 3; ++slot) {
        // Each participant gets a newly opened window on the same archive, so the next slot can
        // come only from the ledger.
        open(latinDesign());
        start(names.at(slot));
        // One entry more per participant: after ann there is 1, for slot 0, and after cy there are
        // 3, the last for slot 2.
        QCOMPARE(ledger().size(), slot + 1);
        QCOMPARE(ledger().last().slot, slot);
        QCOMPARE(ledger().last().state, DesignSlots::Entry::Reserved);
        QCOMPARE(ledger().last().name, names.at(slot));
        finish();
        QCOMPARE(ledger().last().state, DesignSlots::Entry::Done);

        // The results file records the order given; past the plan's two slots it starts again.
        std::unique_ptr<kvo::KorvoProject> saved = TestStudy::open(_archive);
        QVERIFY(saved);
        const QString results = QString::fromUtf8(TestStudy::readProjectFile(saved.get(), "/results/r_" + names.at(slot) + ".csv"));
        QCOMPARE(firstLine(results), orders.at(slot));
    }
}

void tst_DesignedRun::interruptedRunKeepsItsSlotUntilResumed()
{
    open(latinDesign());
    start("ann");
    QCOMPARE(firstLine(_run->evaluation()->exportAnswers()), QString("#Question order:1;2;3;"));
    _run.reset(); // the window closed in the middle of the run; its journal stays
    QCOMPARE(ledger().size(), 1);
    QCOMPARE(ledger().first().state, DesignSlots::Entry::Reserved);
    asIfTheProgramEnded();

    // Another participant, while ann's run waits to be resumed (the start screen's question
    // about it answered "later"), takes the next slot.
    _script->addButton(QMessageBox::Ignore);
    // The archive exists already, so this reopens it with ann's reservation for slot 0 still in
    // the ledger.
    open(latinDesign());
    start("bob");
    QCOMPARE(firstLine(_run->evaluation()->exportAnswers()), QString("#Question order:3;1;2;"));
    finish();
    asIfTheProgramEnded();

    // ann's run goes on in slot 0 and marks it done.
    _script->addButton(QMessageBox::Ignore);
    // The Ignore above answers the start screen's question again, so ann's run is still waiting
    // when her name is entered.
    open(latinDesign());
    _script->addButton(QMessageBox::Yes); // resume
    start("ann");
    QCOMPARE(firstLine(_run->evaluation()->exportAnswers()), QString("#Question order:1;2;3;"));
    // Still two entries: the resumed run took slot 0 back. Had it been treated as a new run, there
    // would be a third one.
    QCOMPARE(ledger().size(), 2);
    finish();
    QList<DesignSlots::Entry> entries = ledger();
    QCOMPARE(entries.size(), 2);
    for (const DesignSlots::Entry& e : entries) {
        QCOMPARE(e.state, DesignSlots::Entry::Done);
        // Matched by slot, not by position, so the test does not depend on the order of lines in
        // the ledger.
        QCOMPARE(e.name, e.slot == 0 ? QString("ann") : QString("bob"));
    }
    std::unique_ptr<kvo::KorvoProject> saved = TestStudy::open(_archive);
    QVERIFY(saved);
    QCOMPARE(firstLine(QString::fromUtf8(TestStudy::readProjectFile(saved.get(), "/results/r_ann.csv"))),
             QString("#Question order:1;2;3;"));
}

void tst_DesignedRun::runStoredAsIncompleteGivesItsSlotBack()
{
    open(latinDesign());
    start("ann");
    _run.reset();
    asIfTheProgramEnded();

    _script->addButton(QMessageBox::Save); // the start screen's question: store ann's run as incomplete
    open(latinDesign());
    // The question may come up only once events are handled, so this waits for it. bob must not
    // start earlier: with ann's run still pending he would be given slot 1.
    QTRY_VERIFY(!_script->messages.isEmpty());
    start("bob");
    // A single entry, now bob's: the reservation of ann for slot 0 is gone and he has its order.
    QCOMPARE(ledger().size(), 1);
    QCOMPARE(ledger().first().slot, 0);
    QCOMPARE(ledger().first().name, QString("bob"));
    QCOMPARE(firstLine(_run->evaluation()->exportAnswers()), QString("#Question order:1;2;3;"));
}

void tst_DesignedRun::designThatDoesNotFitStopsRuns()
{
    // The design has the same three questions but splits them 1 | 2 3, where the evaluation file
    // has 1 2 | 3, so the first group already differs.
    QVERIFY(TestStudy::create(_archive, twoGroups(), {{StudyDesign::FILE_PATH, latinDesign({{1}, {2, 3}})}}));
    _run = EvaluationPerspectiveTest::openShown(_archive);
    QVERIFY(_run);
    QCOMPARE(_script->messages.size(), 1);
    QCOMPARE(_script->messages.first().icon, QMessageBox::Critical);
    // Shown while the study loads, when the perspective has just started in French.
    QCOMPARE(_script->messages.first().title, QString::fromUtf8("Plan d'\u00e9tude"));
    // The sentence around it is translated while the reason found by the check stays in English;
    // only the first group that differs is named.
    QCOMPARE(_script->messages.first().text,
             QString::fromUtf8("Le plan d'\u00e9tude /design.json ne peut pas \u00eatre suivi : group 1: the design lists "
                               "questions 1, the evaluation file 1, 2\n\nLancez \u00ab kvox check \u00bb sur l'\u00e9tude."));
    // The study stays open to look at, but no run can be started from it.
    auto* button = _run->window()->findChild<QToolButton*>(QStringLiteral("evaluation"));
    QVERIFY(button && !button->isEnabled());
}

void tst_DesignedRun::runGoesOnWhenNoSlotCanBeTaken()
{
    open(latinDesign());
    // Spoiled after the study has loaded and before the name is entered, so the failure falls at
    // the moment a slot is taken. The local name hides the method ledger() in this test.
    QFile ledger(DesignSlots::ledgerPath(_archive));
    QVERIFY(ledger.open(QIODevice::WriteOnly));
    ledger.write("not a ledger\n");
    // Closed so that the content is on disk before the run reads it.
    ledger.close();
    start("ann");
    // Counted before finish(), whose training question adds an explanation box of its own.
    QCOMPARE(_script->messages.size(), 1);
    QCOMPARE(_script->messages.first().title, QString("Study design"));
    QVERIFY2(_script->messages.first().text.startsWith("No participant slot of the study design could be taken: "),
             qPrintable(_script->messages.first().text));
    QVERIFY(_script->messages.first().text.endsWith("This run takes the order drawn when the study was loaded."));
    finish();
    std::unique_ptr<kvo::KorvoProject> saved = TestStudy::open(_archive);
    QVERIFY(saved && !TestStudy::readProjectFile(saved.get(), "/results/r_ann.csv").isEmpty());
}

void tst_DesignedRun::withoutDesignNothingIsReserved()
{
    open(QByteArray());
    start("ann");
    finish();
    // The ledger file itself must be absent, not merely empty.
    QVERIFY(!QFileInfo::exists(DesignSlots::ledgerPath(_archive)));
    QVERIFY(_script->messages.size() == 1); // the training explanation only
}

void tst_DesignedRun::twoProgramsAtOnceFillEverySlotOnce()
{
    StudyDesign design;
    QString error;
    // As many planned slots as runs, 2 times 20, so no order comes round a second time and each
    // slot has to be used.
    QVERIFY(StudyDesign::make(StudyDesign::Random, StudyDesign::Random, {{1, 2}, {3}}, 40, 5, &design, &error));
    QVERIFY(TestStudy::create(_archive, twoGroups(), {{StudyDesign::FILE_PATH, design.toJson()}}));

    QProcess a, b;
    // This same executable is started twice; main() sees --runs and goes to takeRuns() instead of
    // the tests.
    for (QProcess* p : {&a, &b}) {
        p->setProgram(QCoreApplication::applicationFilePath());
        p->setArguments({"--runs", _archive, p == &a ? "a" : "b", "20"});
        p->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    }
    // Both are started before either is waited for, so that their reservations overlap.
    a.start();
    b.start();
    QVERIFY(a.waitForFinished(300000));
    QVERIFY(b.waitForFinished(300000));
    QVERIFY2(a.exitCode() == 0, a.readAllStandardError().constData());
    QVERIFY2(b.exitCode() == 0, b.readAllStandardError().constData());

    QSet<int> taken;
    for (QProcess* p : {&a, &b}) {
        // Without trimmed() the line break at the end of the output would give a 21st, empty line.
        const QList<QByteArray> lines = p->readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 20);
        int last = -1;
        for (const QByteArray& bytes : lines) {
            const QString line = QString::fromUtf8(bytes);
            const int slot = line.section(' ', 0, 0).toInt();
            // A child settles its slot before it takes the next. A done slot is not free again, so
            // the lowest free one can only lie higher. Starting from -1 lets slot 0 pass.
            QVERIFY2(slot > last, "each program takes its slots in increasing order");
            last = slot;
            taken.insert(slot);
            // The order the run was given is its slot's.
            QString expected = QStringLiteral("#Question order:");
            // The expected text is built from the design itself: questions {3} and {2, 1} would
            // give "#Question order:3;2;1;".
            const StudyDesign::Slot& order = design.slot(slot);
            for (const QVector<unsigned int>& ids : order.questions) {
                for (unsigned int id : ids)
                    expected += QString::number(id) + ';';
            }
            QCOMPARE(line.section(' ', 1), expected);
        }
    }
    // 40 runs, 40 distinct slots from 0 to 39: none taken twice, none left out.
    QCOMPARE(taken.size(), 40);
    // Forty different numbers, rising from 0 or more within each child and with 39 as the largest,
    // leave no room for a gap.
    QCOMPARE(*std::max_element(taken.begin(), taken.end()), 39);
    QCOMPARE(ledger().size(), 40);
    for (const DesignSlots::Entry& entry : ledger())
        QCOMPARE(entry.state, DesignSlots::Entry::Done);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Child mode is settled before QTest sees the arguments, which it would refuse. The five are
    // the program, --runs, the archive, the name and the count.
    if (argc == 5 && qstrcmp(argv[1], "--runs") == 0)
        return takeRuns(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]));
    tst_DesignedRun test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_designedrun.moc"
