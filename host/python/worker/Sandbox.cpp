/*
 * Confines the calling process in two stages with the interpreter's start between them. The first
 * gives up root and moves the process into new namespaces; the second stacks Landlock rules,
 * resource limits and a seccomp filter. A layer that cannot be set up does not stop the others:
 * its note, usually with the errno text, goes into the list returned to the caller, who decides
 * whether to carry on. The first stage also reports whether a user namespace was made, which the
 * caller passes on in SandboxLimits because the process limit depends on it. None of the
 * restrictions is lifted again here.
 */
#include "Sandbox.h"

#include <seccomp.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Makes confine leave out the address-space limit. GCC defines the macro tested above, while Clang
// answers through __has_feature, tested in a nested #if because a compiler without it could not
// parse the call.
#define KORVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVO_ADDRESS_SANITIZER 1
#endif
#endif

namespace kvo {
namespace python {

namespace {

// Reads errno, so call it right after the failing call, before another call can overwrite the
// value.
std::string reason(const char* what)
{
    return std::string(what) + " (" + std::strerror(errno) + ")";
}

// Landlock's interface, written out: the system headers may predate the kernel.
struct RulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};
// Packed to match the kernel's layout: 12 bytes, without the padding that would otherwise round it
// up to 16.
struct PathBeneathAttr {
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
} __attribute__((packed));

const std::uint32_t CREATE_RULESET_VERSION = 1U << 0;
const int RULE_PATH_BENEATH = 1;
// Only the three file rights that a rule may grant have names; the others appear as plain bits in
// fsRights.
const std::uint64_t FS_EXECUTE = 1ULL << 0;
const std::uint64_t FS_READ_FILE = 1ULL << 2;
const std::uint64_t FS_READ_DIR = 1ULL << 3;
const std::uint64_t NET_BIND_TCP = 1ULL << 0;
const std::uint64_t NET_CONNECT_TCP = 1ULL << 1;
const std::uint64_t SCOPE_ABSTRACT_UNIX_SOCKET = 1ULL << 0;
const std::uint64_t SCOPE_SIGNAL = 1ULL << 1;

// Every file-system right the kernel of that ABI knows.
std::uint64_t fsRights(int abi)
{
    // Bits 0 to 12, the value 0x1FFF. The kernel refuses a rule set naming rights it does not
    // know, so later bits are added by ABI: ABI 3 gives 0x7FFF, and ABI 4 the same since it
    // brought no new file right.
    std::uint64_t rights = (1ULL << 13) - 1; // ABI 1: execute to make_sym
    if (abi >= 2)
        rights |= 1ULL << 13; // refer
    if (abi >= 3)
        rights |= 1ULL << 14; // truncate
    if (abi >= 5)
        rights |= 1ULL << 15; // ioctl_dev
    return rights;
}

long landlockCreateRuleset(const RulesetAttr* attr, std::size_t size, std::uint32_t flags)
{
    return syscall(SYS_landlock_create_ruleset, attr, size, flags);
}

// Reading the given paths is all that is left; returns a note when Landlock is missing.
void landlock(const std::vector<std::string>& readable, std::vector<std::string>* notes)
{
    // With this flag, a null attribute and size 0, the call makes no rule set but returns the ABI
    // version, or -1 when Landlock is absent or disabled.
    const long abi = landlockCreateRuleset(nullptr, 0, CREATE_RULESET_VERSION);
    if (abi < 1) {
        notes->push_back(reason("Landlock is not available on this kernel, so scripts can read any file the "
                                "program can")
                         + "; writes stay refused by the system-call filter");
        return;
    }
    RulesetAttr attr{};
    // A handled right is refused everywhere unless a rule grants it, so handling them all and
    // granting only reads refuses the rest.
    attr.handledAccessFs = fsRights(static_cast<int>(abi));
    // The size tells the kernel which fields are present: 8 bytes up to ABI 3, 16 for ABI 4 and 5,
    // 24 from ABI 6.
    std::size_t size = sizeof attr.handledAccessFs;
    if (abi >= 4) {
        // No rule grants these two, so every TCP bind and connect is refused.
        attr.handledAccessNet = NET_BIND_TCP | NET_CONNECT_TCP;
        size = offsetof(RulesetAttr, scoped);
    }
    if (abi >= 6) {
        attr.scoped = SCOPE_ABSTRACT_UNIX_SOCKET | SCOPE_SIGNAL;
        size = sizeof attr;
    }
    const int ruleset = static_cast<int>(landlockCreateRuleset(&attr, size, 0));
    if (ruleset < 0) {
        notes->push_back(reason("Landlock refused the rule set"));
        return;
    }
    for (const std::string& path : readable) {
        // O_PATH is enough to name the place in a rule without opening it for reading. A path that
        // cannot be opened gets no rule and so stays unreadable.
        const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info;
        PathBeneathAttr rule{};
        rule.parentFd = fd;
        rule.allowedAccess = FS_READ_FILE;
        // A rule for a plain file may not carry the directory right: the kernel would reject the
        // whole rule, and the file would stay unreadable.
        if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
            rule.allowedAccess |= FS_READ_DIR | FS_EXECUTE;
        syscall(SYS_landlock_add_rule, ruleset, RULE_PATH_BENEATH, &rule, 0);
        close(fd);
    }
    // Without extra privileges the kernel accepts a rule set only from a process that has set
    // no_new_privs, so prctl must come first.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_landlock_restrict_self, ruleset, 0) != 0)
        notes->push_back(reason("Landlock could not be applied"));
    else if (abi < 6)
        notes->push_back("Landlock ABI " + std::to_string(abi)
                         + " cannot keep scripts from signalling other processes; the system-call filter does");
    close(ruleset);
}

// Sets the hard limit along with the soft one, so an unprivileged process cannot raise it again.
void limit(int resource, rlim_t value, const char* name, std::vector<std::string>* notes)
{
    struct rlimit l;
    l.rlim_cur = value;
    l.rlim_max = value;
    if (setrlimit(resource, &l) != 0)
        notes->push_back(reason((std::string("the limit on ") + name + " cannot be set").c_str()));
}

// Refuses the call whatever its arguments. Returns 0 or a negative error, which the caller ORs
// into one flag.
int deny(scmp_filter_ctx ctx, int errnoValue, int syscallNumber)
{
    return seccomp_rule_add(ctx, SCMP_ACT_ERRNO(errnoValue), syscallNumber, 0);
}

void seccompFilter(std::vector<std::string>* notes)
{
    // Calls pass unless a rule below names them, so a system call that should be refused must be
    // added to a list here.
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) {
        notes->push_back("the system-call filter cannot be made");
        return;
    }
    // Any nonzero result sticks through the ORs; the remaining rules are still added and the
    // filter is still loaded.
    int failed = 0;
    // New processes and programs; threads stay (counted by the process limit).
    for (int nr : {SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(execve), SCMP_SYS(execveat)})
        failed |= deny(ctx, EPERM, nr);
    // Matches when the CLONE_THREAD bit is clear. A new thread has it set and passes; a fork made
    // through clone, with only SIGCHLD in its flags, gives 0 and gets EPERM.
    failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                               SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    failed |= deny(ctx, ENOSYS, SCMP_SYS(clone3)); // its flags are out of reach: the C library falls back to clone
    // Network and local sockets.
    for (int nr : {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen),
                   SCMP_SYS(accept), SCMP_SYS(accept4)})
        failed |= deny(ctx, EPERM, nr);
    // Changes to files, whatever Landlock allows.
    for (int nr : {SCMP_SYS(creat), SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rename), SCMP_SYS(renameat),
                   SCMP_SYS(renameat2), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(rmdir), SCMP_SYS(link),
                   SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(mknod), SCMP_SYS(mknodat),
                   SCMP_SYS(chmod), SCMP_SYS(fchmod), SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(fchown),
                   SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(truncate), SCMP_SYS(utime), SCMP_SYS(utimes),
                   SCMP_SYS(utimensat), SCMP_SYS(futimesat), SCMP_SYS(setxattr), SCMP_SYS(lsetxattr),
                   SCMP_SYS(fsetxattr), SCMP_SYS(removexattr), SCMP_SYS(lremovexattr), SCMP_SYS(fremovexattr)})
        failed |= deny(ctx, EPERM, nr);
    // Each flag is its own mask, so it matches whatever other bits are set. The flags are argument
    // 1 of open but argument 2 of openat, which takes a directory descriptor first.
    for (unsigned int flag : {unsigned(O_CREAT), unsigned(O_TRUNC)}) {
        failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag));
        failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag));
    }
    // The access mode is a two-bit field, not separate flags, so it is compared as a whole: O_RDWR
    // | O_CLOEXEC masked with O_ACCMODE (3) gives 2 and is refused, while O_RDONLY gives 0 and
    // passes.
    for (unsigned int mode : {unsigned(O_WRONLY), unsigned(O_RDWR)}) {
        failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 1,
                                   SCMP_A1(SCMP_CMP_MASKED_EQ, O_ACCMODE, mode));
        failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), 1,
                                   SCMP_A2(SCMP_CMP_MASKED_EQ, O_ACCMODE, mode));
    }
    failed |= deny(ctx, ENOSYS, SCMP_SYS(openat2)); // flags behind a pointer: Python falls back to openat
    // Signals go to this process only.
    const scmp_datum_t self = static_cast<scmp_datum_t>(getpid());
    // Process id 0 and negative ids, which address groups, differ from self too and are refused.
    // The watchdog's pthread_kill still works where the C library sends it through tgkill with
    // this process's id.
    failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_NE, self));
    failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_NE, self));
    failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(rt_sigqueueinfo), 1, SCMP_A0(SCMP_CMP_NE, self));
    failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(rt_tgsigqueueinfo), 1, SCMP_A0(SCMP_CMP_NE, self));
    // Other processes, the kernel, and the limits themselves.
    for (int nr : {SCMP_SYS(tkill), SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev),
                   SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_getfd), SCMP_SYS(pidfd_send_signal), SCMP_SYS(kcmp),
                   SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot), SCMP_SYS(setns),
                   SCMP_SYS(unshare), SCMP_SYS(swapon), SCMP_SYS(swapoff), SCMP_SYS(reboot),
                   SCMP_SYS(sethostname), SCMP_SYS(setdomainname), SCMP_SYS(init_module), SCMP_SYS(finit_module),
                   SCMP_SYS(delete_module), SCMP_SYS(kexec_load), SCMP_SYS(kexec_file_load), SCMP_SYS(bpf),
                   SCMP_SYS(perf_event_open), SCMP_SYS(userfaultfd), SCMP_SYS(keyctl), SCMP_SYS(add_key),
                   SCMP_SYS(request_key), SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter),
                   SCMP_SYS(io_uring_register), SCMP_SYS(acct), SCMP_SYS(quotactl), SCMP_SYS(personality),
                   SCMP_SYS(setrlimit), SCMP_SYS(iopl), SCMP_SYS(ioperm), SCMP_SYS(name_to_handle_at),
                   SCMP_SYS(open_by_handle_at), SCMP_SYS(fanotify_init), SCMP_SYS(mq_open), SCMP_SYS(memfd_secret)})
        failed |= deny(ctx, EPERM, nr);
    // Argument 2 points to the new limit: null only reads the current one and is let through.
    failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prlimit64), 1, SCMP_A2(SCMP_CMP_NE, 0));
    if (failed != 0)
        notes->push_back("some system-call rules could not be made");
    // Applies the filter to every thread of the process, not just the calling one.
    seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);
    const int loaded = seccomp_load(ctx);
    if (loaded != 0) {
        // libseccomp returns the error as a negative number, while reason() reads errno.
        errno = -loaded;
        notes->push_back(reason("the system-call filter could not be applied"));
    }
    seccomp_release(ctx);
}

} // namespace

std::vector<std::string> enterNamespaces(bool* ownUserNamespace)
{
    *ownUserNamespace = false;
    std::vector<std::string> notes;
    if (geteuid() == 0) {
        // Run as nobody: root ignores the process limit and file permissions.
        const uid_t nobody = 65534;
        // The user id goes last, since giving it up takes away the right to change the groups.
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
            notes.push_back(reason("the worker cannot leave root's rights"));
    }
    const int others = CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNS;
    // unshare makes either all the namespaces or none. Asking for the user namespace in the same
    // call gives the process the rights to create the others.
    if (unshare(CLONE_NEWUSER | others) == 0) {
        *ownUserNamespace = true;
    } else {
        // Built before the second unshare, which would overwrite errno.
        const std::string user = reason("new user namespaces are not permitted") + ", so the thread limit is not applied";
        if (unshare(others) != 0)
            notes.push_back(user + "; nor new network namespaces: the system-call filter alone refuses sockets");
        else
            notes.push_back(user);
    }
    return notes;
}

// The limits must precede the filter, which refuses setrlimit and any prlimit64 that sets a value.
// In its own user namespace, a worker with limits.threads = 4 gets a process limit of 6.
std::vector<std::string> confine(const SandboxLimits& limits, const std::vector<std::string>& readable)
{
    std::vector<std::string> notes;
    landlock(readable, &notes);
    limit(RLIMIT_CORE, 0, "core files", &notes);
    limit(RLIMIT_FSIZE, 0, "file sizes", &notes);
    limit(RLIMIT_NOFILE, 64, "open files", &notes);
    limit(RLIMIT_MEMLOCK, 0, "locked memory", &notes);
    limit(RLIMIT_MSGQUEUE, 0, "message queues", &notes);
    // The worker's main thread and its watchdog, then the script's own.
    if (limits.ownUserNamespace)
        limit(RLIMIT_NPROC, 2 + limits.threads, "processes", &notes);
    if (limits.addressSpace > 0) {
#if defined(KORVO_ADDRESS_SANITIZER)
        // The sanitizer reserves terabytes of shadow memory.
        notes.push_back("the address-space limit is off in this sanitizer build");
#else
        // Counts what is already mapped, the started interpreter included, so the value must leave
        // room for that as well as for the script.
        limit(RLIMIT_AS, limits.addressSpace, "address space", &notes);
#endif
    }
    seccompFilter(&notes);
    return notes;
}

} // namespace python
} // namespace kvo
