#include "environment/Kavrin.BackgroundQueue.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <utility>

namespace Kavrin::BackgroundQueue {

TBackgroundQueue::TBackgroundQueue(std::function<void()> AfterFreeing, std::chrono::milliseconds Settle)
    : FAfterFreeing(std::move(AfterFreeing))
    , FSettle(Settle)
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
    ++FWaiters;
    FWake.notify_all();
    FIdle.wait(g, [this] { return FPending.empty() && !FBusy && !FAfterFreeingDue; });
    --FWaiters;
}

void TBackgroundQueue::Loop() {
#if defined(__linux__)
    // Behind the threads someone waits for: the window's and the runs' (a thread's own nice value
    // on Linux; still a fair share of a busy machine, so a search that waits here is not starved).
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
    std::unique_lock g(FLock);
    for (;;) {
        const auto hasWork = [this] { return FStopping || !FPending.empty(); };
        if (FAfterFreeingDue) {
            // Settled when nothing came for a while, or at once for a waiter.
            const bool woken = FWake.wait_for(g, FSettle, [&] { return hasWork() || FWaiters > 0; });
            if (!woken || (FPending.empty() && FWaiters > 0 && !FStopping)) {
                FAfterFreeingDue = false;
                FBusy = true;
                g.unlock();
                if (FAfterFreeing)
                    FAfterFreeing();
                g.lock();
                FBusy = false;
                if (FPending.empty())
                    FIdle.notify_all();
                continue;
            }
        } else {
            FWake.wait(g, hasWork);
        }
        if (FPending.empty()) {
            // Stopping, with nothing left: no memory to give back now, and no waiter left waiting.
            FAfterFreeingDue = false;
            FIdle.notify_all();
            return;
        }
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
        g.lock();
        FBusy = false;
        FAfterFreeingDue = FAfterFreeingDue || (freed && FAfterFreeing);
        if (FPending.empty() && !FAfterFreeingDue)
            FIdle.notify_all();
    }
}

} // namespace Kavrin::BackgroundQueue
