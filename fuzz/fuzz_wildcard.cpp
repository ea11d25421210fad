// The wildcard matcher against a small reference matcher written straight from the rules:
// both agree on validity and on every match.
#include "FuzzInput.h"
#include "environment/Kavrin.Masks.h"

#include <optional>

using Kavrin::Masks::EMaskException;
using Kavrin::Masks::TMask;

namespace {

// Folds ASCII only; other letters keep their case.
char16_t Fold(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// Reads the set that starts after "[" at p; nullopt for an invalid set.
struct Set {
    bool negated = false;
    std::vector<std::pair<char16_t, char16_t>> ranges;
    qsizetype end = 0; // index after "]"
};

std::optional<Set> ReadSet(QStringView pattern, qsizetype p) {
    Set set;
    if (p < pattern.size() && pattern[p] == u'!') {
        set.negated = true;
        ++p;
    }
    // A "-" directly after "[" or "[!" makes the set invalid; further on it can be a plain
    // character.
    if (p < pattern.size() && pattern[p] == u'-')
        return std::nullopt;
    bool any = false;
    while (p < pattern.size() && pattern[p] != u']') {
        char16_t low = pattern[p].unicode();
        char16_t high = low;
        // A range needs an end other than "]": "[a-c]" gives one range, while "[a-]" gives the two
        // single characters a and "-". A reversed range such as "[c-a]" is accepted but contains
        // nothing.
        if (p + 2 < pattern.size() && pattern[p + 1] == u'-' && pattern[p + 2] != u']') {
            high = pattern[p + 2].unicode();
            p += 3;
        } else {
            ++p;
        }
        set.ranges.emplace_back(low, high);
        any = true;
    }
    // Rejects a set that is never closed as well as an empty one, "[]" or "[!]".
    if (p >= pattern.size() || !any)
        return std::nullopt;
    set.end = p + 1;
    return set;
}

bool Valid(QStringView pattern) {
    for (qsizetype p = 0; p < pattern.size(); ++p)
        if (pattern[p] == u'[') {
            auto set = ReadSet(pattern, p + 1);
            if (!set)
                return false;
            // One short of the end, because the loop's own ++p takes the last step. A "]" outside
            // a set is an ordinary character.
            p = set->end - 1;
        }
    return true;
}

bool InRanges(const Set& set, char16_t c) {
    for (auto [low, high] : set.ranges)
        if (c >= low && c <= high)
            return true;
    return false;
}

// A letter a to z is in the set when it is there in either case.
bool InSet(const Set& set, char16_t c) {
    const char16_t upper = (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    // Negation is applied after the case folding, so "[!a]" refuses both "a" and "A".
    const bool in = InRanges(set, c) || InRanges(set, Fold(c)) || InRanges(set, upper);
    return in != set.negated;
}

// Requires a pattern that Valid accepts, since the set is dereferenced below without a check. A
// "*" tries every split of the text, including taking nothing, which makes the cost grow steeply
// with each star.
bool Match(QStringView pattern, QStringView text) {
    if (pattern.isEmpty())
        return text.isEmpty();
    const char16_t c = pattern[0].unicode();
    if (c == u'*')
        for (qsizetype i = 0; i <= text.size(); ++i)
            if (Match(pattern.mid(1), text.mid(i)))
                return true;
    if (c == u'*')
        return false;
    if (text.isEmpty())
        return false;
    if (c == u'?')
        return Match(pattern.mid(1), text.mid(1));
    if (c == u'[') {
        auto set = ReadSet(pattern, 1);
        return InSet(*set, text[0].unicode()) && Match(pattern.mid(set->end), text.mid(1));
    }
    // Case is ignored only when both characters are ASCII; otherwise they must be identical.
    const bool same =
        (c < 128 && text[0].unicode() < 128) ? Fold(c) == Fold(text[0].unicode()) : c == text[0];
    return same && Match(pattern.mid(1), text.mid(1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64) // keeps the exponential reference matcher quick
        return 0;
    const QString input = FuzzText(data, size);
    // The first 0 character separates pattern from text; later ones belong to the text. Without
    // one, the whole input is the pattern and the text is empty.
    const qsizetype cut = input.indexOf(QChar(0));
    const QString pattern = cut < 0 ? input : input.left(cut);
    const QString text = cut < 0 ? QString() : input.mid(cut + 1);
    if (pattern.count(u'*') > 3)
        return 0;
    std::optional<TMask> mask;
    try {
        mask.emplace(pattern);
    } catch (const EMaskException&) {
    }
    FUZZ_CHECK(mask.has_value() == Valid(pattern));
    // Match runs only here, where the check above has shown the pattern to be valid.
    if (mask)
        FUZZ_CHECK(mask->Matches(text) == Match(pattern, text));
    return 0;
}
