/*
 * Passes each logging call on to all owned loggers, in the order they were added. Error, Info,
 * Trace and Progress go through the verbosity check in Passes; messages, sections, connection
 * points and spinners reach every logger. Most calls are isolated per logger, so one that throws
 * does not silence the rest. Push and Pop match states to loggers by position.
 */
#include "logging/UMultiLogger.h"

namespace UMultiLogger {

namespace {

// Runs one logger's share of a call; whatever it throws is dropped so the next logger is served.
template <typename F> void Isolated(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

} // namespace

TMultiLogger::TMultiLogger(std::vector<std::unique_ptr<TLogger>> aLoggers)
    : Loggers(std::move(aLoggers)) {}

// Destroys the loggers from first to last; the vector's own destructor promises no particular
// order.
TMultiLogger::~TMultiLogger() {
    for (auto& logger : Loggers)
        logger.reset();
}

void TMultiLogger::AddLogger(std::unique_ptr<TLogger> aLogger) {
    Loggers.push_back(std::move(aLogger));
}

// IgnoresVerbosity is asked outside the isolation: its failure reaches the caller.
bool TMultiLogger::Passes(TLogger& logger, TVerbosity level) {
    if (logger.IgnoresVerbosity())
        return true;
    // Relies on the enumerators running from trace up to error: at info, trace messages are held
    // back and errors pass.
    return level >= FVerbosity;
}

void TMultiLogger::Error(const QString& Message) {
    // ProcessMsg belongs to each logger, so the text is prepared separately for each one, and
    // inside the isolation: a failure there costs only that logger's message.
    for (auto& logger : Loggers)
        if (Passes(*logger, TVerbosity::error))
            Isolated([&] { logger->Error(logger->ProcessMsg(Message)); });
}

void TMultiLogger::Info(const QString& Message) {
    for (auto& logger : Loggers)
        if (Passes(*logger, TVerbosity::info))
            Isolated([&] { logger->Info(logger->ProcessMsg(Message)); });
}

void TMultiLogger::Trace(const QString& Message) {
    for (auto& logger : Loggers)
        if (Passes(*logger, TVerbosity::trace))
            Isolated([&] { logger->Trace(logger->ProcessMsg(Message)); });
}

void TMultiLogger::Write(TVerbosity verb, const QString& s) {
    switch (verb) {
    case TVerbosity::trace:
        Trace(s);
        break;
    case TVerbosity::info:
        Info(s);
        break;
    case TVerbosity::error:
        Error(s);
        break;
    }
}

void TMultiLogger::Message(TLogMessageKind MessageKind, const QString& Message, bool Process) {
    for (auto& logger : Loggers)
        Isolated([&] { logger->Message(MessageKind, Process ? logger->ProcessMsg(Message) : Message); });
}

void TMultiLogger::Progress(const QString& Message, const TProductProgressInfo& Progress) {
    // Hands over the unprocessed message, because TLogger's default Progress calls ProcessMsg
    // itself; processing it here too would do so twice.
    for (auto& logger : Loggers)
        if (Passes(*logger, TVerbosity::info))
            Isolated([&] { logger->Progress(Message, Progress); });
}

void TMultiLogger::StartSection(TMessageType MessageType, const QString& MessageLabel) {
    for (auto& logger : Loggers)
        Isolated([&] { logger->StartSection(MessageType, MessageLabel); });
}

void TMultiLogger::FinishSection(TMessageType MessageType, bool IsError) {
    for (auto& logger : Loggers)
        Isolated([&] { logger->FinishSection(MessageType, IsError); });
}

TConnectionPoint TMultiLogger::CreateConnectionPoint() {
    // Made outside the isolation: an EOSError reaches the caller before any logger has been told.
    // All loggers receive the same point.
    const TConnectionPoint point = TConnectionPoint::Create();
    for (auto& logger : Loggers)
        Isolated([&] { logger->CreateConnectionPoint(point); });
    return point;
}

void TMultiLogger::ConnectTo(const TConnectionPoint& ConnectionPoint) {
    for (auto& logger : Loggers)
        Isolated([&] { logger->ConnectTo(ConnectionPoint); });
}

std::vector<TLoggerState> TMultiLogger::Push() {
    // Sized up front so that a logger whose Push throws leaves a null state in its own place and
    // the later states keep their positions.
    std::vector<TLoggerState> states(Loggers.size());
    for (size_t i = 0; i < Loggers.size(); ++i)
        Isolated([&] { states[i] = Loggers[i]->Push(); });
    return states;
}

void TMultiLogger::Pop(const std::vector<TLoggerState>& State) {
    // Stops at the shorter of the two lists, so loggers added since the Push are left alone. The
    // loggers that were there must still be in the same order.
    for (size_t i = 0; i < Loggers.size() && i < State.size(); ++i)
        Isolated([&] { Loggers[i]->Pop(State[i]); });
}

// Not isolated, unlike most calls here: an exception reaches the caller and the loggers after it
// are not reset. SetPercentAction behaves the same way.
void TMultiLogger::ResetPercentAction() {
    for (auto& logger : Loggers)
        logger->ResetPercentAction();
}

void TMultiLogger::SetPercentAction(const TPercentFunc& func) {
    for (auto& logger : Loggers)
        logger->SetPercentAction(func);
}

void TMultiLogger::StartSpinner() {
    for (auto& logger : Loggers)
        Isolated([&] { logger->StartSpinner(); });
}

void TMultiLogger::StopSpinner() {
    for (auto& logger : Loggers)
        Isolated([&] { logger->StopSpinner(); });
}

} // namespace UMultiLogger
