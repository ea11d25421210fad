#pragma once

#include "logging/ULogger.h"

#include <memory>
#include <vector>

namespace UMultiLogger {

using namespace ULogger;

// Passes every message to each of its loggers, filtered by verbosity; one failing logger does
// not disturb the others.
class TMultiLogger {
public:
    TVerbosity FVerbosity = TVerbosity::trace;
    // Owned; freed in list order.
    std::vector<std::unique_ptr<TLogger>> Loggers;

    explicit TMultiLogger(std::vector<std::unique_ptr<TLogger>> aLoggers = {});
    virtual ~TMultiLogger();
    TMultiLogger(const TMultiLogger&) = delete;
    TMultiLogger& operator=(const TMultiLogger&) = delete;

    TVerbosity Verbosity() const { return FVerbosity; }
    void SetVerbosity(TVerbosity value) { FVerbosity = value; }

    void AddLogger(std::unique_ptr<TLogger> aLogger);

    void Error(const QString& Message);
    void Info(const QString& Message);
    void Trace(const QString& Message);
    void Write(TVerbosity verb, const QString& s);
    void Message(TLogMessageKind MessageKind, const QString& Message, bool Process);
    void Progress(const QString& Message, const TProductProgressInfo& Progress);
    void StartSection(TMessageType MessageType, const QString& MessageLabel);
    void FinishSection(TMessageType MessageType, bool IsError);
    TConnectionPoint CreateConnectionPoint();
    void ConnectTo(const TConnectionPoint& ConnectionPoint);
    std::vector<TLoggerState> Push();
    void Pop(const std::vector<TLoggerState>& State);
    // Unlike the others, these two let a logger's exception reach the caller.
    void ResetPercentAction();
    void SetPercentAction(const TPercentFunc& func);
    void StartSpinner();
    void StopSpinner();

private:
    bool Passes(TLogger& logger, TVerbosity level);
};

} // namespace UMultiLogger
