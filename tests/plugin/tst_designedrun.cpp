// Runs on an archive with a study design: each participant takes the next free slot and is
// given its order, an abandoned run gives its slot back, and a design that does not fit the
// evaluation file stops runs.
#include "EvaluationPerspectiveTest.h"

#include "DesignSlots.h"
#include "Evaluation.h"
#include "EvaluationFinishedFrame.h"
#include "StudyDesign.h"
#include "TestStudy.h"
#include "TrainingFrame.h"
#include "UserDialogs.h"

#include "KorvoProject.h"

#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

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
    StudyDesign design;
    QString error;
    StudyDesign::make(StudyDesign::Latin, StudyDesign::Latin, groups, 2, 0, &design, &error);
    return design.toJson();
}

QString firstLine(const QString& text)
{
    return text.section(QLatin1Char('\n'), 0, 0);
}

} // namespace

class tst_DesignedRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void participantsTakeTheSlotsInOrder();
    void abandonedRunGivesItsSlotBack();
    void designThatDoesNotFitStopsRuns();
    void runGoesOnWhenNoSlotCanBeTaken();
    void withoutDesignNothingIsReserved();

private:
    void open(const QByteArray& design);
    void start(const QString& name);
    void finish();
    QList<DesignSlots::Entry> ledger() const;

    std::unique_ptr<QTemporaryDir> _dir;
    QString _archive;
    std::unique_ptr<EvaluationPerspectiveTest> _run;
    std::unique_ptr<UserDialogs::Script> _script;
};

void tst_DesignedRun::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void tst_DesignedRun::init()
{
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
    _archive = _dir->filePath("study.kvox");
    _script.reset(new UserDialogs::Script);
}

void tst_DesignedRun::cleanup()
{
    _run.reset();
    _script.reset();
    _dir.reset();
    QCOMPARE(QApplication::topLevelWidgets().size(), 0);
}

void tst_DesignedRun::open(const QByteArray& design)
{
    _run.reset();
    if (!QFileInfo::exists(_archive)) {
        QMap<QString, QByteArray> extra;
        if (!design.isEmpty())
            extra.insert(StudyDesign::FILE_PATH, design);
        QVERIFY(TestStudy::create(_archive, twoGroups(), extra));
    }
    _run = EvaluationPerspectiveTest::openShown(_archive);
    QVERIFY(_run && _run->evaluation() && _run->evaluation()->isValid());
}

void tst_DesignedRun::start(const QString& name)
{
    _script->addText(name);
    auto* button = _run->window()->findChild<QToolButton*>(QStringLiteral("evaluation"));
    QVERIFY(button && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(EvaluationPerspectiveTest::shown(_run->trainingFrame()));
}

void tst_DesignedRun::finish()
{
    QVERIFY(_run->clickIntro());
    QVERIFY(_run->answerFirst()); // the training question
    QVERIFY(_run->clickIntro());
    for (int i = 0; i < 3; ++i)
        QVERIFY(_run->answerFirst());
    QVERIFY(EvaluationPerspectiveTest::shown(_run->evaluationFinishedFrame()));
}

QList<DesignSlots::Entry> tst_DesignedRun::ledger() const
{
    QList<DesignSlots::Entry> entries;
    QString error;
    if (!DesignSlots::read(_archive, &entries, &error))
        qWarning("%s", qPrintable(error));
    return entries;
}

void tst_DesignedRun::participantsTakeTheSlotsInOrder()
{
    const QStringList orders = {"#Question order:1;2;3;", "#Question order:3;1;2;", "#Question order:1;2;3;"};
    const QStringList names = {"ann", "bob", "cy"};
    for (int slot = 0; slot < 3; ++slot) {
        open(latinDesign());
        start(names.at(slot));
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

void tst_DesignedRun::abandonedRunGivesItsSlotBack()
{
    open(latinDesign());
    start("ann");
    QCOMPARE(ledger().size(), 1);
    _run.reset(); // the window closed in the middle of the run
    QCOMPARE(ledger().size(), 0);

    open(latinDesign());
    start("bob");
    QCOMPARE(ledger().size(), 1);
    QCOMPARE(ledger().first().slot, 0);
    QCOMPARE(firstLine(_run->evaluation()->exportAnswers()), QString("#Question order:1;2;3;"));
}

void tst_DesignedRun::designThatDoesNotFitStopsRuns()
{
    QVERIFY(TestStudy::create(_archive, twoGroups(), {{StudyDesign::FILE_PATH, latinDesign({{1}, {2, 3}})}}));
    _run = EvaluationPerspectiveTest::openShown(_archive);
    QVERIFY(_run);
    QCOMPARE(_script->messages.size(), 1);
    QCOMPARE(_script->messages.first().icon, QMessageBox::Critical);
    QCOMPARE(_script->messages.first().title, QString("Study design"));
    QCOMPARE(_script->messages.first().text,
             QString("The study design /design.json cannot be followed: group 1: the design lists questions 1, the evaluation file 1, 2"
                     "\n\nRun \"kvox check\" on the study."));
    auto* button = _run->window()->findChild<QToolButton*>(QStringLiteral("evaluation"));
    QVERIFY(button && !button->isEnabled());
}

void tst_DesignedRun::runGoesOnWhenNoSlotCanBeTaken()
{
    open(latinDesign());
    QFile ledger(DesignSlots::ledgerPath(_archive));
    QVERIFY(ledger.open(QIODevice::WriteOnly));
    ledger.write("not a ledger\n");
    ledger.close();
    start("ann");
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
    QVERIFY(!QFileInfo::exists(DesignSlots::ledgerPath(_archive)));
    QVERIFY(_script->messages.size() == 1); // the training explanation only
}

QTEST_MAIN(tst_DesignedRun)
#include "tst_designedrun.moc"
