#include "runners/UQrxListPair.h"

#include <QSemaphore>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace UQrxListPair {

using UQrxRunner::TQrxListRemoteRunner;
using UQrxRunner::TQrxListRunner;

TListFailures RunBoth(TQrxListRunner& Local, TQrxListRemoteRunner& Remote,
                      const std::function<void()>& LocalRead) {
    TListFailures failures;
    // Released when the local command starts, and at the latest when the local run ends.
    QSemaphore localStarted;
    const UQrxRunner::TCommandStartProc onStart = Local.OnCommandStart();
    Local.SetOnCommandStart([&](const QStringList& arguments) {
        if (onStart)
            onStart(arguments);
        localStarted.release();
    });
    struct TRestore {
        TQrxListRunner& Runner;
        const UQrxRunner::TCommandStartProc& OnStart;
        ~TRestore() { Runner.SetOnCommandStart(OnStart); }
    } restore{Local, onStart};
    std::mutex lock;
    std::condition_variable localEnded;
    bool localDone = false;
    std::thread remote([&] {
        localStarted.acquire();
        try {
            Remote.RunListRemote();
        } catch (...) {
            failures.Remote = std::current_exception();
        }
        // A cancel of the remote list (the last runner started) is meant for the refresh: the
        // local list still running goes too. The runner's flag is polled as the process layer
        // polls it.
        std::unique_lock g(lock);
        while (!localDone) {
            if (Remote.IsCanceled())
                Local.Cancel();
            localEnded.wait_for(g, std::chrono::milliseconds(50));
        }
    });
    try {
        Local.RunList();
        if (LocalRead)
            LocalRead();
    } catch (...) {
        failures.Local = std::current_exception();
        Remote.Cancel();
    }
    localStarted.release();
    {
        std::lock_guard g(lock);
        localDone = true;
    }
    localEnded.notify_all();
    remote.join();
    return failures;
}

} // namespace UQrxListPair
