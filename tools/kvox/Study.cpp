/*
 * Gives the rest of the tool one way to read and change a study, whether it is a plain folder or
 * an archive. Opening decides which: a folder study keeps an absolute folder path and no project,
 * an archive study holds a project, and later calls branch on that pointer. In a folder study,
 * project paths go through localPath(), whose empty result means the path was refused, before the
 * file system is touched. Changes to an archive reach its file only through save().
 */
#include "Study.h"

#include "KorvoProject.h"
#include "PluginProgress.h"
#include "Progress.h"
#include "QuaZIPFacade.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

QString progressText(const kvo::SimplePluginProgress& progress, const QString& fallback)
{
    const QString text = QString::fromStdString(progress.getError());
    return text.isEmpty() ? fallback : text;
}

} // namespace

Study::~Study()
{
    // _packDir, which may hold the archive this project was opened from, is removed after this
    // body has run, so the project is gone before its file.
    delete _project;
}

// error is written without a null check on failure, so callers must pass one; bar may be null.
std::unique_ptr<Study> Study::open(const QString& path, QString* error, ProgressBar* bar)
{
    const QFileInfo info(path);
    std::unique_ptr<Study> study(new Study);
    study->_location = path;
    if (info.isDir()) {
        // Absolute, so that a later change of the working directory does not move the study;
        // messages keep the path as it was given.
        study->_folder = QDir::cleanPath(info.absoluteFilePath());
        study->_displayBase = QDir::cleanPath(path);
        return study;
    }
    if (!info.exists()) {
        *error = QStringLiteral("%1: no such file or folder").arg(path);
        return nullptr;
    }
    if (bar)
        bar->begin(QStringLiteral("opening %1").arg(info.fileName()));
    BarPluginProgress progress(bar);
    kvo::KorvoProject* project = kvo::KorvoProject::openProject(info.absoluteFilePath(), &progress);
    // Ended before the result is looked at, so a failed opening leaves no bar running.
    if (bar)
        bar->end();
    if (!project || !project->isValid()) {
        *error = QStringLiteral("%1: %2").arg(path, progressText(progress, QStringLiteral("cannot open the archive")));
        delete project;
        return nullptr;
    }
    study->_project = project;
    study->_displayBase = path + QLatin1Char(':');
    return study;
}

std::unique_ptr<Study> Study::openAsArchive(const QString& path, QString* error, ProgressBar* bar)
{
    if (!QFileInfo(path).isDir())
        return open(path, error, bar);
    std::unique_ptr<QTemporaryDir> packDir(new QTemporaryDir);
    if (!packDir->isValid()) {
        *error = QStringLiteral("cannot create a temporary folder: %1").arg(packDir->errorString());
        return nullptr;
    }
    const QString archive = packDir->filePath(QStringLiteral("study.kvox"));
    if (bar)
        bar->begin(QStringLiteral("packing %1").arg(QFileInfo(path).fileName()));
    BarPluginProgress progress(bar);
    const bool packed = QuaZIPFacade::zipDir(path, archive, &progress);
    if (bar)
        bar->end();
    if (!packed) {
        *error = QStringLiteral("%1: cannot pack the folder: %2").arg(path, progressText(progress, QStringLiteral("unknown reason")));
        return nullptr;
    }
    std::unique_ptr<Study> study = open(archive, error, bar);
    if (!study) {
        // The message from open() names the temporary archive, which means nothing to the user;
        // put the folder they gave in its place.
        error->replace(archive, path);
        return nullptr;
    }
    study->_location = path;
    study->_displayBase = QDir::cleanPath(path);
    // Keeps the temporary folder for as long as the study lives. On the earlier returns packDir
    // removes it.
    study->_packDir = std::move(packDir);
    return study;
}

QString Study::display(const QString& path) const
{
    return _displayBase + path;
}

QString Study::localPath(const QString& path) const
{
    if (_project)
        return _project->toAbsolutePath(path);
    const QString local = QDir::cleanPath(_folder + QLatin1Char('/') + path);
    // Compared with the slash, so that a sibling sharing the prefix is refused too: in "/a/study",
    // the path "/../study2/x" cleans to "/a/study2/x" and gives an empty result. The study folder
    // itself is allowed.
    if (local != _folder && !local.startsWith(_folder + QLatin1Char('/')))
        return QString();
    return local;
}

bool Study::exists(const QString& path) const
{
    const QString local = localPath(path);
    return !local.isEmpty() && QFileInfo::exists(local);
}

bool Study::isDir(const QString& path) const
{
    const QString local = localPath(path);
    return !local.isEmpty() && QFileInfo(local).isDir();
}

bool Study::mkpath(const QString& path)
{
    const QString local = localPath(path);
    return !local.isEmpty() && QDir().mkpath(local);
}

bool Study::removeAll(const QString& path)
{
    const QString local = localPath(path);
    // Without this test a refused path would look like a missing file and be reported as removed.
    if (local.isEmpty())
        return false;
    QFileInfo info(local);
    if (!info.exists())
        return true;
    return info.isDir() ? QDir(local).removeRecursively() : QFile::remove(local);
}

QStringList Study::subFolders(const QString& path) const
{
    if (_project)
        return _project->entryList(path, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // An empty path must not reach QDir, which takes it as the current directory and would list
    // that instead.
    const QString local = localPath(path);
    return local.isEmpty() ? QStringList() : QDir(local).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList Study::files(const QString& path, const QStringList& nameFilters) const
{
    if (_project)
        return _project->entryList(path, nameFilters, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    const QString local = localPath(path);
    return local.isEmpty() ? QStringList()
                           : QDir(local).entryList(nameFilters, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

bool Study::save(QString* error, ProgressBar* bar)
{
    if (!_project)
        return true;
    if (bar)
        bar->begin(QStringLiteral("saving %1").arg(QFileInfo(_location).fileName()));
    BarPluginProgress progress(bar);
    const bool written = _project->write(QFileInfo(_location).absoluteFilePath(), &progress);
    if (bar)
        bar->end();
    if (written)
        return true;
    *error = QStringLiteral("%1: cannot save the archive: %2").arg(_location, progressText(progress, QStringLiteral("unknown reason")));
    return false;
}

bool isPlainName(const QString& name)
{
    // The first character has its own class without the dot, so "a.b" passes while ".." and the
    // empty name fail.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_\\-][A-Za-z0-9_.\\-]*$"));
    return plain.match(name).hasMatch();
}
