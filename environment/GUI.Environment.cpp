/*
 * Holds the small row, list and log types the windows work with, the logger that turns logging
 * calls into log messages, and the public environment object. That object has no state except a
 * shared pointer to the core. Settings, events, snapshots and refreshes go straight to the core,
 * while start, builds, install, configuration and single server changes go to the functions in
 * Operations, which get the same core by reference. Destruction has to shut the core down
 * explicitly, because background threads share its ownership.
 */
#include "environment/GUI.Environment.h"

#include "core/Kavrin.StrUtils.h"
#include "environment/GUI.Environment.Core.h"
#include "environment/GUI.Environment.Operations.h"

namespace GUI::Environment {

bool TGUIProduct::IsOutdated() const {
    // Equal versions are not outdated: local 1.2 with remote 1.3 gives true, with remote 1.2
    // false. The null checks come first, so a row without a local version is never outdated,
    // however high the remote one is.
    return !FRemoteVersion.IsNull() && !FLocalVersion.IsNull() && FRemoteVersion > FLocalVersion;
}

QString TGUIProduct::DisplayName() const {
    // Blanks around a real name are kept: " Core " comes back with them, while a name of three
    // spaces gives the Id.
    return Kavrin::StrUtils::IsBlank(FName) ? FId : FName;
}

TGUIProduct* TGUIProductList::Find(const QString& productId) const {
    // A linear search, so duplicates resolve to the earliest row. The plain pointer does not keep
    // the row alive: the caller needs a list that still holds it. It also allows changes although
    // the list is const, so use it only for reading on published rows.
    for (const TGUIProductPtr& p : FItems)
        if (p->Id() == productId)
            return p.get();
    return nullptr;
}

TGUILogItem::TGUILogItem(const QString& aText, TLogLevel aLevel, const QString& aOutput)
    : FText(aText)
    , FLevel(aLevel)
    , FOutput(aOutput) {}

void TGUILogger::Send(TLogLevel level, const QString& s) const {
    // Messages sent before a handler is set are dropped; calling an empty std::function would
    // throw.
    if (FOnLogMessage)
        FOnLogMessage(level, s);
}
void TGUILogger::Error(const QString& s) {
    Send(TLogLevel::Error, s);
}
void TGUILogger::Info(const QString& s) {
    Send(TLogLevel::Info, s);
}
void TGUILogger::Trace(const QString& s) {
    Send(TLogLevel::Trace, s);
}
void TGUILogger::Message(ULogger::TLogMessageKind, const QString& Message) {
    // The kind is ignored, so the log list shows each such message at level Info.
    Send(TLogLevel::Info, Message);
}
// Sections and percent actions have no counterpart in the log list, so these overrides do nothing;
// only Error, Info, Trace and Message reach the handler.
void TGUILogger::StartSection(ULogger::TMessageType, const QString&) {}
void TGUILogger::FinishSection(ULogger::TMessageType, bool) {}
QString TGUILogger::ProcessMsg(const QString& s) {
    return s;
}
void TGUILogger::ResetPercentAction() {}
void TGUILogger::SetPercentAction(const ULogger::TPercentFunc&) {}
bool TGUILogger::IgnoresVerbosity() {
    return false;
}

// ---- The public face: forwards to the core and the operations ----

using TEvents = TEnvironmentCore::TEvents;

// The core must be owned by a shared_ptr from the start: its background threads call
// shared_from_this to keep it alive while they work, which throws for an object without such an
// owner.
TGUIEnvironment::TGUIEnvironment()
    : FCore(std::make_shared<TEnvironmentCore>()) {}

TGUIEnvironment::~TGUIEnvironment() {
    // Letting go of FCore would not stop anything, since a running background thread holds its own
    // reference. Shutdown cancels the runners and detaches the handlers, so that nothing calls
    // back into a window that is going away.
    FCore->Shutdown();
}

QString TGUIEnvironment::ToolPath() const {
    return FCore->ToolPath();
}
void TGUIEnvironment::SetToolPath(const QString& value) {
    // Runners take the path when their run begins, so a command already running is not affected.
    FCore->SetToolPath(value);
}
QString TGUIEnvironment::WorkingDir() const {
    return FCore->WorkingDir();
}
void TGUIEnvironment::SetWorkingDir(const QString& value) {
    FCore->SetWorkingDir(value);
}

TQrxInfo TGUIEnvironment::Info() {
    // Not a plain getter: the first call may run a command, and so block the caller and raise run
    // events.
    return FCore->GetInfo();
}
TGUILogItemPtr TGUIEnvironment::InfoError() const {
    return FCore->InfoError();
}

bool TGUIEnvironment::InfoCanceled() const {
    return FCore->InfoCanceled();
}
std::shared_ptr<const TServerConfigItems> TGUIEnvironment::Servers() const {
    return FCore->Servers();
}
TGUIProductList TGUIEnvironment::Products() const {
    return FCore->Products();
}
TGUIProductList TGUIEnvironment::Selected() const {
    return FCore->Selected();
}
TGUILogItems TGUIEnvironment::LogItems() const {
    return FCore->LogItems();
}
QString TGUIEnvironment::SearchFilter() const {
    return FCore->SearchFilter();
}
QString TGUIEnvironment::Server() const {
    return FCore->Server();
}
TProductFilter TGUIEnvironment::ProductFilter() const {
    return FCore->ProductFilter();
}

void TGUIEnvironment::SetSyncWait(TSyncWaitProc value) {
    // The core stores the calling thread together with the waiter, so call this on the thread
    // whose runs should use it. Only outermost runs go through the waiter; a nested run works
    // directly on the thread it is on. After shutdown the call has no effect.
    FCore->SetSyncWait(std::move(value));
}

void TGUIEnvironment::SetOnProductsUpdated(TProductsProc value) {
    // The member pointer selects the event's slot in the core, and the getters below read through
    // the same pointers. Setter and getter of an event must name the same member.
    FCore->SetEvent(&TEvents::ProductsUpdated, std::move(value));
}
void TGUIEnvironment::SetOnServersUpdated(TServersProc value) {
    FCore->SetEvent(&TEvents::ServersUpdated, std::move(value));
}
void TGUIEnvironment::SetOnRequestCredentials(TRequestCredentialsEvent value) {
    FCore->SetEvent(&TEvents::RequestCredentials, std::move(value));
}
void TGUIEnvironment::SetOnGetSelectedProducts(TGetSelectedProductsProc value) {
    FCore->SetEvent(&TEvents::GetSelectedProducts, std::move(value));
}
void TGUIEnvironment::SetOnLogItemGenerated(TLogItemEvent value) {
    FCore->SetEvent(&TEvents::LogItemGenerated, std::move(value));
}
void TGUIEnvironment::SetOnCommandOutput(TCommandOutputProc value) {
    FCore->SetEvent(&TEvents::CommandOutput, std::move(value));
}
void TGUIEnvironment::SetOnRunStart(TNotifyProc value) {
    // Raised only when the running count goes from 0 to 1, and RunFinish only when it returns to
    // 0. Two overlapping runs count 1, 2, 1, 0 and so raise one start and one finish.
    FCore->SetEvent(&TEvents::RunStart, std::move(value));
}
void TGUIEnvironment::SetOnRunFinish(TNotifyProc value) {
    FCore->SetEvent(&TEvents::RunFinish, std::move(value));
}
void TGUIEnvironment::SetOnNewVersionDetected(TNotifyProc value) {
    FCore->SetEvent(&TEvents::NewVersionDetected, std::move(value));
}
void TGUIEnvironment::SetOnRunnerCreated(TRunnerProc value) {
    // Raised after the tool path and working folder are applied, so a change the handler makes to
    // them wins for that run.
    FCore->SetEvent(&TEvents::RunnerCreated, std::move(value));
}
void TGUIEnvironment::SetOnCommandStarted(TCommandStartedProc value) {
    FCore->SetEvent(&TEvents::CommandStarted, std::move(value));
}
TProductsProc TGUIEnvironment::OnProductsUpdated() const {
    // The getters return copies, so a handler the caller has fetched stays callable after another
    // one replaces it.
    return FCore->GetEvent(&TEvents::ProductsUpdated);
}
TServersProc TGUIEnvironment::OnServersUpdated() const {
    return FCore->GetEvent(&TEvents::ServersUpdated);
}
TRequestCredentialsEvent TGUIEnvironment::OnRequestCredentials() const {
    return FCore->GetEvent(&TEvents::RequestCredentials);
}
TGetSelectedProductsProc TGUIEnvironment::OnGetSelectedProducts() const {
    return FCore->GetEvent(&TEvents::GetSelectedProducts);
}
TLogItemEvent TGUIEnvironment::OnLogItemGenerated() const {
    return FCore->GetEvent(&TEvents::LogItemGenerated);
}
TCommandOutputProc TGUIEnvironment::OnCommandOutput() const {
    return FCore->GetEvent(&TEvents::CommandOutput);
}
TNotifyProc TGUIEnvironment::OnRunStart() const {
    return FCore->GetEvent(&TEvents::RunStart);
}
TNotifyProc TGUIEnvironment::OnRunFinish() const {
    return FCore->GetEvent(&TEvents::RunFinish);
}
TNotifyProc TGUIEnvironment::OnNewVersionDetected() const {
    return FCore->GetEvent(&TEvents::NewVersionDetected);
}
TCommandStartedProc TGUIEnvironment::OnCommandStarted() const {
    return FCore->GetEvent(&TEvents::CommandStarted);
}
TRunnerProc TGUIEnvironment::OnRunnerCreated() const {
    return FCore->GetEvent(&TEvents::RunnerCreated);
}

void TGUIEnvironment::GetServerConfigItems(TServerConfigItems& Items) {
    FCore->ReadServers(Items);
}
void TGUIEnvironment::RefreshServers() {
    FCore->RefreshServers();
}
void TGUIEnvironment::PrefetchServers() {
    FCore->PrefetchServers();
}
bool TGUIEnvironment::IsRunning() const {
    return FCore->IsRunning();
}
void TGUIEnvironment::CancelRun() {
    // Outer runners of a nested run are not cancelled, unlike with the Cancel of a TSyncRun, which
    // reaches all runners of its run.
    FCore->CancelRun();
}

void TGUIEnvironment::Start() {
    Operations::Start(*FCore);
}
void TGUIEnvironment::ExecuteFullBuild(TProductProgressProc ProgressCallback) {
    // The flag is what separates the two builds: true for full, false for partial.
    Operations::ExecuteBuild(*FCore, true, std::move(ProgressCallback));
}
void TGUIEnvironment::ExecutePartialBuild(TProductProgressProc ProgressCallback) {
    Operations::ExecuteBuild(*FCore, false, std::move(ProgressCallback));
}
void TGUIEnvironment::ExecuteInstall(TProductProgressProc ProgressCallback) {
    Operations::ExecuteInstall(*FCore, std::move(ProgressCallback));
}
void TGUIEnvironment::ExecuteUninstall(TProgressProc ProgressCallback) {
    Operations::ExecuteUninstall(*FCore, std::move(ProgressCallback));
}
void TGUIEnvironment::ExecuteSelfUpdate(TProgressProc ProgressCallback, TNotifyProc RelaunchCallback) {
    // A self-update reports no progress.
    (void)ProgressCallback;
    Operations::ExecuteSelfUpdate(*FCore, std::move(RelaunchCallback));
}
void TGUIEnvironment::ExecuteRequestCredentials() {
    Operations::ExecuteRequestCredentials(*FCore);
}
void TGUIEnvironment::ExecuteConfigure(bool Silent) {
    Operations::ExecuteConfigure(*FCore, Silent);
}
bool TGUIEnvironment::ConfigRead(const QString& ParamName, QStringList& Values) {
    return Operations::ConfigRead(*FCore, ParamName, Values);
}
bool TGUIEnvironment::ConfigWrite(const QString& ParamName, const QStringList& Values) {
    return Operations::ConfigWrite(*FCore, ParamName, Values);
}
QStringList TGUIEnvironment::UpdateServerConfigItems(const TServerConfigItems& Items) {
    return Operations::UpdateServerConfigItems(*FCore, Items);
}
void TGUIEnvironment::RemoveServerConfigItem(const QString& Name) {
    Operations::RemoveServerConfigItem(*FCore, Name);
}
void TGUIEnvironment::AddServerConfigItem(const TServerConfigItem& Item) {
    Operations::AddServerConfigItem(*FCore, Item);
}
void TGUIEnvironment::EnableServerConfigItem(const QString& Name, bool Enabled) {
    Operations::EnableServerConfigItem(*FCore, Name, Enabled);
}

bool TGUIEnvironment::CanInstallSelected() {
    // Looks only at whether a run is in progress, not at the selection. The answer holds just for
    // the moment: another thread may start a run right after it.
    return !IsRunning();
}
bool TGUIEnvironment::CanUninstallSelected() {
    return Operations::CanUninstallSelected(*FCore);
}
bool TGUIEnvironment::CanBuild() {
    return Operations::CanBuild(*FCore);
}
bool TGUIEnvironment::CanApplyFilter() {
    return !IsRunning();
}
bool TGUIEnvironment::CanRequestCredentials() {
    return !IsRunning();
}
bool TGUIEnvironment::CanConfigure() {
    return !IsRunning();
}

void TGUIEnvironment::SetSearchFilter(const QString& Value) {
    FCore->SetSearchFilter(Value);
}
void TGUIEnvironment::SetServer(const QString& Value) {
    FCore->SetServer(Value);
}
void TGUIEnvironment::ChangeProductFilter(TProductFilter Filter) {
    FCore->ChangeProductFilter(Filter);
}
void TGUIEnvironment::RefreshProducts() {
    // The filter change's road: the same background refresh, with the filter as it is.
    FCore->ChangeProductFilter(FCore->ProductFilter());
}
bool TGUIEnvironment::CanRefreshProducts() {
    return !IsRunning();
}
void TGUIEnvironment::WaitForFreedMemory() {
    FCore->WaitForFreedMemory();
}

bool TGUIEnvironment::IsFilterActive(TProductFilter Filter) const {
    // One filter is active at a time: with Installed set, asking for All gives false.
    return FCore->ProductFilter() == Filter;
}

bool TGUIEnvironment::IsValidProduct(const TGUIProduct* Product) const {
    // A row from an earlier refresh is not valid even if its Id is still listed, because the
    // address is compared. Keep the row alive while asking, or its address could be reused by a
    // new row.
    return FCore->IsValidProduct(Product);
}

bool TGUIEnvironment::IsFetched(const TGUIProductRows* Rows) const {
    // One call answers for a whole origin, which spares a reader the check of each row.
    return FCore->IsFetched(Rows);
}

} // namespace GUI::Environment
