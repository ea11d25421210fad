// Figures for the process layer, printed, not asserted: the cost of one run, output throughput,
// how long a cancel takes to end a silent child, the CPU an idle wait costs, and how long the call
// waits after the child's end while a grandchild holds the pipe.
// Run it once as it is and once with QRX_NO_PIDFD=1 for the timed-wait path.

#include "FixtureRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <csignal>
#include <sys/resource.h>

using namespace Kavrin::CommandLine;
using namespace FixtureRun;

namespace {

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct TStats {
    double Median = 0;
    double Max = 0;
};

TStats Stats(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

void RunCost() {
    const QString commandLine = CommandLine({"--exit", "0"});
    std::vector<double> ms;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer timer;
        timer.start();
        TCommandLine::ExecuteEx(commandLine, QString(), [](const QString&) {}, {}, {});
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const TStats s = Stats(ms);
    std::printf("run of a child that exits at once: median %.2f ms, max %.2f ms (200 runs)\n", s.Median,
                s.Max);
}

void Throughput() {
    const int lines = 100000;
    const int width = 99; // 100 bytes a line with its LF
    qint64 chars = 0;
    int chunks = 0;
    QElapsedTimer timer;
    timer.start();
    TCommandLine::ExecuteEx(CommandLine({"--lines", QString::number(lines), QString::number(width)}),
                            QString(),
                            [&](const QString& chunk) {
                                chars += chunk.size();
                                ++chunks;
                            },
                            {}, {});
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("output throughput: %.1f MB/s (%lld bytes, %d chunks, %.3f s)\n",
                double(lines) * (width + 1) / seconds / 1e6, static_cast<long long>(chars), chunks, seconds);
}

void CancelLatency(const char* label, const QStringList& options) {
    // The caller sets its flag 200 ms after the start; the figure is from then to the return, so it
    // holds the wait until the flag is next polled as well as the end of the child.
    const int cancelAtMs = 200;
    std::vector<double> ms;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer timer;
        timer.start();
        const TIsCanceledFunc isCanceled = [&] {
            return timer.elapsed() >= cancelAtMs;
        };
        TCommandLine::ExecuteEx(CommandLine(options), QString(), {}, {}, isCanceled);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6 - cancelAtMs);
    }
    const TStats s = Stats(ms);
    std::printf("cancel of a %s: from the request to the return median %.1f ms, max %.1f ms (10 runs)\n",
                label, s.Median, s.Max);
}

void IdleCpu(const char* label, const QStringList& options) {
    const double before = CpuSeconds();
    QElapsedTimer timer;
    timer.start();
    TCommandLine::ExecuteEx(
        CommandLine(options), QString(), [](const QString&) {}, {}, [] { return false; });
    std::printf("%s: %.3f s CPU over %.2f s\n", label, CpuSeconds() - before, double(timer.elapsed()) / 1000);
}

void WaitAfterChildEnd() {
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        QString text;
        QElapsedTimer timer;
        timer.start();
        TCommandLine::ExecuteEx(CommandLine({"--grandchild", "5000", "--exit", "0"}), QString(),
                                [&](const QString& chunk) { text += chunk; }, {}, {});
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        const QStringList pids = Values(text, QStringLiteral("grandchild"));
        if (!pids.isEmpty())
            ::kill(pid_t(pids.first().toInt()), SIGKILL);
    }
    const TStats s = Stats(ms);
    std::printf("child ends, grandchild holds the pipe: call returns after median %.1f ms, max %.1f ms\n",
                s.Median, s.Max);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("qrxprocess figures (%s)\n",
                qEnvironmentVariableIsSet("QRX_NO_PIDFD") ? "timed wait, QRX_NO_PIDFD" : "pidfd wait");
    RunCost();
    Throughput();
    CancelLatency("silent child", {"--hang"});
    CancelLatency("child ignoring SIGTERM", {"--ignore-term", "--hang"});
    IdleCpu("silent child, 1.5 s", {"--sleep", "1500"});
    IdleCpu("child with closed output, 1.5 s", {"--close-output", "--sleep", "1500"});
    WaitAfterChildEnd();
    return 0;
}
