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

} // namespace Kavrin::CommandLine
