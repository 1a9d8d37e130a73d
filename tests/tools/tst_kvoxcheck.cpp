// kvox check: one archive that holds every fault the checker knows, each reported once with its
// file and line; and the sample study, which passes.
#include "KvoxTestSupport.h"
#include "Console.h"
#include "Study.h"
#include "StudyChecker.h"
#include "SavedViewCases.h"

#include "Interactor.h"
#include "PluginLister.h"

#include <QAction>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// An interactor that refuses every view, which the built-in ones never do.
class PickyInteractor : public kvo::Interactor {
public:
    // The broken study asks for an interactor by exactly this string, so changing it here turns
    // the interactor-incompatible issue into a second interactor-missing one.
    std::string name() const override { return "InteractorPicky"; }
    // Ignores the view name, so the refusal does not depend on which view the question shows; the
    // table below meets it with NodeLinkDiagram.
    bool isCompatible(const std::string&) const override { return false; }

protected:
    void setupAction(QAction*) const override {}
};

class PickyFactory : public kvo::FactoryInterface {
public:
    // Each call makes a new object and the factory keeps no pointer to it.
    kvo::Plugin* createPluginObject(kvo::PluginContext*) override { return new PickyInteractor; }
};

// Static storage keeps the address handed to registerPlugin valid until the process ends, longer
// than any single test.
PickyFactory pickyFactory;

QString brokenStudy()
{
    return testData(QStringLiteral("broken-study"));
}

} // namespace

// Qt Test runs initTestCase first, then the other slots in the order declared, calling a slot once
// for each row its _data partner adds. The first two tests read the issues gathered at the start;
// the later ones build their own study and checker, so they share no results.
class tst_KvoxCheck : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void reportsEachFault_data();
    void reportsEachFault();
    void reportsNothingElseAndFatalFirst();
    void unreadableEvaluationFile_data();
    void unreadableEvaluationFile();
    void refusesViewValuesTheViewCannotRead_data();
    void refusesViewValuesTheViewCannotRead();
    void judgesSavedViewsAsTheRunAndViewer_data();
    void judgesSavedViewsAsTheRunAndViewer();
    void commandPrintsLocationsAndFails();
    void samplePasses();

private:
    // Filled once by initTestCase and only read afterwards. Tests that change a study must not
    // store their issues here, or the checks of the broken study would see them.
    QList<CheckIssue> _issues;
};

void tst_KvoxCheck::initTestCase()
{
    kvoxInitResources();
    // Has to come before the checker runs, because the checker tells a refusing interactor from an
    // unknown one by whether a plug-in bears the name.
    kvo::PluginLister::registerPlugin(&pickyFactory);
    QString error;
    std::unique_ptr<Study> study = Study::openAsArchive(brokenStudy(), &error);
    // A failure here ends initTestCase, and Qt Test then skips the other test functions, so none
    // of them works on an empty issue list.
    QVERIFY2(study, qPrintable(error));
    StudyChecker checker(study.get());
    checker.run();
    // The list is kept in the member because both the checker and the study are destroyed when
    // this function returns.
    _issues = checker.issues();
}

void tst_KvoxCheck::reportsEachFault_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("says");

    // The column is declared as int and Qt Test wants the exact type in each cell, so the
    // enumerators are turned into ints once here.
    const int fatal = CheckIssue::Fatal, error = CheckIssue::Error, note = CheckIssue::Note;
    const QString xml = QStringLiteral("/evaluation.xml");
    QTest::newRow("schema") << "schema" << fatal << xml << 7 << "not valid against the evaluation schema";
    QTest::newRow("graph that cannot be loaded") << "graph-unreadable" << fatal << "/graphs/9/graph.kvo" << 0 << "cannot be loaded";
    QTest::newRow("view.xml not well-formed") << "view-unreadable" << fatal << "/views/03/view.xml" << 4 << "view 3 cannot be read";
    QTest::newRow("view plug-in unknown") << "view-plugin" << fatal << "/views/02/view.xml" << 2 << "no view plug-in is called \"PieChart\"";
    QTest::newRow("view root names nothing") << "view-root" << fatal << "/views/01/view.xml" << 2 << "graph \"missing\"";
    // Two questions use the same bad number, yet one issue is expected that names both. With 5
    // saved views the highest number is 4, so 7 is out of range.
    QTest::newRow("kvoxid without view") << "kvoxid" << fatal << xml << 26 << "kvoxid 7 names no saved view (there are 5, numbered 0 to 4) (questions 1 and 2)";
    QTest::newRow("graph attribute names nothing") << "graph-attribute" << fatal << xml << 33 << "graph \"5\" names no graph folder";
    // The expected text stops before the count of interactors, so the row holds however many
    // plug-ins are registered.
    QTest::newRow("interactor no plug-in bears") << "interactor-missing" << fatal << xml << 14 << "\"InteractorLasso\" (there are ";
    QTest::newRow("interactor refusing the view") << "interactor-incompatible" << fatal << xml << 34 << "\"InteractorPicky\" refuses the view \"NodeLinkDiagram\" (question 2)";
    // This row and the next share path, line and severity: one view file carries two faults, and
    // only the code tells them apart.
    QTest::newRow("sub-graph names nothing") << "view-subgraph" << error << "/views/04/view.xml" << 2 << "no sub-graph 4";
    QTest::newRow("saved state unreadable") << "view-state" << error << "/views/04/view.xml" << 2 << "not a data set";
    QTest::newRow("breakevery below 1") << "breakevery" << error << xml << 6 << "must be 1 or more";
    QTest::newRow("duplicate ids") << "duplicate-id" << error << xml << 32 << "2 questions have the id 2 (lines 32, 40)";
    QTest::newRow("valid matches no answer") << "valid-answer" << error << xml << 17 << "question 100: valid=\"Yes \"";
    QTest::newRow("unknown view parameter") << "view-parameter" << error << xml << 33 << "no parameter \"colour\"";
    QTest::newRow("script missing") << "script-missing" << error << xml << 50 << "\"absent.py\" is not in /python/ (questions 3 and 4)";
    QTest::newRow("script does not compile") << "script-syntax" << error << "/python/syntax.py" << 1 << "does not compile";
    QTest::newRow("script without main") << "script-main" << error << "/python/nomain.py" << 0 << "no function main(graph)";
    QTest::newRow("script failing") << "script-error" << error << "/python/raises.py" << 3 << "KeyError";
    QTest::newRow("script printing incorrect") << "script-incorrect" << error << "/python/incorrect.py" << 0 << "counts as right";
    QTest::newRow("graph folder without graph") << "graph-folder" << note << "/graphs/empty" << 0 << "no graph.kvo";
    QTest::newRow("script output") << "script-output" << note << "/python/fine.py" << 0 << "question 9's graph, nothing selected, and printed \"wrong\"";
}

void tst_KvoxCheck::reportsEachFault()
{
    QFETCH(QString, code);
    QFETCH(int, severity);
    QFETCH(QString, path);
    QFETCH(int, line);
    QFETCH(QString, says);

    // Gathers every match instead of stopping at the first, so a fault reported twice gives a size
    // of 2 and fails just as a missing one does with 0.
    QList<CheckIssue> found;
    for (const CheckIssue& issue : _issues) {
        if (issue.code == code)
            found.append(issue);
    }
    // QCOMPARE returns from the test on a mismatch, which is what makes the call to first() below
    // valid.
    QCOMPARE(found.size(), 1);
    const CheckIssue& issue = found.first();
    QCOMPARE(int(issue.severity), severity);
    QCOMPARE(issue.path, path);
    QCOMPARE(issue.line, line);
    QVERIFY2(issue.message.contains(says), qPrintable(issue.message));
}

// Complements the row by row test, which would not notice an issue with a code that has no row.
void tst_KvoxCheck::reportsNothingElseAndFatalFirst()
{
    QStringList codes;
    for (const CheckIssue& issue : _issues)
        codes << issue.code;
    QStringList expected;
    expected << "schema" << "graph-unreadable" << "view-unreadable" << "view-plugin" << "view-root" << "kvoxid"
             << "graph-attribute" << "interactor-missing" << "interactor-incompatible" << "view-subgraph" << "view-state"
             << "breakevery" << "duplicate-id" << "valid-answer" << "view-parameter" << "script-missing"
             << "script-syntax" << "script-main" << "script-error" << "script-incorrect" << "graph-folder"
             << "script-output";
    // Sorting copies leaves the order of reporting out of this comparison but keeps repeats, so a
    // code that appears twice still fails.
    QStringList sortedCodes = codes, sortedExpected = expected;
    sortedCodes.sort();
    sortedExpected.sort();
    QCOMPARE(sortedCodes, sortedExpected);

    // Severities may only stay equal or grow along the list, which relies on Fatal having the
    // lowest number. A sequence of Fatal, Error, Fatal fails at its third entry.
    int last = CheckIssue::Fatal;
    for (const CheckIssue& issue : _issues) {
        QVERIFY2(issue.severity >= last, qPrintable(issue.code));
        last = issue.severity;
    }
}

void tst_KvoxCheck::unreadableEvaluationFile_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no evaluation.xml at all
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("line");
    QTest::newRow("missing") << QByteArray() << "no-evaluation" << 0;
    QTest::newRow("not well-formed") << QByteArray("<evaluation>\n  <configuration>\n</evaluation>\n") << "xml" << 3;
    // Refused before the schema validator walks it (which took minutes).
    QTest::newRow("nested 100,000 deep")
        << "<evaluation>\n<configuration>\n" + QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000)
               + "</configuration></evaluation>\n"
        << "xml" << 3;
}

void tst_KvoxCheck::unreadableEvaluationFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, code);
    QFETCH(int, line);
    // Each row gets a new folder, removed when the function ends. It is declared before the study,
    // so the study is destroyed first.
    QTemporaryDir dir;
    // Exactly one issue is expected below, so the graph and view copied here must bear no fault of
    // their own; graph 9 or view 03 would add one.
    QVERIFY(copyTree(brokenStudy() + "/graphs/0", dir.filePath("graphs/0")));
    QVERIFY(copyTree(brokenStudy() + "/views/00", dir.filePath("views/00")));
    // Writing an empty file would test something else: the row named missing needs the file to be
    // absent.
    if (!content.isEmpty())
        QVERIFY(writeFile(dir.filePath("evaluation.xml"), content));
    QString error;
    std::unique_ptr<Study> study = Study::openAsArchive(dir.path(), &error);
    QVERIFY2(study, qPrintable(error));
    StudyChecker checker(study.get());
    checker.run();
    // The graphs and views are still checked; nothing else is reported.
    const QList<CheckIssue> issues = checker.issues();
    QCOMPARE(issues.size(), 1);
    QCOMPARE(issues.first().code, code);
    QCOMPARE(int(issues.first().severity), int(CheckIssue::Fatal));
    QCOMPARE(issues.first().path, QStringLiteral("/evaluation.xml"));
    QCOMPARE(issues.first().line, line);
}

void tst_KvoxCheck::refusesViewValuesTheViewCannotRead_data()
{
    QTest::addColumn<QString>("parameters"); // of the sample's question 1, on view 1
    QTest::addColumn<QByteArray>("state");   // of the sample's view 0
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("says");       // empty: nothing is reported

    const QByteArray fine = R"({"showLabels":true})";
    // Also fixes that a boolean is read whatever its case, since TRUE must pass.
    QTest::newRow("all readable") << "showLabels=TRUE;nodeScale=0.5;backgroundColor=#102030;cameraZoom=2" << fine << "" << "";
    QTest::newRow("boolean misspelt") << "showLabels=flase" << fine << "view-parameter-value"
                                      << "the view \"NodeLinkDiagram\" takes true or false for \"showLabels\", not \"flase\"";
    QTest::newRow("scale not a number") << "nodeScale=big" << fine << "view-parameter-value" << "a number above 0 for \"nodeScale\", not \"big\"";
    QTest::newRow("colour by name") << "backgroundColor=blue" << fine << "view-parameter-value" << "a colour, #rrggbb or #rrggbbaa";
    // The value ends at the second equals sign, so the message quotes maybe and not maybe=true.
    QTest::newRow("a value after a second =") << "showLabels=maybe=true" << fine << "view-parameter-value" << "not \"maybe\"";
    // Zero is a readable number but out of range. It is quoted bare because the saved state holds
    // a number, whereas the text yes in the next row appears in quotation marks.
    QTest::newRow("saved zoom of 0") << "showLabels=true" << QByteArray(R"({"cameraZoom":0})") << "view-state-value"
                                     << "view 0: the view \"NodeLinkDiagram\" takes a number above 0 for \"cameraZoom\", not 0";
    QTest::newRow("saved boolean as text") << "showLabels=true" << QByteArray(R"({"showEdges":"yes"})") << "view-state-value"
                                           << "true or false for \"showEdges\", not \"yes\"";
    QTest::newRow("saved key the view lacks") << "showLabels=true" << QByteArray(R"({"zoom":2})") << "view-state-value"
                                              << "view 0: the view \"NodeLinkDiagram\" has no setting \"zoom\" (it takes one of its keys: cameraCenterX";
}

void tst_KvoxCheck::refusesViewValuesTheViewCannotRead()
{
    QFETCH(QString, parameters);
    QFETCH(QByteArray, state);
    QFETCH(QString, code);
    QFETCH(QString, says);

    QTemporaryDir dir;
    QVERIFY(copyTree(QStringLiteral(KORVO_SOURCE_DIR "/examples/sample-study"), dir.path()));
    QByteArray evaluation = readFile(dir.filePath("evaluation.xml"));
    // replace() does nothing when the text is not found, so a reworded sample would otherwise
    // leave the study unchanged and the rows testing nothing.
    QVERIFY(evaluation.contains("parameters=\"showLabels=true;nodeScale=0.5\""));
    evaluation.replace("parameters=\"showLabels=true;nodeScale=0.5\"", "parameters=\"" + parameters.toUtf8() + "\"");
    QVERIFY(writeFile(dir.filePath("evaluation.xml"), evaluation));
    QByteArray view = readFile(dir.filePath("views/00/view.xml"));
    // The text looked for equals the state called fine in the table, so rows that test parameters
    // leave view 0 as it was.
    view.replace(R"({"showLabels":true})", state);
    QVERIFY(writeFile(dir.filePath("views/00/view.xml"), view));

    QString error;
    std::unique_ptr<Study> study = Study::openAsArchive(dir.path(), &error);
    QVERIFY2(study, qPrintable(error));
    StudyChecker checker(study.get());
    checker.run();
    QList<CheckIssue> found;
    for (const CheckIssue& issue : checker.issues()) {
        // Matches both view-parameter-value and view-state-value and passes over the rest, such as
        // the notes on script output that the sample yields.
        if (issue.code.endsWith(QLatin1String("-value")))
            found << issue;
    }
    if (code.isEmpty()) {
        // value(0) gives a default issue for an empty list, where first() would not be allowed;
        // the message may be evaluated even when the check holds.
        QVERIFY2(found.isEmpty(), qPrintable(found.value(0).message));
        QVERIFY(checker.passed());
        return;
    }
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().code, code);
    QCOMPARE(int(found.first().severity), int(CheckIssue::Error));
    QVERIFY2(found.first().message.contains(says), qPrintable(found.first().message));
}

void tst_KvoxCheck::judgesSavedViewsAsTheRunAndViewer_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("shown");
    // The rows come from a shared table, so a case added there is tested here without further
    // change.
    for (const SavedViewCase& c : savedViewCases())
        QTest::newRow(c.tag) << c.xml << c.shown;
}

// A view the run refuses is fatal here, with the reason the Viewer gives; one the run shows
// without its sub-graph or state is an error.
void tst_KvoxCheck::judgesSavedViewsAsTheRunAndViewer()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, shown);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("graphs/g/graph.kvo"), SAVED_VIEW_GRAPH));
    // Makes the view folder exist even in a case without a view.xml.
    QVERIFY(writeFile(dir.filePath("views/0/readme.txt"), "a view folder\n"));
    // Null means no file at all, while an empty but non-null array is written as an empty file;
    // isEmpty() would merge the two cases.
    if (!xml.isNull())
        QVERIFY(writeFile(dir.filePath("views/0/view.xml"), xml));
    QString error;
    std::unique_ptr<Study> study = Study::openAsArchive(dir.path(), &error);
    QVERIFY2(study, qPrintable(error));
    StudyChecker checker(study.get());
    checker.run();
    int fatal = 0;
    for (const CheckIssue& issue : checker.issues()) {
        // This folder has no evaluation.xml, which is itself reported as fatal under another path
        // and must not count against the view.
        if (issue.path != QLatin1String("/views/0/view.xml"))
            continue;
        QVERIFY2(issue.code.startsWith(QLatin1String("view-")), qPrintable(issue.code));
        QVERIFY2(issue.message.startsWith(QLatin1String("view 0")), qPrintable(issue.message));
        fatal += issue.severity == CheckIssue::Fatal;
    }
    // Only fatal issues decide. A view with an error for its state but no fatal issue gives 0 and
    // must be marked as shown.
    QCOMPARE(fatal == 0, shown);
}

void tst_KvoxCheck::commandPrintsLocationsAndFails()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath("broken.kvox");
    QCOMPARE(kvox({"pack", brokenStudy(), archive}).status, 0);
    const KvoxRun run = kvox({"check", archive});
    QCOMPARE(run.status, 1);
    // Trimming drops the final line break, without which the last entry would be empty instead of
    // the summary.
    QStringList lines = run.out.trimmed().split('\n');
    // Without the test's picky plug-in its name is one more unknown interactor.
    QCOMPARE(lines.last(), archive + ": 20 problems, 9 of which stop the run");
    lines.removeLast();
    QVERIFY(lines.contains(archive + ":/evaluation.xml:26: fatal: kvoxid 7 names no saved view (there are 5, numbered 0 to 4) (questions 1 and 2)"));
    QVERIFY(lines.contains(archive + ":/python/syntax.py:1: error: does not compile: expected ':'"));
    // The archive path is escaped because its dots would otherwise match any character. The line
    // number is optional, for issues that concern a whole file or folder.
    const QRegularExpression shape("^" + QRegularExpression::escape(archive) + ":/[^:]+(:\\d+)?: (fatal|error|note): ");
    int firstError = -1, lastFatal = -1;
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(shape.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
        // Notes the last fatal line and the first line that is not fatal, be it error or note.
        // With nine fatal lines first, these are 8 and 9, and the check below holds.
        if (lines.at(i).contains(": fatal: "))
            lastFatal = i;
        else if (firstError < 0)
            firstError = i;
    }
    QVERIFY(lastFatal < firstError);

    // An archive that cannot be opened gives the same status as one with faults, so the error
    // output has to name the file.
    const KvoxRun missing = kvox({"check", dir.filePath("nothing.kvox")});
    QCOMPARE(missing.status, 1);
    QVERIFY2(missing.err.contains("nothing.kvox"), qPrintable(missing.err));
}

void tst_KvoxCheck::samplePasses()
{
    QString error;
    std::unique_ptr<Study> study = Study::openAsArchive(QStringLiteral(KORVO_SOURCE_DIR "/examples/sample-study"), &error);
    QVERIFY2(study, qPrintable(error));
    StudyChecker checker(study.get());
    checker.run();
    // The report is collected in a string so that a failure below shows which issues were found.
    QString report;
    QTextStream stream(&report);
    checker.print(stream);
    QVERIFY2(checker.passed(), qPrintable(report));
    // Both scripts ran on their graphs; nothing selected is a wrong answer.
    QCOMPARE(checker.count(CheckIssue::Note), 2);
    QVERIFY2(report.contains("biggest_hub.py: note: ran on question 101's graph, nothing selected, and printed \"wrong\""), qPrintable(report));

    // Reads the packed sample from the build folder, so it has to be built before this test runs.
    const QString archive = QStringLiteral(KORVO_BINARY_DIR "/examples/sample-study.kvox");
    const KvoxRun run = kvox({"check", archive});
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    QVERIFY(run.out.endsWith(archive + ": no problem found\n"));
}

// Starts a QCoreApplication without a GUI, so the test needs no display.
QTEST_GUILESS_MAIN(tst_KvoxCheck)
#include "tst_kvoxcheck.moc"
