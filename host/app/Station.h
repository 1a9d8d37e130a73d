#pragma once

// korvo --station: one participant after the other on a lab machine. The station keeps a full
// screen backdrop and starts a new korvo process for every participant; a participant's process
// ends at the end frame's click, then the station starts the next one.
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

class QKeyEvent;
class QLabel;
class QWidget;

namespace kvo {

// Exit status of a participant's process that the experimenter stopped with the quit keys: the
// station then stops too.
constexpr int StationQuitStatus = 3;

// The [station] group of ~/.config/korvo/station.conf ($XDG_CONFIG_HOME/korvo/station.conf).
struct StationSettings {
    static const char* const DefaultQuitKeys; // "Ctrl+Alt+Shift+Q"

    QString study;         // study=: the archive used when the command line names none
    QKeySequence quitKeys; // quitKeys=: the experimenter's key combination, in Qt's portable text

    // Reads the settings file; an unreadable or empty quitKeys falls back to the default, with
    // the reason in *warning.
    static StationSettings load(QString* warning = nullptr);
    static QString fileName();
};

// Sees every key press of the application first; the quit keys emit pressed() and go no
// further, whatever window or dialog has the focus.
class QuitKeyFilter : public QObject {
    Q_OBJECT

public:
    QuitKeyFilter(const QKeySequence& keys, QObject* parent = nullptr);

    static bool matches(const QKeySequence& keys, const QKeyEvent* event);

signals:
    void pressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QKeySequence _keys;
};

class Station : public QObject {
    Q_OBJECT

public:
    enum State {
        Idle,       // not started yet
        Running,    // a participant's process runs
        Restarting, // waiting to start the next one
        Stopped,    // the study cannot run: the backdrop says so until the experimenter quits
        Finished,   // the experimenter quit
    };

    // program: the korvo program; arguments: what each participant's process gets before the
    // study (the perspective); study: the archive.
    Station(const QString& program, const QStringList& arguments, const QString& study,
            const QKeySequence& quitKeys, QObject* parent = nullptr);
    ~Station() override;

    // Shows the backdrop full screen and starts the first participant.
    void start();
    // Ends the running participant's process (as a power cut would) and finishes.
    void stop();

    State state() const { return _state; }
    int participantsStarted() const { return _started; }
    QString message() const;
    QWidget* window() const { return _window; }
    // The delay before the next start after the given number of crashes in a row.
    static int restartDelayMs(int crashesInARow);

signals:
    void participantStarted(int number, qint64 pid);
    void participantFinished(int number);
    void finished(int status);

private:
    void startParticipant();
    void participantEnded(int exitCode, QProcess::ExitStatus exitStatus);
    void processError(QProcess::ProcessError error);
    void showMessage(const QString& text);
    void log(const QString& text) const;
    void finish(int status);

    QString _program;
    QStringList _arguments;
    QString _study;
    QKeySequence _quitKeys;
    State _state = Idle;
    int _started = 0;
    int _crashesInARow = 0;
    QProcess* _process = nullptr;
    QTimer _restartTimer;
    QWidget* _window = nullptr;
    QLabel* _label = nullptr;
    QObject* _closeRefuser = nullptr;
    QuitKeyFilter* _filter = nullptr;
};

// In a participant's process started by a station: the main window shows full screen, refuses
// to close, and the quit keys end the process with StationQuitStatus. The process also ends when
// the station does.
void becomeStationParticipant(QWidget* mainWindow, const QKeySequence& quitKeys);

// Ends the station cleanly (participant's process included) on SIGTERM, SIGINT and SIGHUP.
void stopStationOnTerminationSignals(Station* station);

} // namespace kvo
