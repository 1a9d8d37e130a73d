/*
 * Makes a KorvoProject from a map of project paths to bytes, saves it as an archive and reads it
 * back for checks. create() sends each map entry through writeProjectFile(), which makes the
 * parent folder first, and writes the archive only after the last file is in. reopen() loads a
 * separate project object from the disk file, so a test can compare what was saved with what the
 * first object holds in memory.
 */
#pragma once

#include "KorvoProject.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopedPointer>
#include <QString>

#include <memory>

// Builds small project archives for the administration tests: every file given by project path
// and content, saved to archive.
namespace AdminTestProject {

// Creates the parent folders first, so path may name folders that do not exist yet. A short write
// counts as a failure, as a failed open does.
inline bool writeLocalFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline bool writeProjectFile(kvo::KorvoProject* project, const QString& path, const QByteArray& content)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // A slash at index 0 means the file lies in the project root and needs no folder. For
    // "/a/b.xml" the last slash is at 2, so "/a" is made.
    if (slash > 0 && !project->mkpath(path.left(slash)))
        return false;
    // The caller owns the stream. The scoped pointer deletes it on return, before create() goes on
    // to save the archive.
    QScopedPointer<QIODevice> device(project->fileStream(path, QIODevice::WriteOnly));
    return device && device->write(content) == content.size();
}

inline QByteArray readProjectFile(kvo::KorvoProject* project, const QString& path)
{
    QScopedPointer<QIODevice> device(project->fileStream(path, QIODevice::ReadOnly));
    // A file that cannot be opened and an empty file both give an empty array.
    return device ? device->readAll() : QByteArray();
}

// Null when a file cannot be written or the archive cannot be saved.
inline std::unique_ptr<kvo::KorvoProject> create(const QString& archive, const QMap<QString, QByteArray>& files)
{
    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::newProject());
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (!writeProjectFile(project.get(), it.key(), it.value()))
            return nullptr;
    }
    project->setProjectFile(archive);
    if (!project->write(archive))
        return nullptr;
    return project;
}

// The archive as it is on disk now.
inline std::unique_ptr<kvo::KorvoProject> reopen(const QString& archive)
{
    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::openProject(archive));
    if (!project || !project->isValid())
        return nullptr;
    return project;
}

// Schema-valid: one training question, one empty group.
inline QByteArray validEvaluation()
{
    // The text is plain ASCII, so its bytes agree with the declared ISO-8859-1 encoding.
    return QByteArrayLiteral(
        "<?xml version='1.0' encoding='ISO-8859-1'?>\n"
        "<evaluation>\n"
        " <configuration>\n"
        "  <answerduration>30</answerduration>\n"
        "  <breakevery>2</breakevery>\n"
        "  <breaktime>5</breaktime>\n"
        "  <showRemainingQuestionTime>false</showRemainingQuestionTime>\n"
        " </configuration>\n"
        " <TrainingQuestions>\n"
        "  <question id=\"0\" anstype=\"Standard\">\n"
        "   <view kvoxid=\"0\"/>\n"
        "   <text>Which one?</text>\n"
        "   <answers valid=\"A\">\n"
        "    <validanswerexplanation>A it is.</validanswerexplanation>\n"
        "    <answer>A</answer>\n"
        "    <answer>B</answer>\n"
        "   </answers>\n"
        "  </question>\n"
        " </TrainingQuestions>\n"
        " <questionsGroup/>\n"
        "</evaluation>\n");
}

// Well-formed but fails the schema: no TrainingQuestions.
inline QByteArray invalidEvaluation()
{
    return QByteArrayLiteral("<?xml version='1.0'?>\n<evaluation><questionsGroup/></evaluation>\n");
}

} // namespace AdminTestProject
