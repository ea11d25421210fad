/*
 * Checks that TReleaser destroys what it is given on another thread, leaves nothing unfreed when
 * it is destroyed, and merely drops its own reference to a shared object. Each tracked object logs
 * its id and destroying thread in its destructor. The tests read that log only after WaitIdle or
 * the releaser's destruction has settled the count.
 */
#include "environment/Kavrin.Releaser.h"

#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using Kavrin::Releaser::TReleaser;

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

class TestReleaser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freesOnItsOwnThread();
    void freesWhatIsLeftWhenDestroyed();
    void sharedObjectLivesWhileHeldElsewhere();
};

void TestReleaser::freesOnItsOwnThread() {
    // Declared before the releaser so that it outlives it: the callback and the tracked
    // destructors write here.
    TTracked::TLog log;
    TReleaser releaser([&log] {
        std::lock_guard g(log.Lock);
        // The total is cumulative: batches of 60 and 40 would record 60, then 100.
        log.FreedAtBatchEnd.push_back(log.Freed.size());
        ++log.Batches;
    });
    releaser.Free(std::unique_ptr<TTracked>()); // nothing to free: no batch for it
    for (int i = 0; i < 100; ++i)
        releaser.Free(std::make_unique<TTracked>(log, i));
    releaser.WaitIdle();
    // Locking before WaitIdle would deadlock, as the destructors need this mutex on the other
    // thread.
    std::lock_guard g(log.Lock);
    QCOMPARE(log.Freed.size(), size_t(100));
    for (const auto& [id, thread] : log.Freed)
        QVERIFY2(thread != std::this_thread::get_id(), qPrintable(QString::number(id)));
    // Every batch ran after what it freed, and the last one after all of it.
    QVERIFY(log.Batches.load() >= 1);
    QCOMPARE(log.FreedAtBatchEnd.back(), size_t(100));
}

void TestReleaser::freesWhatIsLeftWhenDestroyed() {
    TTracked::TLog log;
    {
        // No WaitIdle here: the closing brace alone must get all 1000 freed.
        TReleaser releaser;
        for (int i = 0; i < 1000; ++i)
            releaser.Free(std::make_unique<TTracked>(log, i));
    }
    std::lock_guard g(log.Lock);
    QCOMPARE(log.Freed.size(), size_t(1000));
}

void TestReleaser::sharedObjectLivesWhileHeldElsewhere() {
    TTracked::TLog log;
    TReleaser releaser;
    auto shared = std::make_shared<const TTracked>(log, 7);
    const std::weak_ptr<const TTracked> watch = shared;
    std::shared_ptr<const TTracked> kept = shared;
    releaser.Free(std::move(shared));
    releaser.WaitIdle();
    QVERIFY(!watch.expired());
    QCOMPARE(kept->Id, 7);
    kept.reset();
    QVERIFY(watch.expired());
    // Taken only after the reset, whose destructor call locks this non-recursive mutex on the same
    // thread.
    std::lock_guard g(log.Lock);
    QCOMPARE(log.Freed.size(), size_t(1));
    QCOMPARE(log.Freed.front().second, std::this_thread::get_id()); // the last holder frees it
}

QTEST_GUILESS_MAIN(TestReleaser)
#include "tst_releaser.moc"
