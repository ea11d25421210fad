/*
 * Draws edge lines and keeps controls in step with a QAction, which remains the source of caption
 * and state. The action's changed signal copies its properties to the control, and a click goes
 * back to the action as a trigger.
 */
#include "forms/Forms.Main.Widgets.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QRadioButton>

namespace Forms::Main::Widgets {

QString Plain(const QString& caption) {
    return QString(caption).remove(QLatin1Char('&'));
}

TEdgePanel::TEdgePanel(QWidget* parent, Qt::Edge edge)
    : QWidget(parent)
    , FEdge(edge) {}

void TEdgePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // QRect's right and bottom are the last pixels inside it, so a panel 100 wide draws its right
    // line at x = 99.
    const QRect r = rect();
    switch (FEdge) {
    case Qt::TopEdge:
        painter.drawLine(r.topLeft(), r.topRight());
        break;
    case Qt::BottomEdge:
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        break;
    case Qt::LeftEdge:
        painter.drawLine(r.topLeft(), r.bottomLeft());
        break;
    case Qt::RightEdge:
        painter.drawLine(r.topRight(), r.bottomRight());
        break;
    }
}

void BindButton(QAbstractButton* button, QAction* action) {
    auto sync = [button, action] {
        button->setText(action->text());
        button->setAccessibleName(Plain(action->text()));
        button->setEnabled(action->isEnabled());
        button->setVisible(action->isVisible());
    };
    // With the button as context, the connection ends when the button is destroyed, so sync never
    // uses a dead button.
    QObject::connect(action, &QAction::changed, button, sync);
    // The signal reports later changes only; this call copies the present state.
    sync();
    QObject::connect(button, &QAbstractButton::clicked, action, &QAction::trigger);
}

void BindRadioButton(QRadioButton* button, QAction* action) {
    auto sync = [button, action] {
        button->setText(action->text());
        button->setAccessibleName(Plain(action->text()));
        button->setEnabled(action->isEnabled());
        button->setVisible(action->isVisible());
        // Only checking is copied; unchecking is left to the radio group, as checking one button
        // clears its neighbour.
        if (action->isChecked())
            button->setChecked(true);
    };
    QObject::connect(action, &QAction::changed, button, sync);
    sync();
    QObject::connect(button, &QAbstractButton::clicked, action, [action] {
        // A checked radio button still emits clicked, and triggering again would repeat the
        // action.
        if (!action->isChecked())
            action->trigger();
    });
}

QAction* MenuItem(QMenu* menu, const char* name, QAction* action) {
    // The menu owns the item, a separate QAction, so its object name leaves the mirrored action's
    // alone.
    auto* item = Named(new QAction(menu), name);
    auto sync = [item, action] {
        item->setText(action->text());
        item->setEnabled(action->isEnabled());
        item->setVisible(action->isVisible());
    };
    QObject::connect(action, &QAction::changed, item, sync);
    sync();
    QObject::connect(item, &QAction::triggered, action, &QAction::trigger);
    menu->addAction(item);
    return item;
}

} // namespace Forms::Main::Widgets
