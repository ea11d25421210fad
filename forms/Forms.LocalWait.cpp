/*
 * Runs a synchronous command on a worker thread while the window thread handles events in a nested
 * loop. Each Wait puts a TLevel on FLevels, and an event handled inside the loop may start a
 * further wait, so the levels form a stack. The outermost wait installs the application's event
 * filter, which swallows input to the held-back windows and turns Esc, Cancel and close requests
 * into a cancel. When the last level is gone, Finish removes the filter and queues the closes and
 * procedures put off meanwhile.
 */
#include "forms/Forms.LocalWait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <thread>

namespace Forms::LocalWait {

QString ActivityText(const QString& RunnerClassName) {
    static const struct {
        const char16_t* ClassName;
        const char16_t* Text;
    } texts[] = {
        {u"TQrxInfoRunner", u"Reading the tool information\u2026"},
        {u"TQrxServerListRunner", u"Reading the server list\u2026"},
        {u"TQrxCredentialsRunner", u"Checking the credentials\u2026"},
        {u"TQrxConfigureRunner", u"Configuring the tool\u2026"},
        {u"TQrxConfigReadRunner", u"Reading the configuration\u2026"},
        {u"TQrxConfigWriteRunner", u"Writing the configuration\u2026"},
        {u"TQrxServerAddRunner", u"Adding a server\u2026"},
        {u"TQrxServerRemoveRunner", u"Removing a server\u2026"},
        {u"TQrxServerEnableRunner", u"Switching a server\u2026"},
        {u"TQrxListRunner", u"Reading the installed products\u2026"},
        {u"TQrxListRemoteRunner", u"Reading the server's products\u2026"},
        {u"TQrxSelfUpdateRunner", u"Updating the tool\u2026"},
    };
    for (const auto& entry : texts) {
        if (RunnerClassName == QStringView(entry.ClassName))
            return QString::fromUtf16(entry.Text);
    }
    return QStringLiteral("Waiting for qrx\u2026");
}

namespace {

bool IsCancelButton(QObject* object) {
    const auto* button = qobject_cast<QAbstractButton*>(object);
    // The access key mark is dropped before comparing, so "&Cancel" counts as well as "Cancel".
    return button && QString(button->text()).remove(QLatin1Char('&')) == QLatin1String("Cancel");
}

} // namespace

TLocalWait::TLocalWait(QObject* parent)
    : QObject(parent) {}

TLocalWait::~TLocalWait() {
    // qApp is null when the wait outlives the application object.
    if (qApp)
        qApp->removeEventFilter(this);
}

bool TLocalWait::IsHeldBack(const QWidget* Window) const {
    for (const TLevel* level : FLevels) {
        for (const QPointer<QWidget>& w : level->HeldBack) {
            if (w == Window)
                return true;
        }
    }
    return false;
}

void TLocalWait::HoldBack(QWidget* Window) {
    // Goes to the outermost level, which ends last, so the window stays held back through all
    // nested waits.
    if (!FLevels.empty())
        FLevels.front()->HeldBack.emplace_back(Window);
}

void TLocalWait::Cancel() {
    for (TLevel* level : FLevels)
        level->Run->Cancel();
}

void TLocalWait::WhenIdle(QObject* Context, std::function<void()> Proc) {
    // With no wait running, Proc runs before this returns; the caller must be ready for both
    // orders.
    if (!IsWaiting()) {
        Proc();
        return;
    }
    FAfterWait.emplace_back(QPointer<QObject>(Context), std::move(Proc));
}

void TLocalWait::Wait(GUI::Environment::TSyncRun& Run) {
    if (QThread::currentThread() != thread()) {
        Run.Work();
        return;
    }
    TLevel level;
    level.Run = &Run;
    // Taken before the loop starts, so a dialog opened during the wait is not in the list and
    // takes input.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            level.HeldBack.emplace_back(w);
    }

    QEventLoop loop;
    // Receives the worker's end on this thread; queued after everything the work handed over.
    QObject receiver;
    std::atomic<bool> done{false};
    // The worker uses loop, receiver, done and Run by reference, so it has to be joined before
    // this function returns.
    std::thread worker([&] {
        Run.Work();
        done.store(true);
        QMetaObject::invokeMethod(&receiver, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    if (FLevels.empty())
        qApp->installEventFilter(this);
    // A pointer to a local: it must be popped before Wait returns.
    FLevels.push_back(&level);
    QTimer feedback;
    feedback.setSingleShot(true);
    connect(&feedback, &QTimer::timeout, this, [this, &feedback] {
        UpdateFeedback();
        // The running command may change (nested runs): the text follows it.
        feedback.setSingleShot(false);
        // The first shot comes after 300 ms, later ones every 100 ms; UpdateFeedback reports only
        // a changed text.
        feedback.start(100);
    });
    feedback.start(FeedbackDelayMs);
    loop.exec();
    // A loop ended by the application's exit returns at once from now on: the command is
    // cancelled and events are handled here until the work has returned (it may be waiting
    // for this thread).
    while (!done.load()) {
        // Called again on each round until the work returns, so Cancel has to bear repeated calls.
        Run.Cancel();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    worker.join();
    feedback.stop();

    FLevels.pop_back();
    if (FLevels.empty())
        Finish();
}

void TLocalWait::UpdateFeedback() {
    if (FLevels.empty())
        return;
    // The innermost level is the command that is running now; the outer ones wait for it.
    const QString text = ActivityText(FLevels.back()->Run->RunnerClassName());
    if (FFeedbackShown && text == FFeedbackText)
        return;
    FFeedbackShown = true;
    FFeedbackText = text;
    if (FOnFeedback)
        FOnFeedback(text);
}

void TLocalWait::Finish() {
    qApp->removeEventFilter(this);
    if (FFeedbackShown) {
        FFeedbackShown = false;
        FFeedbackText.clear();
        if (FOnFeedback)
            FOnFeedback(QString());
    }
    // Put-off closes and work come after the caller of the wait has gone on.
    for (QPointer<QWidget>& window : std::exchange(FCloseAfter, {})) {
        // Queued, not closed here, because Wait is still on the stack. The QPointer covers a
        // window destroyed before the timer fires.
        QTimer::singleShot(0, this, [window] {
            if (window)
                window->close();
        });
    }
    for (auto& [context, proc] : std::exchange(FAfterWait, {})) {
        if (!context)
            continue;
        // Another wait may have begun before the timer fires, so this asks WhenIdle again, which
        // runs the procedure or puts it off once more.
        QTimer::singleShot(0, context, [this, context = context, proc = std::move(proc)]() mutable {
            if (context)
                WhenIdle(context, std::move(proc));
        });
    }
}

bool TLocalWait::eventFilter(QObject* watched, QEvent* event) {
    if (FLevels.empty() || !watched->isWidgetType())
        return false;
    const QEvent::Type type = event->type();
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Close:
        break;
    default:
        return false;
    }
    // Events arrive at the child control, while the held-back list has top-level windows.
    QWidget* window = static_cast<QWidget*>(watched)->window();
    if (!IsHeldBack(window))
        return false;
    switch (type) {
    case QEvent::ShortcutOverride:
        // Taken here, the key comes as a key press and no shortcut of the window runs.
        event->accept();
        return true;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            Cancel();
        return true;
    case QEvent::MouseButtonRelease:
        // The button never sees its press or release, so the click is recognised here; as with a
        // normal click, releasing outside the button does nothing.
        if (IsCancelButton(watched) && static_cast<QWidget*>(watched)->rect().contains(
                                           static_cast<QMouseEvent*>(event)->position().toPoint()))
            Cancel();
        return true;
    case QEvent::Close: {
        event->ignore();
        Cancel();
        bool known = false;
        // Repeated close requests to one window leave a single entry, so it is closed once after
        // the wait.
        for (const QPointer<QWidget>& w : FCloseAfter)
            known = known || w == window;
        if (!known)
            FCloseAfter.emplace_back(window);
        if (FOnCloseRequested)
            FOnCloseRequested(window);
        return true;
    }
    default:
        return true;
    }
}

} // namespace Forms::LocalWait
