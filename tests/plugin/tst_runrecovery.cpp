// The journal of a participant's run, as the run keeps it, and what the next start does with
// the journal of a run that did not finish.
#include "EvaluationPerspectiveTest.h"

#include "EvaluationFinishedFrame.h"
#include "EvaluationStartFrame.h"
#include "Question.h"
#include "RunJournal.h"
#include "RunRecorder.h"
#include "TestStudy.h"
#include "UserDialogs.h"

#include "KorvoProject.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestStudy::Study;

Q_DECLARE_METATYPE(QMessageBox::StandardButton)

class tst_RunRecovery : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<UserDialogs::Script> _script;
    std::unique_ptr<EvaluationPerspectiveTest> _run;
    QString _archive;

    static Study study()
    {
        Study s;
        s.training = {TestStudy::standard(100, {"A", "B"}, "A")};
        s.groups = {{TestStudy::standard(1, {"A", "B"}, "A"), TestStudy::standard(2, {"A", "B"}, "B")}};
        return s;
    }
    QList<RunJournal::Found> journals() const { return RunJournal::find(_archive); }
    RunRecorder* recorder() const { return RunRecorder::of(_run->perspective()); }
    RunJournal::Found journal() const
    {
        RunJournal::Found found;
        QString error;
        RunJournal::read(recorder()->journalPath(), &found, &error);
        return found;
    }
    // Opens the study, starts a run as ann and answers the training question and the first
    // evaluation question.
    bool runHalfWay()
    {
        _run = EvaluationPerspectiveTest::openShown(_archive);
        if (!_run)
            return false;
        _script->addText(QStringLiteral("ann"));
        _run->startEvaluation();
        return _run->clickIntro() && _run->answerFirst() && _run->clickIntro() && _run->answerFirst();
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        _dir.reset(new QTemporaryDir);
        QVERIFY(_dir->isValid());
        QDir(RunJournal::dataFolder()).removeRecursively();
        _script.reset(new UserDialogs::Script);
        _archive = _dir->filePath(QStringLiteral("study.kvox"));
        QVERIFY(TestStudy::create(_archive, study()));
    }
    void cleanup()
    {
        _run.reset();
        _script.reset();
        _dir.reset();
        QDir(RunJournal::dataFolder()).removeRecursively();
    }

    // Made when the name is accepted, one line per answer as it is stored, gone once the
    // archive holds the results.
    void journalFollowsTheRun()
    {
        _run = EvaluationPerspectiveTest::openShown(_archive);
        QVERIFY(_run);
        _script->addText(QStringLiteral("ann"));
        _run->startEvaluation();
        QVERIFY(recorder());
        const QString path = recorder()->journalPath();
        QCOMPARE(QFileInfo(path).absolutePath(), _dir->path());
        QCOMPARE(journal().header.user, QStringLiteral("ann"));
        QCOMPARE(journal().header.archive, _archive);
        QVERIFY(journal().header.order.startsWith(QStringLiteral("#Question order:")));
        QCOMPARE(journal().answers.size(), 0);

        QVERIFY(_run->clickIntro());
        QVERIFY(_run->answerFirst()); // training
        QCOMPARE(journal().answers.size(), 1);
        QVERIFY(journal().answers[0].training);
        QCOMPARE(journal().answers[0].question, 100u);
        QVERIFY(_run->clickIntro());
        const unsigned int first = _run->question()->getId();
        QVERIFY(_run->answerFirst());
        QCOMPARE(journal().answers.size(), 2);
        QCOMPARE(journal().answers[1].question, first);
        QCOMPARE(journal().answers[1].number, 2u);
        QVERIFY(journal().answers[1].line.startsWith(QString::number(first) + QLatin1Char(';')));
        QVERIFY(journal().answers[1].milliseconds >= 0);

        QVERIFY(_run->answerFirst()); // the last question: the results are saved
        QVERIFY(EvaluationPerspectiveTest::shown(_run->evaluationFinishedFrame()));
        QVERIFY(!QFile::exists(path));
        std::unique_ptr<kvo::KorvoProject> saved = TestStudy::open(_archive);
        QVERIFY(saved->exists(QStringLiteral("/results/r_ann.csv")));
    }

    // Closing the window in the middle of a run asks first; when the run is interrupted, the
    // journal says so and keeps every answer.
    void closingTheWindowAsksFirst_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("no") << QMessageBox::No;
        QTest::newRow("yes") << QMessageBox::Yes;
    }
    void closingTheWindowAsksFirst()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        QVERIFY(runHalfWay());
        const int before = _script->messages.size();
        _script->addButton(answer);
        const bool closed = _run->window()->close();
        QCOMPARE(_script->messages.size(), before + 1);
        QCOMPARE(_script->messages.last().title, QStringLiteral("Interrupt the run"));
        QVERIFY(_script->messages.last().text.contains(recorder()->journalPath()));
        QCOMPARE(closed, answer == QMessageBox::Yes);
        QCOMPARE(journal().interruption, answer == QMessageBox::Yes ? QStringLiteral("the window was closed") : QString());
        QCOMPARE(journal().answers.size(), 2);
    }

    // A check script judges its answer while the next question is on screen: a window closed in
    // that time still finds the answer in the journal, with the time the question took.
    void closingWhileAScriptJudgesKeepsItsAnswer()
    {
        Study s = study();
        s.groups = {{TestStudy::script(1)}, {TestStudy::standard(2, {"A", "B"}, "B")}};
        const QByteArray slow = "import time\n\ndef main(graph):\n    time.sleep(0.3)\n    print('correct')\n";
        QVERIFY(TestStudy::create(_archive, s, {{QStringLiteral("/python/check.py"), slow}}));
        _run = EvaluationPerspectiveTest::openShown(_archive);
        QVERIFY(_run);
        _script->addText(QStringLiteral("ann"));
        _run->startEvaluation();
        QVERIFY(_run->clickIntro() && _run->answerFirst() && _run->clickIntro());
        QCOMPARE(_run->question()->getId(), 1u);
        QElapsedTimer onScreen;
        onScreen.start();
        QVERIFY(_run->pressApply());
        const qint64 answeredAfter = onScreen.elapsed();
        QCOMPARE(_run->question()->getId(), 2u);

        _script->addButton(QMessageBox::Yes);
        QVERIFY(_run->window()->close());
        const RunJournal::Found found = journal();
        QCOMPARE(found.interruption, QStringLiteral("the window was closed"));
        QCOMPARE(found.answers.size(), 2);
        QCOMPARE(found.answers[1].question, 1u);
        QVERIFY2(found.answers[1].line.contains(QStringLiteral("Python")), qPrintable(found.answers[1].line));
        QVERIFY2(found.answers[1].milliseconds + 50 >= answeredAfter,
                 qPrintable(QStringLiteral("%1 ms against %2 ms").arg(found.answers[1].milliseconds).arg(answeredAfter)));
    }

    // The next start tells the experimenter, who stores the answers apart from the complete
    // runs, or keeps the journal for later (the start screen then says so).
    void interruptedRunIsOfferedAtTheNextStart_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("store") << QMessageBox::Save;
        QTest::newRow("later") << QMessageBox::Ignore;
    }
    void interruptedRunIsOfferedAtTheNextStart()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        QVERIFY(runHalfWay());
        const QString path = recorder()->journalPath();
        _run.reset(); // killed: nothing more happens
        QVERIFY(QFile::exists(path));

        _script.reset(); // one script at a time
        _script.reset(new UserDialogs::Script);
        _script->addButton(answer);
        _run = EvaluationPerspectiveTest::openShown(_archive);
        QVERIFY(_run);
        QTRY_COMPARE(_script->messages.size(), 1);
        QCOMPARE(_script->messages[0].title, QStringLiteral("Interrupted run"));
        QVERIFY2(_script->messages[0].text.contains(QStringLiteral("The run of ann started ")) &&
                     _script->messages[0].text.contains(QStringLiteral("1 evaluation answer(s) are kept in ") + path),
                 qPrintable(_script->messages[0].text));
        auto* label = _run->evaluationStartFrame()->findChild<QLabel*>(QStringLiteral("interruptedRunsLabel"));
        std::unique_ptr<kvo::KorvoProject> saved = TestStudy::open(_archive);
        // The run's interaction log, when its journal had one, goes beside as l_NAME-….jsonl.
        const QStringList stored = saved->entryList(RunJournal::IncompletePath, QStringList{QStringLiteral("r_*")}, QDir::Files);
        if (answer == QMessageBox::Save) {
            QVERIFY(!QFile::exists(path));
            QCOMPARE(stored.size(), 1);
            QVERIFY(stored[0].startsWith(QStringLiteral("r_ann-")));
            QVERIFY(TestStudy::readProjectFile(saved.get(), RunJournal::IncompletePath + stored[0]).startsWith("#Incomplete run of ann"));
            QVERIFY(!label);
        } else {
            QVERIFY(QFile::exists(path));
            QCOMPARE(stored.size(), 0);
            QVERIFY(label);
            QVERIFY2(label->text().contains(QStringLiteral("ann (1 answer(s))")), qPrintable(label->text()));
        }
        QCOMPARE(saved->entryList(QStringLiteral("/results"), QDir::Files), QStringList());
    }

    // The same name resumes the run at its next unanswered question, in its order, with breaks
    // where they would have been, and the results file is the one an uninterrupted run makes.
    void resumedRunEndsAsAnUninterruptedOne()
    {
        Study s;
        s.breakEvery = 2;
        s.training = {TestStudy::standard(100, {"A", "B"}, "A")};
        s.groups = {{TestStudy::standard(1, {"A", "B"}, "A"), TestStudy::standard(2, {"A", "B"}, "B"),
                     TestStudy::standard(3, {"A", "B"}, "A")}};
        QVERIFY(TestStudy::create(_archive, s));
        QVERIFY(runHalfWay()); // the training question and the first evaluation question
        const RunJournal::Found before = journal();
        _run.reset();

        _script.reset();
        _script.reset(new UserDialogs::Script);
        _script->addButton(QMessageBox::Ignore); // the start screen's question: keep it
        _run = EvaluationPerspectiveTest::openShown(_archive);
        QVERIFY(_run);
        QTRY_COMPARE(_script->messages.size(), 1);
        _script->addText(QStringLiteral("ann"));
        _script->addButton(QMessageBox::Yes);
        _run->startEvaluation();
        QCOMPARE(_script->messages.size(), 2);
        QCOMPARE(_script->messages[1].title, QStringLiteral("Resume the run"));
        QCOMPARE(recorder()->journalPath(), before.path);

        // The evaluation intro, then the second question of the recorded order.
        const QStringList order = before.header.order.mid(QStringLiteral("#Question order:").size()).split(';', Qt::SkipEmptyParts);
        QCOMPARE(order.size(), 3);
        QVERIFY(_run->clickIntro());
        QCOMPARE(QString::number(_run->question()->getId()), order[1]);
        QVERIFY(_run->answerFirst());
        QVERIFY(_run->finishBreak()); // after the second evaluation question, as before
        QCOMPARE(QString::number(_run->question()->getId()), order[2]);
        QVERIFY(_run->answerFirst());
        QVERIFY(EvaluationPerspectiveTest::shown(_run->evaluationFinishedFrame()));
        QVERIFY(!QFile::exists(before.path));

        std::unique_ptr<kvo::KorvoProject> saved = TestStudy::open(_archive);
        QCOMPARE(QString::fromUtf8(TestStudy::readProjectFile(saved.get(), QStringLiteral("/results/r_ann.csv"))),
                 before.header.order + QStringLiteral("\n#Question ID;Answer time;Answer correct?;Answer chosen\n"
                                                      "1;0;true;A\n2;0;false;A\n3;0;true;A\n"));
    }
};

QTEST_MAIN(tst_RunRecovery)
#include "tst_runrecovery.moc"
