// Light and dark colours: the choice between the platform's palette and the program's own, and a
// desktop that switches while the windows are open, through a stand-in for the desktop portal on
// a private session bus.
#include "MainFormFixture.h"

#include "forms/Forms.Start.h"
#include "forms/Forms.Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLineEdit>
#include <QProcess>
#include <QProxyStyle>
#include <QRadioButton>
#include <QStandardPaths>
#include <QStyleOptionButton>
#include <QtTest>

#include <memory>
#include <optional>

#include <csignal>
#include <sys/prctl.h>

using namespace Forms::Theme;
using namespace TestSupport;

Q_DECLARE_METATYPE(Forms::Theme::TPaletteChoice)

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
// Has to equal the interface in TFakePortal's Q_CLASSINFO: Read is exported under that name, while
// the change signals are sent under this constant.
const QString PortalInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Answers the appearance setting the way the portal does: Read wraps the value in a second variant.
class TFakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // 0 is no preference, 1 dark and 2 light, as the rows of portal_data use them. A change here
    // is seen by the next Read; open theme objects hear of it only through EmitChange.
    uint ColorScheme = 0;
    int Reads = 0;
    QString LastRead;

public Q_SLOTS:
    // Called through this thread's event loop, so a test waiting for the answer must keep events
    // running, as QTRY_VERIFY does. Each key gets the same value; LastRead records which one was
    // asked for.
    QDBusVariant Read(const QString& nameSpace, const QString& key) {
        ++Reads;
        LastRead = nameSpace + QLatin1Char(' ') + key;
        return QDBusVariant(QVariant::fromValue(QDBusVariant(ColorScheme)));
    }
};

double Lightness(const QColor& c) {
    return c.toHsl().lightnessF();
}

// Widgets of the tree whose window or base colour does not have the wanted lightness.
QStringList Offenders(QWidget* root, bool dark) {
    QStringList result;
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
        if (!w->isVisibleTo(root) && w != root)
            continue;
        for (const auto role : {QPalette::Window, QPalette::Base}) {
            const double l = Lightness(w->palette().color(role));
            // The gap between the limits rejects middling colours both ways: #808080 has a
            // lightness of about 0.5, too light for dark and too dark for light.
            if (dark ? l > 0.3 : l < 0.7)
                result.append(QStringLiteral("%1 (%2) role %3: %4")
                                  .arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()))
                                  .arg(int(role))
                                  .arg(w->palette().color(role).name()));
        }
    }
    return result;
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init() { ClearSimKnobs(); }

    void choice_data();
    void choice();
    void readable_data();
    void readable();
    void indicators_data();
    void indicators();
    void withoutBus();
    void portal_data();
    void portal();
    void windowsFollow();

private:
    void SetPortal(std::optional<uint> scheme);
    void EmitChange(uint scheme);

    QProcess FBus;
    // Owned here; the bus connection holds only a plain pointer, so the object must outlive its
    // registration.
    std::unique_ptr<TFakePortal> FPortal;
    // The palette found before any test changed it: both the expected colours of
    // TPaletteChoice::Platform and the value to restore.
    QPalette FPlatform;
    // Kept across tests, since the registration lasts as long as the named connection and a second
    // registerObject on the same path fails.
    bool FRegistered = false;
    QString FAddress;
};

void TestTheme::initTestCase() {
    FPlatform = QGuiApplication::palette();
    // portal_data expects the platform's palette for a light wish, and portal() expects that
    // palette not to be dark; both hold only on a light platform.
    QVERIFY2(!IsDark(FPlatform), "the offscreen platform's palette is light");
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        QFAIL("dbus-daemon is not installed (scripts/setup.sh installs it)");
    // The bus goes with this test, even when the test is killed.
    FBus.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Without forking, the daemon stays the direct child that terminate() reaches. It prints the
    // address of its new bus on standard output, descriptor 1, where it is read below.
    FBus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    QVERIFY(FBus.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(FBus.canReadLine(), 10000);
    const QByteArray address = FBus.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Set before the first use of the session bus in this process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    FAddress = QString::fromUtf8(address);
    FPortal = std::make_unique<TFakePortal>();
}

void TestTheme::cleanupTestCase() {
    QDBusConnection::disconnectFromBus(QStringLiteral("fakeportal"));
    FBus.terminate();
    FBus.waitForFinished(5000);
}

// Registers the stand-in on a connection of its own, or takes it off the bus.
void TestTheme::SetPortal(std::optional<uint> scheme) {
    // connectToBus returns the existing connection when the name is already in use, so each call
    // works on the one that holds the registrations.
    QDBusConnection bus = QDBusConnection::connectToBus(FAddress, QStringLiteral("fakeportal"));
    QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
    if (!scheme) {
        if (FRegistered) {
            bus.unregisterObject(PortalPath);
            QVERIFY(bus.unregisterService(PortalService));
            FRegistered = false;
        }
        return;
    }
    FPortal->ColorScheme = *scheme;
    if (!FRegistered) {
        // The object goes on the bus before the name, so that a caller who finds the service finds
        // the object too.
        QVERIFY(bus.registerObject(PortalPath, FPortal.get(), QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(PortalService));
        FRegistered = true;
    }
}

void TestTheme::EmitChange(uint scheme) {
    // Set before the signal goes out, so that a Read it sets off agrees with it.
    FPortal->ColorScheme = scheme;
    QDBusConnection bus = QDBusConnection::connectToBus(FAddress, QStringLiteral("fakeportal"));
    QDBusMessage signal =
        QDBusMessage::createSignal(PortalPath, PortalInterface, QStringLiteral("SettingChanged"));
    // The value travels in one variant here, where Read wraps it in two. Sending only queues the
    // message; callers have to wait for its effect.
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(scheme));
    QVERIFY(bus.send(signal));
}

void TestTheme::choice_data() {
    QTest::addColumn<int>("portal"); // -1: no answer
    QTest::addColumn<QString>("gtkTheme");
    QTest::addColumn<bool>("platformDark");
    QTest::addColumn<TPaletteChoice>("expected");
    const auto row = [](const char* name, int portal, const char* gtk, bool platformDark, TPaletteChoice c) {
        QTest::newRow(name) << portal << QString::fromLatin1(gtk) << platformDark << c;
    };
    // The portal's wish comes first, then GTK_THEME; the program's own palette is expected only
    // when the wish differs from what the platform already shows. Portal 1 on a light platform
    // gives Dark, on a dark one Platform.
    row("portal dark over a light platform palette", 1, "", false, TPaletteChoice::Dark);
    row("portal dark, platform already dark", 1, "", true, TPaletteChoice::Platform);
    row("portal light over a dark platform palette", 2, "", true, TPaletteChoice::Light);
    row("portal light, platform light", 2, "", false, TPaletteChoice::Platform);
    row("no preference keeps the platform's dark palette", 0, "", true, TPaletteChoice::Platform);
    row("unknown portal value is no preference", 7, "", false, TPaletteChoice::Platform);
    row("no portal, GTK_THEME variant dark", -1, "Adwaita:dark", false, TPaletteChoice::Dark);
    // The capital D checks that the ending is matched whatever its case.
    row("no portal, GTK_THEME name ending -dark", -1, "Arc-Dark", false, TPaletteChoice::Dark);
    row("no portal, GTK_THEME without variant", -1, "Adwaita", false, TPaletteChoice::Platform);
    row("no portal, GTK_THEME variant light over dark", -1, "Adwaita:light", true, TPaletteChoice::Light);
    row("portal preference wins over GTK_THEME", 2, "Adwaita:dark", false, TPaletteChoice::Platform);
    row("portal without preference leaves GTK_THEME", 0, "Adwaita:dark", false, TPaletteChoice::Dark);
}

void TestTheme::choice() {
    QFETCH(int, portal);
    QFETCH(QString, gtkTheme);
    QFETCH(bool, platformDark);
    QFETCH(TPaletteChoice, expected);
    // A negative value has to be caught before the cast, where -1 would become 4294967295.
    const TColorScheme fromPortal =
        portal < 0 ? TColorScheme::NoPreference : SchemeFromPortalValue(uint(portal));
    QCOMPARE(ChoosePalette(CombineSchemes(fromPortal, SchemeFromGtkTheme(gtkTheme)), platformDark), expected);
}

void TestTheme::readable_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << DarkPalette() << true;
    QTest::newRow("light") << LightPalette() << false;
}

// Text must be easy to read on the program's own palettes, the error red included.
void TestTheme::readable() {
    QFETCH(QPalette, palette);
    QFETCH(bool, dark);
    QCOMPARE(IsDark(palette), dark);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        QVERIFY(ContrastRatio(palette.color(group, QPalette::Text), palette.color(group, QPalette::Base)) >=
                7);
        QVERIFY(ContrastRatio(palette.color(group, QPalette::WindowText),
                              palette.color(group, QPalette::Window)) >= 7);
        QVERIFY(ContrastRatio(palette.color(group, QPalette::ButtonText),
                              palette.color(group, QPalette::Button)) >= 7);
        QVERIFY(ContrastRatio(palette.color(group, QPalette::HighlightedText),
                              palette.color(group, QPalette::Highlight)) >= 4.5);
        QVERIFY(ContrastRatio(palette.color(group, QPalette::ToolTipText),
                              palette.color(group, QPalette::ToolTipBase)) >= 7);
    }
    // Disabled text is dimmer than enabled text but still legible.
    const double disabled = ContrastRatio(palette.color(QPalette::Disabled, QPalette::Text),
                                          palette.color(QPalette::Disabled, QPalette::Base));
    QVERIFY(disabled >= 2.5);
    QVERIFY(disabled < ContrastRatio(palette.color(QPalette::Text), palette.color(QPalette::Base)));
    QVERIFY2(ContrastRatio(ErrorColor(palette), palette.color(QPalette::Window)) >= 3,
             qPrintable(ErrorColor(palette).name()));
    QVERIFY(ContrastRatio(ErrorColor(palette), palette.color(QPalette::Base)) >= 3);
    // Text typed into an edit marked with an error stays easy to read.
    QVERIFY(ContrastRatio(palette.color(QPalette::Text), ErrorTint(palette)) >= 7);
    QVERIFY(ErrorTint(palette) != palette.color(QPalette::Base));
}

void TestTheme::indicators_data() {
    QTest::addColumn<bool>("radio");
    QTest::newRow("check box") << false;
    QTest::newRow("radio button") << true;
}

// An unchecked indicator on the dark palette has an outline that stands out from the window.
void TestTheme::indicators() {
    QFETCH(bool, radio);
    UseVisibleIndicators();
    UseVisibleIndicators(); // a second call must not wrap the style twice
    QApplication::setPalette(DarkPalette());
    std::unique_ptr<QAbstractButton> button;
    if (radio)
        button = std::make_unique<QRadioButton>(QStringLiteral("Installed"));
    else
        button = std::make_unique<QCheckBox>(QStringLiteral("I don't have a QRX Software account"));
    button->show();
    QVERIFY(QTest::qWaitForWindowExposed(button.get()));
    QStyleOptionButton option;
    option.initFrom(button.get());
    const QRect indicator = button->style()->subElementRect(
        radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button.get());
    const QImage image = button->grab().toImage();
    const QColor window = button->palette().color(QPalette::Window);
    // 1 is the ratio of two equal colours, so best stays at 1 when nothing is drawn. A single
    // outline pixel is enough to raise it; QRect's bottom() and right() are inclusive, hence <=.
    double best = 1;
    for (int y = indicator.top(); y <= indicator.bottom(); ++y)
        for (int x = indicator.left(); x <= indicator.right(); ++x)
            best = std::max(best, ContrastRatio(image.pixelColor(x, y), window));
    // Put back before the checks, since a failing QVERIFY returns at once and would leave later
    // tests on the dark palette.
    QApplication::setPalette(FPlatform);
    QVERIFY2(best >= 2.5, qPrintable(QString::number(best)));
    // The application style has to be a proxy whose base is not one itself: wrapped exactly once
    // after two calls.
    QVERIFY(dynamic_cast<QProxyStyle*>(QApplication::style()));
    QVERIFY(!dynamic_cast<QProxyStyle*>(qobject_cast<QProxyStyle*>(QApplication::style())->baseStyle()));
}

// Without a session bus the environment's wish decides at once and nothing is asked.
void TestTheme::withoutBus() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    SetPortal(1);
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With the address unset, the D-Bus library can still look for a bus socket in
    // XDG_RUNTIME_DIR, so this way is closed too.
    qputenv("XDG_RUNTIME_DIR", QByteArray("/nonexistent-runtime-dir"));
    const int reads = FPortal->Reads;
    {
        // No events run between construction and the check, so the choice must be settled when the
        // constructor returns.
        TDesktopTheme theme(TColorScheme::Dark);
        QVERIFY(theme.IsSettled());
        QCOMPARE(theme.Choice(), TPaletteChoice::Dark);
        QVERIFY(IsDark(QGuiApplication::palette()));
    }
    QApplication::setPalette(FPlatform);
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    // An empty result also stands for a variable that was not set; it is then removed instead of
    // being set to an empty path.
    if (runtime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtime);
    {
        // This time no wish comes from the environment, so Dark can only have come from the
        // portal's value 1.
        TDesktopTheme theme(TColorScheme::NoPreference);
        QTRY_VERIFY(theme.IsSettled());
        QCOMPARE(theme.Choice(), TPaletteChoice::Dark);
    }
    QVERIFY(FPortal->Reads > reads);
    QCOMPARE(FPortal->LastRead, QStringLiteral("org.freedesktop.appearance color-scheme"));
    // The next theme object starts from what it finds; put the platform's palette back.
    QApplication::setPalette(FPlatform);
}

void TestTheme::portal_data() {
    QTest::addColumn<int>("scheme"); // -1: no portal on the bus
    QTest::addColumn<TPaletteChoice>("expected");
    QTest::newRow("prefers dark") << 1 << TPaletteChoice::Dark;
    QTest::newRow("prefers light") << 2 << TPaletteChoice::Platform;
    QTest::newRow("no preference") << 0 << TPaletteChoice::Platform;
    QTest::newRow("no portal") << -1 << TPaletteChoice::Platform;
}

void TestTheme::portal() {
    QFETCH(int, scheme);
    QFETCH(TPaletteChoice, expected);
    SetPortal(scheme < 0 ? std::nullopt : std::optional<uint>(uint(scheme)));
    TDesktopTheme theme(TColorScheme::NoPreference);
    QTRY_VERIFY(theme.IsSettled());
    QCOMPARE(theme.Choice(), expected);
    QCOMPARE(IsDark(QGuiApplication::palette()), expected == TPaletteChoice::Dark);
    QApplication::setPalette(FPlatform);
}

// The open windows change with the desktop, each widget included, and back again.
void TestTheme::windowsFollow() {
    SetPortal(0);
    TDesktopTheme theme(TColorScheme::NoPreference);
    QTRY_VERIFY(theme.IsSettled());
    QCOMPARE(theme.Choice(), TPaletteChoice::Platform);

    TMainFixture f;
    f.Initialise(false, true, true);
    f.Open();
    QVERIFY(f.WaitForProducts());
    Forms::Start::TStartForm start;
    start.show();
    auto* search = f.Child<QLineEdit>("edSearch");
    // The lone bracket puts the search edit in its error state, shown by a tool tip and a tinted
    // base colour. This tint has to be worked out again when the palette changes.
    QTest::keyClicks(search, QStringLiteral("["));
    QTRY_VERIFY(!search->toolTip().isEmpty());
    QCOMPARE(search->palette().color(QPalette::Base), ErrorTint(FPlatform));
    QCOMPARE(Offenders(f.Form.get(), false), QStringList());
    QCOMPARE(Offenders(&start, false), QStringList());

    // Attached after the first choice has settled, so it counts only the changes caused by the
    // signals below.
    QSignalSpy changed(&theme, &TDesktopTheme::Changed);
    EmitChange(1);
    QTRY_COMPARE(theme.Choice(), TPaletteChoice::Dark);
    QCoreApplication::processEvents();
    QTRY_COMPARE_WITH_TIMEOUT(Offenders(f.Form.get(), true).join(QLatin1Char(';')), QString(), 3000);
    QTRY_COMPARE(Offenders(&start, true), QStringList());
    // The error tint took the red that reads on dark.
    QTRY_COMPARE(search->palette().color(QPalette::Base), ErrorTint(DarkPalette()));
    // The main window's panel colour is still derived from the button colour.
    QCOMPARE(f.Form->palette().color(QPalette::Window), DarkPalette().color(QPalette::Button));

    EmitChange(0);
    QTRY_COMPARE(theme.Choice(), TPaletteChoice::Platform);
    QCOMPARE(QGuiApplication::palette().color(QPalette::Window), FPlatform.color(QPalette::Window));
    QTRY_COMPARE(Offenders(f.Form.get(), false), QStringList());
    QTRY_COMPARE(Offenders(&start, false), QStringList());
    QTRY_COMPARE(search->palette().color(QPalette::Base), ErrorTint(FPlatform));
    QVERIFY(changed.count() >= 2);

    // Other settings of the portal leave the colours alone: of the two signals sent in order,
    // only the second one counts.
    const int before = changed.count();
    QDBusConnection bus = QDBusConnection::connectToBus(FAddress, QStringLiteral("fakeportal"));
    QDBusMessage other =
        QDBusMessage::createSignal(PortalPath, PortalInterface, QStringLiteral("SettingChanged"));
    // Value 1 would mean dark if the theme object overlooked the key.
    other << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("accent-color")
          << QVariant::fromValue(QDBusVariant(uint(1)));
    QVERIFY(bus.send(other));
    EmitChange(2);
    // Going from 0 to 2 keeps the choice at Platform on a light platform, yet Changed is expected:
    // it follows the scheme, not only the palette.
    QTRY_COMPARE(changed.count(), before + 1);
    QCOMPARE(theme.Choice(), TPaletteChoice::Platform);
    QCOMPARE(Offenders(f.Form.get(), false), QStringList());
    QApplication::setPalette(FPlatform);
}

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
