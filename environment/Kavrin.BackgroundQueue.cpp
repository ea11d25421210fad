#include "environment/Kavrin.BackgroundQueue.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <utility>

namespace Kavrin::BackgroundQueue {

TBackgroundQueue::TBackgroundQueue(std::function<void()> AfterFreeing, std::chrono::milliseconds QuietPeriod)
    : FAfterFreeing(std::move(AfterFreeing))
    , FQuietPeriod(QuietPeriod)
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
        RestartQuietPeriod();
    }
    FWake.notify_one();
}

void TBackgroundQueue::Postpone() {
    // The thread wakes at the deadline it knew and waits on from there: no need to wake it now.
    std::lock_guard g(FLock);
    RestartQuietPeriod();
}

void TBackgroundQueue::WaitIdle() {
    std::unique_lock g(FLock);
    const auto idle = [this] { return FPending.empty() && !FBusy && !FOwed; };
    if (idle())
        return;
    FHurry = true;
    FWake.notify_one();
    FIdle.wait(g, idle);
}

void TBackgroundQueue::WaitWorkDone() {
    std::unique_lock g(FLock);
    FIdle.wait(g, [this] { return FPending.empty() && !FBusy; });
}

void TBackgroundQueue::RestartQuietPeriod() {
    FQuietUntil = std::max(FQuietUntil, TClock::now() + FQuietPeriod);
}

bool TBackgroundQueue::AfterFreeingDue() const {
    return FOwed && (FHurry || TClock::now() >= FQuietUntil);
}

void TBackgroundQueue::Loop() {
#if defined(__linux__)
    // Behind the threads someone waits for: the window's and the runs' (a thread's own nice value
    // on Linux; still a fair share of a busy machine, so a search that waits here is not starved).
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
    std::unique_lock g(FLock);
    for (;;) {
        while (FPending.empty() && !AfterFreeingDue()) {
            // Stopping with nothing left to do: an AfterFreeing still waiting for its quiet
            // period is of no use any more.
            if (FStopping)
                return;
            if (FOwed)
                FWake.wait_until(g, FQuietUntil);
            else
                FWake.wait(g);
        }
        FBusy = true;
        if (!FPending.empty()) {
            std::vector<TEntry> batch = std::exchange(FPending, {});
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
            if (freed && FAfterFreeing) {
                FOwed = true;
                RestartQuietPeriod();
            }
        } else {
            FOwed = false;
            g.unlock();
            FAfterFreeing();
            g.lock();
        }
        FBusy = false;
        // Idle, or only waiting for the quiet period.
        if (FPending.empty() && !AfterFreeingDue()) {
            if (!FOwed)
                FHurry = false;
            FIdle.notify_all();
        }
    }
}

} // namespace Kavrin::BackgroundQueue
