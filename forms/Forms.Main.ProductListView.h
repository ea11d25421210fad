#pragma once

#include <QTableView>

// The main window's product list: a flat table of rows that behaves as a one-level list. A
// table keeps no per-row structure (a tree view builds one item per row at every change of
// the row count), so showing 100,000 rows again after a narrow search costs about as much as
// showing ten. Rows have one fixed height; the whole row is selected, and the focus frame goes
// round the current row.
namespace Forms::Main::ProductListView {

class TProductListView : public QTableView {
    Q_OBJECT
public:
    explicit TProductListView(QWidget* parent = nullptr);

    // The column header (the list has no row header).
    QHeaderView* header() const { return horizontalHeader(); }

    void reset() override;

protected:
    // As in a list: Home and End go to the first and last row, Left and Right scroll sideways.
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    // One row's height from the style and the font, as an item of one line of text takes.
    void UpdateRowHeight();
    QRect RowRect(int row) const;
};

} // namespace Forms::Main::ProductListView
