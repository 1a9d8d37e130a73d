/*
 * Gives an application mode its default behaviour: the constructor takes the project and main
 * window out of the context, and the virtual methods answer with neutral results that a derived
 * mode overrides.
 */
#include "Perspective.h"

#include "PluginProgress.h"

namespace kvo {

Perspective::Perspective(const PluginContext* context)
{
    // A null context, or one of another type, fails the cast and leaves both pointers null.
    if (const auto* perspectiveContext = dynamic_cast<const PerspectiveContext*>(context)) {
        _project = perspectiveContext->project;
        _mainWindow = perspectiveContext->mainWindow;
    }
}

Perspective::~Perspective() = default;

std::string Perspective::category() const
{
    return PERSPECTIVE_CATEGORY;
}

std::string Perspective::icon() const
{
    return std::string();
}

PluginProgress* Perspective::progress()
{
    return new SimplePluginProgress;
}

void Perspective::redrawPanels(bool) {}

void Perspective::centerPanelsForGraph(Graph*) {}

bool Perspective::terminated()
{
    return true;
}

void Perspective::openProjectFile(const QString& path)
{
    qWarning("Perspective::openProjectFile: %s does not open other projects (%s)", name().c_str(),
             qPrintable(path));
}

} // namespace kvo
