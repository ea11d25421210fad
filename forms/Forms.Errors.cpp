/*
 * Turns exceptions into text and shows errors in a modal box, with the end of a tool's output
 * below the message. Focus returns afterwards to the control that had it.
 */
#include "forms/Forms.Errors.h"

#include "core/Kavrin.Exceptions.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

namespace Forms::Errors {

QString ExceptionText(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Kavrin::Exceptions::Exception*>(&e))
        return own->Message();
    return QString::fromUtf8(e.what());
}

void ShowError(QWidget* parent, const QString& message) {
    ShowError(parent, message, QString());
}

void ShowError(QWidget* parent, const QString& message, const QString& output) {
    // A guarded pointer, as the control may be destroyed while the box is open.
    QPointer<QWidget> focused = QApplication::focusWidget();
    if (!focused && parent)
        focused = parent->window()->focusWidget();
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), message,
                    QMessageBox::Ok, parent);
    // Tool output is never markup.
    box.setTextFormat(Qt::PlainText);
    // The tool's own explanation usually ends its output.
    constexpr qsizetype ShownLines = 12;
    // The \r\n pair is tried first, so it counts as one break. Empty output still splits into one
    // empty line, which is dropped below.
    QStringList lines = output.trimmed().split(QRegularExpression(QStringLiteral("\\r\\n|\\n|\\r")));
    if (lines.size() == 1 && lines.front().isEmpty())
        lines.clear();
    // With 20 lines, the last 12 follow an ellipsis and the details hold all 20.
    if (lines.size() > ShownLines) {
        box.setDetailedText(output.trimmed());
        lines = lines.mid(lines.size() - ShownLines);
        lines.prepend(QStringLiteral("\u2026"));
    }
    box.setInformativeText(lines.join(u'\n'));
    box.exec();
    if (focused && focused->isVisible() && focused->isEnabled())
        focused->setFocus(Qt::OtherFocusReason);
}

void ShowException(QWidget* parent, const std::exception& e) {
    ShowError(parent, ExceptionText(e));
}

} // namespace Forms::Errors
