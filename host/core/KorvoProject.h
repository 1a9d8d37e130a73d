#pragma once

#include <QDir>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <memory>

namespace kvo {

class PluginProgress;

struct ArchiveLimits {
    qint64 maxEntries = 200000;
    qint64 maxTotalBytes = qint64(8) * 1024 * 1024 * 1024; // unpacked
    qint64 maxCompressionRatio = 1000;                      // per entry, for entries over 1 MB
};

// How a save treats its project's own archive when another program replaced it since the
// project opened it or last saved it.
enum class SaveRule {
    // Start from the archive as it is now: keep what others added or changed there, add and
    // replace what this project changed. Refused when both changed the same entry.
    AddToCurrent,
    // Refuse when it changed at all: an administration change is never saved over changes its
    // author has not seen.
    RefuseIfChanged,
};

// A project: a .kvox zip archive extracted into a private working folder. Project paths start
// with "/" and are resolved inside the working folder; no path reaches outside it.
class KorvoProject {
public:
    // Opens and safely extracts file. Never null: on failure isValid() is false and progress
    // holds the reason (missing file, not a zip archive, damaged archive, unsafe entry, too large).
    static KorvoProject* openProject(const QString& file, PluginProgress* progress = nullptr);
    static KorvoProject* openProject(const QString& file, PluginProgress* progress, const ArchiveLimits& limits);
    // An empty project without archive file.
    static KorvoProject* newProject();
    // Removes the working folders left in the temporary folder by processes that were killed
    // (done once by the first project a process makes).
    static void removeAbandonedWorkingFolders();
    ~KorvoProject(); // removes the working folder

    KorvoProject(const KorvoProject&) = delete;
    KorvoProject& operator=(const KorvoProject&) = delete;

    bool isValid() const;
    // What opening found and did that the user should know, such as an interrupted save whose
    // new archive was kept beside the archive. Empty most of the time.
    QStringList notices() const;
    QString projectFile() const; // empty for a new project
    void setProjectFile(const QString& file);
    QString workingDirectory() const;

    bool exists(const QString& path) const;
    bool isDir(const QString& path) const;
    bool mkpath(const QString& path);
    // Copies a local file into the project; false when the target exists.
    bool copy(const QString& source, const QString& path);
    // Puts a copy of a local file at path, replacing the file there in one step: until it
    // succeeds, path keeps its old content. False when path is a folder or the copy fails.
    bool replaceFile(const QString& source, const QString& path);
    bool removeFile(const QString& path);
    bool removeAllDir(const QString& path);
    // Local path of a project path; empty when the path would leave the working folder.
    QString toAbsolutePath(const QString& path) const;
    QStringList entryList(const QString& path, QDir::Filters filters = QDir::NoFilter,
                          QDir::SortFlags sort = QDir::NoSort) const;
    QStringList entryList(const QString& path, const QStringList& nameFilters,
                          QDir::Filters filters = QDir::NoFilter, QDir::SortFlags sort = QDir::NoSort) const;
    // An open device owned by the caller (the file is created when mode writes), or null.
    QIODevice* fileStream(const QString& path, QIODevice::OpenMode mode = QIODevice::ReadOnly);

    // Saves the working tree into file atomically (temporary file in the target's folder,
    // synced, renamed over the target), under the archive's lock file. When file is the
    // project's own archive and another program changed it since, rule decides (see SaveRule):
    // never is the tree of an earlier moment written over later changes. On failure the
    // previous archive is untouched.
    bool write(const QString& file, PluginProgress* progress = nullptr, SaveRule rule = SaveRule::AddToCurrent);

private:
    KorvoProject();
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace kvo
