#pragma once

#include "runners/UQrxRunner.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// The tool's server list read ahead, on a thread of this object's, while the window is still
// being created and waits for the tool information: the start then need not run a second
// command after the first. The start takes the list as read, or, after a failure, reads it
// itself so that the failure is reported as always.
namespace GUI::Environment {

class TServerPrefetch {
public:
    // Takes over a runner set up for the command (settings, command-start handler) and starts
    // reading. Stamp is the caller's count of runs that may change the servers, at the start.
    TServerPrefetch(std::unique_ptr<UQrxRunner::TQrxServerListRunner> Runner, uint64_t Stamp);
    // Cancels a read still running and waits for its thread.
    ~TServerPrefetch();
    TServerPrefetch(const TServerPrefetch&) = delete;
    TServerPrefetch& operator=(const TServerPrefetch&) = delete;

    uint64_t Stamp() const { return FStamp; }
    UQrxRunner::TQrxServerListRunner& Runner() { return *FRunner; }
    bool Done();
    // Returns once the read has ended.
    void Wait();
    // Once done: the list when it was read completely, else null.
    std::shared_ptr<const UQrxRunner::TServerConfigItems> Items();
    // Whether the read was cancelled (it then has no list).
    bool Canceled() const { return FRunner->IsCanceled(); }
    // Ends a read still running; any thread.
    void Cancel() { FRunner->Cancel(); }

private:
    std::unique_ptr<UQrxRunner::TQrxServerListRunner> FRunner;
    const uint64_t FStamp;
    std::mutex FLock;
    std::condition_variable FEnded;
    bool FDone = false;
    std::shared_ptr<const UQrxRunner::TServerConfigItems> FItems;
    // Last: started when everything it uses exists.
    std::thread FThread;
};

} // namespace GUI::Environment
