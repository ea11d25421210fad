#include "environment/GUI.Environment.ProductMerge.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace GUI::Environment {

using UProductInfo::TProductInfo;
using UProductInfo::TProductInfoList;
using UProductInfo::TProductInfoSpan;

namespace {

// A copy with storage of its own, for the local rows: the local list is parsed as one document,
// and its texts lie scattered among the parser's much larger, short-lived allocations, which rows
// that kept them would keep from being reused or returned. The remote rows share the texts of the
// remote list, read a part at a time with each part's products made apart from their texts.
QString OwnCopy(const QString& s) {
    return s.isEmpty() ? QString() : QString(s.constData(), s.size());
}

// Rows are made in blocks of up to megabytes, written once: memory of their own, in huge pages
// where the system gives them, is faulted in a few times instead of page by page.
std::shared_ptr<TGUIProduct[]> NewRowBlock(size_t count) {
    return std::allocate_shared<TGUIProduct[]>(Kavrin::Memory::TBlockAllocator<TGUIProduct>(), count);
}

// Marks a merge broken unless the step it guards got to its end: rows half made are never taken.
struct TBreakOnFailure {
    bool& Broken;
    bool Done = false;
    ~TBreakOnFailure() {
        if (!Done)
            Broken = true;
    }
};

// The first block's rows, and the most a block gets.
constexpr size_t FirstBlockRows = 256;
constexpr size_t LargestBlockRows = 16384;

// Slots fetched this many ids ahead of their turn.
constexpr size_t PrefetchAhead = 16;

} // namespace

// ---- Rows by id ----

void TProductMerge::TRowsById::Prefetch([[maybe_unused]] size_t hash) const {
#if defined(__GNUC__)
    __builtin_prefetch(&FSlots[hash & FMask]);
#endif
}

void TProductMerge::TRowsById::Reserve(size_t count) {
    size_t capacity = std::max<size_t>(FSlots.Size(), 16);
    while (capacity / 2 < count + 1) // at most half full: short probes
        capacity *= 2;
    if (capacity == FSlots.Size())
        return;
    // A list that grows a part at a time grows the table fourfold: fewer ids placed again.
    if (!FSlots.IsEmpty())
        capacity = std::max(capacity, FSlots.Size() * 4);
    FSlots.Clear();
    FSlots.Resize(capacity);
    std::memset(static_cast<void*>(FSlots.Data()), 0, capacity * sizeof(TSlot));
    FMask = capacity - 1;
    for (size_t row = 0; row < FTexts.Size(); ++row)
        if (!FTexts[row].isNull())
            Place(FHashes[row], row);
}

void TProductMerge::TRowsById::Place(size_t hash, size_t row) {
    for (size_t i = hash & FMask;; i = (i + 1) & FMask) {
        if (FSlots[i].RowPlusOne == 0) {
            FSlots[i] = TSlot{Tag(hash), static_cast<uint32_t>(row + 1)};
            return;
        }
    }
}

std::pair<size_t, bool> TProductMerge::TRowsById::Insert(QStringView id, size_t hash, size_t row) {
    if (FSlots.IsEmpty() || (FUsed + 1) * 2 > FSlots.Size())
        Reserve(std::max<size_t>(FUsed + 1, FSlots.Size()));
    const uint32_t tag = Tag(hash);
    for (size_t i = hash & FMask;; i = (i + 1) & FMask) {
        TSlot& slot = FSlots[i];
        if (slot.RowPlusOne == 0) {
            slot = TSlot{tag, static_cast<uint32_t>(row + 1)};
            // Rows passed over are outside the table: null views.
            while (FTexts.Size() <= row) {
                FTexts.Append(QStringView());
                FHashes.Append(0);
            }
            // A null view marks a row outside the table: a null id is kept as an empty one.
            FTexts[row] = id.isNull() ? QStringView(u"") : id;
            FHashes[row] = hash;
            ++FUsed;
            return {row, false};
        }
        if (slot.Tag == tag && FTexts[slot.RowPlusOne - 1] == id)
            return {slot.RowPlusOne - 1, true};
    }
}

// ---- Server names ----

QString TProductMerge::TServerNames::Of(const QString& name) {
    if (name.isEmpty())
        return QString();
    if (name.constData() == FLast.constData() && name.size() == FLast.size())
        return FLastCopy;
    auto it = FCopies.constFind(name);
    if (it == FCopies.constEnd())
        it = FCopies.insert(name, OwnCopy(name));
    FLast = name;
    FLastCopy = it.value();
    return FLastCopy;
}

// ---- The merge ----

TProductMerge::TProductMerge() = default;
TProductMerge::~TProductMerge() = default;

size_t TProductMerge::AppendRow() {
    if (FFree == 0) {
        const size_t size =
            FBlocks.empty() ? FirstBlockRows : std::min(FBlocks.back().Size * 2, LargestBlockRows);
        FBlocks.push_back(TBlock{NewRowBlock(size), size});
        FFree = size;
    }
    const TBlock& block = FBlocks.back();
    FRows.push_back(&block.Rows[block.Size - FFree]);
    --FFree;
    return FRows.size() - 1;
}

void TProductMerge::SetLocal(const TProductInfoList& local) {
    std::lock_guard g(FLock);
    if (FLocal)
        throw std::logic_error("TProductMerge: the local list was given twice");
    TBreakOnFailure guard{FBroken};
    FLocal = &local;
    const TProductInfoSpan entries = local.Items();
    FLocalCount = entries.size();
    FRowOf.Reserve(FLocalCount);
    FRows.reserve(FLocalCount);
    std::vector<size_t> hashes(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        hashes[i] = FRowOf.Hash(entries[i]->Id());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i + PrefetchAhead < hashes.size())
            FRowOf.Prefetch(hashes[i + PrefetchAhead]);
        const TProductInfo& p = *entries[i];
        const size_t row = AppendRow();
        // Local entries are not matched with each other: only the first of an id is found.
        FRowOf.Insert(p.Id(), hashes[i], row);
        TGUIProduct& r = Row(row);
        r.SetId(OwnCopy(p.Id()));
        r.SetName(OwnCopy(p.Name()));
        r.SetLocalVersion(p.Version());
        r.SetStatus(p.HasIDEInfo() ? TProductStatus::Installed : TProductStatus::Available);
        r.SetHasFetchInfo(!p.Local());
        r.SetServer(FServers.Of(p.Server()));
    }
    // Remote entries waiting for the local list are merged by the thread that gives the next
    // ones (or takes the rows): see the class.
    guard.Done = true;
}

void TProductMerge::AddRemote(TProductInfoSpan entries) {
    std::lock_guard g(FLock);
    if (FBroken)
        return;
    TBreakOnFailure guard{FBroken};
    FRemote.reserve(FRemote.size() + entries.size());
    for (const auto& entry : entries)
        FRemote.push_back(entry.get());
    if (FLocal)
        MergePending();
    guard.Done = true;
}

void TProductMerge::MergePending() {
    const size_t first = FMerged;
    const size_t count = FRemote.size() - first;
    if (count == 0)
        return;
    // The ids' hashes first, so that each slot can be fetched a few ids ahead.
    FRowOf.Reserve(FRows.size() + count);
    std::vector<size_t> hashes(count);
    for (size_t k = 0; k < count; ++k)
        hashes[k] = FRowOf.Hash(FRemote[first + k]->Id());
    for (size_t k = 0; k < count; ++k) {
        if (k + PrefetchAhead < count)
            FRowOf.Prefetch(hashes[k + PrefetchAhead]);
        const TProductInfo& q = *FRemote[first + k];
        const auto [row, found] = FRowOf.Insert(q.Id(), hashes[k], FRows.size());
        if (!found) {
            TGUIProduct& added = Row(AppendRow());
            added.SetId(q.Id());
            added.SetName(q.Name());
            added.SetStatus(TProductStatus::NotInstalled);
        }
        TGUIProduct& r = Row(row);
        if (r.HasFetchInfo())
            r.SetRemoteVersion(q.Version());
        if (!q.Server().isEmpty())
            r.SetServer(FServers.Of(q.Server()));
        r.SetVendorId(q.VendorId());
    }
    FMerged = FRemote.size();
}

bool TProductMerge::Covers(const TProductInfoList& local, const TProductInfoList& remote) const {
    std::lock_guard g(FLock);
    const TProductInfoSpan entries = remote.Items();
    if (FBroken || FLocal != &local || FLocalCount != local.Items().size() ||
        FRemote.size() != entries.size())
        return false;
    for (size_t j = 0; j < entries.size(); ++j)
        if (FRemote[j] != entries[j].get())
            return false;
    return true;
}

TGUIProductRows TProductMerge::TakeRows(const std::function<bool(const TGUIProduct&)>& keep) {
    std::lock_guard g(FLock);
    if (!FLocal || FBroken)
        throw std::logic_error("TProductMerge: rows taken before the local list was given");
    TBreakOnFailure guard{FBroken};
    MergePending();
    // The rows that stay; all of them when nothing is dropped.
    std::vector<size_t> kept;
    if (keep) {
        kept.reserve(FRows.size());
        for (size_t i = 0; i < FRows.size(); ++i)
            if (keep(*FRows[i]))
                kept.push_back(i);
    }
    TGUIProductRows rows;
    if (keep && kept.size() < FRows.size()) {
        // The kept rows move to a block of their own, so that the dropped ones are freed now.
        if (!kept.empty()) {
            const std::shared_ptr<TGUIProduct[]> block = NewRowBlock(kept.size());
            rows.reserve(kept.size());
            for (size_t k = 0; k < kept.size(); ++k) {
                block[k] = std::move(*FRows[kept[k]]);
                rows.emplace_back(block, &block[k]);
            }
        }
    } else {
        // Each row shares its block's ownership: one allocation to build and to free per block,
        // not one per row.
        rows.reserve(FRows.size());
        size_t i = 0;
        for (const TBlock& block : FBlocks)
            for (size_t k = 0; k < block.Size && i < FRows.size(); ++k, ++i)
                rows.emplace_back(block.Rows, &block.Rows[k]);
    }
    FBlocks.clear();
    FFree = 0;
    FRows.clear();
    // Taken: nothing more to give or take.
    FBroken = true;
    guard.Done = true;
    return rows;
}

void MergeProducts(TGUIProductRows& rows, const TProductInfoList& local, const TProductInfoList& remote) {
    TProductMerge merge;
    merge.SetLocal(local);
    merge.AddRemote(remote.Items());
    rows = merge.TakeRows({});
}

} // namespace GUI::Environment
