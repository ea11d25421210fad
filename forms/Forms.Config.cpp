/*
 * Runs a modal settings dialog in which each tree node may carry a page widget, and selecting a
 * node shows that page in the details panel. Execute hands the configuration's server list to the
 * page, which edits it directly and reports changes back through a callback that enables Apply. Ok
 * and Apply both go through ApplyChanges, which validates, calls the update callback and only then
 * clears the pending state. When validation fails, the page calls back to have its node selected,
 * so the faulty field can be seen.
 */
#include "forms/Forms.Config.h"

#include "forms/Forms.Anchors.h"
#include "forms/Forms.Config.Servers.h"
#include "forms/Forms.Errors.h"
#include "forms/Forms.Fonts.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace Forms::Config {

using namespace Forms::Anchors;
using Servers::TServerConfigForm;

namespace {

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int x) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
    // The callers' x values step by 81, a width of 75 and a gap of 6; the last button ends at 547
    // + 75 = 622, level with the details panel (127 + 495).
    button->setGeometry(x, 294, 75, 25);
    return button;
}

} // namespace

TConfigForm::TConfigForm(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ConfigForm"));
    setWindowTitle(QStringLiteral("Configuration"));
    setFont(Fonts::UIFont(9));
    resize(626, 326);

    // Created in tab order; the page's controls come between the tree and the buttons.
    tvMenu = new QTreeWidget(this);
    tvMenu->setObjectName(QStringLiteral("tvMenu"));
    tvMenu->setAccessibleName(QStringLiteral("Pages"));
    tvMenu->setHeaderHidden(true);
    tvMenu->setColumnCount(1);
    tvMenu->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvMenu->setSelectionMode(QAbstractItemView::SingleSelection);
    tvMenu->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvMenu->setIndentation(19);
    tvMenu->setGeometry(5, 5, 116, 282);

    pnTitle = new QLabel(this);
    pnTitle->setObjectName(QStringLiteral("pnTitle"));
    pnTitle->setFont(Fonts::UIFont(12));
    pnTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pnTitle->setGeometry(127, 5, 495, 24);

    pnDetails = new QWidget(this);
    pnDetails->setObjectName(QStringLiteral("pnDetails"));
    pnDetails->setGeometry(127, 32, 495, 255);
    // The shown page fills the panel.
    auto* detailsLayout = new QVBoxLayout(pnDetails);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->setSpacing(0);

    FServerConfigForm = new TServerConfigForm(pnDetails);
    // Hidden until tvMenuChange shows it for the selected node.
    FServerConfigForm->setVisible(false);
    detailsLayout->addWidget(FServerConfigForm);

    btOk = MakeButton(this, "btOk", QStringLiteral("&Ok"), 385);
    btOk->setDefault(true);
    btCancel = MakeButton(this, "btCancel", QStringLiteral("&Cancel"), 466);
    btApply = MakeButton(this, "btApply", QStringLiteral("&Apply"), 547);
    // Nothing is pending yet; the page's modified callback below turns it on.
    btApply->setEnabled(false);

    auto* anchors = new TAnchorKeeper(this);
    anchors->Anchor(tvMenu, akLeftTall);
    anchors->Anchor(pnTitle, akTopWide);
    anchors->Anchor(pnDetails, akAll);
    anchors->Anchor(btOk, akBottomRight);
    anchors->Anchor(btCancel, akBottomRight);
    anchors->Anchor(btApply, akBottomRight);

    FServerConfigForm->SetOnModified([this] { btApply->setEnabled(true); });
    FServerConfigForm->SetOnFocusRequested([this](QWidget* page) { SelectPage(page); });

    // Has to be connected before the first node is selected below, as that signal is what sets the
    // title and shows the page.
    connect(tvMenu, &QTreeWidget::currentItemChanged, this, &TConfigForm::tvMenuChange);
    connect(btOk, &QPushButton::clicked, this, &TConfigForm::btOkClick);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btApply, &QPushButton::clicked, this, &TConfigForm::btApplyClick);

    FGeneralNode = AddNode(nullptr, QStringLiteral("General"), nullptr);
    FServersNode = AddNode(FGeneralNode, QStringLiteral("Servers"), FServerConfigForm);
    tvMenu->expandAll();
    tvMenu->setCurrentItem(FServersNode);
    tvMenu->setFocus(Qt::OtherFocusReason);
}

QTreeWidgetItem* TConfigForm::AddNode(QTreeWidgetItem* parentNode, const QString& text, QWidget* page) {
    auto* node = parentNode ? new QTreeWidgetItem(parentNode, {text}) : new QTreeWidgetItem(tvMenu, {text});
    // Stored as QObject*, the type PageOf reads back. A null page is stored as null and marks a
    // node without a page.
    node->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<QObject*>(page)));
    return node;
}

QWidget* TConfigForm::PageOf(const QTreeWidgetItem* node) {
    // Anything attached that is not a widget counts as no page.
    return node ? qobject_cast<QWidget*>(node->data(0, Qt::UserRole).value<QObject*>()) : nullptr;
}

// Goes by the page stored in the node; the first match wins, and with no match the selection
// stays. Showing the page is left to tvMenuChange, which the change of the current item triggers.
void TConfigForm::SelectPage(QWidget* page) {
    for (QTreeWidgetItemIterator it(tvMenu); *it; ++it) {
        if (PageOf(*it) == page) {
            tvMenu->setCurrentItem(*it);
            return;
        }
    }
}

void TConfigForm::tvMenuChange() {
    const QTreeWidgetItem* node = tvMenu->currentItem();
    pnTitle->setText(node ? node->text(0) : QString());
    QWidget* page = PageOf(node);
    // Hides the other pages first, so two never share the panel. For General, which has no page,
    // everything is hidden and only the title remains.
    for (QWidget* child : pnDetails->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child != page)
            child->setVisible(false);
    }
    if (!page)
        return;
    // A page created under another parent is adopted on first use. setParent hides the widget, so
    // it has to be shown afterwards.
    if (page->parentWidget() != pnDetails) {
        page->setParent(pnDetails, Qt::Widget);
        pnDetails->layout()->addWidget(page);
    }
    page->setVisible(true);
}

// AConfigInfo must not be null. The page keeps pointing at its server list after exec returns,
// until the next Execute.
void TConfigForm::Execute(UConfigInfo::TConfigInfo* AConfigInfo) {
    FConfigInfo = AConfigInfo;
    FServerConfigForm->SetServers(&FConfigInfo->Servers());
    exec();
}

void TConfigForm::ApplyChanges() {
    if (FServerConfigForm->Modified()) {
        // Throws on the first invalid server, so the callback is not reached and the changes stay
        // marked as modified.
        FServerConfigForm->Validate();
        if (FOnUpdateServers)
            FOnUpdateServers();
        // Cleared only after the callback has returned; if that throws, the changes are still
        // pending and Apply stays enabled.
        FServerConfigForm->SetModified(false);
    }
    btApply->setEnabled(false);
}

void TConfigForm::btOkClick() {
    Errors::Guarded(this, [this] {
        // Must come before accept: an exception from here skips it, so invalid input does not
        // close the dialog as accepted.
        ApplyChanges();
        accept();
    });
}

void TConfigForm::btApplyClick() {
    Errors::Guarded(this, [this] { ApplyChanges(); });
}

} // namespace Forms::Config
