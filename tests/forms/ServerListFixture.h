/*
 * Turns server texts into entries of a configuration list and back, so that tests can state and
 * compare whole lists as plain strings.
 */
#pragma once

#include "core/UConfigInfo.h"

#include <QStringList>

// Server lists written as "name|type|url|enabled" lines.
namespace ServerListFixture {

inline void Fill(UConfigInfo::TServerConfigItems& servers, const QStringList& lines) {
    for (const QString& line : lines) {
        // A missing field reads as an empty string, so "a|api" gives an empty URL and a disabled
        // server.
        const QStringList f = line.split(QLatin1Char('|'));
        servers.Add(f.value(0), f.value(1), f.value(2), f.value(3) == QLatin1String("1"));
    }
}

inline QStringList Describe(const UConfigInfo::TServerConfigItems& servers) {
    QStringList lines;
    for (const auto& s : servers)
        lines.append(s->Name + u'|' + s->ServerType + u'|' + s->Url + u'|' + (s->Enabled ? u'1' : u'0'));
    return lines;
}

// The built-in servers, then two of the user's own.
inline QStringList Typical() {
    // Tests address these rows by number: 3 is mirror, and a server added later becomes row 5.
    return {QStringLiteral("qrx|api|https://qrx.example/api|1"), QStringLiteral("local|local||1"),
            QStringLiteral("community|zipfile|https://community.example/packages.zip|0"),
            QStringLiteral("mirror|zipfile|/srv/mirror.zip|1"),
            QStringLiteral("team|api|https://team.example/api|0")};
}

} // namespace ServerListFixture
