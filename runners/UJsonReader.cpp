#include "UJsonReader.h"

#include <QLocale>
#include <QStringEncoder>

namespace UJsonReader {

namespace {

[[noreturn]] void ThrowConversion(const TJsonValue& value, std::string_view key, const char* target) {
    const char* kind = value.IsObject() ? "an object" : value.IsArray() ? "an array" : "this value";
    throw EJsonConversionError(QStringLiteral("Value '%1' is %2 and cannot be read as %3")
                                   .arg(KeyText(key), QLatin1String(kind), QLatin1String(target)));
}

} // namespace

std::optional<TJsonValue> TJsonValue::Member(std::string_view key) const {
    simdjson::dom::object object;
    if (FElement.get(object) != simdjson::SUCCESS)
        return std::nullopt;
    // Linear scan in document order: the first of duplicate keys wins.
    simdjson::dom::element element;
    if (object.at_key(key).get(element) != simdjson::SUCCESS)
        return std::nullopt;
    return TJsonValue(element);
}

QString TJsonValue::AsText(const TJsonValue& value, std::string_view key) {
    const simdjson::dom::element& e = value.FElement;
    switch (e.type()) {
    case simdjson::dom::element_type::STRING: {
        const std::string_view s = e.get_string().value_unsafe();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    case simdjson::dom::element_type::INT64: {
        const int64_t n = e.get_int64().value_unsafe();
        return QString::number(n);
    }
    case simdjson::dom::element_type::UINT64: {
        const uint64_t n = e.get_uint64().value_unsafe();
        return QString::number(n);
    }
    case simdjson::dom::element_type::DOUBLE: {
        const double d = e.get_double().value_unsafe();
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case simdjson::dom::element_type::BOOL: {
        const bool b = e.get_bool().value_unsafe();
        return b ? QStringLiteral("true") : QStringLiteral("false");
    }
    case simdjson::dom::element_type::NULL_VALUE:
        return QString();
    case simdjson::dom::element_type::OBJECT:
    case simdjson::dom::element_type::ARRAY:
        break;
    }
    ThrowConversion(value, key, "text");
}

bool TJsonValue::AsFlag(const TJsonValue& value, std::string_view key) {
    const simdjson::dom::element& e = value.FElement;
    switch (e.type()) {
    case simdjson::dom::element_type::BOOL: {
        const bool b = e.get_bool().value_unsafe();
        return b;
    }
    case simdjson::dom::element_type::NULL_VALUE:
        return false;
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    case simdjson::dom::element_type::DOUBLE: {
        const double d = e.get_double().value_unsafe();
        return d != 0;
    }
    case simdjson::dom::element_type::STRING: {
        const std::string_view s = e.get_string().value_unsafe();
        const QString text = QString::fromUtf8(s.data(), qsizetype(s.size()));
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        break;
    }
    case simdjson::dom::element_type::OBJECT:
    case simdjson::dom::element_type::ARRAY:
        break;
    }
    ThrowConversion(value, key, "a flag");
}

QString TJsonValue::RequiredText(std::string_view key) const {
    const std::optional<TJsonValue> member = Member(key);
    if (!member)
        throw EJsonValueNotFound(QStringLiteral("Value '%1' not found").arg(KeyText(key)));
    return AsText(*member, key);
}

QString TJsonValue::Text(std::string_view key) const {
    const std::optional<TJsonValue> member = Member(key);
    return member ? AsText(*member, key) : QString();
}

bool TJsonValue::Flag(std::string_view key) const {
    const std::optional<TJsonValue> member = Member(key);
    return member ? AsFlag(*member, key) : false;
}

std::optional<TJsonValue> TJsonValue::Object(std::string_view key) const {
    std::optional<TJsonValue> member = Member(key);
    if (member && member->IsObject())
        return member;
    return std::nullopt;
}

std::unique_ptr<TJsonDocument> TJsonDocument::Parse(std::string_view utf8) {
    std::unique_ptr<TJsonDocument> doc(new TJsonDocument);
    // The DOM parser refuses trailing content, so "one value, white space around it" is its rule.
    simdjson::dom::element root;
    if (doc->FParser.parse(utf8.data(), utf8.size(), true).get(root) != simdjson::SUCCESS)
        return nullptr;
    doc->FRoot = TJsonValue(root);
    return doc;
}

std::unique_ptr<TJsonDocument> TJsonDocument::Parse(const QString& text) {
    // Encode once into a buffer that already has the parser's padding, so it need not copy again.
    const qsizetype capacity = text.size() * 3 + qsizetype(simdjson::SIMDJSON_PADDING);
    const std::unique_ptr<char[]> utf8(new char[size_t(capacity)]);
    QStringEncoder encoder(QStringEncoder::Utf8);
    char* end = encoder.appendToBuffer(utf8.get(), text);
    std::unique_ptr<TJsonDocument> doc(new TJsonDocument);
    simdjson::dom::element root;
    if (doc->FParser.parse(utf8.get(), size_t(end - utf8.get()), false).get(root) != simdjson::SUCCESS)
        return nullptr;
    doc->FRoot = TJsonValue(root);
    return doc;
}

std::unique_ptr<TJsonDocument> TJsonDocument::ParsePadded(const char* utf8, size_t size) {
    std::unique_ptr<TJsonDocument> doc(new TJsonDocument);
    simdjson::dom::element root;
    if (doc->FParser.parse(utf8, size, false).get(root) != simdjson::SUCCESS)
        return nullptr;
    doc->FRoot = TJsonValue(root);
    return doc;
}

} // namespace UJsonReader
