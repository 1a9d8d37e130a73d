/*
 * Keeps a journal of a run on disk, one JSON object per line, so that the answers survive a crash
 * or a power cut. A journal starts with a header line; answers, log records and interruptions are
 * then appended through one writing method. Afterwards the journals of an archive can be found and
 * read, and a run either goes on in its reopened journal or is stored in the archive as
 * incomplete, which deletes the journal. A line counts as whole only with its line feed.
 */
#include "RunJournal.h"

#include "KorvoProject.h"
#include "ProjectLayout.h"
#include "PluginProgress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Suffix = QStringLiteral(".journal");

// Reads errno, so call it straight after the failed call, before another one can change the value.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Syncing a file does not secure its name in the folder. Syncing the folder makes a creation or a
// removal last through a power cut.
bool syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// "study.kvox.run-" : the start of the names of an archive's journals.
QString namePrefix(const QString& archive)
{
    return QFileInfo(archive).fileName() + QStringLiteral(".run-");
}

QByteArray headerLine(const RunJournal::Header& h)
{
    QJsonObject o;
    o.insert(QStringLiteral("journal"), 1);
    o.insert(QStringLiteral("archive"), h.archive);
    // Written as text because a JSON number is read as a double, exact only up to 2^53, about
    // 9.0e15. Inodes and times in nanoseconds can be larger; the 32-bit seed below fits.
    o.insert(QStringLiteral("inode"), QString::number(h.archiveInode));
    o.insert(QStringLiteral("mtimeNs"), QString::number(h.archiveMtimeNs));
    o.insert(QStringLiteral("user"), h.user);
    o.insert(QStringLiteral("order"), h.order);
    o.insert(QStringLiteral("seed"), double(h.seed));
    // A negative slot means none and is left out; read() gives -1 when the key is absent.
    if (h.slot >= 0)
        o.insert(QStringLiteral("slot"), h.slot);
    o.insert(QStringLiteral("started"), h.started.toUTC().toString(Qt::ISODateWithMs));
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Creates path for writing; never replaces a file.
int createFile(const QString& path)
{
    // O_EXCL makes the check for an existing file and its creation one step, so two processes
    // cannot both get the same name. The loser sees EEXIST, on which create() tries another name.
    // Mode 0600 keeps other users out.
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace

const QString RunJournal::IncompletePath = kvo::ProjectLayout::INCOMPLETE_FOLDER;

QString RunJournal::dataFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share/korvo");
    return base + QStringLiteral("/journals");
}

// Tries the archive's folder first, then the data folder. On success the header is already on
// disk; otherwise the result is null and *error lists the paths that failed, with the reasons.
std::unique_ptr<RunJournal> RunJournal::create(const Header& header, QString* error)
{
    std::unique_ptr<RunJournal> journal(new RunJournal);
    // find() and removeStillborn() look for this prefix and suffix, so the parts between may
    // change but these must stay.
    const QString name = namePrefix(header.archive) + header.started.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QLatin1Char('-')
                         + QString::number(QCoreApplication::applicationPid()) + Suffix;
    QStringList tried;
    for (const QString& folder : {QFileInfo(header.archive).absolutePath(), dataFolder()}) {
        // Only the data folder is created when missing.
        if (folder == dataFolder() && !QDir().mkpath(folder))
            continue;
        QString path = QDir(folder).filePath(name);
        int fd = createFile(path);
        // Another name helps only when the name is taken. Other errors, such as a folder without
        // write access, go straight on to the next folder. The numbers run from 2 to 99.
        for (int n = 2; fd < 0 && errno == EEXIST && n < 100; ++n) {
            // The number goes before the suffix, "x.journal" becoming "x-2.journal", so that
            // searches by suffix still match.
            path = QDir(folder).filePath(name.left(name.size() - Suffix.size()) + QLatin1Char('-') + QString::number(n) + Suffix);
            fd = createFile(path);
        }
        if (fd < 0) {
            tried << QStringLiteral("%1 (%2)").arg(path, systemError());
            continue;
        }
        // From here the journal owns the descriptor, and remove() or the destructor closes it.
        journal->_fd = fd;
        journal->_path = path;
        QString why;
        // The journal itself must outlive a power cut, not only its lines.
        if (!journal->writeLine(headerLine(header), &why) || !syncFolder(folder)) {
            tried << QStringLiteral("%1 (%2)").arg(path, why.isEmpty() ? systemError() : why);
            // A journal whose header may not be on disk is deleted before the next folder is
            // tried, so that find() does not come across it.
            journal->remove();
            journal.reset(new RunJournal);
            continue;
        }
        return journal;
    }
    *error = QStringLiteral("The journal of the run cannot be created: %1").arg(tried.join(QStringLiteral("; ")));
    return nullptr;
}

// Opens an existing journal to append to it. Without O_CREAT a missing file is an error, and the
// header is not checked here: read() does that.
std::unique_ptr<RunJournal> RunJournal::reopen(const QString& path, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("The journal %1 cannot be opened: %2").arg(path, systemError());
        return nullptr;
    }
    std::unique_ptr<RunJournal> journal(new RunJournal);
    journal->_fd = fd;
    journal->_path = path;
    // A line cut short by the crash must not swallow the next one.
    struct stat st;
    // Starts as a line feed so that an empty file, or one whose last byte cannot be read, gets
    // nothing added.
    char last = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        // The journal's own descriptor is for writing only, so the last byte is read through a
        // second one.
        const int in = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (in >= 0) {
            if (::pread(in, &last, 1, st.st_size - 1) != 1)
                last = '\n';
            ::close(in);
        }
    }
    // The added line feed turns the cut piece into a line of its own. read() finds no "id" in it
    // and sets cutShort, while the lines that follow stay readable.
    if (last != '\n' && !journal->writeLine("\n", error))
        return nullptr;
    return journal;
}

RunJournal::~RunJournal()
{
    if (_fd >= 0)
        ::close(_fd);
}

// Writes all the bytes or returns false, in which case part of them may already be in the file.
// The caller supplies the line feed. With sync set, success means that the data has reached the
// disk.
bool RunJournal::writeLine(const QByteArray& line, QString* error, bool sync)
{
    if (_fd < 0) {
        *error = QStringLiteral("the journal is closed");
        return false;
    }
    const char* data = line.constData();
    std::size_t left = std::size_t(line.size());
    while (left > 0) {
        const ssize_t n = ::write(_fd, data, left);
        // Interrupted by a signal before anything was written: the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = systemError();
            return false;
        }
        // write() may take fewer bytes than asked; the loop goes on from the first one not yet
        // written.
        data += n;
        left -= std::size_t(n);
    }
    if (sync && ::fdatasync(_fd) != 0) {
        *error = systemError();
        return false;
    }
    return true;
}

// Takes JSON records separated by line feeds and wraps each one, {"t":1} becoming {"log":{"t":1}},
// so that read() can tell them from answers. They are not synced here, which keeps logging cheap;
// the next synced line takes them to disk too. With no records it succeeds without writing.
bool RunJournal::appendLog(const QByteArray& lines, QString* error)
{
    QByteArray wrapped;
    for (const QByteArray& line : lines.split('\n')) {
        if (!line.isEmpty())
            wrapped += "{\"log\":" + line + "}\n";
    }
    // One write for the lot: a kill leaves whole lines, or a cut last one.
    return wrapped.isEmpty() || writeLine(wrapped, error, false);
}

// Returns once the answer is synced. A training answer gets no "line", since it does not belong in
// the results.
bool RunJournal::append(const Answer& a, QString* error)
{
    QJsonObject o;
    o.insert(QStringLiteral("n"), double(a.number));
    o.insert(QStringLiteral("id"), double(a.question));
    o.insert(QStringLiteral("training"), a.training);
    o.insert(QStringLiteral("secondsLeft"), double(a.secondsLeft));
    o.insert(QStringLiteral("ms"), double(a.milliseconds));
    if (!a.training)
        o.insert(QStringLiteral("line"), a.line);
    return writeLine(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n', error);
}

// May be called more than once in a run: read() keeps the last reason it meets.
bool RunJournal::recordInterruption(const QString& why)
{
    QJsonObject o;
    o.insert(QStringLiteral("interrupted"), why);
    o.insert(QStringLiteral("at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    QString error;
    return writeLine(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n', &error);
}

// Closes the journal and deletes its file, and returns true when no file is left, even if it was
// already gone. The path is cleared, so a second call does nothing, and later writes fail because
// the journal is closed.
bool RunJournal::remove()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
    if (_path.isEmpty())
        return true;
    const bool removed = ::unlink(QFile::encodeName(_path).constData()) == 0 || errno == ENOENT;
    syncFolder(QFileInfo(_path).absolutePath());
    _path.clear();
    return removed;
}

// Returns false for a file that cannot be read, has no complete line or does not start with a
// journal header. Damage after the header is not a failure: it sets cutShort, and the whole lines
// are kept.
bool RunJournal::read(const QString& path, Found* found, QString* error)
{
    // O_NONBLOCK keeps the open from waiting on a named pipe, and O_NOFOLLOW refuses a symbolic
    // link. The type is checked on the open descriptor, so the file checked is the file read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = QStringLiteral("%1 cannot be read").arg(path);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    QFile file;
    // Once this succeeds the QFile closes the descriptor; until then it has to be closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = QStringLiteral("%1 cannot be read").arg(path);
        return false;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    *found = Found();
    found->path = path;
    // The last element is what follows the last line feed: empty unless a write was cut short.
    found->cutShort = !lines.last().isEmpty();
    // Leaves out the last element, which had no line feed. "a\nb\nc" splits into three: a and b
    // are read, and c only sets cutShort.
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
        if (i == 0) {
            if (o.value(QStringLiteral("journal")).toInt() != 1) {
                *error = QStringLiteral("%1 is not the journal of a run").arg(path);
                return false;
            }
            Header& h = found->header;
            h.archive = o.value(QStringLiteral("archive")).toString();
            h.archiveInode = o.value(QStringLiteral("inode")).toString().toULongLong();
            h.archiveMtimeNs = o.value(QStringLiteral("mtimeNs")).toString().toLongLong();
            h.user = o.value(QStringLiteral("user")).toString();
            h.order = o.value(QStringLiteral("order")).toString();
            // Read as a double because toInt() falls back to its default above 2147483647, which a
            // 32-bit seed can exceed.
            h.seed = quint32(o.value(QStringLiteral("seed")).toDouble());
            h.slot = o.value(QStringLiteral("slot")).toInt(-1);
            h.started = QDateTime::fromString(o.value(QStringLiteral("started")).toString(), Qt::ISODateWithMs);
            continue;
        }
        if (o.contains(QStringLiteral("log"))) {
            // Kept as written: {"log": RECORD}
            const QByteArray& line = lines[i];
            // Cuts off the 7 characters of {"log": and the closing brace: of the 15 in
            // {"log":{"t":1}}, the 7 of {"t":1} remain. This relies on appendLog() writing no
            // space after the colon. Taking the bytes as they are keeps the order of the keys,
            // which QJsonObject would sort.
            found->log += line.mid(7, line.size() - 8) + '\n';
            continue;
        }
        if (o.contains(QStringLiteral("interrupted"))) {
            found->interruption = o.value(QStringLiteral("interrupted")).toString();
            continue;
        }
        // No known kind of line, such as a piece that reopen() closed with a line feed.
        if (!o.contains(QStringLiteral("id"))) {
            found->cutShort = true;
            continue;
        }
        Answer a;
        a.number = unsigned(o.value(QStringLiteral("n")).toDouble());
        a.question = unsigned(o.value(QStringLiteral("id")).toDouble());
        a.training = o.value(QStringLiteral("training")).toBool();
        a.secondsLeft = unsigned(o.value(QStringLiteral("secondsLeft")).toDouble());
        a.milliseconds = qint64(o.value(QStringLiteral("ms")).toDouble());
        a.line = o.value(QStringLiteral("line")).toString();
        found->answers << a;
    }
    // A single element means that there was no line feed, so the loop above did not run and no
    // header was checked.
    if (lines.size() < 2) {
        *error = QStringLiteral("%1 is empty").arg(path);
        return false;
    }
    return true;
}

// Returns the readable journals of an archive, those beside it first and then those in the data
// folder; files that read() refuses are skipped. In the data folder, which archives share, the
// path in the header must match, as two archives can have the same file name.
QList<RunJournal::Found> RunJournal::find(const QString& archive)
{
    const QString absolute = QFileInfo(archive).absoluteFilePath();
    const QString prefix = namePrefix(absolute);
    QList<Found> journals;
    for (const QString& folder : {QFileInfo(absolute).absolutePath(), dataFolder()}) {
        const bool beside = folder == QFileInfo(absolute).absolutePath();
        QStringList names = QDir(folder).entryList(QStringList(prefix + QLatin1Char('*') + Suffix), QDir::Files | QDir::Hidden);
        // The start time comes right after the common prefix, so sorting by name puts older runs
        // first within a folder.
        names.sort();
        for (const QString& name : names) {
            Found found;
            QString error;
            if (!read(QDir(folder).filePath(name), &found, &error))
                continue;
            // One beside the archive is its own even when the folder was moved.
            if (beside || found.header.archive == absolute)
                journals << found;
        }
    }
    return journals;
}

// Deletes journals without a single line feed and returns how many went. Their header was never
// completed, so they hold no answer.
int RunJournal::removeStillborn(const QString& archive)
{
    const QString absolute = QFileInfo(archive).absoluteFilePath();
    int removed = 0;
    for (const QString& folder : {QFileInfo(absolute).absolutePath(), dataFolder()}) {
        const QStringList names = QDir(folder).entryList(QStringList(namePrefix(absolute) + QLatin1Char('*') + Suffix), QDir::Files | QDir::Hidden);
        for (const QString& name : names) {
            const QString path = QDir(folder).filePath(name);
            QFile file(path);
            // The size is tested before the content is read, so a large file is neither loaded nor
            // deleted.
            if (!file.open(QIODevice::ReadOnly) || file.size() > 65536 || file.readAll().contains('\n'))
                continue;
            if (QFile::remove(path))
                ++removed;
        }
    }
    return removed;
}

// Builds the CSV text of an unfinished run, leaving out training answers. Because of the extra
// first line, ResultsText::parse() does not accept this text as it stands.
QString RunJournal::incompleteResults(const Found& found)
{
    int evaluationAnswers = 0;
    for (const Answer& a : found.answers)
        evaluationAnswers += a.training ? 0 : 1;
    QString text = QStringLiteral("#Incomplete run of %1, started %2: %3 evaluation question(s) answered")
                       .arg(found.header.user, found.header.started.toString(Qt::ISODate))
                       .arg(evaluationAnswers);
    if (!found.interruption.isEmpty())
        text += QStringLiteral("; interrupted: ") + found.interruption;
    text += QLatin1Char('\n');
    text += found.header.order + QLatin1Char('\n');
    text += QStringLiteral("#Question ID;Answer time;Answer correct?;Answer chosen\n");
    for (const Answer& a : found.answers) {
        if (!a.training)
            text += a.line + QLatin1Char('\n');
    }
    return text;
}

// Stores the answers and the log in the project, writes the archive, and only then deletes the
// journal. On failure it returns an empty path and the journal stays, so the run can still be
// stored later.
QString RunJournal::storeIncomplete(kvo::KorvoProject* project, const Found& found, QString* error)
{
    const QString base = IncompletePath + QStringLiteral("r_") + found.header.user + QLatin1Char('-')
                         + found.header.started.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = base + QStringLiteral(".csv");
    // An earlier incomplete run under the same name is kept: the new file gets "-2", "-3" and so
    // on.
    for (int n = 2; project->exists(path); ++n)
        path = base + QLatin1Char('-') + QString::number(n) + QStringLiteral(".csv");
    project->mkpath(IncompletePath);
    const QString local = project->toAbsolutePath(path);
    QFile file(local);
    const QByteArray text = incompleteResults(found).toUtf8();
    // The tests run in this order and stop at the first failure. The size comparison catches a
    // short write, and flush() brings out errors still held back by the buffer.
    if (local.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(text) != text.size() || !file.flush()) {
        *error = QStringLiteral("%1 cannot be written in the kvox file").arg(path);
        return QString();
    }
    file.close();
    // The interaction log so far goes beside it, under the same name.
    QString logPath;
    if (!found.log.isEmpty()) {
        // Drops the 4 characters of ".csv" and changes the leading "r_" to "l_". Matching the
        // folder together with "r_" leaves an "r_" inside the user's name alone.
        logPath = path.left(path.size() - 4).replace(IncompletePath + QStringLiteral("r_"), IncompletePath + QStringLiteral("l_"))
            + QStringLiteral(".jsonl");
        QFile logFile(project->toAbsolutePath(logPath));
        // The log is optional: if it fails, its partial file is removed and the answers are stored
        // without it.
        if (!logFile.open(QIODevice::WriteOnly | QIODevice::NewOnly) || logFile.write(found.log) != found.log.size()
            || !logFile.flush()) {
            logFile.close();
            project->removeFile(logPath);
            logPath.clear();
        }
    }
    kvo::SimplePluginProgress progress;
    // If the archive cannot be written, the new files are taken out of the project again, so that
    // a later attempt does not find them.
    if (!project->write(project->projectFile(), &progress)) {
        *error = QString::fromStdString(progress.getError());
        project->removeFile(path);
        if (!logPath.isEmpty())
            project->removeFile(logPath);
        return QString();
    }
    // The answers are in the archive now, on disk: the journal has done its work.
    ::unlink(QFile::encodeName(found.path).constData());
    syncFolder(QFileInfo(found.path).absolutePath());
    return path;
}

// A run counts as finished when the archive holds a results file for its user. Case is ignored, so
// "r_Ann.csv" also counts for the user "ann".
bool RunJournal::isFinished(const Found& found, kvo::KorvoProject* project)
{
    const QString results = QStringLiteral("r_") + found.header.user + QStringLiteral(".csv");
    for (const QString& name : project->entryList(QStringLiteral("/results/"), QDir::Files)) {
        if (name.compare(results, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
