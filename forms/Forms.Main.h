#pragma once

#include "environment/GUI.Environment.h"
#include "forms/Forms.Options.h"

#include <QMainWindow>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTabWidget;
class QTimer;
class QToolButton;

namespace Forms::Main::ProductModel {
class TProductModel;
}
namespace Forms::Main::ProductListView {
class TProductListView;
}
namespace Forms::Main::OutputView {
class TOutputView;
}
namespace Forms::WindowThread {
class TWindowThread;
}
namespace Forms::LocalWait {
class TLocalWait;
}
namespace Forms::Theme {
class TPaletteFollower;
}
namespace Forms::Main::Notifier {
class TRunNotifier;
}
namespace Forms::Main::LogPage {
class TLogPage;
}

// The program's one top-level window: the product list with search, filter, server choice
// and sorting; the commands as actions whose state follows the environment; the output,
// the progress and the log of the operations.
namespace Forms::Main {

using GUI::Environment::TGUIEnvironment;
using GUI::Environment::TGUILogItem;
using GUI::Environment::TGUILogItemPtr;
using GUI::Environment::TGUIProduct;
using GUI::Environment::TGUIProductList;
using GUI::Environment::TLogLevel;
using GUI::Environment::TProductProgressInfo;
using GUI::Environment::TQrxRunner;
using GUI::Environment::TServerConfigItems;

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // Starts the relaunched program; the default starts this executable detached.
    using TRelaunchLauncher = std::function<void(const QString& Program, const QStringList& Arguments)>;
    // Opens a web address; the default asks the desktop.
    using TUrlOpener = std::function<void(const QString& Url)>;

    // StartOptions: the setup tool, its working folder and the switches, as the program was started.
    // ShowWhenSlow: the window shows itself when the tool keeps it waiting while it is being
    // created, so the user sees what it waits for and can cancel it.
    explicit TMainForm(const Options::TProgramOptions& StartOptions, QWidget* parent = nullptr,
                       bool ShowWhenSlow = false);
    // Frees the environment (which may wait up to ten seconds for running work), then starts the
    // program again when a self-update asked for it.
    ~TMainForm() override;

    TGUIEnvironment& GUI() const { return *FGUI; }
    Forms::Main::ProductModel::TProductModel& ProductModel() const { return *FProductModel; }

    void SetRelaunchLauncher(TRelaunchLauncher value) { FRelaunchLauncher = std::move(value); }
    void SetUrlOpener(TUrlOpener value) { FUrlOpener = std::move(value); }
    bool Relaunch() const { return FRelaunch; }
    // Set once the first start ended the program because the working folder stayed uninitialised.
    bool TerminateRequested() const { return FTerminateRequested; }

    // The -repo: switch's folder; empty without one.
    QString GetRepository() const { return FOptions.Repository; }

    // The product of a display row, when the environment still knows it.
    TGUIProduct* GetProduct(int Row) const;
    // Address of the product's version-history page; empty for none.
    static QString GetVersionHistoryUrl(const TGUIProduct* Product);

    // Environment events (see the constructor for the threads they come from).
    void ProductsUpdatedEvent(const TGUIProductList& Products);
    void ServersUpdatedEvent(const TServerConfigItems& Servers);
    void GetSelectedProductsEvent(TGUIProductList& Products);
    void RequestCredentialsEvent(QString& Email, QString& Code, bool& Confirm, bool LastWasInvalid,
                                 bool& DisableServer);
    void LogItemGeneratedEvent(const TGUILogItemPtr& Item);
    void CommandOutputEvent(const QString& Text);
    void ProgressEvent(int Percent);
    void ProductProgressEvent(const TProductProgressInfo& Info);
    void RunnerCreatedEvent(TQrxRunner& Runner);
    void RunStartEvent();
    void RunFinishEvent();
    void NewVersionDetectedEvent();
    // A command is about to run: the Output page shows it as a shell would take it.
    void CommandStartedEvent(const QStringList& Arguments);

    Forms::Main::Notifier::TRunNotifier& Notifier() const { return *FNotifier; }

    // The idle update of the actions (normally run by a timer after input and run events).
    void UpdateActions();

    // Output lines handed over and not yet in OutputMemo.
    qsizetype PendingOutputLines() const;

    // Ends the program as closing the window does (the termination signals come here): open
    // dialogs are closed, a command the window waits for is cancelled, and the window closes
    // once that wait has returned.
    void RequestClose();
    // The local wait of synchronous commands.
    Forms::LocalWait::TLocalWait& LocalWait() const { return *FWait; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateActions();
    // Refresh and copy: their actions, shortcuts and menu items.
    void CreateDesktopActions();
    void UpdateDesktopActions();
    void CopyProductIds();
    void ConnectEnvironment();
    void UpdateStatusBar();
    void InitiateAction();
    void ScheduleIdleUpdate();

    void FirstStart();
    // Whether the tool's information query answered; shows its failure in the error box if not.
    bool InfoAnswered();
    void TerminateApplication();
    void SortProducts();
    void UpdateSortMarks();
    // Selected display rows in ascending order.
    std::vector<int> SelectedRows() const;
    void FillSelected(TGUIProductList& Products) const;
    TGUIProduct* FirstSelectedProduct() const;

    void FlushOutput();
    void AddLogEntry(const TGUILogItemPtr& Item);
    void SetProgress(int Percent);
    void ShowProductProgress(const TProductProgressInfo& Info);
    void StartSelfUpdate();
    void ShowMessage(const QString& Text);
    void SyncWait(GUI::Environment::TSyncRun& Run);
    void ShowWaitFeedback(const QString& Text);
    void CloseDialogs(bool OnlyNotHeldBack);

    void acInstallExecute();
    void acUninstallExecute();
    void acCancelExecutionExecute();
    void acFilterAllExecute();
    void acFilterInstalledExecute();
    void acFullBuildExecute();
    void acPartialBuildExecute();
    void acCredentialsExecute();
    void acConfigureExecute();
    void acVersionHistoryExecute();
    void acSettingsExecute();
    void acSearchFocusExecute();
    void edSearchChange();
    void cbServerChange(int Index);
    void lvProductsColumnClick(int Column);
    // Runs an action handler; a failure is shown in the error box.
    void Guarded(const std::function<void()>& handler);

    std::unique_ptr<Forms::WindowThread::TWindowThread> FWindowThread;
    std::unique_ptr<Forms::LocalWait::TLocalWait> FWait;
    std::unique_ptr<TGUIEnvironment> FGUI;
    bool FShowWhenSlow = false;
    // Set by a close request; from then on every synchronous command is cancelled as it starts
    // and no dialog opens.
    bool FCloseRequested = false;
    std::atomic<bool> FRelaunch{false};
    std::atomic<bool> FClosing{false};
    bool FTerminateRequested = false;
    bool FFirstShown = false;
    const Options::TProgramOptions FOptions;
    uint64_t FShownGeneration = 0;
    TRelaunchLauncher FRelaunchLauncher;
    TUrlOpener FUrlOpener;

    // Selection as read by the current idle update (its rules ask up to three times).
    bool FInIdleUpdate = false;
    mutable bool FSelectionCached = false;
    mutable TGUIProductList FSelectionCache;
    mutable bool FSelectedRowsCached = false;
    mutable std::vector<int> FSelectedRowsCache;

    // Output lines from any thread, each followed by a line break, flushed on the window
    // thread in batches.
    mutable std::mutex FOutputLock;
    QString FOutputIncoming;
    qsizetype FOutputIncomingLines = 0;
    bool FOutputFlushQueued = false;
    qsizetype FOutputLinesIn = 0;
    qsizetype FOutputLinesShown = 0;

    QTimer* FIdleTimer = nullptr;
    QTimer* FIdleTick = nullptr;
    // The search pattern's error, shown as a red frame; empty while the pattern is fine.
    QString FSearchError;
    Theme::TPaletteFollower* FSearchColours = nullptr;

    Forms::Main::ProductModel::TProductModel* FProductModel = nullptr;
    Forms::Main::Notifier::TRunNotifier* FNotifier = nullptr;

    // Controls.
    QWidget* Panel3 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* tsProducts = nullptr;
    QWidget* TopPanel = nullptr;
    QLineEdit* edSearch = nullptr;
    QLabel* lbServer = nullptr;
    QComboBox* cbServer = nullptr;
    QToolButton* btConfiguration2 = nullptr;
    QWidget* LeftPanel = nullptr;
    QRadioButton* rbAll = nullptr;
    QRadioButton* rbInstalled = nullptr;
    QWidget* RightPanel = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QToolButton* Button1 = nullptr;
    QPushButton* btCredentials = nullptr;
    QPushButton* Button4 = nullptr;
    Forms::Main::ProductListView::TProductListView* lvProducts = nullptr;
    QWidget* TabSheet1 = nullptr;
    Forms::Main::OutputView::TOutputView* OutputMemo = nullptr;
    QWidget* ProgressPanel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    Forms::Main::LogPage::TLogPage* LogPanel = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusPanels[3] = {nullptr, nullptr, nullptr};
    QMenu* BuildMenu = nullptr;
    QMenu* pmProducts = nullptr;
    // "simulated tool" when the setup tool says it is the simulation.
    QLabel* lbSimulated = nullptr;

    // Actions (ActionList1).
    QAction* acInstall = nullptr;
    QAction* acUninstall = nullptr;
    QAction* acCancelExecution = nullptr;
    QAction* acFilterAll = nullptr;
    QAction* acFilterInstalled = nullptr;
    QAction* acFullBuild = nullptr;
    QAction* acPartialBuild = nullptr;
    QAction* acCredentials = nullptr;
    QAction* acConfigure = nullptr;
    QAction* acVersionHistory = nullptr;
    QAction* acSettings = nullptr;
    QAction* acSearchFocus = nullptr;
    QAction* acRefresh = nullptr;
    QAction* acCopyProductIds = nullptr;
};

} // namespace Forms::Main
