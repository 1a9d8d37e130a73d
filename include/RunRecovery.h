#pragma once

#include <QString>

class QFrame;
class QWidget;

namespace kvo {
class KorvoProject;
}

// Runs of the open archive that did not finish (their journals, RunJournal): at the start the
// experimenter is told of each and may store its answers in the archive as an incomplete
// record, or keep the journal for later. The start frame then says which are still waiting.
namespace RunRecovery {

// Asks about every interrupted run of project's archive, over parent; puts a line about the
// runs still waiting on startFrame (none when there are none), and says where journals go when
// the archive's folder takes no new file. The number still waiting.
int offer(QWidget* parent, kvo::KorvoProject* project, QFrame* startFrame);

} // namespace RunRecovery
