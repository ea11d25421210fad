#include "process/Kavrin.CommandLine.Win32.h"
#include "process/Kavrin.CommandLine.h"

#include "core/Kavrin.Exceptions.h"

#include <QDir>
#include <QStringDecoder>

// TCommandLine::ExecuteEx on Windows: the arguments handed to the Win32 half
// (Kavrin.CommandLine.Win32.cpp) and its chunks turned into text.
//
// The chunks come in the ANSI code page. A stateful decoder keeps a double-byte character that
// two reads cut apart until its second byte arrives; 0 bytes are kept as U+0000 so the text after
// them in the chunk is not lost.

namespace Kavrin::CommandLine {

using Kavrin::Exceptions::EOSError;

namespace {

std::wstring EnvironmentBlock(const QStringList& env) {
    std::wstring block;
    for (const QString& entry : GetEnvironment(env)) {
        block += entry.toStdWString();
        block += L'\0';
    }
    if (block.empty())
        block += L'\0';
    block += L'\0';
    return block;
}

} // namespace

int32_t TCommandLine::ExecuteEx(const QString& commandLine, const QString& workingDirectory,
                                const TStringProc& outputCallback, const QStringList& env,
                                const TIsCanceledFunc& isCanceledFunc) {
    Win32::TRunRequest request;
    request.CommandLine = commandLine.toStdWString();
    request.WorkingDirectory = QDir::toNativeSeparators(workingDirectory).toStdWString();
    if (!env.isEmpty())
        request.EnvironmentBlock = EnvironmentBlock(env);
    request.IsCanceled = isCanceledFunc;

    QStringDecoder decoder(QStringDecoder::System);
    if (outputCallback) {
        request.Output = [&](std::string_view chunk) {
            const QString text = decoder.decode(QByteArrayView(chunk.data(), qsizetype(chunk.size())));
            if (!text.isEmpty())
                outputCallback(text);
        };
    }

    try {
        return Win32::Run(request);
    } catch (const Win32::TSystemError& e) {
        throw EOSError::FromCode(int(e.Code()));
    }
}

} // namespace Kavrin::CommandLine
