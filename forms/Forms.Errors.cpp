#include "Forms.Errors.h"

#include "Kavrin.Exceptions.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace Forms::Errors {

QString ExceptionText(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Kavrin::Exceptions::Exception*>(&e))
        return own->Message();
    return QString::fromUtf8(e.what());
}

void ShowError(QWidget* parent, const QString& message) {
    QPointer<QWidget> focused = QApplication::focusWidget();
    if (!focused && parent)
        focused = parent->window()->focusWidget();
    QMessageBox::critical(parent, QGuiApplication::applicationDisplayName(), message);
    if (focused && focused->isVisible() && focused->isEnabled())
        focused->setFocus(Qt::OtherFocusReason);
}

void ShowException(QWidget* parent, const std::exception& e) {
    ShowError(parent, ExceptionText(e));
}

} // namespace Forms::Errors
