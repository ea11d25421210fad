// Configuration value lists: any text reads without a crash, and a bracketed list written back
// gives exactly the trimmed text that was read.
#include "FuzzInput.h"
#include "core/Kavrin.StrUtils.h"
#include "environment/GUI.Environment.h"

using namespace GUI::Environment;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString raw = FuzzText(data, size);
    const QString text = Kavrin::StrUtils::Trim(raw);
    const QStringList values = ParseConfigValues(raw);
    if (text.startsWith(u'[') && text.endsWith(u']') && text.size() >= 2)
        FUZZ_CHECK(FormatConfigValues(values) == text);
    else
        FUZZ_CHECK(values == QStringList{text});
    return 0;
}
