#pragma once

#include <QString>

// The text of "qrx --help" and of "qrx COMMAND --help".
namespace QrxSim::Help {

QString FullText();
QString CommandText(const QString& command);

} // namespace QrxSim::Help
