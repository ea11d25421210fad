#pragma once

#include <QByteArray>
#include <QString>

// Everything the tool prints goes through one TOutput. Text is collected in a buffer
// and written in large blocks; paced commands flush after each progress step. The
// output faults (garbage, invalid UTF-8, slow lines, crash or hang half-way) are
// applied here so that every command gets them the same way.
namespace QrxSim::Output {

struct TOutputFaults {
    bool Garbage = false;
    bool Empty = false;
    bool InvalidUtf8 = false;
    bool CrashHalf = false;
    bool Hang = false;
    int SlowMs = 0;
};

class TOutput {
public:
    explicit TOutput(const TOutputFaults& faults);
    TOutput(const TOutput&) = delete;
    TOutput& operator=(const TOutput&) = delete;

    // Alert lines go out ahead of the body and are never altered by faults.
    void Alert(const QString& lines);
    void Line(QStringView text = {});
    void Bytes(const QByteArray& bytes);
    // The buffer of the body, for writers that fill it directly.
    QByteArray& Buffer() { return FBuffer; }

    // Writes what is buffered so far.
    void Flush();
    // Flushes, then waits; used between progress steps.
    void Step(int delayMs);
    // Called by step-wise commands half-way through: crashes or hangs when asked to.
    void HalfWay();
    // End of a command: applies the half-way faults to one-shot outputs, then flushes.
    void Finish();

    // Writes an error line to standard error after flushing standard output.
    static void Error(const QString& message);

private:
    void WriteOut(const QByteArray& bytes);
    [[noreturn]] void Crash();
    [[noreturn]] void HangForever();

    TOutputFaults FFaults;
    QByteArray FAlerts;
    QByteArray FBuffer;
    bool FInjectedUtf8 = false;
    bool FHalfWayDone = false;
};

// Sleeps the calling thread.
void Sleep(int ms);

} // namespace QrxSim::Output
