// The product list view looks and moves as the one-level tree list it stands for: the same
// picture as such a tree for the same rows, selection and current row; Home and End go to the
// first and last row, Left and Right keep the current row, Tab leaves the list. A new row count
// is laid out at the model's reset, before anything is drawn.
#include "forms/Forms.Main.ProductListView.h"
#include "forms/Forms.TextCellDelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtTest>

using Forms::Main::ProductListView::TProductListView;
using Forms::TextCellDelegate::TTextCellDelegate;

namespace {

// Rows of five columns; a new row count comes with a reset, as the product list's does.
class TRowsModel : public QAbstractTableModel {
public:
    void SetRows(int rows) {
        beginResetModel();
        FRows = rows;
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : FRows; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 5; }
    QVariant data(const QModelIndex& index, int role) const override {
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("row %1").arg(index.row())) : QVariant();
    }

private:
    int FRows = 0;
};

// The same rows, and one more asked for each time the list reaches the end of its scroll range.
class TFetchingModel : public TRowsModel {
public:
    int Fetches = 0;
    bool canFetchMore(const QModelIndex& parent) const override { return !parent.isValid(); }
    void fetchMore(const QModelIndex&) override { ++Fetches; }
};

class TPaintCounter : public QObject {
public:
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++Count;
        return false;
    }
};

void FillModel(QStandardItemModel& model, int rows) {
    model.clear();
    model.setColumnCount(5);
    QFont bold = QApplication::font();
    bold.setBold(true);
    for (int row = 0; row < rows; ++row) {
        QList<QStandardItem*> cells;
        for (int column = 0; column < 5; ++column) {
            auto* item = new QStandardItem(QStringLiteral("row %1 cell %2").arg(row).arg(column));
            item->setEditable(false);
            if (row % 3 == 0)
                item->setFont(bold);
            cells.append(item);
        }
        model.appendRow(cells);
    }
}

template <typename TView>
void SetUp(TView& view, QStandardItemModel& model) {
    view.setModel(&model);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setFrameShape(QFrame::NoFrame);
    // Scroll bars coming and going would change the picture's size.
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.header()->setStretchLastSection(false);
    view.header()->setSortIndicatorShown(true);
    const int widths[] = {70, 90, 60, 60, 60};
    for (int i = 0; i < 5; ++i)
        view.header()->resizeSection(i, widths[i]);
    view.resize(360, 160);
}

// A list as a window of its own, showing the model's rows.
bool ShowList(TProductListView& list, QAbstractItemModel& model) {
    list.setModel(&model);
    list.resize(300, 200);
    list.show();
    return QTest::qWaitForWindowExposed(&list);
}

// The list fills its own background, the tree leaves it to its parent: compared without alpha.
QImage Render(QWidget& view) {
    QCoreApplication::processEvents();
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class tst_productlistview : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void samePictureAsTreeList_data();
    void samePictureAsTreeList();
    void keys_data();
    void keys();
    void tabLeavesTheList();
    void newRowCountLaidOutAtReset();
    void scrollBarDrawnWhenItsPictureChanges_data();
    void scrollBarDrawnWhenItsPictureChanges();
    void scrollBarStillHeard();
};

void tst_productlistview::samePictureAsTreeList_data() {
    QTest::addColumn<int>("current");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<bool>("focused");
    QTest::newRow("nothing selected") << -1 << QList<int>{} << true;
    QTest::newRow("current row, focused") << 2 << QList<int>{2} << true;
    QTest::newRow("current row not selected") << 4 << QList<int>{1} << true;
    QTest::newRow("several rows selected") << 3 << QList<int>{1, 2, 3} << true;
    QTest::newRow("current row, focus elsewhere") << 2 << QList<int>{2} << false;
}

// The same rows, selection and current row give the same picture as a tree view set up as a
// one-level list (no branches, uniform rows, the focus frame round the whole row).
void tst_productlistview::samePictureAsTreeList() {
    QFETCH(int, current);
    QFETCH(QList<int>, selected);
    QFETCH(bool, focused);

    QWidget window;
    window.resize(360, 360);
    auto* other = new QLineEdit(&window);
    other->setGeometry(0, 330, 360, 25);
    QStandardItemModel treeModel;
    QStandardItemModel listModel;
    FillModel(treeModel, 20);
    FillModel(listModel, 20);
    auto* tree = new QTreeView(&window);
    SetUp(*tree, treeModel);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->setItemDelegate(new TTextCellDelegate(tree));
    auto* list = new TProductListView(&window);
    SetUp(*list, listModel);
    auto* cells = new TTextCellDelegate(list);
    cells->SetRowFocus(true);
    list->setItemDelegate(cells);
    // The whole rows (340 pixels) fit: the focus frame's ends are in the picture.
    tree->move(0, 0);
    list->move(0, 165);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto arrange = [&](QAbstractItemView* view, QStandardItemModel& model) {
        if (current >= 0)
            view->selectionModel()->setCurrentIndex(model.index(current, 1), QItemSelectionModel::NoUpdate);
        for (int row : selected)
            view->selectionModel()->select(model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    arrange(tree, treeModel);
    arrange(list, listModel);

    tree->setFocus();
    const QImage treePicture = Render(*tree);
    list->setFocus();
    const QImage listPicture = Render(*list);
    if (!focused) {
        other->setFocus();
        QCOMPARE(Render(*tree), Render(*list));
        return;
    }
    QCOMPARE(listPicture.size(), treePicture.size());
    QVERIFY2(listPicture == treePicture, "the list's picture differs from the tree list's");
}

void tst_productlistview::keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("selectedRow");
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("Home: first row") << int(Qt::Key_Home) << none << 0 << 0;
    QTest::newRow("End: last row") << int(Qt::Key_End) << none << 99 << 99;
    // With Ctrl the current row moves and the selection stays.
    QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << ctrl << 0 << 10;
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << ctrl << 99 << 10;
    QTest::newRow("Left keeps the row") << int(Qt::Key_Left) << none << 10 << 10;
    QTest::newRow("Right keeps the row") << int(Qt::Key_Right) << none << 10 << 10;
    QTest::newRow("Down") << int(Qt::Key_Down) << none << 11 << 11;
    QTest::newRow("Up") << int(Qt::Key_Up) << none << 9 << 9;
}

// From row 10, selected: where the current row goes, and which row is selected then.
void tst_productlistview::keys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, row);
    QFETCH(int, selectedRow);
    QStandardItemModel model;
    FillModel(model, 100);
    TProductListView list;
    SetUp(list, model);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.setFocus();
    list.setCurrentIndex(model.index(10, 0));
    QTest::keyClick(&list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(list.currentIndex().row(), row);
    const QModelIndexList rows = list.selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().row(), selectedRow);
}

void tst_productlistview::tabLeavesTheList() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QStandardItemModel model;
    FillModel(model, 10);
    auto* list = new TProductListView(&window);
    SetUp(*list, model);
    auto* after = new QLineEdit(&window);
    layout->addWidget(list);
    layout->addWidget(after);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    list->setFocus();
    list->setCurrentIndex(model.index(2, 0));
    QTest::keyClick(list, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), after);
    QCOMPARE(list->currentIndex().row(), 2);
}

// A model reset with another row count: the scroll range is the new one at once, so that the
// first paint of the new rows is the only one.
void tst_productlistview::newRowCountLaidOutAtReset() {
    TRowsModel model;
    model.SetRows(10);
    TProductListView list;
    QVERIFY(ShowList(list, model));
    QCoreApplication::processEvents();
    const int before = list.verticalScrollBar()->maximum();
    model.SetRows(1000);
    const int after = list.verticalScrollBar()->maximum();
    QVERIFY2(after > before + 900, qPrintable(QStringLiteral("scroll range %1 -> %2").arg(before).arg(after)));
    // Every row has the same height (the picture test holds it to the tree list's).
    QCOMPARE(list.rowHeight(999), list.rowHeight(0));
}

void tst_productlistview::scrollBarDrawnWhenItsPictureChanges_data() {
    QTest::addColumn<int>("rowsBefore");
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<int>("scrollTo");
    QTest::addColumn<bool>("drawn");
    // About ten rows show: from a few hundred rows on, the handle has its smallest length.
    QTest::newRow("many rows to more: the same picture") << 10000 << 100000 << 0 << false;
    QTest::newRow("many rows to fewer: the same picture") << 100000 << 1000 << 0 << false;
    QTest::newRow("to a few rows: a longer handle") << 1000 << 20 << 0 << true;
    QTest::newRow("scrolled: the handle moves") << 1000 << 1000 << 500 << true;
    QTest::newRow("scrolled to the end") << 1000 << 1000 << 1000 << true;
}

// A new row count or place draws the scroll bar again exactly when its picture changes.
void tst_productlistview::scrollBarDrawnWhenItsPictureChanges() {
    QFETCH(int, rowsBefore);
    QFETCH(int, rowsAfter);
    QFETCH(int, scrollTo);
    QFETCH(bool, drawn);
    TRowsModel model;
    model.SetRows(rowsBefore);
    // In a window, as in the program, with the columns fitting: where both scroll bars show, a
    // new layout of the list draws them again whatever they show.
    QWidget window;
    window.resize(800, 400);
    auto* list = new TProductListView(&window);
    list->setModel(&model);
    list->setFrameShape(QFrame::NoFrame);
    list->setGeometry(10, 10, 600, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QScrollBar* bar = list->verticalScrollBar();
    QVERIFY(bar->isVisible());
    QVERIFY(!list->horizontalScrollBar()->isVisible());
    const QImage before = bar->grab().toImage();
    QCoreApplication::processEvents();

    TPaintCounter paints;
    bar->installEventFilter(&paints);
    model.SetRows(rowsAfter);
    bar->setValue(scrollTo);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    bar->removeEventFilter(&paints);

    const QImage after = bar->grab().toImage();
    QCOMPARE(after != before, drawn);
    QCOMPARE(paints.Count > 0, drawn);
}

// The list's own handling of its scroll bar goes with the bar it puts in place: at the end of
// the range it asks the model for more rows.
void tst_productlistview::scrollBarStillHeard() {
    TFetchingModel model;
    model.SetRows(100);
    TProductListView list;
    QVERIFY(ShowList(list, model));
    const int before = model.Fetches;
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    QCOMPARE(model.Fetches, before + 1);
}

QTEST_MAIN(tst_productlistview)
#include "tst_productlistview.moc"
