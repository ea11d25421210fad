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
    text.reserve(TextSize() + Count() * (separator.size() - 1));
    for (qsizetype i = 0; i < Count(); ++i) {
        text += Line(i);
        text += separator;
    }
    return text;
}

void TLineStore::AppendText(QStringView text) {
    const size_t old = FText.Size();
    // UTF-8 needs at most three bytes per UTF-16 unit, one more for the line break.
    FText.Reserve(old + size_t(text.size()) * 3 + 1);
    // Stateless: each piece stands alone, so nothing carries over a line break.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    char* out = encoder.appendToBuffer(FText.Data() + old, text);
    *out++ = '\n';
    FText.Resize(size_t(out - FText.Data()));
}

void TLineStore::AppendLine(QStringView text) {
    FStarts.Append(TextSize());
    AppendText(text);
}

void TLineStore::AppendToLast(QStringView text) {
    if (FStarts.IsEmpty()) {
        AppendLine(text);
        return;
    }
    FText.Chop(1);
    AppendText(text);
}

void TLineStore::AppendChunk(QStringView chunk, bool& lastOpen, bool& pendingCR) {
    if (chunk.isEmpty())
        return;
    // The chunk is encoded once, then its line breaks are found in the bytes (CR and LF never
    // occur inside a multi-byte character) and turned into single LFs in place.
    if (lastOpen)
        FText.Chop(1);
    const qsizetype from = TextSize();
    AppendText(chunk);
    FText.Chop(1);
    char* base = FText.Data();
    const qsizetype end = TextSize();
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
            FStarts.Append(write);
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
    FText.Resize(size_t(write));
}

void TLineStore::Clear() {
    FText.Clear();
    FStarts.Clear();
}

void TLineStore::Retain(const std::vector<bool>& keep) {
    qsizetype write = 0;
    size_t kept = 0;
    const size_t count = FStarts.Size();
    for (size_t i = 0; i < count; ++i) {
        const qsizetype start = FStarts[i];
        const qsizetype end = i + 1 < count ? FStarts[i + 1] : TextSize();
        if (i >= keep.size() || !keep[i])
            continue;
        if (write != start)
            std::memmove(FText.Data() + write, FText.Data() + start, size_t(end - start));
        FStarts[kept++] = write;
        write += end - start;
    }
    FStarts.Resize(kept);
    FText.Resize(size_t(write));
}

void TLineStore::Assign(const QStringList& lines) {
    Clear();
    for (const QString& line : lines)
        AppendLine(line);
}

QByteArrayView TLineStore::Utf8Text(qsizetype padding) {
    const size_t size = FText.Size();
    FText.Reserve(size + size_t(padding));
    return QByteArrayView(FText.Data(), qsizetype(size));
}

} // namespace UQrxLineStore
