#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QDBusPendingCallWatcher;
#include <optional>
#include <utility>

// Desktop notifications about long operations that end while the main window is in the
// background.
namespace Forms::Main::Notifier {

enum class TOperation { Install, Uninstall, FullBuild, PartialBuild, SelfUpdate };
enum class TOutcome { Finished, Failed, Cancelled };

// "Install finished", "Full build failed", "Uninstall cancelled", ...
QString Summary(TOperation Operation, TOutcome Outcome);

// Sends notifications to the desktop's notification service (org.freedesktop.Notifications)
// on the session bus. Nothing is sent where the session has no bus, and the call never asks the
// bus to start a service for it.
class TDesktopNotifications : public QObject {
public:
    using QObject::QObject;
    // Returns at once: the call on its way (the watcher frees itself when the answer is in), or
    // nullptr when there is no bus to send on.
    QDBusPendingCallWatcher* Send(const QString& Summary, const QString& Body);
};

// Follows the runs of the operations the window starts, on the window thread, and tells how
// each ended when the window is not the active one then. The window reports:
// Started when it starts an operation, RunStarted and RunFinished when the number of runs
// leaves and returns to 0 (in the order the environment raised them), ErrorLogged for every
// error entry and CancelRequested when the user cancels.
class TRunNotifier : public QObject {
public:
    using TIsActive = std::function<bool()>;
    using TSend = std::function<void(const QString& Summary, const QString& Body)>;

    // IsActive tells whether the window is the active one; Send goes to the desktop by default.
    TRunNotifier(TIsActive IsActive, QObject* parent = nullptr);
    void SetSend(TSend value) { FSend = std::move(value); }

    void Started(TOperation Operation);
    void RunStarted();
    void ErrorLogged(const QString& Text);
    void CancelRequested();
    // A self-update that succeeded ends the program before its run finishes; Body says so.
    void RunFinished(const QString& Body = QString());

private:
    TIsActive FIsActive;
    TSend FSend;
    TDesktopNotifications* FDesktop = nullptr;
    // Started, waiting for its run to begin; then the one running.
    std::optional<TOperation> FPending;
    std::optional<TOperation> FRunning;
    bool FCancelled = false;
    QString FFirstError;
};

} // namespace Forms::Main::Notifier
