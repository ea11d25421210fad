#pragma once

#include "core/Kavrin.Exceptions.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A thin reader over a parsed JSON document: exactly one JSON value with nothing but white space
// around it, object members in document order (duplicates included, a key lookup takes the first
// occurrence), and the four ways the runners read a member. A number keeps the text it was written
// with, so "1.10" stays "1.10" and an integer of any size is read like any other.
namespace UJsonReader {

using Kavrin::Exceptions::Exception;
KAVRIN_DECLARE_EXCEPTION(EJsonException, Exception)
// A required member is missing: "Value 'name' not found".
KAVRIN_DECLARE_EXCEPTION(EJsonValueNotFound, EJsonException)
// An object or array where text or a flag is expected.
KAVRIN_DECLARE_EXCEPTION(EJsonConversionError, EJsonException)

class TJsonDocument;

// The last text one member gave, for values that repeat from object to object (the server's name
// on every product of a list): the same text again is the same shared string, not a new one.
struct TRepeatedText {
    std::string Raw;
    QString Text;
    bool Valid = false;
};

namespace Detail {

enum class TKind : uint8_t { Null, False, True, Number, String, Object, Array };

// A document is kept as a tape: one 64-bit word per value in document order, the kind in the top
// byte. An object or array word holds the index just after its closing word; a string word the
// offset of its text (a 32-bit length, the bytes, a 0 byte) in the string buffer; a number takes
// two words, the second holding the offset (high half) and size of its text as written.
constexpr uint64_t TapePayload = 0x00FFFFFFFFFFFFFFULL;

inline char TapeType(uint64_t word) {
    return char(word >> 56);
}

} // namespace Detail

// A view on one value of a document; valid while the document lives.
class TJsonValue {
public:
    TJsonValue() = default;

    bool IsObject() const { return Kind() == Detail::TKind::Object; }
    bool IsArray() const { return Kind() == Detail::TKind::Array; }
    bool IsString() const { return Kind() == Detail::TKind::String; }
    bool IsNumber() const { return Kind() == Detail::TKind::Number; }
    bool IsNull() const { return Kind() == Detail::TKind::Null; }
    // The literal true (not a text or number that reads as true).
    bool IsTrue() const { return Kind() == Detail::TKind::True; }

    // Calls f(key, value) for each member of an object in document order; nothing for other values.
    template <class F> void ForEachMember(F&& f) const;

    // The first member with exactly this key, if this is an object that has one.
    std::optional<TJsonValue> Member(std::string_view key) const;

    // The member must exist (EJsonValueNotFound); see Text for the value.
    QString RequiredText(std::string_view key) const;
    // Missing or null: empty. A string gives its text, a number the text it was written with, a
    // boolean "true" or "false"; an object or array raises EJsonConversionError.
    QString Text(std::string_view key) const;
    // As Text; a string member with the same text as Last's gives Last's string again.
    QString Text(std::string_view key, TRepeatedText& last) const;
    // Missing or null: false. A boolean gives itself; "true"/"false" texts (any case) convert, and
    // a number is true unless it is zero; anything else raises EJsonConversionError.
    bool Flag(std::string_view key) const;
    // The member only when it exists and is an object.
    std::optional<TJsonValue> Object(std::string_view key) const;

    // This value read as text or as a flag, by the same rules; key names it in errors.
    static QString AsText(const TJsonValue& value, std::string_view key);
    static bool AsFlag(const TJsonValue& value, std::string_view key);

private:
    friend class TJsonDocument;
    TJsonValue(const TJsonDocument* document, uint32_t index)
        : FDocument(document)
        , FIndex(index) {}
    Detail::TKind Kind() const;
    // The text of a string or number value.
    std::string_view Raw() const;

    const TJsonDocument* FDocument = nullptr;
    uint32_t FIndex = 0;
};

// An owned, parsed document.
class TJsonDocument {
public:
    ~TJsonDocument();
    // nullptr when the text is not exactly one JSON value surrounded by white space only.
    static std::unique_ptr<TJsonDocument> Parse(std::string_view utf8);
    static std::unique_ptr<TJsonDocument> Parse(const QString& text);
    // The same for text that is followed by at least Padding readable bytes, parsed in place.
    static constexpr qsizetype Padding = 64;
    static std::unique_ptr<TJsonDocument> ParsePadded(const char* utf8, size_t size);

    const TJsonValue& Root() const { return FRoot; }

private:
    friend class TJsonValue;
    class TBuilder;
    TJsonDocument() = default;

    static std::unique_ptr<TJsonDocument> ParseDom(const char* utf8, size_t size);
    static std::unique_ptr<TJsonDocument> ParseOnDemand(const char* utf8, size_t size);

    uint64_t Word(uint32_t index) const { return FTape[index]; }
    // The index just after the value at Index.
    uint32_t After(uint32_t index) const {
        const uint64_t word = FTape[index];
        switch (Detail::TapeType(word)) {
        case '{':
        case '[':
            return uint32_t(word);
        case 'l':
        case 'u':
        case 'd':
            return index + 2;
        default:
            return index + 1;
        }
    }
    std::string_view StringAt(uint64_t offset) const {
        uint32_t size = 0;
        std::memcpy(&size, FStrings + offset, sizeof size);
        return std::string_view(reinterpret_cast<const char*>(FStrings + offset + sizeof size), size);
    }
    std::string_view NumberAt(uint32_t index) const {
        const uint64_t word = FTape[index + 1];
        return std::string_view(FNumbers.data() + (word >> 32), uint32_t(word));
    }

    // Either the DOM parser's own buffers, taken over, or those the on-demand reader filled.
    std::unique_ptr<uint64_t[]> FTapeOwner;
    std::unique_ptr<uint8_t[]> FStringsOwner;
    std::vector<uint64_t> FOwnTape;
    std::string FOwnStrings;
    const uint64_t* FTape = nullptr;
    const uint8_t* FStrings = nullptr;
    // The numbers' text as written, one after another.
    std::string FNumbers;
    TJsonValue FRoot;
};

inline Detail::TKind TJsonValue::Kind() const {
    if (!FDocument)
        return Detail::TKind::Null;
    switch (Detail::TapeType(FDocument->Word(FIndex))) {
    case '{':
        return Detail::TKind::Object;
    case '[':
        return Detail::TKind::Array;
    case '"':
        return Detail::TKind::String;
    case 'l':
    case 'u':
    case 'd':
        return Detail::TKind::Number;
    case 't':
        return Detail::TKind::True;
    case 'f':
        return Detail::TKind::False;
    default:
        return Detail::TKind::Null;
    }
}

inline std::string_view TJsonValue::Raw() const {
    const uint64_t word = FDocument->Word(FIndex);
    return Detail::TapeType(word) == '"' ? FDocument->StringAt(word & Detail::TapePayload)
                                         : FDocument->NumberAt(FIndex);
}

template <class F> void TJsonValue::ForEachMember(F&& f) const {
    if (!IsObject())
        return;
    // Key and value alternate up to the closing word.
    const uint32_t end = FDocument->After(FIndex) - 1;
    for (uint32_t i = FIndex + 1; i < end; i = FDocument->After(i + 1))
        f(FDocument->StringAt(FDocument->Word(i) & Detail::TapePayload), TJsonValue(FDocument, i + 1));
}

inline QString KeyText(std::string_view key) {
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}

} // namespace UJsonReader
