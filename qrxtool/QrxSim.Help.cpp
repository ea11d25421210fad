/*
 * Assembles the tool's help as plain text. The full text joins a fixed introduction, one entry per
 * command taken from the CommandLine table, and a long constant covering options, servers,
 * settings and knobs. The text for one command looks it up in the same CommandLine module and
 * gives just its usage and summary. Command entries therefore follow that table by themselves,
 * while the constant has to be edited by hand when the behaviour it describes changes. Nothing is
 * cached or printed here: each call builds and returns a new string.
 */
#include "QrxSim.Help.h"

#include "QrxSim.CommandLine.h"

namespace QrxSim::Help {

namespace {

// The raw literal opens with a line break, which leaves a blank line after the command list. It
// runs to the first closing parenthesis directly followed by a double quote, so that pair must not
// occur inside the text. Several numbers repeat limits enforced by the knob parser, such as
// 0..100000 products, 300 ms for "human" and the 30000 ms lock timeout; a change there needs the
// same change here.
const char* const Details = R"(
Options are tokens "-name" or "-name:value"; each command accepts only its own.
-repo:FOLDER (an existing folder where downloaded packages are kept) is accepted by
info, list-remote, credentials, build, install and self-update only.

Working folder
  The current directory. "qrx config" (or "config -print") initializes it by writing
  .qrx/config.json and .qrx/state.json; until then the commands that need them fail.
  Changes are written atomically under an exclusive lock (.qrx/lock).

Servers
  Built-in: "qrx" (QRX Software products; installing them needs accepted credentials),
  "community" (open-source packages) and "local" (type local, reads
  .qrx/local/catalog.json when present). Added servers have the type zipfile (a
  folder holding catalog.json, or a catalog JSON file) or api (a file:// address of
  such a catalog; http:// and https:// addresses cannot be reached: there is no
  network). A catalog is {"products": [{"id": "vendor.product", "name": "...",
  "version": "1.2.3", "vendor_id": "...", "dependencies": ["..."],
  "ides": [...], "platforms": [...]}]} ("ides" and "platforms" optional).

  QRX Software products (the first sixteen have release notes):
    qrx.corekit qrx.gridforge qrx.chartsmith qrx.formflow qrx.reportloom
    qrx.datalattice qrx.mapweaver qrx.pdfquill qrx.sheetcraft qrx.ribbonyard
    qrx.netbridge qrx.cipherbox qrx.plannerdesk qrx.iconatlas qrx.scriptlane
    qrx.syncharbor, then qrx.touchpanels qrx.docmosaic qrx.queryglass qrx.tracebeacon

Credentials
  The server "qrx" accepts an e-mail address with one "@" and a dot in its domain,
  and a code of four groups of four letters or digits joined by hyphens, for
  example: qrx credentials -email:demo@example.com -code:DEMO-2024-ABCD-0001 -check
  A rejection prints "error: OAuth2: invalid_grant: ..." and exits with 1.

Settings (config-read / config-write)
  ides               IDEs to install into (default [lazarus,delphi12])
  platforms.<ide>    target platforms of that IDE (lazarus: [linux64,win64intel],
                     delphi12: [win32intel,win64intel,linux64])
  channel            [stable] or [beta]
  build-config       [release] or [debug]

Exit codes
  0 success, 1 the operation failed, 2 wrong command line or knob value;
  a fault knob may choose another.

Simulation knobs (environment variables)
  QRX_SIM_SPEED=0|instant|human|MS   pause per progress step: none (default),
                                     300 ms, or MS milliseconds
  QRX_SIM_PRODUCTS=N[:only]          add N synthetic products (0..100000) to every
                                     remote server; ":only" drops the catalogs
  QRX_SIM_INSTALLED=N                list N read-only synthetic installed products
                                     (ids sim-community.p000000 ...), every
                                     seventh a version behind the catalog
  QRX_SIM_NEW_VERSION=1              a newer tool exists: every command prints the
                                     new-version alert until "qrx self-update"
  QRX_SIM_DISK_ALERT=N               print the low-disk alert with N MB left
  QRX_SIM_SEED=demo|FILE             products installed when a folder is
                                     initialized (demo: catalogs/seed.json, with
                                     outdated and local products)
  QRX_SIM_CATALOG_DIR=FOLDER         where qrx.json, community.json and seed.json
                                     are (default: catalogs beside the executable)
  QRX_SIM_LOCK_TIMEOUT=MS            how long to wait for the folder lock (30000)
  QRX_SIM_FAULT="CMD:FAULT;..."      injected faults; CMD is a command or "*":
      exit=N            fail at once with exit code N, nothing done
      garbage           scramble the output (the work is still done)
      empty             print nothing (the work is still done)
      line-before-json  an extra text line before the output
      line-after-json   an extra text line after the output
      invalid-utf8      bytes that are not UTF-8 inside the output
      slow=MS           write the output line by line, MS ms apart
      hang              stop half-way and never finish
      crash-half        die of SIGSEGV half-way (the state stays unchanged)
      lines=N           install, build, uninstall: exactly N progress lines
)";

} // namespace

QString FullText() {
    QString text = QStringLiteral("QRX Pakmora - installs, builds and registers component libraries for "
                                  "Delphi and Lazarus IDEs.\n\nUsage: qrx COMMAND [ARGUMENTS] [OPTIONS]\n\n"
                                  "Commands:\n");
    // A width of -14 pads the name on the right, so usages line up: "build" gets nine spaces. A
    // longer name is kept whole and just pushes its usage to the right. The summary goes on its
    // own line, indented by six.
    for (const CommandLine::TCommandSpec& c : CommandLine::Commands())
        text += QStringLiteral("  %1 %2\n      %3\n").arg(c.Name, -14).arg(c.Usage, c.Summary);
    // Appended as it is, after the arg() calls, so a percent sign in the constant would not be
    // taken as a placeholder.
    text += QString::fromUtf8(Details);
    return text;
}

// Gives an empty string for a name that FindCommand() does not know, so a caller can tell an
// unknown command from a known one, whose text is never empty.
QString CommandText(const QString& command) {
    const CommandLine::TCommandSpec* c = CommandLine::FindCommand(command);
    if (!c)
        return {};
    return QStringLiteral("Usage: qrx %1\n%2\n").arg(c->Usage, c->Summary);
}

} // namespace QrxSim::Help
