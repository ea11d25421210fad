#pragma once

#include "core/UConfigInfo.h"

#include <QMetaType>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

Q_DECLARE_METATYPE(UConfigInfo::TServerConfigItem*)

// The page on which the package servers are edited: enabled by check marks,
// added, removed, renamed, and their address and type changed. The built-in
// servers can only be switched on and off here.
namespace Forms::Config::Servers {

class TServerConfigForm : public QWidget {
    Q_OBJECT
public:
    explicit TServerConfigForm(QWidget* parent = nullptr);

    // The list being edited in place; not owned. Setting it lists the servers and
    // selects the first one; that never counts as a change.
    UConfigInfo::TServerConfigItems* Servers() const { return FServers; }
    void SetServers(UConfigInfo::TServerConfigItems* value);

    // Set by every user change; the host clears it once the changes are applied.
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }

    // Called after each user change.
    void SetOnModified(std::function<void()> value) { FOnModified = std::move(value); }
    // Called with this page when a validation error needs the page on screen.
    void SetOnFocusRequested(std::function<void(QWidget*)> value) { FOnFocusRequested = std::move(value); }

    // Raises an Exception for the first invalid server, after selecting it and
    // focusing the offending field. Built-in servers are not checked.
    void Validate();
    [[noreturn]] void RaiseError(const QString& Msg, int Index, QWidget* FocusControl);

    // The server of the selected entry, or none.
    UConfigInfo::TServerConfigItem* SelectedServer() const;

private:
    void DoModified();
    void LoadServerList();
    void SelectServer(int Index, QWidget* FocusControl = nullptr);
    void ShowSelectedServer();

    void lbServerListClick();
    void lbServerListClickCheck(QListWidgetItem* item);
    void edServerNameChange();
    void edServerUrlChange();
    void cbServerTypeChange(int index);
    void btServerAddClick();
    void btServerRemoveClick();

    static UConfigInfo::TServerConfigItem* ServerOf(const QListWidgetItem* item);

    UConfigInfo::TServerConfigItems* FServers = nullptr;
    bool FModified = false;
    // Above 0 while the page itself fills its controls: such changes are not user changes.
    int FLoading = 0;
    std::function<void()> FOnModified;
    std::function<void(QWidget*)> FOnFocusRequested;

    QListWidget* lbServerList;
    QPushButton* btServerAdd;
    QPushButton* btServerRemove;
    QWidget* pnServerDetails;
    QLabel* Label2;
    QLineEdit* edServerName;
    QLabel* Label4;
    QComboBox* cbServerType;
    QLabel* Label3;
    QLineEdit* edServerUrl;
};

} // namespace Forms::Config::Servers
