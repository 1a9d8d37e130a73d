#pragma once

#include <QString>

namespace kvo {

class Graph;

// The embedded CPython (the system's python3). GUI thread only.
class PythonInterpreter {
public:
    static PythonInterpreter* getInstance();

    // Runs code as the module __main__ in a fresh namespace. False on any error (syntax error,
    // exception, SystemExit, time limit), with the traceback in getStandardErrorOutput().
    bool runString(const QString& code, const QString& scriptFilePath = QString());
    // Calls module.function(graph) where graph is a korvo.Graph wrapping graph.
    bool runGraphScript(const QString& module, const QString& function, Graph* graph,
                        const QString& scriptFilePath = QString());

    // Also echo what scripts write to the program's console.
    void setOutputEnabled(bool enabled);
    bool outputEnabled() const;
    // What the last run wrote.
    QString getStandardOutput() const;
    QString getStandardErrorOutput() const;

    // A run longer than this is interrupted and fails (KORVO_SCRIPT_TIME_LIMIT_MS, default
    // 10000 ms; 0 disables the limit).
    void setTimeLimit(int milliseconds);
    int timeLimit() const;

private:
    PythonInterpreter();
    ~PythonInterpreter();
    struct Private;
    Private* d;
};

} // namespace kvo
