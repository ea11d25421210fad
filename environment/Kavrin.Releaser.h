#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Frees objects on a thread of its own. Large lists of small allocations take tens of
// milliseconds to free; the work that made them hands them over and goes on at once.
namespace Kavrin::Releaser {

class TReleaser {
public:
    // AfterBatch runs on the releasing thread after every batch it has freed (for example to give
    // the freed memory back to the system); it must not throw.
    explicit TReleaser(std::function<void()> AfterBatch = {});
    // Frees what is still handed over, then ends the thread.
    ~TReleaser();
    TReleaser(const TReleaser&) = delete;
    TReleaser& operator=(const TReleaser&) = delete;

    // Takes the object over; it is destroyed on the releasing thread, soon. Its destructor must
    // not throw, and must not need the thread that hands it over.
    template <typename T> void Free(std::unique_ptr<T> object) {
        if (object)
            Hand(std::shared_ptr<const void>(std::move(object)));
    }
    template <typename T> void Free(std::shared_ptr<T> object) {
        if (object)
            Hand(std::shared_ptr<const void>(std::move(object)));
    }

    // Returns once everything handed over before the call is freed and its batch is done.
    void WaitIdle();

private:
    void Hand(std::shared_ptr<const void> object);
    void Work();

    std::function<void()> FAfterBatch;
    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FIdle;
    std::vector<std::shared_ptr<const void>> FPending;
    bool FBusy = false;
    bool FStopping = false;
    // Last: started when everything it uses exists.
    std::thread FThread;
};

} // namespace Kavrin::Releaser
