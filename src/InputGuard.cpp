/*
 * Holds back mouse and key input on the guarded widgets until SETTLE_MS have passed since the last
 * restart. A release gets through only when its own press did, so a press begun before a restart
 * cannot end as a click after it.
 */
#include "InputGuard.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

InputGuard::InputGuard(QObject* parent) : QObject(parent)
{
}

void InputGuard::guard(QWidget* widget)
{
    // Filters installed last run first, so this one comes before a frame's own click filter.
    widget->installEventFilter(this);
}

void InputGuard::restart()
{
    _shown.start();
    _mousePressed = false;
    _keyPressed = false;
}

bool InputGuard::settled() const
{
    // Before the first restart the timer is not valid and nothing is held back.
    return !_shown.isValid() || _shown.elapsed() >= SETTLE_MS;
}

bool InputGuard::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        _mousePressed = settled();
        return !_mousePressed;
    case QEvent::MouseButtonRelease: {
        const bool counts = _mousePressed && settled();
        _mousePressed = false;
        return !counts;
    }
    case QEvent::KeyPress:
        // Repeats of a held key are dropped even once settled, and leave _keyPressed as it was.
        if (static_cast<QKeyEvent*>(event)->isAutoRepeat())
            return true;
        _keyPressed = settled();
        return !_keyPressed;
    case QEvent::KeyRelease: {
        if (static_cast<QKeyEvent*>(event)->isAutoRepeat())
            return true;
        const bool counts = _keyPressed && settled();
        _keyPressed = false;
        return !counts;
    }
    default:
        return false;
    }
}
