#pragma once

#include <QAbstractScrollArea>
#include <QString>

#include <cstdint>
#include <vector>

// The read-only view of the setup tool's output: lines only ever appended, drawn one per row
// in a fixed-pitch font, scrolled by lines. It keeps the text in the batches it arrived in
// and an index of line starts, so a million lines cost one scan on arrival and no layout;
// only the rows on screen are ever drawn. Mouse drags select whole lines; Ctrl+C copies the
// selected lines (all lines when none are selected), Ctrl+A selects all.
namespace Forms::Main::OutputView {

class TOutputView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TOutputView(QWidget* parent = nullptr);

    // Appends Text as new last lines; line breaks ("\n") separate them. A trailing line break
    // ends the last line rather than starting an empty one.
    void AppendLines(QString Text);
    // Makes the last line visible.
    void ScrollToEnd();

    qsizetype LineCount() const { return static_cast<qsizetype>(FLines.size()); }
    QString Line(qsizetype Index) const;
    // Every line, each but the last followed by "\n".
    QString Text() const;
    // Selected lines as text; empty without a selection.
    QString SelectedText() const;
    void SelectAll();
    void CopyToClipboard() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct TLineRef {
        uint32_t Block;
        uint32_t Start;
        uint32_t Length;
    };
    int LineHeight() const;
    int VisibleLines() const;
    qsizetype LineAt(int y) const;
    void UpdateScrollBars();
    QString TextOfLines(qsizetype first, qsizetype last) const;

    std::vector<QString> FBlocks;
    std::vector<TLineRef> FLines;
    uint32_t FLongestLine = 0;
    // Selected lines, inclusive; -1 for none.
    qsizetype FAnchor = -1;
    qsizetype FCurrent = -1;
};

} // namespace Forms::Main::OutputView
