/*
 * Drives the perspective's showConfig and showAnalysis slots and checks the parent, contents,
 * language and after-effects of the dialogs they open. A test first builds a study archive and
 * starts the perspective on it, then installs a ModalCloser and invokes the slot. The slot does
 * not return while its dialog is open, so the dialog is inspected inside the closer's callback,
 * which copies what it sees into locals and closes it. Prompts and message boxes raised meanwhile
 * are answered and recorded by a UserDialogs::Script that must exist before the click.
 */
#include "EvaluationPerspectiveTest.h"

#include "TestStudy.h"
#include "AnalyzeDialog.h"
#include "ConfigDialog.h"
#include "EvaluationConstants.h"
#include "ModalCloser.h"
#include "UserDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace TestStudy;
using Files = QMap<QString, QByteArray>;

// The perspective's side of the two administration dialogs: how it opens them and what it does
// with what they report.
class tst_AdminPerspective : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void showConfig_deleteButtonFollowsResults_data();
    void showConfig_deleteButtonFollowsResults();
    void showConfig_invalidReplacementDisablesStart();
    void showAnalysis_opensOnMainWindow();
    void dialogsSpeakTheStartLanguage();

private:
    void startPerspective(const Files& files);
    // Looks the button up by object name in the running window, so it needs a started _run and
    // gives null when there is no such button.
    QToolButton* startButton() const { return _run->window()->findChild<QToolButton*>(QStringLiteral("evaluation")); }

    std::unique_ptr<QTemporaryDir> _dir;
    QString _archive;
    std::unique_ptr<EvaluationPerspectiveTest> _run;
};

// Runs before each test function and each data row. It only fixes the archive's path; the file
// itself is written by startPerspective.
void tst_AdminPerspective::init()
{
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
    _archive = _dir->filePath(QStringLiteral("study.kvox"));
}

void tst_AdminPerspective::cleanup()
{
    // The host releases whatever project the perspective holds last: so does the fixture.
    _run.reset();
    _dir.reset();
    // A window or dialog that outlived the fixture is reported in the test that left it behind.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Writes the files into a new archive, starts a perspective on the resulting project and shows its
// window. The project is checked for null before release() hands it over, and from then on _run is
// responsible for it.
void tst_AdminPerspective::startPerspective(const Files& files)
{
    std::unique_ptr<kvo::KorvoProject> project = create(_archive, files);
    QVERIFY(project);
    _run.reset(new EvaluationPerspectiveTest(project.release()));
    _run->start();
    _run->window()->show();
    QVERIFY(startButton());
}

// The button follows the existence of the results folder and not its content, so the empty folder
// still expects an enabled button. A file without a folder is no case, since adding the file
// creates the folder.
void tst_AdminPerspective::showConfig_deleteButtonFollowsResults_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("withFile");
    QTest::newRow("results") << true << true;
    QTest::newRow("empty results folder") << true << false;
    QTest::newRow("no results folder") << false << false;
}

void tst_AdminPerspective::showConfig_deleteButtonFollowsResults()
{
    QFETCH(bool, folder);
    QFETCH(bool, withFile);
    Files files = {{QStringLiteral("/evaluation.xml"), validEvaluation()}};
    if (withFile)
        files.insert(QStringLiteral("/results/r_anna.csv"), "a");
    startPerspective(files);
    // A file map cannot describe an empty folder, so it is made in the project that is already
    // running. This also shows that the state is read when the dialog opens, not at start.
    if (folder && !withFile)
        QVERIFY(_run->project()->mkpath(EvaluationConstants::RESULTS_PATH));

    QPointer<ConfigDialog> seen;
    // Starts as the opposite of the expected value: with folder true it begins as false. If the
    // callback never meets a ConfigDialog, the comparison below fails instead of passing by luck.
    bool buttonEnabled = !folder;
    {
        ModalCloser closer([&](QWidget* modal) {
            seen = qobject_cast<ConfigDialog*>(modal);
            if (seen)
                buttonEnabled = seen->findChild<QPushButton*>(QStringLiteral("resetResults"))->isEnabled();
            // Outside the type check, so that an unexpected modal widget is closed too and the
            // call below can return.
            modal->close();
        });
        // The slot is called by name and, being in the same thread, runs directly: the next line
        // is reached once the dialog has closed. A name that does not exist makes this return
        // false.
        QVERIFY(QMetaObject::invokeMethod(_run->perspective(), "showConfig"));
        QVERIFY(closer.fired());
    }
    QCOMPARE(buttonEnabled, folder);
    QVERIFY(seen.isNull()); // destroyed when the modal loop returned
}

// Imports an invalid evaluation through the dialog of a perspective that started with a valid one.
// The import itself succeeds, and the reload that follows must disable the start button, both
// while the dialog is open and after it has closed.
void tst_AdminPerspective::showConfig_invalidReplacementDisablesStart()
{
    startPerspective({{QStringLiteral("/evaluation.xml"), validEvaluation()}});
    QVERIFY(startButton()->isEnabled());
    const QString chosen = _dir->filePath(QStringLiteral("broken.xml"));
    QVERIFY(writeLocalFile(chosen, invalidEvaluation()));

    UserDialogs::Script script;
    script.addFileName(chosen);
    bool startEnabledInDialog = true;
    QWidget* dialogParent = nullptr;
    {
        ModalCloser closer([&](QWidget* modal) {
            auto* dialog = qobject_cast<ConfigDialog*>(modal);
            if (dialog) {
                dialogParent = dialog->parentWidget();
                dialog->findChild<QPushButton*>(QStringLiteral("updateXML"))->click();
                // The reload has run while the dialog is still open.
                startEnabledInDialog = startButton()->isEnabled();
            }
            modal->close();
        });
        QVERIFY(QMetaObject::invokeMethod(_run->perspective(), "showConfig"));
        QVERIFY(closer.fired());
    }
    QCOMPARE(dialogParent, _run->window());
    QVERIFY(!startEnabledInDialog);
    QVERIFY(!startButton()->isEnabled());
    QCOMPARE(script.prompts.size(), 1);
    // Opening the archive again reads what reached the disk, not what the running project holds.
    const auto saved = TestStudy::open(_archive);
    QVERIFY(saved);
    QCOMPARE(readProjectFile(saved.get(), EvaluationConstants::EVALUATION_XMLFILE), invalidEvaluation());
}

void tst_AdminPerspective::showAnalysis_opensOnMainWindow()
{
    startPerspective({{QStringLiteral("/evaluation.xml"), validEvaluation()},
                      {QStringLiteral("/results/r_anna.csv"), "a"},
                      {QStringLiteral("/results/r_bob.csv"), "b"}});
    QString count;
    QWidget* dialogParent = nullptr;
    QPointer<AnalyzeDialog> seen;
    {
        ModalCloser closer([&](QWidget* modal) {
            seen = qobject_cast<AnalyzeDialog*>(modal);
            if (seen) {
                dialogParent = seen->parentWidget();
                // The text is copied here because the label is destroyed together with the dialog.
                count = seen->findChild<QLabel*>(QStringLiteral("nb_results_label"))->text();
            }
            modal->close();
        });
        QVERIFY(QMetaObject::invokeMethod(_run->perspective(), "showAnalysis"));
        QVERIFY(closer.fired());
    }
    QCOMPARE(dialogParent, _run->window());
    QCOMPARE(count, QStringLiteral("2"));
    QVERIFY(seen.isNull());
}

// The start frame switches to French; the dialogs take their texts from the catalogue then.
void tst_AdminPerspective::dialogsSpeakTheStartLanguage()
{
    startPerspective({{QStringLiteral("/evaluation.xml"), validEvaluation()},
                      {QStringLiteral("/results/r_anna.csv"), "a"}});
    UserDialogs::Script script; // answers the script list's message
    QStringList configTexts;
    {
        ModalCloser closer([&](QWidget* modal) {
            if (auto* dialog = qobject_cast<ConfigDialog*>(modal)) {
                auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("Configtab"));
                // The order of these texts has to match the expected list below, where the
                // ampersand belongs to the button's text as its shortcut marker.
                configTexts << dialog->windowTitle() << tabs->tabText(0) << tabs->tabText(1) << tabs->tabText(2)
                            << dialog->findChild<QPushButton*>(QStringLiteral("resetResults"))->text();
                dialog->findChild<QPushButton*>(QStringLiteral("listscripts"))->click();
            }
            modal->close();
        });
        QVERIFY(QMetaObject::invokeMethod(_run->perspective(), "showConfig"));
    }
    QCOMPARE(configTexts, QStringList({QStringLiteral("Configuration"), QStringLiteral("Scripts Python"),
                                       QStringLiteral("XML"), QStringLiteral("Résultats"),
                                       QStringLiteral("&Supprimer tous les résultats enregistrés")}));
    QCOMPARE(script.messages.size(), 1);
    QCOMPARE(script.messages[0].title, QStringLiteral("Pas de scrupt Python"));
    QCOMPARE(script.messages[0].text, QStringLiteral("Le projet ne contient pas de script Python"));

    QStringList analyzeTexts;
    {
        ModalCloser closer([&](QWidget* modal) {
            if (auto* dialog = qobject_cast<AnalyzeDialog*>(modal)) {
                analyzeTexts << dialog->windowTitle() << dialog->findChild<QLabel*>(QStringLiteral("label"))->text()
                             << dialog->findChild<QLabel*>(QStringLiteral("label_3"))->text()
                             << dialog->findChild<QPushButton*>(QStringLiteral("getResultsButton"))->text();
                dialog->findChild<QPushButton*>(QStringLiteral("getResultsButton"))->click(); // cancelled
            }
            modal->close();
        });
        QVERIFY(QMetaObject::invokeMethod(_run->perspective(), "showAnalysis"));
    }
    QCOMPARE(analyzeTexts, QStringList({QStringLiteral("Récupérer et analyser les résultats"),
                                        QStringLiteral("Le fichier kvox contient "), QStringLiteral(" résultat(s)."),
                                        QStringLiteral("Récupérer tous les résultats dans une archive zip")}));
    // The configuration part opened no file prompt, so the single entry comes from the export. A
    // cancelled prompt is recorded as well, which gives its caption and filter to check.
    QCOMPARE(script.prompts.size(), 1);
    QCOMPARE(script.prompts[0].caption, QStringLiteral("Sauvegarde des résultats"));
    QCOMPARE(script.prompts[0].filter, QStringLiteral("Fichiers zip (*.zip)"));
}

// Generates a main() that creates the QApplication the widgets need. The .moc file is included
// afterwards because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_AdminPerspective)
#include "tst_adminperspective.moc"
