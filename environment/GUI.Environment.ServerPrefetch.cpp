/*
 * Reads the server list on its own thread and hands it over under FLock: the list and FDone are
 * set together before the waiters wake, so whoever sees FDone true also finds the final result.
 */
#include "environment/GUI.Environment.ServerPrefetch.h"

namespace GUI::Environment {

using UQrxRunner::TQrxServerListRunner;
using UQrxRunner::TServerConfigItems;

TServerPrefetch::TServerPrefetch(std::unique_ptr<TQrxServerListRunner> Runner, uint64_t Stamp)
    : FRunner(std::move(Runner))
    , FStamp(Stamp)
    , FThread([this] {
        std::shared_ptr<TServerConfigItems> items = std::make_shared<TServerConfigItems>();
        try {
            FRunner->RunServerList(*items);
            // A cancel that came while the list was read may have cut the output short.
            if (FRunner->IsCanceled())
                items.reset();
        } catch (...) {
            // A failed read ends as null; an exception leaving the thread function would end the
            // program.
            items.reset();
        }
        {
            std::lock_guard g(FLock);
            FDone = true;
            FItems = std::move(items);
        }
        FEnded.notify_all();
    }) {}

TServerPrefetch::~TServerPrefetch() {
    // Without the cancel, the join would last until the command ended by itself.
    Cancel();
    FThread.join();
}

bool TServerPrefetch::Done() {
    std::lock_guard g(FLock);
    return FDone;
}

void TServerPrefetch::Wait() {
    std::unique_lock g(FLock);
    FEnded.wait(g, [this] { return FDone; });
}

std::shared_ptr<const TServerConfigItems> TServerPrefetch::Items() {
    std::lock_guard g(FLock);
    return FItems;
}

} // namespace GUI::Environment
