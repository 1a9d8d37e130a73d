/*
 * Ties a run of an evaluation to one slot of a study design. load() reads the design, then begin()
 * reserves a new slot and applies its order, or resume() takes back a known slot; finish() marks
 * it done. _slot goes back to -1 whenever the slot is given up, and _keptByJournal decides whether
 * giving it up also removes the reservation from the ledger. Loading again or destroying the
 * object lets go of a slot that is still held.
 */
#include "DesignedRun.h"

#include "DesignSlots.h"
#include "Evaluation.h"
#include "RunJournal.h"

#include <KorvoProject.h>

#include <QFile>
#include <QSet>

DesignedRun::~DesignedRun()
{
    leaveSlot();
}

bool DesignedRun::load(kvo::KorvoProject* project, const Evaluation& evaluation, QString* problem)
{
    leaveSlot();
    _hasDesign = false;
    // A project without a design is not an error: the result is true with _hasDesign false, and
    // begin() and resume() then refuse.
    if (!project || !project->exists(StudyDesign::FILE_PATH))
        return true;
    QFile file(project->toAbsolutePath(StudyDesign::FILE_PATH));
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = file.errorString();
        return false;
    }
    StudyDesign design;
    if (!StudyDesign::fromJson(file.readAll(), &design, problem))
        return false;
    // A plan that breaks its balance can still be followed; kvox check reports it.
    const StudyDesign::Verdict verdict = design.verify(evaluation.questionGroups());
    if (!verdict.usable()) {
        *problem = verdict.faults.first();
        return false;
    }
    // Set only after parsing and verification, so a failed load leaves no design to follow.
    _design = design;
    _hasDesign = true;
    return true;
}

bool DesignedRun::begin(const QString& archive, const QString& name, Evaluation* evaluation, QString* error)
{
    if (!_hasDesign || _slot >= 0) {
        *error = QStringLiteral("no design to follow, or a slot is already taken");
        return false;
    }
    if (archive.isEmpty()) {
        *error = QStringLiteral("the project has no archive file to keep the slots beside");
        return false;
    }
    // Slots named in run journals count as held even if the process that reserved them is gone, so
    // an interrupted run still finds its slot when it is resumed.
    QSet<int> held;
    for (const RunJournal::Found& run : RunJournal::find(archive)) {
        if (run.header.slot >= 0)
            held.insert(run.header.slot);
    }
    const int slot = DesignSlots::reserve(archive, name, held, error);
    if (slot < 0)
        return false;
    // Both are set before the order is applied, because releaseSlot() needs them to give the slot
    // back if the order does not fit.
    _archive = archive;
    _slot = slot;
    const StudyDesign::Slot& order = _design.slot(slot);
    if (!evaluation->setOrder(order.groups, order.questions)) {
        releaseSlot();
        *error = QStringLiteral("the order of slot %1 does not fit the evaluation").arg(slot);
        return false;
    }
    return true;
}

bool DesignedRun::resume(const QString& archive, int slot, const QString& name, QString* error)
{
    if (!_hasDesign || _slot >= 0 || slot < 0) {
        *error = QStringLiteral("no design to follow, or a slot is already taken");
        return false;
    }
    if (!DesignSlots::adopt(archive, slot, name, error))
        return false;
    _archive = archive;
    _slot = slot;
    // From here on leaveSlot() only forgets the slot and leaves its ledger line in place.
    _keptByJournal = true;
    return true;
}

bool DesignedRun::finish(QString* error)
{
    if (_slot < 0)
        return true;
    const bool done = DesignSlots::complete(_archive, _slot, error);
    // Forgotten even when complete() fails, so that the destructor does not go on to remove the
    // reservation.
    _slot = -1;
    _keptByJournal = false;
    return done;
}

void DesignedRun::leaveSlot()
{
    // The journal's run holds it until it is resumed or stored as incomplete.
    if (_keptByJournal) {
        _slot = -1;
        _keptByJournal = false;
        return;
    }
    releaseSlot();
}

void DesignedRun::releaseSlot()
{
    if (_slot < 0)
        return;
    QString error;
    // A failure is only logged, since the destructor comes through here and has no caller to
    // report to.
    if (!DesignSlots::release(_archive, _slot, &error))
        qWarning("DesignedRun: slot %d not given back: %s", _slot, qPrintable(error));
    _slot = -1;
    _keptByJournal = false;
}
