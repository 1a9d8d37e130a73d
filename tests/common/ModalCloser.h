#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

// Closes the next modal widget that opens while it lives: records a message box's title and
// text, then presses the wanted button (or runs a custom action on the widget). A closer that
// never fired fails the test in its destructor (unless disarmed).
class ModalCloser {
public:
    explicit ModalCloser(QMessageBox::StandardButton button = QMessageBox::Ok)
        : _button(button)
    {
        arm();
    }
    explicit ModalCloser(std::function<void(QWidget*)> action)
        : _action(std::move(action))
    {
        arm();
    }
    ~ModalCloser()
    {
        _timer.stop();
        if (_expectFire && !_fired)
            QTest::qFail("ModalCloser: no modal widget appeared", __FILE__, __LINE__);
    }

    bool fired() const { return _fired; }
    QString title() const { return _title; }
    QString text() const { return _text; }
    void disarm() { _expectFire = false; }

private:
    void arm()
    {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] { poll(); });
        _timer.start();
    }
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || _fired)
            return;
        _fired = true;
        _timer.stop();
        _title = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            _text = box->text();
            if (_action) {
                _action(box);
            } else if (QAbstractButton* b = box->button(_button)) {
                b->click();
            } else {
                box->close();
            }
            return;
        }
        if (_action)
            _action(modal);
        else if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

    QMessageBox::StandardButton _button = QMessageBox::Ok;
    std::function<void(QWidget*)> _action;
    QTimer _timer;
    bool _fired = false;
    bool _expectFire = true;
    QString _title;
    QString _text;
};
