/*
 * Edits a list of servers in place: the list widget holds one checkable entry per server, each
 * carrying a raw pointer to it, and the controls beside it show the selected one. User changes go
 * through the signal handlers straight into the server and then to DoModified, which sets the
 * modified flag and tells the host. Adding or removing a server rebuilds the list and has to be
 * followed by SelectServer, since the rebuild drops the selection. While the page fills its own
 * controls, FLoading is above 0 and the handlers of the edits, the type and the check marks return
 * at once.
 */
#include "forms/Forms.Config.Servers.h"

#include "core/Kavrin.Exceptions.h"
#include "core/Kavrin.StrUtils.h"
#include "forms/Forms.Anchors.h"
#include "forms/Forms.Fonts.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

namespace Forms::Config::Servers {

using namespace Forms::Anchors;
using namespace UConfigInfo;
using Kavrin::StrUtils::IsBlank;
using Kavrin::StrUtils::SameTextAscii;

namespace {

// Keeps the counter raised for the length of a scope, so an early return, as in
// ShowSelectedServer, lowers it too. A count rather than a flag lets guards overlap: loading ends
// when the last one goes.
class TLoadingGuard {
public:
    explicit TLoadingGuard(int& counter)
        : FCounter(counter) {
        ++FCounter;
    }
    ~TLoadingGuard() { --FCounter; }
    // A copy would lower the counter twice for one raise.
    TLoadingGuard(const TLoadingGuard&) = delete;
    TLoadingGuard& operator=(const TLoadingGuard&) = delete;

private:
    int& FCounter;
};

// isVisible is false while an ancestor is hidden, so a control on a page that is not shown fails
// here. Null is allowed and gives false.
bool CanFocus(const QWidget* control) {
    return control && control->isVisible() && control->isEnabled() && control->focusPolicy() != Qt::NoFocus;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QRect& place) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    // The accessible name is the caption without its access key mark: &Add becomes Add.
    button->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
    button->setGeometry(place);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int x, int y) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->move(x, y);
    label->adjustSize();
    return label;
}

} // namespace

TServerConfigForm::TServerConfigForm(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("ServerConfigForm"));
    setWindowTitle(QStringLiteral("Servers configuration"));
    setFont(Fonts::UIFont(9));
    resize(492, 255);

    // Created in tab order.
    lbServerList = new QListWidget(this);
    lbServerList->setObjectName(QStringLiteral("lbServerList"));
    lbServerList->setAccessibleName(QStringLiteral("Servers"));
    lbServerList->setSelectionMode(QAbstractItemView::SingleSelection);
    lbServerList->setUniformItemSizes(true);
    lbServerList->setGeometry(0, 0, 175, 224);

    btServerAdd = MakeButton(this, "btServerAdd", QStringLiteral("&Add"), QRect(0, 229, 85, 25));
    btServerRemove = MakeButton(this, "btServerRemove", QStringLiteral("&Remove"), QRect(90, 229, 85, 25));

    pnServerDetails = new QWidget(this);
    pnServerDetails->setObjectName(QStringLiteral("pnServerDetails"));
    pnServerDetails->setGeometry(180, 0, 309, 224);

    Label2 = MakeLabel(pnServerDetails, "Label2", QStringLiteral("&Name:"), 0, 3);
    edServerName = new QLineEdit(pnServerDetails);
    edServerName->setObjectName(QStringLiteral("edServerName"));
    edServerName->setAccessibleName(QStringLiteral("Name"));
    edServerName->setGeometry(44, 0, 111, 23);
    Label2->setBuddy(edServerName);

    Label4 = MakeLabel(pnServerDetails, "Label4", QStringLiteral("&Type:"), 173, 3);
    cbServerType = new QComboBox(pnServerDetails);
    cbServerType->setObjectName(QStringLiteral("cbServerType"));
    cbServerType->setAccessibleName(QStringLiteral("Type"));
    cbServerType->setEditable(false);
    // 209 + 100 = 309, the panel's full width; the Url edit below ends there too (44 + 265).
    cbServerType->setGeometry(209, 0, 100, 23);
    // The blank entry must stay first: ShowSelectedServer picks it by position.
    cbServerType->addItems({QString(), QStringLiteral("api"), QStringLiteral("zipfile")});
    Label4->setBuddy(cbServerType);

    Label3 = MakeLabel(pnServerDetails, "Label3", QStringLiteral("&Url:"), 0, 32);
    edServerUrl = new QLineEdit(pnServerDetails);
    edServerUrl->setObjectName(QStringLiteral("edServerUrl"));
    edServerUrl->setAccessibleName(QStringLiteral("Url"));
    edServerUrl->setGeometry(44, 29, 265, 23);
    Label3->setBuddy(edServerUrl);

    auto* anchors = new TAnchorKeeper(this);
    anchors->Anchor(lbServerList, akLeftTall);
    anchors->Anchor(btServerAdd, akBottomLeft);
    anchors->Anchor(btServerRemove, akBottomLeft);
    anchors->Anchor(pnServerDetails, akAll);
    auto* detailAnchors = new TAnchorKeeper(pnServerDetails);
    detailAnchors->Anchor(edServerName, akTopWide);
    detailAnchors->Anchor(Label4, akTopRight);
    detailAnchors->Anchor(cbServerType, akTopRight);
    detailAnchors->Anchor(edServerUrl, akTopWide);

    connect(lbServerList, &QListWidget::currentRowChanged, this, &TServerConfigForm::lbServerListClick);
    connect(lbServerList, &QListWidget::itemChanged, this, &TServerConfigForm::lbServerListClickCheck);
    connect(edServerName, &QLineEdit::textChanged, this, &TServerConfigForm::edServerNameChange);
    connect(edServerUrl, &QLineEdit::textChanged, this, &TServerConfigForm::edServerUrlChange);
    // activated: only a choice of the user, never the page's own selection.
    connect(cbServerType, &QComboBox::activated, this, &TServerConfigForm::cbServerTypeChange);
    connect(btServerAdd, &QPushButton::clicked, this, &TServerConfigForm::btServerAddClick);
    connect(btServerRemove, &QPushButton::clicked, this, &TServerConfigForm::btServerRemoveClick);

    // No list is set yet, so this hides the details and disables Remove.
    ShowSelectedServer();
}

// Null is allowed: the list stays empty and SelectServer(0) ends with no selection.
void TServerConfigForm::SetServers(TServerConfigItems* value) {
    FServers = value;
    LoadServerList();
    SelectServer(0);
}

// The pointer in an entry is good only as long as its server exists, so a removal has to be
// followed by LoadServerList before an entry is asked for its server again.
TServerConfigItem* TServerConfigForm::ServerOf(const QListWidgetItem* item) {
    return item ? item->data(Qt::UserRole).value<TServerConfigItem*>() : nullptr;
}

TServerConfigItem* TServerConfigForm::SelectedServer() const {
    return ServerOf(lbServerList->currentItem());
}

void TServerConfigForm::DoModified() {
    if (FLoading > 0)
        return;
    // The flag is set before the callback, so a host that asks Modified() from there gets true.
    FModified = true;
    if (FOnModified)
        FOnModified();
}

// Rebuilds the entries in the order of FServers, so a row number is also the server's index;
// Validate relies on that. Clearing leaves no current entry, which is why the callers go on to
// SelectServer.
void TServerConfigForm::LoadServerList() {
    TLoadingGuard loading(FLoading);
    // The entries may still refer to a server that was just freed: no handler may
    // see them while the list is rebuilt.
    const QSignalBlocker blocker(lbServerList);
    lbServerList->setUpdatesEnabled(false);
    lbServerList->clear();
    if (FServers) {
        for (const auto& owned : *FServers) {
            TServerConfigItem* server = owned.get();
            // Passing the list as parent appends the entry and hands over its ownership; clear()
            // deletes it later.
            auto* entry = new QListWidgetItem(server->Name, lbServerList);
            entry->setData(Qt::UserRole, QVariant::fromValue(server));
            entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
            entry->setCheckState(server->Enabled ? Qt::Checked : Qt::Unchecked);
            entry->setSizeHint(QSize(0, 17));
        }
    }
    lbServerList->setUpdatesEnabled(true);
}

// Index may be a row that has just gone, as it is clamped to the list: with 2 entries left, 2
// becomes 1; with none left, 0 becomes -1, which selects nothing.
void TServerConfigForm::SelectServer(int Index, QWidget* FocusControl) {
    if (Index >= lbServerList->count())
        Index = lbServerList->count() - 1;
    {
        // The list's own signal comes only when the row really changes, so it is held back and the
        // details are refreshed directly, exactly once in either case.
        const QSignalBlocker blocker(lbServerList);
        lbServerList->setCurrentRow(qMax(Index, -1));
    }
    ShowSelectedServer();
    // Tested after the refresh, which may only now have shown the panel that holds the control.
    if (CanFocus(FocusControl))
        FocusControl->setFocus(Qt::OtherFocusReason);
}

void TServerConfigForm::ShowSelectedServer() {
    // Filling the edits emits textChanged; without the guard, merely selecting a server would
    // count as a user change.
    TLoadingGuard loading(FLoading);
    const TServerConfigItem* server = SelectedServer();
    if (!server) {
        pnServerDetails->setVisible(false);
        btServerRemove->setEnabled(false);
        return;
    }
    edServerName->setText(server->Name);
    edServerUrl->setText(server->Url);
    // Stays -1, an empty combo, for a type that no entry matches. Case is ignored, so API picks
    // entry 1.
    int typeIndex = -1;
    for (int i = 0; i < cbServerType->count(); ++i) {
        if (cbServerType->itemText(i).compare(server->ServerType, Qt::CaseInsensitive) == 0) {
            typeIndex = i;
            break;
        }
    }
    // This type has no entry of its own and is shown as the blank one.
    if (SameTextAscii(server->ServerType, u"local"))
        typeIndex = 0;
    cbServerType->setCurrentIndex(typeIndex);

    // For a reserved server the panel is hidden and Remove is off, which leaves its check mark as
    // the one thing to change.
    const bool editable = !server->IsReserved();
    edServerName->setEnabled(editable);
    edServerUrl->setEnabled(editable);
    cbServerType->setEnabled(editable);
    pnServerDetails->setVisible(editable);
    btServerRemove->setEnabled(editable);
}

void TServerConfigForm::lbServerListClick() {
    ShowSelectedServer();
}

void TServerConfigForm::lbServerListClickCheck(QListWidgetItem* item) {
    if (FLoading > 0)
        return;
    // Acts on the entry whose mark changed; a mere change of its text leaves
    // Enabled as it is.
    TServerConfigItem* server = ServerOf(item);
    const bool checked = item->checkState() == Qt::Checked;
    if (!server || server->Enabled == checked)
        return;
    server->Enabled = checked;
    DoModified();
}

void TServerConfigForm::edServerNameChange() {
    if (FLoading > 0)
        return;
    if (TServerConfigItem* server = SelectedServer()) {
        server->Name = edServerName->text();
        // Emits itemChanged, but lbServerListClickCheck finds the mark equal to Enabled and
        // returns, so the edit is reported once, by the call below.
        lbServerList->currentItem()->setText(server->Name);
    }
    DoModified();
}

void TServerConfigForm::edServerUrlChange() {
    if (FLoading > 0)
        return;
    if (TServerConfigItem* server = SelectedServer())
        server->Url = edServerUrl->text();
    DoModified();
}

void TServerConfigForm::cbServerTypeChange(int index) {
    if (FLoading > 0)
        return;
    // Choosing entry 0 stores an empty type, which Validate refuses.
    if (TServerConfigItem* server = SelectedServer())
        server->ServerType = cbServerType->itemText(index);
    DoModified();
}

void TServerConfigForm::btServerAddClick() {
    if (!FServers)
        return;
    auto server = std::make_unique<TServerConfigItem>();
    // Adding twice gives two servers of this name, which Validate rejects as duplicates until one
    // is renamed.
    server->Name = QStringLiteral("server");
    server->ServerType = QStringLiteral("zipfile");
    server->Enabled = true;
    FServers->Add(std::move(server));
    LoadServerList();
    SelectServer(lbServerList->count() - 1, edServerName);
    DoModified();
}

void TServerConfigForm::btServerRemoveClick() {
    TServerConfigItem* server = SelectedServer();
    if (!server || !FServers)
        return;
    // Read before the rebuild clears the selection. The same row is selected again afterwards, so
    // with rows 0 to 2, removing row 1 selects the former row 2.
    const int index = lbServerList->currentRow();
    FServers->Remove(server);
    LoadServerList();
    SelectServer(index);
    DoModified();
}

void TServerConfigForm::Validate() {
    if (!FServers)
        return;
    const TServerConfigItems& servers = *FServers;
    for (int i = 0; i < servers.Count(); ++i) {
        const TServerConfigItem* server = servers[i];
        // Built-in servers are not checked themselves, but the name loop below still compares the
        // others with them.
        if (server->IsReserved())
            continue;
        if (IsBlank(server->Name))
            RaiseError(QStringLiteral("Server name cannot be empty"), i, edServerName);
        if (IsBlank(server->Url))
            RaiseError(QStringLiteral("Url cannot be empty"), i, edServerUrl);
        // An empty type and local are the two cases shown as the blank entry.
        if (server->ServerType.isEmpty() || SameTextAscii(server->ServerType, u"local"))
            RaiseError(QStringLiteral("Invalid type, only zipfile and api are allowed"), i, cbServerType);
        // The error points at the other server, j: when custom servers 1 and 3 share a name, i = 1
        // meets j = 3 and entry 3 is selected.
        for (int j = 0; j < servers.Count(); ++j) {
            if (j != i && SameTextAscii(servers[j]->Name, server->Name))
                RaiseError(QStringLiteral("Duplicated server name: ") + server->Name, j, edServerName);
        }
    }
}

// Puts the problem on screen before throwing, because nothing after the throw runs: neither the
// rest of Validate nor the update step in the dialog's ApplyChanges.
void TServerConfigForm::RaiseError(const QString& Msg, int Index, QWidget* FocusControl) {
    SelectServer(Index, FocusControl);
    if (FOnFocusRequested)
        FOnFocusRequested(this);
    // The page may have been hidden when the server was selected.
    if (CanFocus(FocusControl))
        FocusControl->setFocus(Qt::OtherFocusReason);
    throw Kavrin::Exceptions::Exception(Msg);
}

} // namespace Forms::Config::Servers
