// The program korvo, run as a child process with a test perspective plug-in.
#include "KorvoProject.h"
#include "PluginProgress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sys/types.h>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Judges korvo from outside, by its exit status and what it prints. Most of the lines looked for
// come from ProgramTestPerspective.cpp, so a change of wording there has to be made here too. The
// tests share only _dir and _env, which init sets up anew.
class TestKorvoProgram : public QObject {
    Q_OBJECT

private slots:
    // Called by Qt Test before each test function and again before each of its data rows.
    void init();

    void startsThePerspectiveOfALoadedPlugin_data();
    void startsThePerspectiveOfALoadedPlugin();
    void deletesTheProjectThePerspectiveHolds();
    void listsPlugins();
    void reportsAndSkipsALibraryThatFailsToLoad_data();
    void reportsAndSkipsALibraryThatFailsToLoad();
    void findsPluginsInTheFolderBesideTheProgram();
    void refusedStarts_data();
    void refusedStarts();
    void signalsEndTheProgramInOrder_data();
    void signalsEndTheProgramInOrder();
    void helpAndVersionNeedNoDisplay_data();
    void helpAndVersionNeedNoDisplay();

private:
    // The status remains -1 if the program crashed, did not start or ran out of time, so a
    // comparison with 0 or 1 fails in those cases.
    struct Result {
        int status = -1;
        QString out;
        QString err;
    };
    Result run(const QStringList& arguments, const QString& pluginPath = QStringLiteral(TEST_PLUGIN_DIR),
               const QString& program = QStringLiteral(KORVO_PROGRAM));
    QString makeArchive();

    std::unique_ptr<QTemporaryDir> _dir;
    QProcessEnvironment _env;
};

void TestKorvoProgram::init()
{
    // Replacing the old object also removes the folder of the previous test.
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
    _env = QProcessEnvironment::systemEnvironment();
    _env.insert("QT_QPA_PLATFORM", "offscreen");
    // These variables steer the test perspective. They are removed so that neither the caller's
    // shell nor an earlier test decides how it behaves.
    _env.remove("KORVO_TEST_REPLACE_PROJECT");
    _env.remove("KORVO_TEST_FAIL_START");
    _env.remove("KORVO_TEST_WAIT");
}

TestKorvoProgram::Result TestKorvoProgram::run(const QStringList& arguments, const QString& pluginPath,
                                               const QString& program)
{
    // A copy, so the plug-in path of one run does not stay in _env.
    QProcessEnvironment env = _env;
    // Null means that the variable is not set at all, which leaves the program to find plug-ins by
    // itself. An empty string would still set it.
    if (pluginPath.isNull())
        env.remove("KORVO_PLUGIN_PATH");
    else
        env.insert("KORVO_PLUGIN_PATH", pluginPath);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Result result;
    if (!process.waitForFinished(120000)) {
        // Killed and then waited for, so that no QProcess is destroyed while its program runs.
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("korvo did not finish");
        return result;
    }
    // An exit code has a meaning only after a normal exit, not after a crash.
    if (process.exitStatus() == QProcess::NormalExit)
        result.status = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Writes a small project to study.kvox in the test's folder and returns its path, or a null string
// on failure, which the callers check.
QString TestKorvoProgram::makeArchive()
{
    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::newProject());
    project->mkpath("/graphs");
    std::unique_ptr<QIODevice> file(project->fileStream("/notes.txt", QIODevice::WriteOnly));
    if (!file)
        return QString();
    file->write("a project for the program test\n");
    // Destroying the stream closes the file, so its text is complete before the project is written
    // to the archive.
    file.reset();
    const QString archive = _dir->filePath("study.kvox");
    kvo::SimplePluginProgress progress;
    if (!project->write(archive, &progress))
        return QString();
    return archive;
}

void TestKorvoProgram::startsThePerspectiveOfALoadedPlugin_data()
{
    QTest::addColumn<bool>("withArchive");
    QTest::newRow("archive") << true;
    QTest::newRow("new project") << false;
}

void TestKorvoProgram::startsThePerspectiveOfALoadedPlugin()
{
    QFETCH(bool, withArchive);

    QStringList arguments{"--perspective", "ProgramTest"};
    // What the perspective prints for a project that has no archive file.
    QString archive = QStringLiteral("(none)");
    if (withArchive) {
        archive = makeArchive();
        QVERIFY(!archive.isEmpty());
        arguments << archive;
    }
    const Result r = run(arguments);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // Shows that the path on the command line reached the project and that the main window existed
    // when the perspective was started.
    QVERIFY2(r.out.contains(QStringLiteral("started; archive: %1; window: yes").arg(archive)), qPrintable(r.out));
    QVERIFY2(r.out.contains("python: 4.0"), qPrintable(r.out));
    // The perspective is deleted before the project it holds.
    QVERIFY2(r.out.contains("deleted; project still there: yes"), qPrintable(r.out));
}

void TestKorvoProgram::deletesTheProjectThePerspectiveHolds()
{
    _env.insert("KORVO_TEST_REPLACE_PROJECT", "1");
    const Result r = run({"--perspective", "ProgramTest"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QStringList folders;
    for (const QString& line : r.out.split('\n')) {
        // The prefix "working folder: " is 16 characters long, so mid(16) is the path alone.
        if (line.startsWith("working folder: "))
            folders << line.mid(16);
    }
    // One folder of the project handed over and one of its replacement. They must differ, or the
    // check below would look at the same folder twice.
    QCOMPARE(folders.size(), 2);
    QVERIFY(folders[0] != folders[1]);
    // The first was removed by the perspective itself, the second has to be removed by the program
    // on its way out.
    for (const QString& folder : folders)
        QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
}

void TestKorvoProgram::listsPlugins()
{
    const Result r = run({"--list-plugins"});
    QCOMPARE(r.status, 0);
    // With MultilineOption the anchors match at line ends, so a whole line must fit, while " +"
    // allows any width of the first column.
    QVERIFY2(QRegularExpression("^Perspective +ProgramTest$", QRegularExpression::MultilineOption).match(r.out).hasMatch(),
             qPrintable(r.out));
    QVERIFY2(QRegularExpression("^Perspective +Viewer$", QRegularExpression::MultilineOption).match(r.out).hasMatch(),
             qPrintable(r.out));
    QVERIFY2(QRegularExpression("^View +NodeLinkDiagram$", QRegularExpression::MultilineOption).match(r.out).hasMatch(),
             qPrintable(r.out));
}

void TestKorvoProgram::reportsAndSkipsALibraryThatFailsToLoad_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("reason");

    // Both columns are null here: the test writes the file itself and asks for no particular
    // reason.
    QTest::newRow("not a library") << QString() << QString();
    QTest::newRow("unresolved symbol") << QStringLiteral(UNRESOLVED_PLUGIN_FILE)
                                       << "korvo_test_function_nobody_defines";
}

void TestKorvoProgram::reportsAndSkipsALibraryThatFailsToLoad()
{
    QFETCH(QString, library);
    QFETCH(QString, reason);

    QVERIFY(QDir().mkpath(_dir->filePath("plugins")));
    const QString broken = _dir->filePath("plugins/libbroken.so");
    if (library.isEmpty()) {
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is no shared library");
    } else {
        // Copied under the same name as the text file of the other row, so that one expected
        // message serves both.
        QVERIFY(QFile::copy(library, broken));
    }
    // A file that is not named like a library must be passed over without a message, which the
    // README check below confirms.
    QFile notALibrary(_dir->filePath("plugins/README.txt"));
    QVERIFY(notALibrary.open(QIODevice::WriteOnly));
    notALibrary.close();

    // The broken folder comes first in the path, so the perspective starts only if loading goes on
    // after a failure.
    const Result r = run({"--perspective", "ProgramTest"},
                         _dir->filePath("plugins") + ':' + QStringLiteral(TEST_PLUGIN_DIR));
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("cannot load plug-in library %1: ").arg(broken)), qPrintable(r.err));
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    QVERIFY2(!r.err.contains("README"), qPrintable(r.err));
    QVERIFY2(r.out.contains("started;"), qPrintable(r.out));
}

void TestKorvoProgram::findsPluginsInTheFolderBesideTheProgram()
{
    // The installed layout: bin/korvo and lib/korvo/plugins/ (the build tree has the same).
    const QString root = _dir->filePath("prefix");
    QVERIFY(QDir().mkpath(root + "/bin"));
    QVERIFY(QDir().mkpath(root + "/" KORVO_PLUGIN_SUBDIR));
    const QString program = root + "/bin/korvo";
    // A copy of the program in a prefix of its own, so that the folder beside it is the one filled
    // here and not that of the build tree.
    QVERIFY(QFile::copy(QStringLiteral(KORVO_PROGRAM), program));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
    const QString plugin = QStringLiteral(TEST_PLUGIN_FILE);
    QVERIFY(QFile::copy(plugin, root + "/" KORVO_PLUGIN_SUBDIR "/" + QFileInfo(plugin).fileName()));

    // The null path removes KORVO_PLUGIN_PATH, so the plug-in can come only from the folder beside
    // the program.
    const Result r = run({"--list-plugins"}, QString(), program);
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.contains("ProgramTest"), qPrintable(r.out + r.err));
}

void TestKorvoProgram::refusedStarts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("content"); // of the archive named ARCHIVE in the arguments
    QTest::addColumn<bool>("failStart");
    QTest::addColumn<QStringList>("reported");

    // A null content means that the file is not created, and the test then uses the name
    // missing.kvox. Any other content is written to study.kvox.
    QTest::newRow("missing archive") << QStringList{"--perspective", "ProgramTest", "ARCHIVE"} << QString() << false
                                     << QStringList{"cannot open ", "missing.kvox: "};
    QTest::newRow("not a zip archive") << QStringList{"--perspective", "ProgramTest", "ARCHIVE"}
                                       << "plain text, not a zip" << false << QStringList{"cannot open ", "study.kvox: "};
    // The message has to name the perspectives there are, not only the one that is wrong.
    QTest::newRow("unknown perspective") << QStringList{"--perspective", "Nope"} << QString() << false
                                         << QStringList{"unknown perspective \"Nope\"", "ProgramTest", "Viewer"};
    // NodeLinkDiagram exists as a plug-in, but as a view, so being known by name is not enough.
    QTest::newRow("a view is no perspective") << QStringList{"--perspective", "NodeLinkDiagram"} << QString() << false
                                              << QStringList{"unknown perspective \"NodeLinkDiagram\"", "Viewer"};
    QTest::newRow("two archives") << QStringList{"a.kvox", "b.kvox"} << QString() << false << QStringList{"one archive at most"};
    QTest::newRow("replay without participant") << QStringList{"--replay", "a.kvox"} << QString() << false
                                                << QStringList{"--replay needs a study and a participant"};
    QTest::newRow("start fails") << QStringList{"--perspective", "ProgramTest"} << QString() << true
                                 << QStringList{"did not start: the test asked this start to fail"};
}

void TestKorvoProgram::refusedStarts()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, content);
    QFETCH(bool, failStart);
    QFETCH(QStringList, reported);

    if (failStart)
        _env.insert("KORVO_TEST_FAIL_START", "1");
    // Gives -1 for rows without the placeholder, whose arguments are used as they stand.
    const int at = arguments.indexOf("ARCHIVE");
    if (at >= 0) {
        if (content.isNull()) {
            arguments[at] = _dir->filePath("missing.kvox");
        } else {
            arguments[at] = _dir->filePath("study.kvox");
            QFile file(arguments[at]);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content.toUtf8());
        }
    }
    const Result r = run(arguments);
    // Exactly 1: a crash or a timeout would leave -1 and must not pass for a refusal.
    QCOMPARE(r.status, 1);
    for (const QString& part : reported)
        QVERIFY2(r.err.contains(part), qPrintable(r.err));
    QVERIFY2(!r.out.contains("started;"), qPrintable(r.out));
    // A reason follows the colon.
    const QString firstLine = r.err.section('\n', 0, 0);
    QVERIFY2(!firstLine.trimmed().endsWith(':'), qPrintable(firstLine));
}

// A terminal closed, a kill or Ctrl+C: the program ends as if it were closed, so its working
// folder (the extracted study, results included) does not stay behind.
void TestKorvoProgram::signalsEndTheProgramInOrder_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
}

void TestKorvoProgram::signalsEndTheProgramInOrder()
{
    QFETCH(int, number);
    QFETCH(QString, name);
    const QString archive = makeArchive();
    QVERIFY(!archive.isEmpty());
    // The process is started here and not by run, since the test has to act while the program is
    // still running.
    QProcessEnvironment env = _env;
    env.insert("KORVO_PLUGIN_PATH", TEST_PLUGIN_DIR);
    env.insert("KORVO_TEST_WAIT", "1");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(KORVO_PROGRAM, {"--perspective", "ProgramTest", archive});
    QString out;
    QString folder;
    // Output may arrive in pieces that split a line, so the text is collected and searched as a
    // whole. If the program exits or is silent for a minute, the loop ends and the check below
    // fails.
    while (!out.contains("waiting\n") && process.waitForReadyRead(60000)) {
        out += QString::fromUtf8(process.readAllStandardOutput());
    }
    QVERIFY2(out.contains("waiting\n"), qPrintable(out + process.readAllStandardError()));
    for (const QString& line : out.split('\n')) {
        if (line.startsWith("working folder: "))
            folder = line.mid(16);
    }
    // The folder must exist now, or its absence at the end would prove nothing.
    QVERIFY(QFileInfo(folder).isDir());

    ::kill(pid_t(process.processId()), number);
    QVERIFY(process.waitForFinished(60000));
    out += QString::fromUtf8(process.readAllStandardOutput());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The shell's convention for a program ended by a signal: 143 for SIGTERM, which is 15. The
    // normal exit checked above shows that the program caught the signal and left by itself.
    QCOMPARE(process.exitCode(), 128 + number);
    QVERIFY2(out.contains("quitting; interruption: " + name), qPrintable(out));
    QVERIFY2(QString::fromUtf8(process.readAllStandardError()).contains("korvo: ending on " + name), "no report on standard error");
    QVERIFY(!QFileInfo::exists(folder));
}

void TestKorvoProgram::helpAndVersionNeedNoDisplay_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("printed");
    QTest::newRow("help") << "--help" << QStringList{"--perspective <NAME>", "--list-plugins", "ARCHIVE.kvox"};
    QTest::newRow("version") << "--version" << QStringList{"korvo 4.5"};
}

void TestKorvoProgram::helpAndVersionNeedNoDisplay()
{
    QFETCH(QString, option);
    QFETCH(QStringList, printed);

    // With neither a platform nor a display to use, a GUI application could not start on Linux, so
    // the options must be answered before one is created. The next init restores the variables.
    _env.remove("QT_QPA_PLATFORM");
    _env.remove("DISPLAY");
    _env.remove("WAYLAND_DISPLAY");
    const Result r = run({option});
    QCOMPARE(r.status, 0);
    for (const QString& part : printed)
        QVERIFY2(r.out.contains(part), qPrintable(r.out));
}

// No GUI is needed in this process; the windows belong to the child.
QTEST_GUILESS_MAIN(TestKorvoProgram)

#include "tst_korvoprogram.moc"
