// The environment at 100,000 local and 100,000 remote products from the simulated tool:
// - a full product refresh (both list commands, merge, filters, OnProductsUpdated) against the
//   floor of the same two documents (read through the process layer, bare simdjson DOM parse);
// - one search keystroke over all rows, substring and wildcard;
// - the memory the rows take (resident set after the refresh against an empty environment).
// Prints figures; asserts nothing.
//
// Usage: bench_environment [PRODUCTS [ROUNDS]]   (default 100000 products, best of 3 rounds)

#include "BenchFloor.h"
#include "BenchSupport.h"
#include "environment/GUI.Environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <simdjson.h>

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

using namespace BenchSupport;
using namespace GUI::Environment;

namespace {

// Waits for the end of background runs.
class TFinishWaiter {
public:
    void Connect(TGUIEnvironment& env) {
        env.SetOnRunFinish([this] {
            std::lock_guard g(FLock);
            ++FFinished;
            FCond.notify_all();
        });
        env.SetOnProductsUpdated([this](const TGUIProductList& list) {
            std::lock_guard g(FLock);
            FRows = list.Count();
        });
        env.SetOnLogItemGenerated(
            [](const TGUILogItemPtr& item) { std::fprintf(stderr, "log: %s\n", qPrintable(item->Text())); });
    }
    int Finished() {
        std::lock_guard g(FLock);
        return FFinished;
    }
    void WaitFor(int finished) {
        std::unique_lock lock(FLock);
        FCond.wait(lock, [&] { return FFinished >= finished; });
    }
    int Rows() {
        std::lock_guard g(FLock);
        return FRows;
    }

private:
    std::mutex FLock;
    std::condition_variable FCond;
    int FFinished = 0;
    int FRows = 0;
};

double FloorOf(const QStringList& args, const QString& dir, size_t& bytes) {
    const TProcessFloor floor = ProcessFloor(args, dir);
    bytes = floor.Bytes;
    return floor.Seconds;
}

// Mean time of one SetSearchFilter, alternating two texts so that every call rebuilds.
double SearchSeconds(TGUIEnvironment& env, const QString& a, const QString& b, int rounds, int& rowsA) {
    env.SetSearchFilter(b);
    const double start = Now();
    for (int i = 0; i < rounds; ++i) {
        env.SetSearchFilter(a);
        env.SetSearchFilter(b);
    }
    const double seconds = (Now() - start) / (2.0 * rounds);
    env.SetSearchFilter(a);
    rowsA = env.Products().Count();
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int products = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const QString tool = ToolPath();
    if (!QFileInfo(tool).isExecutable()) {
        std::fprintf(stderr, "simulated tool not found: %s\n", qPrintable(tool));
        return 1;
    }
    QTemporaryDir dir;
    qputenv("QRX_SIM_SPEED", "0");
    qputenv("QRX_SIM_INSTALLED", QByteArray::number(products));
    qputenv("QRX_SIM_PRODUCTS", QByteArray::number(products) + ":only");
    std::printf("bench_environment: %d local and %d remote products, best of %d rounds\n", products, products,
                rounds);

    const double rssBefore = CurrentRss();
    auto env = std::make_unique<TGUIEnvironment>();
    env->SetToolPath(tool);
    env->SetWorkingDir(dir.path());
    TFinishWaiter waiter;
    waiter.Connect(*env);
    env->ExecuteConfigure(true);
    // One remote server, so the remote list holds each synthetic product once.
    env->EnableServerConfigItem(QStringLiteral("qrx"), false);
    malloc_trim(0);
    const double rssEmpty = CurrentRss();

    // Floor: both documents read through the process layer and parsed.
    double floorBest = 0;
    size_t localBytes = 0;
    size_t remoteBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        const double seconds =
            FloorOf({tool, QStringLiteral("list"), QStringLiteral("-detailed"), QStringLiteral("-json")},
                    dir.path(), localBytes) +
            FloorOf({tool, QStringLiteral("list-remote"), QStringLiteral("-json")}, dir.path(), remoteBytes);
        floorBest = round == 0 ? seconds : std::min(floorBest, seconds);
    }

    // The refresh, as a filter change runs it: on its own thread, ended by OnRunFinish.
    double refreshBest = 0;
    for (int round = 0; round < rounds; ++round) {
        const int finished = waiter.Finished();
        const double start = Now();
        env->ChangeProductFilter(TProductFilter::All);
        waiter.WaitFor(finished + 1);
        const double seconds = Now() - start;
        refreshBest = round == 0 ? seconds : std::min(refreshBest, seconds);
    }
    const int rows = waiter.Rows();
    std::printf("full refresh: %d rows from %.1f MB local + %.1f MB remote JSON\n", rows,
                double(localBytes) / 1e6, double(remoteBytes) / 1e6);
    std::printf("  floor   %6.3f s  (%s)\n", floorBest, FloorDescription());
    std::printf("  refresh %6.3f s  = %.2f x floor (goal <= 2.5 x)\n", refreshBest, refreshBest / floorBest);

    env->WaitForFreedMemory();
    const double rssRows = CurrentRss();
    malloc_trim(0);
    const double rssRowsTrimmed = CurrentRss();

    int matched = 0;
    const int searchRounds = 10;
    double s = SearchSeconds(*env, QStringLiteral("p00012"), QStringLiteral("p00013"), searchRounds, matched);
    std::printf("search keystroke over %d rows (goal <= 20 ms):\n", rows);
    std::printf("  substring \"p00012\"          %6.2f ms  (%d rows)\n", s * 1e3, matched);
    s = SearchSeconds(*env, QStringLiteral("zzz-none"), QStringLiteral("zzz-nonf"), searchRounds, matched);
    std::printf("  substring, no match         %6.2f ms  (%d rows)\n", s * 1e3, matched);
    s = SearchSeconds(*env, QStringLiteral("sim-*.p0001*"), QStringLiteral("sim-*.p0002*"), searchRounds,
                      matched);
    std::printf("  wildcard \"sim-*.p0001*\"     %6.2f ms  (%d rows)\n", s * 1e3, matched);
    s = SearchSeconds(*env, QStringLiteral("*[0-4]?7"), QStringLiteral("*[5-9]?7"), searchRounds, matched);
    std::printf("  wildcard \"*[0-4]?7\"         %6.2f ms  (%d rows)\n", s * 1e3, matched);
    s = SearchSeconds(*env, QString(), QStringLiteral(" "), searchRounds, matched);
    std::printf("  empty text (every row)      %6.2f ms  (%d rows)\n", s * 1e3, matched);

    std::printf("memory for %d rows (goal <= 150 MB more than an empty environment):\n", rows);
    std::printf("  empty environment RSS %7.1f MB (process start %.1f MB)\n", rssEmpty / 1e6,
                rssBefore / 1e6);
    std::printf("  after the refresh     %7.1f MB  (+%.1f MB)\n", rssRows / 1e6, (rssRows - rssEmpty) / 1e6);
    std::printf("  after malloc_trim     %7.1f MB  (+%.1f MB)\n", rssRowsTrimmed / 1e6,
                (rssRowsTrimmed - rssEmpty) / 1e6);
    std::printf("peak RSS of the whole benchmark: %.1f MB\n", PeakRss() / 1e6);
    env.reset();
    return 0;
}
