#include "TimeOutWidget.h"

#include "ui_TimeOutWidget.h"

#include <QEvent>

TimeOutWidget::TimeOutWidget(QWidget* parent)
    : QWidget(parent), timer(0), _ui(new Ui::TimeOutWidget)
{
    _ui->setupUi(this);
    installEventFilter(this);
}

TimeOutWidget::~TimeOutWidget()
{
    delete _ui;
}

bool TimeOutWidget::eventFilter(QObject*, QEvent* event)
{
    // The overlay's two seconds start once; showing it again does not extend them.
    if (event->type() == QEvent::Show && timer == 0)
        timer = startTimer(2000);
    return false;
}

void TimeOutWidget::timerEvent(QTimerEvent*)
{
    killTimer(timer);
    emit timeout();
}
