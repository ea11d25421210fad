#include "runners/UQrxRunner.h"

#include "core/Kavrin.StrUtils.h"
#include "runners/UJsonReader.h"
#include "runners/UQrxLineStore.h"
#include "runners/UQrxParsers.h"
#include "runners/UQrxRemoteListStream.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace UQrxRunner {

using Kavrin::CommandLine::QuoteArgument;
using Kavrin::CommandLine::TCommandLine;
using Kavrin::Exceptions::EOSError;
using UJsonReader::TJsonDocument;
using UJsonReader::TJsonValue;

namespace {

const QString SecretMask = QStringLiteral("****");

QString BoolText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// Ids, joined by single blanks; each one reaches the tool as one argument.
QString JoinIds(const QStringList& ids) {
    QString result;
    for (const QString& id : ids) {
        if (!result.isEmpty())
            result += u' ';
        result += QuoteArgument(id);
    }
    return result;
}

} // namespace

// ---- TQrxRunner ----

TQrxRunner::TQrxRunner()
    : FExeFileName(DefaultExeFileName())
    , FWorkingDir(QDir::currentPath())
    , FOutput(std::make_unique<UQrxLineStore::TLineStore>()) {}

TQrxRunner::~TQrxRunner() = default;

QStringList TQrxRunner::Output() const {
    return FOutput->ToStringList();
}

qsizetype TQrxRunner::OutputCount() const {
    return FOutput->Count();
}

QString TQrxRunner::OutputLine(qsizetype index) const {
    return FOutput->Line(index);
}

QString TQrxRunner::OutputText() const {
    return FOutput->Joined(u"\r\n");
}

QString TQrxRunner::DefaultExeFileName() {
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("qrx.exe");
#else
    const QString name = QStringLiteral("qrx");
#endif
    QString folder;
    if (QCoreApplication::instance())
        folder = QCoreApplication::applicationDirPath();
    else
        folder = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    if (!folder.isEmpty()) {
        const QString path = QDir(folder).filePath(name);
        if (QFileInfo(path).isFile())
            return path;
    }
    return name;
}

void TQrxRunner::Run(const QString& command, const TStringProc& callback) {
    // The program path in double quotes, as the process layer's splitter takes it.
    const QString commandLine = u'"' + FExeFileName + QStringLiteral("\" ") + command;
    const bool handOn = bool(FOnOutputLine) || bool(callback);
    qsizetype lastOutputIndex = 0;
    UQrxParsers::TLineSplitter splitter;
    UQrxParsers::TAlertSearch alerts;

    FOutput->Clear();
    // A new run gets a fresh parse of its own output.
    FJsonOutput.reset();
    FJsonParsed = false;

    const auto handOnLines = [&](qsizetype upTo) {
        while (lastOutputIndex < upTo) {
            QString line = FOutput->Line(lastOutputIndex);
            if (!FSecret.isEmpty())
                line = UQrxParsers::MaskSecret(line, FSecret, SecretMask);
            ++lastOutputIndex;
            if (FOnOutputLine)
                FOnOutputLine(line);
            if (callback)
                callback(line);
        }
    };
    const auto onChunk = [&](const QString& chunk) {
        splitter.Append(chunk, *FOutput);
        // Every byte but the last line break stays as it is: a line still open grows before it.
        const QByteArrayView text = FOutput->Text();
        alerts.Feed(text, text.size() - 1);
        OutputGrown(*FOutput);
        // The last line may still grow: it is held back until more text arrives or the run ends.
        if (handOn)
            handOnLines(FOutput->Count() - 1);
    };

    if (FOnCommandStart) {
        QStringList arguments = Kavrin::CommandLine::SplitCommandLine(commandLine);
        if (!FSecret.isEmpty())
            for (QString& argument : arguments)
                argument = UQrxParsers::MaskSecret(argument, FSecret, SecretMask);
        FOnCommandStart(arguments);
    }

    int32_t exitCode = 0;
    FStoppedByCancel = false;
    // The flag is only asked while the child runs; once seen, the process layer stops the child
    // and reports 0, while a child that had already ended keeps its own code.
    bool cancelSeen = false;
    try {
        exitCode =
            TCommandLine::ExecuteEx(commandLine, FWorkingDir, onChunk, QStringList(), [this, &cancelSeen] {
                const bool canceled = FIsCanceled.load();
                cancelSeen = cancelSeen || canceled;
                return canceled;
            });
    } catch (const EOSError& e) {
        FOutput->Clear();
        if (!FSecret.isEmpty() && e.Message().contains(FSecret))
            throw EOSError(e.ErrorCode(), UQrxParsers::MaskSecret(e.Message(), FSecret, SecretMask));
        throw;
    }
    if (handOn)
        handOnLines(FOutput->Count());
    OutputEnded(*FOutput);
    ExtractAlerts(alerts);

    FLastExitCode = exitCode;
    FStoppedByCancel = cancelSeen && exitCode == 0;
    if (!FIgnoreExitCode)
        CheckExitCode(command);
}

QString TQrxRunner::AddRepository(const QString& command) const {
    if (FRepository.isEmpty())
        return command;
    // The whole token is one argument, so a folder with blanks arrives in one piece.
    return command + u' ' + QuoteArgument(QStringLiteral("-repo:") + FRepository);
}

void TQrxRunner::CheckExitCode(const QString& command) const {
    if (FLastExitCode != 0)
        throw EQrxRunner(QStringLiteral("Running failed: %1").arg(command));
}

const TJsonValue* TQrxRunner::JsonOutput() {
    if (!FJsonParsed) {
        FJsonParsed = true;
        // The store already holds the lines joined by line breaks: parsed in place.
        const QByteArrayView text = FOutput->Utf8Text(TJsonDocument::Padding);
        FJsonOutput = TJsonDocument::ParsePadded(text.data(), size_t(text.size()));
    }
    return FJsonOutput ? &FJsonOutput->Root() : nullptr;
}

void TQrxRunner::MaskOutput() {
    if (FSecret.isEmpty())
        return;
    QStringList lines = FOutput->ToStringList();
    for (QString& line : lines)
        line = UQrxParsers::MaskSecret(line, FSecret, SecretMask);
    FOutput->Assign(lines);
    FJsonOutput.reset();
    FJsonParsed = false;
}

void TQrxRunner::DiscardOutput() {
    FOutput->Clear();
    FJsonOutput.reset();
    FJsonParsed = false;
}

void TQrxRunner::ExtractAlerts(UQrxParsers::TAlertSearch& search) {
    UQrxParsers::ExtractAlerts(*FOutput, search, FAlertNewVersion, FAlertDiskSpace);
}

QString TQrxRunner::StripLinePrefix(const QString& line) {
    return UQrxParsers::StripLinePrefix(line);
}

// ---- Query runners ----

TQrxListRunner::TQrxListRunner()
    : FProducts(std::make_unique<TProductInfoList>()) {}

TQrxListRunner::~TQrxListRunner() = default;

void TQrxListRunner::RunList() {
    Run(QStringLiteral("list -detailed -json"));
    const TJsonValue* root = JsonOutput();
    if (!root || !root->IsObject())
        throw EQrxRunner(QStringLiteral("Could not parse list result as JSON object"));
    UQrxParsers::ReadLocalProducts(*root, *FProducts);
}

TQrxListRemoteRunner::TQrxListRemoteRunner()
    : FProducts(std::make_unique<TProductInfoList>()) {}

TQrxListRemoteRunner::~TQrxListRemoteRunner() = default;

void TQrxListRemoteRunner::OutputGrown(const UQrxLineStore::TLineStore& output) {
    if (!FStream || FStream->Stopped())
        return;
    // Every byte but the last line break stays as it is: a line still open grows before it.
    const QByteArrayView text = output.Text();
    FStream->Feed(text, text.size() - 1);
}

void TQrxListRemoteRunner::OutputEnded(const UQrxLineStore::TLineStore& output) {
    // The stream finishes on the output it was fed, before the alert lines go out of it.
    if (FStream)
        FStreamFinished = FStream->Finish(output.Text());
}

void TQrxListRemoteRunner::RunListRemote() {
    QString command = QStringLiteral("list-remote -json");
    if (!FServer.isEmpty())
        command += u' ' + QuoteArgument(QStringLiteral("-server:") + FServer);
    FReadWhilePrinted = false;
    FStreamFinished = false;
    FStream = std::make_unique<UQrxRemoteListStream::TRemoteListStream>();
    FStream->SetOnProductsRead(FOnProductsRead);
    struct TDropStream {
        std::unique_ptr<UQrxRemoteListStream::TRemoteListStream>& Stream;
        ~TDropStream() { Stream.reset(); }
    } dropStream{FStream};
    Run(AddRepository(command));
    if (FStreamFinished) {
        FReadWhilePrinted = true;
        // Read while the tool printed it, as a reading of the whole output reads it.
        auto& products = FStream->Products();
        FProducts->Reserve(size_t(FProducts->Count()) + products.size());
        for (auto& product : products)
            FProducts->Add(std::move(product));
        return;
    }
    const TJsonValue* root = JsonOutput();
    if (!root || !root->IsObject())
        throw EQrxRunner(QStringLiteral("Could not parse list result as JSON object"));
    UQrxParsers::ReadRemoteProducts(*root, *FProducts);
}

TQrxInfoRunner::TQrxInfoRunner()
    : FInfo(std::make_unique<TQrxInfo>()) {}

TQrxInfoRunner::~TQrxInfoRunner() = default;

void TQrxInfoRunner::RunInfo() {
    RunInfo(*FInfo);
}

void TQrxInfoRunner::RunInfo(TQrxInfo& info) {
    Run(AddRepository(QStringLiteral("info -json")));
    const TJsonValue* root = JsonOutput();
    if (!root || !root->IsObject())
        throw EQrxRunner(QStringLiteral("Could not parse info result as JSON object"));
    UQrxParsers::ReadInfo(*root, info);
}

void TQrxCredentialsRunner::RunGetCredentials(QString& email, QString& code) {
    email.clear();
    code.clear();
    SetIgnoreExitCode(false);
    // A failed read must not hand on the stored code with its error: output that holds a JSON
    // document, whole or cut, may hold it and goes; output without one (the tool's own
    // explanation) stays.
    try {
        Run(AddRepository(QStringLiteral("credentials -print -json")));
        const TJsonValue* root = JsonOutput();
        if (!root || !root->IsObject())
            throw EQrxRunner(QStringLiteral("Could not parse info result as JSON object"));
        email = root->Text("email");
        code = root->Text("code");
    } catch (...) {
        for (qsizetype i = 0; i < OutputCount(); ++i) {
            if (OutputLine(i).contains(u'{')) {
                DiscardOutput();
                break;
            }
        }
        throw;
    }
}

bool TQrxCredentialsRunner::RunUpdateCredentials(const QString& email, const QString& code) {
    SetIgnoreExitCode(true);
    const QString emailArgument = QuoteArgument(QStringLiteral("-email:") + email);
    const QString command = QStringLiteral("credentials ") + emailArgument + u' ' +
                            QuoteArgument(QStringLiteral("-code:") + code) + QStringLiteral(" -check");
    // The tool's answer is read from its own words; the kept output is masked on every way out.
    struct TSecretScope {
        TQrxCredentialsRunner& Runner;
        ~TSecretScope() {
            Runner.MaskOutput();
            Runner.SetSecret(QString());
        }
    } secretScope{*this};
    // The tool takes the code without its surrounding blanks.
    SetSecret(code.trimmed());
    Run(AddRepository(command));
    if (LastExitCode() == 0)
        return true;
    if (Kavrin::StrUtils::LocaleLower(Output().join(QStringLiteral("\r\n")))
            .contains(QLatin1String("error: oauth2:")))
        return false;
    // Built here rather than by CheckExitCode, which would show the code.
    throw EQrxRunner(QStringLiteral("Running failed: %1")
                         .arg(QStringLiteral("credentials ") + emailArgument + QStringLiteral(" -code:") +
                              SecretMask + QStringLiteral(" -check")));
}

void TQrxServerListRunner::RunServerList(TServerConfigItems& items) {
    Run(QStringLiteral("server-list -json"));
    const TJsonValue* root = JsonOutput();
    if (!root || !root->IsObject())
        throw EQrxRunner(QStringLiteral("Could not parse server list result as JSON object"));
    items.Clear();
    UQrxParsers::ReadServers(*root, items);
}

QString TQrxConfigReadRunner::RunConfigRead(const QString& paramName) {
    Run(QStringLiteral("config-read ") + UQrxParsers::QuoteDoubled(paramName));
    FValue = OutputText();
    return FValue;
}

// ---- Action runners ----

TAbstractQrxBuildRunner::TAbstractQrxBuildRunner()
    : FProductIds(std::make_unique<QStringList>())
    , FSummary(std::make_unique<QStringList>()) {}

TAbstractQrxBuildRunner::~TAbstractQrxBuildRunner() = default;

void TAbstractQrxBuildRunner::RunCommand(const QString& command) {
    TStringProc progress;
    if (FOnProgress) {
        progress = [this](const QString& line) {
            UQrxRunner::TProgressInfo info;
            if (UQrxParsers::ParseProgressLine(line, FProductProgress, info))
                FOnProgress(info);
        };
    }
    FSummary->clear();
    Run(command, progress);
    UQrxParsers::CollectSummary(OutputLines(), *FSummary);
}

void TQrxBuildRunner::RunBuild() {
    SetProductProgress(true);
    QString command = QStringLiteral("build");
    if (!ProductIds().isEmpty())
        command += u' ' + JoinIds(ProductIds());
    if (FFullBuild)
        command += QStringLiteral(" -full");
    command += QStringLiteral(" -display-options:product-progress");
    RunCommand(AddRepository(command));
}

void TQrxInstallRunner::RunInstall() {
    SetProductProgress(true);
    // The blank stays even with no ids.
    RunCommand(AddRepository(QStringLiteral("install ") + JoinIds(ProductIds()) +
                             QStringLiteral(" -display-options:product-progress")));
}

void TQrxUninstallRunner::RunUninstall() {
    RunCommand(QStringLiteral("uninstall ") + JoinIds(ProductIds()));
}

bool TQrxSelfUpdateRunner::RunSelfUpdate() {
    Run(AddRepository(QStringLiteral("self-update")));
    static const QString success = QStringLiteral("QRX Pakmora has been updated from version");
    for (qsizetype i = 0; i < OutputCount(); ++i) {
        if (OutputLine(i).contains(success))
            return true;
    }
    return false;
}

void TQrxConfigureRunner::RunConfigure(bool silent) {
    Run(silent ? QStringLiteral("config -print") : QStringLiteral("config"));
}

void TQrxConfigWriteRunner::RunConfigWrite(const QString& paramName, const QString& paramValue) {
    Run(QStringLiteral("config-write -p:") + UQrxParsers::QuoteDoubled(paramName + u'=' + paramValue));
}

void TQrxServerAddRunner::RunServerAdd(const TServerConfigItem& item) {
    Run(QStringLiteral("server-add ") + QuoteArgument(item.Name) + u' ' + QuoteArgument(item.ServerType) +
        u' ' + QuoteArgument(item.Url) + u' ' + BoolText(item.Enabled));
}

void TQrxServerEnableRunner::RunServerEnable(const QString& name, bool enabled) {
    Run(QStringLiteral("server-enable ") + QuoteArgument(name) + u' ' + BoolText(enabled));
}

void TQrxServerRemoveRunner::RunServerRemove(const QString& name) {
    Run(QStringLiteral("server-remove ") + QuoteArgument(name));
}

} // namespace UQrxRunner
