// Loaded into korvo as a plug-in library when KORVO_TEST_ROBOT_LOG is set: plays a participant
// through the Evaluation perspective, by the widgets a person would use, and writes what it met
// to the log, one line each: "PID EVENT [DETAILS]".
//   KORVO_TEST_ROBOT_PARTICIPANTS=N  at a start frame after N end frames in the log, press
//                                    KORVO_TEST_ROBOT_QUIT_KEYS instead of starting
//   KORVO_TEST_ROBOT_WRONG_KEYS=K    press K at every start frame first (it must change nothing)
//   KORVO_TEST_ROBOT_CRASH=N         the N-th process to reach a start frame aborts after its
//                                    first answer
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cstdlib>
#include <functional>

namespace {

// Polls the screen and takes at most one step per tick, so it needs to know neither the length nor
// the order of a study. What must outlive a process, the number of start and end frames so far, is
// read back from the log that the processes share.
class Robot : public QObject {
public:
    Robot()
    {
        connect(&_timer, &QTimer::timeout, this, &Robot::poll);
        _timer.start(20);
    }

private:
    static QString pid() { return QString::number(QCoreApplication::applicationPid()); }

    static QStringList logLines()
    {
        QFile file(qEnvironmentVariable("KORVO_TEST_ROBOT_LOG"));
        // A log that cannot be opened, such as one not yet written, counts as empty.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Counts the lines of all processes in the log, not just this one's. In "412 end-frame" field
    // 0 is the PID and field 1 the event.
    static int count(const QString& event)
    {
        int n = 0;
        for (const QString& line : logLines()) {
            if (line.section(QLatin1Char(' '), 1, 1) == event)
                ++n;
        }
        return n;
    }

    static void log(const QString& event, const QString& details = QString())
    {
        // Opened and closed for each line, so the line is in the file before the next step, even
        // if that step ends the process.
        QFile file(qEnvironmentVariable("KORVO_TEST_ROBOT_LOG"));
        if (!file.open(QIODevice::Append))
            std::abort();
        file.write((pid() + QLatin1Char(' ') + event + (details.isEmpty() ? QString() : QLatin1Char(' ') + details)
                    + QLatin1Char('\n'))
                       .toUtf8());
    }

    // Splits the first combination of keys into key and modifiers: "Ctrl+Alt+F12" gives F12 with
    // Ctrl and Alt. The string has to name at least one combination.
    static void press(QWidget* window, const QString& keys)
    {
        const QKeySequence sequence = QKeySequence::fromString(keys, QKeySequence::PortableText);
        const int combination = sequence[0];
        // Through the window system's path, where shortcuts and application filters see it.
        QTest::keyClick(window->windowHandle(), Qt::Key(combination & ~Qt::KeyboardModifierMask),
                        Qt::KeyboardModifiers(combination & Qt::KeyboardModifierMask));
    }

    // Goes by class name through the meta-object, so this library needs no headers of the
    // program's frames. Subclasses match as well. Top-level widgets themselves are not considered,
    // only what they contain.
    static QWidget* visible(const char* className)
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            for (QWidget* w : top->findChildren<QWidget*>()) {
                if (w->inherits(className) && w->isVisible())
                    return w;
            }
        }
        return nullptr;
    }

    static QMainWindow* mainWindow()
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<QMainWindow*>(top); window && window->isVisible())
                return window;
        }
        return nullptr;
    }

    // A click can open a modal dialog, whose event loop must see this robot's timer again: a
    // timer is not fired anew while its own slot runs, so clicks run from a timer of their own.
    void later(const std::function<void()>& action)
    {
        // Holds poll back until the action starts. Otherwise the next tick could queue a second
        // click on a widget that the first one removes.
        _pending = true;
        QTimer::singleShot(0, this, [this, action] {
            // Cleared before the action, since a click that opens a modal dialog returns only when
            // the dialog is closed, and poll is what closes it.
            _pending = false;
            action();
        });
    }

    // The order of the checks matters: a modal dialog blocks the window below it and is handled
    // first, and the start frame comes last, when nothing else is on show.
    void poll()
    {
        if (_pending)
            return;
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* prompt = qobject_cast<QInputDialog*>(modal)) {
            QString cancel;
            if (auto* box = prompt->findChild<QDialogButtonBox*>()) {
                if (QAbstractButton* button = box->button(QDialogButtonBox::Cancel))
                    cancel = button->text();
            }
            // The PID makes the name unique and ties a result to its process: process 412 answers
            // "P412".
            const QString name = QStringLiteral("P") + pid();
            log(QStringLiteral("name"), name + QStringLiteral(" cancel=") + cancel);
            prompt->setTextValue(name);
            prompt->accept();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            log(QStringLiteral("box"), box->windowTitle());
            box->buttons().value(0)->click();
            return;
        }
        // Any other modal dialog is left alone; clicks on the window below would not get through.
        if (modal)
            return;
        QMainWindow* window = mainWindow();
        if (!window)
            return;

        if (QWidget* end = visible("EvaluationFinishedFrame")) {
            // Logged before the click, because later processes count these lines to decide whether
            // to press the quit keys.
            log(QStringLiteral("end-frame"));
            later([end] { QTest::mouseClick(end, Qt::LeftButton); });
            return;
        }
        if (QWidget* intro = visible("TrainingFrame")) {
            later([intro] { QTest::mouseClick(intro, Qt::LeftButton); });
            return;
        }
        // Nothing to click here, so wait for a later tick.
        if (visible("BreakFrame"))
            return;
        auto* apply = window->findChild<QToolButton*>(QStringLiteral("applyButton"));
        if (apply && apply->isVisible()) {
            if (!apply->isEnabled()) {
                // A standard question: choosing an answer enables the button.
                for (QRadioButton* answer : window->findChildren<QRadioButton*>()) {
                    if (answer->isVisible() && answer->isEnabled()) {
                        later([answer] {
                            // Aims near the left edge, at the radio button's indicator: in a wide
                            // widget the middle can lie beyond the part that reacts to clicks.
                            QTest::mouseClick(answer, Qt::LeftButton, Qt::NoModifier, QPoint(8, answer->height() / 2));
                        });
                        break;
                    }
                }
                return;
            }
            // The button is enabled but not yet pressed, so the process dies with its first answer
            // chosen and not applied.
            if (_crash) {
                log(QStringLiteral("crash"));
                std::abort();
            }
            later([apply] { QTest::mouseClick(apply, Qt::LeftButton); });
            return;
        }
        if (!_startFrameSeen) {
            if (QWidget* startFrame = visible("EvaluationStartFrame"))
                atStartFrame(window, startFrame);
        }
    }

    void atStartFrame(QMainWindow* window, QWidget* startFrame)
    {
        _startFrameSeen = true;
        auto* language = startFrame->findChild<QLabel*>(QStringLiteral("label"));
        log(QStringLiteral("start-frame"), QStringLiteral("fullscreen=%1 label=%2")
                                               .arg(window->isFullScreen() ? 1 : 0)
                                               .arg(language ? language->text() : QString()));
        // Includes the line just written, so the first process gets 1 and the second 2.
        const int startFrames = count(QStringLiteral("start-frame"));
        const QString wrongKeys = qEnvironmentVariable("KORVO_TEST_ROBOT_WRONG_KEYS");
        if (!wrongKeys.isEmpty()) {
            // Whether the window withstands this is not judged here; the log line carries the
            // result to the test.
            window->close();
            log(QStringLiteral("after-close"), QStringLiteral("visible=%1").arg(window->isVisible() ? 1 : 0));
            press(window, wrongKeys);
            log(QStringLiteral("after-wrong-keys"));
        }
        bool isNumber = false;
        const int participants = qEnvironmentVariable("KORVO_TEST_ROBOT_PARTICIPANTS").toInt(&isNumber);
        // Without a valid number there is no limit; the 0 that toInt then returns would be reached
        // at once. With 2, the process that finds two end frames in the log presses the quit keys.
        if (isNumber && count(QStringLiteral("end-frame")) >= participants) {
            log(QStringLiteral("quit-keys"));
            press(window, qEnvironmentVariable("KORVO_TEST_ROBOT_QUIT_KEYS"));
            // Written only if the press returns, that is, if the keys did not end the process on
            // the spot.
            log(QStringLiteral("quit-keys-ignored"));
            return;
        }
        // An unset variable gives 0, which never matches because startFrames is at least 1. With
        // 1, the first process crashes and its successor, which counts 2, plays on.
        _crash = qEnvironmentVariable("KORVO_TEST_ROBOT_CRASH").toInt() == startFrames;
        auto* start = startFrame->findChild<QToolButton*>(QStringLiteral("evaluation"));
        if (!start || !start->isEnabled()) {
            log(QStringLiteral("no-start-button"));
            // Ends the process with a code of its own. As _startFrameSeen is already set, poll
            // would not come back to this frame.
            std::exit(97);
        }
        later([start] { QTest::mouseClick(start, Qt::LeftButton); });
    }

    QTimer _timer;
    bool _startFrameSeen = false;
    bool _crash = false;
    bool _pending = false;
};

// Initialised when the library is loaded. The robot itself is created once the event loop runs,
// and lives until the process ends.
const bool started = [] {
    if (qEnvironmentVariableIsSet("KORVO_TEST_ROBOT_LOG"))
        QTimer::singleShot(0, [] { new Robot; });
    return true;
}();

} // namespace
