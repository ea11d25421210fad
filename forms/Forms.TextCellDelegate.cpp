/*
 * Paints list cells: paint fills in the cell's option from the index, hands cells that IsPlainCell
 * rejects to the base class, and draws the others itself as panel, text and focus frame. The text
 * comes from LaidOut, which keeps prepared layouts in FTexts under text, width and a font number
 * from FontNumber. That number is an index into FFonts, so the two caches must be emptied
 * together.
 */
#include "forms/Forms.TextCellDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <cmath>

namespace Forms::TextCellDelegate {

TTextCellDelegate::TTextCellDelegate(QObject* parent)
    : QStyledItemDelegate(parent) {}

// Expects an option already through initStyleOption, since the features and the text it tests are
// filled in there.
bool TTextCellDelegate::IsPlainCell(const QStyleOptionViewItem& option) {
    constexpr auto others = QStyleOptionViewItem::WrapText | QStyleOptionViewItem::HasCheckIndicator |
                            QStyleOptionViewItem::HasDecoration;
    if (option.features & others)
        return false;
    if (option.state & QStyle::State_Editing)
        return false;
    // The style places other alignments at fractions of a pixel.
    if (option.direction != Qt::LeftToRight ||
        (option.displayAlignment & Qt::AlignHorizontal_Mask & ~Qt::AlignAbsolute) != Qt::AlignLeft)
        return false;
    // The style lays out each line of a text on its own.
    for (const QChar c : option.text) {
        if (c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    }
    return true;
}

int TTextCellDelegate::FontNumber(const QFont& font) const {
    for (size_t i = 0; i < FFonts.size(); ++i) {
        if (FFonts[i] == font)
            return static_cast<int>(i);
    }
    // A changed font (a new theme, a new size) starts afresh.
    if (FFonts.size() >= 16) {
        // Numbers start again at 0, so the texts filed under the old ones must go too. With 16
        // fonts stored, a seventeenth gets number 0 and would otherwise be drawn from texts laid
        // out in the former font 0.
        FFonts.clear();
        FTexts.clear();
    }
    FFonts.push_back(font);
    return static_cast<int>(FFonts.size() - 1);
}

// The reference points into FTexts and holds only until a later call, which may evict the entry or
// clear the cache.
const TTextCellDelegate::TLaidOut& TTextCellDelegate::LaidOut(const QString& text, const QFont& font, int width,
                                                              Qt::TextElideMode mode) const {
    TKey key{text, width, FontNumber(font)};
    if (const TLaidOut* known = FTexts.object(key))
        return *known;
    auto laidOut = std::make_unique<TLaidOut>();
    laidOut->Text.setTextFormat(Qt::PlainText);
    laidOut->Text.setText(text);
    // Until prepared with the cell's font, size() would measure in the application's default font.
    laidOut->Text.prepare(QTransform(), font);
    laidOut->Width = laidOut->Text.size().width();
    laidOut->Height = qRound(QFontMetricsF(font).height());
    // A text 130 wide in a cell of 100 is cut, prepared and measured again, while the key keeps
    // the full text so the next repaint finds it.
    if (mode != Qt::ElideNone && laidOut->Width > width) {
        laidOut->Text.setText(QFontMetricsF(font).elidedText(text, mode, width));
        laidOut->Text.prepare(QTransform(), font);
        laidOut->Width = laidOut->Text.size().width();
    }
    // Taken before release() hands the object to the cache. Each entry costs 1 of CacheSize, so
    // insert keeps the new one and evicts others.
    const TLaidOut* kept = laidOut.get();
    FTexts.insert(std::move(key), laidOut.release());
    return *kept;
}

void TTextCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    if (FRowFocus)
        opt.state &= ~QStyle::State_HasFocus;
    initStyleOption(&opt, index);
    if (!IsPlainCell(opt)) {
        // The base class fills in the option itself, so it gets a fresh copy of the caller's one
        // rather than opt.
        QStyleOptionViewItem cell = option;
        if (FRowFocus)
            cell.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, cell, index);
        return;
    }
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    painter->save();
    painter->setClipRect(opt.rect);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
        group = QPalette::Inactive;
    if (!opt.text.isEmpty()) {
        painter->setPen(opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                    : QPalette::Text));
        // The same margins as the style's own item text.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect textRect = opt.rect.adjusted(margin, 0, -margin, 0);
        const TLaidOut& laidOut = LaidOut(opt.text, opt.font, textRect.width(), opt.textElideMode);
        const QSize size(static_cast<int>(std::ceil(laidOut.Width)), laidOut.Height);
        const Qt::Alignment alignment = QStyle::visualAlignment(opt.direction, opt.displayAlignment);
        const QRect at = QStyle::alignedRect(opt.direction, alignment, size, textRect);
        // drawStaticText lays the text out again when the painter's font differs from the prepared
        // one, which would undo the caching.
        if (!(painter->font() == opt.font))
            painter->setFont(opt.font);
        painter->drawStaticText(at.topLeft(), laidOut.Text);
    }
    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(opt);
        focus.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &opt, widget);
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        focus.backgroundColor =
            opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::Highlight : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
    painter->restore();
}

} // namespace Forms::TextCellDelegate
