#include "Kavrin.CommandLine.h"

#include "Kavrin.Exceptions.h"

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Starting and watching the child on POSIX systems.
//
// The child is started directly with posix_spawn, never through a shell, from the arguments that
// SplitCommandLine finds in the command line. It runs in a process group of its own, with standard
// input on /dev/null, standard output and standard error on one pipe, an empty signal mask, default
// signal dispositions, and no other descriptor of ours. A program path with a folder in it names
// the file as the caller sees it: a relative one is resolved against our current folder, not the
// child's working folder (the child's argv[0] keeps the text as written).
//
// The reading loop blocks in poll() on the pipe and on a pidfd of the child, so it wakes at once
// when output arrives or the child ends, and otherwise every 500 ms to ask the is-canceled function.
// Where pidfds are not available (or QRX_NO_PIDFD is set) the child is checked with waitid() on a
// step that grows from 1 to 50 ms instead.
//
// After the child has ended, output still in the pipe is read and delivered. Reading stops at the
// end of the pipe, after the pipe has been idle for 150 ms, or once as many bytes as the pipe can
// hold have been read since the child's end: everything the child wrote before it ended has then
// been delivered, so the rest can only come from descendants that outlived it and hold the pipe
// open. They must not keep the call waiting; they are left running (they may be meant to outlive
// the child), except after a cancel, which ends the whole group.
//
// Cancel sends SIGTERM to the child's group and SIGKILL 250 ms later if the child is still there,
// so a child that ignores SIGTERM still ends. A run ended by a cancel returns 0, whatever way the
// child then ended (it may catch SIGTERM and exit with a code of its own); a child found already
// ended when the cancel comes keeps its exit code.
//
// A child killed by a signal returns 128 + the signal number, as shells report it, so that a crash
// is never taken for success.
//
// The child is ended and reaped on every way out, also when the callback or the is-canceled
// function raises: then the whole group is killed, since nobody will read the output any more.
//
// Output is UTF-8. A stateful decoder keeps a character that two reads cut apart until its last
// byte arrives; invalid bytes become U+FFFD; a 0 byte is kept as U+0000 so the text after it in the
// chunk is not lost.
//
// The loop only reads from the pipe, so SIGPIPE cannot come from it; the child gets default
// dispositions whatever the front end ignores.

namespace Kavrin::CommandLine {

using Kavrin::Exceptions::EOSError;

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int ReadBufferSize = 255;
constexpr int IdleWaitMs = 500;
constexpr int FallbackStepMs = 50;
constexpr int DrainIdleMs = 150;
constexpr milliseconds KillGrace(250);

// Closes its descriptor on every way out.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd)
        : FFd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Close(); }

    int Get() const noexcept { return FFd; }
    bool IsOpen() const noexcept { return FFd >= 0; }
    void Reset(int fd) noexcept {
        Close();
        FFd = fd;
    }
    void Close() noexcept {
        if (FFd >= 0)
            ::close(FFd); // not retried on EINTR: on Linux the descriptor is gone either way
        FFd = -1;
    }

private:
    int FFd = -1;
};

// A stateful UTF-8 decoder that can tell whether a cut character is still waiting for its rest.
class TOutputDecoder : public QStringDecoder {
public:
    TOutputDecoder()
        : QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom) {}
    bool HasPendingBytes() const noexcept { return state.remainingChars > 0; }
};

struct TSpawnFileActions {
    posix_spawn_file_actions_t Value;
    TSpawnFileActions() { posix_spawn_file_actions_init(&Value); }
    ~TSpawnFileActions() { posix_spawn_file_actions_destroy(&Value); }
    TSpawnFileActions(const TSpawnFileActions&) = delete;
    TSpawnFileActions& operator=(const TSpawnFileActions&) = delete;
};

struct TSpawnAttr {
    posix_spawnattr_t Value;
    TSpawnAttr() { posix_spawnattr_init(&Value); }
    ~TSpawnAttr() { posix_spawnattr_destroy(&Value); }
    TSpawnAttr(const TSpawnAttr&) = delete;
    TSpawnAttr& operator=(const TSpawnAttr&) = delete;
};

void Check(int rc) {
    if (rc != 0)
        throw EOSError::FromCode(rc);
}

// Owns the started child: unless the run saw it end and reaped it, the child's group is killed
// and the child reaped when the run is left, so no child outlives the call and none is left a
// zombie.
class TChild {
public:
    explicit TChild(pid_t pid)
        : FPid(pid) {}
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    ~TChild() {
        if (FReaped)
            return;
        KillGroup(SIGKILL);
        int status = 0;
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    pid_t Pid() const noexcept { return FPid; }
    bool Reaped() const noexcept { return FReaped; }
    int Status() const noexcept { return FStatus; }

    // The leader is a zombie or alive until it is reaped, so its pid still names our group.
    void KillGroup(int signal) const noexcept { ::kill(-FPid, signal); }

    // True once the child has ended; it is then still unreaped, so KillGroup stays safe.
    bool HasEnded() const {
        siginfo_t info{};
        for (;;) {
            if (::waitid(P_PID, id_t(FPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
                return info.si_pid == FPid;
            if (errno != EINTR)
                throw EOSError::FromCode(errno);
        }
    }

    void Reap() {
        int status = 0;
        for (;;) {
            const pid_t rc = ::waitpid(FPid, &status, 0);
            if (rc == FPid)
                break;
            if (rc < 0 && errno != EINTR)
                throw EOSError::FromCode(errno);
        }
        FStatus = status;
        FReaped = true;
    }

private:
    pid_t FPid;
    bool FReaped = false;
    int FStatus = 0;
};

int OpenPidFd(pid_t pid) {
    // QRX_NO_PIDFD set: wait on the timed step, for kernels or sandboxes where pidfds misbehave
    // (and so the tests can run that path too).
    static const bool disabled = qEnvironmentVariableIsSet("QRX_NO_PIDFD");
    if (disabled)
        return -1;
#ifdef SYS_pidfd_open
    // pidfds are always close-on-exec.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd >= 0 ? int(fd) : -1;
#else
    (void)pid;
    return -1;
#endif
}

int32_t ExitCodeFromStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 128;
}

std::vector<char*> PointersTo(std::vector<QByteArray>& values) {
    std::vector<char*> result;
    result.reserve(values.size() + 1);
    for (QByteArray& value : values)
        result.push_back(value.data());
    result.push_back(nullptr);
    return result;
}

int RemainingMs(TClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - TClock::now()).count();
    return left <= 0 ? 0 : int(left) + 1;
}

// A relative program path as the caller sees it: the child would resolve it only after changing
// to its own working folder.
QByteArray ProgramPath(const QByteArray& path, const QByteArray& childDirectory) {
    if (path.startsWith('/') || childDirectory.isEmpty())
        return path;
    const std::unique_ptr<char, decltype(&std::free)> current(::getcwd(nullptr, 0), &std::free);
    if (!current)
        throw EOSError::FromCode(errno);
    QByteArray result(current.get());
    if (!result.endsWith('/'))
        result += '/';
    return result + path;
}

} // namespace

int32_t TCommandLine::ExecuteEx(const QString& commandLine, const QString& workingDirectory,
                                const TStringProc& outputCallback, const QStringList& env,
                                const TIsCanceledFunc& isCanceledFunc) {
    const QStringList arguments = SplitCommandLine(commandLine);
    if (arguments.isEmpty() || arguments.first().isEmpty())
        throw EOSError::FromCode(ENOENT);

    std::vector<QByteArray> argvBytes;
    argvBytes.reserve(size_t(arguments.size()));
    for (const QString& argument : arguments)
        argvBytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv = PointersTo(argvBytes);

    std::vector<QByteArray> envBytes;
    std::vector<char*> envp;
    if (!env.isEmpty()) {
        const QStringList block = GetEnvironment(env);
        envBytes.reserve(size_t(block.size()));
        for (const QString& entry : block)
            envBytes.push_back(entry.toLocal8Bit());
        envp = PointersTo(envBytes);
    }

    // A missing working folder is the caller's error, raised here rather than as an exit code.
    QByteArray directory;
    if (!workingDirectory.isEmpty()) {
        directory = QFile::encodeName(workingDirectory);
        struct stat info {};
        if (::stat(directory.constData(), &info) != 0)
            throw EOSError::FromCode(errno);
        if (!S_ISDIR(info.st_mode))
            throw EOSError::FromCode(ENOTDIR);
    }

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw EOSError::FromCode(errno);
    TFd readEnd(pipeEnds[0]);
    TFd writeEnd(pipeEnds[1]);
    // Only our end is non-blocking; the child writes as it would to any pipe.
    const int flags = ::fcntl(readEnd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(readEnd.Get(), F_SETFL, flags | O_NONBLOCK) != 0)
        throw EOSError::FromCode(errno);

    TSpawnFileActions actions;
    Check(posix_spawn_file_actions_adddup2(&actions.Value, writeEnd.Get(), STDOUT_FILENO));
    Check(posix_spawn_file_actions_adddup2(&actions.Value, writeEnd.Get(), STDERR_FILENO));
    Check(posix_spawn_file_actions_addopen(&actions.Value, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    if (!directory.isEmpty())
        Check(posix_spawn_file_actions_addchdir_np(&actions.Value, directory.constData()));
    // Whatever else is open in this process (descriptors other libraries opened without
    // close-on-exec included) stays here.
    Check(posix_spawn_file_actions_addclosefrom_np(&actions.Value, STDERR_FILENO + 1));

    TSpawnAttr attr;
    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    Check(posix_spawnattr_setpgroup(&attr.Value, 0));
    Check(posix_spawnattr_setsigmask(&attr.Value, &emptyMask));
    Check(posix_spawnattr_setsigdefault(&attr.Value, &defaults));
    Check(posix_spawnattr_setflags(&attr.Value,
                                   POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    // A bare program name is looked up on our own PATH, a name with a slash is taken as it is.
    // glibc reports a failed exec (missing program, no permission) as the result of the call.
    pid_t pid = 0;
    char* const* childEnv = env.isEmpty() ? environ : envp.data();
    const bool search = !argvBytes.front().contains('/');
    const QByteArray program = search ? argvBytes.front() : ProgramPath(argvBytes.front(), directory);
    const int spawnRc =
        search ? posix_spawnp(&pid, program.constData(), &actions.Value, &attr.Value, argv.data(), childEnv)
               : posix_spawn(&pid, program.constData(), &actions.Value, &attr.Value, argv.data(), childEnv);
    // Our copy of the write end goes at once, so the pipe ends when the child's copies are gone.
    writeEnd.Close();
    if (spawnRc != 0)
        throw EOSError::FromCode(spawnRc);

    TChild child(pid);
    TFd pidFd(OpenPidFd(pid));

    TOutputDecoder decoder;
    char buffer[ReadBufferSize];
    bool pipeOpen = true;
    bool childEnded = false;
    bool cancelSent = false;
    bool killSent = false;
    TClock::time_point killAt;
    // Bytes the pipe can hold when the child ends (the child may have resized it): once that many
    // arrived after the child's end, the child's own output has all been read.
    qint64 drainLimit = 0;
    qint64 readSinceEnd = 0;
    // Last time output arrived after the child's end (or the end itself): the drain stops after
    // DrainIdleMs without output, measured by the clock so that signals cutting the waits short
    // cannot stretch it.
    TClock::time_point lastDrainActivity;
    int fallbackStep = 1;

    for (;;) {
        // A child that has already ended by itself keeps its own exit code.
        if (!childEnded && isCanceledFunc && isCanceledFunc() && !cancelSent && !child.HasEnded()) {
            child.KillGroup(SIGTERM);
            cancelSent = true;
            killAt = TClock::now() + KillGrace;
        }
        if (cancelSent && !killSent && !childEnded && TClock::now() >= killAt) {
            child.KillGroup(SIGKILL);
            killSent = true;
        }
        if (childEnded && !pipeOpen)
            break;

        pollfd fds[2];
        nfds_t count = 0;
        int pipeIndex = -1;
        int pidIndex = -1;
        if (pipeOpen) {
            pipeIndex = int(count);
            fds[count++] = pollfd{readEnd.Get(), POLLIN, 0};
        }
        if (!childEnded && pidFd.IsOpen()) {
            pidIndex = int(count);
            fds[count++] = pollfd{pidFd.Get(), POLLIN, 0};
        }
        int timeout = DrainIdleMs;
        if (!childEnded) {
            timeout = pidFd.IsOpen() ? IdleWaitMs : fallbackStep;
            if (cancelSent && !killSent)
                timeout = std::min(timeout, RemainingMs(killAt));
        }

        const int ready = ::poll(fds, count, timeout);
        // Without a pidfd the step grows from 1 ms, so a child that ends at once costs little time
        // and a quiet one little CPU.
        fallbackStep = ready > 0 ? 1 : std::min(fallbackStep * 2, FallbackStepMs);
        if (ready < 0) {
            if (errno != EINTR)
                throw EOSError::FromCode(errno);
            // A signal cut the wait short: nothing was ready, but the checks below still run.
            // Without a pidfd, the child's end is only seen by asking; a caller whose signals come
            // faster than the wait step would otherwise never see it.
            for (nfds_t i = 0; i < count; ++i)
                fds[i].revents = 0;
            if (childEnded && TClock::now() - lastDrainActivity >= milliseconds(DrainIdleMs))
                break;
        }

        if (pipeIndex >= 0 && fds[pipeIndex].revents != 0) {
            const ssize_t n = ::read(readEnd.Get(), buffer, sizeof buffer);
            if (n > 0) {
                if (outputCallback) {
                    const QString text = decoder.decode(QByteArrayView(buffer, n));
                    if (!text.isEmpty())
                        outputCallback(text);
                }
                if (childEnded) {
                    readSinceEnd += n;
                    lastDrainActivity = TClock::now();
                    if (readSinceEnd >= drainLimit)
                        break;
                }
            } else if (n == 0) {
                pipeOpen = false; // every writer has closed it; from here on only the child counts
            } else if (errno != EINTR && errno != EAGAIN) {
                pipeOpen = false; // a broken pipe would otherwise wake every poll at once
            }
        }

        if (!childEnded && (pidIndex < 0 || fds[pidIndex].revents != 0) && child.HasEnded()) {
            // After a cancel, what the child started goes with it.
            if (cancelSent)
                child.KillGroup(SIGKILL);
            child.Reap();
            childEnded = true;
            lastDrainActivity = TClock::now();
            const int pipeSize = ::fcntl(readEnd.Get(), F_GETPIPE_SZ);
            drainLimit = pipeSize > 0 ? pipeSize : 1024 * 1024;
            continue;
        }

        if (childEnded && ready == 0)
            break; // idle for DrainIdleMs since the child ended
    }

    if (outputCallback && decoder.HasPendingBytes())
        outputCallback(QString(QChar::ReplacementCharacter)); // the output ended inside a character

    if (cancelSent)
        return 0;
    return ExitCodeFromStatus(child.Status());
}

} // namespace Kavrin::CommandLine
