#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

#include <memory>

class ProgressBar;

namespace kvo {
class KorvoProject;
}

// A study as the experimenter hands it to kvox: a .kvox archive or the folder tree it is packed
// from. Paths are project paths ("/graphs/0/graph.kvo"); an archive is opened with the host's
// safe extraction and written back atomically by save().
class Study {
public:
    ~Study();

    // Null with the reason in error when path is neither a study folder nor an archive the
    // host can open. bar, when given, shows the extraction of an archive.
    static std::unique_ptr<Study> open(const QString& path, QString* error, ProgressBar* bar = nullptr);

    bool isFolder() const { return !_project; }
    QString location() const { return _location; }
    // How messages name a project path: "study/graphs/0/graph.kvo" for a folder,
    // "study.kvox:/graphs/0/graph.kvo" for an archive.
    QString display(const QString& path) const;

    // Local file of a project path; empty when the path would leave the study.
    QString localPath(const QString& path) const;
    bool exists(const QString& path) const;
    bool isDir(const QString& path) const;
    bool mkpath(const QString& path);
    bool removeAll(const QString& path);
    // Sub-folders (or files) of a project folder in name order, the order the plug-in numbers
    // saved views in.
    QStringList subFolders(const QString& path) const;
    QStringList files(const QString& path, const QStringList& nameFilters = QStringList()) const;

    // Archives only: saves the working tree back into the archive. A folder needs no saving.
    bool save(QString* error, ProgressBar* bar = nullptr);

    // Packs a folder into a temporary archive and opens that, so that what is checked is what a
    // participant's run reads (the host's extraction, its sort order). Null with error on failure.
    static std::unique_ptr<Study> openAsArchive(const QString& path, QString* error, ProgressBar* bar = nullptr);

    kvo::KorvoProject* project() const { return _project; }

private:
    Study() = default;
    QString _location;
    QString _displayBase;
    QString _folder; // folder studies
    kvo::KorvoProject* _project = nullptr;
    std::unique_ptr<class QTemporaryDir> _packDir;
};

// True for names kvox accepts as graph folder names: letters, digits, '_', '-', '.', not
// starting with '.'.
bool isPlainName(const QString& name);
