/*
 * Runs a study for one participant after another, each in a child process started behind a
 * full-screen backdrop. start() leads to startParticipant(), and the way the child ends decides
 * the next step in participantEnded(): status 0 starts the next one, StationQuitStatus finishes
 * the station, status 1 leaves a message on the backdrop, and other endings restart after a
 * growing delay. The child's half is becomeStationParticipant(), tied to the station by an
 * environment variable holding its process id and by the exit status. Termination signals reach
 * stop() through a socket pair and the event loop.
 */
#include "Station.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTextStream>
#include <QVBoxLayout>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvo {

const char* const StationSettings::DefaultQuitKeys = "Ctrl+Alt+Shift+Q";

namespace {

// Reached at the sixth crash in a row, where doubling would give 32000 ms.
constexpr int MaxRestartDelayMs = 30000;
// Put into the child's environment by startParticipant() and compared with the parent process id
// in becomeStationParticipant().
const char* const StationPidVariable = "KORVO_STATION_PID";

// Refuses every close request (window manager, Alt+F4) while installed.
class CloseRefuser : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            // Both steps count: ignore() marks the close as refused, and returning true keeps the
            // event from the window's own closeEvent().
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The signal handler writes to [1] and the notifier reads from [0]. Global because a signal
// handler gets no context pointer.
int terminationPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls are not allowed. It therefore writes one byte with
// write(), which is async-signal-safe, and leaves the work to the event loop.
void onTerminationSignal(int)
{
    const char byte = 1;
    // Nothing to do when the pipe is full: a stop is already pending.
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe[1], &byte, 1);
}

} // namespace

QString StationSettings::fileName()
{
    // GenericConfigLocation does not depend on the application's name, so the path stays the same
    // whatever name the program sets.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/korvo/station.conf");
}

StationSettings StationSettings::load(QString* warning)
{
    QSettings file(fileName(), QSettings::IniFormat);
    StationSettings settings;
    // A missing file or key gives an empty study, which is left to the caller to handle.
    settings.study = file.value(QStringLiteral("station/study")).toString();
    const QString keys = file.value(QStringLiteral("station/quitKeys")).toString().trimmed();
    settings.quitKeys = QKeySequence::fromString(keys, QKeySequence::PortableText);
    // One combination, all of it understood: "Ctrl+Alt+Foo" would otherwise end as Ctrl+Alt.
    const bool usable = settings.quitKeys.count() == 1 && settings.quitKeys[0] != Qt::Key_unknown
        && settings.quitKeys.toString(QKeySequence::PortableText).compare(keys, Qt::CaseInsensitive) == 0;
    // A missing or empty quitKeys takes the default silently; a text that was given but refused
    // also fills the warning. "ctrl+q" passes because case is ignored, while "Ctrl+K, Ctrl+X"
    // holds two combinations and is refused.
    if (!usable) {
        if (!keys.isEmpty() && warning)
            *warning = QStringLiteral("%1: quitKeys=%2 is not one key combination; using %3")
                           .arg(fileName(), keys, QString::fromLatin1(DefaultQuitKeys));
        settings.quitKeys = QKeySequence::fromString(QString::fromLatin1(DefaultQuitKeys), QKeySequence::PortableText);
    }
    return settings;
}

QuitKeyFilter::QuitKeyFilter(const QKeySequence& keys, QObject* parent)
    : QObject(parent)
    , _keys(keys)
{
}

bool QuitKeyFilter::matches(const QKeySequence& keys, const QKeyEvent* event)
{
    // Without keys there is nothing to match, so an empty sequence can't stop the program by
    // accident.
    if (keys.isEmpty())
        return false;
    // Drops modifier bits such as the one Qt sets for the numeric keypad, which would make the
    // comparison below fail.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Qt stores a combination as key and modifier bits in one number: Ctrl+Alt+Shift+Q is
    // 0x0E000000 | 0x51 = 0x0E000051.
    return (int(event->key()) | int(modifiers)) == keys[0];
}

bool QuitKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    // Shortcut overrides come first when a text field has the focus; both are swallowed.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
        && matches(_keys, static_cast<QKeyEvent*>(event))) {
        // One stroke can arrive as both event types; emitting for the key press alone gives one
        // pressed() for it.
        if (event->type() == QEvent::KeyPress)
            emit pressed();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

Station::Station(const QString& program, const QStringList& arguments, const QString& study,
                 const QKeySequence& quitKeys, QObject* parent)
    : QObject(parent)
    , _program(program)
    , _arguments(arguments)
    , _study(study)
    , _quitKeys(quitKeys)
{
    // One timeout starts one participant; the next start is armed again by participantEnded().
    _restartTimer.setSingleShot(true);
    connect(&_restartTimer, &QTimer::timeout, this, &Station::startParticipant);

    _window = new QWidget;
    _window->setWindowTitle(QStringLiteral("Korvo Evaluation station"));
    _window->setObjectName(QStringLiteral("stationWindow"));
    _window->setStyleSheet(QStringLiteral("#stationWindow { background-color: black; } "
                                          "QLabel { color: white; font-size: 20pt; }"));
    _window->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(_window);
    _label = new QLabel(_window);
    _label->setObjectName(QStringLiteral("stationMessage"));
    _label->setAlignment(Qt::AlignCenter);
    _label->setWordWrap(true);
    layout->addWidget(_label);
    // Kept in a member because finish() must remove it before it can close the window.
    _closeRefuser = new CloseRefuser(_window);
    _window->installEventFilter(_closeRefuser);

    // Watches this process's events only. A participant's window belongs to another process, which
    // installs its own filter in becomeStationParticipant().
    _filter = new QuitKeyFilter(_quitKeys, this);
    connect(_filter, &QuitKeyFilter::pressed, this, [this] {
        log(QStringLiteral("the experimenter's keys stop the station"));
        stop();
    });
    qApp->installEventFilter(_filter);
}

Station::~Station()
{
    qApp->removeEventFilter(_filter);
    if (_process) {
        // Disconnected first, so that the killed process's finished() does not reach
        // participantEnded() on a station being destroyed.
        _process->disconnect(this);
        _process->kill();
        _process->waitForFinished(5000);
        delete _process;
    }
    delete _window;
}

QString Station::message() const
{
    return _label->text();
}

int Station::restartDelayMs(int crashesInARow)
{
    if (crashesInARow <= 0)
        return 0;
    // 1 s, 2 s, 4 s, ... : a program that crashes at once does not spin.
    const int doublings = std::min(crashesInARow - 1, 15);
    // Gives 1000 ms for the first crash, 8000 for the fourth and 30000 from the sixth on. The
    // limit of 15 doublings keeps the shift within an int (32768000) however long the row gets.
    return std::min(1000 << doublings, MaxRestartDelayMs);
}

void Station::start()
{
    // A second call would otherwise start another participant beside the running one.
    if (_state != Idle)
        return;
    // Not the quit keys: others than the experimenter may read the log.
    log(QStringLiteral("running %1").arg(_study));
    _window->showFullScreen();
    startParticipant();
}

// Works from every state but Finished, also with no process running. It blocks the event loop
// while waiting, up to about ten seconds if the process ignores the request to end.
void Station::stop()
{
    if (_state == Finished)
        return;
    // A restart still pending would start a new participant after the station has finished.
    _restartTimer.stop();
    if (_process) {
        // waitForFinished() emits finished(); participantEnded() would then count this ending as a
        // crash, clear _process under this code and plan a restart.
        _process->disconnect(this);
        _process->terminate();
        if (!_process->waitForFinished(5000)) {
            _process->kill();
            _process->waitForFinished(5000);
        }
        delete _process;
        _process = nullptr;
    }
    finish(0);
}

void Station::startParticipant()
{
    showMessage(QStringLiteral("Please wait: the study starts."));
    _process = new QProcess(this);
    _process->setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(StationPidVariable), QString::number(QCoreApplication::applicationPid()));
    _process->setProcessEnvironment(environment);
    connect(_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, &Station::participantEnded);
    connect(_process, &QProcess::errorOccurred, this, &Station::processError);
    // Counts starts, not completed runs: a start after a crash takes a new number too.
    ++_started;
    _state = Running;
    // The child gets the quit keys in the portable text form that load() also uses, then the extra
    // arguments, and the study last.
    _process->start(_program,
                    QStringList{QStringLiteral("--station-participant"), _quitKeys.toString(QKeySequence::PortableText)}
                        + _arguments + QStringList{_study});
    if (_process->state() == QProcess::NotRunning)
        return; // processError has stopped the station
    const qint64 pid = _process->processId();
    log(QStringLiteral("participant %1 started (process %2)").arg(_started).arg(pid));
    emit participantStarted(_started, pid);
}

void Station::processError(QProcess::ProcessError error)
{
    // A failed start gives no finished() signal, so it is handled here. A crash reports an error
    // too, but it also sends finished(), and participantEnded() deals with it.
    if (error != QProcess::FailedToStart || !_process)
        return;
    const QString reason = _process->errorString();
    // This slot runs inside a signal of the process object, so deletion has to wait for the event
    // loop.
    _process->deleteLater();
    _process = nullptr;
    // No restart is armed: the message stays until stop() is called, by the quit keys for
    // instance.
    _state = Stopped;
    log(QStringLiteral("cannot start %1: %2").arg(_program, reason));
    showMessage(QStringLiteral("The study cannot run: the program does not start.\nExperimenter: see the station's log."));
}

void Station::participantEnded(int exitCode, QProcess::ExitStatus exitStatus)
{
    _process->deleteLater();
    _process = nullptr;
    const int number = _started;
    if (exitStatus == QProcess::NormalExit && exitCode == 0) {
        // A clean end breaks the row, so the next crash waits one second again.
        _crashesInARow = 0;
        log(QStringLiteral("participant %1 finished").arg(number));
        emit participantFinished(number);
        _state = Restarting;
        // Even a zero delay goes through the event loop, so the next process is not started from
        // inside this one's finished() signal.
        _restartTimer.start(0);
        return;
    }
    if (exitStatus == QProcess::NormalExit && exitCode == StationQuitStatus) {
        log(QStringLiteral("the experimenter's keys stopped participant %1's program").arg(number));
        finish(0);
        return;
    }
    if (exitStatus == QProcess::NormalExit && exitCode == 1) {
        // The program has shown why (a study that cannot be opened or run): every new start
        // would end the same way.
        _state = Stopped;
        log(QStringLiteral("participant %1's program ended with status 1 (a problem with the study); "
                           "not starting again").arg(number));
        showMessage(QStringLiteral("The study cannot run.\nExperimenter: check it with kvox check, see the station's log."));
        return;
    }
    // Reached by crashes and by statuses other than 0, 1 and StationQuitStatus. The third in a row
    // gives a delay of 4000 ms, logged as 4 s.
    ++_crashesInARow;
    const int delay = restartDelayMs(_crashesInARow);
    log(QStringLiteral("participant %1's program stopped unexpectedly (%2); starting again in %3 s")
            .arg(number)
            .arg(exitStatus == QProcess::CrashExit ? QStringLiteral("crashed")
                                                   : QStringLiteral("status %1").arg(exitCode))
            .arg(delay / 1000.0));
    showMessage(QStringLiteral("The program stopped unexpectedly. It starts again."));
    _state = Restarting;
    _restartTimer.start(delay);
}

void Station::showMessage(const QString& text)
{
    _label->setText(text);
}

void Station::log(const QString& text) const
{
    QTextStream err(stderr);
    err << "korvo station: " << text << Qt::endl;
}

void Station::finish(int status)
{
    _state = Finished;
    // With the filter still in place, the close() below would be refused like any other.
    _window->removeEventFilter(_closeRefuser);
    _window->close();
    // Sent last, with the state already Finished, so a receiver that calls stop() returns at once.
    emit finished(status);
}

void becomeStationParticipant(QWidget* mainWindow, const QKeySequence& quitKeys)
{
    // The process goes with its station (a station stopped or killed takes its participant
    // along, rather than leaving it behind a new one).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a station that ends after the prctl() call. If it ended
    // earlier, this process already has another parent, and the mismatch makes it quit. Without a
    // numeric variable the check is skipped.
    bool isNumber = false;
    const qint64 station = qEnvironmentVariable(StationPidVariable).toLongLong(&isNumber);
    if (isNumber && ::getppid() != station)
        std::exit(StationQuitStatus);

    mainWindow->installEventFilter(new CloseRefuser(mainWindow));
    auto* filter = new QuitKeyFilter(quitKeys, mainWindow);
    QObject::connect(filter, &QuitKeyFilter::pressed, [] {
        std::fprintf(stderr, "korvo: the experimenter's keys stop the station\n");
        std::fflush(stderr);
        // Leaves the process directly, since closing the main window is refused. The station
        // recognises the status in participantEnded() and finishes.
        std::exit(StationQuitStatus);
    });
    qApp->installEventFilter(filter);
}

void stopStationOnTerminationSignals(Station* station)
{
    // On failure no handlers are installed, and the signals keep the action they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, terminationPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, station);
    QObject::connect(notifier, &QSocketNotifier::activated, station, [station, notifier] {
        // One signal is enough to stop; more bytes in the pipe must not call stop() again.
        notifier->setEnabled(false);
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(terminationPipe[0], &byte, 1);
        station->stop();
    });
    // Installed after the pipe and the notifier exist, so the handler has a valid descriptor to
    // write to.
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Lets system calls interrupted by the signal resume where the system supports it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace kvo
