/*
 * Tests the credentials dialog: its layout, the masking of the code, and the values GetCredentials
 * hands back for different ways of filling in and closing it. GetCredentials blocks while the
 * dialog is open, so a TModalDriver callback set up beforehand performs the steps and closes it.
 * E-mail and code go in and come out through the same variables; they change only when the dialog
 * is accepted. The disable flag is a separate result, expected to be set when the no-account box
 * is checked at closing.
 */
#include "forms/Forms.Credentials.h"

#include "ModalDriver.h"
#include "WidgetSteps.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using Forms::Credentials::TCredentialsForm;
using namespace TestSupport;

// The two plain tests use a form of their own; getCredentials goes through the static entry point
// and runs once for each row of getCredentials_data.
class TestCredentialsForm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void looks();
    void codeIsMasked();
    void getCredentials_data();
    void getCredentials();
};

void TestCredentialsForm::looks() {
    TCredentialsForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Enter credentials"));
    // The heading may take a second line with a wider stand-in font; everything
    // below it then moves down by as much.
    auto* heading = form.findChild<QLabel*>(QStringLiteral("lblNotRequired"));
    QVERIFY(heading && heading->wordWrap());
    // The wrapped text needs heightForWidth pixels at this width; anything less would cut off a
    // line.
    QVERIFY(heading->height() >= heading->heightForWidth(heading->width()));
    QCOMPARE(heading->geometry().topLeft(), QPoint(16, 13));
    QCOMPARE(heading->width(), 249);
    // 18 is the height of the heading with a single line. If it were 36, extra would be 18, the
    // window 252 high and the e-mail field at y = 74.
    const int extra = heading->height() - 18;
    QVERIFY(extra >= 0);
    QCOMPARE(form.size(), QSize(288, 234 + extra));
    // Equal limits mean that the user cannot resize the dialog.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    auto* email = form.findChild<QLineEdit*>(QStringLiteral("edEmail"));
    auto* emailLabel = form.findChild<QLabel*>(QStringLiteral("edEmailLabel"));
    auto* invalid = form.findChild<QLabel*>(QStringLiteral("lbInvalidCredentials"));
    auto* ok = form.findChild<QPushButton*>(QStringLiteral("btOk"));
    auto* cancel = form.findChild<QPushButton*>(QStringLiteral("btCancel"));
    // Stops here if a widget was not found, before the pointers are used below.
    QVERIFY(email && emailLabel && invalid && ok && cancel);
    QCOMPARE(email->geometry(), QRect(16, 56 + extra, 249, 23));
    // The buddy link is what makes Alt+E on the caption move the focus to the field.
    QCOMPARE(emailLabel->buddy(), email);
    QCOMPARE(emailLabel->text(), QStringLiteral("&E-mail"));
    QVERIFY(emailLabel->geometry().bottom() < email->y()); // caption above its edit
    QCOMPARE(invalid->text(), QStringLiteral("Invalid credentials"));
    QCOMPARE(invalid->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(ok->geometry(), QRect(109, 198 + extra, 75, 25));
    QCOMPARE(cancel->geometry(), QRect(190, 198 + extra, 75, 25));
    QVERIFY(ok->isDefault());
    QCOMPARE(ok->text(), QStringLiteral("Ok"));
    QCOMPARE(cancel->text(), QStringLiteral("&Cancel"));
    QCOMPARE(ControlsWithoutAccessibleName(&form), QStringList());
}

// Types a code containing a space into a form shown without a modal loop, then compares the real
// text with what is painted.
void TestCredentialsForm::codeIsMasked() {
    TCredentialsForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* code = form.findChild<QLineEdit*>(QStringLiteral("edCode"));
    QString error;
    QVERIFY2(Perform(&form, QStringLiteral("type:edCode:pa55 w"), &error), qPrintable(error));
    QCOMPARE(code->text(), QStringLiteral("pa55 w"));
    // One asterisk for each of the six characters, the space included.
    QCOMPARE(code->displayText(), QStringLiteral("******"));
}

// A row holds the incoming values, the steps, the state expected after them, the step that closes
// the dialog, and the values expected back. The closing step has its own column because the state
// must be compared while the dialog is still open.
void TestCredentialsForm::getCredentials_data() {
    QTest::addColumn<QString>("emailIn");
    QTest::addColumn<QString>("codeIn");
    QTest::addColumn<bool>("lastWasInvalid");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("okEnabled");
    QTest::addColumn<QString>("cancelCaption");
    QTest::addColumn<QString>("closeStep");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("emailOut");
    QTest::addColumn<QString>("codeOut");
    QTest::addColumn<bool>("disableServer");

    const QString email = QStringLiteral("dev@example.com");
    const QString code = QStringLiteral("K3Y-0001");

    QTest::newRow("previous attempt shown with the invalid line")
        << email << code << true << QStringList() << "edEmail" << true << "&Cancel"
        << "click:btOk" << true << email << code << false;
    // Ok does not insist on content: two empty fields still give a result of true.
    QTest::newRow("first request hides the invalid line; empty fields are accepted")
        << QString() << QString() << false << QStringList() << "edEmail" << true << "&Cancel"
        << "key:Return" << true << QString() << QString() << false;
    // The space before and the one after the address must survive, as must the one after the code,
    // so the expected texts contain them.
    QTest::newRow("typed texts returned untrimmed")
        << email << code << false
        << QStringList{"clear:edEmail", "type:edEmail: me@example.org ", "clear:edCode", "type:edCode:c0de "}
        << "edCode" << true << "&Cancel"
        << "key:Return" << true << " me@example.org "
        << "c0de " << false;
    // The typed "zz" stays out of the result: with the box checked the dialog returns false, the
    // old e-mail and a set disable flag.
    QTest::newRow("no account: Ok disabled, Cancel becomes Disable")
        << email << code << false << QStringList{"type:edEmail:zz", "click:cbNoAccount"} << "cbNoAccount"
        << false << "&Disable"
        << "click:btCancel" << false << email << code << true;
    // Return is among the steps, not the closing step, so the dialog must survive it. Ok, the
    // default button, is disabled at that moment.
    QTest::newRow("no account: Enter does nothing, Esc closes")
        << email << code << true << QStringList{"click:cbNoAccount", "key:Return"} << "cbNoAccount" << false
        << "&Disable"
        << "key:Esc" << false << email << code << true;
    QTest::newRow("no account: close box")
        << email << code << false << QStringList{"click:cbNoAccount"} << "cbNoAccount" << false << "&Disable"
        << "close" << false << email << code << true;
    // The access key comes from the new caption "&Disable", so this shows that the shortcut
    // changes along with the text.
    QTest::newRow("no account: Alt+D")
        << email << code << false << QStringList{"click:cbNoAccount"} << "cbNoAccount" << false << "&Disable"
        << "key:Alt+D" << false << email << code << true;
    // The box still has the focus after the click, so Space clears it again. The 9 is then added
    // to the code, giving "K3Y-00019".
    QTest::newRow("no account cleared again restores Ok and Cancel")
        << email << code << false << QStringList{"click:cbNoAccount", "key:Space", "type:edCode:9"}
        << "edCode" << true << "&Cancel"
        << "key:Return" << true << email << code + "9" << false;
    // The e-mail field was edited, but rejecting the dialog must leave the caller's text as it
    // was.
    QTest::newRow("Esc with the box clear keeps the old values")
        << email << code << false << QStringList{"type:edEmail:x"} << "edEmail" << true << "&Cancel"
        << "key:Esc" << false << email << code << false;
    QTest::newRow("Cancel button") << email << code << false << QStringList() << "edEmail" << true
                                   << "&Cancel"
                                   << "click:btCancel" << false << email << code << false;
    // Four Tabs from the e-mail field lead to Cancel, and Space then presses the focused button.
    QTest::newRow("tab order: e-mail, code, box, Ok, Cancel")
        << email << code << false << QStringList{"key:Tab", "key:Tab", "key:Tab", "key:Tab"} << "btCancel"
        << true << "&Cancel"
        << "key:Space" << false << email << code << false;
    // Two Tabs move the focus to the box first, so that Alt+E has a way to go back.
    QTest::newRow("Alt+E returns to the e-mail")
        << email << code << false << QStringList{"key:Tab", "key:Tab", "key:Alt+E"} << "edEmail" << true
        << "&Cancel"
        << "key:Return" << true << email << code << false;
}

// Runs one row: the callback checks the opening state, plays the steps, compares the buttons and
// closes the dialog; the returned values are compared afterwards.
void TestCredentialsForm::getCredentials() {
    QFETCH(QString, emailIn);
    QFETCH(QString, codeIn);
    QFETCH(bool, lastWasInvalid);
    QFETCH(QStringList, steps);
    QFETCH(QString, focus);
    QFETCH(bool, okEnabled);
    QFETCH(QString, cancelCaption);
    QFETCH(QString, closeStep);
    QFETCH(bool, result);
    QFETCH(QString, emailOut);
    QFETCH(QString, codeOut);
    QFETCH(bool, disableServer);

    // Becomes true only at the end of the callback, so a check that failed on the way also fails
    // the test after the call.
    bool closedByStep = false;
    TModalDriver driver([&](QWidget* dialog) {
        QVERIFY(qobject_cast<TCredentialsForm*>(dialog));
        // Without an active window the key steps and the focus comparison would not be reliable.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow(), 10000);
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("edEmail"))->text(), emailIn);
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("edCode"))->text(), codeIn);
        // Visibility has to be read while the dialog is shown, since a child of a hidden window
        // never counts as visible.
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lbInvalidCredentials"))->isVisible(),
                 lastWasInvalid);
        QVERIFY(!dialog->findChild<QCheckBox*>(QStringLiteral("cbNoAccount"))->isChecked());
        QString error;
        for (const QString& step : steps) {
            QVERIFY2(Perform(dialog, step, &error), qPrintable(error));
            // Checked after each step, so a step that closes the dialog too early is named in the
            // failure message.
            QVERIFY2(dialog->isVisible(), qPrintable(step + QStringLiteral(" closed the dialog")));
        }
        // The focus may move with a later event, so the comparison is retried.
        QTRY_COMPARE(FocusedName(dialog), focus);
        QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("btOk"))->isEnabled(), okEnabled);
        auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("btCancel"));
        QCOMPARE(cancel->text(), cancelCaption);
        // A screen reader names the button by what it now does.
        QCOMPARE(cancel->accessibleName(), QString(cancelCaption).remove(u'&'));
        QVERIFY2(Perform(dialog, closeStep, &error), qPrintable(error));
        // Access keys click buttons with a short animation.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 5000);
        closedByStep = true;
    });

    QString outEmail = emailIn;
    QString outCode = codeIn;
    // Starts as the opposite of the expected value, so the row passes only if GetCredentials
    // really writes the flag.
    bool outDisable = !disableServer;
    const bool outResult = TCredentialsForm::GetCredentials(outEmail, outCode, lastWasInvalid, outDisable);
    QVERIFY(driver.Ran());
    QVERIFY(closedByStep);
    QCOMPARE(outResult, result);
    QCOMPARE(outEmail, emailOut);
    QCOMPARE(outCode, codeOut);
    QCOMPARE(outDisable, disableServer);
}

// Supplies a main with a QApplication. The .moc include after it is needed because the Q_OBJECT
// class is defined in a source file, not in a header.
QTEST_MAIN(TestCredentialsForm)
#include "tst_credentialsform.moc"
