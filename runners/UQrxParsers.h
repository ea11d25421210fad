#pragma once

#include "runners/UJsonReader.h"
#include "runners/UQrxLineStore.h"
#include "runners/UQrxRunner.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <string_view>
#include <vector>

namespace UJsonReader {
class TJsonValue;
}

// The pure parts of the runners: line joining, alert removal, progress and summary parsing,
// argument quoting, and reading the tool's JSON documents into the foundation types. None of
// them starts a process.
namespace UQrxParsers {

// Splits text that arrives in chunks into lines at CR, LF or CR LF, at linear cost. After each
// Append, the list equals the whole text received so far split into lines, where a line break at
// the very end makes no empty last line; a CR at the end of one chunk and an LF at the start of
// the next are one line break.
class TLineSplitter {
public:
    void Append(QStringView chunk, QStringList& lines);
    void Append(QStringView chunk, UQrxLineStore::TLineStore& lines);
    void Reset() {
        FLastOpen = false;
        FPendingCR = false;
    }

private:
    template <class TSink> void Split(QStringView chunk, TSink& sink);

    // The last line has no line break yet and grows with the next chunk.
    bool FLastOpen = false;
    // The text so far ends with CR: an LF that comes next belongs to it.
    bool FPendingCR = false;
};

extern const QString NewVersionAlert;     // "There is a new version of QRX Pakmora available"
extern const QString DiskSpaceAlertStart; // "WARNING: You only have"
extern const QString DiskSpaceAlertEnd;   // "MB left in disk. QRX Pakmora might not work properly."

// Moves the tool's alert lines out of Lines: a new-version line takes itself and the next two
// lines, a disk-space line itself and the next one. Returns true when anything was moved.
bool ExtractAlerts(QStringList& lines, QStringList& newVersion, QStringList& diskSpace);
bool ExtractAlerts(UQrxLineStore::TLineStore& lines, QStringList& newVersion, QStringList& diskSpace);

// Where the alerts' first words stand in an output that grows: searched as it grows, so that
// little is left to search when the tool ends (a list's output is tens of megabytes).
class TAlertSearch {
public:
    // Text: the output so far, of which the first Stable bytes do not change any more.
    void Feed(QByteArrayView text, qsizetype stable);
    // The whole output: the offsets of the first words of every alert in it, ascending. Once.
    std::vector<qsizetype> Finish(QByteArrayView text);

private:
    void Search(QByteArrayView text, qsizetype stable);
    // Per alert: where its words were found, and the first offset not examined yet.
    std::vector<qsizetype> FFound[2];
    qsizetype FNext[2] = {0, 0};
};

// ExtractAlerts with the alerts' words found by Search, which was fed the store's text as the
// output grew.
bool ExtractAlerts(UQrxLineStore::TLineStore& lines, TAlertSearch& search, QStringList& newVersion,
                   QStringList& diskSpace);

// The lines the alert that begins with Line takes, Line included, as ExtractAlerts counts them:
// 3 for a new version, 2 for low disk space, 0 when Line (UTF-8, without its line break) begins
// no alert.
int AlertLinesAt(QByteArrayView line);

// The part of Line after its first "]"; Line itself when it has none.
QString StripLinePrefix(const QString& line);

// Reads one progress line. False (Info untouched) when the line holds no valid overall
// segment; the product segment is read only when ProductProgress is true. A product percent that
// is not a number leaves ProductPercent 0 and keeps the id.
bool ParseProgressLine(QStringView line, bool productProgress, UQrxRunner::TProgressInfo& info);

// Appends the lines after the first "=== Build Summary ===" marker, up to the first blank one,
// with their bracketed prefixes stripped.
void CollectSummary(const QStringList& lines, QStringList& summary);
void CollectSummary(const UQrxLineStore::TLineStore& lines, QStringList& summary);

// Text with every occurrence of Secret that stands as a token of its own replaced by Mask: an
// occurrence run together with a letter, a digit, "_" or "-" on either side is part of another
// word ("e" in "error" or "e-mail") and stays. Case-sensitive; an empty Secret changes nothing.
QString MaskSecret(const QString& text, QStringView secret, const QString& mask);

// "VALUE" in double quotes with every double quote inside doubled, so that the process layer's
// splitter gives back exactly Value; backslashes that would otherwise escape a quote are doubled.
QString QuoteDoubled(const QString& value);

// Readers of the tool's JSON documents. Each raises EQrxRunner for a member of the wrong shape,
// the JSON reader's errors for missing or mistyped values, EConvertError for a bad version; what
// was added before the failure stays in the list.
void ReadLocalProducts(const UJsonReader::TJsonValue& root, UProductInfo::TProductInfoList& products);
void ReadRemoteProducts(const UJsonReader::TJsonValue& root, UProductInfo::TProductInfoList& products);
// One member of a remote list: Server shares the text of a server name with the product before.
void ReadRemoteProduct(std::string_view key, const UJsonReader::TJsonValue& value, UProductInfo::TProductInfo& product,
                       UJsonReader::TRepeatedText& server);
void ReadInfo(const UJsonReader::TJsonValue& root, UQrxRunner::TQrxInfo& info);
void ReadServers(const UJsonReader::TJsonValue& root, UConfigInfo::TServerConfigItems& items);

} // namespace UQrxParsers
