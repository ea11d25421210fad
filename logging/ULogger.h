#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>

namespace ULogger {

// Ordered from the most talkative level to the least.
enum class TVerbosity : uint8_t { trace, info, error };
enum class TLogMessageKind : uint8_t { Text, Caption, Question, Comment, Conclusion };
enum class TMessageType : uint8_t {
    None,
    BasicInfo,
    Summary,
    Command,
    Build,
    Fetch,
    Update,
    Register,
    Unregister,
    Check,
    VCSFetch,
    VCSRegister,
    Load,
    Analyze,
    Skipped,
    Megafolder,
};

struct TConnectionPoint {
    QUuid Guid;
    // A point with a newly generated identifier; raises EOSError when none can be made.
    static TConnectionPoint Create();
};

// Package progress of one product, as the logging interface carries it.
struct TProductProgressInfo {
    QString ProductId;
    int32_t ProcessedPackages = 0;
    int32_t TotalPackages = 0;

    static TProductProgressInfo Create(const QString& aProductId);
    void SetTotalPackages(int32_t aTotalPackages) { TotalPackages = aTotalPackages; }
    // Atomic on ProcessedPackages, so several workers can count into one record.
    void DoAtomicIncrement();
    bool Finished() const;
    // "[id: nnn%]" with the percent padded to three characters; empty for an empty id.
    QString ToString() const;
};

// A saved logger state (Push/Pop); null when a logger keeps none.
using TLoggerState = std::shared_ptr<void>;
using TPercentFunc = std::function<int32_t()>;

class TLogger {
public:
    virtual ~TLogger() = default;

    virtual void Error(const QString& Message) = 0;
    virtual void Info(const QString& Message) = 0;
    virtual void Trace(const QString& Message) = 0;
    virtual void Message(TLogMessageKind MessageKind, const QString& Message) = 0;
    virtual void Progress(const QString& Message, const TProductProgressInfo& Progress);
    virtual void StartSection(TMessageType MessageType, const QString& MessageLabel) = 0;
    virtual void FinishSection(TMessageType MessageType, bool IsError) = 0;
    virtual void CreateConnectionPoint(const TConnectionPoint& ConnectionPoint);
    virtual void ConnectTo(const TConnectionPoint& ConnectionPoint);
    virtual TLoggerState Push();
    virtual void Pop(const TLoggerState& State);
    virtual QString ProcessMsg(const QString& s) = 0;
    virtual void ResetPercentAction() = 0;
    virtual void SetPercentAction(const TPercentFunc& func) = 0;
    // True: the logger receives every message whatever the multi-logger's verbosity.
    virtual bool IgnoresVerbosity() = 0;
    virtual void StartSpinner();
    virtual void StopSpinner();
};

} // namespace ULogger
