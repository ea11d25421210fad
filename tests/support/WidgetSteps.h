#pragma once

#include <QString>
#include <QStringList>

class QListWidget;
class QListWidgetItem;
class QPoint;
class QWidget;

// A small script of user actions for table-driven widget tests. Each step is
// "kind:target:argument"; targets are object names of children of the root:
//   click:<name>              mouse click in the middle of the control
//   key:<sequence>            key press on the focused control ("Return", "Esc", "Alt+E", "Shift+Tab")
//   type:<name>:<text>        click into an edit, go to its end, type the text
//   clear:<name>              click into an edit, select all, delete
//   item:<list>:<row>         click on an entry of a list view
//   check:<list>:<row>        click on an entry's check mark
//   node:<tree>:<text>        click on the tree node with that text
//   choose:<combo>:<text>     focus a drop-down list and move to the item with the keyboard
//   close                     the window's close box
namespace TestSupport {

// Performs the step; false with a reason in error when it cannot be performed.
bool Perform(QWidget* root, const QString& step, QString* error);
bool PerformAll(QWidget* root, const QStringList& steps, QString* error);

// The control that has (or would have, in an inactive window) the keyboard focus.
QWidget* FocusedControl(QWidget* root);
QString FocusedName(QWidget* root);

// Object names of the controls that take the focus with Tab but have no accessible name.
QStringList ControlsWithoutAccessibleName(QWidget* window);

// Where a click toggles an entry's check mark.
QPoint CheckMarkPosition(QListWidget* list, QListWidgetItem* item);

} // namespace TestSupport
