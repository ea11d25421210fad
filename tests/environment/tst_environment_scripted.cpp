// The environment against the test fixture program standing in for the setup tool: exact
// outputs that the simulated tool never prints (duplicate local entries, bare configuration
// values) and the command lines the environment sends.

#include "EnvTestSupport.h"

#include <QtTest>

using namespace EnvTest;
using namespace GUI::Environment;

// Each test writes its scripts into environment variables with Script, builds an environment on
// the fixture program with MakeEnvironment, then checks the results through the environment, the
// recorder or a file the fixture wrote. Scripts have to be set before the command they serve is
// run.
class TestEnvironmentScripted : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void mergeDuplicatesAndServerRules();
    void selectionReachesCommands();
    void configRead_data();
    void configRead();
    void configReadFailureKeepsValues();
    void configWrite_data();
    void configWrite();

private:
    std::unique_ptr<TGUIEnvironment> MakeEnvironment();
    static void Script(const char* command, const QByteArray& script);
    // One directory serves the whole test object, so files left by one test or data row are still
    // there for the next.
    QTemporaryDir FDir;
    std::unique_ptr<TRecorder> FRecorder;
};

// Runs before each test function and each data row. A new recorder makes the counts given to
// WaitForCount start from zero again.
void TestEnvironmentScripted::init() {
    FRecorder = std::make_unique<TRecorder>();
}

// Environment variables belong to the whole process, so a script left set would also steer later
// tests. This runs after a failed test too.
void TestEnvironmentScripted::cleanup() {
    // Holds the suffixes passed to Script in this class. A test that scripts another command has
    // to add its name here.
    for (const char* name :
         {"QRX_FIXTURE_SCRIPT_info", "QRX_FIXTURE_SCRIPT_list", "QRX_FIXTURE_SCRIPT_list_remote",
          "QRX_FIXTURE_SCRIPT_config_read", "QRX_FIXTURE_SCRIPT_config_write", "QRX_FIXTURE_SCRIPT_install",
          "QRX_FIXTURE_SCRIPT_build"})
        qunsetenv(name);
}

// The recorder is connected before the environment is handed out, so events from the first run are
// not missed. The caller's environment is local to its test and is gone before init replaces the
// recorder.
std::unique_ptr<TGUIEnvironment> TestEnvironmentScripted::MakeEnvironment() {
    auto env = std::make_unique<TGUIEnvironment>();
    env->SetToolPath(FixturePath());
    env->SetWorkingDir(FDir.path());
    FRecorder->Connect(*env);
    return env;
}

// The suffix must be spelled as the fixture expects, for example "list_remote" gives
// QRX_FIXTURE_SCRIPT_list_remote.
void TestEnvironmentScripted::Script(const char* command, const QByteArray& script) {
    const QByteArray name = QByteArray("QRX_FIXTURE_SCRIPT_") + command;
    qputenv(name.constData(), script);
}

void TestEnvironmentScripted::mergeDuplicatesAndServerRules() {
    const QString local = FDir.filePath("local.json");
    const QString remote = FDir.filePath("remote.json");
    // Written as raw text because a QJsonObject holds one value per key and could not produce the
    // repeated "dup.a".
    TToolFolder::WriteFile(local, R"({
 "dup.a": {"name": "Dup A1", "version": "1.0.0", "local": false,
           "ides": {"lazarus": {"platforms": {"linux64": {"built": true, "registered": true}}}}},
 "dup.a": {"name": "Dup A2", "version": "2.0.0", "local": true},
 "solo": {"name": "Solo", "version": "1.0.0", "local": false}
})");
    TToolFolder::WriteFile(remote, R"({
 "dup.a": {"name": "R", "version": "3.0.0", "vendor_id": "v1", "server": "s1"},
 "new.b": {"name": "New B", "version": "1.0.0", "vendor_id": "vb", "server": "s1"},
 "solo": {"name": "Other", "version": "1.2.0", "vendor_id": "", "server": ""},
 "new.b": {"name": "New B2", "version": "1.1.0", "vendor_id": "", "server": ""}
})");
    // In a raw literal the \n stays as two characters, a backslash and an n, like the "\\n" in the
    // configuration scripts below.
    Script("info", R"(--text '{"qrx version": "3.4.1", "qrx location": "/x", "working folder": "/w",)"
                   R"( "folder initialized": true, "has credentials": true, "config file": "/w/c"}\n')");
    Script("list", "--cat " + local.toLocal8Bit());
    Script("list_remote", "--cat " + remote.toLocal8Bit());
    auto env = MakeEnvironment();
    env->ChangeProductFilter(TProductFilter::All);
    QVERIFY(FRecorder->WaitForCount("RunFinish", 1));
    QVERIFY2(FRecorder->ErrorTexts().isEmpty(), qPrintable(FRecorder->ErrorTexts().join('\n')));
    const TGUIProductList rows = env->Products();
    // Local entries come first in file order with duplicates kept. Remote entries then match by id
    // or are appended, so the two "new.b" entries end up as one row.
    QCOMPARE(Ids(rows), QStringList({"dup.a", "dup.a", "solo", "new.b"}));

    // The remote entry updates the first row with its id only.
    QCOMPARE(rows[0]->Name(), QStringLiteral("Dup A1"));
    QCOMPARE(rows[0]->Status(), TProductStatus::Installed);
    QCOMPARE(rows[0]->RemoteVersion(), TVersion("3.0.0"));
    QCOMPARE(rows[0]->Server(), QStringLiteral("s1"));
    QCOMPARE(rows[0]->VendorId(), QStringLiteral("v1"));
    // Local 1.0.0 is below remote 3.0.0.
    QVERIFY(rows[0]->IsOutdated());
    QCOMPARE(rows[1]->Name(), QStringLiteral("Dup A2"));
    QCOMPARE(rows[1]->Status(), TProductStatus::Available);
    // The second row with the same id gets nothing from the remote entry.
    QVERIFY(rows[1]->RemoteVersion().IsNull());
    QVERIFY(rows[1]->Server().isEmpty());
    QVERIFY(!rows[1]->HasFetchInfo());
    // An empty remote server leaves the row's server; the vendor id is taken even when empty.
    QCOMPARE(rows[2]->Name(), QStringLiteral("Solo"));
    QCOMPARE(rows[2]->RemoteVersion(), TVersion("1.2.0"));
    QVERIFY(rows[2]->Server().isEmpty());
    // The first remote entry creates the row with its name and server s1. The second finds that
    // row: its name is ignored, its empty server leaves s1, and its empty vendor id replaces "vb".
    // Both versions are expected to be null, although the remote entries carry 1.0.0 and 1.1.0.
    QCOMPARE(rows[3]->Name(), QStringLiteral("New B"));
    QCOMPARE(rows[3]->Status(), TProductStatus::NotInstalled);
    QCOMPARE(rows[3]->Server(), QStringLiteral("s1"));
    QVERIFY(rows[3]->VendorId().isEmpty());
    QVERIFY(rows[3]->RemoteVersion().IsNull());
    QVERIFY(rows[3]->LocalVersion().IsNull());
    for (const auto& row : rows)
        QVERIFY(env->IsValidProduct(row.get()));
    QVERIFY(!env->IsValidProduct(nullptr));
    // A product that was never put in the environment's list is turned down, just like null.
    TGUIProduct stranger;
    QVERIFY(!env->IsValidProduct(&stranger));
}

void TestEnvironmentScripted::selectionReachesCommands() {
    const QString local = FDir.filePath("local.json");
    const QString remote = FDir.filePath("remote.json");
    const QString record = FDir.filePath("commands.txt");
    TToolFolder::WriteFile(local, R"({
 "inst.a": {"name": "A", "version": "1.0.0", "local": false,
            "ides": {"lazarus": {"platforms": {"linux64": {"built": true, "registered": true}}}}}
})");
    TToolFolder::WriteFile(
        remote, R"({"remote.b": {"name": "B", "version": "1.0.0", "vendor_id": "", "server": "s"}})");
    Script("info", R"(--text '{"qrx version": "3.4.1", "qrx location": "/x", "working folder": "/w",)"
                   R"( "folder initialized": true, "has credentials": true, "config file": "/w/c"}\n')");
    Script("list", "--cat " + local.toLocal8Bit());
    Script("list_remote", "--cat " + remote.toLocal8Bit());
    // Install and build record to the same file, which lets the test check both command lines and
    // their order at the end.
    Script("install", "--record " + record.toLocal8Bit());
    Script("build", "--record " + record.toLocal8Bit());
    auto env = MakeEnvironment();
    env->ChangeProductFilter(TProductFilter::All);
    QVERIFY(FRecorder->WaitForCount("RunFinish", 1));
    QCOMPARE(Ids(env->Products()), QStringList({"inst.a", "remote.b"}));

    QStringList selection;
    // The handler captures the selection by reference, so assigning a new one below changes what
    // the environment sees next. Ids must be present in the product list, since indexOf gives -1
    // for an unknown one and that is used as an index.
    env->SetOnGetSelectedProducts([&](TGUIProductList& list) {
        for (const QString& id : selection)
            list.Add(env->Products()[Ids(env->Products()).indexOf(id)]);
    });
    // Nothing selected: install may run all the same, and names no product.
    QVERIFY(env->CanInstallSelected());
    QVERIFY(!env->CanBuild());
    env->ExecuteInstall({});
    // The counts add up over the test: 1 for the filter change, 2 after the install, 3 after the
    // build. Waiting here keeps the build from starting while the install still runs.
    QVERIFY(FRecorder->WaitForCount("RunFinish", 2));
    // One installed and one not installed: a build, with both ids in selection order.
    selection = QStringList{"remote.b", "inst.a"};
    QVERIFY(env->CanBuild());
    // One product that is not installed is enough to rule out uninstalling the selection, while a
    // build is still allowed.
    QVERIFY(!env->CanUninstallSelected());
    env->ExecutePartialBuild({});
    QVERIFY(FRecorder->WaitForCount("RunFinish", 3));
    QFile f(record);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // The two product ids end in .a and .b, so the absence of both endings shows that no product
    // was named.
    QVERIFY2(lines[0].startsWith("install ") && !lines[0].contains(".a") && !lines[0].contains(".b"),
             qPrintable(lines[0]));
    // The product list has inst.a first. The selection reverses that, so this text can only match
    // if selection order is used.
    QVERIFY2(lines[1].startsWith("build ") && lines[1].contains("remote.b inst.a"), qPrintable(lines[1]));
    QVERIFY(!lines[1].contains("-full"));
}

// The rows pin the parsing order: trim the whole output, strip the brackets if both are there,
// then split at commas without trimming the parts. "[a, b]" therefore gives "a" and " b".
void TestEnvironmentScripted::configRead_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("two values") << QByteArray("[lazarus,delphi12]\\n") << QStringList{"lazarus", "delphi12"};
    QTest::newRow("blank after comma stays") << QByteArray("[a, b]\\n") << QStringList{"a", " b"};
    QTest::newRow("empty parts stay") << QByteArray("[a,,b]\\n") << QStringList{"a", "", "b"};
    QTest::newRow("empty brackets give no values") << QByteArray("[]\\n") << QStringList{};
    QTest::newRow("no brackets give one value") << QByteArray("beta\\n") << QStringList{"beta"};
    QTest::newRow("empty text gives one empty value") << QByteArray("") << QStringList{""};
    QTest::newRow("surrounding blanks are trimmed") << QByteArray("  [x]  \\n\\n") << QStringList{"x"};
    // With only one bracket the text is kept whole and its comma does not split it.
    QTest::newRow("open without close") << QByteArray("[a,b\\n") << QStringList{"[a,b"};
    QTest::newRow("close without open") << QByteArray("a,b]\\n") << QStringList{"a,b]"};
    // The trimmed text does not end in a bracket, so it stays one value. The inner line break
    // arrives as \r\n, and the trailing one is trimmed away.
    QTest::newRow("two lines") << QByteArray("[a]\\nb\\n") << QStringList{"[a]\r\nb"};
}

void TestEnvironmentScripted::configRead() {
    QFETCH(QByteArray, output);
    QFETCH(QStringList, values);
    // A row without output uses a plain successful exit instead of printing an empty text.
    Script("config_read", output.isEmpty() ? QByteArray("--exit 0") : "--text '" + output + "'");
    auto env = MakeEnvironment();
    // The old entry must be gone afterwards, which shows that a successful read replaces the list
    // and does not append to it.
    QStringList got{"untouched"};
    QVERIFY(env->ConfigRead("ides", got));
    QCOMPARE(got, values);
    QVERIFY(FRecorder->ErrorTexts().isEmpty());
}

// A non-zero exit code makes ConfigRead return false and leave the caller's list as it was. The
// failure is logged as a single item, with the tool's own text kept in its Output.
void TestEnvironmentScripted::configReadFailureKeepsValues() {
    Script("config_read", "--text 'error: no such setting\\n' --exit 1");
    auto env = MakeEnvironment();
    QStringList got{"untouched"};
    QVERIFY(!env->ConfigRead("nope", got));
    QCOMPARE(got, QStringList{"untouched"});
    const auto items = FRecorder->Items();
    QCOMPARE(items.size(), size_t(1));
    QVERIFY(items[0]->Text().startsWith("Error running TQrxConfigReadRunner: "));
    QCOMPARE(items[0]->Output(), QStringLiteral("error: no such setting\r\n"));
}

void TestEnvironmentScripted::configWrite_data() {
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("text");
    QTest::newRow("two values") << QStringList{"lazarus", "delphi12"} << "ides=[lazarus,delphi12]";
    QTest::newRow("one value in brackets") << QStringList{"beta"} << "ides=[beta]";
    // An empty list must still send the brackets.
    QTest::newRow("no values: the brackets alone") << QStringList{} << "ides=[]";
}

void TestEnvironmentScripted::configWrite() {
    QFETCH(QStringList, values);
    QFETCH(QString, text);
    const QString record = FDir.filePath("record.txt");
    // The directory outlives a data row and the fixture adds to an existing record, as the two
    // lines in the selection test show. Without this, the previous row's command would be read as
    // well.
    QFile::remove(record);
    Script("config_write", "--record " + record.toLocal8Bit());
    auto env = MakeEnvironment();
    QVERIFY(env->ConfigWrite("ides", values));
    QFile f(record);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString line = QString::fromUtf8(f.readAll()).trimmed();
    QVERIFY2(line.startsWith("config-write "), qPrintable(line));
    QVERIFY2(line.contains(text), qPrintable(line));
    // The contains check alone would also accept a comma straight after the closing bracket, so
    // that is ruled out separately.
    QVERIFY2(!line.contains(text + ","), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestEnvironmentScripted)
#include "tst_environment_scripted.moc"
