#pragma once

// Private to environment/: the state behind TGUIEnvironment. Other layers use GUI.Environment.h.

#include "environment/GUI.Environment.ProductIndex.h"
#include "environment/GUI.Environment.Runs.h"
#include "environment/GUI.Environment.ServerPrefetch.h"
#include "environment/GUI.Environment.h"
#include "environment/Kavrin.BackgroundQueue.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace GUI::Environment {

// ---------------------------------------------------------------------------------------------
// The environment's state lives in a core object that the background threads share by
// std::shared_ptr, so a thread that outlives the environment's destruction still finds it.
// Its members are defined by responsibility: the events, state, log, information, servers,
// selection and product refresh in GUI.Environment.Core.cpp, the run machinery and shutdown in
// GUI.Environment.Runs.cpp; the operations built on it are in GUI.Environment.Operations.cpp.
//
// Locks, each held only for a few statements and never while an event or a callback runs:
// - FEventLock: the event handlers and the detached flag;
// - FStateLock: the published snapshots (fetched rows, displayed rows, selection, server list,
//   tool information) and the texts and filter the window sets;
// - the runner stack's own lock (TRunnerStack): the running runners that CancelRun reaches;
// - FLogLock: the log items;
// - FRebuildLock: serialises the rebuilds of the product lists (merge, filters, search). It is
//   held while the new lists are computed and swapped in, never while the tool runs or an
//   event is raised, so the window thread waits on it for milliseconds at most.
// ---------------------------------------------------------------------------------------------
class TEnvironmentCore : public std::enable_shared_from_this<TEnvironmentCore> {
public:
    struct TEvents {
        TProductsProc ProductsUpdated;
        TServersProc ServersUpdated;
        TRequestCredentialsEvent RequestCredentials;
        TGetSelectedProductsProc GetSelectedProducts;
        TLogItemEvent LogItemGenerated;
        TCommandOutputProc CommandOutput;
        TNotifyProc RunStart;
        TNotifyProc RunFinish;
        TNotifyProc NewVersionDetected;
        TRunnerProc RunnerCreated;
        TCommandStartedProc CommandStarted;
    };

    TEnvironmentCore();
    ~TEnvironmentCore();
    TEnvironmentCore(const TEnvironmentCore&) = delete;
    TEnvironmentCore& operator=(const TEnvironmentCore&) = delete;

    // ---- Events ----

    template <typename TProc> void SetEvent(TProc TEvents::*member, TProc value) {
        TProc old;
        {
            std::lock_guard g(FEventLock);
            if (FDetached)
                return;
            old = std::exchange(FEvents.*member, std::move(value));
        }
        // The old handler (and what it captured) goes away outside the lock.
    }

    template <typename TProc> TProc GetEvent(TProc TEvents::*member) const {
        std::lock_guard g(FEventLock);
        return FEvents.*member;
    }

    template <typename TProc> bool HasEvent(TProc TEvents::*member) const {
        std::lock_guard g(FEventLock);
        return !FDetached && static_cast<bool>(FEvents.*member);
    }

    // Calls the handler on this thread without holding a lock; false when none was called.
    template <typename TProc, typename... TArgs> bool Raise(TProc TEvents::*member, TArgs&&... args) {
        TProc handler;
        {
            std::lock_guard g(FEventLock);
            if (FDetached || !(FEvents.*member))
                return false;
            handler = FEvents.*member;
            FRaising.fetch_add(1);
        }
        TRaiseGuard guard(*this);
        handler(std::forward<TArgs>(args)...);
        return true;
    }

    // A callback handed to an operation: called like an event, and no longer after destruction.
    template <typename TProc, typename... TArgs> void Invoke(const TProc& callback, TArgs&&... args) {
        if (!callback)
            return;
        {
            std::lock_guard g(FEventLock);
            if (FDetached)
                return;
            FRaising.fetch_add(1);
        }
        TRaiseGuard guard(*this);
        callback(std::forward<TArgs>(args)...);
    }

    // ---- Runner settings ----

    QString ToolPath() const;
    void SetToolPath(const QString& value);
    QString WorkingDir() const;
    void SetWorkingDir(const QString& value);

    // ---- Run machinery (GUI.Environment.Runs.cpp) ----

    bool IsRunning() const { return FRunningCount.load() > 0; }
    void IncRunningCount();
    void DecRunningCount();
    // Cancels the innermost running runner.
    void CancelRun() { FRunners.CancelInnermost(); }
    void SetSyncWait(TSyncWaitProc value);

    // Creates a runner of class T, runs proc with it on this thread (or through the sync waiter
    // for an outermost run on the thread that set one) and frees it. A failure of the general
    // exception class becomes an error item; Logged, when given, receives it (null when none).
    template <typename T, typename TProc> TRunEnd RunSync(TProc&& proc, TGUILogItemPtr* Logged = nullptr) {
        auto runner = std::make_unique<T>();
        return RunRunner(
            *runner, T::StaticClassName(), [&] { proc(*runner); }, Logged);
    }

    // RunSync, the runner then freed on the background queue: a list of 100,000 products takes
    // tens of milliseconds to free, which the run does not wait for.
    template <typename T, typename TProc> TRunEnd RunSyncFreedAside(TProc&& proc) {
        auto runner = std::make_unique<T>();
        const TRunEnd end = RunRunner(
            *runner, T::StaticClassName(), [&] { proc(*runner); }, nullptr);
        FBackground.Free(std::move(runner));
        return end;
    }
    // Returns once what finished runs left to free is freed and the memory given back.
    void WaitForFreedMemory() { FBackground.WaitIdle(); }

    // RunSync on a new thread, at once, counted as one run around the whole work.
    template <typename T, typename TProc> void RunAsync(TProc proc) {
        WarnIfRunning();
        StartThread([this, proc = std::move(proc)]() mutable { RunCounted([&] { RunSync<T>(proc); }); });
    }

    // Runs proc on a new thread once no run is in progress, counted as one run.
    void RunBackground(std::function<void()> proc);
    // Starts a detached thread that keeps this core alive while it works.
    void StartThread(std::function<void()> work);
    // Runs work between IncRunningCount and DecRunningCount (the latter also when it raises).
    void RunCounted(const std::function<void()>& work);
    void WarnIfRunning();
    void NotifyNewVersion();
    // Cancels everything, detaches the events and waits at most ten seconds for running work.
    void Shutdown();

    // ---- Log ----

    void AddLogItem(const TGUILogItemPtr& item);
    void AddLogMessage(TLogLevel level, const QString& text);
    TGUILogItems LogItems() const;

    // ---- Tool information ----

    TQrxInfo GetInfo();
    TGUILogItemPtr InfoError() const;
    bool InfoCanceled() const;
    void ClearInfo();

    // ---- Servers ----

    bool ReadServers(TServerConfigItems& items);
    std::shared_ptr<const TServerConfigItems> Servers() const;
    void RefreshServers();
    // Starts reading the server list ahead for RefreshServersAtStart; nothing without a handler.
    void PrefetchServers();
    // RefreshServers, with the list read ahead when it was read completely and no run that may
    // change the servers came after it started (the information query cannot).
    void RefreshServersAtStart();

    // ---- Selection ----

    TGUIProductList RefreshSelected();
    QStringList GetSelectedProductIds();
    TGUIProductList Selected() const;

    // ---- Products ----

    TGUIProductList Products() const;
    QString SearchFilter() const;
    QString Server() const;
    TProductFilter ProductFilter() const;
    bool IsValidProduct(const TGUIProduct* product) const;
    bool IsFetched(const TGUIProductRows* rows) const;

    // Filter changes are numbered as they are asked for; a refresh that keeps the filter shown
    // carries the number of the request that filter answered.
    uint64_t NewFilterRequest() { return ++FFilterRequests; }
    // Refreshes with the filter shown.
    void RefreshProducts();
    void RefreshFetchedProducts(TProductFilter filter, uint64_t filterRequest);
    void SetSearchFilter(const QString& value);
    void SetServer(const QString& value);
    void ChangeProductFilter(TProductFilter filter);

private:
    struct TRaiseGuard {
        TEnvironmentCore& Core;
        explicit TRaiseGuard(TEnvironmentCore& core)
            : Core(core) {}
        ~TRaiseGuard() {
            if (Core.FRaising.fetch_sub(1) == 1)
                Core.NotifyWaiters();
        }
        TRaiseGuard(const TRaiseGuard&) = delete;
        TRaiseGuard& operator=(const TRaiseGuard&) = delete;
    };

    enum class TRebuild { Published, Superseded, ReadAgain };

    void ReleaseGlobalLogger();

    // Run machinery (GUI.Environment.Runs.cpp).
    TRunEnd RunRunner(UQrxRunner::TQrxRunner& runner, const QString& className,
                      const std::function<void()>& proc, TGUILogItemPtr* Logged);
    void RunWork(uint64_t operation, bool outermost, const std::function<void()>& work);
    void RunGuarded(const std::function<void()>& work);
    void ApplyRunnerSettings(UQrxRunner::TQrxRunner& runner) const;
    // Stores a server list read (null: keeps the one there is) and raises ServersUpdated.
    void PublishServers(std::shared_ptr<const TServerConfigItems> read);
    // Waits for a server list read ahead as for a run of the caller's own: the sync waiter, its
    // feedback and its cancel.
    void WaitForPrefetch(TServerPrefetch& prefetch);
    void NotifyWaiters();
    bool Idle() const { return FRunningCount.load() <= 0 && FRaising.load() == 0; }

    // Product refresh.
    std::shared_ptr<const TGUIProductList> PublishProductsLocked(TGUIProductList list,
                                                                 std::shared_ptr<const TGUIProductList>& old);
    void RaiseProductsUpdated(const std::shared_ptr<const TGUIProductList>& products);
    // Merged: the two lists merged already as they were read (null: merged here).
    TRebuild RebuildProducts(const UProductInfo::TProductInfoList& local,
                             const UProductInfo::TProductInfoList& remote, TProductMerge* merged,
                             TProductFilter filter, uint64_t filterRequest, const QString& server,
                             uint64_t reading);

    std::unique_ptr<UMultiLogger::TMultiLogger> FMultiLogger;

    mutable std::mutex FEventLock;
    TEvents FEvents;
    bool FDetached = false;
    std::atomic<int32_t> FRaising{0};

    std::atomic<int32_t> FRunningCount{0};
    std::atomic<bool> FNewVersionNotified{false};
    std::mutex FWaitLock;
    std::condition_variable FWaitCond;
    bool FShutdownSignal = false;

    TRunnerStack FRunners;
    std::atomic<uint64_t> FNextOperation{0};
    // Runs started so far, the information queries left out: what else runs may change the
    // server list.
    std::atomic<uint64_t> FStateRuns{0};
    TSyncWaitProc FSyncWait;
    std::thread::id FSyncWaitThread;

    mutable std::mutex FLogLock;
    TGUILogItems FLogItems;

    std::mutex FRebuildLock;

    mutable std::mutex FStateLock;
    QString FToolPath;
    QString FWorkingDir;
    TProductIndexPtr FFetched;
    std::shared_ptr<const TGUIProductList> FProducts;
    TGUIProductList FSelected;
    QString FSearchFilter;
    QString FServer;
    TProductFilter FProductFilter = TProductFilter::All;
    std::optional<TQrxInfo> FInfo;
    // The error item of the failed query behind FInfo; null when FInfo was read.
    TGUILogItemPtr FInfoError;
    bool FInfoCanceled = false;
    uint64_t FInfoEpoch = 0;
    std::shared_ptr<const TServerConfigItems> FServers = std::make_shared<const TServerConfigItems>();
    uint64_t FProductsGeneration = 0;
    uint64_t FLastRaisedGeneration = 0;
    // The last search text that was a valid pattern: the one the displayed rows were searched with.
    QString FAppliedSearch;
    // Readings of the tool's lists are numbered as they start; FFetched holds those of
    // FPublishedReading.
    std::atomic<uint64_t> FReadings{0};
    uint64_t FPublishedReading = 0;
    std::atomic<uint64_t> FFilterRequests{0};
    // The newest filter request a published list has answered.
    uint64_t FPublishedFilterRequest = 0;

    // Under FStateLock; its thread raises through this object, which outlives it.
    std::unique_ptr<TServerPrefetch> FServerPrefetch;

    // Last: destroyed first, so everything it still frees goes while the rest exists.
    Kavrin::BackgroundQueue::TBackgroundQueue FBackground;
};

} // namespace GUI::Environment
