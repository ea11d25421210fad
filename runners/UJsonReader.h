#pragma once

#include "Kavrin.Exceptions.h"

#include <QByteArray>
#include <QString>

#include <simdjson.h>

#include <memory>
#include <optional>
#include <string_view>

// A thin reader over a parsed JSON document: exactly one JSON value with nothing but white space
// around it, object members in document order (duplicates included, a key lookup takes the first
// occurrence), and the four ways the runners read a member.
namespace UJsonReader {

using Kavrin::Exceptions::Exception;
KAVRIN_DECLARE_EXCEPTION(EJsonException, Exception)
// A required member is missing: "Value 'name' not found".
KAVRIN_DECLARE_EXCEPTION(EJsonValueNotFound, EJsonException)
// An object or array where text or a flag is expected.
KAVRIN_DECLARE_EXCEPTION(EJsonConversionError, EJsonException)

// A view on one value of a document; valid while the document lives.
class TJsonValue {
public:
    TJsonValue() = default;
    explicit TJsonValue(simdjson::dom::element element)
        : FElement(element) {}

    bool IsObject() const { return FElement.is_object(); }
    bool IsArray() const { return FElement.is_array(); }
    bool IsString() const { return FElement.is_string(); }
    bool IsNull() const { return FElement.is_null(); }
    const simdjson::dom::element& Element() const { return FElement; }

    // Calls f(key, value) for each member of an object in document order; nothing for other values.
    template <class F> void ForEachMember(F&& f) const {
        simdjson::dom::object object;
        if (FElement.get(object) != simdjson::SUCCESS)
            return;
        for (const auto field : object)
            f(field.key, TJsonValue(field.value));
    }

    // The first member with exactly this key, if this is an object that has one.
    std::optional<TJsonValue> Member(std::string_view key) const;

    // The member must exist (EJsonValueNotFound); see Text for the value.
    QString RequiredText(std::string_view key) const;
    // Missing or null: empty. A string gives its text, a number its decimal text, a boolean
    // "true" or "false"; an object or array raises EJsonConversionError.
    QString Text(std::string_view key) const;
    // Missing or null: false. A boolean gives itself; "true"/"false" texts and numbers convert;
    // anything else raises EJsonConversionError.
    bool Flag(std::string_view key) const;
    // The member only when it exists and is an object.
    std::optional<TJsonValue> Object(std::string_view key) const;

    // This value read as text or as a flag, by the same rules; key names it in errors.
    static QString AsText(const TJsonValue& value, std::string_view key);
    static bool AsFlag(const TJsonValue& value, std::string_view key);

private:
    simdjson::dom::element FElement;
};

// An owned, parsed document.
class TJsonDocument {
public:
    // nullptr when the text is not exactly one JSON value surrounded by white space only.
    static std::unique_ptr<TJsonDocument> Parse(std::string_view utf8);
    static std::unique_ptr<TJsonDocument> Parse(const QString& text);
    // The same for text that is followed by at least Padding readable bytes, parsed in place.
    static constexpr qsizetype Padding = qsizetype(simdjson::SIMDJSON_PADDING);
    static std::unique_ptr<TJsonDocument> ParsePadded(const char* utf8, size_t size);

    const TJsonValue& Root() const { return FRoot; }

private:
    TJsonDocument() = default;
    simdjson::dom::parser FParser;
    TJsonValue FRoot;
};

inline QString KeyText(std::string_view key) {
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}

} // namespace UJsonReader
