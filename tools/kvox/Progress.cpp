/*
 * Draws a phase's progress as one terminal line that is rewritten in place. begin() opens a phase,
 * update() redraws it when the whole percentage changes, and end() or interrupt() closes the line,
 * after which updates are ignored until the next begin().
 */
#include "Progress.h"

#include <algorithm>
#include <cmath>

namespace {
const int kBarWidth = 30;
const int kPhaseWidth = 28;
}

void ProgressBar::begin(const QString& phase)
{
    end();
    _phase = phase;
    _open = true;
    // No real percentage equals -1, so the update(0) below draws the empty bar at once.
    _percent = -1;
    update(0);
}

void ProgressBar::update(double fraction)
{
    if (!_open || !_terminal)
        return;
    const int percent = int(std::floor(std::clamp(fraction, 0.0, 1.0) * 100));
    if (percent != _percent)
        draw(percent);
}

void ProgressBar::end()
{
    if (!_open)
        return;
    if (_terminal) {
        if (_percent != 100)
            draw(100);
        _stream << '\n';
        _stream.flush();
    }
    _open = false;
}

void ProgressBar::interrupt()
{
    if (_open && _terminal) {
        _stream << '\n';
        _stream.flush();
    }
    _open = false;
}

void ProgressBar::draw(int percent)
{
    _percent = percent;
    // Integer division rounds down: 50 % fills 15 of the 30 cells, 99 % fills 29, and the last
    // cell waits for 100 %.
    const int filled = percent * kBarWidth / 100;
    _stream << '\r' << _phase.leftJustified(kPhaseWidth) << " ["
            << QString(filled, QLatin1Char('#')) << QString(kBarWidth - filled, QLatin1Char('-')) << "] "
            << QString::number(percent).rightJustified(3) << " %";
    _stream.flush();
}

kvo::ProgressState BarPluginProgress::progress(int step, int maxStep)
{
    if (_bar && maxStep > 0)
        _bar->update(double(step) / maxStep);
    return SimplePluginProgress::progress(step, maxStep);
}
