/*
 * Turns the raw argument list into a checked TArgs by way of one static table of commands. Parse
 * settles the command from the first token, looks up its entry with FindCommand, then tests each
 * later token against that entry's options and finally the number of plain arguments against its
 * limits. A failed check throws EUsageError, so a returned TArgs holds a known command and options
 * that command accepts. The values themselves are not interpreted here: a server type or a
 * True/False text passes through as typed for the command's own code to judge.
 */
#include "QrxSim.CommandLine.h"

#include "QrxSim.Errors.h"

using QrxSim::Errors::EUsageError;

namespace QrxSim::CommandLine {

namespace {

TOptionSpec Flag(const char* name) {
    return {QString::fromLatin1(name), TOptionKind::Flag, false};
}

// By default the option must carry text after the colon and may be given once. Pass ValueOrEmpty
// where "-name:" with nothing behind it has a meaning of its own, and repeatable where several
// values are to be collected.
TOptionSpec Value(const char* name, TOptionKind kind = TOptionKind::Value, bool repeatable = false) {
    return {QString::fromLatin1(name), kind, repeatable};
}

// Parse runs this test before it looks up options, so no command can have an option called "h",
// "help" or "?": the table entry would never be reached.
bool IsHelpToken(const QString& s) {
    return s == u"--help" || s == u"-h" || s == u"-help" || s == u"-?";
}

} // namespace

// The name comes without its dash and must match in case. The returned pointer points into
// Options, so it holds only while this command's entry stays unchanged.
const TOptionSpec* TCommandSpec::FindOption(const QString& name) const {
    for (const TOptionSpec& o : Options) {
        if (o.Name == name)
            return &o;
    }
    return nullptr;
}

const std::vector<TCommandSpec>& Commands() {
    // Built on the first call and constant from then on, which keeps the pointers from FindCommand
    // valid for the rest of the run. Each entry gives name, least and greatest number of plain
    // arguments, options, usage and summary. A new command also needs a branch in the dispatcher,
    // since an entry here only makes it parse. Where the least is 0 and the greatest is -1, as for
    // install, no count is refused, so the command itself has to deal with an empty id list.
    static const std::vector<TCommandSpec> commands = {
        {QStringLiteral("info"),
         0,
         0,
         {Flag("json"), Value("repo")},
         QStringLiteral("info [-json] [-repo:FOLDER]"),
         QStringLiteral("Shows the tool's version, location, working folder and whether it is initialized.")},
        {QStringLiteral("list"),
         0,
         0,
         {Flag("detailed"), Flag("json")},
         QStringLiteral("list [-detailed] [-json]"),
         QStringLiteral("Lists the installed products; -detailed adds the IDEs and platforms.")},
        {QStringLiteral("list-remote"),
         0,
         0,
         {Flag("json"), Value("server"), Value("repo")},
         QStringLiteral("list-remote [-json] [-server:NAME] [-repo:FOLDER]"),
         QStringLiteral("Lists the products the enabled remote servers offer, or one server's.")},
        {QStringLiteral("server-list"),
         0,
         0,
         {Flag("json")},
         QStringLiteral("server-list [-json]"),
         QStringLiteral("Lists the configured servers.")},
        {QStringLiteral("server-add"),
         4,
         4,
         {},
         QStringLiteral("server-add NAME TYPE URL True|False"),
         QStringLiteral("Adds a server of type zipfile or api.")},
        {QStringLiteral("server-enable"),
         2,
         2,
         {},
         QStringLiteral("server-enable NAME True|False"),
         QStringLiteral("Enables or disables a server.")},
        {QStringLiteral("server-remove"),
         1,
         1,
         {},
         QStringLiteral("server-remove NAME"),
         QStringLiteral("Removes a server that was added (not a built-in one).")},
        {QStringLiteral("credentials"),
         0,
         0,
         {Flag("print"), Flag("json"), Value("email", TOptionKind::ValueOrEmpty),
          Value("code", TOptionKind::ValueOrEmpty), Flag("check"), Value("repo")},
         QStringLiteral("credentials -print [-json] | credentials -email:E -code:C [-check]  [-repo:FOLDER]"),
         QStringLiteral("Shows or stores the account credentials for the server \"qrx\".")},
        {QStringLiteral("install"),
         0,
         -1,
         {Value("display-options"), Value("repo")},
         QStringLiteral("install ID... [-display-options:product-progress] [-repo:FOLDER]"),
         QStringLiteral("Downloads, builds and registers products with their dependencies.")},
        {QStringLiteral("build"),
         0,
         -1,
         {Flag("full"), Value("display-options"), Value("repo")},
         QStringLiteral("build [ID...] [-full] [-display-options:product-progress] [-repo:FOLDER]"),
         QStringLiteral("Builds installed products: what is missing, or everything with -full.")},
        {QStringLiteral("uninstall"),
         0,
         -1,
         {},
         QStringLiteral("uninstall ID..."),
         QStringLiteral("Unregisters and removes installed products.")},
        {QStringLiteral("config"),
         0,
         0,
         {Flag("print")},
         QStringLiteral("config [-print]"),
         QStringLiteral("Initializes the working folder if needed and prints the configuration.")},
        {QStringLiteral("config-read"),
         1,
         1,
         {},
         QStringLiteral("config-read NAME"),
         QStringLiteral("Prints one setting as [value,value].")},
        {QStringLiteral("config-write"),
         0,
         0,
         {Value("p", TOptionKind::Value, true)},
         QStringLiteral("config-write -p:NAME=VALUE [-p:NAME=VALUE...]"),
         QStringLiteral("Changes settings; VALUE is [a,b], [] or a single value.")},
        {QStringLiteral("self-update"),
         0,
         0,
         {Value("repo")},
         QStringLiteral("self-update [-repo:FOLDER]"),
         QStringLiteral("Updates the tool when a newer version exists.")},
        {QStringLiteral("help"),
         0,
         1,
         {},
         QStringLiteral("help [COMMAND]"),
         QStringLiteral("Shows this help, or one command's.")},
        {QStringLiteral("version"),
         0,
         0,
         {},
         QStringLiteral("version"),
         QStringLiteral("Prints the version.")},
    };
    return commands;
}

// Null means the name is unknown; callers use that as their validity test. Names are compared with
// case.
const TCommandSpec* FindCommand(const QString& name) {
    for (const TCommandSpec& c : Commands()) {
        if (c.Name == name)
            return &c;
    }
    return nullptr;
}

bool TArgs::Has(const QString& name) const {
    for (const auto& o : Options) {
        if (o.first == name)
            return true;
    }
    return false;
}

// Gives the first match, or an empty text when the option is absent. An option given as "-email:"
// also yields an empty text, so ask Has to tell the two apart.
QString TArgs::Value(const QString& name) const {
    for (const auto& o : Options) {
        if (o.first == name)
            return o.second;
    }
    return {};
}

// For repeatable options: the values keep the order of the command line, so "-p:A=1 -p:B=2" gives
// "A=1", "B=2".
QStringList TArgs::Values(const QString& name) const {
    QStringList out;
    for (const auto& o : Options) {
        if (o.first == name)
            out << o.second;
    }
    return out;
}

TArgs Parse(const QStringList& arguments) {
    TArgs args;
    if (arguments.isEmpty())
        throw EUsageError(QStringLiteral("no command given; run \"qrx --help\" for the list of commands"));
    const QString& first = arguments.first();
    // The help and version spellings become ordinary commands, so the tokens after them go through
    // the same checks: "--help install" parses exactly like "help install".
    if (IsHelpToken(first))
        args.Command = QStringLiteral("help");
    else if (first == u"--version" || first == u"-version")
        args.Command = QStringLiteral("version");
    else if (first.startsWith(u'-'))
        throw EUsageError(
            QStringLiteral("\"%1\" is not a command; the command comes first (run \"qrx --help\")")
                .arg(first));
    else
        args.Command = first;

    const TCommandSpec* definition = FindCommand(args.Command);
    if (!definition)
        throw EUsageError(
            QStringLiteral("unknown command \"%1\"; run \"qrx --help\" for the list of commands").arg(first));

    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& token = arguments[i];
        // Parsing goes on after a help token, so a wrong option still fails wherever it stands
        // beside it.
        if (IsHelpToken(token)) {
            args.WantsHelp = true;
            continue;
        }
        // A lone "-" and an empty token count as plain arguments. Anything longer that starts with
        // a dash is taken as an option, even "-5".
        if (token.size() < 2 || !token.startsWith(u'-')) {
            args.Positional << token;
            continue;
        }
        // Only the first colon separates name and value, so a value may hold colons itself:
        // "-repo:C:/work" has its colon at 5, giving the name "repo" (4 characters from position
        // 1) and the value "C:/work". Without a colon, the length -1 takes the rest of the token.
        const qsizetype colon = token.indexOf(u':');
        const QString name = token.mid(1, colon < 0 ? -1 : colon - 1);
        const QString value = colon < 0 ? QString() : token.mid(colon + 1);
        const TOptionSpec* option = definition->FindOption(name);
        if (!option) {
            if (name == u"repo")
                throw EUsageError(QStringLiteral("option -repo: is not accepted by the command \"%1\"")
                                      .arg(definition->Name));
            throw EUsageError(
                QStringLiteral("unknown option \"%1\" for the command \"%2\"").arg(token, definition->Name));
        }
        // The tests look at the colon, not at the value, because "-json:" has an empty value and
        // is still wrong for a flag.
        if (option->Kind == TOptionKind::Flag && colon >= 0)
            throw EUsageError(QStringLiteral("option -%1 takes no value").arg(name));
        if (option->Kind != TOptionKind::Flag && colon < 0)
            throw EUsageError(QStringLiteral("option -%1 needs a value, as in -%1:VALUE").arg(name));
        if (option->Kind == TOptionKind::Value && value.isEmpty())
            throw EUsageError(QStringLiteral("option -%1: needs a value after the colon").arg(name));
        if (!option->Repeatable && args.Has(name))
            throw EUsageError(QStringLiteral("option -%1 is given twice").arg(name));
        args.Options.emplace_back(name, value);
    }
    // Help skips the count check, so "server-add --help" works without its four arguments.
    if (args.WantsHelp)
        return args;
    const auto count = args.Positional.size();
    if (count < definition->MinArgs || (definition->MaxArgs >= 0 && count > definition->MaxArgs)) {
        // Equal limits print as one number, "4" for server-add; a range prints as "0 to 1", as for
        // help.
        const QString expected =
            definition->MinArgs == definition->MaxArgs
                ? QString::number(definition->MinArgs)
                : QStringLiteral("%1 to %2").arg(definition->MinArgs).arg(definition->MaxArgs);
        throw EUsageError(QStringLiteral("the command \"%1\" takes %2 argument(s), %3 given; usage: qrx %4")
                              .arg(definition->Name, expected)
                              .arg(count)
                              .arg(definition->Usage));
    }
    return args;
}

} // namespace QrxSim::CommandLine
