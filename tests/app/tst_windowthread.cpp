#include "forms/Forms.WindowThread.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using Forms::WindowThread::TWindowThread;

class TestWindowThread : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void order_data();
    void order();
    void invokeOnWindowThreadRunsAtOnce();
    void closeReleasesWaitingCaller();
    void closeDropsQueuedWork();
    void workOpeningNestedLoopLetsLaterWorkRun();
};

void TestWindowThread::order_data() {
    QTest::addColumn<QString>("pattern");
    // P: posted, I: invoked (the background thread waits for it).
    QTest::newRow("posts only") << "PPPPP";
    QTest::newRow("invoke between posts") << "PPIPP";
    QTest::newRow("invokes only") << "III";
    QTest::newRow("mixed") << "IPIPPIP";
}

void TestWindowThread::order() {
    QFETCH(QString, pattern);
    TWindowThread hand;
    std::vector<int> ran;
    std::vector<bool> results;
    std::thread worker([&] {
        for (int i = 0; i < pattern.size(); ++i) {
            if (pattern[i] == u'P')
                hand.Post([&ran, i] { ran.push_back(i); });
            else
                results.push_back(hand.Invoke([&ran, i] { ran.push_back(i); }));
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(ran.size()), static_cast<int>(pattern.size()), 10000);
    worker.join();
    for (int i = 0; i < pattern.size(); ++i)
        QCOMPARE(ran[static_cast<size_t>(i)], i);
    for (bool r : results)
        QVERIFY(r);
}

void TestWindowThread::invokeOnWindowThreadRunsAtOnce() {
    TWindowThread hand;
    bool ran = false;
    QVERIFY(hand.Invoke([&] { ran = true; }));
    QVERIFY(ran);
    hand.Close();
    ran = false;
    QVERIFY(!hand.Invoke([&] { ran = true; }));
    QVERIFY(!ran);
}

// The window thread does not process events (as while it waits for the environment's running
// work at destruction); closing must free the caller that waits for it.
void TestWindowThread::closeReleasesWaitingCaller() {
    TWindowThread hand;
    std::atomic<int> result{-1};
    std::atomic<bool> ran{false};
    std::thread worker([&] { result = hand.Invoke([&] { ran = true; }) ? 1 : 0; });
    // Waits without processing events, which would run the work.
    for (int i = 0; i < 1000 && hand.PendingCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QCOMPARE(hand.PendingCount(), 1);
    hand.Close();
    worker.join();
    QCOMPARE(result.load(), 0);
    QVERIFY(!ran);
    // Later hand-offs are refused at once, also from other threads.
    std::thread late([&] { result = hand.Invoke([&] { ran = true; }) ? 1 : 0; });
    late.join();
    QCOMPARE(result.load(), 0);
    QCoreApplication::processEvents();
    QVERIFY(!ran);
}

void TestWindowThread::closeDropsQueuedWork() {
    int ran = 0;
    {
        TWindowThread hand;
        std::thread worker([&] {
            for (int i = 0; i < 5; ++i)
                hand.Post([&ran] { ++ran; });
        });
        worker.join();
        QCOMPARE(hand.PendingCount(), 5);
        hand.Close();
        QCOMPARE(hand.PendingCount(), 0);
        hand.Post([&ran] { ++ran; });
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(ran, 0);
}

// Work that opens a nested event loop (a modal box) does not hold up the work after it.
void TestWindowThread::workOpeningNestedLoopLetsLaterWorkRun() {
    TWindowThread hand;
    std::vector<QString> ran;
    bool secondRanInsideFirst = false;
    std::atomic<bool> invoked{false};
    std::thread worker([&] {
        hand.Post([&] {
            ran.push_back(QStringLiteral("first begins"));
            secondRanInsideFirst = QTest::qWaitFor([&] { return ran.size() >= 2; }, 10000);
            ran.push_back(QStringLiteral("first ends"));
        });
        invoked = hand.Invoke([&] { ran.push_back(QStringLiteral("second")); });
    });
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(ran.size()), 3, 15000);
    worker.join();
    QVERIFY(invoked);
    QVERIFY(secondRanInsideFirst);
    QCOMPARE(ran[1], QStringLiteral("second"));
}

QTEST_MAIN(TestWindowThread)
#include "tst_windowthread.moc"
