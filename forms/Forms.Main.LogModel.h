#pragma once

#include "environment/GUI.Environment.h"

#include <QAbstractListModel>

#include <vector>

// The entries of the main window's log, in the order they arrived: one row per log item of the
// environment, shown as "[LEVEL] text", with the tool's output behind it for the details.
namespace Forms::Main::LogModel {

using GUI::Environment::TGUILogItem;
using GUI::Environment::TGUILogItemPtr;
using GUI::Environment::TLogLevel;

// "[LEVEL] text", the level name five characters wide.
QString LogItemText(const TGUILogItem& Item);

class TLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum TRole : int {
        // The tool's output behind the entry (a QString; empty for logger messages).
        OutputRole = Qt::UserRole + 1,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Appends an entry; an empty pointer adds nothing.
    void Add(TGUILogItemPtr Item);
    // The entry of a row of this model; empty for any other index.
    TGUILogItemPtr Item(const QModelIndex& Index) const;

private:
    std::vector<TGUILogItemPtr> FItems;
};

} // namespace Forms::Main::LogModel
