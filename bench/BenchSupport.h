#pragma once

// Shared pieces of the runner benchmarks: the floor reader (a child's merged output pulled
// through a pipe the plainest way: poll, then read at most 255 bytes), timing and peak memory.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace BenchSupport {

// The simulated tool: in QRX_BIN_DIR when set, else beside this program.
inline QString ToolPath() {
    QString dir = qEnvironmentVariable("QRX_BIN_DIR");
    if (dir.isEmpty())
        dir = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    return QDir(dir).filePath(QStringLiteral("qrx"));
}

inline double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Peak resident set of this process so far, in bytes.
inline double PeakRss() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024.0;
}

// Current resident set, in bytes.
inline double CurrentRss() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        long size = 0;
        if (std::fscanf(f, "%ld %ld", &size, &pages) != 2)
            pages = 0;
        std::fclose(f);
    }
    return double(pages) * double(sysconf(_SC_PAGESIZE));
}

struct TFloorResult {
    size_t Bytes = 0;
    double Seconds = 0;
    int ExitCode = -1;
};

// Runs Args (program first) in WorkDir with stdout and stderr on one pipe; reads it in chunks of
// at most 255 bytes after poll() says data waits. Keep, when given, receives every byte.
inline TFloorResult FloorRead(const QStringList& args, const QString& workDir, std::string* keep = nullptr) {
    std::vector<std::string> storage;
    for (const QString& a : args)
        storage.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    TFloorResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const std::string dir = workDir.toStdString();
    const double start = Now();
    pid_t pid = -1;
    // Change the folder around the spawn; the benchmark is single-threaded.
    char previous[4096];
    const bool hadCwd = getcwd(previous, sizeof previous) != nullptr;
    if (!dir.empty() && chdir(dir.c_str()) != 0)
        return result;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    if (hadCwd && chdir(previous) != 0)
        std::perror("chdir");
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return result;
    }
    char buffer[255];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 500) < 0)
            break;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.Bytes += size_t(n);
        if (keep)
            keep->append(buffer, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.Seconds = Now() - start;
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace BenchSupport
