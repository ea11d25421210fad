/*
 * Asks for the core count once and keeps the answer; an unknown count, reported as 0, gives false.
 */
#include "core/Kavrin.Parallel.h"

namespace Kavrin::Parallel {

bool HasTwoCores() {
    static const bool two = std::thread::hardware_concurrency() >= 2;
    return two;
}

} // namespace Kavrin::Parallel
