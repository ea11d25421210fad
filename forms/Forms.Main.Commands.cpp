// The main window's commands and what it shows while they run: progress, output, log, prompts.
#include "forms/Forms.Main.h"

#include "core/Kavrin.Exceptions.h"
#include "forms/Forms.Config.h"
#include "forms/Forms.Credentials.h"
#include "forms/Forms.Dialogs.h"
#include "forms/Forms.LocalWait.h"
#include "forms/Forms.Main.Copy.h"
#include "forms/Forms.Main.LogPage.h"
#include "forms/Forms.Main.Notifier.h"
#include "forms/Forms.Main.OutputView.h"
#include "forms/Forms.Main.ProductModel.h"
#include "forms/Forms.WindowThread.h"
#include "process/Kavrin.ShellQuote.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>

#include <algorithm>

namespace Forms::Main {

using GUI::Environment::TProductFilter;

// A row for which GetProduct gives null is skipped. With no ids left, the clipboard keeps what it
// held instead of being emptied.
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

// ---- Actions ----

void TMainForm::acInstallExecute() {
    // Noted before the run is launched: RunStarted takes over the operation pending at that
    // moment, and a run that begins with none pending ends without a notification.
    FNotifier->Started(Notifier::TOperation::Install);
    FGUI->ExecuteInstall([this](const TProductProgressInfo& Info) { ProductProgressEvent(Info); });
}

void TMainForm::acUninstallExecute() {
    FNotifier->Started(Notifier::TOperation::Uninstall);
    // Uninstall reports a bare percentage, so only the progress bar moves. Install and build
    // reports go through ProductProgressEvent and can also mark a product's row.
    FGUI->ExecuteUninstall([this](int32_t Percent) { ProgressEvent(Percent); });
}

void TMainForm::acCancelExecutionExecute() {
    // The mark counts only while the notifier still has a running operation, so it is set before
    // the run is told to stop.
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
    // If the window has been asked to close by the time the server list is in, no dialog is opened
    // over it.
    if (FCloseRequested)
        return;
    auto form = Dialogs::MakeDialog<Config::TConfigForm>(this);
    // The callback holds configInfo by reference, so it must not run after this function has
    // returned.
    form->SetOnUpdateServers([this, &configInfo] {
        const QStringList undone = FGUI->UpdateServerConfigItems(configInfo.Servers());
        // Refreshed before the throw below, so the servers are reloaded even when some of the
        // changes were cancelled.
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
    Runner.SetRepository(FOptions.Repository);
}

void TMainForm::RunStartEvent() {
    // Posted rather than called directly: the notifier takes no lock and is meant for the window
    // thread.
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
    // Reports outside the range end at the nearest limit: 104 gives 100, -1 gives 0. QProgressBar
    // ignores a value outside its range, which would leave the old one standing.
    ProgressBar->setValue(std::clamp(Percent, 0, 100));
}

void TMainForm::ProgressEvent(int Percent) {
    FWindowThread->Post([this, Percent] { SetProgress(Percent); });
}

void TMainForm::ProductProgressEvent(const TProductProgressInfo& Info) {
    // Info is captured by value, since the caller's object may be gone when the window thread gets
    // to it.
    FWindowThread->Post([this, Info] { ShowProductProgress(Info); });
}

// The bar shows the whole run, the row its own product: Percent 40 with ProductPercent 75 sets the
// bar to 40 and the row's status to "75%". A report without a product id moves the bar alone, as
// does one whose product has no row in the model.
void TMainForm::ShowProductProgress(const TProductProgressInfo& Info) {
    SetProgress(Info.Percent);
    if (Info.ProductId.isEmpty())
        return;
    const int row = FProductModel->FindProductItem(Info.ProductId);
    if (row >= 0)
        FProductModel->SetStatusText(row, QStringLiteral("%1%").arg(Info.ProductPercent));
}

// Gathers output under FOutputLock and keeps at most one flush on its way. The call that finds
// FOutputFlushQueued unset posts the flush, and later calls only add to the buffer. Three lines
// that arrive before the window thread gets to them make one post and one append.
void TMainForm::CommandOutputEvent(const QString& Text) {
    bool post;
    {
        std::lock_guard g(FOutputLock);
        FOutputIncoming += Text;
        FOutputIncoming += u'\n';
        // Each call counts as one line here, even if Text holds line breaks of its own.
        ++FOutputLinesIn;
        ++FOutputIncomingLines;
        post = !FOutputFlushQueued;
        FOutputFlushQueued = true;
    }
    // Outside the lock, because FlushOutput takes the same one.
    if (post)
        FWindowThread->Post([this] { FlushOutput(); });
}

// Lines taken in but not yet in the output view: 10 in and 7 shown gives 3. Those being appended
// right now still count, as FlushOutput raises the shown count only after the append.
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
        // Taken out under the lock but appended outside it, so that callers delivering output do
        // not wait for the view.
        text = std::exchange(FOutputIncoming, QString());
        lines = std::exchange(FOutputIncomingLines, 0);
    }
    if (lines > 0) {
        OutputMemo->AppendLines(std::move(text));
        OutputMemo->ScrollToEnd();
    }
    bool more;
    {
        // Lines that came in during the append found the flush still marked as queued and posted
        // nothing, so this flush has to post the next one for them. The check and the clearing of
        // the flag share one lock; otherwise a line arriving between them could stay in the buffer
        // with no flush to show it.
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
    FWindowThread->Post([this, Item] { AddLogEntry(Item); });
}

void TMainForm::AddLogEntry(const TGUILogItemPtr& Item) {
    LogPanel->Add(Item);
    // The first error of a run makes its outcome "failed" and becomes the text of the
    // notification.
    if (Item->Level() == TLogLevel::Error)
        FNotifier->ErrorLogged(Item->Text());
}

void TMainForm::RequestCredentialsEvent(QString& Email, QString& Code, bool& Confirm, bool LastWasInvalid,
                                        bool& DisableServer) {
    // The answer stays no if the lambda below returns early because the window is closing.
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
    // When Invoke reports failure, both answers go back to no, whatever DisableServer held on
    // entry.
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
    if (FOptions.NoSelfUpdate)
        return;
    // Not in the middle of a wait for the tool: the prompt comes once it has returned.
    FWindowThread->Post(
        [this] { FWait->WhenIdle(this, [this] { Guarded([this] { StartSelfUpdate(); }); }); });
}

void TMainForm::StartSelfUpdate() {
    if (FCloseRequested)
        return;
    ShowMessage(QStringLiteral(
        "A new version of QRX Pakmora is available and ready. We will process with update and relaunch."));
    // The message box ran its own event loop, in which the window may have been closed or asked to
    // close, so the flags are checked again.
    if (FClosing || FCloseRequested)
        return;
    FNotifier->Started(Notifier::TOperation::SelfUpdate);
    FGUI->ExecuteSelfUpdate([this](int32_t Percent) { ProgressEvent(Percent); },
                            [this] {
                                // Set ahead of the closing check, so the relaunch is recorded even
                                // when the window is already going down.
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
