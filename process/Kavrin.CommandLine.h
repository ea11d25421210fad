#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>

namespace Kavrin::CommandLine {

// Receives output text: chunks of at most 255 bytes' worth of text here, whole lines in the runners.
using TStringProc = std::function<void(const QString&)>;
// Polled while the child runs; true stops the child.
using TIsCanceledFunc = std::function<bool()>;

// Runs one command line as a hidden child process: standard output and standard error arrive
// merged, in chunks, on the calling thread, which is blocked until the child has ended.
class TCommandLine {
public:
    TCommandLine() = delete;

    // These three raise Exception "Could not execute command line. Exit code: N" for a non-zero code.
    static void Execute(const QString& commandLine);
    static void Execute(const QString& commandLine, const QString& workingDirectory);
    static void Execute(const QString& commandLine, const QString& workingDirectory,
                        const TStringProc& outputCallback, const QStringList& env);

    // Returns the child's exit code, whatever it is. Raises EOSError when the child cannot be
    // started (the callback is then never called).
    static int32_t ExecuteEx(const QString& commandLine, const QString& workingDirectory,
                             const TStringProc& outputCallback, const QStringList& env,
                             const TIsCanceledFunc& isCanceledFunc);
};

// Splits a command line into arguments by the Microsoft C runtime rules (quotes, "" inside
// quotes, runs of backslashes before a quote). The first argument is the program.
QStringList SplitCommandLine(QStringView commandLine);

// Quotes one argument so that SplitCommandLine gives it back unchanged. An empty value gives "";
// a value without blank, tab, newline or double quote is returned unchanged.
QString QuoteArgument(const QString& value);

// The environment a child gets for a non-empty Env, entry by entry in the order it is handed over:
// Env trimmed, the fixed system variables the caller left out added from our own environment,
// sorted without regard to case, empty entries dropped, and every entry beginning with PATH dropped
// unless the caller gave PATH itself.
QStringList GetEnvironment(const QStringList& env);

// "Could not execute command line. Exit code: N", N as a signed 32-bit number.
QString ExitCodeMessage(int32_t exitCode);

} // namespace Kavrin::CommandLine
