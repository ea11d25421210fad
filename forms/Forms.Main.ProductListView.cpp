#include "forms/Forms.Main.ProductListView.h"

#include "forms/Forms.QuietScrollBar.h"

#include <QEvent>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionViewItem>

namespace Forms::Main::ProductListView {

TProductListView::TProductListView(QWidget* parent)
    : QTableView(parent) {
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A new row count that leaves the scroll bar looking the same does not draw it again. The
    // item view's own handling of the bar goes with it to the new one.
    auto* rows = new QuietScrollBar::TQuietScrollBar(Qt::Vertical, this);
    setVerticalScrollBar(rows);
    connect(rows, &QScrollBar::actionTriggered, this, &TProductListView::verticalScrollbarAction);
    connect(rows, &QScrollBar::valueChanged, this, &TProductListView::verticalScrollbarValueChanged);
    // The scroll bar's range changes with the row count: its repaint then stops here instead of
    // drawing the tab page and the window behind it.
    setAutoFillBackground(true);
    UpdateRowHeight();
}

void TProductListView::UpdateRowHeight() {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("Xg");
    const int height = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(height);
}

void TProductListView::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        UpdateRowHeight();
}

void TProductListView::reset() {
    QTableView::reset();
    // The new row count's scroll range at once: left to the delayed layout, it would come after
    // the first paint of the new rows and draw the list a second time.
    doItemsLayout();
}

QModelIndex TProductListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = currentIndex();
    const int column = current.isValid() ? current.column() : 0;
    switch (cursorAction) {
    case MoveHome:
        return model() ? model()->index(0, column, rootIndex()) : QModelIndex();
    case MoveEnd:
        return model() ? model()->index(model()->rowCount(rootIndex()) - 1, column, rootIndex()) : QModelIndex();
    case MoveLeft:
    case MoveRight: {
        QScrollBar* bar = horizontalScrollBar();
        bar->setValue(bar->value() + (cursorAction == MoveLeft ? -bar->singleStep() : bar->singleStep()));
        return current;
    }
    default:
        return QTableView::moveCursor(cursorAction, modifiers);
    }
}

QRect TProductListView::RowRect(int row) const {
    const int y = rowViewportPosition(row);
    const QHeaderView* columns = horizontalHeader();
    return QRect(-columns->offset(), y, columns->length(), rowHeight(row));
}

void TProductListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // The focus frame goes round the whole row: both rows are drawn again in full.
    if (previous.isValid())
        viewport()->update(RowRect(previous.row()));
    if (current.isValid())
        viewport()->update(RowRect(current.row()));
}

void TProductListView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !(hasFocus() || viewport()->hasFocus()))
        return;
    const QRect row = RowRect(current.row());
    if (!event->rect().intersects(row))
        return;
    QPainter painter(viewport());
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.state |= QStyle::State_KeyboardFocusChange;
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Normal : QPalette::Disabled;
    const bool selected = selectionModel() && selectionModel()->isSelected(current);
    focus.backgroundColor = palette().color(group, selected ? QPalette::Highlight : QPalette::Window);
    focus.rect = style()->visualRect(layoutDirection(), viewport()->rect(), row);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
}

} // namespace Forms::Main::ProductListView
