#include "runners/UJsonReader.h"

#include <QStringEncoder>

#include <simdjson.h>

#include <cstring>
#include <limits>

// The document is read into a compact table of its own, every value once and in order, a number
// with the text it was written with. simdjson's DOM parser reads it first: it runs the processor's
// best implementation, chosen at run time, where the on-demand parser is bound to what the build
// targets (on a plain x86-64 build, its slowest). Its tree has rounded the numbers, so their text
// is taken from the document where the parser's structural index says they start. A document the
// DOM parser refuses (one integer beyond 64 bits is enough) is read again by the on-demand parser,
// which decides alone whether the text is JSON and what it holds.

namespace UJsonReader {

using Detail::TKind;
using Detail::TMember;
using Detail::TNode;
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

// Fills a document from one pass of the on-demand parser. Each step returns false when the text
// is not valid JSON; the caller then drops the document.
class TJsonDocument::TBuilder {
public:
    explicit TBuilder(TJsonDocument& document)
        : FDocument(document) {}

    bool Read(ondemand::document& document, std::string_view whole) {
        ondemand::json_type type;
        if (document.type().get(type) != simdjson::SUCCESS)
            return false;
        uint32_t root = 0;
        if (type == ondemand::json_type::object || type == ondemand::json_type::array) {
            if (type == ondemand::json_type::object) {
                ondemand::object object;
                if (document.get_object().get(object) != simdjson::SUCCESS || !Object(object, root))
                    return false;
            } else {
                ondemand::array array;
                if (document.get_array().get(array) != simdjson::SUCCESS || !Array(array, root))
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
            if (!Scalar(document, type, TrimJsonBlanks(raw), root))
                return false;
        }
        FDocument.FRoot = TJsonValue(&FDocument, root);
        return true;
    }

private:
    uint32_t AddNode(TKind kind, uint32_t offset = 0, uint32_t size = 0) {
        FDocument.FNodes.push_back(TNode{kind, offset, size});
        return uint32_t(FDocument.FNodes.size() - 1);
    }

    uint32_t AddText(std::string_view text) {
        const auto offset = uint32_t(FDocument.FText.size());
        FDocument.FText.append(text);
        return offset;
    }

    bool Value(ondemand::value value, uint32_t& node) {
        ondemand::json_type type;
        if (value.type().get(type) != simdjson::SUCCESS)
            return false;
        switch (type) {
        case ondemand::json_type::object: {
            ondemand::object object;
            return value.get_object().get(object) == simdjson::SUCCESS && Object(object, node);
        }
        case ondemand::json_type::array: {
            ondemand::array array;
            return value.get_array().get(array) == simdjson::SUCCESS && Array(array, node);
        }
        case ondemand::json_type::number:
            return Number(TrimJsonBlanks(value.raw_json_token()), node);
        default:
            return Scalar(value, type, {}, node);
        }
    }

    // Strings, booleans and null, of a value or of a scalar document; numbers from their text.
    template <class TSource>
    bool Scalar(TSource& source, ondemand::json_type type, std::string_view raw, uint32_t& node) {
        switch (type) {
        case ondemand::json_type::number:
            return Number(raw, node);
        case ondemand::json_type::string: {
            std::string_view text;
            if (source.get_string().get(text) != simdjson::SUCCESS)
                return false;
            node = AddNode(TKind::String, AddText(text), uint32_t(text.size()));
            return true;
        }
        case ondemand::json_type::boolean: {
            bool flag = false;
            if (source.get_bool().get(flag) != simdjson::SUCCESS)
                return false;
            node = AddNode(flag ? TKind::True : TKind::False);
            return true;
        }
        case ondemand::json_type::null: {
            bool isNull = false;
            if (source.is_null().get(isNull) != simdjson::SUCCESS || !isNull)
                return false;
            node = AddNode(TKind::Null);
            return true;
        }
        default:
            return false;
        }
    }

    bool Number(std::string_view raw, uint32_t& node) {
        if (!IsJsonNumber(raw))
            return false;
        node = AddNode(TKind::Number, AddText(raw), uint32_t(raw.size()));
        return true;
    }

    bool Object(ondemand::object& object, uint32_t& node) {
        const TBuilderLevel level(FDepth);
        if (level.TooDeep())
            return false;
        node = AddNode(TKind::Object);
        // Members of nested objects are moved out before this object's next member is read, so
        // this object's members end up together.
        const size_t base = FPending.size();
        for (auto field : object) {
            std::string_view key;
            ondemand::value value;
            if (field.unescaped_key().get(key) != simdjson::SUCCESS ||
                field.value().get(value) != simdjson::SUCCESS)
                return false;
            TMember member{AddText(key), uint32_t(key.size()), 0};
            if (!Value(value, member.Node))
                return false;
            FPending.push_back(member);
        }
        TNode& entry = FDocument.FNodes[node];
        entry.Offset = uint32_t(FDocument.FMembers.size());
        entry.Size = uint32_t(FPending.size() - base);
        FDocument.FMembers.insert(FDocument.FMembers.end(), FPending.begin() + qsizetype(base), FPending.end());
        FPending.resize(base);
        return true;
    }

    bool Array(ondemand::array& array, uint32_t& node) {
        const TBuilderLevel level(FDepth);
        if (level.TooDeep())
            return false;
        node = AddNode(TKind::Array);
        // The runners read no array's items; they are checked all the same.
        for (auto item : array) {
            ondemand::value value;
            uint32_t ignored = 0;
            if (item.get(value) != simdjson::SUCCESS || !Value(value, ignored))
                return false;
        }
        return true;
    }

    TJsonDocument& FDocument;
    std::vector<TMember> FPending;
    int FDepth = 0;
};

// Fills a document from the DOM parser's tape, walking the parser's structural index alongside so
// that each number's text can be cut from the document. Returns false on anything unexpected; the
// caller then leaves the document to the on-demand parser.
class TJsonDocument::TTapeBuilder {
public:
    TTapeBuilder(TJsonDocument& document, const simdjson::dom::parser& parser, std::string_view source)
        : FDocument(document)
        , FTape(parser.doc.tape.get())
        , FStrings(parser.doc.string_buf.get())
        , FStructurals(parser.implementation->structural_indexes.get())
        , FStructuralCount(parser.implementation->n_structural_indexes)
        , FSource(source) {}

    bool Read() {
        if (Type() != 'r')
            return false;
        ++FPos;
        uint32_t root = 0;
        if (!Value(root) || Type() != 'r' || FNext != FStructuralCount)
            return false;
        FDocument.FRoot = TJsonValue(&FDocument, root);
        return true;
    }

private:
    char Type() const { return char(FTape[FPos] >> 56); }
    uint64_t Payload() const { return FTape[FPos] & simdjson::internal::JSON_VALUE_MASK; }

    // The document's next structural character that stands for a tape entry (not ':' or ','),
    // which must be Expected (0: a number's first character).
    bool Structural(char expected, uint32_t& offset) {
        while (FNext < FStructuralCount) {
            offset = FStructurals[FNext++];
            if (offset >= FSource.size())
                return false;
            const char c = FSource[offset];
            if (c == ':' || c == ',')
                continue;
            return expected ? c == expected : c == '-' || IsDigit(c);
        }
        return false;
    }

    std::string_view StringAt(uint64_t offset) const {
        uint32_t length = 0;
        std::memcpy(&length, FStrings + offset, sizeof length);
        return std::string_view(reinterpret_cast<const char*>(FStrings + offset + sizeof length), length);
    }

    uint32_t AddNode(TKind kind, uint32_t offset = 0, uint32_t size = 0) {
        FDocument.FNodes.push_back(TNode{kind, offset, size});
        return uint32_t(FDocument.FNodes.size() - 1);
    }

    uint32_t AddText(std::string_view text) {
        const auto offset = uint32_t(FDocument.FText.size());
        FDocument.FText.append(text);
        return offset;
    }

    bool Value(uint32_t& node) {
        uint32_t at = 0;
        switch (Type()) {
        case '{':
            return Structural('{', at) && Object(node);
        case '[':
            return Structural('[', at) && Array(node);
        case '"': {
            if (!Structural('"', at))
                return false;
            const std::string_view text = StringAt(Payload());
            node = AddNode(TKind::String, AddText(text), uint32_t(text.size()));
            ++FPos;
            return true;
        }
        case 'l':
        case 'u':
        case 'd': {
            if (!Structural(0, at))
                return false;
            // The number runs up to the next structural character, white space aside.
            const size_t end = FNext < FStructuralCount ? FStructurals[FNext] : FSource.size();
            const std::string_view raw = TrimJsonBlanks(FSource.substr(at, end - at));
            if (!IsJsonNumber(raw))
                return false;
            node = AddNode(TKind::Number, AddText(raw), uint32_t(raw.size()));
            FPos += 2;
            return true;
        }
        case 't':
        case 'f':
        case 'n': {
            const char type = Type();
            if (!Structural(type, at))
                return false;
            node = AddNode(type == 't' ? TKind::True : type == 'f' ? TKind::False : TKind::Null);
            ++FPos;
            return true;
        }
        default:
            return false;
        }
    }

    bool Object(uint32_t& node) {
        const TBuilderLevel level(FDepth);
        if (level.TooDeep())
            return false;
        node = AddNode(TKind::Object);
        ++FPos;
        const size_t base = FPending.size();
        while (Type() != '}') {
            uint32_t at = 0;
            if (Type() != '"' || !Structural('"', at))
                return false;
            const std::string_view key = StringAt(Payload());
            ++FPos;
            TMember member{AddText(key), uint32_t(key.size()), 0};
            if (!Value(member.Node))
                return false;
            FPending.push_back(member);
        }
        uint32_t at = 0;
        if (!Structural('}', at))
            return false;
        ++FPos;
        TNode& entry = FDocument.FNodes[node];
        entry.Offset = uint32_t(FDocument.FMembers.size());
        entry.Size = uint32_t(FPending.size() - base);
        FDocument.FMembers.insert(FDocument.FMembers.end(), FPending.begin() + qsizetype(base), FPending.end());
        FPending.resize(base);
        return true;
    }

    bool Array(uint32_t& node) {
        const TBuilderLevel level(FDepth);
        if (level.TooDeep())
            return false;
        node = AddNode(TKind::Array);
        ++FPos;
        while (Type() != ']') {
            uint32_t ignored = 0;
            if (!Value(ignored))
                return false;
        }
        uint32_t at = 0;
        if (!Structural(']', at))
            return false;
        ++FPos;
        return true;
    }

    TJsonDocument& FDocument;
    const uint64_t* FTape;
    const uint8_t* FStrings;
    const uint32_t* FStructurals;
    uint32_t FStructuralCount;
    std::string_view FSource;
    size_t FPos = 0;
    uint32_t FNext = 0;
    std::vector<TMember> FPending;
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
    if (!IsObject())
        return std::nullopt;
    // Linear scan in document order: the first of duplicate keys wins.
    const TNode& node = FDocument->FNodes[FNode];
    for (uint32_t i = node.Offset, end = node.Offset + node.Size; i < end; ++i) {
        const TMember& member = FDocument->FMembers[i];
        if (FDocument->Text(member.KeyOffset, member.KeySize) == key)
            return TJsonValue(FDocument, member.Node);
    }
    return std::nullopt;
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
    {
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        if (parser.parse(reinterpret_cast<const uint8_t*>(utf8), size, false).get(root) == simdjson::SUCCESS) {
            std::unique_ptr<TJsonDocument> result(new TJsonDocument);
            result->FText.reserve(size);
            TTapeBuilder builder(*result, parser, std::string_view(utf8, size));
            if (builder.Read())
                return result;
        }
    }
    ondemand::parser parser;
    ondemand::document document;
    if (parser.iterate(utf8, size, size + size_t(Padding)).get(document) != simdjson::SUCCESS)
        return nullptr;
    std::unique_ptr<TJsonDocument> result(new TJsonDocument);
    // Unescaped strings and numbers never take more room than the text they come from.
    result->FText.reserve(size);
    TBuilder builder(*result);
    if (!builder.Read(document, std::string_view(utf8, size)))
        return nullptr;
    return result;
}

} // namespace UJsonReader
