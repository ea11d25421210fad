/*
 * Builds the exception, storing the UTF-8 bytes that what() points into.
 */
#include "QrxSim.Errors.h"

namespace QrxSim::Errors {

ESimError::ESimError(QString message, int exitCode)
    : FMessage(std::move(message))
    , FWhat(FMessage.toUtf8())
    , FExitCode(exitCode) {}

} // namespace QrxSim::Errors
