#include "GUI.Environment.h"

#include "Kavrin.StrUtils.h"

// Interface only for now: the operations do nothing yet.
namespace GUI::Environment {

class TEnvironmentCore {};

bool TGUIProduct::IsOutdated() const {
    return !FRemoteVersion.IsNull() && !FLocalVersion.IsNull() && FRemoteVersion > FLocalVersion;
}

QString TGUIProduct::DisplayName() const {
    return Kavrin::StrUtils::IsBlank(FName) ? FId : FName;
}

TGUIProduct* TGUIProductList::Find(const QString& productId) const {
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
    Send(TLogLevel::Info, Message);
}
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

UMultiLogger::TMultiLogger* GlobalMultiLogger() {
    return nullptr;
}

TGUIEnvironment::TGUIEnvironment() = default;
TGUIEnvironment::~TGUIEnvironment() = default;

QString TGUIEnvironment::ToolPath() const {
    return {};
}

void TGUIEnvironment::SetToolPath(const QString& /*value*/) {}

QString TGUIEnvironment::WorkingDir() const {
    return {};
}

void TGUIEnvironment::SetWorkingDir(const QString& /*value*/) {}

TQrxInfo TGUIEnvironment::Info() {
    return {};
}

std::shared_ptr<const TServerConfigItems> TGUIEnvironment::Servers() const {
    return std::make_shared<const TServerConfigItems>();
}

TGUIProductList TGUIEnvironment::Products() const {
    return {};
}

TGUIProductList TGUIEnvironment::Selected() const {
    return {};
}

TGUILogItems TGUIEnvironment::LogItems() const {
    return {};
}

QString TGUIEnvironment::SearchFilter() const {
    return {};
}

QString TGUIEnvironment::Server() const {
    return {};
}

TProductFilter TGUIEnvironment::ProductFilter() const {
    return TProductFilter::All;
}

void TGUIEnvironment::SetOnProductsUpdated(TProductsProc /*value*/) {}

void TGUIEnvironment::SetOnServersUpdated(TServersProc /*value*/) {}

void TGUIEnvironment::SetOnRequestCredentials(TRequestCredentialsEvent /*value*/) {}

void TGUIEnvironment::SetOnGetSelectedProducts(TGetSelectedProductsProc /*value*/) {}

void TGUIEnvironment::SetOnLogItemGenerated(TLogItemEvent /*value*/) {}

void TGUIEnvironment::SetOnCommandOutput(TCommandOutputProc /*value*/) {}

void TGUIEnvironment::SetOnRunStart(TNotifyProc /*value*/) {}

void TGUIEnvironment::SetOnRunFinish(TNotifyProc /*value*/) {}

void TGUIEnvironment::SetOnNewVersionDetected(TNotifyProc /*value*/) {}

void TGUIEnvironment::SetOnRunnerCreated(TRunnerProc /*value*/) {}

TProductsProc TGUIEnvironment::OnProductsUpdated() const {
    return {};
}

TServersProc TGUIEnvironment::OnServersUpdated() const {
    return {};
}

TRequestCredentialsEvent TGUIEnvironment::OnRequestCredentials() const {
    return {};
}

TGetSelectedProductsProc TGUIEnvironment::OnGetSelectedProducts() const {
    return {};
}

TLogItemEvent TGUIEnvironment::OnLogItemGenerated() const {
    return {};
}

TCommandOutputProc TGUIEnvironment::OnCommandOutput() const {
    return {};
}

TNotifyProc TGUIEnvironment::OnRunStart() const {
    return {};
}

TNotifyProc TGUIEnvironment::OnRunFinish() const {
    return {};
}

TNotifyProc TGUIEnvironment::OnNewVersionDetected() const {
    return {};
}

TRunnerProc TGUIEnvironment::OnRunnerCreated() const {
    return {};
}

void TGUIEnvironment::GetServerConfigItems(TServerConfigItems& /*Items*/) {}

void TGUIEnvironment::RefreshServers() {}

bool TGUIEnvironment::IsRunning() const {
    return false;
}

void TGUIEnvironment::CancelRun() {}

void TGUIEnvironment::Start() {}

void TGUIEnvironment::ExecuteFullBuild(TProductProgressProc /*ProgressCallback*/) {}

void TGUIEnvironment::ExecutePartialBuild(TProductProgressProc /*ProgressCallback*/) {}

void TGUIEnvironment::ExecuteInstall(TProductProgressProc /*ProgressCallback*/) {}

void TGUIEnvironment::ExecuteUninstall(TProgressProc /*ProgressCallback*/) {}

void TGUIEnvironment::ExecuteSelfUpdate(TProgressProc /*ProgressCallback*/,
                                        TNotifyProc /*RelaunchCallback*/) {}

void TGUIEnvironment::ExecuteRequestCredentials() {}

void TGUIEnvironment::ExecuteConfigure(bool /*Silent*/) {}

bool TGUIEnvironment::ConfigRead(const QString& /*ParamName*/, QStringList& /*Values*/) {
    return false;
}

bool TGUIEnvironment::ConfigWrite(const QString& /*ParamName*/, const QStringList& /*Values*/) {
    return false;
}

void TGUIEnvironment::UpdateServerConfigItems(const TServerConfigItems& /*Items*/) {}

void TGUIEnvironment::RemoveServerConfigItem(const QString& /*Name*/) {}

void TGUIEnvironment::AddServerConfigItem(const TServerConfigItem& /*Item*/) {}

void TGUIEnvironment::EnableServerConfigItem(const QString& /*Name*/, bool /*Enabled*/) {}

bool TGUIEnvironment::CanInstallSelected() {
    return false;
}

bool TGUIEnvironment::CanUninstallSelected() {
    return false;
}

bool TGUIEnvironment::CanBuild() {
    return false;
}

bool TGUIEnvironment::CanApplyFilter() {
    return false;
}

bool TGUIEnvironment::CanRequestCredentials() {
    return false;
}

bool TGUIEnvironment::CanConfigure() {
    return false;
}

void TGUIEnvironment::SetSearchFilter(const QString& /*Value*/) {}

void TGUIEnvironment::SetServer(const QString& /*Value*/) {}

void TGUIEnvironment::ChangeProductFilter(TProductFilter /*Filter*/) {}

bool TGUIEnvironment::IsFilterActive(TProductFilter /*Filter*/) const {
    return false;
}

bool TGUIEnvironment::IsValidProduct(const TGUIProduct* /*Product*/) const {
    return false;
}
} // namespace GUI::Environment
