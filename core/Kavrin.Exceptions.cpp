#include "core/Kavrin.Exceptions.h"

#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace Kavrin::Exceptions {

Exception::Exception(QString message)
    : FMessage(std::move(message))
    , FWhat(FMessage.toUtf8()) {}

EOSError::EOSError(int errorCode, QString message)
    : Exception(std::move(message))
    , FErrorCode(errorCode) {}

EOSError EOSError::FromCode(int errorCode) {
    if (errorCode == 0)
        return EOSError(0, QStringLiteral("A call to an OS function failed"));
#ifdef _WIN32
    // Codes from GetLastError(), in the system's own words.
    wchar_t buffer[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        DWORD(errorCode), 0, buffer, DWORD(std::size(buffer)), nullptr);
    const QString text = QString::fromWCharArray(buffer, int(length)).trimmed();
#else
    char buffer[256] = {};
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    const QString text = QString::fromLocal8Bit(strerror_r(errorCode, buffer, sizeof buffer));
#endif
    return EOSError(errorCode, QStringLiteral("System Error.  Code: %1.\n%2").arg(errorCode).arg(text));
}

} // namespace Kavrin::Exceptions
