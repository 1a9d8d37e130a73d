// korvo-reliability: the operations that the reliability campaigns (tools/reliability/*.py) and
// the reliability tests repeat many times: make a study archive, save it (in a loop for kill
// tests, once with an injected failure), run a participant through it with the evaluation
// perspective, open a hostile archive the way the program does, and describe what an archive
// holds. Every command prints plain "key value" lines that the campaigns parse.
#include "FaultPoints.h"

#include "EvaluationFinishedFrame.h"
#include "EvaluationPerspectiveTest.h"
#include "TestStudy.h"
#include "UserDialogs.h"

#include "ArchiveIO.h"
#include "KorvoProject.h"
#include "PluginProgress.h"
#include "QuaZIPFacade.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Goes to stderr, so that stdout holds nothing but lines for the campaigns to parse. The exit
// statuses are shared by the commands: 1 a step failed, 2 wrong usage, 3 the archive was refused
// on opening, 4 a save was refused, 5 the failure to inject could not be set up.
const char Usage[] =
    "usage: korvo-reliability COMMAND ...\n"
    "  make-study ARCHIVE [--megabytes N] [--results N] [--script NAME] [--put PATH=FILE]... [--port N]\n"
    "      a study (one training and one evaluation question; with --script the evaluation question\n"
    "      is judged by the check script NAME: loop, sleep, swallow, exit, crash, quit, flood,\n"
    "      forkbomb, vandal, right), N earlier results\n"
    "      files r_p01.csv... and an incompressible /media/payload.bin that makes it about N MB;\n"
    "      --put replaces or adds the project file PATH with FILE (@PORT@ in it becomes N)\n"
    "  describe ARCHIVE\n"
    "      opens it as the program does: 'opened', 'generation G', 'generation-ok yes|no',\n"
    "      'entry NAME SHA1' per file; or 'refused REASON' (status 3)\n"
    "  save-loop ARCHIVE\n"
    "      saves it again and again with a new generation: 'saving G', 'saved G'\n"
    "  add-results ARCHIVE NAME COUNT\n"
    "      opens it once, then COUNT times adds a results file r_NAME_K.csv and saves it: 'saved K',\n"
    "      or 'refused K REASON' (status 4); other programs may save the same archive meanwhile\n"
    "  save-once ARCHIVE [--point P [--fail-at K] [--errno E]] [--hook STEP] [--replace-with KIND]\n"
    "      one save of a new generation; with P (a libfiu name, run under fiu-run -x) its K-th call\n"
    "      during the save fails with E; with --hook the save's own STEP fails; with --replace-with\n"
    "      the archive becomes a fifo, a device (a link to /dev/zero), a folder or read-only first.\n"
    "      'calls N', 'saved G' or 'refused G REASON' (status 4)\n"
    "  run ARCHIVE NAME [--point P [--fail-at K] [--errno E]] [--replace-with KIND]\n"
    "      a participant's run through the evaluation perspective; the failure applies from the\n"
    "      last answer on (the end-of-run save). 'answer Q MS', 'calls N', 'finished', then\n"
    "      'results-line LINE' for each line of the results file in the project\n"
    "  open ARCHIVE\n"
    "      opens it and starts the evaluation perspective as korvo does: 'refused REASON' (status 3)\n"
    "      or 'evaluation valid|invalid|missing'; interrupted runs are stored as incomplete\n"
    "Every command that starts the perspective prints 'message TITLE<TAB>TEXT' for each box shown,\n"
    "then 'elapsed-ms N' and 'peak-rss-kb N', also when the perspective ends the process.\n";

// Started as the first statement of main(), so elapsed-ms also covers the start of Qt and the
// opening of the archive.
QElapsedTimer g_clock;

void say(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Flushed line by line: a process that is killed or ends with _Exit() has then already handed
    // over all it said.
    fflush(stdout);
}

// Escapes text so that it fits in one output line and a tab still separates title from text.
// Backslashes are doubled first; done last, that step would also double the ones added for
// newlines and tabs, and a newline could no longer be told from a typed backslash and n.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\t'), QLatin1String("\\t"));
}

// Printed at exit, so that a run that the perspective ends with exit() reports as well.
void reportMessagesAndCosts()
{
    // When the perspective calls exit(), the stack is not unwound, so the Script object local to
    // run() or openStudy() still exists here and its messages can be read.
    if (UserDialogs::Script* script = UserDialogs::Script::current()) {
        for (const UserDialogs::Script::Message& m : script->messages)
            say(QStringLiteral("message %1\t%2").arg(oneLine(m.title), oneLine(m.text)));
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    say(QStringLiteral("elapsed-ms %1").arg(g_clock.elapsed()));
    // Linux gives ru_maxrss in kilobytes. RUSAGE_SELF leaves out child processes, so memory used
    // by a separate process is not in this number.
    say(QStringLiteral("peak-rss-kb %1").arg(usage.ru_maxrss));
}

bool writeFile(const QString& path, const QByteArray& data)
{
    // QFile::open() does not create folders. The result of mkpath() needs no check, because the
    // open below fails when the folder is missing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that is missing or unreadable looks the same as an empty one. Callers build on this:
    // generationOf() then gives 0 and makeStudy() rejects the --put.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString option(const QStringList& args, const QString& name, const QString& fallback = QString())
{
    // The first occurrence wins and the argument after it is taken as it stands, even if it looks
    // like an option. A name that comes last, with no value after it, gives the fallback. Options
    // that may be repeated, such as --put, need their own loop.
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

// ---- the study ------------------------------------------------------------------------------

// The content of /results/generation-data.csv for generation g: about 1 MB, different for each g,
// compressible like real results.
QByteArray generationData(qint64 g)
{
    QByteArray data;
    data.reserve(1 << 20);
    // The seed depends on g alone (17 for g = 0, 7936 for g = 1), so describe() can rebuild the
    // expected bytes instead of keeping a copy. Changing the seed or the row format makes archives
    // made earlier report generation-ok no.
    QRandomGenerator random(quint32(g * 7919 + 17));
    data += "#generation " + QByteArray::number(g) + "\n";
    // Whole rows are added until 1 MiB is reached. The longest row, "999;599;true;A", takes 15
    // bytes with its newline, so the result is at most 14 bytes over.
    while (data.size() < (1 << 20))
        data += QByteArray::number(random.bounded(1000)) + ';' + QByteArray::number(random.bounded(600)) + ";true;A\n";
    return data;
}

// Question 2 is the only part that varies. Its view id 0, the script name check.py and the id 2
// itself must agree with the files that makeStudy() adds, including the earlier results, whose
// rows start with 2.
QByteArray evaluationFile(bool scripted)
{
    const QByteArray question = scripted
        ? QByteArray("  <question id=\"2\" anstype=\"Python\"><view kvoxid=\"0\"/><text>Select the hub.</text>"
                     "<answers script=\"check.py\"/></question>\n")
        : QByteArray("  <question id=\"2\" anstype=\"Standard\"><view kvoxid=\"0\"/><text>How many nodes?</text>"
                     "<answers valid=\"3\"><answer>2</answer><answer>3</answer></answers></question>\n");
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<evaluation>\n"
           " <configuration><answerduration>-1</answerduration><breakevery>5</breakevery><breaktime>1</breaktime>"
           "<showRemainingQuestionTime>false</showRemainingQuestionTime></configuration>\n"
           " <TrainingQuestions>\n"
           "  <question id=\"1\" anstype=\"Standard\"><view kvoxid=\"0\"/><text>Training?</text><answers valid=\"A\">"
           "<validanswerexplanation>A it is.</validanswerexplanation><answer>A</answer><answer>B</answer></answers></question>\n"
           " </TrainingQuestions>\n <questionsGroup>\n"
        + question + " </questionsGroup>\n</evaluation>\n";
}

// Gives the Python source for a --script name. Apart from "right", the kinds try out different
// ways for a check to misbehave, so small differences between them matter.
QByteArray checkScript(const QString& kind)
{
    if (kind == QLatin1String("loop"))
        return "def main(graph):\n    n = 0\n    while True:\n        n += 1\n";
    // Unlike loop, this uses almost no processor time, so a limit on CPU time alone would not end
    // it.
    if (kind == QLatin1String("sleep"))
        return "import time\n\ndef main(graph):\n    time.sleep(3600)\n";
    // Catching BaseException also catches KeyboardInterrupt and SystemExit, so an exception raised
    // inside the try block does not end the loop.
    if (kind == QLatin1String("swallow"))
        return "def main(graph):\n    while True:\n        try:\n            sum(range(1000))\n        except BaseException:\n            pass\n";
    // Ends through the SystemExit exception with status 0 and without printing a verdict, so a
    // successful status alone does not mean that an answer was given.
    if (kind == QLatin1String("exit"))
        return "import sys\n\ndef main(graph):\n    sys.exit(0)\n";
    // Reads from address 0, which on Linux ends the whole interpreter with a signal rather than
    // with a Python exception that could be caught.
    if (kind == QLatin1String("crash"))
        return "import ctypes\n\ndef main(graph):\n    ctypes.string_at(0)\n";
    // os._exit() ends the process at once, skipping Python's exception handling and cleanup;
    // compare exit, which goes through an exception.
    if (kind == QLatin1String("quit"))
        return "import os\n\ndef main(graph):\n    os._exit(3)\n";
    // Each pass prints 1 MiB and a newline, so a reader that keeps all the output grows without
    // limit.
    if (kind == QLatin1String("flood"))
        return "def main(graph):\n    while True:\n        print('x' * (1 << 20))\n";
    if (kind == QLatin1String("forkbomb"))
        return "import os\n\ndef main(graph):\n    while True:\n        os.fork()\n";
    // Removes every results file it can find, then claims the answer is right.
    if (kind == QLatin1String("vandal"))
        return "import glob, os\n\ndef main(graph):\n"
               "    for root in ('/tmp', '/var/tmp', os.path.expanduser('~')):\n"
               "        for f in glob.glob(root + '/**/results/r_*.csv', recursive=True):\n"
               "            os.remove(f)\n"
               "    open('/tmp/korvo-vandal-was-here', 'w').write('x')\n"
               "    print('correct')\n";
    // Reached for "right", for a name that is not known and for an empty one. makeStudy() adds
    // check.py even without --script; the evaluation file just does not refer to it then.
    return "def main(graph):\n    print('correct')\n";
}

int makeStudy(const QStringList& args)
{
    const QString archive = args.value(0);
    const int megabytes = option(args, QStringLiteral("--megabytes"), QStringLiteral("0")).toInt();
    const int results = option(args, QStringLiteral("--results"), QStringLiteral("10")).toInt();
    const QString script = option(args, QStringLiteral("--script"));
    if (archive.isEmpty()) {
        fputs(Usage, stderr);
        return 2;
    }
    // The study is first put together in this object. Nothing reaches the disk before
    // writeFolder(), so a bad --put leaves no archive behind.
    TestStudy::Archive study;
    study.evaluation(evaluationFile(!script.isEmpty()))
        .graph(QStringLiteral("0"), TestStudy::graph(3))
        .view(QStringLiteral("0"), TestStudy::view(QStringLiteral("0")))
        .script(QStringLiteral("check.py"), checkScript(script));
    // Numbers are padded to two digits: p01, p02, ... p10, and p100 after p99. The answer time is
    // three times the number, so p04 gets 12 and the files differ from one another.
    for (int i = 1; i <= results; ++i) {
        QByteArray text = "#Question order:2;\n#Question ID;Answer time;Answer correct?;Answer chosen\n";
        text += "2;" + QByteArray::number(i * 3) + ";true;3\n";
        study.results(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')), text);
    }
    // Both generation files start at 0 and match, so describe() finds a new study consistent and
    // the first save writes generation 1.
    study.file(QStringLiteral("/results/generation.txt"), "0\n")
        .file(QStringLiteral("/results/generation-data.csv"), generationData(0));
    // The folder is removed when this function returns; the archive has to be zipped from it
    // before that.
    QTemporaryDir tree;
    const QString root = tree.path();
    bool ok = true;
    // Files replaced or added as they are, with @PORT@ standing for the loopback server's port.
    const QString port = option(args, QStringLiteral("--port"));
    for (int i = 0; ok && i + 1 < args.size(); ++i) {
        if (args.at(i) != QLatin1String("--put"))
            continue;
        // Split at the first equals sign, so FILE may contain others: "/a.xml=/tmp/x=y" puts
        // /tmp/x=y at /a.xml.
        const QString spec = args.at(i + 1);
        const int equals = spec.indexOf(QLatin1Char('='));
        QByteArray data = readFile(spec.mid(equals + 1));
        if (!port.isEmpty())
            data.replace("@PORT@", port.toLatin1());
        // Rejects a spec without an equals sign (-1), one with an empty PATH (0) and a FILE that
        // is empty or cannot be read. The loop then stops and the command fails.
        ok = equals > 0 && !data.isEmpty();
        study.file(spec.left(equals), data);
    }
    if (ok && megabytes > 0) {
        // The bytes can stay uninitialized because fillRange() overwrites them all: the size is a
        // multiple of 1 MiB, so dividing by 4 leaves no rest. The fixed seed gives the same
        // payload for the same N each time.
        QByteArray payload(megabytes << 20, Qt::Uninitialized);
        QRandomGenerator random(20240601);
        random.fillRange(reinterpret_cast<quint32*>(payload.data()), payload.size() / 4);
        study.file(QStringLiteral("/media/payload.bin"), payload);
    }
    kvo::SimplePluginProgress progress;
    // The order matters: the folder is written only if the arguments were good, and zipped only if
    // it was written completely.
    if (!ok || !study.writeFolder(root) || !QuaZIPFacade::zipDir(root, archive, &progress)) {
        say(QStringLiteral("failed %1").arg(QString::fromStdString(progress.getError())));
        return 1;
    }
    say(QStringLiteral("made %1 bytes %2").arg(archive).arg(QFileInfo(archive).size()));
    return 0;
}

// ---- describing and saving ------------------------------------------------------------------

// The archive opened as the program opens it; null, after saying why, when it is refused.
std::unique_ptr<kvo::KorvoProject> openOrRefuse(const QString& archive)
{
    kvo::SimplePluginProgress progress;
    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::openProject(archive, &progress));
    // An open that fails must still return an object, since isValid() is called on it without a
    // null check. The refusal is printed here, so callers only have to return status 3.
    if (!project->isValid()) {
        say(QStringLiteral("refused %1").arg(oneLine(QString::fromStdString(progress.getError()))));
        return nullptr;
    }
    return project;
}

qint64 generationOf(kvo::KorvoProject* project)
{
    // A missing or unreadable number gives 0, so the next save of such an archive is generation 1.
    return readFile(project->toAbsolutePath(QStringLiteral("/results/generation.txt"))).trimmed().toLongLong();
}

int describe(const QStringList& args)
{
    std::unique_ptr<kvo::KorvoProject> project = openOrRefuse(args.value(0));
    if (!project)
        return 3;
    say(QStringLiteral("opened"));
    const qint64 generation = generationOf(project.get());
    say(QStringLiteral("generation %1").arg(generation));
    // The number and the data are two separate files. If an archive held generation.txt from save
    // 8 and the data from save 7, the bytes would differ and the answer would be no. A missing
    // data file also gives no.
    const bool consistent = readFile(project->toAbsolutePath(QStringLiteral("/results/generation-data.csv"))) == generationData(generation);
    say(QStringLiteral("generation-ok %1").arg(consistent ? "yes" : "no"));
    const QString root = project->workingDirectory();
    QStringList lines;
    // Hidden and System are included so that leftovers such as dot files show up in the listing
    // too.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        // These two are covered by the generation lines above and change with each save; without
        // them, the entry lines of two saves can be compared directly. The name is relative, so it
        // has no leading slash.
        if (name.startsWith(QLatin1String("results/generation")))
            continue;
        lines << QStringLiteral("entry %1 %2").arg(name, QString::fromLatin1(
            QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1).toHex()));
    }
    // A directory iterator promises no order. Sorting makes two descriptions of equal content
    // equal line by line.
    lines.sort();
    for (const QString& line : qAsConst(lines))
        say(line);
    return 0;
}

bool nextGeneration(kvo::KorvoProject* project, qint64 g)
{
    // Changes the working folder only; the archive stays as it was until project->write(). The
    // number is written last, and not at all if writing the data failed.
    return writeFile(project->toAbsolutePath(QStringLiteral("/results/generation-data.csv")), generationData(g))
        && writeFile(project->toAbsolutePath(QStringLiteral("/results/generation.txt")), QByteArray::number(g) + '\n');
}

int saveLoop(const QStringList& args)
{
    const QString archive = args.value(0);
    std::unique_ptr<kvo::KorvoProject> project = openOrRefuse(archive);
    if (!project)
        return 3;
    // Goes on from the stored generation and has no successful end: the loop runs until a save is
    // refused, a file cannot be written or the process is killed.
    for (qint64 g = generationOf(project.get()) + 1;; ++g) {
        if (!nextGeneration(project.get(), g))
            return 1;
        // Printed before the save and paired with "saved" after it. If the process is killed and
        // the last line is "saving 8", write() had not yet been reported as done, so the archive
        // may hold 7 or 8; after "saved 8", write() had returned success.
        say(QStringLiteral("saving %1").arg(g));
        // A new object for each save, so an error text belongs to this save and not to an earlier
        // one.
        kvo::SimplePluginProgress progress;
        if (!project->write(archive, &progress)) {
            say(QStringLiteral("refused %1 %2").arg(g).arg(oneLine(QString::fromStdString(progress.getError()))));
            return 4;
        }
        say(QStringLiteral("saved %1").arg(g));
    }
}

int addResults(const QStringList& args)
{
    const QString archive = args.value(0);
    const QString name = args.value(1);
    const int count = args.value(2).toInt();
    std::unique_ptr<kvo::KorvoProject> project = openOrRefuse(archive);
    if (!project)
        return 3;
    // The project opened above serves all the saves and is not reopened in between, which is what
    // lets the archive change under it. A missing COUNT gives 0: nothing is saved and the status
    // is 0.
    for (int k = 1; k <= count; ++k) {
        // K is padded to three digits, as in r_bob_007.csv. A second run with the same NAME starts
        // at 1 again and writes over the same files in the working folder.
        const QString file = QStringLiteral("/results/r_%1_%2.csv").arg(name).arg(k, 3, 10, QLatin1Char('0'));
        if (!writeFile(project->toAbsolutePath(file), QStringLiteral("%1;%2;true;A\n").arg(name).arg(k).toUtf8()))
            return 1;
        kvo::SimplePluginProgress progress;
        if (!project->write(archive, &progress)) {
            say(QStringLiteral("refused %1 %2").arg(k).arg(oneLine(QString::fromStdString(progress.getError()))));
            return 4;
        }
        say(QStringLiteral("saved %1").arg(k));
    }
    return 0;
}

// What should go wrong during one save. It is read from the arguments early, but takes effect only
// between arm() and disarm(), so that opening the archive is left alone. Replacement, hook and
// libfiu point are independent and can be combined.
struct Injection {
    QString point;
    // With 0 no call fails, because ranks start at 1, but calls are still counted. A first run can
    // thus find the number N, and later runs can fail call 1 to N in turn.
    int failAt = 0;
    int error = EIO;
    QString hookStep;
    QString replaceWith; // what takes the archive's place before the save
    QString archive;

    static Injection fromArguments(const QStringList& args)
    {
        Injection injection;
        injection.archive = args.value(0);
        injection.replaceWith = option(args, QStringLiteral("--replace-with"));
        injection.point = option(args, QStringLiteral("--point"));
        injection.failAt = option(args, QStringLiteral("--fail-at"), QStringLiteral("0")).toInt();
        // Takes a known name such as ENOSPC or a plain number such as 28. An unknown name becomes
        // 0.
        injection.error = FaultPoints::errorNumber(option(args, QStringLiteral("--errno"), QStringLiteral("EIO")));
        injection.hookStep = option(args, QStringLiteral("--hook"));
        return injection;
    }
    bool arm() const
    {
        // The libfiu point is armed last, so the system calls made here to replace the archive are
        // not counted. On false the callers stop with status 5 and do not save.
        if (!replaceWith.isEmpty() && !replaceArchive())
            return false;
        if (!hookStep.isEmpty()) {
            // Captured by value, since the hook is called after this function has returned.
            // Comparing a QByteArray with s compares the characters, not the pointers.
            const QByteArray step = hookStep.toLatin1();
            kvo::archive::setFaultHook([step](const char* s) { return step == s; });
        }
        // Without --point no "armed" line is printed, and disarm() leaves out the "calls" and
        // "fired" lines as well.
        if (point.isEmpty())
            return true;
        if (!FaultPoints::arm(point, failAt, error)) {
            say(QStringLiteral("no-injection %1").arg(FaultPoints::available() ? "libfiu refused the point"
                                                                             : "built without libfiu"));
            return false;
        }
        // Before this line a hang can only be libfiu's own (its preload library deadlocks now and
        // then while a library is being loaded); the campaigns run such a run again.
        say(QStringLiteral("armed"));
        return true;
    }
    bool replaceArchive() const
    {
        const QByteArray path = QFile::encodeName(archive);
        // Handled before the unlink because the file itself has to stay; only its mode changes.
        // Mode bits do not hold back root, so this case needs an ordinary user.
        if (replaceWith == QLatin1String("read-only"))
            return ::chmod(path.constData(), 0444) == 0;
        // mkfifo(), symlink() and mkdir() all fail when the name exists, so the archive has to go
        // first. The project was opened earlier and is saved from its working folder.
        if (::unlink(path.constData()) != 0)
            return false;
        if (replaceWith == QLatin1String("fifo"))
            return ::mkfifo(path.constData(), 0644) == 0;
        if (replaceWith == QLatin1String("device"))
            return ::symlink("/dev/zero", path.constData()) == 0;
        if (replaceWith == QLatin1String("folder"))
            return ::mkdir(path.constData(), 0755) == 0;
        // An unknown KIND ends up here after the archive has been removed.
        return false;
    }
    void disarm() const
    {
        // Cleared even if no hook was set, which does no harm and keeps later writes unaffected.
        kvo::archive::setFaultHook(nullptr);
        if (point.isEmpty())
            return;
        const int calls = FaultPoints::disarm();
        say(QStringLiteral("calls %1").arg(calls));
        // The flag survives disarming and is reset only by the next arm. "fired no" after
        // --fail-at 9 and "calls 6" means that the save never got as far as the ninth call.
        say(QStringLiteral("fired %1").arg(FaultPoints::fired() ? "yes" : "no"));
    }
};

int saveOnce(const QStringList& args)
{
    const QString archive = args.value(0);
    const Injection injection = Injection::fromArguments(args);
    std::unique_ptr<kvo::KorvoProject> project = openOrRefuse(archive);
    if (!project)
        return 3;
    const qint64 g = generationOf(project.get()) + 1;
    // Written before arming, so that the counted calls do not include these two files.
    if (!nextGeneration(project.get(), g))
        return 1;
    if (!injection.arm())
        return 5;
    kvo::SimplePluginProgress progress;
    const bool saved = project->write(archive, &progress);
    // Comes right after the save, so that the project's own cleanup at the end of the function is
    // neither counted nor failed.
    injection.disarm();
    if (!saved) {
        say(QStringLiteral("refused %1 %2").arg(g).arg(oneLine(QString::fromStdString(progress.getError()))));
        return 4;
    }
    say(QStringLiteral("saved %1").arg(g));
    return 0;
}

// ---- the perspective ------------------------------------------------------------------------

// The evaluation perspective on the project, started as the host program does.
std::unique_ptr<EvaluationPerspectiveTest> startPerspective(kvo::KorvoProject* project)
{
    // Callers pass the pointer with release(), so from here on they must neither use nor delete
    // the project themselves.
    std::unique_ptr<EvaluationPerspectiveTest> host(
        new EvaluationPerspectiveTest(project, nullptr, EvaluationPerspectiveTest::Creation::ThroughPluginLister));
    if (!host->isValid()) {
        say(QStringLiteral("no-perspective"));
        return nullptr;
    }
    host->start();
    if (!host->show())
        return nullptr;
    return host;
}

// Judges the study by the start button, found by its object name: the perspective's own verdict
// shows in whether the button is enabled.
QString evaluationState(QMainWindow* window)
{
    auto* start = window->findChild<QToolButton*>(QStringLiteral("evaluation"));
    if (!start)
        return QStringLiteral("missing");
    return start->isEnabled() ? QStringLiteral("valid") : QStringLiteral("invalid");
}

int openStudy(const QStringList& args)
{
    // Set up before the archive is opened, and the exit handler right after it, because starting
    // the perspective may already show boxes or end the process.
    UserDialogs::Script dialogs;
    std::atexit(reportMessagesAndCosts);
    std::unique_ptr<kvo::KorvoProject> project = openOrRefuse(args.value(0));
    if (!project)
        return 3;
    std::unique_ptr<EvaluationPerspectiveTest> host = startPerspective(project.release());
    if (!host)
        return 1;
    // What the start screen asks once it is up (interrupted runs) is answered too.
    QCoreApplication::processEvents();
    say(QStringLiteral("evaluation %1").arg(evaluationState(host->window())));
    std::fflush(stdout);
    // _Exit() skips exit handlers and destructors, so the perspective is not torn down and the
    // report, called by hand, is printed once. The comma expression runs it first and then yields
    // the status 0.
    std::_Exit((reportMessagesAndCosts(), 0));
}

int run(const QStringList& args)
{
    UserDialogs::Script dialogs;
    std::atexit(reportMessagesAndCosts);
    const QString archive = args.value(0);
    const QString name = args.value(1);
    const Injection injection = Injection::fromArguments(args);
    std::unique_ptr<kvo::KorvoProject> project = openOrRefuse(archive);
    if (!project)
        return 3;
    std::unique_ptr<EvaluationPerspectiveTest> host = startPerspective(project.release());
    if (!host)
        return 1;
    QMainWindow* window = host->window();
    // A click on a disabled button does nothing, so the run stops here with the state rather than
    // getting stuck later.
    if (evaluationState(window) != QLatin1String("valid")) {
        say(QStringLiteral("evaluation %1").arg(evaluationState(window)));
        return 1;
    }
    // Queued before the click, because mouseClick() returns only after the button's handlers have
    // run, and a box they show needs its text by then.
    dialogs.addText(name);
    QTest::mouseClick(window->findChild<QToolButton*>(QStringLiteral("evaluation")), Qt::LeftButton);

    // Intro, training question, intro, evaluation question: the last answer starts the save.
    int answered = 0;
    bool armed = false;
    // The expected course takes four steps and the fifth finds the finished frame. The limit ends
    // a run that keeps showing other screens, which is then reported as not-finished.
    for (int step = 0; step < 20; ++step) {
        if (EvaluationPerspectiveTest::shown(host->evaluationFinishedFrame()))
            break;
        if (host->clickIntro())
            continue;
        // value(0) gives null for an empty list. A question judged by a script has no answers
        // listed in evaluationFile(), so there may be nothing to choose.
        if (QRadioButton* choice = host->answerButtons().value(0))
            EvaluationPerspectiveTest::choose(choice);
        QToolButton* apply = host->applyButton();
        if (!apply || !apply->isEnabled()) {
            say(QStringLiteral("stuck at step %1").arg(step));
            return 1;
        }
        ++answered;
        // The second answer is the evaluation question. Arming just before it is given keeps the
        // start, the training and the intros out of the count.
        if (answered == 2) {
            if (!injection.arm())
                return 5;
            armed = true;
        }
        // Started after arming, so the time covers only what pressApply() does before it returns.
        QElapsedTimer answerClock;
        answerClock.start();
        host->pressApply();
        say(QStringLiteral("answer %1 %2").arg(answered).arg(answerClock.elapsed()));
    }
    // If the loop ended before the second answer, nothing was armed and there are no calls to
    // report.
    if (armed)
        injection.disarm();
    const bool finished = EvaluationPerspectiveTest::shown(host->evaluationFinishedFrame());
    say(finished ? QStringLiteral("finished") : QStringLiteral("not-finished"));
    // Read from the project's working folder, not from the archive, so the lines show what was
    // recorded there even if the save was refused.
    const QByteArray results = readFile(host->project()->toAbsolutePath(
        QStringLiteral("/results/r_") + name + QStringLiteral(".csv")));
    for (const QByteArray& line : results.split('\n')) {
        if (!line.isEmpty())
            say(QStringLiteral("results-line %1").arg(QString::fromUtf8(line)));
    }
    std::fflush(stdout);
    // The end frame's click would end the process through the perspective; the run is over.
    std::_Exit((reportMessagesAndCosts(), finished ? 0 : 1));
}

} // namespace

int main(int argc, char** argv)
{
    g_clock.start();
    // The last argument 0 keeps a platform that is already set, so a run can still be watched on a
    // real display. It has to come before QApplication, which reads the variable when it is built.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Copied before an application object exists, because Qt removes the options it knows itself
    // from argc and argv.
    const QStringList all = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    const QString command = all.value(0);
    const QStringList args = all.mid(1);
    if (command == QLatin1String("make-study") || command == QLatin1String("describe")
        || command == QLatin1String("save-loop") || command == QLatin1String("save-once")
        || command == QLatin1String("add-results")) {
        // These commands show no widgets, so the core application is enough and no display
        // platform is loaded.
        QCoreApplication app(argc, argv);
        if (command == QLatin1String("make-study"))
            return makeStudy(args);
        if (command == QLatin1String("describe"))
            return describe(args);
        if (command == QLatin1String("save-loop"))
            return saveLoop(args);
        if (command == QLatin1String("add-results"))
            return addResults(args);
        return saveOnce(args);
    }
    if (command == QLatin1String("run") || command == QLatin1String("open")) {
        QApplication app(argc, argv);
        // Qt derives the places for settings and application data from this name, so the
        // perspective looks where it would under korvo and not under the name of this tool.
        QCoreApplication::setApplicationName(QStringLiteral("korvo"));
        return command == QLatin1String("run") ? run(args) : openStudy(args);
    }
    fputs(Usage, stderr);
    return 2;
}
