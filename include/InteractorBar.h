#pragma once

#include <QList>
#include <QMap>

class QFrame;
class QToolButton;
class QWidget;

namespace kvo {
class Interactor;
class View;
} // namespace kvo

// The bar of interactor buttons that a question may show at the top left of its view: the active
// interactor in a frame at its head, then one button per interactor.
namespace InteractorBar {

// Builds the bar for interactors and puts it in view's scene. buttons receives each new button
// with its interactor; currentFrame the frame at the head, showing the first interactor. The
// caller connects the buttons. A spare bar that empty() gave back is filled and moved to the
// view rather than a new one made.
QWidget* build(kvo::View* view, const QList<kvo::Interactor*>& interactors,
               QMap<QToolButton*, kvo::Interactor*>& buttons, QFrame** currentFrame, QWidget* spare = nullptr);

// Hides a bar that build made and deletes its buttons; returns it as the spare for the next
// build.
QWidget* empty(QWidget* bar);

// Shows interactor as the active one in the frame at the head of the bar.
void showCurrentInteractor(QFrame* frame, kvo::Interactor* interactor);

// Destroys interactors that the perspective created. No view may keep one installed or
// active: each view they are on first gets the rest of its list (usually none). Their buttons
// leave the table.
void releaseInteractors(const QList<kvo::Interactor*>& interactors, QMap<QToolButton*, kvo::Interactor*>& buttons);

} // namespace InteractorBar
