// The kvox commands as an experimenter runs them: usage and help, new, pack and unpack, graphs
// and views added to a folder or an archive.
#include "KvoxTestSupport.h"

#include "KorvoProject.h"
#include "RunJournal.h"

#include <QTemporaryDir>
#include <QtTest>

// Runs kvox commands through kvox() and compares the exit status, the two output texts and the
// files left on disk. The expected statuses follow one scheme: 0 for success, 1 when a well-formed
// command is refused or a check has findings, 2 for wrong usage. Qt Test calls init() before a
// test and again before each data row, so a test starts in an empty temporary folder that path()
// points into. Where a function has a _data partner, that partner fills the table which QFETCH
// reads. State that a participant's run would leave behind is made directly with KorvoProject and
// RunJournal, between two kvox calls.
class tst_KvoxCommands : public QObject {
    Q_OBJECT

private slots:
    void init();
    void wrongUsage_data();
    void wrongUsage();
    void helpOnEachCommand_data();
    void helpOnEachCommand();
    void newMakesAStudyThatChecksOnceItHasAView();
    void newRefusesAFolderInUse();
    void packAndUnpackKeepEveryFile();
    void packOverAnArchiveWithResults_data();
    void packOverAnArchiveWithResults();
    void interruptedRunsAreReportedApart();
    void unpackRefusesBadArchives_data();
    void unpackRefusesBadArchives();
    void importGraphIntoArchive();
    void importGraphRefusesToOverwrite();
    void addViewNumbersFolders();
    void addViewRefuses_data();
    void addViewRefuses();

private:
    // A pointer, because QTemporaryDir cannot be assigned: init() swaps in a new object, and
    // destroying the old one deletes its folder with everything the previous test wrote.
    std::unique_ptr<QTemporaryDir> _dir;
    // Builds a name inside the current temporary folder without creating anything there. It
    // dereferences _dir, so it may be called only after init() has run.
    QString path(const QString& name) const { return _dir->filePath(name); }
};

void tst_KvoxCommands::init()
{
    // Thanks to the new folder, tests and data rows can reuse fixed names such as "study" and
    // "study.kvox". If the folder cannot be created, the failed QVERIFY below makes Qt Test skip
    // the test function.
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
}

// The second column is a fragment looked for in the error text. Names such as "s", "dir" and
// "g.json" are not created here, so these rows also require that the arguments are judged before
// the study or the graph file is opened.
void tst_KvoxCommands::wrongUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::newRow("no command") << QStringList() << "Usage: kvox COMMAND";
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command \"frobnicate\"";
    QTest::newRow("missing argument") << QStringList{"pack", "dir"} << "kvox pack: missing arguments";
    QTest::newRow("extra argument") << QStringList{"check", "a", "b"} << "kvox check: too many arguments";
    QTest::newRow("unknown option") << QStringList{"check", "--fast", "a"} << "kvox check: Unknown option 'fast'";
    // A graph name becomes a folder under graphs/, so "../x" would point outside it. The name has
    // to be refused as an argument, before a path is built from it.
    QTest::newRow("graph name with a slash") << QStringList{"import-graph", "s", "../x", "g.json"} << "a graph name is made of";
    QTest::newRow("format unknown") << QStringList{"import-graph", "s", "0", "g.xlsx"} << "cannot tell the format";
    QTest::newRow("layout unknown") << QStringList{"import-graph", "--layout", "circle", "s", "0", "g.json"} << "unknown layout circle";
    QTest::newRow("view without graph") << QStringList{"add-view", "s"} << "--graph NAME is required";
    QTest::newRow("setting without value") << QStringList{"add-view", "s", "--graph", "0", "--set", "showLabels"} << "write KEY=VALUE";
    QTest::newRow("design without kind") << QStringList{"design", "s"} << "--groups KIND is required";
    QTest::newRow("design kind unknown") << QStringList{"design", "s", "--groups", "square"} << "unknown kind square";
    // Zero does parse as a number but lies just below the lowest accepted count, 1, so this row
    // pins the lower bound.
    QTest::newRow("design slots not a number") << QStringList{"design", "s", "--groups", "latin", "--participants", "0"}
                                               << "--participants takes a whole number from 1";
    QTest::newRow("sub-graph not a number") << QStringList{"add-view", "s", "--graph", "0", "--subgraph", "one"} << "--subgraph takes";
}

void tst_KvoxCommands::wrongUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    const KvoxRun run = kvox(arguments);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(says), qPrintable(run.err));
    // The complaint belongs in the error text alone. Output that a script captures or redirects
    // must stay empty when the command did nothing.
    QVERIFY(run.out.isEmpty());
}

void tst_KvoxCommands::helpOnEachCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("usage");
    QTest::newRow("kvox") << QStringList{"--help"} << "Usage: kvox COMMAND";
    // A command gets two rows, one for each way to ask for help. With the nine commands here and
    // the row for kvox itself that makes 19 rows. A new command needs its name added to this list
    // to be covered.
    for (const char* command : {"new", "pack", "unpack", "import-graph", "add-view", "design", "check", "results", "report"}) {
        // The space after %1 makes the whole command name count: a usage line for a longer name
        // with the same beginning would not match.
        QTest::addRow("%s --help", command) << QStringList{command, "--help"} << QStringLiteral("Usage: kvox %1 ").arg(command);
        QTest::addRow("help %s", command) << QStringList{"help", command} << QStringLiteral("Usage: kvox %1 ").arg(command);
    }
}

void tst_KvoxCommands::helpOnEachCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, usage);
    const KvoxRun run = kvox(arguments);
    QCOMPARE(run.status, 0);
    // Help that was asked for is a result, so it comes in the normal output with status 0, whereas
    // wrongUsage() expects its message in the error text with status 2.
    QVERIFY2(run.out.startsWith(usage), qPrintable(run.out));
}

// Follows a study from creation to its first clean check. The middle check must fail for one known
// reason, the missing view, and importing a graph and adding a view must then be enough to cure
// it.
void tst_KvoxCommands::newMakesAStudyThatChecksOnceItHasAView()
{
    const QString study = path("study");
    KvoxRun run = kvox({"new", study});
    QCOMPARE(run.status, 0);
    for (const char* file : {"evaluation.xml", "python/biggest_hub.py", "graphs", "views"})
        QVERIFY2(QFileInfo::exists(study + "/" + file), file);

    // The starter file names view 0, which does not exist yet.
    run = kvox({"check", study});
    // A finding is not a failure of the command: check ends with 1, but its report is read from
    // the normal output, not from the error text.
    QCOMPARE(run.status, 1);
    QVERIFY2(run.out.contains("kvoxid 0 names no saved view (there is none)"), qPrintable(run.out));

    // The graph has to come first, since add-view refuses a graph that does not exist. The first
    // view added gets number 0, which is the number the starter file asks for.
    QCOMPARE(kvox({"import-graph", study, "0", testData("networkx.graphml")}).status, 0);
    QCOMPARE(kvox({"add-view", study, "--graph", "0"}).status, 0);
    run = kvox({"check", study});
    QVERIFY2(run.status == 0, qPrintable(run.out));
}

void tst_KvoxCommands::newRefusesAFolderInUse()
{
    // A single file of the user's is enough to make the folder count as in use. The checks below
    // require that the refusal leaves that file unchanged and adds no starter file beside it.
    QVERIFY(writeFile(path("used/notes.txt"), "mine"));
    const KvoxRun run = kvox({"new", path("used")});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("already exists and is not an empty folder"), qPrintable(run.err));
    QCOMPARE(readFile(path("used/notes.txt")), QByteArray("mine"));
    QVERIFY(!QFileInfo::exists(path("used/evaluation.xml")));
}

void tst_KvoxCommands::packAndUnpackKeepEveryFile()
{
    const QString source = testData("broken-study");
    const QString archive = path("study.kvox");
    KvoxRun run = kvox({"pack", source, archive});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    run = kvox({"unpack", archive, path("out")});
    QVERIFY2(run.status == 0, qPrintable(run.err));

    QStringList files;
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // The path relative to the source serves on both sides: evaluation.xml is read from
        // out/evaluation.xml and from the source folder, and the bytes must agree.
        const QString file = QDir(source).relativeFilePath(it.next());
        files << file;
        QCOMPARE(readFile(path("out/") + file), readFile(source + "/" + file));
    }
    // Guards the loop above. If the source path were wrong, the iterator would find nothing, no
    // comparison would run and the test would pass without having checked a file.
    QVERIFY(files.contains("evaluation.xml"));

    run = kvox({"unpack", archive, path("out")});
    QCOMPARE(run.status, 1); // not into a folder in use
    // Here the archive would lie inside the folder being packed. The source is the shared test
    // data and not a copy, so a file left behind would also turn up in other tests that use it.
    run = kvox({"pack", source, source + "/inside.kvox"});
    QCOMPARE(run.status, 1);
    QVERIFY(!QFileInfo::exists(source + "/inside.kvox"));
}

// The README's loop (edit the folder, pack it again) after participants ran: their results are
// never dropped unless the experimenter says so.
void tst_KvoxCommands::packOverAnArchiveWithResults_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("folderResults"); // content of the folder's own results/r_ann.csv; empty: none
    QTest::addColumn<int>("status");
    // Looked for in the normal output when the expected status is 0, and in the error text
    // otherwise.
    QTest::addColumn<QString>("message");
    // Compared only in rows that expect status 0. A refused pack is held to a stricter rule, an
    // archive with unchanged bytes.
    QTest::addColumn<bool>("resultsKept");
    QTest::newRow("no option") << QStringList() << QByteArray() << 1
                               << "holds 1 results file(s) of participants (results/r_ann.csv)" << true;
    QTest::newRow("keep results") << QStringList{"--keep-results"} << QByteArray() << 0 << "keeping the 1 results file(s)" << true;
    // These bytes equal what the test writes into the archive, so the folder and the archive agree
    // and there is nothing to decide. The next row differs in content alone and must be refused,
    // because keeping one file would lose the other.
    QTest::newRow("keep, folder holds the same") << QStringList{"--keep-results"} << QByteArray("ann;1;2\n") << 0
                                                 << "keeping the 1 results file(s)" << true;
    QTest::newRow("keep, folder holds another") << QStringList{"--keep-results"} << QByteArray("someone else\n") << 1
                                                << "holds results/r_ann.csv, and so does the archive, with other content" << true;
    QTest::newRow("force") << QStringList{"--force"} << QByteArray() << 0 << "dropping the 1 results file(s)" << false;
    QTest::newRow("both options") << QStringList{"--force", "--keep-results"} << QByteArray() << 2 << "exclude each other" << true;
}

// Packs a folder, changes the archive and the folder separately, then packs again over the
// archive. What survives shows which side wins: the folder for study files, the archive for
// participants' results unless the options say otherwise.
void tst_KvoxCommands::packOverAnArchiveWithResults()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, folderResults);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, resultsKept);
    const QString folder = path("study");
    QVERIFY(copyTree(testData("broken-study"), folder));
    const QString archive = path("study.kvox");
    QCOMPARE(kvox({"pack", folder, archive}).status, 0);
    {
        // A run and the configuration dialog changed the archive.
        std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::openProject(archive));
        QVERIFY(project->isValid());
        QVERIFY(writeFile(project->toAbsolutePath("/results/r_ann.csv"), "ann;1;2\n"));
        QVERIFY(writeFile(project->toAbsolutePath("/python/added-in-dialog.py"), "pass\n"));
        // Both files are put in place before this call writes the project back to the archive. The
        // block then ends and destroys the project, so the archive is not held open while kvox
        // works on it.
        QVERIFY(project->write(archive));
    }
    // Taken after the run's results are in and before the second pack, so a refused pack can be
    // compared with exactly the archive it was given.
    const QByteArray before = readFile(archive);
    QVERIFY(writeFile(folder + "/python/new.py", "print('new')\n"));
    if (!folderResults.isEmpty())
        QVERIFY(writeFile(folder + "/results/r_ann.csv", folderResults));

    const KvoxRun run = kvox(QStringList{"pack"} + options + QStringList{folder, archive});
    QCOMPARE(run.status, status);
    QVERIFY2((status == 0 ? run.out : run.err).contains(message), qPrintable(run.out + run.err));
    // A refusal must leave the archive byte for byte as it was. The checks further down describe a
    // newly packed archive, so these rows stop here.
    if (status != 0) {
        QCOMPARE(readFile(archive), before);
        return;
    }
    std::unique_ptr<kvo::KorvoProject> packed(kvo::KorvoProject::openProject(archive));
    QVERIFY(packed->isValid());
    QCOMPARE(packed->exists("/results/r_ann.csv"), resultsKept);
    QVERIFY(packed->exists("/python/new.py"));
    QVERIFY(!packed->exists("/python/added-in-dialog.py")); // the folder is the study now
    // The study folder itself is left out by QDir::Files, which leaves the archive as the one
    // expected entry. Hidden files are listed too, so a temporary file that pack forgot would show
    // up even with a leading dot.
    QCOMPARE(QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"study.kvox"});
}

// A run that did not finish is reported by check and results, never counted with the complete
// ones, and pack does not leave its journal without its study.
void tst_KvoxCommands::interruptedRunsAreReportedApart()
{
    // Sets up two unfinished runs of different kinds: bob's partial results lie inside the
    // archive, while ann's answers exist only in a journal outside it. Each command below has to
    // find both.
    const QString folder = path("study");
    QVERIFY(copyTree(testData("broken-study"), folder));
    const QString archive = path("study.kvox");
    QCOMPARE(kvox({"pack", folder, archive}).status, 0);
    {
        std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::openProject(archive));
        QVERIFY(writeFile(project->toAbsolutePath("/incomplete/r_bob-20261219-101500.csv"), "#Incomplete run of bob\n"));
        QVERIFY(project->write(archive));
    }
    RunJournal::Header header;
    // The archive path ties the journal to this study. The commands below are given nothing but
    // the archive, so this is how ann's run can be matched to it.
    header.archive = archive;
    header.user = "ann";
    header.order = "#Question order:1;2;";
    header.started = QDateTime::currentDateTime();
    QString error;
    std::unique_ptr<RunJournal> journal = RunJournal::create(header, &error);
    QVERIFY2(journal, qPrintable(error));
    RunJournal::Answer answer;
    answer.number = 2;
    answer.question = 1;
    answer.line = "1;12;true;A";
    // One answer is appended, which is the count check has to report as "1 evaluation answer(s)".
    // The signal name recorded next must come back in the same message.
    QVERIFY(journal->append(answer, &error));
    QVERIFY(journal->recordInterruption("SIGTERM"));

    KvoxRun run = kvox({"check", archive});
    QVERIFY2(run.out.contains(archive + ": note: the run of ann started ") && run.out.contains(
                 "did not finish: 1 evaluation answer(s) (interrupted: SIGTERM) are kept in its journal " + journal->path()),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(archive + ": note: " + archive + ":/incomplete/r_bob-20261219-101500.csv holds the partial results"),
             qPrintable(run.out));

    // With -o the table goes to a file, and the list of incomplete runs stays in the normal
    // output. That separation lets the test search the file for the two names and require that
    // neither occurs.
    run = kvox({"results", archive, "-o", path("all.csv")});
    QVERIFY2(run.out.contains("Incomplete runs, not in the results above:\n  the run of ann"), qPrintable(run.out));
    QVERIFY(run.out.contains("r_bob-20261219-101500.csv holds the partial results"));
    QVERIFY(!readFile(path("all.csv")).contains("ann"));
    QVERIFY(!readFile(path("all.csv")).contains("bob"));

    run = kvox({"pack", folder, archive});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("has 1 interrupted run(s) whose answers are in a journal"), qPrintable(run.err));
    // Removing the journal takes away the first reason to refuse. The same pack command must then
    // still be refused, now because of bob's partial results inside the archive.
    QVERIFY(journal->remove());
    run = kvox({"pack", folder, archive});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("(incomplete/r_bob-20261219-101500.csv)"), qPrintable(run.err));
}

// The archives are made with Python so that they can hold what a study archive should not. Its
// zipfile module stores the entry name "../escaped.txt" as given.
void tst_KvoxCommands::unpackRefusesBadArchives_data()
{
    QTest::addColumn<QByteArray>("python"); // writes the archive named by sys.argv[1]
    QTest::newRow("not a zip archive") << QByteArray("open(__import__('sys').argv[1], 'w').write('plain text')");
    QTest::newRow("entry leaving the folder")
        << QByteArray("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                      "    z.writestr('evaluation.xml', '<evaluation/>')\n    z.writestr('../escaped.txt', 'x')\n");
}

void tst_KvoxCommands::unpackRefusesBadArchives()
{
    QFETCH(QByteArray, python);
    const QString archive = path("bad.kvox");
    QProcess maker;
    maker.start("/usr/bin/python3", {"-c", QString::fromUtf8(python), archive});
    QVERIFY(maker.waitForFinished());
    // If the script failed there might be no archive at all, and unpack would then be refused for
    // a reason this test is not about.
    QCOMPARE(maker.exitCode(), 0);
    // The target is nested one level down on purpose: from out/study, the entry "../escaped.txt"
    // would land at out/escaped.txt, still inside the temporary folder, where the last check looks
    // for it.
    const KvoxRun run = kvox({"unpack", archive, path("out/study")});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.startsWith("kvox unpack: " + archive + ": "), qPrintable(run.err));
    // The bad archive also holds a harmless evaluation.xml ahead of the escaping entry. Unpacking
    // must not leave the target folder with that first file in it.
    QVERIFY(!QFileInfo::exists(path("out/study")));
    QVERIFY(!QFileInfo::exists(path("out/escaped.txt")));
}

void tst_KvoxCommands::importGraphIntoArchive()
{
    const QString archive = path("study.kvox");
    QCOMPARE(kvox({"new", path("study")}).status, 0);
    QCOMPARE(kvox({"pack", path("study"), archive}).status, 0);
    // Graph names are chosen by the caller and need not start at 0. View numbers are given out
    // separately, so the first view of graph 3 is still view 0, stored in views/00 with root="3".
    KvoxRun run = kvox({"import-graph", archive, "3", testData("gephi.gml")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains("as graph 3: 2 nodes, 1 edge, coordinates from the file"), qPrintable(run.out));
    run = kvox({"add-view", archive, "--graph", "3", "--set", "showLabels=true"});
    QVERIFY2(run.status == 0, qPrintable(run.err));

    // Unpacking shows the archive's content as plain files. The starter evaluation.xml must still
    // be there, since adding a graph and a view may not drop other entries.
    QCOMPARE(kvox({"unpack", archive, path("back")}).status, 0);
    QVERIFY(readFile(path("back/graphs/3/graph.kvo")).contains("\"Alice\""));
    QVERIFY(readFile(path("back/views/00/view.xml")).contains("root=\"3\""));
    QVERIFY(QFileInfo::exists(path("back/evaluation.xml")));
}

void tst_KvoxCommands::importGraphRefusesToOverwrite()
{
    const QString study = path("study");
    QCOMPARE(kvox({"new", study}).status, 0);
    QCOMPARE(kvox({"import-graph", study, "0", testData("gephi.gml")}).status, 0);
    // The bytes of the first import are the yardstick for all three attempts: equal after the two
    // refused ones, different after the one that succeeds.
    const QByteArray first = readFile(study + "/graphs/0/graph.kvo");
    KvoxRun run = kvox({"import-graph", study, "0", testData("networkx.json")});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("graphs/0 already exists (--replace overwrites it)"), qPrintable(run.err));
    QCOMPARE(readFile(study + "/graphs/0/graph.kvo"), first);

    run = kvox({"import-graph", study, "0", testData("broken-study/graphs/9/graph.kvo"), "--replace"});
    QCOMPARE(run.status, 1); // a file that cannot be read replaces nothing
    QCOMPARE(readFile(study + "/graphs/0/graph.kvo"), first);

    // The option stands before the other arguments here and after them in the previous call; both
    // places have to be accepted.
    run = kvox({"import-graph", "--replace", study, "0", testData("networkx.json")});
    QCOMPARE(run.status, 0);
    QVERIFY(readFile(study + "/graphs/0/graph.kvo") != first);
}

void tst_KvoxCommands::addViewNumbersFolders()
{
    const QString study = path("study");
    QCOMPARE(kvox({"new", study}).status, 0);
    QCOMPARE(kvox({"import-graph", study, "0", testData("subgraphs.json")}).status, 0);
    KvoxRun run = kvox({"add-view", study, "--graph", "0", "--set", "showLabels=false", "--set", "nodeScale=1.5",
                        "--set", "backgroundColor=#202020"});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.out.startsWith("Added view 0 (" + study + "/views/00)"), qPrintable(run.out));
    // The second view gets the next number, 1, and its folder name is padded to two digits, 01.
    run = kvox({"add-view", study, "--graph", "0", "--subgraph", "2"});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains("Added view 1 (" + study + "/views/01) of graph 0, sub-graph 2"), qPrintable(run.out));

    const QString first = QString::fromUtf8(readFile(study + "/views/00/view.xml"));
    // The id is the sub-graph and not the view number: view 0 shows the whole graph and has id 0,
    // while view 1, made with --subgraph 2, has id 2. The root attribute names the graph.
    QVERIFY2(first.contains("<view name=\"NodeLinkDiagram\" root=\"0\" id=\"0\">"), qPrintable(first));
    // The value is stored as a JSON boolean and the scale as a JSON number. With quotes around
    // them they would be strings, and these checks would fail.
    QVERIFY2(first.contains("\"showLabels\":false"), qPrintable(first));
    QVERIFY2(first.contains("\"nodeScale\":1.5"), qPrintable(first));
    QVERIFY(readFile(study + "/views/01/view.xml").contains("id=\"2\""));
}

// These options are well formed but do not fit the study or the view's parameters, hence status 1.
// Compare "--subgraph one" in wrongUsage_data(), which is not a number at all and gives 2.
void tst_KvoxCommands::addViewRefuses_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("says");
    QTest::newRow("graph missing") << QStringList{"--graph", "7"} << "graphs/7/graph.kvo: no such graph";
    // The message lists the existing sub-graphs as 1, 3, 2, which is not sorted. Changing the
    // order in which they are listed would break this row.
    QTest::newRow("sub-graph missing") << QStringList{"--graph", "0", "--subgraph", "9"} << "graph 0 has no sub-graph 9 (it has 1, 3, 2)";
    QTest::newRow("unknown parameter") << QStringList{"--graph", "0", "--set", "colour=red"} << "has no parameter colour";
    QTest::newRow("boolean misspelt") << QStringList{"--graph", "0", "--set", "showLabels=flase"}
                                      << "takes true or false for showLabels, not \"flase\"";
    QTest::newRow("scale not a number") << QStringList{"--graph", "0", "--set", "nodeScale=big"}
                                        << "takes a number above 0 for nodeScale, not \"big\"";
    // Zero is a number, but zoom and scale must lie above it. The row for cameraCenterX expects a
    // message without that limit.
    QTest::newRow("zoom of 0") << QStringList{"--graph", "0", "--set", "cameraZoom=0"} << "takes a number above 0 for cameraZoom";
    QTest::newRow("colour by name") << QStringList{"--graph", "0", "--set", "backgroundColor=blue"}
                                    << "takes a colour, #rrggbb or #rrggbbaa for backgroundColor, not \"blue\"";
    QTest::newRow("centre not a number") << QStringList{"--graph", "0", "--set", "cameraCenterX=left"} << "takes a number for cameraCenterX";
}

void tst_KvoxCommands::addViewRefuses()
{
    QFETCH(QStringList, options);
    QFETCH(QString, says);
    const QString study = path("study");
    QCOMPARE(kvox({"new", study}).status, 0);
    QCOMPARE(kvox({"import-graph", study, "0", testData("subgraphs.json")}).status, 0);
    const KvoxRun run = kvox(QStringList{"add-view", study} + options);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(says), qPrintable(run.err));
    // The new study starts with an empty views folder, so it must still be empty: a refused option
    // may not leave a half-made or numbered folder behind.
    QVERIFY(QDir(study + "/views").isEmpty());
}

// Generates a main() with a QCoreApplication, so the tests need no display. The moc file is
// included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_KvoxCommands)
#include "tst_kvoxcommands.moc"
