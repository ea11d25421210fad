// Every runner run for real against the simulated setup tool in a fresh working folder.

#include "core/Kavrin.Exceptions.h"
#include "RunnerFixture.h"
#include "runners/UQrxRunner.h"

#include <QtTest>

using namespace UQrxRunner;
using RunnerFixture::TEnvScope;

namespace {

// Runs f and hands back the class name and message of a project exception it throws, or two empty
// strings when it returns normally. A test that expects a failure therefore fails on its message
// comparison if nothing was thrown. Exceptions of other types are not caught here and reach Qt
// Test.
template <class F> std::pair<QString, QString> Raised(F&& f) {
    try {
        f();
    } catch (const Kavrin::Exceptions::Exception& e) {
        return {e.ClassName(), e.Message()};
    }
    return {};
}

} // namespace

// Qt Test calls the private slots in the order declared, with init and cleanup around each test
// and around each data row of faults. Each test starts with an unconfigured folder and cleared
// knobs, so none may rely on what another one installed or configured.
class TestRunnersSim : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void firstStartAndInfo();
    void servers();
    void installBuildUninstall();
    void localListFromSeed();
    void repository();
    void credentials();
    void configReadWrite();
    void newVersionAndSelfUpdate();
    void diskAlert();
    void faults_data();
    void faults();

private:
    // Gives out a new runner on each call. Runners share nothing but the working folder, so a
    // later one sees an earlier one's work only through what the tool stored there. FDir must be
    // set, which holds from init until cleanup.
    template <class T> std::unique_ptr<T> Tool() const {
        auto runner = std::make_unique<T>();
        runner->SetExeFileName(RunnerFixture::ToolPath());
        runner->SetWorkingDir(FDir->path());
        return runner;
    }
    // Puts the folder into the state that info reports as initialized. Most tests call it first;
    // firstStartAndInfo looks at the folder before and after.
    void Configure() const { Tool<TQrxConfigureRunner>()->RunConfigure(true); }

    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TEnvScope> FEnv;
};

// A failure here makes Qt Test skip the test slots, so a tool that was not built shows up as one
// failure with its path.
void TestRunnersSim::initTestCase() {
    QVERIFY2(QFileInfo(RunnerFixture::ToolPath()).isExecutable(), qPrintable(RunnerFixture::ToolPath()));
}

void TestRunnersSim::init() {
    FDir = std::make_unique<QTemporaryDir>();
    FEnv = std::make_unique<TEnvScope>();
    // The tool inherits this process's environment, so a knob left set in the calling shell would
    // change the results. Unset also records the earlier value, or that there was none, for
    // cleanup to put back.
    for (const char* knob : {"QRX_SIM_SPEED", "QRX_SIM_PRODUCTS", "QRX_SIM_INSTALLED", "QRX_SIM_NEW_VERSION",
                             "QRX_SIM_DISK_ALERT", "QRX_SIM_SEED", "QRX_SIM_FAULT"})
        FEnv->Unset(knob);
}

void TestRunnersSim::cleanup() {
    // Destroying the scope restores the variables in reverse order of saving. With QRX_SIM_SEED=x
    // outside, init saves x and localListFromSeed then saves "not set"; undoing the second entry
    // first leaves x in place at the end.
    FEnv.reset();
    FDir.reset();
}

void TestRunnersSim::firstStartAndInfo() {
    auto info = Tool<TQrxInfoRunner>();
    info->RunInfo();
    QVERIFY(!info->Info().FolderInitialized());
    QVERIFY(!info->Info().Version().IsNull());
    // The simulated tool says what it is; the front end shows it.
    QVERIFY(info->Info().Simulated());

    Configure();
    // This overload fills an object of the caller, while the call above keeps its result in the
    // runner. Both ways of reading info are covered.
    TQrxInfo own;
    Tool<TQrxInfoRunner>()->RunInfo(own);
    QVERIFY(own.FolderInitialized());
    QVERIFY(!own.HasCredentials());
    QCOMPARE(own.Version(), info->Info().Version());
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link, so that two spellings name the same folder.
    QCOMPARE(QFileInfo(own.WorkingFolder()).canonicalFilePath(), QFileInfo(FDir->path()).canonicalFilePath());
    QVERIFY(own.ConfigFile().endsWith(QLatin1String(".qrx/config.json")));
    QCOMPARE(QFileInfo(own.Location()).canonicalFilePath(),
             QFileInfo(RunnerFixture::ToolPath()).canonicalFilePath());
}

void TestRunnersSim::servers() {
    Configure();
    UConfigInfo::TServerConfigItems items;
    Tool<TQrxServerListRunner>()->RunServerList(items);
    // The configured folder starts with three servers; the count of 4 further down is these plus
    // the added one.
    QCOMPARE(items.Count(), 3);
    QVERIFY(items.IsEnabled(QStringLiteral("qrx")) && items.IsEnabled(QStringLiteral("community")));

    // A zipfile server in a folder whose path holds a blank reaches the tool as one argument.
    const QString catalogDir = FDir->filePath(QStringLiteral("my catalog"));
    QVERIFY(QDir().mkpath(catalogDir));
    QFile catalog(catalogDir + QStringLiteral("/catalog.json"));
    QVERIFY(catalog.open(QIODevice::WriteOnly));
    catalog.write(R"({"products":[{"id":"me.tool","name":"My Tool","version":"2.0.1","vendor_id":"me"}]})");
    // Closing flushes the buffered text, so the tool, a separate process, reads the whole catalog.
    catalog.close();
    Tool<TQrxServerAddRunner>()->RunServerAdd(
        UConfigInfo::TServerConfigItem{QStringLiteral("mine"), QStringLiteral("zipfile"), catalogDir, true});
    Tool<TQrxServerEnableRunner>()->RunServerEnable(QStringLiteral("community"), false);
    // The same list object is passed again. A count of 4, not 3 + 4 = 7, shows that a run replaces
    // the old entries and does not append to them.
    Tool<TQrxServerListRunner>()->RunServerList(items);
    QCOMPARE(items.Count(), 4);
    const UConfigInfo::TServerConfigItem* mine = items.Find(QStringLiteral("mine"));
    QVERIFY(mine);
    QCOMPARE(mine->Url, catalogDir);
    QCOMPARE(mine->ServerType, QStringLiteral("zipfile"));
    QVERIFY(mine->Enabled);
    QVERIFY(!items.IsEnabled(QStringLiteral("community")));

    auto remote = Tool<TQrxListRemoteRunner>();
    remote->SetServer(QStringLiteral("mine"));
    remote->RunListRemote();
    QCOMPARE(remote->Products().Count(), 1);
    const UProductInfo::TProductInfo* tool = remote->Products()[0];
    QCOMPARE(tool->Id(), QStringLiteral("me.tool"));
    QCOMPARE(tool->Name(), QStringLiteral("My Tool"));
    QCOMPARE(tool->Version().ToString(), QStringLiteral("2.0.1"));
    QCOMPARE(tool->VendorId(), QStringLiteral("me"));
    QCOMPARE(tool->Server(), QStringLiteral("mine"));

    Tool<TQrxServerRemoveRunner>()->RunServerRemove(QStringLiteral("mine"));
    Tool<TQrxServerListRunner>()->RunServerList(items);
    QVERIFY(!items.Find(QStringLiteral("mine")));

    // The tool refuses a name with a blank; the failure shows the command as sent.
    const auto [cls, message] = Raised([&] {
        Tool<TQrxServerAddRunner>()->RunServerAdd(UConfigInfo::TServerConfigItem{
            QStringLiteral("my srv"), QStringLiteral("zipfile"), catalogDir, false});
    });
    QCOMPARE(cls, QStringLiteral("EQrxRunner"));
    // Only arguments that need quotes get them: the name and the folder hold a blank, zipfile does
    // not. The disabled flag is sent as the word False.
    QCOMPARE(message, QStringLiteral("Running failed: server-add \"my srv\" zipfile \"") + catalogDir +
                          QStringLiteral("\" False"));
}

void TestRunnersSim::installBuildUninstall() {
    Configure();
    auto remote = Tool<TQrxListRemoteRunner>();
    remote->SetServer(QStringLiteral("community"));
    remote->RunListRemote();
    QVERIFY(remote->Products().Count() > 0);
    for (const auto& product : remote->Products())
        QCOMPARE(product->Server(), QStringLiteral("community"));
    // The id is taken from the catalog, so the test does not depend on which products the
    // simulated tool offers. The remote runner stays alive because its version is compared again
    // after the install.
    const QString id = remote->Products()[0]->Id();

    auto install = Tool<TQrxInstallRunner>();
    install->ProductIds() << id;
    QList<TProgressInfo> reports;
    QStringList lines;
    // The callbacks hold references to the local lists, so these must live until RunInstall
    // returns.
    install->SetOnProgress([&](const TProgressInfo& p) { reports << p; });
    install->SetOnOutputLine([&](const QString& line) { lines << line; });
    install->RunInstall();
    QVERIFY(reports.size() >= 2);
    QCOMPARE(reports.last().Percent, 100);
    QCOMPARE(reports.last().ProductId, id);
    QCOMPARE(reports.last().ProductPercent, 100);
    // Starts at 1 because each report is compared with the one before it. Equal values pass, so 0,
    // 40, 40, 100 is fine while 0, 40, 30 fails.
    for (qsizetype i = 1; i < reports.size(); ++i)
        QVERIFY(reports[i].Percent >= reports[i - 1].Percent);
    QCOMPARE(lines, install->Output()); // no alerts here: every line handed on is kept
    QCOMPARE(install->Summary().size(), 1);
    QVERIFY(install->Summary().at(0).contains(id));

    auto list = Tool<TQrxListRunner>();
    list->RunList();
    const UProductInfo::TProductInfo* installed = list->Products().Find(id);
    QVERIFY(installed);
    QVERIFY(installed->HasIDEInfo());
    const auto& delphi12 = installed->IDEs().at(Kavrin::CoreTypes::TIDEName::delphi12);
    const auto& win32 = delphi12->Platforms().at(Kavrin::CoreTypes::TPlatform::win32intel);
    QVERIFY(win32->IsBuilt() && win32->IsRegistered());
    QCOMPARE(installed->Version(), remote->Products()[0]->Version());

    auto build = Tool<TQrxBuildRunner>();
    // No product ids are given to the build, yet one summary line is expected: only one product
    // was installed.
    build->SetFullBuild(true);
    int buildReports = 0;
    build->SetOnProgress([&](const TProgressInfo&) { ++buildReports; });
    build->RunBuild();
    QVERIFY(buildReports > 0);
    QCOMPARE(build->Summary().size(), 1);

    auto uninstall = Tool<TQrxUninstallRunner>();
    uninstall->ProductIds() << id;
    QList<TProgressInfo> uninstallReports;
    uninstall->SetOnProgress([&](const TProgressInfo& p) { uninstallReports << p; });
    uninstall->RunUninstall();
    QVERIFY(!uninstallReports.isEmpty());
    QCOMPARE(uninstallReports.last().Percent, 100);
    // Uninstall reports carry overall progress without naming a product, unlike the install
    // reports above, whose last one names the id.
    for (const TProgressInfo& p : uninstallReports)
        QVERIFY(p.ProductId.isEmpty());
    auto after = Tool<TQrxListRunner>();
    after->RunList();
    QVERIFY(!after->Products().Find(id));

    // Unknown id: the tool fails and so does the run.
    auto bad = Tool<TQrxInstallRunner>();
    bad->ProductIds() << QStringLiteral("no.such.product");
    const auto [cls, message] = Raised([&] { bad->RunInstall(); });
    QCOMPARE(message,
             QStringLiteral("Running failed: install no.such.product -display-options:product-progress"));
}

void TestRunnersSim::localListFromSeed() {
    // Set ahead of Configure so that the very first run of the tool in this folder already sees
    // the seed.
    FEnv->Set("QRX_SIM_SEED", "demo");
    Configure();
    auto list = Tool<TQrxListRunner>();
    list->RunList();
    QVERIFY(list->Products().Count() > 0);
    // The two flags may be met by different products; the seed needs at least one local product
    // and at least one with IDE data.
    bool anyLocal = false;
    bool anyIde = false;
    for (const auto& product : list->Products()) {
        QVERIFY(!product->Id().isEmpty());
        QVERIFY(!product->Name().isEmpty());
        anyLocal = anyLocal || product->Local();
        anyIde = anyIde || product->HasIDEInfo();
    }
    QVERIFY(anyLocal);
    QVERIFY(anyIde);
}

void TestRunnersSim::repository() {
    Configure();
    const QString repo = FDir->filePath(QStringLiteral("package repo"));
    QVERIFY(QDir().mkpath(repo));
    auto info = Tool<TQrxInfoRunner>();
    info->SetRepository(repo);
    info->RunInfo();
    QVERIFY(info->Info().FolderInitialized());

    // The tool checks that the folder exists, so it saw the whole path as one argument.
    auto missing = Tool<TQrxInfoRunner>();
    missing->SetRepository(repo + QStringLiteral(" gone"));
    const auto [cls, message] = Raised([&] { missing->RunInfo(); });
    // The quotes enclose the whole option, not just the path: they open before -repo: and close
    // after the last word of the folder name.
    QCOMPARE(message,
             QStringLiteral("Running failed: info -json \"-repo:") + repo + QStringLiteral(" gone\""));

    // Commands without the option still run with a repository set.
    auto list = Tool<TQrxListRunner>();
    // The same folder that made info fail above is harmless here, which shows that list is not
    // sent the option.
    list->SetRepository(repo + QStringLiteral(" gone"));
    list->RunList();
}

void TestRunnersSim::credentials() {
    Configure();
    auto runner = Tool<TQrxCredentialsRunner>();
    QString email, code;
    runner->RunGetCredentials(email, code);
    QCOMPARE(email, QString());
    QCOMPARE(code, QString());
    // A refused code is an ordinary result: the call returns false and leaves exit code 1 to be
    // read, where other runners in these tests throw.
    QVERIFY(!runner->RunUpdateCredentials(QStringLiteral("a@b.cd"), QStringLiteral("bad")));
    QCOMPARE(runner->LastExitCode(), 1);
    const QString valid = QStringLiteral("DEMO-2024-ABCD-0001");
    QVERIFY(runner->RunUpdateCredentials(QStringLiteral("demo@example.com"), valid));
    // Output is joined into one text so that the code is looked for in every line the tool
    // printed.
    QVERIFY(!runner->Output().join(u'\n').contains(valid));
    runner->RunGetCredentials(email, code);
    QCOMPARE(email, QStringLiteral("demo@example.com"));
    QVERIFY(code == valid); // not QCOMPARE: a failure would print the code
    auto info = Tool<TQrxInfoRunner>();
    info->RunInfo();
    QVERIFY(info->Info().HasCredentials());
}

void TestRunnersSim::configReadWrite() {
    Configure();
    // The value comes back as the tool printed it, brackets and CR LF line end included, on every
    // platform.
    QCOMPARE(Tool<TQrxConfigReadRunner>()->RunConfigRead(QStringLiteral("channel")),
             QStringLiteral("[stable]\r\n"));
    Tool<TQrxConfigWriteRunner>()->RunConfigWrite(QStringLiteral("channel"), QStringLiteral("[beta]"));
    QCOMPARE(Tool<TQrxConfigReadRunner>()->RunConfigRead(QStringLiteral("channel")),
             QStringLiteral("[beta]\r\n"));
    const auto [cls, message] =
        Raised([&] { Tool<TQrxConfigReadRunner>()->RunConfigRead(QStringLiteral("a\"b")); });
    // A quote inside an argument is doubled and the argument is enclosed in quotes: a"b is sent as
    // "a""b".
    QCOMPARE(message, QStringLiteral("Running failed: config-read \"a\"\"b\""));
}

void TestRunnersSim::newVersionAndSelfUpdate() {
    Configure();
    FEnv->Set("QRX_SIM_NEW_VERSION", "1");
    auto info = Tool<TQrxInfoRunner>();
    QStringList handedOn;
    info->SetOnOutputLine([&](const QString& line) { handedOn << line; });
    info->RunInfo();
    QVERIFY(info->NewVersionDetected());
    QVERIFY(!info->Info().Version().IsNull());
    // Alert lines are handed to the callback but kept in AlertNewVersion instead of Output, so the
    // two sizes add up: 20 output lines and 2 alert lines would make 22 calls.
    QCOMPARE(handedOn.size(), info->Output().size() + info->AlertNewVersion().size());

    auto update = Tool<TQrxSelfUpdateRunner>();
    QVERIFY(update->RunSelfUpdate());
    auto again = Tool<TQrxSelfUpdateRunner>();
    // False means there was nothing to update; a failure would throw.
    QVERIFY(!again->RunSelfUpdate()); // already up to date
    auto after = Tool<TQrxInfoRunner>();
    after->RunInfo();
    // The new-version knob is still set, so the alert is gone because of the update and not
    // because of the environment.
    QVERIFY(!after->NewVersionDetected());
    QVERIFY(after->Info().Version() > info->Info().Version());
}

void TestRunnersSim::diskAlert() {
    Configure();
    FEnv->Set("QRX_SIM_DISK_ALERT", "12");
    UConfigInfo::TServerConfigItems items;
    auto servers = Tool<TQrxServerListRunner>();
    servers->RunServerList(items);
    // The alert is printed along with the server list and must not disturb its parsing, hence the
    // usual three entries.
    QCOMPARE(items.Count(), 3);
    QVERIFY(!servers->AlertDiskSpace().isEmpty());
    QVERIFY(servers->AlertDiskSpace().at(0).contains(QLatin1String("12")));
}

// An empty message marks a row whose run must succeed; the others give the exact text of the
// expected exception. One extra line before or after the JSON is enough to make the result
// unreadable.
void TestRunnersSim::faults_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("message");
    const QString notParsed = QStringLiteral("Could not parse info result as JSON object");
    QTest::newRow("garbage") << QByteArray("info:garbage") << notParsed;
    QTest::newRow("empty") << QByteArray("info:empty") << notParsed;
    QTest::newRow("line before") << QByteArray("info:line-before-json") << notParsed;
    QTest::newRow("line after") << QByteArray("info:line-after-json") << notParsed;
    QTest::newRow("exit code") << QByteArray("info:exit=7") << QStringLiteral("Running failed: info -json");
    QTest::newRow("slow output") << QByteArray("info:slow=5") << QString();
}

void TestRunnersSim::faults() {
    QFETCH(QByteArray, fault);
    QFETCH(QString, message);
    Configure();
    // Set after Configure, so the folder is set up without the fault in the environment.
    FEnv->Set("QRX_SIM_FAULT", fault);
    auto info = Tool<TQrxInfoRunner>();
    const auto [cls, raised] = Raised([&] { info->RunInfo(); });
    // Raised gives an empty text when nothing was thrown, so this one comparison serves both kinds
    // of row. The result is looked at only after a successful run.
    QCOMPARE(raised, message);
    if (message.isEmpty())
        QVERIFY(info->Info().FolderInitialized());
}

// Creates a QCoreApplication, which ToolPath needs to find the program folder when QRX_BIN_DIR is
// not set. No display is required.
QTEST_GUILESS_MAIN(TestRunnersSim)
#include "tst_runners_sim.moc"
