#pragma once

#include <string>

namespace kvo {

class Graph;

namespace python {

// CPython embedded in this process, as the script worker runs it (and the benchmark, for the
// figure without a worker). One per process, on the thread that made it.
class ScriptEngine {
public:
    static ScriptEngine* instance();

    bool available() const;
    bool runString(const std::string& code, const std::string& scriptFilePath);
    bool runGraphScript(const std::string& module, const std::string& function, Graph* graph);

    void setOutputEnabled(bool enabled);
    const std::string& standardOutput() const;
    const std::string& standardErrorOutput() const;

    // 0: no limit.
    void setTimeLimit(int milliseconds);
    // Each of standard output and standard error beyond this many bytes fails the run.
    void setOutputLimit(std::size_t bytes);
    // Starts the watchdog thread; until then a time limit is not enforced.
    void startWatchdog();

private:
    ScriptEngine();
    struct Private;
    Private* d;
};

} // namespace python
} // namespace kvo
