#include "forms/Forms.WindowThread.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace Forms::WindowThread {

namespace {

struct TCompletion {
    bool Started = false;
    bool Finished = false;
};

struct TEntry {
    std::function<void()> Work;
    // Empty for posted work; shared with the caller waiting in Invoke.
    std::shared_ptr<TCompletion> Completion;
};

} // namespace

struct TWindowThread::TState {
    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TEntry> Queue;
    bool Closed = false;
    // The window thread's receiver of the wake-up events; null once closed.
    QObject* Context = nullptr;
    QThread* Thread = nullptr;

    // Under Lock: queues the entry and wakes the window thread for it.
    void Enqueue(std::shared_ptr<TState> self, TEntry entry) {
        Queue.push_back(std::move(entry));
        QMetaObject::invokeMethod(
            Context, [self = std::move(self)] { self->RunNext(); }, Qt::QueuedConnection);
    }

    // On the window thread, once per queued entry.
    void RunNext() {
        TEntry entry;
        {
            std::lock_guard g(Lock);
            if (Closed || Queue.empty())
                return;
            entry = std::move(Queue.front());
            Queue.pop_front();
            if (entry.Completion)
                entry.Completion->Started = true;
        }
        // Marks the waiting caller done even when the work throws.
        struct TFinish {
            TState& State;
            const std::shared_ptr<TCompletion>& Completion;
            ~TFinish() {
                if (!Completion)
                    return;
                {
                    std::lock_guard g(State.Lock);
                    Completion->Finished = true;
                }
                State.Changed.notify_all();
            }
        } finish{*this, entry.Completion};
        entry.Work();
    }
};

TWindowThread::TWindowThread()
    : FState(std::make_shared<TState>())
    , FContext(std::make_unique<QObject>()) {
    FState->Context = FContext.get();
    FState->Thread = QThread::currentThread();
}

TWindowThread::~TWindowThread() {
    Close();
}

bool TWindowThread::IsWindowThread() const {
    return QThread::currentThread() == FState->Thread;
}

void TWindowThread::Post(std::function<void()> Work) {
    std::lock_guard g(FState->Lock);
    if (FState->Closed)
        return;
    FState->Enqueue(FState, TEntry{std::move(Work), nullptr});
}

bool TWindowThread::Invoke(const std::function<void()>& Work) {
    if (IsWindowThread()) {
        if (IsClosed())
            return false;
        Work();
        return true;
    }
    auto completion = std::make_shared<TCompletion>();
    std::unique_lock lock(FState->Lock);
    if (FState->Closed)
        return false;
    // The work is only called while this caller waits, so it may hold references.
    FState->Enqueue(FState, TEntry{[&Work] { Work(); }, completion});
    FState->Changed.wait(lock,
                         [&] { return completion->Finished || (FState->Closed && !completion->Started); });
    return completion->Finished;
}

void TWindowThread::Close() {
    std::deque<TEntry> dropped;
    {
        std::lock_guard g(FState->Lock);
        if (FState->Closed)
            return;
        FState->Closed = true;
        FState->Context = nullptr;
        dropped.swap(FState->Queue);
    }
    FState->Changed.notify_all();
    // The wake-up events go with their receiver.
    FContext.reset();
    // Posted work may own things whose destructors want the window thread; free it outside the lock.
    dropped.clear();
}

bool TWindowThread::IsClosed() const {
    std::lock_guard g(FState->Lock);
    return FState->Closed;
}

int TWindowThread::PendingCount() const {
    std::lock_guard g(FState->Lock);
    return static_cast<int>(FState->Queue.size());
}

} // namespace Forms::WindowThread
