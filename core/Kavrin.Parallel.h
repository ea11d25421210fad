#pragma once

#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

// Two halves of one piece of work at once, on two cores: for the few steps between the tool's
// last byte and the full list that read or copy every one of 100,000 products.
namespace Kavrin::Parallel {

// Whether this machine runs two threads at once.
bool HasTwoCores();

// Runs First on a thread of its own and Second on the calling thread at the same time, and
// returns when both have ended. A failure is raised afterwards, First's before Second's. They run
// one after the other (First first) when Split is false, on a single core, or when no thread can
// be started; a failing First then skips Second.
template <class TFirst, class TSecond> void RunBoth(bool Split, TFirst&& First, TSecond&& Second) {
    if (Split && HasTwoCores()) {
        std::exception_ptr firstFailure;
        std::thread thread;
        try {
            thread = std::thread([&] {
                try {
                    First();
                } catch (...) {
                    firstFailure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: one after the other below.
        }
        if (thread.joinable()) {
            std::exception_ptr secondFailure;
            try {
                Second();
            } catch (...) {
                secondFailure = std::current_exception();
            }
            thread.join();
            if (firstFailure)
                std::rethrow_exception(firstFailure);
            if (secondFailure)
                std::rethrow_exception(secondFailure);
            return;
        }
    }
    First();
    Second();
}

} // namespace Kavrin::Parallel
