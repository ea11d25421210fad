#pragma once

#include "core/Kavrin.Version.h"
#include "core/UConfigInfo.h"
#include "environment/Kavrin.Masks.h"
#include "logging/ULogger.h"
#include "logging/UMultiLogger.h"
#include "runners/UQrxRunner.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The state behind the windows and their only road to the setup tool: product rows, log
// items, servers, the cached tool information, and the machinery that runs every command
// through one runner on the calling thread or on a background thread of its own.
//
// Threads and sharing, in short (details at TGUIEnvironment):
// - Rows (TGUIProduct) and log items (TGUILogItem) are held by std::shared_ptr. A list the
//   window keeps (the argument of OnProductsUpdated, a copy of Products()) keeps its rows
//   alive, so no row is ever freed under a reader. Rows and log items are never changed once
//   the environment has published them.
// - Every call may come from any thread. No lock is held while an event is raised, so a
//   handler may block the raising thread until the window thread has run it, and the window
//   thread may call into the environment meanwhile.
namespace GUI::Environment {

using Kavrin::Version::TVersion;
using UConfigInfo::TServerConfigItem;
using UConfigInfo::TServerConfigItems;
using UQrxRunner::TQrxInfo;
using UQrxRunner::TQrxRunner;

enum class TProductStatus : uint8_t { NotInstalled, Available, Installed };
enum class TLogLevel : uint8_t { Trace, Info, Error };
enum class TProductFilter : uint8_t { All, Installed };

// Progress handed to the progress callbacks of builds and install (distinct from the logging
// unit's ULogger::TProductProgressInfo).
struct TProductProgressInfo {
    int32_t Percent = 0;
    // Empty when none.
    QString ProductId;
    int32_t ProductPercent = 0;

    friend bool operator==(const TProductProgressInfo&, const TProductProgressInfo&) = default;
};

// One row of the product list.
class TGUIProduct {
public:
    const QString& Id() const { return FId; }
    void SetId(QString value) { FId = std::move(value); }
    const TVersion& LocalVersion() const { return FLocalVersion; }
    void SetLocalVersion(const TVersion& value) { FLocalVersion = value; }
    const TVersion& RemoteVersion() const { return FRemoteVersion; }
    void SetRemoteVersion(const TVersion& value) { FRemoteVersion = value; }
    const QString& Name() const { return FName; }
    void SetName(QString value) { FName = std::move(value); }
    TProductStatus Status() const { return FStatus; }
    void SetStatus(TProductStatus value) { FStatus = value; }
    bool HasFetchInfo() const { return FHasFetchInfo; }
    void SetHasFetchInfo(bool value) { FHasFetchInfo = value; }
    const QString& VendorId() const { return FVendorId; }
    void SetVendorId(QString value) { FVendorId = std::move(value); }
    const QString& Server() const { return FServer; }
    void SetServer(QString value) { FServer = std::move(value); }

    // Both versions set and the remote one greater.
    bool IsOutdated() const;
    // Name as stored when it holds anything but blanks, else Id.
    QString DisplayName() const;

private:
    QString FId;
    TVersion FLocalVersion;
    TVersion FRemoteVersion;
    QString FName;
    TProductStatus FStatus = TProductStatus::NotInstalled;
    bool FHasFetchInfo = false;
    QString FVendorId;
    QString FServer;
};

using TGUIProductPtr = std::shared_ptr<TGUIProduct>;

// The fetched rows of one refresh, shared by every displayed list picked from them.
using TGUIProductRows = std::vector<TGUIProductPtr>;
using TGUIProductRowsPtr = std::shared_ptr<const TGUIProductRows>;

// Where the rows of a displayed list stand among the fetched rows they were picked from, so
// that a reader can keep per-refresh work (such as sort orders) across search texts.
struct TGUIProductOrigin {
    TGUIProductRowsPtr Rows;
    // Position in Rows of each row of the list, ascending.
    std::vector<int> Positions;
};

// Ordered list of rows; order is insertion order, duplicates allowed. A plain value: copying
// shares the rows, and the rows live as long as any list holds them.
class TGUIProductList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }
    const TGUIProductPtr& operator[](int index) const { return FItems.at(static_cast<size_t>(index)); }
    // Changing the rows drops the origin.
    void Add(TGUIProductPtr product) {
        FItems.push_back(std::move(product));
        FOrigin.reset();
    }
    void Clear() {
        FItems.clear();
        FOrigin.reset();
    }
    void Reserve(int n) { FItems.reserve(static_cast<size_t>(n)); }

    // First row whose Id equals the argument exactly (letter case significant); nullptr when none.
    TGUIProduct* Find(const QString& productId) const;

    // Increases with every displayed list the environment publishes. Lists raised from
    // different threads may reach the window out of order: a handler that has shown a list
    // ignores one with a lower generation. 0 for lists the environment did not publish.
    uint64_t Generation() const { return FGeneration; }
    void SetGeneration(uint64_t value) { FGeneration = value; }

    // Set on the displayed lists the environment publishes; null on others.
    const std::shared_ptr<const TGUIProductOrigin>& Origin() const { return FOrigin; }
    void SetOrigin(std::shared_ptr<const TGUIProductOrigin> value) { FOrigin = std::move(value); }

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }
    const std::vector<TGUIProductPtr>& Items() const { return FItems; }

private:
    std::vector<TGUIProductPtr> FItems;
    uint64_t FGeneration = 0;
    std::shared_ptr<const TGUIProductOrigin> FOrigin;
};

// One entry of the log list.
class TGUILogItem {
public:
    TGUILogItem() = default;
    TGUILogItem(const QString& aText, TLogLevel aLevel, const QString& aOutput);

    const QString& Text() const { return FText; }
    void SetText(const QString& value) { FText = value; }
    TLogLevel Level() const { return FLevel; }
    void SetLevel(TLogLevel value) { FLevel = value; }
    // The setup tool's full output for a failed run; empty for logger messages.
    const QString& Output() const { return FOutput; }
    void SetOutput(const QString& value) { FOutput = value; }

private:
    QString FText;
    TLogLevel FLevel = TLogLevel::Trace;
    QString FOutput;
};

using TGUILogItemPtr = std::shared_ptr<TGUILogItem>;
using TGUILogItems = std::vector<TGUILogItemPtr>;

using TLogMessageProc = std::function<void(TLogLevel Level, const QString& Text)>;

// Turns logging calls into log messages for the environment.
class TGUILogger : public ULogger::TLogger {
public:
    const TLogMessageProc& OnLogMessage() const { return FOnLogMessage; }
    void SetOnLogMessage(TLogMessageProc value) { FOnLogMessage = std::move(value); }

    void Error(const QString& s) override;
    void Info(const QString& s) override;
    void Trace(const QString& s) override;
    void Message(ULogger::TLogMessageKind MessageKind, const QString& Message) override;
    void StartSection(ULogger::TMessageType MessageType, const QString& MessageLabel) override;
    void FinishSection(ULogger::TMessageType MessageType, bool IsError) override;
    QString ProcessMsg(const QString& s) override;
    void ResetPercentAction() override;
    void SetPercentAction(const ULogger::TPercentFunc& func) override;
    bool IgnoresVerbosity() override;

private:
    void Send(TLogLevel level, const QString& s) const;
    TLogMessageProc FOnLogMessage;
};

// ---- Callback types ----

// The displayed rows; valid for the call, copy it to keep the rows.
using TProductsProc = std::function<void(const TGUIProductList& Products)>;
using TServersProc = std::function<void(const TServerConfigItems& Servers)>;
using TRequestCredentialsEvent = std::function<void(QString& Email, QString& Code, bool& Confirm,
                                                    bool LastWasInvalid, bool& DisableServer)>;
// Fill the list (it comes empty) with the selected rows, in display order, before returning.
using TGetSelectedProductsProc = std::function<void(TGUIProductList& Products)>;
// One output line.
using TCommandOutputProc = std::function<void(const QString& Text)>;
// A command about to start: the program and its arguments, the account code masked.
using TCommandStartedProc = std::function<void(const QStringList& Arguments)>;
using TLogItemEvent = std::function<void(const TGUILogItemPtr& Item)>;
// The runner just created; nothing else uses it yet, so the handler may change it.
using TRunnerProc = std::function<void(TQrxRunner& Runner)>;
using TNotifyProc = std::function<void()>;
using TProgressProc = std::function<void(int32_t Percent)>;
using TProductProgressProc = std::function<void(const TProductProgressInfo& Info)>;

// The process-wide multi-logger of the newest environment (its one logger is that
// environment's TGUILogger); nullptr when no environment exists.
UMultiLogger::TMultiLogger* GlobalMultiLogger();

// Configuration values as the setup tool writes them: "[a,b]" gives a and b as they stand
// (blanks kept, empty parts kept, "[]" gives none); any other text, trimmed, is one value.
QStringList ParseConfigValues(const QString& raw);
// The values in brackets, joined by commas without blanks.
QString FormatConfigValues(const QStringList& values);

class TEnvironmentCore;

// One synchronous run (RunSync of a runner and what its procedure does, nested runs included),
// handed to the sync waiter so that the thread that asked can do something else meanwhile.
class TSyncRun {
public:
    virtual ~TSyncRun() = default;
    // Runs the run's commands and returns when they have run; never raises. Called once, on
    // any thread; the asking thread stays blocked in the waiter until it has returned.
    virtual void Work() = 0;
    // Ends the run early, from any thread: the command running now and every command the run
    // starts later are cancelled.
    virtual void Cancel() = 0;
    // Class name of the runner whose command runs now (the innermost nested one); any thread.
    virtual QString RunnerClassName() const = 0;
};

// Calls Run.Work() and returns once it has returned (see SetSyncWait).
using TSyncWaitProc = std::function<void(TSyncRun& Run)>;

// The application environment.
//
// Every operation may be called from any thread; events are raised on the thread of the work
// that causes them (the caller's for synchronous operations, a background thread for
// builds, install, uninstall, the filter change, the first refresh and the self-update).
// The environment never holds one of its locks while it raises an event or calls a callback,
// so a handler may wait for the window thread while the window thread calls in here.
//
// A refresh builds its rows aside and swaps them in; the displayed list is published as an
// immutable snapshot with a rising Generation(). Products raised from different threads can
// reach the window out of order; the environment skips raising a list older than one already
// raised, and the window drops one older than the list it shows. Refreshes are ordered by when
// they started reading the tool's lists: one overtaken by a later reading reads again.
//
// Destruction cancels every running runner, stops raising events and calling callbacks,
// waits at most ten seconds for running work and handlers still running, and returns; a run
// that still goes on keeps the environment's internal state alive on its own, raises nothing,
// and its further commands are cancelled as they start.
class TGUIEnvironment {
public:
    TGUIEnvironment();
    ~TGUIEnvironment();
    TGUIEnvironment(const TGUIEnvironment&) = delete;
    TGUIEnvironment& operator=(const TGUIEnvironment&) = delete;

    // ---- Runner settings, applied to every runner before OnRunnerCreated ----
    // Path of the setup tool; empty (the default) keeps the runner's own default.
    QString ToolPath() const;
    void SetToolPath(const QString& value);
    // Working folder of the setup tool; empty (the default) keeps the runner's own default,
    // the current directory when the runner is created.
    QString WorkingDir() const;
    void SetWorkingDir(const QString& value);

    // ---- State ----
    // The cached tool information, read with `info -json` on first use; a copy.
    TQrxInfo Info();
    // The error item of the failed query behind the cached information, which then reads as not
    // initialised and without credentials although the tool never said so; null when the
    // information was read (or not yet asked for).
    TGUILogItemPtr InfoError() const;
    // Whether the query behind the cached information was cancelled, so that the information
    // says nothing either.
    bool InfoCanceled() const;
    // The server list as last read by RefreshServers (empty before).
    std::shared_ptr<const TServerConfigItems> Servers() const;
    // The displayed rows: a snapshot that keeps its rows alive.
    TGUIProductList Products() const;
    // The selection as the last RefreshSelected got it from the window.
    TGUIProductList Selected() const;
    // Every log item, oldest first; a snapshot.
    TGUILogItems LogItems() const;
    QString SearchFilter() const;
    QString Server() const;
    TProductFilter ProductFilter() const;

    // How synchronous runs started on the thread that set it wait for their commands: the
    // waiter may run the work on another thread while that thread handles its own events.
    // Events the work raises then come from that other thread. Empty (the default): the work
    // runs on the calling thread.
    void SetSyncWait(TSyncWaitProc value);

    // ---- Events (empty: not raised) ----
    void SetOnProductsUpdated(TProductsProc value);
    void SetOnServersUpdated(TServersProc value);
    void SetOnRequestCredentials(TRequestCredentialsEvent value);
    void SetOnGetSelectedProducts(TGetSelectedProductsProc value);
    void SetOnLogItemGenerated(TLogItemEvent value);
    void SetOnCommandOutput(TCommandOutputProc value);
    void SetOnRunStart(TNotifyProc value);
    void SetOnRunFinish(TNotifyProc value);
    void SetOnNewVersionDetected(TNotifyProc value);
    void SetOnRunnerCreated(TRunnerProc value);
    // Raised for every command, on the thread that runs it, before its first output line.
    void SetOnCommandStarted(TCommandStartedProc value);
    TProductsProc OnProductsUpdated() const;
    TServersProc OnServersUpdated() const;
    TRequestCredentialsEvent OnRequestCredentials() const;
    TGetSelectedProductsProc OnGetSelectedProducts() const;
    TLogItemEvent OnLogItemGenerated() const;
    TCommandOutputProc OnCommandOutput() const;
    TNotifyProc OnRunStart() const;
    TNotifyProc OnRunFinish() const;
    TNotifyProc OnNewVersionDetected() const;
    TRunnerProc OnRunnerCreated() const;
    TCommandStartedProc OnCommandStarted() const;

    // ---- Core ----
    // Replaces the content of Items with the setup tool's server list (a failure is logged).
    void GetServerConfigItems(TServerConfigItems& Items);
    // Reads the server list into Servers and raises OnServersUpdated; nothing without a handler.
    void RefreshServers();
    // Starts reading the server list in the background for Start, which takes it when it was
    // read completely and nothing but the information query ran since; otherwise Start reads it
    // itself, as it does without this call. Nothing without an OnServersUpdated handler.
    void PrefetchServers();
    bool IsRunning() const;
    // Cancels the innermost running runner.
    void CancelRun();

    // ---- Operations ----
    // Servers, credentials when needed, then the first product refresh in the background.
    void Start();
    // Builds, install and uninstall return at once; the work runs on a new thread.
    void ExecuteFullBuild(TProductProgressProc ProgressCallback);
    void ExecutePartialBuild(TProductProgressProc ProgressCallback);
    void ExecuteInstall(TProductProgressProc ProgressCallback);
    void ExecuteUninstall(TProgressProc ProgressCallback);
    // Returns at once; waits on its thread until no run is in progress. The progress callback
    // is never called; the relaunch callback is called when the tool was updated.
    void ExecuteSelfUpdate(TProgressProc ProgressCallback, TNotifyProc RelaunchCallback);
    void ExecuteRequestCredentials();
    void ExecuteConfigure(bool Silent);
    // True and Values replaced on success; false and Values unchanged on failure.
    bool ConfigRead(const QString& ParamName, QStringList& Values);
    bool ConfigWrite(const QString& ParamName, const QStringList& Values);
    // Returns the changes left undone because one of its commands was cancelled (each as
    // "add server "x"" and the like, in the order they would have run); empty otherwise.
    QStringList UpdateServerConfigItems(const TServerConfigItems& Items);
    void RemoveServerConfigItem(const QString& Name);
    void AddServerConfigItem(const TServerConfigItem& Item);
    void EnableServerConfigItem(const QString& Name, bool Enabled);

    // ---- Predicates (false while a run is in progress) ----
    bool CanInstallSelected();
    bool CanUninstallSelected();
    bool CanBuild();
    bool CanApplyFilter();
    bool CanRequestCredentials();
    bool CanConfigure();

    // ---- Product refresh and filters ----
    // New search text; rebuilds the displayed rows and raises OnProductsUpdated. An invalid
    // wildcard pattern raises Kavrin::Masks::EMaskException: the text is stored, the displayed
    // rows stay as they were, and refreshes search with the last valid text until it changes.
    void SetSearchFilter(const QString& Value);
    // New chosen server (empty for all); refreshes the products on the calling thread.
    void SetServer(const QString& Value);
    // Refreshes the products with a new filter on a new thread.
    void ChangeProductFilter(TProductFilter Filter);
    // Fetches the product lists again, with the current filter and server, on a new thread.
    void RefreshProducts();
    // Whether a refresh may start (no run in progress).
    bool CanRefreshProducts();
    // Returns once the lists that finished refreshes left behind are freed: that happens on a
    // thread of its own, after the run has ended (the benchmarks measure memory after it).
    void WaitForFreedMemory();
    bool IsFilterActive(TProductFilter Filter) const;
    // Whether Product is one of the rows now fetched (by address).
    bool IsValidProduct(const TGUIProduct* Product) const;
    // Whether Rows are the rows now fetched (an origin's), each of which IsValidProduct holds for.
    bool IsFetched(const TGUIProductRows* Rows) const;

private:
    std::shared_ptr<TEnvironmentCore> FCore;
};

} // namespace GUI::Environment
