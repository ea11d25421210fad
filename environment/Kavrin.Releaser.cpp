/*
 * Passes objects from callers to a thread that drops the references in batches. Hand appends under
 * FLock and wakes Work, which takes the whole list, clears it unlocked, runs the callback and
 * signals FIdle once nothing is pending.
 */
#include "environment/Kavrin.Releaser.h"

#include <utility>

namespace Kavrin::Releaser {

TReleaser::TReleaser(std::function<void()> AfterBatch)
    : FAfterBatch(std::move(AfterBatch))
    , FThread([this] { Work(); }) {}

TReleaser::~TReleaser() {
    {
        std::lock_guard g(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TReleaser::Hand(std::shared_ptr<const void> object) {
    {
        std::lock_guard g(FLock);
        FPending.push_back(std::move(object));
    }
    FWake.notify_one();
}

void TReleaser::WaitIdle() {
    std::unique_lock g(FLock);
    FIdle.wait(g, [this] { return FPending.empty() && !FBusy; });
}

void TReleaser::Work() {
    std::unique_lock g(FLock);
    for (;;) {
        FWake.wait(g, [this] { return FStopping || !FPending.empty(); });
        if (FPending.empty())
            return; // stopping, with nothing left
        std::vector<std::shared_ptr<const void>> batch = std::exchange(FPending, {});
        FBusy = true;
        // Destructors and the callback run unlocked, so callers can hand over more meanwhile;
        // FBusy keeps WaitIdle waiting although FPending is already empty.
        g.unlock();
        batch.clear();
        if (FAfterBatch)
            FAfterBatch();
        g.lock();
        FBusy = false;
        if (FPending.empty())
            FIdle.notify_all();
    }
}

} // namespace Kavrin::Releaser
