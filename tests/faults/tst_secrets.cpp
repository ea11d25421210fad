// Secrets and user-typed arguments, end to end through the environment:
// - the account code never shows in a log item (text or output), a message of the program, the
//   command output events or a file outside the tool's own folder, whichever way the
//   credentials commands end;
// - no value a user typed can add or change an argument of the tool: each value reaches the
//   tool as exactly one argument, byte for byte.

#include "FaultSupport.h"

#include <QtTest>

using namespace FaultTest;

namespace {

const QString Email = QStringLiteral("demo@example.com");
const QString GoodCode = QStringLiteral("DEMO-2024-ABCD-0001");
// Rejected by the tool: not four groups of four.
const QString BadCode = QStringLiteral("WRONG-CODE-77x");

// Every message the program writes through Qt's logging while a scope lives, passed on as usual.
class TMessageCapture {
public:
    TMessageCapture() {
        Instance() = this;
        FPrevious = qInstallMessageHandler(&Handler);
    }
    ~TMessageCapture() {
        qInstallMessageHandler(FPrevious);
        Instance() = nullptr;
    }
    QStringList Messages() const {
        std::lock_guard g(FLock);
        return FMessages;
    }

private:
    static TMessageCapture*& Instance() {
        static TMessageCapture* instance = nullptr;
        return instance;
    }
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        TMessageCapture* self = Instance();
        if (!self)
            return;
        {
            std::lock_guard g(self->FLock);
            self->FMessages.append(text);
        }
        if (self->FPrevious)
            self->FPrevious(type, context, text);
    }
    mutable std::mutex FLock;
    QStringList FMessages;
    QtMessageHandler FPrevious = nullptr;
};

// Everything the environment emitted that a user or a log could see, as one list of texts.
QStringList Emitted(const TRecorder& rec) {
    QStringList texts = rec.Output();
    for (const auto& item : rec.Items()) {
        texts.append(item->Text());
        texts.append(item->Output());
    }
    return texts;
}

// The texts that hold the secret, by position only, so that a failure message does not show it.
QString WhereFound(const QStringList& texts, const QString& secret) {
    QStringList where;
    for (qsizetype i = 0; i < texts.size(); ++i)
        if (texts[i].contains(secret))
            where.append(QString::number(i));
    return where.isEmpty() ? QString() : QStringLiteral("found in emitted texts #") + where.join(u',');
}

// Files under Root, outside the tool's own folder .qrx, whose content holds the secret.
QStringList FilesHolding(const QString& root, const QString& secret) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QDir(root).relativeFilePath(path).startsWith(QLatin1String(".qrx/")))
            continue;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(secret.toUtf8()))
            found.append(QDir(root).relativeFilePath(path));
    }
    return found;
}

} // namespace

class TestSecrets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void codeNeverLeaks_data();
    void codeNeverLeaks();
    void codeEchoedByAFailingToolIsMasked();
    void storedCodeInAFailedRead_data();
    void storedCodeInAFailedRead();

    void argumentsArriveIntact_data();
    void argumentsArriveIntact();
    void simulatedToolKeepsTypedValues();
};

void TestSecrets::initTestCase() {
    NoCoreFiles();
    QVERIFY(QFileInfo(RunnerFixture::FixturePath()).isExecutable());
    QVERIFY(QFileInfo(RunnerFixture::ToolPath()).isExecutable());
}

// ---------------------------------------------------------------------------------------------
// The credentials dialog against the simulated tool: a rejected code, then the good one; then the
// dialog again, where the stored code is shown by design; then the stored credentials read by a
// failing command. Nothing the environment emits holds either code.

void TestSecrets::codeNeverLeaks_data() {
    QTest::addColumn<QByteArray>("printFault"); // fault of the last `credentials -print -json`
    QTest::newRow("print succeeds") << QByteArray();
    QTest::newRow("print followed by a line") << QByteArray("credentials:line-after-json");
    QTest::newRow("print preceded by a line") << QByteArray("credentials:line-before-json");
    QTest::newRow("print crashes half-way") << QByteArray("credentials:crash-half");
    QTest::newRow("print exits 1") << QByteArray("credentials:exit=1");
    QTest::newRow("print with invalid UTF-8") << QByteArray("credentials:invalid-utf8");
}

void TestSecrets::codeNeverLeaks() {
    QFETCH(QByteArray, printFault);
    TMessageCapture messages;
    TSimTool sim;
    QVERIFY(sim.Init());
    TRecorder rec;
    const int fds = FdCount();
    auto env = sim.MakeEnvironment();
    rec.Connect(*env);

    // First dialog: a rejected code, then the good one.
    QStringList prompts;
    env->SetOnRequestCredentials(
        [&](QString& email, QString& code, bool& confirm, bool lastWasInvalid, bool&) {
            prompts.append(QStringLiteral("%1|%2").arg(email.isEmpty() ? "-" : "email",
                                                       lastWasInvalid ? "invalid" : "valid"));
            email = Email;
            code = lastWasInvalid ? GoodCode : BadCode;
            confirm = true;
        });
    env->ExecuteRequestCredentials();
    QCOMPARE(prompts, (QStringList{"-|valid", "email|invalid"}));
    QVERIFY2(rec.Errors().isEmpty(), qPrintable(rec.Errors().join(u'\n')));
    QVERIFY(env->Info().HasCredentials());

    // Second dialog: it shows the stored credentials (the tool prints them by design); the
    // user closes it.
    bool storedShown = false;
    env->SetOnRequestCredentials([&](QString& email, QString& code, bool& confirm, bool, bool&) {
        storedShown = email == Email && code == GoodCode;
        confirm = false;
    });
    env->ExecuteRequestCredentials();
    QVERIFY(storedShown);

    // Third: the stored credentials read by a command that fails in some way.
    if (!printFault.isEmpty()) {
        sim.Fault(printFault);
        bool prompted = false;
        env->SetOnRequestCredentials([&](QString&, QString&, bool& confirm, bool, bool&) {
            prompted = true;
            confirm = false;
        });
        env->ExecuteRequestCredentials();
        sim.NoFault();
        const QStringList errors = rec.Errors();
        // A read that fails ends the dialog before it is shown, with one error item.
        if (!errors.isEmpty()) {
            QCOMPARE(errors.size(), 1);
            QVERIFY(!prompted);
            QVERIFY2(errors[0].startsWith("Error running TQrxCredentialsRunner: "), qPrintable(errors[0]));
        }
    }
    QVERIFY(!env->IsRunning());
    QVERIFY(Children().isEmpty());

    const QStringList emitted = Emitted(rec);
    const QStringList printed = messages.Messages();
    for (const QString& secret : {GoodCode, BadCode}) {
        const QString where = WhereFound(emitted, secret);
        QVERIFY2(where.isEmpty(), qPrintable(where));
        QVERIFY2(WhereFound(printed, secret).isEmpty(), "a program message holds a code");
        const QStringList files = FilesHolding(sim.Dir(), secret);
        QVERIFY2(files.isEmpty(), qPrintable(files.join(u' ')));
    }
    env.reset();
    QCOMPARE(FdCount(), fds);
}

// A tool that fails an update in another way than a rejection and prints the code it got back
// (here in its argument list): the error item shows neither in its text nor in its output.
void TestSecrets::codeEchoedByAFailingToolIsMasked() {
    TMessageCapture messages;
    TFixtureTool tool;
    const QString secret = QStringLiteral("SECRET-CODE-9876");
    tool.Script("credentials", R"(--text '{"email": "", "code": ""}\n')");
    TRecorder rec;
    auto env = tool.MakeEnvironment();
    rec.Connect(*env);
    int prompts = 0;
    env->SetOnRequestCredentials([&](QString& email, QString& code, bool& confirm, bool, bool&) {
        ++prompts;
        // The update that follows: the tool echoes its arguments, says the code twice more, and
        // fails with an error that is not a rejection.
        tool.Script("credentials", "--report-argv --text 'bad code " + secret.toUtf8() + " (" +
                                       secret.toUtf8() + ")\\n' --err 'error: disk full\\n' --exit 3");
        email = Email;
        code = secret;
        confirm = true;
    });
    env->ExecuteRequestCredentials();
    QCOMPARE(prompts, 1);
    const auto items = rec.Items();
    QCOMPARE(items.size(), size_t(1));
    QCOMPARE(items[0]->Text(),
             QStringLiteral("Error running TQrxCredentialsRunner: Running failed: credentials "
                            "-email:demo@example.com -code:**** -check (EQrxRunner)"));
    // The output is there, masked.
    const QStringList output = items[0]->Output().split(QStringLiteral("\r\n"));
    QVERIFY2(output.contains("argv:-code:****"), qPrintable(items[0]->Output()));
    QVERIFY2(output.contains("bad code **** (****)"), qPrintable(items[0]->Output()));
    QVERIFY(output.contains("error: disk full"));
    QVERIFY2(WhereFound(Emitted(rec), secret).isEmpty(), qPrintable(WhereFound(Emitted(rec), secret)));
    QVERIFY2(WhereFound(messages.Messages(), secret).isEmpty(), "a program message holds the code");
    QVERIFY(FilesHolding(tool.Dir(), secret).isEmpty());
    QVERIFY(Children().isEmpty());
}

// The stored credentials read by a command that fails: one error item, and the code is in none of
// the texts emitted. Output that may hold the code (a JSON document was printed) is dropped; output
// that cannot (no document at all) stays with the item, so that the tool's own words are there.
void TestSecrets::storedCodeInAFailedRead_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("output"); // of the error item, every line followed by CR LF
    const QByteArray document = R"({"email": "a@b.c", "code": "STORED-CODE-1234"})";
    const QString failed = QStringLiteral("Error running TQrxCredentialsRunner: Running failed: credentials "
                                          "-print -json (EQrxRunner)");
    const QString unparsed =
        QStringLiteral("Error running TQrxCredentialsRunner: Could not parse info result "
                       "as JSON object (EQrxRunner)");
    QTest::newRow("document, then exit 1") << "--text '" + document + "\\n' --exit 1" << failed << "";
    QTest::newRow("document, then killed") << "--text '" + document + "\\n' --signal SEGV" << failed << "";
    QTest::newRow("document and a line") << "--text '" + document + "\\nDone.\\n'" << unparsed << "";
    QTest::newRow("cut document") << "--text '" + document.left(document.size() - 1) + "'" << unparsed << "";
    QTest::newRow("cut before the code") << QByteArray(R"(--text '{"email": "a@b.c", "co')") << unparsed
                                         << "";
    QTest::newRow("uninitialised folder, no document")
        << QByteArray("--err 'error: the working folder is not initialized; run \"qrx config\" there "
                      "first\\n' --exit 1")
        << failed << "error: the working folder is not initialized; run \"qrx config\" there first\r\n";
    QTest::newRow("plain text, exit 0") << QByteArray("--text 'No credentials are stored.\\n'") << unparsed
                                        << "No credentials are stored.\r\n";
}

void TestSecrets::storedCodeInAFailedRead() {
    QFETCH(QByteArray, script);
    QFETCH(QString, error);
    QFETCH(QString, output);
    TMessageCapture messages;
    TFixtureTool tool;
    tool.Script("credentials", script);
    TRecorder rec;
    auto env = tool.MakeEnvironment();
    rec.Connect(*env);
    bool prompted = false;
    env->SetOnRequestCredentials([&](QString&, QString&, bool&, bool, bool&) { prompted = true; });
    env->ExecuteRequestCredentials();
    QVERIFY(!prompted);
    QCOMPARE(rec.Errors(), QStringList{error});
    QCOMPARE(rec.Items().back()->Output(), output);
    QVERIFY(Children().isEmpty());
    QVERIFY2(WhereFound(messages.Messages(), "STORED-CODE-1234").isEmpty(),
             "a program message holds the code");
    const QString where = WhereFound(Emitted(rec), "STORED-CODE-1234");
    QVERIFY2(where.isEmpty(), qPrintable(where));
}

// ---------------------------------------------------------------------------------------------
// Typed values reach the tool as one argument each, whatever they hold. The fixture, standing in
// for the tool, reports the arguments it got.

void TestSecrets::argumentsArriveIntact_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("expected"); // every argument after the program

    const QList<std::pair<const char*, QString>> values = {
        {"blanks", QStringLiteral("my  server name")},
        {"double quotes", QStringLiteral("a\"b\" \"c")},
        {"only a quote", QStringLiteral("\"")},
        {"quoted whole", QStringLiteral("\"quoted\"")},
        {"backslashes", QStringLiteral("C:\\path\\to\\dir")},
        {"trailing backslash", QStringLiteral("dir with blank\\")},
        {"trailing backslashes", QStringLiteral("dir\\\\")},
        {"backslash before quote", QStringLiteral("x\\\"y z")},
        {"leading dash option", QStringLiteral("-repo:/etc")},
        {"blank and option", QStringLiteral("x -server:evil")},
        {"quote and option", QStringLiteral("x\" -server:evil \"y")},
        {"tab and newline", QStringLiteral("a\tb\nc")},
        {"shell characters", QStringLiteral("$(id); `id` | & > %PATH% *")},
        {"unicode", QStringLiteral("Ünïcødé € 名前")},
        {"empty", QString()},
    };
    for (const auto& [name, v] : values) {
        QTest::addRow("server-add, %s", name)
            << "server-add" << v << QStringList{"server-add", v, "zipfile", v + "/url", "True"};
        QTest::addRow("server-enable, %s", name)
            << "server-enable" << v << QStringList{"server-enable", v, "False"};
        QTest::addRow("server-remove, %s", name) << "server-remove" << v << QStringList{"server-remove", v};
        QTest::addRow("config-read, %s", name) << "config-read" << v << QStringList{"config-read", v};
        QTest::addRow("config-write, %s", name)
            << "config-write" << v << QStringList{"config-write", "-p:ides=[" + v + ",second]"};
        QTest::addRow("list-remote server, %s", name)
            << "server" << v << QStringList{"list-remote", "-json", "-server:" + v};
        QTest::addRow("install id and repository, %s", name)
            << "install" << v
            << QStringList{"install", v, "plain.id", "-display-options:product-progress", "-repo:" + v};
    }
}

void TestSecrets::argumentsArriveIntact() {
    QFETCH(QString, operation);
    QFETCH(QString, value);
    QFETCH(QStringList, expected);
    if (operation == u"server" && value.isEmpty())
        QSKIP("An empty server name means all servers: no -server: argument is sent");
    if (operation == u"install" && value.isEmpty())
        QSKIP("An empty repository means none: no -repo: argument is sent");

    TFixtureTool tool;
    const QByteArray command = expected.first().toUtf8();
    tool.Script(command, "--report-argv");
    TRecorder rec;
    auto env = tool.MakeEnvironment();
    rec.Connect(*env);
    // What the tool printed for the command under test, from whichever road it takes.
    std::mutex lock;
    QStringList lines;
    env->SetOnRunnerCreated([&](TQrxRunner& runner) {
        if (operation == u"install")
            runner.SetRepository(value);
        runner.SetOnOutputLine([&](const QString& line) {
            std::lock_guard g(lock);
            lines.append(line);
        });
    });
    env->SetOnCommandOutput([&](const QString& line) {
        std::lock_guard g(lock);
        lines.append(line);
    });

    if (operation == u"server-add") {
        TServerConfigItem item;
        item.Name = value;
        item.ServerType = QStringLiteral("zipfile");
        item.Url = value + "/url";
        item.Enabled = true;
        env->AddServerConfigItem(item);
    } else if (operation == u"server-enable") {
        env->EnableServerConfigItem(value, false);
    } else if (operation == u"server-remove") {
        env->RemoveServerConfigItem(value);
    } else if (operation == u"config-read") {
        QStringList values;
        env->ConfigRead(value, values);
    } else if (operation == u"config-write") {
        QVERIFY(env->ConfigWrite("ides", {value, "second"}));
    } else if (operation == u"server") {
        env->SetServer(value);
    } else if (operation == u"install") {
        env->SetOnGetSelectedProducts(Selecting({value, "plain.id"}));
        env->ExecuteInstall({});
        QTRY_VERIFY_WITH_TIMEOUT(rec.Starts.load() > 0, 30000);
    }
    FAULT_WAIT_IDLE(*env, 30000);

    std::lock_guard g(lock);
    const QStringList args = RunnerFixture::ReportedArgs(lines);
    QCOMPARE(args, expected);
}

// The simulated tool: values that it accepts come back unchanged; names it refuses are refused
// (one error item each), and no server appears under a name the user did not type.
void TestSecrets::simulatedToolKeepsTypedValues() {
    TSimTool sim;
    QVERIFY(sim.Init());
    const QString folder = QDir(sim.Dir()).filePath("cat \"alog\" dir\\");
    QVERIFY(QDir().mkpath(folder));
    {
        QFile f(QDir(folder).filePath("catalog.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            R"({"products": [{"id": "odd.product", "name": "Odd", "version": "1.0.0", "vendor_id": ""}]})");
    }
    TRecorder rec;
    auto env = sim.MakeEnvironment();
    rec.Connect(*env);
    env->SetOnServersUpdated([&](const TServerConfigItems&) {});

    const QStringList refused = {"x -server:evil", "-repo:/etc", "my \"q\" s\\", "-json"};
    for (const QString& name : refused) {
        TServerConfigItem item;
        item.Name = name;
        item.ServerType = QStringLiteral("zipfile");
        item.Url = folder;
        item.Enabled = true;
        env->AddServerConfigItem(item);
    }
    TServerConfigItem good;
    good.Name = QStringLiteral("odd.name");
    good.ServerType = QStringLiteral("zipfile");
    good.Url = folder;
    good.Enabled = true;
    env->AddServerConfigItem(good);
    QCOMPARE(rec.Errors().size(), refused.size());
    for (const QString& e : rec.Errors())
        QVERIFY2(e.startsWith("Error running TQrxServerAddRunner: Running failed: server-add "),
                 qPrintable(e));

    env->RefreshServers();
    const std::shared_ptr<const TServerConfigItems> shown = env->Servers();
    QStringList names;
    for (const auto& s : *shown)
        names.append(s->Name);
    QCOMPARE(names, (QStringList{"qrx", "community", "local", "odd.name"}));
    for (const auto& s : *shown)
        if (s->Name == u"odd.name")
            QCOMPARE(s->Url, folder);

    // The odd folder is read through the server.
    env->SetServer("odd.name");
    QCOMPARE(rec.Errors().size(), refused.size());
    QStringList ids;
    for (const auto& row : env->Products())
        ids.append(row->Id());
    QCOMPARE(ids, QStringList{"odd.product"});
    QVERIFY(Children().isEmpty());
}

QTEST_GUILESS_MAIN(TestSecrets)
#include "tst_secrets.moc"
