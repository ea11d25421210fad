// Summary collection never crashes and only collects lines that follow the marker.
#include "FuzzInput.h"
#include "runners/UQrxParsers.h"

using namespace UQrxParsers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QStringList lines = FuzzText(data, size).split(u'\n');
    QStringList summary;
    CollectSummary(lines, summary);
    const bool hasMarker = FuzzText(data, size).contains(QStringLiteral("=== Build Summary ==="));
    FUZZ_CHECK(hasMarker || summary.isEmpty());
    FUZZ_CHECK(summary.size() < lines.size() || summary.isEmpty());
    return 0;
}
