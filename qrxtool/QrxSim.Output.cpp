#include "QrxSim.Output.h"

#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

namespace QrxSim::Output {

void Sleep(int ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {

// Bytes that look like output but match nothing a reader expects: brackets,
// percent signs and colons in the wrong places, no line that parses as JSON.
QByteArray Scramble(const QByteArray& in) {
    static const char alphabet[] = "%]:[{x7 q#\"?;";
    QByteArray out;
    out.reserve(in.size());
    quint32 seed = 2166136261u;
    for (const char c : in) {
        if (c == '\n') {
            out.append('\n');
            continue;
        }
        seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
        out.append(alphabet[seed % (sizeof(alphabet) - 1)]);
    }
    if (out.isEmpty())
        out = "}}garbage{{\n";
    return out;
}

// Puts bytes that are not UTF-8 into the first string value, or after the first
// bracketed prefix of a text line.
void InjectInvalidUtf8(QByteArray& buf) {
    static const QByteArray bad("\xC3\x28\xFF\xFE bad bytes ");
    qsizetype at = buf.indexOf("\": \"");
    if (at >= 0) {
        at += 4;
    } else {
        at = buf.indexOf("] ");
        at = at >= 0 ? at + 2 : 0;
    }
    buf.insert(at, bad);
}

// What reaches the console: UTF-8 on POSIX systems; on Windows the OEM code page, as console
// programs there write (and as the front end reads it).
QByteArray ConsoleBytes(const QByteArray& utf8) {
#ifdef _WIN32
    const std::wstring wide = QString::fromUtf8(utf8).toStdWString();
    if (wide.empty())
        return {};
    const int size = WideCharToMultiByte(CP_OEMCP, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    QByteArray oem(size, '\0');
    WideCharToMultiByte(CP_OEMCP, 0, wide.data(), int(wide.size()), oem.data(), size, nullptr, nullptr);
    return oem;
#else
    return utf8;
#endif
}

#ifdef _WIN32
LONG WINAPI EndWithTheExceptionCode(EXCEPTION_POINTERS*) {
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

} // namespace

TOutput::TOutput(const TOutputFaults& faults)
    : FFaults(faults) {}

void TOutput::Alert(const QString& lines) {
    FAlerts.append(lines.toUtf8());
    if (!FAlerts.endsWith('\n'))
        FAlerts.append('\n');
}

void TOutput::Line(QStringView text) {
    FBuffer.append(text.toUtf8());
    FBuffer.append('\n');
}

void TOutput::Bytes(const QByteArray& bytes) {
    FBuffer.append(bytes);
}

void TOutput::WriteOut(const QByteArray& text) {
    if (text.isEmpty())
        return;
    const QByteArray bytes = ConsoleBytes(text);
    if (FFaults.SlowMs <= 0) {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        std::fflush(stdout);
        return;
    }
    qsizetype from = 0;
    while (from < bytes.size()) {
        qsizetype nl = bytes.indexOf('\n', from);
        const qsizetype end = nl < 0 ? bytes.size() : nl + 1;
        std::fwrite(bytes.constData() + from, 1, static_cast<size_t>(end - from), stdout);
        std::fflush(stdout);
        from = end;
        Sleep(FFaults.SlowMs);
    }
}

void TOutput::Flush() {
    if (!FAlerts.isEmpty()) {
        WriteOut(FAlerts);
        FAlerts.clear();
    }
    if (FBuffer.isEmpty())
        return;
    QByteArray body;
    body.swap(FBuffer);
    if (FFaults.Empty)
        return;
    if (FFaults.InvalidUtf8 && !FInjectedUtf8) {
        InjectInvalidUtf8(body);
        FInjectedUtf8 = true;
    }
    if (FFaults.Garbage)
        body = Scramble(body);
    WriteOut(body);
}

void TOutput::Step(int delayMs) {
    Flush();
    Sleep(delayMs);
}

void TOutput::HalfWay() {
    FHalfWayDone = true;
    if (FFaults.CrashHalf)
        Crash();
    if (FFaults.Hang)
        HangForever();
}

void TOutput::Finish() {
    if (!FHalfWayDone && (FFaults.CrashHalf || FFaults.Hang)) {
        // One-shot output: print the first half of it, then fail.
        FBuffer.truncate(FBuffer.size() / 2);
        HalfWay();
    }
    Flush();
}

void TOutput::Crash() {
    Flush();
    std::fflush(stderr);
    // Back to the default action first, so that a sanitizer's handler does not turn the
    // crash into an ordinary exit.
#ifdef _WIN32
    // An access violation ends the process with its code, without a debugger asked to attach.
    SetUnhandledExceptionFilter(EndWithTheExceptionCode);
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    _exit(139);
#else
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    std::raise(SIGSEGV);
    _exit(139);
#endif
}

void TOutput::HangForever() {
    Flush();
    for (;;)
        Sleep(1000);
}

void TOutput::Error(const QString& message) {
    std::fflush(stdout);
    const QByteArray bytes = ConsoleBytes(message.toUtf8() + '\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace QrxSim::Output
