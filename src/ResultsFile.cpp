/*
 * Saves a participant's results as a CSV file in the project and writes the project back to its
 * archive. If either step fails, the same text goes to a file beside the archive, then to the
 * application's data folder, and as a last resort into the error message itself.
 */
#include "ResultsFile.h"

#include "Evaluation.h"
#include "EvaluationConstants.h"
#include "UserDialogs.h"

#include <KorvoProject.h>
#include <PluginProgress.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

// The messages are the perspective's, in its translation context.
namespace ResultsFile {

namespace {

// Longest file name the usual file systems accept, in bytes.
const int MaxFileNameBytes = 255;

} // namespace

QString resultsFileName(const QString& userName)
{
    return EvaluationConstants::RESULTS_PREFIX + userName + QStringLiteral(".csv");
}

// The name becomes part of a file name, so separators, which would point into another folder, and
// control characters are refused. The length is counted in UTF-8 bytes with prefix and extension
// included: an "é" takes two.
bool isUsableUserName(const QString& userName)
{
    for (const QChar c : userName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return resultsFileName(userName).toUtf8().size() <= MaxFileNameBytes;
}

// Pass an empty *reason: the general message is filled in only when no more precise one is there.
// The device belongs to this function, which closes and deletes it whether or not the write
// worked.
bool writeProjectText(kvo::KorvoProject* project, const QString& path, const QString& text, QString* reason)
{
    QIODevice* device = project->fileStream(path, QIODevice::ReadWrite | QIODevice::Truncate);
    if (!device) {
        *reason = QCoreApplication::translate("EvaluationPerspective", "%1 cannot be created in the kvox file").arg(path);
        return false;
    }
    QTextStream stream(device);
    stream << text;
    stream.flush();
    bool ok = stream.status() == QTextStream::Ok;
    auto* file = qobject_cast<QFileDevice*>(device);
    // The file has a buffer of its own below the stream's. Without this flush, a full disk could
    // go unnoticed until close(), after the result was decided.
    if (file && (!file->flush() || file->error() != QFileDevice::NoError)) {
        ok = false;
        *reason = file->errorString();
    }
    if (!ok && reason->isEmpty())
        *reason = QCoreApplication::translate("EvaluationPerspective", "%1 cannot be written in the kvox file").arg(path);
    device->close();
    delete device;
    return ok;
}

// Returns the path written, or an empty string on failure. With create false, a folder that does
// not exist counts as a failure.
QString keepTextInFolder(const QString& folder, bool create, const QString& fileName, const QString& text)
{
    if (folder.isEmpty() || !(create ? QDir().mkpath(folder) : QFileInfo(folder).isDir()))
        return QString();
    const QFileInfo name(fileName);
    QString path = QDir(folder).filePath(fileName);
    // An existing file is not overwritten: if "run.csv" is taken, "run-2.csv" and then "run-3.csv"
    // are tried.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(folder).filePath(QStringLiteral("%1-%2.%3").arg(name.completeBaseName()).arg(n).arg(name.suffix()));
    // The text goes to a temporary file that takes the final name at commit(), so a failed write
    // leaves no partial file under that name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    QTextStream stream(&file);
    stream << text;
    stream.flush();
    if (stream.status() != QTextStream::Ok || !file.commit())
        return QString();
    return path;
}

// Returns true only when the archive itself was written. A copy kept elsewhere still gives false,
// after a message that says where it is.
bool saveResults(Evaluation* evaluation, kvo::KorvoProject* project, QWidget* parent)
{
    const QString name = evaluation->getCandidateName();
    const QString text = evaluation->exportAnswers();
    const QString path = EvaluationConstants::RESULTS_PATH + resultsFileName(name);
    const QString archive = project->projectFile();

    QString reason;
    if (!project->exists(EvaluationConstants::RESULTS_PATH))
        project->mkpath(EvaluationConstants::RESULTS_PATH);
    bool saved = writeProjectText(project, path, text, &reason);
    if (saved) {
        kvo::SimplePluginProgress progress;
        // Writing the text into the project is not enough: the results count as saved only once
        // the archive is written.
        saved = project->write(archive, &progress);
        if (!saved) {
            reason = QString::fromStdString(progress.getError());
            if (reason.isEmpty())
                reason = QCoreApplication::translate("EvaluationPerspective", "the kvox file cannot be written");
        }
    }
    if (saved)
        return true;

    // The participant cannot take the run again: never let the results go.
    QString kept;
    // Without an archive path there is no folder beside it to try.
    if (!archive.isEmpty())
        kept = keepTextInFolder(QFileInfo(archive).absolutePath(), false, resultsFileName(name), text);
    if (kept.isEmpty())
        kept = keepTextInFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), true,
                                resultsFileName(name), text);
    const QString where = archive.isEmpty() ? QCoreApplication::translate("EvaluationPerspective", "the kvox file") : archive;
    // One arg() call with all three texts replaces the markers in a single pass, so a "%2" inside
    // a name is not taken for a marker.
    QString message = QCoreApplication::translate("EvaluationPerspective", "The results of %1 could not be saved in %2:\n%3\n\n").arg(name, where, reason);
    if (!kept.isEmpty())
        message += QCoreApplication::translate("EvaluationPerspective", "They were kept in %1").arg(QDir::toNativeSeparators(kept));
    else
        message += QCoreApplication::translate("EvaluationPerspective", "They could not be kept in a file either. Here they are:\n\n%1").arg(text);
    UserDialogs::critical(parent, QCoreApplication::translate("EvaluationPerspective", "Results not saved"), message);
    return false;
}

} // namespace ResultsFile
