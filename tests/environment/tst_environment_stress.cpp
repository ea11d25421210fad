// Refreshes, filter changes, search changes and selection reads from several threads at once.
// Meant to run under ThreadSanitizer and AddressSanitizer as well as in the plain build.

#include "EnvTestSupport.h"
#include "environment/Kavrin.Masks.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace EnvTest;
using namespace GUI::Environment;

class TestEnvironmentStress : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void concurrentUse();
    void destroyDuringConcurrentWork();
};

namespace {

const QStringList SearchTexts{"",     "acme",   "sim", "[",     "sim-*", "?cme.*",
                              "GRID", "p00001", " ",   "[!a]*", "zzz"};

} // namespace

void TestEnvironmentStress::concurrentUse() {
    TToolFolder folder;
    folder.Init();
    qputenv("QRX_SIM_PRODUCTS", "400");
    auto env = folder.MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    std::atomic<int> listsSeen{0};
    std::atomic<int> badRows{0};
    env->SetOnProductsUpdated([&](const TGUIProductList& list) {
        // Every row handed over is alive and readable, whatever other threads do meanwhile.
        for (const auto& row : list)
            if (row->Id().isEmpty())
                ++badRows;
        ++listsSeen;
    });
    env->SetOnGetSelectedProducts([&](TGUIProductList& selected) {
        const TGUIProductList shown = env->Products();
        for (int i = 0; i < std::min(3, shown.Count()); ++i)
            selected.Add(shown[i]);
    });
    env->ChangeProductFilter(TProductFilter::All);
    QVERIFY(rec.WaitFor([&] { return listsSeen >= 1 && !env->IsRunning(); }));

    std::atomic<bool> stop{false};
    std::atomic<int> maskErrors{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 6; ++i) {
            env->ChangeProductFilter(i % 2 ? TProductFilter::Installed : TProductFilter::All);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            try {
                env->SetSearchFilter(SearchTexts[i % SearchTexts.size()]);
            } catch (const Kavrin::Masks::EMaskException&) {
                ++maskErrors;
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 4; ++i)
            env->SetServer(i % 2 ? QString() : QStringLiteral("community"));
    });
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (!stop) {
                const TGUIProductList shown = env->Products();
                for (int i = 0; i < std::min(50, shown.Count()); ++i) {
                    if (env->IsValidProduct(shown[i].get()) && shown[i]->Id().isEmpty())
                        ++badRows;
                    (void)shown[i]->DisplayName();
                }
                (void)env->CanBuild();
                (void)env->CanUninstallSelected();
                (void)env->Selected();
                (void)env->IsFilterActive(TProductFilter::Installed);
                (void)env->Info();
                (void)env->LogItems();
                (void)env->Servers();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (size_t i = 0; i < 3; ++i)
        threads[i].join();
    // Every refresh started counted itself before its caller returned: once the count is back
    // at 0, all of them have ended.
    QVERIFY(rec.WaitFor([&] { return !env->IsRunning(); }, 120000));
    stop = true;
    for (size_t i = 3; i < threads.size(); ++i)
        threads[i].join();

    QCOMPARE(badRows.load(), 0);
    QCOMPARE(maskErrors.load(), 300 / SearchTexts.size() + (300 % SearchTexts.size() > 3 ? 1 : 0));
    for (const QString& text : rec.ErrorTexts()) {
        // An invalid search text costs a refresh nothing: it searches with the last valid one.
        QVERIFY2(text == "qrx.exe is already running", qPrintable(text));
    }
    // The state settles consistently: after one more refresh the displayed rows are rows of the
    // fetched list and follow the search text.
    const int finished = rec.Count("RunFinish");
    env->SetSearchFilter("");
    env->ChangeProductFilter(TProductFilter::All);
    QVERIFY(rec.WaitForCount("RunFinish", finished + 1));
    QVERIFY(env->IsFilterActive(TProductFilter::All));
    env->SetSearchFilter("sim");
    const TGUIProductList shown = env->Products();
    QVERIFY(shown.Count() > 0);
    for (const auto& row : shown) {
        QVERIFY(env->IsValidProduct(row.get()));
        QVERIFY(row->Id().contains("sim") || row->Name().toLower().contains("sim"));
    }
    env->SetSearchFilter("");
    QVERIFY(env->Products().Count() >= shown.Count());
    qunsetenv("QRX_SIM_PRODUCTS");
}

void TestEnvironmentStress::destroyDuringConcurrentWork() {
    TToolFolder folder;
    folder.Init();
    qputenv("QRX_SIM_PRODUCTS", "400");
    const int threads = ThreadCount();
    auto env = folder.MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    // The handler holds the environment itself, not the owning pointer: reset() empties the pointer
    // before the destructor waits for a handler already running, and that handler may still read.
    TGUIEnvironment* const raw = env.get();
    env->SetOnGetSelectedProducts([raw](TGUIProductList& selected) {
        const TGUIProductList shown = raw->Products();
        if (!shown.IsEmpty())
            selected.Add(shown[0]);
    });
    for (int i = 0; i < 3; ++i)
        env->ChangeProductFilter(TProductFilter::All);
    env->ExecuteInstall({});
    env->ExecuteSelfUpdate({}, [] {});
    QVERIFY(rec.WaitForCount("Runner:", 2));
    env.reset();
    qunsetenv("QRX_SIM_PRODUCTS");
    const int events = rec.Events().size();
    // Whatever still ran has been cancelled and raised nothing up to the end of its thread.
    QVERIFY(WaitForThreadsEnded(threads));
    QCOMPARE(rec.Events().size(), events);
}

QTEST_GUILESS_MAIN(TestEnvironmentStress)
#include "tst_environment_stress.moc"
