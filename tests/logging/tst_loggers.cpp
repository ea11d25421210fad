/*
 * Checks how a TMultiLogger passes calls on to the loggers it owns: which messages verbosity lets
 * through, where text is processed, which exceptions it holds back and how it stores state and
 * frees its loggers. TRecordingLogger notes calls as strings, and Pair puts two of them into one
 * TMultiLogger in a fixed order that the failure tests rely on. The progress counter
 * TProductProgressInfo is tested apart from the loggers, including from several threads.
 */
#include "core/Kavrin.Exceptions.h"
#include "logging/UMultiLogger.h"

#include <QtTest>

#include <thread>

using namespace ULogger;
using namespace UMultiLogger;

namespace {

// Records every call as "Op:text"; can be told to fail in chosen operations.
class TRecordingLogger : public TLogger {
public:
    // In call order. An operation that is told to fail leaves no entry, because Rec throws before
    // it appends.
    QStringList Calls;
    bool Ignores = false;
    // Entries must match the operation names used in the overrides, such as "Push"; a name that
    // matches none of them has no effect.
    QSet<QString> FailIn;
    QString Prefix;
    // Push hands this out and Pop compares with it, so "Pop:mine" in Calls means that the logger
    // got its own state back.
    std::shared_ptr<int> State;

    void Rec(const QString& op, const QString& text = QString()) {
        if (FailIn.contains(op))
            throw Kavrin::Exceptions::Exception(op + QStringLiteral(" failed"));
        Calls << op + u':' + text;
    }
    void Error(const QString& m) override { Rec(QStringLiteral("Error"), m); }
    void Info(const QString& m) override { Rec(QStringLiteral("Info"), m); }
    void Trace(const QString& m) override { Rec(QStringLiteral("Trace"), m); }
    void Message(TLogMessageKind, const QString& m) override { Rec(QStringLiteral("Message"), m); }
    void StartSection(TMessageType, const QString& l) override { Rec(QStringLiteral("StartSection"), l); }
    void FinishSection(TMessageType, bool) override { Rec(QStringLiteral("FinishSection")); }
    void ConnectTo(const TConnectionPoint& p) override {
        Rec(QStringLiteral("ConnectTo"), p.Guid.toString());
    }
    void CreateConnectionPoint(const TConnectionPoint& p) override {
        Rec(QStringLiteral("CreateConnectionPoint"), p.Guid.toString());
    }
    TLoggerState Push() override {
        Rec(QStringLiteral("Push"));
        return State;
    }
    void Pop(const TLoggerState& s) override {
        Rec(QStringLiteral("Pop"), s == State ? QStringLiteral("mine") : QString());
    }
    // Leaves no entry of its own; the Prefix in front of a recorded text shows that the text came
    // through here.
    QString ProcessMsg(const QString& s) override {
        if (FailIn.contains(QStringLiteral("ProcessMsg")))
            throw Kavrin::Exceptions::Exception(QStringLiteral("ProcessMsg failed"));
        return Prefix + s;
    }
    void ResetPercentAction() override { Rec(QStringLiteral("ResetPercentAction")); }
    void SetPercentAction(const TPercentFunc&) override { Rec(QStringLiteral("SetPercentAction")); }
    bool IgnoresVerbosity() override {
        if (FailIn.contains(QStringLiteral("IgnoresVerbosity")))
            throw Kavrin::Exceptions::Exception(QStringLiteral("IgnoresVerbosity failed"));
        return Ignores;
    }
};

// The ordinary logger is added first and the ignoring one second, so a failure in the first can
// show whether the second is still reached.
struct Pair {
    TMultiLogger multi;
    TRecordingLogger* ordinary;
    TRecordingLogger* ignoring;
    Pair() {
        auto a = std::make_unique<TRecordingLogger>();
        auto b = std::make_unique<TRecordingLogger>();
        b->Ignores = true;
        // The plain pointers are taken before the move, which empties a and b. They stay usable as
        // long as multi owns the loggers.
        ordinary = a.get();
        ignoring = b.get();
        multi.AddLogger(std::move(a));
        multi.AddLogger(std::move(b));
    }
};

// Tells the test when a logger is destroyed, to check ownership.
class TDestroyedLogger : public TRecordingLogger {
public:
    // Not owned; the list has to outlive the logger, whose destructor writes to it.
    QStringList* Log;
    QString Name;
    TDestroyedLogger(QStringList* log, QString name)
        : Log(log)
        , Name(std::move(name)) {}
    ~TDestroyedLogger() override { *Log << Name; }
};

} // namespace

class TestLoggers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void progressToString_data();
    void progressToString();
    void atomicCounting();
    void verbosity_data();
    void verbosity();
    void processMsgApplied();
    void failingLoggerIsIsolated_data();
    void failingLoggerIsIsolated();
    void percentActionFailureReachesCaller();
    void ignoresVerbosityFailureReachesCaller();
    void pushPop();
    void connectionPoint();
    void baseProgressGoesToInfo();
    void emptyMultiLogger();
    void destroyFreesInOrder();
};

// The percentage is cut down to a whole number and padded to three places: 1 of 3 is 33.3, shown
// as " 33", and 1 of 20 is shown as "  5".
void TestLoggers::progressToString_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("processed");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("text");
    QTest::newRow("one of three") << "a" << 1 << 3 << "[a:  33%]";
    // A total of zero or less counts as complete, which also avoids a division by zero.
    QTest::newRow("nothing in all") << "a" << 0 << 0 << "[a: 100%]";
    // 5 of 3 would be 166 percent; the display stops at 100.
    QTest::newRow("more than all") << "a" << 5 << 3 << "[a: 100%]";
    QTest::newRow("negative total") << "a" << 0 << -1 << "[a: 100%]";
    QTest::newRow("rounded toward zero") << "acme.grid" << 2 << 3 << "[acme.grid:  66%]";
    QTest::newRow("single digit") << "x" << 1 << 20 << "[x:   5%]";
    // Without an id there is no text at all, not even the brackets.
    QTest::newRow("empty id") << "" << 1 << 3 << "";
}

void TestLoggers::progressToString() {
    QFETCH(QString, id);
    QFETCH(int, processed);
    QFETCH(int, total);
    QFETCH(QString, text);
    TProductProgressInfo info = TProductProgressInfo::Create(id);
    info.SetTotalPackages(total);
    info.ProcessedPackages = processed;
    QCOMPARE(info.ToString(), text);
}

// Four threads add 10000 each, 40000 in all, which equals the total. If two threads overwrote each
// other's increment, the count would end lower and Finished would stay false.
void TestLoggers::atomicCounting() {
    TProductProgressInfo info = TProductProgressInfo::Create(QStringLiteral("p"));
    info.SetTotalPackages(40000);
    QVERIFY(!info.Finished());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&info] {
            for (int i = 0; i < 10000; ++i)
                info.DoAtomicIncrement();
        });
    // All threads must be joined before the count is read, and before info, which they use by
    // reference, goes away.
    for (auto& t : threads)
        t.join();
    QCOMPARE(info.ProcessedPackages, 40000);
    QVERIFY(info.Finished());
}

// Progress arrives as "Info:p" and is dropped at error level together with Info, while Message
// gets through at each of the three levels.
void TestLoggers::verbosity_data() {
    QTest::addColumn<int>("verbosity");
    QTest::addColumn<QStringList>("ordinaryGets");
    const QStringList all{"Error:e", "Info:i", "Info:p", "Trace:t", "Message:m"};
    QTest::newRow("trace") << int(TVerbosity::trace) << all;
    QTest::newRow("info") << int(TVerbosity::info) << QStringList{"Error:e", "Info:i", "Info:p", "Message:m"};
    QTest::newRow("error") << int(TVerbosity::error) << QStringList{"Error:e", "Message:m"};
}

// Sends the same five calls at each level. The second logger reports that it ignores verbosity, so
// its list has to be complete every time.
void TestLoggers::verbosity() {
    QFETCH(int, verbosity);
    QFETCH(QStringList, ordinaryGets);
    Pair p;
    p.multi.SetVerbosity(TVerbosity(verbosity));
    p.multi.Error(QStringLiteral("e"));
    p.multi.Info(QStringLiteral("i"));
    p.multi.Progress(QStringLiteral("p"), TProductProgressInfo::Create(QStringLiteral("x")));
    p.multi.Trace(QStringLiteral("t"));
    p.multi.Message(TLogMessageKind::Caption, QStringLiteral("m"), false);
    QCOMPARE(p.ordinary->Calls, ordinaryGets);
    QCOMPARE(p.ignoring->Calls, (QStringList{"Error:e", "Info:i", "Info:p", "Trace:t", "Message:m"}));
}

// The last argument of Message decides whether its text is processed: "raw" arrives unchanged,
// "cooked" arrives as ">cooked".
void TestLoggers::processMsgApplied() {
    Pair p;
    p.ordinary->Prefix = QStringLiteral(">");
    p.multi.Info(QStringLiteral("i"));
    p.multi.Write(TVerbosity::info, QStringLiteral("w"));
    p.multi.Message(TLogMessageKind::Text, QStringLiteral("raw"), false);
    p.multi.Message(TLogMessageKind::Text, QStringLiteral("cooked"), true);
    // Progress hands the raw text on; the base Progress processes it once.
    p.multi.Progress(QStringLiteral("p"), {});
    QCOMPARE(p.ordinary->Calls,
             (QStringList{"Info:>i", "Info:>w", "Message:raw", "Message:>cooked", "Info:>p"}));
}

void TestLoggers::failingLoggerIsIsolated_data() {
    QTest::addColumn<QString>("failIn");
    QTest::newRow("Error") << "Error";
    QTest::newRow("ProcessMsg") << "ProcessMsg";
}

// The first logger loses just the failing call. The second one still gets "boom", and the first
// gets the next call, so a failure does not shut a logger out for good.
void TestLoggers::failingLoggerIsIsolated() {
    QFETCH(QString, failIn);
    Pair p;
    p.ordinary->FailIn << failIn;
    p.multi.Error(QStringLiteral("boom")); // must not throw
    p.multi.StartSection(TMessageType::Build, QStringLiteral("label"));
    QCOMPARE(p.ignoring->Calls, (QStringList{"Error:boom", "StartSection:label"}));
    QCOMPARE(p.ordinary->Calls, QStringList{"StartSection:label"});
}

// Unlike Error, these two calls let the exception through to the caller, which ends the loop over
// the loggers early.
void TestLoggers::percentActionFailureReachesCaller() {
    Pair p;
    p.ordinary->FailIn << QStringLiteral("SetPercentAction") << QStringLiteral("ResetPercentAction");
    QVERIFY_THROWS_EXCEPTION(Kavrin::Exceptions::Exception, p.multi.SetPercentAction([] { return 1; }));
    QVERIFY_THROWS_EXCEPTION(Kavrin::Exceptions::Exception, p.multi.ResetPercentAction());
    QVERIFY(p.ignoring->Calls.isEmpty()); // the loop stopped at the failing logger
}

// The failure comes from asking the logger about verbosity, not from writing, and the guard around
// logging calls does not cover it.
void TestLoggers::ignoresVerbosityFailureReachesCaller() {
    Pair p;
    p.ordinary->FailIn << QStringLiteral("IgnoresVerbosity");
    QVERIFY_THROWS_EXCEPTION(Kavrin::Exceptions::Exception, p.multi.Info(QStringLiteral("x")));
}

// Push returns one element per logger, in the order in which they were added, and Pop gives
// element i back to logger i.
void TestLoggers::pushPop() {
    Pair p;
    p.ordinary->State = std::make_shared<int>(1);
    p.ignoring->FailIn << QStringLiteral("Push");
    const auto states = p.multi.Push();
    // Still two elements although one Push failed; without the null in its place, later states
    // would go to the wrong loggers.
    QCOMPARE(states.size(), size_t(2));
    // The cast gives both sides the same pointer type, so the comparison is about the same object
    // and not about equal numbers.
    QCOMPARE(states[0], std::static_pointer_cast<void>(p.ordinary->State));
    QCOMPARE(states[1], nullptr); // the logger that raised keeps a null element
    p.multi.Pop({states[0]});     // shorter than the list: the second logger is skipped
    QCOMPARE(p.ordinary->Calls, (QStringList{"Push:", "Pop:mine"}));
    QCOMPARE(p.ignoring->Calls, QStringList{});
}

// One identifier is created and handed to the logger, and ConnectTo passes on the same one, so
// both recorded entries must carry equal text.
void TestLoggers::connectionPoint() {
    Pair p;
    const TConnectionPoint point = p.multi.CreateConnectionPoint();
    QVERIFY(!point.Guid.isNull());
    QVERIFY(point.Guid != TConnectionPoint::Create().Guid);
    p.multi.ConnectTo(point);
    const QString g = point.Guid.toString();
    QCOMPARE(p.ordinary->Calls, (QStringList{"CreateConnectionPoint:" + g, "ConnectTo:" + g}));
}

void TestLoggers::baseProgressGoesToInfo() {
    TRecordingLogger logger;
    logger.Prefix = QStringLiteral("*");
    // The qualified name calls the base version of Progress, which in turn reaches the recording
    // overrides of ProcessMsg and Info.
    logger.TLogger::Progress(QStringLiteral("step"), TProductProgressInfo::Create(QStringLiteral("x")));
    QCOMPARE(logger.Calls, QStringList{"Info:*step"});
    // The override would return State, so the base version has to be named to see that it returns
    // null.
    QCOMPARE(logger.TLogger::Push(), nullptr);
}

// With no loggers each call must simply do nothing. A connection point is still created, because
// its identifier does not depend on any logger.
void TestLoggers::emptyMultiLogger() {
    TMultiLogger multi;
    multi.Error(QStringLiteral("e"));
    multi.Info(QStringLiteral("i"));
    multi.Progress(QStringLiteral("p"), {});
    multi.Pop(multi.Push());
    multi.SetPercentAction([] { return 0; });
    QVERIFY(multi.Push().empty());
    QVERIFY(!multi.CreateConnectionPoint().Guid.isNull());
}

// The inner block ends the life of multi before the comparison, while destroyed lives outside it
// because the destructors write to it. Loggers passed to the constructor come before one added
// later, and they have to be freed in that same order.
void TestLoggers::destroyFreesInOrder() {
    QStringList destroyed;
    {
        std::vector<std::unique_ptr<TLogger>> loggers;
        loggers.push_back(std::make_unique<TDestroyedLogger>(&destroyed, QStringLiteral("first")));
        loggers.push_back(std::make_unique<TDestroyedLogger>(&destroyed, QStringLiteral("second")));
        TMultiLogger multi(std::move(loggers));
        multi.AddLogger(std::make_unique<TDestroyedLogger>(&destroyed, QStringLiteral("third")));
    }
    QCOMPARE(destroyed, (QStringList{"first", "second", "third"}));
}

// These tests use no widgets and no event loop, so they run without an application object.
QTEST_APPLESS_MAIN(TestLoggers)
#include "tst_loggers.moc"
