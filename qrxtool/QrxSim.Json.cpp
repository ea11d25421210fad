#include "QrxSim.Json.h"

namespace QrxSim::Json {

void AppendQuoted(QByteArray& out, QStringView value) {
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    const QByteArray utf8 = value.toUtf8();
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        default:
            if (c < 0x20) {
                const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.append(esc, 6);
            } else {
                out.append(ch);
            }
        }
    }
    out.append('"');
}

TJsonWriter::TJsonWriter(QByteArray& out, int indent)
    : FOut(out)
    , FIndent(indent) {}

void TJsonWriter::NewLine() {
    if (FIndent <= 0)
        return;
    FOut.append('\n');
    FOut.append(QByteArray(static_cast<qsizetype>(FHasItems.size()) * FIndent, ' '));
}

void TJsonWriter::BeforeValue() {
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
