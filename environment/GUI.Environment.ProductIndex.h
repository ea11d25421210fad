#pragma once

#include "core/UProductInfo.h"
#include "environment/GUI.Environment.h"
#include "environment/GUI.Environment.ProductMerge.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// The product rows of one refresh as plain code: the merged lists (TProductMerge), the status and
// server filters, and the search over the lower-cased ids and names. No thread and no child
// process: the environment serialises the rebuilds and swaps the results in.
namespace GUI::Environment {

// Whether a merged row stays under the product filter and the chosen server (empty for all):
// Installed keeps only installed rows; a server keeps only rows of that server, ASCII letter
// case ignored.
bool PassesProductFilter(const TGUIProduct& row, TProductFilter filter, const QString& server);

// The rows of one refresh after the product filter and the server, with what the search and
// IsValidProduct need, built once and never changed after. The search block is built on first
// need (a search for a text, LowerId, LowerName) or by PrepareSearch, once, whichever thread
// comes first; the others wait for it. Always held by std::shared_ptr: the displayed lists point
// back at it (TGUIProductOrigin) and keep it alive.
class TProductIndex : public std::enable_shared_from_this<TProductIndex> {
    struct TKey {
        explicit TKey() = default;
    };

public:
    // Merges the two lists, drops the rows the filter and the server do not keep, and indexes
    // the rest.
    static std::shared_ptr<const TProductIndex> Build(const UProductInfo::TProductInfoList& local,
                                                      const UProductInfo::TProductInfoList& remote,
                                                      TProductFilter filter, const QString& server);
    // The rows of a merge, with the filter and the server as Build applies them.
    static std::shared_ptr<const TProductIndex> FromMerge(TProductMerge& merge, TProductFilter filter,
                                                          const QString& server);
    // Indexes rows as they stand.
    static std::shared_ptr<const TProductIndex> FromRows(TGUIProductRows rows);

    TProductIndex(TKey, TGUIProductRows rows);

    const TGUIProductRows& Rows() const { return FRows; }
    size_t Count() const { return FRows.size(); }
    // Whether row is one of these rows (by address).
    bool Contains(const TGUIProduct* row) const;
    // Builds the search block now, so that a later search need not (safe from any thread).
    void PrepareSearch() const;
    // Row i's id and name, lower-cased with the user's locale.
    QStringView LowerId(size_t i) const;
    QStringView LowerName(size_t i) const;

    // The rows that pass the search text, in order, with their origin set to these rows. The
    // text is lower-cased and not trimmed; a row passes when the text is blank, when its id or
    // name contains the text, or when the text as a wildcard mask matches its whole id (the
    // name never). Raises Kavrin::Masks::EMaskException for an invalid mask.
    TGUIProductList Search(const QString& searchText) const;

private:
    void BuildSearchBlock();
    // LowerId and LowerName once the block is built.
    QStringView BlockId(size_t i) const;
    QStringView BlockName(size_t i) const;

    TGUIProductRows FRows;
    mutable std::once_flag FSearchBuilt;
    // The search block. Lower-cased texts of every row in one block: id, U+0000, name, U+0000. One scan of it finds
    // a search text in all rows; a hit cannot span two texts since search texts hold no U+0000.
    QString FSearchText;
    // Where row i's id and name start; FIdStarts has one more entry, the end of the block.
    std::vector<qsizetype> FIdStarts;
    std::vector<qsizetype> FNameStarts;
    // The rows' addresses, ascending.
    std::vector<const TGUIProduct*> FMembers;
};

using TProductIndexPtr = std::shared_ptr<const TProductIndex>;

} // namespace GUI::Environment
