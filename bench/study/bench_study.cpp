// A whole study, measured with the real code, each figure beside its anchor of the same run.
//
//   bench_study FOLDER            every figure (FOLDER as bench_study_make wrote it)
//   bench_study views FOLDER...   studies of one graph in 100 views (bench_study_make views)
//   bench_study run FOLDER        one participant's run in this process (used by the above)
//
// The run is a fresh process so that its peak memory is the study's alone.
#include "EvaluationPerspectiveTest.h"

#include "Evaluation.h"
#include "EvaluationStartFrame.h"
#include "Question.h"
#include "TrainingFrame.h"
#include "UserDialogs.h"

#include "Graph.h"
#include "KorvoProject.h"
#include "Property.h"
#include "View.h"

#include <simdjson.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QMainWindow>
#include <QProcess>
#include <QRadioButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <sys/resource.h>

namespace {

const QSize windowSize(1920, 1080);

// This thread's time on a core and waiting for one, in ms (the kernel's schedstat; the time on a
// core leaves out what the host gave to its other guests).
std::pair<double, double> threadCpuMs()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return {0, 0};
    const QList<QByteArray> words = file.readAll().split(' ');
    if (words.size() < 2)
        return {0, 0};
    return {words[0].toDouble() / 1e6, words[1].toDouble() / 1e6};
}

double nowMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return double(clock.nsecsElapsed()) / 1e6;
}

double timeMs(const std::function<void()>& work)
{
    const double start = nowMs();
    work();
    return nowMs() - start;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The smallest value at least a share p of the values do not exceed.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t k = std::min(values.size() - 1, std::size_t(std::ceil(p * double(values.size()))) - 1);
    return values[k];
}

double peakMegabytes()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

[[noreturn]] void die(const QString& why)
{
    std::fprintf(stderr, "bench_study: %s\n", qPrintable(why));
    std::exit(2);
}

void shell(const QString& command)
{
    if (std::system(command.toLocal8Bit().constData()) != 0)
        die(QStringLiteral("\"%1\" failed").arg(command));
}

QString quoted(const QString& path)
{
    return QLatin1Char('\'') + QString(path).replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
}

// Runs work runs times, setup (untimed) before each; the median.
double medianOf(int runs, const std::function<void()>& work, const std::function<void()>& setup = {},
                const std::function<void()>& teardown = {})
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (setup)
            setup();
        times.push_back(timeMs(work));
        if (teardown)
            teardown();
    }
    return median(times);
}

// Lets queued work (layouts, deferred deletes) finish, without waiting for timers.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Paints of the questions' views (the viewports of the graphics views) since the last reset: a
// showing should paint its view once.
class PaintCounter : public QObject {
public:
    PaintCounter() { qApp->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && object->isWidgetType()
            && qobject_cast<QGraphicsView*>(static_cast<QWidget*>(object)->parentWidget()))
            ++paints;
        return false;
    }
};

} // namespace

// One participant's study in the perspective, on the shared fixture, which drives the run as the
// participant's clicks do.
class StudyRun {
public:
    explicit StudyRun(const QString& archive)
    {
        QString reason;
        _run = EvaluationPerspectiveTest::open(archive, &reason);
        if (!_run)
            die(reason);
    }

    kvo::KorvoProject* project() const { return _run->project(); }

    // start() without the study, then the study's load alone, timed.
    double startAndLoad()
    {
        const QString archive = project()->projectFile();
        project()->setProjectFile(QString());
        _run->start();
        project()->setProjectFile(archive);
        _run->evaluationStartFrame()->noFile(false);
        showWindow();
        peakBeforeLoadMb = peakMegabytes();
        // While the study loads: the GUI thread's longest gap between two ticks of a 5 ms
        // timer, and when the load's progress bar is first on screen.
        QTimer ticker;
        const double start = nowMs();
        double lastTick = start;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const double now = nowMs();
            loadStallMs = std::max(loadStallMs, now - lastTick);
            lastTick = now;
            const auto* bar = _run->window()->findChild<QWidget*>(QStringLiteral("loadProgress"));
            if (progressShownMs < 0 && bar && bar->isVisible())
                progressShownMs = now - start;
        });
        ticker.start(5);
        const double ms = timeMs([this] { _run->reloadEval(); });
        // The gap from the last tick to the end of the load is one too.
        loadStallMs = std::max(loadStallMs, nowMs() - lastTick);
        ticker.stop();
        return ms;
    }

    double peakBeforeLoadMb = 0;
    double loadStallMs = 0;
    double progressShownMs = -1; // never

    void showWindow()
    {
        _run->window()->setWindowState(Qt::WindowNoState);
        if (!_run->show(windowSize))
            die(QStringLiteral("the window is never exposed"));
        settle();
    }

    bool loaded() const { return _run->evaluation() && _run->evaluation()->isValid(); }
    int graphCount() const { return _run->rootIds().size(); }
    int viewCount() const { return _run->evalToView().size(); }
    QSize viewportSize() const
    {
        return _run->lastView() ? _run->lastView()->graphicsView()->viewport()->size() : QSize();
    }

    // What the run was doing when: a stall is put down to the last mark before it began.
    std::vector<std::pair<double, QString>> marks;
    void mark(const QString& what) { marks.emplace_back(nowMs(), what); }

    struct Step {
        unsigned int question;
        unsigned int nodes; // of the root graph shown
        double ms;
        double clickMs; // of which the click's own work: answer stored, next question set up
        unsigned int view;
        int paints; // of the view's viewport, from the click until the question has settled
        double cpuMs, waitMs; // of the GUI thread, on a core and waiting for one
    };

    // One participant from the start button to the end frame. Every advance from an
    // evaluation question to the next is timed from the apply click until the next question's
    // view has painted a complete frame.
    void run(std::vector<Step>* steps, double* lastStepMs)
    {
        EvaluationPerspectiveTest& p = *_run;
        UserDialogs::Script script;
        script.addText(QStringLiteral("bench participant"));
        mark(QStringLiteral("start of the run"));
        p.startEvaluation();
        settle();
        mark(QStringLiteral("training intro clicked"));
        clickIntro(); // training intro
        waitForFrame();
        while (p.question() && p.question()->isTraining()) {
            mark(QStringLiteral("training question %1 on screen").arg(p.question()->getId()));
            answer();
            mark(QStringLiteral("training question %1 clicked").arg(p.question()->getId()));
            click();
            if (!p.trainingFrame()->isHidden())
                break;
            waitForFrame();
        }
        mark(QStringLiteral("evaluation intro clicked"));
        clickIntro(); // evaluation intro
        waitForFrame();
        PaintCounter counter;
        for (;;) {
            const unsigned int id = p.question()->getId();
            mark(QStringLiteral("question %1 on screen").arg(id));
            // The showing's paints until the question has been on screen for the settle time
            // (repaints that follow the first frame), not those the answer causes.
            p.waitUntilSettled();
            if (!steps->empty())
                steps->back().paints = counter.paints;
            answer();
            settle();
            // The click counts once the question has been on screen for the settle time; that
            // wait is the participant's, not the transition's.
            p.waitUntilSettled();
            const bool last = !p.evaluation()->haveNextQuestion();
            mark(QStringLiteral("question %1 clicked").arg(id));
            const double start = nowMs();
            const auto [cpuStart, waitStart] = threadCpuMs();
            counter.paints = 0;
            click();
            const double clicked = nowMs() - start;
            if (last) {
                if (!p.evaluationFinishedFrame())
                    die(QStringLiteral("the run did not end after its last question"));
                *lastStepMs = nowMs() - start;
                mark(QStringLiteral("end frame on screen"));
                return;
            }
            mark(QStringLiteral("question %1's click done").arg(id));
            if (!waitForFrame())
                die(QStringLiteral("question %1 was never painted").arg(p.question()->getId()));
            const double ms = nowMs() - start;
            const auto [cpuEnd, waitEnd] = threadCpuMs();
            steps->push_back({p.question()->getId(), p.lastView()->graph()->getRoot()->numberOfNodes(), ms, clicked,
                              p.question()->viewId(), 0, cpuEnd - cpuStart, waitEnd - waitStart});
        }
    }

private:
    // What a participant does before pressing apply: chooses an answer, or for a script
    // question selects a node.
    void answer()
    {
        const QList<QRadioButton*>& buttons = _run->answerButtons();
        const unsigned int id = _run->question()->getId();
        if (!buttons.isEmpty()) {
            if (!_run->choose(buttons.at(int(id) % buttons.size())))
                die(QStringLiteral("the answer cannot be chosen on question %1").arg(id));
            return;
        }
        kvo::Graph* graph = _run->lastView()->graph();
        auto* selection = graph->getProperty<kvo::BooleanProperty>("selection");
        selection->setNodeValue(graph->nodes()[id % graph->numberOfNodes()], true);
    }

    void clickIntro()
    {
        if (!_run->clickIntro())
            die(QStringLiteral("the intro frame is not on screen, or its question never came"));
    }

    void click()
    {
        if (!_run->pressApply())
            die(QStringLiteral("the apply button is disabled on question %1").arg(_run->question()->getId()));
    }

    // Until the view on screen has painted a complete frame (true), or 10 s have gone by.
    bool waitForFrame()
    {
        kvo::View* view = _run->lastView();
        if (!view || view->graphicsView()->isHidden()) {
            settle();
            return true; // a frame, not a view, is on screen
        }
        QEventLoop loop;
        bool drawn = false;
        QObject::connect(view, &kvo::View::drawn, &loop, [&] {
            drawn = true;
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        return drawn;
    }

    std::unique_ptr<EvaluationPerspectiveTest> _run;
};

namespace {

struct Paths {
    QString folder, archive, tree, graphml;
    explicit Paths(const QString& f)
        : folder(QFileInfo(f).absoluteFilePath()), archive(folder + "/study.kvox"), tree(folder + "/tree"),
          graphml(folder + "/graphml")
    {
        if (!QFileInfo::exists(archive))
            die(QStringLiteral("%1 does not exist: make it with bench_study_make %2").arg(archive, folder));
    }
    QString scratch(const QString& name) const { return folder + "/scratch/" + name; }
};

QStringList graphFiles(const QString& tree)
{
    QStringList files;
    QDirIterator it(tree + "/graphs", {QStringLiteral("graph.kvo")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

int runChild(const QString& folder)
{
    Paths paths(folder);
    // The run saves its results into the archive it ran from: a copy keeps the study as made.
    const QString archive = paths.scratch("run.kvox");
    QDir().mkpath(paths.folder + "/scratch");
    QFile::remove(archive);
    // The journal of a run stopped half-way would be offered for resuming.
    for (const QString& left : QDir(paths.folder + "/scratch").entryList({QStringLiteral("run.kvox.*")}, QDir::Files))
        QFile::remove(paths.folder + "/scratch/" + left);
    if (!QFile::copy(paths.archive, archive))
        die("cannot copy the archive to " + archive);
    StudyRun study(archive);
    const double loadMs = study.startAndLoad();
    if (!study.loaded())
        die(QStringLiteral("the study's evaluation file is not valid"));
    settle();
    std::printf("load_ms %.3f\n", loadMs);
    std::printf("peak_before_load_mb %.1f\n", study.peakBeforeLoadMb);
    std::printf("load_stall_ms %.3f\n", study.loadStallMs);
    std::printf("progress_shown_ms %.3f\n", study.progressShownMs);
    double graphFiles = 0;
    for (const QString& file : QDir(paths.tree + "/graphs").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        graphFiles += double(QFileInfo(paths.tree + "/graphs/" + file + "/graph.kvo").size());
    std::printf("graph_files_mb %.1f\n", graphFiles / 1048576.0);
    std::printf("graphs %d\nviews %d\n", study.graphCount(), study.viewCount());
    std::printf("peak_loaded_mb %.1f\n", peakMegabytes());
    std::vector<StudyRun::Step> steps;
    double lastMs = 0;
    // How long the GUI thread went without serving its event loop during the run: a timer that
    // should fire every 5 ms, the longest gap between two of its ticks.
    QTimer ticker;
    double lastTick = nowMs(), longestStall = 0, longestStallAt = 0;
    std::vector<std::pair<double, double>> stalls; // over 50 ms: start, length
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = nowMs();
        if (now - lastTick > 50)
            stalls.emplace_back(lastTick, now - lastTick);
        if (now - lastTick > longestStall) {
            longestStall = now - lastTick;
            longestStallAt = lastTick;
        }
        lastTick = now;
    });
    ticker.start(5);
    study.run(&steps, &lastMs);
    // A stall that lasts to the end of the run ends here.
    QCoreApplication::processEvents();
    ticker.stop();
    std::printf("longest_stall_ms %.3f\n", longestStall);
    const auto where = [&](double start) {
        QString during = QStringLiteral("before the run");
        double since = 0;
        for (const auto& [at, what] : study.marks) {
            if (at > start)
                break;
            during = what;
            since = start - at;
        }
        return QStringLiteral("%1 ms after %2").arg(since, 0, 'f', 1).arg(during);
    };
    std::printf("longest_stall_after %s\n", qPrintable(where(longestStallAt)));
    for (const auto& [start, length] : stalls)
        std::printf("stall of %.1f ms, %s\n", length, qPrintable(where(start)));
    std::printf("viewport %dx%d\n", study.viewportSize().width(), study.viewportSize().height());
    for (const auto& step : steps)
        std::printf("step %u %u %.3f %.3f %u %d %.3f %.3f\n", step.question, step.nodes, step.ms, step.clickMs, step.view,
                    step.paints, step.cpuMs, step.waitMs);
    std::printf("last_step_ms %.3f\n", lastMs);
    std::printf("peak_run_mb %.1f\n", peakMegabytes());
    return 0;
}

// The whole machine's CPU time from /proc/stat: busy (user to softirq, steal included) and
// stolen, the time the host gave the virtual cores to other guests.
struct MachineTime {
    double busy = 0, steal = 0;
    static MachineTime now()
    {
        QFile file(QStringLiteral("/proc/stat"));
        MachineTime t;
        if (!file.open(QIODevice::ReadOnly))
            return t;
        const QList<QByteArray> words = file.readLine().simplified().split(' ');
        // cpu user nice system idle iowait irq softirq steal
        if (words.size() < 9 || words[0] != "cpu")
            return t;
        for (int k : {1, 2, 3, 6, 7, 8})
            t.busy += words[k].toDouble();
        t.steal = words[8].toDouble();
        return t;
    }
};

// The machine is shared: what else runs shows in the figures.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

struct Row {
    QString figure, ours, anchor, ratio, target;
    bool met;
};

QString ms(double value)
{
    return value >= 100 ? QStringLiteral("%1 ms").arg(value, 0, 'f', 0) : QStringLiteral("%1 ms").arg(value, 0, 'f', 1);
}

QString times(double value)
{
    return QStringLiteral("%1x").arg(value, 0, 'f', value >= 10 ? 0 : 2);
}

void print(const std::vector<Row>& rows)
{
    std::printf("\n%-58s %-14s %-30s %-8s %-20s %s\n", "figure", "ours", "anchor", "ratio", "target", "");
    for (const Row& row : rows) {
        std::printf("%-58s %-14s %-30s %-8s %-20s %s\n", qPrintable(row.figure), qPrintable(row.ours),
                    qPrintable(row.anchor), qPrintable(row.ratio), qPrintable(row.target), row.met ? "met" : "NOT MET");
    }
}

int runAll(const QString& folder)
{
    Paths paths(folder);
    QDir(paths.folder + "/scratch").removeRecursively();
    QDir().mkpath(paths.folder + "/scratch");
    std::vector<Row> rows;
    std::printf("cores (nproc): %d; load average: %s; window %dx%d; platform %s\n", QThread::idealThreadCount(),
                qPrintable(loadAverage()), windowSize.width(), windowSize.height(),
                qPrintable(QGuiApplication::platformName()));
    std::printf("archive %s: %.1f MB, tree %s\n", qPrintable(paths.archive), QFileInfo(paths.archive).size() / 1e6,
                qPrintable(paths.tree));
    std::fflush(stdout);

    // Opening: extraction of the whole archive, against Info-ZIP's unzip of the same file.
    {
        const QString out = paths.scratch("unzip");
        const double unzip = medianOf(
            5, [&] { shell("unzip -q -o " + quoted(paths.archive) + " -d " + quoted(out)); }, {},
            [&] { QDir(out).removeRecursively(); });
        kvo::KorvoProject* project = nullptr;
        const double open = medianOf(
            5, [&] { project = kvo::KorvoProject::openProject(paths.archive); }, {},
            [&] {
                if (!project->isValid())
                    die(QStringLiteral("the archive does not open"));
                delete project;
            });
        rows.push_back({"open archive (openProject)", ms(open), "unzip -q " + ms(unzip), times(open / unzip),
                        "<= 1.0x", open <= unzip});
    }

    // Loading: reloadEval() against the bare parse of every graph file and against igraph.
    {
        const QStringList files = graphFiles(paths.tree);
        simdjson::dom::parser parser;
        const double parse = medianOf(5, [&] {
            for (const QString& file : files) {
                simdjson::padded_string json;
                if (simdjson::padded_string::load(file.toStdString()).get(json))
                    die("cannot read " + file);
                simdjson::dom::element root;
                if (parser.parse(json).get(root))
                    die("cannot parse " + file);
            }
        });
        std::vector<double> loads;
        for (int i = 0; i < 5; ++i) {
            StudyRun study(paths.archive);
            loads.push_back(study.startAndLoad());
            if (!study.loaded() || study.graphCount() != files.size())
                die(QStringLiteral("the study did not load"));
        }
        const double load = median(loads);
        rows.push_back({"reloadEval() vs simdjson parse", ms(load), "parse of all graphs " + ms(parse),
                        times(load / parse), "<= 2x", load <= 2 * parse});

        QProcess igraph;
        igraph.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        igraph.start(QStringLiteral(KORVO_PYTHON), {QStringLiteral(KORVO_BENCH_STUDY_DIR "/igraph_read.py"), paths.graphml});
        if (!igraph.waitForFinished(-1) || igraph.exitCode() != 0)
            die(QStringLiteral("igraph could not read the GraphML files (python3-igraph installed?)"));
        const double read = igraph.readAllStandardOutput().trimmed().toDouble();
        rows.push_back({"reloadEval() vs igraph Read_GraphML", ms(load), "igraph " + ms(read),
                        times(read / load) + " faster", ">= 10x faster", read >= 10 * load});
    }

    // One participant's run, alone in a process.
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("run"), paths.folder});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            die(QStringLiteral("the run failed"));
        std::map<QString, double> values;
        std::vector<double> small, large;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() >= 4 && words[0] == "step")
                (words[2].toUInt() >= 100000 ? large : small).push_back(words[3].toDouble());
            else if (words.size() == 2 && words[0] == "viewport")
                std::printf("question views: %s pixels\n", words[1].constData());
            else if (words.size() == 2)
                values[QString::fromLatin1(words[0])] = words[1].toDouble();
        }
        const auto maxOf = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
        for (const auto& [views, goal, name] : {std::make_tuple(&small, 10.0, "10k"), std::make_tuple(&large, 30.0, "100k")}) {
            const double med = median(*views), p95 = percentile(*views, 0.95);
            rows.push_back({QStringLiteral("question to question, %1 views (%2)").arg(name).arg(views->size()),
                            "median " + ms(med), "p95 " + ms(p95) + ", max " + ms(maxOf(*views)), "",
                            QStringLiteral("median < %1 ms").arg(goal), !views->empty() && med < goal});
            rows.push_back({QStringLiteral("question to question, %1 views, p95").arg(name), ms(p95), "median " + ms(med),
                            times(p95 / med), "p95 < 2x median", !views->empty() && p95 < 2 * med});
        }
        rows.push_back({"peak memory, study loaded", QStringLiteral("%1 MB").arg(values["peak_loaded_mb"], 0, 'f', 0),
                        "", "", "< 600 MB", values["peak_loaded_mb"] < 600});
        rows.push_back({"peak memory, after the whole run", QStringLiteral("%1 MB").arg(values["peak_run_mb"], 0, 'f', 0),
                        "", "", "(for information)", true});
        rows.push_back({"last answer to end frame (with the save)", ms(values["last_step_ms"]), "", "",
                        "(for information)", true});
    }

    // End-of-run save: one small results file added, against zip -u making the same change to
    // a copy of the same archive.
    {
        QFile first(paths.tree + "/results/r_participant01.csv");
        if (!first.open(QIODevice::ReadOnly))
            die("no earlier results in the tree");
        const QByteArray results = first.readAll();
        const QString zipCopy = paths.scratch("zip-u.kvox"), zipTree = paths.scratch("zip-u-tree");
        shell("cp " + quoted(paths.archive) + " " + quoted(zipCopy));
        QDir().mkpath(zipTree + "/results");
        int zipUser = 0;
        const double zip = medianOf(
            7, [&] { shell("cd " + quoted(zipTree) + " && zip -q -u " + quoted(zipCopy) + " results/r_zip" + QString::number(zipUser++) + ".csv"); },
            [&] {
                QFile out(zipTree + "/results/r_zip" + QString::number(zipUser) + ".csv");
                out.open(QIODevice::WriteOnly);
                out.write(results);
            });

        const QString ours = paths.scratch("save.kvox");
        shell("cp " + quoted(paths.archive) + " " + quoted(ours));
        std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::openProject(ours));
        if (!project->isValid())
            die("the copy of the archive does not open");
        int user = 0;
        bool saved = true;
        const double save = medianOf(
            7, [&] { saved = project->write(ours) && saved; },
            [&] {
                std::unique_ptr<QIODevice> out(project->fileStream(QStringLiteral("/results/r_user%1.csv").arg(user++),
                                                                   QIODevice::ReadWrite | QIODevice::Truncate));
                out->write(results);
            });
        if (!saved)
            die("the project could not be saved");
        rows.push_back({"end-of-run save (write, one results file)", ms(save), "zip -q -u " + ms(zip), times(save / zip),
                        "<= 2x", save <= 2 * zip});
    }

    std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
    print(rows);
    QDir(paths.folder + "/scratch").removeRecursively();
    return std::all_of(rows.begin(), rows.end(), [](const Row& row) { return row.met; }) ? 0 : 1;
}

// Studies of one graph in 100 views (bench_study_make views): question to question split by
// whether the view was shown before, and the memory after the whole run, per graph size.
int runManyViews(const QStringList& folders)
{
    std::printf("cores (nproc): %d; load average: %s; window %dx%d; platform %s\n", QThread::idealThreadCount(),
                qPrintable(loadAverage()), windowSize.width(), windowSize.height(),
                qPrintable(QGuiApplication::platformName()));
    std::vector<Row> rows;
    for (const QString& folder : folders) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const MachineTime before = MachineTime::now();
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("run"), folder});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            die(QStringLiteral("the run of %1 failed").arg(folder));
        const MachineTime after = MachineTime::now();
        std::map<QString, double> values;
        std::vector<double> all, fresh, again, paints, cpu;
        std::vector<unsigned int> seen;
        unsigned int nodes = 0;
        QString stallWhere;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() >= 6 && words[0] == "step") {
                nodes = words[2].toUInt();
                const double ms = words[3].toDouble();
                const unsigned int view = words[5].toUInt();
                all.push_back(ms);
                if (words.size() >= 7)
                    paints.push_back(words[6].toDouble());
                if (words.size() >= 9)
                    cpu.push_back(words[7].toDouble());
                // New and shown views compared on the whole step: the question is painted within
                // the click, and a check script judges after it, so the click's own time is the
                // view's.
                const bool shown = std::find(seen.begin(), seen.end(), view) != seen.end();
                (shown ? again : fresh).push_back(ms);
                if (!shown)
                    seen.push_back(view);
            } else if (words.size() > 2 && words[0] == "longest_stall_after") {
                stallWhere = QString::fromUtf8(line.mid(line.indexOf(' ') + 1));
            } else if (words.size() == 2) {
                values[QString::fromLatin1(words[0])] = words[1].toDouble();
            }
        }
        const QString size = nodes >= 1000000 ? QStringLiteral("%1M").arg(nodes / 1000000) : QStringLiteral("%1k").arg(nodes / 1000);
        const double med = median(all), p95 = percentile(all, 0.95);
        // The goals by size; 50k has none of its own.
        const double goal = nodes <= 10000 ? 10 : nodes <= 50000 ? 0 : nodes <= 100000 ? 30 : 150;
        const QString prefix = QStringLiteral("%1, %2 views: ").arg(size).arg(values["views"]);
        rows.push_back({prefix + QStringLiteral("question to question (%1)").arg(all.size()), "median " + ms(med),
                        "p95 " + ms(p95) + ", max " + ms(percentile(all, 1.0)), "",
                        goal > 0 ? QStringLiteral("median < %1 ms").arg(goal) : QStringLiteral("(for information)"),
                        goal <= 0 || med < goal});
        rows.push_back({prefix + "question to question, p95", ms(p95), "median " + ms(med), times(p95 / med),
                        "p95 < 2x median", p95 < 2 * med});
        // What the machine did to those figures: the GUI thread's time on a core leaves out the
        // time the host gave this guest's cores to others (steal) and the waits for a core.
        const double cpuMedian = median(cpu), cpuP95 = percentile(cpu, 0.95);
        rows.push_back({prefix + "question to question, GUI thread on a core, p95", ms(cpuP95), "median " + ms(cpuMedian),
                        times(cpuP95 / cpuMedian), "(for information)", true});
        const double stolen = after.busy > before.busy ? (after.steal - before.steal) / (after.busy - before.busy) : 0;
        rows.push_back({prefix + "machine: busy CPU time stolen by the host", QStringLiteral("%1%").arg(100 * stolen, 0, 'f', 0),
                        "(/proc/stat, whole run)", "", "(for information)", true});
        rows.push_back({prefix + QStringLiteral("question to question: new view (%1) / shown (%2)").arg(fresh.size()).arg(again.size()),
                        "median " + ms(median(fresh)), "median " + ms(median(again)), times(median(fresh) / median(again)),
                        "new <= shown before", median(fresh) <= median(again)});
        // Each repaint is a full frame copied and, on a display, put to the X server.
        const double manyPaints = double(std::count_if(paints.begin(), paints.end(), [](double n) { return n > 1; }));
        rows.push_back({prefix + QStringLiteral("viewport paints per showing (%1)").arg(paints.size()),
                        QStringLiteral("median %1").arg(median(paints)),
                        QStringLiteral("max %1, %2 showings > 1").arg(percentile(paints, 1.0)).arg(manyPaints), "", "1 each",
                        !paints.empty() && std::all_of(paints.begin(), paints.end(), [](double n) { return n == 1; })});
        rows.push_back({prefix + "reloadEval()", ms(values["load_ms"]), "", "", nodes >= 1000000 ? "< 4000 ms" : "(for information)",
                        nodes < 1000000 || values["load_ms"] < 4000});
        if (nodes >= 1000000) {
            const double shown = values["progress_shown_ms"];
            rows.push_back({prefix + "reloadEval(): progress bar on screen", shown < 0 ? QStringLiteral("never") : ms(shown),
                            "", "", "< 1000 ms", shown >= 0 && shown < 1000});
        }
        rows.push_back({prefix + "longest GUI thread stall during reloadEval()", ms(values["load_stall_ms"]),
                        "(evaluation file, graphs, views)", "", "< 100 ms", values["load_stall_ms"] < 100});
        rows.push_back({prefix + "longest GUI thread stall in the run", ms(values["longest_stall_ms"]),
                        "(clicks, scripts, frames)", "", "< 100 ms", values["longest_stall_ms"] < 100});
        std::printf("%slongest stall began %s\n", qPrintable(prefix), qPrintable(stallWhere));
        rows.push_back({prefix + "peak memory, study loaded", QStringLiteral("%1 MB").arg(values["peak_loaded_mb"], 0, 'f', 0),
                        "", "", "(for information)", true});
        // What the load (graph, evaluation file, 100 views) added to the peak, against the graph file.
        const double added = values["peak_loaded_mb"] - values["peak_before_load_mb"];
        rows.push_back({prefix + "peak memory added by reloadEval() / graph file",
                        QStringLiteral("%1 MB").arg(added, 0, 'f', 0),
                        QStringLiteral("file %1 MB").arg(values["graph_files_mb"], 0, 'f', 0),
                        times(added / values["graph_files_mb"]), "<= 2.5x", added <= 2.5 * values["graph_files_mb"]});
        const double memoryGoal = nodes >= 1000000 ? 1536 : nodes >= 100000 ? 500 : 0;
        rows.push_back({prefix + "peak memory, after the whole run", QStringLiteral("%1 MB").arg(values["peak_run_mb"], 0, 'f', 0),
                        "", "", memoryGoal > 0 ? QStringLiteral("< %1 MB").arg(memoryGoal) : QStringLiteral("(for information)"),
                        memoryGoal <= 0 || values["peak_run_mb"] < memoryGoal});
        std::fflush(stdout);
    }
    std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
    print(rows);
    return std::all_of(rows.begin(), rows.end(), [](const Row& row) { return row.met; }) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("run"))
        return runChild(args[2]);
    if (args.size() >= 3 && args[1] == QLatin1String("views"))
        return runManyViews(args.mid(2));
    if (args.size() == 2)
        return runAll(args[1]);
    std::fprintf(stderr, "usage: bench_study FOLDER\n       bench_study views FOLDER...\n");
    return 2;
}
