#pragma once

#include <QScrollBar>
#include <QStyle>

#include <optional>

// A scroll bar drawn again only when its picture changes. A list of thousands of rows changes its
// scroll range with nearly every search keystroke, while the handle stays at its smallest length
// at the top: the bar looks the same, and drawing it again (with the frame behind it) costs as
// much as a good part of the rows.
namespace Forms::QuietScrollBar {

class TQuietScrollBar : public QScrollBar {
public:
    explicit TQuietScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What the style draws from: the bar's place and state, the handle's place, and whether the
    // handle is at either end (some styles grey out the arrow there).
    struct TLook {
        QRect Rect;
        QRect Handle;
        QStyle::State State;
        QStyle::SubControls Active;
        bool AtMinimum = false;
        bool AtMaximum = false;
        friend bool operator==(const TLook&, const TLook&) = default;
    };
    TLook Look() const;

    // As last drawn; none before the first paint.
    std::optional<TLook> FDrawn;
};

} // namespace Forms::QuietScrollBar
