// Faults of the setup tool, end to end through the environment: a tool that cannot be started,
// crashes, fails, prints garbage or floods its output, hangs, ignores SIGTERM, leaves a
// grandchild behind or closes its output; two operations at once, a cancelled refresh, the
// environment destroyed mid-run, and a long series of runs.
//
// Every case ends with the same checks: the call returned and the run finished, the failure is
// one clear error item (or none for a cancel), every run start has its finish, no child process
// or zombie is left, the descriptor count is back where it was, and the simulated tool's state
// still reads as before a failed operation.

#include "FaultSupport.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/stat.h>

using namespace FaultTest;

namespace {

// The error items' texts for one failed run of a runner class.
QString RunnerError(const char* runnerClass) {
    return QStringLiteral("Error running %1: ").arg(QLatin1String(runnerClass));
}

QString ErrnoText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Progress values an install reports, in order, from its background thread.
struct TProgress {
    std::mutex Lock;
    QList<int> Percents;
    TProductProgressProc Callback() {
        return [this](const TProductProgressInfo& info) {
            std::lock_guard g(Lock);
            Percents.append(info.Percent);
        };
    }
    QList<int> Values() {
        std::lock_guard g(Lock);
        return Percents;
    }
};

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void toolCannotStart_data();
    void toolCannotStart();

    void scriptedFaults_data();
    void scriptedFaults();
    void simulatedFaults_data();
    void simulatedFaults();
    void hugeOutput_data();
    void hugeOutput();

    void cancelSilentTool_data();
    void cancelSilentTool();
    void grandchildHoldingThePipe();
    void closedOutputCostsNoBusyLoop();

    void twoOperationsAtOnce();
    void cancelDuringRefresh();
    void destroyDuringInstall_data();
    void destroyDuringInstall();

    void thousandOperations();
};

void TestFaults::initTestCase() {
    NoCoreFiles();
    QVERIFY2(QFileInfo(RunnerFixture::FixturePath()).isExecutable(),
             qPrintable(RunnerFixture::FixturePath()));
    QVERIFY2(QFileInfo(RunnerFixture::ToolPath()).isExecutable(), qPrintable(RunnerFixture::ToolPath()));
    QVERIFY2(Children().isEmpty(), qPrintable(Children().join(u' ')));
}

// ---------------------------------------------------------------------------------------------
// The tool cannot be started: a synchronous and an asynchronous operation both log the system's
// error and return; nothing hangs.

void TestFaults::toolCannotStart_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::newRow("tool missing") << "missing" << ENOENT;
    QTest::newRow("tool not executable") << "not-executable" << EACCES;
    QTest::newRow("tool is a folder") << "folder" << EACCES;
    QTest::newRow("working folder gone") << "folder-gone" << ENOENT;
    QTest::newRow("working folder is a file") << "folder-is-file" << ENOTDIR;
}

void TestFaults::toolCannotStart() {
    QFETCH(QString, kind);
    QFETCH(int, code);
    QTemporaryDir dir;
    QString tool = RunnerFixture::FixturePath();
    QString work = dir.path();
    if (kind == u"missing") {
        tool = dir.filePath("no-such-tool");
    } else if (kind == u"not-executable") {
        tool = dir.filePath("plain-file");
        QFile f(tool);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 0\n");
        f.close();
        QVERIFY(::chmod(QFile::encodeName(tool).constData(), 0644) == 0);
    } else if (kind == u"folder") {
        tool = dir.path();
    } else if (kind == u"folder-gone") {
        work = dir.filePath("gone");
        QVERIFY(QDir().mkpath(work));
        QVERIFY(QDir(work).removeRecursively());
    } else if (kind == u"folder-is-file") {
        work = dir.filePath("a-file");
        QFile f(work);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    const int fds = FdCount();
    TRecorder rec;
    {
        TGUIEnvironment env;
        env.SetToolPath(tool);
        env.SetWorkingDir(work);
        rec.Connect(env);
        env.SetOnGetSelectedProducts(Selecting({"a.b"}));

        QStringList values{"kept"};
        QVERIFY(!env.ConfigRead("Name", values));
        QCOMPARE(values, QStringList{"kept"});

        TProgress progress;
        env.ExecuteInstall(progress.Callback());
        // The config read has started and ended already; the install counts as running only once
        // its own thread is under way, so wait for its start before waiting for the end.
        QTRY_COMPARE_WITH_TIMEOUT(rec.Starts.load(), 2, 30000);
        FAULT_VERIFY_CLEAN(env, rec, fds);

        const QString system = QStringLiteral("System Error.  Code: %1.\n%2").arg(code).arg(ErrnoText(code));
        const QStringList errors = rec.Errors();
        QCOMPARE(errors.size(), 2);
        QCOMPARE(errors[0], RunnerError("TQrxConfigReadRunner") + system + " (EOSError)");
        QCOMPARE(errors[1], RunnerError("TQrxInstallRunner") + system + " (EOSError)");
        // The install stopped at its failure: no final progress and no refresh.
        QCOMPARE(progress.Values(), QList<int>{0});
        QCOMPARE(rec.ProductsUpdated.load(), 0);
        QVERIFY(!rec.Runners().contains("TQrxListRunner"));
        QCOMPARE(rec.Starts.load(), 2);
    }
    QCOMPARE(FdCount(), fds);
}

// ---------------------------------------------------------------------------------------------
// The fixture stands in for the tool with one faulty command; the others answer properly.

void TestFaults::scriptedFaults_data() {
    QTest::addColumn<QString>("operation");  // install or refresh
    QTest::addColumn<QByteArray>("command"); // the command whose script is faulty
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("error");  // the whole error item text; empty when none
    QTest::addColumn<QString>("output"); // a line the item's output (or the command output) holds
    QTest::addColumn<bool>("refreshed"); // OnProductsUpdated raised
    // The user cancels when this line is handed on; a command's last line comes once it has ended.
    QTest::addColumn<QString>("cancelAt");

    const QString installFailed =
        RunnerError("TQrxInstallRunner") +
        "Running failed: install a.b -display-options:product-progress (EQrxRunner)";
    const QString listUnparsed =
        RunnerError("TQrxListRunner") + "Could not parse list result as JSON object (EQrxRunner)";

    QTest::newRow("install killed by SIGSEGV half-way")
        << "install" << QByteArray("install") << QByteArray("--text 'half of it\\n' --signal SEGV")
        << installFailed << "half of it" << false << QString();
    QTest::newRow("install killed by SIGKILL")
        << "install" << QByteArray("install") << QByteArray("--text 'step one\\n' --signal KILL")
        << installFailed << "step one" << false << QString();
    QTest::newRow("install killed by SIGTERM of its own")
        << "install" << QByteArray("install") << QByteArray("--text 'step one\\n' --signal TERM")
        << installFailed << "step one" << false << QString();
    QTest::newRow("install exits 1") << "install" << QByteArray("install")
                                     << QByteArray("--err 'error: it broke\\n' --exit 1") << installFailed
                                     << "error: it broke" << false << QString();
    QTest::newRow("install exits 255") << "install" << QByteArray("install") << QByteArray("--exit 255")
                                       << installFailed << "" << false << QString();
    QTest::newRow("install prints 0 bytes")
        << "install" << QByteArray("install") << QByteArray("--exit 0") << ""
        << "" << true << QString();
    QTest::newRow("install prints invalid UTF-8")
        << "install" << QByteArray("install") << QByteArray("--text 'bad \\xff\\xfe\\xc3 bytes\\n'") << ""
        << QString("bad \uFFFD\uFFFD\uFFFD bytes") << true << QString();
    QTest::newRow("install output cut inside a character")
        << "install" << QByteArray("install") << QByteArray("--text 'ok\\nend \\xc3'") << ""
        << "ok" << true << QString();

    QTest::newRow("list prints garbage")
        << "refresh" << QByteArray("list") << QByteArray("--text '}}garbage{{\\n'") << listUnparsed
        << "}}garbage{{" << false << QString();
    QTest::newRow("list prints a partial document")
        << "refresh" << QByteArray("list") << QByteArray(R"(--text '{"fix.local": {"name": "Fi')")
        << listUnparsed << R"({"fix.local": {"name": "Fi)" << false << QString();
    QTest::newRow("list prints a partial document and crashes")
        << "refresh" << QByteArray("list") << QByteArray(R"(--text '{"fix.local": {' --signal SEGV)")
        << RunnerError("TQrxListRunner") + "Running failed: list -detailed -json (EQrxRunner)"
        << R"({"fix.local": {)" << false << QString();
    QTest::newRow("list prints 0 bytes") << "refresh" << QByteArray("list") << QByteArray("--exit 0")
                                         << listUnparsed << "" << false << QString();
    QTest::newRow("list prints a line before the document")
        << "refresh" << QByteArray("list")
        << QByteArray(R"(--text 'Checking... done.\n{"fix.local": {"name": "x", "version": "1.0.0"}}\n')")
        << listUnparsed << "Checking... done." << false << QString();
    QTest::newRow("list prints invalid UTF-8 inside a string")
        << "refresh" << QByteArray("list")
        << QByteArray(R"(--text '{"fix.local": {"name": "F\xff", "version": "1.0.0", "local": false}}\n')")
        << ""
        << "" << true << QString();
    QTest::newRow("list-remote exits 1")
        << "refresh" << QByteArray("list-remote") << QByteArray("--err 'error: server down\\n' --exit 1")
        << RunnerError("TQrxListRemoteRunner") + "Running failed: list-remote -json (EQrxRunner)"
        << "error: server down" << false << QString();
    // The information is cached empty: the folder reads as not initialised, so the refresh goes on
    // without the lists and shows no rows.
    QTest::newRow("info prints garbage")
        << "refresh" << QByteArray("info") << QByteArray("--text 'not json\\n'")
        << RunnerError("TQrxInfoRunner") + "Could not parse info result as JSON object (EQrxRunner)"
        << "not json" << true << QString();

    // A cancel drops only what it caused: a failure the tool had reached by itself is logged.
    QTest::newRow("install exits 1, user cancels after its end")
        << "install" << QByteArray("install") << QByteArray("--err 'error: it broke\\n' --exit 1")
        << installFailed << "error: it broke" << false << "error: it broke";
    QTest::newRow("list prints garbage, user cancels after its end")
        << "refresh" << QByteArray("list") << QByteArray("--text '}}garbage{{\\n'") << listUnparsed
        << "}}garbage{{" << false << "}}garbage{{";
    QTest::newRow("list cut short by a cancel: nothing logged")
        << "refresh" << QByteArray("list") << QByteArray(R"(--text '{"fix.local":\n{"name": "Fi\n' --hang)")
        << ""
        << "" << false << R"({"fix.local":)";
}

void TestFaults::scriptedFaults() {
    QFETCH(QString, operation);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, script);
    QFETCH(QString, error);
    QFETCH(QString, output);
    QFETCH(bool, refreshed);
    QFETCH(QString, cancelAt);

    TFixtureTool tool;
    tool.Script(command, script);
    const int fds = FdCount();
    TRecorder rec;
    rec.CancelAtLine = cancelAt;
    auto env = tool.MakeEnvironment();
    rec.Connect(*env);
    env->SetOnGetSelectedProducts(Selecting({"a.b"}));
    TProgress progress;
    if (operation == u"install")
        env->ExecuteInstall(progress.Callback());
    else
        env->ChangeProductFilter(TProductFilter::All);
    FAULT_VERIFY_CLEAN(*env, rec, fds);
    QCOMPARE(rec.Starts.load(), 1);

    const auto items = rec.Items();
    if (error.isEmpty()) {
        QVERIFY2(items.empty(), qPrintable(rec.Errors().join(u'\n')));
        if (!output.isEmpty())
            QVERIFY2(rec.HasLine(output), qPrintable(rec.Output().join(u'\n')));
    } else {
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0]->Level(), TLogLevel::Error);
        QCOMPARE(items[0]->Text(), error);
        if (!output.isEmpty())
            QVERIFY2(items[0]->Output().split(QStringLiteral("\r\n")).contains(output),
                     qPrintable(items[0]->Output()));
    }
    QCOMPARE(rec.ProductsUpdated.load() > 0, refreshed);
    if (operation == u"install") {
        const QList<int> percents = progress.Values();
        QVERIFY(!percents.isEmpty());
        QCOMPARE(percents.first(), 0);
        // A failure ends the run before its final report; a success reports 100 last.
        QCOMPARE(percents.last() == 100, error.isEmpty());
    }
    env.reset();
    QCOMPARE(FdCount(), fds);
}

// ---------------------------------------------------------------------------------------------
// The simulated tool with injected faults: failed, crashed and cancelled operations leave its
// state as it was, and its list still parses.

void TestFaults::simulatedFaults_data() {
    QTest::addColumn<QString>("operation"); // install or refresh
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<bool>("cancel");   // cancel once the tool has printed half of its output
    QTest::addColumn<QString>("error"); // the error item's text begins so; empty when none
    QTest::addColumn<bool>("changed");  // the tool's state changed (the work was done)

    const QString installFailed = RunnerError("TQrxInstallRunner") + "Running failed: install corvid.regex";
    QTest::newRow("install crashes half-way")
        << "install" << QByteArray("install:crash-half") << false << installFailed << false;
    QTest::newRow("install exits 1") << "install" << QByteArray("install:exit=1") << false << installFailed
                                     << false;
    QTest::newRow("install exits 3") << "install" << QByteArray("install:exit=3") << false << installFailed
                                     << false;
    QTest::newRow("install hangs, user cancels")
        << "install" << QByteArray("install:hang") << true << "" << false;
    QTest::newRow("install prints garbage, work done")
        << "install" << QByteArray("install:garbage") << false << "" << true;
    QTest::newRow("install prints nothing, work done")
        << "install" << QByteArray("install:empty") << false << "" << true;
    QTest::newRow("install prints invalid UTF-8, work done")
        << "install" << QByteArray("install:invalid-utf8") << false << "" << true;
    const QString listUnparsed = RunnerError("TQrxListRunner") + "Could not parse list result as JSON object";
    QTest::newRow("list prints garbage")
        << "refresh" << QByteArray("list:garbage") << false << listUnparsed << false;
    QTest::newRow("list prints a line before the document")
        << "refresh" << QByteArray("list:line-before-json") << false << listUnparsed << false;
    QTest::newRow("list prints nothing")
        << "refresh" << QByteArray("list:empty") << false << listUnparsed << false;
    QTest::newRow("list crashes half-way")
        << "refresh" << QByteArray("list:crash-half") << false
        << RunnerError("TQrxListRunner") + "Running failed: list -detailed -json" << false;
    QTest::newRow("list-remote prints garbage")
        << "refresh" << QByteArray("list-remote:garbage") << false
        << RunnerError("TQrxListRemoteRunner") + "Could not parse list result as JSON object" << false;
}

void TestFaults::simulatedFaults() {
    QFETCH(QString, operation);
    QFETCH(QByteArray, fault);
    QFETCH(bool, cancel);
    QFETCH(QString, error);
    QFETCH(bool, changed);

    TSimTool sim;
    QVERIFY(sim.Init());
    const QJsonObject before = sim.LocalList();
    QVERIFY(!before.isEmpty());
    QVERIFY(!before.contains("corvid.regex"));

    const int fds = FdCount();
    TRecorder rec;
    auto env = sim.MakeEnvironment();
    rec.Connect(*env);
    env->SetOnGetSelectedProducts(Selecting({"corvid.regex"}));
    sim.Fault(fault);
    TProgress progress;
    if (operation == u"install")
        env->ExecuteInstall(progress.Callback());
    else
        env->ChangeProductFilter(TProductFilter::All);
    if (cancel) {
        // The tool has done half of its work when its first lines arrive.
        QTRY_VERIFY_WITH_TIMEOUT(rec.OutputLines.load() > 0, 30000);
        env->CancelRun();
    }
    FAULT_VERIFY_CLEAN(*env, rec, fds);
    sim.NoFault();
    QCOMPARE(rec.Starts.load(), 1);

    const QStringList errors = rec.Errors();
    if (error.isEmpty()) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
    } else {
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith(error), qPrintable(errors[0]));
    }
    if (operation == u"install") {
        const QList<int> percents = progress.Values();
        QVERIFY(!percents.isEmpty());
        QCOMPARE(percents.first(), 0);
        if (cancel)
            QCOMPARE(percents.last(), 0);
        else
            QCOMPARE(percents.last() == 100, error.isEmpty());
        // A completed or cancelled install refreshes the list; a failed one does not.
        QCOMPARE(rec.ProductsUpdated.load() > 0, error.isEmpty());
    }

    const QJsonObject after = sim.LocalList();
    QVERIFY2(!after.isEmpty(), "the tool's list no longer parses");
    if (changed) {
        QVERIFY(after.contains("corvid.regex"));
    } else {
        QCOMPARE(after, before);
    }
    env.reset();
    QCOMPARE(FdCount(), fds);
}

// ---------------------------------------------------------------------------------------------
// About 100 MB of output in one install (10 MB in sanitizer builds): every line is handed on,
// the result is right, and the peak memory is reported.

void TestFaults::hugeOutput_data() {
    QTest::addColumn<int>("exitCode");
    QTest::newRow("succeeds") << 0;
    QTest::newRow("fails") << 1;
}

void TestFaults::hugeOutput() {
    QFETCH(int, exitCode);
    const int lines = Sanitized ? 100000 : 1000000;
    const int width = 100;
    TFixtureTool tool;
    tool.Script("install",
                QStringLiteral("--lines %1 %2 --exit %3").arg(lines).arg(width).arg(exitCode).toUtf8());
    const int fds = FdCount();
    TRecorder rec(100);
    auto env = tool.MakeEnvironment();
    rec.Connect(*env);
    TProgress progress;

    const bool peakReset = ResetPeakRss();
    const qint64 rssBefore = RssKb();
    QElapsedTimer timer;
    timer.start();
    env->ExecuteInstall(progress.Callback());
    FAULT_VERIFY_CLEAN(*env, rec, fds);
    const qint64 elapsed = timer.elapsed();
    const qint64 peak = PeakRssKb();

    QCOMPARE(rec.OutputLines.load(), qint64(lines));
    QCOMPARE(rec.OutputBytes.load(), qint64(lines) * width);
    // Line k is "k:" and the alphabet over and over, cut to the width.
    QString first = QStringLiteral("1:");
    while (first.size() < width)
        first += QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    first.truncate(width);
    QCOMPARE(rec.Output().first(), first);
    const QStringList errors = rec.Errors();
    if (exitCode == 0) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        QCOMPARE(progress.Values().last(), 100);
        QVERIFY(rec.ProductsUpdated.load() > 0);
    } else {
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors[0].startsWith(RunnerError("TQrxInstallRunner") + "Running failed: install"));
        // The item carries the whole output: every line followed by CR LF.
        QCOMPARE(rec.Items()[0]->Output().size(), qsizetype(lines) * (width + 2));
    }
    qInfo("%d output lines (%.1f MB) in %lld ms; resident %.1f MB before, peak %.1f MB%s", lines,
          double(lines) * (width + 1) / 1e6, elapsed, double(rssBefore) / 1024, double(peak) / 1024,
          peakReset ? "" : " (peak since process start)");
    env.reset();
    QCOMPARE(FdCount(), fds);
}

// ---------------------------------------------------------------------------------------------
// A tool that goes silent and the user cancels: no error item, final progress 0, the refresh
// still happens, and the tool's whole process group is gone.

void TestFaults::cancelSilentTool_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("hangs") << QByteArray("--report-pid --text 'ready\\nwaiting' --hang");
    QTest::newRow("ignores SIGTERM") << QByteArray(
        "--ignore-term --report-pid --text 'ready\\nwaiting' --hang");
    QTest::newRow("grandchild in its group")
        << QByteArray("--grandchild 60000 --report-pid --text 'ready\\nwaiting' --hang");
    QTest::newRow("ignores SIGTERM, grandchild in its group")
        << QByteArray("--ignore-term --grandchild 60000 --report-pid --text 'ready\\nwaiting' --hang");
}

void TestFaults::cancelSilentTool() {
    QFETCH(QByteArray, script);
    TFixtureTool tool;
    tool.Script("install", script);
    const int fds = FdCount();
    TRecorder rec;
    auto env = tool.MakeEnvironment();
    rec.Connect(*env);
    TProgress progress;
    env->ExecuteInstall(progress.Callback());
    QTRY_VERIFY_WITH_TIMEOUT(rec.HasLine("ready"), 30000);
    const pid_t pgid = pid_t(rec.Value("pgid").toInt());
    QVERIFY(pgid > 0);
    QVERIFY(!GroupMembers(pgid).isEmpty());
    QVERIFY(env->IsRunning());

    env->CancelRun();
    FAULT_VERIFY_CLEAN(*env, rec, fds);
    // Killed processes are gone at once; whatever is left in the group could only end by itself.
    QTRY_VERIFY2_WITH_TIMEOUT(GroupMembers(pgid).isEmpty(), qPrintable(GroupMembers(pgid).join(u' ')), 3000);
    QVERIFY2(rec.Items().empty(), qPrintable(rec.Errors().join(u'\n')));
    QCOMPARE(progress.Values().first(), 0);
    QCOMPARE(progress.Values().last(), 0);
    QVERIFY(!progress.Values().contains(100));
    QVERIFY(rec.ProductsUpdated.load() > 0);
    QCOMPARE(rec.LastProductCount.load(), 2);
    env.reset();
    QCOMPARE(FdCount(), fds);
}

// A grandchild that keeps the pipe open after the tool itself has ended does not hold the run.
void TestFaults::grandchildHoldingThePipe() {
    TFixtureTool tool;
    tool.Script("install", "--grandchild 20000 --text 'done\\n' --exit 0");
    const int fds = FdCount();
    TRecorder rec;
    auto env = tool.MakeEnvironment();
    rec.Connect(*env);
    TProgress progress;
    env->ExecuteInstall(progress.Callback());
    FAULT_VERIFY_CLEAN(*env, rec, fds);
    const pid_t grandchild = pid_t(rec.Value("grandchild").toInt());
    QVERIFY(grandchild > 0);
    // The run ended while the grandchild still held the pipe.
    const bool alive = ProcessAlive(grandchild);
    ::kill(grandchild, SIGKILL);
    QVERIFY(alive);
    QVERIFY2(rec.Items().empty(), qPrintable(rec.Errors().join(u'\n')));
    QVERIFY(rec.HasLine("done"));
    QCOMPARE(progress.Values().last(), 100);
    QVERIFY(rec.ProductsUpdated.load() > 0);
    env.reset();
    QCOMPARE(FdCount(), fds);
}

// A tool that closes its output and works on: waiting for it costs next to no processor time.
void TestFaults::closedOutputCostsNoBusyLoop() {
    // What the waiting itself costs: the same install with and without 2 s of it, so that starting
    // the tool and the refresh, however long they take on this machine, are not counted.
    const auto cost = [](const QByteArray& script) {
        TFixtureTool tool;
        tool.Script("install", script);
        const int fds = FdCount();
        TRecorder rec;
        auto env = tool.MakeEnvironment();
        rec.Connect(*env);
        std::mutex lock;
        std::condition_variable ended;
        bool finished = false;
        env->SetOnRunFinish([&] {
            ++rec.Finishes;
            std::lock_guard g(lock);
            finished = true;
            ended.notify_all();
        });
        TProgress progress;
        const double cpuBefore = ProcessCpuSeconds();
        env->ExecuteInstall(progress.Callback());
        // The test waits without polling of its own, which would count too.
        {
            std::unique_lock g(lock);
            ended.wait_for(g, std::chrono::seconds(60), [&] { return finished; });
        }
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        [&] {
            FAULT_VERIFY_CLEAN(*env, rec, fds);
            QVERIFY2(rec.Items().empty(), qPrintable(rec.Errors().join(u'\n')));
            QVERIFY(rec.HasLine("closing"));
            QCOMPARE(progress.Values().last(), 100);
            env.reset();
            QCOMPARE(FdCount(), fds);
        }();
        return cpu;
    };
    const double quick = cost("--text 'closing\\n' --close-output --exit 0");
    QVERIFY(!QTest::currentTestFailed());
    const double waiting = cost("--text 'closing\\n' --close-output --sleep 2000 --exit 0");
    qInfo("processor time of a run with closed output: %.3f s with 2 s of waiting, %.3f s without", waiting,
          quick);
    QVERIFY2(waiting - quick < 0.2, qPrintable(QString::number(waiting - quick)));
}

// ---------------------------------------------------------------------------------------------

// A second install while one runs: "qrx.exe is already running" is logged, and both run.
void TestFaults::twoOperationsAtOnce() {
    TFixtureTool tool;
    tool.Script("install", "--text 'begin\\n' --sleep 800 --text 'end\\n'");
    const int fds = FdCount();
    TRecorder rec;
    auto env = tool.MakeEnvironment();
    rec.Connect(*env);
    TProgress first;
    TProgress second;
    env->ExecuteInstall(first.Callback());
    QTRY_VERIFY_WITH_TIMEOUT(env->IsRunning(), 10000);
    env->ExecuteInstall(second.Callback());
    FAULT_VERIFY_CLEAN(*env, rec, fds);

    const auto items = rec.Items();
    QCOMPARE(items.size(), size_t(1));
    QCOMPARE(items[0]->Level(), TLogLevel::Error);
    QCOMPARE(items[0]->Text(), QStringLiteral("qrx.exe is already running"));
    QCOMPARE(rec.Runners().count("TQrxInstallRunner"), 2);
    QCOMPARE(rec.Output().count("end"), 2);
    QCOMPARE(first.Values().last(), 100);
    QCOMPARE(second.Values().last(), 100);
    env.reset();
    QCOMPARE(FdCount(), fds);
}

// Cancelling a product refresh whose remote list hangs: the run ends and the rows of the last
// good refresh stay.
void TestFaults::cancelDuringRefresh() {
    TFixtureTool tool;
    const int fds = FdCount();
    TRecorder rec;
    auto env = tool.MakeEnvironment();
    rec.Connect(*env);
    env->ChangeProductFilter(TProductFilter::All);
    FAULT_WAIT_IDLE(*env, 30000);
    QCOMPARE(env->Products().Count(), 2);
    const int updates = rec.ProductsUpdated.load();

    tool.Script("list-remote", "--report-pid --text 'ready\\nwaiting' --hang");
    env->ChangeProductFilter(TProductFilter::Installed);
    QTRY_VERIFY_WITH_TIMEOUT(rec.Runners().count("TQrxListRemoteRunner") == 2 && !Children().isEmpty(),
                             30000);
    env->CancelRun();
    FAULT_VERIFY_CLEAN(*env, rec, fds);

    // The cancelled remote list has no document to read; a cancel is no failure to report.
    QCOMPARE(rec.Errors(), QStringList{});
    QCOMPARE(rec.ProductsUpdated.load(), updates);
    QCOMPARE(env->Products().Count(), 2);
    env.reset();
    QCOMPARE(FdCount(), fds);
}

// Destroying the environment while an install waits on a hanging tool: the destructor cancels,
// returns within its ten-second wait, and nothing is raised any more; no child is left.
void TestFaults::destroyDuringInstall_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("hangs") << QByteArray("--report-pid --text 'ready\\nwaiting' --hang");
    QTest::newRow("ignores SIGTERM") << QByteArray(
        "--ignore-term --report-pid --text 'ready\\nwaiting' --hang");
}

void TestFaults::destroyDuringInstall() {
    QFETCH(QByteArray, script);
    TFixtureTool tool;
    tool.Script("install", script);
    const int fds = FdCount();
    const int threads = ThreadCount();
    TRecorder rec;
    auto env = tool.MakeEnvironment();
    rec.Connect(*env);
    std::atomic<int> progressCalls{0};
    env->ExecuteInstall([&](const TProductProgressInfo&) { ++progressCalls; });
    QTRY_VERIFY_WITH_TIMEOUT(rec.HasLine("ready"), 30000);
    const pid_t pgid = pid_t(rec.Value("pgid").toInt());
    QVERIFY(pgid > 0);

    QElapsedTimer timer;
    timer.start();
    env.reset();
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(elapsed < 12000, qPrintable(QString::number(elapsed)));
    const int starts = rec.Starts.load();
    const int finishes = rec.Finishes.load();
    const int progress = progressCalls.load();
    const size_t items = rec.Items().size();
    const int updates = rec.ProductsUpdated.load();
    const QStringList runners = rec.Runners();

    QTRY_VERIFY2_WITH_TIMEOUT(Children().isEmpty(), qPrintable(Children().join(u' ')), 2000);
    QTRY_VERIFY2_WITH_TIMEOUT(GroupMembers(pgid).isEmpty(), qPrintable(GroupMembers(pgid).join(u' ')), 2000);
    // Once the cancelled run's thread has ended, nothing can be raised any more.
    QTRY_VERIFY_WITH_TIMEOUT(ThreadCount() <= threads, 60000);
    QCOMPARE(rec.Starts.load(), starts);
    QCOMPARE(rec.Finishes.load(), finishes);
    QCOMPARE(progressCalls.load(), progress);
    QCOMPARE(rec.Items().size(), items);
    QCOMPARE(rec.ProductsUpdated.load(), updates);
    QCOMPARE(rec.Runners(), runners);
    QVERIFY(Children().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(FdCount(), fds, 3000);
}

// ---------------------------------------------------------------------------------------------
// A long series of short synchronous operations leaves descriptors and threads where they
// started (200 runs in sanitizer builds, 1,000 otherwise), with an install now and then. The fixture answers
// for the tool here: it starts in about a millisecond, where the simulated tool takes some 40 ms, and it
// records every command line it was given.

void TestFaults::thousandOperations() {
    const int runs = Sanitized ? 200 : 1000;
    TFixtureTool tool;
    const QString record = QDir(tool.Dir()).filePath("record.txt");
    tool.Script("server-enable", "--record '" + record.toUtf8() + "'");
    tool.Script("config-read", "--record '" + record.toUtf8() + "' --text '[stable,beta]\\n'");
    tool.Script("install", "--text 'installed\\n'");
    TRecorder rec;
    auto env = tool.MakeEnvironment();
    rec.Connect(*env);
    // One run first, so that whatever a first run sets up once is in place before counting.
    env->EnableServerConfigItem("community", true);
    QVERIFY(rec.Errors().isEmpty());
    const int fds = FdCount();
    const int threads = ThreadCount();

    QElapsedTimer timer;
    timer.start();
    int installs = 0;
    for (int i = 0; i < runs; ++i) {
        // Now and then an install, so that the series also starts and ends background threads.
        if (i % 50 == 25) {
            env->ExecuteInstall({});
            ++installs;
            QTRY_VERIFY_WITH_TIMEOUT(rec.Starts.load() == i + 1 + installs, 30000);
            FAULT_WAIT_IDLE(*env, 30000);
        }
        if (i % 2 == 0) {
            env->EnableServerConfigItem("community", i % 4 == 0);
        } else {
            QStringList values;
            QVERIFY(env->ConfigRead("channel", values));
            QCOMPARE(values, (QStringList{"stable", "beta"}));
        }
    }
    const qint64 elapsed = timer.elapsed();
    qInfo("%d operations in %lld ms", runs, elapsed);
    QVERIFY2(rec.Errors().isEmpty(), qPrintable(rec.Errors().mid(0, 5).join(u'\n')));
    QVERIFY(!env->IsRunning());
    QCOMPARE(rec.Starts.load(), runs + 1 + installs);
    QTRY_COMPARE_WITH_TIMEOUT(rec.Finishes.load(), runs + 1 + installs, 5000);
    QVERIFY2(Children().isEmpty(), qPrintable(Children().join(u' ')));
    QCOMPARE(FdCount(), fds);
    QTRY_COMPARE_WITH_TIMEOUT(ThreadCount(), threads, 3000);

    // The tool saw every command, in order.
    QList<QByteArray> lines;
    {
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        lines = file.readAll().split('\n');
    }
    QCOMPARE(lines.size(), runs + 2); // the last line feed leaves an empty piece
    QCOMPARE(lines[0], QByteArray("server-enable community True"));
    QCOMPARE(lines[1], QByteArray("server-enable community True"));
    QCOMPARE(lines[2], QByteArray("config-read channel"));
    QCOMPARE(lines[3], QByteArray("server-enable community False"));
    QCOMPARE(lines[runs], QByteArray("config-read channel"));
    env.reset();
    QCOMPARE(FdCount(), fds);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
