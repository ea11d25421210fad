#pragma once

#include "runners/UQrxRunner.h"

#include <exception>
#include <functional>

// The two product lists of a refresh read side by side: the tool prints each while the other is
// read and parsed, so a refresh takes about as long as the longer list instead of both.
namespace UQrxListPair {

// What each run raised; null when it ended without.
struct TListFailures {
    std::exception_ptr Local;
    std::exception_ptr Remote;
};

// Runs Local's list on the calling thread and Remote's on a thread of its own, started once the
// local list's command has started (the commands start in that order), and returns when both
// have ended. A cancel of Remote stops Local as well, and a failed local list stops the remote
// one: its rows would not be used. LocalRead, when set, is called on the calling thread as soon
// as the local list has been read, while the remote one may still run; what it raises counts as
// the local list's failure.
TListFailures RunBoth(UQrxRunner::TQrxListRunner& Local, UQrxRunner::TQrxListRemoteRunner& Remote,
                      const std::function<void()>& LocalRead = {});

} // namespace UQrxListPair
