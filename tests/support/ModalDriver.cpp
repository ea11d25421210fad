/*
 * Acts on modal windows from timers that fire inside the event loop the window itself runs, while
 * the test is blocked in the call that opened it. One class hands the next new modal window to an
 * action once; the other keeps polling, records message boxes and closes them. Both need a running
 * event loop.
 */
#include "ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>

namespace TestSupport {

namespace {

constexpr int PollInterval = 10;

// Held through guarded pointers: a window freed later must not hide a new one
// that happens to get its address.
QList<QPointer<QWidget>> OpenModalWindows() {
    QList<QPointer<QWidget>> result;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->isModal())
            result.append(w);
    }
    return result;
}

const char* const SeenProperty = "qrxTestSeen";

} // namespace

TModalDriver::TModalDriver(std::function<void(QWidget*)> action, int timeoutMs)
    : FAction(std::move(action))
    , FAlreadyOpen(OpenModalWindows())
    , FRemainingPolls(qMax(1, timeoutMs / PollInterval)) {
    FTimer.setInterval(PollInterval);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FTimer.start();
}

TModalDriver::~TModalDriver() = default;

void TModalDriver::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || FAlreadyOpen.contains(modal) || !modal->isVisible()) {
        if (--FRemainingPolls <= 0) {
            FTimer.stop();
            FTimedOut = true;
        }
        return;
    }
    // Stopped before the action, which may run an event loop of its own and would otherwise be
    // entered again.
    FTimer.stop();
    FRan = true;
    // The action may close and delete the window; the guard then turns null.
    QPointer<QWidget> guard = modal;
    FAction(modal);
    if (guard && guard->isVisible() && QTest::currentTestFailed()) {
        if (auto* dialog = qobject_cast<QDialog*>(guard.data()))
            dialog->done(QDialog::Rejected);
        else
            guard->hide();
    }
}

TMessageBoxWatch::TMessageBoxWatch() {
    FTimer.setInterval(PollInterval);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FTimer.start();
}

TMessageBoxWatch::~TMessageBoxWatch() = default;

void TMessageBoxWatch::Poll() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible() || box->property(SeenProperty).toBool())
            continue;
        // Marked before the click, so events handled meanwhile cannot record the box twice.
        box->setProperty(SeenProperty, true);
        FTexts.append(box->text());
        FTitle = box->windowTitle();
        FIcon = box->icon();
        QAbstractButton* button = box->escapeButton();
        if (!button)
            button = box->defaultButton();
        if (button)
            QTest::mouseClick(button, Qt::LeftButton);
        if (box->isVisible())
            box->done(QMessageBox::Cancel);
        // The click may have destroyed windows in the list, so the rest wait for the next poll.
        return;
    }
}

bool TMessageBoxWatch::Wait(int timeoutMs) {
    return QTest::qWaitFor([this] { return !FTexts.isEmpty(); }, timeoutMs);
}

} // namespace TestSupport
