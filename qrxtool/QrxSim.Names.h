#pragma once

#include <QString>
#include <QStringList>

// The IDE and target-platform names the tool uses as keys in its lists and settings.
namespace QrxSim::Names {

const QStringList& IDENames();
const QStringList& PlatformNames();

inline bool IsIDEName(const QString& name) {
    return IDENames().contains(name);
}
inline bool IsPlatformName(const QString& name) {
    return PlatformNames().contains(name);
}

// The names of the built-in servers; user servers may not take them (any letter case).
const QStringList& ReservedServerNames();
bool IsReservedServerName(const QString& name);

} // namespace QrxSim::Names
