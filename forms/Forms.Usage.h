#pragma once

#include <QString>
#include <QStringList>

// The program's answers to --help and --version, given before any window exists.
namespace Forms::Usage {

enum class TEarlyAnswer { None, Help, Version };

// What the arguments (without the program) ask to be answered on standard output: --help or -h
// anywhere gives the usage, else --version anywhere the version; anything else starts the window.
TEarlyAnswer EarlyAnswer(const QStringList& Arguments);

// The switches and the environment variables the program reads.
QString UsageText();
// "qrxgui 2.1".
QString VersionText();

} // namespace Forms::Usage
