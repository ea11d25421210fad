#pragma once

#include <QString>
#include <QStringList>

// What the main window puts on the clipboard.
namespace Forms::Main::Copy {

// A log entry: its text, then, when its details hold more than blanks, the details on the lines
// below (line breaks as line feeds), for pasting into a bug report.
QString LogEntryText(const QString& EntryText, const QString& Details);

// Product ids, one per line.
QString ProductIdsText(const QStringList& Ids);

} // namespace Forms::Main::Copy
