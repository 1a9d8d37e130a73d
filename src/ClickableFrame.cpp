/*
 * Turns the release of a mouse button over the frame into clicked(), by filtering the frame's own
 * events.
 */
#include "ClickableFrame.h"

#include <QEvent>

ClickableFrame::ClickableFrame(QWidget* parent)
    : QFrame(parent)
{
    installEventFilter(this);
}

ClickableFrame::~ClickableFrame() = default;

bool ClickableFrame::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        emit clicked();
        return true;
    }
    return false;
}
