#pragma once

#include "environment/GUI.Environment.h"

#include <QWidget>

#include <functional>

class QAction;
class QListView;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QSplitterHandle;

namespace Forms::Main::LogModel {
class TLogModel;
}

// The log strip under the main window's pages: the entries of the operations, and below them the
// tool's output behind the selected entry. Hidden until the first entry arrives.
namespace Forms::Main::LogPage {

using GUI::Environment::TGUILogItemPtr;

class TLogPage : public QWidget {
public:
    explicit TLogPage(QWidget* parent);

    LogModel::TLogModel& Model() const { return *FModel; }
    QListView* List() const { return lbLogItems; }

    // Runs Copy, showing its failures (by default in the error box over this page).
    void SetGuard(std::function<void(const std::function<void()>&)> value) { FGuard = std::move(value); }
    // Before the context menu opens, so that its items are up to date.
    void SetOnMenu(std::function<void()> value) { FOnMenu = std::move(value); }
    // The current entry changed (the copy action's state follows it).
    void SetOnCurrentChanged(std::function<void()> value) { FOnCurrentChanged = std::move(value); }

    // Appends an entry and shows the strip.
    void Add(const TGUILogItemPtr& Item);
    // Copy is offered while an entry is current.
    void UpdateActions();
    // The selected entry, whose details show; else the one with the keyboard focus; on the
    // clipboard with its details.
    void CopyEntry();

private:
    void ShowDetails();

    LogModel::TLogModel* FModel = nullptr;
    QSplitter* LogSplit = nullptr;
    QListView* lbLogItems = nullptr;
    QSplitterHandle* LogSplitter = nullptr;
    QPlainTextEdit* mmLogDetails = nullptr;
    QAction* acCopyLogEntry = nullptr;
    QMenu* pmLog = nullptr;
    std::function<void(const std::function<void()>&)> FGuard;
    std::function<void()> FOnMenu;
    std::function<void()> FOnCurrentChanged;
};

} // namespace Forms::Main::LogPage
