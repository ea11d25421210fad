#pragma once

#include "core/Kavrin.Exceptions.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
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

namespace Detail {

enum class TKind : uint8_t { Null, False, True, Number, String, Object, Array };

// One value of a document. Number and String: Offset and Size of the text in the document's
// text buffer; Object: its members, Offset and Size in the member table; the others use neither.
struct TNode {
    TKind Kind = TKind::Null;
    uint32_t Offset = 0;
    uint32_t Size = 0;
};

struct TMember {
    uint32_t KeyOffset = 0;
    uint32_t KeySize = 0;
    uint32_t Node = 0;
};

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
    TJsonValue(const TJsonDocument* document, uint32_t node)
        : FDocument(document)
        , FNode(node) {}
    Detail::TKind Kind() const;
    // The text of a string or number value.
    std::string_view Raw() const;

    const TJsonDocument* FDocument = nullptr;
    uint32_t FNode = 0;
};

// An owned, parsed document.
class TJsonDocument {
public:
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
    class TTapeBuilder;
    TJsonDocument() = default;

    std::string_view Text(uint32_t offset, uint32_t size) const {
        return std::string_view(FText.data() + offset, size);
    }

    // Unescaped strings and keys, and numbers as written, one after another.
    std::string FText;
    std::vector<Detail::TNode> FNodes;
    // The members of each object lie together, in document order.
    std::vector<Detail::TMember> FMembers;
    TJsonValue FRoot;
};

inline Detail::TKind TJsonValue::Kind() const {
    return FDocument ? FDocument->FNodes[FNode].Kind : Detail::TKind::Null;
}

inline std::string_view TJsonValue::Raw() const {
    const Detail::TNode& node = FDocument->FNodes[FNode];
    return FDocument->Text(node.Offset, node.Size);
}

template <class F> void TJsonValue::ForEachMember(F&& f) const {
    if (!IsObject())
        return;
    const Detail::TNode& node = FDocument->FNodes[FNode];
    for (uint32_t i = node.Offset, end = node.Offset + node.Size; i < end; ++i) {
        const Detail::TMember& member = FDocument->FMembers[i];
        f(FDocument->Text(member.KeyOffset, member.KeySize), TJsonValue(FDocument, member.Node));
    }
}

inline QString KeyText(std::string_view key) {
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}

} // namespace UJsonReader
