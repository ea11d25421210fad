// The main window against the simulated setup tool with 100,000 products: the start (first
// painted window, full list against the refresh floor), filling and sorting the list, column
// clicks and search keystrokes end to end against the environment's own filtering; then
// 1,000,000 output lines of 80 characters handed over from a background thread, with the
// longest stall of the event loop and the peak memory. Prints the worst of several
// repetitions; asserts nothing.
//   bench_window [products] [output lines] [repetitions]
#include "BenchFloor.h"
#include "BenchSupport.h"
#include "StallMeter.h"

#include "forms/Forms.Main.ProductListView.h"
#include "forms/Forms.Main.ProductModel.h"
#include "forms/Forms.Main.h"

#include "forms/Forms.Main.OutputView.h"
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>


#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <memory>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <time.h>

using BenchSupport::Now;
using BenchSupport::TStallMeter;

namespace {

// The machine's load (runnable processes, one-minute average): figures taken on a busy machine
// say little about a quiet one.
QString LoadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readLine()).section(u' ', 0, 0);
}

// Processor time of the calling thread: the work itself, also on a busy machine.
double CpuNow() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

} // namespace
using Forms::Main::TMainForm;
using GUI::Environment::TGUIProductList;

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

// Lets pending layout and painting happen, as a user would see the result: what the window
// marked to be drawn again is drawn (after a keystroke: the list, its scroll bar, the edit).
void Settle(QWidget*) {
    // The second pass draws what the first one's layout marked.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The same with the whole window drawn again, as earlier figures were taken: it adds the
// drawing of everything a keystroke does not touch (frames, buttons, the progress bar).
void RepaintAll(QWidget* window) {
    QCoreApplication::processEvents();
    window->repaint();
    QCoreApplication::processEvents();
}

// The refresh floor: one document read through the process layer and parsed.
double FloorOf(const QStringList& args, const QString& dir) {
    return BenchSupport::ProcessFloor(args, dir).Seconds;
}

// Time of the first paint event the window gets.
class TFirstPaint : public QObject {
public:
    double At = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && At == 0)
            At = Now();
        return false;
    }
};

// Waits as the window's own event loop does: woken by each event that arrives. A poll that
// sleeps between looks (as QTest::qWaitFor does, 10 ms at a time) adds up to its sleep to a
// figure, and meanwhile keeps the background threads' hand-offs to the window thread waiting.
bool WaitUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    // Wakes the wait now and then even if nothing else happens.
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool WaitForFullList(TMainForm& form, int rows) {
    return WaitUntil([&] { return form.ProductModel().rowCount() >= rows && !form.GUI().IsRunning(); }, 300000);
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int products = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 1000000;
    const int repetitions = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);

    QTemporaryDir dir;
    Qrx(dir.path(), {QStringLiteral("config"), QStringLiteral("-print")});
    Qrx(dir.path(), {QStringLiteral("server-enable"), QStringLiteral("qrx"), QStringLiteral("False")});
    Qrx(dir.path(), {QStringLiteral("server-enable"), QStringLiteral("local"), QStringLiteral("False")});
    qputenv("QRX_SIM_PRODUCTS", QByteArray::number(products) + ":only");
    qputenv("QRX_SIM_INSTALLED", QByteArray::number(products / 10));
    Forms::Options::TProgramOptions options;
    options.ToolPath = Tool();
    options.WorkingDir = dir.path();
    std::printf("bench_window: %d products, worst of %d repetitions unless said otherwise; load average %s\n",
                products, repetitions, qPrintable(LoadAverage()));

    // The refresh floor: both documents read and parsed, best of the repetitions.
    double floor = 0;
    for (int i = 0; i < repetitions; ++i) {
        const double seconds =
            FloorOf({Tool(), QStringLiteral("list"), QStringLiteral("-detailed"), QStringLiteral("-json")},
                    dir.path()) +
            FloorOf({Tool(), QStringLiteral("list-remote"), QStringLiteral("-json")}, dir.path());
        floor = i == 0 ? seconds : std::min(floor, seconds);
    }

    // The start: window created and shown, first paint, then the full list from the background
    // refresh. Times from the creation of the window (the application object exists already).
    std::unique_ptr<TMainForm> form;
    double worstCreated = 0;
    double worstPainted = 0;
    double worstFull = 0;
    double worstFill = 0;
    for (int i = 0; i < repetitions; ++i) {
        form.reset();
#if defined(__GLIBC__)
        // The program starts with a fresh heap: the last window's freed rows would otherwise
        // wait in glibc's bins, and sorting them out would fall on this start's first large
        // allocations.
        malloc_trim(0);
#endif
        TFirstPaint paint;
        const double t0 = Now();
        form = std::make_unique<TMainForm>(options);
        const double created = Now() - t0;
        form->installEventFilter(&paint);
        // The window's own part of the full list: the fill of the first list.
        double fillStart = 0;
        double fillSeconds = 0;
        const auto fillBegins = QObject::connect(&form->ProductModel(), &QAbstractItemModel::modelAboutToBeReset,
                                                 form.get(), [&] { fillStart = Now(); });
        const auto fillEnds = QObject::connect(&form->ProductModel(), &QAbstractItemModel::modelReset, form.get(),
                                               [&] { fillSeconds = std::max(fillSeconds, Now() - fillStart); });
        form->show();
        if (!WaitUntil([&] { return paint.At > 0; }, 60000))
            std::fprintf(stderr, "bench_window: the window was not painted\n");
        if (!WaitForFullList(*form, products)) {
            std::fprintf(stderr, "bench_window: the product list did not fill\n");
            return 1;
        }
        const double full = Now() - t0;
        QObject::disconnect(fillBegins);
        QObject::disconnect(fillEnds);
        form->removeEventFilter(&paint);
        worstFill = std::max(worstFill, fillSeconds);
        worstCreated = std::max(worstCreated, created);
        worstPainted = std::max(worstPainted, paint.At - t0);
        worstFull = std::max(worstFull, full);
    }
    TMainForm& main = *form;
    const int rows = main.ProductModel().rowCount();
    std::printf("start: window created in %.0f ms, first painted after %.0f ms (goal <= 250)\n",
                worstCreated * 1000.0, worstPainted * 1000.0);
    std::printf("start: full list of %d rows after %.0f ms; refresh floor %.0f ms (best); %.2f x floor "
                "(goal <= 1.2)\n",
                rows, worstFull * 1000.0, floor * 1000.0, worstFull / floor);
    std::printf("start: of which the window's fill of the list: %.0f ms\n", worstFill * 1000.0);
    std::printf("start: refresh floor = %s\n", BenchSupport::FloorDescription());

    auto* list = main.findChild<Forms::Main::ProductListView::TProductListView*>(QStringLiteral("lvProducts"));
    auto* search = main.findChild<QLineEdit*>(QStringLiteral("edSearch"));

    // Fill and sort, as a product-list update with new rows does (status column, the start's
    // order); the direction alternates.
    const TGUIProductList snapshot = main.GUI().Products();
    double best = 1e9;
    double worst = 0;
    for (int i = 0; i < 6; ++i) {
        main.ProductModel().SetSort(Forms::Main::ProductModel::colStatus, i % 2 == 0);
        const double t0 = Now();
        main.ProductsUpdatedEvent(snapshot);
        Settle(&main);
        best = std::min(best, Now() - t0);
        worst = std::max(worst, Now() - t0);
    }
    std::printf("fill and sort %d rows: best %.1f ms, worst %.1f ms of 6 (goal <= 150)\n", rows,
                best * 1000.0, worst * 1000.0);
    // The same rows as a list that does not come from the environment (no origin), as tests give
    // it: the window works out its orders anew. A refresh's new rows cost the same; see the start.
    TGUIProductList fresh;
    for (const auto& row : snapshot)
        fresh.Add(row);
    {
        const double t0 = Now();
        main.ProductModel().Fill(fresh);
        Settle(&main);
        std::printf("fill and sort %d rows of a list not from the environment: %.1f ms (goal <= 150)\n", rows,
                    (Now() - t0) * 1000.0);
    }
    main.ProductsUpdatedEvent(snapshot);
    Settle(&main);
    best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double t0 = Now();
        main.ProductsUpdatedEvent(snapshot);
        Settle(&main);
        best = std::min(best, Now() - t0);
    }
    std::printf("refill with the rows already shown: %.1f ms end to end (best of 3)\n", best * 1000.0);

    // For comparison: the whole window drawn again, which none of the figures below holds.
    double settleIdle = 0;
    double settleIdleCpu = 0;
    for (int i = 0; i < 3 * repetitions; ++i) {
        const double t0 = Now();
        const double c0 = CpuNow();
        RepaintAll(&main);
        settleIdle = std::max(settleIdle, Now() - t0);
        settleIdleCpu = std::max(settleIdleCpu, CpuNow() - c0);
    }
    std::printf("repaint of the whole window with nothing changed: %.1f ms, window thread busy %.1f ms (not part "
                "of the figures below, which hold what the window draws again itself)\n",
                settleIdle * 1000.0, settleIdleCpu * 1000.0);

    // Column clicks on the header, first and second click on each column, each repetition on a
    // list fetched anew (so the first click on a column uses a new order).
    QHeaderView* header = list->header();
    double lastClickCpu = 0;
    auto click = [&](int column) {
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        const double t0 = Now();
        const double c0 = CpuNow();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        Settle(&main);
        lastClickCpu = CpuNow() - c0;
        return Now() - t0;
    };
    const int columns[] = {1, 1, 0, 0, 2, 2, 3, 3, 4, 4};
    double clickWorst[std::size(columns)] = {};
    double clickCpuWorst[std::size(columns)] = {};
    auto refresh = [&] {
        main.GUI().ChangeProductFilter(GUI::Environment::TProductFilter::All);
        QTest::qWait(50);
        if (!WaitForFullList(main, products))
            std::fprintf(stderr, "bench_window: the refresh did not end\n");
        Settle(&main);
    };
    for (int r = 0; r < repetitions; ++r) {
        refresh();
        // A person's reaction to the new list.
        QTest::qWait(1000);
        for (size_t k = 0; k < std::size(columns); ++k) {
            clickWorst[k] = std::max(clickWorst[k], click(columns[k]));
            clickCpuWorst[k] = std::max(clickCpuWorst[k], lastClickCpu);
        }
    }
    // A click on "Product Name" the moment a new list is shown, while its order may still be
    // worked out.
    double atOnce = 0;
    // And the time from asking for the refresh to that list painted in name order, which the
    // person sees: a run that ends sooner leaves less of the order's work done at its end.
    double refreshToSorted = 0;
    for (int r = 0; r < repetitions; ++r) {
        click(0);
        const double asked = Now();
        refresh();
        atOnce = std::max(atOnce, click(1));
        refreshToSorted = std::max(refreshToSorted, Now() - asked);
    }
    double worstClick = 0;
    std::printf("column clicks (goal <= 16 ms each):\n");
    for (size_t k = 0; k < std::size(columns); ++k) {
        worstClick = std::max(worstClick, clickWorst[k]);
        std::printf("  %-16s %s click: %6.1f ms (window thread busy %5.1f ms)\n",
                    qPrintable(main.ProductModel().headerData(columns[k], Qt::Horizontal).toString()),
                    k % 2 == 0 ? "first " : "second", clickWorst[k] * 1000.0, clickCpuWorst[k] * 1000.0);
    }
    std::printf("column click: worst %.1f ms (1 s after a refresh); first click on \"Product Name\" at once after a "
                "refresh: %.1f ms\n",
                worstClick * 1000.0, atOnce * 1000.0);
    std::printf("refresh asked to the new list shown in name order (that click at once): %.0f ms\n",
                refreshToSorted * 1000.0);

    // Search keystrokes: narrowing, widening, clearing back to all rows. End to end (the edit,
    // the environment, the window, a repaint) against the environment's own filtering of the
    // same text after the same previous text, the window not told.
    struct TStep {
        const char* Label;
        int Key;
    };
    const TStep steps[] = {{"narrow", Qt::Key_P},         {"narrow", Qt::Key_0},        {"narrow", Qt::Key_0},
                           {"narrow", Qt::Key_1},         {"widen", Qt::Key_Backspace}, {"widen", Qt::Key_Backspace},
                           {"widen", Qt::Key_Backspace},  {"clear", Qt::Key_Backspace}};
    double stepWorst[std::size(steps)] = {};
    double envWorst[std::size(steps)] = {};
    double stepCpuWorst[std::size(steps)] = {};
    double envCpuWorst[std::size(steps)] = {};
    // Of the worst run: up to the model's new rows, and the view's layout and paint after it.
    double keyPart[std::size(steps)] = {};
    double settlePart[std::size(steps)] = {};
    QString stepText[std::size(steps)];
    int stepRows[std::size(steps)] = {};
    search->setFocus();
    auto& gui = main.GUI();
    const auto measureKeys = [&](void (*settle)(QWidget*)) {
        std::fill(std::begin(stepWorst), std::end(stepWorst), 0.0);
        std::fill(std::begin(envWorst), std::end(envWorst), 0.0);
        std::fill(std::begin(stepCpuWorst), std::end(stepCpuWorst), 0.0);
        std::fill(std::begin(envCpuWorst), std::end(envCpuWorst), 0.0);
        for (int r = 0; r < repetitions; ++r) {
            search->clear();
            Settle(&main);
            for (size_t k = 0; k < std::size(steps); ++k) {
                const QString before = search->text();
                QString after = before;
                if (steps[k].Key == Qt::Key_Backspace)
                    after.chop(1);
                else
                    after += QChar(steps[k].Key == Qt::Key_P ? u'p' : char16_t(u'0' + (steps[k].Key - Qt::Key_0)));
                // The environment alone.
                gui.SetOnProductsUpdated({});
                const double e0 = Now();
                const double ec0 = CpuNow();
                gui.SetSearchFilter(after);
                const double envSeconds = Now() - e0;
                envCpuWorst[k] = std::max(envCpuWorst[k], CpuNow() - ec0);
                gui.SetSearchFilter(before);
                gui.SetOnProductsUpdated([&main](const TGUIProductList& p) { main.ProductsUpdatedEvent(p); });
                // End to end: the edit, the environment and the model, then the view's layout and paint.
                const double t0 = Now();
                const double c0 = CpuNow();
                QTest::keyClick(search, Qt::Key(steps[k].Key));
                const double t1 = Now();
                settle(&main);
                const double seconds = Now() - t0;
                stepCpuWorst[k] = std::max(stepCpuWorst[k], CpuNow() - c0);
                if (seconds > stepWorst[k]) {
                    keyPart[k] = t1 - t0;
                    settlePart[k] = Now() - t1;
                }
                stepWorst[k] = std::max(stepWorst[k], seconds);
                envWorst[k] = std::max(envWorst[k], envSeconds);
                stepText[k] = search->text();
                stepRows[k] = main.ProductModel().rowCount();
            }
        }
    };
    // The worst keystroke and ratio of the last measure.
    const auto worstOf = [&](double& worstKey, double& worstRatio) {
        worstKey = 0;
        worstRatio = 0;
        for (size_t k = 0; k < std::size(steps); ++k) {
            worstKey = std::max(worstKey, stepWorst[k]);
            worstRatio = std::max(worstRatio, envWorst[k] > 0 ? stepWorst[k] / envWorst[k] : 0);
        }
    };
    measureKeys(&RepaintAll);
    double wholeWindowKey = 0;
    double wholeWindowRatio = 0;
    worstOf(wholeWindowKey, wholeWindowRatio);
    measureKeys(&Settle);
    std::printf("search keystrokes end to end against the environment's filtering (goal: <= 16 ms and "
                "<= 2 x the filtering):\n");
    double worstKey = 0;
    double worstRatio = 0;
    for (size_t k = 0; k < std::size(steps); ++k) {
        const double ratio = envWorst[k] > 0 ? stepWorst[k] / envWorst[k] : 0;
        worstKey = std::max(worstKey, stepWorst[k]);
        worstRatio = std::max(worstRatio, ratio);
        std::printf("  %-6s to '%s': %6d rows in %6.1f ms (%5.1f to the model, %5.1f view); filtering %5.1f ms; "
                    "ratio %4.1f\n",
                    steps[k].Label, qPrintable(stepText[k]), stepRows[k], stepWorst[k] * 1000.0,
                    keyPart[k] * 1000.0, settlePart[k] * 1000.0, envWorst[k] * 1000.0, ratio);
    }
    std::printf("search keystroke: worst %.1f ms, worst ratio %.1f\n", worstKey * 1000.0, worstRatio);
    std::printf("search keystroke with the whole window drawn again after each (as figures were taken before): "
                "worst %.1f ms, worst ratio %.1f\n",
                wholeWindowKey * 1000.0, wholeWindowRatio);
    std::printf("the same keystrokes as processor time of the window thread (worst; the work without waiting "
                "for a busy machine):\n");
    double worstCpuRatio = 0;
    for (size_t k = 0; k < std::size(steps); ++k) {
        const double ratio = envCpuWorst[k] > 0 ? stepCpuWorst[k] / envCpuWorst[k] : 0;
        worstCpuRatio = std::max(worstCpuRatio, ratio);
        std::printf("  %-6s to '%s': %6.1f ms; filtering %5.1f ms; ratio %4.1f\n", steps[k].Label,
                    qPrintable(stepText[k]), stepCpuWorst[k] * 1000.0, envCpuWorst[k] * 1000.0, ratio);
    }
    std::printf("search keystroke processor time: worst ratio %.1f\n", worstCpuRatio);

    // A flood of output from a background thread, as the environment raises it.
    const QString pattern = QStringLiteral("%1 ") + QString(73, u'x');
    // The environment gives freed memory back once it has been left alone for a while; the
    // output starts on the list as a person would have it by then.
    const double rssAfterKeys = BenchSupport::CurrentRss();
    gui.WaitForFreedMemory();
    const double rssBefore = BenchSupport::CurrentRss();
    TStallMeter meter(10);
    const double outStart = Now();
    std::atomic<bool> handedOver{false};
    std::thread raiser([&] {
        for (int i = 0; i < lines; ++i)
            main.CommandOutputEvent(pattern.arg(i, 6, 10, QLatin1Char('0')));
        handedOver = true;
    });
    while (!handedOver || main.PendingOutputLines() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    raiser.join();
    const double outSeconds = Now() - outStart;
    auto* memo = main.findChild<Forms::Main::OutputView::TOutputView*>(QStringLiteral("OutputMemo"));
    const double bytes = double(lines) * 81.0;
    std::printf(
        "output: %d lines of 80 characters in %.2f s = %.1f MB/s end to end (goal >= 15); %d lines shown\n",
        lines, outSeconds, bytes / outSeconds / 1e6, int(memo->LineCount()));
    std::printf("longest event-loop stall during the output: %.0f ms (goal <= 60)\n", meter.LongestMs());
    std::printf("memory: %.0f MB before the output (%.0f MB at once after the keystrokes, before freed memory "
                "was given back), peak %.0f MB (goal <= 800)\n",
                rssBefore / 1e6, rssAfterKeys / 1e6, BenchSupport::PeakRss() / 1e6);
    std::printf("load average at the end: %s (2 or more on 2 cores: take the figures again on a quiet machine)\n",
                qPrintable(LoadAverage()));
    return 0;
}
