#pragma once

#include "Plugin.h"

#include <QObject>

class QAction;
class QEvent;

namespace kvo {

class View;

// Base of interactor plug-ins. Installed on views with View::setInteractors(); the active one
// receives the events of the view's viewport. A destroyed interactor removes itself from every
// view it is installed on first.
class Interactor : public QObject, public Plugin {
    Q_OBJECT
public:
    explicit Interactor(const PluginContext* context = nullptr);
    ~Interactor() override;

    std::string category() const override;

    virtual bool isCompatible(const std::string& viewName) const = 0;
    // Carries the icon and tool tip shown on interactor buttons. Created on first use.
    QAction* action() const;

    // The view this interactor is active on, null when not active.
    View* view() const;

protected:
    // Icon and tool tip of the action; called once when the action is created.
    virtual void setupAction(QAction* action) const = 0;
    // Viewport events while active; true consumes the event.
    virtual bool viewportEvent(View* view, QEvent* event);
    virtual void activated(View* view);
    virtual void deactivated(View* view);

private:
    friend class View;
    mutable QAction* _action = nullptr;
    QList<View*> _installedOn;
    View* _activeOn = nullptr;
};

} // namespace kvo
