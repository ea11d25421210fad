/*
 * Builds the log strip, a list of entries above a read-only details box, and keeps the two in
 * step. Add feeds the model. A change of selection or a click leads to ShowDetails, which fills
 * the box or hides it when the entry has no output. Enter and the right mouse button only select
 * an entry and leave the rest to that selection change. Copying runs CopyEntry through the owner's
 * guard if one is set; the owner's other callbacks may be left unset too.
 */
#include "forms/Forms.Main.LogPage.h"

#include "core/Kavrin.StrUtils.h"
#include "forms/Forms.Errors.h"
#include "forms/Forms.Fonts.h"
#include "forms/Forms.Main.Copy.h"
#include "forms/Forms.Main.LogModel.h"
#include "forms/Forms.Main.Widgets.h"

#include <QAction>
#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStyledItemDelegate>

namespace Forms::Main::LogPage {

using LogModel::TLogModel;
using Widgets::Named;

namespace {

// Log entries are 15 pixels high.
class TLogItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), 15);
    }
};

} // namespace

TLogPage::TLogPage(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("LogPanel"));
    setFixedHeight(135);
    auto* logLayout = new QVBoxLayout(this);
    logLayout->setContentsMargins(0, 0, 0, 0);
    LogSplit = Named(new QSplitter(Qt::Vertical, this), "LogSplit");
    LogSplit->setHandleWidth(3);
    LogSplit->setChildrenCollapsible(false);
    FModel = new TLogModel(this);
    lbLogItems = Named(new QListView(LogSplit), "lbLogItems");
    lbLogItems->setModel(FModel);
    lbLogItems->setSelectionMode(QAbstractItemView::SingleSelection);
    lbLogItems->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lbLogItems->setFrameShape(QFrame::NoFrame);
    lbLogItems->setFont(Fonts::UIFont(9));
    // Lets the view measure one row and use its height for the rest, which holds because the
    // delegate gives each row the same height.
    lbLogItems->setUniformItemSizes(true);
    lbLogItems->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lbLogItems->setItemDelegate(new TLogItemDelegate(lbLogItems));
    lbLogItems->setAccessibleName(QStringLiteral("Log"));
    mmLogDetails = Named(new QPlainTextEdit(LogSplit), "mmLogDetails");
    mmLogDetails->setReadOnly(true);
    mmLogDetails->setUndoRedoEnabled(false);
    mmLogDetails->setFrameShape(QFrame::NoFrame);
    mmLogDetails->setFont(Fonts::MonospaceFont(9));
    mmLogDetails->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmLogDetails->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmLogDetails->setAccessibleName(QStringLiteral("Log details"));
    LogSplit->addWidget(lbLogItems);
    LogSplit->addWidget(mmLogDetails);
    LogSplit->setStretchFactor(0, 1);
    LogSplit->setStretchFactor(1, 0);
    // The strip's 135 pixels less 3 for the handle and 70 for the details leave 62 for the list.
    LogSplit->setSizes({135 - 70 - 3, 70});
    // Handle 1 lies between the two widgets and is there only once both have been added; Qt keeps
    // handle 0 hidden.
    LogSplitter = LogSplit->handle(1);
    LogSplitter->setObjectName(QStringLiteral("LogSplitter"));
    // Until an entry with output is selected, the list has the strip to itself.
    mmLogDetails->hide();
    LogSplitter->hide();
    logLayout->addWidget(LogSplit);

    // setModel gives the view a new selection model, so these connections must come after it.
    QItemSelectionModel* selection = lbLogItems->selectionModel();
    connect(selection, &QItemSelectionModel::selectionChanged, this, &TLogPage::ShowDetails);
    // A click on the entry that is already selected raises no selectionChanged; this refreshes its
    // details all the same.
    connect(lbLogItems, &QAbstractItemView::clicked, this, &TLogPage::ShowDetails);
    // Tab into the log makes an entry current without selecting it; Enter selects it, which
    // shows its details.
    connect(lbLogItems, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        if (index.isValid())
            lbLogItems->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    });
    connect(selection, &QItemSelectionModel::currentChanged, this, [this] {
        if (FOnCurrentChanged)
            FOnCurrentChanged();
    });

    // Ctrl+C belongs to the list that has the focus.
    acCopyLogEntry = Named(new QAction(QStringLiteral("&Copy"), lbLogItems), "acCopyLogEntry");
    acCopyLogEntry->setProperty("category", QLatin1String("Menus"));
    acCopyLogEntry->setShortcut(QKeySequence::Copy);
    acCopyLogEntry->setShortcutContext(Qt::WidgetShortcut);
    // A shortcut limited to the widget works only on widgets the action has been added to.
    lbLogItems->addAction(acCopyLogEntry);
    connect(acCopyLogEntry, &QAction::triggered, this, [this] {
        if (FGuard)
            FGuard([this] { CopyEntry(); });
        else
            Errors::Guarded(this, [this] { CopyEntry(); });
    });
    pmLog = Named(new QMenu(this), "pmLog");
    Widgets::MenuItem(pmLog, "Copy1", acCopyLogEntry);
    lbLogItems->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lbLogItems, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The entry under the mouse is the one copied.
        const QModelIndex index = lbLogItems->indexAt(pos);
        // A click beside the entries leaves the selection alone, and Copy then takes the entry
        // selected before.
        if (index.isValid())
            lbLogItems->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        // Called after the selection has moved, so the owner sets the menu's items for the entry
        // under the mouse.
        if (FOnMenu)
            FOnMenu();
        // In a scroll area the requested position is relative to the viewport, not to the list
        // itself.
        pmLog->popup(lbLogItems->viewport()->mapToGlobal(pos));
    });
}

void TLogPage::Add(const TGUILogItemPtr& Item) {
    // Unlike a test of isVisible, this does not react to a parent that merely happens to be out of
    // sight.
    if (isHidden())
        show();
    FModel->Add(Item);
}

void TLogPage::UpdateActions() {
    acCopyLogEntry->setEnabled(lbLogItems->currentIndex().isValid());
}

void TLogPage::CopyEntry() {
    const QModelIndexList selected = lbLogItems->selectionModel()->selectedIndexes();
    const QModelIndex index = selected.isEmpty() ? lbLogItems->currentIndex() : selected.first();
    // With neither a selected nor a current entry the index is invalid, and the clipboard keeps
    // its content.
    if (!FModel->Item(index))
        return;
    QGuiApplication::clipboard()->setText(Copy::LogEntryText(index.data(Qt::DisplayRole).toString(),
                                                             index.data(TLogModel::OutputRole).toString()));
}

void TLogPage::ShowDetails() {
    // The selected entry's output; Tab makes an entry current without showing it.
    const QModelIndexList selected = lbLogItems->selectionModel()->selectedIndexes();
    const QString output =
        selected.isEmpty() ? QString() : selected.first().data(TLogModel::OutputRole).toString();
    // Output of nothing but blanks counts as none. Box and handle appear and vanish together, so
    // no loose handle is left under the list.
    const bool show = !Kavrin::StrUtils::IsBlank(output);
    mmLogDetails->setVisible(show);
    mmLogDetails->setPlainText(output);
    LogSplitter->setVisible(show);
}

} // namespace Forms::Main::LogPage
