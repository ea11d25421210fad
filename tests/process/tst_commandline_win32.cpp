// The process layer on the Win32 API run for real against the Windows fixture child program
// (tests/fixture/qrx_fixture_win32.cpp): the behaviour table of tst_commandline where it means
// anything on Windows, plus what only Windows has (code pages, Jobs, inherited handles).
//
// These run under Wine in CI. Wine is not Windows; every check here is meant to hold on both:
// - Wine puts a console host process of its own into the child's Job, so nothing here counts the
//   processes in a Job.
// - A process ended by closing its Job reports exit code 0 under Wine, another code on Windows, so
//   no check reads the exit code of a process the Job ended; the layer reports 0 after a cancel
//   by itself.
// - IsProcessInJob refuses a handle opened with only PROCESS_QUERY_LIMITED_INFORMATION under Wine;
//   the checks open processes with PROCESS_QUERY_INFORMATION, which both accept.

#include "FixtureRun.h"
#include "core/Kavrin.Exceptions.h"
#include "process/Kavrin.CommandLine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>
#include <stdexcept>

#include <windows.h>

using namespace Kavrin::CommandLine;
using Kavrin::Exceptions::EOSError;
using Kavrin::Exceptions::Exception;
using namespace FixtureRun;

namespace {

QString LinesText(int count, int width) {
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    QString result;
    for (int k = 1; k <= count; ++k) {
        QString line = QString::number(k) + u':';
        while (line.size() < width)
            line += alphabet;
        result += line.left(width) + u'\n';
    }
    return result;
}

// Reverses the fixture's report escaping (\\, \n, \r, \t, \xNN).
QString Unescape(const QString& text) {
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\' || i + 1 == text.size()) {
            result += text[i];
            continue;
        }
        const QChar c = text[++i];
        if (c == u'n')
            result += u'\n';
        else if (c == u'r')
            result += u'\r';
        else if (c == u't')
            result += u'\t';
        else if (c == u'x') {
            result += QChar(text.mid(i + 1, 2).toUShort(nullptr, 16));
            i += 2;
        } else
            result += c;
    }
    return result;
}

DWORD FirstPid(const QString& text, const QString& key) {
    const QStringList values = Values(text, key);
    return values.isEmpty() ? 0 : DWORD(values.first().toULong());
}

// Waits up to ten seconds for the process to end; true when it has ended or is gone.
bool EndsSoon(DWORD pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process)
        return true;
    const DWORD wait = WaitForSingleObject(process, 10000);
    CloseHandle(process);
    return wait == WAIT_OBJECT_0;
}

bool Running(DWORD pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

void Kill(DWORD pid) {
    if (const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

double CpuSeconds() {
    FILETIME creation, exit, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
    const auto value = [](const FILETIME& t) {
        return double((quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return value(kernel) + value(user);
}

DWORD HandleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

TIsCanceledFunc CancelAfter(int ms) {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer, ms] {
        return timer->elapsed() >= ms;
    };
}

// The fixture path as Windows writes it.
QString NativeFixture() {
    return QDir::toNativeSeparators(FixturePath() + QStringLiteral(".exe"));
}

QString NativeCommandLine(const QStringList& options) {
    return CommandLine(options, NativeFixture());
}

TResult RunNative(const QStringList& options, const TIsCanceledFunc& isCanceled = {}, const QStringList& env = {},
                  const QString& workingDirectory = {}) {
    TResult result;
    result.ExitCode = TCommandLine::ExecuteEx(
        NativeCommandLine(options), workingDirectory, [&](const QString& chunk) { result.Chunks.append(chunk); },
        env, isCanceled);
    return result;
}

} // namespace

class TestCommandLineWin32 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void output_data();
    void output();
    void crLfSplitAcrossChunks();
    void outputWithoutCallbackIsDrained();

    void exitCodes_data();
    void exitCodes();
    void executeRaisesOnNonZero_data();
    void executeRaisesOnNonZero();

    void cancel_data();
    void cancel();
    void cancelEndsTheWholeTree();
    void grandchildHoldingThePipeDoesNotHoldTheCall_data();
    void grandchildHoldingThePipeDoesNotHoldTheCall();
    void childWithClosedOutputCostsNoBusyLoop();

    void childStdinIsNul();
    void childGetsNoOtherHandle();
    void parentLeaksNoHandleOverManyRuns();
    void childEndedWhenCallerRaises_data();
    void childEndedWhenCallerRaises();

    void startFailures_data();
    void startFailures();
    void workingDirectory();
    void environment_data();
    void environment();
    void argumentsReachTheChild_data();
    void argumentsReachTheChild();
    void bareProgramNameIsSearchedOnPath();

private:
    QTemporaryDir FTemp;
};

void TestCommandLineWin32::initTestCase() {
    QVERIFY2(QFile::exists(NativeFixture()), qPrintable(NativeFixture()));
    QVERIFY(FTemp.isValid());
    QVERIFY(QDir(FTemp.path()).mkpath(QStringLiteral("dir with blank")));
    QVERIFY(QFile::copy(NativeFixture(), FTemp.filePath(QStringLiteral("dir with blank/qrx fixture.exe"))));
    QFile text(FTemp.filePath(QStringLiteral("not-a-program.exe")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("echo this is no program\r\n");
}

void TestCommandLineWin32::output_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nothing printed") << QStringList{"--exit", "0"} << QString();
    QTest::newRow("several KB") << QStringList{"--lines", "200", "50"} << LinesText(200, 50);
    QTest::newRow("line longer than a chunk") << QStringList{"--lines", "1", "3000"} << LinesText(1, 3000);
    QTest::newRow("ends at once after 60 KB")
        << QStringList{"--lines", "600", "99", "--exit", "0"} << LinesText(600, 99);
    QTest::newRow("standard error merged in order")
        << QStringList{"--text", "out1\\n", "--err", "err\\n", "--text", "out2\\n"} << "out1\nerr\nout2\n";
    // Umlauts and é have the same bytes in the OEM code pages 437 and 850 and are all in the
    // ANSI code page 1252: the child's OEM bytes must arrive as those letters.
    QTest::newRow("OEM bytes arrive as the letters")
        << QStringList{"--text", "\\x84\\x94\\x81\\x8e\\x99\\x9a\\x82\\xe1"} << QString::fromUtf16(u"äöüÄÖÜéß");
    QTest::newRow("OEM bytes cut between writes")
        << QStringList{"--split", "a\\x84\\x94b", "2"} << QString::fromUtf16(u"aäöb");
    QTest::newRow("0 bytes kept as U+0000")
        << QStringList{"--text", "a\\x00b\\x00\\x00c\\n"} << QString::fromUtf8(QByteArray("a\0b\0\0c\n", 7));
    QTest::newRow("OEM bytes at the read size")
        << QStringList{"--text", QString(254, u'a') + "\\x84\\x94end"} << QString(254, u'a') + u"äöend";
}

void TestCommandLineWin32::output() {
    QFETCH(QStringList, options);
    QFETCH(QString, expected);
    if (QTest::currentDataTag() && QByteArray(QTest::currentDataTag()).contains("OEM") &&
        !(GetOEMCP() == 437 || GetOEMCP() == 850))
        QSKIP("the OEM rows are written for the code pages 437 and 850");

    const TResult result = RunNative(options);
    QCOMPARE(result.ExitCode, 0);
    QCOMPARE(result.Text(), expected);
    if (expected.isEmpty())
        QVERIFY(result.Chunks.isEmpty());
    QVERIFY2(result.Chunks.size() >= (expected.size() + 254) / 255, qPrintable(QString::number(result.Chunks.size())));
    for (const QString& chunk : result.Chunks) {
        QVERIFY(!chunk.isEmpty());
        QVERIFY2(chunk.size() <= 255, qPrintable(QString::number(chunk.size())));
    }
}

void TestCommandLineWin32::crLfSplitAcrossChunks() {
    const TResult result = RunNative({"--text", QString(254, u'x') + "\\r\\ntail"});
    QCOMPARE(result.Text(), QString(254, u'x') + "\r\ntail");
    QCOMPARE(result.Chunks.size(), 2);
    QCOMPARE(result.Chunks[0], QString(254, u'x') + u'\r');
    QCOMPARE(result.Chunks[1], QStringLiteral("\ntail"));
}

void TestCommandLineWin32::outputWithoutCallbackIsDrained() {
    // 300 KB is far more than a pipe holds: unread, the child would block for ever.
    QCOMPARE(TCommandLine::ExecuteEx(NativeCommandLine({"--lines", "3000", "100", "--exit", "4"}), QString(),
                                     TStringProc(), {}, TIsCanceledFunc()),
             4);
}

void TestCommandLineWin32::exitCodes_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("expected");

    QTest::newRow("0") << QStringList{"--exit", "0"} << 0;
    QTest::newRow("3 after output") << QStringList{"--text", "x\\n", "--exit", "3"} << 3;
    QTest::newRow("255") << QStringList{"--exit", "255"} << 255;
    QTest::newRow("2147483648 and more are negative") << QStringList{"--exit", "4294967295"} << -1;
    // An unhandled exception ends the process with the exception's code.
    QTest::newRow("crashed") << QStringList{"--text", "x", "--signal", "SEGV"} << int(0xC0000005);
}

void TestCommandLineWin32::exitCodes() {
    QFETCH(QStringList, options);
    QFETCH(int, expected);
    QCOMPARE(RunNative(options).ExitCode, expected);
}

void TestCommandLineWin32::executeRaisesOnNonZero_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");

    QTest::newRow("success") << QStringList{"--exit", "0"} << QString();
    QTest::newRow("exit code 3") << QStringList{"--exit", "3"} << "Could not execute command line. Exit code: 3";
    QTest::newRow("crash is no success")
        << QStringList{"--signal", "SEGV"} << "Could not execute command line. Exit code: -1073741819";
}

void TestCommandLineWin32::executeRaisesOnNonZero() {
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    const QString commandLine = NativeCommandLine(options);

    const std::function<void()> forms[] = {
        [&] { TCommandLine::Execute(commandLine); },
        [&] { TCommandLine::Execute(commandLine, FTemp.path()); },
        [&] { TCommandLine::Execute(commandLine, QString(), [](const QString&) {}, {"A=1"}); },
    };
    for (const auto& form : forms) {
        std::optional<QString> raised;
        try {
            form();
        } catch (const EOSError&) {
            QFAIL("the child could not be started");
        } catch (const Exception& e) {
            QCOMPARE(e.ClassName(), QStringLiteral("Exception"));
            raised = e.Message();
        }
        QCOMPARE(raised.value_or(QString()), message);
    }
}

void TestCommandLineWin32::cancel_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("cancelAfterMs");

    QTest::newRow("silent child") << QStringList{"--report-pid", "--hang"} << 300;
    QTest::newRow("child ignoring the end request")
        << QStringList{"--ignore-term", "--report-pid", "--hang"} << 300;
    QTest::newRow("cancelled before the first poll")
        << QStringList{"--report-pid", "--sleep", "20000", "--exit", "3"} << 0;
    QTest::newRow("child flooding output") << QStringList{"--report-pid", "--lines", "400000", "80"} << 200;
    QTest::newRow("child that wrote and went silent")
        << QStringList{"--report-pid", "--text", "partial\\n", "--sleep", "20000", "--exit", "1"} << 300;
}

void TestCommandLineWin32::cancel() {
    QFETCH(QStringList, options);
    QFETCH(int, cancelAfterMs);

    const TResult result = RunNative(options, CancelAfter(cancelAfterMs));
    QCOMPARE(result.ExitCode, 0);
    const DWORD pid = FirstPid(result.Text(), QStringLiteral("pid"));
    if (pid != 0) // a child cancelled at once may have had no time to report
        QVERIFY(!Running(pid));
}

void TestCommandLineWin32::cancelEndsTheWholeTree() {
    // Cancelled once the grandchild has reported, so that it surely runs when the cancel comes.
    QString text;
    bool grandchildInJob = false;
    const int32_t exitCode = TCommandLine::ExecuteEx(
        NativeCommandLine({"--grandchild", "30000", "--hang"}), QString(),
        [&](const QString& chunk) {
            text += chunk;
            // While it runs: the grandchild is in a Job, so it was started inside the child's.
            if (const DWORD pid = FirstPid(text, QStringLiteral("grandchild"))) {
                // Not PROCESS_QUERY_LIMITED_INFORMATION: IsProcessInJob refuses that under Wine.
                if (const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid)) {
                    BOOL inJob = FALSE;
                    grandchildInJob = IsProcessInJob(process, nullptr, &inJob) && inJob;
                    CloseHandle(process);
                }
            }
        },
        {}, [&] { return FirstPid(text, QStringLiteral("grandchild")) != 0; });
    QCOMPARE(exitCode, 0);
    const DWORD grandchild = FirstPid(text, QStringLiteral("grandchild"));
    QVERIFY(grandchild > 0);
    QVERIFY(grandchildInJob);
    QVERIFY2(EndsSoon(grandchild), "the grandchild survived the cancel");
}

void TestCommandLineWin32::grandchildHoldingThePipeDoesNotHoldTheCall_data() {
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<QString>("expected");
    QTest::newRow("little output") << QStringList{"--text", "end\\n"} << "end\n";
    // The child's last output is still in the pipe when it ends: all of it must arrive.
    QTest::newRow("60 KB at the end") << QStringList{"--lines", "600", "99"} << LinesText(600, 99);
}

void TestCommandLineWin32::grandchildHoldingThePipeDoesNotHoldTheCall() {
    QFETCH(QStringList, output);
    QFETCH(QString, expected);
    const TResult result = RunNative(QStringList{"--text", "start\\n", "--grandchild", "20000"} + output +
                                     QStringList{"--exit", "7"});
    const DWORD grandchild = FirstPid(result.Text(), QStringLiteral("grandchild"));
    QVERIFY(grandchild > 0);
    // The call came back while the grandchild still holds the pipe, and left it running.
    const bool stillRunning = Running(grandchild);
    Kill(grandchild);
    QVERIFY(stillRunning);
    QCOMPARE(result.ExitCode, 7);
    QVERIFY(result.Text().endsWith(expected));
    QVERIFY(result.Text().startsWith(QStringLiteral("start\n")));
}

void TestCommandLineWin32::childWithClosedOutputCostsNoBusyLoop() {
    const double before = CpuSeconds();
    const TResult result = RunNative({"--close-output", "--sleep", "1500", "--exit", "5"});
    const double used = CpuSeconds() - before;
    QCOMPARE(result.ExitCode, 5);
    QVERIFY(result.Chunks.isEmpty());
    // A loop spinning on the broken pipe would burn the whole 1.5 s.
    QVERIFY2(used < 0.5, qPrintable(QStringLiteral("%1 s CPU").arg(used)));
}

void TestCommandLineWin32::childStdinIsNul() {
    // A program without a console has no standard input to hand on; the child must see an end,
    // not wait.
    const TResult result = RunNative({"--report-stdin", "--read-stdin"});
    QCOMPARE(result.Text(), QStringLiteral("stdin:char\nstdin-bytes:0\n"));
}

void TestCommandLineWin32::childGetsNoOtherHandle() {
    // An inheritable pipe of ours, as another run on another thread has one: if the child
    // inherited its write end, the pipe would stay unbroken after we close ours.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    QVERIFY(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));

    std::optional<DWORD> peekError;
    QString text;
    const int32_t exitCode = TCommandLine::ExecuteEx(
        NativeCommandLine({"--report-pid", "--sleep", "3000"}), QString(),
        [&](const QString& chunk) {
            text += chunk;
            if (peekError || !text.contains(u'\n'))
                return;
            // The child runs now.
            CloseHandle(writeEnd);
            writeEnd = nullptr;
            DWORD waiting = 0;
            peekError = PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr) ? DWORD(0) : GetLastError();
        },
        {}, [&] { return peekError.has_value(); });
    if (writeEnd)
        CloseHandle(writeEnd);
    CloseHandle(readEnd);
    QCOMPARE(exitCode, 0);
    QVERIFY(peekError.has_value());
    QCOMPARE(*peekError, DWORD(ERROR_BROKEN_PIPE));
}

void TestCommandLineWin32::parentLeaksNoHandleOverManyRuns() {
    // One run of each kind first, for whatever the system opens once.
    const auto runs = [this](int count) {
        for (int i = 0; i < count; ++i) {
            switch (i % 4) {
            case 0:
                QVERIFY_THROWS_EXCEPTION(
                    EOSError, RunNative({}, {}, {}, FTemp.filePath(QStringLiteral("missing folder"))));
                break;
            case 1:
                QCOMPARE(RunNative({"--exit", "3"}).ExitCode, 3);
                break;
            case 2:
                QCOMPARE(RunNative({"--hang"}, CancelAfter(0)).ExitCode, 0);
                break;
            default:
                QCOMPARE(RunNative({"--text", "x"}, {}, {"A=1"}).Text(), QStringLiteral("x"));
            }
        }
    };
    runs(4);
    const DWORD before = HandleCount();
    runs(40);
    QCOMPARE(HandleCount(), before);
}

void TestCommandLineWin32::childEndedWhenCallerRaises_data() {
    QTest::addColumn<bool>("fromCallback");
    QTest::newRow("callback raises") << true;
    QTest::newRow("is-canceled function raises") << false;
}

void TestCommandLineWin32::childEndedWhenCallerRaises() {
    QFETCH(bool, fromCallback);

    QString text;
    auto ready = [&] {
        return text.contains(QStringLiteral("grandchild:")) && text.endsWith(u'\n');
    };
    const TStringProc callback = [&](const QString& chunk) {
        text += chunk;
        if (fromCallback && ready())
            throw std::runtime_error("callback");
    };
    const TIsCanceledFunc isCanceled = [&] {
        if (!fromCallback && ready())
            throw std::runtime_error("is-canceled");
        return false;
    };

    bool raised = false;
    try {
        TCommandLine::ExecuteEx(NativeCommandLine({"--report-pid", "--grandchild", "30000", "--hang"}), QString(),
                                callback, {}, isCanceled);
    } catch (const std::runtime_error& e) {
        raised = true;
        QCOMPARE(QByteArray(e.what()), fromCallback ? QByteArray("callback") : QByteArray("is-canceled"));
    }
    QVERIFY(raised);
    const DWORD pid = FirstPid(text, QStringLiteral("pid"));
    const DWORD grandchild = FirstPid(text, QStringLiteral("grandchild"));
    QVERIFY(pid > 0 && grandchild > 0);
    QVERIFY(EndsSoon(pid));
    QVERIFY(EndsSoon(grandchild));
}

void TestCommandLineWin32::startFailures_data() {
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QList<int>>("errorCodes");

    const QString fixture = NativeCommandLine({"--text", "x"});
    const QString missingFolder = QDir::toNativeSeparators(FTemp.filePath(QStringLiteral("missing")));
    QTest::newRow("program path missing") << "\"" + missingFolder + "\\qrx.exe\" info -json" << QString()
                                          << QList<int>{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
    QTest::newRow("bare name not on the search path")
        << "qrx-no-such-program-4711 -x" << QString() << QList<int>{ERROR_FILE_NOT_FOUND};
    QTest::newRow("program in no format the system runs")
        << CommandLine({}, QDir::toNativeSeparators(FTemp.filePath(QStringLiteral("not-a-program.exe"))))
        << QString() << QList<int>{ERROR_BAD_EXE_FORMAT};
    QTest::newRow("working folder missing")
        << fixture << missingFolder << QList<int>{ERROR_DIRECTORY, ERROR_PATH_NOT_FOUND, ERROR_FILE_NOT_FOUND};
}

void TestCommandLineWin32::startFailures() {
    QFETCH(QString, commandLine);
    QFETCH(QString, workingDirectory);
    QFETCH(QList<int>, errorCodes);

    int calls = 0;
    std::optional<EOSError> error;
    try {
        TCommandLine::ExecuteEx(
            commandLine, workingDirectory, [&](const QString&) { ++calls; }, {}, [] { return false; });
    } catch (const EOSError& e) {
        error = e;
    }
    QVERIFY(error.has_value());
    QVERIFY2(errorCodes.contains(error->ErrorCode()), qPrintable(QString::number(error->ErrorCode())));
    QCOMPARE(error->Message(), EOSError::FromCode(error->ErrorCode()).Message());
    QVERIFY(error->Message().startsWith(QStringLiteral("System Error.  Code: %1.\n").arg(error->ErrorCode())));
    // The system's own text follows.
    QVERIFY(error->Message().size() > QStringLiteral("System Error.  Code: %1.\n").arg(error->ErrorCode()).size());
    QCOMPARE(calls, 0);
}

void TestCommandLineWin32::workingDirectory() {
    const QString folder = QDir::toNativeSeparators(FTemp.filePath(QStringLiteral("dir with blank")));
    const QStringList cwd = Values(RunNative({"--report-cwd"}, {}, {}, folder).Text(), QStringLiteral("cwd"));
    QCOMPARE(cwd.size(), 1);
    QCOMPARE(Unescape(cwd.first()).toLower(), folder.toLower());
    // A folder given the Qt way, with forward slashes, is the same folder.
    const QStringList again =
        Values(RunNative({"--report-cwd"}, {}, {}, FTemp.filePath(QStringLiteral("dir with blank"))).Text(),
               QStringLiteral("cwd"));
    QCOMPARE(again, cwd);
}

void TestCommandLineWin32::environment_data() {
    QTest::addColumn<QStringList>("env");
    QTest::newRow("empty: ours inherited") << QStringList{};
    QTest::newRow("one variable") << QStringList{"QRX_ONLY=value with blanks"};
    QTest::newRow("with Path and blanks") << QStringList{"  Path=C:\\x;C:\\y ", "QRX_A=1", "PATHEXT=.X"};
}

void TestCommandLineWin32::environment() {
    QFETCH(QStringList, env);
    qputenv("QRX_TST_MARK", "mark value");
    const TResult result = RunNative({"--report-env"}, {}, env);
    qunsetenv("QRX_TST_MARK");

    QStringList childEnv;
    for (const QString& entry : Values(result.Text(), QStringLiteral("env")))
        childEnv.append(Unescape(entry));

    if (env.isEmpty()) {
        QVERIFY(childEnv.contains(QStringLiteral("QRX_TST_MARK=mark value")));
    } else {
        // Windows hands the child the block as it is, apart from per-drive "=C:" entries it may
        // add. Wine adds variables of its own (WINELOADER, WINEDLLDIR0, ...) and sets SystemRoot
        // and SystemDrive itself, in its own letter case and at the end. What holds on both: the
        // same entries, names compared without regard to case, nothing else of ours.
        const auto normalised = [](const QStringList& entries) {
            QStringList result;
            for (const QString& entry : entries) {
                if (entry.startsWith(u'=') || entry.startsWith(QStringLiteral("WINE")))
                    continue;
                const qsizetype equals = entry.indexOf(u'=');
                result.append(entry.left(equals).toUpper() + entry.mid(equals));
            }
            result.sort();
            return result;
        };
        QCOMPARE(normalised(childEnv), normalised(GetEnvironment(env)));
        QVERIFY(!childEnv.contains(QStringLiteral("QRX_TST_MARK=mark value")));
    }
}

void TestCommandLineWin32::argumentsReachTheChild_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("plain") << NativeFixture() << QStringList{"list", "-detailed", "-json"};
    QTest::newRow("awkward values") << NativeFixture()
                                    << QStringList{"a b",         "",          "c\"d",
                                                   "e\\",         "f\\\"g",    "-x",
                                                   "é ü",         "tab\there", "\\\\server\\share\\",
                                                   "\"\""};
    QTest::newRow("program path with blanks")
        << QDir::toNativeSeparators(FTemp.filePath(QStringLiteral("dir with blank/qrx fixture.exe")))
        << QStringList{"info", "-json"};
}

void TestCommandLineWin32::argumentsReachTheChild() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    // Script mode: the fixture takes its options from the environment and only echoes its argv.
    QString text;
    const int32_t exitCode = TCommandLine::ExecuteEx(CommandLine(arguments, program), QString(),
                                                     [&](const QString& chunk) { text += chunk; },
                                                     {"QRX_FIXTURE_SCRIPT=--report-argv --exit 6"}, {});
    QCOMPARE(exitCode, 6);

    QStringList argv;
    for (const QString& value : Values(text, QStringLiteral("argv")))
        argv.append(Unescape(value));
    QCOMPARE(argv, QStringList{program} + arguments);
}

void TestCommandLineWin32::bareProgramNameIsSearchedOnPath() {
    // A name of its own in a folder of its own: the system looks in the caller's folder first.
    const QString folder = FTemp.filePath(QStringLiteral("on path"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(NativeFixture(), folder + QStringLiteral("/qrx-on-path.exe")));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QDir::toNativeSeparators(folder).toLocal8Bit() + ";" + oldPath);
    QString text;
    const int32_t exitCode =
        TCommandLine::ExecuteEx(QStringLiteral("qrx-on-path --text found --exit 2"), QString(),
                                [&](const QString& chunk) { text += chunk; }, {}, {});
    qputenv("PATH", oldPath);
    QCOMPARE(exitCode, 2);
    QCOMPARE(text, QStringLiteral("found"));
}

QTEST_GUILESS_MAIN(TestCommandLineWin32)
#include "tst_commandline_win32.moc"
