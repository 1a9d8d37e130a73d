/*
 * Tests the configuration dialog's buttons directly, without a perspective. A test builds a
 * project and dialog with openProject, queues answers in a UserDialogs::Script, and presses a
 * button by its object name with click(). The outcome is then checked where it matters: in the
 * recorded prompts and messages, in the open project, and in the archive on disk. Successful
 * actions are verified by opening the archive again, while cancelled or failed ones compare its
 * bytes with a copy taken before the click.
 */
#include "ConfigDialog.h"

#include "TestStudy.h"
#include "EvaluationConstants.h"
#include "UserDialogs.h"

#include "PluginProgress.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace TestStudy;
using Files = QMap<QString, QByteArray>;

// Lets addColumn and QFETCH carry this enum as a column of test data, as deleteResults does.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

class tst_ConfigDialog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void form();

    void addPythonScript_replacesScriptOfSameName();
    void addPythonScript_cancelLeavesEmptyFolder();
    void addPythonScript_failureKeepsPrevious_data();
    void addPythonScript_failureKeepsPrevious();

    void listscript_data();
    void listscript();

    void deleteResults_data();
    void deleteResults();

    void updateXML_replacesAndReloads();
    void updateXML_failureKeepsPrevious_data();
    void updateXML_failureKeepsPrevious();
    void updateXML_cancelled();

    void getXML_reproducesBytes_data();
    void getXML_reproducesBytes();
    void getXML_withoutEvaluationFile();
    void getXML_unopenableTarget();

    void failedSaveIsReported();
    void saveRefusedWhenTheArchiveChanged();

private:
    void openProject(const Files& files);
    QString localPath(const QString& name) const { return _dir->filePath(name); }
    QByteArray archiveBytes() const;
    void click(const char* button);

    std::unique_ptr<QTemporaryDir> _dir;
    QString _archive;
    std::unique_ptr<kvo::KorvoProject> _project;
    // The dialog is a child of this widget and is also held by _dialog. It must be deleted before
    // its parent, or both would delete it; declaring _dialog last gives that order on destruction
    // too.
    std::unique_ptr<QWidget> _parent;
    std::unique_ptr<ConfigDialog> _dialog;
};

void tst_ConfigDialog::init()
{
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
    _archive = localPath(QStringLiteral("study.kvox"));
    _parent.reset(new QWidget);
}

void tst_ConfigDialog::cleanup()
{
    // The order matters: the dialog before the parent that would otherwise delete it, and before
    // the project it uses. The folder goes last because it holds the archive.
    _dialog.reset();
    _parent.reset();
    _project.reset();
    _dir.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Writes the files to a new archive and opens the dialog on that project. The dialog receives
// plain pointers, so the project and the parent stay with the fixture and must outlive it.
void tst_ConfigDialog::openProject(const Files& files)
{
    _project = create(_archive, files);
    QVERIFY(_project);
    _dialog.reset(new ConfigDialog(_project.get(), _parent.get()));
}

// Gives the archive's raw content, or an empty array when it cannot be opened. Equal bytes before
// and after an action show that the archive's content did not change.
QByteArray tst_ConfigDialog::archiveBytes() const
{
    QFile file(_archive);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Finds the button by object name and fails with that name if it is missing. The click runs the
// connected slots before it returns, prompts included, so answers must be queued earlier. A
// disabled button ignores the click.
void tst_ConfigDialog::click(const char* button)
{
    auto* b = _dialog->findChild<QPushButton*>(QLatin1String(button));
    QVERIFY2(b, button);
    b->click();
}

// Checks the fresh dialog on an empty project: three tabs with the first one in front, and the two
// removing buttons off. The results button is then switched on and off through
// ResetResultsEnabled.
void tst_ConfigDialog::form()
{
    openProject(Files());
    auto* tabs = _dialog->findChild<QTabWidget*>(QStringLiteral("Configtab"));
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Python scripts"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("XML"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Results"));
    QCOMPARE(_dialog->windowTitle(), QStringLiteral("Configuration"));

    auto* removeScript = _dialog->findChild<QPushButton*>(QStringLiteral("removescript"));
    auto* resetResults = _dialog->findChild<QPushButton*>(QStringLiteral("resetResults"));
    QVERIFY(removeScript && resetResults);
    QVERIFY(!removeScript->isEnabled());
    QVERIFY(!resetResults->isEnabled());
    _dialog->ResetResultsEnabled(true);
    QVERIFY(resetResults->isEnabled());
    _dialog->ResetResultsEnabled(false);
    QVERIFY(!resetResults->isEnabled());

    auto* buttons = _dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttons"));
    QVERIFY(buttons);
    // Close is the only standard button. There is nothing to accept or undo here, since the
    // actions tested below save as soon as they are clicked.
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::StandardButtons(QDialogButtonBox::Close));
    _dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(_dialog.get()));
    buttons->button(QDialogButtonBox::Close)->click();
    QTRY_VERIFY(!_dialog->isVisible());
}

void tst_ConfigDialog::addPythonScript_replacesScriptOfSameName()
{
    openProject({{QStringLiteral("/python/check.py"), QByteArrayLiteral("print('old')\n")},
                 {QStringLiteral("/python/other.py"), QByteArrayLiteral("pass\n")}});
    // The file lies in a subfolder of its own, but only its name counts for the import: it must
    // land on the project's check.py and replace it.
    const QString chosen = localPath(QStringLiteral("new/check.py"));
    QVERIFY(writeLocalFile(chosen, QByteArrayLiteral("print('correct')\n")));

    UserDialogs::Script script;
    script.addFileName(chosen);
    click("addscript");
    QCOMPARE(script.prompts.size(), 1);
    QCOMPARE(script.prompts[0].kind, QStringLiteral("open"));
    // The file prompt belongs to the dialog's parent widget, whereas the error box after a failed
    // import belongs to the dialog itself.
    QCOMPARE(script.prompts[0].parent, _parent.get());
    QCOMPARE(script.prompts[0].caption, QStringLiteral("Python file dialog chooser"));
    QCOMPARE(script.prompts[0].filter, QStringLiteral("Python Files (*.py)"));
    QVERIFY(script.messages.isEmpty());

    QCOMPARE(readProjectFile(_project.get(), QStringLiteral("/python/check.py")), QByteArrayLiteral("print('correct')\n"));
    // The first check read the open project; this one reads a new project made from the archive,
    // which proves that the import was also saved.
    const auto saved = TestStudy::open(_archive);
    QVERIFY(saved);
    QCOMPARE(readProjectFile(saved.get(), QStringLiteral("/python/check.py")), QByteArrayLiteral("print('correct')\n"));
    QCOMPARE(saved->entryList(EvaluationConstants::PYTHON_PATH, QDir::Files | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({QStringLiteral("check.py"), QStringLiteral("other.py")}));

    click("listscripts");
    QCOMPARE(script.messages.size(), 1);
    const QString listed = script.messages[0].text;
    // The replaced script must be listed once, not a second time beside its old version.
    QCOMPARE(listed.count(QStringLiteral("check.py")), 1);
}

void tst_ConfigDialog::addPythonScript_cancelLeavesEmptyFolder()
{
    openProject({{QStringLiteral("/evaluation.xml"), validEvaluation()}});
    const QByteArray before = archiveBytes();
    UserDialogs::Script script; // no file name: the dialog is cancelled
    click("addscript");

    QCOMPARE(script.prompts.size(), 1);
    QVERIFY(script.messages.isEmpty());
    // The python folder appears even though the prompt was cancelled.
    QVERIFY(_project->isDir(EvaluationConstants::PYTHON_PATH));
    QVERIFY(_project->entryList(EvaluationConstants::PYTHON_PATH, QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    QCOMPARE(archiveBytes(), before); // the folder alone is not worth a save
}

void tst_ConfigDialog::addPythonScript_failureKeepsPrevious_data()
{
    QTest::addColumn<bool>("chooseFolder");
    // A missing file is unreadable; a folder is readable but cannot be copied.
    QTest::newRow("unreadable") << false;
    QTest::newRow("copy fails") << true;
}

void tst_ConfigDialog::addPythonScript_failureKeepsPrevious()
{
    QFETCH(bool, chooseFolder);
    openProject({{QStringLiteral("/python/check.py"), QByteArrayLiteral("print('old')\n")}});
    // Nothing is created at this path unless the row asks for a folder, so in the "unreadable" row
    // the chosen file does not exist.
    const QString chosen = localPath(QStringLiteral("new/check.py"));
    if (chooseFolder)
        QVERIFY(QDir().mkpath(chosen));
    const QByteArray before = archiveBytes();

    UserDialogs::Script script;
    script.addFileName(chosen);
    // Only the failing copy logs this warning. It has to be announced before the click, and the
    // test fails if the warning does not come.
    if (chooseFolder)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^KorvoProject::replaceFile")));
    click("addscript");

    QCOMPARE(script.messages.size(), 1);
    QCOMPARE(script.messages[0].icon, QMessageBox::Critical);
    QCOMPARE(script.messages[0].parent, _dialog.get());
    QCOMPARE(script.messages[0].title, QStringLiteral("Error when importing file"));
    // The plus binds tighter than the conditional, so the path is added only to the "Cannot read"
    // text.
    QCOMPARE(script.messages[0].text, chooseFolder ? QStringLiteral("Error when importing file in the kvox archive")
                                                   : QStringLiteral("Cannot read ") + chosen);
    QCOMPARE(readProjectFile(_project.get(), QStringLiteral("/python/check.py")), QByteArrayLiteral("print('old')\n"));
    // All entry types are listed, so a half-copied file or a folder left by the failed import
    // would show up here.
    QCOMPARE(_project->entryList(EvaluationConstants::PYTHON_PATH, QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral("check.py")));
    QCOMPARE(archiveBytes(), before);
}

void tst_ConfigDialog::listscript_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("scripts");

    const QString none = QStringLiteral("No Python script");
    const QString list = QStringLiteral("List of all scripts");
    QTest::newRow("no python folder") << Files() << none << QStringList();
    QTest::newRow("no .py file") << Files({{QStringLiteral("/python/notes.txt"), "x"}}) << none << QStringList();
    QTest::newRow("two scripts") << Files({{QStringLiteral("/python/a.py"), "pass"},
                                           {QStringLiteral("/python/b.py"), "pass"},
                                           {QStringLiteral("/python/notes.txt"), "x"},
                                           {QStringLiteral("/python/sub/c.py"), "pass"}})
                                 << list << QStringList({QStringLiteral("a.py"), QStringLiteral("b.py")});
}

void tst_ConfigDialog::listscript()
{
    QFETCH(Files, files);
    QFETCH(QString, title);
    QFETCH(QStringList, scripts);
    openProject(files);

    UserDialogs::Script script;
    click("listscripts");
    QCOMPARE(script.messages.size(), 1);
    const UserDialogs::Script::Message message = script.messages[0];
    QCOMPARE(message.icon, QMessageBox::Information);
    QCOMPARE(message.title, title);
    // The rows without scripts end here: they have one fixed sentence and no list to take apart.
    if (scripts.isEmpty()) {
        QCOMPARE(message.text, QStringLiteral("The project file contains no Python script"));
        return;
    }
    const QString header = QStringLiteral("The project file contains: \n");
    QVERIFY(message.text.startsWith(header));
    QVERIFY(message.text.endsWith(QLatin1Char('\n')));
    // Each name ends with a line break, so the split yields one empty string at the end:
    // "a.py\nb.py\n" becomes "a.py", "b.py" and "". The next line checks that last part and
    // removes it.
    QStringList names = message.text.mid(header.size()).split(QLatin1Char('\n'));
    QCOMPARE(names.takeLast(), QString());
    names.sort(); // the project gives them unsorted
    QCOMPARE(names, scripts);
}

void tst_ConfigDialog::deleteResults_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("removed");
    QTest::newRow("cancel") << QMessageBox::Cancel << false;
    QTest::newRow("ok") << QMessageBox::Ok << true;
}

// Both rows run the same steps and differ only in the answer to the question. After Cancel the
// button stays on and all files remain; after Ok the button is off and the results are gone from
// the project and from the archive.
void tst_ConfigDialog::deleteResults()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, removed);
    openProject({{QStringLiteral("/results/r_anna.csv"), "anna;1;2;3;1;0\n"},
                 {QStringLiteral("/results/r_bob.csv"), "bob;1;2;3;0;1\n"},
                 {QStringLiteral("/logs/l_anna.jsonl"), "{}\n"},
                 {QStringLiteral("/evaluation.xml"), validEvaluation()}});
    // Without this the button would be off and the click would do nothing.
    _dialog->ResetResultsEnabled(true);

    UserDialogs::Script script;
    script.addButton(answer);
    click("resetResults");

    QCOMPARE(script.messages.size(), 1);
    QCOMPARE(script.messages[0].icon, QMessageBox::Question);
    QCOMPARE(script.messages[0].title, QStringLiteral("Remove all results"));
    QCOMPARE(script.messages[0].text, QStringLiteral("Do you really want to remove all previous evaluation results?"));

    auto* button = _dialog->findChild<QPushButton*>(QStringLiteral("resetResults"));
    QCOMPARE(button->isEnabled(), !removed);
    QCOMPARE(_project->isDir(EvaluationConstants::RESULTS_PATH), !removed);
    const auto saved = TestStudy::open(_archive);
    QVERIFY(saved);
    QCOMPARE(saved->isDir(EvaluationConstants::RESULTS_PATH), !removed);
    QCOMPARE(saved->exists(QStringLiteral("/results/r_anna.csv")), !removed);
    // The runs' interaction logs go with the results.
    QCOMPARE(saved->exists(QStringLiteral("/logs/l_anna.jsonl")), !removed);
    // Removing the results must leave the evaluation itself in the archive.
    QVERIFY(saved->exists(EvaluationConstants::EVALUATION_XMLFILE));
}

void tst_ConfigDialog::updateXML_replacesAndReloads()
{
    // A file of ours that happens to carry the name a careless import would stage under.
    openProject({{QStringLiteral("/evaluation.xml"), validEvaluation()},
                 {QStringLiteral("/evaluation.xml.part"), "keep me"}});
    const QString chosen = localPath(QStringLiteral("broken.xml"));
    // The content is invalid on purpose. The dialog must import it without complaint and just
    // announce the change; judging it is left to whoever receives XMLChanged.
    QVERIFY(writeLocalFile(chosen, invalidEvaluation()));
    // The spy has to be connected before the click, because the signal is sent while the click is
    // being handled.
    QSignalSpy changed(_dialog.get(), &ConfigDialog::XMLChanged);

    UserDialogs::Script script;
    script.addFileName(chosen);
    click("updateXML");

    QCOMPARE(script.prompts.size(), 1);
    QCOMPARE(script.prompts[0].caption, QStringLiteral("XML file dialog chooser"));
    QCOMPARE(script.prompts[0].filter, QStringLiteral("XML Files (*.xml)"));
    QVERIFY(script.messages.isEmpty()); // not validated here
    QCOMPARE(changed.count(), 1);
    QCOMPARE(readProjectFile(_project.get(), EvaluationConstants::EVALUATION_XMLFILE), invalidEvaluation());
    QCOMPARE(readProjectFile(_project.get(), QStringLiteral("/evaluation.xml.part")), QByteArrayLiteral("keep me"));
    // Listing the whole top folder shows that the import left no temporary entry behind. Sorting
    // by name makes the order predictable.
    QCOMPARE(_project->entryList(QStringLiteral("/"), QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({QStringLiteral("evaluation.xml"), QStringLiteral("evaluation.xml.part")}));
    const auto saved = TestStudy::open(_archive);
    QVERIFY(saved);
    QCOMPARE(readProjectFile(saved.get(), EvaluationConstants::EVALUATION_XMLFILE), invalidEvaluation());
}

void tst_ConfigDialog::updateXML_failureKeepsPrevious_data()
{
    QTest::addColumn<bool>("chooseFolder");
    QTest::newRow("unreadable") << false;
    QTest::newRow("copy fails") << true;
}

// The evaluation counterpart of the failed script import: a missing file and a folder are both
// refused with an error box, and the old evaluation stays in the project and in the archive.
void tst_ConfigDialog::updateXML_failureKeepsPrevious()
{
    QFETCH(bool, chooseFolder);
    openProject({{QStringLiteral("/evaluation.xml"), validEvaluation()}});
    const QString chosen = localPath(QStringLiteral("evaluation.xml"));
    if (chooseFolder)
        QVERIFY(QDir().mkpath(chosen));
    const QByteArray before = archiveBytes();
    QSignalSpy changed(_dialog.get(), &ConfigDialog::XMLChanged);

    UserDialogs::Script script;
    script.addFileName(chosen);
    if (chooseFolder)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^KorvoProject::replaceFile")));
    click("updateXML");

    QCOMPARE(script.messages.size(), 1);
    QCOMPARE(script.messages[0].icon, QMessageBox::Critical);
    QCOMPARE(script.messages[0].title, QStringLiteral("Error when importing file"));
    QCOMPARE(script.messages[0].text, chooseFolder ? QStringLiteral("Error when importing file in the kvox archive")
                                                   : QStringLiteral("Cannot read ") + chosen);
    // No signal may be sent, since a listener would reload an evaluation that has not changed.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(readProjectFile(_project.get(), EvaluationConstants::EVALUATION_XMLFILE), validEvaluation());
    QCOMPARE(_project->entryList(QStringLiteral("/"), QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral("evaluation.xml")));
    QCOMPARE(archiveBytes(), before);
}

// Cancelling is not an error: one prompt, no message, no signal, and the same bytes in the
// archive.
void tst_ConfigDialog::updateXML_cancelled()
{
    openProject({{QStringLiteral("/evaluation.xml"), validEvaluation()}});
    const QByteArray before = archiveBytes();
    QSignalSpy changed(_dialog.get(), &ConfigDialog::XMLChanged);
    UserDialogs::Script script;
    click("updateXML");
    QCOMPARE(script.prompts.size(), 1);
    QVERIFY(script.messages.isEmpty());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(readProjectFile(_project.get(), EvaluationConstants::EVALUATION_XMLFILE), validEvaluation());
    QCOMPARE(archiveBytes(), before);
}

// Each content would suffer from being treated as text. The byte 0xe9 alone is not valid UTF-8,
// line ends could be converted, and a byte order mark could be dropped. In the last row 5 bytes
// replace a file of 4096, so the rest of the old file must not survive.
void tst_ConfigDialog::getXML_reproducesBytes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("oldTarget");
    QTest::newRow("ascii") << validEvaluation() << QByteArray();
    QTest::newRow("latin-1 accents") << QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?>\n<t>\xe9t\xe9 \xe0 No\xebl</t>\n")
                                     << QByteArray();
    QTest::newRow("windows line ends") << QByteArray("<?xml version='1.0'?>\r\n<t>a</t>\r\n") << QByteArray();
    QTest::newRow("utf-8 with bom") << QByteArray("\xef\xbb\xbf<?xml version='1.0'?>\n<t>\xc3\xa9t\xc3\xa9</t>\n")
                                    << QByteArray();
    QTest::newRow("longer file at target") << QByteArray("<e/>\n") << QByteArray(4096, 'x');
}

void tst_ConfigDialog::getXML_reproducesBytes()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, oldTarget);
    openProject({{QStringLiteral("/evaluation.xml"), content}});
    const QString target = localPath(QStringLiteral("export/evaluation-copy.xml"));
    // The export does not create missing folders, so the target's folder is made first.
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    // An empty oldTarget means that no file exists at the target yet.
    if (!oldTarget.isEmpty())
        QVERIFY(writeLocalFile(target, oldTarget));

    UserDialogs::Script script;
    script.addFileName(target);
    click("getXML");

    QCOMPARE(script.prompts.size(), 1);
    QCOMPARE(script.prompts[0].kind, QStringLiteral("save"));
    QCOMPARE(script.prompts[0].caption, QStringLiteral("Choose where to save the file"));
    QVERIFY(script.messages.isEmpty());
    // Opened without text mode, so the comparison sees the bytes exactly as they were written.
    QFile exported(target);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QCOMPARE(exported.readAll(), content);
}

void tst_ConfigDialog::getXML_withoutEvaluationFile()
{
    openProject({{QStringLiteral("/python/check.py"), "pass"}});
    const QString target = localPath(QStringLiteral("evaluation-copy.xml"));

    UserDialogs::Script script;
    // A usable target is queued, so that an export that went ahead could leave a file there. The
    // last check shows that none was made.
    script.addFileName(target);
    click("getXML");

    QCOMPARE(script.messages.size(), 1);
    QCOMPARE(script.messages[0].title, QStringLiteral("No evaluation file"));
    QCOMPARE(script.messages[0].text, QStringLiteral("The project holds no evaluation file to export."));
    QVERIFY(!QFileInfo::exists(target));
}

// The target's folders do not exist, so opening it fails. The message must name the full path, and
// nothing may be created on the way.
void tst_ConfigDialog::getXML_unopenableTarget()
{
    openProject({{QStringLiteral("/evaluation.xml"), validEvaluation()}});
    const QString target = localPath(QStringLiteral("no/such/folder/evaluation.xml"));

    UserDialogs::Script script;
    script.addFileName(target);
    click("getXML");

    QCOMPARE(script.messages.size(), 1);
    QCOMPARE(script.messages[0].icon, QMessageBox::Critical);
    QCOMPARE(script.messages[0].title, QStringLiteral("Cannot open"));
    QCOMPARE(script.messages[0].text, QStringLiteral("Cannot open ") + target + QStringLiteral("."));
    QVERIFY(!QFileInfo::exists(target));
}

void tst_ConfigDialog::failedSaveIsReported()
{
    openProject(Files());
    const QString unreachable = localPath(QStringLiteral("gone/study.kvox"));
    // Points the open project at a folder that does not exist. Importing the script still works,
    // and only the save that follows it fails.
    _project->setProjectFile(unreachable);
    const QString chosen = localPath(QStringLiteral("check.py"));
    QVERIFY(writeLocalFile(chosen, "pass\n"));

    UserDialogs::Script script;
    script.addFileName(chosen);
    click("addscript");

    QCOMPARE(script.messages.size(), 1);
    QCOMPARE(script.messages[0].icon, QMessageBox::Critical);
    QCOMPARE(script.messages[0].title, QStringLiteral("Cannot save kvox file"));
    // Only the beginning is compared, because the reason after the colon may vary. The full text
    // is printed on failure.
    QVERIFY2(script.messages[0].text.startsWith(QStringLiteral("Cannot save ") + unreachable + QStringLiteral(": ")),
             qPrintable(script.messages[0].text));
    // The failed save does not undo the import: the script stays in the open project.
    QVERIFY(_project->exists(QStringLiteral("/python/check.py")));
    QVERIFY(!QFileInfo::exists(unreachable));
}

// A participant's run saved its results after the dialog's project was opened: deleting "all"
// results must not delete results the experimenter has not seen, nor write the old tree back.
void tst_ConfigDialog::saveRefusedWhenTheArchiveChanged()
{
    openProject({{QStringLiteral("/results/r_anna.csv"), "anna;1;2;3;1;0\n"}, {QStringLiteral("/evaluation.xml"), validEvaluation()}});
    _dialog->ResetResultsEnabled(true);
    {
        // A second project opened from the same archive plays the other run. It adds a result to
        // its own files and writes the archive while the dialog's project still holds the older
        // state; the block closes it before the test goes on.
        const auto run = TestStudy::open(_archive);
        QVERIFY(run);
        QVERIFY(writeLocalFile(run->toAbsolutePath(QStringLiteral("/results/r_carl.csv")), "carl;1;2;3;1;1\n"));
        kvo::SimplePluginProgress progress;
        QVERIFY2(run->write(_archive, &progress), progress.getError().c_str());
    }
    // Taken after the other run has saved, so the final comparison shows that its version survives
    // the refused save.
    const QByteArray before = archiveBytes();

    UserDialogs::Script script;
    script.addButton(QMessageBox::Ok);
    click("resetResults");

    // The first message is the question answered with Ok, the second is the refusal. The refusal
    // names the entry that changed, without a leading slash.
    QCOMPARE(script.messages.size(), 2);
    QCOMPARE(script.messages[1].icon, QMessageBox::Critical);
    QCOMPARE(script.messages[1].title, QStringLiteral("Cannot save kvox file"));
    QVERIFY2(script.messages[1].text.contains(QStringLiteral("another program changed it since it was opened (results/r_carl.csv)")),
             qPrintable(script.messages[1].text));
    QCOMPARE(archiveBytes(), before);
}

// Provides main() with a QApplication and runs the private slots, calling init() and cleanup()
// around each test.
QTEST_MAIN(tst_ConfigDialog)
#include "tst_configdialog.moc"
