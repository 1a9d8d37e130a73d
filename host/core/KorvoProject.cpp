/*
 * Gives a project its own working folder on disk and resolves each project path against it before
 * touching a file. Opening makes and locks the folder, extracts the archive into it and keeps a
 * snapshot; saving hands tree and snapshot to the archive code and takes over the new snapshot on
 * success. The path methods go through toAbsolutePath, whose empty result means refused, as it is
 * for a project that is not valid. A mutex-guarded set of live folders, shared by the process,
 * lets an exit handler delete what destructors did not.
 */
#include "KorvoProject.h"
#include "ArchiveIO.h"
#include "PluginProgress.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvo {

namespace {
// Working folders of the projects alive in this process. Perspectives end the process with
// exit(), which runs no destructor of heap objects: without this, every participant's run would
// leave a full copy of the study in the temporary folder.
std::mutex g_liveMutex;
std::set<QString>& liveWorkDirs()
{
    static std::set<QString>* dirs = new std::set<QString>; // outlives every static destructor
    return *dirs;
}

void removeLiveWorkDirs()
{
    std::lock_guard<std::mutex> lock(g_liveMutex);
    for (const QString& dir : liveWorkDirs())
        QDir(dir).removeRecursively();
    liveWorkDirs().clear();
}

void registerWorkDir(const QString& dir)
{
    // A function-local static is initialised once, so the handler is registered once however many
    // projects follow. The comma expression drops the result of atexit and yields true.
    static const bool registered = (std::atexit(removeLiveWorkDirs), true);
    Q_UNUSED(registered);
    std::lock_guard<std::mutex> lock(g_liveMutex);
    liveWorkDirs().insert(dir);
}

void unregisterWorkDir(const QString& dir)
{
    std::lock_guard<std::mutex> lock(g_liveMutex);
    liveWorkDirs().erase(dir);
}

const QString workDirPrefix = QStringLiteral("korvo-project-");

} // namespace

// Working folders are locked (flock on the folder) by the process that uses them, as long as
// it lives. A folder nobody locks belongs to a process that was killed: it is removed. Brand
// new folders are left alone, since they are locked just after they are made.
void KorvoProject::removeAbandonedWorkingFolders()
{
    const QDir temp(QDir::tempPath());
    const QStringList names = temp.entryList(QStringList(workDirPrefix + QStringLiteral("*-*")), QDir::Dirs | QDir::Hidden);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const QString& name : names) {
        bool numeric = false;
        // For korvo-project-4711-AbC123 the text after the prefix is 4711-AbC123 and its first
        // section 4711, a number. korvo-project-old-copy gives "old" and is skipped.
        name.mid(workDirPrefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&numeric);
        if (!numeric)
            continue; // not one of ours
        const QByteArray path = QFile::encodeName(temp.filePath(name));
        // O_NOFOLLOW makes the open fail on a symbolic link, so a link with a matching name is
        // passed over.
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        // The lock is tried last, once owner and age fit: a folder changed 10 seconds ago or less
        // is kept. LOCK_NB gives up at once when a live process holds the folder, instead of
        // waiting for it to end.
        const bool abandoned = ::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && now - st.st_mtim.tv_sec > 10
                               && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (abandoned)
            QDir(temp.filePath(name)).removeRecursively();
        ::close(fd);
    }
}

struct KorvoProject::Private {
    QString workDir;
    QString canonicalWorkDir;
    QString projectFile;
    bool valid = false;
    archive::Snapshot snapshot;
    QStringList notices;

    int workDirLock = -1; // held while the folder is in use

    bool makeWorkDir()
    {
        static std::once_flag swept;
        // Runs before this process makes its first folder; other threads arriving meanwhile wait
        // here until the sweep is over.
        std::call_once(swept, KorvoProject::removeAbandonedWorkingFolders);
        QTemporaryDir dir(QDir::tempPath() + QLatin1Char('/') + workDirPrefix + QString::number(::getpid())
                          + QStringLiteral("-XXXXXX"));
        if (!dir.isValid())
            return false;
        // dir is a local object: with automatic removal on, its destructor would delete the folder
        // on return. From here on removeWorkDir or the exit handler has that duty.
        dir.setAutoRemove(false);
        workDir = dir.path();
        // The temporary folder may itself be reached through a link. inside() compares canonical
        // paths, which would then not start with workDir.
        canonicalWorkDir = QFileInfo(workDir).canonicalFilePath();
        workDirLock = ::open(QFile::encodeName(workDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A shared lock is enough to make the exclusive attempt of another process's sweep fail.
        // It belongs to the open descriptor, so the system drops it even when this process is
        // killed.
        if (workDirLock >= 0)
            ::flock(workDirLock, LOCK_SH);
        registerWorkDir(workDir);
        return true;
    }

    // May run twice: a refused open calls it, then the destructor finds an empty path and no
    // descriptor. The lock is released only after the folder is deleted.
    void removeWorkDir()
    {
        // QDir takes an empty path as the current directory, which removeRecursively would then
        // delete.
        if (!workDir.isEmpty()) {
            QDir(workDir).removeRecursively();
            unregisterWorkDir(workDir);
        }
        if (workDirLock >= 0)
            ::close(workDirLock);
        workDirLock = -1;
        workDir.clear();
        canonicalWorkDir.clear();
    }

    bool inside(const QString& canonical) const
    {
        // The added slash matters: without it, a neighbour named like the folder plus more
        // letters, such as /tmp/w-12 beside /tmp/w-1, would count as inside.
        return canonical == canonicalWorkDir || canonical.startsWith(canonicalWorkDir + QLatin1Char('/'));
    }
};

KorvoProject::KorvoProject() : d(new Private) {}

KorvoProject::~KorvoProject()
{
    d->removeWorkDir();
}

// Returns an object even when no folder could be made, so callers must ask isValid(). The caller
// owns the project.
KorvoProject* KorvoProject::newProject()
{
    KorvoProject* project = new KorvoProject;
    project->d->valid = project->d->makeWorkDir();
    if (!project->d->valid)
        qWarning("KorvoProject::newProject: no working folder can be made in %s", qPrintable(QDir::tempPath()));
    return project;
}

KorvoProject* KorvoProject::openProject(const QString& file, PluginProgress* progress)
{
    return openProject(file, progress, ArchiveLimits());
}

KorvoProject* KorvoProject::openProject(const QString& file, PluginProgress* progress, const ArchiveLimits& limits)
{
    KorvoProject* project = new KorvoProject;
    Private* d = project->d.get();
    // Set before anything can fail, so projectFile() names the archive even after a refused open.
    // Being absolute, it survives a later change of the current directory.
    d->projectFile = file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath();
    if (file.isEmpty()) {
        if (progress)
            progress->setError("No archive was given.");
        return project;
    }
    if (!d->makeWorkDir()) {
        if (progress)
            progress->setError(QStringLiteral("The archive %1 cannot be opened: no working folder can be made in %2.")
                                   .arg(file, QDir::tempPath()).toStdString());
        return project;
    }
    if (!archive::extract(file, d->workDir, limits, progress, &d->snapshot)) {
        // Nothing of a refused archive stays on disk.
        d->removeWorkDir();
        d->snapshot = archive::Snapshot();
        return project;
    }
    archive::removeLeftovers(d->projectFile, &d->notices);
    // Set last: until here toAbsolutePath refuses every path, so a project that failed to open
    // offers no access to files.
    d->valid = true;
    return project;
}

bool KorvoProject::isValid() const { return d->valid; }
QStringList KorvoProject::notices() const { return d->notices; }
QString KorvoProject::projectFile() const { return d->projectFile; }
void KorvoProject::setProjectFile(const QString& file) { d->projectFile = file; }
QString KorvoProject::workingDirectory() const { return d->workDir; }

// Works in two passes: the text is reduced to plain components, then these are walked from the
// working folder down to check links. /a/./b/../c leaves a and c, and / gives the working folder
// itself. The path need not exist.
QString KorvoProject::toAbsolutePath(const QString& path) const
{
    if (!d->valid)
        return QString();
    // The system ends a path at its first NUL, so the file reached could differ from the text
    // checked here.
    if (path.contains(QChar(0))) {
        qWarning("KorvoProject::toAbsolutePath: \"%s\" holds a NUL character", qPrintable(path));
        return QString();
    }
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // /a/../x is fine, but /a/../../x has nothing left to remove at its second ".." and is
            // refused.
            if (parts.isEmpty()) {
                qWarning("KorvoProject::toAbsolutePath: \"%s\" leads out of the project folder", qPrintable(path));
                return QString();
            }
            parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    // A link in the tree may only lead to another place of the tree.
    QString local = d->workDir;
    bool checking = true; // below a missing component nothing can be a link
    for (const QString& part : parts) {
        local += QLatin1Char('/') + part;
        if (!checking)
            continue;
        const QFileInfo info(local);
        if (info.isSymLink()) {
            // The canonical path is empty when the link's target is missing, so dangling links are
            // refused too: writing through one could create a file elsewhere.
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty() || !d->inside(canonical)) {
                qWarning("KorvoProject::toAbsolutePath: \"%s\" goes through a link that leads out of the project folder",
                         qPrintable(path));
                return QString();
            }
        } else if (!info.exists()) {
            checking = false;
        }
    }
    // Links that were passed stay in the result; only their targets were checked.
    return local;
}

bool KorvoProject::exists(const QString& path) const
{
    const QString local = toAbsolutePath(path);
    return !local.isEmpty() && QFileInfo::exists(local);
}

bool KorvoProject::isDir(const QString& path) const
{
    const QString local = toAbsolutePath(path);
    return !local.isEmpty() && QFileInfo(local).isDir();
}

bool KorvoProject::mkpath(const QString& path)
{
    const QString local = toAbsolutePath(path);
    return !local.isEmpty() && QDir().mkpath(local);
}

bool KorvoProject::copy(const QString& source, const QString& path)
{
    const QString local = toAbsolutePath(path);
    if (local.isEmpty() || QFileInfo::exists(local) || QFileInfo(local).isSymLink())
        return false;
    if (!QFileInfo(source).isFile()) {
        qWarning("KorvoProject::copy: \"%s\" is not a file", qPrintable(source));
        return false;
    }
    // QFile::copy makes no folders. The result is not tested here because the copy fails anyway
    // when the folder is missing.
    QDir().mkpath(QFileInfo(local).absolutePath());
    return QFile::copy(source, local);
}

bool KorvoProject::replaceFile(const QString& source, const QString& path)
{
    const QString local = toAbsolutePath(path);
    if (local.isEmpty())
        return false;
    const QFileInfo target(local);
    if (target.isDir() || target.isSymLink())
        return false;
    if (!QFileInfo(source).isFile()) {
        qWarning("KorvoProject::replaceFile: \"%s\" is not a file", qPrintable(source));
        return false;
    }
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QDir().mkpath(target.absolutePath());
    // Written beside the target under another name, then renamed over it.
    QSaveFile out(local);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray buffer;
    // A file of 2.5 MiB is read as 1, 1 and 0.5 MiB, so memory use does not grow with the file. An
    // empty source skips the loop and yields an empty file.
    while (!in.atEnd()) {
        buffer = in.read(1 << 20);
        if (buffer.isEmpty() && in.error() != QFileDevice::NoError)
            break;
        // QSaveFile remembers a failed write, and commit() below then returns false and leaves the
        // target alone.
        if (out.write(buffer) != buffer.size())
            break;
    }
    if (in.error() != QFileDevice::NoError) {
        // After cancelWriting, commit() discards the temporary file instead of renaming it.
        out.cancelWriting();
        out.commit();
        return false;
    }
    // A read-only source with mode 0444 gives a copy with 0644, which its owner can still change.
    out.setPermissions(in.permissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return out.commit();
}

bool KorvoProject::removeFile(const QString& path)
{
    const QString local = toAbsolutePath(path);
    if (local.isEmpty())
        return false;
    const QFileInfo info(local);
    // isDir() follows links. A link to a folder passes this test and is removed as a link, while
    // the folder it points to stays.
    if (info.isDir() && !info.isSymLink())
        return false;
    return QFile::remove(local);
}

bool KorvoProject::removeAllDir(const QString& path)
{
    const QString local = toAbsolutePath(path);
    if (local.isEmpty())
        return false;
    // toAbsolutePath adds no trailing slash, so "/" and "/a/.." both give exactly workDir and are
    // caught here.
    if (local == d->workDir) {
        qWarning("KorvoProject::removeAllDir: the project folder itself cannot be removed");
        return false;
    }
    const QFileInfo info(local);
    // Only the link goes; what it points to is another part of the tree and keeps its content.
    if (info.isSymLink())
        return QFile::remove(local);
    if (!info.isDir())
        return false;
    return QDir(local).removeRecursively();
}

QStringList KorvoProject::entryList(const QString& path, QDir::Filters filters, QDir::SortFlags sort) const
{
    return entryList(path, QStringList(), filters, sort);
}

QStringList KorvoProject::entryList(const QString& path, const QStringList& nameFilters, QDir::Filters filters,
                                    QDir::SortFlags sort) const
{
    const QString local = toAbsolutePath(path);
    // A refused path, a missing folder and a plain file give the same empty list as an empty
    // folder.
    if (local.isEmpty() || !QFileInfo(local).isDir())
        return QStringList();
    return QDir(local).entryList(nameFilters, filters, sort);
}

QIODevice* KorvoProject::fileStream(const QString& path, QIODevice::OpenMode mode)
{
    const QString local = toAbsolutePath(path);
    if (local.isEmpty())
        return nullptr;
    // ReadWrite contains the WriteOnly bit, so it makes missing parent folders too; plain reading
    // leaves the tree untouched.
    if (mode & QIODevice::WriteOnly)
        QDir().mkpath(QFileInfo(local).absolutePath());
    QFile* file = new QFile(local);
    if (!file->open(mode)) {
        delete file;
        return nullptr;
    }
    return file;
}

bool KorvoProject::write(const QString& file, PluginProgress* progress, SaveRule rule)
{
    if (!d->valid) {
        if (progress)
            progress->setError(QStringLiteral("Cannot save the archive %1: the project was not opened.").arg(file).toStdString());
        return false;
    }
    if (file.isEmpty()) {
        if (progress)
            progress->setError("Cannot save the archive: no file name was given.");
        return false;
    }
    // Filled apart from d->snapshot, so that a failed save keeps the old one and the next attempt
    // still compares with the archive last opened or saved.
    archive::Snapshot written;
    if (!archive::writeTree(d->workDir, file, progress, &d->snapshot, &written, rule))
        return false;
    d->snapshot = std::move(written);
    return true;
}

} // namespace kvo
