#pragma once

#include <functional>
#include <memory>

class QObject;

// Hands work from background threads to the window thread.
//
// Two kinds of hand-off share one first-in, first-out queue, so work runs on the window
// thread in the order it was handed over:
// - Post: queued; the caller goes on at once.
// - Invoke: the caller waits until the window thread has run the work. On the window
//   thread itself the work runs at once.
//
// Close() is the way out while the window is destroyed: work not yet started is dropped,
// callers waiting in Invoke return false at once, and later hand-offs are refused. A caller
// whose work has already started waits for it to end, because the work may refer to the
// caller's variables. Each queued entry wakes the window thread with an event of its own
// sent to a context object; a nested event loop (a modal dialog opened by one entry) thus
// runs the entries after it, and the events die with the context object.
namespace Forms::WindowThread {

class TWindowThread {
public:
    // Create on the window thread.
    TWindowThread();
    // Closes.
    ~TWindowThread();
    TWindowThread(const TWindowThread&) = delete;
    TWindowThread& operator=(const TWindowThread&) = delete;

    bool IsWindowThread() const;

    // Queues Work; dropped when closed (now or before it runs).
    void Post(std::function<void()> Work);
    // Runs Work on the window thread and waits for it; false when it did not run because the
    // hand-off is closed.
    bool Invoke(const std::function<void()>& Work);

    // Drops queued work and releases waiting callers; later hand-offs are refused. Call it on
    // the window thread.
    void Close();
    bool IsClosed() const;

    // Entries queued and not yet started (for tests).
    int PendingCount() const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
    std::unique_ptr<QObject> FContext;
};

} // namespace Forms::WindowThread
