#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Work that no caller waits for, done in order on a thread of its own: freeing large lists of
// small allocations (tens of milliseconds for 100,000 products), and preparing what is needed
// only later. The work that hands it over goes on at once.
namespace Kavrin::BackgroundQueue {

class TBackgroundQueue {
public:
    // AfterFreeing runs on the queue's thread after work that freed something (for example to
    // give the memory back to the system); it must not throw. With a QuietPeriod it waits until
    // nothing has been queued or postponed for that long, and runs once for all that was freed
    // meanwhile: what it does then does not land on the busy moments after a change.
    explicit TBackgroundQueue(std::function<void()> AfterFreeing = {},
                              std::chrono::milliseconds QuietPeriod = std::chrono::milliseconds(0));
    // Does what is still queued, then ends the thread.
    ~TBackgroundQueue();
    TBackgroundQueue(const TBackgroundQueue&) = delete;
    TBackgroundQueue& operator=(const TBackgroundQueue&) = delete;

    // Takes the object over and lets go of it on the queue's thread (it is destroyed there
    // unless someone else still shares it). Its destructor must not throw, nor need the thread
    // that handed it over.
    template <typename T> void Free(std::unique_ptr<T> object) {
        if (object)
            Queue({std::shared_ptr<const void>(std::move(object)), {}});
    }
    template <typename T> void Free(std::shared_ptr<T> object) {
        if (object)
            Queue({std::shared_ptr<const void>(std::move(object)), {}});
    }
    // Runs Work on the queue's thread. A failure it raises is dropped: work whose result
    // matters is done again by whoever needs it.
    void Post(std::function<void()> Work);

    // Activity elsewhere: an AfterFreeing still owed waits another quiet period.
    void Postpone();

    // Returns once everything queued before the call is done, AfterFreeing included (at once,
    // without its quiet period).
    void WaitIdle();
    // Returns once everything queued before the call is done; an AfterFreeing still owed keeps
    // waiting for its quiet period.
    void WaitWorkDone();

private:
    struct TEntry {
        std::shared_ptr<const void> Object;
        std::function<void()> Work;
    };
    using TClock = std::chrono::steady_clock;
    void Queue(TEntry entry);
    void Loop();
    // Under FLock: the quiet period starts again from now.
    void RestartQuietPeriod();
    // Under FLock: whether an owed AfterFreeing is due now.
    bool AfterFreeingDue() const;

    std::function<void()> FAfterFreeing;
    const std::chrono::milliseconds FQuietPeriod;
    // AfterFreeing is owed for work done, due at FQuietUntil or at once when hurried.
    bool FOwed = false;
    bool FHurry = false;
    TClock::time_point FQuietUntil;
    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FIdle;
    std::vector<TEntry> FPending;
    bool FBusy = false;
    bool FStopping = false;
    // Last: started when everything it uses exists.
    std::thread FThread;
};

} // namespace Kavrin::BackgroundQueue
