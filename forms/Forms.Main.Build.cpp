// The main window's controls, actions and menus as it is built, and its ties to the environment.
#include "forms/Forms.Main.h"

#include "forms/Forms.Anchors.h"
#include "forms/Forms.Dialogs.h"
#include "forms/Forms.Fonts.h"
#include "forms/Forms.Main.LogPage.h"
#include "forms/Forms.Main.OutputView.h"
#include "forms/Forms.Main.ProductListView.h"
#include "forms/Forms.Main.ProductModel.h"
#include "forms/Forms.Main.Settings.h"
#include "forms/Forms.Main.Widgets.h"
#include "forms/Forms.SortMarks.h"
#include "forms/Forms.TextCellDelegate.h"
#include "forms/Forms.Theme.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>

namespace Forms::Main {

using namespace Forms::Anchors;
using namespace Forms::Main::Widgets;
using Forms::Main::ProductListView::TProductListView;
using Forms::Main::ProductModel::TProductModel;

// Builds the widgets and their layout, mostly without captions: those of the buttons come from the
// actions, so CreateActions has to follow. The order inside matters too, since anchors rest on the
// geometry set before them and the header and selection model on the list's model.
void TMainForm::CreateControls() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("QRX Pakmora"));
    setFont(Fonts::UIFont(9));
    // The window takes the palette's button colour as its background, and the fill below paints
    // it.
    Theme::FollowPalette(this,
                         [](QPalette& pal) { pal.setColor(QPalette::Window, pal.color(QPalette::Button)); });
    setAutoFillBackground(true);

    Panel3 = Named(new QWidget(this), "Panel3");
    setCentralWidget(Panel3);
    auto* panelLayout = new QVBoxLayout(Panel3);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);

    PageControl1 = Named(new QTabWidget(Panel3), "PageControl1");
    PageControl1->setTabPosition(QTabWidget::South);
    PageControl1->setAccessibleName(QStringLiteral("Pages"));
    PageControl1->tabBar()->setAccessibleName(QStringLiteral("Pages"));
    panelLayout->addWidget(PageControl1, 1);

    // Products page.
    tsProducts = Named(new QWidget, "tsProducts");
    // The page has no parent yet; addTab further down hands it to the tab widget, which owns it
    // from then on.
    auto* productsLayout = new QVBoxLayout(tsProducts);
    productsLayout->setContentsMargins(0, 0, 0, 0);
    productsLayout->setSpacing(0);

    TopPanel = Named(new TEdgePanel(tsProducts, Qt::BottomEdge), "TopPanel");
    TopPanel->setFixedHeight(35);
    // Starting width of the page, so the anchored controls keep their distances from its right edge.
    TopPanel->resize(913, 35);
    edSearch = Named(new QLineEdit(TopPanel), "edSearch");
    edSearch->setGeometry(5, 5, 236, 23);
    edSearch->setPlaceholderText(QStringLiteral("Search (Ctrl+E)"));
    edSearch->setAccessibleName(QStringLiteral("Search"));
    // A pattern error tints the edit's background with the palette's error red.
    FSearchColours = Theme::FollowPalette(edSearch, [this](QPalette& pal) {
        // Reads FSearchError when the palette is worked out, not when this is set up, so the
        // colours must be worked out again after the error changes. An empty error leaves the
        // normal base colour.
        if (!FSearchError.isEmpty())
            pal.setColor(QPalette::Base, Theme::ErrorTint(pal));
    });
    lbServer = Named(new QLabel(QStringLiteral("Server:"), TopPanel), "lbServer");
    lbServer->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // Right-aligned: its right edge stays where the designed caption ends, whatever the font.
    lbServer->adjustSize();
    // A caption 50 pixels wide starts at 730 and ends at 780, 4 pixels before cbServer. One of 30
    // pixels would start at 750, but the minimum holds it at 742.
    lbServer->move(std::min(742, 780 - lbServer->width()), 8);
    cbServer = Named(new QComboBox(TopPanel), "cbServer");
    cbServer->setEditable(false);
    cbServer->setGeometry(784, 5, 91, 23);
    cbServer->setAccessibleName(QStringLiteral("Server"));
    lbServer->setBuddy(cbServer);
    btConfiguration2 = Named(new QToolButton(TopPanel), "btConfiguration2");
    btConfiguration2->setAutoRaise(true);
    btConfiguration2->setFocusPolicy(Qt::NoFocus);
    btConfiguration2->setGeometry(882, 3, 23, 25);
    btConfiguration2->setFont(Fonts::UIFont(12));
    btConfiguration2->setAccessibleName(QStringLiteral("Settings"));
    // Anchored once the geometry and the panel's starting width are set, so the distances are the
    // designed ones: cbServer ends at 784 + 91 = 875, which is 38 pixels from the right edge at
    // 913, and btConfiguration2 ends at 905, 8 pixels from it.
    auto* topAnchors = new TAnchorKeeper(TopPanel);
    topAnchors->Anchor(lbServer, akTopRight);
    topAnchors->Anchor(cbServer, akTopRight);
    topAnchors->Anchor(btConfiguration2, akTopRight);
    productsLayout->addWidget(TopPanel);

    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    productsLayout->addLayout(middle, 1);

    LeftPanel = Named(new TEdgePanel(tsProducts, Qt::RightEdge), "LeftPanel");
    LeftPanel->setFixedWidth(105);
    rbAll = Named(new QRadioButton(LeftPanel), "rbAll");
    // Only the positions are set here. The radio buttons have no caption yet, so their sizes wait
    // for the adjustSize calls in CreateActions.
    rbAll->move(2, 4);
    rbInstalled = Named(new QRadioButton(LeftPanel), "rbInstalled");
    rbInstalled->move(2, 27);
    middle->addWidget(LeftPanel);

    // Both predicates answer false while FGUI is null, so the model can be built, and can ask,
    // before the environment is there. They read FGUI at each call instead of keeping a copy.
    FProductModel = new TProductModel(
        [this](const TGUIProduct* product) { return FGUI && FGUI->IsValidProduct(product); }, this);
    FProductModel->SetIsFetched(
        [this](const GUI::Environment::TGUIProductRows* rows) { return FGUI && FGUI->IsFetched(rows); });
    lvProducts = Named(new TProductListView(tsProducts), "lvProducts");
    lvProducts->setAccessibleName(QStringLiteral("Products"));
    lvProducts->setFont(Fonts::UIFont(9));
    // Taken from the list after its own font is set, so both start from the same one.
    FProductModel->SetBaseFont(lvProducts->font());
    // Must come before the header's sections are sized and before selectionModel() is connected
    // below: the sections come from the model's columns, and setModel gives the view a new
    // selection model.
    lvProducts->setModel(FProductModel);
    // A view does not own its delegate; the list as parent is what frees it.
    auto* cells = new TextCellDelegate::TTextCellDelegate(lvProducts);
    cells->SetRowFocus(true);
    lvProducts->setItemDelegate(cells);
    lvProducts->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvProducts->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvProducts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvProducts->setFrameShape(QFrame::NoFrame);
    lvProducts->setContextMenuPolicy(Qt::CustomContextMenu);
    // The selection stays as visible as with the focus.
    Theme::FollowPalette(lvProducts, [](QPalette& pal) {
        pal.setColor(QPalette::Inactive, QPalette::Highlight,
                     pal.color(QPalette::Active, QPalette::Highlight));
        pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     pal.color(QPalette::Active, QPalette::HighlightedText));
    });
    QHeaderView* header = lvProducts->header();
    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    SortMarks::UseSortMarks(header);
    header->setSectionsMovable(false);
    // Indexed by column without a check, so it needs an entry for each of the ColumnCount columns.
    // A new column needs a width here.
    const int widths[] = {120, 250, 100, 100, 100};
    for (int i = 0; i < ProductModel::ColumnCount; ++i)
        header->resizeSection(i, widths[i]);
    middle->addWidget(lvProducts, 1);

    RightPanel = Named(new TEdgePanel(tsProducts, Qt::LeftEdge), "RightPanel");
    RightPanel->setFixedWidth(105);
    // Starting height of the column, for the buttons kept at its bottom.
    RightPanel->resize(105, 455);
    Button2 = Named(new QPushButton(RightPanel), "Button2");
    Button2->setGeometry(8, 3, 89, 25);
    Button3 = Named(new QPushButton(RightPanel), "Button3");
    Button3->setGeometry(8, 34, 89, 25);
    Button1 = Named(new QToolButton(RightPanel), "Button1");
    Button1->setGeometry(8, 66, 89, 25);
    // The main part of the button runs its default action, the arrow beside it opens the menu;
    // CreateActions supplies both.
    Button1->setPopupMode(QToolButton::MenuButtonPopup);
    Button1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // A tool button takes the focus by Tab only unless told otherwise; with this a click gives it
    // the focus too, as with the push buttons around it.
    Button1->setFocusPolicy(Qt::StrongFocus);
    btCredentials = Named(new QPushButton(RightPanel), "btCredentials");
    btCredentials->setGeometry(8, 256, 89, 25);
    Button4 = Named(new QPushButton(RightPanel), "Button4");
    Button4->setGeometry(8, 288, 89, 25);
    // Measured at the column's starting height of 455: btCredentials ends at 281, 174 pixels above
    // the bottom, and Button4 at 313, 142 pixels above it. The three upper buttons are not
    // anchored and stay at the top.
    auto* rightAnchors = new TAnchorKeeper(RightPanel);
    rightAnchors->Anchor(btCredentials, akBottomLeft);
    rightAnchors->Anchor(Button4, akBottomLeft);
    middle->addWidget(RightPanel);

    PageControl1->addTab(tsProducts, QStringLiteral("Products"));

    // Output page.
    TabSheet1 = Named(new QWidget, "TabSheet1");
    auto* outputLayout = new QVBoxLayout(TabSheet1);
    outputLayout->setContentsMargins(0, 0, 0, 0);
    OutputMemo = Named(new OutputView::TOutputView(TabSheet1), "OutputMemo");
    OutputMemo->setFrameShape(QFrame::NoFrame);
    OutputMemo->setFont(Fonts::MonospaceFont(9));
    // A bar that is always there keeps the width left for the text the same while output grows.
    OutputMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    OutputMemo->setAccessibleName(QStringLiteral("Output"));
    outputLayout->addWidget(OutputMemo);
    PageControl1->addTab(TabSheet1, QStringLiteral("Output"));

    // Progress strip.
    ProgressPanel = Named(new QWidget(Panel3), "ProgressPanel");
    ProgressPanel->setFixedHeight(24);
    auto* progressLayout = new QHBoxLayout(ProgressPanel);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(0);
    ProgressBar = Named(new QProgressBar(ProgressPanel), "ProgressBar");
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    progressLayout->addWidget(ProgressBar, 1);
    SpeedButton1 = Named(new QToolButton(ProgressPanel), "SpeedButton1");
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton1->setFixedWidth(57);
    // Lets the button fill the strip's height of 24; its width stays at 57.
    SpeedButton1->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    progressLayout->addWidget(SpeedButton1);
    panelLayout->addWidget(ProgressPanel);

    // Log.
    LogPanel = new LogPage::TLogPage(Panel3);
    // Handlers of the log page run through this form's Guarded, as the actions' handlers do in
    // CreateActions.
    LogPanel->SetGuard([this](const std::function<void()>& handler) { Guarded(handler); });
    LogPanel->SetOnMenu([this] { UpdateActions(); });
    LogPanel->SetOnCurrentChanged([this] { ScheduleIdleUpdate(); });
    panelLayout->addWidget(LogPanel);
    LogPanel->hide();

    // Status bar.
    StatusBar = Named(new QStatusBar(this), "StatusBar");
    StatusBar->setFixedHeight(19);
    setStatusBar(StatusBar);
    // Two panels exist from the start. UpdateStatusBar adds the third when there is a repository
    // to show, and takes a null StatusPanels[2] to mean that it has not been made yet.
    const int panelWidths[] = {60, 300};
    for (int i = 0; i < 2; ++i) {
        StatusPanels[i] = new QLabel(StatusBar);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanels[i]->setFixedWidth(panelWidths[i]);
        StatusBar->addWidget(StatusPanels[i]);
    }

    // Tab order on the products page.
    setTabOrder(edSearch, cbServer);
    // Each call places its second control right after its first, so the calls form one chain and
    // must run in this order. A control added in between has to split a pair in two.
    setTabOrder(cbServer, rbAll);
    setTabOrder(rbAll, rbInstalled);
    setTabOrder(rbInstalled, lvProducts);
    setTabOrder(lvProducts, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, btCredentials);

    // Sized first, since centring depends on the window's size.
    resize(921, 561);
    Dialogs::CenterOnScreen(this);

    connect(edSearch, &QLineEdit::textChanged, this, &TMainForm::edSearchChange);
    // activated comes only from a choice by the user, so filling or selecting in code does not run
    // cbServerChange. textChanged above differs: it also fires when code sets the search text.
    connect(cbServer, &QComboBox::activated, this, &TMainForm::cbServerChange);
    connect(header, &QHeaderView::sectionClicked, this, &TMainForm::lvProductsColumnClick);
    connect(lvProducts->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TMainForm::ScheduleIdleUpdate);
    // A model reset clears the selection without a selectionChanged signal, so without this
    // connection the state that depends on the selection would go stale.
    connect(FProductModel, &QAbstractItemModel::modelReset, this, &TMainForm::ScheduleIdleUpdate);
    // The position is relative to the viewport, not to the list with its header, hence the mapping
    // through the viewport. The actions are brought up to date first so that the menu opens with
    // the right items enabled. pmProducts is made later, in CreateActions, and is read only when
    // the menu is asked for.
    connect(lvProducts, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        UpdateActions();
        pmProducts->popup(lvProducts->viewport()->mapToGlobal(pos));
    });
}

// Creates the actions, sends each one's trigger to its handler and ties the controls to them. It
// needs the controls of CreateControls, and CreateDesktopActions needs the pmProducts menu made
// here.
void TMainForm::CreateActions() {
    auto make = [this](const char* name, const QString& caption, const char* category) {
        auto* action = Named(new QAction(caption, this), name);
        action->setProperty("category", QLatin1String(category));
        // Adding the action to the form makes its shortcut work even when no menu or button shows
        // it.
        addAction(action);
        return action;
    };
    const QString commands = QStringLiteral("Commands");
    acInstall = make("acInstall", QStringLiteral("&Install"), "Commands");
    acUninstall = make("acUninstall", QStringLiteral("&Uninstall"), "Commands");
    acCancelExecution = make("acCancelExecution", QStringLiteral("Cancel"), "Commands");
    acFilterAll = make("acFilterAll", QStringLiteral("All"), "Commands");
    acFilterAll->setCheckable(true);
    acFilterInstalled = make("acFilterInstalled", QStringLiteral("Installed"), "Commands");
    acFilterInstalled->setCheckable(true);
    acFullBuild = make("acFullBuild", QStringLiteral("&Full build"), "Commands");
    // The split button shows this, access key included.
    acFullBuild->setIconText(acFullBuild->text());
    acPartialBuild = make("acPartialBuild", QStringLiteral("&Partial build"), "Commands");
    acCredentials = make("acCredentials", QStringLiteral("&Credentials"), "Commands");
    acConfigure = make("acConfigure", QStringLiteral("C&onfigure"), "Commands");
    acVersionHistory = make("acVersionHistory", QStringLiteral("&Version history"), "Menus");
    acSettings = make("acSettings", QStringLiteral("\u2699"), "Menus");
    acSettings->setShortcut(QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F11));
    // Has no caption because no menu or button shows it; Ctrl+E is its way in.
    acSearchFocus = make("acSearchFocus", QString(), "Menus");
    acSearchFocus->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    for (QAction* action : {acSettings, acSearchFocus})
        action->setShortcutContext(Qt::WindowShortcut);

    // Every handler here is wrapped in Guarded, because an exception must not leave a slot into
    // Qt's event loop. A new action needs the same wrapping.
    connect(acInstall, &QAction::triggered, this, [this] { Guarded([this] { acInstallExecute(); }); });
    connect(acUninstall, &QAction::triggered, this, [this] { Guarded([this] { acUninstallExecute(); }); });
    connect(acCancelExecution, &QAction::triggered, this,
            [this] { Guarded([this] { acCancelExecutionExecute(); }); });
    connect(acFilterAll, &QAction::triggered, this, [this] { Guarded([this] { acFilterAllExecute(); }); });
    connect(acFilterInstalled, &QAction::triggered, this,
            [this] { Guarded([this] { acFilterInstalledExecute(); }); });
    connect(acFullBuild, &QAction::triggered, this, [this] { Guarded([this] { acFullBuildExecute(); }); });
    connect(acPartialBuild, &QAction::triggered, this,
            [this] { Guarded([this] { acPartialBuildExecute(); }); });
    connect(acCredentials, &QAction::triggered, this,
            [this] { Guarded([this] { acCredentialsExecute(); }); });
    connect(acConfigure, &QAction::triggered, this, [this] { Guarded([this] { acConfigureExecute(); }); });
    connect(acVersionHistory, &QAction::triggered, this,
            [this] { Guarded([this] { acVersionHistoryExecute(); }); });
    connect(acSettings, &QAction::triggered, this, [this] { Guarded([this] { acSettingsExecute(); }); });
    connect(acSearchFocus, &QAction::triggered, this,
            [this] { Guarded([this] { acSearchFocusExecute(); }); });

    BindButton(Button2, acInstall);
    BindButton(Button3, acUninstall);
    BindButton(btCredentials, acCredentials);
    BindButton(Button4, acConfigure);
    BindRadioButton(rbAll, acFilterAll);
    BindRadioButton(rbInstalled, acFilterInstalled);
    // The captions arrive with the binding above; sized any earlier, the radio buttons would have
    // no room for their text.
    rbAll->adjustSize();
    rbInstalled->adjustSize();
    btConfiguration2->setDefaultAction(acSettings);
    // The action's caption is a lone symbol, so the button needs a name in words for screen
    // readers.
    btConfiguration2->setAccessibleName(QStringLiteral("Settings"));
    SpeedButton1->setDefaultAction(acCancelExecution);
    // The Cancel button takes no focus; Esc is its key while a command runs, and only then, so
    // that Esc reaches the controls otherwise.
    acCancelExecution->setToolTip(QStringLiteral("Cancel (Esc)"));
    auto* cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // A disabled shortcut does not take the key, so Esc goes on to the focused control whenever
    // the action is disabled.
    auto syncCancelKey = [this, cancelKey] {
        cancelKey->setEnabled(acCancelExecution->isEnabled());
    };
    connect(acCancelExecution, &QAction::changed, cancelKey, syncCancelKey);
    // The changed signal tells only of later changes, so the state the action has now is copied
    // once by hand.
    syncCancelKey();
    // Goes through the action instead of calling its handler, so Esc and the button share one
    // guarded path.
    connect(cancelKey, &QShortcut::activated, acCancelExecution, &QAction::trigger);

    BuildMenu = Named(new QMenu(this), "BuildMenu");
    MenuItem(BuildMenu, "Rebuild1", acFullBuild);
    MenuItem(BuildMenu, "Partialbuild1", acPartialBuild);
    Button1->setDefaultAction(acFullBuild);
    Button1->setMenu(BuildMenu);
    // The accessible name follows the action's caption whenever that changes; the call after the
    // connection sets the first one.
    auto syncButton1 = [this] {
        Button1->setAccessibleName(Plain(acFullBuild->text()));
    };
    connect(acFullBuild, &QAction::changed, Button1, syncButton1);
    syncButton1();

    // Starts with a single entry. CreateDesktopActions appends a separator and two more, so it has
    // to run after this.
    pmProducts = Named(new QMenu(this), "pmProducts");
    MenuItem(pmProducts, "Openversionhistory1", acVersionHistory);
}

// FGUI must exist before this is called. The callbacks hold a plain pointer to the form and,
// unlike Qt connections, do not end with it, so the form has to be alive whenever the environment
// calls one.
void TMainForm::ConnectEnvironment() {
    FGUI->SetOnProductsUpdated([this](const TGUIProductList& Products) { ProductsUpdatedEvent(Products); });
    FGUI->SetOnServersUpdated([this](const TServerConfigItems& Servers) { ServersUpdatedEvent(Servers); });
    // Email, Code, Confirm and DisableServer are references through which the answer goes back, so
    // the handler must have filled them by the time it returns. LastWasInvalid is input only.
    FGUI->SetOnRequestCredentials(
        [this](QString& Email, QString& Code, bool& Confirm, bool LastWasInvalid, bool& DisableServer) {
            RequestCredentialsEvent(Email, Code, Confirm, LastWasInvalid, DisableServer);
        });
    // Products is a reference too: what the handler puts into the list is what the environment
    // gets.
    FGUI->SetOnGetSelectedProducts([this](TGUIProductList& Products) { GetSelectedProductsEvent(Products); });
    FGUI->SetOnLogItemGenerated([this](const TGUILogItemPtr& Item) { LogItemGeneratedEvent(Item); });
    FGUI->SetOnCommandOutput([this](const QString& Text) { CommandOutputEvent(Text); });
    FGUI->SetOnRunStart([this] { RunStartEvent(); });
    FGUI->SetOnRunFinish([this] { RunFinishEvent(); });
    FGUI->SetOnNewVersionDetected([this] { NewVersionDetectedEvent(); });
    FGUI->SetOnRunnerCreated([this](TQrxRunner& Runner) { RunnerCreatedEvent(Runner); });
    FGUI->SetOnCommandStarted([this](const QStringList& Arguments) { CommandStartedEvent(Arguments); });
}

// Needs FGUI, which supplies the working folder and the simulated state, and the first two panels
// from CreateControls.
void TMainForm::UpdateStatusBar() {
    StatusPanels[0]->setText(Settings::FrontEndVersion());
    StatusPanels[1]->setText(FGUI->Info().WorkingFolder());
    // The panel is fixed at 300 pixels and a long path is cut off there; the tooltip shows the
    // whole of it.
    StatusPanels[1]->setToolTip(StatusPanels[1]->text());
    if (!GetRepository().isEmpty()) {
        // Made at the first call that finds a repository; later calls only change its text. The
        // stretch of 1 gives it the width the two fixed panels leave.
        if (!StatusPanels[2]) {
            StatusPanels[2] = Named(new QLabel(StatusBar), "StatusPanel2");
            StatusBar->addWidget(StatusPanels[2], 1);
        }
        StatusPanels[2]->setText(GetRepository());
    }
    if (FGUI->Info().Simulated()) {
        lbSimulated = Named(new QLabel(QStringLiteral("simulated tool"), StatusBar), "StatusSimulated");
        lbSimulated->setToolTip(QStringLiteral("The setup tool is the simulation that ships with the "
                                               "program. Set QRX_TOOL to the path of a real qrx to "
                                               "drive that one."));
        // A permanent widget sits at the right end and, unlike the panels, is not covered by
        // temporary status messages.
        StatusBar->addPermanentWidget(lbSimulated);
    }
}

// ---- Refresh and copy ----

void TMainForm::CreateDesktopActions() {
    acRefresh = Named(new QAction(QStringLiteral("&Refresh"), this), "acRefresh");
    acRefresh->setProperty("category", QLatin1String("Commands"));
    acRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    // F5 works wherever the focus is in this window.
    acRefresh->setShortcutContext(Qt::WindowShortcut);
    addAction(acRefresh);
    // FGUI is read when the action is triggered, not when it is created.
    connect(acRefresh, &QAction::triggered, this, [this] { Guarded([this] { FGUI->RefreshProducts(); }); });

    // Ctrl+C belongs to the list that has the focus.
    acCopyProductIds = Named(new QAction(QStringLiteral("&Copy ids"), lvProducts), "acCopyProductIds");
    acCopyProductIds->setProperty("category", QLatin1String("Menus"));
    acCopyProductIds->setShortcut(QKeySequence::Copy);
    // The shortcut acts only while the list itself has the focus, so Ctrl+C in the search field or
    // the output still copies their own text.
    acCopyProductIds->setShortcutContext(Qt::WidgetShortcut);
    // Having the list as parent is not enough: a widget shortcut works only on widgets the action
    // was added to.
    lvProducts->addAction(acCopyProductIds);
    connect(acCopyProductIds, &QAction::triggered, this, [this] { Guarded([this] { CopyProductIds(); }); });

    // Appended to the menu that CreateActions began, below its version history entry.
    pmProducts->addSeparator();
    MenuItem(pmProducts, "Refresh1", acRefresh);
    MenuItem(pmProducts, "Copyids1", acCopyProductIds);
}

// Uses the actions of CreateDesktopActions and asks FGUI, so both must be there before the first
// call.
void TMainForm::UpdateDesktopActions() {
    acRefresh->setEnabled(FGUI->CanRefreshProducts());
    // With no row selected the action is disabled, which turns off its menu entry and its Ctrl+C
    // together, so CopyProductIds is not triggered for an empty selection.
    acCopyProductIds->setEnabled(!SelectedRows().empty());
    LogPanel->UpdateActions();
}

} // namespace Forms::Main
