/*
 * Lets tests drive a TGUIEnvironment against a separate command-line tool. TToolFolder creates
 * temporary folders and catalogs and sets QRX_SIM_ variables in this process, which the tools
 * started from it inherit; after its Init the working folder is ready, and MakeEnvironment returns
 * an environment that uses it. TRecorder turns the callbacks of that environment into one ordered
 * list of event texts and keeps the lists, log items and output lines that came with them, all
 * under one lock. Since callbacks may come from other threads, a test waits with WaitFor or
 * WaitForCount before it looks at the results.
 */
#pragma once

// Small helpers for the environment tests: an event recorder and a working folder for the
// simulated setup tool (or the test fixture program standing in for it).

#include "environment/GUI.Environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn below, so that the tool sees the QRX_SIM_ variables set in this process.
extern char** environ;
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace EnvTest {

using namespace GUI::Environment;

inline QString BinDir() {
    // An unset and an empty variable are treated alike: the programs are then expected next to the
    // test program.
    const QString dir = qEnvironmentVariable("QRX_BIN_DIR");
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir;
}

inline QString ToolPath() {
    return QDir(BinDir()).filePath(QStringLiteral("qrx"));
}

inline QString FixturePath() {
    return QDir(BinDir()).filePath(QStringLiteral("qrx_fixture"));
}

// Records every event the environment raises, from whatever thread.
class TRecorder {
public:
    // The handlers keep a bare pointer to the recorder, so it has to live for as long as the
    // environment can call them.
    void Connect(TGUIEnvironment& env) {
        env.SetOnRunStart([this] { Add(QStringLiteral("RunStart")); });
        env.SetOnRunFinish([this] { Add(QStringLiteral("RunFinish")); });
        env.SetOnRunnerCreated([this](TQrxRunner& r) { Add(QStringLiteral("Runner:") + r.ClassName()); });
        env.SetOnProductsUpdated([this](const TGUIProductList& list) {
            // The list is stored and its event added under one lock, so a waiter that sees the
            // event also finds the list.
            std::lock_guard g(FLock);
            FLists.push_back(list);
            AddLocked(QStringLiteral("Products:%1").arg(list.Count()));
        });
        env.SetOnServersUpdated([this](const TServerConfigItems& servers) {
            QStringList names;
            // Servers that are switched off are marked, as in "Servers:qrx(off),community,local".
            for (const auto& s : servers)
                names.append(s->Name + (s->Enabled ? QString() : QStringLiteral("(off)")));
            Add(QStringLiteral("Servers:") + names.join(u','));
        });
        env.SetOnLogItemGenerated([this](const TGUILogItemPtr& item) {
            std::lock_guard g(FLock);
            FItems.push_back(item);
            AddLocked(QStringLiteral("Log:") + item->Text());
        });
        // Output lines are kept apart from the events, so the event sequences that tests compare
        // do not depend on how much the tool prints.
        env.SetOnCommandOutput([this](const QString& line) {
            std::lock_guard g(FLock);
            FOutput.append(line);
        });
        env.SetOnNewVersionDetected([this] { Add(QStringLiteral("NewVersion")); });
    }

    void Add(const QString& e) {
        std::lock_guard g(FLock);
        AddLocked(e);
    }

    QStringList Events() const {
        // A copy is returned, so the caller can go through it while other threads add events.
        std::lock_guard g(FLock);
        return FEvents;
    }
    // Counts by prefix, so "Products:" finds every list event whatever number of rows it names.
    int Count(const QString& prefix) const {
        std::lock_guard g(FLock);
        int n = 0;
        for (const QString& e : FEvents)
            n += e.startsWith(prefix) ? 1 : 0;
        return n;
    }
    std::vector<TGUIProductList> Lists() const {
        std::lock_guard g(FLock);
        return FLists;
    }
    TGUIProductList LastList() const {
        std::lock_guard g(FLock);
        return FLists.empty() ? TGUIProductList() : FLists.back();
    }
    std::vector<TGUILogItemPtr> Items() const {
        std::lock_guard g(FLock);
        return FItems;
    }
    QStringList ErrorTexts() const {
        std::lock_guard g(FLock);
        QStringList texts;
        for (const auto& item : FItems)
            if (item->Level() == TLogLevel::Error)
                texts.append(item->Text());
        return texts;
    }
    QStringList Output() const {
        std::lock_guard g(FLock);
        return FOutput;
    }
    // Counts start again from zero. Work that is still running goes on adding events, so clear
    // only when the earlier runs have ended or are held up.
    void Clear() {
        std::lock_guard g(FLock);
        FEvents.clear();
        FLists.clear();
        FItems.clear();
        FOutput.clear();
    }

    // Waits until pred holds, checked after every event and every 20 ms (pred may look at state
    // other than events); false on timeout.
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock lock(FLock);
        for (;;) {
            // The condition runs without the lock because it usually calls Count or ErrorTexts,
            // which take the same non-recursive mutex and would otherwise block for good.
            lock.unlock();
            const bool ok = pred();
            lock.lock();
            if (ok)
                return true;
            // Tested after the condition, so a condition that has become true wins over the
            // deadline, and even a time-out of 0 checks once.
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // An event raised between the check and this wait notifies nobody; the 20 ms limit
            // keeps such a miss short.
            FChanged.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    bool WaitForCount(const QString& prefix, int n, int timeoutMs = 60000) {
        return WaitFor([&] { return Count(prefix) >= n; }, timeoutMs);
    }

private:
    // The caller holds FLock. Calling Add from a place that holds it would lock the mutex twice.
    void AddLocked(const QString& e) {
        FEvents.append(e);
        FChanged.notify_all();
    }

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    QStringList FEvents;
    std::vector<TGUIProductList> FLists;
    std::vector<TGUILogItemPtr> FItems;
    QStringList FOutput;
};

// A temporary working folder with catalogs of its own for the simulated tool.
class TToolFolder {
public:
    TToolFolder() {
        QDir root(FDir.path());
        root.mkpath(QStringLiteral("work"));
        root.mkpath(QStringLiteral("catalogs"));
        root.mkpath(QStringLiteral("extra"));
        FWork = root.filePath(QStringLiteral("work"));
        FCatalogs = root.filePath(QStringLiteral("catalogs"));
        FExtra = root.filePath(QStringLiteral("extra"));
        WriteFile(QDir(FCatalogs).filePath(QStringLiteral("qrx.json")), QrxCatalog);
        WriteFile(QDir(FCatalogs).filePath(QStringLiteral("community.json")), CommunityCatalog);
        WriteFile(QDir(FCatalogs).filePath(QStringLiteral("seed.json")), Seed);
        WriteFile(QDir(FExtra).filePath(QStringLiteral("catalog.json")), ExtraCatalog);
        // The variables belong to the whole process, so the folder made last is the one the tool
        // uses.
        qputenv("QRX_SIM_CATALOG_DIR", FCatalogs.toLocal8Bit());
        qputenv("QRX_SIM_SEED", QDir(FCatalogs).filePath(QStringLiteral("seed.json")).toLocal8Bit());
        qputenv("QRX_SIM_SPEED", "0");
        // A test that stopped at a failed check may have left these set, and the next test must
        // not inherit its fault.
        qunsetenv("QRX_SIM_FAULT");
        qunsetenv("QRX_SIM_NEW_VERSION");
        qunsetenv("QRX_SIM_PRODUCTS");
    }

    const QString& Work() const { return FWork; }
    const QString& Extra() const { return FExtra; }
    QString Path(const QString& name) const { return QDir(FDir.path()).filePath(name); }

    // Runs the tool in the working folder for set-up and checks; returns its exit code. Started
    // with posix_spawn rather than QProcess, whose fork ThreadSanitizer refuses in a process
    // that already has threads.
    int Tool(const QStringList& args, QString* output = nullptr) const {
        // All strings are in place before their addresses are taken below: a later push_back could
        // move them and leave argv pointing at freed memory.
        std::vector<std::string> storage{ToolPath().toStdString()};
        for (const QString& a : args)
            storage.push_back(a.toStdString());
        std::vector<char*> argv;
        for (std::string& a : storage)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        // Close-on-exec keeps the pipe ends out of programs started at the same time by other
        // threads; one that held the write end would keep the read loop from ending. The copy made
        // for the tool's standard output does not carry the flag.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const std::string work = FWork.toStdString();
        // Changes the folder in the child only. The working directory of this process is shared by
        // all its threads.
        posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // Our own write end has to go before reading, or read would never report the end of the
        // output.
        close(fds[1]);
        QByteArray out;
        char buffer[4096];
        // Everything is read before waiting for the exit: a tool that fills the pipe would block
        // on writing while we waited for it to end.
        for (;;) {
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            out.append(buffer, n);
        }
        close(fds[0]);
        // Without a child nobody held the write end, so the loop above ended at once, and there is
        // no process to wait for.
        if (rc != 0)
            return -1;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (output)
            *output = QString::fromUtf8(out);
        // A tool ended by a signal has no exit code and gives -1, like one that could not be
        // started.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Initialises the folder: the seed below, servers qrx, community and local.
    void Init(bool withExtraServer = false, bool qrxEnabled = true) const {
        // Has to come first, since the servers are added and switched in the folder it sets up. A
        // failed check returns from Init only, and the calling test goes on.
        QCOMPARE_EQ(Tool({QStringLiteral("config"), QStringLiteral("-print")}), 0);
        if (withExtraServer)
            QCOMPARE_EQ(Tool({QStringLiteral("server-add"), QStringLiteral("extra"),
                              QStringLiteral("zipfile"), FExtra, QStringLiteral("True")}),
                        0);
        if (!qrxEnabled)
            QCOMPARE_EQ(
                Tool({QStringLiteral("server-enable"), QStringLiteral("qrx"), QStringLiteral("False")}), 0);
    }

    // Start is left to the caller, who can connect handlers first and so miss no event.
    std::unique_ptr<TGUIEnvironment> MakeEnvironment() const {
        auto env = std::make_unique<TGUIEnvironment>();
        env->SetToolPath(ToolPath());
        env->SetWorkingDir(FWork);
        return env;
    }

    static void WriteFile(const QString& name, const QByteArray& data) {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // The qrx and community catalogs list six products and the seed adds inhouse.toolbox, which
    // makes the seven rows many tests count on.
    static inline const QByteArray QrxCatalog = R"({"server": "qrx", "products": [
 {"id": "qrx.gridforge", "name": "QRX Grid Forge", "version": "5.4.1", "vendor_id": "gridforge", "dependencies": []}
]})";
    static inline const QByteArray CommunityCatalog = R"({"server": "community", "products": [
 {"id": "acme.core", "name": "Acme Core", "version": "1.4.0", "vendor_id": "", "dependencies": []},
 {"id": "acme.grid", "name": "Acme Grid", "version": "2.1.0", "vendor_id": "acmevendor", "dependencies": []},
 {"id": "acme.charts", "name": "Acme Charts", "version": "1.0.3", "vendor_id": "", "dependencies": []},
 {"id": "gridlock.base", "name": "Gridlock", "version": "1.0.0", "vendor_id": "", "dependencies": []},
 {"id": "old.thing", "name": "Old Thing", "version": "1.0.0", "vendor_id": "", "dependencies": [], "ides": ["delphi7"]}
]})";
    // acme.grid is older here than the 2.1.0 of its catalog, which makes it outdated, while
    // old.thing has the same version on both sides.
    static inline const QByteArray Seed = R"({"installed": [
 {"id": "acme.grid", "version": "2.0.0", "server": "community"},
 {"id": "old.thing", "version": "1.0.0", "server": "community"},
 {"id": "inhouse.toolbox", "name": "In-house Toolbox", "version": "1.0.0", "local": true}
]})";
    // Both ids exist elsewhere already, so this server changes rows of the merged list but adds
    // none: the count stays at seven.
    static inline const QByteArray ExtraCatalog = R"({"products": [
 {"id": "acme.core", "name": "Acme Core X", "version": "1.5.0", "vendor_id": "xv"},
 {"id": "inhouse.toolbox", "name": "Toolbox", "version": "9.0.0", "vendor_id": "vend-x"}
]})";

private:
    // Deletes the folder and its content when it goes, so tools and environments have to be
    // finished with it by then.
    QTemporaryDir FDir;
    QString FWork;
    QString FCatalogs;
    QString FExtra;
};

// Threads of this process.
inline int ThreadCount() {
    // Linux keeps one directory for each thread of the process here.
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Waits until no more threads run than before the environment started any: its background work
// has ended and can raise nothing more. False after the time-out.
inline bool WaitForThreadsEnded(int baseline, int timeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ThreadCount() > baseline) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Ids of a list, in order.
inline QStringList Ids(const TGUIProductList& list) {
    QStringList ids;
    for (const auto& p : list)
        ids.append(p->Id());
    return ids;
}

inline QStringList SortedIds(const TGUIProductList& list) {
    QStringList ids = Ids(list);
    ids.sort();
    return ids;
}

} // namespace EnvTest
