#pragma once

#include "environment/GUI.Environment.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

// How the window thread waits for a synchronous tool command without freezing: the command
// runs on a worker thread of the wait's own while the window thread goes on handling its
// events (painting, resizing, timers, work handed over by other threads) in a local event loop.
//
// While a wait lasts, user input to the windows that were open when it began is held back,
// so nothing else can start and nothing the caller still uses goes away. What passes:
// - Esc, and a click on a button captioned "Cancel": they cancel the wait's command;
// - a close request: it cancels the command, and the window is closed once the wait returned.
// Windows opened during the wait (a dialog the command asks for) take input as usual.
namespace Forms::LocalWait {

// What the user reads while a command of this runner class runs ("Reading the server list…").
QString ActivityText(const QString& RunnerClassName);

class TLocalWait : public QObject {
    Q_OBJECT
public:
    // Feedback comes after this much waiting, so that fast commands show nothing.
    static constexpr int FeedbackDelayMs = 300;

    // Create on the window thread.
    explicit TLocalWait(QObject* parent = nullptr);
    ~TLocalWait() override;

    // The environment's sync waiter. On the window thread: runs Run.Work() on a new thread,
    // owned and joined here, and returns once it has returned. On any other thread: runs it
    // right there.
    void Wait(GUI::Environment::TSyncRun& Run);

    bool IsWaiting() const { return !FLevels.empty(); }
    // True once the feedback of the running wait is shown.
    bool FeedbackShown() const { return FFeedbackShown; }
    // Whether input to Window is held back now.
    bool IsHeldBack(const QWidget* Window) const;
    // Holds back input to Window too until the running waits end (a window that shows itself
    // while it waits).
    void HoldBack(QWidget* Window);
    // Cancels the command of every running wait.
    void Cancel();
    // Runs Proc on the window thread once no wait runs: at once, or queued after the outermost
    // wait returned. Dropped when Context is gone by then.
    void WhenIdle(QObject* Context, std::function<void()> Proc);

    // Called with the activity text once a wait has run FeedbackDelayMs (again whenever the
    // running command changes), and with an empty text when the last wait ends after that.
    void SetOnFeedback(std::function<void(const QString& Text)> value) { FOnFeedback = std::move(value); }
    // Called when a close request to a held-back window was put off.
    void SetOnCloseRequested(std::function<void(QWidget* Window)> value) {
        FOnCloseRequested = std::move(value);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TLevel {
        GUI::Environment::TSyncRun* Run = nullptr;
        std::vector<QPointer<QWidget>> HeldBack;
    };

    void UpdateFeedback();
    void Finish();

    std::vector<TLevel*> FLevels;
    bool FFeedbackShown = false;
    QString FFeedbackText;
    std::vector<QPointer<QWidget>> FCloseAfter;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> FAfterWait;
    std::function<void(const QString&)> FOnFeedback;
    std::function<void(QWidget*)> FOnCloseRequested;
};

} // namespace Forms::LocalWait
