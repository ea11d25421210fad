/*
 * Answers the command line's help and version requests: EarlyAnswer picks the request, and
 * UsageText and VersionText return the text for it. These functions only return values and print
 * nothing themselves.
 */
#include "forms/Forms.Usage.h"

#include "forms/Forms.Main.Settings.h"

namespace Forms::Usage {

// Matches whole arguments in their exact letter case, so "-H" or "--help=all" gives None. Help is
// tested first and wins when both switches are given, whatever their order.
TEarlyAnswer EarlyAnswer(const QStringList& Arguments) {
    if (Arguments.contains(QStringLiteral("--help")) || Arguments.contains(QStringLiteral("-h")))
        return TEarlyAnswer::Help;
    if (Arguments.contains(QStringLiteral("--version")))
        return TEarlyAnswer::Version;
    return TEarlyAnswer::None;
}

QString UsageText() {
    return QStringLiteral(
        "Usage: qrxgui [-repo:FOLDER] [-no-self-update]\n"
        "       qrxgui --help | --version\n"
        "\n"
        "QRX Pakmora: installs, builds and removes component libraries for Delphi and Lazarus\n"
        "IDEs through the qrx setup tool, with windows.\n"
        "\n"
        "  -repo:FOLDER     the folder the setup tool keeps downloaded packages in, passed to\n"
        "                   every command that takes one (any letter case, anywhere; the last\n"
        "                   one wins)\n"
        "  -no-self-update  only as the first argument: never offer to update the setup tool\n"
        "  -h, --help       show this help and exit\n"
        "  --version        show the program's version and exit\n"
        "\n"
        "Environment:\n"
        "  QRX_TOOL         the setup tool to run (default: qrx beside the program, which in\n"
        "                   the package is the simulated tool; the status bar then says\n"
        "                   \"simulated tool\"). Set it to the path of a real qrx to drive that\n"
        "                   one, for example QRX_TOOL=/opt/qrx/qrx qrxgui\n"
        "  QRX_WORKDIR      the setup tool's working folder (default: the current directory)\n");
}

QString VersionText() {
    // The number comes from the settings unit alone. The text ends in a newline, as UsageText's
    // does, so it can be written out as it stands.
    return QStringLiteral("qrxgui %1\n").arg(Forms::Main::Settings::FrontEndVersion());
}

} // namespace Forms::Usage
