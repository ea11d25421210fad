#pragma once

#include "core/Kavrin.Memory.h"
#include "environment/GUI.Environment.h"

#include <QMutex>
#include <QString>
#include <QStringView>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The orders of one fetched list by each column of the product list, worked out once per list
// and column, so that showing any part of the list in any order is a walk over an order, never
// a sort. Id and status orders are worked out on first use; the name and version orders, whose
// sorts take longest, can be worked out on a thread of their own meanwhile. The sorts compare
// integer keys made once per row, and texts only where the keys tie.
namespace Forms::Main::ProductOrder {

using GUI::Environment::TGUIProduct;
using GUI::Environment::TGUIProductRows;
using GUI::Environment::TGUIProductRowsPtr;

// Columns as the product list numbers them.
inline constexpr int OrderColumnCount = 5;

// Texts of all rows with ASCII letters folded to lower case, in one block (rows without a
// product give empty texts).
class TFoldedTexts {
public:
    template <class TText> static TFoldedTexts Of(const TGUIProductRows& rows, TText text);
    size_t Count() const { return FStarts.IsEmpty() ? 0 : FStarts.Size() - 1; }
    QStringView At(size_t i) const {
        return QStringView(FBlock.Data() + FStarts[i], FStarts[i + 1] - FStarts[i]);
    }

private:
    // Megabytes for 100,000 rows, written once in one pass: memory of their own, taken in huge
    // pages where the system gives them (page by page, the faults cost more than the folding).
    Kavrin::Memory::TGrowArray<char16_t> FBlock;
    // Where text i starts; one more entry, the end of the block.
    Kavrin::Memory::TGrowArray<qsizetype> FStarts;
};

class TProductOrder {
public:
    explicit TProductOrder(TGUIProductRowsPtr Rows);
    // Waits for the background work, which stops after the order it is working on.
    ~TProductOrder();
    TProductOrder(const TProductOrder&) = delete;
    TProductOrder& operator=(const TProductOrder&) = delete;

    // Starts working out the name and version orders on a thread of this object's. A first use
    // of one of them waits only while that thread works on that very order; one it has not
    // begun is worked out at once by the caller.
    void PrepareInBackground();

    const TGUIProductRowsPtr& Rows() const { return FRows; }
    int Count() const { return static_cast<int>(FRows->size()); }
    // The id with ASCII letters folded to lower case.
    QStringView FoldedId(int Position) const;

    // Display order of the rows at Positions (each at most once). Rows with Valid false (the
    // environment no longer knows them) come first in list order, or last when descending;
    // the others by the column, then by id ignoring letter case, descending reversing both;
    // rows equal in both keep their list order either way. Valid may be null: all valid.
    void Arrange(const std::vector<int>& Positions, const std::vector<char>* Valid, int Column, bool Descending,
                 std::vector<int>& Result);

private:
    struct TColumnOrder {
        // Every position, ascending by the column, then id, then position.
        std::vector<int> Order;
        // Whether Order[k] is equal to Order[k - 1] in column and id.
        std::vector<uint8_t> TiedWithPrevious;
    };
    // Who works out a name or version order: nobody yet, the background thread, the caller's
    // thread, or it is done (an order that failed is left empty for the next use).
    enum TClaim : uint8_t { ClaimFree, ClaimBackground, ClaimCaller, ClaimDone };

    const TColumnOrder& OrderOf(int Column);
    void Build(int Column);
    void BuildIdOrder();
    void BuildVersionOrder(TColumnOrder& target, int Column);
    void BuildNameOrder(TColumnOrder& target);
    void WaitForBackground();
    // Claims a column still free for By, or waits while the other thread works on it.
    // True when By got the column.
    bool Claim(int Column, TClaim By);
    void Done(int Column);

    TGUIProductRowsPtr FRows;
    TFoldedTexts FFoldedIds;
    std::vector<int> FIdRank;
    TColumnOrder FOrders[OrderColumnCount];
    // Scratch marks, all zero between calls.
    std::vector<uint8_t> FMarks;
    // Each of the name and version orders is worked out by whoever claims it first; the rows,
    // folded ids and id ranks both threads read do not change meanwhile.
    std::unique_ptr<QThread> FBackground;
    std::atomic<bool> FStopBackground{false};
    QMutex FClaimLock;
    QWaitCondition FClaimDone;
    TClaim FClaims[OrderColumnCount] = {};
};

// The text with ASCII letters folded to lower case (shared when it has no capital).
QString FoldAscii(const QString& s);

} // namespace Forms::Main::ProductOrder
