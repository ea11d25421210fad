/*
 * Writes JSON straight into a caller's byte buffer, with no tree in between. Every key and value
 * first passes through BeforeValue(), which adds the comma and line break that its place needs.
 * Two pieces of state drive this: a stack with one flag per open container, and a flag saying that
 * a key has just been written. Callers must pair each Begin with its End and follow each key with
 * one value, since the writer relies on it.
 */
#include "QrxSim.Json.h"

#include <algorithm>

namespace QrxSim::Json {

namespace {

const char Hex[] = "0123456789abcdef";

// Escapes one code unit or byte below 0x80 that needs it; false when it needs none.
bool AppendEscape(QByteArray& out, unsigned c) {
    switch (c) {
    case '"':
        out.append("\\\"", 2);
        return true;
    case '\\':
        out.append("\\\\", 2);
        return true;
    case '\n':
        out.append("\\n", 2);
        return true;
    case '\r':
        out.append("\\r", 2);
        return true;
    case '\t':
        out.append("\\t", 2);
        return true;
    default:
        if (c < 0x20) {
            const char esc[6] = {'\\', 'u', '0', '0', Hex[c >> 4], Hex[c & 15]};
            out.append(esc, 6);
            return true;
        }
        return false;
    }
}

template <typename TChar> bool IsPlain(TChar c) {
    const auto u = static_cast<unsigned>(c);
    return u >= 0x20 && u < 0x80 && u != '"' && u != '\\';
}

} // namespace

void AppendQuoted(QByteArray& out, QStringView value) {
    // Fast path: plain ASCII is copied straight into the buffer.
    const qsizetype old = out.size();
    const qsizetype n = value.size();
    // Makes room for what an all-plain value needs, its characters plus two quotes, so the loop
    // can write through a raw pointer without growing the buffer.
    out.resize(old + n + 2);
    char* d = out.data() + old;
    *d++ = '"';
    const char16_t* src = value.utf16();
    qsizetype i = 0;
    for (; i < n && IsPlain(src[i]); ++i)
        *d++ = static_cast<char>(src[i]);
    if (i == n) {
        *d = '"';
        return;
    }
    // Cuts off the unused part before switching paths. For a"b the buffer keeps the opening quote
    // and a, and the rest is encoded from the inner quote on. Stopping before the first non-ASCII
    // unit also means a surrogate pair is never split.
    out.truncate(d - out.constData());
    // The rest goes through the UTF-8 encoder and the escapes.
    const QByteArray utf8 = value.mid(i).toUtf8();
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || !AppendEscape(out, c))
            out.append(ch);
    }
    out.append('"');
}

void AppendQuoted(QByteArray& out, QLatin1StringView value) {
    out.append('"');
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // A Latin-1 byte from 0x80 up is its own code point, so it turns into two UTF-8 bytes:
        // 0xe9 becomes 0xc3 0xa9.
        if (c >= 0x80)
            out.append(QString(QChar(c)).toUtf8());
        else if (!AppendEscape(out, c))
            out.append(ch);
    }
    out.append('"');
}

TJsonWriter::TJsonWriter(QByteArray& out, int indent)
    : FOut(out)
    , FIndent(indent) {}

void TJsonWriter::NewLine() {
    if (FIndent <= 0)
        return;
    static const char spaces[] = "                                                                ";
    FOut.append('\n');
    qsizetype count = static_cast<qsizetype>(FHasItems.size()) * FIndent;
    while (count > 0) {
        const qsizetype chunk = std::min<qsizetype>(count, sizeof(spaces) - 1);
        FOut.append(spaces, chunk);
        count -= chunk;
    }
}

void TJsonWriter::BeforeValue() {
    // The comma and the line break were already written before the key, so its value adds neither.
    if (FAfterKey) {
        FAfterKey = false;
        return;
    }
    if (!FHasItems.empty()) {
        if (FHasItems.back())
            FOut.append(',');
        FHasItems.back() = true;
        NewLine();
    }
}

void TJsonWriter::BeginObject() {
    BeforeValue();
    FOut.append('{');
    FHasItems.push_back(false);
}

void TJsonWriter::EndObject() {
    const bool had = FHasItems.back();
    // Popping first puts the closing bracket at the parent's indent; an empty container skips the
    // break and prints as {}.
    FHasItems.pop_back();
    if (had)
        NewLine();
    FOut.append('}');
}

void TJsonWriter::BeginArray() {
    BeforeValue();
    FOut.append('[');
    FHasItems.push_back(false);
}

void TJsonWriter::EndArray() {
    EndObject();
    // Only the bracket differs, so the brace just written is replaced.
    FOut.back() = ']';
}

void TJsonWriter::Key(QStringView key) {
    BeforeValue();
    AppendQuoted(FOut, key);
    FOut.append(FIndent > 0 ? ": " : ":");
    FAfterKey = true;
}

void TJsonWriter::String(QStringView value) {
    BeforeValue();
    AppendQuoted(FOut, value);
}

void TJsonWriter::String(QLatin1StringView value) {
    BeforeValue();
    AppendQuoted(FOut, value);
}

void TJsonWriter::Key(QLatin1StringView key) {
    BeforeValue();
    AppendQuoted(FOut, key);
    FOut.append(FIndent > 0 ? ": " : ":");
    FAfterKey = true;
}

void TJsonWriter::RawString(const QByteArray& bytes) {
    BeforeValue();
    FOut.append('"');
    for (const char ch : bytes) {
        if (ch == '"' || ch == '\\')
            FOut.append('\\');
        FOut.append(ch);
    }
    FOut.append('"');
}

void TJsonWriter::Bool(bool value) {
    BeforeValue();
    FOut.append(value ? "true" : "false");
}

void TJsonWriter::Int(qint64 value) {
    BeforeValue();
    FOut.append(QByteArray::number(value));
}

void TJsonWriter::Null() {
    BeforeValue();
    FOut.append("null");
}

} // namespace QrxSim::Json
