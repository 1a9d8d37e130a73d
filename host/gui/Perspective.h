#pragma once

#include "Plugin.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QMainWindow;

namespace kvo {

class Graph;
class KorvoProject;
class PluginProgress;

// What the host gives a perspective when it creates it.
class PerspectiveContext : public PluginContext {
public:
    KorvoProject* project = nullptr;
    QMainWindow* mainWindow = nullptr;
    // What the command line gives the perspective beyond the archive.
    QStringList arguments;
};

// Base of an application mode. Holds the project (which the perspective may replace: the host
// releases whatever project() is when the perspective is gone) and the host's main window.
class Perspective : public QObject, public Plugin {
    Q_OBJECT
public:
    explicit Perspective(const PluginContext* context);
    ~Perspective() override;

    std::string category() const override;
    std::string icon() const override;

    // Called once by the host after construction.
    virtual void start(PluginProgress* progress) = 0;
    // A new progress object for long work, owned by the caller.
    virtual PluginProgress* progress();
    // Both do nothing unless a perspective has panels to refresh.
    virtual void redrawPanels(bool center = false);
    virtual void centerPanelsForGraph(Graph* graph);
    // Asked before the host closes; false keeps the perspective running. True by default.
    virtual bool terminated();
    // The host asks to open another archive; a perspective that can replaces its project. The
    // base keeps its project and warns.
    virtual void openProjectFile(const QString& path);

    KorvoProject* project() const { return _project; }
    QMainWindow* mainWindow() const { return _mainWindow; }

protected:
    KorvoProject* _project = nullptr;
    QMainWindow* _mainWindow = nullptr;
};

} // namespace kvo
