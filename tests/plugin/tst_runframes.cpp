/*
 * Drives the frames shown between the questions of a run: the click-to-start and finished frames,
 * the break countdown and the time-out notice. Clicks are simulated on exposed windows and
 * observed through signal spies. Most countdown tests send timer events by hand through tick, so
 * they run without waiting; two tests let real timers fire and read their intervals from the event
 * dispatcher. Labels are looked up by object name, so renaming one in a form breaks the test that
 * uses it.
 */
#include "BreakFrame.h"
#include "EvaluationFinishedFrame.h"
#include "TimeOutWidget.h"
#include "TrainingFrame.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimerEvent>

class RunFramesTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test and fails it if a top-level widget is still alive, so frames are kept
    // on the stack or in a scoped pointer.
    void cleanup();

    void clickableFrame_anyReleaseClicks_data();
    void clickableFrame_anyReleaseClicks();
    void clickableFrame_pressAloneDoesNotClick();

    void trainingFrame_showEvaluation_data();
    void trainingFrame_showEvaluation();

    void breakFrame_countdown_data();
    void breakFrame_countdown();
    void breakFrame_reusedStartsAgain();
    void breakFrame_zeroEndsAtFirstTick();
    void breakFrame_showStartsOneSecondTicks();

    void timeOutWidget_emitsOnceAfterTwoSeconds();

private:
    // Delivers one timer event directly, with no event loop involved. Its id 0 belongs to no
    // running timer, so these tests rely on the frame counting a tick without matching the id.
    static void tick(BreakFrame* frame)
    {
        QTimerEvent event(0);
        QCoreApplication::sendEvent(frame, &event);
    }
    // Lists just the timers that the object started itself with startTimer; a QTimer child is
    // registered under its own address and would not appear here.
    static QList<int> timerIntervals(QObject* object)
    {
        QList<int> intervals;
        for (const auto& info : QAbstractEventDispatcher::instance()->registeredTimers(object))
            intervals << info.interval;
        return intervals;
    }
    // Reads the Active group explicitly, so the result does not depend on whether the window has
    // the focus.
    static QColor textColour(const QLabel* label)
    {
        return label->palette().color(QPalette::Active, QPalette::WindowText);
    }
};

void RunFramesTest::cleanup()
{
    QCOMPARE(QApplication::topLevelWidgets().size(), 0);
}

// An empty target means the frame itself; otherwise it is the object name of a label inside it.
// The button is stored as int and cast back for the click.
void RunFramesTest::clickableFrame_anyReleaseClicks_data()
{
    QTest::addColumn<bool>("endFrame");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("button");

    QTest::newRow("intro, frame, left") << false << QString() << int(Qt::LeftButton);
    QTest::newRow("intro, frame, right") << false << QString() << int(Qt::RightButton);
    QTest::newRow("intro, label, right") << false << QStringLiteral("label_2") << int(Qt::RightButton);
    QTest::newRow("intro, big label, middle") << false << QStringLiteral("training") << int(Qt::MiddleButton);
    QTest::newRow("end, frame, left") << true << QString() << int(Qt::LeftButton);
    QTest::newRow("end, label, right") << true << QStringLiteral("label") << int(Qt::RightButton);
}

void RunFramesTest::clickableFrame_anyReleaseClicks()
{
    QFETCH(bool, endFrame);
    QFETCH(QString, target);
    QFETCH(int, button);

    QScopedPointer<ClickableFrame> frame;
    if (endFrame)
        frame.reset(new EvaluationFinishedFrame);
    else
        frame.reset(new TrainingFrame);
    frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(frame.data()));

    QWidget* widget = frame.data();
    if (!target.isEmpty()) {
        // A click on a child label has to reach the frame as well, which works as long as the
        // label leaves mouse events unhandled and Qt passes them on to the parent.
        widget = frame->findChild<QLabel*>(target);
        QVERIFY(widget);
    }
    QSignalSpy clicked(frame.data(), &ClickableFrame::clicked);
    QTest::mouseClick(widget, Qt::MouseButton(button));
    // Exactly one, so a click that travels from label to frame must not be reported twice.
    QCOMPARE(clicked.count(), 1);
}

void RunFramesTest::clickableFrame_pressAloneDoesNotClick()
{
    TrainingFrame frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QSignalSpy clicked(&frame, &ClickableFrame::clicked);
    QTest::mousePress(&frame, Qt::LeftButton);
    QCOMPARE(clicked.count(), 0);
    QTest::mouseRelease(&frame, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
}

void RunFramesTest::trainingFrame_showEvaluation_data()
{
    QTest::addColumn<bool>("evaluation");
    QTest::addColumn<QString>("heading");
    QTest::newRow("before the training") << false << QStringLiteral("Training questions");
    QTest::newRow("before the evaluation") << true << QStringLiteral("Evaluation");
}

void RunFramesTest::trainingFrame_showEvaluation()
{
    QFETCH(bool, evaluation);
    QFETCH(QString, heading);

    TrainingFrame frame;
    frame.show();
    // Called twice so that the second call has to undo the first.
    frame.showEvaluation(!evaluation);
    frame.showEvaluation(evaluation);

    QStringList shown;
    for (QLabel* label : frame.findChildren<QLabel*>()) {
        // isVisible also requires a visible parent, which is why the frame is shown before the
        // labels are collected.
        if (label->isVisible())
            shown << label->text();
    }
    // Both lists are sorted because only the set of visible texts matters, not the order in which
    // findChildren returns the labels.
    shown.sort();
    QStringList expected{heading, QStringLiteral("Click to start")};
    expected.sort();
    QCOMPARE(shown, expected);
}

// Texts and colours hold one entry per tick. From 10 downwards even numbers are black and odd ones
// orange; above 10 the colour is untouched, so the 13 s row begins with two invalid colours, for
// 12 and 11.
void RunFramesTest::breakFrame_countdown_data()
{
    const QColor orange(255, 127, 0);
    const QColor black(Qt::black);

    QTest::addColumn<unsigned int>("breakTime");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<QColor>>("colours"); // invalid: the label's colour is left alone

    QTest::newRow("5 s") << 5u << QStringList{"4", "3", "2", "1", "0"}
                         << QList<QColor>{black, orange, black, orange, black};
    QTest::newRow("13 s") << 13u << QStringList{"12", "11", "10", "9", "8", "7", "6", "5", "4", "3", "2", "1", "0"}
                          << QList<QColor>{QColor(), QColor(), black, orange, black, orange, black,
                                           orange, black, orange, black, orange, black};
    QTest::newRow("1 s") << 1u << QStringList{"0"} << QList<QColor>{black};
}

void RunFramesTest::breakFrame_countdown()
{
    QFETCH(unsigned int, breakTime);
    QFETCH(QStringList, texts);
    QFETCH(QList<QColor>, colours);

    BreakFrame frame;
    auto* label = frame.findChild<QLabel*>(QStringLiteral("breakTime"));
    QVERIFY(label);
    // A colour no tick would set, so that "left alone" can be seen.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    label->setPalette(palette);

    frame.setBreakTime(breakTime);
    // The full time is shown before any tick; the first tick then shows one less.
    QCOMPARE(label->text(), QString::number(breakTime));

    QSignalSpy finished(&frame, &BreakFrame::BreakFinished);
    for (int i = 0; i < texts.size(); ++i) {
        // Checked before each tick, the last included, so the signal may come only with the tick
        // that reaches 0.
        QCOMPARE(finished.count(), 0);
        tick(&frame);
        QCOMPARE(label->text(), texts.at(i));
        QCOMPARE(textColour(label), colours.at(i).isValid() ? colours.at(i) : QColor(Qt::blue));
    }
    QCOMPARE(finished.count(), 1);
}

// The first run goes 2, 1, 0 and finishes. Setting 3 must restart the same frame: two ticks bring
// it to 1 with no new signal, and the third raises the count to 2.
void RunFramesTest::breakFrame_reusedStartsAgain()
{
    BreakFrame frame;
    auto* label = frame.findChild<QLabel*>(QStringLiteral("breakTime"));
    QSignalSpy finished(&frame, &BreakFrame::BreakFinished);

    frame.setBreakTime(2);
    tick(&frame);
    tick(&frame);
    QCOMPARE(finished.count(), 1);

    frame.setBreakTime(3);
    QCOMPARE(label->text(), QStringLiteral("3"));
    tick(&frame);
    tick(&frame);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(label->text(), QStringLiteral("1"));
    tick(&frame);
    QCOMPARE(finished.count(), 2);
}

// The break time is unsigned, so counting down from 0 without a check would wrap to a huge number.
// The break has to end at once, with the label still at 0.
void RunFramesTest::breakFrame_zeroEndsAtFirstTick()
{
    BreakFrame frame;
    auto* label = frame.findChild<QLabel*>(QStringLiteral("breakTime"));
    QSignalSpy finished(&frame, &BreakFrame::BreakFinished);
    frame.setBreakTime(0);
    tick(&frame);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(label->text(), QStringLiteral("0"));
}

void RunFramesTest::breakFrame_showStartsOneSecondTicks()
{
    BreakFrame frame;
    QSignalSpy finished(&frame, &BreakFrame::BreakFinished);
    frame.setBreakTime(1);
    frame.show();
    QCOMPARE(timerIntervals(&frame), QList<int>{1000});
    // Waits up to three seconds for a one-second break, which leaves room for a slow machine.
    QVERIFY(finished.wait(3000));
    // The timer has to be stopped once the break is over, or a hidden frame would go on ticking.
    QCOMPARE(timerIntervals(&frame), QList<int>());

    // Shown again for the next break: a fresh countdown, and only one at a time.
    frame.hide();
    frame.setBreakTime(1);
    frame.show();
    // Hiding and showing in mid-break must not leave two timers behind, which would count down at
    // double speed; the single 1000 below shows that one remains.
    frame.hide();
    frame.show();
    QCOMPARE(timerIntervals(&frame), QList<int>{1000});
    QVERIFY(finished.wait(3000));
    QCOMPARE(finished.count(), 2);
}

void RunFramesTest::timeOutWidget_emitsOnceAfterTwoSeconds()
{
    TimeOutWidget widget;
    auto* label = widget.findChild<QLabel*>(QStringLiteral("label"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("TIMEOUT"));

    QSignalSpy timeout(&widget, &TimeOutWidget::timeout);
    // No timer may run before the widget is shown, as the two seconds count from its appearance.
    QVERIFY(timerIntervals(&widget).isEmpty());
    widget.show();
    QCOMPARE(timerIntervals(&widget), QList<int>{2000});
    QVERIFY(timeout.wait(5000));
    QCOMPARE(timeout.count(), 1);
    // An empty list after the signal shows that the timer does not repeat, so no second timeout
    // can follow from it.
    QVERIFY(timerIntervals(&widget).isEmpty());

    // Shown again (the scene re-showing it): the two seconds are not started again.
    widget.hide();
    widget.show();
    QVERIFY(timerIntervals(&widget).isEmpty());
}

QTEST_MAIN(RunFramesTest)
#include "tst_runframes.moc"
