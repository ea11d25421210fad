#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Failures of the simulated tool. Each carries the message printed to the user and
// the process exit code that goes with it.
namespace QrxSim::Errors {

// Exit codes: 0 success, 1 the operation failed, 2 the command line or a knob is wrong.
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;

class ESimError : public std::exception {
public:
    ESimError(QString message, int exitCode = ExitFailure);
    const QString& Message() const noexcept { return FMessage; }
    int ExitCode() const noexcept { return FExitCode; }
    const char* what() const noexcept override { return FWhat.constData(); }

private:
    QString FMessage;
    QByteArray FWhat;
    int FExitCode;
};

// A wrong command line, option or knob value.
class EUsageError : public ESimError {
public:
    explicit EUsageError(const QString& message)
        : ESimError(message, ExitUsage) {}
};

} // namespace QrxSim::Errors
