#pragma once

#include <QFrame>

namespace Ui {
class BreakFrame;
}

// Counts a pause down, one second at a time from each show, and reports its end.
class BreakFrame : public QFrame {
    Q_OBJECT
public:
    explicit BreakFrame(QWidget* parent = nullptr);
    ~BreakFrame() override;

    void setBreakTime(unsigned int t);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void BreakFinished();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    Ui::BreakFrame* _ui;
    unsigned int time;
    int timer;
};
