/*
 * Builds the plain text that the copy commands put on the clipboard, with its parts or ids joined
 * by single line feeds.
 */
#include "forms/Forms.Main.Copy.h"

#include "core/Kavrin.StrUtils.h"

namespace Forms::Main::Copy {

QString LogEntryText(const QString& EntryText, const QString& Details) {
    if (Kavrin::StrUtils::IsBlank(Details))
        return EntryText;
    QString details = Details;
    details.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return EntryText + u'\n' + details;
}

QString ProductIdsText(const QStringList& Ids) {
    return Ids.join(u'\n');
}

} // namespace Forms::Main::Copy
