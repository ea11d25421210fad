#include "process/Kavrin.CommandLine.h"

#include "core/Kavrin.Exceptions.h"

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Starting and watching the child on POSIX systems.
//
// The child is started directly, never through a shell, from the arguments that SplitCommandLine
// finds in the command line. It runs in a process group of its own, with standard input on
// /dev/null, standard output and standard error on one pipe, an empty signal mask, default signal
// dispositions, and no other descriptor of ours. A program path with a folder in it names the file
// as the caller sees it: a relative one is resolved against our current folder, not the child's
// working folder (the child's argv[0] keeps the text as written).
//
// It is started as posix_spawn starts one (a clone that shares our memory and suspends the calling
// thread until the exec), with one step posix_spawn cannot do: before the exec the child asks for
// SIGKILL when its parent goes (PR_SET_PDEATHSIG), so a front end killed outright or crashing
// takes the running tool with it. The kernel sends that signal when the thread that started the
// child ends; the thread that starts a child always waits for it and reaps it before it returns,
// so a thread that ends normally never has a child left to kill. Only the child itself gets the
// signal: processes the tool started in its group live on unless the tool takes them along.
//
// The reading loop blocks in poll() on the pipe and on a pidfd of the child, so it wakes at once
// when output arrives or the child ends, and otherwise every 100 ms to ask the is-canceled function
// (a user waiting for a cancel notices no delay).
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
// The pipe is read in large blocks (a system call per 255 bytes costs more than the rest of the
// work), but the callback still gets chunks of at most 255 bytes of output, so at most 255
// characters: each block is decoded piece by piece, every piece ending after a whole character
// where the bytes allow it, so no chunk ends inside a surrogate pair. A character that a read cuts
// apart waits for the next read. The text is thus the same however the reads fall.
//
// The loop only reads from the pipe, so SIGPIPE cannot come from it; the child gets default
// dispositions whatever the front end ignores.

namespace Kavrin::CommandLine {

using Kavrin::Exceptions::EOSError;

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int ReadBufferSize = 64 * 1024;
// The most output one callback chunk stands for, in bytes; never more characters than that.
constexpr qsizetype ChunkBytes = 255;
constexpr int IdleWaitMs = 100;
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

// How many bytes at the end of Bytes begin a character that is not complete yet (0 to 3).
qsizetype IncompleteTail(const char* bytes, qsizetype size) {
    for (qsizetype k = 1; k <= 3 && k <= size; ++k) {
        const uchar c = uchar(bytes[size - k]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: its first byte lies further back
        const qsizetype length = c >= 0xF5 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
        return length > k ? k : 0;
    }
    return 0;
}

// Bytes without the characters not complete at their end ("\xe2\x82\xf0" loses all three): the
// decoder then holds nothing back. Invalid text may give up at most MaxHeldBack bytes; beyond
// that the bytes stay whole and the decoder keeps what it must.
constexpr qsizetype MaxHeldBack = 8;
qsizetype CompleteLength(const char* bytes, qsizetype size) {
    qsizetype length = size;
    while (const qsizetype tail = IncompleteTail(bytes, length)) {
        if (size - (length - tail) > MaxHeldBack || length - tail == 0)
            return size;
        length -= tail;
    }
    return length;
}

// Hands Bytes on to Callback in chunks of at most ChunkBytes bytes, each ending after a whole
// character where the bytes allow it: the decoder then never keeps a character cut apart between
// two chunks (it would turn the next character into U+FFFD along with an invalid one).
void DeliverBlock(const char* bytes, qsizetype size, TOutputDecoder& decoder, const TStringProc& callback) {
    qsizetype at = 0;
    while (at < size) {
        // Bytes still waiting in the decoder count towards the chunk.
        qsizetype piece = std::min(size - at, ChunkBytes - (decoder.HasPendingBytes() ? 3 : 0));
        if (at + piece < size)
            piece = CompleteLength(bytes + at, piece);
        const QString text = decoder.decode(QByteArrayView(bytes + at, piece));
        at += piece;
        if (!text.isEmpty())
            callback(text);
    }
}

// What the started child does before the exec, prepared by the parent: the child shares our memory
// and must neither allocate nor take a lock, so it only makes system calls on these values.
struct TChildSetup {
    // Paths to try in order (one for a name with a slash, the PATH candidates for a bare name).
    const char* const* Paths;
    char* const* Argv;
    char* const* Envp;
    // Null: stay in our working folder.
    const char* Directory;
    int OutputFd;
    pid_t Parent;
    // Written by the child when it cannot execute the program: the errno of the failure.
    volatile int Error;
};

constexpr size_t ChildStackSize = 64 * 1024;

// The child's code runs on a stack of its own, with every signal blocked, until the exec.
// Sanitizers stay out of it: their bookkeeping belongs to the suspended parent thread.
#define QRX_CHILD_CODE __attribute__((always_inline, no_sanitize("address", "thread", "undefined"))) inline

QRX_CHILD_CODE long Sys(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
    return ::syscall(number, a, b, c, d);
}

QRX_CHILD_CODE void ChildFail(TChildSetup* setup, int error) {
    setup->Error = error != 0 ? error : EIO;
    Sys(SYS_exit_group, 127);
}

__attribute__((no_sanitize("address", "thread", "undefined"))) int ChildMain(void* arg) {
    auto* setup = static_cast<TChildSetup*>(arg);
#define fail(error) ChildFail(setup, error)
    // Default dispositions: what we ignore is not the tool's business. Signals stay blocked until
    // the exec, so no handler of ours can run here.
    struct {
        void* Handler;
        unsigned long Flags;
        void* Restorer;
        uint64_t Mask;
    } dfl{};
    for (long sig = 1; sig < 65; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            Sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, 8);
    }
    if (Sys(SYS_setpgid, 0, 0) != 0)
        fail(errno);
    // Dies with us; a parent that went before this call leaves the child with another parent.
    if (Sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL) != 0)
        fail(errno);
    if (Sys(SYS_getppid) != setup->Parent)
        fail(ESRCH);
    for (int target = STDOUT_FILENO; target <= STDERR_FILENO; ++target) {
        const long rc = setup->OutputFd == target ? Sys(SYS_fcntl, target, F_SETFD, 0)
                                                  : Sys(SYS_dup3, setup->OutputFd, target, 0);
        if (rc < 0)
            fail(errno);
    }
    const long input = Sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDONLY);
    if (input < 0)
        fail(errno);
    if (input != STDIN_FILENO) {
        if (Sys(SYS_dup3, input, STDIN_FILENO, 0) < 0)
            fail(errno);
        Sys(SYS_close, input);
    }
    if (setup->Directory && Sys(SYS_chdir, reinterpret_cast<long>(setup->Directory)) != 0)
        fail(errno);
    // Whatever else is open in this process (descriptors other libraries opened without
    // close-on-exec included) stays here.
#ifdef SYS_close_range
    if (Sys(SYS_close_range, STDERR_FILENO + 1, ~0L & 0xFFFFFFFFL, 0) != 0)
#endif
    {
        struct rlimit limit {};
        long last = 1024;
        if (Sys(SYS_getrlimit, RLIMIT_NOFILE, reinterpret_cast<long>(&limit)) == 0 &&
            limit.rlim_cur != RLIM_INFINITY)
            last = limit.rlim_cur < (1UL << 20) ? long(limit.rlim_cur) : (1L << 20);
        for (long fd = STDERR_FILENO + 1; fd < last; ++fd)
            Sys(SYS_close, fd);
    }
    const uint64_t emptyMask = 0;
    Sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&emptyMask), 0, 8);
    // As execvp: a program found but not executable is reported as such even when a later
    // candidate is missing.
    int error = ENOENT;
    bool denied = false;
    for (const char* const* path = setup->Paths; *path; ++path) {
        Sys(SYS_execve, reinterpret_cast<long>(*path), reinterpret_cast<long>(setup->Argv),
            reinterpret_cast<long>(setup->Envp));
        error = errno;
        if (error == EACCES)
            denied = true;
        else if (error != ENOENT && error != ENOTDIR)
            break;
    }
    fail(denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error);
#undef fail
    return 127;
}

#if defined(__SANITIZE_THREAD__)
#define QRX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QRX_THREAD_SANITIZER 1
#endif
#endif

using TCloneProc = int (*)(int (*)(void*), void*, int, void*, ...);

// glibc's clone. ThreadSanitizer's stands in for it and takes every clone for a fork: in the
// child it resets its records of all threads, and this child shares our memory, so the records of
// the running program are lost and later hand-offs between threads are reported as races. The
// child runs no instrumented code and calls the kernel directly, so the checker need not see it.
TCloneProc Clone() {
#if defined(QRX_THREAD_SANITIZER)
    static const TCloneProc real = [] {
        void* const libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        void* const proc = libc ? ::dlsym(libc, "clone") : nullptr;
        return proc ? reinterpret_cast<TCloneProc>(proc) : TCloneProc(&::clone);
    }();
    return real;
#else
    return &::clone;
#endif
}

// Starts the child; raises EOSError when it cannot be started or its program not executed.
pid_t StartChild(TChildSetup& setup) {
    void* stack = ::mmap(nullptr, ChildStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                         -1, 0);
    if (stack == MAP_FAILED)
        throw EOSError::FromCode(errno);
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    setup.Parent = ::getpid();
    setup.Error = 0;
    // CLONE_VFORK: this thread goes on once the child has executed its program or given up.
    const pid_t pid = Clone()(ChildMain, static_cast<char*>(stack) + ChildStackSize,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, ChildStackSize);
    if (pid < 0)
        throw EOSError::FromCode(cloneError);
    if (const int error = setup.Error; error != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw EOSError::FromCode(error);
    }
    return pid;
}

// The files to try for the program: itself for a name with a slash, else the name in every
// folder of our own PATH (the current folder for an empty entry; /bin:/usr/bin without PATH).
std::vector<QByteArray> ProgramCandidates(const QByteArray& program) {
    if (program.contains('/'))
        return {program};
    const char* pathVariable = ::getenv("PATH");
    const QByteArray path = pathVariable ? QByteArray(pathVariable) : QByteArrayLiteral("/bin:/usr/bin");
    std::vector<QByteArray> result;
    for (const QByteArray& folder : path.split(':'))
        result.push_back(folder.isEmpty() ? program : folder + '/' + program);
    return result;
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

    // A run cancelled before it started ends as a cancelled run, without a child.
    if (isCanceledFunc && isCanceledFunc())
        return 0;

    // A bare program name is looked up on our own PATH, a name with a slash is taken as it is.
    const QByteArray& program = argvBytes.front();
    std::vector<QByteArray> candidates = program.contains('/')
                                             ? std::vector<QByteArray>{ProgramPath(program, directory)}
                                             : ProgramCandidates(program);
    std::vector<const char*> paths;
    paths.reserve(candidates.size() + 1);
    for (const QByteArray& candidate : candidates)
        paths.push_back(candidate.constData());
    paths.push_back(nullptr);

    TChildSetup setup{};
    setup.Paths = paths.data();
    setup.Argv = argv.data();
    setup.Envp = env.isEmpty() ? environ : envp.data();
    setup.Directory = directory.isEmpty() ? nullptr : directory.constData();
    setup.OutputFd = writeEnd.Get();
    pid_t pid = 0;
    try {
        pid = StartChild(setup);
    } catch (...) {
        writeEnd.Close();
        throw;
    }
    // Our copy of the write end goes at once, so the pipe ends when the child's copies are gone.
    writeEnd.Close();

    TChild child(pid);
    TFd pidFd(OpenPidFd(pid));

    TOutputDecoder decoder;
    // The start of a character the last read cut off goes before the next read's bytes.
    const std::unique_ptr<char[]> buffer(new char[MaxHeldBack + ReadBufferSize]);
    qsizetype carry = 0;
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
            const ssize_t n = ::read(readEnd.Get(), buffer.get() + carry, ReadBufferSize);
            if (n > 0) {
                if (outputCallback) {
                    const qsizetype size = carry + n;
                    const qsizetype complete = CompleteLength(buffer.get(), size);
                    DeliverBlock(buffer.get(), complete, decoder, outputCallback);
                    carry = size - complete;
                    std::memmove(buffer.get(), buffer.get() + complete, size_t(carry));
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

    if (outputCallback && carry > 0)
        DeliverBlock(buffer.get(), carry, decoder, outputCallback);
    if (outputCallback && decoder.HasPendingBytes())
        outputCallback(QString(QChar::ReplacementCharacter)); // the output ended inside a character

    if (cancelSent)
        return 0;
    return ExitCodeFromStatus(child.Status());
}

} // namespace Kavrin::CommandLine
