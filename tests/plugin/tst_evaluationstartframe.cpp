/*
 * Drives the start screen from outside, as a user and its host program would: through its two
 * state setters, its buttons and the language combo box. init() builds a fresh frame under a
 * hidden parent window for each test or data row, and cleanup() destroys both and checks that no
 * top-level widget is left over. The tests find the inner widgets by object name, so those names
 * are part of what is tested. The table-driven tests read their input and expected values from the
 * matching _data() slot.
 */
#include "EvaluationStartFrame.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

class EvaluationStartFrameTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void states_data();
    void states();
    void buttonsReEmit_data();
    void buttonsReEmit();
    void openButtonEmitsOnceWithoutReceiver();
    void startsInFrench();
    void switchesLanguageFromTheComboBox();

private:
    // findChild() searches by type and object name through all descendants and gives null when
    // nothing matches, so a renamed widget must be renamed here too.
    QToolButton* button(const char* name) const { return _frame->findChild<QToolButton*>(name); }
    QWidget* widget(const char* name) const { return _frame->findChild<QWidget*>(name); }
    QLabel* label(const char* name) const { return _frame->findChild<QLabel*>(name); }

    // Owns the window, and through Qt's parent-child deletion the frame as well. _frame is
    // therefore a plain pointer that must not be deleted, and it is valid only between init() and
    // cleanup().
    std::unique_ptr<QWidget> _window;
    EvaluationStartFrame* _frame = nullptr;
};

void EvaluationStartFrameTest::init()
{
    _window.reset(new QWidget);
    _frame = new EvaluationStartFrame(_window.get());
}

void EvaluationStartFrameTest::cleanup()
{
    _window.reset();
    // Catches any window the frame might have created without a parent, which would outlive
    // _window and leak into the next test.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Each step is a setter call: "F1" is noFile(true), "F0" noFile(false), "V1" XMLValid(true),
// "V0" XMLValid(false).
void EvaluationStartFrameTest::states_data()
{
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("startEnabled");
    QTest::addColumn<bool>("configureEnabled");
    QTest::addColumn<bool>("resultsEnabled");
    QTest::addColumn<bool>("invalidLineShown");
    QTest::addColumn<bool>("noProjectShown");

    // The constructed state is one of its own: the buttons are enabled although the no-project
    // label shows, whereas noFile(true) in the next row disables all three.
    QTest::newRow("just constructed") << QStringList() << true << true << true << false << true;
    QTest::newRow("no file") << QStringList{"F1"} << false << false << false << false << true;
    QTest::newRow("file, valid evaluation") << QStringList{"F0", "V1"} << true << true << true << false << false;
    // An invalid evaluation blocks only the start button; configuring it and looking at results
    // stay possible.
    QTest::newRow("file, invalid evaluation") << QStringList{"F0", "V0"} << false << true << true << true << false;
    // The setters never touch each other's widgets.
    QTest::newRow("valid evaluation after no file") << QStringList{"F1", "V1"} << true << false << false << false
                                                    << true;
    // The invalid line stays shown after noFile(true), because only XMLValid() drives it. The
    // start button answers to both setters, as the row above shows: F1 disables it and V1 then
    // enables it again.
    QTest::newRow("invalid, then no file") << QStringList{"F0", "V0", "F1"} << false << false << false << true
                                           << true;
}

void EvaluationStartFrameTest::states()
{
    QFETCH(QStringList, calls);
    for (const QString& call : calls) {
        // The first letter picks the setter and the last character its argument, so "V0" becomes
        // XMLValid(false).
        if (call.startsWith('F'))
            _frame->noFile(call.endsWith('1'));
        else
            _frame->XMLValid(call.endsWith('1'));
    }

    QTEST(button("evaluation")->isEnabled(), "startEnabled");
    QTEST(button("configureButton")->isEnabled(), "configureEnabled");
    QTEST(button("AnalyzeResults")->isEnabled(), "resultsEnabled");
    // isHidden() tells whether the widget itself was hidden. isVisible() would be false for every
    // widget here, since this test does not show the window.
    QTEST(!label("XMLfileinvalidlabel")->isHidden(), "invalidLineShown");
    QTEST(!label("label_nofile")->isHidden(), "noProjectShown");
    QTEST(!widget("open")->isHidden(), "noProjectShown");
}

void EvaluationStartFrameTest::buttonsReEmit_data()
{
    QTest::addColumn<QString>("buttonName");
    // The signal is kept as the string SIGNAL() makes, so that one column can name different
    // signals; QSignalSpy has a constructor that takes that form.
    QTest::addColumn<QByteArray>("signal");

    QTest::newRow("configure") << "configureButton" << QByteArray(SIGNAL(ConfigClicked()));
    QTest::newRow("start") << "evaluation" << QByteArray(SIGNAL(evaluationClicked()));
    QTest::newRow("results") << "AnalyzeResults" << QByteArray(SIGNAL(AnalyzeClicked()));
}

void EvaluationStartFrameTest::buttonsReEmit()
{
    QFETCH(QString, buttonName);
    QFETCH(QByteArray, signal);

    // One spy follows the signal the row expects and four follow all the candidates. A count of 1
    // for the first and a total of 1 for the others together mean that the right signal came once
    // and none of the other three came with it.
    QSignalSpy wanted(_frame, signal.constData());
    QSignalSpy start(_frame, &EvaluationStartFrame::evaluationClicked);
    QSignalSpy configure(_frame, &EvaluationStartFrame::ConfigClicked);
    QSignalSpy results(_frame, &EvaluationStartFrame::AnalyzeClicked);
    QSignalSpy open(_frame, &EvaluationStartFrame::openProject);

    _window->show();
    // The simulated click is placed by window position, so the window must be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    QTest::mouseClick(_frame->findChild<QToolButton*>(buttonName), Qt::LeftButton);

    QCOMPARE(wanted.count(), 1);
    QCOMPARE(start.count() + configure.count() + results.count() + open.count(), 1);
}

void EvaluationStartFrameTest::openButtonEmitsOnceWithoutReceiver()
{
    QSignalSpy open(_frame, &EvaluationStartFrame::openProject);
    auto* box = _frame->findChild<QDialogButtonBox*>("open");
    QVERIFY(box);
    QAbstractButton* openButton = box->button(QDialogButtonBox::Open);
    QVERIFY(openButton);

    // click() on the button needs no shown window. Only the spy listens to the frame here, so the
    // signal must come from the frame's own wiring.
    openButton->click();

    QCOMPARE(open.count(), 1);
    QCOMPARE(open.first().count(), 0);
}

void EvaluationStartFrameTest::startsInFrench()
{
    auto* combo = _frame->findChild<QComboBox*>("languagecombobox");
    QCOMPARE(combo->currentText(), QStringLiteral("Français"));
    QCOMPARE(combo->itemText(1), QStringLiteral("English"));
    // Runs the event loop until the text is there; the plain comparisons that follow rely on this
    // wait.
    QTRY_COMPARE(label("label")->text(), QStringLiteral("Langue de l'interface :"));
    QCOMPARE(_frame->windowTitle(), QStringLiteral("Démarrage"));
    QCOMPARE(label("label_nofile")->text(), QStringLiteral("Pas de projet Korvo ouvert. Veuillez en ouvrir un."));
    QCOMPARE(button("evaluation")->toolTip(),
             QStringLiteral("<html><head/><body><p>Démarrer l'évaluation</p></body></html>"));
    // The toolkit's own catalogue translates the standard button.
    QCOMPARE(_frame->findChild<QDialogButtonBox*>("open")->button(QDialogButtonBox::Open)->text(),
             QStringLiteral("Ouvrir"));
}

void EvaluationStartFrameTest::switchesLanguageFromTheComboBox()
{
    // Puts the frame in a state unlike the constructed one, with the invalid line shown and the
    // no-project label hidden, so that a language switch which reset the widgets would be noticed
    // at the end.
    _frame->noFile(false);
    _frame->XMLValid(false);
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    auto* combo = _frame->findChild<QComboBox*>("languagecombobox");
    QTRY_COMPARE(label("XMLfileinvalidlabel")->text(),
                 QStringLiteral("Fichier XML de l'évaluation non valide. Veuillez le mettre à jour"));

    combo->setFocus();
    // Key_Down moves the selection from index 0 to index 1, the way a user would without opening
    // the list.
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentText(), QStringLiteral("English"));
    QTRY_COMPARE(label("label")->text(), QStringLiteral("Interface language:"));
    QCOMPARE(_frame->windowTitle(), QStringLiteral("Evaluation start"));
    QCOMPARE(label("XMLfileinvalidlabel")->text(), QStringLiteral("Invalid XML Evaluation File. Please Update"));
    QCOMPARE(button("configureButton")->toolTip(),
             QStringLiteral("<html><head/><body><p>Evaluation configuration</p></body></html>"));
    QCOMPARE(button("AnalyzeResults")->toolTip(), QStringLiteral("Get and analyze results"));
    QCOMPARE(_frame->findChild<QDialogButtonBox*>("open")->button(QDialogButtonBox::Open)->text(),
             QStringLiteral("Open"));
    // Icons only, whatever the language.
    QVERIFY(button("configureButton")->text().isEmpty());
    QVERIFY(button("evaluation")->text().isEmpty());
    QVERIFY(button("AnalyzeResults")->text().isEmpty());
    // Visibility and enabled states survive the switch.
    QVERIFY(!label("XMLfileinvalidlabel")->isHidden());
    QVERIFY(label("label_nofile")->isHidden());
    QVERIFY(!button("evaluation")->isEnabled());
    QVERIFY(button("configureButton")->isEnabled());

    // Going back shows that the switch works in both directions and that the language names in the
    // list are not themselves translated.
    QTest::keyClick(combo, Qt::Key_Up);
    QCOMPARE(combo->currentText(), QStringLiteral("Français"));
    QTRY_COMPARE(label("label")->text(), QStringLiteral("Langue de l'interface :"));
    QCOMPARE(combo->itemText(0), QStringLiteral("Français"));
}

QTEST_MAIN(EvaluationStartFrameTest)
#include "tst_evaluationstartframe.moc"
