// Every runner run for real against the scriptable fixture, for output the simulated tool never
// prints: chunk cuts, alerts, malformed JSON, exit codes, exact command texts and arguments.

#include "core/Kavrin.Exceptions.h"
#include "RunnerFixture.h"
#include "runners/UJsonReader.h"
#include "runners/UQrxListPair.h"
#include "runners/UQrxRunner.h"

#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace UQrxRunner;
using RunnerFixture::TFixtureRunner;
using RunnerFixture::TScript;

namespace {

// Reaches the operations the runner classes keep for themselves.
class TProbeRunner : public TQrxRunner {
public:
    using TQrxRunner::JsonOutput;
    using TQrxRunner::Run;
};

// First line of the new-version alert. The tests below show how far the alert reaches: two more
// lines after this one leave the output with it, as "x" and "y" do in exitCode. The text also goes
// inside single quotes in fixture scripts, so it must hold no single quote itself.
const QString NewVersionLine = QStringLiteral("There is a new version of QRX Pakmora available: 9.9");
// First line of the low-disk alert, which takes just one following line with it. The ending
// counts: a row of jsonOutput_data cuts the sentence short, and the line then stays in the output
// and spoils the JSON. Unlike the new-version alert it leaves NewVersionDetected false.
const QString DiskLine =
    QStringLiteral("WARNING: You only have 3 MB left in disk. QRX Pakmora might not work properly.");

// The exception a call raised: class name and message; both empty when it raised none.
template <class F> std::pair<QString, QString> Raised(F&& f) {
    // Only Kavrin exceptions are turned into a result. Anything else passes through and ends the
    // test, so a std::exception can't be mistaken for a call that raised nothing.
    try {
        f();
    } catch (const Kavrin::Exceptions::Exception& e) {
        // Catching by reference keeps the raised object's own type, so a test can tell EQrxRunner
        // from EConvertError or EOSError by the class name.
        return {e.ClassName(), e.Message()};
    }
    return {};
}

// Creates a runner of class T owned by Owner and returns it.
template <class T> T* Make(std::unique_ptr<TQrxRunner>& owner) {
    // The typed pointer has to be taken before the move, because the move leaves the local
    // unique_ptr empty. It stays valid as long as the owner keeps this object, so a caller must
    // not reset the owner while it still uses the result.
    auto runner = std::make_unique<T>();
    T* result = runner.get();
    owner = std::move(runner);
    return result;
}

} // namespace

// Qt Test calls the private slots in the order declared here. A slot whose name ends in _data runs
// first and fills the table for the slot of the same name, which then runs once for each row. Each
// slot builds its own runner and script, so no state passes from one test to the next.
class TestRunners : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this slot before the others and skips them all when it fails, so a missing
    // fixture is reported once, with its path, and not as a failure in each test.
    void initTestCase();
    void linesHandedOnInOrderLastHeldBack();
    void crLfCutAcrossChunks();
    void noOutputAtAll();
    void exitCode_data();
    void exitCode();
    void callbackExceptionPassesOut();
    void missingToolIsOSError();
    void cancel();
    void cancelFromAnotherThread();
    void listPair_data();
    void listPair();
    void workingDirAndToolLocation();
    void jsonOutput_data();
    void jsonOutput();
    void listShapes();
    void listFailureKeepsProducts();
    void longRemoteListWhileItPrints_data();
    void longRemoteListWhileItPrints();
    void badVersionEndsTheRun();
    void serverListInvalidKeepsItems();
    void configRead();
    void commands_data();
    void commands();
    void credentialsGet();
    void credentialsUpdate_data();
    void credentialsUpdate();
    void credentialsCodeNeverShown();
    void selfUpdate_data();
    void selfUpdate();
    void buildProgressAndSummary();
    void uninstallReportsOnlyPercent();
};

void TestRunners::initTestCase() {
    QVERIFY2(QFileInfo::exists(RunnerFixture::FixturePath()), qPrintable(RunnerFixture::FixturePath()));
}

void TestRunners::linesHandedOnInOrderLastHeldBack() {
    // Pauses long enough for separate chunks; on Windows the process layer looks at the pipe
    // between waits of 500 ms on the child.
#ifdef Q_OS_WIN
    const QString pause = QStringLiteral("700");
#else
    const QString pause = QStringLiteral("60");
#endif
    // The tool writes three chunks, "one\r\ntw", "o\r\nthr" and "ee\r\n", so two of the three
    // words are split between chunks. One arg call fills both %1 places with the same pause.
    TScript script(QStringLiteral("--text 'one\\r\\ntw' --sleep %1 --text 'o\\r\\nthr' --sleep %1 --text 'ee\\r\\n'")
                       .arg(pause));
    TFixtureRunner<TProbeRunner> f;
    QStringList events;
    // When "one" is handed on, the output already has two entries, the second being the unfinished
    // "tw". The last line has no successor, so it is handed on when the output ends, and the count
    // then stays at 3.
    f.Runner.SetOnOutputLine([&](const QString& line) {
        // What the runner holds at the moment a line is handed on: the line count and the last line.
        events << QStringLiteral("L:%1 (%2, %3)")
                      .arg(line)
                      .arg(f.Runner.Output().size())
                      .arg(f.Runner.Output().last());
    });
    // Run takes a second callback for this one call. The expected list alternates L and C, which
    // fixes the order for each line: first the runner's handler, then the callback of the call.
    f.Runner.Run(QStringLiteral("x"), [&](const QString& line) { events << QStringLiteral("C:") + line; });
    QCOMPARE(events, (QStringList{"L:one (2, tw)", "C:one", "L:two (3, thr)", "C:two", "L:three (3, three)",
                                  "C:three"}));
    QCOMPARE(f.Runner.Output(), (QStringList{"one", "two", "three"}));
}

// A line end split between two chunks must still count as one. The chunks are "a\r", "\nb\r" and
// "\n"; a reader that ended a line at the CR and again at the LF would hand on an empty line
// between "a" and "b" and another at the end.
void TestRunners::crLfCutAcrossChunks() {
    TScript script(QStringLiteral("--text 'a\\r' --sleep 50 --text '\\nb\\r' --sleep 50 --text '\\n'"));
    TFixtureRunner<TProbeRunner> f;
    QStringList lines;
    f.Runner.SetOnOutputLine([&](const QString& line) { lines << line; });
    f.Runner.Run(QStringLiteral("x"));
    QCOMPARE(lines, (QStringList{"a", "b"}));
    QCOMPARE(f.Runner.Output(), (QStringList{"a", "b"}));
}

// No output means no lines, not one empty line, so neither callback is called. JsonOutput answers
// null in that case, and the list runner reports the same state as its own parse failure, although
// the tool ended with 0.
void TestRunners::noOutputAtAll() {
    TScript script(QStringLiteral("--exit 0"));
    TFixtureRunner<TProbeRunner> f;
    int calls = 0;
    f.Runner.SetOnOutputLine([&](const QString&) { ++calls; });
    f.Runner.Run(QStringLiteral("x"), [&](const QString&) { ++calls; });
    QCOMPARE(calls, 0);
    QVERIFY(f.Runner.Output().isEmpty());
    QVERIFY(f.Runner.JsonOutput() == nullptr);

    TFixtureRunner<TQrxListRunner> list;
    const auto [cls, message] = Raised([&] { list.Runner.RunList(); });
    QCOMPARE(cls, QStringLiteral("EQrxRunner"));
    QCOMPARE(message, QStringLiteral("Could not parse list result as JSON object"));
}

void TestRunners::exitCode_data() {
    QTest::addColumn<bool>("ignore");
    QTest::newRow("fails") << false;
    QTest::newRow("ignored") << true;
}

void TestRunners::exitCode() {
    QFETCH(bool, ignore);
    // Four lines are printed before exit code 3. The alert takes the first three, so "last words"
    // is the only line left in Output.
    TScript script(QString("--text '" + NewVersionLine + "\\nx\\ny\\nlast words\\n' --exit 3"));
    TFixtureRunner<TQrxUninstallRunner> f;
    f.Runner.ProductIds() << "a";
    f.Runner.SetIgnoreExitCode(ignore);
    // The failure message is built from the command text, here "uninstall a". With the exit code
    // ignored the same run returns normally, and the checks after this call hold in both rows.
    const auto [cls, message] = Raised([&] { f.Runner.RunUninstall(); });
    QCOMPARE(cls, ignore ? QString() : QStringLiteral("EQrxRunner"));
    QCOMPARE(message, ignore ? QString() : QStringLiteral("Running failed: uninstall a"));
    // Output and alerts are complete when the failure is caught.
    QCOMPARE(f.Runner.LastExitCode(), 3);
    QCOMPARE(f.Runner.Output(), QStringList{"last words"});
    QVERIFY(f.Runner.NewVersionDetected());
}

void TestRunners::callbackExceptionPassesOut() {
    TScript script(QStringLiteral("--text 'a\\nb\\nc\\n' --exit 5"));
    TFixtureRunner<TProbeRunner> f;
    // The handler throws on the second of three lines. The exception has to leave Run with its own
    // class and message, not wrapped in EQrxRunner and not replaced by a failure for exit code 5.
    f.Runner.SetOnOutputLine([](const QString& line) {
        if (line == QLatin1String("b"))
            throw Kavrin::Exceptions::EArgumentException(QStringLiteral("stop at b"));
    });
    const auto [cls, message] = Raised([&] { f.Runner.Run(QStringLiteral("x")); });
    QCOMPARE(cls, QStringLiteral("EArgumentException"));
    QCOMPARE(message, QStringLiteral("stop at b"));
    QCOMPARE(f.Runner.LastExitCode(), 0); // the later steps did not run
}

void TestRunners::missingToolIsOSError() {
    TScript script(QStringLiteral("--text 'x\\n' --exit 4"));
    TFixtureRunner<TProbeRunner> f;
    // The first run needs the exit code ignored so that it ends normally and leaves 4 behind. A
    // value other than the initial 0 is what makes the last check meaningful. The setting stays on
    // for the second run and doesn't hide the failed start.
    f.Runner.SetIgnoreExitCode(true);
    f.Runner.Run(QStringLiteral("x"));
    QCOMPARE(f.Runner.LastExitCode(), 4);
    f.Runner.SetExeFileName(f.WorkDir.filePath(QStringLiteral("no-such-tool")));
    const auto [cls, message] = Raised([&] { f.Runner.Run(QStringLiteral("x")); });
    QCOMPARE(cls, QStringLiteral("EOSError"));
    // The first run left "x" in the output, so an empty list here shows that the old lines are
    // dropped even when the new process can't be started.
    QVERIFY(f.Runner.Output().isEmpty());
    QCOMPARE(f.Runner.LastExitCode(), 4); // keeps its previous value
}

void TestRunners::cancel() {
    TScript script(QStringLiteral("--text 'started\\n' --hang"));
    TFixtureRunner<TQrxInstallRunner> f;
    // The request comes before the run and must survive its start. A runner that cleared the flag
    // on starting would wait for a tool that hangs.
    f.Runner.Cancel();
    QElapsedTimer timer;
    timer.start();
    f.Runner.RunInstall(); // cancelled at its first poll, no failure
    QVERIFY(f.Runner.IsCanceled());
    QVERIFY2(timer.elapsed() < 5000, "the child was not stopped");
}

void TestRunners::cancelFromAnotherThread() {
    // A line is handed on once the next one has begun, so the first one shows the tool at work.
    TScript script(QStringLiteral("--text 'working\\nstill\\n' --hang"));
    TFixtureRunner<TQrxBuildRunner> f;
    std::mutex lock;
    std::condition_variable changed;
    bool sawOutput = false;
    // The flag is set under the lock and then announced. The waiting thread tests the flag as well
    // as the signal, so it doesn't matter whether the line arrives before or after that thread
    // begins to wait.
    f.Runner.SetOnOutputLine([&](const QString&) {
        std::lock_guard g(lock);
        sawOutput = true;
        changed.notify_all();
    });
    std::thread canceller([&] {
        std::unique_lock g(lock);
        // The wait is limited to 60 seconds. If no line ever arrives, Cancel is still called, so
        // the hanging tool is stopped and the test ends with a failed check on the output instead
        // of blocking.
        changed.wait_for(g, std::chrono::seconds(60), [&] { return sawOutput; });
        f.Runner.Cancel();
    });
    f.Runner.RunBuild();
    // The thread uses the runner, the lock and the condition variable of this function by
    // reference, so it must be finished before they go out of scope. Destroying a std::thread that
    // was not joined would end the program.
    canceller.join();
    QVERIFY(f.Runner.IsCanceled());
    QVERIFY(f.Runner.StoppedByCancel());
    // Lines printed before the cancel are kept, including "still", which was the newest line when
    // the tool was stopped.
    QCOMPARE(f.Runner.Output(), (QStringList{"working", "still"}));
}

void TestRunners::listPair_data() {
    QTest::addColumn<QByteArray>("localScript");
    QTest::addColumn<QByteArray>("remoteScript");
    QTest::addColumn<bool>("cancelRemote");
    QTest::addColumn<bool>("localFails");
    QTest::addColumn<bool>("remoteFails");
    const QByteArray one = R"(--text '{"fix.one": {"name": "One", "version": "1.0"}}')";
    QTest::newRow("both read") << one << one << false << false << false;
    // The remote tool hangs by itself, so it can end only because the local failure stops it. It
    // then counts as failed too, which is why both flags are true.
    QTest::newRow("a failed local list stops the remote one") << QByteArray("--exit 3") << QByteArray("--hang")
                                                              << false << true << true;
    // The pair isn't symmetrical: a failure of the remote list lets the local one finish, and its
    // product remains readable.
    QTest::newRow("a failed remote list leaves the local one") << one << QByteArray("--exit 3") << false << false
                                                               << true;
    // Both tools hang here. Only the remote runner is cancelled, yet both runs must end and both
    // must be reported as failures.
    QTest::newRow("a cancel of the remote list stops the local one")
        << QByteArray("--hang") << QByteArray("--text 'x\\n' --hang") << true << true << true;
}

// Both lists read at once: the local command starts first, and neither run outlives a failure
// or a cancel of the pair.
void TestRunners::listPair() {
    QFETCH(QByteArray, localScript);
    QFETCH(QByteArray, remoteScript);
    QFETCH(bool, cancelRemote);
    QFETCH(bool, localFails);
    QFETCH(bool, remoteFails);
    RunnerFixture::TEnvScope env;
    // Both tools run at the same time and inherit the same environment, so each command has a
    // script variable of its own. In the variable name the dash of list-remote becomes an
    // underscore.
    env.Set("QRX_FIXTURE_SCRIPT_list", localScript);
    env.Set("QRX_FIXTURE_SCRIPT_list_remote", remoteScript);
    TFixtureRunner<TQrxListRunner> local;
    TFixtureRunner<TQrxListRemoteRunner> remote;
    std::mutex lock;
    QStringList started;
    // The argument list begins with the executable, so the entry at 1 is the command name. The
    // value call gives an empty string when there is no such entry, where at would assert. Both
    // handlers append to one list, hence the lock.
    local.Runner.SetOnCommandStart([&](const QStringList& arguments) {
        std::lock_guard g(lock);
        started.append(arguments.value(1));
    });
    // The remote list is cancelled once its command runs, as the window's cancel does.
    remote.Runner.SetOnCommandStart([&](const QStringList& arguments) {
        {
            std::lock_guard g(lock);
            started.append(arguments.value(1));
        }
        // The inner block above has released the lock by now, so Cancel runs without holding up
        // the other list's start handler.
        if (cancelRemote)
            remote.Runner.Cancel();
    });
    QElapsedTimer timer;
    timer.start();
    const UQrxListPair::TListFailures failures = UQrxListPair::RunBoth(local.Runner, remote.Runner);
    // Three of the four rows have a run that could last forever or depend on one being stopped, so
    // the time is checked before the results. The limit is generous because it only has to tell a
    // stopped run from a hanging one.
    QVERIFY2(timer.elapsed() < 30000, "a run was not stopped");
    QCOMPARE(bool(failures.Local), localFails);
    QCOMPARE(bool(failures.Remote), remoteFails);
    // The order of the two starts is part of the contract: "list" must be announced before
    // "list-remote", also in the rows where one of them fails.
    QCOMPARE(started.first(), QStringLiteral("list"));
    if (!localFails)
        QCOMPARE(local.Runner.Products().Count(), 1);
    if (!remoteFails)
        QCOMPARE(remote.Runner.Products().Count(), 1);
    // The runner's own start handler is back.
    started.clear();
    // RunBoth may put a handler of its own in place while it works. Calling the runner's handler
    // directly shows which one is installed now: the test's handler adds exactly the one entry
    // "again". The runs are over, so the list is read without the lock.
    local.Runner.OnCommandStart()(QStringList{"qrx", "again"});
    QCOMPARE(started, QStringList{"again"});
}

void TestRunners::workingDirAndToolLocation() {
    TScript script(QStringLiteral("--report-cwd"));
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    // The runner takes its working directory from the process when it is constructed. The process
    // directory is changed only around the constructor and put back at once, so the run below
    // shows that the tool gets the runner's directory and not the current one.
    QDir::setCurrent(dir.path());
    TProbeRunner runner;
    QDir::setCurrent(before);
    QCOMPARE(QFileInfo(runner.WorkingDir()).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath());
    runner.SetExeFileName(RunnerFixture::FixturePath());
    runner.Run(QStringLiteral("x"));
    QCOMPARE(runner.Output().size(), 1);
    // The fixture puts four characters in front of the path, and mid(4) skips them. Both sides are
    // made canonical because a temporary directory can be reached through a symbolic link, which
    // would make equal folders differ as text.
    QCOMPARE(QFileInfo(runner.Output().at(0).mid(4)).canonicalFilePath(),
             QFileInfo(dir.path()).canonicalFilePath());

    // Beside the front end's executable when the tool is there, else the bare name.
#ifdef Q_OS_WIN
    const QString bareName = QStringLiteral("qrx.exe");
#else
    const QString bareName = QStringLiteral("qrx");
#endif
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(bareName);
    QCOMPARE(runner.ExeFileName(), RunnerFixture::FixturePath());
    // The expected value depends on the folder the test runs in: the full path if the tool lies
    // beside the test program, otherwise the bare name, which leaves the search to the system. The
    // check holds either way, and changing this runner's own file name has no effect on the
    // default.
    QCOMPARE(TQrxRunner::DefaultExeFileName(), QFileInfo(beside).isFile() ? beside : bareName);
}

void TestRunners::jsonOutput_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error"); // empty: parses, info read
    QTest::addColumn<bool>("newVersion");
    // This object is reused with text placed before or after it, so those rows differ only in the
    // surrounding lines. It ends without a line break, which makes the closing brace part of an
    // unfinished last line unless a row adds one.
    const QString json = QStringLiteral("{\"qrx version\":\"1.2.3\",\"qrx location\":\"/opt\",\"folder "
                                        "initialized\":true,\"config file\":\"c\"}");
    const QString notParsed = QStringLiteral("Could not parse info result as JSON object");
    QTest::newRow("plain") << json + "\n"
                           << "" << false;
    QTest::newRow("CR LF pretty")
        << "{\r\n  \"qrx version\": \"1.2.3\",\r\n  \"qrx location\": \"/opt\"\r\n}\r\n"
        << "" << false;
    QTest::newRow("new-version alert first")
        << NewVersionLine + "\nDownload it at\nhttps://x\n" + json << "" << true;
    // An alert at the very end has no following lines to take along. It is still recognised and
    // removed, and the JSON before it parses.
    QTest::newRow("new-version alert as last line") << json + "\n" + NewVersionLine << "" << true;
    QTest::newRow("disk alert with leading blanks")
        << "   " + DiskLine + "\nclean up\n" + json << "" << false;
    QTest::newRow("disk alert without the exact ending")
        << "WARNING: You only have 3 MB left\n" + json << notParsed << false;
    QTest::newRow("other line before") << "Loading...\n" + json << notParsed << false;
    QTest::newRow("other line after") << json + "\nDone." << notParsed << false;
    QTest::newRow("garbage") << "<html>oops</html>" << notParsed << false;
    // Valid JSON isn't enough: the root has to be an object, so an array gets the same message as
    // text that can't be parsed.
    QTest::newRow("array root") << "[1,2]" << notParsed << false;
    // The JSON itself is fine here and only the version text is bad, so the error comes from the
    // conversion and has another class than the parse failures.
    QTest::newRow("version not a version") << "{\"qrx version\":\"one\"}"
                                           << "'one' is not a valid version number" << false;
}

void TestRunners::jsonOutput() {
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(bool, newVersion);
    TFixtureRunner<TQrxInfoRunner> f;
    // The text goes through a file, so quotes and line breaks in a row needn't be escaped for the
    // script. The runner has to be declared first because the file is written into its working
    // folder.
    TScript script(QStringLiteral("--cat ") + f.WriteFile(QStringLiteral("out.txt"), text.toUtf8()));
    const auto [cls, message] = Raised([&] { f.Runner.RunInfo(); });
    QCOMPARE(message, error);
    QCOMPARE(f.Runner.NewVersionDetected(), newVersion);
    if (error.isEmpty()) {
        QCOMPARE(f.Runner.Info().Version().ToString(), QStringLiteral("1.2.3"));
        QCOMPARE(f.Runner.Info().Location(), QStringLiteral("/opt"));
    } else {
        // The class isn't a column but follows from the message: the conversion error is the one
        // expected text that ends in "number", and all other failing rows expect EQrxRunner.
        QCOMPARE(cls, error.endsWith(QLatin1String("number")) ? QStringLiteral("EConvertError")
                                                              : QStringLiteral("EQrxRunner"));
    }
}

void TestRunners::listShapes() {
    TFixtureRunner<TQrxListRunner> f;
    // The object uses the key "p" twice on purpose. A reader that collected the members in a map
    // would keep only one of them, while the runner must deliver both in the order they were
    // printed.
    TScript script(QStringLiteral("--cat ") + f.WriteFile(QStringLiteral("list.json"), R"({
        "p": {"name": "First", "version": "1.0", "ides": ["delphi12"]},
        "p": {"name": "Second", "ides": {"delphi2008": {"platforms": {"win32intel": true, "riscv": {"built": true}}},
                                          "delphi12": {"platforms": []}}}
    })"));
    f.Runner.RunList();
    const TProductInfoList& products = f.Runner.Products();
    QCOMPARE(products.Count(), 2); // duplicate ids are two products
    QCOMPARE(products[0]->Name(), QStringLiteral("First"));
    QVERIFY(!products[0]->HasIDEInfo()); // "ides" as an array: no IDE entries
    const UProductInfo::TProductInfo* second = products[1];
    QCOMPARE(second->IDEs().size(), size_t(2));
    // "delphi2008" isn't a known name and is filed under the shared unknown entry instead of being
    // dropped. The platform "riscv" is handled the same way one level down, so this entry holds
    // win32intel and the unknown platform.
    const auto& unknown = *second->IDEs().at(Kavrin::CoreTypes::UnknownIDEName);
    QCOMPARE(unknown.Platforms().size(), size_t(2));
    const auto& win32 = *unknown.Platforms().at(Kavrin::CoreTypes::TPlatform::win32intel);
    QVERIFY(!win32.IsBuilt() && !win32.IsRegistered()); // platform value true: entry, both flags false
    QVERIFY(unknown.Platforms().at(Kavrin::CoreTypes::UnknownPlatform)->IsBuilt());
    // An array for "platforms" gives an IDE entry without platforms. One level up, an array for
    // "ides" gives no IDE entries at all, and neither case is an error.
    QVERIFY(second->IDEs().at(Kavrin::CoreTypes::TIDEName::delphi12)->Platforms().empty());
}

void TestRunners::listFailureKeepsProducts() {
    TFixtureRunner<TQrxListRemoteRunner> f;
    TScript script(QStringLiteral("--cat ") + f.WriteFile(QStringLiteral("remote.json"),
                                                          R"({"a":{"name":"A","vendor_id":"v1","server":"s"},
                       "b":"not an object","c":{"name":"C"}})"));
    const auto [cls, message] = Raised([&] { f.Runner.RunListRemote(); });
    QCOMPARE(cls, QStringLiteral("EQrxRunner"));
    QCOMPARE(message, QStringLiteral("Could not parse product \"b\" as JSON object from list command"));
    // Products are added as they are read. "a" is complete, "b" is added with its id before its
    // value turns out not to be an object, and "c" is never reached, which gives 2.
    QCOMPARE(f.Runner.Products().Count(), 2);
    QCOMPARE(f.Runner.Products()[0]->VendorId(), QStringLiteral("v1"));
    QCOMPARE(f.Runner.Products()[1]->Id(), QStringLiteral("b"));
}

// A remote list of megabytes is read while the tool prints it: the runner ends with what a
// reading of the whole output gives, also when the list fails after parts of it were read.
void TestRunners::longRemoteListWhileItPrints_data() {
    QTest::addColumn<int>("failing");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("exit");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("all read") << -1 << QByteArray() << "" << 30000 << "" << QByteArray();
    QTest::newRow("all read after a new-version alert")
        << -1 << QByteArray() << "" << 30000 << "" << (NewVersionLine + "\nRun it.\nWhat is new.\n").toUtf8();
    // The count includes the product that fails: p0 to p29000 are 29001 entries, the last with
    // nothing but its id.
    QTest::newRow("a product near the end fails")
        << 29000 << QByteArray() << "" << 29001
        << "Could not parse product \"p29000\" as JSON object from list command" << QByteArray();
    // The extra line is not the alert text, so it stays in the output and makes the whole of it
    // invalid. Products already read while the tool was printing must then be discarded, hence 0,
    // in contrast to the row above, where the ones before the error stay.
    QTest::newRow("a line after the list") << -1 << QByteArray("There is a new version\n") << "" << 0
                                           << "Could not parse list result as JSON object" << QByteArray();
    // The list itself is complete and valid here. The exit code is what rejects it, and nothing
    // read before that may remain.
    QTest::newRow("the tool fails after the list")
        << -1 << QByteArray() << " --exit 2" << 0 << "Running failed: list-remote -json" << QByteArray();
}

void TestRunners::longRemoteListWhileItPrints() {
    QFETCH(int, failing);
    QFETCH(QByteArray, after);
    QFETCH(QString, exit);
    QFETCH(int, count);
    QFETCH(QString, message);
    QFETCH(QByteArray, before);
    QByteArray json = before + "{\n";
    for (int i = 0; i < 30000; ++i) {
        json += i > 0 ? ",\n" : "";
        json += QStringLiteral(R"(  "p%1": )").arg(i).toUtf8();
        // Rows without a bad product pass -1, which no index equals. In the other branch the first
        // arg call fills every %1 and the second fills %2, so product 10 becomes "Product 10" with
        // version 1.1 and vendor v10.
        json += i == failing ? QByteArray(R"("not an object")")
                             : QStringLiteral(R"({"name": "Product %1", "version": "1.%2", "vendor_id": "v%1", "server": "s"})")
                                   .arg(i)
                                   .arg(i % 9)
                                   .toUtf8();
    }
    json += "\n}\n" + after;
    // The input must stay well above two mebibytes, or the test might no longer reach the reading
    // that goes on while the tool prints. A shortened product text would be noticed here.
    QVERIFY(json.size() > 2 * (1 << 20));
    TFixtureRunner<TQrxListRemoteRunner> f;
    TScript script(QStringLiteral("--cat ") + f.WriteFile(QStringLiteral("remote.json"), json) + exit);
    // Products handed on while the tool printed: a thread of the runner's calls, the test reads
    // them after the run.
    std::vector<const UProductInfo::TProductInfo*> handed;
    f.Runner.SetOnProductsRead([&](UProductInfo::TProductInfoSpan read) {
        for (const auto& p : read)
            handed.push_back(p.get());
    });
    const auto [cls, raised] = Raised([&] { f.Runner.RunListRemote(); });
    QCOMPARE(raised, message);
    QCOMPARE(f.Runner.Products().Count(), count);
    // Only a list read to its end while it was printed is read so; then the products handed on
    // are the run's own.
    QCOMPARE(f.Runner.ReadWhilePrinted(), message.isEmpty());
    if (f.Runner.ReadWhilePrinted()) {
        QCOMPARE(handed.size(), size_t(count));
        // Comparing addresses shows more than comparing contents: the objects handed on early are
        // the very ones the runner owns at the end, in the same order, and not copies from a
        // second reading.
        for (int i = 0; i < count; ++i)
            QCOMPARE(handed[size_t(i)], f.Runner.Products()[i]);
    }
    for (int i = 0; i < count; ++i) {
        const UProductInfo::TProductInfo& p = *f.Runner.Products()[i];
        QCOMPARE(p.Id(), QStringLiteral("p%1").arg(i));
        // The failed product has no fields to compare, so only its id is checked. In rows with a
        // count of 0 the loop doesn't run at all.
        if (i == failing)
            continue;
        QCOMPARE(p.Name(), QStringLiteral("Product %1").arg(i));
        QCOMPARE(p.Version().ToString(), QStringLiteral("1.%1").arg(i % 9));
        QCOMPARE(p.VendorId(), QStringLiteral("v%1").arg(i));
    }
}

void TestRunners::badVersionEndsTheRun() {
    TFixtureRunner<TQrxListRunner> f;
    // A version of five parts is refused. The conversion error leaves the run unchanged, not
    // turned into a parse failure of the list, and "b" is never read, so one product remains.
    TScript script(QStringLiteral("--cat ") +
                   f.WriteFile(QStringLiteral("l.json"),
                               R"({"a":{"name":"A","version":"1.2.3.4.5"},"b":{"name":"B"}})"));
    const auto [cls, message] = Raised([&] { f.Runner.RunList(); });
    QCOMPARE(cls, QStringLiteral("EConvertError"));
    QCOMPARE(message, QStringLiteral("'1.2.3.4.5' is not a valid version number"));
    QCOMPARE(f.Runner.Products().Count(), 1);
}

void TestRunners::serverListInvalidKeepsItems() {
    TScript script(QStringLiteral("--text 'Error: config file is damaged\\n'"));
    TFixtureRunner<TQrxServerListRunner> f;
    UConfigInfo::TServerConfigItems items;
    // The list starts with an entry so that the two outcomes differ. After unreadable output
    // "keep" is still there; after a good answer it has been replaced and not added to, so the
    // count is 1 both times.
    items.Add(QStringLiteral("keep"), QStringLiteral("api"), QStringLiteral("u"), true);
    const auto [cls, message] = Raised([&] { f.Runner.RunServerList(items); });
    QCOMPARE(message, QStringLiteral("Could not parse server list result as JSON object"));
    QCOMPARE(items.Count(), 1);
    QCOMPARE(items[0]->Name, QStringLiteral("keep"));

    // The newer script takes effect while the first one is still in scope, so the same runner and
    // the same list see a different answer.
    TScript good(QStringLiteral(
        "--text '{\"community\":{\"url\":\"https://c\",\"type\":\"api\",\"enabled\":false}}'"));
    f.Runner.RunServerList(items);
    QCOMPARE(items.Count(), 1);
    QCOMPARE(items[0]->Name, QStringLiteral("community"));
    QCOMPARE(items[0]->Url, QStringLiteral("https://c"));
}

void TestRunners::configRead() {
    TFixtureRunner<TQrxConfigReadRunner> f;
    {
        TScript script(QStringLiteral("--text 'value one\\n'"));
        // The value is put together again from the output lines, with CR LF after each one on
        // every platform. The tool printed a plain LF here, yet the result ends in "\r\n".
        QCOMPARE(f.Runner.RunConfigRead(QStringLiteral("proxy")), QStringLiteral("value one\r\n"));
        QCOMPARE(f.Runner.Value(), QStringLiteral("value one\r\n"));
    }
    {
        // The disk alert and the line "free some" are removed before the value is built. The
        // remaining "b" has no line end in the output but gets one in the result, just like "a".
        TScript script(QString("--text '" + DiskLine + "\\nfree some\\na\\r\\nb'"));
        QCOMPARE(f.Runner.RunConfigRead(QStringLiteral("proxy")), QStringLiteral("a\r\nb\r\n"));
    }
    {
        TScript script(QStringLiteral("--exit 0"));
        // With no lines there is nothing to end, so the result is an empty string and not a lone
        // CR LF.
        QCOMPARE(f.Runner.RunConfigRead(QStringLiteral("proxy")), QString());
    }
}

// Each row runs one operation against a fixture that prints its arguments and exits with 1: the
// failure message shows the exact command text and the printed lines the arguments the tool got.
void TestRunners::commands_data() {
    // The op selects the branch in commands(), and each branch reads values by position in its own
    // way. The text is the command as shown in messages, with quoting; args are the separate
    // arguments after quoting is resolved. A repository in a row whose text has no -repo shows
    // that the command ignores it.
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("repo");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("args");
    const QStringList none;
    QTest::newRow("list: no repository")
        << "list"
        << "/r" << none << "list -detailed -json" << QStringList{"list", "-detailed", "-json"};
    QTest::newRow("list-remote: no server, no repository")
        << "list-remote"
        << "" << QStringList{""} << "list-remote -json" << QStringList{"list-remote", "-json"};
    QTest::newRow("list-remote: server and repository")
        << "list-remote"
        << "/r" << QStringList{"community"} << "list-remote -json -server:community -repo:/r"
        << QStringList{"list-remote", "-json", "-server:community", "-repo:/r"};
    // The quotes enclose the whole argument with its option name, not just the part after the
    // colon. The tool receives it as one argument without the quotes.
    QTest::newRow("list-remote: blanks in server and folder")
        << "list-remote"
        << "/my repo" << QStringList{"my server"}
        << "list-remote -json \"-server:my server\" \"-repo:/my repo\""
        << QStringList{"list-remote", "-json", "-server:my server", "-repo:/my repo"};
    QTest::newRow("info") << "info"
                          << "/r" << none << "info -json -repo:/r"
                          << QStringList{"info", "-json", "-repo:/r"};
    QTest::newRow("credentials print") << "credentials-print"
                                       << "/r" << none << "credentials -print -json -repo:/r"
                                       << QStringList{"credentials", "-print", "-json", "-repo:/r"};
    QTest::newRow("server-list: no repository")
        << "server-list"
        << "/r" << none << "server-list -json" << QStringList{"server-list", "-json"};
    QTest::newRow("config-read plain") << "config-read"
                                       << "/r" << QStringList{"proxy.host"} << "config-read \"proxy.host\""
                                       << QStringList{"config-read", "proxy.host"};
    // A quote inside the name is doubled in the command text and arrives as a single one. The name
    // is also quoted when it holds no blank, as the row before shows.
    QTest::newRow("config-read quote doubled")
        << "config-read"
        << "" << QStringList{"a\"b c"} << "config-read \"a\"\"b c\"" << QStringList{"config-read", "a\"b c"};
    QTest::newRow("build: no ids, full")
        << "build"
        << "/r" << QStringList{"full"} << "build -full -display-options:product-progress -repo:/r"
        << QStringList{"build", "-full", "-display-options:product-progress", "-repo:/r"};
    // The first value is the build mode and is not passed on as an id. Anything but "full" means a
    // partial build, so the empty string leaves out -full and the ids are "a" and "b".
    QTest::newRow("build: ids, partial")
        << "build"
        << "" << QStringList{"", "a", "b"} << "build a b -display-options:product-progress"
        << QStringList{"build", "a", "b", "-display-options:product-progress"};
    // The empty id list leaves its place in the text, so two blanks stand before the option. The
    // tool must not see an empty argument from it.
    QTest::newRow("install: no ids, two blanks")
        << "install"
        << "" << none << "install  -display-options:product-progress"
        << QStringList{"install", "-display-options:product-progress"};
    QTest::newRow("install: ids and repository")
        << "install"
        << "/r" << QStringList{"a", "b"} << "install a b -display-options:product-progress -repo:/r"
        << QStringList{"install", "a", "b", "-display-options:product-progress", "-repo:/r"};
    QTest::newRow("uninstall: no options")
        << "uninstall"
        << "/r" << QStringList{"a", "b"} << "uninstall a b" << QStringList{"uninstall", "a", "b"};
    QTest::newRow("self-update") << "self-update"
                                 << "/r" << none << "self-update -repo:/r"
                                 << QStringList{"self-update", "-repo:/r"};
    QTest::newRow("config") << "config"
                            << "/r" << none << "config" << QStringList{"config"};
    QTest::newRow("config -print") << "config"
                                   << "" << QStringList{"silent"} << "config -print"
                                   << QStringList{"config", "-print"};
    QTest::newRow("config-write plain")
        << "config-write"
        << "/r" << QStringList{"proxy", "host:8080"} << "config-write -p:\"proxy=host:8080\""
        << QStringList{"config-write", "-p:proxy=host:8080"};
    // The quotes begin after -p: and each inner quote is doubled. The text therefore ends in
    // three: two for the quote after "hi" and one that closes the argument.
    QTest::newRow("config-write quote in value")
        << "config-write"
        << "" << QStringList{"greet", "say \"hi\""} << "config-write -p:\"greet=say \"\"hi\"\"\""
        << QStringList{"config-write", "-p:greet=say \"hi\""};
    QTest::newRow("server-add plain")
        << "server-add"
        << "/r" << QStringList{"mine", "api", "https://x", "false"} << "server-add mine api https://x False"
        << QStringList{"server-add", "mine", "api", "https://x", "False"};
    // Server commands quote differently from config-write: an inner quote gets a backslash instead
    // of being doubled, and an argument without blanks such as zipfile stays bare. The flag is
    // written as True or False with a capital.
    QTest::newRow("server-add blanks and quotes")
        << "server-add"
        << "" << QStringList{"my srv", "zipfile", "/p \"q\"", "true"}
        << "server-add \"my srv\" zipfile \"/p \\\"q\\\"\" True"
        << QStringList{"server-add", "my srv", "zipfile", "/p \"q\"", "True"};
    QTest::newRow("server-enable qrx False")
        << "server-enable"
        << "/r" << QStringList{"qrx", "false"} << "server-enable qrx False"
        << QStringList{"server-enable", "qrx", "False"};
    QTest::newRow("server-remove blank")
        << "server-remove"
        << "" << QStringList{"a b"} << "server-remove \"a b\"" << QStringList{"server-remove", "a b"};
}

void TestRunners::commands() {
    QFETCH(QString, op);
    QFETCH(QString, repo);
    QFETCH(QStringList, values);
    QFETCH(QString, text);
    QFETCH(QStringList, args);
    TScript script(QStringLiteral("--report-argv --exit 1"));
    // Rows list only the values their command needs. A missing one reads as an empty string, so a
    // row without values is valid for every branch.
    const auto v = [&](int i) {
        return i < values.size() ? values.at(i) : QString();
    };
    // The runner is held through its base class for the settings common to all commands, while the
    // function captures the typed pointer for the one call that differs. The function may
    // therefore be called only while this owner holds the runner.
    std::unique_ptr<TQrxRunner> runner;
    std::function<void()> run;
    if (op == "list") {
        auto* r = Make<TQrxListRunner>(runner);
        run = [r] {
            r->RunList();
        };
    } else if (op == "list-remote") {
        auto* r = Make<TQrxListRemoteRunner>(runner);
        r->SetServer(v(0));
        run = [r] {
            r->RunListRemote();
        };
    } else if (op == "info") {
        auto* r = Make<TQrxInfoRunner>(runner);
        run = [r] {
            r->RunInfo();
        };
    } else if (op == "credentials-print") {
        auto* r = Make<TQrxCredentialsRunner>(runner);
        run = [r] {
            QString email, code;
            r->RunGetCredentials(email, code);
        };
    } else if (op == "server-list") {
        auto* r = Make<TQrxServerListRunner>(runner);
        run = [r] {
            UConfigInfo::TServerConfigItems items;
            r->RunServerList(items);
        };
    } else if (op == "config-read") {
        auto* r = Make<TQrxConfigReadRunner>(runner);
        run = [r, name = v(0)] {
            r->RunConfigRead(name);
        };
    } else if (op == "build") {
        auto* r = Make<TQrxBuildRunner>(runner);
        r->SetFullBuild(v(0) == "full");
        r->ProductIds() = values.mid(1);
        run = [r] {
            r->RunBuild();
        };
    } else if (op == "install") {
        auto* r = Make<TQrxInstallRunner>(runner);
        r->ProductIds() = values;
        run = [r] {
            r->RunInstall();
        };
    } else if (op == "uninstall") {
        auto* r = Make<TQrxUninstallRunner>(runner);
        r->ProductIds() = values;
        run = [r] {
            r->RunUninstall();
        };
    } else if (op == "self-update") {
        auto* r = Make<TQrxSelfUpdateRunner>(runner);
        run = [r] {
            r->RunSelfUpdate();
        };
    } else if (op == "config") {
        auto* r = Make<TQrxConfigureRunner>(runner);
        run = [r, silent = v(0) == "silent"] {
            r->RunConfigure(silent);
        };
    } else if (op == "config-write") {
        auto* r = Make<TQrxConfigWriteRunner>(runner);
        run = [r, n = v(0), val = v(1)] {
            r->RunConfigWrite(n, val);
        };
    } else if (op == "server-add") {
        auto* r = Make<TQrxServerAddRunner>(runner);
        // The item is held by pointer because a lambda that isn't mutable sees its captured values
        // as const, whereas the object behind a shared_ptr can still be passed as a modifiable
        // one.
        run = [r, item = std::make_shared<UConfigInfo::TServerConfigItem>(
                      UConfigInfo::TServerConfigItem{v(0), v(1), v(2), v(3) == "true"})] {
            r->RunServerAdd(*item);
        };
    } else if (op == "server-enable") {
        auto* r = Make<TQrxServerEnableRunner>(runner);
        run = [r, n = v(0), e = v(1) == "true"] {
            r->RunServerEnable(n, e);
        };
    } else if (op == "server-remove") {
        auto* r = Make<TQrxServerRemoveRunner>(runner);
        run = [r, n = v(0)] {
            r->RunServerRemove(n);
        };
    }
    // An op with no branch leaves the runner empty. The check names that op and stops before the
    // pointer is used.
    QVERIFY2(runner, qPrintable(op));
    runner->SetExeFileName(RunnerFixture::FixturePath());
    runner->SetRepository(repo);
    // Lines as they are handed on: a failed credentials read forgets its output afterwards.
    QStringList lines;
    runner->SetOnOutputLine([&lines](const QString& line) { lines << line; });
    // The command as announced before the start is the one the tool got, before any line.
    QStringList started;
    runner->SetOnCommandStart([&](const QStringList& arguments) {
        QVERIFY(lines.isEmpty());
        // Together with the check before it, this demands that the command is announced once,
        // before the first line. A failing check inside the lambda leaves only the lambda, but the
        // test is still recorded as failed.
        QVERIFY(started.isEmpty());
        started = arguments;
    });
    // The tool ends with 1 in every row, and the exit code is judged before the output is parsed.
    // That lets the commands that expect JSON be tested with plain argument lines: they fail with
    // the command text and not with a parse error.
    const auto [cls, message] = Raised(run);
    QCOMPARE(cls, QStringLiteral("EQrxRunner"));
    QCOMPARE(message, QStringLiteral("Running failed: ") + text);
    QCOMPARE(RunnerFixture::ReportedArgs(lines), args);
    QCOMPARE(started, QStringList{RunnerFixture::FixturePath()} + args);
}

void TestRunners::credentialsGet() {
    TFixtureRunner<TQrxCredentialsRunner> f;
    TScript script(QStringLiteral("--text '{\"email\":\"me@x.org\",\"code\":\"abc\"}'"));
    // The setting is switched on only to show that reading the credentials switches it off again.
    // A failed read has to raise, whatever an earlier call left in the runner.
    f.Runner.SetIgnoreExitCode(true);
    QString email = QStringLiteral("old"), code = QStringLiteral("old");
    f.Runner.RunGetCredentials(email, code);
    QCOMPARE(email, QStringLiteral("me@x.org"));
    QCOMPARE(code, QStringLiteral("abc"));
    QVERIFY(!f.Runner.IgnoreExitCode());

    // An object without the two members is no error. Both strings are emptied, so the address and
    // code from the previous read can't be taken for the current ones.
    TScript empty(QStringLiteral("--text '{}'"));
    f.Runner.RunGetCredentials(email, code);
    QCOMPARE(email, QString());
    QCOMPARE(code, QString());

    TScript bad(QStringLiteral("--text 'no credentials'"));
    const auto [cls, message] = Raised([&] { f.Runner.RunGetCredentials(email, code); });
    QCOMPARE(message, QStringLiteral("Could not parse info result as JSON object"));
}

void TestRunners::credentialsUpdate_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("kept"); // Output afterwards: the code masked, nothing else touched

    const QString code = QStringLiteral("K9-secret-77");
    const QString rejection =
        QStringLiteral("error: OAuth2: invalid_grant: the e-mail address or the code was not accepted");
    const QString rejectionScript = "--text '" + rejection + "\\n' --exit 1";
    QTest::newRow("accepted") << "--text 'Credentials are valid\\n'" << code << true << ""
                              << QStringList{"Credentials are valid"};
    // The rejection is found in any line and without regard to case. It gives the result false and
    // no exception although the exit code is 1, because a refused code is an answer and not a
    // breakdown.
    QTest::newRow("rejected, capitals among other text")
        << "--text 'Checking\\nERROR: OAUTH2: invalid_grant (bad code)\\nbye\\n' --exit 1" << code << false << ""
        << QStringList{"Checking", "ERROR: OAUTH2: invalid_grant (bad code)", "bye"};
    QTest::newRow("rejected after a new-version alert")
        << "--text '" + NewVersionLine + "\\n2\\n3\\nerror: oauth2: denied\\n' --exit 2" << code << false << ""
        << QStringList{"error: oauth2: denied"};
    // A failure without the rejection text is raised. Its message shows the mask in place of the
    // code and leaves out the repository that the test sets.
    QTest::newRow("other failure") << "--text 'network unreachable\\n' --exit 1" << code << false
                                   << "Running failed: credentials -email:me@x.org -code:**** -check"
                                   << QStringList{"network unreachable"};
    // A code that occurs in the rejection text: the answer is read before anything is masked,
    // and the masking leaves the words that merely hold the code's letters alone.
    QTest::newRow("rejected, code e") << rejectionScript << "e" << false << "" << QStringList{rejection};
    QTest::newRow("rejected, code r") << rejectionScript << "r" << false << "" << QStringList{rejection};
    // A code that stands as a word of its own is masked even inside the rejection line. The result
    // is still false, which works only if the line is examined before it is changed.
    QTest::newRow("rejected, code OAuth2")
        << rejectionScript << "OAuth2" << false << ""
        << QStringList{"error: ****: invalid_grant: the e-mail address or the code was not accepted"};
    QTest::newRow("rejected, code error")
        << rejectionScript << "error" << false << ""
        << QStringList{"****: OAuth2: invalid_grant: the e-mail address or the code was not accepted"};
    // The letter is masked where it stands alone: between blanks, after the colon and inside the
    // quotes. The same letter within "error", "value" and "-code" is left as it is.
    QTest::newRow("other failure echoing a one-letter code")
        << "--text 'error: bad value e for -code:e (\"e\")\\n' --exit 3" << "e" << false
        << "Running failed: credentials -email:me@x.org -code:**** -check"
        << QStringList{"error: bad value **** for -code:**** (\"****\")"};
}

void TestRunners::credentialsUpdate() {
    QFETCH(QString, script);
    QFETCH(QString, code);
    QFETCH(bool, accepted);
    QFETCH(QString, error);
    QFETCH(QStringList, kept);
    TScript s(script);
    TFixtureRunner<TQrxCredentialsRunner> f;
    f.Runner.SetRepository(QStringLiteral("/r"));
    QStringList handedOn;
    f.Runner.SetOnOutputLine([&](const QString& line) { handedOn << line; });
    // The result starts as the opposite of what is expected, so a call that returned without a
    // proper answer couldn't pass by accident.
    bool result = !accepted;
    const auto [cls, message] = Raised([&] { result = f.Runner.RunUpdateCredentials("me@x.org", code); });
    QCOMPARE(f.Runner.Output(), kept);
    // Alert lines are handed on too, before they leave the output.
    QCOMPARE(handedOn.mid(handedOn.size() - kept.size()), kept);
    QCOMPARE(message, error);
    if (error.isEmpty())
        QCOMPARE(result, accepted);
    else
        QCOMPARE(cls, QStringLiteral("EQrxRunner"));
    // Updating leaves the setting on, the opposite of reading. The method needs the exit code
    // passed through so that it can tell a rejection from another failure itself.
    QVERIFY(f.Runner.IgnoreExitCode());
}

// The code reaches the tool exactly, and nowhere else: not in a message, not in the lines kept or
// handed on, even when the tool echoes it. Nothing here prints the code.
void TestRunners::credentialsCodeNeverShown() {
    // The value contains a blank and quotes, so it can't pass through the command line without
    // quoting. That tests masking and exact delivery with the same input.
    const QString code = QStringLiteral("Zq7 \"secret\"-code");
    TFixtureRunner<TQrxCredentialsRunner> f;
    const QString record = f.WorkDir.filePath(QStringLiteral("record.txt"));
    TScript s(QStringLiteral("--record ") + record +
              QStringLiteral(" --report-argv --text 'unknown failure\\n' --exit 1"));
    f.Runner.SetRepository(QStringLiteral("/r"));
    QStringList handedOn;
    f.Runner.SetOnOutputLine([&](const QString& line) { handedOn << line; });
    QStringList started;
    f.Runner.SetOnCommandStart([&](const QStringList& arguments) { started = arguments; });
    const auto [cls, message] = Raised([&] { f.Runner.RunUpdateCredentials("a b@x.org", code); });
    QCOMPARE(cls, QStringLiteral("EQrxRunner"));
    QVERIFY(!message.contains(code));
    // The search for the whole code would miss a form in which the quotes were escaped or doubled.
    // Looking for its first part as well catches such a leak.
    QVERIFY(!message.contains(QStringLiteral("Zq7")));
    QCOMPARE(message, QStringLiteral("Running failed: credentials \"-email:a b@x.org\" -code:**** -check"));
    const QString all =
        f.Runner.Output().join(u'\n') + handedOn.join(u'\n') + f.Runner.AlertNewVersion().join(u'\n');
    QVERIFY(!all.contains(code));
    // The searches above would also succeed if the tool had echoed nothing. This line proves that
    // the argument did come back and was masked on the way.
    QVERIFY(handedOn.contains(QStringLiteral("argv:-code:****")));
    // The announced command carries the mask too. It includes the repository argument, which the
    // failure message leaves out, and mid(1) skips the executable.
    QCOMPARE(started.mid(1), (QStringList{"credentials", "-email:a b@x.org", "-code:****", "-check", "-repo:/r"}));
    // The tool itself got the exact value as one argument.
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString recorded = QString::fromUtf8(file.readAll());
    QVERIFY(recorded.contains(QStringLiteral("-code:") + code + QStringLiteral(" -check -repo:/r")));

    // A tool that cannot be started: the system error carries no command line.
    f.Runner.SetExeFileName(f.WorkDir.filePath(QStringLiteral("missing")));
    // A failed start takes another path than a failed run, with an error from the system instead
    // of the command text, so it needs its own check that the code stays out.
    const auto [cls2, message2] = Raised([&] { f.Runner.RunUpdateCredentials("me", code); });
    QCOMPARE(cls2, QStringLiteral("EOSError"));
    QVERIFY(!message2.contains(code));
}

void TestRunners::selfUpdate_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("updated");
    QTest::addColumn<QString>("error");
    QTest::newRow("updated")
        << "--text 'Downloading\\nQRX Pakmora has been updated from version 1.0 to 1.1\\n'" << true << "";
    QTest::newRow("exit 0 without the text") << "--text 'Already up to date\\n'" << false << "";
    // The confirmation is compared with its exact capitals, whereas the rejection text for
    // credentials is found in any case.
    QTest::newRow("case matters") << "--text 'qrx pakmora has been updated from version 1\\n'" << false << "";
    // The confirmation is printed here, but the exit code takes precedence and the call raises.
    // The value in the updated column is not compared in this row.
    QTest::newRow("failed") << "--text 'QRX Pakmora has been updated from version 1\\n' --exit 2" << false
                            << "Running failed: self-update";
}

void TestRunners::selfUpdate() {
    QFETCH(QString, script);
    QFETCH(bool, updated);
    QFETCH(QString, error);
    TScript s(script);
    TFixtureRunner<TQrxSelfUpdateRunner> f;
    bool result = !updated;
    const auto [cls, message] = Raised([&] { result = f.Runner.RunSelfUpdate(); });
    QCOMPARE(message, error);
    if (error.isEmpty())
        QCOMPARE(result, updated);
}

void TestRunners::buildProgressAndSummary() {
    // The summary begins after its heading and ends at the first empty line, so "not collected"
    // stays out. The time in brackets before each entry isn't a percentage and must not cause a
    // progress report.
    TScript s(
        QStringLiteral("--text '[  0%] Starting\\n[ 50%] [acme.grid:  20%]\\nplain line\\n"
                       "[12:00] === Build Summary ===\\n[12:00] acme.grid: ok\\n[12:00] other: failed\\n"
                       "\\nnot collected\\n[100%] [acme.grid: 100%]'"));
    TFixtureRunner<TQrxBuildRunner> f;
    QStringList events;
    f.Runner.SetOnOutputLine([&](const QString& line) { events << "line " + line; });
    f.Runner.SetOnProgress([&](const TProgressInfo& p) {
        events << QStringLiteral("progress %1 %2 %3").arg(p.Percent).arg(p.ProductId).arg(p.ProductPercent);
    });
    f.Runner.RunBuild();
    // Each report follows the line it was read from. A line with only a total gives an empty id
    // and 0, which explains the two blanks in "progress 0  0"; a line with both parts gives 50,
    // "acme.grid" and 20.
    QCOMPARE(events, (QStringList{"line [  0%] Starting", "progress 0  0", "line [ 50%] [acme.grid:  20%]",
                                  "progress 50 acme.grid 20", "line plain line",
                                  "line [12:00] === Build Summary ===", "line [12:00] acme.grid: ok",
                                  "line [12:00] other: failed", "line ", "line not collected",
                                  "line [100%] [acme.grid: 100%]", "progress 100 acme.grid 100"}));
    // Only the bracketed time is cut off, so the blank after it remains at the start of each
    // entry. The heading itself isn't part of the summary.
    QCOMPARE(f.Runner.Summary(), (QStringList{" acme.grid: ok", " other: failed"}));
}

void TestRunners::uninstallReportsOnlyPercent() {
    TScript s(QStringLiteral("--text '[ 30%] [acme.grid:  20%]\\n'"));
    TFixtureRunner<TQrxUninstallRunner> f;
    QList<TProgressInfo> reports;
    f.Runner.SetOnProgress([&](const TProgressInfo& p) { reports << p; });
    f.Runner.ProductIds() << "acme.grid";
    f.Runner.RunUninstall();
    QCOMPARE(reports.size(), 1);
    // The line has the same form as in a build, but the uninstall runner passes on just the total
    // of 30. The product's name and its 20 percent are dropped, so a handler can't expect them
    // from this command.
    QVERIFY(reports[0] == (TProgressInfo{30, QString(), 0}));
    QVERIFY(f.Runner.Summary().isEmpty());
}

// This main function creates a QCoreApplication, so the tests run without a display. The include
// after it is needed because a class with Q_OBJECT is declared in a source file, and its generated
// code must be compiled where the class is visible.
QTEST_GUILESS_MAIN(TestRunners)
#include "tst_runners.moc"
