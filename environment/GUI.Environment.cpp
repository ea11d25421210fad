#include "environment/GUI.Environment.h"

#include "core/Kavrin.StrUtils.h"
#include "environment/Kavrin.Masks.h"
#include "runners/UQrxListPair.h"

#include <QHash>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <unordered_set>

namespace GUI::Environment {

using namespace UQrxRunner;
using Kavrin::Masks::TMask;
using Kavrin::StrUtils::IsBlank;
using Kavrin::StrUtils::LocaleLower;
using UProductInfo::TProductInfoList;

bool TGUIProduct::IsOutdated() const {
    return !FRemoteVersion.IsNull() && !FLocalVersion.IsNull() && FRemoteVersion > FLocalVersion;
}

QString TGUIProduct::DisplayName() const {
    return Kavrin::StrUtils::IsBlank(FName) ? FId : FName;
}

TGUIProduct* TGUIProductList::Find(const QString& productId) const {
    for (const TGUIProductPtr& p : FItems)
        if (p->Id() == productId)
            return p.get();
    return nullptr;
}

TGUILogItem::TGUILogItem(const QString& aText, TLogLevel aLevel, const QString& aOutput)
    : FText(aText)
    , FLevel(aLevel)
    , FOutput(aOutput) {}

void TGUILogger::Send(TLogLevel level, const QString& s) const {
    if (FOnLogMessage)
        FOnLogMessage(level, s);
}
void TGUILogger::Error(const QString& s) {
    Send(TLogLevel::Error, s);
}
void TGUILogger::Info(const QString& s) {
    Send(TLogLevel::Info, s);
}
void TGUILogger::Trace(const QString& s) {
    Send(TLogLevel::Trace, s);
}
void TGUILogger::Message(ULogger::TLogMessageKind, const QString& Message) {
    Send(TLogLevel::Info, Message);
}
void TGUILogger::StartSection(ULogger::TMessageType, const QString&) {}
void TGUILogger::FinishSection(ULogger::TMessageType, bool) {}
QString TGUILogger::ProcessMsg(const QString& s) {
    return s;
}
void TGUILogger::ResetPercentAction() {}
void TGUILogger::SetPercentAction(const ULogger::TPercentFunc&) {}
bool TGUILogger::IgnoresVerbosity() {
    return false;
}

// ---------------------------------------------------------------------------------------------
// The environment's state lives in a core object that the background threads share by
// std::shared_ptr, so a thread that outlives the environment's destruction still finds it.
//
// Locks, each held only for a few statements and never while an event or a callback runs:
// - FEventLock: the event handlers and the detached flag;
// - FStateLock: the published snapshots (fetched rows, displayed rows, selection, server list,
//   tool information) and the texts and filter the window sets;
// - FRunnerLock: the stack of running runners that CancelRun reaches;
// - FLogLock: the log items;
// - FRebuildLock: serialises the rebuilds of the product lists (merge, filters, search). It is
//   held while the new lists are computed and swapped in, never while the tool runs or an
//   event is raised, so the window thread waits on it for milliseconds at most.
// ---------------------------------------------------------------------------------------------

namespace {

// The synchronous run the current thread works for (0: none). A run's nested runs belong to
// it, also when its work runs on another thread than the one that started it.
thread_local uint64_t tOperation = 0;

std::mutex GGlobalLoggerLock;
UMultiLogger::TMultiLogger* GGlobalLogger = nullptr;

// A copy with storage of its own. Rows do not share the text of the parsed tool output: those
// strings lie scattered among the parser's much larger, short-lived allocations, and rows that
// kept them would keep all that memory from being reused or returned.
QString OwnCopy(const QString& s) {
    return s.isEmpty() ? QString() : QString(s.constData(), s.size());
}

} // namespace

// The rows of one refresh, with what the search and IsValidProduct need, built once.
struct TFetchedRows : std::enable_shared_from_this<TFetchedRows> {
    std::vector<TGUIProductPtr> Rows;
    // Lower-cased texts of every row in one block: id, U+0000, name, U+0000. One scan of it finds
    // a search text in all rows; a hit cannot span two texts since search texts hold no U+0000.
    QString SearchText;
    // Where row i's id and name start; IdStarts has one more entry, the end of the block.
    std::vector<qsizetype> IdStarts;
    std::vector<qsizetype> NameStarts;
    std::unordered_set<const TGUIProduct*> Members;

    QStringView LowerId(size_t i) const {
        return QStringView(SearchText).mid(IdStarts[i], NameStarts[i] - 1 - IdStarts[i]);
    }
    QStringView LowerName(size_t i) const {
        return QStringView(SearchText).mid(NameStarts[i], IdStarts[i + 1] - 1 - NameStarts[i]);
    }

    void BuildSearchText() {
        const size_t count = Rows.size();
        std::vector<QString> lower;
        lower.reserve(2 * count);
        qsizetype size = 0;
        for (const TGUIProductPtr& row : Rows) {
            lower.push_back(LocaleLower(row->Id()));
            lower.push_back(LocaleLower(row->Name()));
            size += lower[lower.size() - 2].size() + lower.back().size() + 2;
        }
        SearchText.reserve(size);
        IdStarts.reserve(count + 1);
        NameStarts.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            IdStarts.push_back(SearchText.size());
            SearchText += lower[2 * i];
            SearchText += QChar(0);
            NameStarts.push_back(SearchText.size());
            SearchText += lower[2 * i + 1];
            SearchText += QChar(0);
        }
        IdStarts.push_back(SearchText.size());
        Members.reserve(count);
        for (const TGUIProductPtr& row : Rows)
            Members.insert(row.get());
    }
};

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

    TEnvironmentCore() {
        auto logger = std::make_unique<TGUILogger>();
        // The logger belongs to this core, so it never outlives it.
        logger->SetOnLogMessage([this](TLogLevel level, const QString& text) { AddLogMessage(level, text); });
        std::vector<std::unique_ptr<ULogger::TLogger>> loggers;
        loggers.push_back(std::move(logger));
        FMultiLogger = std::make_unique<UMultiLogger::TMultiLogger>(std::move(loggers));
        std::lock_guard g(GGlobalLoggerLock);
        GGlobalLogger = FMultiLogger.get();
    }

    ~TEnvironmentCore() { ReleaseGlobalLogger(); }

    void ReleaseGlobalLogger() {
        std::lock_guard g(GGlobalLoggerLock);
        if (GGlobalLogger == FMultiLogger.get())
            GGlobalLogger = nullptr;
    }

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

    QString ToolPath() const {
        std::lock_guard g(FStateLock);
        return FToolPath;
    }
    void SetToolPath(const QString& value) {
        std::lock_guard g(FStateLock);
        FToolPath = value;
    }
    QString WorkingDir() const {
        std::lock_guard g(FStateLock);
        return FWorkingDir;
    }
    void SetWorkingDir(const QString& value) {
        std::lock_guard g(FStateLock);
        FWorkingDir = value;
    }

    // ---- Running count, runners, waiting ----

    bool IsRunning() const { return FRunningCount.load() > 0; }

    void IncRunningCount() {
        if (FRunningCount.fetch_add(1) + 1 == 1)
            Raise(&TEvents::RunStart);
    }

    void DecRunningCount() {
        if (FRunningCount.fetch_sub(1) - 1 == 0) {
            Raise(&TEvents::RunFinish);
            // Waiters learn of the end after the finish event, so work they start next raises
            // its start after it (a waiter's one-second poll may still come first).
            NotifyWaiters();
        }
    }

    void NotifyWaiters() {
        { std::lock_guard g(FWaitLock); }
        FWaitCond.notify_all();
    }

    bool Idle() const { return FRunningCount.load() <= 0 && FRaising.load() == 0; }

    void PushRunner(TQrxRunner* runner, uint64_t operation) {
        std::lock_guard g(FRunnerLock);
        FRunners.push_back(TRunnerEntry{runner, operation});
        // Work that goes on after the environment was closed, or after its run was cancelled,
        // ends at its next command.
        if (FShuttingDown || FCanceledOperations.count(operation) != 0)
            runner->Cancel();
    }

    void PopRunner(TQrxRunner* runner) {
        std::lock_guard g(FRunnerLock);
        auto it = std::find_if(FRunners.rbegin(), FRunners.rend(),
                               [runner](const TRunnerEntry& e) { return e.Runner == runner; });
        if (it != FRunners.rend())
            FRunners.erase(std::next(it).base());
    }

    void CancelRun() {
        // Cancel only sets a flag; the runner cannot be freed meanwhile, since it leaves the
        // stack under this lock before it is freed.
        std::lock_guard g(FRunnerLock);
        if (!FRunners.empty())
            FRunners.back().Runner->Cancel();
    }

    void CancelOperation(uint64_t operation) {
        std::lock_guard g(FRunnerLock);
        FCanceledOperations.insert(operation);
        for (const TRunnerEntry& e : FRunners)
            if (e.Operation == operation)
                e.Runner->Cancel();
    }

    QString OperationRunnerClassName(uint64_t operation) const {
        std::lock_guard g(FRunnerLock);
        for (auto it = FRunners.rbegin(); it != FRunners.rend(); ++it)
            if (it->Operation == operation)
                return it->Runner->ClassName();
        return QString();
    }

    void ForgetOperation(uint64_t operation) {
        std::lock_guard g(FRunnerLock);
        FCanceledOperations.erase(operation);
    }

    void SetSyncWait(TSyncWaitProc value) {
        TSyncWaitProc old;
        std::lock_guard g(FEventLock);
        if (FDetached)
            return;
        old = std::exchange(FSyncWait, std::move(value));
        FSyncWaitThread = std::this_thread::get_id();
    }

    // The work of an outermost synchronous run, for the sync waiter.
    class TSyncRunImpl : public TSyncRun {
    public:
        TSyncRunImpl(TEnvironmentCore& core, uint64_t operation, const std::function<void()>& work)
            : FCore(core)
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
        void Cancel() override { FCore.CancelOperation(FOperation); }
        QString RunnerClassName() const override { return FCore.OperationRunnerClassName(FOperation); }
        void RethrowFailure() const {
            if (FFailure)
                std::rethrow_exception(FFailure);
        }

    private:
        TEnvironmentCore& FCore;
        uint64_t FOperation;
        const std::function<void()>& FWork;
        std::exception_ptr FFailure;
    };

    // Runs work for the run `operation`: through the sync waiter when this is an outermost run
    // on the thread that set it, else right here.
    void RunWork(uint64_t operation, bool outermost, const std::function<void()>& work) {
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
        TSyncRunImpl run(*this, operation, work);
        wait(run);
        run.RethrowFailure();
    }

    void ApplyRunnerSettings(TQrxRunner& runner) const {
        std::lock_guard g(FStateLock);
        if (!FToolPath.isEmpty())
            runner.SetExeFileName(FToolPath);
        if (!FWorkingDir.isEmpty())
            runner.SetWorkingDir(FWorkingDir);
    }

    enum class TRunEnd { Done, Failed, Canceled };

    // Logged, when given, receives the error item the run logged (null when it logged none).
    template <typename T, typename TProc> TRunEnd RunSync(TProc&& proc, TGUILogItemPtr* Logged = nullptr) {
        if (Logged)
            Logged->reset();
        auto runner = std::make_unique<T>();
        ApplyRunnerSettings(*runner);
        runner->SetOnCommandStart(
            [this](const QStringList& arguments) { Raise(&TEvents::CommandStarted, arguments); });
        Raise(&TEvents::RunnerCreated, static_cast<TQrxRunner&>(*runner));
        const bool outermost = tOperation == 0;
        const uint64_t operation = outermost ? FNextOperation.fetch_add(1) + 1 : tOperation;
        struct TOperationScope {
            TEnvironmentCore& Core;
            uint64_t Operation;
            bool Outermost;
            ~TOperationScope() {
                if (Outermost) {
                    tOperation = 0;
                    Core.ForgetOperation(Operation);
                }
            }
        } scope{*this, operation, outermost};
        tOperation = operation;
        PushRunner(runner.get(), operation);
        IncRunningCount();
        const auto finish = [&] {
            PopRunner(runner.get());
            DecRunningCount();
        };
        // Whether the command was cancelled, seen when it ended: a cancel that comes after that
        // changes nothing.
        bool canceled = false;
        try {
            RunWork(operation, outermost, [&] {
                proc(*runner);
                canceled = runner->IsCanceled();
            });
        } catch (const Kavrin::Exceptions::Exception& e) {
            finish();
            // A run the cancel cut short has no complete output to read: no failure to report.
            // One that failed by itself (before the cancel, or on complete output) still is.
            if (runner->StoppedByCancel())
                return TRunEnd::Canceled;
            auto item =
                std::make_shared<TGUILogItem>(QStringLiteral("Error running %1: %2 (%3)")
                                                  .arg(T::StaticClassName(), e.Message(), e.ClassName()),
                                              TLogLevel::Error, runner->OutputText());
            AddLogItem(item);
            if (Logged)
                *Logged = item;
            return TRunEnd::Failed;
        } catch (...) {
            finish();
            throw;
        }
        finish();
        if (runner->NewVersionDetected())
            NotifyNewVersion();
        return canceled ? TRunEnd::Canceled : TRunEnd::Done;
    }

    // Top of every background thread: nothing escapes it, not even a failing log handler.
    void RunGuarded(const std::function<void()>& work) {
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

    // Starts a detached thread that keeps this core alive while it works. The thread is not
    // joined: the destructor waits for the running count instead, and a run still going on
    // after that wait must not keep the program from ending.
    void StartThread(std::function<void()> work) {
        std::thread([self = shared_from_this(), work = std::move(work)] { self->RunGuarded(work); }).detach();
    }

    template <typename T, typename TProc> void RunAsync(TProc proc) {
        WarnIfRunning();
        StartThread([this, proc = std::move(proc)]() mutable {
            IncRunningCount();
            try {
                RunSync<T>(proc);
            } catch (...) {
                DecRunningCount();
                throw;
            }
            DecRunningCount();
        });
    }

    void RunBackground(std::function<void()> proc) {
        StartThread([this, proc = std::move(proc)] {
            // Poll once a second; the poll wakes early when the last run ends.
            while (IsRunning()) {
                if (ShuttingDown())
                    return;
                std::unique_lock lock(FWaitLock);
                FWaitCond.wait_for(lock, std::chrono::milliseconds(1000),
                                   [this] { return !IsRunning() || FShutdownSignal; });
            }
            if (ShuttingDown())
                return;
            IncRunningCount();
            try {
                proc();
            } catch (...) {
                DecRunningCount();
                throw;
            }
            DecRunningCount();
        });
    }

    bool ShuttingDown() const {
        std::lock_guard g(FRunnerLock);
        return FShuttingDown;
    }

    void WarnIfRunning() {
        if (IsRunning())
            FMultiLogger->Error(QStringLiteral("qrx.exe is already running"));
    }

    void NotifyNewVersion() {
        if (!FNewVersionNotified.exchange(true))
            Raise(&TEvents::NewVersionDetected);
    }

    // ---- Log ----

    void AddLogItem(const TGUILogItemPtr& item) {
        {
            std::lock_guard g(FLogLock);
            FLogItems.push_back(item);
        }
        Raise(&TEvents::LogItemGenerated, item);
    }

    void AddLogMessage(TLogLevel level, const QString& text) {
        AddLogItem(std::make_shared<TGUILogItem>(text, level, QString()));
    }

    TGUILogItems LogItems() const {
        std::lock_guard g(FLogLock);
        return FLogItems;
    }

    // ---- Tool information ----

    TQrxInfo GetInfo() {
        uint64_t epoch = 0;
        {
            std::lock_guard g(FStateLock);
            if (FInfo)
                return *FInfo;
            epoch = FInfoEpoch;
        }
        TQrxInfo info;
        bool ok = false;
        TGUILogItemPtr error;
        const TRunEnd end = RunSync<TQrxInfoRunner>(
            [&](TQrxInfoRunner& r) {
                r.RunInfo(info);
                ok = true;
            },
            &error);
        // A failed command leaves the empty information cached.
        if (!ok)
            info = TQrxInfo();
        std::lock_guard g(FStateLock);
        // Information dropped while the command ran is stale: do not cache it.
        if (FInfoEpoch == epoch && !FInfo) {
            FInfo = info;
            FInfoError = error;
            FInfoCanceled = end == TRunEnd::Canceled;
        }
        return info;
    }

    TGUILogItemPtr InfoError() const {
        std::lock_guard g(FStateLock);
        return FInfoError;
    }

    bool InfoCanceled() const {
        std::lock_guard g(FStateLock);
        return FInfoCanceled;
    }

    void ClearInfo() {
        std::lock_guard g(FStateLock);
        FInfo.reset();
        FInfoError.reset();
        FInfoCanceled = false;
        ++FInfoEpoch;
    }

    // ---- Servers ----

    bool ReadServers(TServerConfigItems& items) {
        bool ok = false;
        RunSync<TQrxServerListRunner>([&](TQrxServerListRunner& r) {
            r.RunServerList(items);
            ok = true;
        });
        return ok;
    }

    std::shared_ptr<const TServerConfigItems> Servers() const {
        std::lock_guard g(FStateLock);
        return FServers;
    }

    void RefreshServers() {
        if (!HasEvent(&TEvents::ServersUpdated))
            return;
        auto fresh = std::make_shared<TServerConfigItems>();
        const bool ok = ReadServers(*fresh);
        std::shared_ptr<const TServerConfigItems> current;
        {
            std::lock_guard g(FStateLock);
            // A failed read keeps the list as it was.
            if (ok)
                FServers = fresh;
            current = FServers;
        }
        Raise(&TEvents::ServersUpdated, *current);
    }

    // ---- Selection ----

    TGUIProductList RefreshSelected() {
        TGUIProductList selected;
        if (!Raise(&TEvents::GetSelectedProducts, selected)) {
            std::lock_guard g(FStateLock);
            return FSelected;
        }
        TGUIProductList old;
        {
            std::lock_guard g(FStateLock);
            old = std::exchange(FSelected, selected);
        }
        return selected;
    }

    QStringList GetSelectedProductIds() {
        QStringList ids;
        for (const TGUIProductPtr& p : RefreshSelected())
            ids.append(p->Id());
        return ids;
    }

    TGUIProductList Selected() const {
        std::lock_guard g(FStateLock);
        return FSelected;
    }

    // ---- Products ----

    TGUIProductList Products() const {
        std::lock_guard g(FStateLock);
        return FProducts ? *FProducts : TGUIProductList();
    }

    QString SearchFilter() const {
        std::lock_guard g(FStateLock);
        return FSearchFilter;
    }
    QString Server() const {
        std::lock_guard g(FStateLock);
        return FServer;
    }
    TProductFilter ProductFilter() const {
        std::lock_guard g(FStateLock);
        return FProductFilter;
    }

    bool IsValidProduct(const TGUIProduct* product) const {
        if (!product)
            return false;
        std::lock_guard g(FStateLock);
        return FFetched && FFetched->Members.count(product) != 0;
    }

    bool IsFetched(const TGUIProductRows* rows) const {
        std::lock_guard g(FStateLock);
        return rows && FFetched && &FFetched->Rows == rows;
    }

    // The merge: local rows in list order, then the remote-only rows in remote order; a remote
    // entry updates the first row with its id, rows appended by earlier remote entries included.
    static void MergeProducts(std::vector<TGUIProductPtr>& rows, const TProductInfoList& local,
                              const TProductInfoList& remote) {
        rows.clear();
        rows.reserve(static_cast<size_t>(local.Count()) + static_cast<size_t>(remote.Count()));
        QHash<QString, TGUIProduct*> firstRow;
        firstRow.reserve(local.Count() + remote.Count());
        // Few distinct server names: one copy of each for all rows.
        QHash<QString, QString> servers;
        const auto serverName = [&servers](const QString& name) {
            if (name.isEmpty())
                return QString();
            auto it = servers.constFind(name);
            if (it == servers.constEnd())
                it = servers.insert(name, OwnCopy(name));
            return it.value();
        };
        for (const auto& p : local) {
            auto row = std::make_shared<TGUIProduct>();
            row->SetId(OwnCopy(p->Id()));
            row->SetName(OwnCopy(p->Name()));
            row->SetLocalVersion(p->Version());
            row->SetStatus(p->HasIDEInfo() ? TProductStatus::Installed : TProductStatus::Available);
            row->SetHasFetchInfo(!p->Local());
            row->SetServer(serverName(p->Server()));
            // Local entries are not matched with each other: only the first of an id is found.
            if (!firstRow.contains(row->Id()))
                firstRow.insert(row->Id(), row.get());
            rows.push_back(std::move(row));
        }
        for (const auto& q : remote) {
            TGUIProduct* row = firstRow.value(q->Id(), nullptr);
            if (!row) {
                auto created = std::make_shared<TGUIProduct>();
                created->SetId(OwnCopy(q->Id()));
                created->SetName(OwnCopy(q->Name()));
                created->SetStatus(TProductStatus::NotInstalled);
                row = created.get();
                firstRow.insert(created->Id(), row);
                rows.push_back(std::move(created));
            }
            if (row->HasFetchInfo())
                row->SetRemoteVersion(q->Version());
            if (!q->Server().isEmpty())
                row->SetServer(serverName(q->Server()));
            row->SetVendorId(OwnCopy(q->VendorId()));
        }
    }

    // The rows of fetched that pass the search text; raises EMaskException for an invalid mask.
    static TGUIProductList ApplyProductFilters(const TFetchedRows& fetched, const QString& searchFilter) {
        const QString f = LocaleLower(searchFilter);
        std::optional<TMask> mask;
        // Without a wildcard the mask only matches an id equal to the text, which the
        // substring test has accepted already.
        if (TMask::HasWildcards(f))
            mask.emplace(f);
        TGUIProductList result;
        const size_t count = fetched.Rows.size();
        // Where the rows stand in the fetched list, for readers that keep work per fetched list.
        auto origin = std::make_shared<TGUIProductOrigin>();
        origin->Rows = TGUIProductRowsPtr(fetched.shared_from_this(), &fetched.Rows);
        if (IsBlank(f)) {
            result.Reserve(static_cast<int>(count));
            for (const TGUIProductPtr& row : fetched.Rows)
                result.Add(row);
            origin->Positions.resize(count);
            std::iota(origin->Positions.begin(), origin->Positions.end(), 0);
            result.SetOrigin(std::move(origin));
            return result;
        }
        // Substring hits in ids and names: one scan of the text block; after a hit the scan
        // goes on at the next row.
        std::vector<uint8_t> hit(count, 0);
        if (!f.contains(QChar(0))) {
            const QStringView text(fetched.SearchText);
            qsizetype from = 0;
            for (;;) {
                const qsizetype pos = text.indexOf(f, from);
                if (pos < 0)
                    break;
                const auto next = std::upper_bound(fetched.IdStarts.begin(), fetched.IdStarts.end(), pos);
                const size_t row = static_cast<size_t>(next - fetched.IdStarts.begin()) - 1;
                hit[row] = 1;
                from = *next;
            }
        } else {
            for (size_t i = 0; i < count; ++i)
                hit[i] = fetched.LowerId(i).contains(f) || fetched.LowerName(i).contains(f);
        }
        for (size_t i = 0; i < count; ++i) {
            if (hit[i] || (mask && mask->Matches(fetched.LowerId(i)))) {
                result.Add(fetched.Rows[i]);
                origin->Positions.push_back(static_cast<int>(i));
            }
        }
        result.SetOrigin(std::move(origin));
        return result;
    }

    // Publishes a displayed list and returns it with its generation; FStateLock held by caller.
    std::shared_ptr<const TGUIProductList>
    PublishProductsLocked(TGUIProductList list, std::shared_ptr<const TGUIProductList>& old) {
        list.SetGeneration(++FProductsGeneration);
        auto published = std::make_shared<const TGUIProductList>(std::move(list));
        old = std::exchange(FProducts, published);
        return published;
    }

    // Raises OnProductsUpdated unless a newer list has been raised already.
    void RaiseProductsUpdated(const std::shared_ptr<const TGUIProductList>& products) {
        {
            std::lock_guard g(FStateLock);
            if (products->Generation() < FLastRaisedGeneration)
                return;
            FLastRaisedGeneration = products->Generation();
        }
        Raise(&TEvents::ProductsUpdated, *products);
    }

    enum class TRebuild { Published, Superseded, ReadAgain };

    // Steps after both list commands: merge, filters, search. The new rows are built aside and
    // swapped in, together with the filter and the displayed list, so the window never sees one
    // without the other; the old rows live on as long as some snapshot holds them.
    // When the lists of a reading that started later were published meanwhile, these lists may
    // predate a change that those show, and nothing changes: the refresh is superseded when the
    // published list answers its filter request too, and must read again when it does not.
    TRebuild RebuildProducts(const TProductInfoList& local, const TProductInfoList& remote,
                             TProductFilter filter, uint64_t filterRequest, const QString& server,
                             uint64_t reading) {
        std::shared_ptr<const TGUIProductList> published;
        std::shared_ptr<const TFetchedRows> oldFetched;
        std::shared_ptr<const TGUIProductList> oldProducts;
        {
            std::lock_guard rebuild(FRebuildLock);
            QString searchFilter;
            QString appliedSearch;
            {
                std::lock_guard g(FStateLock);
                if (reading < FPublishedReading)
                    return filterRequest <= FPublishedFilterRequest ? TRebuild::Superseded
                                                                    : TRebuild::ReadAgain;
                searchFilter = FSearchFilter;
                appliedSearch = FAppliedSearch;
            }
            auto fetched = std::make_shared<TFetchedRows>();
            MergeProducts(fetched->Rows, local, remote);
            std::erase_if(fetched->Rows, [&](const TGUIProductPtr& row) {
                return (filter == TProductFilter::Installed && row->Status() != TProductStatus::Installed) ||
                       (!server.isEmpty() && !Kavrin::StrUtils::SameTextAscii(server, row->Server()));
            });
            fetched->BuildSearchText();
            // An invalid search text (the window marks it) leaves the last valid one in effect,
            // as it does when it is typed.
            TGUIProductList displayed;
            try {
                displayed = ApplyProductFilters(*fetched, searchFilter);
                appliedSearch = searchFilter;
            } catch (const Kavrin::Masks::EMaskException&) {
                displayed = ApplyProductFilters(*fetched, appliedSearch);
            }
            std::lock_guard g(FStateLock);
            FPublishedReading = reading;
            FPublishedFilterRequest = std::max(FPublishedFilterRequest, filterRequest);
            oldFetched = std::exchange(FFetched, fetched);
            FProductFilter = filter;
            FAppliedSearch = appliedSearch;
            published = PublishProductsLocked(std::move(displayed), oldProducts);
        }
        RaiseProductsUpdated(published);
        return TRebuild::Published;
    }

    // Filter changes are numbered as they are asked for; a refresh that keeps the filter shown
    // carries the number of the request that filter answered.
    uint64_t NewFilterRequest() { return ++FFilterRequests; }

    // Refreshes with the filter shown.
    void RefreshProducts() {
        TProductFilter filter;
        uint64_t request = 0;
        {
            std::lock_guard g(FStateLock);
            filter = FProductFilter;
            request = FPublishedFilterRequest;
        }
        RefreshFetchedProducts(filter, request);
    }

    void RefreshFetchedProducts(TProductFilter filter, uint64_t filterRequest) {
        // A reading overtaken by a later one (a filter change still reading while an install
        // and its own refresh end) reads again rather than show the state from before, unless
        // the later one answered a filter request as new as its own.
        bool overtaken = false;
        do {
            const uint64_t reading = ++FReadings;
            overtaken = false;
            RunSync<TQrxListRunner>([&](TQrxListRunner& l) {
                const bool initialized = GetInfo().FolderInitialized();
                // A failed local list is reported by its own run, after the remote one.
                std::exception_ptr localFailure;
                RunSync<TQrxListRemoteRunner>([&](TQrxListRemoteRunner& m) {
                    // One server name for the command and the server filter of this refresh.
                    const QString server = Server();
                    if (initialized) {
                        m.SetServer(server);
                        // Both lists are read at once.
                        const UQrxListPair::TListFailures failures = UQrxListPair::RunBoth(l, m);
                        localFailure = failures.Local;
                        if (localFailure)
                            return;
                        if (failures.Remote)
                            std::rethrow_exception(failures.Remote);
                    }
                    overtaken = RebuildProducts(l.Products(), m.Products(), filter, filterRequest, server,
                                                reading) == TRebuild::ReadAgain;
                });
                if (localFailure)
                    std::rethrow_exception(localFailure);
            });
        } while (overtaken);
        ReleaseFreeMemory();
    }

    // The list commands' output and parsed products (hundreds of megabytes for large lists) are
    // freed now; glibc keeps such memory in its arenas unless asked to give it back.
    static void ReleaseFreeMemory() {
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    }

    void SetSearchFilter(const QString& value) {
        std::shared_ptr<const TGUIProductList> published;
        std::shared_ptr<const TGUIProductList> oldProducts;
        {
            std::lock_guard rebuild(FRebuildLock);
            std::shared_ptr<const TFetchedRows> fetched;
            {
                std::lock_guard g(FStateLock);
                if (value == FSearchFilter)
                    return;
                FSearchFilter = value;
                fetched = FFetched;
            }
            // Checked also without rows: the text is kept as the valid one for later refreshes.
            static const TFetchedRows noRows;
            TGUIProductList displayed = ApplyProductFilters(fetched ? *fetched : noRows, value);
            std::lock_guard g(FStateLock);
            FAppliedSearch = value;
            published = PublishProductsLocked(std::move(displayed), oldProducts);
        }
        RaiseProductsUpdated(published);
    }

    void SetServer(const QString& value) {
        {
            std::lock_guard g(FStateLock);
            if (value == FServer)
                return;
            FServer = value;
        }
        RefreshProducts();
    }

    void ChangeProductFilter(TProductFilter filter) {
        WarnIfRunning();
        IncRunningCount();
        const uint64_t request = NewFilterRequest();
        try {
            StartThread([this, filter, request] {
                try {
                    RefreshFetchedProducts(filter, request);
                } catch (...) {
                    DecRunningCount();
                    throw;
                }
                DecRunningCount();
            });
        } catch (...) {
            DecRunningCount();
            throw;
        }
    }

    // ---- Shutdown ----

    void Shutdown() {
        {
            std::lock_guard g(FRunnerLock);
            FShuttingDown = true;
            for (const TRunnerEntry& e : FRunners)
                e.Runner->Cancel();
        }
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
        // At most ten polls of one second; each wakes early when the work has ended.
        for (int i = 0; i < 10 && !Idle(); ++i) {
            std::unique_lock lock(FWaitLock);
            FWaitCond.wait_for(lock, std::chrono::milliseconds(1000), [this] { return Idle(); });
        }
        ReleaseGlobalLogger();
    }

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

    struct TRunnerEntry {
        TQrxRunner* Runner;
        uint64_t Operation;
    };
    mutable std::mutex FRunnerLock;
    std::vector<TRunnerEntry> FRunners;
    std::unordered_set<uint64_t> FCanceledOperations;
    bool FShuttingDown = false;
    std::atomic<uint64_t> FNextOperation{0};
    TSyncWaitProc FSyncWait;
    std::thread::id FSyncWaitThread;

    mutable std::mutex FLogLock;
    TGUILogItems FLogItems;

    std::mutex FRebuildLock;

    mutable std::mutex FStateLock;
    QString FToolPath;
    QString FWorkingDir;
    std::shared_ptr<const TFetchedRows> FFetched;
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
};

UMultiLogger::TMultiLogger* GlobalMultiLogger() {
    std::lock_guard g(GGlobalLoggerLock);
    return GGlobalLogger;
}

// ---------------------------------------------------------------------------------------------

using TEvents = TEnvironmentCore::TEvents;

TGUIEnvironment::TGUIEnvironment()
    : FCore(std::make_shared<TEnvironmentCore>()) {}

TGUIEnvironment::~TGUIEnvironment() {
    FCore->Shutdown();
}

QString TGUIEnvironment::ToolPath() const {
    return FCore->ToolPath();
}
void TGUIEnvironment::SetToolPath(const QString& value) {
    FCore->SetToolPath(value);
}
QString TGUIEnvironment::WorkingDir() const {
    return FCore->WorkingDir();
}
void TGUIEnvironment::SetWorkingDir(const QString& value) {
    FCore->SetWorkingDir(value);
}

TQrxInfo TGUIEnvironment::Info() {
    return FCore->GetInfo();
}
TGUILogItemPtr TGUIEnvironment::InfoError() const {
    return FCore->InfoError();
}

bool TGUIEnvironment::InfoCanceled() const {
    return FCore->InfoCanceled();
}
std::shared_ptr<const TServerConfigItems> TGUIEnvironment::Servers() const {
    return FCore->Servers();
}
TGUIProductList TGUIEnvironment::Products() const {
    return FCore->Products();
}
TGUIProductList TGUIEnvironment::Selected() const {
    return FCore->Selected();
}
TGUILogItems TGUIEnvironment::LogItems() const {
    return FCore->LogItems();
}
QString TGUIEnvironment::SearchFilter() const {
    return FCore->SearchFilter();
}
QString TGUIEnvironment::Server() const {
    return FCore->Server();
}
TProductFilter TGUIEnvironment::ProductFilter() const {
    return FCore->ProductFilter();
}

void TGUIEnvironment::SetSyncWait(TSyncWaitProc value) {
    FCore->SetSyncWait(std::move(value));
}

void TGUIEnvironment::SetOnProductsUpdated(TProductsProc value) {
    FCore->SetEvent(&TEvents::ProductsUpdated, std::move(value));
}
void TGUIEnvironment::SetOnServersUpdated(TServersProc value) {
    FCore->SetEvent(&TEvents::ServersUpdated, std::move(value));
}
void TGUIEnvironment::SetOnRequestCredentials(TRequestCredentialsEvent value) {
    FCore->SetEvent(&TEvents::RequestCredentials, std::move(value));
}
void TGUIEnvironment::SetOnGetSelectedProducts(TGetSelectedProductsProc value) {
    FCore->SetEvent(&TEvents::GetSelectedProducts, std::move(value));
}
void TGUIEnvironment::SetOnLogItemGenerated(TLogItemEvent value) {
    FCore->SetEvent(&TEvents::LogItemGenerated, std::move(value));
}
void TGUIEnvironment::SetOnCommandOutput(TCommandOutputProc value) {
    FCore->SetEvent(&TEvents::CommandOutput, std::move(value));
}
void TGUIEnvironment::SetOnRunStart(TNotifyProc value) {
    FCore->SetEvent(&TEvents::RunStart, std::move(value));
}
void TGUIEnvironment::SetOnRunFinish(TNotifyProc value) {
    FCore->SetEvent(&TEvents::RunFinish, std::move(value));
}
void TGUIEnvironment::SetOnNewVersionDetected(TNotifyProc value) {
    FCore->SetEvent(&TEvents::NewVersionDetected, std::move(value));
}
void TGUIEnvironment::SetOnRunnerCreated(TRunnerProc value) {
    FCore->SetEvent(&TEvents::RunnerCreated, std::move(value));
}
void TGUIEnvironment::SetOnCommandStarted(TCommandStartedProc value) {
    FCore->SetEvent(&TEvents::CommandStarted, std::move(value));
}
TProductsProc TGUIEnvironment::OnProductsUpdated() const {
    return FCore->GetEvent(&TEvents::ProductsUpdated);
}
TServersProc TGUIEnvironment::OnServersUpdated() const {
    return FCore->GetEvent(&TEvents::ServersUpdated);
}
TRequestCredentialsEvent TGUIEnvironment::OnRequestCredentials() const {
    return FCore->GetEvent(&TEvents::RequestCredentials);
}
TGetSelectedProductsProc TGUIEnvironment::OnGetSelectedProducts() const {
    return FCore->GetEvent(&TEvents::GetSelectedProducts);
}
TLogItemEvent TGUIEnvironment::OnLogItemGenerated() const {
    return FCore->GetEvent(&TEvents::LogItemGenerated);
}
TCommandOutputProc TGUIEnvironment::OnCommandOutput() const {
    return FCore->GetEvent(&TEvents::CommandOutput);
}
TNotifyProc TGUIEnvironment::OnRunStart() const {
    return FCore->GetEvent(&TEvents::RunStart);
}
TNotifyProc TGUIEnvironment::OnRunFinish() const {
    return FCore->GetEvent(&TEvents::RunFinish);
}
TNotifyProc TGUIEnvironment::OnNewVersionDetected() const {
    return FCore->GetEvent(&TEvents::NewVersionDetected);
}
TCommandStartedProc TGUIEnvironment::OnCommandStarted() const {
    return FCore->GetEvent(&TEvents::CommandStarted);
}
TRunnerProc TGUIEnvironment::OnRunnerCreated() const {
    return FCore->GetEvent(&TEvents::RunnerCreated);
}

void TGUIEnvironment::GetServerConfigItems(TServerConfigItems& Items) {
    FCore->ReadServers(Items);
}
void TGUIEnvironment::RefreshServers() {
    FCore->RefreshServers();
}
bool TGUIEnvironment::IsRunning() const {
    return FCore->IsRunning();
}
void TGUIEnvironment::CancelRun() {
    FCore->CancelRun();
}

void TGUIEnvironment::Start() {
    FCore->RefreshServers();
    if (FCore->Servers()->IsEnabled(QStringLiteral("qrx")) && !FCore->GetInfo().HasCredentials())
        ExecuteRequestCredentials();
    const TProductFilter filter =
        FCore->Servers()->RemotesEnabled() ? TProductFilter::All : TProductFilter::Installed;
    TEnvironmentCore* core = FCore.get();
    const uint64_t request = core->NewFilterRequest();
    FCore->RunBackground([core, filter, request] { core->RefreshFetchedProducts(filter, request); });
}

namespace {

// Builds and install share everything but the runner's last call and the build flag.
template <typename T, typename TRun>
void ExecuteProductRun(TEnvironmentCore* core, TProductProgressProc progressCallback, TRun run) {
    core->RunAsync<T>([core, progressCallback = std::move(progressCallback), run](T& r) {
        core->Invoke(progressCallback, TProductProgressInfo{0, QString(), 0});
        r.SetOnOutputLine([core](const QString& line) { core->Raise(&TEvents::CommandOutput, line); });
        run.Prepare(r);
        r.ProductIds().append(core->GetSelectedProductIds());
        r.SetOnProgress([core, &progressCallback](const TProgressInfo& info) {
            core->Invoke(progressCallback,
                         TProductProgressInfo{info.Percent, info.ProductId, info.ProductPercent});
        });
        run.Run(r);
        core->Invoke(progressCallback, TProductProgressInfo{r.IsCanceled() ? 0 : 100, QString(), 0});
        core->RefreshProducts();
    });
}

struct TBuildRun {
    bool FullBuild;
    void Prepare(TQrxBuildRunner& r) const { r.SetFullBuild(FullBuild); }
    void Run(TQrxBuildRunner& r) const { r.RunBuild(); }
};

struct TInstallRun {
    void Prepare(TQrxInstallRunner&) const {}
    void Run(TQrxInstallRunner& r) const { r.RunInstall(); }
};

} // namespace

void TGUIEnvironment::ExecuteFullBuild(TProductProgressProc ProgressCallback) {
    ExecuteProductRun<TQrxBuildRunner>(FCore.get(), std::move(ProgressCallback), TBuildRun{true});
}

void TGUIEnvironment::ExecutePartialBuild(TProductProgressProc ProgressCallback) {
    ExecuteProductRun<TQrxBuildRunner>(FCore.get(), std::move(ProgressCallback), TBuildRun{false});
}

void TGUIEnvironment::ExecuteInstall(TProductProgressProc ProgressCallback) {
    ExecuteProductRun<TQrxInstallRunner>(FCore.get(), std::move(ProgressCallback), TInstallRun{});
}

void TGUIEnvironment::ExecuteUninstall(TProgressProc ProgressCallback) {
    TEnvironmentCore* core = FCore.get();
    core->RunAsync<TQrxUninstallRunner>(
        [core, progressCallback = std::move(ProgressCallback)](TQrxUninstallRunner& r) {
            core->Invoke(progressCallback, 0);
            r.SetOnOutputLine([core](const QString& line) { core->Raise(&TEvents::CommandOutput, line); });
            r.ProductIds().append(core->GetSelectedProductIds());
            r.SetOnProgress([core, &progressCallback](const TProgressInfo& info) {
                core->Invoke(progressCallback, info.Percent);
            });
            r.RunUninstall();
            core->Invoke(progressCallback, r.IsCanceled() ? 0 : 100);
            core->RefreshProducts();
        });
}

void TGUIEnvironment::ExecuteSelfUpdate(TProgressProc ProgressCallback, TNotifyProc RelaunchCallback) {
    // A self-update reports no progress.
    (void)ProgressCallback;
    TEnvironmentCore* core = FCore.get();
    core->RunBackground([core, relaunch = std::move(RelaunchCallback)] {
        core->RunSync<TQrxSelfUpdateRunner>([&](TQrxSelfUpdateRunner& r) {
            if (r.RunSelfUpdate())
                core->Invoke(relaunch);
        });
    });
}

void TGUIEnvironment::ExecuteRequestCredentials() {
    if (!FCore->HasEvent(&TEvents::RequestCredentials))
        return;
    TEnvironmentCore* core = FCore.get();
    core->RunSync<TQrxCredentialsRunner>([core, this](TQrxCredentialsRunner& r) {
        QString email;
        QString code;
        r.RunGetCredentials(email, code);
        bool valid = true;
        bool confirm = false;
        do {
            confirm = false;
            bool disableServer = false;
            core->Raise(&TEvents::RequestCredentials, email, code, confirm, !valid, disableServer);
            if (confirm) {
                valid = r.RunUpdateCredentials(email, code);
                // A cancelled check tells nothing: the loop ends as after a failed one.
                if (r.IsCanceled())
                    return;
                core->ClearInfo();
            } else if (disableServer) {
                EnableServerConfigItem(QStringLiteral("qrx"), false);
                core->RefreshServers();
            }
        } while (confirm && !valid);
    });
}

void TGUIEnvironment::ExecuteConfigure(bool Silent) {
    TEnvironmentCore* core = FCore.get();
    core->RunSync<TQrxConfigureRunner>([core, Silent](TQrxConfigureRunner& r) {
        r.RunConfigure(Silent);
        // Only a configuration that ran (not a cancelled one) drops the cached information.
        if (!r.IsCanceled())
            core->ClearInfo();
    });
}

QStringList ParseConfigValues(const QString& raw) {
    const QString text = Kavrin::StrUtils::Trim(raw);
    if (!(text.startsWith(u'[') && text.endsWith(u']')))
        return QStringList{text};
    const QString inner = text.mid(1, text.size() - 2);
    if (inner.isEmpty())
        return {};
    return inner.split(u',', Qt::KeepEmptyParts);
}

QString FormatConfigValues(const QStringList& values) {
    return u'[' + values.join(u',') + u']';
}

bool TGUIEnvironment::ConfigRead(const QString& ParamName, QStringList& Values) {
    bool ok = false;
    QStringList result;
    FCore->RunSync<TQrxConfigReadRunner>([&](TQrxConfigReadRunner& r) {
        result = ParseConfigValues(r.RunConfigRead(ParamName));
        ok = !r.IsCanceled();
    });
    if (ok)
        Values = result;
    return ok;
}

bool TGUIEnvironment::ConfigWrite(const QString& ParamName, const QStringList& Values) {
    bool ok = false;
    FCore->RunSync<TQrxConfigWriteRunner>([&](TQrxConfigWriteRunner& r) {
        r.RunConfigWrite(ParamName, FormatConfigValues(Values));
        ok = !r.IsCanceled();
    });
    return ok;
}

QStringList TGUIEnvironment::UpdateServerConfigItems(const TServerConfigItems& Items) {
    using TRunEnd = TEnvironmentCore::TRunEnd;
    // The commands in order, each with what it changes; a failing one is logged and the next
    // goes on, a cancelled one ends the list.
    struct TStep {
        QString Change;
        std::function<TRunEnd()> Run;
    };
    std::vector<TStep> steps;
    TServerConfigItems current;
    const bool readCanceled =
        FCore->RunSync<TQrxServerListRunner>([&](TQrxServerListRunner& r) { r.RunServerList(current); }) ==
        TRunEnd::Canceled;
    for (const auto& item : current) {
        if (!item->IsReserved()) {
            const QString name = item->Name;
            steps.push_back({QStringLiteral("remove server \"%1\"").arg(name), [this, name] {
                                 return FCore->RunSync<TQrxServerRemoveRunner>(
                                     [&](TQrxServerRemoveRunner& r) { r.RunServerRemove(name); });
                             }});
        }
    }
    for (const auto& item : Items) {
        if (!item->IsReserved()) {
            const TServerConfigItem added = *item;
            steps.push_back({QStringLiteral("add server \"%1\"").arg(added.Name), [this, added] {
                                 return FCore->RunSync<TQrxServerAddRunner>(
                                     [&](TQrxServerAddRunner& r) { r.RunServerAdd(added); });
                             }});
        }
    }
    for (const auto& item : Items) {
        if (item->IsReserved()) {
            const QString name = item->Name;
            const bool enabled = item->Enabled;
            steps.push_back({(enabled ? QStringLiteral("enable server \"%1\"") : QStringLiteral("disable server \"%1\""))
                                 .arg(name),
                             [this, name, enabled] {
                                 return FCore->RunSync<TQrxServerEnableRunner>(
                                     [&](TQrxServerEnableRunner& r) { r.RunServerEnable(name, enabled); });
                             }});
        }
    }
    QStringList undone;
    bool canceled = readCanceled;
    for (TStep& step : steps) {
        if (!canceled && step.Run() == TRunEnd::Canceled)
            canceled = true;
        if (canceled)
            undone.append(step.Change);
    }
    return undone;
}

void TGUIEnvironment::RemoveServerConfigItem(const QString& Name) {
    FCore->RunSync<TQrxServerRemoveRunner>([&](TQrxServerRemoveRunner& r) { r.RunServerRemove(Name); });
}

void TGUIEnvironment::AddServerConfigItem(const TServerConfigItem& Item) {
    FCore->RunSync<TQrxServerAddRunner>([&](TQrxServerAddRunner& r) { r.RunServerAdd(Item); });
}

void TGUIEnvironment::EnableServerConfigItem(const QString& Name, bool Enabled) {
    FCore->RunSync<TQrxServerEnableRunner>(
        [&](TQrxServerEnableRunner& r) { r.RunServerEnable(Name, Enabled); });
}

bool TGUIEnvironment::CanInstallSelected() {
    return !IsRunning();
}

bool TGUIEnvironment::CanUninstallSelected() {
    if (IsRunning())
        return false;
    const TGUIProductList selected = FCore->RefreshSelected();
    if (selected.IsEmpty())
        return false;
    for (const TGUIProductPtr& p : selected)
        if (p->Status() != TProductStatus::Available && p->Status() != TProductStatus::Installed)
            return false;
    return true;
}

bool TGUIEnvironment::CanBuild() {
    if (IsRunning())
        return false;
    for (const TGUIProductPtr& p : FCore->RefreshSelected())
        if (p->Status() == TProductStatus::Available || p->Status() == TProductStatus::Installed)
            return true;
    return false;
}

bool TGUIEnvironment::CanApplyFilter() {
    return !IsRunning();
}
bool TGUIEnvironment::CanRequestCredentials() {
    return !IsRunning();
}
bool TGUIEnvironment::CanConfigure() {
    return !IsRunning();
}

void TGUIEnvironment::SetSearchFilter(const QString& Value) {
    FCore->SetSearchFilter(Value);
}
void TGUIEnvironment::SetServer(const QString& Value) {
    FCore->SetServer(Value);
}
void TGUIEnvironment::ChangeProductFilter(TProductFilter Filter) {
    FCore->ChangeProductFilter(Filter);
}
void TGUIEnvironment::RefreshProducts() {
    // The filter change's road: the same background refresh, with the filter as it is.
    FCore->ChangeProductFilter(FCore->ProductFilter());
}
bool TGUIEnvironment::CanRefreshProducts() {
    return !IsRunning();
}

bool TGUIEnvironment::IsFilterActive(TProductFilter Filter) const {
    return FCore->ProductFilter() == Filter;
}

bool TGUIEnvironment::IsValidProduct(const TGUIProduct* Product) const {
    return FCore->IsValidProduct(Product);
}

bool TGUIEnvironment::IsFetched(const TGUIProductRows* Rows) const {
    return FCore->IsFetched(Rows);
}

} // namespace GUI::Environment
