#include "forms/Forms.Main.h"

#include "core/Kavrin.Exceptions.h"
#include "core/Kavrin.StrUtils.h"
#include "forms/Forms.Anchors.h"
#include "forms/Forms.Config.h"
#include "forms/Forms.Credentials.h"
#include "forms/Forms.Dialogs.h"
#include "forms/Forms.Errors.h"
#include "forms/Forms.Fonts.h"
#include "forms/Forms.LocalWait.h"
#include "forms/Forms.Main.Copy.h"
#include "forms/Forms.Main.Notifier.h"
#include "forms/Forms.Main.OutputView.h"
#include "forms/Forms.Main.ProductModel.h"
#include "forms/Forms.Main.Settings.h"
#include "forms/Forms.SortMarks.h"
#include "forms/Forms.Start.h"
#include "forms/Forms.Theme.h"
#include "forms/Forms.WindowThread.h"
#include "process/Kavrin.ShellQuote.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <algorithm>

namespace Forms::Main {

using namespace Forms::Anchors;
using Forms::Main::ProductModel::TProductModel;
using GUI::Environment::TProductFilter;
using GUI::Environment::TProductStatus;

namespace {

// A panel with a flat line along one edge.
class TEdgePanel : public QWidget {
public:
    TEdgePanel(QWidget* parent, Qt::Edge edge)
        : QWidget(parent)
        , FEdge(edge) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Mid));
        const QRect r = rect();
        switch (FEdge) {
        case Qt::TopEdge:
            painter.drawLine(r.topLeft(), r.topRight());
            break;
        case Qt::BottomEdge:
            painter.drawLine(r.bottomLeft(), r.bottomRight());
            break;
        case Qt::LeftEdge:
            painter.drawLine(r.topLeft(), r.bottomLeft());
            break;
        case Qt::RightEdge:
            painter.drawLine(r.topRight(), r.bottomRight());
            break;
        }
    }

private:
    Qt::Edge FEdge;
};

// Log entries are 15 pixels high.
class TLogItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), 15);
    }
};

QString Plain(const QString& caption) {
    return QString(caption).remove(QLatin1Char('&'));
}

template <class T> T* Named(T* object, const char* name) {
    object->setObjectName(QLatin1String(name));
    return object;
}

// A button shows its action's caption and state and runs the action when clicked.
void BindButton(QAbstractButton* button, QAction* action) {
    auto sync = [button, action] {
        button->setText(action->text());
        button->setAccessibleName(Plain(action->text()));
        button->setEnabled(action->isEnabled());
        button->setVisible(action->isVisible());
    };
    QObject::connect(action, &QAction::changed, button, sync);
    sync();
    QObject::connect(button, &QAbstractButton::clicked, action, &QAction::trigger);
}

// A radio button follows its action's checked state; a click on the unchecked one runs it.
void BindRadioButton(QRadioButton* button, QAction* action) {
    auto sync = [button, action] {
        button->setText(action->text());
        button->setAccessibleName(Plain(action->text()));
        button->setEnabled(action->isEnabled());
        button->setVisible(action->isVisible());
        if (action->isChecked())
            button->setChecked(true);
    };
    QObject::connect(action, &QAction::changed, button, sync);
    sync();
    QObject::connect(button, &QAbstractButton::clicked, action, [action] {
        if (!action->isChecked())
            action->trigger();
    });
}

// A menu item of its own name that mirrors an action.
QAction* MenuItem(QMenu* menu, const char* name, QAction* action) {
    auto* item = Named(new QAction(menu), name);
    auto sync = [item, action] {
        item->setText(action->text());
        item->setEnabled(action->isEnabled());
        item->setVisible(action->isVisible());
    };
    QObject::connect(action, &QAction::changed, item, sync);
    sync();
    QObject::connect(item, &QAction::triggered, action, &QAction::trigger);
    menu->addAction(item);
    return item;
}

QString LevelName(TLogLevel level) {
    switch (level) {
    case TLogLevel::Trace:
        return QStringLiteral("TRACE");
    case TLogLevel::Info:
        return QStringLiteral("INFO ");
    case TLogLevel::Error:
        return QStringLiteral("ERROR");
    }
    return QString();
}

} // namespace

QString LogItemText(const TGUILogItem& Item) {
    return QStringLiteral("[%1] %2").arg(LevelName(Item.Level()), Item.Text());
}

QStringList ProgramArguments() {
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    return args;
}

QString TMainForm::GetRepository(const QStringList& Arguments) {
    static const QString prefix = QStringLiteral("-repo:");
    QString result;
    for (const QString& arg : Arguments) {
        if (arg.size() >= prefix.size() &&
            Kavrin::StrUtils::SameTextAscii(QStringView(arg).left(prefix.size()), prefix))
            result = arg.mid(prefix.size());
    }
    return result;
}

// ---- Creation ----

TMainForm::TMainForm(const QStringList& Arguments, QWidget* parent, bool ShowWhenSlow)
    : QMainWindow(parent)
    , FWindowThread(std::make_unique<WindowThread::TWindowThread>())
    , FWait(std::make_unique<LocalWait::TLocalWait>())
    , FShowWhenSlow(ShowWhenSlow) {
    FRepository = GetRepository(Arguments);
    FNoSelfUpdate = !Arguments.isEmpty() && Arguments.first() == QStringLiteral("-no-self-update");
    FRelaunchLauncher = [](const QString& program, const QStringList& arguments) {
        QProcess::startDetached(program, arguments);
    };
    FUrlOpener = [](const QString& url) {
        QDesktopServices::openUrl(QUrl(url));
    };

    CreateControls();
    CreateActions();
    CreateDesktopActions();
    FNotifier = new Notifier::TRunNotifier([this] { return isActiveWindow(); }, this);

    // The create handler.
    FProductModel->SetSort(ProductModel::colStatus, false);
    FGUI = std::make_unique<TGUIEnvironment>();
    const QString tool = qEnvironmentVariable("QRX_TOOL");
    if (!tool.isEmpty())
        FGUI->SetToolPath(tool);
    const QString workDir = qEnvironmentVariable("QRX_WORKDIR");
    if (!workDir.isEmpty())
        FGUI->SetWorkingDir(workDir);
    ConnectEnvironment();
    FWait->SetOnFeedback([this](const QString& Text) { ShowWaitFeedback(Text); });
    FWait->SetOnCloseRequested([this](QWidget* Window) {
        if (Window == this)
            FCloseRequested = true;
    });
    FGUI->SetSyncWait([this](GUI::Environment::TSyncRun& Run) { SyncWait(Run); });
    PageControl1->setCurrentWidget(tsProducts);
    lvProducts->setFocus(Qt::OtherFocusReason);
    UpdateSortMarks();
    UpdateStatusBar();

    FIdleTimer = new QTimer(this);
    FIdleTimer->setSingleShot(true);
    FIdleTimer->setInterval(0);
    connect(FIdleTimer, &QTimer::timeout, this, &TMainForm::UpdateActions);
    // Besides the updates after input and run events, a slow tick catches what changed unseen.
    FIdleTick = new QTimer(this);
    FIdleTick->setInterval(250);
    connect(FIdleTick, &QTimer::timeout, this, &TMainForm::UpdateActions);
    FIdleTick->start();
    qApp->installEventFilter(this);
    UpdateActions();
}

void TMainForm::CreateControls() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("QRX Pakmora"));
    setFont(Fonts::UIFont(9));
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
        if (!FSearchError.isEmpty())
            pal.setColor(QPalette::Base, Theme::ErrorTint(pal));
    });
    lbServer = Named(new QLabel(QStringLiteral("Server:"), TopPanel), "lbServer");
    lbServer->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // Right-aligned: its right edge stays where the designed caption ends, whatever the font.
    lbServer->adjustSize();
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
    rbAll->move(2, 4);
    rbInstalled = Named(new QRadioButton(LeftPanel), "rbInstalled");
    rbInstalled->move(2, 27);
    middle->addWidget(LeftPanel);

    FProductModel = new TProductModel(
        [this](const TGUIProduct* product) { return FGUI && FGUI->IsValidProduct(product); }, this);
    FProductModel->SetIsFetched(
        [this](const GUI::Environment::TGUIProductRows* rows) { return FGUI && FGUI->IsFetched(rows); });
    lvProducts = Named(new QTreeView(tsProducts), "lvProducts");
    lvProducts->setAccessibleName(QStringLiteral("Products"));
    lvProducts->setFont(Fonts::UIFont(9));
    FProductModel->SetBaseFont(lvProducts->font());
    lvProducts->setModel(FProductModel);
    lvProducts->setRootIsDecorated(false);
    lvProducts->setItemsExpandable(false);
    lvProducts->setUniformRowHeights(true);
    lvProducts->setAllColumnsShowFocus(true);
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
    Button1->setPopupMode(QToolButton::MenuButtonPopup);
    Button1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    Button1->setFocusPolicy(Qt::StrongFocus);
    btCredentials = Named(new QPushButton(RightPanel), "btCredentials");
    btCredentials->setGeometry(8, 256, 89, 25);
    Button4 = Named(new QPushButton(RightPanel), "Button4");
    Button4->setGeometry(8, 288, 89, 25);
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
    SpeedButton1->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    progressLayout->addWidget(SpeedButton1);
    panelLayout->addWidget(ProgressPanel);

    // Log.
    LogPanel = Named(new QWidget(Panel3), "LogPanel");
    LogPanel->setFixedHeight(135);
    auto* logLayout = new QVBoxLayout(LogPanel);
    logLayout->setContentsMargins(0, 0, 0, 0);
    LogSplit = Named(new QSplitter(Qt::Vertical, LogPanel), "LogSplit");
    LogSplit->setHandleWidth(3);
    LogSplit->setChildrenCollapsible(false);
    lbLogItems = Named(new QListWidget(LogSplit), "lbLogItems");
    lbLogItems->setFrameShape(QFrame::NoFrame);
    lbLogItems->setFont(Fonts::UIFont(9));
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
    LogSplit->setSizes({135 - 70 - 3, 70});
    LogSplitter = LogSplit->handle(1);
    LogSplitter->setObjectName(QStringLiteral("LogSplitter"));
    mmLogDetails->hide();
    LogSplitter->hide();
    logLayout->addWidget(LogSplit);
    panelLayout->addWidget(LogPanel);
    LogPanel->hide();

    // Status bar.
    StatusBar = Named(new QStatusBar(this), "StatusBar");
    StatusBar->setFixedHeight(19);
    setStatusBar(StatusBar);
    const int panelWidths[] = {60, 300};
    for (int i = 0; i < 2; ++i) {
        StatusPanels[i] = new QLabel(StatusBar);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanels[i]->setFixedWidth(panelWidths[i]);
        StatusBar->addWidget(StatusPanels[i]);
    }

    // Tab order on the products page.
    setTabOrder(edSearch, cbServer);
    setTabOrder(cbServer, rbAll);
    setTabOrder(rbAll, rbInstalled);
    setTabOrder(rbInstalled, lvProducts);
    setTabOrder(lvProducts, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, btCredentials);

    resize(921, 561);
    Dialogs::CenterOnScreen(this);

    connect(edSearch, &QLineEdit::textChanged, this, &TMainForm::edSearchChange);
    connect(cbServer, &QComboBox::activated, this, &TMainForm::cbServerChange);
    connect(header, &QHeaderView::sectionClicked, this, &TMainForm::lvProductsColumnClick);
    connect(lbLogItems, &QListWidget::itemSelectionChanged, this, &TMainForm::lbLogItemsClick);
    connect(lbLogItems, &QListWidget::itemClicked, this, &TMainForm::lbLogItemsClick);
    // Tab into the log makes an entry current without selecting it; Enter selects it, which
    // shows its details.
    connect(lbLogItems, &QListWidget::activated, this, [this](const QModelIndex& index) {
        if (index.isValid())
            lbLogItems->setCurrentRow(index.row(), QItemSelectionModel::ClearAndSelect);
    });
    connect(lvProducts->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TMainForm::ScheduleIdleUpdate);
    connect(FProductModel, &QAbstractItemModel::modelReset, this, &TMainForm::ScheduleIdleUpdate);
    connect(lvProducts, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        UpdateActions();
        pmProducts->popup(lvProducts->viewport()->mapToGlobal(pos));
    });
}

void TMainForm::CreateActions() {
    auto make = [this](const char* name, const QString& caption, const char* category) {
        auto* action = Named(new QAction(caption, this), name);
        action->setProperty("category", QLatin1String(category));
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
    acSearchFocus = make("acSearchFocus", QString(), "Menus");
    acSearchFocus->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    for (QAction* action : {acSettings, acSearchFocus})
        action->setShortcutContext(Qt::WindowShortcut);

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
    rbAll->adjustSize();
    rbInstalled->adjustSize();
    btConfiguration2->setDefaultAction(acSettings);
    btConfiguration2->setAccessibleName(QStringLiteral("Settings"));
    SpeedButton1->setDefaultAction(acCancelExecution);
    // The Cancel button takes no focus; Esc is its key while a command runs, and only then, so
    // that Esc reaches the controls otherwise.
    acCancelExecution->setToolTip(QStringLiteral("Cancel (Esc)"));
    auto* cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    auto syncCancelKey = [this, cancelKey] {
        cancelKey->setEnabled(acCancelExecution->isEnabled());
    };
    connect(acCancelExecution, &QAction::changed, cancelKey, syncCancelKey);
    syncCancelKey();
    connect(cancelKey, &QShortcut::activated, acCancelExecution, &QAction::trigger);

    BuildMenu = Named(new QMenu(this), "BuildMenu");
    MenuItem(BuildMenu, "Rebuild1", acFullBuild);
    MenuItem(BuildMenu, "Partialbuild1", acPartialBuild);
    Button1->setDefaultAction(acFullBuild);
    Button1->setMenu(BuildMenu);
    auto syncButton1 = [this] {
        Button1->setAccessibleName(Plain(acFullBuild->text()));
    };
    connect(acFullBuild, &QAction::changed, Button1, syncButton1);
    syncButton1();

    pmProducts = Named(new QMenu(this), "pmProducts");
    MenuItem(pmProducts, "Openversionhistory1", acVersionHistory);
}

void TMainForm::ConnectEnvironment() {
    FGUI->SetOnProductsUpdated([this](const TGUIProductList& Products) { ProductsUpdatedEvent(Products); });
    FGUI->SetOnServersUpdated([this](const TServerConfigItems& Servers) { ServersUpdatedEvent(Servers); });
    FGUI->SetOnRequestCredentials(
        [this](QString& Email, QString& Code, bool& Confirm, bool LastWasInvalid, bool& DisableServer) {
            RequestCredentialsEvent(Email, Code, Confirm, LastWasInvalid, DisableServer);
        });
    FGUI->SetOnGetSelectedProducts([this](TGUIProductList& Products) { GetSelectedProductsEvent(Products); });
    FGUI->SetOnLogItemGenerated([this](const TGUILogItemPtr& Item) { LogItemGeneratedEvent(Item); });
    FGUI->SetOnCommandOutput([this](const QString& Text) { CommandOutputEvent(Text); });
    FGUI->SetOnRunStart([this] { RunStartEvent(); });
    FGUI->SetOnRunFinish([this] { RunFinishEvent(); });
    FGUI->SetOnNewVersionDetected([this] { NewVersionDetectedEvent(); });
    FGUI->SetOnRunnerCreated([this](TQrxRunner& Runner) { RunnerCreatedEvent(Runner); });
    FGUI->SetOnCommandStarted([this](const QStringList& Arguments) { CommandStartedEvent(Arguments); });
}

void TMainForm::UpdateStatusBar() {
    StatusPanels[0]->setText(Settings::FrontEndVersion());
    StatusPanels[1]->setText(FGUI->Info().WorkingFolder());
    StatusPanels[1]->setToolTip(StatusPanels[1]->text());
    if (!GetRepository().isEmpty()) {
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
        StatusBar->addPermanentWidget(lbSimulated);
    }
}

// ---- Refresh, copy and the commands as run ----

void TMainForm::CreateDesktopActions() {
    acRefresh = Named(new QAction(QStringLiteral("&Refresh"), this), "acRefresh");
    acRefresh->setProperty("category", QLatin1String("Commands"));
    acRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    acRefresh->setShortcutContext(Qt::WindowShortcut);
    addAction(acRefresh);
    connect(acRefresh, &QAction::triggered, this, [this] { Guarded([this] { FGUI->RefreshProducts(); }); });

    // Ctrl+C belongs to the list that has the focus.
    acCopyProductIds = Named(new QAction(QStringLiteral("&Copy ids"), lvProducts), "acCopyProductIds");
    acCopyProductIds->setProperty("category", QLatin1String("Menus"));
    acCopyProductIds->setShortcut(QKeySequence::Copy);
    acCopyProductIds->setShortcutContext(Qt::WidgetShortcut);
    lvProducts->addAction(acCopyProductIds);
    connect(acCopyProductIds, &QAction::triggered, this, [this] { Guarded([this] { CopyProductIds(); }); });

    acCopyLogEntry = Named(new QAction(QStringLiteral("&Copy"), lbLogItems), "acCopyLogEntry");
    acCopyLogEntry->setProperty("category", QLatin1String("Menus"));
    acCopyLogEntry->setShortcut(QKeySequence::Copy);
    acCopyLogEntry->setShortcutContext(Qt::WidgetShortcut);
    lbLogItems->addAction(acCopyLogEntry);
    connect(acCopyLogEntry, &QAction::triggered, this, [this] { Guarded([this] { CopyLogEntry(); }); });

    pmProducts->addSeparator();
    MenuItem(pmProducts, "Refresh1", acRefresh);
    MenuItem(pmProducts, "Copyids1", acCopyProductIds);
    pmLog = Named(new QMenu(this), "pmLog");
    MenuItem(pmLog, "Copy1", acCopyLogEntry);
    lbLogItems->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lbLogItems, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The entry under the mouse is the one copied.
        if (QListWidgetItem* item = lbLogItems->itemAt(pos))
            lbLogItems->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
        UpdateActions();
        pmLog->popup(lbLogItems->viewport()->mapToGlobal(pos));
    });
    connect(lbLogItems, &QListWidget::currentRowChanged, this, &TMainForm::ScheduleIdleUpdate);
}

void TMainForm::UpdateDesktopActions() {
    acRefresh->setEnabled(FGUI->CanRefreshProducts());
    acCopyProductIds->setEnabled(!SelectedRows().empty());
    acCopyLogEntry->setEnabled(lbLogItems->currentRow() >= 0);
}

void TMainForm::CopyLogEntry() {
    // The selected entry, whose details show; else the one with the keyboard focus.
    const QList<QListWidgetItem*> selected = lbLogItems->selectedItems();
    QListWidgetItem* item = selected.isEmpty() ? lbLogItems->currentItem() : selected.first();
    const int row = item ? lbLogItems->row(item) : -1;
    if (row < 0 || row >= static_cast<int>(FLogEntries.size()))
        return;
    const TGUILogItemPtr& entry = FLogEntries[static_cast<size_t>(row)];
    QGuiApplication::clipboard()->setText(
        Copy::LogEntryText(item->text(), entry ? entry->Output() : QString()));
}

void TMainForm::CopyProductIds() {
    QStringList ids;
    for (int row : SelectedRows()) {
        if (const TGUIProduct* product = GetProduct(row))
            ids.append(product->Id());
    }
    if (!ids.isEmpty())
        QGuiApplication::clipboard()->setText(Copy::ProductIdsText(ids));
}

void TMainForm::CommandStartedEvent(const QStringList& Arguments) {
    // Through the output's own queue, so it stands before the command's lines.
    CommandOutputEvent(QStringLiteral("$ ") + Kavrin::ShellQuote::CommandText(Arguments));
}

// ---- Destruction ----

TMainForm::~TMainForm() {
    FClosing = true;
    qApp->removeEventFilter(this);
    FIdleTimer->stop();
    FIdleTick->stop();
    // From here on no hand-off reaches the controls: queued work is dropped and a background
    // thread waiting for the window thread is released, so the environment's wait for running
    // work below cannot hang on this thread.
    FWindowThread->Close();
    FGUI.reset();
    if (FRelaunch && FRelaunchLauncher) {
        try {
            FRelaunchLauncher(QCoreApplication::applicationFilePath(), {QStringLiteral("-no-self-update")});
        } catch (...) {
            // A relaunch that cannot start is not reported; the program ends anyway.
        }
    }
}

// ---- Showing and the first start ----

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FFirstShown || event->spontaneous())
        return;
    FFirstShown = true;
    // Once the window is on screen: the dialogs of the first start are modal to it.
    QTimer::singleShot(0, this, [this] { Guarded([this] { FirstStart(); }); });
}

void TMainForm::FirstStart() {
    if (FClosing || FCloseRequested)
        return;
    // Shown while the window was still waiting for the tool: the first start comes after.
    if (FWait->IsWaiting()) {
        FWait->WhenIdle(this, [this] { Guarded([this] { FirstStart(); }); });
        return;
    }
    // Only a query that answered can tell that the folder is not initialised: after a failed one
    // the getting-started dialog would re-initialise a working folder and rewrite its servers.
    if (!InfoAnswered()) {
        TerminateApplication();
        return;
    }
    // The user would not wait for the information: go on without it, as with a folder that is
    // ready, rather than offer to initialise one that may well be.
    if (FGUI->InfoCanceled()) {
        FGUI->Start();
        ScheduleIdleUpdate();
        return;
    }
    if (!FGUI->Info().FolderInitialized()) {
        bool qrx = false;
        bool community = false;
        if (!FCloseRequested && Start::TStartForm::Execute(qrx, community) && (qrx || community)) {
            FGUI->ExecuteConfigure(true);
            FGUI->EnableServerConfigItem(QStringLiteral("qrx"), qrx);
            FGUI->EnableServerConfigItem(QStringLiteral("community"), community);
        }
    }
    if (FCloseRequested)
        return;
    if (InfoAnswered() && FGUI->Info().FolderInitialized())
        FGUI->Start();
    else
        TerminateApplication();
    ScheduleIdleUpdate();
}

bool TMainForm::InfoAnswered() {
    FGUI->Info();
    const TGUILogItemPtr error = FGUI->InfoError();
    if (!error)
        return true;
    // The program cannot go on without the tool: its own words say why, before it ends.
    Errors::ShowError(this, error->Text(), error->Output());
    return false;
}

void TMainForm::TerminateApplication() {
    FTerminateRequested = true;
    // Closing the last window ends the message loop; the window is destroyed after it.
    close();
}

// ---- Idle update ----

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // Alt+Down or F4 on the split button opens its menu, as its arrow does for the mouse.
    if (watched == Button1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Down && key->modifiers() == Qt::AltModifier) ||
            (key->key() == Qt::Key_F4 && key->modifiers() == Qt::NoModifier)) {
            Button1->showMenu();
            return true;
        }
    }
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::FocusIn:
    case QEvent::ShortcutOverride:
        ScheduleIdleUpdate();
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::ScheduleIdleUpdate() {
    if (FIdleTimer && !FIdleTimer->isActive() && !FClosing)
        FIdleTimer->start();
}

void TMainForm::InitiateAction() {
    const auto servers = FGUI->Servers();
    acCredentials->setVisible(servers && servers->IsEnabled(QStringLiteral("qrx")));
}

void TMainForm::UpdateActions() {
    if (FClosing || !FGUI)
        return;
    // A short wait leaves the actions alone, so that nothing flickers.
    if (FWait->IsWaiting() && !FWait->FeedbackShown())
        return;
    try {
        // One read of the selection serves every rule of this update.
        FSelectionCached = false;
        FSelectedRowsCached = false;
        FInIdleUpdate = true;
        struct TReset {
            TMainForm& Form;
            ~TReset() {
                Form.FInIdleUpdate = false;
                Form.FSelectionCached = false;
                Form.FSelectionCache.Clear();
                Form.FSelectedRowsCached = false;
            }
        } reset{*this};

        InitiateAction();
        TGUIEnvironment& gui = *FGUI;
        acInstall->setEnabled(gui.CanInstallSelected());
        acUninstall->setEnabled(gui.CanUninstallSelected());
        acCancelExecution->setEnabled(gui.IsRunning());
        // Both checked states first: the radio buttons follow them, and exactly one is checked.
        acFilterAll->setChecked(gui.IsFilterActive(TProductFilter::All));
        acFilterInstalled->setChecked(gui.IsFilterActive(TProductFilter::Installed));
        acFilterAll->setEnabled(gui.CanApplyFilter());
        acFilterInstalled->setEnabled(gui.CanApplyFilter());
        acFullBuild->setEnabled(gui.CanBuild());
        acPartialBuild->setEnabled(gui.CanBuild());
        acCredentials->setEnabled(gui.CanRequestCredentials());
        acConfigure->setEnabled(gui.CanConfigure());
        acVersionHistory->setEnabled(!GetVersionHistoryUrl(FirstSelectedProduct()).isEmpty());
        acSettings->setEnabled(gui.CanConfigure());
        UpdateDesktopActions();
    } catch (const std::exception& e) {
        qWarning("Action update failed: %s", e.what());
    }
}

// ---- Products ----

TGUIProduct* TMainForm::GetProduct(int Row) const {
    return FProductModel->GetProduct(Row);
}

QString TMainForm::GetVersionHistoryUrl(const TGUIProduct* Product) {
    if (!Product)
        return QString();
    return Settings::VersionHistoryUrl(Product->Id(), Product->VendorId());
}

std::vector<int> TMainForm::SelectedRows() const {
    if (FInIdleUpdate && FSelectedRowsCached)
        return FSelectedRowsCache;
    std::vector<int> rows;
    const QModelIndexList selected = lvProducts->selectionModel()->selectedRows();
    rows.reserve(static_cast<size_t>(selected.size()));
    for (const QModelIndex& index : selected)
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    if (FInIdleUpdate) {
        FSelectedRowsCache = rows;
        FSelectedRowsCached = true;
    }
    return rows;
}

void TMainForm::FillSelected(TGUIProductList& Products) const {
    Products.Clear();
    if (FInIdleUpdate && FSelectionCached) {
        Products = FSelectionCache;
        return;
    }
    const std::vector<int> rows = SelectedRows();
    Products.Reserve(static_cast<int>(rows.size()));
    for (int row : rows) {
        if (auto product = FProductModel->GetProductPtr(row))
            Products.Add(std::move(product));
    }
    if (FInIdleUpdate) {
        FSelectionCache = Products;
        FSelectionCached = true;
    }
}

TGUIProduct* TMainForm::FirstSelectedProduct() const {
    const std::vector<int> rows = SelectedRows();
    return rows.empty() ? nullptr : GetProduct(rows.front());
}

void TMainForm::ProductsUpdatedEvent(const TGUIProductList& Products) {
    FWindowThread->Invoke([&] {
        if (FClosing)
            return;
        // A list raised on another thread may arrive after a newer one.
        if (Products.Generation() != 0 && Products.Generation() < FShownGeneration)
            return;
        FShownGeneration = std::max(FShownGeneration, Products.Generation());
        FProductModel->Fill(Products);
        UpdateSortMarks();
        ScheduleIdleUpdate();
    });
}

void TMainForm::SortProducts() {
    FProductModel->SortProducts();
    UpdateSortMarks();
}

void TMainForm::UpdateSortMarks() {
    lvProducts->header()->setSortIndicator(FProductModel->SortColumn(), FProductModel->SortDescending()
                                                                            ? Qt::DescendingOrder
                                                                            : Qt::AscendingOrder);
}

void TMainForm::lvProductsColumnClick(int Column) {
    FProductModel->ColumnClick(Column);
    UpdateSortMarks();
}

void TMainForm::GetSelectedProductsEvent(TGUIProductList& Products) {
    Products.Clear();
    FWindowThread->Invoke([&] {
        if (!FClosing)
            FillSelected(Products);
    });
}

void TMainForm::edSearchChange() {
    try {
        FGUI->SetSearchFilter(edSearch->text());
        FSearchError.clear();
    } catch (const std::exception& e) {
        // An unfinished wildcard pattern is normal while typing: mark the edit instead of a box.
        FSearchError = Errors::ExceptionText(e);
    }
    // A tinted background rather than a style sheet, which would pin the edit's colours.
    FSearchColours->Apply();
    edSearch->setToolTip(FSearchError);
    edSearch->setAccessibleDescription(FSearchError);
}

// ---- Servers ----

void TMainForm::ServersUpdatedEvent(const TServerConfigItems& Servers) {
    FWindowThread->Invoke([&] {
        if (FClosing)
            return;
        const bool hadChoice = cbServer->currentIndex() >= 0;
        const QString remembered = cbServer->currentText();
        QSignalBlocker block(cbServer);
        cbServer->clear();
        cbServer->addItem(QStringLiteral("all"));
        for (const auto& server : Servers) {
            if (server->Enabled)
                cbServer->addItem(server->Name);
        }
        const int index =
            hadChoice ? cbServer->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive) : -1;
        cbServer->setCurrentIndex(index >= 0 ? index : 0);
        const bool show = cbServer->count() > 2;
        cbServer->setVisible(show);
        lbServer->setVisible(show);
        ScheduleIdleUpdate();
    });
}

void TMainForm::cbServerChange(int Index) {
    Guarded([&] {
        if (Index <= 0)
            FGUI->SetServer(QString());
        else
            FGUI->SetServer(cbServer->itemText(Index));
    });
}

// ---- Actions ----

template <class F> void TMainForm::Guarded(F&& handler) {
    Errors::Guarded(this, std::forward<F>(handler));
    ScheduleIdleUpdate();
}

void TMainForm::acInstallExecute() {
    FNotifier->Started(Notifier::TOperation::Install);
    FGUI->ExecuteInstall([this](const TProductProgressInfo& Info) { ProductProgressEvent(Info); });
}

void TMainForm::acUninstallExecute() {
    FNotifier->Started(Notifier::TOperation::Uninstall);
    FGUI->ExecuteUninstall([this](int32_t Percent) { ProgressEvent(Percent); });
}

void TMainForm::acCancelExecutionExecute() {
    FNotifier->CancelRequested();
    FGUI->CancelRun();
}

void TMainForm::acFilterAllExecute() {
    FGUI->ChangeProductFilter(TProductFilter::All);
}

void TMainForm::acFilterInstalledExecute() {
    FGUI->ChangeProductFilter(TProductFilter::Installed);
}

void TMainForm::acFullBuildExecute() {
    FNotifier->Started(Notifier::TOperation::FullBuild);
    FGUI->ExecuteFullBuild([this](const TProductProgressInfo& Info) { ProductProgressEvent(Info); });
}

void TMainForm::acPartialBuildExecute() {
    FNotifier->Started(Notifier::TOperation::PartialBuild);
    FGUI->ExecutePartialBuild([this](const TProductProgressInfo& Info) { ProductProgressEvent(Info); });
}

void TMainForm::acCredentialsExecute() {
    FGUI->ExecuteRequestCredentials();
}

void TMainForm::acConfigureExecute() {
    FGUI->ExecuteConfigure(false);
}

void TMainForm::acVersionHistoryExecute() {
    const QString url = GetVersionHistoryUrl(FirstSelectedProduct());
    if (!url.isEmpty() && FUrlOpener)
        FUrlOpener(url);
}

void TMainForm::acSettingsExecute() {
    UConfigInfo::TConfigInfo configInfo;
    FGUI->GetServerConfigItems(configInfo.Servers());
    if (FCloseRequested)
        return;
    auto form = Dialogs::MakeDialog<Config::TConfigForm>(this);
    form->SetOnUpdateServers([this, &configInfo] {
        const QStringList undone = FGUI->UpdateServerConfigItems(configInfo.Servers());
        if (!FCloseRequested)
            FGUI->RefreshServers();
        // Shown by the dialog's error box; the changes stay pending there.
        if (!undone.isEmpty())
            throw Kavrin::Exceptions::Exception(
                QStringLiteral("Cancelled. These changes were not applied:\n%1").arg(undone.join(u'\n')));
    });
    form->Execute(&configInfo);
}

void TMainForm::acSearchFocusExecute() {
    if (edSearch->isVisible() && edSearch->isEnabled())
        edSearch->setFocus(Qt::ShortcutFocusReason);
}

// ---- Run feedback ----

void TMainForm::RunnerCreatedEvent(TQrxRunner& Runner) {
    Runner.SetRepository(FRepository);
}

void TMainForm::RunStartEvent() {
    FWindowThread->Post([this] { FNotifier->RunStarted(); });
}

void TMainForm::RunFinishEvent() {
    FWindowThread->Post([this] {
        FNotifier->RunFinished();
        SetProgress(0);
        ScheduleIdleUpdate();
    });
}

void TMainForm::SetProgress(int Percent) {
    ProgressBar->setValue(std::clamp(Percent, 0, 100));
}

void TMainForm::ProgressEvent(int Percent) {
    FWindowThread->Post([this, Percent] { SetProgress(Percent); });
}

void TMainForm::ProductProgressEvent(const TProductProgressInfo& Info) {
    FWindowThread->Post([this, Info] { ShowProductProgress(Info); });
}

void TMainForm::ShowProductProgress(const TProductProgressInfo& Info) {
    SetProgress(Info.Percent);
    if (Info.ProductId.isEmpty())
        return;
    const int row = FProductModel->FindProductItem(Info.ProductId);
    if (row >= 0)
        FProductModel->SetStatusText(row, QStringLiteral("%1%").arg(Info.ProductPercent));
}

void TMainForm::CommandOutputEvent(const QString& Text) {
    bool post;
    {
        std::lock_guard g(FOutputLock);
        FOutputIncoming += Text;
        FOutputIncoming += u'\n';
        ++FOutputLinesIn;
        ++FOutputIncomingLines;
        post = !FOutputFlushQueued;
        FOutputFlushQueued = true;
    }
    if (post)
        FWindowThread->Post([this] { FlushOutput(); });
}

qsizetype TMainForm::PendingOutputLines() const {
    std::lock_guard g(FOutputLock);
    return FOutputLinesIn - FOutputLinesShown;
}

void TMainForm::FlushOutput() {
    // Every line that arrived since the last flush goes in with one append and one scroll.
    QString text;
    qsizetype lines = 0;
    {
        std::lock_guard g(FOutputLock);
        text = std::exchange(FOutputIncoming, QString());
        lines = std::exchange(FOutputIncomingLines, 0);
    }
    if (lines > 0) {
        OutputMemo->AppendLines(std::move(text));
        OutputMemo->ScrollToEnd();
    }
    bool more;
    {
        std::lock_guard g(FOutputLock);
        FOutputLinesShown += lines;
        more = FOutputIncomingLines > 0;
        if (!more)
            FOutputFlushQueued = false;
    }
    if (more)
        FWindowThread->Post([this] { FlushOutput(); });
}

void TMainForm::LogItemGeneratedEvent(const TGUILogItemPtr& Item) {
    if (!Item)
        return;
    const QString text = LogItemText(*Item);
    FWindowThread->Post([this, text, Item] { AddLogEntry(text, Item); });
}

void TMainForm::AddLogEntry(const QString& Text, const TGUILogItemPtr& Item) {
    if (LogPanel->isHidden())
        LogPanel->show();
    lbLogItems->addItem(Text);
    FLogEntries.push_back(Item);
    if (Item && Item->Level() == TLogLevel::Error)
        FNotifier->ErrorLogged(Item->Text());
}

void TMainForm::lbLogItemsClick() {
    QString output;
    const QList<QListWidgetItem*> selected = lbLogItems->selectedItems();
    if (!selected.isEmpty()) {
        const int row = lbLogItems->row(selected.first());
        if (row >= 0 && row < static_cast<int>(FLogEntries.size()) && FLogEntries[static_cast<size_t>(row)])
            output = FLogEntries[static_cast<size_t>(row)]->Output();
    }
    const bool show = !Kavrin::StrUtils::IsBlank(output);
    mmLogDetails->setVisible(show);
    mmLogDetails->setPlainText(output);
    LogSplitter->setVisible(show);
}

void TMainForm::RequestCredentialsEvent(QString& Email, QString& Code, bool& Confirm, bool LastWasInvalid,
                                        bool& DisableServer) {
    Confirm = false;
    const bool ran = FWindowThread->Invoke([&] {
        if (FClosing || FCloseRequested)
            return;
        Confirm = Credentials::TCredentialsForm::GetCredentials(Email, Code, LastWasInvalid, DisableServer);
        if (DisableServer && !Confirm)
            ShowMessage(
                QStringLiteral("The \"qrx\" server is now disabled. To turn it back on, go to Settings "
                               "(gear icon) and select \"Servers\""));
    });
    if (!ran) {
        Confirm = false;
        DisableServer = false;
    }
}

void TMainForm::ShowMessage(const QString& Text) {
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), Text, QMessageBox::Ok,
                    this);
    box.exec();
}

void TMainForm::NewVersionDetectedEvent() {
    if (FNoSelfUpdate)
        return;
    // Not in the middle of a wait for the tool: the prompt comes once it has returned.
    FWindowThread->Post([this] { FWait->WhenIdle(this, [this] { Guarded([this] { StartSelfUpdate(); }); }); });
}

void TMainForm::StartSelfUpdate() {
    if (FCloseRequested)
        return;
    ShowMessage(QStringLiteral(
        "A new version of QRX Pakmora is available and ready. We will process with update and relaunch."));
    if (FClosing || FCloseRequested)
        return;
    FNotifier->Started(Notifier::TOperation::SelfUpdate);
    FGUI->ExecuteSelfUpdate([this](int32_t Percent) { ProgressEvent(Percent); },
                            [this] {
                                FRelaunch = true;
                                FWindowThread->Invoke([this] {
                                    if (FClosing)
                                        return;
                                    // The window closes before the run's end arrives.
                                    FNotifier->RunFinished(QStringLiteral("QRX Pakmora starts again."));
                                    close();
                                });
                            });
}

} // namespace Forms::Main

namespace Forms::Main {

// ---- Waiting for the tool ----

void TMainForm::SyncWait(GUI::Environment::TSyncRun& Run) {
    // After a close request nothing new runs: the command ends as cancelled before it starts.
    if (FCloseRequested || FClosing)
        Run.Cancel();
    FWait->Wait(Run);
}

void TMainForm::ShowWaitFeedback(const QString& Text) {
    if (FClosing)
        return;
    if (!Text.isEmpty() && FShowWhenSlow && !isVisible() && !FCloseRequested) {
        FWait->HoldBack(this);
        show();
    }
    ProgressBar->setFormat(Text);
    ProgressBar->setTextVisible(!Text.isEmpty());
    ProgressBar->setAccessibleDescription(Text);
    ProgressBar->setToolTip(Text);
    if (Text.isEmpty())
        ScheduleIdleUpdate();
    else
        UpdateActions();
}

void TMainForm::CloseDialogs(bool OnlyNotHeldBack) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible() && !(OnlyNotHeldBack && FWait->IsHeldBack(dialog)))
            dialog->done(QDialog::Rejected);
    }
}

void TMainForm::RequestClose() {
    if (FClosing)
        return;
    FCloseRequested = true;
    if (FWait->IsWaiting()) {
        // Dialogs the waiting command asked for end now, so that the wait can return; the
        // dialogs it holds back, and the window, once it has returned.
        FWait->Cancel();
        CloseDialogs(true);
        FWait->WhenIdle(this, [this] { RequestClose(); });
        return;
    }
    CloseDialogs(false);
    close();
}

} // namespace Forms::Main
