#pragma once

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// Driving modal windows from a test: the test arms a watcher, then calls the code
// that opens the window and blocks in its event loop; the watcher acts from a
// timer inside that loop.
namespace TestSupport {

// Runs Action once on the next modal window that opens (one that was not open
// when the driver was armed). When Action fails the test and leaves the window
// open, the window is closed with the reject result, so a failing test does not
// hang.
class TModalDriver {
public:
    explicit TModalDriver(std::function<void(QWidget* dialog)> action, int timeoutMs = 20000);
    ~TModalDriver();
    TModalDriver(const TModalDriver&) = delete;
    TModalDriver& operator=(const TModalDriver&) = delete;

    bool Ran() const { return FRan; }
    bool TimedOut() const { return FTimedOut; }

private:
    void Poll();

    std::function<void(QWidget*)> FAction;
    QList<QPointer<QWidget>> FAlreadyOpen;
    QTimer FTimer;
    int FRemainingPolls;
    bool FRan = false;
    bool FTimedOut = false;
};

// Closes every message box that appears while it is armed (through its escape
// or default button, with a real click) and keeps what each one said.
class TMessageBoxWatch {
public:
    TMessageBoxWatch();
    ~TMessageBoxWatch();
    TMessageBoxWatch(const TMessageBoxWatch&) = delete;
    TMessageBoxWatch& operator=(const TMessageBoxWatch&) = delete;

    int Count() const { return static_cast<int>(FTexts.size()); }
    QStringList Texts() const { return FTexts; }
    // Of the last box seen; empty when none appeared.
    QString Text() const { return FTexts.isEmpty() ? QString() : FTexts.last(); }
    QString Title() const { return FTitle; }
    QMessageBox::Icon Icon() const { return FIcon; }

    // Processes events until a box has been seen; false after timeoutMs.
    bool Wait(int timeoutMs = 20000);

private:
    void Poll();

    QTimer FTimer;
    QStringList FTexts;
    QString FTitle;
    QMessageBox::Icon FIcon = QMessageBox::NoIcon;
};

} // namespace TestSupport
