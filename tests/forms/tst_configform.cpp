/*
 * Tests the configuration dialog from outside, finding its widgets by object name and working them
 * with step texts. The layout test shows the form without a modal loop; the others call Execute,
 * which blocks, so their checks run in a TModalDriver callback while the dialog is open. That
 * callback must be set up before Execute and has to leave the dialog closed. Results that outlive
 * the dialog, such as update counts and message texts, are compared after Execute returns.
 */
#include "forms/Forms.Config.h"

#include "forms/Forms.Config.Servers.h"
#include "ModalDriver.h"
#include "ServerListFixture.h"
#include "WidgetSteps.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

using Forms::Config::TConfigForm;
using Forms::Config::Servers::TServerConfigForm;
using namespace TestSupport;
using namespace ServerListFixture;

namespace {

// Searches at any depth and gives null when the name or the type does not match. Callers use the
// result at once, so a widget renamed in the form must be renamed here as well.
template <class T> T* Get(QWidget* dialog, const char* name) {
    return dialog->findChild<T*>(QLatin1String(name));
}

} // namespace

// Each test function builds its own form and list, so no edits carry over from one to the next. Qt
// Test pairs run with run_data by name and calls run once for each row.
class TestConfigForm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void looks();
    void opening();
    void run_data();
    void run();
    void applyThenCancelKeepsApplied();
};

// Called once before the tests. The name set here is the title that run expects on message boxes.
void TestConfigForm::initTestCase() {
    QApplication::setApplicationDisplayName(QStringLiteral("QRX Pakmora"));
}

void TestConfigForm::looks() {
    TConfigForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Configuration"));
    // Starting size for the resize further down, which adds 100 to both width and height.
    QCOMPARE(form.size(), QSize(626, 326));
    QVERIFY(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(Get<QPushButton>(&form, "btOk")->isDefault());
    QCOMPARE(Get<QPushButton>(&form, "btOk")->text(), QStringLiteral("&Ok"));
    QCOMPARE(Get<QPushButton>(&form, "btCancel")->text(), QStringLiteral("&Cancel"));
    QCOMPARE(Get<QPushButton>(&form, "btApply")->text(), QStringLiteral("&Apply"));
    QCOMPARE(Get<QLabel>(&form, "pnTitle")->font().pointSizeF(), 12.0);
    auto* tree = Get<QTreeWidget>(&form, "tvMenu");
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("General"));
    QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("Servers"));
    QVERIFY(tree->topLevelItem(0)->isExpanded());
    // Comparing with an empty list, rather than testing for emptiness, prints the offending
    // controls when this fails.
    QCOMPARE(ControlsWithoutAccessibleName(&form), QStringList());

    UConfigInfo::TServerConfigItems servers;
    Fill(servers, Typical());
    // Gives the page its list directly, without Execute, so the form can be shown and measured
    // with no modal loop running.
    form.ServerConfigForm()->SetServers(&servers);
    form.show();
    // Geometry is final only after the window has been shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* details = Get<QWidget>(&form, "pnDetails");
    // Position and size, not corners: the right edge is 127 + 495 = 622, which leaves 4 of the 626
    // pixels as margin.
    QCOMPARE(details->geometry(), QRect(127, 32, 495, 255));
    QCOMPARE(form.ServerConfigForm()->geometry(), QRect(QPoint(0, 0), details->size()));

    // The tree grows in height, the title in width, the details in both; the
    // buttons keep to the bottom right.
    form.resize(726, 426);
    // Retried because the new layout may arrive with a later event. The area gains the full 100
    // each way: 495 becomes 595 and 255 becomes 355.
    QTRY_COMPARE(details->geometry(), QRect(127, 32, 595, 355));
    QCOMPARE(tree->geometry(), QRect(5, 5, 116, 382));
    QCOMPARE(Get<QWidget>(&form, "pnTitle")->geometry(), QRect(127, 5, 595, 24));
    // The distance to the right edge stays 4, as 647 + 75 = 722 in a window 726 wide.
    QCOMPARE(Get<QWidget>(&form, "btApply")->geometry(), QRect(647, 394, 75, 25));
    QCOMPARE(Get<QWidget>(&form, "btOk")->geometry(), QRect(485, 394, 75, 25));
    // The page has to follow its container, possibly one event later, so this is retried too.
    QTRY_COMPARE(form.ServerConfigForm()->size(), details->size());
}

// Checks the state in which Execute presents the dialog, before any user action, and then what
// remains after Cancel.
void TestConfigForm::opening() {
    UConfigInfo::TConfigInfo info;
    Fill(info.Servers(), Typical());
    TConfigForm form;
    // A failed check inside the lambda leaves only the lambda, but Qt Test still records the
    // failure for the running test.
    TModalDriver driver([&](QWidget* dialog) {
        QCOMPARE(dialog, &form);
        auto* tree = Get<QTreeWidget>(dialog, "tvMenu");
        QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Servers"));
        QCOMPARE(Get<QLabel>(dialog, "pnTitle")->text(), QStringLiteral("Servers"));
        QVERIFY(form.ServerConfigForm()->isVisible());
        QCOMPARE(Get<QListWidget>(dialog, "lbServerList")->currentRow(), 0);
        QCOMPARE(Get<QListWidget>(dialog, "lbServerList")->count(), 5);
        // Filling the page while opening must not count as a change.
        QVERIFY(!Get<QPushButton>(dialog, "btApply")->isEnabled());
        QString error;
        QVERIFY2(Perform(dialog, QStringLiteral("click:btCancel"), &error), qPrintable(error));
    });
    form.Execute(&info);
    // Without this the test would pass if the callback had never been called, since its checks
    // would then not have run.
    QVERIFY(driver.Ran());
    QCOMPARE(form.result(), int(QDialog::Rejected));
    // Compares addresses: after Execute the page still refers to the list inside info, not to a
    // copy.
    QCOMPARE(form.ServerConfigForm()->Servers(), &info.Servers());
}

// Each row gives the steps, the message boxes they must raise, the number of update calls and
// whether the dialog ends up closed. The remaining columns describe a dialog that stays open.
void TestConfigForm::run_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("updates");
    QTest::addColumn<bool>("closed");
    // Checked only when the dialog is still open after the steps:
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("pageShown");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("applyEnabled");

    const QStringList none;
    const QString noUrl = QStringLiteral("Url cannot be empty");

    // In rows where the dialog closes, the last five values are mere fillers, because run returns
    // before it compares them.
    QTest::newRow("Ok without change")
        << QStringList{"click:btOk"} << none << 0 << true << QString() << false << 0 << QString() << false;
    // The list has the focus when Return is pressed, so this shows that the key reaches the
    // default button from there.
    QTest::newRow("Enter is Ok") << QStringList{"check:lbServerList:2", "item:lbServerList:3", "key:Return"}
                                 << none << 1 << true << QString() << false << 0 << QString() << false;
    QTest::newRow("Esc cancels without applying")
        << QStringList{"check:lbServerList:2", "key:Esc"} << none << 0 << true << QString() << false << 0
        << QString() << false;
    QTest::newRow("close box cancels without applying")
        << QStringList{"check:lbServerList:2", "close"} << none << 0 << true << QString() << false << 0
        << QString() << false;
    QTest::newRow("a change enables Apply") << QStringList{"check:lbServerList:2"} << none << 0 << false
                                            << "Servers" << true << 0 << QString() << true;
    // One update and a disabled Apply together show that applying clears the modified state while
    // the dialog stays open.
    QTest::newRow("Apply applies once and disables itself")
        << QStringList{"check:lbServerList:2", "click:btApply"} << none << 1 << false << "Servers" << true
        << 0 << QString() << false;
    // The count stays at 1: after Apply nothing is modified, so Ok only closes.
    QTest::newRow("Ok after Apply applies nothing more")
        << QStringList{"check:lbServerList:2", "click:btApply", "click:btOk"} << none << 1 << true
        << QString() << false << 0 << QString() << false;
    // The list is hidden but keeps its current row, hence 3 although General is shown.
    QTest::newRow("General shows an empty area")
        << QStringList{"item:lbServerList:3", "node:tvMenu:General"} << none << 0 << false << "General"
        << false << 3 << "tvMenu" << false;
    QTest::newRow("Servers again shows the page unchanged")
        << QStringList{"item:lbServerList:3", "node:tvMenu:General", "node:tvMenu:Servers"} << none << 0
        << false << "Servers" << true << 3 << "tvMenu" << false;
    // The new server follows the five sample rows, so its index is 5. Its URL is still empty,
    // which blocks Ok: no update is made, and Apply stays enabled because the change is still
    // pending.
    QTest::newRow("Ok with an empty URL keeps the dialog open on the field")
        << QStringList{"click:btServerAdd", "click:btOk"} << QStringList{noUrl} << 0 << false << "Servers"
        << true << 5 << "edServerUrl" << true;
    // The message is expected once and the update once: the first Ok fails, the second succeeds.
    QTest::newRow("the corrected field is applied on the next Ok")
        << QStringList{"click:btServerAdd", "click:btOk", "type:edServerUrl:/srv/new.zip", "click:btOk"}
        << QStringList{noUrl} << 1 << true << QString() << false << 0 << QString() << false;
    // The field at fault is on a hidden page here, so the dialog must switch pages before the
    // field can take the focus.
    QTest::newRow("an error brings the Servers page back")
        << QStringList{"click:btServerAdd", "node:tvMenu:General", "click:btApply"} << QStringList{noUrl} << 0
        << false << "Servers" << true << 5 << "edServerUrl" << true;
    // Both additions keep the default name "server" and become rows 5 and 6. They are given URLs
    // so that the empty URL message does not come first; the duplicate is reported on the later
    // row, 6.
    QTest::newRow("two new servers with the same name")
        << QStringList{"click:btServerAdd", "type:edServerUrl:/a.zip", "click:btServerAdd",
                       "type:edServerUrl:/b.zip", "click:btOk"}
        << QStringList{"Duplicated server name: server"} << 0 << false << "Servers" << true << 6
        << "edServerName" << true;
    // Nothing follows the last colon, so the empty entry is what gets chosen.
    QTest::newRow("empty type") << QStringList{"item:lbServerList:3", "choose:cbServerType:", "click:btApply"}
                                << QStringList{"Invalid type, only zipfile and api are allowed"} << 0 << false
                                << "Servers" << true << 3 << "cbServerType" << true;
    // The first server is selected at this point, and Remove is disabled for it. Disabled controls
    // take no focus, so the third Tab already lands on Ok.
    QTest::newRow("tab order: tree, list, Add, then Ok (Remove disabled)")
        << QStringList{"key:Tab", "key:Tab", "key:Tab"} << none << 0 << false << "Servers" << true << 0
        << "btOk" << false;
    // With one of the user's own servers selected there are more stops on the way, so reaching Ok
    // takes six Tabs.
    QTest::newRow("tab order through the details")
        << QStringList{"item:lbServerList:3",
                       "key:Tab",
                       "key:Tab",
                       "key:Tab",
                       "key:Tab",
                       "key:Tab",
                       "key:Tab"}
        << none << 0 << false << "Servers" << true << 3 << "btOk" << false;
}

// Opens the dialog on the sample servers, plays the steps of the row, compares the state if the
// dialog is still open, and checks messages and updates once Execute has returned.
void TestConfigForm::run() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, messages);
    QFETCH(int, updates);
    QFETCH(bool, closed);
    QFETCH(QString, title);
    QFETCH(bool, pageShown);
    QFETCH(int, row);
    QFETCH(QString, focus);
    QFETCH(bool, applyEnabled);

    UConfigInfo::TConfigInfo info;
    Fill(info.Servers(), Typical());
    TConfigForm form;
    int calls = 0;
    // The page must still report itself modified while the handler runs; clearing that flag before
    // the call would fail here.
    form.SetOnUpdateServers([&] {
        ++calls;
        // Only a valid list is handed on.
        QVERIFY(form.ServerConfigForm()->Modified());
    });

    // Created before the dialog opens, so that it is in place when a step raises a message box.
    TMessageBoxWatch boxes;
    bool stillOpen = false;
    TModalDriver driver([&](QWidget* dialog) {
        // Key steps depend on the focus, and a window has to be active for its widgets to have it.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow(), 10000);
        QString error;
        for (const QString& step : steps)
            QVERIFY2(Perform(dialog, step, &error), qPrintable(error));
        if (closed) {
            // Closing may complete a little after the step, so it is waited for. The return skips
            // the columns that hold fillers.
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 5000);
            return;
        }
        QVERIFY(dialog->isVisible());
        stillOpen = true;
        QCOMPARE(Get<QLabel>(dialog, "pnTitle")->text(), title);
        QCOMPARE(form.ServerConfigForm()->isVisible(), pageShown);
        const QList<QWidget*> shown =
            Get<QWidget>(dialog, "pnDetails")->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        // Looks at each direct child of the details area: on Servers only the server page may be
        // visible, on General none.
        for (QWidget* child : shown)
            QCOMPARE(child->isVisible(), pageShown && child == form.ServerConfigForm());
        QCOMPARE(Get<QListWidget>(dialog, "lbServerList")->currentRow(), row);
        // An empty name means that the row makes no claim about the focus.
        if (!focus.isEmpty())
            QTRY_COMPARE(FocusedName(dialog), focus);
        QCOMPARE(Get<QPushButton>(dialog, "btApply")->isEnabled(), applyEnabled);
        // Ends the modal loop for rows that left the dialog open. Cancel must not apply pending
        // changes, and the count below would reveal it if it did.
        Get<QPushButton>(dialog, "btCancel")->click();
    });
    form.Execute(&info);
    QVERIFY(driver.Ran());
    // Also catches a callback that stopped early at a failed check in a row meant to stay open.
    QCOMPARE(stillOpen, !closed);
    // Compares number, order and wording at once, so an unexpected extra box fails as well.
    QCOMPARE(boxes.Texts(), messages);
    if (!messages.isEmpty()) {
        QCOMPARE(boxes.Icon(), QMessageBox::Critical);
        QCOMPARE(boxes.Title(), QStringLiteral("QRX Pakmora"));
    }
    QCOMPARE(calls, updates);
}

// Cancel after Apply rejects the dialog but must not take back what was already applied.
void TestConfigForm::applyThenCancelKeepsApplied() {
    UConfigInfo::TConfigInfo info;
    Fill(info.Servers(), Typical());
    TConfigForm form;
    QStringList applied;
    // Takes a snapshot inside the handler, which shows that the caller's list already holds the
    // edit when the handler is called.
    form.SetOnUpdateServers([&] { applied = Describe(info.Servers()); });
    TModalDriver driver([&](QWidget* dialog) {
        QString error;
        // Typing adds to the existing text: "/srv/mirror.zip" becomes "/srv/mirror.zip/v2".
        QVERIFY2(
            PerformAll(dialog,
                       {"item:lbServerList:3", "type:edServerUrl:/v2", "click:btApply", "click:btCancel"},
                       &error),
            qPrintable(error));
    });
    form.Execute(&info);
    QVERIFY(driver.Ran());
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QStringList expected = Typical();
    expected[3] = QStringLiteral("mirror|zipfile|/srv/mirror.zip/v2|1");
    // Compares the whole list, so a change to a server that was not edited would show up too.
    QCOMPARE(applied, expected);
}

QTEST_MAIN(TestConfigForm)
#include "tst_configform.moc"
