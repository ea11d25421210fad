#include "environment/GUI.Environment.Runs.h"

#include "environment/GUI.Environment.Core.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace GUI::Environment {

using UQrxRunner::TQrxRunner;

namespace {

// The synchronous run the current thread works for (0: none). A run's nested runs belong to
// it, also when its work runs on another thread than the one that started it.
thread_local uint64_t tOperation = 0;

} // namespace

// ---- Runner stack ----

void TRunnerStack::Push(TQrxRunner* runner, uint64_t operation) {
    std::lock_guard g(FLock);
    FRunners.push_back(TEntry{runner, operation});
    if (FShuttingDown || FCanceledOperations.count(operation) != 0)
        runner->Cancel();
}

void TRunnerStack::Pop(TQrxRunner* runner) {
    std::lock_guard g(FLock);
    auto it = std::find_if(FRunners.rbegin(), FRunners.rend(),
                           [runner](const TEntry& e) { return e.Runner == runner; });
    if (it != FRunners.rend())
        FRunners.erase(std::next(it).base());
}

void TRunnerStack::CancelInnermost() {
    std::lock_guard g(FLock);
    if (!FRunners.empty())
        FRunners.back().Runner->Cancel();
}

void TRunnerStack::CancelOperation(uint64_t operation) {
    std::lock_guard g(FLock);
    FCanceledOperations.insert(operation);
    for (const TEntry& e : FRunners)
        if (e.Operation == operation)
            e.Runner->Cancel();
}

QString TRunnerStack::RunnerClassName(uint64_t operation) const {
    std::lock_guard g(FLock);
    for (auto it = FRunners.rbegin(); it != FRunners.rend(); ++it)
        if (it->Operation == operation)
            return it->Runner->ClassName();
    return QString();
}

void TRunnerStack::ForgetOperation(uint64_t operation) {
    std::lock_guard g(FLock);
    FCanceledOperations.erase(operation);
}

void TRunnerStack::ShutDown() {
    std::lock_guard g(FLock);
    FShuttingDown = true;
    for (const TEntry& e : FRunners)
        e.Runner->Cancel();
}

bool TRunnerStack::ShuttingDown() const {
    std::lock_guard g(FLock);
    return FShuttingDown;
}

// ---- Running count ----

void TEnvironmentCore::IncRunningCount() {
    if (FRunningCount.fetch_add(1) + 1 == 1)
        Raise(&TEvents::RunStart);
}

void TEnvironmentCore::DecRunningCount() {
    if (FRunningCount.fetch_sub(1) - 1 == 0) {
        Raise(&TEvents::RunFinish);
        // Waiters learn of the end after the finish event, so work they start next raises
        // its start after it (a waiter's one-second poll may still come first).
        NotifyWaiters();
    }
}

void TEnvironmentCore::NotifyWaiters() {
    { std::lock_guard g(FWaitLock); }
    FWaitCond.notify_all();
}

void TEnvironmentCore::RunCounted(const std::function<void()>& work) {
    IncRunningCount();
    try {
        work();
    } catch (...) {
        DecRunningCount();
        throw;
    }
    DecRunningCount();
}

// ---- Synchronous runs ----

void TEnvironmentCore::SetSyncWait(TSyncWaitProc value) {
    TSyncWaitProc old;
    std::lock_guard g(FEventLock);
    if (FDetached)
        return;
    old = std::exchange(FSyncWait, std::move(value));
    FSyncWaitThread = std::this_thread::get_id();
}

namespace {

// The work of an outermost synchronous run, for the sync waiter.
class TSyncRunImpl : public TSyncRun {
public:
    TSyncRunImpl(TRunnerStack& runners, uint64_t operation, const std::function<void()>& work)
        : FRunners(runners)
        , FOperation(operation)
        , FWork(work) {}
    void Work() override {
        const uint64_t outer = std::exchange(tOperation, FOperation);
        try {
            FWork();
        } catch (...) {
            FFailure = std::current_exception();
        }
        tOperation = outer;
    }
    void Cancel() override { FRunners.CancelOperation(FOperation); }
    QString RunnerClassName() const override { return FRunners.RunnerClassName(FOperation); }
    void RethrowFailure() const {
        if (FFailure)
            std::rethrow_exception(FFailure);
    }

private:
    TRunnerStack& FRunners;
    uint64_t FOperation;
    const std::function<void()>& FWork;
    std::exception_ptr FFailure;
};

} // namespace

// Runs work for the run `operation`: through the sync waiter when this is an outermost run
// on the thread that set it, else right here.
void TEnvironmentCore::RunWork(uint64_t operation, bool outermost, const std::function<void()>& work) {
    TSyncWaitProc wait;
    if (outermost) {
        std::lock_guard g(FEventLock);
        if (!FDetached && FSyncWait && FSyncWaitThread == std::this_thread::get_id())
            wait = FSyncWait;
    }
    if (!wait) {
        work();
        return;
    }
    TSyncRunImpl run(FRunners, operation, work);
    wait(run);
    run.RethrowFailure();
}

void TEnvironmentCore::ApplyRunnerSettings(TQrxRunner& runner) const {
    std::lock_guard g(FStateLock);
    if (!FToolPath.isEmpty())
        runner.SetExeFileName(FToolPath);
    if (!FWorkingDir.isEmpty())
        runner.SetWorkingDir(FWorkingDir);
}

TRunEnd TEnvironmentCore::RunRunner(TQrxRunner& runner, const QString& className,
                                    const std::function<void()>& proc, TGUILogItemPtr* Logged) {
    if (Logged)
        Logged->reset();
    ApplyRunnerSettings(runner);
    runner.SetOnCommandStart(
        [this](const QStringList& arguments) { Raise(&TEvents::CommandStarted, arguments); });
    Raise(&TEvents::RunnerCreated, runner);
    if (className != UQrxRunner::TQrxInfoRunner::StaticClassName())
        FStateRuns.fetch_add(1);
    const bool outermost = tOperation == 0;
    const uint64_t operation = outermost ? FNextOperation.fetch_add(1) + 1 : tOperation;
    struct TOperationScope {
        TRunnerStack& Runners;
        uint64_t Operation;
        bool Outermost;
        ~TOperationScope() {
            if (Outermost) {
                tOperation = 0;
                Runners.ForgetOperation(Operation);
            }
        }
    } scope{FRunners, operation, outermost};
    tOperation = operation;
    FRunners.Push(&runner, operation);
    IncRunningCount();
    const auto finish = [&] {
        FRunners.Pop(&runner);
        DecRunningCount();
    };
    // Whether the command was cancelled, seen when it ended: a cancel that comes after that
    // changes nothing.
    bool canceled = false;
    try {
        RunWork(operation, outermost, [&] {
            proc();
            canceled = runner.IsCanceled();
        });
    } catch (const Kavrin::Exceptions::Exception& e) {
        finish();
        // A run the cancel cut short has no complete output to read: no failure to report.
        // One that failed by itself (before the cancel, or on complete output) still is.
        if (runner.StoppedByCancel())
            return TRunEnd::Canceled;
        auto item = std::make_shared<TGUILogItem>(
            QStringLiteral("Error running %1: %2 (%3)").arg(className, e.Message(), e.ClassName()),
            TLogLevel::Error, runner.OutputText());
        AddLogItem(item);
        if (Logged)
            *Logged = item;
        return TRunEnd::Failed;
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (runner.NewVersionDetected())
        NotifyNewVersion();
    return canceled ? TRunEnd::Canceled : TRunEnd::Done;
}

void TEnvironmentCore::WaitForPrefetch(TServerPrefetch& prefetch) {
    const uint64_t operation = FNextOperation.fetch_add(1) + 1;
    FRunners.Push(&prefetch.Runner(), operation);
    IncRunningCount();
    const auto finish = [&] {
        FRunners.Pop(&prefetch.Runner());
        FRunners.ForgetOperation(operation);
        DecRunningCount();
    };
    try {
        RunWork(operation, true, [&prefetch] { prefetch.Wait(); });
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// ---- Background runs ----

// Top of every background thread: nothing escapes it, not even a failing log handler.
void TEnvironmentCore::RunGuarded(const std::function<void()>& work) {
    QString failure;
    try {
        work();
        return;
    } catch (const Kavrin::Exceptions::Exception& e) {
        failure = QStringLiteral("%1 (%2)").arg(e.Message(), e.ClassName());
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown exception");
    }
    try {
        AddLogMessage(TLogLevel::Error,
                      QStringLiteral("Unexpected error in a background run: %1").arg(failure));
    } catch (...) {
    }
}

// The thread is not joined: the destructor waits for the running count instead, and a run
// still going on after that wait must not keep the program from ending.
void TEnvironmentCore::StartThread(std::function<void()> work) {
    std::thread([self = shared_from_this(), work = std::move(work)] { self->RunGuarded(work); }).detach();
}

void TEnvironmentCore::RunBackground(std::function<void()> proc) {
    StartThread([this, proc = std::move(proc)] {
        // Poll once a second; the poll wakes early when the last run ends.
        while (IsRunning()) {
            if (FRunners.ShuttingDown())
                return;
            std::unique_lock lock(FWaitLock);
            FWaitCond.wait_for(lock, std::chrono::milliseconds(1000),
                               [this] { return !IsRunning() || FShutdownSignal; });
        }
        if (FRunners.ShuttingDown())
            return;
        RunCounted(proc);
    });
}

void TEnvironmentCore::WarnIfRunning() {
    if (IsRunning())
        FMultiLogger->Error(QStringLiteral("qrx.exe is already running"));
}

void TEnvironmentCore::NotifyNewVersion() {
    if (!FNewVersionNotified.exchange(true))
        Raise(&TEvents::NewVersionDetected);
}

// ---- Shutdown ----

void TEnvironmentCore::Shutdown() {
    FRunners.ShutDown();
    TEvents old;
    TSyncWaitProc oldWait;
    {
        std::lock_guard g(FEventLock);
        FDetached = true;
        old = std::exchange(FEvents, TEvents());
        oldWait = std::exchange(FSyncWait, TSyncWaitProc());
    }
    {
        std::lock_guard g(FWaitLock);
        FShutdownSignal = true;
    }
    FWaitCond.notify_all();
    // A server list still read ahead is cancelled; it raises nothing any more.
    std::unique_ptr<TServerPrefetch> prefetch;
    {
        std::lock_guard g(FStateLock);
        prefetch = std::move(FServerPrefetch);
    }
    if (prefetch)
        prefetch->Cancel();
    FBackground.Free(std::move(prefetch));
    // At most ten polls of one second; each wakes early when the work has ended.
    for (int i = 0; i < 10 && !Idle(); ++i) {
        std::unique_lock lock(FWaitLock);
        FWaitCond.wait_for(lock, std::chrono::milliseconds(1000), [this] { return Idle(); });
    }
    ReleaseGlobalLogger();
}

} // namespace GUI::Environment
