// The process layer run for real against the fixture child program (tests/fixture): output in
// chunks, text decoding, exit codes, cancel, process groups, descriptors, signals, reaping, start
// failures, working folder, environment and argument passing.

#include "FixtureRun.h"
#include "core/Kavrin.Exceptions.h"
#include "process/Kavrin.CommandLine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Kavrin::CommandLine;
using Kavrin::Exceptions::EOSError;
using Kavrin::Exceptions::Exception;
using namespace FixtureRun;

namespace {

// Builds the text the tests expect from the fixture's "--lines count width". The number and colon
// count towards the width and the LF does not, so a line takes width + 1 bytes: LinesText(1, 5) is
// "1:abc\n", and LinesText(200, 50) is 10200 bytes.
QString LinesText(int count, int width) {
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    QString result;
    for (int k = 1; k <= count; ++k) {
        QString line = QString::number(k) + u':';
        // Whole alphabets are added until the line is long enough, and left() cuts the surplus.
        // For width 5 the line grows to 28 characters first and is then cut to "1:abc".
        while (line.size() < width)
            line += alphabet;
        result += line.left(width) + u'\n';
    }
    return result;
}

// Reverses the fixture's report escaping.
QString Unescape(const QString& text) {
    // The work is done on UTF-8 bytes because a "\x" escape stands for one byte, and a character
    // may need several of them. Decoding waits until the end, when the bytes of a character are
    // together again.
    QByteArray bytes = text.toUtf8();
    QByteArray result;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // A backslash that is the last byte has nothing to escape and is kept as it is; without
        // this test the read below would run past the end.
        if (bytes[i] != '\\' || i + 1 == bytes.size()) {
            result += bytes[i];
            continue;
        }
        const char c = bytes[++i];
        if (c == 'n')
            result += '\n';
        else if (c == 'r')
            result += '\r';
        else if (c == 't')
            result += '\t';
        else if (c == 'x') {
            // The two bytes after the 'x' are the hex digits, so "\x41" gives 'A'. The index then
            // moves by two to the last digit, and the loop's own step goes past it.
            result += char(bytes.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else
            result += c;
    }
    return QString::fromUtf8(result);
}

// With WNOHANG, waitpid gives 0 while a child still runs and a pid when it has just collected a
// zombie. Only -1 with ECHILD means there is no child of either kind. A zombie found here is
// reaped by the question itself, so a second call could answer true.
bool NoChildrenLeft() {
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Our own (reaped) child: gone from the process table.
bool Gone(pid_t pid) {
    // Signal 0 delivers nothing and only looks the process up. A zombie would still be found, so
    // ESRCH shows that the child was reaped and not merely that it ended.
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// Someone else's child (a grandchild, reparented on its parent's end): no longer running, that is
// absent or a zombie nobody has reaped yet. Waits up to three seconds for it.
bool EndsSoon(pid_t pid) {
    // Polled every 20 ms, since waitpid cannot be used on a process that is not our own child.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray content = stat.readAll();
        // The second field of the stat line is the program name in parentheses, and the name may
        // itself hold blanks or a ')'. Searching from the end finds the true close; the state
        // letter is two places on, as the 'S' in "42 (qrx fixture) S 1".
        const qsizetype close = content.lastIndexOf(')');
        // Content too short to hold a state letter counts as ended, as does a file that cannot be
        // opened. Z is a zombie, X a dead process.
        if (close < 0 || content.size() < close + 3 || content[close + 2] == 'Z' || content[close + 2] == 'X')
            return true;
        QThread::msleep(20);
    }
    return false;
}

// Looks once, without the waiting of EndsSoon, because its caller wants the state at the moment
// the call came back. Here a missing or short stat file means not running.
bool Running(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = stat.readAll();
    const qsizetype close = content.lastIndexOf(')');
    return close > 0 && content.size() > close + 2 && content[close + 2] != 'Z' && content[close + 2] != 'X';
}

// Counts the entries of /proc/self/fd, leaving out "." and "..". Two counts can be compared
// directly because each one drops the descriptor that opendir itself adds.
int OpenDescriptorCount() {
    DIR* dir = ::opendir("/proc/self/fd");
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count - 1; // the listing's own descriptor
}

// User plus system time of this process with all its threads. RUSAGE_SELF leaves out the children,
// so what the fixture burns does not enter the figure.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Gives 0 when the key was not reported. Callers must rule that out before they pass the value to
// kill, where pid 0 means our whole process group.
pid_t FirstPid(const QString& text, const QString& key) {
    const QStringList values = Values(text, key);
    return values.isEmpty() ? 0 : pid_t(values.first().toInt());
}

// The clock starts when the function is made, before the child is started, so ms includes the
// start. CancelAfter(0) is already true at the first poll.
TIsCanceledFunc CancelAfter(int ms) {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer, ms] {
        return timer->elapsed() >= ms;
    };
}

} // namespace

// Qt Test runs the slots in the order declared here and feeds each test the rows of its "_data"
// slot. initTestCase puts the shared files into FTemp first, and cleanupTestCase looks for
// leftover children last. A failed QVERIFY or QCOMPARE returns from the function it stands in, so
// tests that change process-wide state restore it before they check.
class TestCommandLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void output_data();
    void output();
    void crLfSplitAcrossChunks();
    void outputWithoutCallbackIsDrained();
    void largeOutputInChunks_data();
    void largeOutputInChunks();

    void exitCodes_data();
    void exitCodes();
    void executeRaisesOnNonZero_data();
    void executeRaisesOnNonZero();

    void cancel_data();
    void cancel();
    void cancelEndsTheWholeGroup();
    void grandchildHoldingThePipeDoesNotHoldTheCall_data();
    void grandchildHoldingThePipeDoesNotHoldTheCall();
    void childWithClosedOutputCostsNoBusyLoop();

    void interruptedBySignals();
    void childStdinIsDevNull();
    void childGetsNoOtherDescriptor();
    void parentLeaksNoDescriptorOverManyRuns();
    void childSignalStateIsReset();
    void childReapedWhenCallerRaises_data();
    void childReapedWhenCallerRaises();

    void startFailures_data();
    void startFailures();
    void workingDirectory();
    void environment_data();
    void environment();
    void argumentsReachTheChild_data();
    void argumentsReachTheChild();
    void bareProgramNameIsSearchedOnPath();
    void relativeProgramPath_data();
    void relativeProgramPath();

    void cleanupTestCase();

private:
    // Holds the files made by initTestCase and by single tests for the life of the test object;
    // the folder is removed along with it.
    QTemporaryDir FTemp;
};

// A failed check here makes Qt Test skip the test functions, so a missing fixture program shows up
// once, with its path, and not as a failure of every test.
void TestCommandLine::initTestCase() {
    QVERIFY2(QFile::exists(FixturePath()), qPrintable(FixturePath()));
    QVERIFY(FTemp.isValid());

    // Used twice by the start failures: as a program without execute permission and as a working
    // folder that is a file.
    QFile plain(FTemp.filePath(QStringLiteral("not-executable")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\necho hi\n");
    plain.close();
    // setPermissions replaces the whole mode, so no execute bit is left for anyone. That matters
    // under root too, which may run a file only if at least one execute bit is set.
    QVERIFY(plain.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

    // Shell commands without a "#!" line: only a shell would run them.
    QFile shellText(FTemp.filePath(QStringLiteral("shell-text")));
    QVERIFY(shellText.open(QIODevice::WriteOnly));
    shellText.write("echo ran by a shell\n");
    shellText.close();
    QVERIFY(shellText.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // Blanks in both the folder and the file name make the quoting of the program path count in
    // the argument and relative path tests.
    QVERIFY(QDir(FTemp.path()).mkpath(QStringLiteral("dir with blank")));
    const QString copy = FTemp.filePath(QStringLiteral("dir with blank/qrx fixture"));
    QVERIFY(QFile::copy(FixturePath(), copy));
    QVERIFY(QFile(copy).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Covers the whole run: a child that some test left unreaped, running or zombie, fails here.
void TestCommandLine::cleanupTestCase() {
    QVERIFY(NoChildrenLeft());
}

void TestCommandLine::output_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nothing printed") << QStringList{"--exit", "0"} << QString();
    QTest::newRow("several KB") << QStringList{"--lines", "200", "50"} << LinesText(200, 50);
    QTest::newRow("line longer than a chunk") << QStringList{"--lines", "1", "3000"} << LinesText(1, 3000);
    // 600 lines of 100 bytes are 60000 bytes, which fit into a pipe of the usual 64 KB. The child
    // can therefore end with its output still unread, and the tail must not be lost.
    QTest::newRow("ends at once after 60 KB")
        << QStringList{"--lines", "600", "99", "--exit", "0"} << LinesText(600, 99);
    QTest::newRow("standard error merged in order")
        << QStringList{"--text", "out1\\n", "--err", "err\\n", "--text", "out2\\n"} << "out1\nerr\nout2\n";
    // 0xff can never occur in UTF-8, and 0xc3 opens a two-byte character that "(" cannot continue.
    // Each becomes one U+FFFD, and the "(" must survive.
    QTest::newRow("invalid UTF-8 becomes U+FFFD")
        << QStringList{"--text", "a\\xffb\\xc3(z"} << QString::fromUtf16(u"a\uFFFDb\uFFFD(z");
    // 0xe2 0x82 are the first two of the three bytes of "€". The cut character is held back for
    // its rest, and at the end of the output it must come out as a single U+FFFD.
    QTest::newRow("output ends inside a character")
        << QStringList{"--text", "z\\xe2\\x82"} << QString::fromUtf16(u"z\uFFFD");
    // The length 7 is given because the literal holds 0 bytes, at which a plain C string would
    // end.
    QTest::newRow("0 bytes kept as U+0000")
        << QStringList{"--text", "a\\x00b\\x00\\x00c\\n"} << QString::fromUtf8(QByteArray("a\0b\0\0c\n", 7));
    // After 254 bytes of 'a' the first byte of "€" is byte 255, the last one of a full read; its
    // other two bytes come with the next read.
    QTest::newRow("character cut at the read size")
        << QStringList{"--text", QString(254, u'a') + "\\xe2\\x82\\xacend"} << QString(254, u'a') + u"€end";
    QTest::newRow("character cut between writes")
        << QStringList{"--split", "x\\xf0\\x9f\\x98\\x80y", "3"} << QString::fromUtf8("x\xf0\x9f\x98\x80y");
    QTest::newRow("many multi-byte characters")
        << QStringList{"--text", QString("\\xc3\\xa4\\xe2\\x82\\xac\\xf0\\x9f\\x98\\x80-").repeated(120)}
        << QString::fromUtf8("ä€😀-").repeated(120);
    // 0xef 0xbb 0xbf is U+FEFF in UTF-8. Decoders often drop it at the start of a text, but here
    // it belongs to the output.
    QTest::newRow("byte order mark kept")
        << QStringList{"--text", "\\xef\\xbb\\xbfx"} << QString(QChar(0xFEFF)) + u'x';
}

void TestCommandLine::output() {
    QFETCH(QStringList, options);
    QFETCH(QString, expected);

    const TResult result = Run(options);
    QCOMPARE(result.ExitCode, 0);
    QCOMPARE(result.Text(), expected);
    // A child that prints nothing must not cause a call with an empty chunk either.
    if (expected.isEmpty())
        QVERIFY(result.Chunks.isEmpty());
    // Rounded up, this is the least number of chunks the text can come in: 60000 bytes need (60000
    // + 254) / 255 = 236. Fewer would mean that reads were joined before the callback saw them.
    const qsizetype bytes = expected.toUtf8().size();
    QVERIFY2(result.Chunks.size() >= (bytes + 254) / 255, qPrintable(QString::number(result.Chunks.size())));
    for (const QString& chunk : result.Chunks) {
        QVERIFY(!chunk.isEmpty());
        // One read is at most 255 bytes; a character cut by the previous read adds at most 3.
        QVERIFY2(chunk.toUtf8().size() <= 255 + 3, qPrintable(QString::number(chunk.toUtf8().size())));
        // When the UTF-8 size equals the character count the chunk is plain ASCII. It then holds
        // no bytes carried over from a cut character, so the allowance of 3 does not apply.
        if (!chunk.contains(QChar(0xFFFD)) && chunk.toUtf8().size() == chunk.size())
            QVERIFY(chunk.size() <= 255);
    }
}

void TestCommandLine::crLfSplitAcrossChunks() {
    // One write below the pipe's atomic size, so the first read takes exactly 255 bytes.
    const TResult result = Run({"--text", QString(254, u'x') + "\\r\\ntail"});
    QCOMPARE(result.Text(), QString(254, u'x') + "\r\ntail");
    QCOMPARE(result.Chunks.size(), 2);
    // The CR is character 255 and closes the first chunk, and the LF opens the second. A layer
    // that joined or converted line ends would change one of the two.
    QCOMPARE(result.Chunks[0], QString(254, u'x') + u'\r');
    QCOMPARE(result.Chunks[1], QStringLiteral("\ntail"));
}

void TestCommandLine::outputWithoutCallbackIsDrained() {
    // 300 KB is far more than a pipe holds: unread, the child would block for ever.
    const QString commandLine = CommandLine({"--lines", "3000", "100", "--exit", "4"});
    // 3000 lines of 101 bytes go to an empty callback. Exit code 4 comes after the output in the
    // options, so getting it shows that the child was able to write everything.
    QCOMPARE(TCommandLine::ExecuteEx(commandLine, QString(), TStringProc(), {}, TIsCanceledFunc()), 4);
    QCOMPARE(TCommandLine::ExecuteEx(CommandLine({"--lines", "3000", "100"}), QString(), TStringProc(), {},
                                     TIsCanceledFunc()),
             0);
}

// Output far larger than one read of the pipe, written at once and left in the pipe when the
// child ends: characters of every UTF-8 length fall on chunk and read boundaries, and still every
// chunk holds at most 255 characters, no chunk ends inside a surrogate pair, and nothing changes.
void TestCommandLine::largeOutputInChunks_data() {
    QTest::addColumn<QByteArray>("output");

    const QByteArray pair = QByteArrayLiteral("\xf0\x9f\x98\x80"); // one character, two UTF-16 units
    QTest::newRow("ASCII lines, several reads") << LinesText(3000, 99).toUtf8();
    // Each prefix byte moves the characters on by one against the read boundaries, so the four
    // offsets cover every position at which a four-byte character can be cut.
    for (int offset = 0; offset < 4; ++offset) {
        const QByteArray prefix(offset, 'x');
        QTest::addRow("two-byte characters after %d bytes", offset) << prefix + QByteArray("\xc3\xa4").repeated(100000);
        QTest::addRow("three-byte characters after %d bytes", offset)
            << prefix + QByteArray("\xe2\x82\xac").repeated(70000);
        QTest::addRow("surrogate pairs after %d bytes", offset) << prefix + pair.repeated(50000);
    }
    QTest::newRow("mixed lengths") << QByteArray("a\xe2\x82\xac\xf0\x9f\x98\x80\xc3\xa4\n").repeated(25000);
    // In UTF-16 the pair is units 254 and 255 and just fills a chunk of 255 characters. In UTF-8
    // it is bytes 254 to 257, so a count in bytes would cut it in the middle.
    QTest::newRow("pair across the first chunk's end") << QByteArray(253, 'x') + pair + QByteArray(300000, 'y');
    // The first pair takes bytes 65535 to 65538, two on either side of the 65536 mark.
    QTest::newRow("pair across the first read's end") << QByteArray(65534, 'x') + pair.repeated(40000);
    // One block is 251 + 1 + 4 + 2 + 4 = 262 bytes, so with each repeat the invalid bytes and the
    // pairs fall at other places relative to the read boundaries.
    QTest::newRow("invalid bytes among pairs")
        << QByteArray(QByteArray(251, 'x') + "\xff" + pair + "\xe2\x82" + pair).repeated(1000);
}

// The bytes go through a file because they are too many, and partly invalid, for a command line.
// The fixture prints the file with "--cat".
void TestCommandLine::largeOutputInChunks() {
    QFETCH(QByteArray, output);
    QFile file(FTemp.filePath(QStringLiteral("large-output")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(output), output.size());
    file.close();

    const TResult result = Run({"--cat", file.fileName(), "--exit", "0"});
    QCOMPARE(result.ExitCode, 0);
    for (const QString& chunk : result.Chunks) {
        QVERIFY2(!chunk.isEmpty() && chunk.size() <= 255, qPrintable(QString::number(chunk.size())));
        // A high surrogate at the end or a low one at the front would mean that a pair was split,
        // and a callback handling chunks one by one would then see two broken halves.
        QVERIFY(!chunk.back().isHighSurrogate());
        QVERIFY(!chunk.front().isLowSurrogate());
    }
    QVERIFY(result.Text() == QString::fromUtf8(output)); // QCOMPARE would print megabytes
}

void TestCommandLine::exitCodes_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("expected");

    QTest::newRow("0") << QStringList{"--exit", "0"} << 0;
    QTest::newRow("3 after output") << QStringList{"--text", "x\\n", "--exit", "3"} << 3;
    QTest::newRow("255") << QStringList{"--exit", "255"} << 255;
    // A child ended by a signal is reported as 128 plus the signal number, the shells' convention:
    // 137 for KILL, 139 for SEGV, 134 for ABRT.
    QTest::newRow("killed") << QStringList{"--signal", "KILL"} << 128 + SIGKILL;
    QTest::newRow("crashed") << QStringList{"--signal", "SEGV"} << 128 + SIGSEGV;
    QTest::newRow("aborted") << QStringList{"--signal", "ABRT"} << 128 + SIGABRT;
    // A TERM the caller did not ask for must show as 143. The 0 of a cancelled run is kept for
    // cancels made through the is-canceled function.
    QTest::newRow("terminated, not by us") << QStringList{"--signal", "TERM"} << 128 + SIGTERM;
}

void TestCommandLine::exitCodes() {
    QFETCH(QStringList, options);
    QFETCH(int, expected);
    QCOMPARE(Run(options).ExitCode, expected);
}

void TestCommandLine::executeRaisesOnNonZero_data() {
    QTest::addColumn<QStringList>("options");
    // An empty message stands for a run that must not raise at all.
    QTest::addColumn<QString>("message");

    QTest::newRow("success") << QStringList{"--exit", "0"} << QString();
    QTest::newRow("exit code 3") << QStringList{"--exit", "3"}
                                 << "Could not execute command line. Exit code: 3";
    // 139 is 128 + 11, the number of SIGSEGV.
    QTest::newRow("crash is no success")
        << QStringList{"--signal", "SEGV"} << "Could not execute command line. Exit code: 139";
}

void TestCommandLine::executeRaisesOnNonZero() {
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    const QString commandLine = CommandLine(options);

    // The same outcome is expected from each way of calling Execute: the command line alone, with
    // a working folder, and with a callback and an environment.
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
            // A failed start has its own exception type and is sorted out first, so that it cannot
            // pass for the exit code error this test is about.
            QFAIL("the child could not be started");
        } catch (const Exception& e) {
            QCOMPARE(e.ClassName(), QStringLiteral("Exception"));
            raised = e.Message();
        }
        // Without an exception the optional is empty and compares as the empty message of the
        // success row.
        QCOMPARE(raised.value_or(QString()), message);
    }
}

void TestCommandLine::cancel_data() {
    QTest::addColumn<QStringList>("options");
    // The cancel comes once the output holds this (the child got that far); empty: at once.
    QTest::addColumn<QString>("cancelAt");

    QTest::newRow("silent child") << QStringList{"--report-pid", "--hang"} << "pgid:";
    QTest::newRow("child ignoring SIGTERM")
        << QStringList{"--ignore-term", "--report-pid", "--hang"} << "pgid:";
    // Left alone, this child would end with exit code 3, so a result of 0 can only come from the
    // cancel.
    QTest::newRow("cancelled before the first poll")
        << QStringList{"--report-pid", "--sleep", "20000", "--exit", "3"} << "";
    QTest::newRow("child flooding output")
        << QStringList{"--report-pid", "--lines", "400000", "80"} << "1:abcdefghijklmnopqrstuvwxyz";
    QTest::newRow("child that wrote and went silent")
        << QStringList{"--report-pid", "--text", "partial\\n", "--sleep", "20000", "--exit", "1"}
        << "partial";
}

void TestCommandLine::cancel() {
    QFETCH(QStringList, options);
    QFETCH(QString, cancelAt);

    const TResult result = RunCancelledAt(options, cancelAt);
    // A cancelled run returns 0 however the child came to its end, also when it ignores SIGTERM;
    // the signal does not show in the result.
    QCOMPARE(result.ExitCode, 0);
    const pid_t pid = FirstPid(result.Text(), QStringLiteral("pid"));
    if (pid != 0) // a child cancelled at once may have had no time to report
        QVERIFY(Gone(pid));
    QVERIFY(NoChildrenLeft());
}

void TestCommandLine::cancelEndsTheWholeGroup() {
    // Waiting for the "grandchild:" report makes sure that the second process exists before the
    // cancel. Cancelled earlier, the test could pass without having had anything to end.
    const TResult result = RunCancelledAt({"--grandchild", "30000", "--hang"}, QStringLiteral("grandchild:"));
    QCOMPARE(result.ExitCode, 0);
    const pid_t grandchild = FirstPid(result.Text(), QStringLiteral("grandchild"));
    QVERIFY(grandchild > 0);
    // The grandchild is not ours to reap, so its end is read from /proc, where a zombie counts as
    // ended.
    QVERIFY2(EndsSoon(grandchild), "the grandchild survived the cancel");
}

void TestCommandLine::grandchildHoldingThePipeDoesNotHoldTheCall_data() {
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<QString>("expected");
    QTest::newRow("little output") << QStringList{"--text", "end\\n"} << "end\n";
    // The child's last 60 KB are still in the pipe when it ends: all of it must arrive.
    QTest::newRow("60 KB at the end") << QStringList{"--lines", "600", "99"} << LinesText(600, 99);
}

void TestCommandLine::grandchildHoldingThePipeDoesNotHoldTheCall() {
    QFETCH(QStringList, output);
    QFETCH(QString, expected);
    const TResult result =
        Run(QStringList{"--text", "start\\n", "--grandchild", "20000"} + output + QStringList{"--exit", "7"});
    const pid_t grandchild = FirstPid(result.Text(), QStringLiteral("grandchild"));
    // Must come before the kill below, since FirstPid gives 0 when nothing was reported.
    QVERIFY(grandchild > 0);
    // The call came back while the grandchild still holds the pipe, so it did not wait for it.
    const bool stillRunning = Running(grandchild);
    ::kill(grandchild, SIGKILL);
    // The state was taken before the kill but is checked only after it, so that a failure here
    // does not leave the grandchild running.
    QVERIFY(stillRunning);
    QCOMPARE(result.ExitCode, 7);
    QVERIFY(result.Text().endsWith(expected));
    QVERIFY(result.Text().startsWith(QStringLiteral("start\n")));
    QVERIFY(NoChildrenLeft());
}

void TestCommandLine::childWithClosedOutputCostsNoBusyLoop() {
    // What the wait itself costs: the same run with and without 1.5 s of waiting, so that starting
    // the child, however long it takes on this machine, is not counted.
    const auto cost = [](const QStringList& options) {
        // CpuSeconds leaves out the child, so the difference is what our side spent on starting,
        // waiting and reading.
        const double before = CpuSeconds();
        const TResult result = Run(options);
        const double used = CpuSeconds() - before;
        // The check macros leave with a plain "return;", which does not compile in a lambda that
        // returns a double. The inner void lambda takes that return; a failure is still recorded,
        // and the measurement goes on.
        [&] {
            QCOMPARE(result.ExitCode, 5);
            QVERIFY(result.Chunks.isEmpty());
        }();
        return used;
    };
    // Both runs close the output and differ only in the sleep, so the cost of the start cancels
    // out in the subtraction. The limit of 0.15 s is a tenth of the waiting time.
    const double quick = cost({"--close-output", "--exit", "5"});
    const double waiting = cost({"--close-output", "--sleep", "1500", "--exit", "5"});
    // A loop spinning on the closed pipe would burn much of the 1.5 s.
    QVERIFY2(waiting - quick < 0.15,
             qPrintable(QStringLiteral("%1 s CPU against %2 s").arg(waiting).arg(quick)));
}

void TestCommandLine::interruptedBySignals() {
    // Signals without SA_RESTART sent to this thread every 2 ms: every wait and read of the loop
    // sees EINTR again and again and must simply go on.
    static std::atomic<int> delivered{0};
    // The counter is static because a signal handler must be a plain function and cannot capture;
    // the handler lambda turns into one only without captures.
    delivered = 0;
    struct sigaction action {};
    action.sa_handler = [](int) {
        ++delivered;
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    struct sigaction old {};
    QCOMPARE(::sigaction(SIGUSR1, &action, &old), 0);

    // The signals are aimed at the thread that runs the calls. Sent to the process as a whole,
    // they could land in the sender thread and interrupt nothing that matters.
    const pthread_t target = ::pthread_self();
    std::atomic<bool> stop{false};
    // A call that never sees its child's end under the signals would hold the test for good;
    // the sender gives up after a while, and the test fails if it had to.
    std::atomic<bool> gaveUp{false};
    std::thread sender([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop) {
            // Once the sender stops, a call stuck only because of the signals can finish, so the
            // test reaches its checks and reports the failure.
            if (std::chrono::steady_clock::now() > until) {
                gaveUp = true;
                break;
            }
            ::pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const TResult result = Run({"--lines", "300", "70", "--sleep", "400", "--text", "end", "--exit", "9"});
    const TResult cancelled = Run({"--hang"}, CancelAfter(300));
    // With its output closed early, only the child's end tells the call to return.
    const TResult closedOutput = Run({"--close-output", "--sleep", "300", "--exit", "4"});
    stop = true;
    // The sender has to be finished before the old action is restored: a late SIGUSR1 under the
    // default action would end the test program. The checks come after the join, because returning
    // early with a joinable thread would terminate the process.
    sender.join();
    ::sigaction(SIGUSR1, &old, nullptr);

    QVERIFY(!gaveUp);
    // The three runs last about a second together, which at one signal every 2 ms gives some
    // hundreds. 50 leaves room for a slow machine and still proves that the waits were
    // interrupted.
    QVERIFY2(delivered > 50, qPrintable(QString::number(delivered)));
    QCOMPARE(result.ExitCode, 9);
    QCOMPARE(result.Text(), LinesText(300, 70) + u"end");
    QCOMPARE(cancelled.ExitCode, 0);
    QCOMPARE(closedOutput.ExitCode, 4);
    QVERIFY(closedOutput.Chunks.isEmpty());
}

void TestCommandLine::childStdinIsDevNull() {
    const TResult result = Run({"--report-stdin", "--read-stdin"});
    // Reading /dev/null meets the end of file at once, hence 0 bytes; a child that reads its input
    // can neither block nor take ours.
    QCOMPARE(result.Text(), QStringLiteral("stdin:devnull\nstdin-bytes:0\n"));
}

void TestCommandLine::childGetsNoOtherDescriptor() {
    // Descriptors of ours without close-on-exec must not reach the child either.
    const int plain = ::open("/dev/null", O_RDONLY);
    // Opened without O_CLOEXEC, so an exec alone would pass these on; the process layer has to
    // keep them from the child itself.
    int pipeEnds[2];
    QCOMPARE(::pipe(pipeEnds), 0);

    const TResult result = Run({"--report-fds"});
    ::close(plain);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    const QStringList fds = Values(result.Text(), QStringLiteral("fd"));
    // Exactly the three standard descriptors, although this process had at least three more open
    // during the run.
    QCOMPARE(fds.size(), 3);
    QCOMPARE(fds[0], QStringLiteral("0:/dev/null"));
    QVERIFY(fds[1].startsWith(QStringLiteral("1:pipe:[")));
    // Without the "2:" and "1:" in front, the names are "pipe:[number]". The same number means the
    // same pipe, which keeps output and errors in the order written.
    QCOMPARE(fds[2].mid(2), fds[1].mid(2)); // standard error is the same pipe
    QVERIFY(fds[2].startsWith(QStringLiteral("2:")));
}

void TestCommandLine::parentLeaksNoDescriptorOverManyRuns() {
    const int before = OpenDescriptorCount();
    for (int i = 0; i < 200; ++i) {
        // 200 runs are 25 rounds of 8: one failed start, one non-zero exit, one cancel and five
        // normal runs with an environment. A descriptor lost once on any of these paths would
        // raise the final count by 25 or more.
        switch (i % 8) {
        case 0:
            QVERIFY_THROWS_EXCEPTION(EOSError, Run({}, {}, {}, QStringLiteral("/nonexistent/folder")));
            break;
        case 1:
            QCOMPARE(Run({"--exit", "3"}).ExitCode, 3);
            break;
        case 2:
            QCOMPARE(Run({"--hang"}, CancelAfter(0)).ExitCode, 0);
            break;
        default:
            QCOMPARE(Run({"--text", "x"}, {}, {"A=1"}).Text(), QStringLiteral("x"));
        }
    }
    QCOMPARE(OpenDescriptorCount(), before);
    QVERIFY(NoChildrenLeft());
}

void TestCommandLine::childSignalStateIsReset() {
    // A blocked signal mask and ignored signals both pass through fork and exec. Unless the
    // process layer resets them, the child would start with SIGTERM blocked and would not react to
    // a polite request to end.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    sigset_t oldMask;
    QCOMPARE(::pthread_sigmask(SIG_BLOCK, &block, &oldMask), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldPipe {};
    struct sigaction oldUsr2 {};
    ::sigaction(SIGPIPE, &ignore, &oldPipe);
    ::sigaction(SIGUSR2, &ignore, &oldUsr2);

    const TResult result = Run({"--report-signals"});

    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    ::sigaction(SIGUSR2, &oldUsr2, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);

    // Both lists must be empty. This is checked after our own mask and handlers are back, so a
    // failure does not spoil the tests that follow.
    QCOMPARE(result.Text(), QStringLiteral("sigmask:\nsigignored:\n"));
}

void TestCommandLine::childReapedWhenCallerRaises_data() {
    QTest::addColumn<bool>("fromCallback");
    QTest::newRow("callback raises") << true;
    QTest::newRow("is-canceled function raises") << false;
}

void TestCommandLine::childReapedWhenCallerRaises() {
    QFETCH(bool, fromCallback);

    QString text;
    // The trailing line feed matters: a chunk may end inside the number, and a pid cut short would
    // name another process.
    auto ready = [&] {
        return text.contains(QStringLiteral("grandchild:")) && text.endsWith(u'\n');
    };
    const TStringProc callback = [&](const QString& chunk) {
        text += chunk;
        if (fromCallback && ready())
            throw std::runtime_error("callback");
    };
    // The same failure, but from the poll and not from the output callback, so the exception
    // leaves the call at another point.
    const TIsCanceledFunc isCanceled = [&] {
        if (!fromCallback && ready())
            throw std::runtime_error("is-canceled");
        return false;
    };

    bool raised = false;
    try {
        TCommandLine::ExecuteEx(CommandLine({"--report-pid", "--grandchild", "30000", "--hang"}), QString(),
                                callback, {}, isCanceled);
    } catch (const std::runtime_error& e) {
        raised = true;
        // The caller's own exception must come through with its type and text intact, not replaced
        // by one of the process layer.
        QCOMPARE(QByteArray(e.what()), fromCallback ? QByteArray("callback") : QByteArray("is-canceled"));
    }
    QVERIFY(raised);
    const pid_t pid = FirstPid(text, QStringLiteral("pid"));
    const pid_t grandchild = FirstPid(text, QStringLiteral("grandchild"));
    QVERIFY(pid > 0 && grandchild > 0);
    // The exception must not skip the clean-up: the child is ended and reaped by the time it
    // reaches the caller, and its group, with the grandchild, goes down too.
    QVERIFY(Gone(pid));
    QVERIFY(NoChildrenLeft());
    QVERIFY(EndsSoon(grandchild));
}

void TestCommandLine::startFailures_data() {
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<int>("errorCode");

    const QString fixture = CommandLine({"--text", "x"});
    QTest::newRow("program path missing") << "\"/nonexistent/qrx\" info -json" << QString() << ENOENT;
    QTest::newRow("bare name not on PATH") << "qrx-no-such-program-4711 -x" << QString() << ENOENT;
    QTest::newRow("program not executable")
        << CommandLine({}, FTemp.filePath(QStringLiteral("not-executable"))) << QString() << EACCES;
    // execvp would hand such a file to a shell after ENOEXEC, and the run would then succeed. The
    // error must reach the caller instead.
    QTest::newRow("program in no format the system runs (no shell fallback)")
        << CommandLine({}, FTemp.filePath(QStringLiteral("shell-text"))) << QString() << ENOEXEC;
    QTest::newRow("program is a folder") << CommandLine({}, FTemp.path()) << QString() << EACCES;
    QTest::newRow("empty command line") << QString() << QString() << ENOENT;
    // The program itself is fine in this row and the next; failing to enter the folder is reported
    // in the same way as a program that cannot be started.
    QTest::newRow("working folder missing") << fixture << FTemp.filePath(QStringLiteral("missing")) << ENOENT;
    QTest::newRow("working folder is a file")
        << fixture << FTemp.filePath(QStringLiteral("not-executable")) << ENOTDIR;
}

void TestCommandLine::startFailures() {
    QFETCH(QString, commandLine);
    QFETCH(QString, workingDirectory);
    QFETCH(int, errorCode);

    int calls = 0;
    std::optional<EOSError> error;
    try {
        TCommandLine::ExecuteEx(
            commandLine, workingDirectory, [&](const QString&) { ++calls; }, {}, [] { return false; });
    } catch (const EOSError& e) {
        error = e;
    }
    QVERIFY(error.has_value());
    QCOMPARE(error->ErrorCode(), errorCode);
    QCOMPARE(error->Message(), EOSError::FromCode(errorCode).Message());
    QVERIFY(error->Message().startsWith(QStringLiteral("System Error.  Code: %1.\n").arg(errorCode)));
    // No output may be reported for a program that never ran, and whatever process the attempt
    // made has to be reaped already.
    QCOMPARE(calls, 0);
    QVERIFY(NoChildrenLeft());
}

void TestCommandLine::workingDirectory() {
    // The path is compared in canonical form because the temporary folder may be reached through a
    // symbolic link, while a process sees its current folder with links resolved.
    const QString canonical = QDir(FTemp.path()).canonicalPath();
    QCOMPARE(Values(Run({"--report-cwd"}, {}, {}, FTemp.path()).Text(), QStringLiteral("cwd")),
             QStringList{canonical});
    QCOMPARE(Values(Run({"--report-cwd"}).Text(), QStringLiteral("cwd")), QStringList{QDir::currentPath()});
}

void TestCommandLine::environment_data() {
    QTest::addColumn<QStringList>("env");
    QTest::newRow("empty: ours inherited") << QStringList{};
    QTest::newRow("one variable") << QStringList{"QRX_ONLY=value with blanks"};
    QTest::newRow("with Path and blanks") << QStringList{"  Path=/x:/y ", "QRX_A=1", "PATHEXT=.X"};
}

void TestCommandLine::environment() {
    QFETCH(QStringList, env);
    // A mark in our own environment tells the two cases apart: it must reach the child when env is
    // empty and must be absent when env is given, since a given list replaces ours and is not
    // added to it.
    qputenv("QRX_TST_MARK", "mark value");
    const TResult result = Run({"--report-env"}, {}, env);
    qunsetenv("QRX_TST_MARK");

    QStringList childEnv;
    for (const QString& entry : Values(result.Text(), QStringLiteral("env")))
        childEnv.append(Unescape(entry));

    if (env.isEmpty()) {
        QVERIFY(childEnv.contains(QStringLiteral("QRX_TST_MARK=mark value")));
        QVERIFY(childEnv.contains(QStringLiteral("PATH=") + qEnvironmentVariable("PATH")));
    } else {
        // The expected list comes from GetEnvironment, so this shows that the child receives
        // exactly that list, order included; it does not test how the entries are put together.
        QCOMPARE(childEnv, GetEnvironment(env));
        QVERIFY(!childEnv.contains(QStringLiteral("QRX_TST_MARK=mark value")));
    }
}

void TestCommandLine::argumentsReachTheChild_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("plain") << FixturePath() << QStringList{"list", "-detailed", "-json"};
    // Values where quoting easily goes wrong: blanks, an empty argument, quotes, a backslash at
    // the end that would otherwise escape the closing quote, and a backslash right before a quote.
    QTest::newRow("awkward values") << FixturePath()
                                    << QStringList{"a b",         "",          "c\"d",
                                                   "e\\",         "f\\\"g",    "-x",
                                                   "é ü",         "tab\there", "\\\\server\\share\\",
                                                   "line\nbreak", "\"\""};
    QTest::newRow("program path with blanks")
        << FTemp.filePath(QStringLiteral("dir with blank/qrx fixture")) << QStringList{"info", "-json"};
}

void TestCommandLine::argumentsReachTheChild() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    // Script mode: the fixture takes its options from the environment and only echoes its argv.
    int32_t exitCode = -1;
    QString text;
    exitCode = TCommandLine::ExecuteEx(CommandLine(arguments, program), QString(),
                                       [&](const QString& chunk) { text += chunk; },
                                       {"QRX_FIXTURE_SCRIPT=--report-argv --exit 6"}, {});
    // Exit code 6 shows that the options came from the environment, so the arguments under test
    // were not taken as options.
    QCOMPARE(exitCode, 6);

    QStringList argv;
    for (const QString& value : Values(text, QStringLiteral("argv")))
        argv.append(Unescape(value));
    // argv[0] is the program path without its quotes, followed by the arguments in order, the
    // empty one included.
    QCOMPARE(argv, QStringList{program} + arguments);
}

void TestCommandLine::bareProgramNameIsSearchedOnPath() {
    const QByteArray oldPath = qgetenv("PATH");
    // The fixture's folder goes in front, so its copy is found before any other program of that
    // name. The old value is put back before the checks, as the change is process-wide.
    qputenv("PATH", QFile::encodeName(QFileInfo(FixturePath()).absolutePath()) + ":" + oldPath);
    QString text;
    const int32_t exitCode =
        TCommandLine::ExecuteEx(QStringLiteral("qrx_fixture --text found --exit 2"), QString(),
                                [&](const QString& chunk) { text += chunk; }, {}, {});
    qputenv("PATH", oldPath);
    QCOMPARE(exitCode, 2);
    QCOMPARE(text, QStringLiteral("found"));
}

// A program path with a folder in it is the caller's: it is looked up from our current folder,
// whichever folder the child works in.
void TestCommandLine::relativeProgramPath_data() {
    QTest::addColumn<QString>("program");          // relative to the caller's folder, FTemp
    QTest::addColumn<QString>("workingDirectory"); // relative to FTemp; empty for ours
    QTest::addColumn<int>("errorCode");            // 0 when the program runs

    QTest::newRow("folder/name, child elsewhere") << "dir with blank/qrx fixture" << "elsewhere" << 0;
    QTest::newRow("./folder/name, child elsewhere") << "./dir with blank/qrx fixture" << "elsewhere" << 0;
    QTest::newRow("../ path, child elsewhere")
        << "elsewhere/../dir with blank/qrx fixture" << "elsewhere" << 0;
    QTest::newRow("folder/name, child in our folder") << "dir with blank/qrx fixture" << "" << 0;
    // The file does exist as "elsewhere/bin/qrx fixture". ENOENT therefore shows that the program
    // is looked up from our folder and not, after the change of folder, from the child's.
    QTest::newRow("path only the child's folder has") << "bin/qrx fixture" << "elsewhere" << ENOENT;
}

void TestCommandLine::relativeProgramPath() {
    QFETCH(QString, program);
    QFETCH(QString, workingDirectory);
    QFETCH(int, errorCode);

    const QDir temp(FTemp.path());
    QVERIFY(temp.mkpath(QStringLiteral("elsewhere/bin")));
    const QString childCopy = temp.filePath(QStringLiteral("elsewhere/bin/qrx fixture"));
    // The rows share FTemp, and QFile::copy does not overwrite, so the copy is made for the first
    // row only.
    if (!QFile::exists(childCopy)) {
        QVERIFY(QFile::copy(FixturePath(), childCopy));
        QVERIFY(QFile(childCopy).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QString directory = workingDirectory.isEmpty() ? QString() : temp.filePath(workingDirectory);

    const QString previous = QDir::currentPath();
    // The current folder belongs to the whole process. The start error is caught below, so the old
    // folder is restored before any check can return early.
    QVERIFY(QDir::setCurrent(temp.path()));
    QString text;
    std::optional<EOSError> error;
    int32_t exitCode = -1;
    try {
        exitCode = TCommandLine::ExecuteEx(CommandLine({"--report-cwd", "--exit", "4"}, program), directory,
                                           [&](const QString& chunk) { text += chunk; }, {}, {});
    } catch (const EOSError& e) {
        error = e;
    }
    QVERIFY(QDir::setCurrent(previous));

    if (errorCode != 0) {
        QVERIFY(error.has_value());
        QCOMPARE(error->ErrorCode(), errorCode);
        QCOMPARE(text, QString());
        return;
    }
    QVERIFY2(!error.has_value(), error ? qPrintable(error->Message()) : "");
    QCOMPARE(exitCode, 4);
    // The child still works in the folder it was given.
    const QString expectedCwd = QDir(directory.isEmpty() ? temp.path() : directory).canonicalPath();
    QCOMPARE(Values(text, QStringLiteral("cwd")), QStringList{expectedCwd});
}

// Creates a QCoreApplication without any GUI, which FixturePath needs for applicationDirPath when
// QRX_BIN_DIR is not set.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
