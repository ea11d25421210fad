#pragma once

#include <QString>
#include <QWidget>

class QAbstractButton;
class QAction;
class QMenu;
class QRadioButton;

// Small pieces the main window is built from: named objects, edged panels, and controls that
// mirror an action.
namespace Forms::Main::Widgets {

// The caption without its access-key marks.
QString Plain(const QString& caption);

template <class T> T* Named(T* object, const char* name) {
    object->setObjectName(QLatin1String(name));
    return object;
}

// A panel with a flat line along one edge.
class TEdgePanel : public QWidget {
public:
    TEdgePanel(QWidget* parent, Qt::Edge edge);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Qt::Edge FEdge;
};

// A button shows its action's caption and state and runs the action when clicked.
void BindButton(QAbstractButton* button, QAction* action);
// A radio button follows its action's checked state; a click on the unchecked one runs it.
void BindRadioButton(QRadioButton* button, QAction* action);
// A menu item of its own name that mirrors an action.
QAction* MenuItem(QMenu* menu, const char* name, QAction* action);

} // namespace Forms::Main::Widgets
