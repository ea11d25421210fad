/*
 * Implements the values loggers exchange, connection points and package progress, and the default
 * behaviour of the optional TLogger calls. By default Progress passes the processed message on to
 * Info without the counts, Push returns a null state, and the others do nothing.
 */
#include "logging/ULogger.h"

#include "core/Kavrin.Exceptions.h"

#include <atomic>

namespace ULogger {

TConnectionPoint TConnectionPoint::Create() {
    TConnectionPoint point;
    point.Guid = QUuid::createUuid();
    if (point.Guid.isNull())
        throw Kavrin::Exceptions::EOSError::FromCode(0);
    return point;
}

TProductProgressInfo TProductProgressInfo::Create(const QString& aProductId) {
    TProductProgressInfo info;
    info.ProductId = aProductId;
    return info;
}

void TProductProgressInfo::DoAtomicIncrement() {
    std::atomic_ref<int32_t>(ProcessedPackages).fetch_add(1);
}

bool TProductProgressInfo::Finished() const {
    // The cast is there because atomic_ref needs a non-const object; the value is only read.
    // Equality decides, so 0 of 0 counts as finished.
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(ProcessedPackages)).load() == TotalPackages;
}

QString TProductProgressInfo::ToString() const {
    if (ProductId.isEmpty())
        return QString();
    int percent = 100;
    // A total of 0 shows 100. Division rounds down, so 199 of 200 gives 99; the 64-bit product
    // cannot overflow.
    if (TotalPackages > 0 && ProcessedPackages < TotalPackages)
        percent = static_cast<int>(int64_t(ProcessedPackages) * 100 / TotalPackages);
    return u'[' + ProductId + u": " + QStringLiteral("%1").arg(percent, 3) + u"%]";
}

void TLogger::Progress(const QString& Message, const TProductProgressInfo&) {
    Info(ProcessMsg(Message));
}

void TLogger::CreateConnectionPoint(const TConnectionPoint&) {}
void TLogger::ConnectTo(const TConnectionPoint&) {}
TLoggerState TLogger::Push() {
    return nullptr;
}
void TLogger::Pop(const TLoggerState&) {}
void TLogger::StartSpinner() {}
void TLogger::StopSpinner() {}

} // namespace ULogger
