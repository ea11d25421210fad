#include "forms/Forms.SortMarks.h"

#include <QApplication>
#include <QHeaderView>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionHeader>

namespace Forms::SortMarks {

namespace {

class TSortMarkStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
        if (element != PE_IndicatorHeaderArrow || !header) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // QHeaderView hands an ascending column over as SortDown and a descending one as SortUp.
        if (header->sortIndicator == QStyleOptionHeader::SortDown)
            QProxyStyle::drawPrimitive(PE_IndicatorArrowUp, option, painter, widget);
        else if (header->sortIndicator == QStyleOptionHeader::SortUp)
            QProxyStyle::drawPrimitive(PE_IndicatorArrowDown, option, painter, widget);
    }
};

// The name of the application's style, looking through wrappers that have none of their own.
QString ApplicationStyleName() {
    QStyle* style = QApplication::style();
    while (style && style->name().isEmpty()) {
        auto* proxy = qobject_cast<QProxyStyle*>(style);
        style = proxy ? proxy->baseStyle() : nullptr;
    }
    return style ? style->name() : QString();
}

} // namespace

void UseSortMarks(QHeaderView* header) {
    // A fresh copy of the application's style: a proxy owns its base.
    auto* style = new TSortMarkStyle(QStyleFactory::create(ApplicationStyleName()));
    style->setParent(header);
    header->setStyle(style);
}

} // namespace Forms::SortMarks
