#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace kvo {

class Graph;

// Runs check scripts in the system's CPython, in a confined worker process that the program
// can always end: a script that crashes, loops or floods its output fails, the program goes on.
// GUI thread only.
class PythonInterpreter {
public:
    static PythonInterpreter* getInstance();

    // Runs code as the module __main__ in a fresh namespace. False on any error (syntax error,
    // exception, SystemExit, a limit, the worker's death), with the reason in
    // getStandardErrorOutput().
    bool runString(const QString& code, const QString& scriptFilePath = QString());
    // Calls module.function(graph) where graph is a korvo.Graph copy of graph's hierarchy; the
    // property values and names the call changed are then written to graph.
    bool runGraphScript(const QString& module, const QString& function, Graph* graph,
                        const QString& scriptFilePath = QString());

    // What a run gave: whether it succeeded, and what it wrote.
    struct Outcome {
        bool ok = false;
        bool codeRan = false; // the code ran without error, so the function was called
        QString out;
        QString err;
    };
    // Runs code as runString() does, then function(graph) as runGraphScript() does, and returns
    // before they have run: the script sees graph as it is now, but what it changes stays in the
    // worker's copy (for a graph about to return to its restore point). done gets the outcome on
    // the GUI thread, from the event loop or from finishQueued(). A check queued while another
    // one is under way, and every other run, waits for that one first.
    void queueGraphCheck(const QString& code, const QString& function, Graph* graph,
                         std::function<void(const Outcome&)> done);
    bool hasQueued() const;
    // Until the queued check has run and its done was called; the program's own events are
    // served meanwhile, as during any run.
    void finishQueued();

    // Gives the worker a copy of each graph's hierarchy now, sent in the background, so that
    // the first script on one costs what later ones do. Graphs it already holds are skipped;
    // its copies of other graphs go (a script on one sends it whole again).
    void prepareGraphs(const QList<Graph*>& graphs);
    // Graphs of at least this many nodes and edges (a million by default) are encoded for the
    // worker on the sending thread; the graph's next change waits until they are read.
    void setBackgroundReadElements(unsigned int elements);

    // Also echo what scripts write to the program's console.
    void setOutputEnabled(bool enabled);
    bool outputEnabled() const;
    // What the last run wrote.
    QString getStandardOutput() const;
    QString getStandardErrorOutput() const;

    // Limits of one run, read from the environment when the interpreter starts (see
    // host/README.md); 0 disables a limit.
    // Wall time (KORVO_SCRIPT_TIME_LIMIT_MS, 10000 ms): interrupted, then the worker is killed.
    void setTimeLimit(int milliseconds);
    int timeLimit() const;
    // CPU time of the worker (KORVO_SCRIPT_CPU_LIMIT_MS, 10000 ms).
    void setCpuLimit(int milliseconds);
    int cpuLimit() const;
    // Bytes of standard output (KORVO_SCRIPT_OUTPUT_LIMIT_KB, 65536 KiB).
    void setOutputLimit(qint64 bytes);
    qint64 outputLimit() const;
    // Address space of the worker (KORVO_SCRIPT_MEMORY_LIMIT_MB, 2048 MiB); a new value restarts it.
    void setMemoryLimit(qint64 bytes);
    qint64 memoryLimit() const;
    // Threads a script may start (KORVO_SCRIPT_THREAD_LIMIT, 4); processes never. Restarts the worker.
    void setThreadLimit(int threads);
    int threadLimit() const;

    // The study's python/ folder: scripts may read it (only it) and import the modules in it.
    // Empty for none; a new folder restarts the worker.
    void setScriptFolder(const QString& folder);
    QString scriptFolder() const;

    // The protections the running kernel cannot give the worker, one sentence each (empty when
    // it has them all); starts the worker when none runs.
    QStringList missingProtections();

private:
    PythonInterpreter();
    ~PythonInterpreter();
    struct Private;
    Private* d;
};

} // namespace kvo
