// Core library figures, each beside its anchor measured in the same run:
//   loadGraph vs simdjson's bare parse of the same file, both on one thread,
//   push + 10 changes + pop on a 100k-node graph,
//   writing a 50 MB project tree vs `zip -q -r`,
//   the end-of-run save (one small file added) vs `zip -q -u`,
//   opening (extracting) the archive vs `unzip -q`.
#include "Graph.h"
#include "KorvoProject.h"
#include "PluginProgress.h"
#include "QuaZIPFacade.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "GoalReporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

namespace {

using Clock = std::chrono::steady_clock;

// The directory is chosen and created on the first call and the same string is returned from then
// on. The path is pasted between single quotes into shell commands, some of which first `cd`
// elsewhere, so KORVO_BENCH_DIR must be an absolute path without a single quote.
const std::string& workDir()
{
    static const std::string dir = [] {
        const char* env = std::getenv("KORVO_BENCH_DIR");
        std::string d = env ? env : (QDir::tempPath() + "/korvo-bench-core").toStdString();
        QDir().mkpath(QString::fromStdString(d));
        return d;
    }();
    return dir;
}

// Converts to a floating-point count, so fractions survive: 1500 microseconds give 1.5, not 1.
double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Reads a steady clock, which adjustments of the system time cannot move. The call through
// std::function is part of the figure, which is negligible for the millisecond-long work timed
// here.
double timeOnce(const std::function<void()>& f)
{
    const auto t0 = Clock::now();
    f();
    return ms(Clock::now() - t0);
}

// What one call cost beside its wall time: page faults (fresh memory touched) and the time
// the kernel spent for it.
struct Cost {
    double ms = 0;
    double faults = 0;
    double systemMs = 0;
};

// Takes the difference of two getrusage readings, since the counters run from the start of the
// process. They cover all its threads, so work done elsewhere in the process meanwhile would be
// counted too. The wall time is taken between the readings and leaves them out.
Cost costOnce(const std::function<void()>& f)
{
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    Cost cost;
    cost.ms = timeOnce(f);
    getrusage(RUSAGE_SELF, &after);
    cost.faults = double(after.ru_minflt - before.ru_minflt) + double(after.ru_majflt - before.ru_majflt);
    // Joins the two fields of a timeval: 1 s and 250000 us give 1250000 us, which the division by
    // 1000 below would turn into 1250 ms.
    const auto usec = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
    cost.systemMs = (usec(after.ru_stime) - usec(before.ru_stime)) / 1000.0;
    return cost;
}

// Sorts its own copy, so callers keep their series in run order, which BM_LoadGraph needs for its
// pairs and its early and late thirds. An even count gives the upper of the two middle values (1,
// 2, 3, 4 give 3), and an empty series gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Calls `between` before every run, the first included, and outside the timing, so it can put back
// the state that `f` uses up, such as removing the archive the previous run wrote.
double medianOf(int runs, const std::function<void()>& f, const std::function<void()>& between = {})
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (between)
            between();
        times.push_back(timeOnce(f));
    }
    return median(times);
}

// Ends the whole program when the command fails: an anchor that did not run, or a fixture that was
// not made, would leave the ratios without meaning.
void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
        std::exit(2);
    }
}

// A graph as networkx's node_link_data writes it, with a layout, labels and weights.
std::string makeGraphJson(int nodes, int edges, unsigned seed)
{
    // The seed is fixed by the caller, so the same build makes the same graph again for the same
    // arguments.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
    std::uniform_int_distribution<int> pick(0, nodes - 1);
    std::string out = "{\"directed\": false, \"multigraph\": false, \"graph\": {}, \"nodes\": [";
    // snprintf cuts what does not fit, which would break the JSON. The longest node record, with
    // six-digit ids, stays under 80 characters; check this again when adding fields.
    char buffer[160];
    for (int i = 0; i < nodes; ++i) {
        std::snprintf(buffer, sizeof buffer, "%s{\"x\": %.6f, \"y\": %.6f, \"label\": \"n%d\", \"id\": %d}",
                      i ? ", " : "", coordinate(random), coordinate(random), i, i);
        out += buffer;
    }
    out += "], \"links\": [";
    for (int i = 0; i < edges; ++i) {
        // The weight runs from 0.000 to 0.999 in steps of a thousandth. Both ends are drawn
        // independently over all nodes, so loops and repeated edges can occur.
        std::snprintf(buffer, sizeof buffer, "%s{\"weight\": %.3f, \"source\": %d, \"target\": %d}", i ? ", " : "",
                      double(random() % 1000) / 1000.0, pick(random), pick(random));
        out += buffer;
    }
    out += "]}";
    return out;
}

// Replaces a file that exists already, but makes no directories: callers create the parent with
// mkpath first.
void writeText(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

const std::string& graphFile(int nodes, int edges)
{
    // References into a std::map stay valid when other entries are added, so a returned path
    // survives later calls with other sizes.
    static std::map<std::pair<int, int>, std::string> files;
    std::string& path = files[{nodes, edges}];
    if (path.empty()) {
        path = workDir() + "/graph-" + std::to_string(nodes) + "-" + std::to_string(edges) + ".json";
        // A file left by an earlier run is taken as it is, and its name holds only the two counts.
        // After a change to makeGraphJson or to the seed, the old files must be deleted or they go
        // on being measured.
        if (!QFileInfo::exists(QString::fromStdString(path)))
            writeText(path, makeGraphJson(nodes, edges, 42));
    }
    return path;
}

// A 50 MB study tree: 18 graphs of 10k nodes / 50k links, saved views, scripts, an evaluation.
const std::string& projectTree()
{
    static const std::string tree = [] {
        const std::string root = workDir() + "/tree50";
        const QString qroot = QString::fromStdString(root);
        // evaluation.xml is written after all the other files, so its presence marks a tree whose
        // files were all made. Without it, what an interrupted run left is removed and the tree
        // built afresh.
        if (!QFileInfo::exists(qroot + "/evaluation.xml")) {
            QDir(qroot).removeRecursively();
            for (int g = 0; g < 18; ++g) {
                const std::string dir = root + "/graphs/g" + std::to_string(g);
                QDir().mkpath(QString::fromStdString(dir));
                // The graph's number is its seed, so the 18 files differ in content instead of
                // being copies of one another.
                writeText(dir + "/graph.kvo", makeGraphJson(10000, 50000, unsigned(g)));
            }
            // The views are dealt out over the graphs in turn: v20 names g2 as its root, as 20 %
            // 18 is 2.
            for (int v = 0; v < 40; ++v) {
                const std::string dir = root + "/views/v" + std::to_string(v);
                QDir().mkpath(QString::fromStdString(dir));
                writeText(dir + "/view.xml", "<view name=\"NodeLinkDiagram\" root=\"g" + std::to_string(v % 18)
                                                 + "\" id=\"0\"><data>{\"showLabels\": true}</data></view>\n");
            }
            QDir().mkpath(qroot + "/python");
            QDir().mkpath(qroot + "/results");
            writeText(root + "/python/check.py", "def check(graph):\n    return True\n");
            writeText(root + "/evaluation.xml", "<evaluation/>\n");
            // Files made an hour ago, as a prepared study's are.
            run("find '" + root + "' -exec touch -d '1 hour ago' {} +");
        }
        return root;
    }();
    return tree;
}

// Each iteration makes one timed load and then one timed parse, so index i of `times` and of
// `parses` belongs to the same moment. The benchmark's two arguments are the numbers of nodes and
// edges.
void BM_LoadGraph(benchmark::State& state)
{
    const std::string& path = graphFile(int(state.range(0)), int(state.range(1)));
    // Anchor: read the file and parse it, nothing else; measured between our loads, so that
    // both see the same machine.
    simdjson::dom::parser parser;
    // The parser lives outside the lambda, so its buffers are kept from one parse to the next and
    // the anchor does not pay for them each time.
    const auto bareParse = [&] {
        simdjson::padded_string json = simdjson::padded_string::load(path).value();
        simdjson::dom::element root = parser.parse(json).value();
        benchmark::DoNotOptimize(root);
    };
    // One parse that is not recorded, so that the file is in the page cache and the parser's
    // buffers exist before the first load is timed.
    bareParse();
    std::vector<double> times, parses, loadFaults, parseFaults, loadSystem, parseSystem;
    for (auto _ : state) {
        kvo::Graph* g = nullptr;
        const Cost load = costOnce([&] { g = kvo::loadGraph(path); });
        times.push_back(load.ms);
        loadFaults.push_back(load.faults);
        loadSystem.push_back(load.systemMs);
        // Freeing the graph and running the anchor stay out of the time the library reports; the
        // figures in the counters come from costOnce and do not depend on the pause.
        state.PauseTiming();
        if (!g)
            state.SkipWithError("loadGraph failed");
        delete g;
        const Cost parse = costOnce(bareParse);
        parses.push_back(parse.ms);
        parseFaults.push_back(parse.faults);
        parseSystem.push_back(parse.systemMs);
        state.ResumeTiming();
    }
    state.counters["load_ms"] = median(times);
    state.counters["parse_ms"] = median(parses);
    // Each load against the parse right after it: on a shared machine both sides drift together
    // (the anchor alone varies by a third within a run), so the pairs are compared, not the
    // medians of two separate series.
    std::vector<double> paired;
    // A load of 30 ms followed by a parse of 20 ms gives 1.5.
    for (std::size_t i = 0; i < times.size(); ++i)
        paired.push_back(times[i] / parses[i]);
    state.counters["ratio"] = median(paired);
    state.counters["ratio_of_medians"] = median(times) / median(parses);
    // Loads late in the run against early ones, each beside its anchor: buffers reused, or freed
    // and taken again, show in our loads and not in the parses.
    const std::size_t third = std::max<std::size_t>(1, times.size() / 3);
    // With 21 iterations `third` is 7, so the first seven values are set against the last seven.
    // The lower bound of 1 keeps both slices from being empty when there are fewer than three
    // values. Both lambdas rely on the series being in run order.
    const auto early = [third](const std::vector<double>& v) { return median(std::vector<double>(v.begin(), v.begin() + std::ptrdiff_t(third))); };
    const auto late = [third](const std::vector<double>& v) { return median(std::vector<double>(v.end() - std::ptrdiff_t(third), v.end())); };
    // 1.1 means that the late loads cost a tenth more, measured in parses, than the early ones.
    // The next counter compares bare milliseconds, so a drift of the machine shows in it as well.
    state.counters["late_vs_early"] = late(paired) / early(paired);
    state.counters["late_vs_early_ms"] = late(times) / early(times);
    // How steady each side is on this machine (slowest over fastest), and what the kernel adds.
    const auto spread = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()) / *std::min_element(v.begin(), v.end()); };
    state.counters["load_spread"] = spread(times);
    state.counters["parse_spread"] = spread(parses);
    state.counters["load_faults"] = median(loadFaults);
    state.counters["parse_faults"] = median(parseFaults);
    state.counters["load_sys_ms"] = median(loadSystem);
    state.counters["parse_sys_ms"] = median(parseSystem);
}
// The fixed iteration count becomes part of the run's name ("/iterations:21"), which the goals in
// main() must match exactly, so change both together.
BENCHMARK(BM_LoadGraph)->Args({10000, 50000})->Args({100000, 500000})->Unit(benchmark::kMillisecond)->Iterations(21);

void BM_PushTenChangesPop(benchmark::State& state)
{
    std::unique_ptr<kvo::Graph> g(kvo::loadGraph(graphFile(100000, 500000)));
    auto* color = g->getProperty<kvo::ColorProperty>("color");
    auto* selection = g->getProperty<kvo::BooleanProperty>("selection");
    const std::vector<kvo::node>& nodes = g->nodes();
    std::size_t k = 0;
    for (auto _ : state) {
        g->push();
        for (int i = 0; i < 5; ++i) {
            // The large multipliers scatter the changes over the graph and move them on at every
            // iteration: with 100000 nodes, k = 1 and i = 1 give 112648 % 100000, node 12648.
            color->setNodeValue(nodes[(k * 7919 + std::size_t(i) * 104729) % nodes.size()], kvo::Color(255, 0, 0));
            selection->setNodeValue(nodes[(k * 15485863 + std::size_t(i) * 32452843) % nodes.size()], true);
        }
        g->pop();
        ++k;
    }
    // Node 0 is coloured red in the first iteration (k = 0, i = 0), so it shows whether pop undid
    // the change. The graph file holds no colours, hence the default is expected.
    if (color->getNodeValue(nodes[0]) != kvo::Color())
        state.SkipWithError("pop did not restore the values");
}
BENCHMARK(BM_PushTenChangesPop)->Unit(benchmark::kMicrosecond);

void BM_WriteTree(benchmark::State& state)
{
    const std::string& tree = projectTree();
    const std::string zipTarget = workDir() + "/zip-r.zip";
    const std::string ourTarget = workDir() + "/write.kvox";
    // The old archive is removed before each run because `zip -r` on an existing one updates it
    // instead of writing it anew.
    const double zip = medianOf(3, [&] { run("cd '" + tree + "' && zip -q -r '" + zipTarget + "' ."); },
                                [&] { std::remove(zipTarget.c_str()); });
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(ourTarget.c_str());
        state.ResumeTiming();
        kvo::SimplePluginProgress progress;
        bool ok = false;
        // Only zipDir falls inside this timing, which feeds write_ms and the ratio; the library's
        // own time also includes setting up the progress object.
        times.push_back(timeOnce([&] {
            ok = QuaZIPFacade::zipDir(QString::fromStdString(tree), QString::fromStdString(ourTarget), &progress);
        }));
        if (!ok)
            state.SkipWithError(progress.getError().c_str());
    }
    state.counters["write_ms"] = median(times);
    state.counters["zip_r_ms"] = zip;
    state.counters["ratio"] = median(times) / zip;
    // The size of the archive written, in millions of bytes, not that of the tree it was made
    // from.
    state.counters["MB"] = double(QFileInfo(QString::fromStdString(ourTarget)).size()) / 1e6;
}
BENCHMARK(BM_WriteTree)->Unit(benchmark::kMillisecond)->Iterations(5);

// Made once per process by `zip`, not by the library measured here, so saving and opening both
// start from the same foreign archive. It is shared between benchmarks: one that changes it must
// work on a copy, as BM_EndOfRunSave does.
const std::string& studyArchive()
{
    static const std::string archive = [] {
        const std::string path = workDir() + "/study.kvox";
        std::remove(path.c_str());
        run("cd '" + projectTree() + "' && zip -q -r '" + path + "' .");
        return path;
    }();
    return archive;
}

void BM_EndOfRunSave(benchmark::State& state)
{
    const std::string results(2000, 'x');
    // Anchor: Info-ZIP adding the same small file to a copy of the same archive.
    const std::string zipCopy = workDir() + "/zip-u.zip";
    const std::string zipTree = workDir() + "/zip-u-tree";
    run("rm -rf '" + zipTree + "' && mkdir -p '" + zipTree + "/results' && cp '" + studyArchive() + "' '" + zipCopy + "'");
    int zipRun = 0;
    // The setup writes the file numbered zipRun, then the timed command adds that same file and
    // raises the number. The first run thus adds r_user0.csv and the second r_user1.csv, so `zip
    // -u` has a new file to add each time.
    const double zip = medianOf(5, [&] {
        run("cd '" + zipTree + "' && zip -q -u '" + zipCopy + "' results/r_user" + std::to_string(zipRun++) + ".csv");
    }, [&] { writeText(zipTree + "/results/r_user" + std::to_string(zipRun) + ".csv", results); });

    const std::string ours = workDir() + "/save.kvox";
    run("cp '" + studyArchive() + "' '" + ours + "'");
    // Opened once, outside the timing, and kept for all iterations. Every save goes back to the
    // path it was opened from, and the project gains one result file each time, as the anchor's
    // archive does.
    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::openProject(QString::fromStdString(ours)));
    if (!project->isValid()) {
        state.SkipWithError("the study archive does not open");
        return;
    }
    std::vector<double> times;
    int user = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<QIODevice> out(
            project->fileStream(QStringLiteral("/results/r_user%1.csv").arg(user++), QIODevice::WriteOnly));
        out->write(results.data(), qint64(results.size()));
        // Destroys the stream before the save, so the result file is no longer open for writing
        // when write() runs, and closing it is not timed.
        out.reset();
        state.ResumeTiming();
        kvo::SimplePluginProgress progress;
        bool ok = false;
        times.push_back(timeOnce([&] { ok = project->write(QString::fromStdString(ours), &progress); }));
        if (!ok)
            state.SkipWithError(progress.getError().c_str());
    }
    state.counters["save_ms"] = median(times);
    state.counters["zip_u_ms"] = zip;
    state.counters["ratio"] = median(times) / zip;
}
BENCHMARK(BM_EndOfRunSave)->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_OpenProject(benchmark::State& state)
{
    const std::string out = workDir() + "/unzip-out";
    // The output directory is removed before each run, so unzip creates every file instead of
    // overwriting those of the run before.
    const double unzip = medianOf(5, [&] { run("unzip -q -o '" + studyArchive() + "' -d '" + out + "'"); },
                                  [&] { run("rm -rf '" + out + "'"); });
    std::vector<double> times;
    for (auto _ : state) {
        kvo::KorvoProject* project = nullptr;
        times.push_back(timeOnce([&] { project = kvo::KorvoProject::openProject(QString::fromStdString(studyArchive())); }));
        state.PauseTiming();
        if (!project->isValid())
            state.SkipWithError("the study archive does not open");
        // Done while the timing is paused, so the cost of closing a project is not counted as part
        // of opening one.
        delete project;
        state.ResumeTiming();
    }
    state.counters["open_ms"] = median(times);
    state.counters["unzip_ms"] = unzip;
    state.counters["ratio"] = median(times) / unzip;
}
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Initialize takes the library's own flags out of argv, so the check after it sees only what
    // is left and stops at a mistyped option.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // A graph of a million nodes (a 400 MB file, made on the first run) only on request.
    if (qEnvironmentVariableIntValue("KORVO_BENCH_1M"))
        benchmark::RegisterBenchmark("BM_LoadGraph", BM_LoadGraph)->Args({1000000, 5000000})->Unit(benchmark::kMillisecond)->Iterations(15);
    // A name is the function, its arguments and the iteration count joined by slashes, so a change
    // to Args or Iterations above must be repeated here, or the goal silently drops out of the
    // table. The million-node goals are skipped in the same way unless KORVO_BENCH_1M registers
    // that run.
    bench::GoalReporter reporter({
        {"BM_LoadGraph/100000/500000/iterations:21", "ratio", 1.5, "< 1.5x simdjson"},
        {"BM_LoadGraph/1000000/5000000/iterations:15", "ratio", 1.5, "< 1.5x simdjson"},
        {"BM_LoadGraph/100000/500000/iterations:21", "late_vs_early", 1.1, "no slow-down (< 1.1)"},
        {"BM_LoadGraph/1000000/5000000/iterations:15", "late_vs_early", 1.1, "no slow-down (< 1.1)"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
