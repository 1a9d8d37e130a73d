/*
 * Keeps an interactor's checkable action in step with the views it is active on. Triggering the
 * action asks each installed view to make this interactor current, and the check mark is then
 * recomputed from _activeOn.
 */
#include "Interactor.h"

#include "View.h"

#include <QAction>

namespace kvo {

Interactor::Interactor(const PluginContext*) {}

Interactor::~Interactor()
{
    // A copy, so the loop stays valid if a view changes _installedOn during the call.
    const QList<View*> views = _installedOn;
    for (View* view : views)
        view->interactorDestroyed(this);
}

std::string Interactor::category() const
{
    return INTERACTOR_CATEGORY;
}

QAction* Interactor::action() const
{
    if (!_action) {
        auto* self = const_cast<Interactor*>(this);
        _action = new QAction(self);
        _action->setCheckable(true);
        setupAction(_action);
        // The interactor may already be active when its action is first asked for, and
        // updateActionState() does nothing until then.
        _action->setChecked(!_activeOn.isEmpty());
        connect(_action, &QAction::triggered, self, &Interactor::activateOnViews);
    }
    return _action;
}

View* Interactor::view() const
{
    return _activeOn.isEmpty() ? nullptr : _activeOn.last();
}

QList<View*> Interactor::views() const
{
    return _installedOn;
}

bool Interactor::viewportEvent(View*, QEvent*)
{
    return false;
}

void Interactor::activated(View*) {}

void Interactor::deactivated(View*) {}

void Interactor::activateOnViews()
{
    const QList<View*> views = _installedOn;
    for (View* view : views)
        view->setCurrentInteractor(this);
    // A click on the checked action unchecks it: the state follows the views instead.
    updateActionState();
}

void Interactor::updateActionState()
{
    if (_action)
        _action->setChecked(!_activeOn.isEmpty());
}

} // namespace kvo
