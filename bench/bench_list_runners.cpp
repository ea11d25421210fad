// The two product-list runners against the simulated tool with 100,000 products, beside the floor:
// the same document pulled through a pipe in 255-byte chunks plus a bare simdjson parse of it.
// Prints figures; asserts nothing.
//
// Usage: bench_list_runners [PRODUCTS [ROUNDS]]   (default 100000 products, best of 3 rounds)

#include "BenchSupport.h"
#include "runners/UQrxRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace BenchSupport;

namespace {

// The figures of one round, or the best over the rounds. In the best, the floor fields and the
// runner fields may come from different rounds.
struct TFigures {
    double ReadSeconds = 0;
    double ParseSeconds = 0;
    size_t Bytes = 0;
    double RunnerSeconds = 0;
    int Products = 0;
};

// Each round times the floor first and the runner second, so a passing load on the machine tends
// to touch both. floorArgs must name the same command that runRunner executes, otherwise the
// printed ratio compares two different documents.
void Measure(const char* title, const QStringList& floorArgs, const std::function<int()>& runRunner,
             int rounds, const QString& workDir) {
    TFigures best;
    for (int round = 0; round < rounds; ++round) {
        TFigures f;
        std::string text;
        const TFloorResult read = FloorRead(floorArgs, workDir, &text);
        f.ReadSeconds = read.Seconds;
        f.Bytes = read.Bytes;
        {
            // The copy into the padded buffer and the parser's own allocations count as parse
            // time; simdjson needs readable bytes behind the end of the text, which a plain string
            // does not promise.
            const double start = Now();
            simdjson::padded_string padded(text);
            simdjson::dom::parser parser;
            simdjson::dom::element root;
            const bool ok = parser.parse(padded).get(root) == simdjson::SUCCESS && root.is_object();
            f.ParseSeconds = Now() - start;
            if (!ok)
                std::printf("  (floor: the document did not parse)\n");
        }
        {
            const double start = Now();
            // The callback builds, runs and destroys its runner, so set-up and the freeing of the
            // product list are part of the runner's time.
            f.Products = runRunner();
            f.RunnerSeconds = Now() - start;
        }
        // Read and parse are judged by their sum and kept as a pair. With rounds of 0.30 + 0.20 s
        // and 0.25 + 0.28 s the first stays, 0.50 against 0.53, although its read was slower.
        // Round 0 is taken unconditionally because the zeros in best could never be beaten.
        if (round == 0 || f.ReadSeconds + f.ParseSeconds < best.ReadSeconds + best.ParseSeconds) {
            best.ReadSeconds = f.ReadSeconds;
            best.ParseSeconds = f.ParseSeconds;
            best.Bytes = f.Bytes;
        }
        if (round == 0 || f.RunnerSeconds < best.RunnerSeconds) {
            best.RunnerSeconds = f.RunnerSeconds;
            best.Products = f.Products;
        }
    }
    const double floorSeconds = best.ReadSeconds + best.ParseSeconds;
    std::printf("%s: %.1f MB document, %d products\n", title, double(best.Bytes) / 1e6, best.Products);
    std::printf("  floor  %6.3f s  (pipe read %.3f s + simdjson parse %.3f s)\n", floorSeconds,
                best.ReadSeconds, best.ParseSeconds);
    // A floor of 0.50 s and a runner of 0.90 s print as 1.80 x.
    std::printf("  runner %6.3f s  = %.2f x floor (goal <= 2 x)\n", best.RunnerSeconds,
                best.RunnerSeconds / floorSeconds);
}

} // namespace

int main(int argc, char** argv) {
    const int products = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const QString tool = ToolPath();
    if (!QFileInfo(tool).isExecutable()) {
        std::fprintf(stderr, "simulated tool not found: %s\n", qPrintable(tool));
        return 1;
    }
    // Has to outlive both measurements: the configure run, the floor's child and the runners all
    // work in this folder, and it is deleted at the end of main.
    QTemporaryDir dir;
    {
        UQrxRunner::TQrxConfigureRunner configure;
        configure.SetExeFileName(tool);
        configure.SetWorkingDir(dir.path());
        configure.RunConfigure(true);
    }
    // Set before the first measurement because FloorRead passes this process's environment on to
    // the child it spawns.
    qputenv("QRX_SIM_INSTALLED", QByteArray::number(products));
    // Added to every remote server; the list asks for one of them.
    qputenv("QRX_SIM_PRODUCTS", QByteArray::number(products) + ":only");
    std::printf("bench_list_runners: %d products, best of %d rounds\n", products, rounds);

    Measure(
        "list -detailed -json (TQrxListRunner)", {tool, QStringLiteral("list"), "-detailed", "-json"},
        [&] {
            // A new runner each round, so no product list from an earlier round is reused or
            // counted.
            UQrxRunner::TQrxListRunner runner;
            runner.SetExeFileName(tool);
            runner.SetWorkingDir(dir.path());
            runner.RunList();
            return runner.Products().Count();
        },
        rounds, dir.path());
    Measure(
        "list-remote -json -server:community (TQrxListRemoteRunner)",
        {tool, QStringLiteral("list-remote"), "-json", "-server:community"},
        [&] {
            UQrxRunner::TQrxListRemoteRunner runner;
            runner.SetExeFileName(tool);
            runner.SetWorkingDir(dir.path());
            runner.SetServer(QStringLiteral("community"));
            runner.RunListRemote();
            return runner.Products().Count();
        },
        rounds, dir.path());
    // A high-water mark that never falls: it covers both lists and also the document text the
    // floor keeps.
    std::printf("peak RSS of the whole benchmark: %.1f MB\n", PeakRss() / 1e6);
    return 0;
}
