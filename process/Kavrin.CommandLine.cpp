#include "process/Kavrin.CommandLine.h"

#include "core/Kavrin.Exceptions.h"
#include "core/Kavrin.StrUtils.h"

#include <QtGlobal>

#include <algorithm>
#include <array>

// The platform-neutral half of the unit: command-line splitting and quoting, the environment
// block and the raising Execute forms. Starting and watching the child lives in the platform file
// (Kavrin.CommandLine.Posix.cpp, or Kavrin.CommandLine.Windows.cpp over Kavrin.CommandLine.Win32.cpp),
// which defines TCommandLine::ExecuteEx.

namespace Kavrin::CommandLine {

using Kavrin::Exceptions::Exception;
using Kavrin::StrUtils::SameTextAscii;
using Kavrin::StrUtils::TrimBlanks;

namespace {

bool IsSeparator(QChar c) {
    return c == u' ' || c == u'\t';
}

// The system variables a child needs even when the caller hands over an environment of its own.
constexpr std::array<const char*, 6> FixedVariables = {"ALLUSERSPROFILE", "APPDATA", "SYSTEMROOT",
                                                       "SYSTEMDRIVE",     "TEMP",    "TMP"};

} // namespace

QStringList SplitCommandLine(QStringView commandLine) {
    QStringList result;
    const qsizetype n = commandLine.size();
    qsizetype i = 0;
    // Leading blanks are skipped, as process creation does when it looks for the program.
    while (i < n && IsSeparator(commandLine[i]))
        ++i;
    if (i == n)
        return result;

    // The program: quotes only switch quoting on and off; backslashes are plain characters.
    QString program;
    bool quoted = false;
    for (; i < n; ++i) {
        const QChar c = commandLine[i];
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && IsSeparator(c))
            break;
        else
            program += c;
    }
    result.append(program);

    for (;;) {
        while (i < n && IsSeparator(commandLine[i]))
            ++i;
        if (i == n)
            break;
        QString argument;
        quoted = false;
        while (i < n) {
            const QChar c = commandLine[i];
            if (c == u'\\') {
                qsizetype backslashes = 0;
                while (i < n && commandLine[i] == u'\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < n && commandLine[i] == u'"') {
                    // 2n backslashes and a quote: n backslashes, the quote still to handle;
                    // 2n+1: n backslashes and a literal quote.
                    argument += QString(backslashes / 2, u'\\');
                    if (backslashes % 2 == 1) {
                        argument += u'"';
                        ++i;
                    }
                } else {
                    argument += QString(backslashes, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                if (quoted && i + 1 < n && commandLine[i + 1] == u'"') {
                    // "" inside quotes is one literal quote; quoting goes on.
                    argument += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            if (!quoted && IsSeparator(c))
                break;
            argument += c;
            ++i;
        }
        result.append(argument);
    }
    return result;
}

QString QuoteArgument(const QString& value) {
    if (value.isEmpty())
        return QStringLiteral("\"\"");
    const bool needsQuotes = std::any_of(value.begin(), value.end(), [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'"';
    });
    if (!needsQuotes)
        return value;

    QString result;
    result.reserve(value.size() + 2);
    result += u'"';
    qsizetype backslashes = 0;
    for (const QChar c : value) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            // Every backslash before a quote is doubled, and one more escapes the quote itself.
            result += QString(backslashes * 2 + 1, u'\\');
            result += u'"';
        } else {
            result += QString(backslashes, u'\\');
            result += c;
        }
        backslashes = 0;
    }
    // Backslashes before the closing quote are doubled so that it stays a closing quote.
    result += QString(backslashes * 2, u'\\');
    result += u'"';
    return result;
}

QStringList GetEnvironment(const QStringList& env) {
    QStringList entries;
    entries.reserve(env.size() + qsizetype(FixedVariables.size()));
    std::array<bool, FixedVariables.size()> givenFixed{};
    bool givenPath = false;

    for (const QString& entry : env) {
        entries.append(TrimBlanks(entry).toString());
        const qsizetype equals = entry.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QStringView name = TrimBlanks(QStringView(entry).left(equals));
        for (size_t k = 0; k < FixedVariables.size(); ++k) {
            if (SameTextAscii(name, QString::fromLatin1(FixedVariables[k])))
                givenFixed[k] = true;
        }
        if (SameTextAscii(name, u"PATH"))
            givenPath = true;
    }

    for (size_t k = 0; k < FixedVariables.size(); ++k) {
        if (givenFixed[k])
            continue;
        const QString name = QString::fromLatin1(FixedVariables[k]);
        entries.append(name + u'=' + qEnvironmentVariable(FixedVariables[k]));
    }

    // Whole entries compared with case folded; the stable sort keeps the caller's order among
    // entries that differ only in case. The order is deterministic whatever the user's locale.
    std::stable_sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });

    QStringList block;
    block.reserve(entries.size());
    for (const QString& entry : std::as_const(entries)) {
        if (entry.isEmpty())
            continue;
        if (!givenPath && SameTextAscii(QStringView(entry).left(4), u"PATH"))
            continue;
        block.append(entry);
    }
    return block;
}

QString ExitCodeMessage(int32_t exitCode) {
    return QStringLiteral("Could not execute command line. Exit code: ") + QString::number(exitCode);
}

void TCommandLine::Execute(const QString& commandLine) {
    Execute(commandLine, QString(), TStringProc(), QStringList());
}

void TCommandLine::Execute(const QString& commandLine, const QString& workingDirectory) {
    Execute(commandLine, workingDirectory, TStringProc(), QStringList());
}

void TCommandLine::Execute(const QString& commandLine, const QString& workingDirectory,
                           const TStringProc& outputCallback, const QStringList& env) {
    const int32_t exitCode = ExecuteEx(commandLine, workingDirectory, outputCallback, env, TIsCanceledFunc());
    if (exitCode != 0)
        throw Exception(ExitCodeMessage(exitCode));
}

} // namespace Kavrin::CommandLine
