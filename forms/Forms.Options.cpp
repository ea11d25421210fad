/*
 * Gathers the start options from the command line and the environment: ProgramOptions fetches both
 * from the running process, while ReadOptions works purely on what it is handed.
 */
#include "forms/Forms.Options.h"

#include "core/Kavrin.StrUtils.h"

#include <QCoreApplication>

namespace Forms::Options {

TProgramOptions ReadOptions(const QStringList& Arguments, const QProcessEnvironment& Environment) {
    TProgramOptions options;
    options.ToolPath = Environment.value(QStringLiteral("QRX_TOOL"));
    options.WorkingDir = Environment.value(QStringLiteral("QRX_WORKDIR"));
    options.StartupReport = Environment.value(QStringLiteral("QRX_STARTUP_REPORT"));
    options.Repository = RepositoryArgument(Arguments);
    // Only first: the relaunch after a self-update passes exactly this argument.
    options.NoSelfUpdate = !Arguments.isEmpty() && Arguments.first() == QStringLiteral("-no-self-update");
    return options;
}

TProgramOptions ProgramOptions() {
    return ReadOptions(ProgramArguments(), QProcessEnvironment::systemEnvironment());
}

QString RepositoryArgument(const QStringList& Arguments) {
    static const QString prefix = QStringLiteral("-repo:");
    QString result;
    for (const QString& arg : Arguments) {
        // A later match overwrites an earlier one: "-REPO:/a" followed by "-repo:/b" gives "/b",
        // and a bare "-repo:" at the end resets the result to empty, as if no switch were there.
        if (arg.size() >= prefix.size() &&
            Kavrin::StrUtils::SameTextAscii(QStringView(arg).left(prefix.size()), prefix))
            result = arg.mid(prefix.size());
    }
    return result;
}

QStringList ProgramArguments() {
    QStringList args = QCoreApplication::arguments();
    // The list is empty while no application object exists, and removeFirst needs at least one
    // entry.
    if (!args.isEmpty())
        args.removeFirst();
    return args;
}

} // namespace Forms::Options
