// Counterbalanced question orders: what each kind of design promises, the design file read back,
// bad files refused and plans that do not fit the evaluation file found out.
#include "StudyDesign.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

namespace {

// Counted here, not by the class under test: how often each item stands in each position, and
// how often each ordered pair stands side by side, over orders [from, from + count).
QVector<int> positionCounts(const QVector<QVector<int>>& orders, int n, int from, int count)
{
    // One flat n x n table: the cell for an item in a position is item * n + position, so with n =
    // 3 item 2 in position 1 is counted in cell 7.
    QVector<int> counts(n * n, 0);
    for (int s = from; s < from + count; ++s) {
        for (int p = 0; p < n; ++p)
            ++counts[orders.at(s).at(p) * n + p];
    }
    return counts;
}

// Pairs are directed: 0 then 1 is counted apart from 1 then 0. The result has n * (n - 1) entries,
// one per pair of two different items.
QVector<int> adjacentCounts(const QVector<QVector<int>>& orders, int n, int from, int count)
{
    QVector<int> counts;
    QVector<int> all(n * n, 0);
    for (int s = from; s < from + count; ++s) {
        // The last position has no successor, hence p + 1 < n: an order of n items gives n - 1
        // pairs.
        for (int p = 0; p + 1 < n; ++p)
            ++all[orders.at(s).at(p) * n + orders.at(s).at(p + 1)];
    }
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            // An order holds an item once, so the diagonal cells stay 0; left in, they would make
            // allEqual() fail for a perfectly balanced square.
            if (a != b)
                counts.append(all[a * n + b]);
        }
    }
    return counts;
}

// An empty list of counts passes too, so the callers have to count over at least one item.
bool allEqual(const QVector<int>& counts, int value)
{
    return std::all_of(counts.begin(), counts.end(), [value](int c) { return c == value; });
}

// The groups have 3, 2 and 4 questions on purpose: their question orders then have cycles of
// different lengths, which the plan has to bring together.
QVector<QVector<unsigned>> threeGroups()
{
    return {{1, 2, 3}, {4, 5}, {6, 7, 8, 9}};
}

// The edited text is serialised again from a parsed object, so it is well-formed JSON whatever the
// edit did. A refusal then comes from the check on the content, not from the parser.
QByteArray edited(const QByteArray& json, const std::function<void(QJsonObject&)>& edit)
{
    QJsonObject root = QJsonDocument::fromJson(json).object();
    edit(root);
    return QJsonDocument(root).toJson();
}

} // namespace

// Lets a test data column hold a Kind, as addColumn() and QFETCH below need.
Q_DECLARE_METATYPE(StudyDesign::Kind)

class tst_StudyDesign : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls the _data slot first and then runs the slot of the same name once per row it
    // added.
    void everyItemInEveryPosition_data();
    void everyItemInEveryPosition();
    void balancedLatinPutsEveryPairSideBySide_data();
    void balancedLatinPutsEveryPairSideBySide();
    void allOrdersGivesEachPermutationOnce();
    void randomIsSeededAndBalancedPerBlock();
    void balanceCheckFindsUnbalancedOrders();
    void planFollowsTheKindsAndRoundTrips();
    void questionOrdersAreCrossedWithGroupOrders();
    void badFilesAreRefused_data();
    void badFilesAreRefused();
    void verifyFindsPlansThatDoNotFit();
    void makeRefusesWhatCannotRun();
};

void tst_StudyDesign::everyItemInEveryPosition_data()
{
    QTest::addColumn<StudyDesign::Kind>("kind");
    QTest::addColumn<int>("n");
    // Sizes stop at 8 because all orders are among the kinds, and makeRefusesWhatCannotRun() shows
    // that nine items are too many for them.
    for (StudyDesign::Kind kind : {StudyDesign::Latin, StudyDesign::BalancedLatin, StudyDesign::AllOrders, StudyDesign::Random}) {
        for (int n = 2; n <= 8; ++n)
            QTest::addRow("%s %d", qPrintable(StudyDesign::kindName(kind)), n) << kind << n;
    }
}

// Counts the positions independently of StudyDesign first and then asks holds() about the same
// orders, so that its verdict is compared with a result known to be balanced.
void tst_StudyDesign::everyItemInEveryPosition()
{
    QFETCH(StudyDesign::Kind, kind);
    QFETCH(int, n);
    const int cycle = StudyDesign::cycleLength(kind, n);
    // Each item must stand cycle / n times in each position, which needs a cycle that n divides.
    QCOMPARE(cycle % n, 0);
    // Two cycles, so that the second (and for random a second drawn block) is judged too.
    const QVector<QVector<int>> orders = StudyDesign::orders(kind, n, 2 * cycle, 42);
    QCOMPARE(orders.size(), 2 * cycle);
    for (const QVector<int>& order : orders) {
        // Sorted, an order of n items must be 0 to n - 1, so a repeated or missing item shows. The
        // sort works on a copy because the sequence itself is still needed for the counts.
        QVector<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted, StudyDesign::orders(StudyDesign::Latin, n, 1, 0).first()); // 0, 1, ..., n-1
    }
    // The two cycles are counted apart: counted together, a surplus in the first could be hidden
    // by a matching gap in the second.
    for (int c = 0; c < 2; ++c)
        QVERIFY2(allEqual(positionCounts(orders, n, c * cycle, cycle), cycle / n), qPrintable(QString::number(c)));
    QVERIFY(StudyDesign::holds(StudyDesign::balanceOf(kind), orders, n, cycle));
}

void tst_StudyDesign::balancedLatinPutsEveryPairSideBySide_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("cycle");
    // With n = 5 the row expects a cycle of 10, with n = 6 a cycle of 6. The parentheses are
    // needed because << binds tighter than ?:.
    for (int n = 2; n <= 8; ++n)
        QTest::addRow("%d", n) << n << (n % 2 ? 2 * n : n); // odd counts: the doubled square
}

void tst_StudyDesign::balancedLatinPutsEveryPairSideBySide()
{
    QFETCH(int, n);
    QFETCH(int, cycle);
    QCOMPARE(StudyDesign::cycleLength(StudyDesign::BalancedLatin, n), cycle);
    const QVector<QVector<int>> orders = StudyDesign::orders(StudyDesign::BalancedLatin, n, cycle, 0);
    // A cycle holds cycle * (n - 1) neighbouring pairs, shared out over n * (n - 1) possible ones.
    // For n = 4 that is 4 * 3 / 12 = 1, for n = 5 it is 10 * 4 / 20 = 2.
    const int each = cycle * (n - 1) / (n * (n - 1));
    QVERIFY(allEqual(adjacentCounts(orders, n, 0, cycle), each));
    QCOMPARE(each, n % 2 ? 2 : 1);
}

void tst_StudyDesign::allOrdersGivesEachPermutationOnce()
{
    for (int n = 2; n <= 6; ++n) {
        const int cycle = StudyDesign::cycleLength(StudyDesign::AllOrders, n);
        const QVector<QVector<int>> orders = StudyDesign::orders(StudyDesign::AllOrders, n, cycle, 0);
        // The set drops duplicates, so its size equals the cycle when no order repeats. With n! as
        // the cycle, checked below, nothing can be left out either, given that the orders are
        // permutations.
        const QSet<QVector<int>> distinct(orders.begin(), orders.end());
        QCOMPARE(distinct.size(), cycle);
        // The table starts at n = 2, hence the index n - 2. The outer parentheses keep the macro
        // from splitting its arguments at the commas in the braces.
        QCOMPARE(cycle, (QVector<int>{2, 6, 24, 120, 720}.at(n - 2)));
    }
}

void tst_StudyDesign::randomIsSeededAndBalancedPerBlock()
{
    // Twenty orders of five items are four blocks of five, the blocks judged one by one below.
    const QVector<QVector<int>> a = StudyDesign::orders(StudyDesign::Random, 5, 20, 7);
    QCOMPARE(StudyDesign::orders(StudyDesign::Random, 5, 20, 7), a);
    QVERIFY(StudyDesign::orders(StudyDesign::Random, 5, 20, 8) != a);
    // Not the plain square in disguise: the blocks differ from each other.
    QVERIFY(a.mid(0, 5) != a.mid(5, 5));
    // Inside a block of five orders each item stands once in each position, so a study that stops
    // after any whole block is still balanced.
    for (int block = 0; block < 4; ++block)
        QVERIFY(allEqual(positionCounts(a, 5, block * 5, 5), 1));
}

void tst_StudyDesign::balanceCheckFindsUnbalancedOrders()
{
    // The cyclic square of 4 keeps positions but not carry-over: 0 always comes before 1.
    const QVector<QVector<int>> latin = StudyDesign::orders(StudyDesign::Latin, 4, 4, 0);
    // The same four orders pass for positions and fail for carry-over, which shows that holds()
    // judges the balance it is asked about.
    QVERIFY(StudyDesign::holds(StudyDesign::Positions, latin, 4, 4));
    QString why;
    QVERIFY(!StudyDesign::holds(StudyDesign::CarryOver, latin, 4, 4, &why));
    QVERIFY2(why.contains(QStringLiteral("comes right before")), qPrintable(why));

    QVector<QVector<int>> broken = latin;
    // Row 2 becomes a second 1, 2, 3, 0. Each row is still a proper order, but item 1 now starts
    // twice and item 2 never, so the fault lies in the balance alone.
    broken[2] = broken[1];
    QVERIFY(!StudyDesign::holds(StudyDesign::Positions, broken, 4, 4, &why));
    QVERIFY2(why.contains(QStringLiteral("slots 0 to 3")), qPrintable(why));
    // Item 1 stands twice and item 2 is missing. That is refused even under NoBalance, since being
    // an order comes before any question of balance.
    broken[2] = {0, 1, 1, 3};
    QVERIFY(!StudyDesign::holds(StudyDesign::NoBalance, broken, 4, 4, &why));
    QVERIFY2(why.contains(QStringLiteral("slot 2 is not an order")), qPrintable(why));
    // Both rows are valid orders, but 0, 1 is there twice and 1, 0 not at all.
    QVERIFY(!StudyDesign::holds(StudyDesign::EveryOrder, QVector<QVector<int>>{{0, 1}, {0, 1}}, 2, 2, &why));

    // A partial last cycle is not judged.
    QVector<QVector<int>> partial = latin;
    // Were this fifth order counted, item 0 would be in position 0 twice; it belongs to a second
    // cycle that is not complete.
    partial.append({0, 1, 2, 3});
    QVERIFY(StudyDesign::holds(StudyDesign::Positions, partial, 4, 4));
}

void tst_StudyDesign::planFollowsTheKindsAndRoundTrips()
{
    StudyDesign design;
    QString error;
    // A slot count of 0 leaves the length to the design, which then takes the shortest plan with
    // whole cycles.
    QVERIFY2(StudyDesign::make(StudyDesign::BalancedLatin, StudyDesign::Latin, threeGroups(), 0, 99, &design, &error),
             qPrintable(error));
    // Whole cycles of everything: 6 group orders, each question order lasting one of them, so
    // 6 x 3, 6 x 2 and 6 x 4 slots for the groups' question orders: 72.
    QCOMPARE(design.slotCount(), 72);
    // The cycles are 6 x 3 = 18, 6 x 2 = 12 and 6 x 4 = 24 slots; 72 is the smallest number that
    // all three divide.
    QCOMPARE(design.withinCycle(0), 18);
    QCOMPARE(design.withinCycle(2), 24);
    // Slot 0 of an odd balanced square: 0, 1, 2, so groups 1, 2, 3; questions in file order.
    QCOMPARE(design.slot(0).groups, (QVector<int>{1, 2, 3}));
    QCOMPARE(design.slot(0).questions, (QVector<QVector<unsigned>>{{1, 2, 3}, {4, 5}, {6, 7, 8, 9}}));
    // Question orders go with the group order: slot 1 starts with group 2.
    QCOMPARE(design.slot(1).groups, (QVector<int>{2, 3, 1}));
    // The question lists stand in the order of the groups in this slot, not in file order: the
    // first list here belongs to group 2.
    QCOMPARE(design.slot(1).questions, (QVector<QVector<unsigned>>{{4, 5}, {6, 7, 8, 9}, {1, 2, 3}}));
    // The second cycle of group orders takes every group's next question order.
    QCOMPARE(design.slot(6).groups, (QVector<int>{1, 2, 3}));
    // Slot 6 is the first of the second group cycle, 6 / 6 = 1, so each group moves on to row 1 of
    // its own square: 1, 2, 3 becomes 2, 3, 1 and 4, 5 becomes 5, 4.
    QCOMPARE(design.slot(6).questions, (QVector<QVector<unsigned>>{{2, 3, 1}, {5, 4}, {7, 8, 9, 6}}));
    QCOMPARE(design.slot(72).groups, design.slot(0).groups); // past the plan, it starts again

    const StudyDesign::Verdict verdict = design.verify(threeGroups());
    QVERIFY2(verdict.holds(), qPrintable((verdict.faults + verdict.unbalanced).join('\n')));
    // A note would mean a cycle left incomplete; 72 slots complete each of them.
    QCOMPARE(verdict.notes, QStringList());

    const QByteArray json = design.toJson();
    StudyDesign read;
    QVERIFY2(StudyDesign::fromJson(json, &read, &error), qPrintable(error));
    QCOMPARE(read.groupKind(), StudyDesign::BalancedLatin);
    QCOMPARE(read.withinKind(), StudyDesign::Latin);
    QCOMPARE(read.seed(), 99u);
    QCOMPARE(read.questionGroups(), threeGroups());
    QCOMPARE(read.slotCount(), 72);
    for (int s = 0; s < 72; ++s) {
        QCOMPARE(read.slot(s).groups, design.slot(s).groups);
        QCOMPARE(read.slot(s).questions, design.slot(s).questions);
    }
    // Writing the read design again must give the same bytes, which also covers fields that the
    // comparisons above do not ask for.
    QCOMPARE(read.toJson(), json);
    QVERIFY(read.table().startsWith(QStringLiteral("slot  groups  questions\n   0  1 2 3   1 2 3 | 4 5 | 6 7 8 9\n")));

    // Without within-group orders the file holds none and the table says what happens instead.
    QVERIFY(StudyDesign::make(StudyDesign::Random, StudyDesign::None, threeGroups(), 0, 5, &design, &error));
    // The design object is used again, so the 72 slots and their question orders must be gone:
    // random orders of three groups have a cycle of 3.
    QCOMPARE(design.slotCount(), 3);
    QVERIFY(design.slot(0).questions.isEmpty());
    // The quotes are part of the search, so that the key "questionGroups", which is still in the
    // file, does not match.
    QVERIFY(!design.toJson().contains("\"questions\""));
    QVERIFY(StudyDesign::fromJson(design.toJson(), &read, &error));
    QCOMPARE(read.withinKind(), StudyDesign::None);
    QVERIFY(read.table().contains(QStringLiteral("shuffled when the study loads")));
}

void tst_StudyDesign::questionOrdersAreCrossedWithGroupOrders()
{
    // Were both orders drawn from the slot number alike, group 1's first question would always
    // be the same whenever group 1 comes first.
    for (StudyDesign::Kind kind : {StudyDesign::Latin, StudyDesign::BalancedLatin, StudyDesign::Random}) {
        // Two groups of two questions give 2 group orders x 2 question orders = 4 slots, the
        // smallest plan in which the two can be crossed.
        StudyDesign design;
        QString error;
        QVERIFY(StudyDesign::make(kind, kind, {{1, 2}, {3, 4}}, 0, 11, &design, &error));
        QCOMPARE(design.slotCount(), 4);
        QMap<QPair<int, unsigned>, int> seen; // (place of group 1, its first question) -> slots
        for (const StudyDesign::Slot& slot : design.plan()) {
            // The question lists follow the group order, so the place of group 1 is also the index
            // of its questions.
            const int place = slot.groups.indexOf(1);
            ++seen[qMakePair(place, slot.questions.at(place).first())];
        }
        // The keys expected are (0, 1), (0, 2), (1, 1) and (1, 2). Orders tied to each other would
        // give fewer keys, some with a count of 2.
        QCOMPARE(seen.size(), 4);
        for (int count : seen)
            QCOMPARE(count, 1);
    }
}

void tst_StudyDesign::badFilesAreRefused_data()
{
    StudyDesign design;
    QString error;
    // The rows below start from this valid three-slot file and spoil one thing each, so the reason
    // expected points at a single check.
    StudyDesign::make(StudyDesign::Latin, StudyDesign::Latin, threeGroups(), 3, 1, &design, &error);
    const QByteArray good = design.toJson();

    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not JSON") << QByteArray("{\"design\": 1,") << "not JSON at byte";
    QTest::newRow("a list") << QByteArray("[1, 2]") << "the top is not an object";
    QTest::newRow("no version") << edited(good, [](QJsonObject& o) { o.remove("design"); }) << "format version) is missing";
    QTest::newRow("later version") << edited(good, [](QJsonObject& o) { o["design"] = 2; }) << "version 2 is not known";
    QTest::newRow("unknown kind") << edited(good, [](QJsonObject& o) { o["groups"] = "magic"; })
                                  << "\"groups\" is \"magic\"; it must be latin";
    // A latin design promises positions alone; a file may not claim the stronger balance for it.
    QTest::newRow("balance claimed wrongly") << edited(good, [](QJsonObject& o) { o["groupBalance"] = "carry-over"; })
                                             << "\"groupBalance\" must be \"positions\" for latin";
    QTest::newRow("seed negative") << edited(good, [](QJsonObject& o) { o["seed"] = -3; }) << "\"seed\" must be";
    QTest::newRow("no groups") << edited(good, [](QJsonObject& o) { o["questionGroups"] = QJsonArray(); })
                               << "\"questionGroups\" must list";
    QTest::newRow("id not a number") << edited(good, [](QJsonObject& o) { o["questionGroups"] = QJsonArray{QJsonArray{"a"}}; })
                                     << "one list of question ids per group";
    QTest::newRow("slot left out") << edited(good, [](QJsonObject& o) {
        // With entry 1 removed, the entry that carries slot 2 moves up to index 1, where slot 1 is
        // expected.
        QJsonArray list = o["slots"].toArray();
        list.removeAt(1);
        o["slots"] = list;
    }) << "slot entry 1 must carry \"slot\": 1";
    QTest::newRow("group number too high") << edited(good, [](QJsonObject& o) {
        QJsonArray list = o["slots"].toArray();
        // toArray() and toObject() return copies, so the change has to be put back step by step:
        // slot into list, list into the file.
        QJsonObject slot = list[0].toObject();
        slot["groups"] = QJsonArray{1, 2, 4};
        list[0] = slot;
        o["slots"] = list;
    }) << "slot 0: group numbers run from 1 to 3";
    QTest::newRow("question orders missing") << edited(good, [](QJsonObject& o) {
        QJsonArray list = o["slots"].toArray();
        // The file still names withinGroups, so a slot without question orders contradicts it.
        QJsonObject slot = list[2].toObject();
        slot.remove("questions");
        list[2] = slot;
        o["slots"] = list;
    }) << "slot 2 has no question orders";
    QTest::newRow("question orders not designed") << edited(good, [](QJsonObject& o) {
        // The opposite contradiction: the slots keep their question orders. Both keys go, so that
        // no balance is left behind without its kind.
        o.remove("withinGroups");
        o.remove("withinBalance");
    }) << "slot 0 gives question orders, but the file names no withinGroups";
}

void tst_StudyDesign::badFilesAreRefused()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    StudyDesign design;
    QString error;
    // The reasons in the rows are fragments, looked for anywhere in the message.
    QVERIFY(!StudyDesign::fromJson(file, &design, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void tst_StudyDesign::verifyFindsPlansThatDoNotFit()
{
    StudyDesign design;
    QString error;
    QVERIFY(StudyDesign::make(StudyDesign::BalancedLatin, StudyDesign::AllOrders, {{1, 2}, {3, 4}}, 4, 0, &design, &error));
    QByteArray json = design.toJson();
    QVERIFY(design.verify({{1, 2}, {3, 4}}).holds());
    // The plan is unchanged here and judged against another evaluation file: first one with a
    // group more, then one of the same shape with question 5 in place of 4.
    QCOMPARE(design.verify({{1, 2}, {3, 4}, {5}}).faults, QStringList{"the design is for 2 question groups, the evaluation file has 3"});
    QCOMPARE(design.verify({{1, 2}, {3, 5}}).faults, QStringList{"group 2: the design lists questions 3, 4, the evaluation file 3, 5"});

    // Each call edits a fresh parse of the same good json, so the changes of one case do not reach
    // the next.
    auto editSlot = [&](int s, const QJsonValue& groups, const QJsonValue& questions) {
        return edited(json, [&](QJsonObject& o) {
            QJsonArray list = o["slots"].toArray();
            QJsonObject slot = list[s].toObject();
            slot["groups"] = groups;
            slot["questions"] = questions;
            list[s] = slot;
            o["slots"] = list;
        });
    };
    struct Case {
        QByteArray file;
        // False when a slot could not be run at all, true when the orders can be given and just
        // the promised balance is lost.
        bool usable;
        QString problem;
    };
    const QList<Case> cases = {
        {editSlot(1, QJsonArray{1, 1}, QJsonArray{QJsonArray{1, 2}, QJsonArray{1, 2}}), false,
         "slot 1: the group order is not an order of the 2 groups"},
        {editSlot(1, QJsonArray{2, 1}, QJsonArray{QJsonArray{3, 3}, QJsonArray{1, 2}}), false,
         "slot 1: the questions 3, 3 of group 2 are not an order of its questions 3, 4"},
        // Slot 1 given slot 0's group order: still orders the program can give, no longer balanced.
        {editSlot(1, QJsonArray{1, 2}, QJsonArray{QJsonArray{1, 2}, QJsonArray{4, 3}}), true,
         "the group orders are not balanced as balanced-latin promises (carry-over): slots 0 to 1: item 1 is in position 1 2 times, not 1"},
    };
    for (const Case& c : cases) {
        StudyDesign read;
        // The damaged plans must still be readable: fromJson() accepts these slots, and it is
        // verify() that finds what is wrong with their content.
        QVERIFY2(StudyDesign::fromJson(c.file, &read, &error), qPrintable(error));
        const StudyDesign::Verdict verdict = read.verify({{1, 2}, {3, 4}});
        QVERIFY(!verdict.holds());
        QCOMPARE(verdict.usable(), c.usable);
        const QStringList found = c.usable ? verdict.unbalanced : verdict.faults;
        // value(0) gives an empty string for an empty list, so a problem that was not found fails
        // the comparison instead of reading past the end.
        QVERIFY2(found.value(0) == c.problem, qPrintable(found.join('\n')));
    }

    // Five slots for a cycle of two: fine, with a note on the fifth.
    QVERIFY(StudyDesign::make(StudyDesign::Latin, StudyDesign::None, {{1}, {2}}, 5, 0, &design, &error));
    // Five slots are two cycles of 2 and one slot over. That is reported as a note, and holds()
    // stays true.
    const StudyDesign::Verdict partial = design.verify({{1}, {2}});
    QVERIFY(partial.holds());
    QCOMPARE(partial.notes, QStringList{"the group orders: the 5 slots are not a whole number of cycles of 2, so the last 1 are not balanced"});
}

void tst_StudyDesign::makeRefusesWhatCannotRun()
{
    StudyDesign design;
    QString error;
    // The nine groups are empty because the number of groups alone must lead to the refusal.
    QVERIFY(!StudyDesign::make(StudyDesign::AllOrders, StudyDesign::None, QVector<QVector<unsigned>>(9), 0, 0, &design, &error));
    QVERIFY2(error.contains(QStringLiteral("all orders of 9 groups are too many")), qPrintable(error));
    // The same limit applies inside a group: one group is no problem, but its nine questions are.
    QVERIFY(!StudyDesign::make(StudyDesign::Latin, StudyDesign::AllOrders, {{1, 2, 3, 4, 5, 6, 7, 8, 9}}, 0, 0, &design, &error));
    QVERIFY2(error.contains(QStringLiteral("9 questions of group 1")), qPrintable(error));
    QVERIFY(!StudyDesign::make(StudyDesign::Latin, StudyDesign::None, {}, 0, 0, &design, &error));
    QVERIFY2(error.contains(QStringLiteral("no question group")), qPrintable(error));
    QVERIFY(!StudyDesign::make(StudyDesign::Latin, StudyDesign::None, {{1}}, 100001, 0, &design, &error));
}

// Runs without an application object, as the tests handle plain data and need no event loop.
QTEST_APPLESS_MAIN(tst_StudyDesign)
#include "tst_studydesign.moc"
