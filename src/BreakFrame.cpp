#include "BreakFrame.h"

#include "ui_BreakFrame.h"

#include <QEvent>
#include <QTimerEvent>

BreakFrame::BreakFrame(QWidget* parent)
    : QFrame(parent), _ui(new Ui::BreakFrame), time(0), timer(0)
{
    _ui->setupUi(this);
    installEventFilter(this);
}

BreakFrame::~BreakFrame()
{
    delete _ui;
}

void BreakFrame::setBreakTime(unsigned int t)
{
    time = t;
    _ui->breakTime->setText(QString::number(t));
}

bool BreakFrame::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        // One countdown at a time, even if the frame is shown again before it ends.
        if (timer)
            killTimer(timer);
        timer = startTimer(1000);
    }
    return false;
}

void BreakFrame::timerEvent(QTimerEvent*)
{
    // A break set to 0 ends at the first tick instead of wrapping round.
    if (time > 0)
        --time;
    if (time <= 10) {
        QPalette palette = _ui->breakTime->palette();
        const QColor colour = (time % 2) ? QColor(255, 127, 0, 255) : QColor(Qt::black);
        palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(colour, Qt::SolidPattern));
        _ui->breakTime->setPalette(palette);
    }
    _ui->breakTime->setText(QString::number(time));
    if (time == 0) {
        killTimer(timer);
        timer = 0;
        emit BreakFinished();
    }
}
