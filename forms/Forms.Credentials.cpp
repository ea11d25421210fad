/*
 * Asks for an e-mail and a code in a modal dialog, or lets the user state that there is no
 * account. GetCredentials creates the dialog, fills it, runs it and copies the results out through
 * its reference parameters. Ticking the no-account box disables Ok and renames Cancel to Disable,
 * so that answer comes back as a rejected dialog with DisableServer set. The constructor places
 * the controls at fixed positions, then shifts them if the heading needs more height, and centres
 * the window last.
 */
#include "forms/Forms.Credentials.h"

#include "forms/Forms.Anchors.h"
#include "forms/Forms.Dialogs.h"
#include "forms/Forms.Fonts.h"
#include "forms/Forms.Theme.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>

namespace Forms::Credentials {

using namespace Forms::Anchors;

namespace {

// The code is masked with "*" whatever the style's own mask character is.
class TAsteriskStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // Only the mask character is replaced; other hints go on to the base style, so the edit
    // otherwise keeps its look.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// An edit with its caption just above it; the caption's access key focuses the edit.
QLineEdit* MakeLabeledEdit(QWidget* parent, const char* name, const QString& caption, int top,
                           QLabel*& label) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
    edit->setGeometry(16, top, 249, 23);
    label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name) + QStringLiteral("Label"));
    label->setBuddy(edit);
    // The label needs its final height before it is placed: one 15 high above the edit at 56 goes
    // to 56 - 15 - 3 = 38.
    label->adjustSize();
    label->move(16, top - label->height() - 3);
    return edit;
}

} // namespace

TCredentialsForm::TCredentialsForm(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("CredentialsForm"));
    setWindowTitle(QStringLiteral("Enter credentials"));
    setFont(Fonts::UIFont(9));
    setFixedSize(288, 234);

    lblNotRequired = new QLabel(QStringLiteral("Enter your QRX Software account credentials"), this);
    lblNotRequired->setObjectName(QStringLiteral("lblNotRequired"));
    lblNotRequired->setWordWrap(true);
    lblNotRequired->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblNotRequired->setGeometry(16, 13, 249, 18);

    edEmail = MakeLabeledEdit(this, "edEmail", QStringLiteral("&E-mail"), 56, edEmailLabel);
    edCode = MakeLabeledEdit(this, "edCode", QStringLiteral("&Code"), 107, edCodeLabel);
    edCode->setEchoMode(QLineEdit::Password);
    // A proxy style takes ownership of its base, so it gets a fresh instance of the current style
    // instead of the shared one.
    auto* mask = new TAsteriskStyle(QStyleFactory::create(style()->name()));
    // setStyle does not take ownership; as a child of the dialog, the style is deleted with it.
    mask->setParent(this);
    edCode->setStyle(mask);

    cbNoAccount = new QCheckBox(QStringLiteral("I don't have a QRX Software account"), this);
    cbNoAccount->setObjectName(QStringLiteral("cbNoAccount"));
    cbNoAccount->setAccessibleName(cbNoAccount->text());
    cbNoAccount->setGeometry(16, 141, 249, 17);

    lbInvalidCredentials = new QLabel(QStringLiteral("Invalid credentials"), this);
    lbInvalidCredentials->setObjectName(QStringLiteral("lbInvalidCredentials"));
    Theme::FollowPalette(lbInvalidCredentials,
                         [](QPalette& pal) { pal.setColor(QPalette::WindowText, Theme::ErrorColor(pal)); });
    lbInvalidCredentials->move(16, 166);
    lbInvalidCredentials->adjustSize();
    lbInvalidCredentials->setVisible(false);

    btOk = new QPushButton(QStringLiteral("Ok"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setAccessibleName(QStringLiteral("Ok"));
    btOk->setGeometry(109, 198, 75, 25);
    btOk->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setAccessibleName(QStringLiteral("Cancel"));
    btCancel->setGeometry(190, 198, 75, 25);

    // A stand-in font wider than the design font may need a second line for the
    // heading: make room for it by moving the rest of the dialog down.
    const int extra =
        qMax(0, lblNotRequired->heightForWidth(lblNotRequired->width()) - lblNotRequired->height());
    // Comes after all controls are created, since only existing children are moved. If the heading
    // needs 30 instead of 18, extra is 12: the others move down by 12 and the dialog grows from
    // 234 to 246. The error label moves too, although it is hidden.
    if (extra > 0) {
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child != lblNotRequired)
                child->move(child->x(), child->y() + extra);
        }
        lblNotRequired->resize(lblNotRequired->width(), lblNotRequired->height() + extra);
        setFixedSize(width(), height() + extra);
    }

    // The constructor created edits, box and buttons in this order too; the chain spells it out,
    // so it holds if the creation order changes.
    setTabOrder(edEmail, edCode);
    setTabOrder(edCode, cbNoAccount);
    setTabOrder(cbNoAccount, btOk);
    setTabOrder(btOk, btCancel);
    edEmail->setFocus(Qt::OtherFocusReason);

    auto* anchors = new TAnchorKeeper(this);
    anchors->Anchor(lblNotRequired, akTopWide);
    anchors->Anchor(edEmail, akTopWide);
    anchors->Anchor(edCode, akTopWide);
    anchors->Anchor(btOk, akBottomRight);
    anchors->Anchor(btCancel, akBottomRight);

    connect(cbNoAccount, &QCheckBox::toggled, this, &TCredentialsForm::cbNoAccountClick);
    connect(btOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Has to wait for the final height, which the heading may have increased.
    Dialogs::CenterOnScreen(this);
}

// Email and Code serve as input and output: they fill the edits and are overwritten only after Ok.
bool TCredentialsForm::GetCredentials(QString& Email, QString& Code, bool LastWasInvalid,
                                      bool& DisableServer) {
    auto form = Dialogs::MakeDialog<TCredentialsForm>(Dialogs::DialogParent());
    form->edEmail->setText(Email);
    form->edCode->setText(Code);
    form->lbInvalidCredentials->setVisible(LastWasInvalid);
    const int result = form->exec();
    // exec runs its own event loop, in which the parent may be destroyed together with the dialog.
    // Nothing can be read then, and DisableServer keeps the value it came with.
    if (!form)
        return false;
    // Read before the result is tested, because the no-account answer arrives as a rejection:
    // false is returned with DisableServer true. Closing the window with the box ticked gives the
    // same.
    DisableServer = form->cbNoAccount->isChecked();
    if (result != QDialog::Accepted)
        return false;
    Email = form->edEmail->text();
    Code = form->edCode->text();
    return true;
}

void TCredentialsForm::cbNoAccountClick() {
    const bool noAccount = cbNoAccount->isChecked();
    // Ok is the only way to accept, so while the box is ticked the dialog can only be rejected.
    btOk->setEnabled(!noAccount);
    // Only caption and accessible name change; the button still rejects. Both are set back when
    // the box is cleared.
    btCancel->setText(noAccount ? QStringLiteral("&Disable") : QStringLiteral("&Cancel"));
    btCancel->setAccessibleName(noAccount ? QStringLiteral("Disable") : QStringLiteral("Cancel"));
}

} // namespace Forms::Credentials
