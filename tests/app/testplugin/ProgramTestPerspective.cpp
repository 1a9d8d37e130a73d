// A perspective that reports what the program gave it and quits, so that a test can run the
// program as a child process.
#include "KorvoProject.h"
#include "Perspective.h"
#include "PluginLister.h"
#include "PluginProgress.h"
#include "PythonInterpreter.h"

#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QTextStream>
#include <QTimer>

namespace {

// Qt::endl flushes, so a parent process that waits for a line gets it at once and not when the
// program exits.
void say(const QString& line)
{
    QTextStream out(stdout);
    out << line << Qt::endl;
}

class ProgramTestPerspective : public kvo::Perspective {
public:
    explicit ProgramTestPerspective(const kvo::PluginContext* context)
        : Perspective(context)
    {
    }
    ~ProgramTestPerspective() override
    {
        // Whether the folder still exists tells the test if the perspective is deleted before its
        // project.
        if (_project)
            say(QStringLiteral("deleted; project still there: %1")
                    .arg(QFileInfo::exists(_project->workingDirectory()) ? "yes" : "no"));
    }

    std::string name() const override { return "ProgramTest"; }

    void start(kvo::PluginProgress* progress) override
    {
        // Returns before "started" is printed; the test takes the absence of that line as proof
        // that nothing started.
        if (qEnvironmentVariableIsSet("KORVO_TEST_FAIL_START")) {
            progress->setError("the test asked this start to fail");
            progress->cancel();
            return;
        }
        say(QStringLiteral("started; archive: %1; window: %2")
                .arg(_project ? (_project->projectFile().isEmpty() ? "(none)" : _project->projectFile()) : "null",
                     _mainWindow ? "yes" : "no"));
        say(QStringLiteral("working folder: %1").arg(_project->workingDirectory()));
        // Puts a new project in place of the one handed over. The test then sees two folders and
        // can tell whether the program deletes the project held at the end, not the one it
        // remembers.
        if (qEnvironmentVariableIsSet("KORVO_TEST_REPLACE_PROJECT")) {
            delete _project;
            _project = kvo::KorvoProject::newProject();
            say(QStringLiteral("working folder: %1").arg(_project->workingDirectory()));
        }
        // Extension modules (math, _json) need libpython's symbols visible to them.
        kvo::PythonInterpreter* python = kvo::PythonInterpreter::getInstance();
        // The square root of 16 is printed as 4.0, so the test looks for "python: 4.0".
        if (python->runString("import math, json\nprint(json.dumps(math.sqrt(16)))\n"))
            say(QStringLiteral("python: %1").arg(python->getStandardOutput().trimmed()));
        else
            say(QStringLiteral("python failed: %1").arg(python->getStandardErrorOutput()));
        if (qEnvironmentVariableIsSet("KORVO_TEST_WAIT")) {
            // Until a signal ends the program.
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
                say(QStringLiteral("quitting; interruption: %1").arg(qApp->property("korvoInterruption").toString()));
            });
            // Comes after the connection, so a parent may send its signal as soon as it reads this
            // line.
            say(QStringLiteral("waiting"));
            return;
        }
        // Queued, because a quit called before the event loop runs has no effect.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
};

// Registers itself when constructed, which for the static object below happens as the library is
// loaded, and takes itself off the list when destroyed.
class ProgramTestFactory : public kvo::FactoryInterface {
public:
    ProgramTestFactory() { kvo::PluginLister::registerPlugin(this); }
    ~ProgramTestFactory() override { kvo::PluginLister::removePlugin(this); }
    kvo::Plugin* createPluginObject(kvo::PluginContext* context) override
    {
        return new ProgramTestPerspective(context);
    }
};

ProgramTestFactory factory;

} // namespace
