#include "runners/UQrxLineStore.h"

#include <algorithm>
#include <cstring>

namespace UQrxLineStore {

QStringList TLineStore::ToStringList() const {
    QStringList lines;
    lines.reserve(Count());
    for (qsizetype i = 0; i < Count(); ++i)
        lines.append(Line(i));
    return lines;
}

QString TLineStore::Joined(QStringView separator) const {
    QString text;
    text.reserve(FText.size() + Count() * (separator.size() - 1));
    for (qsizetype i = 0; i < Count(); ++i) {
        text += Line(i);
        text += separator;
    }
    return text;
}

void TLineStore::AppendText(QStringView text) {
    const qsizetype old = FText.size();
    // UTF-8 needs at most three bytes per UTF-16 unit, one more for the line break. The room is
    // made once per piece and grows geometrically.
    const qsizetype most = old + text.size() * 3 + 1;
    if (FText.capacity() < most)
        FText.reserve(std::max(most, FText.capacity() * 2));
    FText.resize(most);
    // Stateless: each piece stands alone, so nothing carries over a line break.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    char* out = encoder.appendToBuffer(FText.data() + old, text);
    *out++ = '\n';
    FText.resize(out - FText.constData());
}

void TLineStore::AppendLine(QStringView text) {
    FStarts.push_back(FText.size());
    AppendText(text);
}

void TLineStore::AppendToLast(QStringView text) {
    if (FStarts.isEmpty()) {
        AppendLine(text);
        return;
    }
    FText.chop(1);
    AppendText(text);
}

void TLineStore::AppendChunk(QStringView chunk, bool& lastOpen, bool& pendingCR) {
    if (chunk.isEmpty())
        return;
    // The chunk is encoded once, then its line breaks are found in the bytes (CR and LF never
    // occur inside a multi-byte character) and turned into single LFs in place.
    if (lastOpen)
        FText.chop(1);
    const qsizetype from = FText.size();
    AppendText(chunk);
    FText.chop(1);
    char* base = FText.data();
    const qsizetype end = FText.size();
    qsizetype read = from;
    qsizetype write = from;
    if (pendingCR) {
        pendingCR = false;
        if (base[read] == '\n')
            ++read;
    }
    // Without a CR, the breaks are the LFs and nothing moves.
    const bool hasCR = std::memchr(base + read, '\r', size_t(end - read)) != nullptr;
    while (read < end) {
        if (!lastOpen) {
            FStarts.push_back(write);
            lastOpen = true;
        }
        qsizetype stop = end;
        if (hasCR) {
            stop = read;
            while (stop < end && base[stop] != '\r' && base[stop] != '\n')
                ++stop;
        } else if (const void* lf = std::memchr(base + read, '\n', size_t(end - read))) {
            stop = static_cast<const char*>(lf) - base;
        }
        if (write != read)
            std::memmove(base + write, base + read, size_t(stop - read));
        write += stop - read;
        read = stop;
        if (read == end)
            break;
        const char lineBreak = base[read];
        base[write++] = '\n';
        lastOpen = false;
        if (lineBreak == '\r') {
            if (read + 1 == end)
                pendingCR = true;
            else if (base[read + 1] == '\n')
                ++read;
        }
        ++read;
    }
    // Every stored line ends with LF, the open one too.
    if (lastOpen)
        base[write++] = '\n';
    FText.resize(write);
}

void TLineStore::Clear() {
    FText.clear();
    FStarts.clear();
}

void TLineStore::Retain(const std::vector<bool>& keep) {
    qsizetype write = 0;
    size_t kept = 0;
    const size_t count = size_t(FStarts.size());
    for (size_t i = 0; i < count; ++i) {
        const qsizetype start = FStarts[qsizetype(i)];
        const qsizetype end = i + 1 < count ? FStarts[qsizetype(i) + 1] : FText.size();
        if (i >= keep.size() || !keep[i])
            continue;
        if (write != start)
            std::memmove(FText.data() + write, FText.constData() + start, size_t(end - start));
        FStarts[qsizetype(kept++)] = write;
        write += end - start;
    }
    FStarts.resize(qsizetype(kept));
    FText.resize(write);
}

void TLineStore::Assign(const QStringList& lines) {
    Clear();
    for (const QString& line : lines)
        AppendLine(line);
}

QByteArrayView TLineStore::Utf8Text(qsizetype padding) {
    const qsizetype size = FText.size();
    if (FText.capacity() - size < padding)
        FText.reserve(size + padding);
    return QByteArrayView(FText.constData(), size);
}

} // namespace UQrxLineStore
