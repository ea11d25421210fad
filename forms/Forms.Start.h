#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

// First-start question: which of the two predefined servers ("qrx", "community")
// the user wants.
namespace Forms::Start {

class TStartForm : public QDialog {
    Q_OBJECT
public:
    explicit TStartForm(QWidget* parent = nullptr);

    // Shows the dialog modally. QRX and Community receive the states of the two
    // boxes however the dialog closed; the result tells whether it was closed
    // through its button (whatever the caption said).
    static bool Execute(bool& QRX, bool& Community);

    // The dialog offers no way out but its button: Esc and the close box do nothing.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void cbQRXClick();
    void lbQRXClick();
    void lbCommunityClick();
    void UpdateOkButton();
    static void ToggleBox(QCheckBox* box);

    QLabel* Label1;
    QCheckBox* cbQRX;
    QLabel* lbQRX;
    QCheckBox* cbCommunity;
    QLabel* lbCommunity;
    QLabel* Label4;
    QPushButton* btOk;
};

} // namespace Forms::Start
