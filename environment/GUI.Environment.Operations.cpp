/*
 * Drives the tool's user-level operations on top of the environment core. Start, build, install,
 * uninstall and self-update hand their long work to other threads, while credentials,
 * configuration and server changes run through RunSync and return when done. Each operation gives
 * the core a lambda that receives a fresh runner, sets it up, runs it and reports through Invoke
 * and Raise, which stop calling out once the core is detached. Build, install and uninstall end by
 * refreshing the products, and credential and configuration changes drop the cached tool
 * information so that it is queried again. Two helpers at the end convert bracketed configuration
 * lists.
 */
#include "environment/GUI.Environment.Operations.h"

#include "core/Kavrin.StrUtils.h"
#include "environment/GUI.Environment.Core.h"

#include <functional>
#include <vector>

namespace GUI::Environment::Operations {

using namespace UQrxRunner;
using TEvents = TEnvironmentCore::TEvents;

void Start(TEnvironmentCore& core) {
    core.RefreshServersAtStart();
    // The server list must be loaded before this test. With the server disabled, && stops before
    // GetInfo, so the tool information is not queried here.
    if (core.Servers()->IsEnabled(QStringLiteral("qrx")) && !core.GetInfo().HasCredentials())
        ExecuteRequestCredentials(core);
    // Servers() is read afresh because the credentials dialog may just have disabled the server.
    const TProductFilter filter =
        core.Servers()->RemotesEnabled() ? TProductFilter::All : TProductFilter::Installed;
    TEnvironmentCore* c = &core;
    // Numbered here rather than on the background thread, so a filter the user picks while the
    // refresh waits its turn gets a higher number and counts as newer.
    const uint64_t request = core.NewFilterRequest();
    core.RunBackground([c, filter, request] { c->RefreshFetchedProducts(filter, request); });
}

namespace {

// Builds and install share everything but the runner's last call and the build flag.
template <typename T, typename TRun>
void ExecuteProductRun(TEnvironmentCore* core, TProductProgressProc progressCallback, TRun run) {
    // The progress callback is moved into this lambda, which outlives the runner, so the handlers
    // below can hold it by reference. The raw core pointer holds because the thread keeps the core
    // alive.
    core->RunAsync<T>([core, progressCallback = std::move(progressCallback), run](T& r) {
        core->Invoke(progressCallback, TProductProgressInfo{0, QString(), 0});
        r.SetOnOutputLine([core](const QString& line) { core->Raise(&TEvents::CommandOutput, line); });
        run.Prepare(r);
        // The selection is read on the run's thread, once the run has begun, not when the user
        // gave the command.
        r.ProductIds().append(core->GetSelectedProductIds());
        r.SetOnProgress([core, &progressCallback](const TProgressInfo& info) {
            core->Invoke(progressCallback,
                         TProductProgressInfo{info.Percent, info.ProductId, info.ProductPercent});
        });
        run.Run(r);
        // A cancelled run sets the progress back to 0 instead of 100, and still refreshes the
        // lists below.
        core->Invoke(progressCallback, TProductProgressInfo{r.IsCanceled() ? 0 : 100, QString(), 0});
        core->RefreshProducts();
    });
}

struct TBuildRun {
    bool FullBuild;
    void Prepare(TQrxBuildRunner& r) const { r.SetFullBuild(FullBuild); }
    void Run(TQrxBuildRunner& r) const { r.RunBuild(); }
};

struct TInstallRun {
    void Prepare(TQrxInstallRunner&) const {}
    void Run(TQrxInstallRunner& r) const { r.RunInstall(); }
};

} // namespace

void ExecuteBuild(TEnvironmentCore& core, bool fullBuild, TProductProgressProc progressCallback) {
    ExecuteProductRun<TQrxBuildRunner>(&core, std::move(progressCallback), TBuildRun{fullBuild});
}

void ExecuteInstall(TEnvironmentCore& core, TProductProgressProc progressCallback) {
    ExecuteProductRun<TQrxInstallRunner>(&core, std::move(progressCallback), TInstallRun{});
}

// Follows the same sequence as ExecuteProductRun, but its callback takes a bare percentage,
// without product id or product percent.
void ExecuteUninstall(TEnvironmentCore& core, TProgressProc progressCallback) {
    TEnvironmentCore* c = &core;
    c->RunAsync<TQrxUninstallRunner>(
        [c, progressCallback = std::move(progressCallback)](TQrxUninstallRunner& r) {
            c->Invoke(progressCallback, 0);
            r.SetOnOutputLine([c](const QString& line) { c->Raise(&TEvents::CommandOutput, line); });
            r.ProductIds().append(c->GetSelectedProductIds());
            r.SetOnProgress([c, &progressCallback](const TProgressInfo& info) {
                c->Invoke(progressCallback, info.Percent);
            });
            r.RunUninstall();
            c->Invoke(progressCallback, r.IsCanceled() ? 0 : 100);
            c->RefreshProducts();
        });
}

void ExecuteSelfUpdate(TEnvironmentCore& core, TNotifyProc relaunchCallback) {
    TEnvironmentCore* c = &core;
    // Unlike the product runs, which start at once, this waits until no run is in progress. The
    // relaunch callback is called only when RunSelfUpdate returns true.
    c->RunBackground([c, relaunch = std::move(relaunchCallback)] {
        c->RunSync<TQrxSelfUpdateRunner>([&](TQrxSelfUpdateRunner& r) {
            if (r.RunSelfUpdate())
                c->Invoke(relaunch);
        });
    });
}

void ExecuteRequestCredentials(TEnvironmentCore& core) {
    if (!core.HasEvent(&TEvents::RequestCredentials))
        return;
    core.RunSync<TQrxCredentialsRunner>([&core](TQrxCredentialsRunner& r) {
        QString email;
        QString code;
        r.RunGetCredentials(email, code);
        bool valid = true;
        bool confirm = false;
        // Asks again until the credentials pass or the user stops confirming. After a rejected
        // entry, valid is false, so the next request carries !valid as true along with the email
        // and code last entered. If no handler is called, confirm stays false and the loop ends.
        do {
            confirm = false;
            bool disableServer = false;
            core.Raise(&TEvents::RequestCredentials, email, code, confirm, !valid, disableServer);
            if (confirm) {
                valid = r.RunUpdateCredentials(email, code);
                // A cancelled check tells nothing: the loop ends as after a failed one.
                if (r.IsCanceled())
                    return;
                // Dropped after each completed check, passed or not, since the cached information
                // may describe the old credentials.
                core.ClearInfo();
            } else if (disableServer) {
                // A run nested in the credentials run. The refresh after it publishes the changed
                // list, from which Start then chooses its filter.
                EnableServerConfigItem(core, QStringLiteral("qrx"), false);
                core.RefreshServers();
            }
        } while (confirm && !valid);
    });
}

void ExecuteConfigure(TEnvironmentCore& core, bool silent) {
    core.RunSync<TQrxConfigureRunner>([&core, silent](TQrxConfigureRunner& r) {
        r.RunConfigure(silent);
        // Only a configuration that ran (not a cancelled one) drops the cached information.
        if (!r.IsCanceled())
            core.ClearInfo();
    });
}

// Returns false on cancel and on failure alike, because ok is set only after the runner returns
// normally. The caller's values then stay untouched.
bool ConfigRead(TEnvironmentCore& core, const QString& paramName, QStringList& values) {
    bool ok = false;
    QStringList result;
    core.RunSync<TQrxConfigReadRunner>([&](TQrxConfigReadRunner& r) {
        result = ParseConfigValues(r.RunConfigRead(paramName));
        ok = !r.IsCanceled();
    });
    if (ok)
        values = result;
    return ok;
}

bool ConfigWrite(TEnvironmentCore& core, const QString& paramName, const QStringList& values) {
    bool ok = false;
    core.RunSync<TQrxConfigWriteRunner>([&](TQrxConfigWriteRunner& r) {
        r.RunConfigWrite(paramName, FormatConfigValues(values));
        ok = !r.IsCanceled();
    });
    return ok;
}

// Replaces the unreserved servers and switches the reserved ones. With R (reserved), A and B
// present and R, B and C wanted, the steps are remove A, remove B, add B, add C, then enable or
// disable R. Returns the descriptions of the steps a cancel left undone; an empty list does not
// prove that each command succeeded.
QStringList UpdateServerConfigItems(TEnvironmentCore& core, const TServerConfigItems& items) {
    // The commands in order, each with what it changes; a failing one is logged and the next
    // goes on, a cancelled one ends the list.
    struct TStep {
        QString Change;
        std::function<TRunEnd()> Run;
    };
    std::vector<TStep> steps;
    TServerConfigItems current;
    const bool readCanceled = core.RunSync<TQrxServerListRunner>([&](TQrxServerListRunner& r) {
        r.RunServerList(current);
    }) == TRunEnd::Canceled;
    for (const auto& item : current) {
        if (!item->IsReserved()) {
            const QString name = item->Name;
            steps.push_back({QStringLiteral("remove server \"%1\"").arg(name), [&core, name] {
                                 return core.RunSync<TQrxServerRemoveRunner>(
                                     [&](TQrxServerRemoveRunner& r) { r.RunServerRemove(name); });
                             }});
        }
    }
    for (const auto& item : items) {
        if (!item->IsReserved()) {
            // Copied, because the step runs after this loop has ended.
            const TServerConfigItem added = *item;
            steps.push_back({QStringLiteral("add server \"%1\"").arg(added.Name), [&core, added] {
                                 return core.RunSync<TQrxServerAddRunner>(
                                     [&](TQrxServerAddRunner& r) { r.RunServerAdd(added); });
                             }});
        }
    }
    for (const auto& item : items) {
        if (item->IsReserved()) {
            const QString name = item->Name;
            const bool enabled = item->Enabled;
            steps.push_back(
                {(enabled ? QStringLiteral("enable server \"%1\"") : QStringLiteral("disable server \"%1\""))
                     .arg(name),
                 [&core, name, enabled] {
                     return core.RunSync<TQrxServerEnableRunner>(
                         [&](TQrxServerEnableRunner& r) { r.RunServerEnable(name, enabled); });
                 }});
        }
    }
    QStringList undone;
    bool canceled = readCanceled;
    for (TStep& step : steps) {
        // A cancelled step counts as undone itself: a cancel during the third of five steps
        // returns the last three. If reading the list was cancelled, no step runs and all are
        // returned.
        if (!canceled && step.Run() == TRunEnd::Canceled)
            canceled = true;
        if (canceled)
            undone.append(step.Change);
    }
    return undone;
}

void RemoveServerConfigItem(TEnvironmentCore& core, const QString& name) {
    core.RunSync<TQrxServerRemoveRunner>([&](TQrxServerRemoveRunner& r) { r.RunServerRemove(name); });
}

void AddServerConfigItem(TEnvironmentCore& core, const TServerConfigItem& item) {
    core.RunSync<TQrxServerAddRunner>([&](TQrxServerAddRunner& r) { r.RunServerAdd(item); });
}

void EnableServerConfigItem(TEnvironmentCore& core, const QString& name, bool enabled) {
    core.RunSync<TQrxServerEnableRunner>(
        [&](TQrxServerEnableRunner& r) { r.RunServerEnable(name, enabled); });
}

// Every selected product must be Available or Installed, and an empty selection gives false.
bool CanUninstallSelected(TEnvironmentCore& core) {
    if (core.IsRunning())
        return false;
    const TGUIProductList selected = core.RefreshSelected();
    if (selected.IsEmpty())
        return false;
    for (const TGUIProductPtr& p : selected)
        if (p->Status() != TProductStatus::Available && p->Status() != TProductStatus::Installed)
            return false;
    return true;
}

// One Available or Installed product is enough here, so a mixed selection that
// CanUninstallSelected rejects can still be built.
bool CanBuild(TEnvironmentCore& core) {
    if (core.IsRunning())
        return false;
    for (const TGUIProductPtr& p : core.RefreshSelected())
        if (p->Status() == TProductStatus::Available || p->Status() == TProductStatus::Installed)
            return true;
    return false;
}

} // namespace GUI::Environment::Operations

namespace GUI::Environment {

QStringList ParseConfigValues(const QString& raw) {
    const QString text = Kavrin::StrUtils::Trim(raw);
    // Text without both brackets is a single value, so empty text gives a list of one empty
    // string, not an empty list.
    if (!(text.startsWith(u'[') && text.endsWith(u']')))
        return QStringList{text};
    const QString inner = text.mid(1, text.size() - 2);
    // Without this, split would turn "[]" into one empty value.
    if (inner.isEmpty())
        return {};
    // Empty parts keep their place and parts are not trimmed: "[a,, b]" gives "a", "" and " b".
    return inner.split(u',', Qt::KeepEmptyParts);
}

// Always writes brackets, even around one value. Nothing is escaped, so a value must not contain a
// comma if ParseConfigValues is to read it back whole.
QString FormatConfigValues(const QStringList& values) {
    return u'[' + values.join(u',') + u']';
}

} // namespace GUI::Environment
