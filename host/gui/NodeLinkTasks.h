#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

namespace kvo {

// The threads that draw and gather the node-link view's large frames.
QThreadPool& nodeLinkThreads();

// Runs task(0) .. task(count - 1) on up to threads threads, the calling one included, and
// returns when all have run. Tasks are handed out one at a time; the calling thread takes them
// too, so a call never waits on pool threads busy elsewhere to start.
template <typename Task>
void runTasks(int count, int threads, Task&& task)
{
    if (count <= 1 || threads <= 1) {
        for (int i = 0; i < count; ++i)
            task(i);
        return;
    }
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int i = next++; i < count; i = next++)
            task(i);
    };
    const int helpers = std::min(threads, count) - 1;
    QSemaphore done;
    for (int i = 0; i < helpers; ++i) {
        nodeLinkThreads().start([&] {
            work();
            done.release();
        });
    }
    work();
    done.acquire(helpers);
}

} // namespace kvo
