#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Environment variables that steer the simulation: pace, synthetic product counts,
// alerts, a seed for new folders and injected faults. Read once at start-up.
namespace QrxSim::Knobs {

// One injected fault: QRX_SIM_FAULT="command:kind" or "command:kind=value".
struct TFault {
    QString Command; // a command name or "*"
    QString Kind;
    int Value = 0;
};

// Every fault kind and whether it takes a number.
const QStringList& FaultKinds();
bool FaultTakesValue(const QString& kind);

class TKnobs {
public:
    // Throws EUsageError naming the variable when a value is malformed.
    static TKnobs FromEnvironment();

    int StepMs() const { return FStepMs; }
    int SyntheticProducts() const { return FSyntheticProducts; }
    bool SyntheticOnly() const { return FSyntheticOnly; }
    int SyntheticInstalled() const { return FSyntheticInstalled; }
    bool NewVersion() const { return FNewVersion; }
    int DiskAlertMb() const { return FDiskAlertMb; }
    const QString& Seed() const { return FSeed; }
    const QString& CatalogDir() const { return FCatalogDir; }
    int LockTimeoutMs() const { return FLockTimeoutMs; }
    const std::vector<TFault>& Faults() const { return FFaults; }

    // The fault of this kind that applies to the command, if any ("*" matches all).
    std::optional<TFault> FaultFor(const QString& command, const QString& kind) const;
    bool HasFault(const QString& command, const QString& kind) const {
        return FaultFor(command, kind).has_value();
    }

    // Parses one QRX_SIM_FAULT value; public for the help text's examples and tests.
    static std::vector<TFault> ParseFaults(const QString& text);

private:
    int FStepMs = 0;
    int FSyntheticProducts = 0;
    bool FSyntheticOnly = false;
    int FSyntheticInstalled = 0;
    bool FNewVersion = false;
    int FDiskAlertMb = 0;
    QString FSeed;
    QString FCatalogDir;
    int FLockTimeoutMs = 30000;
    std::vector<TFault> FFaults;
};

} // namespace QrxSim::Knobs
