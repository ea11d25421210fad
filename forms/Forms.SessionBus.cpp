/*
 * Decides from environment variables and one file check, without connecting; a non-empty address
 * settles it before the socket is looked for.
 */
#include "forms/Forms.SessionBus.h"

#include <QFileInfo>
#include <QString>
#include <QtGlobal>

namespace Forms::SessionBus {

bool SessionBusConfigured() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtimeDir.isEmpty() && QFileInfo::exists(runtimeDir + QStringLiteral("/bus"));
}

} // namespace Forms::SessionBus
