#pragma once

#include "core/Kavrin.Memory.h"
#include "core/UProductInfo.h"
#include "environment/GUI.Environment.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// The merge of the tool's local and remote lists into product rows, done as the lists arrive: the
// remote list of a large server is read a segment at a time while the tool still prints it, and
// each segment is merged as soon as it is read, so that little is left when the tool ends.
namespace GUI::Environment {

// The merge rules: one row per local entry in list order, then one per remote-only id in remote
// order. A remote entry updates the first row with its id (exact, letter case significant), rows
// it appended included: remote version only when the row is fetched (HasFetchInfo), its server
// unless empty, its vendor id always. Local entries are never matched with each other.
//
// The local list is given once, read to its end; the remote entries in order, in as many parts as
// they come. Remote entries given before the local list wait for it, and are read only by a later
// AddRemote or by TakeRows, never by SetLocal: SetLocal and AddRemote may come from two threads,
// and entries of a remote list that is then dropped are not read after it is gone (the caller
// takes no rows of such a merge). Every entry given must live until the last call that reads it.
class TProductMerge {
public:
    TProductMerge();
    ~TProductMerge();
    TProductMerge(const TProductMerge&) = delete;
    TProductMerge& operator=(const TProductMerge&) = delete;

    void SetLocal(const UProductInfo::TProductInfoList& local);
    void AddRemote(UProductInfo::TProductInfoSpan entries);
    // Whether the merge was given exactly these lists: this very local list, and the entries of
    // Remote, the same objects in the same order; false as well after a step failed (the rows are
    // then incomplete) or once the rows were taken.
    bool Covers(const UProductInfo::TProductInfoList& local,
                const UProductInfo::TProductInfoList& remote) const;
    // The merged rows that pass Keep (all when it is empty), in order; the local list must have
    // been given. Leaves the merge empty, and raises after a step failed.
    TGUIProductRows TakeRows(const std::function<bool(const TGUIProduct&)>& keep);

private:
    // Rows by product id, keyed by the texts of the lists. Open addressing over the ids' hashes,
    // so that a probe compares texts only where the hashes agree; a slot is eight bytes (part of
    // the hash and the row), so the table of 100,000 ids stays within the processor's caches.
    class TRowsById {
    public:
        size_t Hash(QStringView id) const { return qHash(id, FSeed); }
        // Asks the processor to fetch the first slot of a hash before it is needed.
        void Prefetch(size_t hash) const;
        // Room for Count ids without growing.
        void Reserve(size_t count);
        // The row of Id (whose Hash is given); when no row has it yet, Row becomes its row.
        // Second: whether it had one.
        std::pair<size_t, bool> Insert(QStringView id, size_t hash, size_t row);

    private:
        struct TSlot {
            uint32_t Tag = 0;
            uint32_t RowPlusOne = 0; // 0: free
        };
        static uint32_t Tag(size_t hash) {
            return static_cast<uint32_t>(hash >> 32) ^ static_cast<uint32_t>(hash);
        }
        void Place(size_t hash, size_t row);
        // Megabytes for a large list, in memory of their own (see Kavrin::Memory).
        Kavrin::Memory::TGrowArray<TSlot> FSlots;
        size_t FMask = 0;
        size_t FUsed = 0;
        // The id and its hash of each row that is in the table (by row).
        Kavrin::Memory::TGrowArray<QStringView> FTexts;
        Kavrin::Memory::TGrowArray<size_t> FHashes;
        // The seed the program's hash tables use, which differs from run to run.
        const size_t FSeed = QHashSeed::globalSeed();
    };

    // Few distinct server names: one copy of each for all rows. The lists share one string among
    // the entries of a run of the same name, so the last name is recognised without reading it.
    class TServerNames {
    public:
        QString Of(const QString& name);

    private:
        QHash<QString, QString> FCopies;
        QString FLast;
        QString FLastCopy;
    };

    TGUIProduct& Row(size_t row) { return *FRows[row]; }
    // A new row at the end; its number.
    size_t AppendRow();
    // Merges the remote entries given and not merged yet (the local list is there).
    void MergePending();

    mutable std::mutex FLock;
    const UProductInfo::TProductInfoList* FLocal = nullptr;
    size_t FLocalCount = 0;
    // Every remote entry given, in order; the first FMerged of them are merged.
    std::vector<const UProductInfo::TProductInfo*> FRemote;
    size_t FMerged = 0;
    bool FBroken = false;
    TRowsById FRowOf;
    TServerNames FServers;
    // Rows are made where they stay, in blocks that grow up to a largest size: a small list
    // takes little memory, a large one few blocks.
    struct TBlock {
        std::shared_ptr<TGUIProduct[]> Rows;
        size_t Size = 0;
    };
    std::vector<TBlock> FBlocks;
    // Room left in the last block.
    size_t FFree = 0;
    std::vector<TGUIProduct*> FRows;
};

// The rows the merge rules above make of the two lists, merged in one go (rows cleared first).
void MergeProducts(TGUIProductRows& rows, const UProductInfo::TProductInfoList& local,
                   const UProductInfo::TProductInfoList& remote);

} // namespace GUI::Environment
