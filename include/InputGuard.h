#pragma once

#include <QElapsedTimer>
#include <QObject>

class QWidget;

// Keeps input that comes too soon from answering what has just been put on screen: the second
// click of a double-click, a repeating key or a key held down must not answer the next question
// or pass the next frame unseen. Input counts once what is shown has been there for SETTLE_MS,
// and only as a whole: a press and its release both after that, never a repeated key.
class InputGuard : public QObject {
    Q_OBJECT
public:
    static const int SETTLE_MS = 500;

    explicit InputGuard(QObject* parent = nullptr);

    // Checks the mouse and key input of widget from now on, before the widget's own handling.
    void guard(QWidget* widget);
    // Something new is on screen.
    void restart();
    // True once what was shown last has been on screen for SETTLE_MS.
    bool settled() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QElapsedTimer _shown;
    bool _mousePressed = false; // a press that counted, since the last restart
    bool _keyPressed = false;
};
