#pragma once

#include "core/Kavrin.Exceptions.h"

#include <QString>
#include <QStringView>

#include <vector>

// File-name wildcard masks: "*" any run of characters (also empty, crossing "/" and "."),
// "?" exactly one character, "[...]" one character of a set of single characters and ranges
// such as a-z, "[!...]" one character not in the set; the letters a to z match without regard
// to case; every other character matches itself.
namespace Kavrin::Masks {

using Kavrin::Exceptions::Exception;
KAVRIN_DECLARE_EXCEPTION(EMaskException, Exception)

class TMask {
public:
    // Raises EMaskException for a "[" without its "]", an empty set ("[]", "[!]") and a set
    // that starts with "-".
    explicit TMask(const QString& pattern);

    const QString& Pattern() const { return FPattern; }
    // Whether the whole of text matches.
    bool Matches(QStringView text) const;

    // True when the text holds "*", "?" or "[", the characters that make a mask differ from
    // a plain comparison.
    static bool HasWildcards(QStringView text) noexcept;

private:
    struct TRange {
        char16_t Low;
        char16_t High;
    };
    enum class TKind : uint8_t { Literal, AnyChar, AnyRun, Set };
    struct TToken {
        explicit TToken(TKind kind, char16_t c = 0)
            : Kind(kind)
            , Char(c) {}
        TKind Kind;
        char16_t Char = 0;
        bool Negated = false;
        std::vector<TRange> Ranges;
    };

    bool MatchesToken(const TToken& token, char16_t c) const;

    QString FPattern;
    std::vector<TToken> FTokens;
    // With a star in the pattern, the tokens after the last one must match the text's end:
    // checking them first rejects most texts at once. SIZE_MAX without a star.
    size_t FTailStart = SIZE_MAX;
};

} // namespace Kavrin::Masks
