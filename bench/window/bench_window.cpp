// The main window against the simulated setup tool with 100,000 products: filling and
// sorting the list, a column click and a search keystroke; then 1,000,000 output lines of 80
// characters handed over from a background thread, with the longest stall of the event loop
// and the peak memory. Prints figures; asserts nothing.
//   bench_window [products] [output lines]
#include "BenchSupport.h"

#include "Forms.Main.ProductModel.h"
#include "Forms.Main.h"

#include "Forms.Main.OutputView.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using BenchSupport::Now;
using Forms::Main::TMainForm;

namespace {

QString Tool() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("qrx"));
}

void Qrx(const QString& folder, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(Tool(), args);
    p.waitForFinished(120000);
}

// Lets pending layout and painting happen, as a user would see the result.
void Settle(QWidget* window) {
    QCoreApplication::processEvents();
    window->repaint();
    QCoreApplication::processEvents();
}

// Longest gap between ticks of a 10 ms timer while it runs.
class TStallMeter {
public:
    TStallMeter() {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const double now = Now();
            if (FLast > 0)
                FLongest = std::max(FLongest, now - FLast);
            FLast = now;
        });
        FTimer.start();
    }
    double LongestMs() const { return FLongest * 1000.0; }

private:
    QTimer FTimer;
    double FLast = 0;
    double FLongest = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int products = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 1000000;

    QTemporaryDir dir;
    Qrx(dir.path(), {QStringLiteral("config"), QStringLiteral("-print")});
    Qrx(dir.path(), {QStringLiteral("server-enable"), QStringLiteral("qrx"), QStringLiteral("False")});
    Qrx(dir.path(), {QStringLiteral("server-enable"), QStringLiteral("local"), QStringLiteral("False")});
    qputenv("QRX_SIM_PRODUCTS", QByteArray::number(products) + ":only");
    qputenv("QRX_SIM_INSTALLED", QByteArray::number(products / 10));
    qputenv("QRX_TOOL", Tool().toLocal8Bit());
    qputenv("QRX_WORKDIR", dir.path().toLocal8Bit());

    TMainForm form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        std::fprintf(stderr, "bench_window: the window was not exposed\n");
    const double refreshStart = Now();
    if (!QTest::qWaitFor([&] { return form.ProductModel().rowCount() > 0 && !form.GUI().IsRunning(); },
                         300000)) {
        std::fprintf(stderr, "bench_window: the product list did not fill\n");
        return 1;
    }
    const int rows = form.ProductModel().rowCount();
    std::printf("first refresh through the tool: %d rows in %.0f ms (tool, parse, merge and window)\n", rows,
                (Now() - refreshStart) * 1000.0);

    auto* list = form.findChild<QTreeView*>(QStringLiteral("lvProducts"));
    auto* search = form.findChild<QLineEdit*>(QStringLiteral("edSearch"));

    // Fill and sort, as a product-list update with new rows does (status column, the start's
    // order); the direction alternates so that each fill sorts in full.
    const GUI::Environment::TGUIProductList snapshot = form.GUI().Products();
    double best = 1e9;
    double worst = 0;
    for (int i = 0; i < 6; ++i) {
        form.ProductModel().SetSort(Forms::Main::ProductModel::colStatus, i % 2 == 0);
        const double t0 = Now();
        form.ProductsUpdatedEvent(snapshot);
        Settle(&form);
        best = std::min(best, Now() - t0);
        worst = std::max(worst, Now() - t0);
    }
    std::printf("fill and sort %d rows: best %.1f ms, worst %.1f ms of 6 (goal <= 150)\n", rows,
                best * 1000.0, worst * 1000.0);
    // The same rows again (a search text that lets every row through): their order is kept.
    best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double t0 = Now();
        form.ProductsUpdatedEvent(snapshot);
        Settle(&form);
        best = std::min(best, Now() - t0);
    }
    double modelOnly = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double t0 = Now();
        form.ProductModel().Fill(snapshot);
        modelOnly = std::min(modelOnly, Now() - t0);
    }
    Settle(&form);
    std::printf("refill with the rows already shown: %.1f ms end to end, %.1f ms in the model (best of 3)\n",
                best * 1000.0, modelOnly * 1000.0);

    // Column clicks on the header, each a re-sort of the row order.
    QHeaderView* header = list->header();
    auto click = [&](int column) {
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        const double t0 = Now();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        Settle(&form);
        return Now() - t0;
    };
    const int columns[] = {1, 0, 0, 2, 3, 4};
    double worstClick = 0;
    double sumClick = 0;
    for (int column : columns) {
        const double t = click(column);
        worstClick = std::max(worstClick, t);
        sumClick += t;
    }
    std::printf("column click: mean %.1f ms, worst %.1f ms over %d clicks (goal <= 150)\n",
                sumClick / std::size(columns) * 1000.0, worstClick * 1000.0, int(std::size(columns)));

    // Search keystrokes, end to end: the environment filters, the window refills and sorts.
    search->setFocus();
    const char keys[] = {'p', '0', '0', '1'};
    double worstKey = 0;
    for (char key : keys) {
        const double t0 = Now();
        QTest::keyClick(search, key);
        Settle(&form);
        const double t = Now() - t0;
        worstKey = std::max(worstKey, t);
        std::printf("  search '%s': %d rows in %.1f ms\n", qPrintable(search->text()),
                    form.ProductModel().rowCount(), t * 1000.0);
    }
    const double t0 = Now();
    search->clear();
    Settle(&form);
    std::printf("search keystroke: worst %.1f ms (goal <= 50); clearing back to %d rows: %.1f ms\n",
                worstKey * 1000.0, form.ProductModel().rowCount(), (Now() - t0) * 1000.0);

    // A flood of output from a background thread, as the environment raises it.
    const QString pattern = QStringLiteral("%1 ") + QString(73, u'x');
    const double rssBefore = BenchSupport::CurrentRss();
    TStallMeter meter;
    const double outStart = Now();
    std::atomic<bool> handedOver{false};
    std::thread raiser([&] {
        for (int i = 0; i < lines; ++i)
            form.CommandOutputEvent(pattern.arg(i, 6, 10, QLatin1Char('0')));
        handedOver = true;
    });
    while (!handedOver || form.PendingOutputLines() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    raiser.join();
    const double outSeconds = Now() - outStart;
    auto* memo = form.findChild<Forms::Main::OutputView::TOutputView*>(QStringLiteral("OutputMemo"));
    const double bytes = double(lines) * 81.0;
    std::printf(
        "output: %d lines of 80 characters in %.2f s = %.1f MB/s end to end (goal >= 15); %d lines shown\n",
        lines, outSeconds, bytes / outSeconds / 1e6, int(memo->LineCount()));
    std::printf("longest event-loop stall during the output: %.0f ms (goal <= 60)\n", meter.LongestMs());
    std::printf("memory: %.0f MB before the output, peak %.0f MB (goal <= 800)\n", rssBefore / 1e6,
                BenchSupport::PeakRss() / 1e6);
    return 0;
}
