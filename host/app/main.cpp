// korvo: loads the plug-in libraries, opens an archive and runs a perspective on it.
#include "KorvoProject.h"
#include "Perspective.h"
#include "Plugin.h"
#include "PluginLister.h"
#include "PluginLoader.h"
#include "PluginProgress.h"
#include "Station.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Writes one line to standard error under the program's name. The stream is made anew for each
// message and flushed by Qt::endl, so nothing stays buffered if the program ends right afterwards.
void report(const QString& message)
{
    QTextStream err(stderr);
    err << "korvo: " << message << Qt::endl;
}

// A start that fails: on standard error, and in a box when there is a screen to show it on (a
// program started from a desktop has no terminal to read).
void refuseStart(const QString& message)
{
    // Printed before the box, which blocks until somebody dismisses it.
    report(message);
    const QString platform = QGuiApplication::platformName();
    // The cast gives null for the plain QCoreApplication that main creates for --help and
    // --version, which cannot show widgets. On the offscreen and minimal platforms nobody could
    // dismiss a modal box, and the program would hang in it.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) && platform != QLatin1String("offscreen")
        && platform != QLatin1String("minimal"))
        QMessageBox::critical(nullptr, QStringLiteral("Korvo"), message.left(1).toUpper() + message.mid(1));
}

QStringList names(const std::vector<std::string>& list)
{
    QStringList result;
    for (const std::string& name : list)
        result << QString::fromStdString(name);
    return result;
}

// The window closes only when the perspective agrees.
class CloseGuard : public QObject {
public:
    // The guard keeps a bare pointer, so main takes the filter off the window before it deletes
    // the perspective.
    explicit CloseGuard(kvo::Perspective* perspective)
        : _perspective(perspective)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // terminated() is asked again at each attempt to close. Ignoring the event tells Qt that
        // the close was refused, and returning true keeps the event from reaching the window at
        // all.
        if (event->type() == QEvent::Close && !_perspective->terminated()) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    kvo::Perspective* _perspective;
};

// SIGTERM, SIGHUP and SIGINT end the program the orderly way, without asking: the event loop
// stops, the perspective and the project are deleted (the working folder with them), and
// qApp's property "korvoInterruption" names the signal for whoever records the interruption
// when the application is about to quit. A second signal ends the program at once, as it did
// before (a script stuck in C code keeps the event loop from running).
int g_signalPipe[2] = {-1, -1};
// The number of the first signal, never reset, so that any later one of the three counts as the
// second. volatile sig_atomic_t is the type a handler may write while the main program is
// interrupted.
volatile sig_atomic_t g_signalled = 0;
// Stays 0 until the notifier in endOnSignals has run, then holds 128 plus the signal number: 143
// for SIGTERM (15). main reads it after start() to learn whether a signal came meanwhile.
int g_exitStatus = 0; // once a signal was handled

// Runs in signal context, where only async-signal-safe calls are allowed: signal, raise and write
// are, while Qt calls and memory allocation are not. The real work is left to the notifier in
// endOnSignals.
void onSignal(int number)
{
    // The signal is blocked while its own handler runs, so the raised one is delivered on return
    // and then meets the default action, which ends the process.
    if (g_signalled) {
        ::signal(number, SIG_DFL);
        ::raise(number);
        return;
    }
    g_signalled = number;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// Turns signals into ordinary events: onSignal writes the number into a pipe, and the notifier
// reads it in the event loop, where Qt may be used freely. It acts only while an event loop runs.
void endOnSignals(QCoreApplication* app)
{
    // Without a pipe no handler is installed, and the signals keep their default action.
    // Non-blocking, so that the handler can never get stuck in write; close-on-exec, so that
    // started programs do not inherit the pipe.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app] {
        char byte = 0;
        // The byte has to be taken out: the notifier fires again for as long as the pipe is
        // readable.
        if (::read(g_signalPipe[0], &byte, 1) != 1)
            return;
        const int number = byte;
        // Gives the name without its prefix, "TERM" for 15, or null for a number it does not know,
        // which becomes "SIG?".
        const char* abbreviation = sigabbrev_np(number);
        const QString name = QStringLiteral("SIG") + QString::fromLatin1(abbreviation ? abbreviation : "?");
        // Set before exit(), because whoever listens for the application's quitting reads it at
        // that moment.
        app->setProperty("korvoInterruption", name);
        report(QStringLiteral("ending on %1").arg(name));
        g_exitStatus = 128 + number;
        app->exit(g_exitStatus);
    });
    // Handlers come last, when the pipe and its reader exist; an earlier signal would be written
    // to descriptor -1 and be lost.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets interrupted system calls resume instead of failing with EINTR in code that does not
    // expect it.
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(number, &action, nullptr);
}

// Looks at the raw arguments because the answer decides which application object is created, and
// the command-line parser can only process them once that object exists.
bool asksOnlyForText(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-h", "--help", "--help-all", "-v", "--version"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

// Reads the registry that PluginLoader::loadFolders has filled, so main calls it after loading.
int listPlugins()
{
    kvo::PluginLister* lister = kvo::PluginLister::instance();
    QTextStream out(stdout);
    std::vector<std::pair<std::string, std::string>> plugins; // category, name
    for (const std::string& name : lister->availablePlugins())
        plugins.emplace_back(lister->pluginCategory(name), name);
    // Pairs compare by their first member, then by the second: plug-ins come out grouped by
    // category and by name within it.
    std::sort(plugins.begin(), plugins.end());
    for (const auto& plugin : plugins)
        out << QString::fromStdString(plugin.first).leftJustified(12) << ' ' << QString::fromStdString(plugin.second)
            << '\n';
    return 0;
}

// Runs no perspective in this process: the Station gets this program's path, the arguments to pass
// on, the study and the quit keys, and the event loop runs until it reports that it has finished.
// main calls it before any plug-in is loaded.
int runStation(const QCommandLineParser& parser, const QCommandLineOption& perspectiveOption,
               const QStringList& positional)
{
    QString warning;
    const kvo::StationSettings settings = kvo::StationSettings::load(&warning);
    if (!warning.isEmpty())
        report(warning);
    // A study on the command line wins over the one in the settings.
    const QString study = positional.isEmpty() ? settings.study : positional.first();
    if (study.isEmpty()) {
        report(QStringLiteral("--station needs a study: korvo --station STUDY.kvox, or study= under [station] in %1")
                   .arg(kvo::StationSettings::fileName()));
        return 1;
    }
    const QFileInfo file(study);
    if (!file.isFile()) {
        report(QStringLiteral("cannot open %1: no such file").arg(study));
        return 1;
    }
    QStringList arguments;
    // Passed on only when given explicitly; value() alone would also return the default.
    if (parser.isSet(perspectiveOption))
        arguments << QStringLiteral("--perspective") << parser.value(perspectiveOption);
    kvo::Station station(QCoreApplication::applicationFilePath(), arguments, file.absoluteFilePath(), settings.quitKeys);
    // finished may be emitted inside start(), when there is no event loop for exit() to stop. The
    // code is therefore kept here, and the state is checked before exec(), which would otherwise
    // wait for a signal that has already been sent.
    int status = 0;
    QObject::connect(&station, &kvo::Station::finished, [&status](int code) {
        status = code;
        QCoreApplication::exit(code);
    });
    kvo::stopStationOnTerminationSignals(&station);
    station.start();
    if (station.state() != kvo::Station::Finished)
        QCoreApplication::exec();
    return status;
}

} // namespace

// Control runs through the options, the station branch, the plug-ins, the project, the perspective
// and its start, the event loop and the teardown. Project, window and perspective are bare
// pointers owned here, so every early return deletes those that exist by then. The application
// object is destroyed last, after all widgets.
int main(int argc, char** argv)
{
    // --help and --version need no display.
    std::unique_ptr<QCoreApplication> app(asksOnlyForText(argc, argv) ? new QCoreApplication(argc, argv)
                                                                       : new QApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("korvo"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kvo::KORVO_RELEASE));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs a perspective of the Korvo graph-visualisation framework "
                                                    "on a project archive (.kvox)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption perspectiveOption({QStringLiteral("p"), QStringLiteral("perspective")},
                                               QStringLiteral("Perspective to run (default: Evaluation)."),
                                               QStringLiteral("NAME"), QStringLiteral("Evaluation"));
    const QCommandLineOption listOption(QStringLiteral("list-plugins"),
                                        QStringLiteral("List the plug-ins found in the plug-in folders, then exit."));
    const QCommandLineOption stationOption(
        QStringLiteral("station"),
        QStringLiteral("Run the study full screen for one participant after the other, until the experimenter's "
                       "keys (quitKeys= in ~/.config/korvo/station.conf, default %1) stop it.")
            .arg(QString::fromLatin1(kvo::StationSettings::DefaultQuitKeys)));
    const QCommandLineOption replayOption(
        QStringLiteral("replay"),
        QStringLiteral("Play back a participant's run from its interaction log: korvo --replay STUDY.kvox NAME. "
                       "Reads only."));
    // What a station gives each participant's process: the quit keys.
    QCommandLineOption participantOption(QStringLiteral("station-participant"), QString(), QStringLiteral("KEYS"));
    participantOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(perspectiveOption);
    parser.addOption(listOption);
    parser.addOption(stationOption);
    parser.addOption(replayOption);
    parser.addOption(participantOption);
    parser.addPositionalArgument(QStringLiteral("archive"), QStringLiteral("Project archive to open (.kvox)."),
                                 QStringLiteral("[ARCHIVE.kvox]"));
    // Does not return for --help, --version or an option it does not know: it prints its text and
    // exits the process.
    parser.process(*app);
    // Read by perspectives that hide what only the experimenter may use.
    if (parser.isSet(participantOption))
        app->setProperty("korvoStationParticipant", true);

    QStringList positional = parser.positionalArguments();
    QStringList perspectiveArguments;
    if (parser.isSet(replayOption)) {
        if (positional.size() != 2) {
            report(QStringLiteral("--replay needs a study and a participant: korvo --replay STUDY.kvox NAME"));
            return 1;
        }
        // For "--replay STUDY.kvox NAME" this leaves the study as the only positional argument and
        // hands NAME to the perspective, so the check for one archive below holds for replays too.
        perspectiveArguments << positional.takeLast();
    }
    if (positional.size() > 1) {
        refuseStart(QStringLiteral("one archive at most, %1 given (see korvo --help)").arg(positional.size()));
        return 1;
    }
    if (parser.isSet(stationOption))
        return runStation(parser, perspectiveOption, positional);

    QStringList errors;
    kvo::PluginLoader::loadFolders(kvo::PluginLoader::pluginFolders(QCoreApplication::applicationDirPath()), &errors);
    // A library that fails to load is reported but does not stop the start; the perspective asked
    // for may come from another one.
    for (const QString& error : qAsConst(errors))
        report(error);

    if (parser.isSet(listOption))
        return listPlugins();

    kvo::PluginLister* lister = kvo::PluginLister::instance();
    // --replay fixes the perspective, and a --perspective given with it has no effect.
    const std::string perspectiveName =
        parser.isSet(replayOption) ? std::string("EvaluationReplay") : parser.value(perspectiveOption).toStdString();
    // Checked before the archive is opened, so a mistyped name is refused without that work.
    if (lister->pluginCategory(perspectiveName) != kvo::PERSPECTIVE_CATEGORY) {
        const QStringList known = names(lister->availablePlugins(kvo::PERSPECTIVE_CATEGORY));
        refuseStart(QStringLiteral("unknown perspective \"%1\"; known perspectives: %2")
                   .arg(QString::fromStdString(perspectiveName),
                        known.isEmpty() ? QStringLiteral("none") : known.join(QStringLiteral(", "))));
        return 1;
    }

    kvo::KorvoProject* project = nullptr;
    QString title = QStringLiteral("Korvo");
    if (positional.isEmpty()) {
        project = kvo::KorvoProject::newProject();
    } else {
        const QString archive = positional.first();
        kvo::SimplePluginProgress progress;
        project = kvo::KorvoProject::openProject(archive, &progress);
        // A failed opening still returns an object, which has to be deleted here; the reason is in
        // progress.
        if (!project->isValid()) {
            refuseStart(QStringLiteral("cannot open %1: %2").arg(archive, QString::fromStdString(progress.getError())));
            delete project;
            return 1;
        }
        title = QStringLiteral("%1 - Korvo").arg(QFileInfo(archive).fileName());
    }

    auto* mainWindow = new QMainWindow;
    mainWindow->setWindowTitle(title);
    mainWindow->resize(1200, 800);
    kvo::PerspectiveContext context;
    context.project = project;
    context.mainWindow = mainWindow;
    context.arguments = perspectiveArguments;
    kvo::Perspective* perspective = lister->getPluginObject<kvo::Perspective>(perspectiveName, &context);
    if (!perspective) {
        refuseStart(QStringLiteral("the perspective \"%1\" could not be created").arg(QString::fromStdString(perspectiveName)));
        delete mainWindow;
        delete project;
        return 1;
    }

    // Installed before start(), which may run dialogs of its own. Until this line a signal ends
    // the program by its default action.
    endOnSignals(app.get());
    kvo::SimplePluginProgress progress;
    perspective->start(&progress);
    if (progress.state() != kvo::KVO_CONTINUE) {
        refuseStart(QStringLiteral("the perspective \"%1\" did not start: %2")
                   .arg(QString::fromStdString(perspectiveName), QString::fromStdString(progress.getError())));
        // Asked for before the perspective is deleted, since only the perspective knows which
        // project it holds now.
        kvo::KorvoProject* held = perspective->project();
        delete perspective;
        delete held;
        delete mainWindow;
        return 1;
    }
    // An error text while the state is still KVO_CONTINUE is only a warning, and the start goes
    // on.
    if (!progress.getError().empty())
        report(QString::fromStdString(progress.getError()));

    CloseGuard guard(perspective);
    mainWindow->installEventFilter(&guard);
    if (parser.isSet(participantOption)) {
        kvo::becomeStationParticipant(mainWindow, QKeySequence::fromString(parser.value(participantOption),
                                                                            QKeySequence::PortableText));
        mainWindow->showFullScreen();
    } else {
        // Only a window manager carries out the maximized state: without one the window keeps
        // its size in a corner. It gets the screen either way.
        if (mainWindow->windowState() & Qt::WindowMaximized)
            mainWindow->setGeometry(mainWindow->screen()->availableGeometry());
        mainWindow->show();
    }
    // A signal that came while start() ran its own dialogs has ended those, not this loop.
    if (g_exitStatus)
        QTimer::singleShot(0, app.get(), [&app] { app->exit(g_exitStatus); });
    // When a signal came during start(), the zero timer fires as soon as this loop runs and ends
    // it with that status. Calling exit() before the loop would have had no effect.
    const int status = app->exec();
    // From here on no close event may reach the guard, as the perspective it asks is about to be
    // deleted.
    mainWindow->removeEventFilter(&guard);

    // The perspective may have replaced the project it was given.
    kvo::KorvoProject* held = perspective->project();
    delete perspective;
    delete held;
    delete mainWindow;
    return status;
}
