/*
 * Holds the fixed name lists for IDEs, target platforms and built-in servers. Each list is built
 * on its first call and then shared, so the returned references stay valid while the program runs.
 * The IDE and platform checks compare letters exactly, while the reserved server names are
 * compared without regard to case.
 */
#include "QrxSim.Names.h"

namespace QrxSim::Names {

const QStringList& IDENames() {
    static const QStringList names = {
        QStringLiteral("lazarus"),     QStringLiteral("delphi6"),       QStringLiteral("delphi7"),
        QStringLiteral("delphi2005"),  QStringLiteral("delphi2006"),    QStringLiteral("delphi2007"),
        QStringLiteral("delphi2009"),  QStringLiteral("delphi2010"),    QStringLiteral("delphixe"),
        QStringLiteral("delphixe2"),   QStringLiteral("delphixe3"),     QStringLiteral("delphixe4"),
        QStringLiteral("delphixe5"),   QStringLiteral("delphixe6"),     QStringLiteral("delphixe7"),
        QStringLiteral("delphixe8"),   QStringLiteral("delphiseattle"), QStringLiteral("delphiberlin"),
        QStringLiteral("delphitokyo"), QStringLiteral("delphirio"),     QStringLiteral("delphisydney"),
        QStringLiteral("delphi11"),    QStringLiteral("delphi12"),      QStringLiteral("delphi13")};
    return names;
}

const QStringList& PlatformNames() {
    static const QStringList names = {
        QStringLiteral("win32intel"),   QStringLiteral("win64intel"),  QStringLiteral("macos32intel"),
        QStringLiteral("macos64intel"), QStringLiteral("macos64arm"),  QStringLiteral("iossimulator"),
        QStringLiteral("iosdevice32"),  QStringLiteral("iosdevice64"), QStringLiteral("android32"),
        QStringLiteral("android64"),    QStringLiteral("linux64"),     QStringLiteral("iossimulator64arm"),
        QStringLiteral("win64xintel")};
    return names;
}

const QStringList& ReservedServerNames() {
    static const QStringList names = {QStringLiteral("qrx"), QStringLiteral("community"),
                                      QStringLiteral("local")};
    return names;
}

// Ignoring case keeps a user server from differing from a built-in one by capitals alone: "QRX"
// and "Community" count as reserved, "qrx2" does not.
bool IsReservedServerName(const QString& name) {
    return ReservedServerNames().contains(name, Qt::CaseInsensitive);
}

} // namespace QrxSim::Names
