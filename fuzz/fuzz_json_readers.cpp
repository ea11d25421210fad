// The readers of the tool's JSON documents: any document either reads or fails with one of the
// system's own exceptions; nothing else escapes and nothing crashes.
#include "FuzzInput.h"
#include "core/Kavrin.Exceptions.h"
#include "runners/UJsonReader.h"
#include "runners/UQrxParsers.h"

#include <string_view>

using namespace UQrxParsers;

template <typename F> static void Guarded(F&& f) {
    try {
        f();
    } catch (const Kavrin::Exceptions::Exception&) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto doc = UJsonReader::TJsonDocument::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc)
        return 0;
    const UJsonReader::TJsonValue& root = doc->Root();
    Guarded([&] {
        UProductInfo::TProductInfoList products;
        ReadLocalProducts(root, products);
    });
    Guarded([&] {
        UProductInfo::TProductInfoList products;
        ReadRemoteProducts(root, products);
    });
    Guarded([&] {
        UQrxRunner::TQrxInfo info;
        ReadInfo(root, info);
    });
    Guarded([&] {
        UConfigInfo::TServerConfigItems items;
        ReadServers(root, items);
    });
    return 0;
}
