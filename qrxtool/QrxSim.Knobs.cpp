/*
 * Turns the QRX_SIM_ environment variables into one TKnobs value. FromEnvironment() starts from
 * the member defaults, which a blank or unset variable leaves in place, and checks the form and
 * range of the numbers and switches it reads. The fault list goes through its own small parser,
 * and FaultFor() later searches the result by command and kind. The first bad value ends the
 * reading with a usage error, so a caller never gets half-read settings.
 */
#include "QrxSim.Knobs.h"

#include "QrxSim.Errors.h"

#include <QRegularExpression>

using QrxSim::Errors::EUsageError;

namespace QrxSim::Knobs {

namespace {

// Blank and unset variables both come back as an empty string, which the callers take as "use the
// default".
QString Env(const char* name) {
    return qEnvironmentVariable(name).trimmed();
}

// Both bounds are included. Text that is not an int, such as "12x" or a number too large for int,
// leaves ok false and fails like an out-of-range one.
int ParseCount(const char* name, const QString& text, int minimum, int maximum) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < minimum || value > maximum)
        throw EUsageError(QStringLiteral("%1: \"%2\" is not a whole number from %3 to %4")
                              .arg(QString::fromLatin1(name), text)
                              .arg(minimum)
                              .arg(maximum));
    return value;
}

bool ParseSwitch(const char* name, const QString& text) {
    if (text.isEmpty() || text == u"0")
        return false;
    if (text == u"1")
        return true;
    throw EUsageError(QStringLiteral("%1: \"%2\" must be 0 or 1").arg(QString::fromLatin1(name), text));
}

} // namespace

const QStringList& FaultKinds() {
    static const QStringList kinds = {QStringLiteral("exit"),
                                      QStringLiteral("garbage"),
                                      QStringLiteral("empty"),
                                      QStringLiteral("line-before-json"),
                                      QStringLiteral("line-after-json"),
                                      QStringLiteral("hang"),
                                      QStringLiteral("crash-half"),
                                      QStringLiteral("lines"),
                                      QStringLiteral("invalid-utf8"),
                                      QStringLiteral("slow")};
    return kinds;
}

// These kinds must have a number and the others must not have one; ParseFaults() enforces both
// directions, so a new kind that takes a value has to be added here as well as to FaultKinds().
bool FaultTakesValue(const QString& kind) {
    return kind == u"exit" || kind == u"lines" || kind == u"slow";
}

std::vector<TFault> TKnobs::ParseFaults(const QString& text) {
    // The command is "*" or a lower-case name, and the kind is checked against the known list
    // afterwards. At most nine digits are allowed, so the value fits an int: "build:lines=5" gives
    // build, lines and 5.
    static const QRegularExpression itemRe(
        QStringLiteral("^(\\*|[a-z][a-z-]*):([a-z0-9-]+)(?:=(\\d{1,9}))?$"));
    std::vector<TFault> faults;
    const QStringList items = text.split(u';', Qt::SkipEmptyParts);
    for (const QString& raw : items) {
        const QString item = raw.trimmed();
        // Blank items are skipped, so "build:hang; ;" yields one fault.
        if (item.isEmpty())
            continue;
        const auto m = itemRe.match(item);
        if (!m.hasMatch())
            throw EUsageError(QStringLiteral("QRX_SIM_FAULT: \"%1\" is not of the form command:fault or "
                                             "command:fault=number")
                                  .arg(item));
        TFault fault;
        fault.Command = m.captured(1);
        fault.Kind = m.captured(2);
        if (!FaultKinds().contains(fault.Kind))
            throw EUsageError(QStringLiteral("QRX_SIM_FAULT: unknown fault \"%1\" (known: %2)")
                                  .arg(fault.Kind, FaultKinds().join(QStringLiteral(", "))));
        // The number group holds at least one digit when it matched, so a captured length of zero
        // means there was no "=number".
        const bool hasValue = m.capturedLength(3) > 0;
        if (hasValue != FaultTakesValue(fault.Kind))
            throw EUsageError(
                hasValue ? QStringLiteral("QRX_SIM_FAULT: fault \"%1\" takes no value").arg(fault.Kind)
                         : QStringLiteral("QRX_SIM_FAULT: fault \"%1\" needs a value, as "
                                          "in %1=3")
                               .arg(fault.Kind));
        if (hasValue)
            fault.Value = m.captured(3).toInt();
        if (fault.Kind == u"exit" && (fault.Value < 1 || fault.Value > 255))
            throw EUsageError(
                QStringLiteral("QRX_SIM_FAULT: exit code %1 is outside 1 to 255").arg(fault.Value));
        if (fault.Kind == u"lines" && fault.Value < 1)
            throw EUsageError(QStringLiteral("QRX_SIM_FAULT: lines needs at least 1"));
        faults.push_back(fault);
    }
    return faults;
}

TKnobs TKnobs::FromEnvironment() {
    TKnobs k;

    const QString speed = Env("QRX_SIM_SPEED");
    if (speed.isEmpty() || speed == u"instant")
        k.FStepMs = 0;
    else if (speed == u"human")
        k.FStepMs = 300;
    else
        k.FStepMs = ParseCount("QRX_SIM_SPEED", speed, 0, 60000);

    QString products = Env("QRX_SIM_PRODUCTS");
    // The suffix is cut off before the number is read: "500:only" leaves "500". A bare ":only" is
    // accepted too and sets the flag with the count left at 0.
    if (products.endsWith(u":only")) {
        k.FSyntheticOnly = true;
        products.chop(5);
    }
    if (!products.isEmpty())
        k.FSyntheticProducts = ParseCount("QRX_SIM_PRODUCTS", products, 0, 100000);

    const QString installed = Env("QRX_SIM_INSTALLED");
    if (!installed.isEmpty())
        k.FSyntheticInstalled = ParseCount("QRX_SIM_INSTALLED", installed, 0, 100000);

    k.FNewVersion = ParseSwitch("QRX_SIM_NEW_VERSION", Env("QRX_SIM_NEW_VERSION"));

    const QString disk = Env("QRX_SIM_DISK_ALERT");
    // 0 means no alert and is tested first, because the accepted range starts at 1 here.
    if (!disk.isEmpty() && disk != u"0")
        k.FDiskAlertMb = ParseCount("QRX_SIM_DISK_ALERT", disk, 1, 1000000);

    k.FSeed = Env("QRX_SIM_SEED");
    k.FCatalogDir = Env("QRX_SIM_CATALOG_DIR");

    const QString lockTimeout = Env("QRX_SIM_LOCK_TIMEOUT");
    if (!lockTimeout.isEmpty())
        k.FLockTimeoutMs = ParseCount("QRX_SIM_LOCK_TIMEOUT", lockTimeout, 0, 3600000);

    k.FFaults = ParseFaults(qEnvironmentVariable("QRX_SIM_FAULT"));
    return k;
}

std::optional<TFault> TKnobs::FaultFor(const QString& command, const QString& kind) const {
    // Faults are tried in the order written and the first match wins, even a "*" one: with
    // "*:slow=5;build:slow=50", build gets 5.
    for (const TFault& f : FFaults) {
        if (f.Kind == kind && (f.Command == command || f.Command == u"*"))
            return f;
    }
    return std::nullopt;
}

} // namespace QrxSim::Knobs
