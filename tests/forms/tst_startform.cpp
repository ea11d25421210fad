/*
 * Checks a modal dialog with two check boxes, first as a form that is built but not shown, then in
 * use. For the second part, TStartForm::Execute blocks until the dialog closes, so a TModalDriver
 * set up beforehand works the dialog from a callback while Execute is running. Each row lists
 * steps that must leave the dialog open, then one step that must close it. The check box states
 * come back through the two reference arguments of Execute and are compared last.
 */
#include "forms/Forms.Start.h"

#include "ModalDriver.h"
#include "WidgetSteps.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using Forms::Start::TStartForm;
using namespace TestSupport;

class TestStartForm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void looks();
    void execute_data();
    void execute();
};

// Reads sizes and positions from a form that is never shown, so the constructor alone has to put
// them in place.
void TestStartForm::looks() {
    TStartForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Getting started"));
    QCOMPARE(form.size(), QSize(391, 269));
    // Equal limits make the size fixed.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    // Qt applies a custom set of title bar buttons when CustomizeWindowHint is present, so the
    // missing close button and that flag are checked together.
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(form.windowFlags().testFlag(Qt::CustomizeWindowHint));
    QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Base));

    auto* qrx = form.findChild<QCheckBox*>(QStringLiteral("cbQRX"));
    auto* community = form.findChild<QCheckBox*>(QStringLiteral("cbCommunity"));
    auto* ok = form.findChild<QPushButton*>(QStringLiteral("btOk"));
    QVERIFY(qrx && community && ok);
    QVERIFY(qrx->isChecked());
    QVERIFY(!community->isChecked());
    QVERIFY(qrx->font().bold());
    // At least the design width; wider only where a stand-in font needs it.
    for (QCheckBox* box : {qrx, community}) {
        QVERIFY(box->width() >= 269);
        QVERIFY(box->width() >= box->sizeHint().width());
        QCOMPARE(box->height(), 17);
    }
    QCOMPARE(qrx->pos(), QPoint(16, 56));
    QCOMPARE(community->pos(), QPoint(16, 125));
    QCOMPARE(ok->geometry(), QRect(302, 232, 75, 25));
    QCOMPARE(ok->text(), QStringLiteral("Ok"));
    QVERIFY(ok->isDefault());
    auto* label1 = form.findChild<QLabel*>(QStringLiteral("Label1"));
    QVERIFY(label1 && label1->font().bold());
    QCOMPARE(label1->text(), QStringLiteral("What are you going to use QRX Pakmora for?"));
    auto* lbQRX = form.findChild<QLabel*>(QStringLiteral("lbQRX"));
    QVERIFY(lbQRX && lbQRX->wordWrap());
    QCOMPARE(lbQRX->geometry(), QRect(36, 76, 341, 43));
    // The word-wrapped text needs no more than the label's 43 pixels at its width of 341; a longer
    // text or a larger font would be cut off.
    QVERIFY(lbQRX->heightForWidth(341) <= 43);
    QCOMPARE(ControlsWithoutAccessibleName(&form), QStringList());
}

// The dialog starts with qrx set, community clear and the focus on cbQRX, and each row's steps
// build on that. The caption and focus columns describe the moment before closeStep, the last
// three what Execute hands back.
void TestStartForm::execute_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("closeStep");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("qrx");
    QTest::addColumn<bool>("community");

    QTest::newRow("Enter at once") << QStringList() << "Ok"
                                   << "cbQRX"
                                   << "key:Return" << true << true << false;
    // The caption changes to "Cancel" once neither box is set, but the button keeps its effect:
    // Execute still returns true, with both values false.
    QTest::newRow("clearing qrx gives Cancel, which still confirms")
        << QStringList{"click:cbQRX"} << "Cancel"
        << "cbQRX"
        << "click:btOk" << true << false << false;
    // One set box is enough for "Ok", whichever box it is.
    QTest::newRow("setting community after clearing qrx gives Ok")
        << QStringList{"click:cbQRX", "click:cbCommunity"} << "Ok"
        << "cbCommunity"
        << "key:Return" << true << false << true;
    QTest::newRow("setting qrx again gives Ok") << QStringList{"click:cbQRX", "click:cbQRX"} << "Ok"
                                                << "cbQRX"
                                                << "click:btOk" << true << true << false;
    QTest::newRow("both boxes set") << QStringList{"click:cbCommunity"} << "Ok"
                                    << "cbCommunity"
                                    << "click:btOk" << true << true << true;
    QTest::newRow("community text toggles and focuses its box") << QStringList{"click:lbCommunity"} << "Ok"
                                                                << "cbCommunity"
                                                                << "key:Return" << true << true << true;
    // Tab first moves the focus to cbCommunity, so finding it on cbQRX afterwards proves that the
    // click on the text moved it.
    QTest::newRow("qrx text clears its box and focuses it")
        << QStringList{"key:Tab", "click:lbQRX"} << "Cancel"
        << "cbQRX"
        << "click:btOk" << true << false << false;
    QTest::newRow("qrx text twice sets it again") << QStringList{"click:lbQRX", "click:lbQRX"} << "Ok"
                                                  << "cbQRX"
                                                  << "click:btOk" << true << true << false;
    QTest::newRow("Space toggles the focused box") << QStringList{"key:Space"} << "Cancel"
                                                   << "cbQRX"
                                                   << "key:Return" << true << false << false;
    // Esc stands among the steps and not as closeStep, so the loop checks that the dialog is still
    // visible after it.
    QTest::newRow("Esc does not close") << QStringList{"key:Esc"} << "Ok"
                                        << "cbQRX"
                                        << "key:Return" << true << true << false;
    QTest::newRow("close box does not close") << QStringList{"close"} << "Ok"
                                              << "cbQRX"
                                              << "click:btOk" << true << true << false;
    // Space presses the focused button here. The qrx result stays true, which shows that the key
    // did not reach the check box.
    QTest::newRow("tab order: qrx, community, button") << QStringList{"key:Tab", "key:Tab"} << "Ok"
                                                       << "btOk"
                                                       << "key:Space" << true << true << false;
    QTest::newRow("Shift+Tab goes back") << QStringList{"key:Tab", "key:Tab", "key:Shift+Tab"} << "Ok"
                                         << "cbCommunity"
                                         << "key:Return" << true << true << false;
}

void TestStartForm::execute() {
    QFETCH(QStringList, steps);
    QFETCH(QString, caption);
    QFETCH(QString, focus);
    QFETCH(QString, closeStep);
    QFETCH(bool, result);
    QFETCH(bool, qrx);
    QFETCH(bool, community);

    // A failed check inside the callback returns from the callback alone. This flag is set on its
    // last line, so the outer function can tell whether it ran to the end.
    bool closedByStep = false;
    // The callback uses local variables by reference, and it runs while Execute is blocking, when
    // all of them are still alive.
    TModalDriver driver([&](QWidget* dialog) {
        QVERIFY(qobject_cast<TStartForm*>(dialog));
        // Key steps and focus checks need an active window, which may take a while to arrive; the
        // wait ends after 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow(), 10000);
        QString error;
        for (const QString& step : steps) {
            QVERIFY2(Perform(dialog, step, &error), qPrintable(error));
            QVERIFY2(dialog->isVisible(), qPrintable(step + QStringLiteral(" closed the dialog")));
        }
        // Has to be read before closeStep, while the caption still reflects the steps alone.
        QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("btOk"))->text(), caption);
        QTRY_COMPARE(FocusedName(dialog), focus);
        QVERIFY2(Perform(dialog, closeStep, &error), qPrintable(error));
        // Access keys click buttons with a short animation.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 5000);
        closedByStep = true;
    });

    // Opposite values, so the test sees that both are written.
    bool outQrx = !qrx;
    bool outCommunity = !community;
    // Returns once the callback has closed the dialog, so the checks below see the final values.
    const bool outResult = TStartForm::Execute(outQrx, outCommunity);
    QVERIFY(driver.Ran());
    QVERIFY(closedByStep);
    QCOMPARE(outResult, result);
    QCOMPARE(outQrx, qrx);
    QCOMPARE(outCommunity, community);
}

QTEST_MAIN(TestStartForm)
#include "tst_startform.moc"
