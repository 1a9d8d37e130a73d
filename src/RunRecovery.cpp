/*
 * Deals with the journals left by runs that did not finish, when a project is offered for use.
 * offer walks the journals found for the project, deletes those whose run proves finished, and
 * asks the user about each of the others. A journal that is ignored or cannot be stored stays on
 * disk and is counted as waiting. showWaiting then puts that list, and a note about where journals
 * are kept, into one label on the start frame.
 */
#include "RunRecovery.h"

#include "RunJournal.h"
#include "UserDialogs.h"

#include "KorvoProject.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLayout>

namespace RunRecovery {

namespace {

QString tr(const char* text, int n = -1)
{
    return QCoreApplication::translate("RunRecovery", text, nullptr, n);
}

// Training answers are left out, so a run with 3 training and 5 evaluation answers is announced
// with 5.
int evaluationAnswers(const RunJournal::Found& run)
{
    int answers = 0;
    for (const RunJournal::Answer& a : run.answers)
        answers += a.training ? 0 : 1;
    return answers;
}

void showWaiting(QFrame* startFrame, const QStringList& waiting, const QString& journalFolder)
{
    if (!startFrame)
        return;
    auto* label = startFrame->findChild<QLabel*>(QStringLiteral("interruptedRunsLabel"));
    // With nothing to report, a label from an earlier call is removed; otherwise it would go on
    // naming runs already dealt with.
    if (waiting.isEmpty() && journalFolder.isEmpty()) {
        delete label;
        return;
    }
    // The label is found again by its object name, so repeated calls change its text and do not
    // stack new labels. A frame without a layout gets none, hence the check before setText.
    if (!label && startFrame->layout()) {
        label = new QLabel(startFrame);
        label->setObjectName(QStringLiteral("interruptedRunsLabel"));
        label->setWordWrap(true);
        startFrame->layout()->addWidget(label);
    }
    QStringList lines;
    if (!waiting.isEmpty())
        lines << tr("Interrupted runs waiting (their answers are kept in their journals): %1").arg(waiting.join(QStringLiteral(", ")));
    if (!journalFolder.isEmpty())
        lines << tr("The archive's folder takes no new file: the journals of runs are kept in %1").arg(journalFolder);
    if (label)
        label->setText(lines.join(QLatin1Char('\n')));
}

} // namespace

int offer(QWidget* parent, kvo::KorvoProject* project, QFrame* startFrame)
{
    // Journals are looked up by the archive's path, so an unsaved project has none to offer.
    if (!project || project->projectFile().isEmpty())
        return 0;
    RunJournal::removeStillborn(project->projectFile());
    QStringList waiting;
    for (const RunJournal::Found& run : RunJournal::find(project->projectFile())) {
        // Killed after the archive with its results was saved, before the journal went.
        if (RunJournal::isFinished(run, project)) {
            QFile::remove(run.path);
            continue;
        }
        const int answers = evaluationAnswers(run);
        QString text = tr("The run of %1 started %2 did not finish").arg(run.header.user, run.header.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        if (!run.interruption.isEmpty())
            text += tr(" (%1)").arg(run.interruption);
        text += tr(". %n evaluation answer(s) are kept in %1.\n\n", answers).arg(QDir::toNativeSeparators(run.path));
        text += tr("Save: store them in the archive as an incomplete record (under /incomplete/, apart from the "
                   "results of complete runs).\nIgnore: keep the journal; a run started with the name %1 can resume it, "
                   "and you will be asked again at the next start.").arg(run.header.user);
        const QMessageBox::StandardButton answer = UserDialogs::question(parent, tr("Interrupted run"), text,
                                                                         QMessageBox::Save | QMessageBox::Ignore, QMessageBox::Save);
        if (answer == QMessageBox::Save) {
            QString error;
            const QString stored = RunJournal::storeIncomplete(project, run, &error);
            // An empty result means the store failed. The code then reports the error and falls
            // through to the waiting list, just as for Ignore; only a stored run skips it.
            if (!stored.isEmpty())
                continue;
            UserDialogs::critical(parent, tr("Interrupted run not stored"),
                                  tr("The answers of %1 could not be stored in the archive: %2\n\nThey stay in %3.")
                                      .arg(run.header.user, error, QDir::toNativeSeparators(run.path)));
        }
        waiting << tr("%1 (%n answer(s))", answers).arg(run.header.user);
    }
    const QFileInfo folder(QFileInfo(project->projectFile()).absolutePath());
    // The journal folder is passed only when the archive's own folder is not writable; an empty
    // string leaves that line out of the label.
    showWaiting(startFrame, waiting, folder.isWritable() ? QString() : QDir::toNativeSeparators(RunJournal::dataFolder()));
    return waiting.size();
}

} // namespace RunRecovery
