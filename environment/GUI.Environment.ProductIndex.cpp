#include "environment/GUI.Environment.ProductIndex.h"

#include "core/Kavrin.Parallel.h"
#include "core/Kavrin.StrUtils.h"
#include "environment/Kavrin.Masks.h"

#include <QHash>
#include <QStringMatcher>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

// A copy with storage of its own. Rows do not share the text of the parsed tool output: those
// strings lie scattered among the parser's much larger, short-lived allocations, and rows that
// kept them would keep all that memory from being reused or returned.
QString OwnCopy(const QString& s) {
    return s.isEmpty() ? QString() : QString(s.constData(), s.size());
}

// The row block and the search text of a large list take tens of megabytes of fresh memory,
// and faulting it in page by page costs more than building the rows. Where the kernel leaves
// huge pages to the program, ask for them on the whole 2 MB stretches of such a range before
// it is first written.
void PreferHugePages([[maybe_unused]] void* data, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(huge - 1);
    // Only advice: where it is refused, the pages come one by one as before.
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// Allocates like std::allocator and asks for huge pages on large blocks.
template <typename T> struct THugePageAllocator {
    using value_type = T;
    THugePageAllocator() = default;
    template <typename U> THugePageAllocator(const THugePageAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        T* const p = std::allocator<T>().allocate(n);
        PreferHugePages(p, n * sizeof(T));
        return p;
    }
    void deallocate(T* p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    template <typename U> bool operator==(const THugePageAllocator<U>&) const noexcept { return true; }
};

std::shared_ptr<TGUIProduct[]> NewRowBlock(size_t count) {
    return std::allocate_shared<TGUIProduct[]>(THugePageAllocator<TGUIProduct>(), count);
}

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

// Lists shorter than this are merged in one go.
constexpr size_t MergeInHalvesFrom = 4096;

// The merged rows in one block, built where they stay: the ids are matched first, so the
// number of rows is known before any row is made.
struct TMerged {
    std::shared_ptr<TGUIProduct[]> Block;
    size_t Count = 0;
};

// Rows by product id, for the merge, keyed by the texts of the lists, which outlive it: no copy
// and no reference count per id. Open addressing over the ids' hashes, so that a probe compares
// texts only where the hashes agree: a table that compares the key text at every occupied slot it
// passes reads as many texts, each somewhere else in memory. A slot is eight bytes (part of the
// hash and the row), so the table of 100,000 ids stays within the processor's caches, and the slot
// of an id is fetched from memory ahead of its turn.
class TRowsById {
public:
    // Most: the most ids and rows there will be.
    explicit TRowsById(size_t most)
        : FTexts(most) {
        size_t capacity = 16;
        while (capacity / 2 < most + 1) // at most half full: short probes
            capacity *= 2;
        FSlots.resize(capacity);
        FMask = capacity - 1;
    }

    size_t Hash(QStringView id) const { return qHash(id, FSeed); }
    // Asks the processor to fetch the first slot of a hash before it is needed.
    void Prefetch(size_t hash) const {
#if defined(__GNUC__)
        __builtin_prefetch(&FSlots[hash & FMask]);
#endif
    }

    // The row of Id (whose Hash is given); when no row has it yet, Row becomes its row. Second:
    // whether it had one.
    std::pair<size_t, bool> Insert(QStringView id, size_t hash, size_t row) {
        const uint32_t tag = static_cast<uint32_t>(hash >> 32) ^ static_cast<uint32_t>(hash);
        for (size_t i = hash & FMask;; i = (i + 1) & FMask) {
            TSlot& slot = FSlots[i];
            if (slot.RowPlusOne == 0) {
                slot = TSlot{tag, static_cast<uint32_t>(row + 1)};
                FTexts[row] = id;
                return {row, false};
            }
            if (slot.Tag == tag && FTexts[slot.RowPlusOne - 1] == id)
                return {slot.RowPlusOne - 1, true};
        }
    }

private:
    struct TSlot {
        uint32_t Tag = 0;
        uint32_t RowPlusOne = 0; // 0: free
    };
    std::vector<TSlot> FSlots;
    size_t FMask = 0;
    // The id of each row that is in the table.
    std::vector<QStringView> FTexts;
    // The seed the program's hash tables use, which differs from run to run.
    const size_t FSeed = QHashSeed::globalSeed();
};

TMerged MergeBlock(const TProductInfoList& local, const TProductInfoList& remote) {
    const size_t localCount = static_cast<size_t>(local.Count());
    const size_t remoteCount = static_cast<size_t>(remote.Count());
    TRowsById rowOf(localCount + remoteCount);
    // The ids and their hashes first, in list order: each entry is read once, and each slot can
    // be fetched a few ids ahead.
    constexpr size_t ahead = 16;
    struct TId {
        QStringView Text;
        size_t Hash;
    };
    std::vector<TId> ids(localCount + remoteCount);
    for (size_t i = 0; i < localCount; ++i)
        ids[i].Text = local[static_cast<int>(i)]->Id();
    for (size_t j = 0; j < remoteCount; ++j)
        ids[localCount + j].Text = remote[static_cast<int>(j)]->Id();
    for (TId& id : ids)
        id.Hash = rowOf.Hash(id.Text);
    const auto insert = [&](size_t k, size_t row) {
        if (k + ahead < ids.size())
            rowOf.Prefetch(ids[k + ahead].Hash);
        return rowOf.Insert(ids[k].Text, ids[k].Hash, row);
    };
    // Local entries are not matched with each other: only the first of an id is found.
    for (size_t i = 0; i < localCount; ++i)
        insert(i, i);
    // The row each remote entry updates; a remote-only id gets the next new row.
    std::vector<size_t> target;
    target.reserve(remoteCount);
    size_t count = localCount;
    for (size_t j = 0; j < remoteCount; ++j) {
        const auto [row, found] = insert(localCount + j, count);
        target.push_back(row);
        if (!found)
            ++count;
    }
    TMerged merged{NewRowBlock(count), count};
    TGUIProduct* const rows = merged.Block.get();
    // The rows are made in two ranges at once, each by its own pass over the lists in order, so
    // that a row sees the entries that update it in the same order as in one pass.
    const auto makeRows = [&](size_t begin, size_t end) {
        // Few distinct server names: one copy of each for the rows of a range. The lists share
        // one string among the entries of a run of the same name, so the last name is recognised
        // without reading it.
        QHash<QString, QString> servers;
        QString lastName;
        QString lastCopy;
        const auto serverName = [&](const QString& name) {
            if (name.isEmpty())
                return QString();
            if (name.constData() == lastName.constData() && name.size() == lastName.size())
                return lastCopy;
            auto it = servers.constFind(name);
            if (it == servers.constEnd())
                it = servers.insert(name, OwnCopy(name));
            lastName = name;
            lastCopy = it.value();
            return lastCopy;
        };
        for (size_t i = begin; i < std::min(end, localCount); ++i) {
            const UProductInfo::TProductInfo& p = *local[static_cast<int>(i)];
            TGUIProduct& row = rows[i];
            row.SetId(OwnCopy(p.Id()));
            row.SetName(OwnCopy(p.Name()));
            row.SetLocalVersion(p.Version());
            row.SetStatus(p.HasIDEInfo() ? TProductStatus::Installed : TProductStatus::Available);
            row.SetHasFetchInfo(!p.Local());
            row.SetServer(serverName(p.Server()));
        }
        // New rows come in the order of their first remote entry, so within a range too.
        size_t next = std::max(begin, localCount);
        for (size_t j = 0; j < target.size(); ++j) {
            if (target[j] < begin || target[j] >= end)
                continue;
            const UProductInfo::TProductInfo& q = *remote[static_cast<int>(j)];
            TGUIProduct& row = rows[target[j]];
            if (target[j] == next) {
                row.SetId(OwnCopy(q.Id()));
                row.SetName(OwnCopy(q.Name()));
                row.SetStatus(TProductStatus::NotInstalled);
                ++next;
            }
            if (row.HasFetchInfo())
                row.SetRemoteVersion(q.Version());
            if (!q.Server().isEmpty())
                row.SetServer(serverName(q.Server()));
            row.SetVendorId(OwnCopy(q.VendorId()));
        }
    };
    const size_t middle = count / 2;
    Kavrin::Parallel::RunBoth(
        count >= MergeInHalvesFrom, [&] { makeRows(0, middle); }, [&] { makeRows(middle, count); });
    return merged;
}

// Pointers to the rows of the block that pass keep (all when keep is empty), each sharing the
// block's ownership: one allocation to build and to free rather than one per row. When rows
// are dropped, the kept ones move to a block of their own so the dropped ones are freed now.
TGUIProductRows ToRows(TMerged merged, const std::function<bool(const TGUIProduct&)>& keep) {
    std::vector<size_t> kept;
    if (keep) {
        kept.reserve(merged.Count);
        for (size_t i = 0; i < merged.Count; ++i)
            if (keep(merged.Block[i]))
                kept.push_back(i);
        if (kept.size() < merged.Count) {
            TMerged moved{kept.empty() ? nullptr : NewRowBlock(kept.size()), kept.size()};
            for (size_t i = 0; i < kept.size(); ++i)
                moved.Block[i] = std::move(merged.Block[kept[i]]);
            merged = std::move(moved);
        }
    }
    TGUIProductRows rows;
    rows.reserve(merged.Count);
    for (size_t i = 0; i < merged.Count; ++i)
        rows.emplace_back(merged.Block, &merged.Block[i]);
    return rows;
}

} // namespace

void MergeProducts(TGUIProductRows& rows, const TProductInfoList& local, const TProductInfoList& remote) {
    rows = ToRows(MergeBlock(local, remote), {});
}

bool PassesProductFilter(const TGUIProduct& row, TProductFilter filter, const QString& server) {
    if (filter == TProductFilter::Installed && row.Status() != TProductStatus::Installed)
        return false;
    return server.isEmpty() || Kavrin::StrUtils::SameTextAscii(server, row.Server());
}

TProductIndexPtr TProductIndex::Build(const TProductInfoList& local, const TProductInfoList& remote,
                                      TProductFilter filter, const QString& server) {
    return FromRows(ToRows(MergeBlock(local, remote),
                           [&](const TGUIProduct& row) { return PassesProductFilter(row, filter, server); }));
}

TProductIndexPtr TProductIndex::FromRows(TGUIProductRows rows) {
    return std::make_shared<const TProductIndex>(TKey(), std::move(rows));
}

TProductIndex::TProductIndex(TKey, TGUIProductRows rows)
    : FRows(std::move(rows)) {
    // Rows of one block come in address order already.
    FMembers.reserve(FRows.size());
    for (const TGUIProductPtr& row : FRows)
        FMembers.push_back(row.get());
    if (!std::is_sorted(FMembers.begin(), FMembers.end(), std::less<>()))
        std::sort(FMembers.begin(), FMembers.end(), std::less<>());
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
    PreferHugePages(FSearchText.data(), static_cast<size_t>(size) * sizeof(QChar));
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
