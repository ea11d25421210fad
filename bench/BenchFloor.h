#pragma once

// The refresh floor of the benchmarks: one document read through our own process layer, as the
// runners read it, and parsed by a bare simdjson DOM parse. A faster process layer lowers the
// floor as well, so a time measured against it stays honest.

#include "BenchSupport.h"
#include "process/Kavrin.CommandLine.h"

#include <QString>
#include <QStringList>

#include <simdjson.h>

#include <cstdio>

namespace BenchSupport {

// What the floor says it measures, for the benchmarks' output.
inline const char* FloorDescription() {
    return "both documents: read through the process layer + simdjson DOM parse";
}

struct TProcessFloor {
    double Seconds = 0;
    size_t Bytes = 0;
};

// Args (program first) run in WorkDir through TCommandLine::ExecuteEx with a callback appending
// the chunks; the text as UTF-8 then parsed.
inline TProcessFloor ProcessFloor(const QStringList& args, const QString& workDir) {
    QString commandLine;
    for (const QString& arg : args) {
        if (!commandLine.isEmpty())
            commandLine += u' ';
        commandLine += Kavrin::CommandLine::QuoteArgument(arg);
    }
    TProcessFloor result;
    const double start = Now();
    QString text;
    const int32_t exitCode = Kavrin::CommandLine::TCommandLine::ExecuteEx(
        commandLine, workDir, [&](const QString& chunk) { text += chunk; }, QStringList(), {});
    const QByteArray utf8 = text.toUtf8();
    const simdjson::padded_string padded(utf8.constData(), size_t(utf8.size()));
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (exitCode != 0 || parser.parse(padded).get(root) != simdjson::SUCCESS)
        std::printf("  (floor: the document did not parse)\n");
    result.Seconds = Now() - start;
    result.Bytes = size_t(utf8.size());
    return result;
}

} // namespace BenchSupport
