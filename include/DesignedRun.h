#pragma once

#include "StudyDesign.h"

#include <QString>

class Evaluation;

namespace kvo {
class KorvoProject;
}

// A participant's place in the study design, when the archive has one: a slot of the ledger
// beside the archive, reserved when the name is accepted, marked done once the results are saved,
// given back when the run is abandoned (this object goes before finish()). Once the run's journal
// names the slot, an interrupted run keeps it: the slot goes back to the resumed run, and is free
// again only when the journal is gone (stored as an incomplete run).
class DesignedRun {
public:
    DesignedRun() = default;
    ~DesignedRun();
    DesignedRun(const DesignedRun&) = delete;
    DesignedRun& operator=(const DesignedRun&) = delete;

    // Reads the project's design file and holds it against evaluation's groups. True when there
    // is none or it can be followed; false with the reason otherwise (no design is then kept).
    bool load(kvo::KorvoProject* project, const Evaluation& evaluation, QString* problem);
    bool hasDesign() const { return _hasDesign; }

    // Reserves the next free slot for name and gives its order to evaluation. False with the
    // reason when no slot can be taken; evaluation then keeps the order it drew. Slots named by
    // journals of interrupted runs are not taken.
    bool begin(const QString& archive, const QString& name, Evaluation* evaluation, QString* error);
    // The run's journal names the slot: from now on the slot outlives this object unless finish().
    void keptByJournal() { _keptByJournal = _slot >= 0; }
    // Takes back slot for the resumed run of name, whose order the journal already gave.
    bool resume(const QString& archive, int slot, const QString& name, QString* error);
    // -1 before begin() succeeded.
    int slot() const { return _slot; }
    // The run is over and its results saved: the slot stays taken.
    bool finish(QString* error);

private:
    void leaveSlot();
    void releaseSlot();

    StudyDesign _design;
    bool _hasDesign = false;
    QString _archive;
    int _slot = -1;
    bool _keptByJournal = false;
};
