// The remote list read while the tool prints it gives what a reading of the whole output gives
// (the tool's alerts taken out, as the runner does): the same products in the same order for any
// cut of the text into chunks and segments, and no list at all (the caller then reads the whole
// output) wherever the whole reading fails or reads the text otherwise.

#include "runners/UJsonReader.h"
#include "runners/UQrxLineStore.h"
#include "runners/UQrxParsers.h"
#include "runners/UQrxRemoteListStream.h"

#include <QtTest>

using UJsonReader::TJsonDocument;
using UQrxRemoteListStream::TRemoteListStream;

namespace {

// Id, name, version, vendor and server of each product, one line each.
QStringList Described(const std::vector<const UProductInfo::TProductInfo*>& products) {
    QStringList lines;
    for (const UProductInfo::TProductInfo* p : products)
        lines << QStringList{p->Id(), p->Name(), p->Version().ToString(), p->VendorId(), p->Server()}.join(u'|');
    return lines;
}

// The output as the runner keeps it: its lines, each followed by LF.
UQrxLineStore::TLineStore Stored(const QByteArray& text) {
    UQrxLineStore::TLineStore store;
    bool open = false;
    bool pendingCR = false;
    store.AppendChunk(QString::fromUtf8(text), open, pendingCR);
    return store;
}

// The whole reading, as the runner reads the output: its alerts taken out, then the rest parsed.
// Nullopt when it fails.
std::optional<QStringList> WholeReading(const QByteArray& text) {
    UQrxLineStore::TLineStore store = Stored(text);
    QStringList newVersion;
    QStringList diskSpace;
    UQrxParsers::ExtractAlerts(store, newVersion, diskSpace);
    const QByteArrayView stored = store.Text();
    const auto document = TJsonDocument::Parse(std::string_view(stored.data(), size_t(stored.size())));
    if (!document || !document->Root().IsObject())
        return std::nullopt;
    UProductInfo::TProductInfoList products;
    try {
        UQrxParsers::ReadRemoteProducts(document->Root(), products);
    } catch (...) {
        return std::nullopt;
    }
    std::vector<const UProductInfo::TProductInfo*> read;
    for (const auto& p : products)
        read.push_back(p.get());
    return Described(read);
}

// What the stream handed on as it read, segment by segment.
struct THanded {
    std::vector<const UProductInfo::TProductInfo*> Products;
    int Calls = 0;
    // The call that raises, when not 0.
    int FailAt = 0;
};

// Fed as the runner feeds it: the stored output grows by Chunk bytes at a time, the last byte
// held back.
bool Streamed(const QByteArray& output, size_t segmentBytes, qsizetype chunk, QStringList& products,
              int* segments = nullptr, THanded* handed = nullptr) {
    const QByteArray text = Stored(output).Text().toByteArray();
    TRemoteListStream stream(segmentBytes);
    if (handed)
        stream.SetOnProductsRead([handed](UProductInfo::TProductInfoSpan read) {
            if (++handed->Calls == handed->FailAt)
                throw std::runtime_error("handed on");
            for (const auto& p : read)
                handed->Products.push_back(p.get());
        });
    for (qsizetype size = chunk; size < text.size(); size += chunk)
        stream.Feed(QByteArrayView(text.constData(), size), size - 1);
    const bool read = stream.Finish(QByteArrayView(text.constData(), text.size()));
    std::vector<const UProductInfo::TProductInfo*> list;
    for (const auto& p : stream.Products())
        list.push_back(p.get());
    products = Described(list);
    if (segments)
        *segments = stream.Segments();
    // What was handed on is the list itself, the same objects in the same order.
    if (handed && read && handed->Products != list)
        return false;
    return read;
}

QByteArray ManyProducts(int count) {
    QByteArray text = "{\n";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ",\n";
        text += QStringLiteral(R"(  "p%1": {"name": "Product %1", "version": "1.%2", "vendor_id": "v%3", "server": "s%4"})")
                    .arg(i)
                    .arg(i % 7)
                    .arg(i % 5)
                    .arg(i / 40)
                    .toUtf8();
    }
    return text + "\n}\n";
}

} // namespace

class TestRemoteListStream : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameAsWholeReading_data();
    void sameAsWholeReading();
    void noListWhereWholeReadingDiffers_data();
    void noListWhereWholeReadingDiffers();
    void longListReadInSegments();
};

void TestRemoteListStream::sameAsWholeReading_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("segmentBytes");
    QTest::addColumn<int>("chunk");
    const QByteArray many = ManyProducts(200);
    QTest::newRow("many products, one segment, whole text") << many << (1 << 20) << int(many.size());
    QTest::newRow("many products, a segment per product, byte by byte") << many << 1 << 1;
    QTest::newRow("many products, small segments, odd chunks") << many << 300 << 7;
    const QByteArray tricky =
        R"( {"a{,}": {"name": "with \"quotes\", {braces} and [brackets]", "server": "x\\"},)"
        R"("b\\": {"name": "B", "extra": {"list": [1, {"x": "}"}, [2, ","]], "n": null}, "vendor_id": 12},)"
        "\"\\u00e9\xc3\xa9\": {\"name\": \"\\u20ac \xe2\x82\xac\", \"version\": \"2.10\"}} \n";
    QTest::newRow("strings and nested values with braces and commas, byte by byte") << tricky << 1 << 1;
    QTest::newRow("strings and nested values, one segment") << tricky << (1 << 20) << 5;
    QTest::newRow("strings and nested values, whole text") << tricky << 1 << int(tricky.size());
    // Without a backslash, so that the scan takes 64 bytes at once.
    const QByteArray plain =
        R"( {"a{,}": {"name": "with {braces}, [brackets] and, commas", "server": "x"},)"
        R"("b": {"name": "B", "extra": {"list": [1, {"x": "}"}, [2, ","]], "n": null}, "vendor_id": "v"},)"
        R"("c": {"name": "C ]]] }}} ,,, é", "version": "2.10"},"d"  :  {"name":"D"}} )"
        "\n";
    QTest::newRow("no backslash, a segment per product, whole text") << plain << 1 << int(plain.size());
    QTest::newRow("no backslash, one segment, whole text") << plain << (1 << 20) << int(plain.size());
    QTest::newRow("no backslash, chunks of 70") << plain << 1 << 70;
    QTest::newRow("the same id twice") << QByteArray(R"({"a":{"name":"1"},"a":{"name":"2"}})") << 1 << 3;
    QTest::newRow("no products") << QByteArray(" { \n } ") << 1 << 1;
    QTest::newRow("a number only the text keeps")
        << QByteArray(R"({"big":{"name":"B","vendor_id":123456789012345678901234567890}})") << 1 << 4;
    const QByteArray list = R"({"a":{"name":"A"},"b":{"name":"B"}})";
    const QByteArray newVersion = "There is a new version of QRX Pakmora available: 9.9 (you have 3.4.1).\n"
                                  "Run \"qrx self-update\" to update.\nWhat is new: https://example\n";
    const QByteArray diskSpace =
        "  WARNING: You only have 3 MB left in disk. QRX Pakmora might not work properly.\nFree some space.\n";
    QTest::newRow("a new-version alert before the list") << newVersion + list << 1 << 5;
    QTest::newRow("both alerts and blank lines before the list")
        << "\n" + diskSpace + "\n" + newVersion + "\n  " + list << 1 << 9;
}

void TestRemoteListStream::sameAsWholeReading() {
    QFETCH(QByteArray, text);
    QFETCH(int, segmentBytes);
    QFETCH(int, chunk);
    const std::optional<QStringList> whole = WholeReading(text);
    QVERIFY(whole);
    QStringList streamed;
    THanded handed;
    QVERIFY(Streamed(text, size_t(segmentBytes), chunk, streamed, nullptr, &handed));
    QCOMPARE(streamed, *whole);
    QCOMPARE(handed.Products.size(), size_t(streamed.size()));
}

void TestRemoteListStream::noListWhereWholeReadingDiffers_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("a comma after the last product") << QByteArray(R"({"a":{"name":"A"},})");
    QTest::newRow("two commas") << QByteArray(R"({"a":{"name":"A"},,"b":{"name":"B"}})");
    QTest::newRow("a comma first") << QByteArray(R"({,"a":{"name":"A"}})");
    QTest::newRow("an array") << QByteArray(R"([{"name":"A"}])");
    QTest::newRow("text before") << QByteArray(R"(list: {"a":{"name":"A"}})");
    QTest::newRow("text after") << QByteArray("{\"a\":{\"name\":\"A\"}}\nThere is a new version\n");
    QTest::newRow("two objects") << QByteArray(R"({"a":{"name":"A"}} {})");
    QTest::newRow("not ended") << QByteArray(R"({"a":{"name":"A"},"b":{"name":"B")");
    QTest::newRow("closed by a bracket") << QByteArray(R"({"a":{"name":"A"}])");
    QTest::newRow("a product that is no object") << QByteArray(R"({"a":{"name":"A"},"b":"B","c":{"name":"C"}})");
    QTest::newRow("a product without a name") << QByteArray(R"({"a":{"name":"A"},"b":{"version":"1"}})");
    QTest::newRow("a bad version") << QByteArray(R"({"a":{"name":"A","version":"1.2.3.4.5"}})");
    QTest::newRow("a member that is no JSON") << QByteArray(R"({"a":{"name":"A"},"b":{name:"B"}})");
    QTest::newRow("a key without a value") << QByteArray(R"({"a":{"name":"A"},"b"})");
    QTest::newRow("nothing") << QByteArray(" \n");
    QTest::newRow("a line before the list that is no alert") << QByteArray("Listing:\n{\"a\":{\"name\":\"A\"}}");
    QTest::newRow("an alert that takes the list's first line")
        << QByteArray("There is a new version of QRX Pakmora available: 9.9\n{\n\"a\":{\"name\":\"A\"}}");
}

// The stream gives no list, and the whole reading fails too: the caller's reading of the whole
// output then raises what it always raised.
void TestRemoteListStream::noListWhereWholeReadingDiffers() {
    QFETCH(QByteArray, text);
    QVERIFY(!WholeReading(text));
    for (const int segmentBytes : {1, 1 << 20}) {
        QStringList streamed;
        QVERIFY2(!Streamed(text, size_t(segmentBytes), 1, streamed), qPrintable(QString::number(segmentBytes)));
        QCOMPARE(streamed, QStringList());
    }
}

// A list of a few megabytes, as a tool prints it in pipe-sized chunks: cut into segments while it
// arrives, read in order.
void TestRemoteListStream::longListReadInSegments() {
    const QByteArray text = ManyProducts(40000);
    QVERIFY(text.size() > 3 * (1 << 20));
    const std::optional<QStringList> whole = WholeReading(text);
    QVERIFY(whole);
    QStringList streamed;
    int segments = 0;
    THanded handed;
    QVERIFY(Streamed(text, size_t(1) << 20, 65536, streamed, &segments, &handed));
    QVERIFY2(segments >= 3, qPrintable(QString::number(segments)));
    QCOMPARE(streamed.size(), 40000);
    QCOMPARE(streamed, *whole);
    QCOMPARE(handed.Calls, segments);
    // A receiver that fails stops the stream: the caller then reads the whole output.
    THanded failing;
    failing.FailAt = 2;
    QVERIFY(!Streamed(text, size_t(1) << 20, 65536, streamed, nullptr, &failing));
    QCOMPARE(streamed, QStringList());
}

QTEST_GUILESS_MAIN(TestRemoteListStream)
#include "tst_remoteliststream.moc"
