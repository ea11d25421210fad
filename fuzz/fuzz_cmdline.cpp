// Command-line splitting never crashes, and splitting what quoting joined gives back the values.
#include "FuzzInput.h"
#include "process/Kavrin.CommandLine.h"

using namespace Kavrin::CommandLine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = FuzzText(data, size);
    (void)SplitCommandLine(text);

    // The input read as a list of values separated by 0 bytes.
    const QStringList values = text.split(QChar(0));
    QString line = QStringLiteral("\"/usr/bin/qrx\"");
    for (const QString& v : values)
        line += u' ' + QuoteArgument(v);
    const QStringList args = SplitCommandLine(line);
    FUZZ_CHECK(args.size() == values.size() + 1);
    FUZZ_CHECK(args.first() == QStringLiteral("/usr/bin/qrx"));
    for (qsizetype i = 0; i < values.size(); ++i)
        FUZZ_CHECK(args[i + 1] == values[i]);
    return 0;
}
