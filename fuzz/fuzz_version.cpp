// Version parsing: never crashes; a parsed value prints to a text that parses back to itself,
// and the raising and non-raising parsers agree.
#include "FuzzInput.h"
#include "core/Kavrin.Exceptions.h"
#include "core/Kavrin.Version.h"

using Kavrin::Version::TVersion;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = FuzzText(data, size);
    TVersion a = TVersion::Make(9, 9, 9, 9);
    const bool ok = a.TryFromString(text);
    TVersion b = TVersion::Make(9, 9, 9, 9);
    bool raised = false;
    try {
        b.FromString(text);
    } catch (const Kavrin::Exceptions::EConvertError&) {
        raised = true;
    }
    FUZZ_CHECK(ok != raised);
    FUZZ_CHECK(a == b);
    if (ok) {
        FUZZ_CHECK(TVersion(a.Normalized()) == a);
        FUZZ_CHECK(TVersion(a.ToString()) == a);
    } else {
        FUZZ_CHECK(a == TVersion::Make(9, 9, 9, 9)); // a failed parse keeps the value
    }
    return 0;
}
