#pragma once

#include "runners/UQrxRunner.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

// The run machinery's own parts: how a run ended, and the stack of runners now running that
// cancelling reaches. The machinery itself (RunSync, RunAsync, RunBackground, the running count,
// shutdown) is TEnvironmentCore's, defined in GUI.Environment.Runs.cpp.
namespace GUI::Environment {

enum class TRunEnd : uint8_t { Done, Failed, Canceled };

// The runners now running, innermost last, each with the synchronous run (operation) it works
// for: CancelRun reaches the innermost, a sync waiter's Cancel every runner of its run, and
// shutdown all of them, also those that start later.
//
// Cancel only sets a flag on a runner; a runner leaves the stack (under the lock) before it is
// freed, so none is touched after.
class TRunnerStack {
public:
    // Cancels the runner at once when its operation was cancelled or shutdown has begun: work
    // that goes on after either ends at its next command.
    void Push(UQrxRunner::TQrxRunner* runner, uint64_t operation);
    void Pop(UQrxRunner::TQrxRunner* runner);
    void CancelInnermost();
    void CancelOperation(uint64_t operation);
    // Class name of the innermost runner of the operation; empty when none runs.
    QString RunnerClassName(uint64_t operation) const;
    // Drops the operation's cancel mark once its outermost run has ended.
    void ForgetOperation(uint64_t operation);
    // Cancels every runner, now and as they start.
    void ShutDown();
    bool ShuttingDown() const;

private:
    struct TEntry {
        UQrxRunner::TQrxRunner* Runner;
        uint64_t Operation;
    };
    mutable std::mutex FLock;
    std::vector<TEntry> FRunners;
    std::unordered_set<uint64_t> FCanceledOperations;
    bool FShuttingDown = false;
};

} // namespace GUI::Environment
