#pragma once

#include <QFont>
#include <QString>

// The windows are laid out for Segoe UI (text) and Consolas (tool output). Where a
// machine lacks them, the desktop's own UI and fixed-pitch fonts stand in at the
// same point sizes.
namespace Forms::Fonts {

QString UIFontFamily();
QString MonospaceFontFamily();

QFont UIFont(qreal pointSize = 9, bool bold = false);
QFont MonospaceFont(qreal pointSize = 9);

} // namespace Forms::Fonts
