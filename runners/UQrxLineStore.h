#pragma once

#include "core/Kavrin.Memory.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringEncoder>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <vector>

namespace UQrxLineStore {

// The output lines of a run, kept compactly: the UTF-8 text of every line followed by one LF,
// back to back, and where each line starts. A tool printing a hundred megabytes costs about that
// much here (a list of strings would take three times as much), and the stored text is already
// the lines joined by line breaks, ready for the JSON parser without being rebuilt.
class TLineStore {
public:
    qsizetype Count() const { return qsizetype(FStarts.Size()); }
    bool IsEmpty() const { return FStarts.IsEmpty(); }

    QString Line(qsizetype index) const {
        const QByteArrayView text = LineUtf8(index);
        return QString::fromUtf8(text.data(), text.size());
    }
    QByteArrayView LineUtf8(qsizetype index) const {
        const qsizetype start = FStarts[size_t(index)];
        const qsizetype end = (index + 1 < Count() ? FStarts[size_t(index) + 1] : TextSize()) - 1;
        return QByteArrayView(FText.Data() + start, end - start);
    }
    // Every line followed by LF, back to back.
    QByteArrayView Text() const { return QByteArrayView(FText.Data(), TextSize()); }
    // The line that holds the byte at Offset of Text.
    qsizetype LineAt(qsizetype offset) const {
        return qsizetype(std::upper_bound(FStarts.begin(), FStarts.end(), offset) - FStarts.begin()) - 1;
    }
    QStringList ToStringList() const;
    // Every line followed by Separator.
    QString Joined(QStringView separator) const;

    // A new last line.
    void AppendLine(QStringView text);
    // More text for the last line (a new line when there is none).
    void AppendToLast(QStringView text);
    // Text that arrives in chunks, split into lines at CR, LF or CR LF (TLineSplitter's rules):
    // LastOpen says the last line has no line break yet and grows, PendingCR that the text so far
    // ends with CR, so an LF that comes next belongs to it. Both are updated.
    void AppendChunk(QStringView chunk, bool& lastOpen, bool& pendingCR);
    void Clear();
    // Keeps the lines whose flag is true, in order.
    void Retain(const std::vector<bool>& keep);
    void Assign(const QStringList& lines);

    // All lines, each followed by LF, as UTF-8, with at least Padding writable bytes after the
    // end (some parsers read a little past the text).
    QByteArrayView Utf8Text(qsizetype padding = 0);

private:
    // Text and one LF after it.
    void AppendText(QStringView text);
    qsizetype TextSize() const { return qsizetype(FText.Size()); }

    // Both reach megabytes for a list: they grow without being copied each time they double.
    Kavrin::Memory::TGrowArray<char> FText;
    Kavrin::Memory::TGrowArray<qsizetype> FStarts;
};

} // namespace UQrxLineStore
