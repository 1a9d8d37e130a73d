#pragma once

#include "Plugin.h"

#include <QList>
#include <QObject>

class QAction;
class QEvent;

namespace kvo {

class View;

// Base of interactor plug-ins. Installed on views with View::setInteractors(); the active one
// receives the events of the view's viewport. A destroyed interactor removes itself from every
// view it is installed on first. Construction is cheap and needs no QApplication: the lister
// makes one object to learn the name.
class Interactor : public QObject, public Plugin {
    Q_OBJECT
public:
    explicit Interactor(const PluginContext* context = nullptr);
    ~Interactor() override;

    std::string category() const override;

    virtual bool isCompatible(const std::string& viewName) const = 0;
    // Carries the icon and tool tip shown on interactor buttons. Created on first use; it is
    // checked while the interactor is active somewhere, and triggering it makes the interactor
    // the active one of every view it is installed on.
    QAction* action() const;

    // The view this interactor was last made active on and still is, null when not active.
    View* view() const;
    // Views it is installed on.
    QList<View*> views() const;

protected:
    // Icon, text and tool tip of the action; called once when the action is created.
    virtual void setupAction(QAction* action) const = 0;
    // Viewport events while active; true consumes the event.
    virtual bool viewportEvent(View* view, QEvent* event);
    virtual void activated(View* view);
    // Also called by a view being destroyed: only forget the view then.
    virtual void deactivated(View* view);

private:
    friend class View;
    void activateOnViews();
    void updateActionState();

    mutable QAction* _action = nullptr;
    QList<View*> _installedOn;
    QList<View*> _activeOn;
};

} // namespace kvo
