#pragma once

#include <QString>
#include <QStringView>

// Small text helpers with the exact rules the system relies on: "blank" means
// any character up to and including the space; letter-case folding is ASCII only
// unless a function says it uses the locale.
namespace Kavrin::StrUtils {

// Removes every leading and trailing character <= U+0020.
QStringView TrimBlanks(QStringView s) noexcept;
QString Trim(const QString& s);

inline bool IsBlank(QStringView s) noexcept {
    return TrimBlanks(s).isEmpty();
}

inline char16_t AsciiLower(char16_t c) noexcept {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// Ordinal comparison with ASCII letters folded to one case: <0, 0, >0.
int CompareTextAscii(QStringView a, QStringView b) noexcept;
inline bool SameTextAscii(QStringView a, QStringView b) noexcept {
    return a.size() == b.size() && CompareTextAscii(a, b) == 0;
}

// Lower-casing with the user's locale, as the product search and reserved names need.
QString LocaleLower(const QString& s);

} // namespace Kavrin::StrUtils
