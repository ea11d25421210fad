#pragma once

// Starting and watching a child on Windows, on the Win32 API alone: no Qt in this unit.
// Kavrin.CommandLine.Windows.cpp turns TCommandLine's arguments into a TRunRequest and the ANSI
// chunks back into text.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Kavrin::CommandLine::Win32 {

// One chunk of the child's output, at most 255 bytes, already converted from the OEM to the ANSI
// code page. It may hold 0 bytes and may end inside a character of a multi-byte code page.
using TAnsiChunkProc = std::function<void(std::string_view)>;
using TCancelQuery = std::function<bool()>;

struct TRunRequest {
    std::wstring CommandLine;      // as process creation takes it; no quoting is added
    std::wstring WorkingDirectory; // empty: ours
    // UTF-16 entries, each followed by a 0 character, the block ended by one more; absent: ours.
    std::optional<std::wstring> EnvironmentBlock;
    TAnsiChunkProc Output;     // may be empty: the output is read and dropped
    TCancelQuery IsCanceled;   // may be empty
};

// A Win32 call failed; Code is its GetLastError() value (0 when it set none).
class TSystemError : public std::runtime_error {
public:
    explicit TSystemError(uint32_t code);
    uint32_t Code() const noexcept { return FCode; }

private:
    uint32_t FCode;
};

// Runs the request and returns the child's exit code (0 after a cancel). Raises TSystemError when
// the child cannot be started; whatever Output or IsCanceled raise leaves the call unchanged,
// after the child and everything it started have been ended.
int32_t Run(const TRunRequest& request);

} // namespace Kavrin::CommandLine::Win32
