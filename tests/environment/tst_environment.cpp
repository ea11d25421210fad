/*
 * Drives TGUIEnvironment against the external tool and checks the events it raises, the rows it
 * publishes and the errors it logs. Qt Test calls init before each test and data row, so each one
 * gets a new folder; a test then usually prepares the folder, makes an environment, connects a
 * recorder and loads the rows with Refresh. Filter changes, installs and the like go on in the
 * background and have to be waited for, while SetServer, SetSearchFilter and the credentials
 * prompt have finished when they return. Faults, speed and extra products are set through
 * process-wide QRX_SIM_ variables, so tests take them back. A few tests block a handler to force
 * one order between two threads.
 */
#include "EnvTestSupport.h"
#include "environment/GUI.Environment.ProductIndex.h"
#include "environment/Kavrin.Masks.h"
#include "runners/UQrxRunner.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace EnvTest;
using namespace GUI::Environment;

namespace {

// A report that names no product has an empty middle part: the first one of a run reads
// "Progress:0::0".
QString ProgressText(const TProductProgressInfo& info) {
    return QStringLiteral("Progress:%1:%2:%3").arg(info.Percent).arg(info.ProductId).arg(info.ProductPercent);
}

// id|name|status|local version|remote version|server|vendor id|fetched
QString Described(const TGUIProduct& row) {
    // One text for the whole row lets a single comparison cover all fields, and a failure prints
    // both rows.
    return QStringList{row.Id(),
                       row.Name(),
                       QString::number(int(row.Status())),
                       row.LocalVersion().ToString(),
                       row.RemoteVersion().ToString(),
                       row.Server(),
                       row.VendorId(),
                       row.HasFetchInfo() ? QStringLiteral("fetched") : QString()}
        .join(u'|');
}

// The events of one kind, in order.
QStringList Only(const QStringList& events, const QString& prefix) {
    // The prefix "Run" takes RunStart and RunFinish, but also the "Runner:" events; "Runner:"
    // takes those alone.
    QStringList out;
    for (const QString& e : events)
        if (e.startsWith(prefix))
            out.append(e);
    return out;
}

} // namespace

// Lets the filter be the type of a test data column, whose values Qt stores by meta type.
Q_DECLARE_METATYPE(TProductFilter)

class TestEnvironment : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test knows this name: it runs it before each test function and each data row, and does
    // not count it as a test.
    void init();

    void startUpSequence();
    void startUpWithLocalServersOnlyShowsInstalled();
    void serversReadAhead_data();
    void serversReadAhead();
    void serversReadAheadEndsWithTheEnvironment();

    void mergeRows_data();
    void mergeRows();
    void mergeOrder();
    void longListsMergedWhileRead_data();
    void longListsMergedWhileRead();
    void folderNotInitialisedGivesNoRows();
    void remoteListFailureKeepsRows();

    void installedFilter();
    void chosenServer();
    void refreshKeepsFilterAndServer();

    void search_data();
    void search();
    void invalidSearchTextThenCompletion();
    void refreshWithInvalidSearchText();
    void searchBeforeFirstRefresh();

    void predicates_data();
    void predicates();

    void installProgressThenRefresh();
    void fullBuildAndUninstallProgress();
    void cancelledUninstall();
    void failedInstall();
    void installWhileFilterChangeRuns();
    void laterFilterChangeWins();
    void newVersionRaisedOnce();
    void exceptionsInsideBackgroundRuns();
    void selfUpdateWaitsThenRelaunches();

    void credentialsRejectedThenCancelled();
    void credentialsDeclinedDisablesServer();
    void credentialsConfirmWithDisableKeepsServer();
    void commandsAnnouncedCodeMasked();

    void updateServerConfigItems();
    void configureDropsInformation();
    void cancelledSyncRunsEndAsFailed_data();
    void cancelledSyncRunsEndAsFailed();

    void destroyWhileRunning();
    void destroyWhileHandlerBlocks();

private:
    // Refreshes through a filter change and waits for it to end.
    static void Refresh(TGUIEnvironment& env, TRecorder& rec, TProductFilter filter = TProductFilter::All);
    std::unique_ptr<TToolFolder> FFolder;
};

void TestEnvironment::init() {
    // The new folder is complete, with its variables set, before the assignment deletes the old
    // one.
    FFolder = std::make_unique<TToolFolder>();
}

void TestEnvironment::Refresh(TGUIEnvironment& env, TRecorder& rec, TProductFilter filter) {
    // Waiting for one finish more than there were makes this usable several times in a test
    // without clearing the recorder. If the wait fails, only this helper returns and the test goes
    // on.
    const int finished = rec.Count(QStringLiteral("RunFinish"));
    env.ChangeProductFilter(filter);
    QVERIFY(rec.WaitForCount(QStringLiteral("RunFinish"), finished + 1));
}

// ---- Start-up ----

void TestEnvironment::startUpSequence() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    // The handler leaves the confirm flag alone, so the prompt counts as declined and comes only
    // once.
    env->SetOnRequestCredentials([&](QString& email, QString& code, bool&, bool lastWasInvalid, bool&) {
        rec.Add(QStringLiteral("Credentials:%1:%2:%3").arg(email, code).arg(lastWasInvalid));
    });
    env->Start();
    // Four runs: the server list, the information, the credentials and the first refresh.
    QVERIFY(rec.WaitForCount(QStringLiteral("RunFinish"), 4));
    const QStringList expected{
        "Runner:TQrxServerListRunner", "RunStart", "RunFinish", "Servers:qrx,community,local",
        "Runner:TQrxInfoRunner", "RunStart", "RunFinish", "Runner:TQrxCredentialsRunner", "RunStart",
        // Nothing stored yet: the prompt starts empty and not as a rejection.
        "Credentials:::0", "RunFinish",
        // The first refresh runs in the background: one start and one finish around both lists.
        "RunStart", "Runner:TQrxListRunner", "Runner:TQrxListRemoteRunner", "Products:7", "RunFinish"};
    // The whole sequence is compared, so an additional runner or a changed order fails here too.
    QCOMPARE(rec.Events(), expected);
    QVERIFY(env->IsFilterActive(TProductFilter::All));
    QVERIFY(!env->IsRunning());
    QCOMPARE(env->Servers()->Count(), 3);
    QCOMPARE(env->Products().Count(), 7);
    QVERIFY(rec.ErrorTexts().isEmpty());
}

void TestEnvironment::startUpWithLocalServersOnlyShowsInstalled() {
    // Switches qrx off. With community switched off as well, only the server named local is left.
    FFolder->Init(false, false);
    QCOMPARE(FFolder->Tool({"server-enable", "community", "False"}), 0);
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    int prompts = 0;
    env->SetOnRequestCredentials([&](QString&, QString&, bool&, bool, bool&) { ++prompts; });
    env->Start();
    QVERIFY(rec.WaitForCount(QStringLiteral("Products:"), 1));
    QVERIFY(rec.WaitForCount(QStringLiteral("RunFinish"), 2));
    // The credentials prompt of the start does not come when qrx is switched off.
    QCOMPARE(prompts, 0);
    QVERIFY(env->IsFilterActive(TProductFilter::Installed));
    QVERIFY(!env->IsFilterActive(TProductFilter::All));
    // old.thing is local without IDE information (Available), so the filter drops it.
    QCOMPARE(SortedIds(rec.LastList()), QStringList({"acme.grid", "inhouse.toolbox"}));
}

// The server list read ahead while the information is asked for: the start takes it as read,
// waits for it while it is still read, and reads it itself after a failure (which it reports) or
// after a run that may have changed the servers; a wait the user cancelled is not repeated.
void TestEnvironment::serversReadAhead_data() {
    // The fault goes into QRX_SIM_FAULT. The serverLists column is the number of server-list
    // commands expected in all: 1 if the start used what was read ahead, 2 if it read the list
    // itself.
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<bool>("changeBetween");
    QTest::addColumn<bool>("cancelWait");
    QTest::addColumn<int>("serverLists");
    QTest::addColumn<QString>("servers");
    QTest::addColumn<QString>("error");
    QTest::newRow("read by the start: taken")
        << QByteArray() << false << false << 1 << "qrx(off),community,local" << QString();
    QTest::newRow("still read at the start: waited for")
        << QByteArray("server-list:slow=40") << false << false << 1 << "qrx(off),community,local"
        << QString();
    // The fault stays set for both reads, so the second one fails as well and the list stays
    // empty, yet only one error item is expected.
    QTest::newRow("failed: read again, the failure reported once")
        << QByteArray("server-list:exit=3") << false << false << 2 << ""
        << "Error running TQrxServerListRunner";
    QTest::newRow("a server changed since: read again")
        << QByteArray() << true << false << 2 << "qrx(off),community,local(off)" << QString();
    // The command would never end by itself, so the start can only return because the wait is
    // cancelled.
    QTest::newRow("wait cancelled: not read again")
        << QByteArray("server-list:hang") << false << true << 1 << "" << QString();
}

void TestEnvironment::serversReadAhead() {
    QFETCH(QByteArray, fault);
    QFETCH(bool, changeBetween);
    QFETCH(bool, cancelWait);
    QFETCH(int, serverLists);
    QFETCH(QString, servers);
    QFETCH(QString, error);
    FFolder->Init(false, false);
    // Made before the environment, so that they outlive its threads, which raise events until
    // the environment has joined them.
    TRecorder rec;
    // Atomic, because commands are also announced from the thread that reads ahead.
    std::atomic<int> lists{0};
    auto env = FFolder->MakeEnvironment();
    rec.Connect(*env);
    env->SetOnCommandStarted([&](const QStringList& arguments) {
        // Argument 0 is the path of the tool and argument 1 the command. For a shorter list, value
        // gives an empty text instead of failing.
        if (arguments.value(1) == u"server-list")
            ++lists;
    });
    if (!fault.isEmpty())
        qputenv("QRX_SIM_FAULT", fault);
    // Returns while the list is still being read; the information query below then runs beside it.
    env->PrefetchServers();
    QVERIFY(env->Info().FolderInitialized());
    if (changeBetween)
        env->EnableServerConfigItem(QStringLiteral("local"), false);
    // The user cancels the start's wait once it shows (the start waits on this thread here).
    std::thread user;
    // Start blocks this thread while it waits, so the cancel has to come from another one. It
    // waits for IsRunning first, as a cancel before the start's wait would come too early.
    if (cancelWait) {
        user = std::thread([&] {
            rec.WaitFor([&] { return env->IsRunning(); });
            env->CancelRun();
        });
    }
    env->Start();
    // Joined before the checks below: they may return early, and destroying a thread that was not
    // joined ends the program.
    if (user.joinable())
        user.join();
    QVERIFY(rec.WaitFor([&] {
        return rec.Count(QStringLiteral("Products:")) == 1 && rec.Count(QStringLiteral("RunFinish")) >= 1 &&
               !env->IsRunning();
    }));
    qunsetenv("QRX_SIM_FAULT");

    QCOMPARE(lists.load(), serverLists);
    // One server list is announced in every row, also after a failure or a cancelled wait; it is
    // then empty and the event is just "Servers:".
    QCOMPARE(rec.Count(QStringLiteral("Servers:")), 1);
    QCOMPARE(Only(rec.Events(), QStringLiteral("Servers:")).value(0), QStringLiteral("Servers:") + servers);
    QCOMPARE(env->Servers()->Count(), servers.isEmpty() ? 0 : 3);
    const QStringList errors = rec.ErrorTexts();
    if (error.isEmpty()) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
    } else {
        // Only the start of the text is compared, because the reason that follows it depends on
        // the tool.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(error), qPrintable(errors.first()));
    }
}

// A list still read ahead when the environment goes is cancelled, and its thread ends with it.
void TestEnvironment::serversReadAheadEndsWithTheEnvironment() {
    FFolder->Init(false, false);
    // Counted before the environment exists, so that the wait at the end can tell when its threads
    // are gone.
    const int threads = ThreadCount();
    TRecorder rec;
    std::atomic<bool> started{false};
    auto env = FFolder->MakeEnvironment();
    rec.Connect(*env);
    env->SetOnCommandStarted([&](const QStringList&) { started = true; });
    qputenv("QRX_SIM_FAULT", "server-list:hang");
    env->PrefetchServers();
    // The command has to be under way before the environment goes, or there would be nothing to
    // cancel.
    QVERIFY(rec.WaitFor([&] { return started.load(); }));
    env.reset();
    qunsetenv("QRX_SIM_FAULT");
    QVERIFY(WaitForThreadsEnded(threads));
    // The cancelled read must not announce a list, not even an empty one.
    QCOMPARE(rec.Count(QStringLiteral("Servers:")), 0);
}

// ---- Merge ----

void TestEnvironment::mergeRows_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("localVersion");
    QTest::addColumn<QString>("remoteVersion");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("vendorId");
    QTest::addColumn<bool>("hasFetchInfo");
    QTest::addColumn<bool>("outdated");

    // The status column is a plain int, which needs no meta type of its own; mergeRows converts
    // the other side in the same way.
    const int notInstalled = int(TProductStatus::NotInstalled);
    const int available = int(TProductStatus::Available);
    const int installed = int(TProductStatus::Installed);
    // The catalog gives version 5.4.1, but the row shows no remote version: that is filled in only
    // where the product is also in the local list and not marked local there.
    QTest::newRow("only a server lists it") << "qrx.gridforge"
                                            << "QRX Grid Forge" << notInstalled << ""
                                            << ""
                                            << "qrx"
                                            << "gridforge" << false << false;
    // The local 2.0.0 is below the 2.1.0 of the server, which is what makes the row outdated.
    QTest::newRow("local not marked local, newer on a server") << "acme.grid"
                                                               << "Acme Grid" << installed << "2.0.0"
                                                               << "2.1.0"
                                                               << "community"
                                                               << "acmevendor" << true << true;
    // Being in the local list is not enough for Installed: this product gets the status Available.
    // With 1.0.0 on both sides it is not outdated.
    QTest::newRow("local without IDE information") << "old.thing"
                                                   << "Old Thing" << available << "1.0.0"
                                                   << "1.0.0"
                                                   << "community"
                                                   << "" << true << false;
    // The server offers 9.0.0 under the name "Toolbox", but name and version stay those of the
    // local entry and the row is not outdated. Only the server and the vendor id are taken over.
    QTest::newRow("local marked local, also on a server") << "inhouse.toolbox"
                                                          << "In-house Toolbox" << installed << "1.0.0"
                                                          << ""
                                                          << "extra"
                                                          << "vend-x" << false << false;
    // The later server decides the server and the vendor id, while the name stays that of the
    // first: the extra catalog calls the product "Acme Core X".
    QTest::newRow("same id on two servers: the later wins") << "acme.core"
                                                            << "Acme Core" << notInstalled << ""
                                                            << ""
                                                            << "extra"
                                                            << "xv" << false << false;
}

void TestEnvironment::mergeRows() {
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(int, status);
    QFETCH(QString, localVersion);
    QFETCH(QString, remoteVersion);
    QFETCH(QString, server);
    QFETCH(QString, vendorId);
    QFETCH(bool, hasFetchInfo);
    QFETCH(bool, outdated);

    // Adds the server extra, without which the last two data rows would look different.
    FFolder->Init(true);
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    const TGUIProductList rows = rec.LastList();
    // Still seven with the third server, since both of its products share their ids with others.
    QCOMPARE(rows.Count(), 7);
    QCOMPARE(Ids(rows).count(id), 1);
    // Points into the list held by rows, which therefore has to stay in scope for the checks
    // below.
    const TGUIProduct* row = rows.Find(id);
    QVERIFY(row);
    QCOMPARE(row->Name(), name);
    QCOMPARE(int(row->Status()), status);
    // An empty column becomes the null version, so this also checks that a version is missing.
    QCOMPARE(row->LocalVersion(), TVersion(localVersion));
    QCOMPARE(row->RemoteVersion(), TVersion(remoteVersion));
    QCOMPARE(row->Server(), server);
    QCOMPARE(row->VendorId(), vendorId);
    QCOMPARE(row->HasFetchInfo(), hasFetchInfo);
    QCOMPARE(row->IsOutdated(), outdated);
    QVERIFY(env->IsValidProduct(row));
}

void TestEnvironment::longListsMergedWhileRead_data() {
    QTest::addColumn<bool>("newVersion");
    QTest::addColumn<TProductFilter>("filter");
    QTest::newRow("all rows") << false << TProductFilter::All;
    QTest::newRow("behind a new-version alert") << true << TProductFilter::All;
    QTest::newRow("installed rows only") << false << TProductFilter::Installed;
}

// A remote list of several segments, merged as the tool prints it: the same rows, in the same
// order, as the two lists the runners read merged in one go.
void TestEnvironment::longListsMergedWhileRead() {
    QFETCH(bool, newVersion);
    QFETCH(TProductFilter, filter);
    FFolder->Init(false, false);
    // With qrx switched off by Init and local switched off here, community is the only server
    // left.
    QCOMPARE(FFolder->Tool({"server-enable", "local", "False"}), 0);
    qputenv("QRX_SIM_PRODUCTS", "20000:only");
    qputenv("QRX_SIM_INSTALLED", "3000");
    if (newVersion)
        qputenv("QRX_SIM_NEW_VERSION", "1");
    // Runs when a failed check returns early too, so that the variables do not reach the tests
    // that follow.
    const auto restore = qScopeGuard([] {
        qunsetenv("QRX_SIM_PRODUCTS");
        qunsetenv("QRX_SIM_INSTALLED");
        qunsetenv("QRX_SIM_NEW_VERSION");
    });
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec, filter);
    QVERIFY(rec.ErrorTexts().isEmpty());

    // These two runners work without an environment, on this thread, and read the same folder.
    // Merging their finished lists gives the result that the piecewise merge has to match.
    UQrxRunner::TQrxListRunner local;
    UQrxRunner::TQrxListRemoteRunner remote;
    // The casts give both pointers the one type that a braced list in a range loop needs.
    for (UQrxRunner::TQrxRunner* runner :
         {static_cast<UQrxRunner::TQrxRunner*>(&local), static_cast<UQrxRunner::TQrxRunner*>(&remote)}) {
        runner->SetExeFileName(ToolPath());
        runner->SetWorkingDir(FFolder->Work());
    }
    local.RunList();
    remote.RunListRemote();
    // About 150 bytes a product: several segments of the stream.
    QVERIFY(remote.ReadWhilePrinted());
    QVERIFY(remote.Products().Count() >= 20000);
    // Built with the same filter as the refresh, so the row that lists only installed products
    // compares filtered rows with filtered rows.
    const TProductIndexPtr expected = TProductIndex::Build(local.Products(), remote.Products(), filter, {});
    const TGUIProductList shown = env->Products();
    QCOMPARE(size_t(shown.Count()), expected->Count());
    // The simulated products, and the few of the folder's own catalogs.
    QVERIFY(shown.Count() >= (filter == TProductFilter::All ? 20000 : 3000));
    // Compared by position, so a segment merged in the wrong order is noticed as well as a wrong
    // row.
    for (int i = 0; i < shown.Count(); ++i)
        QCOMPARE(Described(*shown[i]), Described(*expected->Rows()[size_t(i)]));
}

void TestEnvironment::mergeOrder() {
    FFolder->Init(true);
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    // The seed names old.thing before inhouse.toolbox, so the first three ids expected below
    // follow the list the tool prints, not the seed file.
    Refresh(*env, rec);
    // The local list's order, then the products only servers list, in the remote list's order.
    QCOMPARE(Ids(rec.LastList()), QStringList({"acme.grid", "inhouse.toolbox", "old.thing", "qrx.gridforge",
                                               "acme.core", "acme.charts", "gridlock.base"}));
    QCOMPARE(Ids(env->Products()), Ids(rec.LastList()));
}

void TestEnvironment::folderNotInitialisedGivesNoRows() {
    // Init was not called, so the working folder is empty. The refresh then still ends normally,
    // with one empty list and no error item.
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    QCOMPARE(Only(rec.Events(), "Products:"), QStringList({"Products:0"}));
    // The information is asked for between the two lists because it has not been read yet; in
    // startUpSequence it was read before the refresh and is not queried again.
    QCOMPARE(Only(rec.Events(), "Runner:"),
             QStringList({"Runner:TQrxListRunner", "Runner:TQrxInfoRunner", "Runner:TQrxListRemoteRunner"}));
    QVERIFY(rec.ErrorTexts().isEmpty());
}

void TestEnvironment::remoteListFailureKeepsRows() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    // Holds on to the rows of the good refresh, to compare them with what is left after the
    // failing one.
    const TGUIProductList before = env->Products();
    QCOMPARE(before.Count(), 7);
    qputenv("QRX_SIM_FAULT", "list-remote:garbage");
    // Can wait as usual, because RunFinish comes after a failed run too.
    Refresh(*env, rec, TProductFilter::Installed);
    qunsetenv("QRX_SIM_FAULT");
    const QStringList errors = rec.ErrorTexts();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].startsWith("Error running TQrxListRemoteRunner: "), qPrintable(errors[0]));
    QVERIFY2(errors[0].endsWith("(EQrxRunner)"), qPrintable(errors[0]));
    // The error item carries what the tool printed, which is the only trace of the unreadable
    // list.
    QVERIFY(!rec.Items().back()->Output().isEmpty());
    QVERIFY(rec.Items().back()->Output().endsWith("\r\n"));
    // No second list was announced: the failed refresh publishes nothing, and the rows on show
    // stay valid objects of the environment.
    QCOMPARE(rec.Count("Products:"), 1);
    QCOMPARE(Ids(env->Products()), Ids(before));
    QVERIFY(env->IsValidProduct(before[0].get()));
    // The filter did not reach its step.
    QVERIFY(env->IsFilterActive(TProductFilter::All));
}

// ---- Filters ----

void TestEnvironment::installedFilter() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    // This copy keeps the rows alive when the next refresh replaces them, which the checks below
    // rely on.
    const TGUIProductList all = env->Products();
    Refresh(*env, rec, TProductFilter::Installed);
    QVERIFY(env->IsFilterActive(TProductFilter::Installed));
    QCOMPARE(Ids(env->Products()), QStringList({"acme.grid", "inhouse.toolbox"}));
    for (const auto& row : env->Products())
        QCOMPARE(row->Status(), TProductStatus::Installed);
    // Rows of the earlier refresh are no longer the environment's, but stay readable.
    for (const auto& row : all)
        QVERIFY(!env->IsValidProduct(row.get()));
    // Reading an old row is fine although the environment no longer knows it; IsValidProduct is
    // how a caller tells the two apart.
    QCOMPARE(all[0]->Id(), QStringLiteral("acme.grid"));
    // Rows the filter dropped do not come back through the search.
    env->SetSearchFilter("acme");
    // acme.core and acme.charts match the text too, but they are not installed, so the filter has
    // removed them before the search.
    QCOMPARE(Ids(env->Products()), QStringList({"acme.grid"}));
}

void TestEnvironment::chosenServer() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    // Synchronous: both lists ran when SetServer returns. The letter case of the name is ignored.
    env->SetServer("COMMUNITY");
    // The name is kept as it was given and only compared without regard to case.
    QCOMPARE(env->Server(), QStringLiteral("COMMUNITY"));
    QCOMPARE(SortedIds(env->Products()),
             QStringList({"acme.charts", "acme.core", "acme.grid", "gridlock.base", "old.thing"}));
    // inhouse.toolbox has no server (only the local list has it): it is gone.
    QVERIFY(!env->Products().Find("inhouse.toolbox"));
    // Choosing the server that is already chosen must not fetch or publish anything, so the number
    // of lists stays the same.
    const int lists = rec.Count("Products:");
    env->SetServer("COMMUNITY");
    QCOMPARE(rec.Count("Products:"), lists);
    // An empty name stands for all servers, which brings back all seven rows.
    env->SetServer("");
    QCOMPARE(env->Products().Count(), 7);
}

// A refresh by hand fetches both lists again in the background, with the filter and the server
// as they are.
void TestEnvironment::refreshKeepsFilterAndServer() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec, TProductFilter::Installed);
    // Filter and server work together: four other community products are not installed, and
    // inhouse.toolbox has no server, so one row is left.
    env->SetServer("community");
    QCOMPARE(Ids(env->Products()), QStringList({"acme.grid"}));
    // Installed behind the environment's back: only a new fetch shows it.
    QCOMPARE(FFolder->Tool({"install", "acme.charts"}), 0);
    // The rows change only with a new fetch, so the product just installed cannot show yet.
    QVERIFY(!env->Products().Find("acme.charts"));
    // From here on the recorder holds the events of the refresh alone, and the exact sequence can
    // be compared.
    rec.Clear();
    QVERIFY(env->CanRefreshProducts());
    env->RefreshProducts();
    QVERIFY(rec.WaitForCount("RunFinish", 1));
    // There is no information runner in this sequence: the information read by the first refresh
    // is still used.
    QCOMPARE(rec.Events(),
             (QStringList{"RunStart", "Runner:TQrxListRunner", "Runner:TQrxListRemoteRunner",
                          QStringLiteral("Products:%1").arg(env->Products().Count()), "RunFinish"}));
    QVERIFY(env->IsFilterActive(TProductFilter::Installed));
    QCOMPARE(env->Server(), QStringLiteral("community"));
    QVERIFY(env->Products().Find("acme.charts"));
    // Guards against a refresh that brings the new product but forgets the filter or the server.
    for (const auto& row : env->Products()) {
        QCOMPARE(row->Status(), TProductStatus::Installed);
        QCOMPARE(row->Server(), QStringLiteral("community"));
    }
    QVERIFY(rec.ErrorTexts().isEmpty());
}

// ---- Search ----

void TestEnvironment::search_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ids");
    // Written in sorted order, because search compares with SortedIds; the expected lists below
    // follow the same rule.
    const QStringList all{"acme.charts",     "acme.core", "acme.grid",    "gridlock.base",
                          "inhouse.toolbox", "old.thing", "qrx.gridforge"};
    QTest::newRow("empty") << "" << all;
    // Shows all rows, like the empty text, but it is a changed text, so search expects one more
    // product list for it.
    QTest::newRow("blanks only") << "   " << all;
    // Plain text is looked for anywhere in the id or the name.
    QTest::newRow("substring of id or name")
        << "grid" << QStringList{"acme.grid", "gridlock.base", "qrx.gridforge"};
    QTest::newRow("upper case") << "GRID" << QStringList{"acme.grid", "gridlock.base", "qrx.gridforge"};
    QTest::newRow("name only") << "In-House" << QStringList{"inhouse.toolbox"};
    // A text with mask characters has to match the id from start to end, not just a part of it.
    QTest::newRow("star: whole id") << "acme.*" << QStringList{"acme.charts", "acme.core", "acme.grid"};
    // acme.grid and qrx.gridforge contain the word, but their ids do not begin with it.
    QTest::newRow("star at end needs the id's start") << "grid*" << QStringList{"gridlock.base"};
    // Matches the names "Acme Grid" and "QRX Grid Forge"; "Gridlock" has no blank before the word.
    // The trailing blank of the next row leaves only "QRX Grid Forge".
    QTest::newRow("leading blank kept") << " grid" << QStringList{"acme.grid", "qrx.gridforge"};
    QTest::newRow("trailing blank kept") << "grid " << QStringList{"qrx.gridforge"};
    // The mask would fit the name "Acme Grid", but no id contains a blank.
    QTest::newRow("mask never tried on the name") << "acme ?rid" << QStringList{};
    QTest::newRow("question mark") << "?cme.grid" << QStringList{"acme.grid"};
    QTest::newRow("set") << "[ao]*" << QStringList{"acme.charts", "acme.core", "acme.grid", "old.thing"};
    QTest::newRow("nothing") << "zzz" << QStringList{};
}

void TestEnvironment::search() {
    QFETCH(QString, text);
    QFETCH(QStringList, ids);
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    // The empty row sets the text that is already set, so it must not add a list; every other row
    // adds exactly one.
    const int lists = rec.Count("Products:");
    env->SetSearchFilter(text);
    QCOMPARE(env->SearchFilter(), text);
    QCOMPARE(SortedIds(env->Products()), ids);
    // Raised on this thread, before SetSearchFilter returned; an unchanged text raises nothing.
    QCOMPARE(rec.Count("Products:"), text.isEmpty() ? lists : lists + 1);
    QCOMPARE(Ids(rec.LastList()), Ids(env->Products()));
    env->SetSearchFilter(text);
    QCOMPARE(rec.Count("Products:"), text.isEmpty() ? lists : lists + 1);
}

void TestEnvironment::invalidSearchTextThenCompletion() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    // A valid search first, so that there are narrowed rows which the invalid text must leave
    // alone.
    env->SetSearchFilter("acme");
    const TGUIProductList shown = env->Products();
    const int lists = rec.Count("Products:");
    // A set that is not closed. The exception reaches the caller directly, since the search runs
    // on the calling thread.
    QVERIFY_THROWS_EXCEPTION(Kavrin::Masks::EMaskException, env->SetSearchFilter("["));
    // The invalid text is kept as the search text although the rows still follow the one before
    // it.
    QCOMPARE(env->SearchFilter(), QStringLiteral("["));
    QCOMPARE(Ids(env->Products()), Ids(shown));
    // The same generation means that the list was not even rebuilt with equal content.
    QCOMPARE(env->Products().Generation(), shown.Generation());
    QCOMPARE(rec.Count("Products:"), lists);
    env->SetSearchFilter("[a]cme.g*");
    QCOMPARE(Ids(env->Products()), QStringList({"acme.grid"}));
    // A list that was really replaced carries a higher generation number.
    QVERIFY(env->Products().Generation() > shown.Generation());
    QCOMPARE(rec.Count("Products:"), lists + 1);
}

void TestEnvironment::refreshWithInvalidSearchText() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    env->SetSearchFilter("acme");
    QCOMPARE(SortedIds(env->Products()), QStringList({"acme.charts", "acme.core", "acme.grid"}));
    // From here on the search text is "acme[", while "acme" is still the last valid one.
    QVERIFY_THROWS_EXCEPTION(Kavrin::Masks::EMaskException, env->SetSearchFilter("acme["));
    rec.Clear();
    Refresh(*env, rec, TProductFilter::Installed);
    // The refresh publishes its rows, searched with the last valid text, as the window shows the
    // list while the box holds the invalid one: the filter, the rows shown and the rows known agree.
    QVERIFY2(rec.ErrorTexts().isEmpty(), qPrintable(rec.ErrorTexts().join('\n')));
    QCOMPARE(rec.Count("Products:"), 1);
    QVERIFY(env->IsFilterActive(TProductFilter::Installed));
    // Both conditions apply: the filter leaves acme.grid and inhouse.toolbox, and the last valid
    // text "acme" leaves the first of them.
    QCOMPARE(Ids(env->Products()), QStringList({"acme.grid"}));
    QCOMPARE(Ids(rec.LastList()), QStringList({"acme.grid"}));
    QVERIFY(env->IsValidProduct(env->Products()[0].get()));
    QCOMPARE(env->SearchFilter(), QStringLiteral("acme["));
    // Completing the text applies it.
    env->SetSearchFilter("acme[.]grid");
    QCOMPARE(Ids(env->Products()), QStringList({"acme.grid"}));
    // gridlock.base matches but is not installed, and the filter still holds, so the list becomes
    // empty.
    env->SetSearchFilter("gridlock");
    QCOMPARE(Ids(env->Products()), QStringList());
}

// The user may type before the first refresh has published any rows.
void TestEnvironment::searchBeforeFirstRefresh() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    env->SetSearchFilter("acme");
    QCOMPARE(env->Products().Count(), 0);
    // Even without rows a changed text is announced, here with an empty list.
    QCOMPARE(rec.Count("Products:"), 1);
    QVERIFY_THROWS_EXCEPTION(Kavrin::Masks::EMaskException, env->SetSearchFilter("acme["));
    Refresh(*env, rec);
    // The refresh searches with the last valid text.
    QCOMPARE(SortedIds(env->Products()), QStringList({"acme.charts", "acme.core", "acme.grid"}));
}

// ---- Predicates ----

void TestEnvironment::predicates_data() {
    // Building needs at least one selected product that is on the machine. Uninstalling needs all
    // of them to be, so one product that is not installed rules it out. An empty selection allows
    // neither.
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<bool>("canBuild");
    QTest::addColumn<bool>("canUninstall");
    QTest::newRow("nothing selected") << QStringList{} << false << false;
    QTest::newRow("installed and not installed") << QStringList{"acme.grid", "acme.charts"} << true << false;
    QTest::newRow("available only") << QStringList{"old.thing"} << true << true;
    QTest::newRow("installed and available") << QStringList{"acme.grid", "old.thing"} << true << true;
    QTest::newRow("not installed only") << QStringList{"acme.charts"} << false << false;
}

void TestEnvironment::predicates() {
    QFETCH(QStringList, selection);
    QFETCH(bool, canBuild);
    QFETCH(bool, canUninstall);
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    int asked = 0;
    // The handler gets an empty list to fill. It takes the row objects the environment shows,
    // looked up by their place in the list.
    env->SetOnGetSelectedProducts([&](TGUIProductList& list) {
        ++asked;
        QVERIFY(list.IsEmpty());
        const TGUIProductList shown = env->Products();
        for (const QString& id : selection)
            list.Add(shown[Ids(shown).indexOf(id)]);
    });
    QCOMPARE(env->CanBuild(), canBuild);
    QCOMPARE(env->CanUninstallSelected(), canUninstall);
    // Each of the two questions above asked for the selection once, so a changed selection is
    // noticed without any notice from the window.
    QCOMPARE(asked, 2);
    QCOMPARE(Ids(env->Selected()), selection);
    // Holds for every data row, the empty selection included, and does not ask for the selection
    // again.
    QVERIFY(env->CanInstallSelected());
    QCOMPARE(asked, 2);
    QVERIFY(env->CanApplyFilter() && env->CanConfigure() && env->CanRequestCredentials());
    QVERIFY(env->CanRefreshProducts());
}

// ---- Operations ----

void TestEnvironment::installProgressThenRefresh() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    // Called from the thread of the install, which is fine for the recorder because Add takes its
    // lock.
    env->SetOnGetSelectedProducts([&](TGUIProductList& list) {
        rec.Add("Selection");
        list.Add(env->Products()[Ids(env->Products()).indexOf("acme.charts")]);
    });
    rec.Clear();
    env->ExecuteInstall([&](const TProductProgressInfo& info) { rec.Add(ProgressText(info)); });
    // The refresh belongs to the same run, so this one finish covers the install and both lists.
    QVERIFY(rec.WaitForCount("RunFinish", 1));
    const QStringList events = rec.Events();
    const QStringList progress = Only(events, "Progress:");
    // The first and the last report come from the run itself, so at least one more has to come
    // from the tool.
    QVERIFY2(progress.size() >= 3, qPrintable(progress.join(' ')));
    QCOMPARE(progress.first(), QStringLiteral("Progress:0::0"));
    QCOMPARE(progress.last(), QStringLiteral("Progress:100::0"));
    // Between them the runner's own values, naming the products it works on.
    QVERIFY(progress.mid(1, progress.size() - 2).join(' ').contains(":acme.charts:"));
    // The prefix also takes the "Runner:" events, so this is the full order of runs and runners,
    // with a single start and finish around all of them.
    QCOMPARE(Only(events, "Run"),
             QStringList({"RunStart", "Runner:TQrxInstallRunner", "Runner:TQrxListRunner",
                          "Runner:TQrxListRemoteRunner", "RunFinish"}));
    // Order: start, selection asked after the first report, final report, then the refresh.
    QVERIFY(events.indexOf("Progress:0::0") < events.indexOf("Selection"));
    QVERIFY(events.indexOf("Progress:100::0") < events.indexOf("Runner:TQrxListRunner"));
    // Searched by pattern because the event also names the number of rows.
    QVERIFY(events.indexOf(QRegularExpression("^Products:")) < events.indexOf("RunFinish"));
    QVERIFY(!rec.Output().isEmpty());
    QVERIFY(rec.ErrorTexts().isEmpty());
    const TGUIProduct* row = env->Products().Find("acme.charts");
    QVERIFY(row);
    // Whether the product ends up as Installed or Available is left open; it must only be on the
    // machine.
    QVERIFY(row->Status() != TProductStatus::NotInstalled);
}

void TestEnvironment::fullBuildAndUninstallProgress() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    env->SetOnGetSelectedProducts(
        [&](TGUIProductList& list) { list.Add(env->Products()[Ids(env->Products()).indexOf("acme.grid")]); });
    rec.Clear();
    env->ExecuteFullBuild([&](const TProductProgressInfo& info) { rec.Add(ProgressText(info)); });
    QVERIFY(rec.WaitForCount("RunFinish", 1));
    QStringList progress = Only(rec.Events(), "Progress:");
    QVERIFY2(progress.size() >= 3, qPrintable(progress.join(' ')));
    QCOMPARE(progress.first(), QStringLiteral("Progress:0::0"));
    QCOMPARE(progress.last(), QStringLiteral("Progress:100::0"));
    QCOMPARE(Only(rec.Events(), "Runner:").first(), QStringLiteral("Runner:TQrxBuildRunner"));
    QCOMPARE(rec.Count("Products:"), 1);

    // The counts below are for the uninstall alone.
    rec.Clear();
    // Uninstalling reports a bare percentage, without the product fields of an install or a build.
    env->ExecuteUninstall([&](int32_t percent) { rec.Add(QStringLiteral("Percent:%1").arg(percent)); });
    QVERIFY(rec.WaitForCount("RunFinish", 1));
    progress = Only(rec.Events(), "Percent:");
    QVERIFY2(progress.size() >= 3, qPrintable(progress.join(' ')));
    QCOMPARE(progress.first(), QStringLiteral("Percent:0"));
    QCOMPARE(progress.last(), QStringLiteral("Percent:100"));
    QCOMPARE(rec.Count("Products:"), 1);
    // Uninstalled: now only the server lists it.
    QCOMPARE(env->Products().Find("acme.grid")->Status(), TProductStatus::NotInstalled);
    QVERIFY(rec.ErrorTexts().isEmpty());
}

void TestEnvironment::cancelledUninstall() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    // Selects everything that is on the machine, so that the tool has enough to do to be caught in
    // the middle.
    env->SetOnGetSelectedProducts([&](TGUIProductList& list) {
        for (const auto& p : env->Products())
            if (p->Status() != TProductStatus::NotInstalled)
                list.Add(p);
    });
    rec.Clear();
    // Set after the first refresh, so only the commands started from here on are slowed down.
    qputenv("QRX_SIM_SPEED", "300");
    std::atomic<int> reports{0};
    // Recorded before it is counted: when the counter reads 2, both events are in the list.
    env->ExecuteUninstall([&](int32_t percent) {
        rec.Add(QStringLiteral("Percent:%1").arg(percent));
        ++reports;
    });
    // Cancel once the tool is at work: its first progress line came (after the run's own 0).
    QVERIFY(rec.WaitFor([&] { return reports >= 2; }));
    env->CancelRun();
    QVERIFY(rec.WaitForCount("RunFinish", 1));
    // Back to the value the folder's constructor sets, now that the run has ended.
    qputenv("QRX_SIM_SPEED", "0");
    const QStringList progress = Only(rec.Events(), "Percent:");
    QCOMPARE(progress.first(), QStringLiteral("Percent:0"));
    // The last report is still 0: the cancelled run neither got further nor closed with 100.
    QCOMPARE(progress.last(), QStringLiteral("Percent:0"));
    QVERIFY(!progress.contains("Percent:100"));
    // A cancelled uninstall is followed by a refresh all the same, since some products may already
    // be gone. It is not logged as an error.
    QCOMPARE(rec.Count("Products:"), 1);
    QVERIFY2(rec.ErrorTexts().isEmpty(), qPrintable(rec.ErrorTexts().join('\n')));
}

void TestEnvironment::failedInstall() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    env->SetOnGetSelectedProducts([&](TGUIProductList& list) {
        list.Add(env->Products()[Ids(env->Products()).indexOf("acme.charts")]);
    });
    rec.Clear();
    qputenv("QRX_SIM_FAULT", "install:crash-half");
    env->ExecuteInstall([&](const TProductProgressInfo& info) { rec.Add(ProgressText(info)); });
    QVERIFY(rec.WaitForCount("RunFinish", 1));
    qunsetenv("QRX_SIM_FAULT");
    const auto items = rec.Items();
    // One failure gives exactly one log item, whatever the tool printed before it stopped.
    QCOMPARE(items.size(), size_t(1));
    QCOMPARE(items[0]->Level(), TLogLevel::Error);
    QVERIFY2(items[0]->Text().startsWith("Error running TQrxInstallRunner: "), qPrintable(items[0]->Text()));
    QVERIFY(items[0]->Text().endsWith(" (EQrxRunner)"));
    // The details are the tool's output, each line followed by CR LF.
    const QStringList output = rec.Output();
    QVERIFY(!output.isEmpty());
    // Two output lines "a" and "b" would give "a", CR LF, "b", CR LF: the last line has its line
    // end too.
    QCOMPARE(items[0]->Output(), output.join("\r\n") + "\r\n");
    // No final report and no refresh.
    const QStringList progress = Only(rec.Events(), "Progress:");
    QVERIFY(!progress.contains("Progress:100::0"));
    QCOMPARE(progress.count("Progress:0::0"), 1);
    QCOMPARE(progress.first(), QStringLiteral("Progress:0::0"));
    // Unlike the cancelled uninstall, a failed install stops before the refresh, so no list is
    // published and only the install runner was created.
    QCOMPARE(rec.Count("Products:"), 0);
    QCOMPARE(rec.Count("Runner:"), 1);
    QCOMPARE(rec.Count("RunStart"), 1);
    QVERIFY(!env->IsRunning());
}

void TestEnvironment::installWhileFilterChangeRuns() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    env->SetOnGetSelectedProducts([&](TGUIProductList& list) {
        list.Add(env->Products()[Ids(env->Products()).indexOf("acme.charts")]);
    });
    rec.Clear();
    // The worst order, made certain: the filter change has read the local list before the
    // install starts, and it reads the remote list only after the install's own refresh has
    // published its rows.
    std::mutex lock;
    std::condition_variable changed;
    std::thread::id installThread;
    bool filterListRead = false;
    // Takes the place of the recorder's own handler, so it has to record the runner events itself.
    env->SetOnRunnerCreated([&](TQrxRunner& r) {
        rec.Add(QStringLiteral("Runner:") + r.ClassName());
        std::unique_lock g(lock);
        if (r.ClassName() == u"TQrxInstallRunner") {
            installThread = std::this_thread::get_id();
            // Waiting gives the mutex back, which lets the thread of the filter change get in and
            // set the flag.
            changed.wait_for(g, std::chrono::seconds(60), [&] { return filterListRead; });
        } else if (r.ClassName() == u"TQrxListRemoteRunner" && std::this_thread::get_id() != installThread &&
                   !filterListRead) {
            // Set before anything else, so only the first remote list of the filter change is held
            // up; its second reading passes straight through.
            filterListRead = true;
            changed.notify_all();
            // The install creates its next runners through this same handler. If the mutex stayed
            // locked, it could never publish the list waited for here.
            g.unlock();
            rec.WaitFor([&] { return rec.Count("Products:") >= 1; });
        }
    });
    env->ChangeProductFilter(TProductFilter::All);
    // The count went up on this thread: the install sees a run in progress.
    QVERIFY(env->IsRunning());
    QVERIFY(!env->CanRefreshProducts());
    // An empty progress callback is allowed.
    env->ExecuteInstall({});
    // The two runs overlap, so the number of finishes is not fixed; that nothing is running any
    // more has to be asked for separately.
    QVERIFY(rec.WaitFor([&] { return rec.Count("RunFinish") >= 1 && !env->IsRunning(); }));
    QVERIFY(rec.WaitForCount("Products:", 2));
    QCOMPARE(rec.ErrorTexts(), QStringList({"qrx.exe is already running"}));
    // The warning is logged on the calling thread before the install starts.
    QVERIFY(rec.Events().indexOf("Log:qrx.exe is already running") <
            rec.Events().indexOf("Runner:TQrxInstallRunner"));
    // The install ran all the same, and the list that came last shows it: the filter change,
    // overtaken, read the lists again.
    for (const TGUIProductList& list : {env->Products(), rec.LastList()}) {
        QVERIFY(list.Find("acme.charts"));
        QVERIFY(list.Find("acme.charts")->Status() != TProductStatus::NotInstalled);
    }
    // One reading of the first filter change, one of the install's refresh, and one more because
    // the filter change had been overtaken.
    QCOMPARE(rec.Count("Runner:TQrxListRunner"), 3);
}

void TestEnvironment::laterFilterChangeWins() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    const int allRows = env->Products().Count();
    rec.Clear();
    // The first change has begun reading when the second starts, and publishes after it.
    std::mutex lock;
    // Written and read by the threads of both filter changes, hence only under the lock.
    std::thread::id firstThread;
    env->SetOnRunnerCreated([&](TQrxRunner& r) {
        // The decision is made under the lock and the waiting done after it; otherwise the second
        // change would be stuck in this handler.
        bool hold = false;
        {
            std::lock_guard g(lock);
            // A default thread id stands for no thread, so only the first reader that comes along
            // is remembered.
            if (r.ClassName() == u"TQrxListRunner" && firstThread == std::thread::id())
                firstThread = std::this_thread::get_id();
            else if (r.ClassName() == u"TQrxListRemoteRunner" && std::this_thread::get_id() == firstThread)
                hold = true;
        }
        // Recorded once the first reader is known: the second change starts only after that.
        rec.Add(QStringLiteral("Runner:") + r.ClassName());
        if (hold)
            rec.WaitFor([&] { return rec.Count("Products:") >= 1; });
    });
    env->ChangeProductFilter(TProductFilter::Installed);
    // The first change is known to be reading now, so the next call really is the later one.
    QVERIFY(rec.WaitForCount("Runner:TQrxListRunner", 1));
    env->ChangeProductFilter(TProductFilter::All);
    QVERIFY(rec.WaitFor([&] { return rec.Count("RunFinish") >= 1 && !env->IsRunning(); }));
    // The older request is superseded: it neither reads again nor publishes.
    QVERIFY(env->IsFilterActive(TProductFilter::All));
    QCOMPARE(env->Products().Count(), allRows);
    // Only the second change published. It could not have been the first, as that was held until
    // this list had come.
    QCOMPARE(rec.Count("Products:"), 1);
    // One reading for each change. An overtaken filter change reads again only when no newer one
    // has replaced it, as in installWhileFilterChangeRuns.
    QCOMPARE(rec.Count("Runner:TQrxListRunner"), 2);
}

void TestEnvironment::newVersionRaisedOnce() {
    FFolder->Init();
    qputenv("QRX_SIM_NEW_VERSION", "1");
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    // Two changes of server fetch the lists twice, so several commands see the alert, but it must
    // be passed on only once.
    env->SetServer("community");
    env->SetServer("");
    qunsetenv("QRX_SIM_NEW_VERSION");
    QCOMPARE(rec.Count("Products:"), 2);
    QCOMPARE(rec.Count("NewVersion"), 1);
    // Raised once the first runner that saw the alert (the information query) had finished.
    QVERIFY(rec.Events().indexOf("NewVersion") > rec.Events().indexOf("Runner:TQrxInfoRunner"));
}

void TestEnvironment::exceptionsInsideBackgroundRuns() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    // A failure of the general exception class inside a run is that runner's error item.
    env->SetOnGetSelectedProducts([](TGUIProductList&) {
        throw Kavrin::Exceptions::EArgumentException(QStringLiteral("no selection"));
    });
    env->ExecuteInstall({});
    QVERIFY(rec.WaitForCount("RunFinish", 1));
    QCOMPARE(rec.ErrorTexts(),
             QStringList({"Error running TQrxInstallRunner: no selection (EArgumentException)"}));
    // Any other exception leaves the run with the count restored and ends at the thread's top.
    rec.Clear();
    // Not derived from the library's own exception class, so it takes the second path and the text
    // names no runner.
    env->SetOnGetSelectedProducts([](TGUIProductList&) { throw std::runtime_error("boom"); });
    env->ExecuteUninstall({});
    QVERIFY(rec.WaitForCount("RunFinish", 1));
    // The error item is written after the run has been left, so it may come later than RunFinish
    // and needs a wait of its own.
    QVERIFY(rec.WaitFor([&] { return rec.ErrorTexts().size() == 1; }));
    QCOMPARE(rec.ErrorTexts(), QStringList({"Unexpected error in a background run: boom"}));
    QCOMPARE(rec.Count("RunStart"), 1);
    QVERIFY(!env->IsRunning());
}

void TestEnvironment::selfUpdateWaitsThenRelaunches() {
    FFolder->Init();
    qputenv("QRX_SIM_NEW_VERSION", "1");
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    // Both counters are changed by callbacks on the thread of the self-update and read on this
    // one.
    std::atomic<int> relaunches{0};
    std::atomic<int> progress{0};
    // A filter change runs: the self-update waits on its thread until it has ended.
    env->ChangeProductFilter(TProductFilter::All);
    env->ExecuteSelfUpdate([&](int32_t) { ++progress; },
                           [&] {
                               rec.Add("Relaunch");
                               ++relaunches;
                           });
    // One finish for the filter change and one for the self-update.
    QVERIFY(rec.WaitForCount("RunFinish", 2));
    // The relaunch callback is waited for separately, because RunFinish alone does not show that
    // it has been called.
    QVERIFY(rec.WaitFor([&] { return relaunches.load() == 1; }));
    qunsetenv("QRX_SIM_NEW_VERSION");
    const QStringList events = rec.Events();
    // Not before the refresh had ended (its products were raised before its count went down).
    QVERIFY(events.indexOf("Runner:TQrxSelfUpdateRunner") > events.indexOf(QRegularExpression("^Products:")));
    // The program may be started again only after the update itself has run.
    QVERIFY(events.indexOf("Relaunch") > events.indexOf("Runner:TQrxSelfUpdateRunner"));
    QCOMPARE(progress.load(), 0);
    QCOMPARE(rec.Count("NewVersion"), 1);
    QVERIFY(rec.ErrorTexts().isEmpty());
    // Updated now: a second self-update reports no update and calls nothing back.
    env->ExecuteSelfUpdate({}, [&] { ++relaunches; });
    QVERIFY(rec.WaitForCount("RunFinish", 3));
    QCOMPARE(relaunches.load(), 1);
}

// ---- Credentials ----

// Every command is announced before it runs, the account code masked.
void TestEnvironment::commandsAnnouncedCodeMasked() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    const QString code = QStringLiteral("DEMO-2024-ABCD-0001");
    // Confirms on the first prompt, so the check command runs exactly once.
    env->SetOnRequestCredentials([&](QString& email, QString& enteredCode, bool& confirm, bool, bool&) {
        email = "demo@example.com";
        enteredCode = code;
        confirm = true;
    });
    QStringList commands;
    env->SetOnCommandStarted([&](const QStringList& arguments) {
        // The first argument is left out of the compared texts, since the path depends on the
        // machine.
        QCOMPARE(arguments.value(0), ToolPath());
        commands.append(arguments.mid(1).join(u' '));
    });
    env->ExecuteRequestCredentials();
    // The first command reads what is stored to fill the prompt, the second checks what was
    // entered. The address is shown in full and only the code is replaced.
    QCOMPARE(commands, (QStringList{"credentials -print -json",
                                    "credentials -email:demo@example.com -code:**** -check"}));
    env->SetServer("community");
    // The first two entries belong to the credentials. The chosen server is passed only to the
    // remote list, not to the local one.
    QCOMPARE(commands.mid(2), (QStringList{"info -json", "list -detailed -json", "list-remote -json -server:community"}));
}

void TestEnvironment::credentialsRejectedThenCancelled() {
    FFolder->Init();
    // Stored by the tool itself, before the environment exists, so the prompt has something to
    // start from.
    QCOMPARE(FFolder->Tool({"credentials", "-email:keep@example.com", "-code:KEEP-2024-ABCD-0001", "-check"}),
             0);
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    // Also reads the information, which is why an information run comes first in the events
    // compared at the end.
    QVERIFY(env->Info().HasCredentials());
    QStringList prompts;
    env->SetOnRequestCredentials(
        [&](QString& email, QString& code, bool& confirm, bool lastWasInvalid, bool&) {
            prompts.append(QStringLiteral("%1|%2|%3").arg(email, code).arg(lastWasInvalid));
            // Only the first prompt is confirmed, with wrong data. The second one leaves the flag
            // unset, which ends the loop as a cancel.
            if (prompts.size() == 1) {
                email = "wrong";
                code = "nope";
                confirm = true;
            }
        });
    env->ExecuteRequestCredentials();
    QCOMPARE(prompts.size(), 2);
    QVERIFY(prompts[0].startsWith("keep@example.com|"));
    QVERIFY(prompts[0].endsWith("|0"));
    // After a rejection the prompt comes back with the text just entered, not with the stored one,
    // and with the flag set to 1.
    QCOMPARE(prompts[1], QStringLiteral("wrong|nope|1"));
    QString stored;
    QCOMPARE(FFolder->Tool({"credentials", "-print", "-json"}, &stored), 0);
    // Asked from the tool directly: the rejected entry must not have replaced the stored
    // credentials.
    QVERIFY2(stored.contains("keep@example.com"), qPrintable(stored));
    QVERIFY(rec.ErrorTexts().isEmpty());
    // One run: the credentials runner, around the whole loop.
    QCOMPARE(Only(rec.Events(), "Run"),
             QStringList({"Runner:TQrxInfoRunner", "RunStart", "RunFinish", "Runner:TQrxCredentialsRunner",
                          "RunStart", "RunFinish"}));
}

void TestEnvironment::credentialsDeclinedDisablesServer() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    int prompts = 0;
    // The confirm flag stays unset here, so the request to switch the server off is carried out.
    env->SetOnRequestCredentials([&](QString&, QString&, bool&, bool, bool& disableServer) {
        ++prompts;
        disableServer = true;
    });
    env->Start();
    // The start goes on to the first refresh although no credentials were given.
    QVERIFY(rec.WaitForCount("Products:", 1));
    QCOMPARE(prompts, 1);
    QCOMPARE(Only(rec.Events(), "Servers:"),
             QStringList({"Servers:qrx,community,local", "Servers:qrx(off),community,local"}));
    QVERIFY(!env->Servers()->IsEnabled("qrx"));
    QString servers;
    // Reads the stored state through the tool, not through the environment whose own list was
    // checked above.
    FFolder->Tool({"server-list", "-json"}, &servers);
    // The pattern cannot cross a closing brace, so the false it finds belongs to the qrx entry and
    // not to a later server.
    QVERIFY(servers.contains(QRegularExpression("\"qrx\"[^}]*\"enabled\": false")));
    // The server switch is a nested run inside the credentials run.
    const QStringList runs = Only(rec.Events(), "Runner:");
    QVERIFY(runs.indexOf("Runner:TQrxServerEnableRunner") > runs.indexOf("Runner:TQrxCredentialsRunner"));
}

void TestEnvironment::credentialsConfirmWithDisableKeepsServer() {
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    QVERIFY(!env->Info().HasCredentials());
    int prompts = 0;
    env->SetOnRequestCredentials(
        [&](QString& email, QString& code, bool& confirm, bool, bool& disableServer) {
            ++prompts;
            email = "demo@example.com";
            code = "DEMO-2024-ABCD-0001";
            confirm = true;
            // Both flags are set at once: the confirmation counts and the wish to disable the
            // server is ignored.
            disableServer = true;
        });
    env->ExecuteRequestCredentials();
    QCOMPARE(prompts, 1);
    QCOMPARE(rec.Count("Runner:TQrxServerEnableRunner"), 0);
    // The information was dropped: the next read sees the stored credentials.
    QVERIFY(env->Info().HasCredentials());
    // Reads the list from the tool, so the check below sees what is really stored.
    env->RefreshServers();
    QVERIFY(env->Servers()->IsEnabled("qrx"));
}

// ---- Servers and configuration ----

void TestEnvironment::updateServerConfigItems() {
    FFolder->Init();
    const QString second = FFolder->Path("second");
    QDir().mkpath(second);
    TToolFolder::WriteFile(QDir(second).filePath("catalog.json"), R"({"products": []})");
    // alpha and beta are user servers, one on and one off; qrx, community and local are the
    // reserved ones.
    QCOMPARE(FFolder->Tool({"server-add", "alpha", "zipfile", FFolder->Extra(), "True"}), 0);
    QCOMPARE(FFolder->Tool({"server-add", "beta", "zipfile", second, "False"}), 0);
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);

    TServerConfigItems items;
    env->GetServerConfigItems(items);
    QCOMPARE(items.Count(), 5);
    // Fetching the list for editing does not announce it, so the window's own list is not
    // disturbed.
    QCOMPARE(rec.Count("Servers:"), 0);
    // Unchanged list: every user server is removed and added again, reserved ones only switched.
    rec.Clear();
    env->UpdateServerConfigItems(items);
    // Both removals come before the first addition, then the three reserved servers are switched:
    // one listing, two removals, two additions and three switches.
    QCOMPARE(Only(rec.Events(), "Runner:"),
             QStringList({"Runner:TQrxServerListRunner", "Runner:TQrxServerRemoveRunner",
                          "Runner:TQrxServerRemoveRunner", "Runner:TQrxServerAddRunner",
                          "Runner:TQrxServerAddRunner", "Runner:TQrxServerEnableRunner",
                          "Runner:TQrxServerEnableRunner", "Runner:TQrxServerEnableRunner"}));
    QVERIFY(rec.ErrorTexts().isEmpty());
    TServerConfigItems after;
    env->GetServerConfigItems(after);
    QStringList names;
    for (const auto& s : after)
        names.append(QStringLiteral("%1:%2:%3").arg(s->Name, s->ServerType).arg(s->Enabled));
    // beta is still switched off, so its state survived being removed and added again.
    QCOMPARE(names, QStringList({"qrx:api:1", "community:api:1", "local:local:1", "alpha:zipfile:1",
                                 "beta:zipfile:0"}));

    // A changed list: beta goes, gamma comes, community is switched off.
    TServerConfigItems edited;
    // Entries 0 and 1 of the list just read are qrx and community, so their addresses are passed
    // on unchanged.
    edited.Add("qrx", "api", after[0]->Url, true);
    edited.Add("community", "api", after[1]->Url, false);
    edited.Add("gamma", "zipfile", second, true);
    edited.Add("alpha", "zipfile", FFolder->Extra(), true);
    rec.Clear();
    env->UpdateServerConfigItems(edited);
    env->RefreshServers();
    // local was not in the edited list and stays, as reserved servers are never removed. gamma
    // stands before alpha because user servers are added again in the order of the edited list.
    QCOMPARE(Only(rec.Events(), "Servers:"), QStringList({"Servers:qrx,community(off),local,gamma,alpha"}));
    QVERIFY(rec.ErrorTexts().isEmpty());
}

// A synchronous run whose waiter cancels it (the window's Esc) ends as a failed run: no result,
// no error entry, and a list of server changes stops and names what it left undone.
void TestEnvironment::cancelledSyncRunsEndAsFailed_data() {
    // The operation is the tool command that is made to hang, and the runner is the class whose
    // run gets cancelled.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("runner");
    QTest::newRow("config read") << "config-read" << "TQrxConfigReadRunner";
    QTest::newRow("config write") << "config-write" << "TQrxConfigWriteRunner";
    QTest::newRow("server changes") << "server-enable" << "TQrxServerEnableRunner";
}

void TestEnvironment::cancelledSyncRunsEndAsFailed() {
    QFETCH(QString, operation);
    QFETCH(QString, runner);
    FFolder->Init();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    TServerConfigItems servers;
    // Read before the fault and the waiting handler are set, so this run ends normally.
    env->GetServerConfigItems(servers);
    QCOMPARE(servers.Count(), 3);

    // As the window waits: the work on a thread of its own; the hanging command is cancelled
    // once it runs.
    std::atomic<int> waits{0};
    std::thread::id workThread;
    // The handler has to carry out the work and may return only when it is finished; how it waits
    // in between is up to it.
    env->SetSyncWait([&](TSyncRun& run) {
        ++waits;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            workThread = std::this_thread::get_id();
            run.Work();
            done = true;
        });
        // Runs with other runners, such as the server list read before the changes, are left to
        // finish; the loop then ends through the done flag.
        while (!done && run.RunnerClassName() != runner)
            std::this_thread::yield();
        if (!done)
            run.Cancel();
        // The worker uses variables of this call by reference, so it must have ended before the
        // call returns. The join also makes its thread id readable for the check at the end.
        worker.join();
    });
    qputenv("QRX_SIM_FAULT", (operation + QStringLiteral(":hang")).toLocal8Bit());
    // The destructor takes the fault away on each way out of the test, a failed check included.
    struct TUnset {
        ~TUnset() { qunsetenv("QRX_SIM_FAULT"); }
    } unset;
    rec.Clear();
    if (operation == u"config-read") {
        // A failed read must leave the caller's values as they were, not empty the list.
        QStringList values{QStringLiteral("kept")};
        QVERIFY(!env->ConfigRead(QStringLiteral("ides"), values));
        QCOMPARE(values, QStringList{QStringLiteral("kept")});
    } else if (operation == u"config-write") {
        QVERIFY(!env->ConfigWrite(QStringLiteral("ides"), {QStringLiteral("lazarus")}));
    } else {
        // The result names the changes not made, beginning with the cancelled one itself.
        const QStringList undone = env->UpdateServerConfigItems(servers);
        // The list was read and applied up to the first switch, which was cancelled.
        QCOMPARE(undone, QStringList({"enable server \"qrx\"", "enable server \"community\"",
                                      "enable server \"local\""}));
        QCOMPARE(Only(rec.Events(), "Runner:").last(), QStringLiteral("Runner:TQrxServerEnableRunner"));
        // After the cancel no further switch is tried, so the other two servers never get a
        // runner.
        QCOMPARE(rec.Count("Runner:TQrxServerEnableRunner"), 1);
    }
    // Without this the test could pass although the waiting handler was never used.
    QVERIFY(waits > 0);
    QVERIFY(workThread != std::this_thread::get_id());
    QVERIFY2(rec.ErrorTexts().isEmpty(), qPrintable(rec.ErrorTexts().join(u'\n')));
}

void TestEnvironment::configureDropsInformation() {
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    // Init was not called, so the folder is not set up yet and the information says so.
    QVERIFY(!env->Info().FolderInitialized());
    // Cached: no second info run.
    QVERIFY(!env->Info().FolderInitialized());
    QCOMPARE(rec.Count("Runner:TQrxInfoRunner"), 1);
    // Has finished when it returns. It sets the folder up, so the information read before is out
    // of date and has to be asked for again.
    env->ExecuteConfigure(true);
    QVERIFY(env->Info().FolderInitialized());
    QCOMPARE(rec.Count("Runner:TQrxInfoRunner"), 2);
    // A failing configuration keeps the cached information.
    qputenv("QRX_SIM_FAULT", "config:exit=1");
    env->ExecuteConfigure(false);
    qunsetenv("QRX_SIM_FAULT");
    QCOMPARE(rec.ErrorTexts().size(), 1);
    QVERIFY(rec.ErrorTexts()[0].startsWith("Error running TQrxConfigureRunner: "));
    QVERIFY(env->Info().FolderInitialized());
    // Still two: the failed configuration changed nothing, so the last answer came from the cache.
    QCOMPARE(rec.Count("Runner:TQrxInfoRunner"), 2);
}

// ---- Destruction ----

void TestEnvironment::destroyWhileRunning() {
    FFolder->Init();
    const int threads = ThreadCount();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    qputenv("QRX_SIM_FAULT", "list-remote:hang");
    env->ChangeProductFilter(TProductFilter::All);
    // The remote list hangs, so from here on the run can end only through the destruction.
    QVERIFY(rec.WaitForCount("Runner:TQrxListRemoteRunner", 1));
    QElapsedTimer timer;
    timer.start();
    env.reset();
    qunsetenv("QRX_SIM_FAULT");
    const qint64 elapsed = timer.elapsed();
    // The destructor waits at most ten seconds for its runs; the half second on top is for the
    // machine.
    QVERIFY2(elapsed < 10500, qPrintable(QString::number(elapsed)));
    // Counted right after the destruction, so each event that came later would make a difference
    // below.
    const int events = rec.Events().size();
    // Once the cancelled run's thread has ended, nothing can be raised any more.
    QVERIFY(WaitForThreadsEnded(threads));
    QCOMPARE(rec.Events().size(), events);
}

void TestEnvironment::destroyWhileHandlerBlocks() {
    // A handler that keeps the background run busy past the ten-second wait: the destructor
    // returns anyway, and the run, going on later, neither raises nor touches freed state.
    FFolder->Init();
    const int threads = ThreadCount();
    auto env = FFolder->MakeEnvironment();
    TRecorder rec;
    rec.Connect(*env);
    Refresh(*env, rec);
    // The handler sets entered once the run is inside it and stays there until release is set.
    std::atomic<bool> release{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> done{false};
    env->SetOnGetSelectedProducts([&](TGUIProductList&) {
        entered = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    // A plain int will do: the run's thread writes it, and it is read only after that thread has
    // ended.
    int progressAfterDestroy = 0;
    std::atomic<bool> destroyed{false};
    env->ExecuteInstall([&](const TProductProgressInfo&) {
        if (destroyed)
            ++progressAfterDestroy;
    });
    QVERIFY(rec.WaitFor([&] { return entered.load(); }));
    // The run is held in the handler, so whatever is recorded after this would have been raised
    // after its release.
    rec.Clear();
    std::thread releaser([&] {
        // Longer than the ten seconds the destructor waits, so it gives up while the handler is
        // still blocked.
        std::this_thread::sleep_for(std::chrono::milliseconds(11000));
        release = true;
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    env.reset();
    destroyed = true;
    const qint64 elapsed = timer.elapsed();
    // The lower bound shows that the destructor did wait, the upper one that it returned before
    // the release after 11 seconds.
    QVERIFY2(elapsed >= 9500 && elapsed < 10900, qPrintable(QString::number(elapsed)));
    releaser.join();
    // The released run goes on to its end (its further runners are cancelled at once).
    QVERIFY(WaitForThreadsEnded(threads));
    QCOMPARE(rec.Events(), QStringList());
    QCOMPARE(progressAfterDestroy, 0);
}

// Creates an application object without a user interface; BinDir needs one when it falls back to
// the folder of the test program.
QTEST_GUILESS_MAIN(TestEnvironment)
#include "tst_environment.moc"
