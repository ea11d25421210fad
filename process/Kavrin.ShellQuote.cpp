/*
 * Writes an argument list as one line of POSIX shell text: CommandText hands each argument to
 * Quote, which leaves it bare when Plain accepts all its characters.
 */
#include "process/Kavrin.ShellQuote.h"

namespace Kavrin::ShellQuote {

namespace {

bool Plain(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           QStringView(u"@%+=:,./-_").contains(c);
}

} // namespace

QString Quote(const QString& value) {
    // A leading '=' is expanded by zsh; a leading '~' is already not plain.
    bool plain = !value.isEmpty() && !value.startsWith(u'=');
    for (qsizetype i = 0; plain && i < value.size(); ++i)
        plain = Plain(value[i]);
    if (plain)
        return value;
    QString result;
    result.reserve(value.size() + 2);
    result += u'\'';
    for (const QChar c : value) {
        // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
        // written and the string reopened: it's becomes 'it'\''s'.
        if (c == u'\'')
            result += QStringLiteral("'\\''");
        else
            result += c;
    }
    result += u'\'';
    return result;
}

QString CommandText(const QStringList& arguments) {
    QString result;
    for (const QString& argument : arguments) {
        // Even an empty argument adds '', so an empty result here means the first argument.
        if (!result.isEmpty())
            result += u' ';
        result += Quote(argument);
    }
    return result;
}

} // namespace Kavrin::ShellQuote
