/*
 * Shows a growing text in a scroll area and lets the user select and copy whole lines. Each
 * appended text is kept in one piece as a block, and FLines holds a reference into it for each
 * line, so lines are cut out only when painted or copied. The vertical scroll bar counts lines,
 * not pixels; painting and mouse handling convert between the two. The selection runs between the
 * line indexes FAnchor and FCurrent, in either order, and a negative FAnchor means there is none.
 */
#include "forms/Forms.Main.OutputView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace Forms::Main::OutputView {

namespace {

constexpr int Margin = 2;

} // namespace

TOutputView::TOutputView(QWidget* parent)
    : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    UpdateScrollBars();
}

void TOutputView::AppendLines(QString Text) {
    // Blocks are kept below 2^32 characters so offsets fit the index.
    constexpr qsizetype MaxBlock = std::numeric_limits<uint32_t>::max() / 2;
    if (Text.size() > MaxBlock) {
        qsizetype cut = Text.lastIndexOf(u'\n', MaxBlock);
        if (cut <= 0)
            cut = MaxBlock;
        AppendLines(Text.left(cut));
        AppendLines(Text.mid(cut + 1));
        return;
    }
    // The index Text will have once it is pushed below; FBlocks must not change before that.
    const uint32_t block = static_cast<uint32_t>(FBlocks.size());
    // One final line break ends the last line instead of opening another: "a\nb\n" gives "a" and
    // "b", while "a\n\n" gives "a" and an empty line. An empty text still adds one empty line.
    const qsizetype size = Text.endsWith(u'\n') ? Text.size() - 1 : Text.size();
    qsizetype start = 0;
    const QChar* data = Text.constData();
    for (;;) {
        const QChar* end = std::find(data + start, data + size, QChar(u'\n'));
        const qsizetype stop = end - data;
        const uint32_t length = static_cast<uint32_t>(stop - start);
        FLines.push_back(TLineRef{block, static_cast<uint32_t>(start), length});
        FLongestLine = std::max(FLongestLine, length);
        if (stop >= size)
            break;
        start = stop + 1;
    }
    // Moved only now, since the scan above reads through a pointer into Text.
    FBlocks.push_back(std::move(Text));
    UpdateScrollBars();
    viewport()->update();
}

void TOutputView::ScrollToEnd() {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QString TOutputView::Line(qsizetype Index) const {
    if (Index < 0 || Index >= LineCount())
        return QString();
    const TLineRef& ref = FLines[static_cast<size_t>(Index)];
    return FBlocks[ref.Block].mid(ref.Start, ref.Length);
}

QString TOutputView::TextOfLines(qsizetype first, qsizetype last) const {
    QString text;
    // For an empty view Text passes -1 as the last line, so the loop does not run and the result
    // is empty.
    for (qsizetype i = first; i <= last && i < LineCount(); ++i) {
        if (i > first)
            text += u'\n';
        const TLineRef& ref = FLines[static_cast<size_t>(i)];
        text += QStringView(FBlocks[ref.Block]).mid(ref.Start, ref.Length);
    }
    return text;
}

QString TOutputView::Text() const {
    return TextOfLines(0, LineCount() - 1);
}

QString TOutputView::SelectedText() const {
    if (FAnchor < 0 || FCurrent < 0)
        return QString();
    return TextOfLines(std::min(FAnchor, FCurrent), std::max(FAnchor, FCurrent));
}

void TOutputView::SelectAll() {
    if (FLines.empty())
        return;
    FAnchor = 0;
    FCurrent = LineCount() - 1;
    viewport()->update();
}

void TOutputView::CopyToClipboard() const {
    // With nothing selected, the whole text is copied.
    const QString text = FAnchor >= 0 ? SelectedText() : Text();
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

int TOutputView::LineHeight() const {
    // At least 1, because VisibleLines and LineAt divide by it.
    return std::max(1, fontMetrics().lineSpacing());
}

int TOutputView::VisibleLines() const {
    // Counts whole lines, and at least one: a viewport 204 pixels high with 16-pixel lines gives
    // (204 - 4) / 16 = 12.
    return std::max(1, (viewport()->height() - 2 * Margin) / LineHeight());
}

qsizetype TOutputView::LineAt(int y) const {
    const qsizetype line = verticalScrollBar()->value() + (y - Margin) / LineHeight();
    return std::clamp<qsizetype>(line, 0, std::max<qsizetype>(0, LineCount() - 1));
}

void TOutputView::UpdateScrollBars() {
    const qsizetype lines = LineCount();
    const int page = VisibleLines();
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    // The value is the top line, and its maximum still fills the page: 100 lines with 12 visible
    // give a range of 0 to 88.
    verticalScrollBar()->setRange(0,
                                  static_cast<int>(std::min<qsizetype>(std::max<qsizetype>(0, lines - page),
                                                                       std::numeric_limits<int>::max())));
    // A fixed-pitch font: the longest line by characters is the widest.
    const int charWidth = std::max(1, fontMetrics().horizontalAdvance(u'x'));
    // Worked out in 64 bits, as a very long line times the character width can exceed an int.
    const qint64 width = qint64(FLongestLine) * charWidth + 2 * Margin;
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(charWidth * 4);
    horizontalScrollBar()->setRange(0, static_cast<int>(std::clamp<qint64>(width - viewport()->width(), 0,
                                                                           std::numeric_limits<int>::max())));
}

void TOutputView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int height = LineHeight();
    const int ascent = fontMetrics().ascent();
    const qsizetype first = verticalScrollBar()->value();
    // Reaches past the whole lines that fit, so the one cut off at the bottom edge is painted too.
    // Lines out of view are not visited, which keeps the cost of painting independent of the
    // length of the text.
    const qsizetype last = std::min<qsizetype>(LineCount() - 1, first + VisibleLines() + 1);
    const int x = Margin - horizontalScrollBar()->value();
    const qsizetype selFirst = std::min(FAnchor, FCurrent);
    const qsizetype selLast = std::max(FAnchor, FCurrent);
    const QPalette& pal = palette();
    for (qsizetype i = first; i <= last; ++i) {
        const int y = Margin + static_cast<int>(i - first) * height;
        const bool selected = FAnchor >= 0 && i >= selFirst && i <= selLast;
        if (selected) {
            painter.fillRect(QRect(0, y, viewport()->width(), height), pal.color(QPalette::Highlight));
            painter.setPen(pal.color(QPalette::HighlightedText));
        } else {
            painter.setPen(pal.color(QPalette::Text));
        }
        painter.drawText(QPoint(x, y + ascent), Line(i));
    }
}

void TOutputView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Read before the ranges change, because a lower viewport raises the maximum. A view that
    // stood at the end stays there; one scrolled up is not pulled down.
    const bool atEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    UpdateScrollBars();
    if (atEnd)
        ScrollToEnd();
}

void TOutputView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // Line height and character width both come from the font, so both ranges have to be worked
    // out again.
    if (event->type() == QEvent::FontChange)
        UpdateScrollBars();
}

void TOutputView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        CopyToClipboard();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        verticalScrollBar()->setValue(0);
        return;
    }
    if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        ScrollToEnd();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TOutputView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || FLines.empty())
        return QAbstractScrollArea::mousePressEvent(event);
    const qsizetype line = LineAt(event->position().toPoint().y());
    if (!(event->modifiers() & Qt::ShiftModifier) || FAnchor < 0)
        FAnchor = line;
    FCurrent = line;
    viewport()->update();
}

void TOutputView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || FAnchor < 0)
        return QAbstractScrollArea::mouseMoveEvent(event);
    const int y = event->position().toPoint().y();
    // Each mouse move beyond an edge scrolls by one line.
    if (y < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (y > viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // Worked out after the scroll, so the selection reaches the line that now stands at the edge.
    FCurrent = LineAt(std::clamp(y, 0, viewport()->height() - 1));
    viewport()->update();
}

void TOutputView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("&Copy"));
    copy->setShortcut(QKeySequence::Copy);
    // Needs lines but no selection, since copying without one takes the whole text.
    copy->setEnabled(!FLines.empty());
    QAction* all = menu.addAction(tr("Select &All"));
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(!FLines.empty());
    // Waits until the menu closes and gives null if it was dismissed, in which case neither branch
    // runs.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy)
        CopyToClipboard();
    else if (chosen == all)
        SelectAll();
}

} // namespace Forms::Main::OutputView
