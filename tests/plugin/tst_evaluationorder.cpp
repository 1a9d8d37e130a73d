// A designed order given to an evaluation in place of the drawn one: questions come in it, the
// order line of the results says it, and orders that do not fit the file are refused.
#include "Evaluation.h"
#include "ModelTestSupport.h"
#include "Question.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <memory>

using namespace ModelTest;

namespace {

// Drains the evaluation, so a test can call it once per object. The training question comes first
// in the result, because an order given to setOrder covers the groups alone.
QList<unsigned int> handedOut(Evaluation& evaluation)
{
    QList<unsigned int> ids;
    while (evaluation.haveNextQuestion())
        ids << evaluation.getNextQuestion()->getId();
    return ids;
}

} // namespace

class tst_EvaluationOrder : public QObject {
    Q_OBJECT

private slots:
    void init();
    void designedOrderIsGiven();
    void groupsAloneKeepTheDrawnQuestionOrder();
    void ordersThatDoNotFitAreRefused_data();
    void ordersThatDoNotFitAreRefused();

private:
    std::unique_ptr<Evaluation> load();
    QTemporaryDir _dir;
};

void tst_EvaluationOrder::init()
{
    QVERIFY(_dir.isValid());
}

std::unique_ptr<Evaluation> tst_EvaluationOrder::load()
{
    // Groups of 2, 3 and 1 questions: with different sizes, a swap of two groups shows in the
    // positions of the ids.
    const QByteArray content = evaluationFile(trainingQuestion(100),
                                              {groupQuestion(1) + groupQuestion(2), groupQuestion(3) + groupQuestion(4) + groupQuestion(5), groupQuestion(6)});
    const QString path = _dir.filePath("evaluation.xml");
    if (!writeFile(path, content))
        return nullptr;
    QFile file(path);
    auto evaluation = std::make_unique<Evaluation>(file, nullptr);
    // The move is needed because the other branch is nullptr: without it the conditional would
    // have to copy the unique_ptr, which does not compile.
    return evaluation->isValid() ? std::move(evaluation) : nullptr;
}

void tst_EvaluationOrder::designedOrderIsGiven()
{
    const auto evaluation = load();
    QVERIFY(evaluation);
    QCOMPARE(evaluation->questionGroups(), (QVector<QVector<unsigned int>>{{1, 2}, {3, 4, 5}, {6}}));
    // Groups count from 1 in file order, and the question lists follow the designed order, not the
    // group numbers: {6} belongs to group 3, {2, 1} to group 1 and {5, 3, 4} to group 2.
    QVERIFY(evaluation->setOrder({3, 1, 2}, {{6}, {2, 1}, {5, 3, 4}}));
    QCOMPARE(handedOut(*evaluation), (QList<unsigned int>{100, 6, 2, 1, 5, 3, 4}));
    // The order as given; the answer lines stay in file order.
    const QStringList lines = evaluation->exportAnswers().split('\n');
    // The training question 100 is handed out but has no place in this line.
    QCOMPARE(lines.at(0), QString("#Question order:6;2;1;5;3;4;"));
    QVERIFY(lines.at(2).startsWith("1;"));
    QVERIFY(lines.at(7).startsWith("6;"));
    // Once questions are handed out, the order stays.
    QTest::ignoreMessage(QtWarningMsg, "Evaluation::setOrder: the run has begun or nothing was read");
    QVERIFY(!evaluation->setOrder({1, 2, 3}, {}));
}

void tst_EvaluationOrder::groupsAloneKeepTheDrawnQuestionOrder()
{
    // Both loads start from the same seed, so both evaluations draw the same order and the
    // designed one can be compared with the other.
    srand(7);
    const auto drawn = load();
    srand(7);
    const auto designed = load();
    QVERIFY(drawn && designed);
    QVERIFY(designed->setOrder({2, 3, 1}, {}));
    const QList<unsigned int> a = handedOut(*drawn), b = handedOut(*designed);
    // Training, then group 1 (2 questions), group 2 (3), group 3 (1) as drawn...
    QCOMPARE(a.size(), 7);
    // ...given as groups 2, 3, 1 with the same inner orders.
    QCOMPARE(b, QList<unsigned int>{100} + a.mid(3, 3) + a.mid(6, 1) + a.mid(1, 2));
}

void tst_EvaluationOrder::ordersThatDoNotFitAreRefused_data()
{
    QTest::addColumn<QVector<int>>("groups");
    QTest::addColumn<QVector<QVector<unsigned int>>>("questions");
    QTest::addColumn<QString>("warning");
    const QString groupsWrong = "Evaluation::setOrder: the order does not hold every group once";
    const QString questionsWrong = "Evaluation::setOrder: the questions of a group do not match the file";
    QTest::newRow("group left out") << QVector<int>{1, 2} << QVector<QVector<unsigned int>>() << groupsWrong;
    QTest::newRow("group twice") << QVector<int>{1, 1, 2} << QVector<QVector<unsigned int>>() << groupsWrong;
    QTest::newRow("no such group") << QVector<int>{1, 2, 4} << QVector<QVector<unsigned int>>() << groupsWrong;
    // Each id from 1 to 6 is still there once and the sizes fit, but 2 and 3 have changed groups:
    // questions have to be matched group by group.
    QTest::newRow("question of another group") << QVector<int>{1, 2, 3} << QVector<QVector<unsigned int>>{{1, 3}, {2, 4, 5}, {6}}
                                               << questionsWrong;
    // The list has the right length, so comparing sizes alone would let it pass.
    QTest::newRow("question twice") << QVector<int>{1, 2, 3} << QVector<QVector<unsigned int>>{{1, 1}, {3, 4, 5}, {6}} << questionsWrong;
    QTest::newRow("question left out") << QVector<int>{1, 2, 3} << QVector<QVector<unsigned int>>{{1, 2}, {3, 4}, {6}} << questionsWrong;
}

void tst_EvaluationOrder::ordersThatDoNotFitAreRefused()
{
    QFETCH(QVector<int>, groups);
    QFETCH(QVector<QVector<unsigned int>>, questions);
    QFETCH(QString, warning);
    srand(3);
    const auto reference = load();
    srand(3);
    const auto evaluation = load();
    QVERIFY(reference && evaluation);
    // Has to be announced before the call, and the test fails if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QVERIFY(!evaluation->setOrder(groups, questions));
    // A refusal leaves no partial change: the same questions come as from the untouched evaluation
    // drawn with the same seed.
    QCOMPARE(handedOut(*evaluation), handedOut(*reference));
}

QTEST_MAIN(tst_EvaluationOrder)
#include "tst_evaluationorder.moc"
