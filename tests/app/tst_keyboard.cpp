// The main window driven by the keyboard alone: every step below is a key sent to the control
// that has the focus (or to an open menu), never a click, a slot call or a focus set by the test.
#include "MainFormFixture.h"

#include "forms/Forms.Main.OutputView.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include <optional>

using namespace TestSupport;
using Forms::Main::TMainForm;
using Forms::Main::OutputView::TOutputView;

namespace {

// Waits for what the window shows are long: a busy machine may run the tool slowly.
constexpr int Patience = 30000;

QString NameOf(const QWidget* w) {
    if (!w)
        return QStringLiteral("(no focus)");
    if (!w->objectName().isEmpty())
        return w->objectName();
    const QWidget* parent = w->parentWidget();
    return QStringLiteral("%1 in %2")
        .arg(QLatin1String(w->metaObject()->className()), parent ? NameOf(parent) : QStringLiteral("-"));
}

QString FocusName() {
    return NameOf(QApplication::focusWidget());
}

// A key for the control that has the focus; shortcuts go through the window's shortcut map
// first, as with a real key press.
void Press(TMainForm* form, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : form, static_cast<Qt::Key>(key), modifiers);
}

void Type(TMainForm* form, const QString& text) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClicks(target ? target : form, text);
}

// A menu runs an event loop of its own while it is open, so the key meant for it comes from
// a timer that watches for the menu to appear.
class TMenuKey {
public:
    TMenuKey(const QString& menuName, Qt::Key key)
        : FMenuName(menuName)
        , FKey(key) {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start();
    }
    bool Ran() const { return FRan; }

private:
    void Poll() {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup || !popup->isVisible())
            return;
        FTimer.stop();
        if (popup->objectName() != FMenuName) {
            // Not the menu expected: close it so that the test goes on and fails.
            popup->close();
            return;
        }
        FRan = true;
        QTest::keyClick(popup, FKey);
    }

    QString FMenuName;
    Qt::Key FKey;
    QTimer FTimer;
    bool FRan = false;
};

void StoreCredentials(const TMainFixture& f) {
    f.Qrx({QStringLiteral("credentials"), QStringLiteral("-email:demo@example.com"),
           QStringLiteral("-code:DEMO-2024-ABCD-0001"), QStringLiteral("-check")});
}

bool AnyError(const QListWidget* log) {
    for (int i = 0; i < log->count(); ++i)
        if (log->item(i)->text().startsWith(QStringLiteral("[ERROR]")))
            return true;
    return false;
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { ClearSimKnobs(); }
    void cleanup() { ClearSimKnobs(); }

    void mainFlow_data();
    void mainFlow();
    void commandKeys_data();
    void commandKeys();
    void accessibleNames();

private:
    // Ctrl+E, then Tab to the filter button that is checked.
    void ToFilter(TMainFixture& f, const char* checked);
    // From the filter buttons into the product list, then the product typed as its first letters.
    void SelectProduct(TMainFixture& f, const QString& id);
    // Starts the command as the row says, from the product list.
    void Start(TMainFixture& f, const QString& how);
};

void TestKeyboard::ToFilter(TMainFixture& f, const char* checked) {
    auto* button = f.Child<QRadioButton>(checked);
    // The filters are offered again once the run is over.
    QVERIFY(f.WaitIdle(60000));
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled() && button->isChecked(), Patience);
    Press(f.Form.get(), Qt::Key_E, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(FocusName(), QStringLiteral("edSearch"), Patience);
    Press(f.Form.get(), Qt::Key_Tab);
    QTRY_COMPARE_WITH_TIMEOUT(FocusName(), QLatin1String(checked), Patience);
}

void TestKeyboard::SelectProduct(TMainFixture& f, const QString& id) {
    ToFilter(f, "rbAll");
    if (QTest::currentTestFailed())
        return;
    Press(f.Form.get(), Qt::Key_Tab);
    QTRY_COMPARE_WITH_TIMEOUT(FocusName(), QStringLiteral("lvProducts"), Patience);
    // Typing in the list goes to the first product whose id starts with the text (short, so that
    // the keys come within the list's typing interval also on a busy machine).
    Type(f.Form.get(), id.left(7));
    QTRY_COMPARE_WITH_TIMEOUT(f.List()->selectionModel()->selectedRows().size(), 1, Patience);
    QCOMPARE(f.Model().CellText(f.List()->selectionModel()->selectedRows().first().row(), 0), id);
}

void TestKeyboard::Start(TMainFixture& f, const QString& how) {
    TMainForm* form = f.Form.get();
    if (how == u"access key") {
        QTRY_VERIFY_WITH_TIMEOUT(f.Child<QPushButton>("Button2")->isEnabled(), Patience);
        Press(form, Qt::Key_I, Qt::AltModifier);
    } else if (how == u"button") {
        // The product list is followed by the build button (skipped while it is disabled, as for a
        // product that is not installed), then Install.
        QTRY_VERIFY_WITH_TIMEOUT(f.Child<QPushButton>("Button2")->isEnabled(), Patience);
        Press(form, Qt::Key_Tab);
        if (f.Child<QToolButton>("Button1")->isEnabled()) {
            QTRY_COMPARE_WITH_TIMEOUT(FocusName(), QStringLiteral("Button1"), Patience);
            Press(form, Qt::Key_Tab);
        }
        QTRY_COMPARE_WITH_TIMEOUT(FocusName(), QStringLiteral("Button2"), Patience);
        Press(form, Qt::Key_Space);
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown way to start: ") + how));
    }
}

void TestKeyboard::mainFlow_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("started");
    QTest::newRow("install by the button's access key Alt+I") << "access key"
                                                              << "acme.charts"
                                                              << "install"
                                                              << "Installing ";
    QTest::newRow("install by Tab to the button and Space") << "button"
                                                            << "acme.charts"
                                                            << "install"
                                                            << "Installing ";
}

void TestKeyboard::mainFlow() {
    QFETCH(QString, how);
    QFETCH(QString, id);
    QFETCH(QString, command);
    QFETCH(QString, started);
    qputenv("QRX_SIM_SEED", "demo");
    // Slow enough for a cancel while the run is going on.
    qputenv("QRX_SIM_SPEED", "400");
    TMainFixture f;
    f.Initialise(false, true, false);
    TMainForm* form = f.Open();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    QVERIFY(f.WaitForProducts(60000));
    const int allRows = f.Rows();
    const QString statusBefore = f.Cell(id, 4);
    QVERIFY2(!statusBefore.isEmpty(), qPrintable(id));

    // Search: Ctrl+E, then the text; the list keeps the products whose id or name has it.
    Press(form, Qt::Key_E, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(FocusName(), QStringLiteral("edSearch"), Patience);
    Type(form, QStringLiteral("acme"));
    QTRY_VERIFY_WITH_TIMEOUT(f.Rows() < allRows, Patience);
    QVERIFY(f.RowOf(id) >= 0);
    for (int r = 0; r < f.Rows(); ++r) {
        const QString text = f.Model().CellText(r, 0) + u' ' + f.Model().CellText(r, 1);
        QVERIFY2(text.contains(QStringLiteral("acme"), Qt::CaseInsensitive), qPrintable(text));
    }
    const int found = f.Rows();

    // Fetching the products anew: the arrow keys move between the filter buttons, and each one
    // reached runs its filter.
    QTRY_VERIFY_WITH_TIMEOUT(f.Child<QRadioButton>("rbAll")->isEnabled(), Patience);
    Press(form, Qt::Key_Tab);
    QTRY_COMPARE_WITH_TIMEOUT(FocusName(), QStringLiteral("rbAll"), Patience);
    Press(form, Qt::Key_Down);
    QTRY_VERIFY_WITH_TIMEOUT(f.Child<QRadioButton>("rbInstalled")->isChecked(), Patience);
    QVERIFY(f.WaitIdle(60000));
    QTRY_VERIFY_WITH_TIMEOUT(f.Rows() > 0 && f.Rows() < found, Patience);
    for (int r = 0; r < f.Rows(); ++r)
        QCOMPARE(f.Model().CellText(r, 4), QStringLiteral("installed"));
    ToFilter(f, "rbInstalled");
    if (QTest::currentTestFailed())
        return;
    Press(form, Qt::Key_Up);
    QTRY_VERIFY_WITH_TIMEOUT(f.Child<QRadioButton>("rbAll")->isChecked(), Patience);
    QVERIFY(f.WaitIdle(60000));
    QTRY_COMPARE_WITH_TIMEOUT(f.Rows(), found, Patience);

    // Into the list and onto the product.
    SelectProduct(f, id);
    if (QTest::currentTestFailed())
        return;

    // Start the run; its progress shows in the product's status cell and in the bar.
    auto* output = f.Child<TOutputView>("OutputMemo");
    const qsizetype linesBefore = output->LineCount();
    Start(f, how);
    if (QTest::currentTestFailed())
        return;
    static const QRegularExpression percent(QStringLiteral("^\\d+%$"));
    QTRY_VERIFY_WITH_TIMEOUT(percent.match(f.Cell(id, 4)).hasMatch(), Patience);
    QTRY_VERIFY_WITH_TIMEOUT(f.Child<QProgressBar>("ProgressBar")->value() > 0, Patience);

    // Cancel while it runs: Esc, wherever the focus went when the commands were disabled.
    auto* cancel = f.Child<QToolButton>("SpeedButton1");
    QTRY_VERIFY_WITH_TIMEOUT(cancel->isEnabled(), Patience);
    Press(form, Qt::Key_Escape);
    QVERIFY(f.WaitIdle(60000));
    QTRY_COMPARE_WITH_TIMEOUT(f.Cell(id, 4), statusBefore, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(f.Child<QProgressBar>("ProgressBar")->value(), 0, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(!cancel->isEnabled(), Patience);
    auto* log = f.Child<QListWidget>("lbLogItems");
    QVERIFY(!AnyError(log));
    QTRY_COMPARE_WITH_TIMEOUT(form->PendingOutputLines(), 0, Patience);
    // The tool started the work and was stopped before its summary.
    QString ran;
    for (qsizetype i = linesBefore; i < output->LineCount(); ++i)
        ran += output->Line(i) + u'\n';
    QVERIFY2(ran.contains(started), qPrintable(ran));
    QVERIFY2(!ran.contains(QStringLiteral("=== Build Summary ===")), qPrintable(ran));

    // Ctrl+Tab shows the output page and back.
    auto* pages = f.Child<QTabWidget>("PageControl1");
    Press(form, Qt::Key_Tab, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget()->objectName(), QStringLiteral("TabSheet1"), Patience);
    QVERIFY(output->isVisible());
    Press(form, Qt::Key_Tab, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget()->objectName(), QStringLiteral("tsProducts"), Patience);

    // The same command once more, failing this time, leaves an error entry in the log.
    qputenv("QRX_SIM_FAULT", (command + QStringLiteral(":exit=3")).toLocal8Bit());
    SelectProduct(f, id);
    if (QTest::currentTestFailed())
        return;
    Start(f, how);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(f.WaitIdle(60000));
    QTRY_VERIFY_WITH_TIMEOUT(AnyError(log), Patience);
    QVERIFY(f.Child<QWidget>("LogPanel")->isVisible());
    auto* details = f.Child<QPlainTextEdit>("mmLogDetails");
    QVERIFY(details->isHidden());

    // Tab on until the log has the focus: its entry is current, not selected, until Enter.
    for (int i = 0; i < 20 && FocusName() != u"lbLogItems"; ++i)
        Press(form, Qt::Key_Tab);
    QCOMPARE(FocusName(), QStringLiteral("lbLogItems"));
    QVERIFY(log->currentRow() >= 0);
    QVERIFY(log->selectedItems().isEmpty());
    Press(form, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(log->selectedItems().size(), 1, Patience);
    QCOMPARE(log->row(log->selectedItems().first()), log->currentRow());
    // A run that goes well or is cancelled logs nothing: the failure is the one entry.
    QCOMPARE(log->count(), 1);
    QVERIFY2(log->currentItem()->text().startsWith(QStringLiteral("[ERROR] Error running ")),
             qPrintable(log->currentItem()->text()));
    QTRY_VERIFY_WITH_TIMEOUT(details->isVisible(), Patience);
    QVERIFY(f.Child<QWidget>("LogSplitter")->isVisible());
    const QString wanted = QString(form->GUI().LogItems().back()->Output())
                               .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QVERIFY(!wanted.trimmed().isEmpty());
    QCOMPARE(details->toPlainText(), wanted);
}

void TestKeyboard::commandKeys_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("focusButton");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("menuKey");
    QTest::addColumn<QString>("line");
    const int none = Qt::NoModifier;
    const int alt = Qt::AltModifier;
    QTest::newRow("Alt+I in the product list installs")
        << "acme.charts"
        << "Button2" << false << int(Qt::Key_I) << alt << 0 << "Installing ";
    QTest::newRow("Alt+U in the product list uninstalls")
        << "acme.grid"
        << "Button3" << false << int(Qt::Key_U) << alt << 0 << "Uninstalled 1 product(s): acme.grid";
    QTest::newRow("Alt+F in the product list runs the full build")
        << "acme.core"
        << "Button1" << false << int(Qt::Key_F) << alt << 0 << "Building 1 product(s), full build";
    QTest::newRow("Space on the build button runs the full build")
        << "acme.core"
        << "Button1" << true << int(Qt::Key_Space) << none << 0 << "Building 1 product(s), full build";
    QTest::newRow("Alt+Down on the build button opens its menu, P the partial build")
        << "acme.core"
        << "Button1" << true << int(Qt::Key_Down) << alt << int(Qt::Key_P)
        << "Building 1 product(s), partial build";
    QTest::newRow("F4 on the build button opens its menu, F the full build")
        << "acme.core"
        << "Button1" << true << int(Qt::Key_F4) << none << int(Qt::Key_F)
        << "Building 1 product(s), full build";
}

// Each command from the keyboard: access keys from the product list, and the split button with
// its menu.
void TestKeyboard::commandKeys() {
    QFETCH(QString, id);
    QFETCH(QString, button);
    QFETCH(bool, focusButton);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, menuKey);
    QFETCH(QString, line);
    qputenv("QRX_SIM_SEED", "demo");
    TMainFixture f;
    f.Initialise(false, true, false);
    TMainForm* form = f.Open();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    QVERIFY(f.WaitForProducts(60000));
    SelectProduct(f, id);
    if (QTest::currentTestFailed())
        return;
    // The command's button is offered once the window has seen the selection.
    QTRY_VERIFY_WITH_TIMEOUT(f.Child<QAbstractButton>(qPrintable(button))->isEnabled(), Patience);
    if (focusButton) {
        // The build button comes right after the list.
        Press(form, Qt::Key_Tab);
        QTRY_COMPARE_WITH_TIMEOUT(FocusName(), button, Patience);
    }
    auto* output = f.Child<TOutputView>("OutputMemo");
    QTRY_COMPARE_WITH_TIMEOUT(form->PendingOutputLines(), 0, Patience);
    const qsizetype before = output->LineCount();
    {
        std::optional<TMenuKey> inMenu;
        if (menuKey != 0)
            inMenu.emplace(QStringLiteral("BuildMenu"), static_cast<Qt::Key>(menuKey));
        Press(form, key, Qt::KeyboardModifiers(modifiers));
        if (inMenu)
            QTRY_VERIFY_WITH_TIMEOUT(inMenu->Ran(), Patience);
    }
    // The command ran, then the products were fetched again.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (qsizetype i = before; i < output->LineCount(); ++i)
                if (output->Line(i).startsWith(line))
                    return true;
            return false;
        }(),
        Patience);
    QVERIFY(f.WaitIdle(60000));
    QVERIFY(!AnyError(f.Child<QListWidget>("lbLogItems")));
}

void TestKeyboard::accessibleNames() {
    TMainFixture f;
    f.Initialise(true, true, false);
    StoreCredentials(f);
    TMainForm* form = f.Open();
    QVERIFY(f.WaitForProducts(60000));
    // Every control of the window that Tab can reach, on the page shown or not, the log and
    // its details included while they are hidden.
    QStringList checked;
    QStringList offenders;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (w->window() != form || (w->focusPolicy() & Qt::TabFocus) == 0)
            continue;
        checked.append(NameOf(w));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
            offenders.append(NameOf(w));
    }
    for (const char* name :
         {"edSearch", "cbServer", "rbAll", "rbInstalled", "lvProducts", "Button1", "Button2", "Button3",
          "Button4", "btCredentials", "OutputMemo", "lbLogItems", "mmLogDetails"})
        QVERIFY2(checked.contains(QLatin1String(name)), name);
    QVERIFY2(offenders.isEmpty(),
             qPrintable(QStringLiteral("Without an accessible name: ") + offenders.join(u", ")));
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
