#pragma once

#include "GUI.Environment.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QHash>

#include <cstdint>
#include <functional>
#include <vector>

// The rows of the main window's product list: one row per product of the environment's
// displayed list, five columns, sorted by one column. The model keeps the list it was given
// (and with it the rows) and sorts a vector of row numbers, so a column click never moves
// products around; the sort keys are folded once per fill.
namespace Forms::Main::ProductModel {

using GUI::Environment::TGUIProduct;
using GUI::Environment::TGUIProductList;
using GUI::Environment::TProductStatus;

enum TColumn : int { colId = 0, colName, colLocalVersion, colRemoteVersion, colStatus, ColumnCount };

QString StatusText(TProductStatus Status);
int StatusRank(TProductStatus Status);

class TProductModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // IsValidProduct tells whether the environment still knows a row.
    explicit TProductModel(std::function<bool(const TGUIProduct*)> IsValidProduct, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Drawing font of rows with a product; italic and bold are added per row.
    void SetBaseFont(const QFont& font);

    // Replaces every row, in the order of Products, then sorts. Percentages are cleared.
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
    int Compare(int a, int b, const std::vector<char>& valid) const;
    // Sorts FOrder and rebuilds FRowOf; no model signals.
    void SortOrder();
    // Orders the new rows as the previous display order had them, when it holds every one.
    bool OrderLikePrevious(const TGUIProductList& previous, const std::vector<int>& previousRowOf);

    std::function<bool(const TGUIProduct*)> FIsValidProduct;
    TGUIProductList FList;
    // Per product (index into FList): folded keys.
    std::vector<QString> FFoldedIds;
    std::vector<QString> FFoldedNames;
    // Position of each product's id among all ids (equal ids share one), and its status rank.
    std::vector<int> FIdRank;
    std::vector<int8_t> FStatusRanks;
    // Display row -> product index, and back.
    std::vector<int> FOrder;
    std::vector<int> FRowOf;
    // Product index -> text in the status cell.
    QHash<int, QString> FStatusTexts;
    // What the current FOrder was sorted by, and whether every row was known then.
    int FOrderColumn = -1;
    bool FOrderDescending = false;
    bool FOrderAllValid = false;
    int FSortColumn = colStatus;
    bool FSortDescending = false;
    QFont FFonts[4];
};

} // namespace Forms::Main::ProductModel
