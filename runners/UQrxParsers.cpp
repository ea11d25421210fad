#include "runners/UQrxParsers.h"

#include "core/Kavrin.CoreTypes.h"
#include "core/Kavrin.StrUtils.h"
#include "runners/UJsonReader.h"

#if defined(__GLIBC__)
#include <string.h>
#endif

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace UQrxParsers {

using Kavrin::StrUtils::TrimBlanks;
using UJsonReader::KeyText;
using UJsonReader::TJsonValue;
using UQrxRunner::EQrxRunner;

const QString NewVersionAlert = QStringLiteral("There is a new version of QRX Pakmora available");
const QString DiskSpaceAlertStart = QStringLiteral("WARNING: You only have");
const QString DiskSpaceAlertEnd = QStringLiteral("MB left in disk. QRX Pakmora might not work properly.");

namespace {

// Where the splitter puts its lines: a list of strings, or the compact store.
struct TListSink {
    QStringList& Lines;
    void NewLine(QStringView text) { Lines.append(text.toString()); }
    void GrowLast(QStringView text) { Lines.last().append(text); }
    void CloseLast() {
        // A line that grew across chunks may hold spare capacity; the list keeps it long.
        QString& last = Lines.last();
        if (last.capacity() - last.size() > 8)
            last.squeeze();
    }
};

} // namespace

template <class TSink> void TLineSplitter::Split(QStringView chunk, TSink& sink) {
    const qsizetype n = chunk.size();
    if (n == 0)
        return;
    const QChar* data = chunk.data();
    qsizetype i = 0;
    if (FPendingCR) {
        FPendingCR = false;
        if (data[0] == u'\n')
            i = 1;
    }
    while (i < n) {
        qsizetype j = i;
        while (j < n && data[j] != u'\r' && data[j] != u'\n')
            ++j;
        const QStringView segment = chunk.sliced(i, j - i);
        if (FLastOpen) {
            sink.GrowLast(segment);
            if (j < n) {
                FLastOpen = false;
                sink.CloseLast();
            }
        } else {
            sink.NewLine(segment);
            FLastOpen = j == n;
        }
        if (j == n)
            break;
        if (data[j] == u'\r') {
            if (j + 1 < n) {
                if (data[j + 1] == u'\n')
                    ++j;
            } else {
                FPendingCR = true;
            }
        }
        i = j + 1;
    }
}

void TLineSplitter::Append(QStringView chunk, QStringList& lines) {
    TListSink sink{lines};
    Split(chunk, sink);
}

void TLineSplitter::Append(QStringView chunk, UQrxLineStore::TLineStore& lines) {
    lines.AppendChunk(chunk, FLastOpen, FPendingCR);
}

bool ExtractAlerts(QStringList& lines, QStringList& newVersion, QStringList& diskSpace) {
    const qsizetype n = lines.size();
    qsizetype kept = 0;
    qsizetype i = 0;
    bool moved = false;
    while (i < n) {
        const QStringView t = TrimBlanks(lines.at(i));
        QStringList* target = nullptr;
        qsizetype count = 0;
        if (t.startsWith(NewVersionAlert)) {
            target = &newVersion;
            count = 3;
        } else if (t.startsWith(DiskSpaceAlertStart) && t.endsWith(DiskSpaceAlertEnd)) {
            target = &diskSpace;
            count = 2;
        }
        if (target) {
            moved = true;
            // The lines after the first one go with it whatever they hold; fewer at the end.
            for (qsizetype k = 0; k < count && i < n; ++k, ++i)
                target->append(std::move(lines[i]));
        } else {
            if (kept != i)
                lines[kept] = std::move(lines[i]);
            ++kept;
            ++i;
        }
    }
    if (moved)
        lines.resize(kept);
    return moved;
}

namespace {

// Blanks are the characters up to U+0020, one byte each in UTF-8 as in UTF-16.
QByteArrayView TrimUtf8(QByteArrayView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && uchar(text[start]) <= 0x20)
        ++start;
    while (end > start && uchar(text[end - 1]) <= 0x20)
        --end;
    return text.sliced(start, end - start);
}

// Offset of the first Needle in Text at From or after it; -1 when none. A list's output is tens of
// megabytes, searched as it arrives. The alerts' first letters are capitals that a list seldom
// holds, so the search runs from one of them to the next (memchr is several times as fast as
// memmem there); text where they come too often is searched by memmem, three times as fast as
// QByteArrayView::indexOf.
qsizetype FindBytes(QByteArrayView text, QByteArrayView needle, qsizetype from) {
    if (from > text.size() || needle.isEmpty())
        return needle.isEmpty() && from <= text.size() ? from : -1;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* at = begin + from;
    // Misses allowed before the search changes over: one per 256 bytes passed, and a start.
    qsizetype misses = 0;
    while (end - at >= needle.size()) {
        at = static_cast<const char*>(std::memchr(at, needle[0], size_t(end - at - needle.size() + 1)));
        if (!at)
            return -1;
        if (std::memcmp(at, needle.data(), size_t(needle.size())) == 0)
            return at - begin;
        ++at;
        if (++misses > 64 + (at - begin - from) / 256)
            break;
    }
    if (end - at < needle.size())
        return -1;
#if defined(__GLIBC__)
    const void* hit = memmem(at, size_t(end - at), needle.data(), size_t(needle.size()));
    return hit ? static_cast<const char*>(hit) - begin : -1;
#else
    return text.indexOf(needle, at - begin);
#endif
}

// The alert texts are ASCII, so lines are examined as stored, without decoding them.
const QByteArray& NewVersionUtf8() {
    static const QByteArray text = NewVersionAlert.toUtf8();
    return text;
}
const QByteArray& DiskStartUtf8() {
    static const QByteArray text = DiskSpaceAlertStart.toUtf8();
    return text;
}

} // namespace

int AlertLinesAt(QByteArrayView line) {
    static const QByteArray diskEndUtf8 = DiskSpaceAlertEnd.toUtf8();
    const QByteArrayView t = TrimUtf8(line);
    if (t.startsWith(NewVersionUtf8()))
        return 3;
    if (t.startsWith(DiskStartUtf8()) && t.endsWith(diskEndUtf8))
        return 2;
    return 0;
}

void TAlertSearch::Search(QByteArrayView text, qsizetype stable) {
    const QByteArray* const starts[2] = {&NewVersionUtf8(), &DiskStartUtf8()};
    const QByteArrayView searched = text.first(stable);
    for (int k = 0; k < 2; ++k) {
        for (qsizetype at = FindBytes(searched, *starts[k], FNext[k]); at >= 0;
             at = FindBytes(searched, *starts[k], FNext[k])) {
            FFound[k].push_back(at);
            FNext[k] = at + 1;
        }
        // Words that begin further on may still end beyond the stable part.
        FNext[k] = std::max(FNext[k], stable - starts[k]->size() + 1);
    }
}

void TAlertSearch::Feed(QByteArrayView text, qsizetype stable) {
    Search(text, std::clamp<qsizetype>(stable, 0, text.size()));
}

std::vector<qsizetype> TAlertSearch::Finish(QByteArrayView text) {
    Search(text, text.size());
    std::vector<qsizetype> found;
    found.reserve(FFound[0].size() + FFound[1].size());
    std::merge(FFound[0].begin(), FFound[0].end(), FFound[1].begin(), FFound[1].end(),
               std::back_inserter(found));
    FFound[0].clear();
    FFound[1].clear();
    return found;
}

bool ExtractAlerts(UQrxLineStore::TLineStore& lines, QStringList& newVersion, QStringList& diskSpace) {
    TAlertSearch search;
    return ExtractAlerts(lines, search, newVersion, diskSpace);
}

bool ExtractAlerts(UQrxLineStore::TLineStore& lines, TAlertSearch& search, QStringList& newVersion,
                   QStringList& diskSpace) {
    // Only a line that holds an alert's first words can be one: the whole text is searched for
    // them, and only the lines found are looked at, in order.
    std::vector<qsizetype> candidates = search.Finish(lines.Text());
    if (candidates.empty())
        return false;
    for (qsizetype& at : candidates)
        at = lines.LineAt(at);
    const qsizetype n = lines.Count();
    std::vector<bool> keep;
    // Lines before this one are taken by an alert already found (or are no alert).
    qsizetype next = 0;
    for (const qsizetype candidate : candidates) {
        if (candidate < next)
            continue;
        qsizetype i = candidate;
        next = i + 1;
        const int count = AlertLinesAt(lines.LineUtf8(i));
        if (count == 0)
            continue;
        QStringList* const target = count == 3 ? &newVersion : &diskSpace;
        if (keep.empty())
            keep.assign(size_t(n), true);
        // The lines after the first one go with it whatever they hold; fewer at the end.
        for (qsizetype k = 0; k < count && i < n; ++k, ++i) {
            target->append(lines.Line(i));
            keep[size_t(i)] = false;
        }
        next = i;
    }
    if (keep.empty())
        return false;
    lines.Retain(keep);
    return true;
}

QString StripLinePrefix(const QString& line) {
    const qsizetype p = line.indexOf(u']');
    return p < 0 ? line : line.mid(p + 1);
}

namespace {

// Three characters, trimmed, as a decimal number with an optional sign.
bool TryPercent(QStringView text, int32_t& value) {
    text = TrimBlanks(text);
    if (text.isEmpty())
        return false;
    bool negative = false;
    if (text.front() == u'+' || text.front() == u'-') {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return false;
    int32_t result = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        result = result * 10 + (c.unicode() - u'0');
    }
    value = negative ? -result : result;
    return true;
}

} // namespace

bool ParseProgressLine(QStringView line, bool productProgress, UQrxRunner::TProgressInfo& info) {
    const qsizetype p = line.indexOf(u"%]");
    if (p < 3)
        return false;
    UQrxRunner::TProgressInfo result;
    if (!TryPercent(line.sliced(p - 3, 3), result.Percent))
        return false;
    if (productProgress) {
        // Search after the first "%" so that the overall segment's "%]" is not found again.
        const qsizetype from = p + 1;
        const qsizetype c = line.indexOf(u"%]", from);
        const qsizetype b = line.indexOf(u'[', from);
        const qsizetype k = line.indexOf(u':', from);
        // "[", id, ":", at least two characters, then a three-character percent and "%]".
        if (b >= 0 && c >= 0 && k > b && c - k >= 3) {
            result.ProductId = TrimBlanks(line.sliced(b + 1, k - b - 1)).toString();
            int32_t productPercent = 0;
            if (TryPercent(line.sliced(c - 3, 3), productPercent))
                result.ProductPercent = productPercent;
        }
    }
    info = std::move(result);
    return true;
}

namespace {

// Characters that make one word with what stands next to them.
bool IsWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'-';
}

} // namespace

QString MaskSecret(const QString& text, QStringView secret, const QString& mask) {
    if (secret.isEmpty())
        return text;
    QString result;
    qsizetype copied = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(secret, from);
        if (at < 0)
            break;
        const qsizetype end = at + secret.size();
        const bool alone =
            (at == 0 || !IsWordCharacter(text[at - 1])) && (end == text.size() || !IsWordCharacter(text[end]));
        if (!alone) {
            from = at + 1;
            continue;
        }
        result += QStringView(text).sliced(copied, at - copied);
        result += mask;
        copied = from = end;
    }
    if (copied == 0)
        return text;
    result += QStringView(text).sliced(copied);
    return result;
}

void CollectSummary(const QStringList& lines, QStringList& summary) {
    static const QString marker = QStringLiteral("=== Build Summary ===");
    bool inSummary = false;
    for (const QString& line : lines) {
        const QString t = StripLinePrefix(line);
        if (t.contains(marker)) {
            inSummary = true;
            continue;
        }
        if (!inSummary)
            continue;
        if (TrimBlanks(t).isEmpty())
            break;
        summary.append(t);
    }
}

void CollectSummary(const UQrxLineStore::TLineStore& lines, QStringList& summary) {
    // The marker and the prefix bracket are ASCII: lines are decoded only when collected.
    static const QByteArray marker = QByteArrayLiteral("=== Build Summary ===");
    bool inSummary = false;
    for (qsizetype i = 0; i < lines.Count(); ++i) {
        QByteArrayView t = lines.LineUtf8(i);
        const qsizetype bracket = t.indexOf(']');
        if (bracket >= 0)
            t = t.sliced(bracket + 1);
        if (t.contains(marker)) {
            inSummary = true;
            continue;
        }
        if (!inSummary)
            continue;
        if (TrimUtf8(t).isEmpty())
            break;
        summary.append(QString::fromUtf8(t.data(), t.size()));
    }
}

QString QuoteDoubled(const QString& value) {
    QString result;
    result.reserve(value.size() + 2);
    result += u'"';
    qsizetype backslashes = 0;
    for (const QChar c : value) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            // Backslashes before a quote are doubled so they stay backslashes; the quote itself
            // is doubled, which inside quotes is one literal quote.
            result += QString(backslashes * 2, u'\\');
            result += QStringLiteral("\"\"");
        } else {
            result += QString(backslashes, u'\\');
            result += c;
        }
        backslashes = 0;
    }
    result += QString(backslashes * 2, u'\\');
    result += u'"';
    return result;
}

namespace {

// The members every product has; raises for a value that is no object, with the id already set.
void ReadProduct(std::string_view key, const TJsonValue& value, UProductInfo::TProductInfo& product) {
    product.SetId(KeyText(key));
    if (!value.IsObject())
        throw EQrxRunner(QStringLiteral("Could not parse product \"%1\" as JSON object from list command")
                             .arg(product.Id()));
    product.SetName(value.RequiredText("name"));
    product.SetVersion(Kavrin::Version::TVersion(value.Text("version")));
}

} // namespace

void ReadLocalProducts(const TJsonValue& root, UProductInfo::TProductInfoList& products) {
    using Kavrin::CoreTypes::StrToIDEName;
    using Kavrin::CoreTypes::StrToPlatform;
    root.ForEachMember([&](std::string_view key, const TJsonValue& value) {
        UProductInfo::TProductInfo* product = products.Add();
        ReadProduct(key, value, *product);
        product->SetChannel(value.Text("channel"));
        product->SetLocal(value.Flag("local"));
        const std::optional<TJsonValue> ides = value.Object("ides");
        if (!ides)
            return;
        ides->ForEachMember([&](std::string_view ideKey, const TJsonValue& ideValue) {
            UProductInfo::TProductIDEInfo& ide = product->IDEInfo(StrToIDEName(KeyText(ideKey)));
            const std::optional<TJsonValue> platforms = ideValue.Object("platforms");
            if (!platforms)
                return;
            platforms->ForEachMember([&](std::string_view platformKey, const TJsonValue& platformValue) {
                UProductInfo::TProductPlatformInfo& platform =
                    ide.PlatformInfo(StrToPlatform(KeyText(platformKey)));
                if (platformValue.IsObject()) {
                    platform.SetIsBuilt(platformValue.Flag("built"));
                    platform.SetIsRegistered(platformValue.Flag("registered"));
                }
            });
        });
    });
}

void ReadRemoteProduct(std::string_view key, const TJsonValue& value, UProductInfo::TProductInfo& product,
                       UJsonReader::TRepeatedText& server) {
    ReadProduct(key, value, product);
    product.SetVendorId(value.Text("vendor_id"));
    product.SetServer(value.Text("server", server));
}

void ReadRemoteProducts(const TJsonValue& root, UProductInfo::TProductInfoList& products) {
    // Most products of a list name the same server or two: one shared string per run of a name.
    UJsonReader::TRepeatedText server;
    root.ForEachMember([&](std::string_view key, const TJsonValue& value) {
        ReadRemoteProduct(key, value, *products.Add(), server);
    });
}

void ReadInfo(const TJsonValue& root, UQrxRunner::TQrxInfo& info) {
    info.SetVersion(Kavrin::Version::TVersion(root.Text("qrx version")));
    info.SetLocation(root.Text("qrx location"));
    info.SetWorkingFolder(root.Text("working folder"));
    info.SetFolderInitialized(root.Flag("folder initialized"));
    info.SetHasCredentials(root.Flag("has credentials"));
    info.SetConfigFile(root.Text("config file"));
    // Only a plain true counts; an odd value of a member no real tool sends never fails the read.
    const std::optional<TJsonValue> simulated = root.Member("simulated");
    info.SetSimulated(simulated && simulated->IsTrue());
}

void ReadServers(const TJsonValue& root, UConfigInfo::TServerConfigItems& items) {
    root.ForEachMember([&](std::string_view key, const TJsonValue& value) {
        UConfigInfo::TServerConfigItem* item = items.Add(std::make_unique<UConfigInfo::TServerConfigItem>());
        item->Name = KeyText(key);
        if (!value.IsObject())
            throw EQrxRunner(
                QStringLiteral("Could not parse server \"%1\" as JSON object from server-list command")
                    .arg(item->Name));
        item->Url = value.Text("url");
        item->ServerType = value.Text("type");
        item->Enabled = value.Flag("enabled");
    });
}

} // namespace UQrxParsers
