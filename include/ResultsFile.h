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

// A name must give a results file that stays in the results folder and can be created there.
bool isUsableUserName(const QString& userName);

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
