#include "FaultPoints.h"

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <cstdint>

#ifdef KORVO_HAVE_FIU
#include <fiu-control.h>
#include <fiu.h>

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace FaultPoints {

namespace {

std::atomic<int> calls{0};
std::atomic<int> failAtCall{0};
std::atomic<bool> hasFired{false};
QByteArray armedPoint;

#ifdef KORVO_HAVE_FIU
// Qt wakes its event loop by writing to an eventfd whenever an event is posted. Failing such a
// write says nothing about saving (and a real eventfd write never fails), so those calls are
// neither counted nor failed.
bool wakingTheEventLoop()
{
    void* frames[8];
    const int count = backtrace(frames, 8);
    for (int i = 0; i < count; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) && info.dli_sname) {
            if (getenv("KORVO_FAULT_TRACE"))
                fprintf(stderr, "  frame %d %s\n", i, info.dli_sname);
            if (strstr(info.dli_sname, "wakeUp") || strstr(info.dli_sname, "postEvent") || strstr(info.dli_sname, "PostedEvents"))
                return true;
        }
    }
    return false;
}

// Called by libfiu for every call of the armed point, from whichever thread makes it.
int decide(const char*, int*, void**, unsigned int*)
{
    if (getenv("KORVO_FAULT_TRACE"))
        fprintf(stderr, "call\n");
    if (wakingTheEventLoop())
        return 0;
    const int rank = ++calls;
    if (rank != failAtCall.load())
        return 0;
    hasFired = true;
    return 1;
}
#endif

} // namespace

bool available()
{
#ifdef KORVO_HAVE_FIU
    return true;
#else
    return false;
#endif
}

bool arm(const QString& point, int failAt, int error)
{
#ifdef KORVO_HAVE_FIU
    static const bool initialised = fiu_init(0) == 0;
    if (!initialised)
        return false;
    calls = 0;
    failAtCall = failAt;
    hasFired = false;
    armedPoint = point.toLatin1();
    return fiu_enable_external(armedPoint.constData(), 1, reinterpret_cast<void*>(intptr_t(error)), 0, decide) == 0;
#else
    Q_UNUSED(point);
    Q_UNUSED(failAt);
    Q_UNUSED(error);
    return false;
#endif
}

int disarm()
{
#ifdef KORVO_HAVE_FIU
    if (!armedPoint.isEmpty())
        fiu_disable(armedPoint.constData());
    armedPoint.clear();
#endif
    return calls.load();
}

bool fired()
{
    return hasFired.load();
}

int errorNumber(const QString& name)
{
    static const struct {
        const char* name;
        int value;
    } known[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EDQUOT", EDQUOT}, {"EROFS", EROFS}, {"EACCES", EACCES},
                 {"EXDEV", EXDEV}, {"EPERM", EPERM}, {"EMFILE", EMFILE}, {"EINTR", EINTR}};
    for (const auto& entry : known) {
        if (name == QLatin1String(entry.name))
            return entry.value;
    }
    bool ok = false;
    const int value = name.toInt(&ok);
    return ok ? value : 0;
}

} // namespace FaultPoints
