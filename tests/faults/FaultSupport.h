#pragma once

// Helpers for the fault tests: an event recorder that keeps counts rather than whole outputs,
// process and descriptor probes from /proc, and scripts that make the fixture program stand in
// for the setup tool.

#include "core/Kavrin.Exceptions.h"
#include "environment/GUI.Environment.h"
#include "process/Kavrin.CommandLine.h"
#include "RunnerFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cctype>
#include <csignal>
#include <ctime>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

namespace FaultTest {

using namespace GUI::Environment;

// Sanitizer builds run the heavy cases smaller (the flavour is set by the build).
#ifdef QRX_FAULTS_SANITIZED
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

// ---- /proc probes ----

struct TProcInfo {
    pid_t Pid = 0;
    char State = '?';
    pid_t PPid = 0;
    pid_t PGrp = 0;
};

// Every process the kernel lists, read from /proc/<pid>/stat.
inline std::vector<TProcInfo> Processes() {
    std::vector<TProcInfo> result;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return result;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] < '0' || name[0] > '9')
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(name)));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // gone meanwhile
        const QByteArray text = stat.readAll();
        // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 3)
            continue;
        TProcInfo info;
        info.Pid = pid_t(std::atoi(name));
        info.State = fields[0].isEmpty() ? '?' : fields[0][0];
        info.PPid = pid_t(fields[1].toInt());
        info.PGrp = pid_t(fields[2].toInt());
        result.push_back(info);
    }
    ::closedir(dir);
    return result;
}

// Our children, zombies included, as "pid(state)" texts (for messages).
inline QStringList Children() {
    QStringList result;
    const pid_t self = ::getpid();
    for (const TProcInfo& p : Processes())
        if (p.PPid == self)
            result.append(QStringLiteral("%1(%2)").arg(p.Pid).arg(QLatin1Char(p.State)));
    return result;
}

// Live members of a process group (zombies are dead and do not count).
inline QStringList GroupMembers(pid_t pgrp) {
    QStringList result;
    if (pgrp <= 0)
        return result;
    for (const TProcInfo& p : Processes())
        if (p.PGrp == pgrp && p.State != 'Z')
            result.append(QStringLiteral("%1(%2)").arg(p.Pid).arg(QLatin1Char(p.State)));
    return result;
}

inline bool ProcessAlive(pid_t pid) {
    for (const TProcInfo& p : Processes())
        if (p.Pid == pid)
            return p.State != 'Z';
    return false;
}

inline int EntryCount(const char* path) {
    int n = 0;
    DIR* dir = ::opendir(path);
    if (!dir)
        return -1;
    while (const dirent* entry = ::readdir(dir))
        n += entry->d_name[0] == '.' ? 0 : 1;
    ::closedir(dir);
    return n;
}

// Open descriptors of this process (the probe's own directory descriptor not counted).
inline int FdCount() {
    return EntryCount("/proc/self/fd") - 1;
}

inline int ThreadCount() {
    return EntryCount("/proc/self/task");
}

inline qint64 StatusKb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Peak resident size in KB since the process started or since ResetPeakRss.
inline qint64 PeakRssKb() {
    return StatusKb("VmHWM:");
}

inline qint64 RssKb() {
    return StatusKb("VmRSS:");
}

// Starts a new peak at the current resident size (Linux clear_refs "5"); false where refused.
inline bool ResetPeakRss() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

inline double ProcessCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The tools' crashes must not leave core files behind; children inherit the limit.
inline void NoCoreFiles() {
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
}

// Rows for the selection handler: products with the given ids.
TGetSelectedProductsProc Selecting(const QStringList& ids) {
    return [ids](TGUIProductList& list) {
        for (const QString& id : ids) {
            auto row = std::make_shared<TGUIProduct>();
            row->SetId(id);
            list.Add(row);
        }
    };
}

// ---- Recorder ----

// Records what the environment raises, from any thread. Output lines are counted, and kept only
// up to a bound, so that a flood of output does not turn into the test's own memory.
class TRecorder {
public:
    explicit TRecorder(qsizetype keepLines = 10000)
        : FKeepLines(keepLines) {}

    void Connect(TGUIEnvironment& env) {
        env.SetOnRunStart([this] { ++Starts; });
        env.SetOnRunFinish([this] { ++Finishes; });
        env.SetOnRunnerCreated([this](TQrxRunner& r) {
            // Runners whose output the environment does not forward are cancelled from here.
            if (!CancelAtLine.isEmpty())
                r.SetOnOutputLine([this, &r](const QString& line) {
                    if (line == CancelAtLine)
                        r.Cancel();
                });
            std::lock_guard g(FLock);
            FRunners.append(r.ClassName());
        });
        env.SetOnProductsUpdated([this](const TGUIProductList& list) {
            ++ProductsUpdated;
            LastProductCount = list.Count();
        });
        env.SetOnLogItemGenerated([this](const TGUILogItemPtr& item) {
            std::lock_guard g(FLock);
            FItems.push_back(item);
        });
        env.SetOnCommandOutput([this, &env](const QString& line) {
            if (!CancelAtLine.isEmpty() && line == CancelAtLine)
                env.CancelRun();
            ++OutputLines;
            OutputBytes += line.size();
            std::lock_guard g(FLock);
            if (FOutput.size() < FKeepLines)
                FOutput.append(line);
        });
    }

    std::vector<TGUILogItemPtr> Items() const {
        std::lock_guard g(FLock);
        return FItems;
    }
    QStringList Errors() const {
        QStringList texts;
        for (const auto& item : Items())
            if (item->Level() == TLogLevel::Error)
                texts.append(item->Text());
        return texts;
    }
    QStringList Output() const {
        std::lock_guard g(FLock);
        return FOutput;
    }
    QStringList Runners() const {
        std::lock_guard g(FLock);
        return FRunners;
    }
    // The value of the first kept output line "key:value"; empty when none.
    QString Value(const QString& key) const {
        const QString prefix = key + u':';
        for (const QString& line : Output())
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        return QString();
    }
    bool HasLine(const QString& line) const { return Output().contains(line); }

    // When set before Connect: the user cancels the run as soon as this output line is handed on.
    QString CancelAtLine;

    std::atomic<int> Starts{0};
    std::atomic<int> Finishes{0};
    std::atomic<int> ProductsUpdated{0};
    std::atomic<int> LastProductCount{-1};
    std::atomic<qint64> OutputLines{0};
    std::atomic<qint64> OutputBytes{0};

private:
    mutable std::mutex FLock;
    qsizetype FKeepLines;
    std::vector<TGUILogItemPtr> FItems;
    QStringList FOutput;
    QStringList FRunners;
};

// ---- The fixture as the setup tool ----

// Script variables of the fixture for one test; all removed again at the end of the scope.
class TFixtureTool {
public:
    TFixtureTool() {
        // What a refresh after an operation reads: an initialised folder, one local and one
        // remote product.
        Script("info", R"(--text '{"qrx version": "3.4.1", "qrx location": "/x", "working folder": "/w",)"
                       R"( "folder initialized": true, "has credentials": true, "config file": "/w/c"}\n')");
        Script("list",
               R"(--text '{"fix.local": {"name": "Fix Local", "version": "1.0.0", "local": false}}\n')");
        Script("list-remote",
               R"(--text '{"fix.remote": {"name": "Fix Remote", "version": "2.0.0", "vendor_id": "v",)"
               R"( "server": "community"}}\n')");
    }

    // Script for one command (its first argument), as QRX_FIXTURE_SCRIPT_<command>.
    void Script(const QByteArray& command, const QByteArray& script) {
        QByteArray name = "QRX_FIXTURE_SCRIPT_" + command;
        for (qsizetype i = 19; i < name.size(); ++i)
            if (!std::isalnum(static_cast<unsigned char>(name[i])))
                name[i] = '_';
        FEnv.Set(name, script);
    }
    // Script for every command without one of its own.
    void ScriptAll(const QByteArray& script) { FEnv.Set("QRX_FIXTURE_SCRIPT", script); }

    std::unique_ptr<TGUIEnvironment> MakeEnvironment() const {
        auto env = std::make_unique<TGUIEnvironment>();
        env->SetToolPath(RunnerFixture::FixturePath());
        env->SetWorkingDir(FDir.path());
        return env;
    }

    QString Dir() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
    RunnerFixture::TEnvScope FEnv;
};

// ---- The simulated tool ----

// A working folder of the simulated tool with the demo products; the knobs it sets are restored
// at the end of the scope.
class TSimTool {
public:
    TSimTool() {
        FEnv.Set("QRX_SIM_SPEED", "0");
        FEnv.Set("QRX_SIM_SEED", "demo");
        FEnv.Unset("QRX_SIM_FAULT");
        FEnv.Unset("QRX_SIM_NEW_VERSION");
        FEnv.Unset("QRX_SIM_PRODUCTS");
        FEnv.Unset("QRX_SIM_INSTALLED");
        FEnv.Unset("QRX_SIM_DISK_ALERT");
        FEnv.Unset("QRX_SIM_CATALOG_DIR");
    }

    // Initialises the folder (servers qrx, community and local; the demo products installed).
    bool Init() const { return Tool({QStringLiteral("config"), QStringLiteral("-print")}) == 0; }

    void SetKnob(const QByteArray& name, const QByteArray& value) { FEnv.Set(name, value); }
    void Fault(const QByteArray& fault) { FEnv.Set("QRX_SIM_FAULT", fault); }
    void NoFault() { FEnv.Unset("QRX_SIM_FAULT"); }

    QString Dir() const { return FDir.path(); }

    // Runs the tool by hand in the working folder, without faults; returns the exit code. Started
    // through the process layer (posix_spawn): ThreadSanitizer refuses QProcess's fork in a process
    // that already has threads.
    int Tool(const QStringList& args, QByteArray* output = nullptr) const {
        RunnerFixture::TEnvScope noFault;
        noFault.Unset("QRX_SIM_FAULT");
        QString commandLine = u'"' + RunnerFixture::ToolPath() + u'"';
        for (const QString& a : args)
            commandLine += u' ' + Kavrin::CommandLine::QuoteArgument(a);
        QString text;
        int32_t rc = -1;
        try {
            rc = Kavrin::CommandLine::TCommandLine::ExecuteEx(
                commandLine, FDir.path(), [&](const QString& chunk) { text += chunk; }, {}, {});
        } catch (const Kavrin::Exceptions::Exception&) {
            return -1;
        }
        if (output)
            *output = text.toUtf8();
        return rc;
    }

    // The local product list as the tool prints it, parsed; an empty object when it does not parse.
    QJsonObject LocalList() const {
        QByteArray out;
        if (Tool({QStringLiteral("list"), QStringLiteral("-detailed"), QStringLiteral("-json")}, &out) != 0)
            return {};
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(out, &error);
        return error.error == QJsonParseError::NoError ? doc.object() : QJsonObject();
    }

    std::unique_ptr<TGUIEnvironment> MakeEnvironment() const {
        auto env = std::make_unique<TGUIEnvironment>();
        env->SetToolPath(RunnerFixture::ToolPath());
        env->SetWorkingDir(FDir.path());
        return env;
    }

private:
    QTemporaryDir FDir;
    RunnerFixture::TEnvScope FEnv;
};

} // namespace FaultTest

// Fails the calling test function when no run is in progress within the bound.
#define FAULT_WAIT_IDLE(env, ms) QTRY_VERIFY_WITH_TIMEOUT(!(env).IsRunning(), ms)

// The end state every case checks: the run has started and is over, every start has its finish, no child of
// ours (zombies included) is left, and the descriptor count is back where it was.
#define FAULT_VERIFY_CLEAN(env, rec, fdsBefore)                                                              \
    do {                                                                                                     \
        QTRY_VERIFY_WITH_TIMEOUT((rec).Starts.load() > 0, 30000);                                            \
        FAULT_WAIT_IDLE(env, 60000);                                                                         \
        QTRY_COMPARE_WITH_TIMEOUT((rec).Finishes.load(), (rec).Starts.load(), 5000);                         \
        QVERIFY((rec).Starts.load() > 0);                                                                    \
        QVERIFY2(FaultTest::Children().isEmpty(), qPrintable(FaultTest::Children().join(u' ')));             \
        QTRY_COMPARE_WITH_TIMEOUT(FaultTest::FdCount(), fdsBefore, 5000);                                    \
    } while (false)
