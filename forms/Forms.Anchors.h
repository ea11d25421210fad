#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

// Controls are placed at fixed positions when a window is built; the anchors keep
// chosen edges of a control at a constant distance from the same edges of its
// parent when the parent is resized (a control anchored left and right grows in
// width, one anchored right and bottom stays in the bottom right corner).
namespace Forms::Anchors {

enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;

inline constexpr TAnchors akTopLeft = akLeft | akTop;
inline constexpr TAnchors akTopRight = akTop | akRight;
inline constexpr TAnchors akBottomLeft = akLeft | akBottom;
inline constexpr TAnchors akBottomRight = akRight | akBottom;
inline constexpr TAnchors akTopWide = akLeft | akTop | akRight;
inline constexpr TAnchors akLeftTall = akLeft | akTop | akBottom;
inline constexpr TAnchors akAll = akLeft | akTop | akRight | akBottom;

// Watches one parent widget; a child of it, so it lives as long as the parent.
class TAnchorKeeper : public QObject {
public:
    explicit TAnchorKeeper(QWidget* parent);

    // Records the control's distances from the parent's edges at the parent's
    // current size, so call it once the parent and the control have their
    // starting geometry.
    void Anchor(QWidget* control, TAnchors anchors);
    // Places every anchored control for the parent's current size.
    void Apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TEntry {
        QPointer<QWidget> Control;
        TAnchors Anchors;
        QRect Start;
        int Right;
        int Bottom;
    };
    QWidget* FParent;
    std::vector<TEntry> FEntries;
};

} // namespace Forms::Anchors
