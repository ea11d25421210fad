#include "Kavrin.Exceptions.h"

#include <cstring>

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
    char buffer[256] = {};
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(errorCode, buffer, sizeof buffer);
    return EOSError(
        errorCode,
        QStringLiteral("System Error.  Code: %1.\n%2").arg(errorCode).arg(QString::fromLocal8Bit(text)));
}

} // namespace Kavrin::Exceptions
