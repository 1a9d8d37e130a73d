#pragma once

#include "PluginProgress.h"

#include <QElapsedTimer>
#include <QString>
#include <QTextStream>

// The progress bar of long commands, on standard error, one line per phase:
//   laying out         [##########----------]  50 %
// It draws only on a terminal (scripts and tests read standard error), and then redraws its
// line only when the percentage changes.
class ProgressBar {
public:
    ProgressBar(QTextStream& stream, bool terminal) : _stream(stream), _terminal(terminal) {}
    ~ProgressBar() { interrupt(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool drawn() const { return _terminal; }

    // Ends the phase under way, if any, and starts this one at 0 %.
    void begin(const QString& phase);
    // The fraction of the phase done, from 0 to 1.
    void update(double fraction);
    // The phase at 100 %, its line ended.
    void end();
    // Ends the line of a phase that failed, where it stands, so that a message can follow.
    void interrupt();

private:
    void draw(int percent);

    QTextStream& _stream;
    bool _terminal;
    bool _open = false;
    QString _phase;
    int _percent = -1;
};

// Forwards the host's progress reports of archive work to a bar (none: only kept).
class BarPluginProgress : public kvo::SimplePluginProgress {
public:
    explicit BarPluginProgress(ProgressBar* bar) : _bar(bar) {}
    kvo::ProgressState progress(int step, int maxStep) override;

private:
    ProgressBar* _bar;
};
