// Python's headers use the word "slots", which Qt defines: pybind11 comes first.
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include "ScriptEngine.h"
#include "PythonGraph.h"


#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace py = pybind11;

namespace {

// Where sys.stdout and sys.stderr go: a buffer for the current run, echoed when asked.
struct OutputStream {
    std::string buffer;
    FILE* console = nullptr;
    bool* echo = nullptr;
    std::size_t limit = 0; // 0: none
    bool overflow = false;

    void write(py::handle text)
    {
        if (!PyUnicode_Check(text.ptr()))
            throw py::type_error("write() argument must be str, not " + std::string(py::str(text.get_type().attr("__name__"))));
        py::bytes utf8 = py::reinterpret_steal<py::bytes>(
            PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
        if (!utf8)
            throw py::error_already_set();
        char* data = nullptr;
        Py_ssize_t size = 0;
        PyBytes_AsStringAndSize(utf8.ptr(), &data, &size);
        if (limit > 0 && (overflow || static_cast<std::size_t>(size) > limit - buffer.size())) {
            // Keep what fits; the run fails even if the script catches this.
            buffer.append(data, std::min(static_cast<std::size_t>(size), limit - buffer.size()));
            overflow = true;
            PyErr_SetString(PyExc_OSError, "the script's output is over its size limit");
            throw py::error_already_set();
        }
        buffer.append(data, static_cast<std::size_t>(size));
        if (*echo) {
            std::fwrite(data, 1, static_cast<std::size_t>(size), console);
            std::fflush(console);
        }
    }
};

PYBIND11_EMBEDDED_MODULE(_korvo_output, m)
{
    py::class_<OutputStream>(m, "OutputStream")
        .def("write", [](OutputStream& s, py::handle text) {
                 s.write(text);
                 return py::len(text);
             })
        .def("flush", [](OutputStream&) {})
        .def("isatty", [](OutputStream&) { return false; })
        .def("writable", [](OutputStream&) { return true; })
        .def_property_readonly("encoding", [](OutputStream&) { return "utf-8"; })
        .def_property_readonly("errors", [](OutputStream&) { return "backslashreplace"; });
}

// Set while the watchdog wants the running script stopped; read by the signal handler.
std::atomic<bool> interruptWanted{false};

// Runs on the script's thread, which the watchdog signals: the interpreter notices an interrupt only
// when it is raised on its own thread (from another one it is recorded but never acted upon
// until some other event), and the signal also ends a blocking call such as time.sleep.
void wakeHandler(int)
{
    if (interruptWanted.load())
        PyErr_SetInterruptEx(SIGINT);
}

int wakeSignal() { return SIGRTMIN + 4; }

// Interrupts the running script when it runs past its deadline, and again at short
// intervals in case the script swallows the KeyboardInterrupt.
class Watchdog {
public:
    explicit Watchdog(pthread_t target)
        : _target(target)
        , _thread([this] { loop(); })
    {
        _thread.detach(); // lives as long as the process, like the interpreter
    }

    void arm(int milliseconds)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _armed = true;
        _fired = false;
        _deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        _wake.notify_one();
    }

    // After this no interrupt is sent; true when one was.
    bool disarm()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _armed = false;
        interruptWanted.store(false); // a signal still on its way does nothing now
        const bool fired = _fired;
        _fired = false;
        return fired;
    }

private:
    using Clock = std::chrono::steady_clock;

    void loop()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            if (!_armed) {
                _wake.wait(lock);
            } else if (Clock::now() >= _deadline) {
                _fired = true;
                interruptWanted.store(true);
                pthread_kill(_target, wakeSignal());
                _deadline = Clock::now() + std::chrono::milliseconds(20);
            } else {
                _wake.wait_until(lock, _deadline);
            }
        }
    }

    pthread_t _target;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _armed = false;
    bool _fired = false;
    Clock::time_point _deadline;
    std::thread _thread;
};

} // namespace

namespace kvo {
namespace python {

struct __attribute__((visibility("hidden"))) ScriptEngine::Private {
    bool available = false;
    std::string unavailableReason;
    bool echo = false;
    int timeLimit = 10000;
    OutputStream out;
    OutputStream err;
    py::object outObject;
    py::object errObject;
    py::object sys;
    py::object compile;
    py::object formatException;
    py::object importModule;
    py::object getSignal;
    py::object defaultIntHandler;
    py::object mainModule; // namespace of the last runString, where runGraphScript finds "main"
    Watchdog* watchdog = nullptr;

    void installInterruptHandler();
    void beginRun();
    void writeError(const std::string& text);
    void reportException(py::error_already_set& e);
    void arm();
    bool disarm();
    bool finish(bool ok, bool timedOut);
};

// Python must believe SIGINT is handled (else PyErr_SetInterruptEx does nothing), while the
// process keeps its own SIGINT disposition so that Ctrl+C still ends the program as before.
void ScriptEngine::Private::installInterruptHandler()
{
    struct sigaction previous;
    sigaction(SIGINT, nullptr, &previous);
    py::module_::import("signal").attr("signal")(SIGINT, defaultIntHandler);
    sigaction(SIGINT, &previous, nullptr);
}

void ScriptEngine::Private::beginRun()
{
    out.buffer.clear();
    err.buffer.clear();
    out.overflow = false;
    err.overflow = false;
    // A previous script may have replaced the streams or the SIGINT handler.
    sys.attr("stdout") = outObject;
    sys.attr("stderr") = errObject;
    if (!getSignal(SIGINT).is(defaultIntHandler))
        installInterruptHandler();
}

void ScriptEngine::Private::writeError(const std::string& text)
{
    err.buffer += text;
    if (echo) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

void ScriptEngine::Private::reportException(py::error_already_set& e)
{
    std::string text;
    try {
        py::object trace = e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
        py::object lines = formatException(e.type(), e.value(), trace);
        text = py::str("").attr("join")(lines).cast<std::string>();
    } catch (std::exception&) {
        text = std::string(e.what()) + "\n";
    }
    if (e.matches(PyExc_SystemExit))
        text += "The script called sys.exit(): scripts end by returning, so this run counts as failed.\n";
    writeError(text);
}

void ScriptEngine::Private::arm()
{
    if (timeLimit > 0 && watchdog)
        watchdog->arm(timeLimit);
}

// True when the run went past the limit. Runs no Python code until a pending interrupt is
// consumed, so reporting the error cannot itself be interrupted.
bool ScriptEngine::Private::disarm()
{
    if (!watchdog || !watchdog->disarm())
        return false;
    if (PyErr_CheckSignals() != 0)
        PyErr_Clear();
    return true;
}

bool ScriptEngine::Private::finish(bool ok, bool timedOut)
{
    if (out.overflow || err.overflow) {
        err.overflow = false;
        const std::size_t keep = err.limit;
        err.limit = 0; // the note always fits
        writeError("The script was stopped: it wrote more than the output limit of " + std::to_string(out.limit)
                   + " bytes.\n");
        err.limit = keep;
        ok = false;
    }
    if (!timedOut)
        return ok;
    writeError("The script was stopped: it ran longer than the time limit of " + std::to_string(timeLimit)
               + " ms.\n");
    return false;
}

ScriptEngine* ScriptEngine::instance()
{
    // Never finalised: scripts may keep objects whose destruction needs the host's libraries,
    // which are being unloaded at exit.
    static ScriptEngine* engine = new ScriptEngine();
    return engine;
}

ScriptEngine::ScriptEngine()
    : d(new Private)
{
    d->out.console = stdout;
    d->out.echo = &d->echo;
    d->err.console = stderr;
    d->err.echo = &d->echo;
    try {
        if (!Py_IsInitialized()) {
            // Isolated: no environment variables, no user or site packages, nothing from the
            // current folder; the standard library is what a script can import. The host's
            // signal dispositions stay.
            PyConfig config;
            PyConfig_InitIsolatedConfig(&config);
            config.site_import = 0;
            config.install_signal_handlers = 0;
            config.write_bytecode = 0;
            config.buffered_stdio = 0;
            const PyStatus status = Py_InitializeFromConfig(&config);
            PyConfig_Clear(&config);
            if (PyStatus_Exception(status))
                throw std::runtime_error(status.err_msg ? status.err_msg : "Py_InitializeFromConfig failed");
        }
        d->sys = py::module_::import("sys");
        py::module_ output = py::module_::import("_korvo_output");
        d->outObject = py::cast(&d->out, py::return_value_policy::reference);
        d->errObject = py::cast(&d->err, py::return_value_policy::reference);
        d->compile = py::module_::import("builtins").attr("compile");
        d->formatException = py::module_::import("traceback").attr("format_exception");
        d->importModule = py::module_::import("importlib").attr("import_module");
        py::module_ signal = py::module_::import("signal");
        d->getSignal = signal.attr("getsignal");
        d->defaultIntHandler = signal.attr("default_int_handler");
        d->installInterruptHandler();
        py::module_::import("korvo");
        d->available = true;
    } catch (std::exception& e) {
        d->unavailableReason = e.what();
        std::fprintf(stderr, "Python could not be started: %s\n", e.what());
    }
}

void ScriptEngine::startWatchdog()
{
    if (d->watchdog || !d->available)
        return;
    struct sigaction wake;
    wake.sa_handler = wakeHandler;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0; // no SA_RESTART: a blocking call must return EINTR
    sigaction(wakeSignal(), &wake, nullptr);
    d->watchdog = new Watchdog(pthread_self());
}

bool ScriptEngine::available() const
{
    return d->available;
}

bool ScriptEngine::runString(const std::string& code, const std::string& scriptFilePath)
{
    if (!d->available) {
        d->out.buffer.clear();
        d->err.buffer = "Python is not available: " + d->unavailableReason + "\n";
        return false;
    }
    d->beginRun();
    const std::string fileName = scriptFilePath.empty() ? std::string("<string>") : scriptFilePath;

    bool ok = false;
    bool timedOut = false;
    d->arm();
    try {
        // A fresh module each time: nothing a previous script defined is visible.
        py::module_ main = py::reinterpret_steal<py::module_>(PyModule_New("__main__"));
        if (!main)
            throw py::error_already_set();
        py::dict globals = main.attr("__dict__");
        globals["__builtins__"] = py::module_::import("builtins");
        if (!scriptFilePath.empty())
            globals["__file__"] = py::str(fileName);
        d->sys.attr("modules")["__main__"] = main;
        d->mainModule = main;

        py::object source = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(code.data(), static_cast<Py_ssize_t>(code.size()), "replace"));
        if (!source)
            throw py::error_already_set();
        py::object compiled = d->compile(source, fileName, "exec", 0, true);
        PyObject* result = PyEval_EvalCode(compiled.ptr(), globals.ptr(), globals.ptr());
        if (!result)
            throw py::error_already_set();
        Py_DECREF(result);
        ok = true;
        timedOut = d->disarm();
    } catch (py::error_already_set& e) {
        timedOut = d->disarm();
        d->reportException(e);
    }
    return d->finish(ok, timedOut);
}

bool ScriptEngine::runGraphScript(const std::string& moduleName, const std::string& functionName, Graph* graph)
{
    if (!d->available) {
        d->out.buffer.clear();
        d->err.buffer = "Python is not available: " + d->unavailableReason + "\n";
        return false;
    }
    d->beginRun();
    if (!graph) {
        d->writeError("No graph was given to " + functionName + "().\n");
        return false;
    }

    bool ok = false;
    bool timedOut = false;
    d->arm();
    try {
        py::object mod = (moduleName == "__main__" && d->mainModule) ? d->mainModule : d->importModule(moduleName);
        py::object callable = py::getattr(mod, functionName.c_str(), py::none());
        if (callable.is_none()) {
            timedOut = d->disarm();
            d->writeError("The script defines no function " + functionName + "(graph) in module " + moduleName
                          + ".\n");
        } else if (!PyCallable_Check(callable.ptr())) {
            timedOut = d->disarm();
            d->writeError(moduleName + "." + functionName + " is not a function.\n");
        } else {
            callable(python::wrapGraph(graph));
            ok = true;
            timedOut = d->disarm();
        }
    } catch (py::error_already_set& e) {
        timedOut = d->disarm();
        d->reportException(e);
    }
    return d->finish(ok, timedOut);
}

void ScriptEngine::setOutputEnabled(bool enabled)
{
    d->echo = enabled;
}

const std::string& ScriptEngine::standardOutput() const
{
    return d->out.buffer;
}

const std::string& ScriptEngine::standardErrorOutput() const
{
    return d->err.buffer;
}

void ScriptEngine::setTimeLimit(int milliseconds)
{
    d->timeLimit = milliseconds < 0 ? 0 : milliseconds;
}

void ScriptEngine::setOutputLimit(std::size_t bytes)
{
    d->out.limit = bytes;
    // Room for the traceback and the note saying why a run failed.
    d->err.limit = bytes == 0 ? 0 : bytes + 4096;
}

} // namespace python
} // namespace kvo
