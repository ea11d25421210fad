#include "forms/Forms.Main.h"

#include "forms/Forms.Errors.h"
#include "forms/Forms.LocalWait.h"
#include "forms/Forms.Main.Notifier.h"
#include "forms/Forms.Main.ProductListView.h"
#include "forms/Forms.Main.ProductModel.h"
#include "forms/Forms.Main.Settings.h"
#include "forms/Forms.Start.h"
#include "forms/Forms.Theme.h"
#include "forms/Forms.WindowThread.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace Forms::Main {

using GUI::Environment::TProductFilter;

// ---- Creation ----

TMainForm::TMainForm(const Options::TProgramOptions& StartOptions, QWidget* parent, bool ShowWhenSlow)
    : QMainWindow(parent)
    , FWindowThread(std::make_unique<WindowThread::TWindowThread>())
    , FWait(std::make_unique<LocalWait::TLocalWait>())
    , FShowWhenSlow(ShowWhenSlow)
    , FOptions(StartOptions) {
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
    if (!FOptions.ToolPath.isEmpty())
        FGUI->SetToolPath(FOptions.ToolPath);
    if (!FOptions.WorkingDir.isEmpty())
        FGUI->SetWorkingDir(FOptions.WorkingDir);
    ConnectEnvironment();
    FWait->SetOnFeedback([this](const QString& Text) { ShowWaitFeedback(Text); });
    FWait->SetOnCloseRequested([this](QWidget* Window) {
        if (Window == this)
            FCloseRequested = true;
    });
    FGUI->SetSyncWait([this](GUI::Environment::TSyncRun& Run) { SyncWait(Run); });
    // The first start needs the server list right after the information: read while the
    // window waits for the information below.
    FGUI->PrefetchServers();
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

// ---- Handlers ----

void TMainForm::Guarded(const std::function<void()>& handler) {
    Errors::Guarded(this, handler);
    ScheduleIdleUpdate();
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
