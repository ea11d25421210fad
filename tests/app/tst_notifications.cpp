// Desktop notifications when a long operation ends while the main window is in the background:
// which run they belong to, and what reaches a stand-in notification service on a private
// session bus.
#include "MainFormFixture.h"

#include "forms/Forms.Main.Notifier.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

#include <memory>

#include <csignal>
#include <sys/prctl.h>

using namespace Forms::Main::Notifier;
using namespace TestSupport;

namespace {

// The same string is the bus name, the interface of the fake service and the interface argument of
// the direct call in neverStartsAService, so all of these must change together.
const QString NotifyService = QStringLiteral("org.freedesktop.Notifications");
const QString NotifyPath = QStringLiteral("/org/freedesktop/Notifications");

// Records what a notification daemon would show.
class TFakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // "summary|body" of each notification, in order.
    QStringList Received;
    QString LastApp;
    QString LastIcon;
    QVariantMap LastHints;
    // Starts at 0 so that the -1 checked in withoutBus can only come from a received call.
    int LastTimeout = 0;

public Q_SLOTS:
    // Exported as a D-Bus method through ExportAllSlots, so the parameter types and their order
    // form the wire signature, and a call with other types would not reach it. The unnamed
    // parameters stay in the list for that reason alone.
    uint Notify(const QString& appName, uint, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int expireTimeout) {
        // The separator is added even when the body is empty, so a bare summary is recorded as
        // "Install finished|".
        Received.append(summary + QLatin1Char('|') + body);
        LastApp = appName;
        LastIcon = appIcon;
        LastHints = hints;
        LastTimeout = expireTimeout;
        // The count after appending serves as the notification id: the first call returns 1, so
        // the id is never 0.
        return uint(Received.size());
    }
};

} // namespace

// All tests share one private bus and one recording service, set up in initTestCase. Received is
// not emptied between tests, so each test notes its size first and checks only what comes after.
class TestNotifications : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // operationEnds puts QRX_SIM_SPEED and QRX_SIM_FAULT into the process environment and does not
    // unset them itself. These two hooks run around every test function and every data row.
    void init() { ClearSimKnobs(); }
    void cleanup() { ClearSimKnobs(); }

    void runs_data();
    void runs();
    void withoutBus();
    void neverStartsAService();
    void operationEnds_data();
    void operationEnds();
    void activeWindowStaysQuiet();

private:
    QProcess FBus;
    QString FAddress;
    // Holds the bus configuration, the service directory, the starter script and the mark that
    // script leaves; all of it goes away with the test object.
    QTemporaryDir FBusDir;
    std::unique_ptr<TFakeNotifications> FService;
};

void TestNotifications::initTestCase() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    // A failure here ends initTestCase, and Qt Test then runs none of the test functions.
    if (daemon.isEmpty())
        QFAIL("dbus-daemon is not installed (scripts/setup.sh installs it)");
    // A session bus that could start a notification service: one that only leaves a mark.
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        // A short write counts as a failure. The file is closed when the lambda returns, so the
        // text is complete on disk before the daemon reads it.
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    const QString services = FBusDir.filePath(QStringLiteral("services"));
    QVERIFY(QDir().mkpath(services));
    const QString starter = FBusDir.filePath(QStringLiteral("start-service.sh"));
    // The script exits without claiming the bus name, so starting it never yields a working
    // service. The file "started" is the only trace, and neverStartsAService looks for it.
    QVERIFY(write(starter, "#!/bin/sh\ntouch '" + FBusDir.filePath(QStringLiteral("started")).toUtf8() + "'\nexit 1\n"));
    QVERIFY(QFile(starter).setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(write(services + QStringLiteral("/org.freedesktop.Notifications.service"),
                  "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" + starter.toUtf8() + "\n"));
    const QString config = FBusDir.filePath(QStringLiteral("session.conf"));
    // The service directory written above is the only one listed, so the bus can start nothing but
    // the marking script. The policy must allow owning names, or registerService below would be
    // refused.
    QVERIFY(write(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                          "<auth>EXTERNAL</auth><servicedir>" + services.toUtf8() + "</servicedir>"
                          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n"));
    // Runs in the child between fork and exec. The kernel then sends the daemon SIGTERM when its
    // parent dies, so a crashed test run leaves no bus behind.
    FBus.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Without --nofork the daemon would detach, and FBus would no longer hold the process that
    // cleanupTestCase terminates. --print-address=1 writes the address to standard output, where
    // it is read below.
    FBus.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    QVERIFY(FBus.waitForStarted());
    // Waits for a whole line, since readLine could otherwise return part of the address.
    QTRY_VERIFY_WITH_TIMEOUT(FBus.canReadLine(), 10000);
    const QByteArray address = FBus.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Set before the first use of the session bus in this process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    FAddress = QString::fromUtf8(address);
    FService = std::make_unique<TFakeNotifications>();
    // A named connection, separate from sessionBus(), so the service is a bus client of its own
    // and messages to it pass through the daemon.
    QDBusConnection bus = QDBusConnection::connectToBus(FAddress, QStringLiteral("fakenotifications"));
    QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
    // The object is registered before the name, so whoever sees the name on the bus also finds the
    // object behind it.
    QVERIFY(bus.registerObject(NotifyPath, FService.get(), QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(NotifyService));
}

void TestNotifications::cleanupTestCase() {
    QDBusConnection::disconnectFromBus(QStringLiteral("fakenotifications"));
    FBus.terminate();
    FBus.waitForFinished(5000);
}

// The notifier's bookkeeping: which run an operation's end is, and what it says.
// Steps: start:<op>, run, finish, finish:<body>, error:<text>, cancel, active, inactive.
void TestNotifications::runs_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("install ends in the background")
        << QStringList{"start:install", "run", "finish"} << QStringList{"Install finished|"};
    QTest::newRow("the first error is the body")
        << QStringList{"start:fullbuild", "run", "error:first", "error:second", "finish"}
        << QStringList{"Full build failed|first"};
    QTest::newRow("cancelled")
        << QStringList{"start:uninstall", "run", "cancel", "finish"} << QStringList{"Uninstall cancelled|"};
    QTest::newRow("the window is active at the end: nothing")
        << QStringList{"start:partialbuild", "run", "active", "finish"} << QStringList{};
    QTest::newRow("runs nobody started (refreshes) say nothing")
        << QStringList{"run", "finish", "run", "error:x", "finish"} << QStringList{};
    QTest::newRow("an earlier run's end is not the self-update's")
        << QStringList{"start:selfupdate", "finish", "run", "finish:QRX Pakmora starts again."}
        << QStringList{"Setup tool update finished|QRX Pakmora starts again."};
    // Also shows the precedence within one run: with both an error and a cancel, the first report
    // is "Install failed|old", not a cancelled one. The second run then starts clean and reports
    // "Install finished|".
    QTest::newRow("errors and cancel of an earlier run do not carry over")
        << QStringList{"start:install", "run", "error:old", "cancel", "finish", "start:install", "run", "finish"}
        << QStringList{"Install failed|old", "Install finished|"};
    QTest::newRow("one report per run")
        << QStringList{"start:install", "run", "finish", "finish"} << QStringList{"Install finished|"};
}

void TestNotifications::runs() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, sent);
    bool active = false;
    QStringList got;
    // The lambda reads the local variable by reference, so an "active" step changes what the
    // notifier sees from then on.
    TRunNotifier notifier([&] { return active; });
    notifier.SetSend([&](const QString& summary, const QString& body) { got.append(summary + u'|' + body); });
    // Each word used after "start:" in the data needs an entry here, because value() returns a
    // default TOperation for an unknown key instead of failing.
    const QMap<QString, TOperation> operations{{"install", TOperation::Install},
                                               {"uninstall", TOperation::Uninstall},
                                               {"fullbuild", TOperation::FullBuild},
                                               {"partialbuild", TOperation::PartialBuild},
                                               {"selfupdate", TOperation::SelfUpdate}};
    for (const QString& step : steps) {
        // Takes everything after the first colon, or an empty string when there is none: "finish"
        // gives an empty body, "error:first" gives "first".
        const QString arg = step.section(u':', 1);
        if (step.startsWith(u"start:"))
            notifier.Started(operations.value(arg));
        else if (step == u"run")
            notifier.RunStarted();
        else if (step.startsWith(u"finish"))
            notifier.RunFinished(arg);
        else if (step.startsWith(u"error:"))
            notifier.ErrorLogged(arg);
        else if (step == u"cancel")
            notifier.CancelRequested();
        else if (step == u"active")
            active = true;
        else
            QFAIL(qPrintable(step));
    }
    QCOMPARE(got, sent);
}

// Without a session bus nothing is sent and nothing fails.
void TestNotifications::withoutBus() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Unsetting the address alone is not enough, since the D-Bus library can fall back to a socket
    // named "bus" in the runtime directory.
    qputenv("XDG_RUNTIME_DIR", QByteArray("/nonexistent-runtime-dir"));
    TDesktopNotifications desktop;
    // The result is kept and checked only after the environment is restored, because a failing
    // QVERIFY returns at once and would leave later tests without a bus address.
    const bool sent = desktop.Send(QStringLiteral("Install finished"), QString()) != nullptr;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    if (runtime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtime);
    QVERIFY(!sent);
    // With the bus back, the same call reaches the service.
    const int before = FService->Received.size();
    QVERIFY(desktop.Send(QStringLiteral("Install finished"), QStringLiteral("body")) != nullptr);
    // Send returns before the service has been called. The fake service lives in this same thread,
    // so its slot runs only while this macro spins the event loop.
    QTRY_COMPARE(FService->Received.size(), before + 1);
    QCOMPARE(FService->Received.last(), QStringLiteral("Install finished|body"));
    QCOMPARE(FService->LastApp, QStringLiteral("QRX Pakmora"));
    QCOMPARE(FService->LastIcon, QStringLiteral("qrxgui"));
    QCOMPARE(FService->LastHints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("qrxgui"));
    // In the notification protocol -1 leaves the display time to the server.
    QCOMPARE(FService->LastTimeout, -1);
}

// With no notification service running, the call fails and the bus starts none, although it
// could (the same call with start-up allowed does start the one it knows).
void TestNotifications::neverStartsAService() {
    // The name is already in use, so this returns the connection opened in initTestCase, the one
    // that owns the service name.
    QDBusConnection bus = QDBusConnection::connectToBus(FAddress, QStringLiteral("fakenotifications"));
    // Only the name is given up; the object stays registered, so taking the name back at the end
    // is enough to restore the service.
    QVERIFY(bus.unregisterService(NotifyService));
    const QString started = FBusDir.filePath(QStringLiteral("started"));
    TDesktopNotifications desktop;
    QDBusPendingCallWatcher* watcher = desktop.Send(QStringLiteral("Install finished"), QString());
    QVERIFY(watcher);
    bool failed = false;
    // Connected before the spy, so the flag is set by the time the spy ends its wait. The error is
    // read inside the handler, and the watcher is not touched after that.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [&] { failed = watcher->isError(); });
    QSignalSpy answered(watcher, &QDBusPendingCallWatcher::finished);
    QVERIFY(answered.wait(30000));
    QVERIFY(failed);
    QVERIFY(!QFile::exists(started));

    // The counter-check: a method call message allows service start-up by default. If the mark
    // appears now, its absence above was due to how Send makes its call and not to a broken
    // service file.
    QDBusMessage allowed = QDBusMessage::createMethodCall(NotifyService, NotifyPath, NotifyService,
                                                          QStringLiteral("GetServerInformation"));
    // The reply is ignored, since the script exits without providing the service and the call
    // cannot succeed.
    QDBusConnection::sessionBus().call(allowed, QDBus::Block, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 30000);
    // The tests that follow count notifications on this service, so the name has to be taken back.
    QVERIFY(bus.registerService(NotifyService));
}

void TestNotifications::operationEnds_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    QTest::newRow("install finished") << QByteArray() << false << "Install finished" << "";
    // The body is only the expected beginning; operationEnds compares it with startsWith.
    QTest::newRow("install failed") << QByteArray("install:exit=3") << false << "Install failed"
                                    << "Error running TQrxInstallRunner: ";
    QTest::newRow("install cancelled") << QByteArray() << true << "Install cancelled" << "";
}

// The whole road: the window's install, the environment's run, the bus, the service.
void TestNotifications::operationEnds() {
    QFETCH(QByteArray, fault);
    QFETCH(bool, cancel);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    if (cancel)
        qputenv("QRX_SIM_SPEED", "400");
    TMainFixture f;
    f.Initialise(false, true, false);
    f.Open();
    QVERIFY(f.WaitForProducts());
    // Set only after the products have loaded, so loading runs without the fault in the
    // environment.
    if (!fault.isEmpty())
        qputenv("QRX_SIM_FAULT", fault);
    // Another window has the focus: the user went on with something else.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // The precondition of the whole test: an operation that ends while the main window is active
    // sends nothing, and the wait below would time out.
    QVERIFY(!f.Form->isActiveWindow());
    const int before = FService->Received.size();
    const QString id = QStringLiteral("acme.charts");
    f.Select({id});
    f.Idle();
    f.Action("acInstall")->trigger();
    if (cancel) {
        // Column 4 shows a percentage while the install is under way, so the cancel reaches a run
        // that has started and not yet ended.
        QTRY_VERIFY_WITH_TIMEOUT(f.Cell(id, 4).endsWith(u'%'), 20000);
        f.Action("acCancelExecution")->trigger();
    }
    QTRY_COMPARE_WITH_TIMEOUT(FService->Received.size(), before + 1, 30000);
    const QString got = FService->Received.last();
    QCOMPARE(got.section(u'|', 0, 0), summary);
    // An empty body needs an exact comparison, as startsWith with an empty string is true for any
    // text.
    if (body.isEmpty())
        QCOMPARE(got.section(u'|', 1), QString());
    else
        QVERIFY2(got.section(u'|', 1).startsWith(body), qPrintable(got));
}

// An operation that ends while the window is active says nothing; of two runs, only the one
// that ends in the background is told (the bus keeps a sender's messages in order).
void TestNotifications::activeWindowStaysQuiet() {
    TMainFixture f;
    f.Initialise(false, true, false);
    f.Open();
    QVERIFY(QTest::qWaitForWindowActive(f.Form.get()));
    QVERIFY(f.WaitForProducts());
    const int before = FService->Received.size();
    const QString id = QStringLiteral("acme.charts");
    f.Select({id});
    f.Idle();
    f.Action("acInstall")->trigger();
    QVERIFY(f.WaitIdle());
    QTRY_COMPARE(f.Cell(id, 4), QStringLiteral("installed"));
    // Confirms the window kept the focus up to the end of the install; otherwise the silence would
    // prove nothing.
    QVERIFY(f.Form->isActiveWindow());

    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    f.Select({id});
    f.Idle();
    f.Action("acUninstall")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(FService->Received.size(), before + 1, 30000);
    // Compares everything received since the start of the test. A notification from the install
    // would have arrived first and would show up here as an extra or wrong entry.
    QCOMPARE(FService->Received.mid(before), QStringList{"Uninstall finished|"});
}

// Creates a QApplication, which the widgets and the event loop behind the waits and D-Bus calls
// need.
QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
