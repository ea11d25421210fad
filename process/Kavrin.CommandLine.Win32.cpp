#include "process/Kavrin.CommandLine.Win32.h"

#include <algorithm>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// Starting and watching the child on Windows.
//
// As the process API is meant to be used: one anonymous pipe for standard output and standard
// error, a hidden child, PeekNamedPipe and reads of at most 255 bytes converted from the OEM to
// the ANSI code page in place, a 500 ms wait on the child while the pipe is empty, reading on
// after the child's end until the pipe is found empty, the child's exit code from
// GetExitCodeProcess.
//
// Where this goes further:
// - Only the write end is inheritable, and the child inherits nothing else of ours: the handle
//   list names the write end and the standard input, so a run on another thread cannot hand its
//   pipe to our child (that pipe would then stay open as long as our child runs).
// - Standard input is NUL, not ours: a program without a console has none to give, and a child
//   reading it must see its end rather than wait.
// - The child runs in a Job object of its own that kills on close, assigned while the child is
//   still suspended, so nothing it starts escapes the Job. A cancel ends the whole Job with exit
//   code 0; so does every way out by an exception (the callback or the is-canceled function
//   raised), since nobody will read the output any more. After a normal end the Job lets go of
//   whatever is left: a descendant meant to outlive the child goes on running.
// - A descendant that holds the pipe and keeps writing cannot hold the call: after the child's end
//   at most as many bytes as the pipe holds are read; by then the child's own output is all in.
// - A child that has already ended when the cancel comes keeps its exit code; a cancelled one
//   reports 0 whatever the system says. A crash is never reported as success: its code (the
//   exception's, such as 0xC0000005) comes back as a negative number, and an exit code that
//   cannot be read raises instead of passing for 0.
// - CREATE_NO_WINDOW besides SW_HIDE: a console child of a program without a console gets no
//   console window at all, not only a hidden one.
// - A 0 byte in the output does not cut the chunk: the length goes with the bytes.

namespace Kavrin::CommandLine::Win32 {

namespace {

constexpr DWORD ReadSize = 255;
constexpr DWORD IdleWaitMs = 500;
// The least the drain after the child's end reads, whatever the pipe reports as its size.
constexpr unsigned long long MinDrainBytes = 64 * 1024;

[[noreturn]] void RaiseLastError() {
    throw TSystemError(GetLastError());
}

// Closes its handle on every way out.
class THandle {
public:
    THandle() = default;
    explicit THandle(HANDLE handle)
        : FHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    ~THandle() { Close(); }

    HANDLE Get() const noexcept { return FHandle; }
    HANDLE* Out() noexcept {
        Close();
        return &FHandle;
    }
    void Close() noexcept {
        if (FHandle)
            CloseHandle(FHandle);
        FHandle = nullptr;
    }

private:
    HANDLE FHandle = nullptr;
};

// The handles the child may inherit, as a process attribute.
class THandleList {
public:
    explicit THandleList(std::vector<HANDLE> handles)
        : FHandles(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        FStorage.resize(size);
        FList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(FStorage.data());
        if (!InitializeProcThreadAttributeList(FList, 1, 0, &size))
            RaiseLastError();
        if (!UpdateProcThreadAttribute(FList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, FHandles.data(),
                                       FHandles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            const DWORD error = GetLastError();
            DeleteProcThreadAttributeList(FList);
            throw TSystemError(error);
        }
    }
    THandleList(const THandleList&) = delete;
    THandleList& operator=(const THandleList&) = delete;
    ~THandleList() { DeleteProcThreadAttributeList(FList); }

    LPPROC_THREAD_ATTRIBUTE_LIST Get() const noexcept { return FList; }

private:
    std::vector<HANDLE> FHandles; // must live as long as the list
    std::vector<unsigned char> FStorage;
    LPPROC_THREAD_ATTRIBUTE_LIST FList = nullptr;
};

// The Job the child and its descendants run in. Closing it kills them all unless Release() was
// called first.
class TJob {
public:
    TJob()
        : FJob(CreateJobObjectW(nullptr, nullptr)) {
        if (!FJob.Get())
            RaiseLastError();
        SetKillOnClose(true);
    }

    HANDLE Get() const noexcept { return FJob.Get(); }
    bool Holds() const noexcept { return FHolds; }

    // False where the child cannot be put into a Job (a Job of ours that forbids nesting on a
    // system older than Windows 8): the child alone is then ended on a cancel.
    bool Assign(HANDLE process) noexcept {
        FHolds = AssignProcessToJobObject(FJob.Get(), process) != FALSE;
        return FHolds;
    }

    // Ends every process in the Job with exit code 0.
    void Terminate() noexcept { TerminateJobObject(FJob.Get(), 0); }

    // Leaves the remaining descendants running when the Job is closed.
    void Release() noexcept { SetKillOnClose(false); }

private:
    void SetKillOnClose(bool on) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = on ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
        if (!SetInformationJobObject(FJob.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) && on)
            RaiseLastError();
    }

    THandle FJob;
    bool FHolds = false;
};

// Owns the started child: unless the run saw it end, it is terminated when the run is left.
class TChild {
public:
    TChild() = default;
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    ~TChild() {
        if (FInfo.hProcess && !FEnded)
            TerminateProcess(FInfo.hProcess, 1);
        if (FInfo.hThread)
            CloseHandle(FInfo.hThread);
        if (FInfo.hProcess)
            CloseHandle(FInfo.hProcess);
    }

    PROCESS_INFORMATION* Info() noexcept { return &FInfo; }
    HANDLE Process() const noexcept { return FInfo.hProcess; }
    HANDLE Thread() const noexcept { return FInfo.hThread; }
    void MarkEnded() noexcept { FEnded = true; }

private:
    PROCESS_INFORMATION FInfo{};
    bool FEnded = false;
};

unsigned long long DrainLimit(HANDLE readEnd) {
    DWORD inSize = 0;
    if (!GetNamedPipeInfo(readEnd, nullptr, nullptr, &inSize, nullptr))
        inSize = 0;
    return std::max<unsigned long long>(inSize, MinDrainBytes);
}

} // namespace

TSystemError::TSystemError(uint32_t code)
    : std::runtime_error("Win32 error " + std::to_string(code))
    , FCode(code) {}

int32_t Run(const TRunRequest& request) {
    // Process creation may write into the command line.
    std::vector<wchar_t> commandLine(request.CommandLine.begin(), request.CommandLine.end());
    commandLine.push_back(L'\0');

    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;

    THandle readEnd;
    THandle writeEnd;
    if (!CreatePipe(readEnd.Out(), writeEnd.Out(), &inheritable, 0))
        RaiseLastError();
    if (!SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0))
        RaiseLastError();
    THandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              OPEN_EXISTING, 0, nullptr));
    if (!input.Get())
        RaiseLastError();

    THandleList inherited({input.Get(), writeEnd.Get()});
    TJob job;

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input.Get();
    startup.StartupInfo.hStdOutput = writeEnd.Get();
    startup.StartupInfo.hStdError = writeEnd.Get();
    startup.lpAttributeList = inherited.Get();

    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS | CREATE_NO_WINDOW | CREATE_SUSPENDED |
                        EXTENDED_STARTUPINFO_PRESENT;
    void* environment = request.EnvironmentBlock
                            ? const_cast<wchar_t*>(request.EnvironmentBlock->c_str())
                            : nullptr;
    const wchar_t* directory = request.WorkingDirectory.empty() ? nullptr : request.WorkingDirectory.c_str();

    TChild child;
    const BOOL created = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, environment,
                                        directory, &startup.StartupInfo, child.Info());
    const DWORD createError = GetLastError();
    // Ours goes at once, so the pipe breaks when the child and what inherited from it are gone.
    writeEnd.Close();
    input.Close();
    if (!created)
        throw TSystemError(createError);

    // Still suspended: nothing the child starts can be outside the Job.
    job.Assign(child.Process());
    if (ResumeThread(child.Thread()) == DWORD(-1))
        RaiseLastError();

    const unsigned long long drainLimit = DrainLimit(readEnd.Get());
    unsigned long long readSinceEnd = 0;
    char buffer[ReadSize + 1];
    DWORD previousWait = WAIT_TIMEOUT;
    DWORD currentWait = WAIT_TIMEOUT;
    bool cancelled = false;

    for (;;) {
        // Asked on every pass while the loop runs; the child is ended once. One that has already
        // ended by itself keeps its exit code.
        if (request.IsCanceled && request.IsCanceled() && !cancelled &&
            WaitForSingleObject(child.Process(), 0) == WAIT_TIMEOUT) {
            if (job.Holds())
                job.Terminate();
            else
                TerminateProcess(child.Process(), 0);
            cancelled = true;
        }

        DWORD waiting = 0;
        if (PeekNamedPipe(readEnd.Get(), nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
            DWORD count = 0;
            if (ReadFile(readEnd.Get(), buffer, ReadSize, &count, nullptr) && count > 0) {
                if (request.Output) {
                    // In place, the length given: a 0 byte ends nothing.
                    OemToCharBuffA(buffer, buffer, count);
                    request.Output(std::string_view(buffer, count));
                }
                if (currentWait != WAIT_TIMEOUT) {
                    readSinceEnd += count;
                    if (readSinceEnd >= drainLimit)
                        break;
                }
                continue; // while the child writes, no waiting
            }
        }

        previousWait = currentWait;
        currentWait = WaitForSingleObject(child.Process(), IdleWaitMs);
        if (currentWait == WAIT_FAILED)
            RaiseLastError();
        if (previousWait != WAIT_TIMEOUT)
            break; // the child had ended and the pipe has now been found empty
    }

    // The loop only ends after a wait that found the child ended.
    child.MarkEnded();
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(child.Process(), &exitCode))
        RaiseLastError();
    // After a cancel the code is ours, not the system's: the Job's end leaves 0 under Wine and may
    // leave another code on Windows, and a child may have ended by itself just before.
    if (cancelled)
        return 0;
    job.Release();
    return static_cast<int32_t>(exitCode);
}

} // namespace Kavrin::CommandLine::Win32
