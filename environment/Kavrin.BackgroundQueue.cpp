#include "environment/Kavrin.BackgroundQueue.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <utility>

namespace Kavrin::BackgroundQueue {

TBackgroundQueue::TBackgroundQueue(std::function<void()> AfterFreeing)
    : FAfterFreeing(std::move(AfterFreeing))
    , FThread([this] { Loop(); }) {}

TBackgroundQueue::~TBackgroundQueue() {
    {
        std::lock_guard g(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TBackgroundQueue::Post(std::function<void()> Work) {
    if (Work)
        Queue({nullptr, std::move(Work)});
}

void TBackgroundQueue::Queue(TEntry entry) {
    {
        std::lock_guard g(FLock);
        FPending.push_back(std::move(entry));
    }
    FWake.notify_one();
}

void TBackgroundQueue::WaitIdle() {
    std::unique_lock g(FLock);
    FIdle.wait(g, [this] { return FPending.empty() && !FBusy; });
}

void TBackgroundQueue::Loop() {
#if defined(__linux__)
    // Behind the threads someone waits for: the window's and the runs' (a thread's own nice value
    // on Linux; still a fair share of a busy machine, so a search that waits here is not starved).
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
    std::unique_lock g(FLock);
    for (;;) {
        FWake.wait(g, [this] { return FStopping || !FPending.empty(); });
        if (FPending.empty())
            return; // stopping, with nothing left
        std::vector<TEntry> batch = std::exchange(FPending, {});
        FBusy = true;
        g.unlock();
        bool freed = false;
        for (TEntry& entry : batch) {
            if (entry.Work) {
                try {
                    entry.Work();
                } catch (...) {
                }
            }
            freed = freed || entry.Object;
            // Let go at once, in order: the next entry may be waited for.
            entry = TEntry();
        }
        batch.clear();
        if (freed && FAfterFreeing)
            FAfterFreeing();
        g.lock();
        FBusy = false;
        if (FPending.empty())
            FIdle.notify_all();
    }
}

} // namespace Kavrin::BackgroundQueue
