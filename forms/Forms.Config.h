#pragma once

#include "core/UConfigInfo.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace Forms::Config::Servers {
class TServerConfigForm;
}

// The settings dialog: a tree of pages on the left, the selected page on the right.
namespace Forms::Config {

class TConfigForm : public QDialog {
    Q_OBJECT
public:
    explicit TConfigForm(QWidget* parent = nullptr);

    // Called when edited servers are applied (Apply or OK); the edited list is the
    // Servers() of the TConfigInfo given to Execute.
    const std::function<void()>& OnUpdateServers() const { return FOnUpdateServers; }
    void SetOnUpdateServers(std::function<void()> value) { FOnUpdateServers = std::move(value); }

    // Shows the dialog modally on AConfigInfo (the caller's; edited in place).
    void Execute(UConfigInfo::TConfigInfo* AConfigInfo);

    // Validates and hands on pending server changes. Raises the page's validation
    // error, in which case nothing is applied and the changes stay pending.
    void ApplyChanges();

    Servers::TServerConfigForm* ServerConfigForm() const { return FServerConfigForm; }

private:
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parentNode, const QString& text, QWidget* page);
    static QWidget* PageOf(const QTreeWidgetItem* node);
    void SelectPage(QWidget* page);
    void tvMenuChange();
    void btOkClick();
    void btApplyClick();

    UConfigInfo::TConfigInfo* FConfigInfo = nullptr;
    Servers::TServerConfigForm* FServerConfigForm = nullptr;
    std::function<void()> FOnUpdateServers;
    QTreeWidgetItem* FGeneralNode = nullptr;
    QTreeWidgetItem* FServersNode = nullptr;

    QTreeWidget* tvMenu;
    QLabel* pnTitle;
    QWidget* pnDetails;
    QPushButton* btOk;
    QPushButton* btCancel;
    QPushButton* btApply;
};

} // namespace Forms::Config
