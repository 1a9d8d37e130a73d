// Guarded XML reading: how fast hostile documents (entity floods, deep nesting) are refused (and at what peak memory), against
// the cost of reading an ordinary evaluation file.
#include "SafeXml.h"

#include <QByteArray>
#include <QDomDocument>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

// An empty array comes back when times is zero or less; otherwise the copies are joined with
// nothing in between.
QByteArray repeated(const QByteArray& piece, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Each of the nine levels refers ten times to the level below, so &lol9; stands for 10^9 copies of
// "lol", about 3 GB of text, from under 1 KB of input.
QByteArray billionLaughs()
{
    QByteArray dtd = "<!ENTITY lol0 \"lol\">";
    for (int level = 1; level <= 9; ++level)
        dtd += "<!ENTITY lol" + QByteArray::number(level) + " \"" + repeated("&lol" + QByteArray::number(level - 1) + ';', 10) + "\">";
    return "<!DOCTYPE r [" + dtd + "]><r>&lol9;</r>";
}

// One 4,000-character entity referred to n times: 64 KB of file for n = 20,000.
QByteArray quadratic(int references)
{
    // The entity is not nested, so only the number of references makes it grow: 20,000 of them to
    // 4,000 characters expand to 80 MB.
    return "<!DOCTYPE r [<!ENTITY e \"" + QByteArray(4000, 'A') + "\">]><r>" + repeated("&e;", references) + "</r>";
}

// Here the expansion takes place inside the DTD. The parameter entity's text is a comment, so the
// document itself stays a bare <r/> however many references there are.
QByteArray parameterFlood(int references)
{
    return "<!DOCTYPE r [<!ENTITY % p \"<!-- " + QByteArray(4000, 'A') + " -->\">" + repeated("%p;", references) + "]><r/>";
}

QByteArray evaluationFile(int questions)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<evaluation><configuration><answerduration>30</answerduration>"
                     "<breakevery>2</breakevery><breaktime>5</breaktime>"
                     "<showRemainingQuestionTime>true</showRemainingQuestionTime></configuration><questionsGroup>";
    for (int i = 0; i < questions; ++i) {
        xml += "<question id=\"" + QByteArray::number(i) + "\" anstype=\"Standard\"><view kvoxid=\"0\" "
               "interactorVisible=\"true\"><interactor>InteractorNavigation</interactor></view>"
               "<text>Which node has the highest degree?</text><answers valid=\"A\"><answer>A</answer>"
               "<answer>B</answer><answer>C</answer></answers></question>";
    }
    return xml + "</questionsGroup></evaluation>";
}

// ru_maxrss is in kilobytes on Linux and is a high-water mark of the whole process. It never
// falls, so the figure also covers the benchmarks that ran earlier in the same process.
void reportPeakMemory(benchmark::State& state)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
}

// The caller builds the document before the loop, so only reading it is timed. A verdict other
// than expectRead marks the benchmark as failed, so a fast but wrong answer is not reported as a
// time.
void run(benchmark::State& state, const QByteArray& document, bool expectRead)
{
    state.counters["input_KB"] = document.size() / 1024.0;
    for (auto _ : state) {
        // A new document for each iteration keeps one read from reusing another's tree; freeing
        // the tree is part of the measured time.
        QDomDocument dom;
        const bool read = SafeXml::readDocument(document, &dom);
        if (read != expectRead) {
            state.SkipWithError("unexpected verdict");
            break;
        }
        benchmark::DoNotOptimize(dom);
    }
    reportPeakMemory(state);
}

void BM_RefuseBillionLaughs(benchmark::State& state)
{
    run(state, billionLaughs(), false);
}

void BM_RefuseQuadraticBlowup(benchmark::State& state)
{
    run(state, quadratic(int(state.range(0))), false);
}

void BM_RefuseParameterFlood(benchmark::State& state)
{
    run(state, parameterFlood(int(state.range(0))), false);
}

// Elements nested n deep, one a line: 700 KB of file for n = 100,000.
QByteArray nested(int depth)
{
    return repeated("<e>\n", depth) + repeated("</e>", depth);
}

void BM_RefuseDeepNesting(benchmark::State& state)
{
    run(state, nested(int(state.range(0))), false);
}

// The only case that must be accepted: its time is the yardstick for the refusals above.
void BM_ReadEvaluationFile(benchmark::State& state)
{
    run(state, evaluationFile(int(state.range(0))), true);
}

} // namespace

BENCHMARK(BM_RefuseBillionLaughs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseQuadraticBlowup)->Arg(20000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseParameterFlood)->Arg(20000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseDeepNesting)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEvaluationFile)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
