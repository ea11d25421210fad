/*
 * Serves a table view from an immutable list of rows, with FOrder translating each display row
 * into a position in that list. Fill chooses the list and the shown positions, SortOrder turns
 * them into FOrder through FSource, and cell texts, products and fonts are then looked up by way
 * of FOrder. Status texts are keyed by position, so a sort moves them with their rows, while a
 * fill that changes anything discards them. FOrder is rebuilt only inside a model reset or a
 * layout change, so that attached views can follow.
 */
#include "forms/Forms.Main.ProductModel.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace Forms::Main::ProductModel {

using ProductOrder::FoldAscii;
using ProductOrder::TProductOrder;

// Both sides use the same column numbers: Arrange clamps a column to OrderColumnCount - 1, so a
// smaller count there would silently sort the last column here by its neighbour.
static_assert(ProductOrder::OrderColumnCount == ColumnCount);

namespace {

// Shorter lists sort by a column at once.
constexpr int BackgroundOrderRows = 1000;

} // namespace

QString StatusText(TProductStatus Status) {
    switch (Status) {
    case TProductStatus::NotInstalled:
        return QStringLiteral("not installed");
    case TProductStatus::Available:
        return QStringLiteral("available");
    case TProductStatus::Installed:
        return QStringLiteral("installed");
    }
    return QString();
}

// The smaller rank comes first in an ascending sort: installed, available, not installed. The
// status order is built by one pass for each rank from 0 to 2, so a rank outside that range would
// leave its rows out of the list.
int StatusRank(TProductStatus Status) {
    switch (Status) {
    case TProductStatus::NotInstalled:
        return 2;
    case TProductStatus::Available:
        return 1;
    case TProductStatus::Installed:
        return 0;
    }
    return 0;
}

TProductModel::TProductModel(std::function<bool(const TGUIProduct*)> IsValidProduct, QObject* parent)
    : QAbstractTableModel(parent)
    , FIsValidProduct(std::move(IsValidProduct)) {
    SetBaseFont(QFont());
}

void TProductModel::SetIsFetched(std::function<bool(const TGUIProductRows* Rows)> IsFetched) {
    FIsFetched = std::move(IsFetched);
}

// The index is a pair of bits that data() puts together per row: 1 for italic, 2 for bold.
// FFonts[3] is therefore both, FFonts[0] the plain font. No signal is sent, so views are not told
// of the new font here.
void TProductModel::SetBaseFont(const QFont& font) {
    for (int i = 0; i < 4; ++i) {
        FFonts[i] = font;
        FFonts[i].setItalic(i & 1);
        FFonts[i].setBold(i & 2);
    }
}

QModelIndex TProductModel::index(int row, int column, const QModelIndex& parent) const {
    // The view asks once per row at every layout: no detour through the virtual counts.
    if (parent.isValid() || row < 0 || column < 0 || column >= ColumnCount || row >= static_cast<int>(FOrder.size()))
        return QModelIndex();
    return createIndex(row, column);
}

int TProductModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FOrder.size());
}

int TProductModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

Qt::ItemFlags TProductModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QVariant TProductModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case colId:
        return QStringLiteral("Product Id");
    case colName:
        return QStringLiteral("Product Name");
    case colLocalVersion:
        return QStringLiteral("Local version");
    case colRemoteVersion:
        return QStringLiteral("Remote version");
    case colStatus:
        return QStringLiteral("Status");
    default:
        return QVariant();
    }
}

QString TProductModel::CellText(int Row, int Column) const {
    if (Row < 0 || Row >= static_cast<int>(FOrder.size()))
        return QString();
    const int p = FOrder[static_cast<size_t>(Row)];
    // The texts stay those of the row as it was listed, also once the environment dropped it.
    const TGUIProduct& product = *RowAt(p);
    switch (Column) {
    case colId:
        return product.Id();
    case colName:
        return product.Name();
    case colLocalVersion:
        return product.LocalVersion().ToString();
    case colRemoteVersion:
        return product.RemoteVersion().ToString();
    case colStatus: {
        // Looked up by position, not by display row, so the text is still found after a sort.
        const auto it = FStatusTexts.constFind(p);
        return it != FStatusTexts.constEnd() ? *it : StatusText(product.Status());
    }
    default:
        return QString();
    }
}

QVariant TProductModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(FOrder.size()))
        return QVariant();
    if (role == Qt::DisplayRole)
        return CellText(index.row(), index.column());
    if (role == Qt::FontRole) {
        const TGUIProduct* product = GetProduct(index.row());
        if (!product)
            return QVariant();
        // An available product that is outdated gives 1 | 2 = 3, bold italic; an installed,
        // current one gives 0.
        const int style =
            (product->Status() != TProductStatus::Installed ? 1 : 0) | (product->IsOutdated() ? 2 : 0);
        return FFonts[style];
    }
    return QVariant();
}

// Null for a row out of range and for one the environment has dropped, even though that row is
// still listed with its texts. A non-empty FOrder implies that FSource is set, so the range check
// also covers the time before the first fill.
TGUIProduct* TProductModel::GetProduct(int Row) const {
    if (Row < 0 || Row >= static_cast<int>(FOrder.size()))
        return nullptr;
    TGUIProduct* product = (*FSource->Rows())[static_cast<size_t>(FOrder[static_cast<size_t>(Row)])].get();
    if (!product || !FIsValidProduct || !FIsValidProduct(product))
        return nullptr;
    return product;
}

GUI::Environment::TGUIProductPtr TProductModel::GetProductPtr(int Row) const {
    if (!GetProduct(Row))
        return nullptr;
    return (*FSource->Rows())[static_cast<size_t>(FOrder[static_cast<size_t>(Row)])];
}

// Walks the rows in display order, so among ids equal but for case the current sort decides which
// is found. A match the environment no longer knows is passed over and the search goes on. The
// folded ids exist once a sort has run, which a non-empty FOrder implies.
int TProductModel::FindProductItem(const QString& ProductId) const {
    const QString folded = FoldAscii(ProductId);
    for (size_t row = 0; row < FOrder.size(); ++row) {
        if (FSource->FoldedId(FOrder[row]) == folded && GetProduct(static_cast<int>(row)))
            return static_cast<int>(row);
    }
    return -1;
}

void TProductModel::SetStatusText(int Row, const QString& Text) {
    if (Row < 0 || Row >= static_cast<int>(FOrder.size()))
        return;
    FStatusTexts.insert(FOrder[static_cast<size_t>(Row)], Text);
    const QModelIndex cell = index(Row, colStatus);
    Q_EMIT dataChanged(cell, cell, {Qt::DisplayRole});
}

void TProductModel::Fill(const TGUIProductList& Products) {
    const auto& origin = Products.Origin();
    // The rows shown already, of the same fetched list, all still known (a search text that
    // changes no result): nothing changes, and the view keeps its selection and its place.
    if (origin && origin->Rows && FSource && FSourceFetched && FSource->Rows() == origin->Rows && FAllValid &&
        FArrangedColumn == FSortColumn && FArrangedDescending == FSortDescending && FStatusTexts.empty() &&
        FPositions && *FPositions == origin->Positions && FIsFetched && FIsFetched(origin->Rows.get())) {
        // Equal positions, but taken from the new origin: the pointer shares ownership of the
        // whole origin object, and the previous one is let go.
        FPositions = std::shared_ptr<const std::vector<int>>(origin, &origin->Positions);
        return;
    }
    beginResetModel();
    bool fresh = false;
    if (origin && origin->Rows) {
        // A list the environment picked from its fetched rows: the orders of those rows stay.
        if (!FSource || !FSourceFetched || FSource->Rows() != origin->Rows) {
            // Destroying the old source waits for its background thread, at most until the column
            // in work is finished. From here until SortOrder, FOrder still holds positions in the
            // old list, so no row may be read in between.
            FSource = std::make_unique<TProductOrder>(origin->Rows);
            fresh = true;
        }
        FSourceFetched = true;
        FPositions = std::shared_ptr<const std::vector<int>>(origin, &origin->Positions);
    } else {
        // A list without an origin becomes a source of its own, with every row shown: three
        // products give positions 0, 1, 2. Its orders cannot be reused by the next fill.
        FSource = std::make_unique<TProductOrder>(std::make_shared<const TGUIProductRows>(Products.Items()));
        FSourceFetched = false;
        auto positions = std::make_shared<std::vector<int>>(static_cast<size_t>(Products.Count()));
        std::iota(positions->begin(), positions->end(), 0);
        FPositions = std::move(positions);
        fresh = true;
    }
    // The keys are positions, which may now stand for other products.
    FStatusTexts.clear();
    SortOrder();
    endResetModel();
    // Long lists: the orders that take longest are ready by the time a column is clicked.
    if (fresh && FSource->Count() >= BackgroundOrderRows)
        FSource->PrepareInBackground();
}

// Only records the choice; the rows move at the next SortProducts or Fill. Columns out of range
// are clamped, so 7 becomes 4, the status column.
void TProductModel::SetSort(int Column, bool Descending) {
    FSortColumn = std::clamp(Column, 0, ColumnCount - 1);
    FSortDescending = Descending;
}

void TProductModel::ColumnClick(int Column) {
    if (Column == FSortColumn)
        FSortDescending = !FSortDescending;
    else
        SetSort(Column, false);
    SortProducts();
}

void TProductModel::SortOrder() {
    if (!FSource) {
        FOrder.clear();
        FAllValid = false;
        return;
    }
    const std::vector<int>& positions = *FPositions;
    // Whether the environment still knows each row: at once for its current fetched list, else
    // asked row by row, once per sort.
    std::vector<char> valid;
    // One question about the list as a whole replaces one per row.
    bool allValid = FSourceFetched && FIsFetched && FIsFetched(FSource->Rows().get());
    if (!allValid) {
        allValid = true;
        // Indexed like positions, not by position: valid[k] belongs to the row at positions[k].
        valid.resize(positions.size());
        for (size_t k = 0; k < positions.size(); ++k) {
            const TGUIProduct* product = RowAt(positions[k]);
            valid[k] = product && FIsValidProduct && FIsValidProduct(product);
            allValid = allValid && valid[k];
        }
    }
    // Kept with the column and direction so that Fill can tell whether the present arrangement
    // would come out the same.
    FAllValid = allValid;
    FArrangedColumn = FSortColumn;
    FArrangedDescending = FSortDescending;
    // Null stands for all rows known. Otherwise the dropped rows go in front when ascending and at
    // the end when descending.
    FSource->Arrange(positions, allValid ? nullptr : &valid, FSortColumn, FSortDescending, FOrder);
}

void TProductModel::SortProducts() {
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after the signal, since selection models create their persistent indexes in answer to
    // it. Each index is remembered by position, the one number that a sort leaves unchanged.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> products;
    products.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& i : before)
        products.push_back(FOrder[static_cast<size_t>(i.row())]);
    SortOrder();
    // The inverse of FOrder: an order of 2, 0, 1 gives rowOf 1, 2, 0. Positions not shown keep -1,
    // which index() turns into an invalid index.
    std::vector<int> rowOf(FSource ? static_cast<size_t>(FSource->Count()) : 0, -1);
    for (size_t row = 0; row < FOrder.size(); ++row)
        rowOf[static_cast<size_t>(FOrder[row])] = static_cast<int>(row);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype k = 0; k < before.size(); ++k)
        after.append(index(rowOf[static_cast<size_t>(products[static_cast<size_t>(k)])], before[k].column()));
    // The two lists are matched entry by entry, so after must keep the length and sequence of
    // before.
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace Forms::Main::ProductModel
