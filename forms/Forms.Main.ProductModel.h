#pragma once

#include "environment/GUI.Environment.h"
#include "forms/Forms.Main.ProductOrder.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QHash>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The rows of the main window's product list: one row per product of the environment's
// displayed list, five columns, sorted by one column. The rows are positions in the fetched
// list the displayed one was picked from; that list's order by each column is worked out once,
// so a search keystroke or a column click only walks an order.
namespace Forms::Main::ProductModel {

using GUI::Environment::TGUIProduct;
using GUI::Environment::TGUIProductList;
using GUI::Environment::TGUIProductRows;
using GUI::Environment::TProductStatus;

enum TColumn : int { colId = 0, colName, colLocalVersion, colRemoteVersion, colStatus, ColumnCount };

QString StatusText(TProductStatus Status);
int StatusRank(TProductStatus Status);

class TProductModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // IsValidProduct tells whether the environment still knows a row.
    explicit TProductModel(std::function<bool(const TGUIProduct*)> IsValidProduct, QObject* parent = nullptr);
    // IsFetched tells whether a fetched list is the environment's current one, whose rows it
    // then all knows; without it every row is asked about.
    void SetIsFetched(std::function<bool(const TGUIProductRows* Rows)> IsFetched);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Drawing font of rows with a product; italic and bold are added per row.
    void SetBaseFont(const QFont& font);

    // Replaces every row, in the order of Products, then sorts. Percentages are cleared. The same
    // rows of the same fetched list again (no percentages shown) change nothing: no reset.
    void Fill(const TGUIProductList& Products);
    // Sorts by the current column and direction (selection and current row move with their rows).
    void SortProducts();
    int SortColumn() const { return FSortColumn; }
    bool SortDescending() const { return FSortDescending; }
    void SetSort(int Column, bool Descending);
    // Same column: flips the direction; another column: ascending by it. Then sorts.
    void ColumnClick(int Column);

    // The product of a display row when the row exists and the environment still knows it.
    TGUIProduct* GetProduct(int Row) const;
    // The same, sharing the row.
    GUI::Environment::TGUIProductPtr GetProductPtr(int Row) const;
    // First display row whose product has this id, letter case ignored; -1 when none.
    int FindProductItem(const QString& ProductId) const;
    // Text shown in the row's "Status" cell instead of the status until the next fill.
    void SetStatusText(int Row, const QString& Text);

    // Row texts as shown (for tests and the benchmark).
    QString CellText(int Row, int Column) const;

private:
    // Orders the shown rows by the current column and direction; no model signals.
    void SortOrder();
    const TGUIProduct* RowAt(int Position) const { return (*FSource->Rows())[static_cast<size_t>(Position)].get(); }

    std::function<bool(const TGUIProduct*)> FIsValidProduct;
    std::function<bool(const TGUIProductRows*)> FIsFetched;
    // The list the shown rows come from, with its orders; kept while fills pick from it.
    std::unique_ptr<ProductOrder::TProductOrder> FSource;
    bool FSourceFetched = false;
    // Whether every shown row was known to the environment at the last sort, and its order.
    bool FAllValid = false;
    int FArrangedColumn = -1;
    bool FArrangedDescending = false;
    // Positions of the shown rows in FSource, ascending.
    std::shared_ptr<const std::vector<int>> FPositions;
    // Display row -> position.
    std::vector<int> FOrder;
    // Position -> text in the status cell.
    QHash<int, QString> FStatusTexts;
    int FSortColumn = colStatus;
    bool FSortDescending = false;
    QFont FFonts[4];
};

} // namespace Forms::Main::ProductModel
