/*
 * Chooses the text and output font families from what the machine has installed, once per process,
 * and builds each QFont from the chosen family.
 */
#include "forms/Forms.Fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace Forms::Fonts {

namespace {

QString InstalledOr(const QString& wanted, QFontDatabase::SystemFont fallback) {
    if (QFontDatabase::families().contains(wanted, Qt::CaseInsensitive))
        return wanted;
    return QFontDatabase::systemFont(fallback).family();
}

} // namespace

QString UIFontFamily() {
    // Looked up on the first call and kept, so the application object must exist by then and fonts
    // installed later go unnoticed.
    static const QString family = InstalledOr(QStringLiteral("Segoe UI"), QFontDatabase::GeneralFont);
    return family;
}

QString MonospaceFontFamily() {
    static const QString family = InstalledOr(QStringLiteral("Consolas"), QFontDatabase::FixedFont);
    return family;
}

QFont UIFont(qreal pointSize, bool bold) {
    QFont font(UIFontFamily());
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QFont MonospaceFont(qreal pointSize) {
    QFont font(MonospaceFontFamily());
    // Steers Qt to a fixed-pitch face should the family not match.
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSizeF(pointSize);
    return font;
}

} // namespace Forms::Fonts
