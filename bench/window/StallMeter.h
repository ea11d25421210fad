#pragma once

// Longest gap between ticks of a short timer while it runs: the longest time the event loop
// was kept from its events.

#include "BenchSupport.h"

#include <QObject>
#include <QTimer>

#include <algorithm>

namespace BenchSupport {

class TStallMeter {
public:
    explicit TStallMeter(int intervalMs) {
        FTimer.setInterval(intervalMs);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const double now = Now();
            if (FLast > 0)
                FLongest = std::max(FLongest, now - FLast);
            FLast = now;
        });
        FTimer.start();
    }
    double LongestMs() const { return FLongest * 1000.0; }

private:
    QTimer FTimer;
    double FLast = 0;
    double FLongest = 0;
};

} // namespace BenchSupport
