#pragma once

#include <QString>
#include <QStringList>

// Command lines as a POSIX shell reads them, for showing a command so that it can be pasted into
// a terminal.
namespace Kavrin::ShellQuote {

// The argument as a shell gives it back unchanged: as it stands when it holds only characters no
// shell treats specially, else in single quotes (a single quote inside becomes '\''). An empty
// value gives ''.
QString Quote(const QString& value);

// Every argument quoted, joined by single blanks.
QString CommandText(const QStringList& arguments);

} // namespace Kavrin::ShellQuote
