#include "runners/UJsonReader.h"

#include <QStringEncoder>

#include <simdjson.h>

#include <cstring>
#include <limits>

// A document is kept in the layout of simdjson's DOM tape. The DOM parser reads it first: it runs
// the processor's best implementation, chosen at run time, where the on-demand parser is bound to
// what the build targets (on a plain x86-64 build, its slowest). Its tape holds the numbers
// rounded, so their text is cut from the document where the parser's structural index says they
// start, and kept beside the tape. A document the DOM parser refuses (one integer beyond 64 bits
// is enough) is read again by the on-demand parser into a tape of the same layout; that parser
// then decides alone whether the text is JSON and what it holds.

namespace UJsonReader {

using Detail::TapePayload;
using Detail::TapeType;
using Detail::TKind;
namespace ondemand = simdjson::ondemand;

static_assert(TJsonDocument::Padding >= qsizetype(simdjson::SIMDJSON_PADDING));

namespace {

[[noreturn]] void ThrowConversion(const TJsonValue& value, std::string_view key, const char* target) {
    const char* kind = value.IsObject() ? "an object" : value.IsArray() ? "an array" : "this value";
    throw EJsonConversionError(QStringLiteral("Value '%1' is %2 and cannot be read as %3")
                                   .arg(KeyText(key), QLatin1String(kind), QLatin1String(target)));
}

bool IsJsonBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view TrimJsonBlanks(std::string_view text) {
    while (!text.empty() && IsJsonBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsJsonBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? and nothing else: the on-demand parser hands
// the text on without checking it.
bool IsJsonNumber(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    if (i < n && text[i] == '-')
        ++i;
    if (i == n || !IsDigit(text[i]))
        return false;
    if (text[i] == '0')
        ++i;
    else
        while (i < n && IsDigit(text[i]))
            ++i;
    if (i < n && text[i] == '.') {
        ++i;
        if (i == n || !IsDigit(text[i]))
            return false;
        while (i < n && IsDigit(text[i]))
            ++i;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (i == n || !IsDigit(text[i]))
            return false;
        while (i < n && IsDigit(text[i]))
            ++i;
    }
    return i == n;
}

// Zero when every digit before the exponent is 0, whatever the sign, fraction or exponent.
bool IsZeroNumber(std::string_view text) {
    for (const char c : text) {
        if (c == 'e' || c == 'E')
            break;
        if (IsDigit(c) && c != '0')
            return false;
    }
    return true;
}

// Nesting deeper than this is refused; it also bounds the recursion. It stays below the
// on-demand parser's own limit (1024 levels, the document counted), which that parser only
// asserts in debug builds instead of reporting it.
constexpr int MaxDepth = 1000;

struct TBuilderLevel {
    int& Depth;
    explicit TBuilderLevel(int& depth)
        : Depth(++depth) {}
    ~TBuilderLevel() { --Depth; }
    bool TooDeep() const { return Depth > MaxDepth; }
};

} // namespace

// Fills a document's own tape from one pass of the on-demand parser. Each step returns false
// when the text is not valid JSON; the caller then drops the document.
class TJsonDocument::TBuilder {
public:
    explicit TBuilder(TJsonDocument& document)
        : FDocument(document)
        , FTape(document.FOwnTape) {}

    bool Read(ondemand::document& document, std::string_view whole) {
        ondemand::json_type type;
        if (document.type().get(type) != simdjson::SUCCESS)
            return false;
        FTape.push_back(0);
        if (type == ondemand::json_type::object || type == ondemand::json_type::array) {
            if (type == ondemand::json_type::object) {
                ondemand::object object;
                if (document.get_object().get(object) != simdjson::SUCCESS || !Object(object))
                    return false;
            } else {
                ondemand::array array;
                if (document.get_array().get(array) != simdjson::SUCCESS || !Array(array))
                    return false;
            }
            // Nothing may follow the closing bracket.
            const char* next = nullptr;
            if (document.current_location().get(next) != simdjson::OUT_OF_BOUNDS)
                return false;
        } else {
            // A scalar document is one token: its text, trimmed, is the whole text, trimmed.
            std::string_view raw;
            if (document.raw_json_token().get(raw) != simdjson::SUCCESS ||
                TrimJsonBlanks(raw) != TrimJsonBlanks(whole))
                return false;
            if (!Scalar(document, type, TrimJsonBlanks(raw)))
                return false;
        }
        FTape[0] = Word('r', FTape.size());
        FTape.push_back(Word('r', 0));
        return true;
    }

private:
    static uint64_t Word(char type, uint64_t payload) { return uint64_t(uint8_t(type)) << 56 | payload; }

    void AddString(std::string_view text) {
        FTape.push_back(Word('"', FDocument.FOwnStrings.size()));
        const auto size = uint32_t(text.size());
        FDocument.FOwnStrings.append(reinterpret_cast<const char*>(&size), sizeof size);
        FDocument.FOwnStrings.append(text);
        FDocument.FOwnStrings.push_back('\0');
    }

    bool Value(ondemand::value value) {
        ondemand::json_type type;
        if (value.type().get(type) != simdjson::SUCCESS)
            return false;
        switch (type) {
        case ondemand::json_type::object: {
            ondemand::object object;
            return value.get_object().get(object) == simdjson::SUCCESS && Object(object);
        }
        case ondemand::json_type::array: {
            ondemand::array array;
            return value.get_array().get(array) == simdjson::SUCCESS && Array(array);
        }
        case ondemand::json_type::number:
            return Number(TrimJsonBlanks(value.raw_json_token()));
        default:
            return Scalar(value, type, {});
        }
    }

    // Strings, booleans and null, of a value or of a scalar document; numbers from their text.
    template <class TSource> bool Scalar(TSource& source, ondemand::json_type type, std::string_view raw) {
        switch (type) {
        case ondemand::json_type::number:
            return Number(raw);
        case ondemand::json_type::string: {
            std::string_view text;
            if (source.get_string().get(text) != simdjson::SUCCESS)
                return false;
            AddString(text);
            return true;
        }
        case ondemand::json_type::boolean: {
            bool flag = false;
            if (source.get_bool().get(flag) != simdjson::SUCCESS)
                return false;
            FTape.push_back(Word(flag ? 't' : 'f', 0));
            return true;
        }
        case ondemand::json_type::null: {
            bool isNull = false;
            if (source.is_null().get(isNull) != simdjson::SUCCESS || !isNull)
                return false;
            FTape.push_back(Word('n', 0));
            return true;
        }
        default:
            return false;
        }
    }

    bool Number(std::string_view raw) {
        if (!IsJsonNumber(raw))
            return false;
        FTape.push_back(Word('d', 0));
        FTape.push_back(uint64_t(FDocument.FNumbers.size()) << 32 | raw.size());
        FDocument.FNumbers.append(raw);
        return true;
    }

    bool Object(ondemand::object& object) {
        const TBuilderLevel level(FDepth);
        if (level.TooDeep())
            return false;
        const size_t start = FTape.size();
        FTape.push_back(0);
        for (auto field : object) {
            std::string_view key;
            ondemand::value value;
            if (field.unescaped_key().get(key) != simdjson::SUCCESS ||
                field.value().get(value) != simdjson::SUCCESS)
                return false;
            AddString(key);
            if (!Value(value))
                return false;
        }
        FTape.push_back(Word('}', start));
        FTape[start] = Word('{', FTape.size());
        return true;
    }

    bool Array(ondemand::array& array) {
        const TBuilderLevel level(FDepth);
        if (level.TooDeep())
            return false;
        const size_t start = FTape.size();
        FTape.push_back(0);
        for (auto item : array) {
            ondemand::value value;
            if (item.get(value) != simdjson::SUCCESS || !Value(value))
                return false;
        }
        FTape.push_back(Word(']', start));
        FTape[start] = Word('[', FTape.size());
        return true;
    }

    TJsonDocument& FDocument;
    std::vector<uint64_t>& FTape;
    int FDepth = 0;
};

QString TJsonValue::AsText(const TJsonValue& value, std::string_view key) {
    switch (value.Kind()) {
    case TKind::String:
    case TKind::Number: {
        const std::string_view text = value.Raw();
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    case TKind::True:
        return QStringLiteral("true");
    case TKind::False:
        return QStringLiteral("false");
    case TKind::Null:
        return QString();
    case TKind::Object:
    case TKind::Array:
        break;
    }
    ThrowConversion(value, key, "text");
}

bool TJsonValue::AsFlag(const TJsonValue& value, std::string_view key) {
    switch (value.Kind()) {
    case TKind::True:
        return true;
    case TKind::False:
    case TKind::Null:
        return false;
    case TKind::Number:
        return !IsZeroNumber(value.Raw());
    case TKind::String: {
        const std::string_view s = value.Raw();
        const QString text = QString::fromUtf8(s.data(), qsizetype(s.size()));
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        break;
    }
    case TKind::Object:
    case TKind::Array:
        break;
    }
    ThrowConversion(value, key, "a flag");
}

std::optional<TJsonValue> TJsonValue::Member(std::string_view key) const {
    std::optional<TJsonValue> result;
    if (!IsObject())
        return result;
    // Linear scan in document order: the first of duplicate keys wins.
    const uint32_t end = FDocument->After(FIndex) - 1;
    for (uint32_t i = FIndex + 1; i < end; i = FDocument->After(i + 1)) {
        if (FDocument->StringAt(FDocument->Word(i) & TapePayload) == key) {
            result = TJsonValue(FDocument, i + 1);
            break;
        }
    }
    return result;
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

QString TJsonValue::Text(std::string_view key, TRepeatedText& last) const {
    const std::optional<TJsonValue> member = Member(key);
    if (!member || member->Kind() != TKind::String)
        return member ? AsText(*member, key) : QString();
    const std::string_view raw = member->Raw();
    if (!last.Valid || raw != last.Raw) {
        last.Raw.assign(raw);
        last.Text = AsText(*member, key);
        last.Valid = true;
    }
    return last.Text;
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
    const simdjson::padded_string padded(utf8);
    return ParsePadded(padded.data(), padded.size());
}

std::unique_ptr<TJsonDocument> TJsonDocument::Parse(const QString& text) {
    // Encode once into a buffer that already has the parser's padding, so it need not copy again.
    const qsizetype capacity = text.size() * 3 + Padding;
    const std::unique_ptr<char[]> utf8(new char[size_t(capacity)]);
    QStringEncoder encoder(QStringEncoder::Utf8);
    char* end = encoder.appendToBuffer(utf8.get(), text);
    return ParsePadded(utf8.get(), size_t(end - utf8.get()));
}

std::unique_ptr<TJsonDocument> TJsonDocument::ParsePadded(const char* utf8, size_t size) {
    // Offsets into the document's tables are 32 bits wide.
    if (size >= std::numeric_limits<uint32_t>::max())
        return nullptr;
    if (std::unique_ptr<TJsonDocument> result = ParseDom(utf8, size))
        return result;
    return ParseOnDemand(utf8, size);
}

TJsonDocument::~TJsonDocument() = default;

std::unique_ptr<TJsonDocument> TJsonDocument::ParseDom(const char* utf8, size_t size) {
    simdjson::dom::parser parser;
    simdjson::dom::element element;
    if (parser.parse(reinterpret_cast<const uint8_t*>(utf8), size, false).get(element) != simdjson::SUCCESS)
        return nullptr;
    uint64_t* tape = parser.doc.tape.get();
    // The first root word holds the index after the last one.
    const auto end = uint32_t(tape[0] & TapePayload);
    // One pass over the tape: the nesting depth, and whether any number needs its text.
    int depth = 0;
    bool numbers = false;
    for (uint32_t i = 1; i < end; ++i) {
        switch (TapeType(tape[i])) {
        case '{':
        case '[':
            if (++depth > MaxDepth)
                return nullptr;
            break;
        case '}':
        case ']':
            --depth;
            break;
        case 'l':
        case 'u':
        case 'd':
            numbers = true;
            ++i;
            break;
        default:
            break;
        }
    }
    std::unique_ptr<TJsonDocument> result(new TJsonDocument);
    if (numbers) {
        // Every tape word but the roots and the numbers' second words stands for one structural
        // character of the text, in order (':' and ',' have none); a number runs from its own up to
        // the next one, white space aside. Its second word then says where its text is kept.
        const std::string_view source(utf8, size);
        const uint32_t* structurals = parser.implementation->structural_indexes.get();
        const uint32_t count = parser.implementation->n_structural_indexes;
        uint32_t next = 0;
        for (uint32_t i = 1; i < end;) {
            const char type = TapeType(tape[i]);
            if (type == 'r')
                break;
            uint32_t at = 0;
            do {
                if (next >= count || structurals[next] >= size)
                    return nullptr;
                at = structurals[next++];
            } while (source[at] == ':' || source[at] == ',');
            if (type != 'l' && type != 'u' && type != 'd') {
                if (source[at] != type)
                    return nullptr;
                ++i;
                continue;
            }
            const size_t stop = next < count ? std::min<size_t>(structurals[next], size) : size;
            const std::string_view raw = TrimJsonBlanks(source.substr(at, stop - at));
            if (!IsJsonNumber(raw))
                return nullptr;
            tape[i + 1] = uint64_t(result->FNumbers.size()) << 32 | raw.size();
            result->FNumbers.append(raw);
            i += 2;
        }
    }
    result->FTapeOwner = std::move(parser.doc.tape);
    result->FStringsOwner = std::move(parser.doc.string_buf);
    result->FTape = result->FTapeOwner.get();
    result->FStrings = result->FStringsOwner.get();
    result->FRoot = TJsonValue(result.get(), 1);
    return result;
}

std::unique_ptr<TJsonDocument> TJsonDocument::ParseOnDemand(const char* utf8, size_t size) {
    ondemand::parser parser;
    ondemand::document document;
    if (parser.iterate(utf8, size, size + size_t(Padding)).get(document) != simdjson::SUCCESS)
        return nullptr;
    std::unique_ptr<TJsonDocument> result(new TJsonDocument);
    TBuilder builder(*result);
    if (!builder.Read(document, std::string_view(utf8, size)))
        return nullptr;
    result->FTape = result->FOwnTape.data();
    result->FStrings = reinterpret_cast<const uint8_t*>(result->FOwnStrings.data());
    result->FRoot = TJsonValue(result.get(), 1);
    return result;
}

} // namespace UJsonReader
