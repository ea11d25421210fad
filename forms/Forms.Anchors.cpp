/*
 * Repositions controls when their parent widget is resized. Anchor stores a control's starting
 * rectangle and its right and bottom gaps; the event filter calls Apply, which computes from these
 * stored values and not from the current geometry, so a width clamped to 0 comes back when the
 * parent grows.
 */
#include "forms/Forms.Anchors.h"

#include <QEvent>

namespace Forms::Anchors {

TAnchorKeeper::TAnchorKeeper(QWidget* parent)
    : QObject(parent)
    , FParent(parent) {
    parent->installEventFilter(this);
}

void TAnchorKeeper::Anchor(QWidget* control, TAnchors anchors) {
    const QRect r = control->geometry();
    const QSize size = FParent->size();
    FEntries.push_back(
        {control, anchors, r, size.width() - (r.x() + r.width()), size.height() - (r.y() + r.height())});
}

void TAnchorKeeper::Apply() {
    const QSize size = FParent->size();
    for (const TEntry& e : FEntries) {
        // The QPointer turns null once the control is destroyed.
        if (!e.Control)
            continue;
        int x = e.Start.x();
        int w = e.Start.width();
        // Parent 400 wide, control at x 10, width 100: the gap is 290. At 500, left and right give
        // width 200, right alone gives x 110.
        if ((e.Anchors & akRight) != 0) {
            if ((e.Anchors & akLeft) != 0)
                w = qMax(0, size.width() - e.Right - x);
            else
                x = size.width() - e.Right - w;
        }
        int y = e.Start.y();
        int h = e.Start.height();
        if ((e.Anchors & akBottom) != 0) {
            if ((e.Anchors & akTop) != 0)
                h = qMax(0, size.height() - e.Bottom - y);
            else
                y = size.height() - e.Bottom - h;
        }
        e.Control->setGeometry(x, y, w, h);
    }
}

bool TAnchorKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FParent && event->type() == QEvent::Resize)
        Apply();
    return QObject::eventFilter(watched, event);
}

} // namespace Forms::Anchors
