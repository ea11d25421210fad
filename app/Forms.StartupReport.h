#pragma once

// A start-up check for a bundle or an installation: with QRX_STARTUP_REPORT set to a file name,
// the program writes the first product list it shows to that file ("products:N" and one id per
// line) and ends. Without the variable nothing changes.

#include <QString>

namespace Forms::Main {
class TMainForm;
}

namespace Forms::StartupReport {

// Watches the shown window from now on when fileName (the variable's value) is not empty.
void WatchIfAsked(Forms::Main::TMainForm* form, const QString& fileName);

} // namespace Forms::StartupReport
