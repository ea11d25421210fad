#include "environment/GUI.Environment.ProductIndex.h"

#include "core/Kavrin.StrUtils.h"
#include "environment/Kavrin.Masks.h"

#include <QHash>
#include <QStringMatcher>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>

namespace GUI::Environment {

using Kavrin::Masks::TMask;
using Kavrin::StrUtils::IsBlank;
using Kavrin::StrUtils::LocaleLower;
using UProductInfo::TProductInfoList;

namespace {

// A copy with storage of its own. Rows do not share the text of the parsed tool output: those
// strings lie scattered among the parser's much larger, short-lived allocations, and rows that
// kept them would keep all that memory from being reused or returned.
QString OwnCopy(const QString& s) {
    return s.isEmpty() ? QString() : QString(s.constData(), s.size());
}

} // namespace

void MergeProducts(TGUIProductRows& rows, const TProductInfoList& local, const TProductInfoList& remote) {
    rows.clear();
    rows.reserve(static_cast<size_t>(local.Count()) + static_cast<size_t>(remote.Count()));
    QHash<QString, TGUIProduct*> firstRow;
    firstRow.reserve(local.Count() + remote.Count());
    // Few distinct server names: one copy of each for all rows.
    QHash<QString, QString> servers;
    const auto serverName = [&servers](const QString& name) {
        if (name.isEmpty())
            return QString();
        auto it = servers.constFind(name);
        if (it == servers.constEnd())
            it = servers.insert(name, OwnCopy(name));
        return it.value();
    };
    for (const auto& p : local) {
        auto row = std::make_shared<TGUIProduct>();
        row->SetId(OwnCopy(p->Id()));
        row->SetName(OwnCopy(p->Name()));
        row->SetLocalVersion(p->Version());
        row->SetStatus(p->HasIDEInfo() ? TProductStatus::Installed : TProductStatus::Available);
        row->SetHasFetchInfo(!p->Local());
        row->SetServer(serverName(p->Server()));
        // Local entries are not matched with each other: only the first of an id is found.
        if (!firstRow.contains(row->Id()))
            firstRow.insert(row->Id(), row.get());
        rows.push_back(std::move(row));
    }
    for (const auto& q : remote) {
        TGUIProduct* row = firstRow.value(q->Id(), nullptr);
        if (!row) {
            auto created = std::make_shared<TGUIProduct>();
            created->SetId(OwnCopy(q->Id()));
            created->SetName(OwnCopy(q->Name()));
            created->SetStatus(TProductStatus::NotInstalled);
            row = created.get();
            firstRow.insert(created->Id(), row);
            rows.push_back(std::move(created));
        }
        if (row->HasFetchInfo())
            row->SetRemoteVersion(q->Version());
        if (!q->Server().isEmpty())
            row->SetServer(serverName(q->Server()));
        row->SetVendorId(OwnCopy(q->VendorId()));
    }
}

bool PassesProductFilter(const TGUIProduct& row, TProductFilter filter, const QString& server) {
    if (filter == TProductFilter::Installed && row.Status() != TProductStatus::Installed)
        return false;
    return server.isEmpty() || Kavrin::StrUtils::SameTextAscii(server, row.Server());
}

TProductIndexPtr TProductIndex::Build(const TProductInfoList& local, const TProductInfoList& remote,
                                      TProductFilter filter, const QString& server) {
    TGUIProductRows rows;
    MergeProducts(rows, local, remote);
    std::erase_if(rows,
                  [&](const TGUIProductPtr& row) { return !PassesProductFilter(*row, filter, server); });
    return FromRows(std::move(rows));
}

TProductIndexPtr TProductIndex::FromRows(TGUIProductRows rows) {
    return std::make_shared<const TProductIndex>(TKey(), std::move(rows));
}

TProductIndex::TProductIndex(TKey, TGUIProductRows rows)
    : FRows(std::move(rows)) {
    const size_t count = FRows.size();
    std::vector<QString> lower;
    lower.reserve(2 * count);
    qsizetype size = 0;
    for (const TGUIProductPtr& row : FRows) {
        lower.push_back(LocaleLower(row->Id()));
        lower.push_back(LocaleLower(row->Name()));
        size += lower[lower.size() - 2].size() + lower.back().size() + 2;
    }
    FSearchText.reserve(size);
    FIdStarts.reserve(count + 1);
    FNameStarts.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        FIdStarts.push_back(FSearchText.size());
        FSearchText += lower[2 * i];
        FSearchText += QChar(0);
        FNameStarts.push_back(FSearchText.size());
        FSearchText += lower[2 * i + 1];
        FSearchText += QChar(0);
    }
    FIdStarts.push_back(FSearchText.size());
    FMembers.reserve(count);
    for (const TGUIProductPtr& row : FRows)
        FMembers.insert(row.get());
}

QStringView TProductIndex::LowerId(size_t i) const {
    return QStringView(FSearchText).mid(FIdStarts[i], FNameStarts[i] - 1 - FIdStarts[i]);
}

QStringView TProductIndex::LowerName(size_t i) const {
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
            hit[i] = LowerId(i).contains(f) || LowerName(i).contains(f);
    }
    if (!mask) {
        const auto hits = std::count(hit.begin(), hit.end(), uint8_t(1));
        result.Reserve(static_cast<int>(hits));
        origin->Positions.reserve(static_cast<size_t>(hits));
    }
    for (size_t i = 0; i < count; ++i) {
        if (hit[i] || (mask && mask->Matches(LowerId(i)))) {
            result.Add(FRows[i]);
            origin->Positions.push_back(static_cast<int>(i));
        }
    }
    result.SetOrigin(std::move(origin));
    return result;
}

} // namespace GUI::Environment
