#pragma once

// Runs the test fixture child program through the process layer and keeps what it printed.

#include "process/Kavrin.CommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QStringList>

namespace FixtureRun {

inline QString FixturePath() {
    QString dir = qEnvironmentVariable("QRX_BIN_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    return QDir(dir).filePath(QStringLiteral("qrx_fixture"));
}

// "\"<program>\" <quoted options>", the form the runners use.
inline QString CommandLine(const QStringList& options, const QString& program = FixturePath()) {
    QString result = u'"' + program + u'"';
    for (const QString& option : options)
        result += u' ' + Kavrin::CommandLine::QuoteArgument(option);
    return result;
}

struct TResult {
    int32_t ExitCode = -1;
    QStringList Chunks;
    QString Text() const { return Chunks.join(QString()); }
};

inline TResult Run(const QStringList& options, const Kavrin::CommandLine::TIsCanceledFunc& isCanceled = {},
                   const QStringList& env = {}, const QString& workingDirectory = {}) {
    TResult result;
    result.ExitCode = Kavrin::CommandLine::TCommandLine::ExecuteEx(
        CommandLine(options), workingDirectory, [&](const QString& chunk) { result.Chunks.append(chunk); },
        env, isCanceled);
    return result;
}

// Runs the fixture and cancels it once its output holds Marker, that is once the child has got
// that far; an empty Marker cancels at the first poll.
inline TResult RunCancelledAt(const QStringList& options, const QString& marker) {
    TResult result;
    QString seen;
    result.ExitCode = Kavrin::CommandLine::TCommandLine::ExecuteEx(
        CommandLine(options), QString(),
        [&](const QString& chunk) {
            result.Chunks.append(chunk);
            seen += chunk;
        },
        QStringList(), [&] { return marker.isEmpty() || seen.contains(marker); });
    return result;
}

// Lines of a report, without the empty piece after the last line feed.
inline QStringList Lines(const QString& text) {
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The values of "key:value" report lines.
inline QStringList Values(const QString& text, const QString& key) {
    QStringList values;
    const QString prefix = key + u':';
    for (const QString& line : Lines(text)) {
        if (line.startsWith(prefix))
            values.append(line.mid(prefix.size()));
    }
    return values;
}

} // namespace FixtureRun
