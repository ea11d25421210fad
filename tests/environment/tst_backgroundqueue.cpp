#include "environment/Kavrin.BackgroundQueue.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using Kavrin::BackgroundQueue::TBackgroundQueue;

namespace {

// Records on which thread and in which order it was destroyed.
struct TTracked {
    struct TLog {
        std::mutex Lock;
        std::vector<std::pair<int, std::thread::id>> Freed;
        std::atomic<int> Batches{0};
        // Objects freed when each batch ended.
        std::vector<size_t> FreedAtBatchEnd;
    };
    TTracked(TLog& log, int id)
        : Log(log)
        , Id(id) {}
    ~TTracked() {
        std::lock_guard g(Log.Lock);
        Log.Freed.emplace_back(Id, std::this_thread::get_id());
    }
    TLog& Log;
    int Id;
};

} // namespace

class TestBackgroundQueue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freesOnItsOwnThread();
    void freesWhatIsLeftWhenDestroyed();
    void sharedObjectLivesWhileHeldElsewhere();
    void workRunsInOrderAndFailuresStayInside();
    void afterFreeingWaitsForQuiet();
    void waitsAndStopWithAfterFreeingOwed();
};

void TestBackgroundQueue::freesOnItsOwnThread() {
    TTracked::TLog log;
    TBackgroundQueue queue([&log] {
        std::lock_guard g(log.Lock);
        log.FreedAtBatchEnd.push_back(log.Freed.size());
        ++log.Batches;
    });
    queue.Free(std::unique_ptr<TTracked>()); // nothing to free: no batch for it
    for (int i = 0; i < 100; ++i)
        queue.Free(std::make_unique<TTracked>(log, i));
    queue.WaitIdle();
    std::lock_guard g(log.Lock);
    QCOMPARE(log.Freed.size(), size_t(100));
    for (const auto& [id, thread] : log.Freed)
        QVERIFY2(thread != std::this_thread::get_id(), qPrintable(QString::number(id)));
    // Every batch ran after what it freed, and the last one after all of it.
    QVERIFY(log.Batches.load() >= 1);
    QCOMPARE(log.FreedAtBatchEnd.back(), size_t(100));
}

void TestBackgroundQueue::freesWhatIsLeftWhenDestroyed() {
    TTracked::TLog log;
    {
        TBackgroundQueue queue;
        for (int i = 0; i < 1000; ++i)
            queue.Free(std::make_unique<TTracked>(log, i));
    }
    std::lock_guard g(log.Lock);
    QCOMPARE(log.Freed.size(), size_t(1000));
}

void TestBackgroundQueue::sharedObjectLivesWhileHeldElsewhere() {
    TTracked::TLog log;
    TBackgroundQueue queue;
    auto shared = std::make_shared<const TTracked>(log, 7);
    const std::weak_ptr<const TTracked> watch = shared;
    std::shared_ptr<const TTracked> kept = shared;
    queue.Free(std::move(shared));
    queue.WaitIdle();
    QVERIFY(!watch.expired());
    QCOMPARE(kept->Id, 7);
    kept.reset();
    QVERIFY(watch.expired());
    std::lock_guard g(log.Lock);
    QCOMPARE(log.Freed.size(), size_t(1));
    QCOMPARE(log.Freed.front().second, std::this_thread::get_id()); // the last holder frees it
}

void TestBackgroundQueue::workRunsInOrderAndFailuresStayInside() {
    TTracked::TLog log;
    std::vector<int> done;
    int afterFreeing = 0;
    {
        TBackgroundQueue queue([&] { ++afterFreeing; });
        std::thread::id worker;
        queue.Post([&] { worker = std::this_thread::get_id(); done.push_back(1); });
        queue.Post([] { throw std::runtime_error("dropped"); });
        queue.Free(std::make_unique<TTracked>(log, 2));
        queue.Post([&] {
            std::lock_guard g(log.Lock);
            // The object handed over before this work is gone already.
            done.push_back(log.Freed.size() == 1 ? 3 : -3);
        });
        queue.WaitIdle();
        QVERIFY(worker != std::this_thread::get_id());
        QCOMPARE(done, (std::vector<int>{1, 3}));
        QVERIFY(afterFreeing >= 1);
        // Work alone frees nothing: no call after it.
        const int before = afterFreeing;
        queue.Post([&] { done.push_back(4); });
        queue.WaitIdle();
        QCOMPARE(afterFreeing, before);
    }
    QCOMPARE(done, (std::vector<int>{1, 3, 4}));
}

namespace {

using Clock = std::chrono::steady_clock;

// When AfterFreeing ran, each time.
struct TCalls {
    std::mutex Lock;
    std::vector<Clock::time_point> At;
    size_t Count() {
        std::lock_guard g(Lock);
        return At.size();
    }
    void Record() {
        std::lock_guard g(Lock);
        At.push_back(Clock::now());
    }
};

} // namespace

// Given a quiet period, AfterFreeing comes on its own, never before the period has passed since
// the last work queued or the last postponement.
void TestBackgroundQueue::afterFreeingWaitsForQuiet() {
    using namespace std::chrono_literals;
    TTracked::TLog log;
    TCalls calls;
    TBackgroundQueue queue([&calls] { calls.Record(); }, 300ms);
    const Clock::time_point queued = Clock::now();
    queue.Free(std::make_unique<TTracked>(log, 1));
    QTRY_COMPARE_WITH_TIMEOUT(calls.Count(), size_t(1), 10000);
    QVERIFY(calls.At[0] - queued >= 300ms);

    queue.Free(std::make_unique<TTracked>(log, 2));
    queue.WaitWorkDone();
    const Clock::time_point postponed = Clock::now();
    queue.Postpone();
    QTRY_COMPARE_WITH_TIMEOUT(calls.Count(), size_t(2), 10000);
    QVERIFY(calls.At[1] - postponed >= 300ms);
    std::lock_guard g(log.Lock);
    QCOMPARE(log.Freed.size(), size_t(2));
}

// WaitWorkDone leaves an owed AfterFreeing to its quiet period, WaitIdle runs it at once, and a
// queue destroyed while one is owed ends without it.
void TestBackgroundQueue::waitsAndStopWithAfterFreeingOwed() {
    using namespace std::chrono_literals;
    TTracked::TLog log;
    TCalls calls;
    Clock::time_point before;
    {
        TBackgroundQueue queue([&calls] { calls.Record(); }, 1h);
        queue.Free(std::make_unique<TTracked>(log, 1));
        queue.Free(std::make_unique<TTracked>(log, 2));
        queue.WaitWorkDone();
        {
            std::lock_guard g(log.Lock);
            QCOMPARE(log.Freed.size(), size_t(2));
        }
        QCOMPARE(calls.Count(), size_t(0));
        queue.WaitIdle();
        // Once for both.
        QCOMPARE(calls.Count(), size_t(1));
        // Nothing owed: at once.
        queue.WaitIdle();
        QCOMPARE(calls.Count(), size_t(1));

        queue.Free(std::make_unique<TTracked>(log, 3));
        queue.WaitWorkDone();
        before = Clock::now();
    }
    // Not an hour: at once, give or take a busy machine.
    QVERIFY(Clock::now() - before < 30s);
    QCOMPARE(calls.Count(), size_t(1));
    std::lock_guard g(log.Lock);
    QCOMPARE(log.Freed.size(), size_t(3));
}

QTEST_GUILESS_MAIN(TestBackgroundQueue)
#include "tst_backgroundqueue.moc"
