// The process that runs check scripts for korvo_python's PythonInterpreter: it confines itself,
// then answers one request at a time on the socket it was given.
#include "GraphState.h"
#include "Sandbox.h"
#include "ScriptEngine.h"
#include "WorkerProtocol.h"

#include <Python.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

using namespace kvo::python;

namespace {

bool readAll(int fd, void* data, std::size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool send(Message type, const std::string& payload)
{
    MessageHeader header{static_cast<std::uint32_t>(type), 0, payload.size()};
    return writeAll(WORKER_SOCKET_FD, &header, sizeof header) && writeAll(WORKER_SOCKET_FD, payload.data(), payload.size());
}

// The folders the standard library lives in, and the shared libraries its modules load.
std::vector<std::string> readablePaths(const std::string& scriptFolder)
{
    std::vector<std::string> paths;
    if (!scriptFolder.empty())
        paths.push_back(scriptFolder);
    PyObject* path = PySys_GetObject("path"); // borrowed
    for (Py_ssize_t i = 0; path && i < PyList_Size(path); ++i) {
        const char* entry = PyUnicode_AsUTF8(PyList_GetItem(path, i));
        if (entry && *entry)
            paths.push_back(entry);
        else
            PyErr_Clear();
    }
    for (const char* system : {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/lib64",
                               "/etc/ld.so.cache", "/dev/null", "/dev/urandom"})
        paths.push_back(system);
    return paths;
}

// Threads of this process, read from a folder opened before the confinement; -1 when unknown.
int threadCount(int taskFolder)
{
    if (taskFolder < 0 || lseek(taskFolder, 0, SEEK_SET) != 0)
        return -1;
    int count = 0;
    char buffer[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, taskFolder, buffer, sizeof buffer);
        if (n < 0)
            return -1;
        if (n == 0)
            return count;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            if (entry->d_name[0] != '.')
                ++count;
            at += entry->d_reclen;
        }
    }
}

std::string textArgument(int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    return std::string();
}

unsigned long long argument(int argc, char** argv, const char* name, unsigned long long fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::strtoull(argv[i + 1], nullptr, 10);
    }
    return fallback;
}

} // namespace

int main(int argc, char** argv)
{
    // Only the socket and the standard streams (which the program points at /dev/null).
    if (syscall(SYS_close_range, WORKER_SOCKET_FD + 1, ~0U, 0) != 0) {
        for (long fd = WORKER_SOCKET_FD + 1, last = sysconf(_SC_OPEN_MAX); fd < last; ++fd)
            close(static_cast<int>(fd));
    }
    std::signal(SIGPIPE, SIG_IGN);
    // No controlling terminal to type into, and out of the program's process group.
    setsid();

    const pid_t parent = static_cast<pid_t>(argument(argc, argv, "--parent", 0));
    SandboxLimits limits;
    limits.addressSpace = argument(argc, argv, "--address-space", 0);
    limits.threads = static_cast<unsigned int>(argument(argc, argv, "--threads", 0));

    std::vector<std::string> notes = enterNamespaces(&limits.ownUserNamespace);
    // After the change of credentials, which clears it: the worker never outlives the program.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (parent != 0 && getppid() != parent)
        return 1;
    if (chdir("/") != 0)
        return 1;

    ScriptEngine* engine = ScriptEngine::instance();
    const int taskFolder = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The study's own modules come first, as beside a script run by hand.
    const std::string scriptFolder = textArgument(argc, argv, "--script-folder");
    if (!scriptFolder.empty()) {
        PyObject* path = PySys_GetObject("path"); // borrowed
        PyObject* folder = PyUnicode_DecodeFSDefault(scriptFolder.c_str());
        if (path && folder)
            PyList_Insert(path, 0, folder);
        Py_XDECREF(folder);
        PyErr_Clear();
    }
    const std::vector<std::string> confined = confine(limits, readablePaths(scriptFolder));
    notes.insert(notes.end(), confined.begin(), confined.end());
    engine->startWatchdog();

    std::string hello;
    for (const std::string& note : notes)
        hello += note + "\n";
    if (!send(Message::Hello, hello))
        return 1;

    // The program's hierarchies, by the key it gave each.
    std::map<std::uint32_t, std::unique_ptr<GraphCopy>> graphs;
    for (;;) {
        MessageHeader header;
        if (!readAll(WORKER_SOCKET_FD, &header, sizeof header))
            return 0; // the program is gone
        std::string payload(static_cast<std::size_t>(header.size), '\0');
        if (!readAll(WORKER_SOCKET_FD, &payload[0], payload.size()))
            return 0;
        MessageReader in(payload);
        if (header.type == static_cast<std::uint32_t>(Message::ForgetGraph)) {
            graphs.erase(in.u32());
            continue;
        }
        if (header.type == static_cast<std::uint32_t>(Message::UpdateGraph)) {
            const std::uint32_t key = in.u32();
            const std::string changes = in.text();
            auto it = graphs.find(key);
            std::string error;
            if (it != graphs.end() && (!in.ok() || !it->second->update(changes, &error)))
                graphs.erase(it);
            continue;
        }
        if (header.type == static_cast<std::uint32_t>(Message::LoadGraph)) {
            const std::uint32_t key = in.u32();
            graphs.erase(key);
            const std::string_view state = in.textView();
            std::string error;
            std::unique_ptr<GraphCopy> copy = in.ok() ? GraphCopy::decode(state.data(), state.size(), &error) : nullptr;
            // A copy that cannot be made is simply missing: the next script on it fails with why.
            if (copy)
                graphs[key] = std::move(copy);
            continue;
        }
        const std::uint32_t timeLimit = in.u32();
        const std::uint64_t outputLimit = in.u64();
        engine->setTimeLimit(static_cast<int>(timeLimit));
        engine->setOutputLimit(static_cast<std::size_t>(outputLimit));

        bool ok = false;
        std::string changes;
        std::string failure;
        if (header.type == static_cast<std::uint32_t>(Message::RunString)) {
            const std::string code = in.text();
            const std::string file = in.text();
            if (in.ok())
                ok = engine->runString(code, file);
            else
                failure = "bad request\n";
        } else if (header.type == static_cast<std::uint32_t>(Message::RunGraph)) {
            const bool whole = in.u8() == 0;
            const std::uint32_t key = in.u32();
            const std::uint32_t focus = in.u32();
            const std::string module = in.text();
            const std::string function = in.text();
            const std::string_view state = in.textView();
            std::string error = "bad request";
            std::unique_ptr<GraphCopy>& graph = graphs[key];
            if (whole) {
                // The previous copy goes first: a script that kept it sees it is gone.
                graph.reset();
                if (in.ok())
                    graph = GraphCopy::decode(state.data(), state.size(), &error);
            } else if (!graph) {
                error = "no graph to update";
            } else if (in.ok() && !graph->update(std::string(state), &error)) {
                graph.reset();
            }
            kvo::Graph* given = graph && in.ok() ? graph->graph(focus) : nullptr;
            if (given) {
                ok = engine->runGraphScript(module, function, given);
                changes = graph->encodeChanges();
            } else {
                graphs.erase(key);
                failure = error + "\n";
            }
        } else {
            return 1;
        }

        MessageWriter out;
        out.u8(ok ? 1 : 0);
        out.text(failure.empty() ? engine->standardOutput() : std::string());
        out.text(failure.empty() ? engine->standardErrorOutput() : failure);
        out.text(changes);
        // A thread the script left running would outlive it: the next script gets a new worker.
        out.u8(threadCount(taskFolder) == 2 ? 0 : 1);
        if (!send(Message::Result, out.buffer))
            return 0;
    }
}
