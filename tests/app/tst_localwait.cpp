// The window stays alive while it waits for the tool: every operation that runs on the window
// thread, against a tool that hangs, answers slowly or crashes half-way.
#include "MainFormFixture.h"
#include "ModalDriver.h"
#include "WidgetSteps.h"

#include "forms/Forms.LocalWait.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <optional>

#include <sys/types.h>
#include <unistd.h>

using namespace TestSupport;
using Forms::Main::TMainForm;

namespace {

enum class TOp {
    InfoAtCreation,
    FirstStartConfigure,
    StartServers,
    ServerChoice,
    Configure,
    Credentials,
    SettingsRead,
    SettingsApply,
    ConfigRead
};
enum class TEnding { Esc, CancelButton, ToolFails };

// Our direct children whose command line holds Text (every child when Text is empty).
QList<pid_t> Children(const QString& text = QString()) {
    QList<pid_t> result;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: the name may hold blanks, so read after its last ')'.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[1] != self.toLatin1())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QString args = QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' '));
        if (text.isEmpty() || args.contains(text))
            result.append(pid);
    }
    return result;
}

// The main window, also while it is still being created.
TMainForm* CurrentForm() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TMainForm*>(w))
            return form;
    }
    return nullptr;
}

QStringList ErrorEntries(const TMainForm* form) {
    QStringList errors;
    auto* log = form->findChild<QListView*>(QStringLiteral("lbLogItems"));
    for (int i = 0; i < LogCount(log); ++i) {
        if (LogText(log, i).startsWith(QStringLiteral("[ERROR]")))
            errors.append(LogText(log, i));
    }
    return errors;
}

// The tool command each operation waits for, as QRX_SIM_FAULT names it, and its runner.
struct TOpInfo {
    const char* Command;
    const char* Runner;
};

TOpInfo InfoOf(TOp op) {
    switch (op) {
    case TOp::InfoAtCreation:
        return {"info", "TQrxInfoRunner"};
    case TOp::StartServers:
    case TOp::SettingsRead:
        return {"server-list", "TQrxServerListRunner"};
    case TOp::ServerChoice:
        return {"list-remote", "TQrxListRemoteRunner"};
    case TOp::FirstStartConfigure:
    case TOp::Configure:
        return {"config", "TQrxConfigureRunner"};
    case TOp::Credentials:
        return {"credentials", "TQrxCredentialsRunner"};
    case TOp::SettingsApply:
        return {"server-enable", "TQrxServerEnableRunner"};
    case TOp::ConfigRead:
        return {"config-read", "TQrxConfigReadRunner"};
    }
    return {"", ""};
}

} // namespace

Q_DECLARE_METATYPE(TOp)
Q_DECLARE_METATYPE(TEnding)

class TestLocalWait : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { ClearSimKnobs(); }
    void cleanup() { ClearSimKnobs(); }

    void operations_data();
    void operations();
    void closeDuringWait();
};

void TestLocalWait::operations_data() {
    QTest::addColumn<TOp>("op");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<TEnding>("ending");
    const struct {
        const char* Name;
        TOp Op;
    } ops[] = {
        {"info at creation", TOp::InfoAtCreation}, {"getting-started initialisation", TOp::FirstStartConfigure},
        {"start-up server list", TOp::StartServers},
        {"server choice", TOp::ServerChoice},      {"configure", TOp::Configure},
        {"credentials", TOp::Credentials},         {"settings read", TOp::SettingsRead},
        {"settings apply", TOp::SettingsApply},    {"config read", TOp::ConfigRead},
    };
    for (const auto& op : ops) {
        const QString command = QLatin1String(InfoOf(op.Op).Command);
        QTest::addRow("%s, hang, Esc", op.Name) << op.Op << command + QStringLiteral(":hang") << TEnding::Esc;
        QTest::addRow("%s, hang, Cancel", op.Name)
            << op.Op << command + QStringLiteral(":hang") << TEnding::CancelButton;
        QTest::addRow("%s, slow, Esc", op.Name) << op.Op << command + QStringLiteral(":slow=2000") << TEnding::Esc;
        QTest::addRow("%s, slow, Cancel", op.Name)
            << op.Op << command + QStringLiteral(":slow=2000") << TEnding::CancelButton;
        // Slowly to the crash, so the wait is long enough to be seen.
        QTest::addRow("%s, crash half-way", op.Name)
            << op.Op << QStringLiteral("%1:slow=400;%1:crash-half").arg(command) << TEnding::ToolFails;
    }
}

void TestLocalWait::operations() {
    QFETCH(TOp, op);
    QFETCH(QString, fault);
    QFETCH(TEnding, ending);
    const TOpInfo info = InfoOf(op);
    const bool credentials = op == TOp::Credentials;
    TMainFixture f;
    if (op != TOp::FirstStartConfigure)
        f.Initialise(credentials, true, op == TOp::ServerChoice);
    if (credentials)
        f.Qrx({QStringLiteral("credentials"), QStringLiteral("-email:demo@example.com"),
               QStringLiteral("-code:DEMO-2024-ABCD-0001"), QStringLiteral("-check")});

    // The timer that must keep firing while the window waits, and the user who ends the wait
    // once its feedback shows. Only the wait for the command under test: on a busy machine
    // another command (the information query at the start) can take long enough to show
    // feedback too, and ending that one would end a different operation.
    int ticksWhileWaiting = 0;
    bool userActed = false;
    QTimer ticker;
    ticker.setInterval(10);
    connect(&ticker, &QTimer::timeout, [&] {
        TMainForm* form = CurrentForm();
        if (!form || !form->LocalWait().IsWaiting())
            return;
        ++ticksWhileWaiting;
        if (userActed || !form->LocalWait().FeedbackShown())
            return;
        if (form->findChild<QProgressBar*>(QStringLiteral("ProgressBar"))->format() !=
            Forms::LocalWait::ActivityText(QLatin1String(info.Runner)))
            return;
        if (ending == TEnding::ToolFails)
            return;
        userActed = true;
        QWidget* window = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : form;
        if (ending == TEnding::Esc) {
            QWidget* target = window->focusWidget() ? window->focusWidget() : window;
            QTest::keyClick(target, Qt::Key_Escape);
        } else {
            // The main window's Cancel; inside a dialog, the dialog's own.
            QWidget* button = window == form ? static_cast<QWidget*>(form->findChild<QToolButton*>(
                                                   QStringLiteral("SpeedButton1")))
                                             : window->findChild<QPushButton*>(QStringLiteral("btCancel"));
            QTest::mouseClick(button, Qt::LeftButton);
        }
    });
    // A wait that never ends would hang the test inside the operation: end the tool instead.
    bool watchdogFired = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [&] {
        watchdogFired = true;
        for (pid_t pid : Children())
            ::kill(pid, SIGKILL);
    });
    ticker.start();
    watchdog.start(60000);

    const auto setFault = [&] { qputenv("QRX_SIM_FAULT", fault.toLocal8Bit()); };
    std::optional<TModalDriver> dialog;
    std::optional<TModalDriver> prompt;
    std::optional<TMessageBoxWatch> boxes;
    bool startFormOpened = false;
    int settingsServers = -1;
    bool applyEnabledAfter = false;

    switch (op) {
    case TOp::InfoAtCreation:
        setFault();
        // Shown while it waits. Without an answer the folder's state is unknown: the
        // getting-started dialog must not follow (it would initialise the folder again).
        boxes.emplace();
        dialog.emplace([&](QWidget* d) {
            startFormOpened = startFormOpened || d->objectName() == u"StartForm";
            static_cast<QDialog*>(d)->done(QDialog::Rejected);
        });
        f.Form = std::make_unique<TMainForm>(f.Options(), nullptr, true);
        f.Form->show();
        break;
    case TOp::StartServers:
        setFault();
        f.Open();
        break;
    case TOp::FirstStartConfigure:
        setFault();
        // The user takes the proposed servers; the initialisation then waits for the tool.
        dialog.emplace([&](QWidget* d) {
            startFormOpened = d->objectName() == u"StartForm";
            QString error;
            QVERIFY2(Perform(d, QStringLiteral("click:btOk"), &error), qPrintable(error));
        });
        f.Open();
        break;
    default:
        f.Open();
        QVERIFY(f.WaitForProducts());
        setFault();
        break;
    }

    const QStringList idsBefore = f.Ids();
    switch (op) {
    case TOp::ServerChoice: {
        auto* combo = f.Child<QComboBox>("cbServer");
        QCOMPARE(combo->count(), 3);
        combo->setCurrentIndex(1);
        Q_EMIT combo->activated(1);
        break;
    }
    case TOp::Configure:
        f.Idle();
        f.Action("acConfigure")->trigger();
        break;
    case TOp::Credentials:
        f.Idle();
        // The stored credentials were not read: no prompt follows.
        prompt.emplace([&](QWidget* d) { static_cast<QDialog*>(d)->done(QDialog::Rejected); });
        f.Action("acCredentials")->trigger();
        break;
    case TOp::SettingsRead:
        f.Idle();
        // Opens as after a failed read: without servers.
        dialog.emplace([&](QWidget* d) {
            settingsServers = d->findChild<QListWidget*>(QStringLiteral("lbServerList"))->count();
            static_cast<QDialog*>(d)->done(QDialog::Rejected);
        });
        f.Action("acSettings")->trigger();
        break;
    case TOp::SettingsApply:
        qunsetenv("QRX_SIM_FAULT");
        f.Idle();
        boxes.emplace();
        dialog.emplace([&](QWidget* d) {
            QString error;
            QVERIFY2(PerformAll(d, {"node:tvMenu:Servers", "check:lbServerList:0"}, &error), qPrintable(error));
            setFault();
            QVERIFY2(Perform(d, QStringLiteral("click:btApply"), &error), qPrintable(error));
            applyEnabledAfter = d->findChild<QPushButton*>(QStringLiteral("btApply"))->isEnabled();
            static_cast<QDialog*>(d)->done(QDialog::Rejected);
        });
        f.Action("acSettings")->trigger();
        break;
    case TOp::ConfigRead: {
        QStringList values{QStringLiteral("kept")};
        QVERIFY(!f.Form->GUI().ConfigRead(QStringLiteral("ides"), values));
        QCOMPARE(values, QStringList{QStringLiteral("kept")});
        break;
    }
    default:
        break;
    }

    // The operation has returned (or, for the start-up, comes to its end in the event loop).
    if (ending == TEnding::ToolFails)
        QTRY_VERIFY_WITH_TIMEOUT(!ErrorEntries(f.Form.get()).isEmpty() && !f.Form->LocalWait().IsWaiting(), 60000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(userActed && !f.Form->LocalWait().IsWaiting(), 60000);
    if (dialog && op != TOp::InfoAtCreation)
        QTRY_VERIFY_WITH_TIMEOUT(dialog->Ran(), 30000);
    ticker.stop();
    QVERIFY(!watchdogFired);
    if (ending != TEnding::ToolFails) {
        // The window went on with its events while it waited: a 10 ms timer kept firing. (The
        // feedback said what runs: the user answers only that text, and was seen to act above.)
        QVERIFY2(ticksWhileWaiting >= 2, qPrintable(QString::number(ticksWhileWaiting)));
    }
    QVERIFY(!f.Child<QProgressBar>("ProgressBar")->isTextVisible());
    // No tool left behind.
    QCOMPARE(Children(QLatin1String(info.Command)), QList<pid_t>{});

    // Cancelled: no error entry. Crashed: the failure is logged as for any failed run.
    QApplication::processEvents();
    const QStringList errors = ErrorEntries(f.Form.get());
    const QString runnerError = QStringLiteral("[ERROR] Error running %1").arg(info.Runner);
    if (ending == TEnding::ToolFails) {
        QVERIFY2(!errors.isEmpty() && errors.first().startsWith(runnerError), qPrintable(errors.join(u'\n')));
    } else if (op == TOp::FirstStartConfigure) {
        // The first start goes on as after a failed initialisation: its server commands fail on
        // the folder that is still not initialised, and are logged; the cancelled one is not.
        QVERIFY2(errors.filter(runnerError).isEmpty(), qPrintable(errors.join(u'\n')));
    } else {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
    }

    // What the operation leaves, as for a failed run.
    switch (op) {
    case TOp::InfoAtCreation:
        QVERIFY(!startFormOpened);
        QVERIFY(f.Child<QLabel>("StatusPanel1")->text().isEmpty());
        if (ending == TEnding::ToolFails) {
            // A failed query: the tool's words, then the end.
            QVERIFY(boxes->Wait());
            QVERIFY2(boxes->Text().startsWith(runnerError.mid(8)), qPrintable(boxes->Text()));
            QTRY_VERIFY(f.Form->TerminateRequested());
        } else {
            // Cancelled: usable with what it has; the start goes on (servers, first refresh)
            // and the commands are offered once it is through. Until its list is published
            // they come and go with its run, which may not have begun yet.
            QTRY_VERIFY_WITH_TIMEOUT(f.Form->GUI().Servers()->Count() > 0, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(f.Form->GUI().Products().Generation() > 0 &&
                                         (f.Idle(), f.Action("acConfigure")->isEnabled()),
                                     30000);
            QVERIFY(!f.Form->TerminateRequested());
            QCOMPARE(boxes->Count(), 0);
        }
        break;
    case TOp::FirstStartConfigure:
        // Still not initialised: the program ends, as after a failed initialisation.
        QVERIFY(startFormOpened);
        QTRY_VERIFY(f.Form->TerminateRequested());
        break;
    case TOp::StartServers:
        // Usable with what it has: no server list, the first refresh ran, the commands work.
        QVERIFY(f.WaitIdle());
        QVERIFY(!f.Child<QComboBox>("cbServer")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT((f.Idle(), f.Action("acConfigure")->isEnabled()), 30000);
        break;
    case TOp::ServerChoice:
        QCOMPARE(f.Ids(), idsBefore);
        break;
    case TOp::Credentials:
        QVERIFY(!prompt->Ran());
        break;
    case TOp::SettingsRead:
        QCOMPARE(settingsServers, 0);
        break;
    case TOp::SettingsApply:
        if (ending == TEnding::ToolFails) {
            QCOMPARE(boxes->Count(), 0);
        } else {
            // The dialog says what was not applied, and the changes stay pending there.
            QTRY_COMPARE(boxes->Count(), 1);
            QVERIFY2(boxes->Text().startsWith(QStringLiteral("Cancelled. These changes were not applied:")),
                     qPrintable(boxes->Text()));
            QVERIFY2(boxes->Text().contains(QStringLiteral("enable server \"community\"")),
                     qPrintable(boxes->Text()));
            QVERIFY(applyEnabledAfter);
        }
        break;
    default:
        break;
    }
    if (op != TOp::InfoAtCreation && op != TOp::FirstStartConfigure) {
        QVERIFY(f.Form->isVisible());
        // Offered again once what the operation started after it (a refresh) is through.
        QTRY_VERIFY_WITH_TIMEOUT((f.Idle(), f.Action("acConfigure")->isEnabled()), 30000);
    }
}

// Closing the window while it waits cancels the command; the window closes once the wait returned.
void TestLocalWait::closeDuringWait() {
    TMainFixture f;
    f.Initialise(false, true, false);
    TMainForm* form = f.Open();
    QVERIFY(f.WaitForProducts());
    qputenv("QRX_SIM_FAULT", "config:hang");
    bool closedWhileWaiting = false;
    bool visibleAfterClose = false;
    QTimer closer;
    closer.setInterval(10);
    connect(&closer, &QTimer::timeout, [&] {
        if (closedWhileWaiting || !form->LocalWait().FeedbackShown())
            return;
        closedWhileWaiting = true;
        form->close();
        // Put off: the window is still there while the wait returns.
        visibleAfterClose = form->isVisible();
    });
    closer.start();
    f.Idle();
    f.Action("acConfigure")->trigger();
    closer.stop();
    QVERIFY(closedWhileWaiting);
    QVERIFY(visibleAfterClose);
    QCOMPARE(Children(QStringLiteral("config")), QList<pid_t>{});
    QTRY_VERIFY(!form->isVisible());
}

QTEST_MAIN(TestLocalWait)
#include "tst_localwait.moc"
