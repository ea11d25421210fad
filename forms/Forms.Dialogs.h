#pragma once

#include <QPointer>
#include <QWidget>

#include <utility>

// Ownership and placement of the modal dialogs.
namespace Forms::Dialogs {

// The window a new dialog belongs to: the active window, or none.
QWidget* DialogParent();

// Places a top-level window in the middle of its screen (the parent's screen
// when it has a parent).
void CenterOnScreen(QWidget* window);

// Owns a dialog that may also have a Qt parent. Should the parent go first and
// take the dialog with it, the pointer becomes empty instead of dangling.
template <class T> class TDialogPtr {
public:
    explicit TDialogPtr(T* dialog)
        : FDialog(dialog) {}
    TDialogPtr(const TDialogPtr&) = delete;
    TDialogPtr& operator=(const TDialogPtr&) = delete;
    TDialogPtr(TDialogPtr&& other) noexcept
        : FDialog(std::exchange(other.FDialog, nullptr)) {}
    ~TDialogPtr() { delete FDialog.data(); }

    T* get() const { return FDialog.data(); }
    T* operator->() const { return FDialog.data(); }
    explicit operator bool() const { return !FDialog.isNull(); }

private:
    QPointer<T> FDialog;
};

template <class T, class... Args> TDialogPtr<T> MakeDialog(Args&&... args) {
    return TDialogPtr<T>(new T(std::forward<Args>(args)...));
}

} // namespace Forms::Dialogs
