#pragma once

#include <QString>

#include <exception>
#include <utility>

class QWidget;

// The standard error box: the application's name as title, the failure's message
// as text. Window handlers catch failures here, since none may leave a handler
// into Qt's event loop.
namespace Forms::Errors {

// Message() of the system's exceptions, what() of any other.
QString ExceptionText(const std::exception& e);

// Shows the message modally. The control that had the focus before (for an input
// error, the offending field) has it again once the box is closed.
void ShowError(QWidget* parent, const QString& message);
// The same with what a failed tool printed under the message; a long text shows its last lines
// there and the whole of it among the box's details.
void ShowError(QWidget* parent, const QString& message, const QString& output);
void ShowException(QWidget* parent, const std::exception& e);

// Runs action; a failure is shown in the error box instead of propagating.
// Returns true when the action completed.
template <class F> bool Guarded(QWidget* parent, F&& action) {
    try {
        std::forward<F>(action)();
        return true;
    } catch (const std::exception& e) {
        ShowException(parent, e);
    } catch (...) {
        ShowError(parent, QStringLiteral("Unknown error"));
    }
    return false;
}

} // namespace Forms::Errors
