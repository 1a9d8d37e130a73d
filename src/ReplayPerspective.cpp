/*
 * Offers the playback of a participant's run as a perspective plugin. A factory object is
 * registered with the plugin lister when the library loads and removed when it goes. The
 * perspective takes its arguments from the context at construction, and start() uses the first one
 * as the participant's name to build the replay and show it in the main window.
 */
#include "ReplayPerspective.h"

#include "RunReplay.h"

#include "KorvoProject.h"
#include "PluginLister.h"
#include "PluginProgress.h"

#include <QMainWindow>

namespace {

class ReplayPerspectiveFactory : public kvo::FactoryInterface {
public:
    kvo::Plugin* createPluginObject(kvo::PluginContext* context) override { return new ReplayPerspective(context); }
};

// Defined before the registration object, so it is built first and destroyed last: the lister's
// pointer stays valid as long as it is registered.
ReplayPerspectiveFactory factory;

// As for the evaluation perspective: the lister must not keep the factory once the library goes.
struct ReplayPerspectiveRegistration {
    ReplayPerspectiveRegistration() { kvo::PluginLister::registerPlugin(&factory); }
    ~ReplayPerspectiveRegistration() { kvo::PluginLister::removePlugin(&factory); }
} registration;

} // namespace

ReplayPerspective::ReplayPerspective(const kvo::PluginContext* context)
    : kvo::Perspective(context)
{
    // With another kind of context _arguments stays empty, and start() then reports an error.
    if (const auto* perspectiveContext = dynamic_cast<const kvo::PerspectiveContext*>(context))
        _arguments = perspectiveContext->arguments;
}

ReplayPerspective::~ReplayPerspective() = default;

void ReplayPerspective::start(kvo::PluginProgress* progress)
{
    if (!_project || !_mainWindow || _project->projectFile().isEmpty() || _arguments.isEmpty()) {
        progress->setError("a replay needs a study archive and a participant's name");
        progress->stop();
        return;
    }
    QString error;
    _replay = RunReplay::create(_project, _arguments.first(), &error, _mainWindow);
    if (!_replay) {
        progress->setError(error.toStdString());
        progress->stop();
        return;
    }
    // The main window takes ownership of the replay.
    _mainWindow->setCentralWidget(_replay);
    _mainWindow->setWindowTitle(_mainWindow->windowTitle() + QStringLiteral(" - replay of ") + _arguments.first());
}

std::string ReplayPerspective::name() const
{
    return "EvaluationReplay";
}

std::string ReplayPerspective::info() const
{
    return "Plays back a participant's run from its interaction log";
}

std::string ReplayPerspective::release() const
{
    return "1.0";
}
