#include "GUI.Environment.h"

#include "Kavrin.Masks.h"
#include "Kavrin.StrUtils.h"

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

    void PushRunner(TQrxRunner* runner) {
        std::lock_guard g(FRunnerLock);
        FRunners.push_back(runner);
        // Work that goes on after the environment was closed ends at its next command.
        if (FShuttingDown)
            runner->Cancel();
    }

    void PopRunner(TQrxRunner* runner) {
        std::lock_guard g(FRunnerLock);
        auto it = std::find(FRunners.rbegin(), FRunners.rend(), runner);
        if (it != FRunners.rend())
            FRunners.erase(std::next(it).base());
    }

    void CancelRun() {
        // Cancel only sets a flag; the runner cannot be freed meanwhile, since it leaves the
        // stack under this lock before it is freed.
        std::lock_guard g(FRunnerLock);
        if (!FRunners.empty())
            FRunners.back()->Cancel();
    }

    void ApplyRunnerSettings(TQrxRunner& runner) const {
        std::lock_guard g(FStateLock);
        if (!FToolPath.isEmpty())
            runner.SetExeFileName(FToolPath);
        if (!FWorkingDir.isEmpty())
            runner.SetWorkingDir(FWorkingDir);
    }

    template <typename T, typename TProc> void RunSync(TProc&& proc) {
        auto runner = std::make_unique<T>();
        ApplyRunnerSettings(*runner);
        Raise(&TEvents::RunnerCreated, static_cast<TQrxRunner&>(*runner));
        PushRunner(runner.get());
        IncRunningCount();
        const auto finish = [&] {
            PopRunner(runner.get());
            DecRunningCount();
        };
        try {
            proc(*runner);
        } catch (const Kavrin::Exceptions::Exception& e) {
            finish();
            // A run the user cancelled ends without output to read; that is no failure to report.
            if (runner->IsCanceled())
                return;
            AddLogItem(
                std::make_shared<TGUILogItem>(QStringLiteral("Error running %1: %2 (%3)")
                                                  .arg(T::StaticClassName(), e.Message(), e.ClassName()),
                                              TLogLevel::Error, runner->OutputText()));
            return;
        } catch (...) {
            finish();
            throw;
        }
        finish();
        if (runner->NewVersionDetected())
            NotifyNewVersion();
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
        RunSync<TQrxInfoRunner>([&](TQrxInfoRunner& r) {
            r.RunInfo(info);
            ok = true;
        });
        // A failed command leaves the empty information cached.
        if (!ok)
            info = TQrxInfo();
        std::lock_guard g(FStateLock);
        // Information dropped while the command ran is stale: do not cache it.
        if (FInfoEpoch == epoch && !FInfo)
            FInfo = info;
        return info;
    }

    void ClearInfo() {
        std::lock_guard g(FStateLock);
        FInfo.reset();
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

    // Steps after both list commands: merge, filters, search. The new rows are built aside and
    // swapped in; the old ones live on as long as some snapshot holds them.
    void RebuildProducts(const TProductInfoList& local, const TProductInfoList& remote, TProductFilter filter,
                         const QString& server) {
        std::shared_ptr<const TGUIProductList> published;
        std::shared_ptr<const TFetchedRows> oldFetched;
        std::shared_ptr<const TGUIProductList> oldProducts;
        {
            std::lock_guard rebuild(FRebuildLock);
            auto fetched = std::make_shared<TFetchedRows>();
            MergeProducts(fetched->Rows, local, remote);
            std::erase_if(fetched->Rows, [&](const TGUIProductPtr& row) {
                return (filter == TProductFilter::Installed && row->Status() != TProductStatus::Installed) ||
                       (!server.isEmpty() && !Kavrin::StrUtils::SameTextAscii(server, row->Server()));
            });
            fetched->BuildSearchText();
            QString searchFilter;
            {
                std::lock_guard g(FStateLock);
                oldFetched = std::exchange(FFetched, fetched);
                FProductFilter = filter;
                searchFilter = FSearchFilter;
            }
            // An invalid search text fails here: the new rows are fetched, the displayed list
            // keeps the previous rows (alive through its own references), nothing is raised.
            TGUIProductList displayed = ApplyProductFilters(*fetched, searchFilter);
            std::lock_guard g(FStateLock);
            published = PublishProductsLocked(std::move(displayed), oldProducts);
        }
        RaiseProductsUpdated(published);
    }

    void RefreshFetchedProducts(TProductFilter filter) {
        RunSync<TQrxListRunner>([&](TQrxListRunner& l) {
            if (GetInfo().FolderInitialized())
                l.RunList();
            RunSync<TQrxListRemoteRunner>([&](TQrxListRemoteRunner& m) {
                // One server name for the command and the server filter of this refresh.
                const QString server = Server();
                if (GetInfo().FolderInitialized()) {
                    m.SetServer(server);
                    m.RunListRemote();
                }
                RebuildProducts(l.Products(), m.Products(), filter, server);
            });
        });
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
            TGUIProductList displayed = fetched ? ApplyProductFilters(*fetched, value) : TGUIProductList();
            std::lock_guard g(FStateLock);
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
        RefreshFetchedProducts(ProductFilter());
    }

    void ChangeProductFilter(TProductFilter filter) {
        WarnIfRunning();
        IncRunningCount();
        try {
            StartThread([this, filter] {
                try {
                    RefreshFetchedProducts(filter);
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
            for (TQrxRunner* runner : FRunners)
                runner->Cancel();
        }
        TEvents old;
        {
            std::lock_guard g(FEventLock);
            FDetached = true;
            old = std::exchange(FEvents, TEvents());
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

    mutable std::mutex FRunnerLock;
    std::vector<TQrxRunner*> FRunners;
    bool FShuttingDown = false;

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
    uint64_t FInfoEpoch = 0;
    std::shared_ptr<const TServerConfigItems> FServers = std::make_shared<const TServerConfigItems>();
    uint64_t FProductsGeneration = 0;
    uint64_t FLastRaisedGeneration = 0;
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
    FCore->RunBackground([core, filter] { core->RefreshFetchedProducts(filter); });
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
        core->RefreshFetchedProducts(core->ProductFilter());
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
            core->RefreshFetchedProducts(core->ProductFilter());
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
        // Only a configuration that ran drops the cached information.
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
        ok = true;
    });
    if (ok)
        Values = result;
    return ok;
}

bool TGUIEnvironment::ConfigWrite(const QString& ParamName, const QStringList& Values) {
    bool ok = false;
    FCore->RunSync<TQrxConfigWriteRunner>([&](TQrxConfigWriteRunner& r) {
        r.RunConfigWrite(ParamName, FormatConfigValues(Values));
        ok = true;
    });
    return ok;
}

void TGUIEnvironment::UpdateServerConfigItems(const TServerConfigItems& Items) {
    TServerConfigItems current;
    FCore->ReadServers(current);
    for (const auto& item : current)
        if (!item->IsReserved())
            RemoveServerConfigItem(item->Name);
    for (const auto& item : Items)
        if (!item->IsReserved())
            AddServerConfigItem(*item);
    for (const auto& item : Items)
        if (item->IsReserved())
            EnableServerConfigItem(item->Name, item->Enabled);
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
