/*
 * Reads and writes four-part version numbers. Text is split at its dots and each piece goes
 * through the strict integer conversion into a local array, which replaces the stored parts only
 * when the whole text is good. Parts left out are 0 and empty text gives the null version, so the
 * shortened form from ToString reads back as the same value. The raising variant wraps the one
 * that returns false.
 */
#include "core/Kavrin.Version.h"

#include "core/Kavrin.Exceptions.h"

namespace Kavrin::Version {

using Kavrin::Exceptions::EArgumentOutOfRangeException;
using Kavrin::Exceptions::EConvertError;

namespace {

int HexDigit(char16_t c) noexcept {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

bool TryStrToInt32(QStringView text, int32_t& value) noexcept {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    // The base prefix comes after the sign, so "-$10" is -16, while "$-10" fails at the minus.
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Without a digit after the blanks, sign or prefix, as in "", "-" or "0x", there is no number.
    if (i == n)
        return false;
    // The magnitude may reach 2^31 for a negative value.
    const int64_t limit = negative ? int64_t(1) << 31 : (int64_t(1) << 31) - 1;
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        const int digit = base == 16 ? HexDigit(text[i].unicode())
                                     : (text[i] >= u'0' && text[i] <= u'9' ? text[i].unicode() - u'0' : -1);
        if (digit < 0)
            return false;
        magnitude = magnitude * base + digit;
        // Checked after each digit, so the 64-bit magnitude cannot overflow however long the text
        // is. 2147483648 fails here but passes with a minus in front.
        if (magnitude > limit)
            return false;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

TVersion TVersion::Make(int32_t major, int32_t minor, int32_t release, int32_t build) {
    TVersion v;
    v.FNumbers = {major, minor, release, build};
    return v;
}

bool TVersion::TryFromString(QStringView text) noexcept {
    TVersionNumbers numbers{};
    if (!text.isEmpty()) {
        qsizetype start = 0;
        for (int part = 0;; ++part) {
            qsizetype dot = text.indexOf(u'.', start);
            const qsizetype end = dot < 0 ? text.size() : dot;
            // The part check comes first: it keeps a fifth piece from being written past the
            // array. An empty piece, as in "1..2" or "1.", fails the conversion.
            if (part > 3 || !TryStrToInt32(text.mid(start, end - start), numbers[part]))
                return false;
            if (dot < 0)
                break;
            start = dot + 1;
        }
    }
    FNumbers = numbers;
    return true;
}

void TVersion::FromString(QStringView text) {
    if (!TryFromString(text))
        throw EConvertError(QStringLiteral("'%1' is not a valid version number").arg(text));
}

QString TVersion::ToString() const {
    if (IsNull())
        return QString();
    QString s = QString::number(FNumbers[0]) + u'.' + QString::number(FNumbers[1]);
    if (FNumbers[3] != 0)
        s += u'.' + QString::number(FNumbers[2]) + u'.' + QString::number(FNumbers[3]);
    else if (FNumbers[2] != 0)
        s += u'.' + QString::number(FNumbers[2]);
    return s;
}

QString TVersion::Normalized() const {
    return QString::number(FNumbers[0]) + u'.' + QString::number(FNumbers[1]) + u'.' +
           QString::number(FNumbers[2]) + u'.' + QString::number(FNumbers[3]);
}

int32_t TVersion::GetNumber(int index) const {
    if (index < 0 || index > 3)
        throw EArgumentOutOfRangeException(QStringLiteral("Index out of range"));
    return FNumbers[static_cast<size_t>(index)];
}

void TVersion::SetNumber(int index, int32_t value) {
    if (index < 0 || index > 3)
        throw EArgumentOutOfRangeException(QStringLiteral("Index out of range"));
    FNumbers[static_cast<size_t>(index)] = value;
}

} // namespace Kavrin::Version
