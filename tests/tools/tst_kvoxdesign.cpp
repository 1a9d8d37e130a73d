// kvox design writes a study's counterbalanced orders into a folder or an archive, and kvox check
// holds the design against the evaluation file.
#include "KvoxTestSupport.h"

#include "DesignSlots.h"
#include "StudyDesign.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// One arg() call fills both places marked %1, so question(3) has id 3 and the text Q3. Every
// question shows view 0, the one view the template study has, and accepts answer a.
QString question(int id)
{
    return QStringLiteral("<question id=\"%1\" anstype=\"Standard\"><view kvoxid=\"0\"/><text>Q%1</text>"
                          "<answers valid=\"a\"><answer>a</answer><answer>b</answer></answers></question>")
        .arg(id);
}

// Groups of question ids, in file order.
QByteArray evaluation(const QList<QList<int>>& groups)
{
    // The training question has id 100, well clear of the ids 1 to 7 that the tests place in
    // groups, so it cannot be mistaken for one of them.
    QString xml = QStringLiteral("<evaluation><configuration><answerduration>30</answerduration><breakevery>2</breakevery>"
                                 "<breaktime>5</breaktime><showRemainingQuestionTime>true</showRemainingQuestionTime>"
                                 "</configuration><TrainingQuestions>")
        + QStringLiteral("<question id=\"100\" anstype=\"Standard\"><view kvoxid=\"0\"/><text>T</text><answers valid=\"a\">"
                         "<validanswerexplanation>E</validanswerexplanation><answer>a</answer></answers></question>")
        + QStringLiteral("</TrainingQuestions>");
    // An inner list becomes one questionsGroup element, and its place gives the group number that
    // designs use, counted from 1. With {{1, 2}, {3, 4, 5}, {6}}, group 2 holds questions 3, 4 and
    // 5.
    for (const QList<int>& group : groups) {
        xml += QStringLiteral("<questionsGroup>");
        for (int id : group)
            xml += question(id);
        xml += QStringLiteral("</questionsGroup>");
    }
    return (xml + QStringLiteral("</evaluation>\n")).toUtf8();
}

// Picks the lines of a check report that mention one file, in report order, so that findings on
// other files do not disturb a comparison. The list is empty when no line matches, so callers must
// test that before taking the first.
QStringList linesAbout(const QString& out, const QString& file)
{
    QStringList found;
    for (const QString& line : out.split('\n')) {
        if (line.contains(file))
            found << line;
    }
    return found;
}

} // namespace

// Tests the design from three sides: the plan kvox design writes, the findings of kvox check when
// design and evaluation file disagree, and the slot columns in kvox results. initTestCase() builds
// one template study, and init() gives a test or data row its own copy in _study. The expected
// texts depend on the template's three groups of 2, 3 and 1 questions.
class tst_KvoxDesign : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void writesThePlanThatCheckFindsBalanced();
    void writesIntoAnArchiveAndKeepsAnExistingDesign();
    void checkRefusesDesignsThatDoNotFit_data();
    void checkRefusesDesignsThatDoNotFit();
    void resultsNameTheSlotAndTheGroupPlace();

private:
    // Holds the template study and lives as long as the test object, whereas _dir is replaced
    // before each test.
    QTemporaryDir _base;
    std::unique_ptr<QTemporaryDir> _dir;
    QString _study; // a study folder with one graph and one view
};

void tst_KvoxDesign::initTestCase()
{
    QVERIFY(_base.isValid());
    const QString study = _base.filePath("template");
    QCOMPARE(kvox({"new", study}).status, 0);
    QCOMPARE(kvox({"import-graph", study, "0", testData("networkx.graphml")}).status, 0);
    QCOMPARE(kvox({"add-view", study, "--graph", "0"}).status, 0);
    // Replaces the starter evaluation file. Group sizes 2, 3 and 1 give question orders of
    // different cycle lengths, which the slot counts below rely on. The new file names no script,
    // so the starter script is removed after it.
    QVERIFY(writeFile(study + "/evaluation.xml", evaluation({{1, 2}, {3, 4, 5}, {6}})));
    QVERIFY(QFile::remove(study + "/python/biggest_hub.py"));
}

void tst_KvoxDesign::init()
{
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
    _study = _dir->filePath("study");
    // Tests write designs and results and replace the evaluation file, so they work on a copy.
    // Changing the template itself would carry one test's files into the next.
    QVERIFY(copyTree(_base.filePath("template"), _study));
}

void tst_KvoxDesign::writesThePlanThatCheckFindsBalanced()
{
    KvoxRun run = kvox({"design", _study, "--groups", "balanced-latin", "--within-groups", "latin"});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // Three groups: the doubled square of 6 slots; each question order lasts one square, so
    // 6 x 2 and 6 x 3 slots for the question orders: 36 in all.
    QVERIFY2(run.out.contains("design.json: 36 participant slots.\n"), qPrintable(run.out));
    // Six slots times the group size gives 12, 18 and 6. The smallest count that holds whole
    // cycles of all three is 36, the length of the plan.
    QVERIFY2(run.out.contains("per 12 (group 1), 18 (group 2), 6 (group 3) slots"), qPrintable(run.out));
    // The bars separate groups in the order in which the slot plays them. Slot 1 has group order 2
    // 3 1, so the questions of group 2 come first: 3 4 5, then 6, then 1 2.
    QVERIFY2(run.out.contains("slot  groups  questions\n"
                              "   0  1 2 3   1 2 | 3 4 5 | 6\n"
                              "   1  2 3 1   3 4 5 | 6 | 1 2\n"),
             qPrintable(run.out));
    // Slot 6 starts the second cycle of group orders, so the groups are back at 1 2 3. The
    // question orders have moved on one row of their squares: 1 2 becomes 2 1, 3 4 5 becomes 4 5
    // 3, and a single question stays as it is.
    QVERIFY(run.out.contains("\n   6  1 2 3   2 1 | 4 5 3 | 6\n"));
    QVERIFY(!run.out.contains("Seed:"));

    StudyDesign design;
    QString error;
    QVERIFY2(StudyDesign::fromJson(readFile(_study + "/design.json"), &design, &error), qPrintable(error));
    QCOMPARE(design.slotCount(), 36);
    // The design keeps its own list of the questions in each group. That list is what check can
    // later hold against an evaluation file that has been edited.
    QCOMPARE(design.questionGroups(), (QVector<QVector<unsigned>>{{1, 2}, {3, 4, 5}, {6}}));

    run = kvox({"check", _study});
    QVERIFY2(run.status == 0, qPrintable(run.out));
    // Comparing the whole list, not just searching it, also proves that check says nothing else
    // about the design, such as an extra error line.
    QCOMPARE(linesAbout(run.out, "design.json"),
             QStringList{_study + "/design.json: note: 36 participant slots; group orders balanced-latin (carry-over balance, holds "
                                  "over each full cycle of 6 slots); question orders latin in each group"});

    // A random plan names its seed, and the same seed draws it again.
    run = kvox({"design", _study, "--groups", "random", "--participants", "5", "--seed", "17", "--replace"});
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.contains("Seed: 17 (kvox design --seed 17 draws the same plan again)"));
    // Five slots over a cycle of 3 leave one cycle unfinished. That is worth a note but not a
    // refusal, so the status above is still 0.
    QVERIFY2(run.out.contains("note: the group orders: the 5 slots are not a whole number of cycles of 3"), qPrintable(run.out));
    const QByteArray first = readFile(_study + "/design.json");
    QCOMPARE(kvox({"design", _study, "--groups", "random", "--participants", "5", "--seed", "17", "--replace"}).status, 0);
    QCOMPARE(readFile(_study + "/design.json"), first);
}

void tst_KvoxDesign::writesIntoAnArchiveAndKeepsAnExistingDesign()
{
    const QString archive = _dir->filePath("study.kvox");
    QCOMPARE(kvox({"pack", _study, archive}).status, 0);
    // Three groups have 3 x 2 x 1 = 6 orders, which gives the 6 participant slots expected below.
    KvoxRun run = kvox({"design", archive, "--groups", "all-orders"});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY(run.out.contains(archive + ":/design.json: 6 participant slots."));

    run = kvox({"design", archive, "--groups", "latin"});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(":/design.json already exists (--replace overwrites it"), qPrintable(run.err));
    // Replacing a design that participants have used says so.
    QString error;
    // The returned number is the slot, counted from 0, so the first participant gets 0. This puts
    // one line in the ledger, and the replacement below must then report one slot taken under the
    // earlier design.
    QCOMPARE(DesignSlots::reserve(archive, "ann", &error), 0);
    run = kvox({"design", archive, "--groups", "all-orders", "--replace"});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.out.contains("note: 1 slot was taken under the earlier design (" + DesignSlots::ledgerPath(archive)), qPrintable(run.out));

    const QString unpacked = _dir->filePath("unpacked");
    QCOMPARE(kvox({"unpack", archive, unpacked}).status, 0);
    StudyDesign design;
    QVERIFY2(StudyDesign::fromJson(readFile(unpacked + "/design.json"), &design, &error), qPrintable(error));
    QCOMPARE(design.groupKind(), StudyDesign::AllOrders);
    // Writing the design into the archive must leave the other entries in place, so the views
    // folder has to come out again with it.
    QVERIFY(QFileInfo::exists(unpacked + "/views"));
}

void tst_KvoxDesign::checkRefusesDesignsThatDoNotFit_data()
{
    QTest::addColumn<QByteArray>("evaluationFile"); // empty: unchanged
    QTest::addColumn<QByteArray>("designFrom");     // what replaces the first slot's line
    QTest::addColumn<QByteArray>("designTo");
    QTest::addColumn<QString>("finding");
    // Both files hold questions 1 to 6, but question 5 has moved from group 2 to group 3. Both
    // groups now differ; the expected text is the first finding, for group 2.
    QTest::newRow("question moved") << evaluation({{1, 2}, {3, 4}, {5, 6}}) << QByteArray() << QByteArray()
                                    << "fatal: group 2: the design lists questions 3, 4, 5, the evaluation file 3, 4";
    QTest::newRow("group added") << evaluation({{1, 2}, {3, 4, 5}, {6}, {7}}) << QByteArray() << QByteArray()
                                 << "fatal: the design is for 3 question groups, the evaluation file has 4";
    // Group 2 appears twice and group 3 is missing, so the slot could not be played at all. That
    // is fatal, unlike the next row.
    QTest::newRow("not an order") << QByteArray() << QByteArray("\"groups\": [1,2,3]") << QByteArray("\"groups\": [1,2,2]")
                                  << "fatal: slot 0: the group order is not an order of the 3 groups";
    // 1 3 2 is a valid order, so the design stays playable and the finding is an error, not fatal.
    // Over six slots each ordered pair of neighbours should occur twice; after this change 1
    // before 2 occurs once and 1 before 3 three times.
    QTest::newRow("unbalanced") << QByteArray() << QByteArray("\"groups\": [1,2,3]") << QByteArray("\"groups\": [1,3,2]")
                                << "error: the group orders are not balanced as balanced-latin promises (carry-over)";
    QTest::newRow("not JSON") << QByteArray() << QByteArray("{\"slot\": 0") << QByteArray("{\"slot\" 0")
                              << "fatal: not JSON at byte";
}

void tst_KvoxDesign::checkRefusesDesignsThatDoNotFit()
{
    QFETCH(QByteArray, evaluationFile);
    QFETCH(QByteArray, designFrom);
    QFETCH(QByteArray, designTo);
    QFETCH(QString, finding);
    QCOMPARE(kvox({"design", _study, "--groups", "balanced-latin"}).status, 0);
    if (!evaluationFile.isEmpty())
        QVERIFY(writeFile(_study + "/evaluation.xml", evaluationFile));
    if (!designFrom.isEmpty()) {
        QByteArray design = readFile(_study + "/design.json");
        const int at = design.indexOf(designFrom);
        // indexOf() gives -1 when the text is absent. Without this check, a change in how
        // design.json is laid out would leave the row without the fault it is meant to plant. The
        // first match lies in slot 0.
        QVERIFY(at > 0);
        QVERIFY(writeFile(_study + "/design.json", design.replace(at, designFrom.size(), designTo)));
    }
    const KvoxRun run = kvox({"check", _study});
    QCOMPARE(run.status, 1);
    const QStringList lines = linesAbout(run.out, "design.json");
    QVERIFY2(!lines.isEmpty(), qPrintable(run.out));
    // The first line about the design has to carry the finding, severity included, so the order in
    // which check reports its findings matters here.
    QVERIFY2(lines.first().startsWith(_study + "/design.json: " + finding), qPrintable(lines.first()));
}

void tst_KvoxDesign::resultsNameTheSlotAndTheGroupPlace()
{
    QVERIFY(writeFile(_study + "/results/r_ann.csv", "#Question order:1;2;3;4;5;6;\n#Question ID;Answer time;Answer correct?;Answer chosen\n"
                                                     "1;5;true;a\n2;5;true;a\n3;5;true;a\n4;5;true;a\n5;5;true;a\n6;5;true;a\n"));
    // Bob's rows are stored by question id, while the header line gives the order he played:
    // 6;4;3;5;2;1. The position column can therefore come only from the header.
    QVERIFY(writeFile(_study + "/results/r_bob.csv", "#Question order:6;4;3;5;2;1;\n#Question ID;Answer time;Answer correct?;Answer chosen\n"
                                                     "1;5;true;a\n2;5;true;a\n3;5;true;a\n4;5;true;a\n5;5;true;a\n6;5;true;a\n"));
    const QString archive = _dir->filePath("study.kvox");
    QCOMPARE(kvox({"pack", _study, archive}).status, 0);
    // Ann took slot 0 and finished; cy's run is still going in slot 1; bob finished in slot 2.
    QString error;
    // Slots are handed out in the order of these calls, so moving one changes the slot numbers
    // expected below. Cy has no results file and gets no rows, yet still occupies slot 1, which
    // puts bob in slot 2.
    QCOMPARE(DesignSlots::reserve(archive, "ann", &error), 0);
    QVERIFY(DesignSlots::complete(archive, 0, &error));
    QCOMPARE(DesignSlots::reserve(archive, "cy", &error), 1);
    QCOMPARE(DesignSlots::reserve(archive, "bob", &error), 2);
    QVERIFY(DesignSlots::complete(archive, 2, &error));

    const KvoxRun run = kvox({"results", archive});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // Bob's question 4 was second in his order, and its group came after the group of question 6,
    // so position and group_position are both 2. No design is written in this test, so the group
    // place follows from the played order and the evaluation file. The result files have no
    // timings or change counts, which leaves five columns empty.
    QCOMPARE(run.out, QStringLiteral("participant,question,position,time,correct,answer,slot,group_position,answer_ms,"
                                     "first_input_ms,camera_changes,selection_changes,answer_changes,timed_out,origin\n"
                                     "ann,1,1,5,true,a,0,1,,,,,,false,%1\n"
                                     "ann,2,2,5,true,a,0,1,,,,,,false,%1\n"
                                     "ann,3,3,5,true,a,0,2,,,,,,false,%1\n"
                                     "ann,4,4,5,true,a,0,2,,,,,,false,%1\n"
                                     "ann,5,5,5,true,a,0,2,,,,,,false,%1\n"
                                     "ann,6,6,5,true,a,0,3,,,,,,false,%1\n"
                                     "bob,1,6,5,true,a,2,3,,,,,,false,%1\n"
                                     "bob,2,5,5,true,a,2,3,,,,,,false,%1\n"
                                     "bob,3,3,5,true,a,2,2,,,,,,false,%1\n"
                                     "bob,4,2,5,true,a,2,2,,,,,,false,%1\n"
                                     "bob,5,4,5,true,a,2,2,,,,,,false,%1\n"
                                     "bob,6,1,5,true,a,2,1,,,,,,false,%1\n").arg(archive));

    // A ledger that cannot be read: the rows come without slots, and the status says so.
    QVERIFY(writeFile(DesignSlots::ledgerPath(archive), "0;gone\n"));
    const KvoxRun broken = kvox({"results", archive});
    QCOMPARE(broken.status, 1);
    QVERIFY2(broken.err.contains("study.kvox.slots:1: not a line of a slot ledger"), qPrintable(broken.err));
    // Only the slot is lost: its column is empty between the two commas, while the group place, 1,
    // is still filled in because it does not depend on the ledger.
    QVERIFY(broken.out.contains("\nann,1,1,5,true,a,,1,,,,,,false," + archive + "\n"));
}

QTEST_GUILESS_MAIN(tst_KvoxDesign)
#include "tst_kvoxdesign.moc"
