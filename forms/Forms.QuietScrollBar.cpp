#include "forms/Forms.QuietScrollBar.h"

#include <QStyleOptionSlider>

namespace Forms::QuietScrollBar {

TQuietScrollBar::TQuietScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

TQuietScrollBar::TLook TQuietScrollBar::Look() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    TLook look;
    look.Rect = option.rect;
    look.Handle = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    look.State = option.state;
    look.Active = option.activeSubControls;
    look.AtMinimum = option.sliderPosition <= option.minimum;
    look.AtMaximum = option.sliderPosition >= option.maximum;
    return look;
}

void TQuietScrollBar::sliderChange(SliderChange change) {
    // Hovering, pressing, resizing and new styles or palettes ask for their own repaint; a new
    // range, value or step asks here, and is drawn only when the bar looks different.
    if (FDrawn && *FDrawn == Look())
        return;
    QScrollBar::sliderChange(change);
}

void TQuietScrollBar::paintEvent(QPaintEvent* event) {
    FDrawn = Look();
    QScrollBar::paintEvent(event);
}

} // namespace Forms::QuietScrollBar
