/*
 * Runs the built qrx program as a child process and checks its exit code, its output and the files
 * it leaves in its working folder. Each test gets a fresh temporary folder, usually prepares it
 * with Init, and then issues commands through Run or Json, which start one process per command.
 * State therefore passes from one command to the next only through the folder. Faults, alerts,
 * speed and made-up products are switched on by environment variables given to a single run. The
 * free functions parse the output the way a front end would.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// End-to-end tests of the simulated setup tool. Every test runs the built qrx in a
// fresh temporary working folder; knobs are set per run, inherited ones removed.

namespace {

// The defaults describe a run that never started. After a timeout Finished is false although the
// other fields are filled in from the killed process.
struct TRun {
    int ExitCode = -1;
    QProcess::ExitStatus Status = QProcess::NormalExit;
    QByteArray Out;
    QByteArray Err;
    bool Finished = false;

    // Standard output comes first and standard error after it, whatever the order in which they
    // were written. It suits checks for a message that may be on either stream.
    QString Text() const { return QString::fromUtf8(Out + Err); }
    // Empty lines are dropped. Tests in which a blank line has a meaning, such as the end of the
    // build summary, split Out themselves.
    QStringList OutLines() const { return QString::fromUtf8(Out).split(u'\n', Qt::SkipEmptyParts); }
};

using TEnv = QList<QPair<QString, QString>>;

QString QrxPath() {
    return QDir(qEnvironmentVariable("QRX_BIN_DIR")).filePath(QStringLiteral("qrx"));
}

// Starts from our own environment, drops each simulation knob found there and then adds those of
// the run. The order matters: knobs inserted before the removal would be lost with the inherited
// ones.
QProcessEnvironment CleanEnvironment(const TEnv& env) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries from e does not disturb the loop.
    for (const QString& key : e.keys()) {
        if (key.startsWith(u"QRX_SIM_"))
            e.remove(key);
    }
    for (const auto& [k, v] : env)
        e.insert(k, v);
    return e;
}

// Front-end rule: an alert line starts "There is a new version of QRX Pakmora available"
// (takes three lines) or is the low-disk warning (takes two lines).
QStringList StripAlerts(QStringList lines, int* newVersion = nullptr, int* disk = nullptr) {
    int nv = 0, dk = 0;
    for (qsizetype i = 0; i < lines.size();) {
        const QString t = lines[i].trimmed();
        int take = 0;
        if (t.startsWith(u"There is a new version of QRX Pakmora available")) {
            take = 3;
            ++nv;
        } else if (t.startsWith(u"WARNING: You only have") &&
                   t.endsWith(u"MB left in disk. QRX Pakmora might not work properly.")) {
            take = 2;
            ++dk;
        }
        if (take == 0) {
            ++i;
            continue;
        }
        // The second condition covers an alert cut short at the end of the output, where fewer
        // lines remain than the alert normally takes.
        for (int n = 0; n < take && i < lines.size(); ++n)
            lines.removeAt(i);
    }
    if (newVersion)
        *newVersion = nv;
    if (disk)
        *disk = dk;
    return lines;
}

// What the front end reads from a progress line: the overall percent from the three
// characters before the first "%]", then a later "[id: nnn%]" segment.
struct TProgress {
    // While this is false the other fields mean nothing. It covers the overall percentage only: a
    // valid line without a product segment has an empty ProductId.
    bool Valid = false;
    int Percent = 0;
    QString ProductId;
    int ProductPercent = 0;
};

// For "[ 42%] [acme.core:  80%]" the first "%]" is at position 4, the three characters before it
// are " 42", and Percent is 42. The second segment then gives acme.core and 80. Without
// productProgress the second part is not looked at.
TProgress ParseProgress(const QString& line, bool productProgress) {
    TProgress r;
    const qsizetype p = line.indexOf(QStringLiteral("%]"));
    // This covers both a line without "%]", where indexOf returns -1, and one with fewer than
    // three characters before it.
    if (p < 3)
        return r;
    bool ok = false;
    r.Percent = line.mid(p - 3, 3).trimmed().toInt(&ok);
    if (!ok)
        return r;
    r.Valid = true;
    if (!productProgress)
        return r;
    // The searches start behind the first percent sign, so the bracket and the "%]" of the overall
    // figure are not found a second time.
    const qsizetype c = line.indexOf(QStringLiteral("%]"), p + 1);
    const qsizetype b = line.indexOf(u'[', p + 1);
    const qsizetype k = line.indexOf(u':', p + 1);
    // The segment counts only if the colon comes after the bracket and there is room for three
    // characters between the colon and the percent sign. Otherwise ProductId stays empty, which
    // the install test treats as a failure.
    if (c >= 0 && b >= 0 && k >= 0 && c - k >= 3 && k - b >= 1) {
        r.ProductId = line.mid(b + 1, k - b - 1).trimmed();
        r.ProductPercent = line.mid(c - 3, 3).trimmed().toInt();
    }
    return r;
}

// The tests pass the expected names through Sorted, so a comparison checks the exact set of keys
// and not their order. A key too many fails as surely as one too few.
QStringList SortedKeys(const QJsonObject& o) {
    QStringList k = o.keys();
    k.sort();
    return k;
}

QStringList Sorted(QStringList l) {
    l.sort();
    return l;
}

} // namespace

class TestQrxTool : public QObject {
    Q_OBJECT

private:
    // Replaced by init() before each test. Assigning the new folder destroys the old
    // QTemporaryDir, which deletes that folder with everything the previous test left in it.
    std::unique_ptr<QTemporaryDir> FDir;

    // Starts qrx in the test's folder, waits for it to end and collects both streams. A program
    // that does not start within ten seconds gives the default TRun, with exit code -1.
    TRun Run(const QStringList& args, const TEnv& env = {}, int timeoutMs = 60000) {
        QProcess p;
        p.setProgram(QrxPath());
        p.setArguments(args);
        p.setWorkingDirectory(FDir->path());
        p.setProcessEnvironment(CleanEnvironment(env));
        p.start();
        TRun r;
        if (!p.waitForStarted(10000))
            return r;
        // Finished records whether the process ended by itself within the limit. It is not updated
        // after the kill below, which is how the hang test recognises its case.
        r.Finished = p.waitForFinished(timeoutMs);
        if (!r.Finished) {
            // Waiting after the kill lets the process really end, so its exit status can be read
            // and the next run in the same folder does not meet it still alive.
            p.kill();
            p.waitForFinished(5000);
        }
        r.ExitCode = p.exitCode();
        r.Status = p.exitStatus();
        r.Out = p.readAllStandardOutput();
        r.Err = p.readAllStandardError();
        return r;
    }

    // Runs a JSON command that must succeed and returns its root object.
    QJsonObject Json(const QStringList& args, const TEnv& env = {}) {
        // Neither a bad exit code nor unreadable output fails the test at this point. Both are
        // logged, and unreadable output gives an empty object, so it is the caller's own
        // comparison that fails.
        const TRun r = Run(args, env);
        if (r.ExitCode != 0)
            qWarning().noquote() << args.join(u' ') << "failed:" << r.Text();
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(r.Out, &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject())
            qWarning().noquote() << args.join(u' ') << "printed no JSON object:" << r.Text();
        return doc.object();
    }

    // Printing the configuration also sets up the folder, and the commands that need an
    // initialised folder refuse to work before it. A failed QVERIFY2 marks the test as failed but
    // returns only from this helper; the caller carries on.
    void Init(const TEnv& env = {}) {
        const TRun r = Run({QStringLiteral("config"), QStringLiteral("-print")}, env);
        QVERIFY2(r.ExitCode == 0, qPrintable(r.Text()));
    }

    // Stores an account that passes the check. Tests that install products of the maker need it
    // first, and two others read the same values back, so a change here must be made there too.
    void AcceptCredentials() {
        const TRun r = Run({QStringLiteral("credentials"), QStringLiteral("-email:dev@example.com"),
                            QStringLiteral("-code:ABCD-EFGH-IJKL-MNOP"), QStringLiteral("-check")});
        QVERIFY2(r.ExitCode == 0, qPrintable(r.Text()));
    }

    // Used to show that a command left the recorded state alone, byte for byte. A missing file
    // gives an empty array, so "still not there" also compares as unchanged.
    QByteArray StateBytes() const {
        QFile f(QDir(FDir->path()).filePath(QStringLiteral(".qrx/state.json")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Writes a catalog with a single product. The file is closed when the function returns, so the
    // qrx started afterwards reads the complete text.
    void WriteCatalog(const QString& path, const QString& id, const QString& version) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QJsonObject product{{QStringLiteral("id"), id},
                                  {QStringLiteral("name"), QString(QStringLiteral("Test ") + id)},
                                  {QStringLiteral("version"), version},
                                  {QStringLiteral("vendor_id"), QStringLiteral("tv")}};
        f.write(QJsonDocument(QJsonObject{{QStringLiteral("products"), QJsonArray{product}}}).toJson());
    }

private Q_SLOTS:
    // If this fails, Qt Test runs none of the tests, so a missing program shows up as one clear
    // message and not as a failure in each of them.
    void initTestCase() {
        QVERIFY2(QFileInfo(QrxPath()).isExecutable(), qPrintable(QStringLiteral("no qrx at ") + QrxPath()));
    }

    // Qt Test calls this before each test function and before each row of a table, so rows cannot
    // influence one another through the folder.
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
    }

    void initialisesTheFolder() {
        // info is the command that works in a folder not yet set up, and it says so in its own
        // fields. The three commands in the loop below must refuse there.
        const QJsonObject before = Json({QStringLiteral("info"), QStringLiteral("-json")});
        QCOMPARE(SortedKeys(before),
                 Sorted({QStringLiteral("qrx version"), QStringLiteral("qrx location"),
                         QStringLiteral("working folder"), QStringLiteral("folder initialized"),
                         QStringLiteral("has credentials"), QStringLiteral("config file"),
                         QStringLiteral("simulated")}));
        QCOMPARE(before.value(QStringLiteral("folder initialized")), QJsonValue(false));
        QCOMPARE(before.value(QStringLiteral("has credentials")), QJsonValue(false));
        // Both paths are made canonical because the temporary folder may be reached through a
        // symbolic link, in which case the two spellings differ for the same place.
        QCOMPARE(QDir(before.value(QStringLiteral("working folder")).toString()).canonicalPath(),
                 QDir(FDir->path()).canonicalPath());

        for (const QStringList& args :
             {QStringList{QStringLiteral("list"), QStringLiteral("-detailed"), QStringLiteral("-json")},
              QStringList{QStringLiteral("server-list"), QStringLiteral("-json")},
              QStringList{QStringLiteral("install"), QStringLiteral("acme.core")}}) {
            const TRun r = Run(args);
            QVERIFY2(r.ExitCode != 0, qPrintable(args.join(u' ')));
            QVERIFY2(r.Text().contains(u"not initialized"), qPrintable(r.Text()));
        }

        Init();
        const QJsonObject after = Json({QStringLiteral("info"), QStringLiteral("-json")});
        QCOMPARE(after.value(QStringLiteral("folder initialized")), QJsonValue(true));
        QVERIFY(QFileInfo::exists(after.value(QStringLiteral("config file")).toString()));
        QCOMPARE(after.value(QStringLiteral("qrx version")).toString(), QStringLiteral("3.4.1"));
        // A fresh folder has nothing installed; a second config keeps the folder as it is.
        QVERIFY(
            Json({QStringLiteral("list"), QStringLiteral("-detailed"), QStringLiteral("-json")}).isEmpty());
        // Changes a setting away from its initial value, so that the second Init would be caught
        // if it wrote a fresh configuration over the existing one.
        QCOMPARE(Run({QStringLiteral("server-enable"), QStringLiteral("community"), QStringLiteral("False")})
                     .ExitCode,
                 0);
        Init();
        const QJsonObject servers = Json({QStringLiteral("server-list"), QStringLiteral("-json")});
        QCOMPARE(servers.value(QStringLiteral("community")).toObject().value(QStringLiteral("enabled")),
                 QJsonValue(false));
    }

    // Checks the exact field names of each JSON document, with an installed product and stored
    // credentials so that the lists and the account have something to show.
    void jsonShapes() {
        Init();
        AcceptCredentials();
        QCOMPARE(Run({QStringLiteral("install"), QStringLiteral("acme.grid")}).ExitCode, 0);

        const QJsonObject list =
            Json({QStringLiteral("list"), QStringLiteral("-detailed"), QStringLiteral("-json")});
        QVERIFY(!list.isEmpty());
        for (const QJsonValue& v : list) {
            const QJsonObject p = v.toObject();
            QCOMPARE(SortedKeys(p),
                     Sorted({QStringLiteral("name"), QStringLiteral("version"), QStringLiteral("channel"),
                             QStringLiteral("local"), QStringLiteral("ides")}));
            const QJsonObject ides = p.value(QStringLiteral("ides")).toObject();
            for (const QJsonValue& ide : ides) {
                QCOMPARE(SortedKeys(ide.toObject()), QStringList{QStringLiteral("platforms")});
                for (const QJsonValue& f : ide.toObject().value(QStringLiteral("platforms")).toObject())
                    QCOMPARE(SortedKeys(f.toObject()),
                             Sorted({QStringLiteral("built"), QStringLiteral("registered")}));
            }
        }

        // Without -detailed the IDEs are left out.
        const QJsonObject brief = Json({QStringLiteral("list"), QStringLiteral("-json")});
        // Leaving out -detailed must shorten the entries, not the list: the same products are
        // there, only without their "ides" field.
        QCOMPARE(Sorted(brief.keys()), Sorted(list.keys()));
        for (const QJsonValue& v : brief)
            QCOMPARE(SortedKeys(v.toObject()), Sorted({QStringLiteral("name"), QStringLiteral("version"),
                                                       QStringLiteral("channel"), QStringLiteral("local")}));

        const QJsonObject remote = Json({QStringLiteral("list-remote"), QStringLiteral("-json")});
        QVERIFY(remote.size() >= 30);
        // The local server is not a remote one; asked for by name it lists its (empty) catalog.
        const TRun local =
            Run({QStringLiteral("list-remote"), QStringLiteral("-json"), QStringLiteral("-server:local")});
        // The exit code is checked separately because an empty object alone would not distinguish
        // an empty catalog from output that could not be parsed.
        QCOMPARE(local.ExitCode, 0);
        QVERIFY(QJsonDocument::fromJson(local.Out).object().isEmpty());
        for (const QJsonValue& v : remote)
            QCOMPARE(SortedKeys(v.toObject()),
                     Sorted({QStringLiteral("name"), QStringLiteral("version"), QStringLiteral("vendor_id"),
                             QStringLiteral("server")}));

        const QJsonObject servers = Json({QStringLiteral("server-list"), QStringLiteral("-json")});
        // A new folder has exactly these three servers. The first two hold the remote catalogs,
        // while the third has the type "local" and does not take part in a plain list-remote.
        QCOMPARE(SortedKeys(servers),
                 Sorted({QStringLiteral("qrx"), QStringLiteral("community"), QStringLiteral("local")}));
        for (const QJsonValue& v : servers)
            QCOMPARE(SortedKeys(v.toObject()),
                     Sorted({QStringLiteral("url"), QStringLiteral("type"), QStringLiteral("enabled")}));
        QCOMPARE(servers.value(QStringLiteral("local")).toObject().value(QStringLiteral("type")).toString(),
                 QStringLiteral("local"));

        const QJsonObject cred =
            Json({QStringLiteral("credentials"), QStringLiteral("-print"), QStringLiteral("-json")});
        QCOMPARE(SortedKeys(cred), Sorted({QStringLiteral("email"), QStringLiteral("code")}));
        QCOMPARE(cred.value(QStringLiteral("email")).toString(), QStringLiteral("dev@example.com"));
    }

    void listRemote() {
        Init();
        // The raw output is needed here. A JSON object keeps one value per key, so the second
        // entry of a product offered by two servers would vanish in parsing before it could be
        // counted.
        const TRun all = Run({QStringLiteral("list-remote"), QStringLiteral("-json")});
        QCOMPARE(all.ExitCode, 0);
        // Both servers offer the core kit: the key appears twice, in document order.
        QCOMPARE(all.Out.count("\"qrx.corekit\": {"), 2);
        const QJsonObject doc = QJsonDocument::fromJson(all.Out).object();
        QSet<QString> servers;
        for (const QJsonValue& v : doc)
            servers.insert(v.toObject().value(QStringLiteral("server")).toString());
        QCOMPARE(servers, (QSet<QString>{QStringLiteral("qrx"), QStringLiteral("community")}));
        QCOMPARE(doc.value(QStringLiteral("qrx.gridforge"))
                     .toObject()
                     .value(QStringLiteral("vendor_id"))
                     .toString(),
                 QStringLiteral("gridforge"));

        const QJsonObject community = Json(
            {QStringLiteral("list-remote"), QStringLiteral("-json"), QStringLiteral("-server:community")});
        QVERIFY(community.contains(QStringLiteral("acme.grid")));
        QVERIFY(!community.contains(QStringLiteral("qrx.gridforge")));
        for (const QJsonValue& v : community)
            QCOMPARE(v.toObject().value(QStringLiteral("server")).toString(), QStringLiteral("community"));

        const TRun unknown =
            Run({QStringLiteral("list-remote"), QStringLiteral("-json"), QStringLiteral("-server:nowhere")});
        QVERIFY(unknown.ExitCode != 0);
        QVERIFY(unknown.Text().contains(u"nowhere"));

        QCOMPARE(
            Run({QStringLiteral("server-enable"), QStringLiteral("qrx"), QStringLiteral("False")}).ExitCode,
            0);
        // Asking for a disabled server by name is an error, while the unfiltered listing further
        // down simply leaves its products out and succeeds.
        const TRun disabled =
            Run({QStringLiteral("list-remote"), QStringLiteral("-json"), QStringLiteral("-server:qrx")});
        QVERIFY(disabled.ExitCode != 0);
        QVERIFY(disabled.Text().contains(u"disabled"));
        const QJsonObject rest = Json({QStringLiteral("list-remote"), QStringLiteral("-json")});
        QVERIFY(!rest.contains(QStringLiteral("qrx.gridforge")));
        QVERIFY(rest.contains(QStringLiteral("acme.grid")));
    }

    void addedServers_data() {
        QTest::addColumn<QString>("type");
        // Selects how the same catalog is addressed: by its folder, by the path of the file, or by
        // a file address. The api type refuses a plain path, as the row "api with a path" of
        // serverCommandErrors shows.
        QTest::addColumn<QString>("urlForm"); // folder, file or fileurl

        QTest::newRow("zipfile folder") << "zipfile"
                                        << "folder";
        QTest::newRow("zipfile catalog file") << "zipfile"
                                              << "file";
        QTest::newRow("api file address") << "api"
                                          << "fileurl";
    }

    void addedServers() {
        QFETCH(QString, type);
        QFETCH(QString, urlForm);
        Init();
        const QString folder = QDir(FDir->path()).filePath(QStringLiteral("mirror"));
        const QString file = QDir(folder).filePath(QStringLiteral("catalog.json"));
        WriteCatalog(file, QStringLiteral("mirror.widgets"), QStringLiteral("4.2.0"));
        const QString url = urlForm == u"folder" ? folder
                            : urlForm == u"file" ? file
                                                 : QUrl::fromLocalFile(file).toString();

        const TRun add =
            Run({QStringLiteral("server-add"), QStringLiteral("mirror"), type, url, QStringLiteral("True")});
        QVERIFY2(add.ExitCode == 0, qPrintable(add.Text()));
        const QJsonObject servers = Json({QStringLiteral("server-list"), QStringLiteral("-json")});
        const QJsonObject mirror = servers.value(QStringLiteral("mirror")).toObject();
        QCOMPARE(mirror.value(QStringLiteral("type")).toString(), type);
        QCOMPARE(mirror.value(QStringLiteral("url")).toString(), url);
        QCOMPARE(mirror.value(QStringLiteral("enabled")), QJsonValue(true));

        const QJsonObject all = Json({QStringLiteral("list-remote"), QStringLiteral("-json")});
        QCOMPARE(
            all.value(QStringLiteral("mirror.widgets")).toObject().value(QStringLiteral("server")).toString(),
            QStringLiteral("mirror"));
        QVERIFY(all.contains(QStringLiteral("acme.grid")));
        // With the filter the new server must show its own product and nothing else, whereas the
        // listing above has to contain it next to those of the built-in servers.
        const QJsonObject only =
            Json({QStringLiteral("list-remote"), QStringLiteral("-json"), QStringLiteral("-server:mirror")});
        QCOMPARE(only.keys(), QStringList{QStringLiteral("mirror.widgets")});

        // Its products install like any other, and the server can go again.
        QCOMPARE(Run({QStringLiteral("install"), QStringLiteral("mirror.widgets")}).ExitCode, 0);
        // The server can be removed although a product that came from it is still installed.
        QCOMPARE(Run({QStringLiteral("server-remove"), QStringLiteral("mirror")}).ExitCode, 0);
        QVERIFY(!Json({QStringLiteral("server-list"), QStringLiteral("-json")})
                     .contains(QStringLiteral("mirror")));
    }

    void unreachableServerFailsItsReaders() {
        Init();
        // Names under .invalid are reserved and never resolve, so the result does not depend on
        // the network. Adding the server succeeds: the address is tried only when a catalog is
        // read.
        QCOMPARE(Run({QStringLiteral("server-add"), QStringLiteral("web"), QStringLiteral("api"),
                      QStringLiteral("http://packages.invalid/api"), QStringLiteral("True")})
                     .ExitCode,
                 0);
        // One server that cannot be reached fails the whole listing and also an install, not just
        // the request that names it. The error must quote the address.
        for (const QStringList& args :
             {QStringList{QStringLiteral("list-remote"), QStringLiteral("-json")},
              QStringList{QStringLiteral("list-remote"), QStringLiteral("-json"),
                          QStringLiteral("-server:web")},
              QStringList{QStringLiteral("install"), QStringLiteral("acme.core")}}) {
            const TRun r = Run(args);
            QVERIFY2(r.ExitCode != 0, qPrintable(args.join(u' ')));
            QVERIFY2(r.Text().contains(u"cannot reach http://packages.invalid/api"), qPrintable(r.Text()));
        }
        // Disabled, it is no longer read.
        QCOMPARE(
            Run({QStringLiteral("server-enable"), QStringLiteral("web"), QStringLiteral("False")}).ExitCode,
            0);
        QCOMPARE(Run({QStringLiteral("list-remote"), QStringLiteral("-json")}).ExitCode, 0);
    }

    void serverCommandErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");

        // Names are compared without regard to case: Community clashes with the built-in community
        // here, and MINE in the next row with the mine that the test adds beforehand.
        QTest::newRow("reserved name")
            << QStringList{"server-add", "Community", "zipfile", "/tmp", "True"} << "built-in";
        QTest::newRow("duplicate name")
            << QStringList{"server-add", "MINE", "zipfile", "/tmp", "True"} << "already exists";
        // server-list reports the type "local" for the built-in server, but a user cannot add one
        // of that type.
        QTest::newRow("local type") << QStringList{"server-add", "other", "local", "/tmp", "True"}
                                    << "server type";
        QTest::newRow("bad flag") << QStringList{"server-add", "other", "zipfile", "/tmp", "yes"}
                                  << "True or False";
        QTest::newRow("too few arguments")
            << QStringList{"server-add", "other", "zipfile", "/tmp"} << "4 argument";
        QTest::newRow("api with a path")
            << QStringList{"server-add", "other", "api", "/tmp/x", "True"} << "file://";
        QTest::newRow("remove built-in") << QStringList{"server-remove", "qrx"} << "cannot be removed";
        QTest::newRow("remove unknown") << QStringList{"server-remove", "nowhere"} << "unknown server";
        QTest::newRow("enable unknown")
            << QStringList{"server-enable", "nowhere", "True"} << "unknown server";
        QTest::newRow("enable bad flag") << QStringList{"server-enable", "qrx", "1"} << "True or False";
    }

    void serverCommandErrors() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        Init();
        // This server is what the duplicate-name row runs into. It also puts an added server in
        // the list, so the comparison at the end would notice if a refused command had dropped it.
        QCOMPARE(Run({QStringLiteral("server-add"), QStringLiteral("mine"), QStringLiteral("zipfile"),
                      FDir->path(), QStringLiteral("False")})
                     .ExitCode,
                 0);
        const QJsonObject before = Json({QStringLiteral("server-list"), QStringLiteral("-json")});
        const TRun r = Run(args);
        QVERIFY(r.ExitCode != 0);
        QVERIFY2(r.Text().contains(message), qPrintable(r.Text()));
        // A refused command must leave the server list as it was, in addition to giving the right
        // message.
        QCOMPARE(Json({QStringLiteral("server-list"), QStringLiteral("-json")}), before);
    }

    // Follows one install through its progress lines, its summary and the recorded result.
    // acme.grid needs acme.core, so a request for one product has to report and install two.
    void installWithDependencies() {
        Init();
        const TRun r = Run({QStringLiteral("install"), QStringLiteral("acme.grid"),
                            QStringLiteral("-display-options:product-progress")});
        QVERIFY2(r.ExitCode == 0, qPrintable(r.Text()));

        // Progress as the front end reads it: overall percent first, rising to 100,
        // product segments naming the products being installed.
        static const QRegularExpression overall(QStringLiteral("^\\[[ \\d]{2}\\d%\\] "));
        // Starts below zero so that a first line with 0% passes the check that the percentage
        // never falls.
        int last = -1;
        QSet<QString> products;
        int progressLines = 0;
        const QStringList lines = r.OutLines();
        for (const QString& line : lines) {
            if (!line.contains(u"%]"))
                continue;
            ++progressLines;
            QVERIFY2(overall.match(line).hasMatch(), qPrintable(line));
            const TProgress p = ParseProgress(line, true);
            QVERIFY(p.Valid);
            QVERIFY2(p.Percent >= last, qPrintable(line));
            last = p.Percent;
            QVERIFY2(!p.ProductId.isEmpty(), qPrintable(line));
            QVERIFY(p.ProductPercent > 0 && p.ProductPercent <= 100);
            // Rebuilds the segment from the parsed values. With a field width of 3 a value of 80
            // gives "[acme.core:  80%]", so this checks the padding, which the trimming parser
            // would let pass.
            QVERIFY(line.contains(QStringLiteral("[%1: %2%]").arg(p.ProductId).arg(p.ProductPercent, 3)));
            products.insert(p.ProductId);
        }
        QVERIFY(progressLines >= 4);
        QCOMPARE(last, 100);
        QCOMPARE(products, (QSet<QString>{QStringLiteral("acme.core"), QStringLiteral("acme.grid")}));

        // The summary block: marker, lines up to the first blank line.
        const QStringList all = QString::fromUtf8(r.Out).split(u'\n');
        // indexOf with a regular expression requires the whole line to match, hence the ".*" on
        // both sides. The output was split with its empty lines kept, because the first blank line
        // is what ends the summary.
        const qsizetype marker = all.indexOf(QRegularExpression(QStringLiteral(".*=== Build Summary ===.*")));
        QVERIFY(marker >= 0);
        QStringList summary;
        for (qsizetype i = marker + 1; i < all.size() && !all[i].trimmed().isEmpty(); ++i)
            summary << all[i];
        // One line for each installed product, the dependency included.
        QCOMPARE(summary.size(), 2);
        QVERIFY(summary.join(u'\n').contains(u"acme.core 1.4.0"));

        // Both recorded, with the detected IDEs and platforms built and registered.
        const QJsonObject list =
            Json({QStringLiteral("list"), QStringLiteral("-detailed"), QStringLiteral("-json")});
        QCOMPARE(Sorted(list.keys()), Sorted({QStringLiteral("acme.core"), QStringLiteral("acme.grid")}));
        const QJsonObject grid = list.value(QStringLiteral("acme.grid")).toObject();
        QCOMPARE(grid.value(QStringLiteral("version")).toString(), QStringLiteral("2.1.0"));
        QCOMPARE(grid.value(QStringLiteral("local")), QJsonValue(false));
        QCOMPARE(grid.value(QStringLiteral("channel")).toString(), QStringLiteral("stable"));
        const QJsonObject ides = grid.value(QStringLiteral("ides")).toObject();
        // These are the IDEs a new folder is configured with, as configReadWrite also expects.
        // Their platforms, two for lazarus and three for delphi12, are the base of the compile
        // count in buildWithSummary.
        QCOMPARE(Sorted(ides.keys()), Sorted({QStringLiteral("lazarus"), QStringLiteral("delphi12")}));
        const QJsonObject lazarus =
            ides.value(QStringLiteral("lazarus")).toObject().value(QStringLiteral("platforms")).toObject();
        QCOMPARE(Sorted(lazarus.keys()), Sorted({QStringLiteral("linux64"), QStringLiteral("win64intel")}));
        const QJsonObject delphi =
            ides.value(QStringLiteral("delphi12")).toObject().value(QStringLiteral("platforms")).toObject();
        QCOMPARE(Sorted(delphi.keys()), Sorted({QStringLiteral("win32intel"), QStringLiteral("win64intel"),
                                                QStringLiteral("linux64")}));
        for (const QJsonValue& f : delphi) {
            QCOMPARE(f.toObject().value(QStringLiteral("built")), QJsonValue(true));
            QCOMPARE(f.toObject().value(QStringLiteral("registered")), QJsonValue(true));
        }

        // Installing it again changes nothing and says so.
        const QByteArray state = StateBytes();
        const TRun again = Run({QStringLiteral("install"), QStringLiteral("acme.grid")});
        QCOMPARE(again.ExitCode, 0);
        QVERIFY(again.Text().contains(u"up to date"));
        QCOMPARE(StateBytes(), state);
    }

    // The platforms recorded for a product are those that it supports and that are also
    // configured. delphi12 is set up for linux64 as well, but this product has only the two
    // Windows ones.
    void productLimitedToSomeIDEs() {
        Init();
        AcceptCredentials();
        QCOMPARE(Run({QStringLiteral("install"), QStringLiteral("qrx.ribbonyard")}).ExitCode, 0);
        const QJsonObject list =
            Json({QStringLiteral("list"), QStringLiteral("-detailed"), QStringLiteral("-json")});
        const QJsonObject ides =
            list.value(QStringLiteral("qrx.ribbonyard")).toObject().value(QStringLiteral("ides")).toObject();
        QCOMPARE(ides.keys(), QStringList{QStringLiteral("delphi12")});
        QCOMPARE(Sorted(ides.value(QStringLiteral("delphi12"))
                            .toObject()
                            .value(QStringLiteral("platforms"))
                            .toObject()
                            .keys()),
                 Sorted({QStringLiteral("win32intel"), QStringLiteral("win64intel")}));

        // With only Lazarus detected it is present but in no IDE.
        QCOMPARE(Run({QStringLiteral("config-write"), QStringLiteral("-p:ides=[lazarus]")}).ExitCode, 0);
        QCOMPARE(Run({QStringLiteral("install"), QStringLiteral("qrx.formflow")}).ExitCode, 0);
        // The product is removed first because installing one that is up to date changes nothing,
        // so the entry made under the old settings would have stayed.
        QCOMPARE(Run({QStringLiteral("uninstall"), QStringLiteral("qrx.ribbonyard")}).ExitCode, 0);
        QCOMPARE(Run({QStringLiteral("install"), QStringLiteral("qrx.ribbonyard")}).ExitCode, 0);
        const QJsonObject later =
            Json({QStringLiteral("list"), QStringLiteral("-detailed"), QStringLiteral("-json")});
        // The install still succeeds and the product is listed; it just has no IDE, because the
        // only one configured now is not one it supports.
        QVERIFY(later.value(QStringLiteral("qrx.ribbonyard"))
                    .toObject()
                    .value(QStringLiteral("ides"))
                    .toObject()
                    .isEmpty());
    }

    void failedInstallChangesNothing_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // The rows show two kinds of failure: 2 for a command line that is itself wrong, and 1 for
        // a well-formed request that could not be carried out.
        QTest::addColumn<int>("exitCode");

        // The valid product comes first. An install that worked through the ids one by one would
        // have recorded it before reaching the unknown one, and the state comparison would show
        // it.
        QTest::newRow("unknown id among good ones")
            << QStringList{"install", "acme.charts", "nope.nothing"} << "nope.nothing" << 1;
        QTest::newRow("missing dependency") << QStringList{"install", "orrery.math"} << "orrery.vectors" << 1;
        QTest::newRow("maker's product without credentials")
            << QStringList{"install", "acme.charts", "qrx.iconatlas"} << "not authorised" << 1;
        QTest::newRow("no ids") << QStringList{"install", "-display-options:product-progress"} << "no product"
                                << 2;
        QTest::newRow("bad display option")
            << QStringList{"install", "acme.core", "-display-options:colour"} << "display option" << 2;
        QTest::newRow("missing repository")
            << QStringList{"install", "acme.core", "-repo:/nonexistent/qrx-repo"} << "does not exist" << 1;
    }

    void failedInstallChangesNothing() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QFETCH(int, exitCode);
        Init();
        // Puts one product in the state beforehand, so the test can see that existing entries
        // survive a failed install and not only that no new ones appear.
        QCOMPARE(Run({QStringLiteral("install"), QStringLiteral("brightmoss.jsonkit")}).ExitCode, 0);
        const QByteArray before = StateBytes();
        const TRun r = Run(args);
        QCOMPARE(r.ExitCode, exitCode);
        QVERIFY2(r.Text().contains(message), qPrintable(r.Text()));
        QCOMPARE(StateBytes(), before);
        QCOMPARE(Json({QStringLiteral("list"), QStringLiteral("-json")}).keys(),
                 QStringList{QStringLiteral("brightmoss.jsonkit")});
    }

    void makersProductsNeedCredentials() {
        Init();
        // Nothing is stored yet, so the install is refused. The next step stores a code that is
        // too short without -check, which is accepted, and the fault comes to light only at the
        // install.
        QVERIFY(Run({QStringLiteral("install"), QStringLiteral("qrx.iconatlas")}).ExitCode != 0);
        // Stored without a check, a bad account is rejected at the download.
        QCOMPARE(Run({QStringLiteral("credentials"), QStringLiteral("-email:dev@example.com"),
                      QStringLiteral("-code:short")})
                     .ExitCode,
                 0);
        const TRun rejected = Run({QStringLiteral("install"), QStringLiteral("qrx.iconatlas")});
        QCOMPARE(rejected.ExitCode, 1);
        // The text is put in lower case first, so the test relies on the wording of the error and
        // not on its capitals.
        QVERIFY(rejected.Text().toLower().contains(u"error: oauth2:"));
        QVERIFY(Json({QStringLiteral("list"), QStringLiteral("-json")}).isEmpty());

        AcceptCredentials();
        const TRun ok = Run({QStringLiteral("install"), QStringLiteral("qrx.iconatlas")});
        QVERIFY2(ok.ExitCode == 0, qPrintable(ok.Text()));
        QVERIFY(Json({QStringLiteral("list"), QStringLiteral("-json")})
                    .contains(QStringLiteral("qrx.iconatlas")));
    }

    void buildWithSummary() {
        Init();
        QCOMPARE(Run({QStringLiteral("install"), QStringLiteral("acme.grid")}).ExitCode, 0);

        // Nothing missing: a partial build has nothing to compile.
        const TRun idle = Run({QStringLiteral("build"), QStringLiteral("-display-options:product-progress")});
        QCOMPARE(idle.ExitCode, 0);
        QVERIFY(!idle.Text().contains(u"Compiling"));
        // The summary is printed even when there was nothing to compile, so a reader may count on
        // the marker after each successful build.
        QVERIFY(idle.Text().contains(u"=== Build Summary ==="));

        // A newly configured IDE: the partial build compiles just that.
        QCOMPARE(Run({QStringLiteral("config-write"), QStringLiteral("-p:ides=[lazarus,delphi12,delphi11]"),
                      QStringLiteral("-p:platforms.delphi11=[win32intel]")})
                     .ExitCode,
                 0);
        const TRun partial = Run({QStringLiteral("build"), QStringLiteral("acme.grid"),
                                  QStringLiteral("-display-options:product-progress")});
        QCOMPARE(partial.ExitCode, 0);
        // One new IDE with one platform for the one product named gives exactly one compile step.
        // acme.core lacks the same target but was not asked for, so it must still be without
        // delphi11 below.
        QCOMPARE(partial.Out.count("Compiling"), 1);
        QVERIFY(partial.Text().contains(u"Compiling acme.grid for delphi11 win32intel"));
        const QJsonObject list =
            Json({QStringLiteral("list"), QStringLiteral("-detailed"), QStringLiteral("-json")});
        const QJsonObject d11 = list.value(QStringLiteral("acme.grid"))
                                    .toObject()
                                    .value(QStringLiteral("ides"))
                                    .toObject()
                                    .value(QStringLiteral("delphi11"))
                                    .toObject()
                                    .value(QStringLiteral("platforms"))
                                    .toObject();
        QCOMPARE(d11.value(QStringLiteral("win32intel")).toObject().value(QStringLiteral("built")),
                 QJsonValue(true));
        QVERIFY(!list.value(QStringLiteral("acme.core"))
                     .toObject()
                     .value(QStringLiteral("ides"))
                     .toObject()
                     .contains(QStringLiteral("delphi11")));

        // A full build compiles every target of both products (2+3+1 each).
        const TRun full = Run({QStringLiteral("build"), QStringLiteral("-full"),
                               QStringLiteral("-display-options:product-progress")});
        QCOMPARE(full.ExitCode, 0);
        // Each product has two platforms for lazarus, three for delphi12 and one for delphi11,
        // which makes six; two products make twelve.
        QCOMPARE(full.Out.count("Compiling"), 12);
        const QStringList lines = QString::fromUtf8(full.Out).split(u'\n');
        const qsizetype marker =
            lines.indexOf(QRegularExpression(QStringLiteral("^\\[.*\\] === Build Summary ===$")));
        QVERIFY(marker >= 0);
        // The marker is followed by one line per product, acme.core first, and then by an empty
        // line that closes the block. Empty lines were kept in the split for this check.
        QVERIFY(lines.value(marker + 1).contains(u"acme.core"));
        QVERIFY(lines.value(marker + 2).contains(u"acme.grid"));
        QVERIFY(lines.value(marker + 3).isEmpty());

        const TRun unknown = Run({QStringLiteral("build"), QStringLiteral("acme.charts")});
        QVERIFY(unknown.ExitCode != 0);
        QVERIFY(unknown.Text().contains(u"acme.charts"));
    }

    void uninstall() {
        Init();
        QCOMPARE(Run({QStringLiteral("install"), QStringLiteral("acme.grid")}).ExitCode, 0);
        const QByteArray before = StateBytes();

        // A product that another installed one needs cannot be removed alone. Below, both are
        // named in one command and the removal goes through, so the check takes the whole request
        // into account.
        const TRun needed = Run({QStringLiteral("uninstall"), QStringLiteral("acme.core")});
        QVERIFY(needed.ExitCode != 0);
        QVERIFY2(needed.Text().contains(u"acme.grid depends on it"), qPrintable(needed.Text()));
        // acme.grid could be removed, but acme.charts is not installed. The request fails as a
        // whole, and the state comparison after these attempts shows that acme.grid is still
        // there.
        const TRun missing =
            Run({QStringLiteral("uninstall"), QStringLiteral("acme.grid"), QStringLiteral("acme.charts")});
        QVERIFY(missing.ExitCode != 0);
        QVERIFY(missing.Text().contains(u"acme.charts"));
        QVERIFY(Run({QStringLiteral("uninstall")}).ExitCode != 0);
        QCOMPARE(StateBytes(), before);

        const TRun r =
            Run({QStringLiteral("uninstall"), QStringLiteral("acme.grid"), QStringLiteral("acme.core")});
        QVERIFY2(r.ExitCode == 0, qPrintable(r.Text()));
        // Only the last progress line matters here: it must reach 100. Product segments are not
        // looked for, since this run did not ask for them.
        const TProgress last = ParseProgress(r.OutLines().filter(QStringLiteral("%]")).last(), false);
        QCOMPARE(last.Percent, 100);
        QVERIFY(
            Json({QStringLiteral("list"), QStringLiteral("-detailed"), QStringLiteral("-json")}).isEmpty());
        QVERIFY(Run({QStringLiteral("uninstall"), QStringLiteral("acme.grid")}).ExitCode != 0);
    }

    void credentials_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("accepted");

        // The accepted codes are four groups of four letters or digits joined by dashes, in either
        // case. The rejected rows each break one thing: the number of groups, the characters, the
        // at sign or the dot in the domain.
        QTest::newRow("good") << "dev@example.com"
                              << "ABCD-EFGH-IJKL-MNOP" << true;
        QTest::newRow("good, small letters and digits") << "a.b@mail.example.org"
                                                        << "ab12-cd34-ef56-7890" << true;
        QTest::newRow("code too short") << "dev@example.com"
                                        << "ABCD-EFGH-IJKL" << false;
        QTest::newRow("code with a bad character") << "dev@example.com"
                                                   << "ABCD-EFGH-IJKL-MN*P" << false;
        QTest::newRow("no at sign") << "dev.example.com"
                                    << "ABCD-EFGH-IJKL-MNOP" << false;
        QTest::newRow("no dot in the domain") << "dev@example"
                                              << "ABCD-EFGH-IJKL-MNOP" << false;
        QTest::newRow("empty") << ""
                               << "" << false;
    }

    void credentials() {
        QFETCH(QString, email);
        QFETCH(QString, code);
        QFETCH(bool, accepted);
        Init();
        // With -check the account is tested before it is kept. A rejected one gives exit code 1
        // and, as the checks below show, leaves no email or code behind.
        const TRun r = Run({QStringLiteral("credentials"), QStringLiteral("-email:") + email,
                            QStringLiteral("-code:") + code, QStringLiteral("-check")});
        QCOMPARE(r.ExitCode, accepted ? 0 : 1);
        QCOMPARE(r.Text().toLower().contains(u"error: oauth2:"), !accepted);
        // Each text contains the empty string, so without this condition the row with an empty
        // code would fail for no reason.
        if (!code.isEmpty())
            QVERIFY2(!r.Text().contains(code), "the code is printed back");
        const QJsonObject info = Json({QStringLiteral("info"), QStringLiteral("-json")});
        QCOMPARE(info.value(QStringLiteral("has credentials")), QJsonValue(accepted));
        // It tells the front end that it is the simulation.
        QCOMPARE(info.value(QStringLiteral("simulated")), QJsonValue(true));
        const QJsonObject stored =
            Json({QStringLiteral("credentials"), QStringLiteral("-print"), QStringLiteral("-json")});
        QCOMPARE(stored.value(QStringLiteral("email")).toString(), accepted ? email : QString());
        QCOMPARE(stored.value(QStringLiteral("code")).toString(), accepted ? code : QString());
    }

    // The configuration holds the account code: the file and its folder are the owner's alone,
    // whatever the umask, also where an earlier run left them open to others.
    void storedFilesAreOwnerOnly_data() {
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("openedBefore"); // folder 0755 and file 0644 before the code is stored

        // The masks are octal. 022 is the usual one, 0 would leave new files open to all, and 077
        // already denies others everything, so only with the first two must the tool restrict the
        // rights itself.
        QTest::newRow("umask 022") << 022 << false;
        QTest::newRow("umask 000") << 0 << false;
        QTest::newRow("umask 077") << 077 << false;
        QTest::newRow("umask 000, left open by an earlier run") << 0 << true;
    }

    void storedFilesAreOwnerOnly() {
        QFETCH(int, mask);
        QFETCH(bool, openedBefore);
        const QString folder = QDir(FDir->path()).filePath(QStringLiteral(".qrx"));
        const QString config = QDir(folder).filePath(QStringLiteral("config.json"));
        // Returns the permission bits without the file type, or -1 if the path cannot be read,
        // which matches none of the expected modes.
        const auto mode = [](const QString& path) {
            struct stat info {};
            return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
        };
        // A child process inherits the umask, so setting it here is how the mask reaches the qrx
        // started by Init and AcceptCredentials.
        const mode_t previous = ::umask(mode_t(mask));
        Init();
        // The modes are recorded now and compared only after the old umask is back, because a
        // failed comparison returns at once and would leave the mask in force for the tests that
        // follow.
        const int folderAfterInit = mode(folder);
        const int configAfterInit = mode(config);
        // Opens both up again, as if an earlier run had left them so. Storing the code must then
        // tighten the folder as well as the file, not only create new ones correctly.
        if (openedBefore) {
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(config).constData(), 0644) == 0);
        }
        AcceptCredentials();
        ::umask(previous);

        if (!openedBefore) {
            // The modes are compared as octal text, so a failure shows 755 against 700 and not two
            // decimal numbers.
            QCOMPARE(QString::number(folderAfterInit, 8), QStringLiteral("700"));
            QCOMPARE(QString::number(configAfterInit, 8), QStringLiteral("600"));
        }
        QCOMPARE(QString::number(mode(folder), 8), QStringLiteral("700"));
        QCOMPARE(QString::number(mode(config), 8), QStringLiteral("600"));
        const QJsonObject stored =
            Json({QStringLiteral("credentials"), QStringLiteral("-print"), QStringLiteral("-json")});
        QCOMPARE(stored.value(QStringLiteral("code")).toString(), QStringLiteral("ABCD-EFGH-IJKL-MNOP"));
    }

    void selfUpdate() {
        Init();
        const TEnv newer{{QStringLiteral("QRX_SIM_NEW_VERSION"), QStringLiteral("1")}};

        // Without the knob there is nothing newer: the command succeeds but must not claim an
        // update.
        const TRun quiet = Run({QStringLiteral("self-update")});
        QCOMPARE(quiet.ExitCode, 0);
        QVERIFY(!quiet.Text().contains(u"has been updated"));

        // Every command carries the alert; without it the output is the plain document.
        for (const QStringList& args :
             {QStringList{QStringLiteral("info"), QStringLiteral("-json")},
              QStringList{QStringLiteral("server-list"), QStringLiteral("-json")},
              QStringList{QStringLiteral("install"), QStringLiteral("acme.core")}}) {
            const TRun r = Run(args, newer);
            QCOMPARE(r.ExitCode, 0);
            int alerts = 0;
            // The alert is taken out as the front end would do it. What is left of a JSON command
            // has to parse again, which shows that the alert does not break into the document.
            const QStringList rest = StripAlerts(r.OutLines(), &alerts);
            QCOMPARE(alerts, 1);
            if (args.contains(QStringLiteral("-json")))
                QVERIFY(QJsonDocument::fromJson(rest.join(u'\n').toUtf8()).isObject());
        }
        const TRun update = Run({QStringLiteral("self-update")}, newer);
        QCOMPARE(update.ExitCode, 0);
        QVERIFY(update.Text().contains(u"QRX Pakmora has been updated from version 3.4.1 to version 3.5.0"));

        // The knob is still set, yet the alert is gone and the version is 3.5.0. This is a new
        // process, so the update must have been kept from one run to the next.
        const TRun after = Run({QStringLiteral("info"), QStringLiteral("-json")}, newer);
        QVERIFY(!after.Text().contains(u"There is a new version"));
        QCOMPARE(QJsonDocument::fromJson(after.Out).object().value(QStringLiteral("qrx version")).toString(),
                 QStringLiteral("3.5.0"));
        QVERIFY(!Run({QStringLiteral("self-update")}, newer).Text().contains(u"has been updated"));
    }

    void diskAlert() {
        Init();
        // The value of the knob is the number of megabytes that the warning quotes.
        const TRun r = Run({QStringLiteral("list-remote"), QStringLiteral("-json")},
                           {{QStringLiteral("QRX_SIM_DISK_ALERT"), QStringLiteral("42")}});
        QCOMPARE(r.ExitCode, 0);
        QVERIFY(r.OutLines().contains(QStringLiteral(
            "WARNING: You only have 42 MB left in disk. QRX Pakmora might not work properly.")));
        int disk = 0;
        const QStringList rest = StripAlerts(r.OutLines(), nullptr, &disk);
        QCOMPARE(disk, 1);
        QVERIFY(QJsonDocument::fromJson(rest.join(u'\n').toUtf8()).isObject());
    }

    void repoOption_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("accepted");

        // The rows marked true are the commands that take -repo:. The rest must refuse it, even
        // where the command would fail anyway, such as removing a server that does not exist.
        QTest::newRow("info") << QStringList{"info", "-json"} << true;
        QTest::newRow("list-remote") << QStringList{"list-remote", "-json"} << true;
        QTest::newRow("credentials print") << QStringList{"credentials", "-print", "-json"} << true;
        QTest::newRow("credentials check")
            << QStringList{"credentials", "-email:a@b.cd", "-code:AAAA-BBBB-CCCC-DDDD", "-check"} << true;
        QTest::newRow("install") << QStringList{"install", "acme.core", "-display-options:product-progress"}
                                 << true;
        QTest::newRow("build") << QStringList{"build", "-display-options:product-progress"} << true;
        QTest::newRow("self-update") << QStringList{"self-update"} << true;
        QTest::newRow("list") << QStringList{"list", "-detailed", "-json"} << false;
        QTest::newRow("server-list") << QStringList{"server-list", "-json"} << false;
        QTest::newRow("uninstall") << QStringList{"uninstall", "acme.core"} << false;
        QTest::newRow("config") << QStringList{"config", "-print"} << false;
        QTest::newRow("config-read") << QStringList{"config-read", "ides"} << false;
        QTest::newRow("config-write") << QStringList{"config-write", "-p:channel=[beta]"} << false;
        QTest::newRow("server-enable") << QStringList{"server-enable", "qrx", "True"} << false;
        QTest::newRow("server-remove") << QStringList{"server-remove", "x"} << false;
        QTest::newRow("server-add") << QStringList{"server-add", "x", "zipfile", "/tmp", "True"} << false;
    }

    void repoOption() {
        QFETCH(QStringList, args);
        QFETCH(bool, accepted);
        Init();
        const QString repo = QDir(FDir->path()).filePath(QStringLiteral("repo"));
        QVERIFY(QDir().mkpath(repo));
        // Keeps the configuration as it was before the command. Some of the refused rows would
        // change it, so the later comparison shows that the option is rejected before anything is
        // written.
        const QByteArray config = [&] {
            QFile f(QDir(FDir->path()).filePath(QStringLiteral(".qrx/config.json")));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const TRun r = Run(args + QStringList{QStringLiteral("-repo:") + repo});
        if (accepted) {
            QVERIFY2(r.ExitCode == 0, qPrintable(r.Text()));
        } else {
            // Exit code 2 marks a usage error, and the message names the option. A failure of the
            // command itself, such as an unknown product, would not meet both conditions.
            QCOMPARE(r.ExitCode, 2);
            QVERIFY2(r.Text().contains(u"-repo:"), qPrintable(r.Text()));
            QFile f(QDir(FDir->path()).filePath(QStringLiteral(".qrx/config.json")));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), config);
        }
        // An install that was given a repository leaves a file there named after product and
        // version; 1.4.0 is the version of acme.core in the catalog.
        if (args.first() == u"install")
            QVERIFY(QFileInfo::exists(QDir(repo).filePath(QStringLiteral("acme.core-1.4.0.json"))));
    }

    void configReadWrite() {
        Init();
        const TRun read = Run({QStringLiteral("config-read"), QStringLiteral("ides")});
        QCOMPARE(read.ExitCode, 0);
        QCOMPARE(read.Out, QByteArray("[lazarus,delphi12]\n"));
        QCOMPARE(Run({QStringLiteral("config-write"), QStringLiteral("-p:ides=[delphi12]")}).ExitCode, 0);
        QCOMPARE(Run({QStringLiteral("config-read"), QStringLiteral("ides")}).Out,
                 QByteArray("[delphi12]\n"));
        // Brackets are optional when writing a single value. Reading always gives the list form in
        // these checks, so beta comes back as [beta].
        QCOMPARE(Run({QStringLiteral("config-write"), QStringLiteral("-p:channel=beta")}).ExitCode, 0);
        QCOMPARE(Run({QStringLiteral("config-read"), QStringLiteral("channel")}).Out, QByteArray("[beta]\n"));
        QCOMPARE(Run({QStringLiteral("config-write"), QStringLiteral("-p:platforms.delphi13=[]")}).ExitCode,
                 0);
        QCOMPARE(Run({QStringLiteral("config-read"), QStringLiteral("platforms.delphi13")}).Out,
                 QByteArray("[]\n"));

        // A bad value in one parameter: none of them is written.
        const TRun bad = Run({QStringLiteral("config-write"), QStringLiteral("-p:channel=[stable]"),
                              QStringLiteral("-p:ides=[delphi12,delphi2008]")});
        // The first parameter, channel, was valid. Reading it back as [beta] below shows that the
        // values are checked together before the first is stored.
        QVERIFY(bad.ExitCode != 0);
        QVERIFY(bad.Text().contains(u"delphi2008"));
        QCOMPARE(Run({QStringLiteral("config-read"), QStringLiteral("channel")}).Out, QByteArray("[beta]\n"));
        QVERIFY(Run({QStringLiteral("config-read"), QStringLiteral("colour")}).ExitCode != 0);
        QVERIFY(Run({QStringLiteral("config-write"), QStringLiteral("-p:colour=[red]")}).ExitCode != 0);
        QVERIFY(Run({QStringLiteral("config-write"), QStringLiteral("-p:noequals")}).ExitCode != 0);
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");

        QTest::newRow("no command") << QStringList{} << "no command";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command";
        QTest::newRow("unknown option") << QStringList{"list", "-json", "-colour"} << "unknown option";
        QTest::newRow("flag with a value") << QStringList{"info", "-json:yes"} << "takes no value";
        QTest::newRow("value missing") << QStringList{"list-remote", "-server"} << "needs a value";
        // A colon with nothing behind it counts as a missing value, just like an option without a
        // colon.
        QTest::newRow("empty value") << QStringList{"list-remote", "-server:"} << "needs a value";
        QTest::newRow("option twice") << QStringList{"list", "-json", "-json"} << "twice";
        QTest::newRow("stray argument") << QStringList{"info", "extra"} << "argument";
        QTest::newRow("credentials without anything") << QStringList{"credentials"} << "-print";
        // The second entry is not an argument. usageErrors moves it into the environment of the
        // run, which lets the knob rows share the two columns of the table.
        QTest::newRow("bad speed knob") << QStringList{"info", "QRX_SIM_SPEED=fast"} << "QRX_SIM_SPEED";
        QTest::newRow("bad fault knob")
            << QStringList{"info", "QRX_SIM_FAULT=info:explode"} << "unknown fault";
    }

    void usageErrors() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        Init();
        TEnv env;
        if (args.size() == 2 && args[1].startsWith(u"QRX_SIM_")) {
            // Splits at the first equals sign: QRX_SIM_FAULT=info:explode gives the name
            // QRX_SIM_FAULT and the value info:explode. The entry is then removed so that qrx does
            // not see it as an argument.
            const qsizetype eq = args[1].indexOf(u'=');
            env.append({args[1].left(eq), args[1].mid(eq + 1)});
            args.removeLast();
        }
        const TRun r = Run(args, env);
        QCOMPARE(r.ExitCode, 2);
        QVERIFY2(r.Text().contains(message), qPrintable(r.Text()));
        // The message must be on standard error alone, so a caller that reads standard output for
        // a document gets nothing there.
        QVERIFY(r.Out.isEmpty());
    }

    void helpDocumentsCommandsAndKnobs() {
        // Init is not called: the help has to be available in a folder that was never set up.
        const TRun r = Run({QStringLiteral("--help")});
        QCOMPARE(r.ExitCode, 0);
        for (const char* word :
             {"list-remote", "server-add", "config-write", "self-update", "QRX_SIM_SPEED", "QRX_SIM_PRODUCTS",
              "QRX_SIM_INSTALLED", "QRX_SIM_FAULT", "crash-half", "QRX_SIM_NEW_VERSION", "QRX_SIM_DISK_ALERT",
              "QRX_SIM_SEED", "qrx.syncharbor"})
            QVERIFY2(r.Text().contains(QLatin1String(word)), word);
        // After a command --help takes precedence: install without an id would otherwise be a
        // usage error.
        QCOMPARE(Run({QStringLiteral("install"), QStringLiteral("--help")}).ExitCode, 0);
    }

    void faults() {
        Init();
        // A fault is written as the command it applies to, a colon and its kind, some with a
        // number. It goes into the environment of one run only, so the runs in between behave
        // normally.
        auto fault = [](const char* faultText) {
            return TEnv{{QStringLiteral("QRX_SIM_FAULT"), QLatin1String(faultText)}};
        };

        const TRun exit3 = Run({QStringLiteral("list"), QStringLiteral("-json")}, fault("list:exit=3"));
        QCOMPARE(exit3.ExitCode, 3);
        QVERIFY(exit3.Out.isEmpty());

        const TRun garbage =
            Run({QStringLiteral("list-remote"), QStringLiteral("-json")}, fault("list-remote:garbage"));
        QCOMPARE(garbage.ExitCode, 0);
        QVERIFY(!garbage.Out.isEmpty());
        // The run reports success and prints something, yet it is no JSON. A caller has to look at
        // the output as well as the exit code.
        QVERIFY(QJsonDocument::fromJson(garbage.Out).isNull());

        const TRun before =
            Run({QStringLiteral("info"), QStringLiteral("-json")}, fault("info:line-before-json"));
        QCOMPARE(before.ExitCode, 0);
        QVERIFY(QJsonDocument::fromJson(before.Out).isNull());
        QStringList lines = before.OutLines();
        QVERIFY(!lines.first().startsWith(u'{'));
        // With the extra first line removed the rest parses again, so the fault adds a line and
        // leaves the document itself whole.
        lines.removeFirst();
        QVERIFY(QJsonDocument::fromJson(lines.join(u'\n').toUtf8()).isObject());

        // An asterisk in place of the command applies the fault to whichever one is run.
        const TRun any =
            Run({QStringLiteral("server-list"), QStringLiteral("-json")}, fault("*:line-after-json"));
        QVERIFY(!any.OutLines().last().startsWith(u'}'));

        const TRun utf8 =
            Run({QStringLiteral("list-remote"), QStringLiteral("-json")}, fault("list-remote:invalid-utf8"));
        QCOMPARE(utf8.ExitCode, 0);
        QStringDecoder decoder(QStringDecoder::Utf8);
        // The decoder does its work only when its result is converted to a QString. The variable
        // must therefore have that type, and hasError() below has to be asked after this line.
        const QString decoded = decoder(utf8.Out);
        QVERIFY(!decoded.isEmpty());
        QVERIFY(decoder.hasError());

        // A crash half-way through an install: the process dies of SIGSEGV and the
        // state is what it was.
        const QByteArray state = StateBytes();
        const TRun crash = Run({QStringLiteral("install"), QStringLiteral("acme.grid"),
                                QStringLiteral("-display-options:product-progress")},
                               fault("install:crash-half"));
        QCOMPARE(crash.Status, QProcess::CrashExit);
        // Progress had been printed but not the final 100%, so the process really died on the way
        // and not before or after the work.
        QVERIFY(crash.Out.contains("%]"));
        QVERIFY(!crash.Out.contains("[100%]"));
        QCOMPARE(StateBytes(), state);
        QVERIFY(Json({QStringLiteral("list"), QStringLiteral("-json")}).isEmpty());

        // The short limit makes Run give up after 1.5 seconds and kill the process. Finished is
        // false for that reason, and the state must again be the one from before the crash.
        const TRun hang =
            Run({QStringLiteral("install"), QStringLiteral("acme.core")}, fault("install:hang"), 1500);
        QVERIFY(!hang.Finished);
        QCOMPARE(StateBytes(), state);

        // The lock the killed run held is gone with it.
        const TRun lines7 =
            Run({QStringLiteral("install"), QStringLiteral("acme.grid")}, fault("install:lines=7"));
        QCOMPARE(lines7.ExitCode, 0);
        // The number in the fault sets how many progress lines are printed, and the pattern counts
        // the lines that start with a three-character percentage in brackets. The build below
        // needs the products that this install has recorded.
        QCOMPARE(lines7.OutLines().filter(QRegularExpression(QStringLiteral("^\\[[ \\d]{3}%\\]"))).size(), 7);
        const TRun build = Run({QStringLiteral("build"), QStringLiteral("-full")}, fault("build:lines=250"));
        QCOMPARE(build.OutLines().filter(QRegularExpression(QStringLiteral("^\\[[ \\d]{3}%\\]"))).size(),
                 250);
    }

    void slowOutputArrivesInPieces() {
        Init();
        // The process is started directly because Run returns only once it has ended, whereas here
        // the output has to be looked at while it is still running.
        QProcess p;
        p.setProgram(QrxPath());
        p.setArguments({QStringLiteral("server-list"), QStringLiteral("-json")});
        p.setWorkingDirectory(FDir->path());
        p.setProcessEnvironment(
            CleanEnvironment({{QStringLiteral("QRX_SIM_FAULT"), QStringLiteral("server-list:slow=200")}}));
        p.start();
        QVERIFY(p.waitForReadyRead(10000));
        // The first line is out while the rest is still to come; a cancel can stop it here.
        QVERIFY(p.state() == QProcess::Running);
        // No closing brace has arrived yet, so what was read is only a part of the document. A
        // reader must not try to parse it before the process has ended.
        QVERIFY(!p.readAllStandardOutput().contains("}"));
        p.kill();
        p.waitForFinished(5000);
    }

    void concurrentInstallsAreSerialised() {
        Init();
        const TEnv slow{{QStringLiteral("QRX_SIM_SPEED"), QStringLiteral("15")}};
        QProcess a, b;
        // Both processes are started in the same folder before either is waited for, so the two
        // installs compete for the same state file.
        for (auto [p, id] : {std::pair{&a, "acme.grid"}, std::pair{&b, "brightmoss.httpkit"}}) {
            p->setProgram(QrxPath());
            p->setArguments({QStringLiteral("install"), QLatin1String(id)});
            p->setWorkingDirectory(FDir->path());
            p->setProcessEnvironment(CleanEnvironment(slow));
            p->start();
        }
        // The order of the two waits does not matter, as each process runs on by itself. The
        // limits also have to cover the time one spends waiting for the other.
        QVERIFY(a.waitForFinished(60000));
        QVERIFY(b.waitForFinished(60000));
        QCOMPARE(a.exitCode(), 0);
        QCOMPARE(b.exitCode(), 0);
        const QJsonObject list = Json({QStringLiteral("list"), QStringLiteral("-json")});
        // Each install brings one dependency, which makes four products. Had both read the state
        // before either wrote it, the later one would have overwritten the entries of the other.
        QCOMPARE(Sorted(list.keys()),
                 Sorted({QStringLiteral("acme.core"), QStringLiteral("acme.grid"),
                         QStringLiteral("brightmoss.jsonkit"), QStringLiteral("brightmoss.httpkit")}));
    }

    void demoSeed() {
        // The seed is given only while the folder is being set up. The later commands run without
        // it and must still find the products.
        Init({{QStringLiteral("QRX_SIM_SEED"), QStringLiteral("demo")}});
        const QJsonObject local =
            Json({QStringLiteral("list"), QStringLiteral("-detailed"), QStringLiteral("-json")});
        const QJsonObject remote = Json({QStringLiteral("list-remote"), QStringLiteral("-json")});
        QVERIFY(local.size() >= 5);
        int outdated = 0;
        int localOnly = 0;
        // Sorts the installed products into two kinds. A local one must be unknown to the servers
        // and belong to some IDE; any other must be in a remote catalog, and a different version
        // there counts it as outdated.
        for (auto it = local.begin(); it != local.end(); ++it) {
            const QJsonObject p = it.value().toObject();
            if (p.value(QStringLiteral("local")).toBool()) {
                ++localOnly;
                QVERIFY(!remote.contains(it.key()));
                QVERIFY(!p.value(QStringLiteral("ides")).toObject().isEmpty());
            } else {
                QVERIFY2(remote.contains(it.key()), qPrintable(it.key()));
                if (p.value(QStringLiteral("version")) !=
                    remote.value(it.key()).toObject().value(QStringLiteral("version")))
                    ++outdated;
            }
        }
        QCOMPARE(localOnly, 1);
        QVERIFY(outdated >= 2);
        // Installing an outdated product updates it to the server's version.
        QCOMPARE(Run({QStringLiteral("install"), QStringLiteral("acme.grid")}).ExitCode, 0);
        // The same version that a first install of acme.grid gives in installWithDependencies, so
        // updating leads to the same result as installing anew.
        QCOMPARE(Json({QStringLiteral("list"), QStringLiteral("-json")})
                     .value(QStringLiteral("acme.grid"))
                     .toObject()
                     .value(QStringLiteral("version"))
                     .toString(),
                 QStringLiteral("2.1.0"));
    }

    void syntheticProducts() {
        Init();
        // The first knob adds 50 products to each of the two remote servers, numbered from 0 to
        // 49, so p000049 exists and p000050 does not. The second one makes the first 30 of a
        // server appear installed.
        const TEnv env{{QStringLiteral("QRX_SIM_PRODUCTS"), QStringLiteral("50")},
                       {QStringLiteral("QRX_SIM_INSTALLED"), QStringLiteral("30")}};
        const QJsonObject remote = Json({QStringLiteral("list-remote"), QStringLiteral("-json")}, env);
        QVERIFY(remote.contains(QStringLiteral("sim-qrx.p000049")));
        QVERIFY(remote.contains(QStringLiteral("sim-community.p000000")));
        QVERIFY(!remote.contains(QStringLiteral("sim-community.p000050")));
        QVERIFY(remote.contains(QStringLiteral("acme.grid")));
        const QJsonObject only = Json({QStringLiteral("list-remote"), QStringLiteral("-json")},
                                      {{QStringLiteral("QRX_SIM_PRODUCTS"), QStringLiteral("50:only")}});
        // With ":only" the ordinary catalog is left out, and two servers with 50 products each
        // make 100.
        QCOMPARE(only.size(), 100);

        const QJsonObject local =
            Json({QStringLiteral("list"), QStringLiteral("-detailed"), QStringLiteral("-json")}, env);
        QCOMPARE(local.size(), 30);
        QVERIFY(!local.value(QStringLiteral("sim-community.p000029"))
                     .toObject()
                     .value(QStringLiteral("ides"))
                     .toObject()
                     .isEmpty());
        // The products that the knob shows as installed cannot be removed, and the attempt says
        // so.
        const TRun refused = Run({QStringLiteral("uninstall"), QStringLiteral("sim-community.p000003")}, env);
        QVERIFY(refused.ExitCode != 0);
        QVERIFY(refused.Text().contains(u"read-only"));

        // A synthetic product with a dependency installs both.
        const TRun install = Run({QStringLiteral("install"), QStringLiteral("sim-community.p000039")}, env);
        QVERIFY2(install.ExitCode == 0, qPrintable(install.Text()));
        // The knobs are not set for this listing, so the 30 pretended products are gone. What
        // remains was really recorded: number 39, which lies beyond those 30, and its dependency
        // 38.
        const QJsonObject after = Json({QStringLiteral("list"), QStringLiteral("-json")});
        QCOMPARE(Sorted(after.keys()),
                 Sorted({QStringLiteral("sim-community.p000038"), QStringLiteral("sim-community.p000039")}));
    }

    void damagedStateIsReported() {
        Init();
        QFile f(QDir(FDir->path()).filePath(QStringLiteral(".qrx/state.json")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The text stops in the middle of an entry, as if writing had been interrupted, so it
        // cannot be parsed as JSON.
        f.write("{\"products\": [ {\"id\": ");
        // The file must be closed before the run so that the text is out of the buffer when qrx
        // reads it.
        f.close();
        const TRun r = Run({QStringLiteral("list"), QStringLiteral("-json")});
        QCOMPARE(r.ExitCode, 1);
        QVERIFY(r.Text().contains(u"state.json"));
        // Nothing may appear on standard output: an empty list there could be taken for a folder
        // without products, when in fact the state could not be read.
        QVERIFY(r.Out.isEmpty());
    }
};

// The tests need an application object for QProcess but no window system, so they also run on a
// machine without a display.
QTEST_GUILESS_MAIN(TestQrxTool)
#include "tst_qrxtool.moc"
