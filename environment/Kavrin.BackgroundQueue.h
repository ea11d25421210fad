#pragma once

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
    // AfterFreeing runs on the queue's thread after each batch of work that freed something (for
    // example to give the memory back to the system); it must not throw.
    explicit TBackgroundQueue(std::function<void()> AfterFreeing = {});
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

    // Returns once everything queued before the call is done, AfterFreeing included.
    void WaitIdle();

private:
    struct TEntry {
        std::shared_ptr<const void> Object;
        std::function<void()> Work;
    };
    void Queue(TEntry entry);
    void Loop();

    std::function<void()> FAfterFreeing;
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
