// The text cell delegate paints what the style paints: each case renders the same tree view
// once with the plain styled delegate and once with the text cell delegate, and the pictures
// must be equal pixel for pixel.
#include "forms/Forms.TextCellDelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

using Forms::TextCellDelegate::TTextCellDelegate;

namespace {

// Shows a QTreeView on a small item model, grabs its viewport as an image under one item delegate,
// swaps the delegate and grabs again, then compares the images. The data rows of samePicture take
// the styled picture as the reference first and then paint twice with the text cell delegate, so
// that both a fresh layout and a repaint are checked. The narrowing test goes the other way round
// and takes its styled reference last. Model, geometry, focus and selection must stay as they are
// between two pictures that are compared, so that a difference can come only from the delegate.
enum class TCellFont { Plain, Italic, Bold, BoldItalic };

struct TCase {
    QString Text;
    TCellFont Font = TCellFont::Plain;
    Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool Selected = false;
    bool Current = false;
    Qt::LayoutDirection Direction = Qt::LeftToRight;
    Qt::TextElideMode Elide = Qt::ElideRight;
};

// Delivers pending layout and paint events first, so that a section resize or a new delegate set
// just before is in effect, then has grab() paint the viewport into a pixmap. The viewport leaves
// out the header and the scroll bars.
QImage Render(QTreeView& view) {
    view.viewport()->update();
    QCoreApplication::processEvents();
    return view.viewport()->grab().toImage();
}

} // namespace

// The macro specialises a Qt template and so has to stand outside the unnamed namespace, ahead of
// the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(TCellFont)
Q_DECLARE_METATYPE(Qt::Alignment)
Q_DECLARE_METATYPE(Qt::LayoutDirection)
Q_DECLARE_METATYPE(Qt::TextElideMode)

class tst_textcelldelegate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void samePicture_data();
    void samePicture();
    void columnNarrowedAfterFirstPaint();
};

// Each row streams its values in the order of the addColumn calls. The rows start from plain,
// left-aligned, unselected text and vary it, so the name of a failing row points at the setting
// that the delegate paints differently.
void tst_textcelldelegate::samePicture_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<TCellFont>("font");
    QTest::addColumn<Qt::Alignment>("alignment");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("current");
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::addColumn<Qt::TextElideMode>("elide");
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const auto ltr = Qt::LeftToRight;
    const auto right = Qt::ElideRight;
    // Has to be wider than the 150 pixels that samePicture gives column 1, or the eliding rows
    // would compare uncut text.
    const QString longText = QStringLiteral("A product name long enough to be cut off at the column's edge, twice over");
    QTest::newRow("plain") << "sim-community.p000123" << TCellFont::Plain << left << false << false << ltr << right;
    QTest::newRow("empty") << "" << TCellFont::Plain << left << false << false << ltr << right;
    QTest::newRow("italic") << "Simulated Product 7" << TCellFont::Italic << left << false << false << ltr << right;
    QTest::newRow("bold italic") << "1.12.3.4" << TCellFont::BoldItalic << left << false << false << ltr << right;
    QTest::newRow("elided right") << longText << TCellFont::Plain << left << false << false << ltr << right;
    QTest::newRow("elided bold") << longText << TCellFont::Bold << left << false << false << ltr << right;
    QTest::newRow("elided in the middle")
        << longText << TCellFont::Plain << left << false << false << ltr << Qt::ElideMiddle;
    QTest::newRow("not elided") << longText << TCellFont::Plain << left << false << false << ltr << Qt::ElideNone;
    QTest::newRow("selected") << "Installed" << TCellFont::Plain << left << true << false << ltr << right;
    QTest::newRow("selected and current")
        << "Installed" << TCellFont::Bold << left << true << true << ltr << right;
    QTest::newRow("current, not selected") << "Available" << TCellFont::Plain << left << false << true << ltr << right;
    QTest::newRow("right aligned") << "2.0" << TCellFont::Plain << Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter)
                                   << false << false << ltr << right;
    QTest::newRow("centred at the top") << "2.0" << TCellFont::Plain << Qt::Alignment(Qt::AlignHCenter | Qt::AlignTop)
                                        << false << false << ltr << right;
    // Qt mirrors a plain Qt::AlignLeft to the right edge in this direction, so the row covers the
    // alignment as well as the text order.
    QTest::newRow("right to left") << QString::fromUtf8("\xd9\x85\xd9\x86\xd8\xaa\xd8\xac \xd8\xa7\xd9\x84\xd8\xb9\xd8\xb1\xd8\xb6")
                                   << TCellFont::Plain << left << false << false << Qt::RightToLeft << right;
    QTest::newRow("non-Latin, elided") << QString::fromUtf8("\xe8\xa3\xbd\xe5\x93\x81").repeated(30) << TCellFont::Plain
                                       << left << false << false << ltr << right;
    QTest::newRow("line break (left to the style)")
        << "first line\nsecond line" << TCellFont::Plain << left << false << false << ltr << right;
    QTest::newRow("line break, selected")
        << "first line\nsecond line" << TCellFont::Italic << left << true << true << ltr << right;
}

void tst_textcelldelegate::samePicture() {
    QFETCH(QString, text);
    QFETCH(TCellFont, font);
    QFETCH(Qt::Alignment, alignment);
    QFETCH(bool, selected);
    QFETCH(bool, current);
    QFETCH(Qt::LayoutDirection, direction);
    QFETCH(Qt::TextElideMode, elide);

    QStandardItemModel model(3, 3);
    QFont cellFont = QApplication::font();
    cellFont.setItalic(font == TCellFont::Italic || font == TCellFont::BoldItalic);
    cellFont.setBold(font == TCellFont::Bold || font == TCellFont::BoldItalic);
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 0; column < model.columnCount(); ++column) {
            auto* item = new QStandardItem(column == 1 ? text : QStringLiteral("cell %1.%2").arg(row).arg(column));
            item->setFont(cellFont);
            item->setTextAlignment(alignment);
            item->setEditable(false);
            model.setItem(row, column, item);
        }
    }
    QTreeView view;
    view.setLayoutDirection(direction);
    view.setModel(&model);
    view.setRootIsDecorated(false);
    view.setUniformRowHeights(true);
    view.setAllColumnsShowFocus(true);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setTextElideMode(elide);
    // Column 1 lies between two others and keeps its 150 pixels; the last section of a tree view's
    // header stretches by default to fill the rest.
    view.header()->resizeSection(0, 80);
    view.header()->resizeSection(1, 150);
    view.resize(400, 120);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
    // A view that gains focus without a current item may choose one itself, hence the explicit
    // clearing. NoUpdate moves the current index and leaves the selection alone, which the row
    // "current, not selected" relies on.
    if (current)
        view.selectionModel()->setCurrentIndex(model.index(1, 1), QItemSelectionModel::NoUpdate);
    else
        view.selectionModel()->clearCurrentIndex();
    if (selected)
        view.selectionModel()->select(model.index(1, 1), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    const QImage styled = Render(view);
    // The view does not own its delegate; the parent passed here frees it along with the view.
    view.setItemDelegate(new TTextCellDelegate(&view));
    const QImage cached = Render(view);
    // Twice: the second paint draws from the texts laid out by the first.
    const QImage again = Render(view);
    QCOMPARE(cached.size(), styled.size());
    QVERIFY2(cached == styled, "the first paint differs from the style's");
    QVERIFY2(again == styled, "a repaint from the kept texts differs from the style's");
}

// A column made narrower after its texts were laid out elides them anew.
void tst_textcelldelegate::columnNarrowedAfterFirstPaint() {
    QStandardItemModel model(2, 2);
    for (int row = 0; row < 2; ++row) {
        model.setItem(row, 0, new QStandardItem(QStringLiteral("Simulated Product %1 with a longer name").arg(row)));
        model.setItem(row, 1, new QStandardItem(QStringLiteral("1.%1").arg(row)));
    }
    QTreeView view;
    // A scroll bar coming and going would change the picture's size.
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setModel(&model);
    view.setRootIsDecorated(false);
    view.header()->resizeSection(0, 300);
    view.resize(400, 100);
    auto* delegate = new TTextCellDelegate(&view);
    view.setItemDelegate(delegate);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QImage wide = Render(view);
    view.header()->resizeSection(0, 90);
    // The same delegate object paints again, so a text kept from the 300-pixel layout would show
    // here, cut at the wrong place.
    const QImage narrowCached = Render(view);
    view.setItemDelegate(new QStyledItemDelegate(&view));
    const QImage narrowStyled = Render(view);
    // Guards the comparison below: had the narrower column changed nothing, it would pass without
    // testing any new eliding.
    QVERIFY(narrowCached != wide);
    QVERIFY2(narrowCached == narrowStyled, "a narrowed column differs from the style's");
}

QTEST_MAIN(tst_textcelldelegate)
#include "tst_textcelldelegate.moc"
