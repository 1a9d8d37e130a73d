/*
 * Checks how an evaluation's answers become a text file, and where that file ends up when the
 * project archive can or cannot be written. The storage tests share one path: openStudy builds an
 * archive and reopens it, answered runs an evaluation through, and ResultsFile::saveResults is
 * then judged by its return value, the files left behind and the recorded messages. The name and
 * text tests are table driven and touch no archive. Each test gets a fresh temporary folder and
 * dialog script from init, and the application data folder is emptied before and after it.
 */
#include "Evaluation.h"
#include "ModelTestSupport.h"
#include "Question.h"
#include "ResultsFile.h"
#include "ResultsText.h"
#include "UserDialogs.h"

#include <KorvoProject.h>

#include <QDir>
#include <QRadioButton>
#include <QScopedPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace ModelTest;

// Lets QVariant carry the type, which the QList<ResultsText::Line> column of textRoundTrip_data
// needs.
Q_DECLARE_METATYPE(ResultsText::Line)

// The participant's results file and the results text, without a window.
class TestResultsFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void userNames_data();
    void userNames();
    void textRoundTrip_data();
    void textRoundTrip();
    void savedInTheArchive();
    void keptBesideTheArchiveWhenItCannotBeWritten();
    void keptInTheDataFolderWithoutArchive();

private:
    // An archive holding an evaluation file of one training and two group questions, opened.
    std::unique_ptr<kvo::KorvoProject> openStudy();
    // The evaluation of project, run through with "a" chosen everywhere, for name.
    std::unique_ptr<Evaluation> answered(kvo::KorvoProject* project, const QString& name);
    QString archive() const { return _dir->filePath("study.kvox"); }

    // Replaced for each test; destroying it deletes the folder together with the archive and the
    // files kept beside it.
    QScopedPointer<QTemporaryDir> _dir;
    // Collects the messages raised during a test, so a test can count them and compare title, icon
    // and text.
    QScopedPointer<UserDialogs::Script> _dialogs;
};

void TestResultsFile::initTestCase()
{
    // Must come before the first init: init and cleanup delete the application data folder
    // recursively, and without test mode that would be the user's real one.
    QStandardPaths::setTestModeEnabled(true);
}

void TestResultsFile::init()
{
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
    _dialogs.reset(new UserDialogs::Script);
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

void TestResultsFile::cleanup()
{
    _dialogs.reset();
    _dir.reset();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

// Returns null on failure instead of using QVERIFY, whose bare return does not compile in a
// function with a result. Callers therefore check the pointer first.
std::unique_ptr<kvo::KorvoProject> TestResultsFile::openStudy()
{
    std::unique_ptr<kvo::KorvoProject> fresh(kvo::KorvoProject::newProject());
    const QByteArray file = evaluationFile(trainingQuestion(100), {groupQuestion(1) + groupQuestion(2)});
    if (!writeFile(fresh->toAbsolutePath("/evaluation.xml"), file) || !fresh->write(archive()))
        return nullptr;
    // Reopened from disk so that the project is bound to the archive path, which a later save
    // writes to. A project straight from newProject is the case of
    // keptInTheDataFolderWithoutArchive.
    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::openProject(archive()));
    return project && project->isValid() ? std::move(project) : nullptr;
}

std::unique_ptr<Evaluation> TestResultsFile::answered(kvo::KorvoProject* project, const QString& name)
{
    QFile file(project->toAbsolutePath("/evaluation.xml"));
    auto evaluation = std::make_unique<Evaluation>(file, nullptr);
    evaluation->setCandidateName(name);
    while (evaluation->haveNextQuestion()) {
        Question* question = evaluation->getNextQuestion();
        // Owns the radio buttons and deletes them at the end of each pass, so they live just long
        // enough for storeAnswer to read the checked one.
        QWidget parent;
        QList<QRadioButton*> buttons;
        for (const QString& answer : question->getAnswers())
            buttons.append(new QRadioButton(answer, &parent));
        // Needs at least one answer per question, since first() must not be called on an empty
        // list.
        buttons.first()->setChecked(true);
        // The 25 passed here comes out as the 5 in the rows savedInTheArchive expects, such as
        // "1;5;true;a".
        evaluation->storeAnswer(25, buttons, project, nullptr);
    }
    // Leaves the list empty, so the tests that follow count just what saveResults reports.
    _dialogs->messages.clear(); // the training explanation
    return evaluation;
}

void TestResultsFile::userNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("plain") << "Ann" << true << "r_Ann.csv";
    QTest::newRow("blank inside") << "Ann Lee" << true << "r_Ann Lee.csv";
    QTest::newRow("accented") << QString::fromUtf8("Zoë") << true << QString::fromUtf8("r_Zoë.csv");
    // For unusable names the file name is still expected to be built from the name as it stands,
    // with no character replaced; refusing the name is left to isUsableUserName.
    QTest::newRow("slash") << "a/b" << false << "r_a/b.csv";
    QTest::newRow("backslash") << "a\\b" << false << "r_a\\b.csv";
    QTest::newRow("dot dot and slash") << "../x" << false << "r_../x.csv";
    QTest::newRow("control character") << "a\tb" << false << "r_a\tb.csv";
    // "r_" and ".csv" add 6 to the name: 249 + 6 = 255 is still accepted, 250 + 6 = 256 is not.
    QTest::newRow("longest file name") << QString(249, 'n') << true << "r_" + QString(249, 'n') + ".csv";
    QTest::newRow("one byte more") << QString(250, 'n') << false << "r_" + QString(250, 'n') + ".csv";
}

void TestResultsFile::userNames()
{
    QFETCH(QString, name);
    QTEST(ResultsFile::isUsableUserName(name), "usable");
    QTEST(ResultsFile::resultsFileName(name), "fileName");
}

void TestResultsFile::textRoundTrip_data()
{
    QTest::addColumn<QList<unsigned int>>("order");
    QTest::addColumn<QList<ResultsText::Line>>("lines");
    QTest::addColumn<QString>("text");

    using Lines = QList<ResultsText::Line>;
    // With no ids the order line ends right after its colon, and the column heading is still
    // written.
    QTest::newRow("no question") << QList<unsigned int>() << Lines()
                                 << "#Question order:\n#Question ID;Answer time;Answer correct?;Answer chosen\n";
    // The order 2;1 differs from the order of the lines, so the two must be kept apart. The time
    // may be negative.
    QTest::newRow("two questions")
        << QList<unsigned int>{2, 1} << Lines{{1, 6, true, "Answer 1"}, {2, -3, false, "NoAnswer"}}
        << "#Question order:2;1;\n#Question ID;Answer time;Answer correct?;Answer chosen\n1;6;true;Answer 1\n"
           "2;-3;false;NoAnswer\n";
    // The answer is the last field and is not escaped: semicolons after the third belong to it, a
    // line break may continue it, and its leading and trailing blanks must survive.
    QTest::newRow("answer with semicolons, a line break and blanks")
        << QList<unsigned int>{7} << Lines{{7, 0, true, " a;b\nc "}}
        << "#Question order:7;\n#Question ID;Answer time;Answer correct?;Answer chosen\n7;0;true; a;b\nc \n";
}

void TestResultsFile::textRoundTrip()
{
    QFETCH(QList<unsigned int>, order);
    QFETCH(QList<ResultsText::Line>, lines);
    QFETCH(QString, text);
    QStringList written;
    for (const ResultsText::Line& line : lines)
        written.append(ResultsText::line(line.question, line.time, line.correct, line.answer));
    // Writing is compared with the literal text, and parsing below starts from that same text, so
    // two matching mistakes in writer and parser cannot cancel out.
    QCOMPARE(ResultsText::text(order, written), text);

    ResultsText::Contents read;
    int errorLine = 0;
    QString error;
    QVERIFY2(ResultsText::parse(text, &read, &errorLine, &error), qPrintable(error));
    QCOMPARE(read.order, order);
    // Stops the test before at() could run past the end of a shorter list.
    QCOMPARE(read.lines.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(read.lines.at(i).question, lines.at(i).question);
        QCOMPARE(read.lines.at(i).time, lines.at(i).time);
        QCOMPARE(read.lines.at(i).correct, lines.at(i).correct);
        QCOMPARE(read.lines.at(i).answer, lines.at(i).answer);
    }
    // An empty answer is written as no answer.
    QCOMPARE(ResultsText::line(3, 1, false, QString()), QStringLiteral("3;1;false;NoAnswer"));
}

void TestResultsFile::savedInTheArchive()
{
    auto project = openStudy();
    QVERIFY(project);
    const auto evaluation = answered(project.get(), "Ann");
    // Makes sure that the results folder found later comes from saveResults and not from
    // openStudy.
    QVERIFY(!project->exists("/results/"));
    QVERIFY(ResultsFile::saveResults(evaluation.get(), project.get(), nullptr));
    QVERIFY(_dialogs->messages.isEmpty());

    // Opened a second time from disk, because the first project would show the file even if the
    // archive had not been rewritten.
    std::unique_ptr<kvo::KorvoProject> saved(kvo::KorvoProject::openProject(archive()));
    QVERIFY(saved->isValid());
    QFile results(saved->toAbsolutePath("/results/r_Ann.csv"));
    QVERIFY(results.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(results.readAll());
    QCOMPARE(text, evaluation->exportAnswers());
    QVERIFY(text.endsWith("1;5;true;a\n2;5;true;a\n"));
}

void TestResultsFile::keptBesideTheArchiveWhenItCannotBeWritten()
{
    auto project = openStudy();
    QVERIFY(project);
    const auto evaluation = answered(project.get(), "Ann");
    // A folder where the archive was: it cannot be replaced.
    QVERIFY(QFile::remove(archive()));
    QVERIFY(QDir().mkpath(archive() + "/inside"));

    // The same save fails twice. The first pass takes r_Ann.csv; the second finds that name in use
    // and must pick r_Ann-2.csv rather than overwrite the earlier copy.
    for (const QString& kept : {QStringLiteral("r_Ann.csv"), QStringLiteral("r_Ann-2.csv")}) {
        // Drops the message of the previous pass, so that a size of 1 holds for both.
        _dialogs->messages.clear();
        QVERIFY(!ResultsFile::saveResults(evaluation.get(), project.get(), nullptr));
        QCOMPARE(_dialogs->messages.size(), 1);
        const UserDialogs::Script::Message message = _dialogs->messages.first();
        QCOMPARE(message.icon, QMessageBox::Critical);
        QCOMPARE(message.title, QStringLiteral("Results not saved"));
        QVERIFY2(message.text.startsWith("The results of Ann could not be saved in " + archive() + ":\n"),
                 qPrintable(message.text));
        const QString path = _dir->filePath(kept);
        QVERIFY2(message.text.endsWith("They were kept in " + QDir::toNativeSeparators(path)), qPrintable(message.text));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), evaluation->exportAnswers());
    }
}

void TestResultsFile::keptInTheDataFolderWithoutArchive()
{
    // Never written to an archive, so there is no folder beside one to fall back to, and the
    // message speaks of "the kvox file" instead of a path.
    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::newProject());
    QVERIFY(writeFile(project->toAbsolutePath("/evaluation.xml"),
                      evaluationFile(trainingQuestion(100), {groupQuestion(1) + groupQuestion(2)})));
    const auto evaluation = answered(project.get(), "Bob");
    QVERIFY(!ResultsFile::saveResults(evaluation.get(), project.get(), nullptr));
    // Still written inside the project, which has no file to be saved in.
    QVERIFY(project->exists("/results/r_Bob.csv"));
    const QString kept = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath("r_Bob.csv");
    QFile file(kept);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), evaluation->exportAnswers());
    QCOMPARE(_dialogs->messages.size(), 1);
    QVERIFY2(_dialogs->messages.first().text.startsWith("The results of Bob could not be saved in the kvox file:"),
             qPrintable(_dialogs->messages.first().text));
}

// Creates a QApplication, which the radio buttons made in answered need.
QTEST_MAIN(TestResultsFile)
#include "tst_resultsfile.moc"
