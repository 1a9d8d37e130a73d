#include "MappedFile.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvo {

namespace {

// The mappings being read, for the SIGBUS handler: it may not take locks or allocate.
struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> hit{false};
};
constexpr int SlotCount = 64;
Slot slots[SlotCount];

struct sigaction previousAction;
std::uintptr_t pageSize = 4096;

void onBusError(int signal, siginfo_t* info, void* context)
{
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // Only faults count: a SIGBUS sent by a program has no address of ours.
    for (int k = 0; info->si_code > 0 && k < SlotCount; ++k) {
        Slot& slot = slots[k];
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (!begin || at < begin || at >= end)
            continue;
        // Zeros in place of the pages from here on: the reader meets a text that stops making
        // sense, and its owner learns why from changed().
        const std::uintptr_t from = at & ~(pageSize - 1);
        if (mmap(reinterpret_cast<void*>(from), end - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
            != MAP_FAILED) {
            slot.hit.store(true, std::memory_order_release);
            return;
        }
    }
    // Not a mapped file's: handled as it was before.
    if ((previousAction.sa_flags & SA_SIGINFO) && previousAction.sa_sigaction) {
        previousAction.sa_sigaction(signal, info, context);
        return;
    }
    if (!(previousAction.sa_flags & SA_SIGINFO) && previousAction.sa_handler != SIG_DFL
        && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal); // delivered once this handler returns
}

void installHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        pageSize = std::uintptr_t(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previousAction);
    });
}

} // namespace

MappedFile::MappedFile(int fd, std::size_t size)
    : _size(size)
    , _fd(fd)
{
    if (size == 0)
        return;
    installHandler();
    for (int k = 0; k < SlotCount && _slot < 0; ++k) {
        bool expected = false;
        if (slots[k].taken.compare_exchange_strong(expected, true))
            _slot = k;
    }
    if (_slot < 0)
        return;
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        slots[_slot].taken.store(false);
        _slot = -1;
        return;
    }
    _data = static_cast<char*>(mapped);
    _length = (size + pageSize - 1) & ~(pageSize - 1);
    Slot& slot = slots[_slot];
    slot.hit.store(false);
    slot.end.store(reinterpret_cast<std::uintptr_t>(_data) + _length, std::memory_order_release);
    slot.begin.store(reinterpret_cast<std::uintptr_t>(_data), std::memory_order_release);
}

MappedFile::~MappedFile()
{
    if (!_data)
        return;
    Slot& slot = slots[_slot];
    slot.begin.store(0, std::memory_order_release);
    slot.end.store(0, std::memory_order_release);
    munmap(_data, _length);
    slot.taken.store(false, std::memory_order_release);
}

bool MappedFile::changed() const
{
    if (!_data)
        return false;
    struct stat now;
    return slots[_slot].hit.load(std::memory_order_acquire) || fstat(_fd, &now) != 0 || std::size_t(now.st_size) != _size;
}

} // namespace kvo
