// The window thread while it waits for a tool that takes 2 s per command: for each operation
// that waits on the window thread, the longest stall of the event loop during a whole command,
// and the time from Cancel to the operation's return, for a tool that ends on SIGTERM and one
// that ignores it. Prints figures; asserts nothing.
//   bench_localwait [repetitions]
#include "BenchSupport.h"
#include "StallMeter.h"

#include "forms/Forms.LocalWait.h"
#include "forms/Forms.Main.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using BenchSupport::Now;
using BenchSupport::TStallMeter;
using Forms::Main::TMainForm;

namespace {

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct TOperation {
    const char* Name;
    std::function<void(TMainForm&)> Run;
};

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    // The test fixture stands in for the tool: every command sleeps 2 s, then prints nothing.
    const QString fixture = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("qrx_fixture"));
    QTemporaryDir dir;
    qputenv("QRX_TOOL", fixture.toLocal8Bit());
    qputenv("QRX_WORKDIR", dir.path().toLocal8Bit());
    qputenv("QRX_FIXTURE_SCRIPT", "--text {}");
    // The information answers at once, with an initialised folder, so the product refresh runs
    // its list commands.
    qputenv("QRX_FIXTURE_SCRIPT_info", "--text '{\"folder initialized\":true}'");
    TMainForm form;
    form.GUI().SetOnRequestCredentials([](QString&, QString&, bool& Confirm, bool, bool&) { Confirm = false; });

    const TOperation operations[] = {
        {"server list (settings read)",
         [](TMainForm& f) {
             GUI::Environment::TServerConfigItems items;
             f.GUI().GetServerConfigItems(items);
         }},
        {"server list refresh (start-up)", [](TMainForm& f) { f.GUI().RefreshServers(); }},
        {"server choice (product refresh)",
         [](TMainForm& f) {
             static int n = 0;
             f.GUI().SetServer(QStringLiteral("server%1").arg(++n));
         }},
        {"configure", [](TMainForm& f) { f.GUI().ExecuteConfigure(false); }},
        {"credentials", [](TMainForm& f) { f.GUI().ExecuteRequestCredentials(); }},
        {"config read",
         [](TMainForm& f) {
             QStringList values;
             f.GUI().ConfigRead(QStringLiteral("ides"), values);
         }},
        {"config write", [](TMainForm& f) { f.GUI().ConfigWrite(QStringLiteral("ides"), {QStringLiteral("x")}); }},
        {"server enable", [](TMainForm& f) { f.GUI().EnableServerConfigItem(QStringLiteral("qrx"), true); }},
    };

    std::printf("tool: %s, 2000 ms per command; %d repetitions; goals: stall <= 50 ms, cancel median "
                "<= 300 ms (honours SIGTERM), <= 800 ms (ignores it)\n",
                qPrintable(fixture), repetitions);
    std::printf("%-34s %10s %13s %22s %22s\n", "operation", "stall max", "stall median", "cancel->end median ms",
                "ignoring TERM median ms");
    for (const TOperation& op : operations) {
        // A whole command: the longest stall while the window thread waits 2 s.
        qputenv("QRX_FIXTURE_SCRIPT", "--sleep 2000");
        // Longest stall of each run; a loaded machine adds its own stalls, so the median too.
        std::vector<double> stalls;
        {
            TStallMeter meter(5);
            op.Run(form);
            stalls.push_back(meter.LongestMs());
        }
        std::vector<double> cancelTimes[2];
        for (int ignoring = 0; ignoring < 2; ++ignoring) {
            qputenv("QRX_FIXTURE_SCRIPT", ignoring ? "--ignore-term --sleep 2000" : "--sleep 2000");
            for (int i = 0; i < repetitions; ++i) {
                TStallMeter meter(5);
                double cancelAt = 0;
                // Cancel half a second into the command, as the user's Esc does; the moment moves
                // from run to run, so the figures do not ride on one phase of the tool's polling.
                QTimer::singleShot(500 + 37 * i, [&] {
                    cancelAt = Now();
                    form.LocalWait().Cancel();
                });
                op.Run(form);
                const double end = Now();
                stalls.push_back(meter.LongestMs());
                if (cancelAt > 0)
                    cancelTimes[ignoring].push_back((end - cancelAt) * 1000.0);
            }
        }
        std::printf("%-34s %10.1f %13.1f %22.1f %22.1f\n", op.Name,
                    *std::max_element(stalls.begin(), stalls.end()), Median(stalls), Median(cancelTimes[0]),
                    Median(cancelTimes[1]));
    }
    return 0;
}
