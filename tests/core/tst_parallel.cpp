/*
 * Checks how RunBoth runs two callables, at once or in turn as its first argument says, and which
 * exception reaches the caller. One test makes the halves wait for each other and compares their
 * threads; the other goes through combinations of failing halves.
 */
#include "core/Kavrin.Parallel.h"

#include <QtTest>

#include <atomic>
#include <stdexcept>
#include <thread>

using Kavrin::Parallel::RunBoth;

class TestParallel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bothRunAtOnce();
    void failures_data();
    void failures();
};

void TestParallel::bothRunAtOnce() {
    if (!Kavrin::Parallel::HasTwoCores())
        QSKIP("one core: the halves run one after the other");
    // Each id is written by one half and read after the call, so RunBoth must not return before
    // both halves have ended.
    std::thread::id first;
    std::thread::id second;
    // Each half waits for the other to have started: only halves that run at once both end.
    std::atomic<int> started{0};
    const auto meet = [&] {
        ++started;
        // The deadline bounds the wait, so halves run in turn end after ten seconds instead of
        // hanging the test.
        const QDeadlineTimer deadline(10000);
        while (started.load() < 2 && !deadline.hasExpired())
            std::this_thread::yield();
    };
    RunBoth(
        true, [&] { first = std::this_thread::get_id(); meet(); },
        [&] { second = std::this_thread::get_id(); meet(); });
    QCOMPARE(started.load(), 2);
    // The caller's thread does the second half itself; the first goes to another thread.
    QCOMPARE(second, std::this_thread::get_id());
    QVERIFY(first != second);
}

void TestParallel::failures_data() {
    QTest::addColumn<bool>("split");
    QTest::addColumn<bool>("firstFails");
    QTest::addColumn<bool>("secondFails");
    QTest::addColumn<QString>("raised");
    QTest::addColumn<bool>("secondRan");
    QTest::newRow("at once, both fail: the first's") << true << true << true << "first" << true;
    QTest::newRow("at once, the second fails") << true << false << true << "second" << true;
    QTest::newRow("at once, the first fails: the second still runs") << true << true << false << "first" << true;
    // Run in turn, the first half's exception leaves before the second starts, so secondRan is
    // false here, unlike in the row above.
    QTest::newRow("one after the other, the first fails: no second") << false << true << false << "first" << false;
    QTest::newRow("one after the other, none fails") << false << false << false << "" << true;
}

void TestParallel::failures() {
    QFETCH(bool, split);
    QFETCH(bool, firstFails);
    QFETCH(bool, secondFails);
    QFETCH(QString, raised);
    QFETCH(bool, secondRan);
    std::atomic<bool> ran{false};
    QString caught;
    try {
        RunBoth(
            split,
            [&] {
                if (firstFails)
                    throw std::runtime_error("first");
            },
            [&] {
                // Set before the throw, so that a second half that fails still counts as run.
                ran = true;
                if (secondFails)
                    throw std::runtime_error("second");
            });
    } catch (const std::runtime_error& e) {
        caught = QString::fromLatin1(e.what());
    }
    QCOMPARE(caught, raised);
    QCOMPARE(ran.load(), secondRan);
}

QTEST_GUILESS_MAIN(TestParallel)
#include "tst_parallel.moc"
