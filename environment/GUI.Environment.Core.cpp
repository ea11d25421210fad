#include "environment/GUI.Environment.Core.h"

#include "environment/Kavrin.Masks.h"
#include "runners/UQrxListPair.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QThread>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace GUI::Environment {

using namespace UQrxRunner;
using UProductInfo::TProductInfoList;
using UProductInfo::TProductInfoSpan;

namespace {

std::mutex GGlobalLoggerLock;
UMultiLogger::TMultiLogger* GGlobalLogger = nullptr;

// The list commands' output and parsed products (hundreds of megabytes for large lists) have
// been freed; glibc keeps such memory in its arenas unless asked to give it back.
void ReleaseFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Giving freed memory back makes the next touch of it fault each page in again, the window's
// next large lists included (the trim goes through every arena). Right after a refresh the
// window fills, sorts and searches the new list: the memory goes back once the environment has
// been left alone this long, and a refresh that follows sooner reuses it as it is.
constexpr std::chrono::milliseconds FreedMemoryQuietPeriod(2000);

// A refresh reads, merges and frees its lists on several short-lived threads, and glibc gives
// each new thread an arena of its own, up to eight per core: memory freed in one arena is not
// reused by the next refresh's threads in another. With two arenas per core, a refresh of
// 100,000 products leaves 50-85 MB behind instead of 85-125 MB; with one, the window's
// allocations wait for the other threads' (a fresh list's first fill took 50-60 ms, not 30).
// Asked once, before the first refresh starts a thread.
void UseTwoArenasPerCore() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_ARENA_MAX, 2 * std::max(1, QThread::idealThreadCount())); });
#endif
}

} // namespace

UMultiLogger::TMultiLogger* GlobalMultiLogger() {
    std::lock_guard g(GGlobalLoggerLock);
    return GGlobalLogger;
}

TEnvironmentCore::TEnvironmentCore()
    : FBackground(&ReleaseFreeMemory, FreedMemoryQuietPeriod) {
    UseTwoArenasPerCore();
    auto logger = std::make_unique<TGUILogger>();
    // The logger belongs to this core, so it never outlives it.
    logger->SetOnLogMessage([this](TLogLevel level, const QString& text) { AddLogMessage(level, text); });
    std::vector<std::unique_ptr<ULogger::TLogger>> loggers;
    loggers.push_back(std::move(logger));
    FMultiLogger = std::make_unique<UMultiLogger::TMultiLogger>(std::move(loggers));
    std::lock_guard g(GGlobalLoggerLock);
    GGlobalLogger = FMultiLogger.get();
}

TEnvironmentCore::~TEnvironmentCore() {
    ReleaseGlobalLogger();
}

void TEnvironmentCore::ReleaseGlobalLogger() {
    std::lock_guard g(GGlobalLoggerLock);
    if (GGlobalLogger == FMultiLogger.get())
        GGlobalLogger = nullptr;
}

// ---- Runner settings ----

QString TEnvironmentCore::ToolPath() const {
    std::lock_guard g(FStateLock);
    return FToolPath;
}
void TEnvironmentCore::SetToolPath(const QString& value) {
    std::lock_guard g(FStateLock);
    FToolPath = value;
}
QString TEnvironmentCore::WorkingDir() const {
    std::lock_guard g(FStateLock);
    return FWorkingDir;
}
void TEnvironmentCore::SetWorkingDir(const QString& value) {
    std::lock_guard g(FStateLock);
    FWorkingDir = value;
}

// ---- Log ----

void TEnvironmentCore::AddLogItem(const TGUILogItemPtr& item) {
    {
        std::lock_guard g(FLogLock);
        FLogItems.push_back(item);
    }
    Raise(&TEvents::LogItemGenerated, item);
}

void TEnvironmentCore::AddLogMessage(TLogLevel level, const QString& text) {
    AddLogItem(std::make_shared<TGUILogItem>(text, level, QString()));
}

TGUILogItems TEnvironmentCore::LogItems() const {
    std::lock_guard g(FLogLock);
    return FLogItems;
}

// ---- Tool information ----

TQrxInfo TEnvironmentCore::GetInfo() {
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

TGUILogItemPtr TEnvironmentCore::InfoError() const {
    std::lock_guard g(FStateLock);
    return FInfoError;
}

bool TEnvironmentCore::InfoCanceled() const {
    std::lock_guard g(FStateLock);
    return FInfoCanceled;
}

void TEnvironmentCore::ClearInfo() {
    std::lock_guard g(FStateLock);
    FInfo.reset();
    FInfoError.reset();
    FInfoCanceled = false;
    ++FInfoEpoch;
}

// ---- Servers ----

bool TEnvironmentCore::ReadServers(TServerConfigItems& items) {
    bool ok = false;
    RunSync<TQrxServerListRunner>([&](TQrxServerListRunner& r) {
        r.RunServerList(items);
        ok = true;
    });
    return ok;
}

std::shared_ptr<const TServerConfigItems> TEnvironmentCore::Servers() const {
    std::lock_guard g(FStateLock);
    return FServers;
}

void TEnvironmentCore::RefreshServers() {
    if (!HasEvent(&TEvents::ServersUpdated))
        return;
    auto fresh = std::make_shared<TServerConfigItems>();
    PublishServers(ReadServers(*fresh) ? fresh : nullptr);
}

void TEnvironmentCore::PublishServers(std::shared_ptr<const TServerConfigItems> read) {
    std::shared_ptr<const TServerConfigItems> current;
    {
        std::lock_guard g(FStateLock);
        // Without a list (a failed or cancelled read) the list stays as it was.
        if (read)
            FServers = std::move(read);
        current = FServers;
    }
    Raise(&TEvents::ServersUpdated, *current);
}

void TEnvironmentCore::PrefetchServers() {
    if (!HasEvent(&TEvents::ServersUpdated))
        return;
    // Set up as RunRunner sets up its runners: the command runs with the same settings and
    // stands in the output like any other.
    auto runner = std::make_unique<TQrxServerListRunner>();
    ApplyRunnerSettings(*runner);
    runner->SetOnCommandStart(
        [this](const QStringList& arguments) { Raise(&TEvents::CommandStarted, arguments); });
    Raise(&TEvents::RunnerCreated, *runner);
    auto prefetch = std::make_unique<TServerPrefetch>(std::move(runner), FStateRuns.load());
    std::unique_ptr<TServerPrefetch> old;
    {
        std::lock_guard g(FStateLock);
        old = std::exchange(FServerPrefetch, std::move(prefetch));
    }
    FBackground.Free(std::move(old));
}

void TEnvironmentCore::RefreshServersAtStart() {
    std::unique_ptr<TServerPrefetch> prefetch;
    {
        std::lock_guard g(FStateLock);
        prefetch = std::move(FServerPrefetch);
    }
    // Read before a run that may have changed the servers: not the list of now. It is cancelled
    // and its thread ends on the queue's, not here.
    if (!prefetch || prefetch->Stamp() != FStateRuns.load()) {
        FBackground.Free(std::move(prefetch));
        RefreshServers();
        return;
    }
    if (!prefetch->Done())
        WaitForPrefetch(*prefetch);
    std::shared_ptr<const TServerConfigItems> read = prefetch->Items();
    const bool canceled = prefetch->Canceled();
    prefetch.reset();
    // A failure is reported by a read of the start's own; a cancelled read is not repeated.
    if (!read && !canceled)
        RefreshServers();
    else
        PublishServers(std::move(read));
}

// ---- Selection ----

TGUIProductList TEnvironmentCore::RefreshSelected() {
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

QStringList TEnvironmentCore::GetSelectedProductIds() {
    QStringList ids;
    for (const TGUIProductPtr& p : RefreshSelected())
        ids.append(p->Id());
    return ids;
}

TGUIProductList TEnvironmentCore::Selected() const {
    std::lock_guard g(FStateLock);
    return FSelected;
}

// ---- Products ----

TGUIProductList TEnvironmentCore::Products() const {
    std::lock_guard g(FStateLock);
    return FProducts ? *FProducts : TGUIProductList();
}

QString TEnvironmentCore::SearchFilter() const {
    std::lock_guard g(FStateLock);
    return FSearchFilter;
}
QString TEnvironmentCore::Server() const {
    std::lock_guard g(FStateLock);
    return FServer;
}
TProductFilter TEnvironmentCore::ProductFilter() const {
    std::lock_guard g(FStateLock);
    return FProductFilter;
}

bool TEnvironmentCore::IsValidProduct(const TGUIProduct* product) const {
    if (!product)
        return false;
    std::lock_guard g(FStateLock);
    return FFetched && FFetched->Contains(product);
}

bool TEnvironmentCore::IsFetched(const TGUIProductRows* rows) const {
    std::lock_guard g(FStateLock);
    return rows && FFetched && &FFetched->Rows() == rows;
}

// Publishes a displayed list and returns it with its generation; FStateLock held by caller.
std::shared_ptr<const TGUIProductList>
TEnvironmentCore::PublishProductsLocked(TGUIProductList list, std::shared_ptr<const TGUIProductList>& old) {
    list.SetGeneration(++FProductsGeneration);
    auto published = std::make_shared<const TGUIProductList>(std::move(list));
    old = std::exchange(FProducts, published);
    return published;
}

// Raises OnProductsUpdated unless a newer list has been raised already.
void TEnvironmentCore::RaiseProductsUpdated(const std::shared_ptr<const TGUIProductList>& products) {
    {
        std::lock_guard g(FStateLock);
        if (products->Generation() < FLastRaisedGeneration)
            return;
        FLastRaisedGeneration = products->Generation();
    }
    Raise(&TEvents::ProductsUpdated, *products);
}

// Steps after both list commands: merge, filters, search. The new rows are built aside and
// swapped in, together with the filter and the displayed list, so the window never sees one
// without the other; the old rows live on as long as some snapshot holds them.
// When the lists of a reading that started later were published meanwhile, these lists may
// predate a change that those show, and nothing changes: the refresh is superseded when the
// published list answers its filter request too, and must read again when it does not.
TEnvironmentCore::TRebuild TEnvironmentCore::RebuildProducts(const TProductInfoList& local,
                                                             const TProductInfoList& remote,
                                                             TProductMerge* merged, TProductFilter filter,
                                                             uint64_t filterRequest, const QString& server,
                                                             uint64_t reading) {
    std::shared_ptr<const TGUIProductList> published;
    TProductIndexPtr oldFetched;
    TProductIndexPtr newFetched;
    std::shared_ptr<const TGUIProductList> oldProducts;
    {
        std::lock_guard rebuild(FRebuildLock);
        QString searchFilter;
        QString appliedSearch;
        {
            std::lock_guard g(FStateLock);
            if (reading < FPublishedReading)
                return filterRequest <= FPublishedFilterRequest ? TRebuild::Superseded : TRebuild::ReadAgain;
            searchFilter = FSearchFilter;
            appliedSearch = FAppliedSearch;
        }
        TProductIndexPtr fetched = merged ? TProductIndex::FromMerge(*merged, filter, server)
                                          : TProductIndex::Build(local, remote, filter, server);
        // An invalid search text (the window marks it) leaves the last valid one in effect,
        // as it does when it is typed.
        TGUIProductList displayed;
        try {
            displayed = fetched->Search(searchFilter);
            appliedSearch = searchFilter;
        } catch (const Kavrin::Masks::EMaskException&) {
            displayed = fetched->Search(appliedSearch);
        }
        std::lock_guard g(FStateLock);
        FPublishedReading = reading;
        FPublishedFilterRequest = std::max(FPublishedFilterRequest, filterRequest);
        oldFetched = std::exchange(FFetched, fetched);
        newFetched = fetched;
        FProductFilter = filter;
        FAppliedSearch = appliedSearch;
        published = PublishProductsLocked(std::move(displayed), oldProducts);
    }
    RaiseProductsUpdated(published);
    // The search block is not needed to show all rows: built once the window has them (a search
    // asked for sooner builds it itself).
    FBackground.Post([newFetched] { newFetched->PrepareSearch(); });
    // The rows this refresh replaced, when no snapshot holds them any more.
    FBackground.Free(std::move(oldFetched));
    FBackground.Free(std::move(oldProducts));
    return TRebuild::Published;
}

void TEnvironmentCore::RefreshProducts() {
    TProductFilter filter;
    uint64_t request = 0;
    {
        std::lock_guard g(FStateLock);
        filter = FProductFilter;
        request = FPublishedFilterRequest;
    }
    RefreshFetchedProducts(filter, request);
}

void TEnvironmentCore::RefreshFetchedProducts(TProductFilter filter, uint64_t filterRequest) {
    // A reading overtaken by a later one (a filter change still reading while an install
    // and its own refresh end) reads again rather than show the state from before, unless
    // the later one answered a filter request as new as its own.
    bool overtaken = false;
    do {
        const uint64_t reading = ++FReadings;
        overtaken = false;
        RunSyncFreedAside<TQrxListRunner>([&](TQrxListRunner& l) {
            // What the last refresh left is freed first (long done unless refreshes follow at
            // once): a list read while the old one is still being freed lands beyond it, and its
            // rows then keep the memory of both from being given back. Waited for here, where a
            // window thread's run goes through its sync waiter. Memory not given back yet is
            // reused as it is.
            FBackground.WaitWorkDone();
            const bool initialized = GetInfo().FolderInitialized();
            // A failed local list is reported by its own run, after the remote one.
            std::exception_ptr localFailure;
            RunSyncFreedAside<TQrxListRemoteRunner>([&](TQrxListRemoteRunner& m) {
                // One server name for the command and the server filter of this refresh.
                const QString server = Server();
                // The lists are merged as they are read, the remote one a part at a time while the
                // tool still prints it: little of the merge is left when it ends.
                TProductMerge merge;
                if (initialized) {
                    m.SetServer(server);
                    m.SetOnProductsRead([&merge](TProductInfoSpan products) { merge.AddRemote(products); });
                    // Both lists are read at once.
                    const UQrxListPair::TListFailures failures = UQrxListPair::RunBoth(l, m, [&] {
                        try {
                            merge.SetLocal(l.Products());
                        } catch (...) {
                            // The merge is then not used: the lists are merged again below.
                        }
                    });
                    m.SetOnProductsRead({});
                    localFailure = failures.Local;
                    if (localFailure)
                        return;
                    if (failures.Remote)
                        std::rethrow_exception(failures.Remote);
                }
                // Products read from the whole output after the run are other objects than the
                // ones merged while it ran.
                const bool merged =
                    initialized && m.ReadWhilePrinted() && merge.Covers(l.Products(), m.Products());
                overtaken = RebuildProducts(l.Products(), m.Products(), merged ? &merge : nullptr, filter,
                                            filterRequest, server, reading) == TRebuild::ReadAgain;
            });
            if (localFailure)
                std::rethrow_exception(localFailure);
        });
    } while (overtaken);
}

void TEnvironmentCore::SetSearchFilter(const QString& value) {
    std::shared_ptr<const TGUIProductList> published;
    std::shared_ptr<const TGUIProductList> oldProducts;
    {
        std::lock_guard rebuild(FRebuildLock);
        TProductIndexPtr fetched;
        {
            std::lock_guard g(FStateLock);
            if (value == FSearchFilter)
                return;
            FSearchFilter = value;
            // Someone is typing: freed memory is given back once they stop.
            FBackground.Postpone();
            fetched = FFetched;
        }
        // Checked also without rows: the text is kept as the valid one for later refreshes.
        if (!fetched)
            fetched = TProductIndex::FromRows({});
        TGUIProductList displayed = fetched->Search(value);
        std::lock_guard g(FStateLock);
        FAppliedSearch = value;
        published = PublishProductsLocked(std::move(displayed), oldProducts);
    }
    RaiseProductsUpdated(published);
}

void TEnvironmentCore::SetServer(const QString& value) {
    {
        std::lock_guard g(FStateLock);
        if (value == FServer)
            return;
        FServer = value;
    }
    RefreshProducts();
}

void TEnvironmentCore::ChangeProductFilter(TProductFilter filter) {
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

} // namespace GUI::Environment
