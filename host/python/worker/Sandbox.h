#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kvo {
namespace python {

struct SandboxLimits {
    std::size_t addressSpace = 0; // bytes, 0: none
    unsigned int threads = 0;     // threads a script may start besides the worker's own
    // The process limit counts a user's processes; only in a user namespace of its own are they
    // the worker's alone.
    bool ownUserNamespace = false;
};

// Before the interpreter starts, while the process has one thread: leaves root's rights and
// enters new user, network, IPC, UTS and mount namespaces where the kernel permits. Each entry
// of the result names a protection that could not be had, and why.
std::vector<std::string> enterNamespaces(bool* ownUserNamespace);

// After the interpreter started, before any other thread: Landlock (reading the given folders
// and files only, writing nothing, no TCP, no signals out), resource limits, and a seccomp
// filter (no new processes, programs, sockets, file changes or kernel tampering).
std::vector<std::string> confine(const SandboxLimits& limits, const std::vector<std::string>& readable);

} // namespace python
} // namespace kvo
