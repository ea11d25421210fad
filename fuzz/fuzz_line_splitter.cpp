// Incremental line splitting gives, at every cut of the input into chunks, the same lines as
// splitting the whole text at once.
#include "FuzzInput.h"
#include "runners/UQrxParsers.h"

using namespace UQrxParsers;

static QStringList SplitWhole(const QString& text) {
    QStringList lines;
    QString current;
    bool open = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines << current;
            current.clear();
            open = false;
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            current += c;
            open = true;
        }
    }
    if (open)
        lines << current;
    return lines;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte chooses the chunk width; the rest is the text.
    const int width = 1 + data[0] % 17;
    const QString text = FuzzText(data + 1, size - 1);
    TLineSplitter splitter;
    QStringList lines;
    for (qsizetype at = 0; at < text.size(); at += width)
        splitter.Append(QStringView(text).mid(at, width), lines);
    FUZZ_CHECK(lines == SplitWhole(text));
    return 0;
}
