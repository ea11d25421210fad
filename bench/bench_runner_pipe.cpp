// Throughput and memory of the runner base on a large output: N lines of 80 characters piped
// through TQrxRunner with a line callback, against the floor of reading the same pipe in
// 255-byte chunks. Prints figures; asserts nothing.
//
// Usage: bench_runner_pipe [MEGABYTES [ROUNDS]]   (default 100 MB, 2 rounds; a tenth is run too)

#include "BenchSupport.h"
#include "runners/UQrxRunner.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

using namespace BenchSupport;

namespace {

constexpr int LineWidth = 80; // plus LF: 81 bytes a line

// Makes the base's Run callable from outside, so that RunRunner can pass the fixture's raw
// arguments.
class TPipeRunner : public UQrxRunner::TQrxRunner {
public:
    using TQrxRunner::Run;
};

// Resolves the link to the running executable rather than using the current folder, so the
// benchmark can be started from anywhere.
QString FixturePath() {
    QString dir = qEnvironmentVariable("QRX_BIN_DIR");
    if (dir.isEmpty())
        dir = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    return QDir(dir).filePath(QStringLiteral("qrx_fixture"));
}

// RunProcessLayer fills only Seconds and Bytes; its Lines and RssAfter stay 0.
struct TRunnerResult {
    double Seconds = 0;
    size_t Bytes = 0;
    qsizetype Lines = 0;
    double RssAfter = 0;
};

TRunnerResult RunRunner(qint64 lines) {
    TRunnerResult result;
    TPipeRunner runner;
    runner.SetExeFileName(FixturePath());
    // The added 1 stands for the line feed that the line text lacks: 80 characters count as 81
    // bytes. size() counts UTF-16 units, so this equals the byte count only while the output is
    // ASCII.
    runner.SetOnOutputLine([&](const QString& line) { result.Bytes += size_t(line.size()) + 1; });
    const double start = Now();
    runner.Run(QStringLiteral("--lines %1 %2").arg(lines).arg(LineWidth));
    result.Seconds = Now() - start;
    result.Lines = runner.OutputCount();
    // Read while the runner is still alive, so the lines it keeps are part of the figure.
    result.RssAfter = CurrentRss();
    return result;
}

// The process layer alone, with a callback that only counts: what the runner builds on.
TRunnerResult RunProcessLayer(qint64 lines) {
    TRunnerResult result;
    // Both arg() calls apply to the literal alone, before the joining, so a percent sign in the
    // path is left untouched. The quotes keep a path with spaces in one piece.
    const QString commandLine =
        u'"' + FixturePath() + QStringLiteral("\" --lines %1 %2").arg(lines).arg(LineWidth);
    const double start = Now();
    Kavrin::CommandLine::TCommandLine::ExecuteEx(
        commandLine, QString(), [&](const QString& chunk) { result.Bytes += size_t(chunk.size()); },
        QStringList(), [] { return false; });
    result.Seconds = Now() - start;
    return result;
}

// Decimal megabytes, matching the 1e6 that turns the requested size into lines.
double Mb(double bytes) {
    return bytes / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 100.0;
    // Rounded down to whole lines: 100 MB gives 100,000,000 / 81 = 1,234,567 lines, and the small
    // run 123,456.
    const qint64 bigLines = qint64(megabytes * 1e6 / (LineWidth + 1));
    const qint64 smallLines = bigLines / 10;
    const QString fixture = FixturePath();
    if (!QFileInfo(fixture).isExecutable()) {
        std::fprintf(stderr, "fixture not found: %s\n", qPrintable(fixture));
        return 1;
    }
    // Must ask the fixture for the same output as the command lines in RunRunner and
    // RunProcessLayer, since the throughputs are compared directly.
    const auto floorArgs = [&](qint64 lines) {
        return QStringList{fixture, QStringLiteral("--lines"), QString::number(lines),
                           QString::number(LineWidth)};
    };

    std::printf("bench_runner_pipe: %lld lines of %d characters (%.1f MB), and a tenth of it\n",
                static_cast<long long>(bigLines), LineWidth, Mb(double(bigLines) * (LineWidth + 1)));

    // Floor and runner interleaved, best of Rounds each: the machine may be busy with other work.
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    TFloorResult floorSmall, floorBig;
    TRunnerResult runnerSmall, runnerBig, processBig;
    double rssBefore = 0;
    for (int round = 0; round < rounds; ++round) {
        const TFloorResult fs = FloorRead(floorArgs(smallLines), QString());
        const TRunnerResult rs = RunRunner(smallLines);
        const TFloorResult fb = FloorRead(floorArgs(bigLines), QString());
        const TRunnerResult pb = RunProcessLayer(bigLines);
        // Taken right before the runner's big run, so memory left over from the floor and the
        // process layer belongs to the baseline and not to the growth.
        rssBefore = CurrentRss();
        const TRunnerResult rb = RunRunner(bigLines);
        // The whole result is replaced, which keeps bytes, lines and seconds of one run together.
        // The test for round 0 is needed because the default of 0 seconds would otherwise win
        // every comparison.
        if (round == 0 || fs.Seconds < floorSmall.Seconds)
            floorSmall = fs;
        if (round == 0 || rs.Seconds < runnerSmall.Seconds)
            runnerSmall = rs;
        if (round == 0 || fb.Seconds < floorBig.Seconds)
            floorBig = fb;
        if (round == 0 || pb.Seconds < processBig.Seconds)
            processBig = pb;
        if (round == 0 || rb.Seconds < runnerBig.Seconds)
            runnerBig = rb;
    }
    const double peak = PeakRss();

    const double outputBytes = double(floorBig.Bytes);
    std::printf("floor  (poll + read 255 B)  %8.1f MB in %6.3f s  %8.1f MB/s   [small: %.3f s]\n",
                Mb(outputBytes), floorBig.Seconds, Mb(outputBytes) / floorBig.Seconds, floorSmall.Seconds);
    std::printf("process layer (chunks only) %8.1f MB in %6.3f s  %8.1f MB/s\n", Mb(double(processBig.Bytes)),
                processBig.Seconds, Mb(double(processBig.Bytes)) / processBig.Seconds);
    std::printf("runner (lines + callback)   %8.1f MB in %6.3f s  %8.1f MB/s   [small: %.3f s]\n",
                Mb(double(runnerBig.Bytes)), runnerBig.Seconds,
                Mb(double(runnerBig.Bytes)) / runnerBig.Seconds, runnerSmall.Seconds);
    // The two byte counts agree when the callback saw every line the floor read.
    std::printf("lines kept: %lld (expected %lld); bytes handed on %zu, floor bytes %zu\n",
                static_cast<long long>(runnerBig.Lines), static_cast<long long>(bigLines), runnerBig.Bytes,
                floorBig.Bytes);
    // Both sides move the same output, so the throughput ratio is the inverse ratio of the times:
    // a floor of 0.30 s and a runner of 0.40 s give 75 %.
    std::printf("runner / floor throughput:  %5.1f %%   (goal >= 60 %%)\n",
                100.0 * floorBig.Seconds / runnerBig.Seconds);
    // Shows whether the cost per line stays constant: 0.05 s for the small run and 0.55 s for the
    // big one print 11.00, where strictly linear growth gives about 10.
    std::printf("runner time 10x output:     %5.2f x  (goal <= 12 x)\n",
                runnerBig.Seconds / runnerSmall.Seconds);
    std::printf(
        "peak RSS %.1f MB = %.2f x output (goal <= 3 x); RSS before the big run %.1f MB, after it %.1f MB\n",
        Mb(peak), peak / outputBytes, Mb(rssBefore), Mb(runnerBig.RssAfter));
    // With a peak of 260 MB, 60 MB before the run and 100 MB of output this prints 2.00.
    std::printf("  growth over the run alone: %.2f x output\n", (peak - rssBefore) / outputBytes);
    return 0;
}
