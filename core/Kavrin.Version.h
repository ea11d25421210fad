#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <compare>
#include <cstdint>

namespace Kavrin::Version {

// major, minor, release, build
using TVersionNumbers = std::array<int32_t, 4>;

// A four-part signed version number. A default or cleared value is the null version.
struct TVersion {
    TVersionNumbers FNumbers{};

    TVersion() = default;
    // Implicit conversions to and from text, as the runners and windows use them.
    TVersion(const QString& text) { FromString(text); } // NOLINT(google-explicit-constructor)
    operator QString() const { return ToString(); }     // NOLINT(google-explicit-constructor)

    static TVersion Make(int32_t major, int32_t minor, int32_t release, int32_t build);

    // Sets all four parts from the text, or raises EConvertError and keeps the old value.
    void FromString(QStringView text);
    // Like FromString without raising; false (value unchanged) for a text that is not a version.
    bool TryFromString(QStringView text) noexcept;

    QString ToString() const;
    QString Normalized() const;
    bool IsNull() const noexcept { return FNumbers == TVersionNumbers{}; }
    void Clear() noexcept { FNumbers = {}; }

    // Part accessors; an index outside 0..3 raises EArgumentOutOfRangeException.
    int32_t GetNumber(int index) const;
    void SetNumber(int index, int32_t value);

    friend bool operator==(const TVersion& l, const TVersion& r) noexcept { return l.FNumbers == r.FNumbers; }
    // Part by part from major to build, signed.
    friend std::strong_ordering operator<=>(const TVersion& l, const TVersion& r) noexcept {
        return l.FNumbers <=> r.FNumbers;
    }
};

// The standard integer conversion: blanks in front, optional sign, decimal digits or a
// hexadecimal number after "$", "x", "X", "0x" or "0X", nothing after the digits, 32-bit range.
bool TryStrToInt32(QStringView text, int32_t& value) noexcept;

} // namespace Kavrin::Version
