#pragma once

#include <QCache>
#include <QFont>
#include <QStaticText>
#include <QStyledItemDelegate>

#include <vector>

// Paints one-line text cells as the style does, from texts laid out once: a list of thousands of
// rows repaints its visible cells after every keystroke, and laying out each cell's text again
// (for its size, its elision and its drawing) is most of that repaint. Cells that need more than
// one line of plain text (line breaks, wrapping, icons, check boxes, editing) go to the style.
namespace Forms::TextCellDelegate {

class TTextCellDelegate : public QStyledItemDelegate {
public:
    explicit TTextCellDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // For a view that draws the focus frame round the whole current row: cells draw none.
    void SetRowFocus(bool on) { FRowFocus = on; }

    // How many laid-out texts are kept; the oldest go first.
    static constexpr int CacheSize = 4000;

private:
    struct TKey {
        QString Text;
        int Width = 0;
        int Font = 0;
        friend bool operator==(const TKey& a, const TKey& b) {
            return a.Width == b.Width && a.Font == b.Font && a.Text == b.Text;
        }
        friend size_t qHash(const TKey& key, size_t seed = 0) {
            return qHashMulti(seed, key.Text, key.Width, key.Font);
        }
    };
    // A text as drawn in a given width: elided where it does not fit.
    struct TLaidOut {
        QStaticText Text;
        qreal Width = 0;
        // The font's line height, as the style places a line of text.
        int Height = 0;
    };

    static bool IsPlainCell(const QStyleOptionViewItem& option);
    int FontNumber(const QFont& font) const;
    const TLaidOut& LaidOut(const QString& text, const QFont& font, int width, Qt::TextElideMode mode) const;

    mutable QCache<TKey, TLaidOut> FTexts{CacheSize};
    // The fonts met so far (a few: the styles of the rows); a text's key names one by number.
    mutable std::vector<QFont> FFonts;
    bool FRowFocus = false;
};

} // namespace Forms::TextCellDelegate
