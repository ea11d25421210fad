#include "environment/GUI.Environment.ProductIndex.h"

#include "core/Kavrin.Memory.h"
#include "core/Kavrin.StrUtils.h"
#include "environment/Kavrin.Masks.h"

#include <QStringMatcher>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <utility>

namespace GUI::Environment {

using Kavrin::Masks::TMask;
using Kavrin::StrUtils::IsBlank;
using Kavrin::StrUtils::LocaleLower;
using UProductInfo::TProductInfoList;

namespace {

// Writes LocaleLower(s) at pos in to and moves pos past it; to grows when the lowered text is
// longer than the room left. ASCII text, almost every id and name, is lowered in place without
// a string of its own. The locale lowers ASCII as everywhere unless it lowers I to a dotless i.
void PutLocaleLower(QString& to, qsizetype& pos, const QString& s) {
    static const bool asciiAsEverywhere = LocaleLower(QStringLiteral("I")) == QStringLiteral("i");
    const qsizetype start = pos;
    if (asciiAsEverywhere && start + s.size() <= to.size()) {
        QChar* const out = to.data() + start;
        const QChar* const in = s.constData();
        qsizetype i = 0;
        for (; i < s.size() && in[i].unicode() < 0x80; ++i)
            out[i] = QChar(Kavrin::StrUtils::AsciiLower(in[i].unicode()));
        if (i == s.size()) {
            pos += i;
            return;
        }
    }
    const QString lower = LocaleLower(s);
    if (start + lower.size() > to.size())
        to.resize(std::max(start + lower.size(), to.size() + to.size() / 2));
    std::copy(lower.cbegin(), lower.cend(), to.data() + start);
    pos = start + lower.size();
}

// Sorts row addresses. Rows come in a few blocks, each in address order: the ascending runs are
// merged, neighbours pairwise, until one is left.
void SortAddresses(std::vector<const TGUIProduct*>& rows) {
    const auto less = std::less<>();
    std::vector<size_t> bounds{0};
    for (size_t i = 1; i < rows.size(); ++i)
        if (!less(rows[i - 1], rows[i]))
            bounds.push_back(i);
    bounds.push_back(rows.size());
    const auto at = [&](size_t k) { return rows.begin() + std::ptrdiff_t(bounds[k]); };
    while (bounds.size() > 2) {
        std::vector<size_t> merged{0};
        for (size_t k = 0; k + 2 < bounds.size(); k += 2) {
            std::inplace_merge(at(k), at(k + 1), at(k + 2), less);
            merged.push_back(bounds[k + 2]);
        }
        // An odd run out stays as it is for the next round.
        if (bounds.size() % 2 == 0)
            merged.push_back(bounds.back());
        bounds = std::move(merged);
    }
}

} // namespace

bool PassesProductFilter(const TGUIProduct& row, TProductFilter filter, const QString& server) {
    if (filter == TProductFilter::Installed && row.Status() != TProductStatus::Installed)
        return false;
    return server.isEmpty() || Kavrin::StrUtils::SameTextAscii(server, row.Server());
}

TProductIndexPtr TProductIndex::Build(const TProductInfoList& local, const TProductInfoList& remote,
                                      TProductFilter filter, const QString& server) {
    TProductMerge merge;
    merge.SetLocal(local);
    merge.AddRemote(remote.Items());
    return FromMerge(merge, filter, server);
}

TProductIndexPtr TProductIndex::FromMerge(TProductMerge& merge, TProductFilter filter,
                                          const QString& server) {
    // Nothing to test when every row passes.
    if (filter == TProductFilter::All && server.isEmpty())
        return FromRows(merge.TakeRows({}));
    return FromRows(
        merge.TakeRows([&](const TGUIProduct& row) { return PassesProductFilter(row, filter, server); }));
}

TProductIndexPtr TProductIndex::FromRows(TGUIProductRows rows) {
    return std::make_shared<const TProductIndex>(TKey(), std::move(rows));
}

TProductIndex::TProductIndex(TKey, TGUIProductRows rows)
    : FRows(std::move(rows)) {
    FMembers.reserve(FRows.size());
    for (const TGUIProductPtr& row : FRows)
        FMembers.push_back(row.get());
    SortAddresses(FMembers);
}

void TProductIndex::PrepareSearch() const {
    // Once per index; the members it writes are read only after this.
    std::call_once(FSearchBuilt, [this] { const_cast<TProductIndex*>(this)->BuildSearchBlock(); });
}

void TProductIndex::BuildSearchBlock() {
    const size_t count = FRows.size();
    // Lower-casing keeps the length of almost every text: the sum is a close guess, and the
    // block is cut to what was written.
    qsizetype size = 0;
    for (const TGUIProductPtr& row : FRows)
        size += row->Id().size() + row->Name().size() + 2;
    // The new characters stay unwritten until the loop below.
    FSearchText.resize(size);
    Kavrin::Memory::PreferHugePages(FSearchText.data(), static_cast<size_t>(size) * sizeof(QChar));
    FIdStarts.reserve(count + 1);
    FNameStarts.reserve(count);
    qsizetype pos = 0;
    const auto putEnd = [&] {
        if (pos == FSearchText.size())
            FSearchText.resize(pos + 1);
        FSearchText[pos++] = QChar(0);
    };
    for (const TGUIProductPtr& row : FRows) {
        FIdStarts.push_back(pos);
        PutLocaleLower(FSearchText, pos, row->Id());
        putEnd();
        FNameStarts.push_back(pos);
        PutLocaleLower(FSearchText, pos, row->Name());
        putEnd();
    }
    FSearchText.truncate(pos);
    FSearchText.squeeze();
    FIdStarts.push_back(pos);
}

bool TProductIndex::Contains(const TGUIProduct* row) const {
    return std::binary_search(FMembers.begin(), FMembers.end(), row, std::less<>());
}

QStringView TProductIndex::LowerId(size_t i) const {
    PrepareSearch();
    return BlockId(i);
}

QStringView TProductIndex::LowerName(size_t i) const {
    PrepareSearch();
    return BlockName(i);
}

QStringView TProductIndex::BlockId(size_t i) const {
    return QStringView(FSearchText).mid(FIdStarts[i], FNameStarts[i] - 1 - FIdStarts[i]);
}

QStringView TProductIndex::BlockName(size_t i) const {
    return QStringView(FSearchText).mid(FNameStarts[i], FIdStarts[i + 1] - 1 - FNameStarts[i]);
}

TGUIProductList TProductIndex::Search(const QString& searchText) const {
    const QString f = LocaleLower(searchText);
    std::optional<TMask> mask;
    // Without a wildcard the mask only matches an id equal to the text, which the
    // substring test has accepted already.
    if (TMask::HasWildcards(f))
        mask.emplace(f);
    TGUIProductList result;
    const size_t count = FRows.size();
    // Where the rows stand in these rows, for readers that keep work per fetched list.
    auto origin = std::make_shared<TGUIProductOrigin>();
    origin->Rows = TGUIProductRowsPtr(shared_from_this(), &FRows);
    if (IsBlank(f)) {
        result.Reserve(static_cast<int>(count));
        for (const TGUIProductPtr& row : FRows)
            result.Add(row);
        origin->Positions.resize(count);
        std::iota(origin->Positions.begin(), origin->Positions.end(), 0);
        result.SetOrigin(std::move(origin));
        return result;
    }
    PrepareSearch();
    // Substring hits in ids and names: one scan of the text block; after a hit the scan
    // goes on at the next row. The row of a hit is found by walking on from the last one:
    // hits come in order, so the walk costs one step per row in all.
    std::vector<uint8_t> hit(count, 0);
    if (!f.contains(QChar(0))) {
        const QStringView text(FSearchText);
        // Qt's own search sets up a skip table on every call for longer texts: made once here.
        const bool longText = f.size() > 5;
        const QStringMatcher matcher(longText ? f : QString());
        const qsizetype* const starts = FIdStarts.data();
        size_t row = 0;
        qsizetype from = 0;
        for (;;) {
            const qsizetype pos = longText ? matcher.indexIn(text, from) : text.indexOf(f, from);
            if (pos < 0)
                break;
            while (starts[row + 1] <= pos)
                ++row;
            hit[row] = 1;
            from = starts[row + 1];
        }
    } else {
        for (size_t i = 0; i < count; ++i)
            hit[i] = BlockId(i).contains(f) || BlockName(i).contains(f);
    }
    if (!mask) {
        const auto hits = std::count(hit.begin(), hit.end(), uint8_t(1));
        result.Reserve(static_cast<int>(hits));
        origin->Positions.reserve(static_cast<size_t>(hits));
    }
    for (size_t i = 0; i < count; ++i) {
        if (hit[i] || (mask && mask->Matches(BlockId(i)))) {
            result.Add(FRows[i]);
            origin->Positions.push_back(static_cast<int>(i));
        }
    }
    result.SetOrigin(std::move(origin));
    return result;
}

} // namespace GUI::Environment
