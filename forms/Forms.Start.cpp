/*
 * Asks in a modal dialog which of two kinds of packages the user wants and returns both answers
 * through Execute. The constructor places the controls and joins two routes: a click on a box, and
 * a click on its description by way of ToggleBox, both end in the toggled signal and
 * UpdateOkButton. The button accepts the dialog, while Escape and window closing are swallowed.
 * Execute reads the boxes once the modal loop has returned.
 */
#include "forms/Forms.Start.h"

#include "forms/Forms.Anchors.h"
#include "forms/Forms.Dialogs.h"
#include "forms/Forms.Fonts.h"
#include "forms/Forms.Theme.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <functional>

namespace Forms::Start {

using namespace Forms::Anchors;

namespace {

// A description label that acts on a click like the box it describes.
class TClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> OnClick;

protected:
    // Acts on release, not press, so a user who drags off the label before letting go changes
    // nothing. A label without OnClick stays passive.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick)
            OnClick();
    }
};

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, bool bold = false) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    if (bold)
        label->setFont(Fonts::UIFont(9, true));
    label->move(x, y);
    // The size comes from the text in its current font, so this follows setFont; measured earlier,
    // a bold text could be cut off.
    label->adjustSize();
    return label;
}

QCheckBox* MakeBox(QWidget* parent, const char* name, const QString& text, const QRect& place) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(name));
    box->setAccessibleName(text);
    box->setFont(Fonts::UIFont(9, true));
    // A stand-in font wider than the design font must not cut the caption off.
    box->setGeometry(place.x(), place.y(), qMax(place.width(), box->sizeHint().width()), place.height());
    return box;
}

TClickLabel* MakeDescription(QWidget* parent, const char* name, const QString& text, int y) {
    auto* label = new TClickLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The left edge of 36 plus 341 ends at 377, in line with the button (302 + 75). The height of
    // 43 keeps the texts clear of what follows: 76 + 43 = 119, before the box at 125, and 145 + 43
    // = 188, before the label at 199.
    label->setGeometry(36, y, 341, 43);
    return label;
}

} // namespace

// CustomizeWindowHint with just the title hint asks for a title bar without a close button.
TStartForm::TStartForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("StartForm"));
    setWindowTitle(QStringLiteral("Getting started"));
    setFont(Fonts::UIFont(9));
    setFixedSize(391, 269);
    // The window colour, not the button face.
    Theme::FollowPalette(this,
                         [](QPalette& pal) { pal.setColor(QPalette::Window, pal.color(QPalette::Base)); });
    setAutoFillBackground(true);

    Label1 =
        MakeLabel(this, "Label1", QStringLiteral("What are you going to use QRX Pakmora for?"), 16, 16, true);
    cbQRX = MakeBox(this, "cbQRX", QStringLiteral("Install QRX Software products"), QRect(16, 56, 269, 17));
    auto* qrxText = MakeDescription(
        this, "lbQRX",
        QStringLiteral("Use Pakmora to manage and install official QRX Software libraries and tools."), 76);
    lbQRX = qrxText;
    cbCommunity = MakeBox(this, "cbCommunity", QStringLiteral("Install open-source community packages"),
                          QRect(16, 125, 269, 17));
    auto* communityText = MakeDescription(
        this, "lbCommunity",
        QStringLiteral("Use Pakmora to install open-source projects from the Delphi developer community."),
        145);
    lbCommunity = communityText;
    Label4 = MakeLabel(this, "Label4", QStringLiteral("You can update this later in Settings (gear icon)."),
                       16, 199);

    btOk = new QPushButton(this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setGeometry(302, 232, 75, 25);
    btOk->setDefault(true);

    cbQRX->setChecked(true);
    cbCommunity->setChecked(false);
    setTabOrder(cbQRX, cbCommunity);
    setTabOrder(cbCommunity, btOk);
    cbQRX->setFocus(Qt::OtherFocusReason);

    auto* anchors = new TAnchorKeeper(this);
    anchors->Anchor(btOk, akBottomRight);

    // toggled, not clicked: a box toggled through its description runs the same update.
    connect(cbQRX, &QCheckBox::toggled, this, &TStartForm::cbQRXClick);
    connect(cbCommunity, &QCheckBox::toggled, this, &TStartForm::cbQRXClick);
    qrxText->OnClick = [this] {
        lbQRXClick();
    };
    communityText->OnClick = [this] {
        lbCommunityClick();
    };
    connect(btOk, &QPushButton::clicked, this, &QDialog::accept);

    // The boxes were set before toggled was connected, so the button has no caption until this
    // call; cbQRX starts checked, which gives "Ok".
    UpdateOkButton();
    Dialogs::CenterOnScreen(this);
}

bool TStartForm::Execute(bool& QRX, bool& Community) {
    auto form = Dialogs::MakeDialog<TStartForm>(Dialogs::DialogParent());
    const int result = form->exec();
    // exec runs an event loop in which the dialog can be destroyed, for instance with its parent,
    // so form is tested before its boxes are read. On this path QRX and Community keep the
    // caller's values.
    if (!form)
        return false;
    // Both answers are written whatever the result, so they may have changed even when false is
    // returned.
    QRX = form->cbQRX->isChecked();
    Community = form->cbCommunity->isChecked();
    return result == QDialog::Accepted;
}

// QDialog calls this on Escape; the empty body keeps the dialog open.
void TStartForm::reject() {}

// The window system can ask for a close even without a close button, so the request is refused
// here as well.
void TStartForm::closeEvent(QCloseEvent* event) {
    event->ignore();
}

// Serves both boxes, since the caption depends on the two together.
void TStartForm::cbQRXClick() {
    UpdateOkButton();
}

// Focus moves as it would for a click on the box itself. A hidden or disabled box gets no focus
// but is still toggled.
void TStartForm::ToggleBox(QCheckBox* box) {
    if (box->isEnabled() && box->isVisible())
        box->setFocus(Qt::MouseFocusReason);
    box->toggle();
}

void TStartForm::lbQRXClick() {
    ToggleBox(cbQRX);
}

void TStartForm::lbCommunityClick() {
    ToggleBox(cbCommunity);
}

// Just the caption changes, not the action: with both boxes clear the button reads "Cancel" yet
// still accepts, so Execute returns true with both answers false.
void TStartForm::UpdateOkButton() {
    const QString caption =
        cbQRX->isChecked() || cbCommunity->isChecked() ? QStringLiteral("Ok") : QStringLiteral("Cancel");
    btOk->setText(caption);
    btOk->setAccessibleName(caption);
}

} // namespace Forms::Start
