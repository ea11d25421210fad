#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Account credentials (e-mail and code) for the server "qrx", or the statement
// that there is no such account.
namespace Forms::Credentials {

class TCredentialsForm : public QDialog {
    Q_OBJECT
public:
    explicit TCredentialsForm(QWidget* parent = nullptr);

    // Shows the dialog modally with Email and Code filled in. Email and Code
    // receive the entered texts, untrimmed, only when the result is true (OK);
    // DisableServer always receives the state of the no-account box.
    static bool GetCredentials(QString& Email, QString& Code, bool LastWasInvalid, bool& DisableServer);

private:
    void cbNoAccountClick();

    QLabel* lblNotRequired;
    QLabel* edEmailLabel;
    QLineEdit* edEmail;
    QLabel* edCodeLabel;
    QLineEdit* edCode;
    QCheckBox* cbNoAccount;
    QLabel* lbInvalidCredentials;
    QPushButton* btOk;
    QPushButton* btCancel;
};

} // namespace Forms::Credentials
