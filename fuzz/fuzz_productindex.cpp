// The product index against a naive reference written straight from the rules: the bytes give a
// local and a remote product list, a product filter, a chosen server and a search text; the
// merge, the filters and the search must agree with the reference row for row, and an invalid
// search mask must fail in both.
#include "FuzzInput.h"
#include "core/Kavrin.StrUtils.h"
#include "environment/GUI.Environment.ProductIndex.h"
#include "environment/Kavrin.Masks.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

using namespace GUI::Environment;
using Kavrin::Masks::EMaskException;
using Kavrin::Masks::TMask;
using UProductInfo::TProductInfoList;

namespace {

// Decodes the raw input front to back, one byte per choice. Past the end Byte() gives 0, so inputs
// of any length decode fully: an empty one means two empty lists, no filter, and empty server and
// search texts. The cursor only borrows the data.
class TCursor {
public:
    TCursor(const uint8_t* data, size_t size)
        : FData(data)
        , FSize(size) {}
    uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }

    // A short text over an alphabet that makes ids, names, servers and masks meet often.
    QString Text(int maxLength) {
        static const char16_t alphabet[] = {u'a',  u'b',      u'A',      u'B',      u'.', u' ',
                                            u'*',  u'?',      u'[',      u']',      u'!', u'-',
                                            u'\t', u'\u00fc', u'\u00dc', u'\u00df', u'g', 0};
        // Lengths run from 0 to maxLength inclusive, and each character then costs one more byte.
        // The alphabet has 18 entries, so byte 18 wraps round to u'a'.
        const int length = Byte() % (maxLength + 1);
        QString s;
        for (int i = 0; i < length; ++i)
            s += QChar(alphabet[Byte() % std::size(alphabet)]);
        return s;
    }

    // N is deduced from the array, so a pool can grow without changes here. Byte 0, and therefore
    // exhausted input, picks the first entry, the empty text in the three pools below.
    template <size_t N> QString Pick(const char16_t* const (&pool)[N]) {
        return QString::fromUtf16(pool[Byte() % N]);
    }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// The spellings of "main" differ only in ASCII case and count as one server in the reference; the
// two umlaut spellings differ outside ASCII and stay distinct.
const char16_t* const GServers[] = {u"", u"main", u"MAIN", u"Main", u"other", u"\u00c4rger", u"\u00e4rger"};
const char16_t* const GVersions[] = {u"", u"1.0", u"1.1", u"2.0", u"1.0.0.1"};
const char16_t* const GVendors[] = {u"", u"v1", u"v2"};

// Adds 0 to 11 entries. Ids are short and drawn from few characters, so duplicates within a list
// and matches between the lists can occur. The order of the reads is the input format: moving one
// changes what a stored input means.
void ReadList(TCursor& in, TProductInfoList& list) {
    const int count = in.Byte() % 12;
    for (int i = 0; i < count; ++i) {
        UProductInfo::TProductInfo* p = list.Add();
        const uint8_t flags = in.Byte();
        p->SetId(in.Text(4));
        p->SetName(in.Text(6));
        p->SetVersion(UProductInfo::TVersion(in.Pick(GVersions)));
        p->SetServer(in.Pick(GServers));
        p->SetVendorId(in.Pick(GVendors));
        p->SetLocal(flags & 1);
        if (flags & 2)
            p->IDEInfo(Kavrin::CoreTypes::TIDEName::delphi7);
    }
}

// ---- The reference ----

struct TRefRow {
    QString Id;
    QString Name;
    UProductInfo::TVersion LocalVersion;
    UProductInfo::TVersion RemoteVersion;
    TProductStatus Status = TProductStatus::NotInstalled;
    bool HasFetchInfo = false;
    QString VendorId;
    QString Server;
};

// Every local entry becomes a row of its own, even when ids repeat. A remote entry updates the
// first row with exactly its id, or appends a row that later remote entries can find in turn.
std::vector<TRefRow> RefMerge(const TProductInfoList& local, const TProductInfoList& remote) {
    std::vector<TRefRow> rows;
    for (const auto& p : local) {
        TRefRow row;
        row.Id = p->Id();
        row.Name = p->Name();
        row.LocalVersion = p->Version();
        row.Status = p->HasIDEInfo() ? TProductStatus::Installed : TProductStatus::Available;
        // Decides below whether a remote version is taken over. A row created from a remote entry
        // keeps the default false, so its RemoteVersion stays at the default as well.
        row.HasFetchInfo = !p->Local();
        row.Server = p->Server();
        rows.push_back(row);
    }
    for (const auto& q : remote) {
        // rows.size() stands for "not found". After the push_back below, the same number is the
        // index of the new row, so rows[found] is valid either way.
        size_t found = rows.size();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].Id == q->Id()) {
                found = i;
                break;
            }
        if (found == rows.size()) {
            TRefRow row;
            row.Id = q->Id();
            row.Name = q->Name();
            rows.push_back(row);
        }
        // Taken only after the possible push_back, which may move the rows and leave an earlier
        // reference dangling.
        TRefRow& row = rows[found];
        if (row.HasFetchInfo)
            row.RemoteVersion = q->Version();
        // An empty remote server keeps the name already in the row, whereas the vendor id is
        // overwritten even by an empty one. With repeated remote ids the last entry wins.
        if (!q->Server().isEmpty())
            row.Server = q->Server();
        row.VendorId = q->VendorId();
    }
    return rows;
}

char16_t AsciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// Compares UTF-16 units with only a to z folded. The size check comes first because the loop
// indexes b by the length of a.
bool SameIgnoringAsciiCase(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i].unicode()) != AsciiUpper(b[i].unicode()))
            return false;
    return true;
}

void RefFilter(std::vector<TRefRow>& rows, TProductFilter filter, const QString& server) {
    // Runs backwards so that an erase shifts only rows already examined. The decrement inside the
    // condition lets the unsigned index stop after row 0.
    for (size_t i = rows.size(); i-- > 0;) {
        const bool drop =
            (filter == TProductFilter::Installed && rows[i].Status != TProductStatus::Installed) ||
            (!server.isEmpty() && !SameIgnoringAsciiCase(server, rows[i].Server));
        if (drop)
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Control characters count as blank along with the space, so tabs and 0 characters from the
// alphabet do too. An empty text is blank.
bool BlankAfterTrim(const QString& s) {
    for (QChar c : s)
        if (c.unicode() > u' ')
            return false;
    return true;
}

// Positions of the rows the search text lets through; nullopt for an invalid mask.
std::optional<std::vector<int>> RefSearch(const std::vector<TRefRow>& rows, const QString& text) {
    const QString f = Kavrin::StrUtils::LocaleLower(text);
    std::optional<TMask> mask;
    try {
        // Built before any row is looked at, so an invalid mask such as "[" fails even when there
        // are no rows or a plain substring would have matched.
        mask.emplace(f);
    } catch (const EMaskException&) {
        return std::nullopt;
    }
    std::vector<int> kept;
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString id = Kavrin::StrUtils::LocaleLower(rows[i].Id);
        const QString name = Kavrin::StrUtils::LocaleLower(rows[i].Name);
        // The name is searched only as a substring, while the mask applies to the id alone: "a*"
        // keeps a row with id "ab" but not one that merely has the name "ab".
        if (BlankAfterTrim(f) || id.contains(f) || name.contains(f) || mask->Matches(id))
            kept.push_back(static_cast<int>(i));
    }
    return kept;
}

// Covers every field of TRefRow; a field added there goes unchecked until it is compared here.
bool SameRow(const TGUIProduct& row, const TRefRow& ref) {
    return row.Id() == ref.Id && row.Name() == ref.Name && row.LocalVersion() == ref.LocalVersion &&
           row.RemoteVersion() == ref.RemoteVersion && row.Status() == ref.Status &&
           row.HasFetchInfo() == ref.HasFetchInfo && row.VendorId() == ref.VendorId &&
           row.Server() == ref.Server;
}

// Order matters: rows are compared position by position.
bool SameRows(const TGUIProductRows& rows, const std::vector<TRefRow>& ref) {
    if (rows.size() != ref.size())
        return false;
    for (size_t i = 0; i < rows.size(); ++i)
        if (!SameRow(*rows[i], ref[i]))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TCursor in(data, size);
    TProductInfoList local;
    TProductInfoList remote;
    ReadList(in, local);
    ReadList(in, remote);
    const TProductFilter filter = (in.Byte() & 1) ? TProductFilter::Installed : TProductFilter::All;
    const QString server = in.Pick(GServers);
    const QString search = in.Text(8);

    std::vector<TRefRow> ref = RefMerge(local, remote);
    TGUIProductRows merged;
    MergeProducts(merged, local, remote);
    FUZZ_CHECK(SameRows(merged, ref));
    // Needs ref still unfiltered, so that merged[i] and ref[i] describe the same product.
    for (size_t i = 0; i < merged.size(); ++i)
        FUZZ_CHECK(PassesProductFilter(*merged[i], filter, server) ==
                   ((filter == TProductFilter::All || ref[i].Status == TProductStatus::Installed) &&
                    (server.isEmpty() || SameIgnoringAsciiCase(server, ref[i].Server))));

    RefFilter(ref, filter, server);
    // The remote list in parts of one to four entries, the local list given after one of them,
    // as the lists arrive during a refresh.
    TProductMerge parts;
    const UProductInfo::TProductInfoSpan entries = remote.Items();
    // Ranges from 0, the local list before any remote part, to entries.size(), the local list
    // after all of them.
    const size_t localAfter = in.Byte() % (entries.size() + 1);
    bool localGiven = false;
    for (size_t given = 0;;) {
        // Tested before the exit below, so the local list is given even when there are no remote
        // entries. A part can step over the chosen point, hence >=: with localAfter 2 and a first
        // part of 3, it follows at given 3.
        if (!localGiven && given >= localAfter) {
            parts.SetLocal(local);
            localGiven = true;
        }
        if (given == entries.size())
            break;
        // At least one entry per part guarantees progress, also once the input is used up; the
        // minimum trims the last part to what is left.
        const size_t count = std::min<size_t>(1 + in.Byte() % 4, entries.size() - given);
        parts.AddRemote(entries.subspan(given, count));
        given += count;
    }
    FUZZ_CHECK(parts.Covers(local, remote));
    // However the remote list was cut, the result must equal the reference merged in one go and
    // then filtered.
    const TProductIndexPtr index = TProductIndex::FromMerge(parts, filter, server);
    FUZZ_CHECK(SameRows(index->Rows(), ref));
    for (size_t i = 0; i < index->Count(); ++i) {
        FUZZ_CHECK(index->Contains(index->Rows()[i].get()));
        FUZZ_CHECK(index->LowerId(i) == Kavrin::StrUtils::LocaleLower(ref[i].Id));
        FUZZ_CHECK(index->LowerName(i) == Kavrin::StrUtils::LocaleLower(ref[i].Name));
    }

    // Searches the filtered reference, so the expected positions count within index->Rows().
    const std::optional<std::vector<int>> expected = RefSearch(ref, search);
    std::optional<TGUIProductList> found;
    try {
        found = index->Search(search);
    } catch (const EMaskException&) {
    }
    // Either both sides reject the mask or neither does; after a rejection there is no result left
    // to compare.
    FUZZ_CHECK(found.has_value() == expected.has_value());
    if (!found)
        return 0;
    // Compares addresses: the result must refer to the index's own rows, not to an equal copy. The
    // loop below asks the same of each product.
    FUZZ_CHECK(found->Origin() && found->Origin()->Rows.get() == &index->Rows());
    FUZZ_CHECK(found->Origin()->Positions == *expected);
    FUZZ_CHECK(found->Count() == static_cast<int>(expected->size()));
    for (int i = 0; i < found->Count(); ++i)
        FUZZ_CHECK((*found)[i].get() ==
                   index->Rows()[static_cast<size_t>((*expected)[static_cast<size_t>(i)])].get());
    return 0;
}
