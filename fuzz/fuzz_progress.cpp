// Progress-line parsing never crashes, and what it reports is drawn from the line itself.
#include "FuzzInput.h"
#include "runners/UQrxParsers.h"

using namespace UQrxParsers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString line = FuzzText(data, size);
    for (bool productProgress : {false, true}) {
        UQrxRunner::TProgressInfo info;
        const bool reported = ParseProgressLine(line, productProgress, info);
        if (!reported) {
            FUZZ_CHECK(info == UQrxRunner::TProgressInfo{});
            continue;
        }
        FUZZ_CHECK(line.contains(QStringLiteral("%]")));
        FUZZ_CHECK(info.Percent >= -99 && info.Percent <= 999); // three characters at most
        if (!productProgress)
            FUZZ_CHECK(info.ProductId.isEmpty() && info.ProductPercent == 0);
        if (!info.ProductId.isEmpty())
            FUZZ_CHECK(line.contains(info.ProductId));
    }
    return 0;
}
