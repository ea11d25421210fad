// The remote list read while the tool prints it against a reading of the whole output (alerts
// taken out, as the runner does): whenever the stream answers with a list, the whole reading
// succeeds with the same products. The first two bytes choose the segment size and the chunks
// the text arrives in.
#include "FuzzInput.h"
#include "runners/UJsonReader.h"
#include "runners/UQrxLineStore.h"
#include "runners/UQrxParsers.h"
#include "runners/UQrxRemoteListStream.h"

#include <QByteArrayView>

#include <string_view>

namespace {

QStringList Described(const UProductInfo::TProductInfo& p, QStringList lines) {
    lines << QStringList{p.Id(), p.Name(), p.Version().ToString(), p.VendorId(), p.Server()}.join(u'|');
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const size_t segmentBytes = data[0] % 64 + 1;
    // Chunks of 1 to 32 bytes, or of 64 to 190 (the scan takes 64 bytes at once where it can).
    const qsizetype chunk = data[1] < 128 ? data[1] % 32 + 1 : data[1] - 128 + 64;
    // The output as the runner keeps it: its lines, each followed by LF.
    UQrxLineStore::TLineStore store;
    bool open = false;
    bool pendingCR = false;
    store.AppendChunk(FuzzText(data + 2, size - 2), open, pendingCR);
    const QByteArray text = store.Text().toByteArray();

    UQrxRemoteListStream::TRemoteListStream stream(segmentBytes);
    for (qsizetype grown = chunk; grown < text.size(); grown += chunk)
        stream.Feed(QByteArrayView(text.constData(), grown), grown - 1);
    if (!stream.Finish(QByteArrayView(text.constData(), text.size())))
        return 0;
    QStringList streamed;
    for (const auto& p : stream.Products())
        streamed = Described(*p, streamed);

    // The whole reading, as the runner reads the output: its alerts taken out, then the rest parsed.
    QStringList newVersion;
    QStringList diskSpace;
    UQrxParsers::ExtractAlerts(store, newVersion, diskSpace);
    const QByteArrayView rest = store.Text();
    const auto document = UJsonReader::TJsonDocument::Parse(std::string_view(rest.data(), size_t(rest.size())));
    FUZZ_CHECK(document && document->Root().IsObject());
    UProductInfo::TProductInfoList products;
    bool read = true;
    try {
        UQrxParsers::ReadRemoteProducts(document->Root(), products);
    } catch (...) {
        read = false;
    }
    FUZZ_CHECK(read);
    QStringList whole;
    for (const auto& p : products)
        whole = Described(*p, whole);
    FUZZ_CHECK(whole == streamed);
    return 0;
}
