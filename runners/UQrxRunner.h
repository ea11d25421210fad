#pragma once

#include "core/Kavrin.Exceptions.h"
#include "core/Kavrin.Version.h"
#include "core/UConfigInfo.h"
#include "core/UProductInfo.h"
#include "process/Kavrin.CommandLine.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace UJsonReader {
class TJsonDocument;
class TJsonValue;
} // namespace UJsonReader
namespace UQrxLineStore {
class TLineStore;
} // namespace UQrxLineStore
namespace UQrxRemoteListStream {
class TRemoteListStream;
} // namespace UQrxRemoteListStream
namespace UQrxParsers {
class TAlertSearch;
} // namespace UQrxParsers

// One class per setup-tool command: each builds the command line, runs the tool, hands its
// output on line by line, removes the tool's alert lines and turns the output into the
// foundation types. A runner is created, configured, run once (the credentials runner
// several times) and freed by its single user.
namespace UQrxRunner {

using Kavrin::CommandLine::TStringProc;
using Kavrin::Version::TVersion;
using UConfigInfo::TServerConfigItem;
using UConfigInfo::TServerConfigItems;
using UProductInfo::TProductInfoList;

// Receives products of a list as they are read, in list order.
using TProductsReadProc = std::function<void(UProductInfo::TProductInfoSpan)>;

// Receives one whole output line.
using TOutputLineProc = std::function<void(const QString&)>;
// Receives the program and its arguments as the tool gets them.
using TCommandStartProc = std::function<void(const QStringList& Arguments)>;

using Kavrin::Exceptions::Exception;
KAVRIN_DECLARE_EXCEPTION(EQrxRunner, Exception)

// Every runner class names itself at run time, for log texts such as
// "Error running %s: %s (%s)". StaticClassName() is the same text without an object.
#define QRX_RUNNER_CLASS_NAME(Name)                                                                          \
public:                                                                                                      \
    static QString StaticClassName() {                                                                       \
        return QStringLiteral(#Name);                                                                        \
    }                                                                                                        \
    QString ClassName() const override {                                                                     \
        return StaticClassName();                                                                            \
    }

// The runner base: locates the tool, runs one command on the calling thread and keeps its output.
class TQrxRunner {
public:
    TQrxRunner();
    virtual ~TQrxRunner();
    TQrxRunner(const TQrxRunner&) = delete;
    TQrxRunner& operator=(const TQrxRunner&) = delete;

    static QString StaticClassName() { return QStringLiteral("TQrxRunner"); }
    virtual QString ClassName() const { return StaticClassName(); }

    // Path or bare file name of the setup tool.
    const QString& ExeFileName() const { return FExeFileName; }
    void SetExeFileName(const QString& value) { FExeFileName = value; }
    // Working directory of the tool; the current directory when the runner was created.
    const QString& WorkingDir() const { return FWorkingDir; }
    void SetWorkingDir(const QString& value) { FWorkingDir = value; }
    // Repository folder passed as -repo: to the commands that take one; empty for none.
    const QString& Repository() const { return FRepository; }
    void SetRepository(const QString& value) { FRepository = value; }
    // When true a non-zero exit code does not fail the run.
    bool IgnoreExitCode() const { return FIgnoreExitCode; }
    void SetIgnoreExitCode(bool value) { FIgnoreExitCode = value; }
    // Called on the running thread for every output line, alert lines included, in order.
    const TOutputLineProc& OnOutputLine() const { return FOnOutputLine; }
    void SetOnOutputLine(TOutputLineProc value) { FOnOutputLine = std::move(value); }
    // Called on the running thread just before the tool starts, with the program and every
    // argument, a secret (the account code) masked as in the output.
    const TCommandStartProc& OnCommandStart() const { return FOnCommandStart; }
    void SetOnCommandStart(TCommandStartProc value) { FOnCommandStart = std::move(value); }

    int32_t LastExitCode() const { return FLastExitCode; }
    bool IsCanceled() const { return FIsCanceled.load(); }
    // True when the last run's child was stopped by Cancel, so its output is cut short and what
    // fails on it is the cancel's doing. A child that had ended by itself keeps its result.
    bool StoppedByCancel() const { return FStoppedByCancel; }
    // Lines of the last run; alert lines are removed once the run has ended. The lines are kept
    // compactly and Output() builds the list on each call: for large outputs prefer the
    // line-by-line accessors.
    QStringList Output() const;
    qsizetype OutputCount() const;
    QString OutputLine(qsizetype index) const;
    // The text of Output: every line followed by CR LF.
    QString OutputText() const;
    // Alert lines taken out of the output, kept across runs.
    const QStringList& AlertNewVersion() const { return FAlertNewVersion; }
    const QStringList& AlertDiskSpace() const { return FAlertDiskSpace; }

    // Safe to call from another thread while a run works; the child is stopped at the next poll.
    // Never reset: later runs of this runner are cancelled at once.
    void Cancel() { FIsCanceled.store(true); }
    bool NewVersionDetected() const { return !FAlertNewVersion.isEmpty(); }

    // The tool beside the front end's executable ("qrx", "qrx.exe" on Windows), else the bare name.
    static QString DefaultExeFileName();

protected:
    // Runs the tool with Command, fills Output, then checks the exit code unless ignored.
    // Callback, when set, sees every line after OnOutputLine.
    void Run(const QString& command, const TStringProc& callback = {});
    // Command plus " -repo:" and the folder (quoted as one argument when it holds blanks).
    QString AddRepository(const QString& command) const;
    // Raises EQrxRunner "Running failed: %s" with Command when LastExitCode is not 0.
    void CheckExitCode(const QString& command) const;
    // The output parsed as one JSON value (exactly one value, white space around it), made on the
    // first call after a run; nullptr for text that is not JSON. A new run discards it.
    const UJsonReader::TJsonValue* JsonOutput();
    // Search: fed the output as it grew.
    void ExtractAlerts(UQrxParsers::TAlertSearch& search);
    // Forgets the last run's output and its parsed JSON.
    void DiscardOutput();
    // The output as stored, for the subclasses' own scans.
    const UQrxLineStore::TLineStore& OutputLines() const { return *FOutput; }
    // Called while the tool runs, each time more of its output is stored.
    virtual void OutputGrown(const UQrxLineStore::TLineStore& output) { (void)output; }
    // Called once the tool has ended and all of its output is in Output, before the alert lines
    // are taken out of it.
    virtual void OutputEnded(const UQrxLineStore::TLineStore& output) { (void)output; }
    // The part of Line after its first "]"; Line itself when it has none. Not trimmed.
    static QString StripLinePrefix(const QString& line);

    // While set, this text is masked where it stands as a token of its own (UQrxParsers::
    // MaskSecret) in the lines handed on and in a failure to start the tool. The output kept
    // after the run stays as the tool wrote it until MaskOutput, so that it can still be read.
    void SetSecret(const QString& value) { FSecret = value; }
    // Masks the secret in the kept output.
    void MaskOutput();

private:
    QString FExeFileName;
    QString FWorkingDir;
    std::unique_ptr<UQrxLineStore::TLineStore> FOutput;
    std::unique_ptr<UJsonReader::TJsonDocument> FJsonOutput;
    bool FJsonParsed = false;
    TOutputLineProc FOnOutputLine;
    TCommandStartProc FOnCommandStart;
    std::atomic<bool> FIsCanceled{false};
    bool FStoppedByCancel = false;
    QStringList FAlertNewVersion;
    QStringList FAlertDiskSpace;
    bool FIgnoreExitCode = false;
    int32_t FLastExitCode = 0;
    QString FRepository;
    QString FSecret;
};

// What `info -json` reports about the tool.
class TQrxInfo {
public:
    const TVersion& Version() const { return FVersion; }
    void SetVersion(const TVersion& value) { FVersion = value; }
    const QString& Location() const { return FLocation; }
    void SetLocation(const QString& value) { FLocation = value; }
    const QString& WorkingFolder() const { return FWorkingFolder; }
    void SetWorkingFolder(const QString& value) { FWorkingFolder = value; }
    bool FolderInitialized() const { return FFolderInitialized; }
    void SetFolderInitialized(bool value) { FFolderInitialized = value; }
    bool HasCredentials() const { return FHasCredentials; }
    void SetHasCredentials(bool value) { FHasCredentials = value; }
    const QString& ConfigFile() const { return FConfigFile; }
    void SetConfigFile(const QString& value) { FConfigFile = value; }
    // The tool says it is a simulation (ours does; the real tool has no such member).
    bool Simulated() const { return FSimulated; }
    void SetSimulated(bool value) { FSimulated = value; }

private:
    TVersion FVersion;
    QString FLocation;
    QString FWorkingFolder;
    bool FFolderInitialized = false;
    bool FHasCredentials = false;
    QString FConfigFile;
    bool FSimulated = false;
};

// ---- Query runners ----

// `list -detailed -json`: the local product list.
class TQrxListRunner : public TQrxRunner {
    QRX_RUNNER_CLASS_NAME(TQrxListRunner)
public:
    TQrxListRunner();
    ~TQrxListRunner() override;
    TProductInfoList& Products() { return *FProducts; }
    const TProductInfoList& Products() const { return *FProducts; }
    void RunList();

private:
    std::unique_ptr<TProductInfoList> FProducts;
};

// `list-remote -json`: the product list of one server, or of all when Server is empty.
class TQrxListRemoteRunner : public TQrxRunner {
    QRX_RUNNER_CLASS_NAME(TQrxListRemoteRunner)
public:
    TQrxListRemoteRunner();
    ~TQrxListRemoteRunner() override;
    TProductInfoList& Products() { return *FProducts; }
    const TProductInfoList& Products() const { return *FProducts; }
    const QString& Server() const { return FServer; }
    void SetServer(const QString& value) { FServer = value; }
    // Called on the thread that runs the list with the products as they are read while the tool
    // still prints it, in list order, a part at a time. Only when ReadWhilePrinted says so after
    // the run are they the run's Products (the same objects); otherwise they are gone after the
    // run and must not be used.
    void SetOnProductsRead(TProductsReadProc value) { FOnProductsRead = std::move(value); }
    // Whether the last run's products were read while the tool printed them, each handed to
    // OnProductsRead, rather than from the whole output after the run.
    bool ReadWhilePrinted() const { return FReadWhilePrinted; }
    void RunListRemote();

protected:
    // The products are read while the tool still prints them.
    void OutputGrown(const UQrxLineStore::TLineStore& output) override;
    void OutputEnded(const UQrxLineStore::TLineStore& output) override;

private:
    std::unique_ptr<TProductInfoList> FProducts;
    QString FServer;
    std::unique_ptr<UQrxRemoteListStream::TRemoteListStream> FStream;
    TProductsReadProc FOnProductsRead;
    bool FReadWhilePrinted = false;
    // Whether the stream read the list to its end (known once the output has ended).
    bool FStreamFinished = false;
};

// `info -json`: the tool's own information.
class TQrxInfoRunner : public TQrxRunner {
    QRX_RUNNER_CLASS_NAME(TQrxInfoRunner)
public:
    TQrxInfoRunner();
    ~TQrxInfoRunner() override;
    TQrxInfo& Info() { return *FInfo; }
    const TQrxInfo& Info() const { return *FInfo; }
    // Fills the runner's own Info.
    void RunInfo();
    // Fills the given object instead.
    void RunInfo(TQrxInfo& info);

private:
    std::unique_ptr<TQrxInfo> FInfo;
};

// `credentials -print -json` and `credentials -email:... -code:... -check`.
// The code is a secret: it never appears in a message or in the output this runner keeps.
class TQrxCredentialsRunner : public TQrxRunner {
    QRX_RUNNER_CLASS_NAME(TQrxCredentialsRunner)
public:
    // The stored account e-mail and code.
    void RunGetCredentials(QString& email, QString& code);
    // True when the tool accepted the credentials, false when it rejected them; raises for
    // any other failure with the code masked.
    bool RunUpdateCredentials(const QString& email, const QString& code);
};

// `server-list -json`: replaces the caller's list with the configured servers.
class TQrxServerListRunner : public TQrxRunner {
    QRX_RUNNER_CLASS_NAME(TQrxServerListRunner)
public:
    void RunServerList(TServerConfigItems& items);
};

// `config-read "NAME"`: one configuration value as raw text, each line followed by CR LF.
class TQrxConfigReadRunner : public TQrxRunner {
    QRX_RUNNER_CLASS_NAME(TQrxConfigReadRunner)
public:
    QString RunConfigRead(const QString& paramName);
    const QString& Value() const { return FValue; }

private:
    QString FValue;
};

// ---- Action runners ----

// One progress report of a build, install or uninstall.
struct TProgressInfo {
    int32_t Percent = 0;
    // Empty when the line names no product.
    QString ProductId;
    // 0 when the line names no product.
    int32_t ProductPercent = 0;

    friend bool operator==(const TProgressInfo&, const TProgressInfo&) = default;
};

using TProgressCallback = std::function<void(const TProgressInfo&)>;

// Shared by build, install and uninstall: progress reports while the tool runs, the build
// summary afterwards.
class TAbstractQrxBuildRunner : public TQrxRunner {
    QRX_RUNNER_CLASS_NAME(TAbstractQrxBuildRunner)
public:
    TAbstractQrxBuildRunner();
    ~TAbstractQrxBuildRunner() override;

    // Filled by the caller before the run, in order.
    QStringList& ProductIds() { return *FProductIds; }
    const QStringList& ProductIds() const { return *FProductIds; }
    // Summary lines of the last run, without their bracketed prefixes.
    const QStringList& Summary() const { return *FSummary; }
    const TProgressCallback& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TProgressCallback value) { FOnProgress = std::move(value); }

protected:
    void RunCommand(const QString& command);
    bool ProductProgress() const { return FProductProgress; }
    void SetProductProgress(bool value) { FProductProgress = value; }

private:
    std::unique_ptr<QStringList> FProductIds;
    std::unique_ptr<QStringList> FSummary;
    TProgressCallback FOnProgress;
    bool FProductProgress = false;
};

class TQrxBuildRunner : public TAbstractQrxBuildRunner {
    QRX_RUNNER_CLASS_NAME(TQrxBuildRunner)
public:
    bool FullBuild() const { return FFullBuild; }
    void SetFullBuild(bool value) { FFullBuild = value; }
    void RunBuild();

private:
    bool FFullBuild = false;
};

class TQrxInstallRunner : public TAbstractQrxBuildRunner {
    QRX_RUNNER_CLASS_NAME(TQrxInstallRunner)
public:
    void RunInstall();
};

class TQrxUninstallRunner : public TAbstractQrxBuildRunner {
    QRX_RUNNER_CLASS_NAME(TQrxUninstallRunner)
public:
    void RunUninstall();
};

// `self-update`: true when the tool reports that it has been updated.
class TQrxSelfUpdateRunner : public TQrxRunner {
    QRX_RUNNER_CLASS_NAME(TQrxSelfUpdateRunner)
public:
    bool RunSelfUpdate();
};

// `config`, or `config -print` when silent: initialises the tool's configuration.
class TQrxConfigureRunner : public TQrxRunner {
    QRX_RUNNER_CLASS_NAME(TQrxConfigureRunner)
public:
    void RunConfigure(bool silent);
};

// `config-write -p:"NAME=VALUE"`.
class TQrxConfigWriteRunner : public TQrxRunner {
    QRX_RUNNER_CLASS_NAME(TQrxConfigWriteRunner)
public:
    void RunConfigWrite(const QString& paramName, const QString& paramValue);
};

// `server-add NAME TYPE URL True|False`; each value reaches the tool as one argument.
class TQrxServerAddRunner : public TQrxRunner {
    QRX_RUNNER_CLASS_NAME(TQrxServerAddRunner)
public:
    void RunServerAdd(const TServerConfigItem& item);
};

// `server-enable NAME True|False`.
class TQrxServerEnableRunner : public TQrxRunner {
    QRX_RUNNER_CLASS_NAME(TQrxServerEnableRunner)
public:
    void RunServerEnable(const QString& name, bool enabled);
};

// `server-remove NAME`.
class TQrxServerRemoveRunner : public TQrxRunner {
    QRX_RUNNER_CLASS_NAME(TQrxServerRemoveRunner)
public:
    void RunServerRemove(const QString& name);
};

} // namespace UQrxRunner
