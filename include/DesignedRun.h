#pragma once

#include "StudyDesign.h"

#include <QString>

class Evaluation;

namespace kvo {
class KorvoProject;
}

// A participant's place in the study design, when the archive has one: a slot of the ledger
// beside the archive, reserved when the name is accepted, marked done once the results are saved,
// given back when the run is abandoned (this object goes before finish()).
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
    // reason when no slot can be taken; evaluation then keeps the order it drew.
    bool begin(const QString& archive, const QString& name, Evaluation* evaluation, QString* error);
    // -1 before begin() succeeded.
    int slot() const { return _slot; }
    // The run is over and its results saved: the slot stays taken.
    bool finish(QString* error);

private:
    void releaseSlot();

    StudyDesign _design;
    bool _hasDesign = false;
    QString _archive;
    int _slot = -1;
};
