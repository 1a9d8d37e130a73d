#pragma once

#include <QString>

class Evaluation;
class QWidget;

namespace kvo {
class KorvoProject;
}

// A participant's results file inside the project: its name, writing it, saving the archive,
// and where the results go when that fails.
namespace ResultsFile {

// "r_" + userName + ".csv", inside the results folder.
QString resultsFileName(const QString& userName);

// What can be wrong with a user name. A name must give a results file that stays in the results
// folder and can be created there, and must look like what the participant typed.
enum class NameProblem {
    None,
    Separator,  // a slash or a backslash
    Control,    // tabs, line breaks and other control characters
    Invisible,  // format characters: direction marks, zero-width spaces and joiners
    Unassigned, // code points that Unicode does not define, and stray surrogates
    TooLong,    // the results file name would be longer than a file name may be
};

// The name as it is kept and names its results file: Unicode NFC, so that the same letters
// typed in composed or decomposed form are the same name.
QString normalizedUserName(const QString& typed);
NameProblem userNameProblem(const QString& normalizedName);
bool isUsableUserName(const QString& userName);
// The sentence that tells the participant what is wrong (translated), empty for None and
// Separator (which is refused silently).
QString userNameProblemText(NameProblem problem);
// Two names, or two results file names, are the same participant when their keys are equal:
// NFC, then full case folding.
QString comparisonKey(const QString& name);

// Writes text into the project file at path; false with the reason when any part fails.
bool writeProjectText(kvo::KorvoProject* project, const QString& path, const QString& text, QString* reason);

// Keeps text in a new file of folder (made when create is set), never replacing one; the path
// written, or empty.
QString keepTextInFolder(const QString& folder, bool create, const QString& fileName, const QString& text);

// Writes the results file of evaluation's participant into the project and saves the archive.
// When either fails, the results are kept in a file outside and a box over parent says where.
// True when the results are in the saved archive.
bool saveResults(Evaluation* evaluation, kvo::KorvoProject* project, QWidget* parent);

} // namespace ResultsFile
