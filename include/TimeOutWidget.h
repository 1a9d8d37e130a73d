#pragma once

#include <QWidget>

namespace Ui {
class TimeOutWidget;
}

// The "TIMEOUT" overlay: from its show, it waits two seconds and reports timeout() once.
class TimeOutWidget : public QWidget {
    Q_OBJECT
public:
    explicit TimeOutWidget(QWidget* parent = nullptr);
    ~TimeOutWidget() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void timeout();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    int timer;
    Ui::TimeOutWidget* _ui;
};
