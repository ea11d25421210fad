/*
 * Plays textual user actions against live widgets by sending mouse and key events through QTest,
 * so the widgets' own event handling does the work. PerformAll hands steps one at a time to
 * Perform, which splits each at its colons, settles which widget it concerns and branches on the
 * kind. The first failure ends the sequence with false, leaving the effects of earlier steps in
 * place. Nothing is stored here between steps; what carries over is widget state such as the
 * focus, which later key steps depend on.
 */
#include "WidgetSteps.h"

#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>

namespace TestSupport {

namespace {

bool Fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

bool PressKeys(QWidget* target, const QString& sequence, QString* error) {
    const QKeySequence keys = QKeySequence::fromString(sequence, QKeySequence::PortableText);
    if (keys.isEmpty())
        return Fail(error, QStringLiteral("unknown key sequence '%1'").arg(sequence));
    // A sequence can hold several chords: "Ctrl+K, Ctrl+C" sends two clicks, both to the same
    // target even if the first moves the focus.
    for (int i = 0; i < keys.count(); ++i) {
        const QKeyCombination combination = keys[i];
        QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
    }
    return true;
}

void ClickInto(QWidget* control) {
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
}

} // namespace

QWidget* FocusedControl(QWidget* root) {
    QWidget* window = root->window();
    QWidget* focused = QApplication::focusWidget();
    // Focus held by another window, such as a dialog, is ignored. The fallback is the window's own
    // remembered focus child, which may be null.
    if (focused && focused->window() == window)
        return focused;
    return window->focusWidget();
}

QString FocusedName(QWidget* root) {
    const QWidget* focused = FocusedControl(root);
    return focused ? focused->objectName() : QString();
}

QPoint CheckMarkPosition(QListWidget* list, QListWidgetItem* item) {
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualItemRect(item);
    // The style only reserves room for a check mark when the option announces one. The resulting
    // point is in viewport coordinates.
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = item->text();
    option.checkState = item->checkState();
    const QRect mark = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    return mark.isValid() ? mark.center() : QPoint(option.rect.left() + 8, option.rect.center().y());
}

bool Perform(QWidget* root, const QString& step, QString* error) {
    const QString kind = step.section(QLatin1Char(':'), 0, 0);
    const QString target = step.section(QLatin1Char(':'), 1, 1);
    // Takes everything after the second colon, so "type:path:C:/x" yields the argument "C:/x".
    const QString argument = step.section(QLatin1Char(':'), 2);

    if (kind == u"close") {
        root->window()->close();
        return true;
    }
    if (kind == u"key") {
        QWidget* focused = FocusedControl(root);
        return PressKeys(focused ? focused : root->window(), step.section(QLatin1Char(':'), 1), error);
    }

    // findChild searches descendants only, so the root's own name is compared separately.
    auto* control = root->findChild<QWidget*>(target);
    if (!control && root->objectName() == target)
        control = root;
    if (!control)
        return Fail(error, QStringLiteral("no control named '%1'").arg(target));
    if (!control->isVisible())
        return Fail(error, QStringLiteral("'%1' is not visible").arg(target));

    if (kind == u"click") {
        ClickInto(control);
        return true;
    }
    if (kind == u"type" || kind == u"clear") {
        ClickInto(control);
        if (kind == u"clear") {
            QTest::keyClick(control, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(control, Qt::Key_Delete);
        } else {
            // The click puts the cursor wherever the mouse landed; End makes the text append, so
            // "ab" plus "c" gives "abc".
            QTest::keyClick(control, Qt::Key_End);
            QTest::keyClicks(control, argument);
        }
        return true;
    }
    if (kind == u"item" || kind == u"check") {
        auto* list = qobject_cast<QListWidget*>(control);
        if (!list)
            return Fail(error, QStringLiteral("'%1' is not a list").arg(target));
        QListWidgetItem* item = list->item(argument.toInt());
        if (!item)
            return Fail(error, QStringLiteral("'%1' has no row %2").arg(target, argument));
        // Scroll before asking for rectangles, since they are relative to the viewport and shift
        // with the scroll position.
        list->scrollToItem(item);
        const QPoint at =
            kind == u"item" ? list->visualItemRect(item).center() : CheckMarkPosition(list, item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        return true;
    }
    if (kind == u"node") {
        auto* tree = qobject_cast<QTreeWidget*>(control);
        if (!tree)
            return Fail(error, QStringLiteral("'%1' is not a tree").arg(target));
        const QList<QTreeWidgetItem*> found =
            tree->findItems(argument, Qt::MatchExactly | Qt::MatchRecursive);
        if (found.isEmpty())
            return Fail(error, QStringLiteral("'%1' has no node '%2'").arg(target, argument));
        // Scrolling also expands collapsed parents, without which a nested node has no rectangle
        // to click. With duplicate texts the first match wins.
        tree->scrollToItem(found.first());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(found.first()).center());
        return true;
    }
    if (kind == u"choose") {
        auto* combo = qobject_cast<QComboBox*>(control);
        if (!combo)
            return Fail(error, QStringLiteral("'%1' is not a drop-down list").arg(target));
        const int index = combo->findText(argument, Qt::MatchExactly);
        if (index < 0)
            return Fail(error, QStringLiteral("'%1' has no item '%2'").arg(target, argument));
        combo->setFocus(Qt::TabFocusReason);
        // Arrow keys skip disabled entries, so a disabled target could be jumped over back and
        // forth forever. The guard allows at most count + 1 presses: five for four entries.
        for (int guard = combo->count(); combo->currentIndex() != index && guard >= 0; --guard)
            QTest::keyClick(combo, combo->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
        return combo->currentIndex() == index
                   ? true
                   : Fail(error, QStringLiteral("could not reach '%1'").arg(argument));
    }
    return Fail(error, QStringLiteral("unknown step '%1'").arg(step));
}

QStringList ControlsWithoutAccessibleName(QWidget* window) {
    QStringList result;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Tests the Tab bit alone, so StrongFocus and WheelFocus match too, while ClickFocus does
        // not. The "qt_" prefix marks Qt's internal children.
        if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->accessibleName().isEmpty() &&
            !w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            result.append(w->objectName());
    }
    return result;
}

bool PerformAll(QWidget* root, const QStringList& steps, QString* error) {
    for (const QString& step : steps) {
        if (!Perform(root, step, error))
            return false;
    }
    return true;
}

} // namespace TestSupport
