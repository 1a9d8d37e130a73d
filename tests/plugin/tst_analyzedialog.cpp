/*
 * Tests the results dialog on its own, without a perspective or a parent window. A test has
 * openProject write an archive and build the dialog on that project, then reads the labels or
 * clicks the export button. File prompts and error boxes go through a UserDialogs::Script, which
 * gives out queued file names and keeps what was asked. Exported zips are checked by opening them
 * as projects.
 */
#include "AnalyzeDialog.h"

#include "TestStudy.h"
#include "EvaluationConstants.h"
#include "UserDialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace TestStudy;
using Files = QMap<QString, QByteArray>;

class tst_AnalyzeDialog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void count_data();
    void count();
    void getResults_zipsWholeFolder();
    void getResults_cancelled();
    void getResults_failureKeepsDialogUsable();

private:
    void openProject(const Files& files);
    QPushButton* resultsButton() const
    {
        return _dialog->findChild<QPushButton*>(QStringLiteral("getResultsButton"));
    }

    // Members are destroyed in reverse order, so the dialog goes before the project it works on,
    // and the project before the folder with its archive.
    std::unique_ptr<QTemporaryDir> _dir;
    QString _archive;
    std::unique_ptr<kvo::KorvoProject> _project;
    std::unique_ptr<AnalyzeDialog> _dialog;
};

void tst_AnalyzeDialog::init()
{
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
    _archive = _dir->filePath(QStringLiteral("study.kvox"));
}

void tst_AnalyzeDialog::cleanup()
{
    // The dialog was given a plain pointer to the project and does not own it, so it has to go
    // first.
    _dialog.reset();
    _project.reset();
    _dir.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Needs the path set by init(). The fixture keeps both the project and the dialog, which has no
// parent to delete it.
void tst_AnalyzeDialog::openProject(const Files& files)
{
    _project = create(_archive, files);
    QVERIFY(_project);
    _dialog.reset(new AnalyzeDialog(_project.get(), nullptr));
}

void tst_AnalyzeDialog::count_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("two results") << Files({{QStringLiteral("/results/r_anna.csv"), "a"},
                                           {QStringLiteral("/results/r_bob.csv"), "b"}})
                                 << QStringLiteral("2") << true;
    // None of these counts: the first does not end in .csv, the second ends in .bak, and the third
    // lies in a subfolder. The folder exists, yet the number is 0 and the button is off.
    QTest::newRow("only other files") << Files({{QStringLiteral("/results/notes.txt"), "n"},
                                                {QStringLiteral("/results/r_anna.csv.bak"), "a"},
                                                {QStringLiteral("/results/old/r_bob.csv"), "b"}})
                                      << QStringLiteral("0") << false;
    // A missing folder is shown as 0 results, not as an error.
    QTest::newRow("no results folder") << Files({{QStringLiteral("/evaluation.xml"), validEvaluation()}})
                                       << QStringLiteral("0") << false;
}

void tst_AnalyzeDialog::count()
{
    QFETCH(Files, files);
    QFETCH(QString, shown);
    QFETCH(bool, enabled);
    openProject(files);

    QCOMPARE(_dialog->windowTitle(), QStringLiteral("Get and Analyze results"));
    QCOMPARE(_dialog->findChild<QLabel*>(QStringLiteral("label"))->text(), QStringLiteral("The kvox file has "));
    QCOMPARE(_dialog->findChild<QLabel*>(QStringLiteral("nb_results_label"))->text(), shown);
    QCOMPARE(_dialog->findChild<QLabel*>(QStringLiteral("label_3"))->text(), QStringLiteral(" result(s)."));
    QCOMPARE(resultsButton()->isEnabled(), enabled);

    auto* buttons = _dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttons"));
    QVERIFY(buttons);
    // The dialog must really be visible first, otherwise the check that Close hides it would prove
    // nothing.
    _dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(_dialog.get()));
    buttons->button(QDialogButtonBox::Close)->click();
    QTRY_VERIFY(!_dialog->isVisible());
}

// The export takes everything below the results folder, including the files that are not counted
// as results and those in subfolders, and stores it without the folder's own name.
void tst_AnalyzeDialog::getResults_zipsWholeFolder()
{
    const Files results = {{QStringLiteral("/results/r_anna.csv"), "anna;0;1;2;1;0\n"},
                           {QStringLiteral("/results/r_bob.csv"), "bob;0;1;2;0;1\n"},
                           {QStringLiteral("/results/notes.txt"), "taken on Monday\n"},
                           {QStringLiteral("/results/raw/session.log"), "log\n"}};
    // The evaluation file is added to the project but not to the expected results, so it can be
    // checked for absence in the zip.
    Files files = results;
    files.insert(QStringLiteral("/evaluation.xml"), validEvaluation());
    openProject(files);
    // Taken before the click, to compare with the archive's bytes after the export.
    const QByteArray archiveBefore = [this] {
        QFile f(_archive);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QString zip = _dir->filePath(QStringLiteral("all-results.zip"));

    UserDialogs::Script script;
    script.addFileName(zip);
    resultsButton()->click();

    QCOMPARE(script.prompts.size(), 1);
    QCOMPARE(script.prompts[0].kind, QStringLiteral("save"));
    QCOMPARE(script.prompts[0].parent, _dialog.get());
    QCOMPARE(script.prompts[0].caption, QStringLiteral("Save results"));
    QCOMPARE(script.prompts[0].filter, QStringLiteral("zip Files (*.zip)"));
    QVERIFY(script.messages.isEmpty());

    // Any zip opens as a project: its entries are then the folder's content.
    const auto unpacked = TestStudy::open(zip);
    QVERIFY(unpacked);
    for (auto it = results.constBegin(); it != results.constEnd(); ++it) {
        // Cuts off the folder name but keeps the slash after it: "/results/raw/session.log" cut at
        // index 8 becomes "/raw/session.log", the path of the entry in the zip.
        const QString inZip = it.key().mid(EvaluationConstants::RESULTS_PATH.size() - 1);
        QCOMPARE(readProjectFile(unpacked.get(), inZip), it.value());
    }
    QVERIFY(!unpacked->exists(QStringLiteral("/evaluation.xml")));
    QVERIFY(!unpacked->exists(QStringLiteral("/results")));

    QFile archive(_archive);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QCOMPARE(archive.readAll(), archiveBefore); // the project is not saved
}

// With no file name queued the prompt counts as cancelled. No error may be shown, and the archive
// must remain the only file in the folder.
void tst_AnalyzeDialog::getResults_cancelled()
{
    openProject({{QStringLiteral("/results/r_anna.csv"), "a"}});
    UserDialogs::Script script;
    resultsButton()->click();
    QCOMPARE(script.prompts.size(), 1);
    QVERIFY(script.messages.isEmpty());
    QCOMPARE(QDir(_dir->path()).entryList(QDir::Files), QStringList(QStringLiteral("study.kvox")));
}

void tst_AnalyzeDialog::getResults_failureKeepsDialogUsable()
{
    openProject({{QStringLiteral("/results/r_anna.csv"), "a"}});
    _dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(_dialog.get()));
    // The parent folders do not exist, so the zip cannot be created. The export must not create
    // them either, as the check on this path shows.
    const QString unreachable = _dir->filePath(QStringLiteral("no/such/folder/results.zip"));
    const QString zip = _dir->filePath(QStringLiteral("results.zip"));

    UserDialogs::Script script;
    script.addFileName(unreachable);
    resultsButton()->click();
    QCOMPARE(script.messages.size(), 1);
    QCOMPARE(script.messages[0].icon, QMessageBox::Critical);
    QCOMPARE(script.messages[0].parent, _dialog.get());
    QCOMPARE(script.messages[0].title, QStringLiteral("Cannot save zip file"));
    QCOMPARE(script.messages[0].text, QStringLiteral("Error when saving zip file"));
    QVERIFY(!QFileInfo::exists(unreachable));

    QVERIFY(_dialog->isVisible());
    QVERIFY(resultsButton()->isEnabled());
    // The same dialog and script are used again, to show that the failed attempt left nothing
    // behind that blocks a second one.
    script.addFileName(zip);
    resultsButton()->click();
    // Messages add up over the script's life, so a count that is still 1 means the second export
    // reported nothing.
    QCOMPARE(script.messages.size(), 1);
    const auto unpacked = TestStudy::open(zip);
    QVERIFY(unpacked);
    QCOMPARE(readProjectFile(unpacked.get(), QStringLiteral("/r_anna.csv")), QByteArrayLiteral("a"));
}

QTEST_MAIN(tst_AnalyzeDialog)
#include "tst_analyzedialog.moc"
