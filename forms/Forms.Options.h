#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What the program is told when it starts: its switches and the environment variables it reads.
// Read once at start-up and handed to the main window, so the window never looks at the process
// environment itself.
namespace Forms::Options {

struct TProgramOptions {
    // QRX_TOOL: the setup tool to run; empty for `qrx` beside the program.
    QString ToolPath;
    // QRX_WORKDIR: the tool's working folder; empty for the current directory.
    QString WorkingDir;
    // -repo:FOLDER, the folder the tool keeps downloaded packages in; empty without one.
    QString Repository;
    // -no-self-update as the first argument: never offer to update the tool.
    bool NoSelfUpdate = false;
    // QRX_STARTUP_REPORT: the file the first product list is written to before the program ends;
    // empty for a normal start.
    QString StartupReport;
};

// The options of these arguments (without the program) and this environment.
TProgramOptions ReadOptions(const QStringList& Arguments, const QProcessEnvironment& Environment);
// The options the running program was started with.
TProgramOptions ProgramOptions();

// The -repo: switch: the rest of the last argument starting with it (any letter case).
QString RepositoryArgument(const QStringList& Arguments);

// The program's arguments without the program itself.
QStringList ProgramArguments();

} // namespace Forms::Options
