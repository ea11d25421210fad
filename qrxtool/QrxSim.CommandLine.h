#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// The tool's command line: a command, then ids or arguments and options. Options are
// tokens "-name" or "-name:value". Each command accepts only its own options.
namespace QrxSim::CommandLine {

enum class TOptionKind {
    Flag,         // -name
    Value,        // -name:value, value not empty
    ValueOrEmpty, // -name:value, value may be empty
};

struct TOptionSpec {
    QString Name; // without the dash
    TOptionKind Kind = TOptionKind::Flag;
    bool Repeatable = false;
};

struct TCommandSpec {
    QString Name;
    int MinArgs = 0;
    int MaxArgs = 0; // -1: any number
    std::vector<TOptionSpec> Options;
    QString Usage;
    QString Summary;

    const TOptionSpec* FindOption(const QString& name) const;
};

const std::vector<TCommandSpec>& Commands();
const TCommandSpec* FindCommand(const QString& name);

struct TArgs {
    QString Command;
    QStringList Positional;
    std::vector<std::pair<QString, QString>> Options;
    bool WantsHelp = false;

    bool Has(const QString& name) const;
    QString Value(const QString& name) const;
    QStringList Values(const QString& name) const;
};

// Parses the arguments after the program name. "--help" as the first argument gives
// the command "help"; "--version" gives "version". Throws EUsageError.
TArgs Parse(const QStringList& arguments);

} // namespace QrxSim::CommandLine
