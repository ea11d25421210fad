#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// A streaming JSON writer into one byte buffer. Unlike a document model it keeps
// members in the order written and allows the same key twice in one object, which
// the remote product list needs when two servers offer one product.
namespace QrxSim::Json {

class TJsonWriter {
public:
    explicit TJsonWriter(QByteArray& out, int indent = 2);

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(QStringView key);
    void String(QStringView value);
    // ASCII or Latin-1 text, as the synthetic products' ids and names are.
    void Key(QLatin1StringView key);
    void String(QLatin1StringView value);
    // Writes the bytes between quotes as they are, escaping only quotes and
    // backslashes; used to put deliberately malformed text into a document.
    void RawString(const QByteArray& bytes);
    void Bool(bool value);
    void Int(qint64 value);
    void Null();

    // Key followed by a value, for brevity.
    void Member(QStringView key, QStringView value) { Key(key), String(value); }
    void Member(QStringView key, bool value) { Key(key), Bool(value); }
    void Member(QStringView key, QLatin1StringView value) { Key(key), String(value); }

private:
    void BeforeValue();
    void NewLine();

    QByteArray& FOut;
    int FIndent;
    // One entry per open container: whether it already holds an element.
    std::vector<bool> FHasItems;
    bool FAfterKey = false;
};

// Appends value as a quoted, escaped JSON string.
void AppendQuoted(QByteArray& out, QStringView value);
void AppendQuoted(QByteArray& out, QLatin1StringView value);

} // namespace QrxSim::Json
