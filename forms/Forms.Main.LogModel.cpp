/*
 * Keeps the log entries in a vector and offers them to Qt's views. Add only appends, so a row
 * number keeps standing for the same entry. Reads go through Item, which turns away foreign or
 * out-of-range indexes, and data then picks the display text or the tool's output by role.
 */
#include "forms/Forms.Main.LogModel.h"

namespace Forms::Main::LogModel {

namespace {

QString LevelName(TLogLevel level) {
    switch (level) {
    case TLogLevel::Trace:
        return QStringLiteral("TRACE");
    case TLogLevel::Info:
        return QStringLiteral("INFO ");
    case TLogLevel::Error:
        return QStringLiteral("ERROR");
    }
    return QString();
}

} // namespace

QString LogItemText(const TGUILogItem& Item) {
    // Both places are filled in one pass, so a "%1" inside the entry's text stays as written.
    return QStringLiteral("[%1] %2").arg(LevelName(Item.Level()), Item.Text());
}

int TLogModel::rowCount(const QModelIndex& parent) const {
    // A list: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(FItems.size());
}

QVariant TLogModel::data(const QModelIndex& index, int role) const {
    const TGUILogItemPtr item = Item(index);
    if (!item)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return LogItemText(*item);
    case OutputRole:
        return item->Output();
    default:
        return QVariant();
    }
}

void TLogModel::Add(TGUILogItemPtr Item) {
    if (!Item)
        return;
    const int row = static_cast<int>(FItems.size());
    // Views learn of the new row through this pair of calls, and the vector may change only
    // between them.
    beginInsertRows(QModelIndex(), row, row);
    FItems.push_back(std::move(Item));
    endInsertRows();
}

TGUILogItemPtr TLogModel::Item(const QModelIndex& Index) const {
    if (!Index.isValid() || Index.model() != this || Index.column() != 0 || Index.row() < 0 ||
        Index.row() >= static_cast<int>(FItems.size()))
        return nullptr;
    return FItems[static_cast<size_t>(Index.row())];
}

} // namespace Forms::Main::LogModel
