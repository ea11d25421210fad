#pragma once

#include <QStringList>

// Runs one invocation of the tool: reads the knobs, parses the command line, prints
// the alerts, applies the faults and dispatches to the command. Returns the exit code.
namespace QrxSim::Commands {

// The version this build of the tool reports, and the one the update server offers.
QString BaseVersion();
QString NewerVersion();

int Main(const QStringList& arguments);

} // namespace QrxSim::Commands
