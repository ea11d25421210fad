/*
 * Parses a wildcard pattern once into a list of tokens, then tests whole texts against that list.
 * The constructor rejects malformed sets, folds literals to lower case and notes where the tokens
 * after the last star begin. Matches first compares that tail with the end of the text and then
 * scans from the front, asking MatchesToken about single characters in both steps. Matching
 * changes no member, so one mask can serve many texts.
 */
#include "environment/Kavrin.Masks.h"

namespace Kavrin::Masks {

namespace {

char16_t AsciiLower(char16_t c) noexcept {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

char16_t AsciiUpper(char16_t c) noexcept {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

[[noreturn]] void RaiseInvalid(const QString& pattern, const QString& reason) {
    throw EMaskException(QStringLiteral("Invalid mask \"%1\": %2").arg(pattern, reason));
}

} // namespace

TMask::TMask(const QString& pattern)
    : FPattern(pattern) {
    const QStringView p(FPattern);
    const qsizetype n = p.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = p[i].unicode();
        if (c == u'*') {
            // Runs of stars match the same as one.
            if (FTokens.empty() || FTokens.back().Kind != TKind::AnyRun)
                FTokens.emplace_back(TKind::AnyRun);
            ++i;
        } else if (c == u'?') {
            FTokens.emplace_back(TKind::AnyChar);
            ++i;
        } else if (c == u'[') {
            const qsizetype open = i;
            ++i;
            TToken token(TKind::Set);
            if (i < n && p[i] == u'!') {
                token.Negated = true;
                ++i;
            }
            if (i < n && p[i] == u'-')
                RaiseInvalid(pattern, QStringLiteral("a set starts with \"-\" at position %1").arg(i + 1));
            bool closed = false;
            while (i < n) {
                const char16_t s = p[i].unicode();
                // Tested before anything else, so a "]" right after "[" closes the set; a "]" can
                // be matched only through a range that spans it.
                if (s == u']') {
                    closed = true;
                    ++i;
                    break;
                }
                // "x-y" is a range; a "-" right before "]" is the character itself.
                if (i + 2 < n && p[i + 1] == u'-' && p[i + 2] != u']') {
                    // "[a-c-e]" gives a-c here; the next "-" is not followed by another "-", so it
                    // is stored as itself, and then e.
                    token.Ranges.push_back({s, p[i + 2].unicode()});
                    i += 3;
                } else {
                    token.Ranges.push_back({s, s});
                    ++i;
                }
            }
            if (!closed)
                RaiseInvalid(pattern, QStringLiteral("\"[\" at position %1 has no \"]\"").arg(open + 1));
            if (token.Ranges.empty())
                RaiseInvalid(pattern, QStringLiteral("empty set at position %1").arg(open + 1));
            FTokens.push_back(std::move(token));
        } else {
            // Literals are kept folded so that a comparison folds the text's character only.
            FTokens.emplace_back(TKind::Literal, AsciiLower(c));
            ++i;
        }
    }
    // Testing t before the decrement lets the unsigned index stop after 0. For "*.txt" the star is
    // token 0 and FTailStart becomes 1; for "a*" it equals the token count, an empty tail.
    for (size_t t = FTokens.size(); t-- > 0;) {
        if (FTokens[t].Kind == TKind::AnyRun) {
            FTailStart = t + 1;
            break;
        }
    }
}

bool TMask::HasWildcards(QStringView text) noexcept {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'*' || u == u'?' || u == u'[')
            return true;
    }
    return false;
}

bool TMask::MatchesToken(const TToken& token, char16_t c) const {
    switch (token.Kind) {
    case TKind::Literal:
        return token.Char == AsciiLower(c);
    case TKind::AnyChar:
        return true;
    case TKind::Set: {
        // Range ends keep the case they were written in, so both cases of the character are tried:
        // "[A-Z]" accepts q through Q.
        const char16_t lower = AsciiLower(c);
        const char16_t upper = AsciiUpper(c);
        bool inSet = false;
        for (const TRange& r : token.Ranges) {
            if ((c >= r.Low && c <= r.High) || (lower >= r.Low && lower <= r.High) ||
                (upper >= r.Low && upper <= r.High)) {
                inSet = true;
                break;
            }
        }
        return inSet != token.Negated;
    }
    case TKind::AnyRun:
        break;
    }
    return false;
}

bool TMask::Matches(QStringView text) const {
    // Greedy scan with backtracking to the last star only: a later star can absorb anything
    // an earlier one would, so earlier stars never need to be revisited.
    const size_t tokenCount = FTokens.size();
    const qsizetype n = text.size();
    if (FTailStart != SIZE_MAX) {
        // No star follows FTailStart and every other token takes exactly one character, so the
        // token count is also the tail's length in the text. For "*.txt" and "ab.txt" that is 4 of
        // 6 characters, compared from index 2. A longer tail than text must leave first, or the
        // index would be negative.
        const qsizetype tail = static_cast<qsizetype>(tokenCount - FTailStart);
        if (tail > n)
            return false;
        for (qsizetype k = 0; k < tail; ++k)
            if (!MatchesToken(FTokens[FTailStart + static_cast<size_t>(k)], text[n - tail + k].unicode()))
                return false;
    }
    size_t t = 0;
    qsizetype s = 0;
    size_t starToken = SIZE_MAX;
    qsizetype starText = 0;
    while (s < n) {
        if (t < tokenCount && FTokens[t].Kind == TKind::AnyRun) {
            // The star first takes nothing; starToken and starText record where to resume if the
            // tokens behind it fail.
            starToken = t++;
            starText = s;
        } else if (t < tokenCount && MatchesToken(FTokens[t], text[s].unicode())) {
            ++t;
            ++s;
        } else if (starToken != SIZE_MAX) {
            // The star takes one more character and the tokens behind it start over. With "a*bc"
            // on "abxbc", c fails at x (index 2), the scan resumes there, skips to the b at index
            // 3 and matches to the end.
            t = starToken + 1;
            s = ++starText;
            // The star's next token is a literal: no match can start before its next occurrence.
            if (t < tokenCount && FTokens[t].Kind == TKind::Literal) {
                const char16_t literal = FTokens[t].Char;
                while (s < n && AsciiLower(text[s].unicode()) != literal)
                    ++s;
                // Moved along with s, so that the next failure resumes behind the skipped
                // characters. If the literal was not found, s is n and the unmatched token makes
                // the result false.
                starText = s;
            }
        } else {
            return false;
        }
    }
    // The text is used up: remaining stars match an empty run, any other token left means no
    // match.
    while (t < tokenCount && FTokens[t].Kind == TKind::AnyRun)
        ++t;
    return t == tokenCount;
}

} // namespace Kavrin::Masks
