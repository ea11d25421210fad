/*
 * Trims, compares and lower-cases UTF-16 text one code unit at a time, avoiding a new string where
 * the input already has the wanted form. The trimmed view does the scanning for the variant that
 * returns a string, and both the comparison and the ASCII path of the lower-casing fold through
 * AsciiLower. Only the lower-casing consults the system locale, which is read once on first use.
 */
#include "core/Kavrin.StrUtils.h"

#include <QLocale>

namespace Kavrin::StrUtils {

QStringView TrimBlanks(QStringView s) noexcept {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s[begin].unicode() <= 0x20)
        ++begin;
    // Stopping at begin matters for an all-blank text: the first loop has used it up, and the
    // result is an empty view.
    while (end > begin && s[end - 1].unicode() <= 0x20)
        --end;
    return s.mid(begin, end - begin);
}

QString Trim(const QString& s) {
    const QStringView t = TrimBlanks(s);
    if (t.size() == s.size())
        return s;
    return t.toString();
}

int CompareTextAscii(QStringView a, QStringView b) noexcept {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = AsciiLower(a[i].unicode());
        const char16_t cb = AsciiLower(b[i].unicode());
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // One text is a prefix of the other, so the shorter comes first: "ab" before "ABC".
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

QString LocaleLower(const QString& s) {
    static const QLocale locale = QLocale::system();
    // ASCII letters lower the same way in every locale but the Turkic ones (dotless i); the
    // locale's own rules cost far more, and a refresh lowers every id and name.
    static const bool asciiAsEverywhere =
        locale.language() != QLocale::Turkish && locale.language() != QLocale::Azerbaijani;
    if (asciiAsEverywhere) {
        bool capital = false;
        for (const QChar c : s) {
            const char16_t u = c.unicode();
            // One non-ASCII character hands the whole text to the locale, as the fold below would
            // leave it unchanged.
            if (u >= 0x80)
                return locale.toLower(s);
            capital = capital || (u >= u'A' && u <= u'Z');
        }
        if (!capital)
            return s;
        QString result = s;
        for (QChar& c : result)
            c = QChar(AsciiLower(c.unicode()));
        return result;
    }
    return locale.toLower(s);
}

} // namespace Kavrin::StrUtils
