#include "runners/UQrxRemoteListStream.h"

#include "runners/UJsonReader.h"
#include "runners/UQrxParsers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace UQrxRemoteListStream {

using UJsonReader::TJsonDocument;

namespace {

bool IsJsonSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

TRemoteListStream::TRemoteListStream(size_t segmentBytes)
    : FSegmentBytes(segmentBytes) {}

TRemoteListStream::~TRemoteListStream() {
    // A run that ends otherwise (canceled, failed) does not wait for what is still queued.
    {
        std::lock_guard g(FLock);
        FQueue.clear();
    }
    EndReading();
}

void TRemoteListStream::EndReading() {
    {
        std::lock_guard g(FLock);
        FNoMore = true;
    }
    FChanged.notify_all();
    if (FReader.joinable())
        FReader.join();
}

void TRemoteListStream::Feed(QByteArrayView text, qsizetype stable) {
    Scan(text, std::min(stable, text.size()), false);
    HandOn();
}

bool TRemoteListStream::Finish(QByteArrayView text) {
    Scan(text, text.size(), true);
    if (FState == TState::End && FMemberText)
        QueueSegment(text, FSegmentStart, FClose);
    {
        std::lock_guard g(FLock);
        FNoMore = true;
    }
    FChanged.notify_all();
    // Each segment is handed on as soon as it is read, while the reading thread reads the next:
    // what was still queued when the tool ended is read and handed on side by side.
    if (FReader.joinable()) {
        for (bool readerDone = false; !readerDone;) {
            {
                std::unique_lock g(FLock);
                FChanged.wait(g, [this] { return !FRead.empty() || FReaderDone; });
                readerDone = FReaderDone;
            }
            HandOn();
        }
        FReader.join();
    }
    const bool read = FState == TState::End && !FFailed && !FHandOnFailed;
    if (!read)
        FProducts.clear();
    return read;
}

void TRemoteListStream::HandOn() {
    std::deque<TProducts> read;
    {
        std::lock_guard g(FLock);
        read.swap(FRead);
    }
    for (TProducts& products : read) {
        const size_t first = FProducts.size();
        for (auto& product : products)
            FProducts.push_back(std::move(product));
        if (!FOnProductsRead || FHandOnFailed)
            continue;
        try {
            FOnProductsRead(UProductInfo::TProductInfoSpan(FProducts).subspan(first));
        } catch (...) {
            // The whole output is read after the run.
            FHandOnFailed = true;
            FState = TState::Stopped;
        }
    }
}

void TRemoteListStream::Scan(QByteArrayView text, qsizetype end, bool whole) {
    const char* const data = text.data();
    qsizetype i = FPos;
    while (i < end && FState != TState::Stopped) {
        const char c = data[i];
        switch (FState) {
        case TState::Start: {
            if (FAlertLines == 0) {
                if (c == '{') {
                    FState = TState::Members;
                    FDepth = 1;
                    FSegmentStart = i + 1;
                    ++i;
                    break;
                }
                if (IsJsonSpace(c)) {
                    if (c == '\n')
                        FLineStart = i + 1;
                    ++i;
                    break;
                }
            }
            // Other text before the list is whole lines: the tool's alerts, passed over as the
            // runner takes them out of its output; anything else stops the stream.
            const char* const lineEnd = static_cast<const char*>(std::memchr(data + i, '\n', size_t(end - i)));
            if (!lineEnd) {
                // The rest of the line is still to come.
                FPos = i;
                return;
            }
            if (FAlertLines == 0) {
                const char* const lineStart = data + FLineStart;
                FAlertLines = UQrxParsers::AlertLinesAt(QByteArrayView(lineStart, lineEnd - lineStart));
                if (FAlertLines == 0) {
                    FState = TState::Stopped;
                    break;
                }
            }
            --FAlertLines;
            i = qsizetype(lineEnd - data) + 1;
            FLineStart = i;
            break;
        }
        case TState::End:
            if (!IsJsonSpace(c))
                FState = TState::Stopped;
            ++i;
            break;
        case TState::Members:
            i = ScanMembers(text, i, end, whole);
            // At the end, or at a last few bytes left for the next time.
            if (FState == TState::Members) {
                FPos = i;
                return;
            }
            break;
        case TState::Stopped:
            break;
        }
    }
    FPos = i;
}

qsizetype TRemoteListStream::ScanMembers(QByteArrayView text, qsizetype i, qsizetype end, bool whole) {
    // Every byte of the output passes here while the tool prints it. Sixty-four bytes without a
    // backslash are taken at once (ScanBlock); the rest goes a byte at a time, a string at once.
    // The tool's output often comes a line at a time: the last few bytes wait for more, unless
    // the text is whole.
    const char* const data = text.data();
    // A block with a backslash is scanned a byte at a time up to here.
    qsizetype bytewiseUntil = i;
    while (i < end) {
        if (!whole && end - i < 64)
            break;
#if defined(__SSE2__)
        if (i >= bytewiseUntil && !FEscape && end - i >= 64) {
            const qsizetype stop = ScanBlock(text, i);
            if (stop >= 0)
                return stop;
            if (stop == NoBlock)
                bytewiseUntil = i + 64;
            else
                i += 64;
            continue;
        }
#endif
        if (FInString) {
            if (FEscape) {
                FEscape = false;
                ++i;
                continue;
            }
            // Straight to the string's end, or to a backslash before it.
            while (i < end && data[i] != '"' && data[i] != '\\')
                ++i;
            if (i == end)
                break;
            if (data[i] == '"')
                FInString = false;
            else
                FEscape = true;
            ++i;
            continue;
        }
        const char c = data[i];
        switch (c) {
        case ' ':
        case '\n':
        case '\r':
        case '\t':
            ++i;
            continue;
        case '"':
            FInString = true;
            break;
        case '{':
        case '[':
            ++FDepth;
            break;
        case '}':
        case ']':
            if (--FDepth == 0)
                return CloseObject(c, i);
            break;
        case ',':
            if (FDepth != 1)
                break;
            if (!TopLevelComma(text, i))
                return i;
            ++i;
            continue;
        default:
            break;
        }
        if (FDepth == 1)
            FMemberText = true;
        ++i;
    }
    return i;
}

#if defined(__SSE2__)
namespace {

// Where each byte of 64 in a row is one of these, a bit per byte.
struct TBlockMasks {
    uint64_t Quote = 0;
    uint64_t Backslash = 0;
    uint64_t Structure = 0; // { } [ ] ,
    uint64_t Space = 0;     // JSON white space
};

TBlockMasks BlockMasks(const char* bytes) {
    TBlockMasks m;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
        const auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
        const auto bits = [&](__m128i hits) { return uint64_t(uint32_t(_mm_movemask_epi8(hits))) << (16 * k); };
        m.Quote |= bits(is('"'));
        m.Backslash |= bits(is('\\'));
        m.Structure |= bits(_mm_or_si128(_mm_or_si128(_mm_or_si128(is('{'), is('}')), _mm_or_si128(is('['), is(']'))),
                                         is(',')));
        m.Space |= bits(_mm_or_si128(_mm_or_si128(is(' '), is('\n')), _mm_or_si128(is('\r'), is('\t'))));
    }
    return m;
}

// Bit k: whether an odd number of the bits up to k (k included) are set.
uint64_t PrefixXor(uint64_t x) {
    for (int shift = 1; shift < 64; shift *= 2)
        x ^= x << shift;
    return x;
}

} // namespace

qsizetype TRemoteListStream::ScanBlock(QByteArrayView text, qsizetype i) {
    const char* const data = text.data();
    const TBlockMasks m = BlockMasks(data + i);
    if (m.Backslash != 0)
        return NoBlock;
    // Inside a string: an odd number of quotes before (an opening quote counts as inside, a
    // closing one as outside); only brackets and commas outside strings are structure.
    const uint64_t inside = PrefixXor(m.Quote) ^ (FInString ? ~uint64_t(0) : 0);
    uint64_t structure = m.Structure & ~inside;
    // Any byte that is not white space counts as a member's text (inside a string or deeper
    // down, the member has text already).
    const uint64_t nonSpace = ~m.Space;
    int from = 0;
    while (structure != 0) {
        const int p = __builtin_ctzll(structure);
        structure &= structure - 1;
        if ((nonSpace & ((uint64_t(1) << p) - 1) & ~((uint64_t(1) << from) - 1)) != 0)
            FMemberText = true;
        from = p + 1;
        const qsizetype at = i + p;
        const char c = data[at];
        if (c == '{' || c == '[') {
            ++FDepth;
            FMemberText = true;
        } else if (c == '}' || c == ']') {
            if (--FDepth == 0) {
                FInString = false;
                return CloseObject(c, at);
            }
            FMemberText = true;
        } else if (FDepth == 1 && !TopLevelComma(text, at)) {
            FInString = false;
            return at;
        }
    }
    if (from < 64 && (nonSpace >> from) != 0)
        FMemberText = true;
    FInString = (inside >> 63) != 0;
    return BlockDone;
}
#endif

qsizetype TRemoteListStream::CloseObject(char c, qsizetype at) {
    // The object ends here; a comma with nothing after it is no member.
    if (c != '}' || (FAnyComma && !FMemberText)) {
        FState = TState::Stopped;
        return at;
    }
    FClose = at;
    FState = TState::End;
    return at + 1;
}

bool TRemoteListStream::TopLevelComma(QByteArrayView text, qsizetype at) {
    if (!FMemberText) {
        FState = TState::Stopped;
        return false;
    }
    FAnyComma = true;
    FMemberText = false;
    if (size_t(at - FSegmentStart) >= FSegmentBytes) {
        QueueSegment(text, FSegmentStart, at);
        if (FState == TState::Stopped)
            return false;
        FSegmentStart = at + 1;
    }
    return true;
}

void TRemoteListStream::QueueSegment(QByteArrayView text, qsizetype begin, qsizetype end) {
    // The members as an object of their own, followed by the parser's padding: a copy, as the
    // output's buffer moves when it grows.
    std::string object;
    object.reserve(size_t(end - begin) + 2 + size_t(TJsonDocument::Padding));
    object += '{';
    object.append(text.data() + begin, size_t(end - begin));
    object += '}';
    {
        std::lock_guard g(FLock);
        FQueue.push_back(std::move(object));
    }
    FChanged.notify_all();
    if (FReader.joinable())
        return;
    try {
        FReader = std::thread([this] { ReadSegments(); });
    } catch (const std::system_error&) {
        // No thread to read on: the whole output is read after the run, as without the stream.
        FState = TState::Stopped;
    }
}

void TRemoteListStream::ReadSegments() {
    std::unique_lock g(FLock);
    for (;;) {
        FChanged.wait(g, [this] { return !FQueue.empty() || FNoMore; });
        if (FQueue.empty())
            break;
        std::string object = std::move(FQueue.front());
        FQueue.pop_front();
        if (FFailed)
            continue;
        g.unlock();
        TProducts products;
        const bool read = ReadSegment(object, products);
        g.lock();
        if (read) {
            ++FSegments;
            FRead.push_back(std::move(products));
        } else {
            FFailed = true;
        }
        FChanged.notify_all();
    }
    FReaderDone = true;
    FChanged.notify_all();
}

bool TRemoteListStream::ReadSegment(std::string& object, TProducts& products) {
    const size_t size = object.size();
    object.resize(size + size_t(TJsonDocument::Padding), ' ');
    const std::unique_ptr<TJsonDocument> document = TJsonDocument::ParsePadded(object.data(), size);
    if (!document || !document->Root().IsObject())
        return false;
    // Most products of a list name the same server: one shared string per run of a name.
    UJsonReader::TRepeatedText server;
    try {
        // The segment's products are made before any is read: their objects lie together, apart
        // from the texts read into them (which the product rows go on to share), and go back as
        // whole pages when the list is freed.
        size_t count = 0;
        document->Root().ForEachMember([&](std::string_view, const UJsonReader::TJsonValue&) { ++count; });
        products.reserve(count);
        for (size_t k = 0; k < count; ++k)
            products.push_back(std::make_unique<UProductInfo::TProductInfo>());
        size_t next = 0;
        document->Root().ForEachMember([&](std::string_view key, const UJsonReader::TJsonValue& value) {
            UQrxParsers::ReadRemoteProduct(key, value, *products[next++], server);
        });
    } catch (...) {
        // A reading of the whole output gives this failure, with the products before it.
        return false;
    }
    return true;
}

} // namespace UQrxRemoteListStream
