/*
 * Tells the user by desktop notification how a long operation ended. Started parks the operation
 * in FPending, RunStarted moves it to FRunning and clears the notes of the previous run, and
 * errors or a cancel are noted while it runs. RunFinished turns those notes into one outcome and
 * hands it to the sender, by default a D-Bus call whose answer is not waited for. None of these
 * steps takes a lock, so they belong on one thread.
 */
#include "forms/Forms.Main.Notifier.h"

#include "forms/Forms.SessionBus.h"

#ifdef QRX_WITH_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#endif
#include <QStringList>
#include <QVariantMap>

namespace Forms::Main::Notifier {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

QString OperationName(TOperation operation) {
    switch (operation) {
    case TOperation::Install:
        return QStringLiteral("Install");
    case TOperation::Uninstall:
        return QStringLiteral("Uninstall");
    case TOperation::FullBuild:
        return QStringLiteral("Full build");
    case TOperation::PartialBuild:
        return QStringLiteral("Partial build");
    case TOperation::SelfUpdate:
        return QStringLiteral("Setup tool update");
    }
    return QString();
}

} // namespace

QString Summary(TOperation Operation, TOutcome Outcome) {
    switch (Outcome) {
    case TOutcome::Finished:
        return QStringLiteral("%1 finished").arg(OperationName(Operation));
    case TOutcome::Failed:
        return QStringLiteral("%1 failed").arg(OperationName(Operation));
    case TOutcome::Cancelled:
        return QStringLiteral("%1 cancelled").arg(OperationName(Operation));
    }
    return QString();
}

QDBusPendingCallWatcher* TDesktopNotifications::Send(const QString& Summary, const QString& Body) {
#ifndef QRX_WITH_DBUS
    // No session bus to send over (Windows): the run's end shows in the window alone.
    Q_UNUSED(Summary);
    Q_UNUSED(Body);
    return nullptr;
#else
    if (!SessionBus::SessionBusConfigured())
        return nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    // A desktop without a notification service goes without; the bus must not start one.
    call.setAutoStartService(false);
    QVariantMap hints;
    // Lets the desktop show the program's name and icon from its entry.
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("qrxgui"));
    // The order and the D-Bus types must match the service's Notify method, hence the explicit
    // uint and int. The 0 asks for a new notification instead of replacing one, and -1 leaves the
    // display time to the desktop.
    call << QStringLiteral("QRX Pakmora") << uint(0) << QStringLiteral("qrxgui") << Summary << Body
         << QStringList() << hints << int(-1);
    // Without an answer within 5000 milliseconds the call ends in an error, so the watcher
    // finishes and is freed either way.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
    return watcher;
#endif
}

TRunNotifier::TRunNotifier(TIsActive IsActive, QObject* parent)
    : QObject(parent)
    , FIsActive(std::move(IsActive))
    , FDesktop(new TDesktopNotifications(this)) {
    FSend = [this](const QString& summary, const QString& body) { FDesktop->Send(summary, body); };
}

void TRunNotifier::Started(TOperation Operation) {
    // A second call before the run begins replaces the first.
    FPending = Operation;
}

void TRunNotifier::RunStarted() {
    // A run that began before the operation was started is not its run.
    if (!FPending || FRunning)
        return;
    FRunning = std::exchange(FPending, std::nullopt);
    FCancelled = false;
    FFirstError.clear();
}

void TRunNotifier::ErrorLogged(const QString& Text) {
    if (FRunning && FFirstError.isEmpty())
        FFirstError = Text;
}

void TRunNotifier::CancelRequested() {
    if (FRunning)
        FCancelled = true;
}

void TRunNotifier::RunFinished(const QString& Body) {
    if (!FRunning)
        return;
    // Cleared before the check for the active window, so the run is over for the notifier even
    // when nothing is sent, and a second RunFinished does nothing. StartSelfUpdate relies on this
    // when it reports the end early.
    const TOperation operation = *std::exchange(FRunning, std::nullopt);
    if (FIsActive && FIsActive())
        return;
    // An error outranks a cancel: a run cancelled after an error was logged counts as failed, and
    // that error takes the place of Body.
    const TOutcome outcome =
        !FFirstError.isEmpty() ? TOutcome::Failed : (FCancelled ? TOutcome::Cancelled : TOutcome::Finished);
    if (FSend)
        FSend(Summary(operation, outcome), outcome == TOutcome::Failed ? FFirstError : Body);
}

} // namespace Forms::Main::Notifier
