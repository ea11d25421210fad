/*
 * Picks the parent for new dialogs and centres a window within the usable area of a screen.
 */
#include "forms/Forms.Dialogs.h"

#include <QApplication>
#include <QScreen>

namespace Forms::Dialogs {

QWidget* DialogParent() {
    return QApplication::activeWindow();
}

void CenterOnScreen(QWidget* window) {
    QScreen* screen = window->parentWidget() ? window->parentWidget()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The larger size counts, frame included: 288 wide on 1920 gives an offset of 816.
    const QSize size = window->frameGeometry().size().expandedTo(window->size());
    window->move(area.x() + (area.width() - size.width()) / 2,
                 area.y() + (area.height() - size.height()) / 2);
}

} // namespace Forms::Dialogs
