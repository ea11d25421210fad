/*
 * Chooses the application's palette and keeps widgets in step with it. TDesktopTheme remembers the
 * platform's palette, combines the portal's preference with the environment's, and runs Apply at
 * construction and after each portal answer or matching signal. A palette set there reaches every
 * TPaletteFollower as a change event, and the follower derives its widget's own roles anew.
 * IsDark, which compares window and text luminance, steers the palette choice, the error colours
 * and the indicator outlines alike. The application object must exist before a theme, a follower
 * or the indicator style is set up.
 */
#include "forms/Forms.Theme.h"

#include "forms/Forms.SessionBus.h"

#include <QApplication>
#ifdef QRX_WITH_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#endif
#include <QEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace Forms::Theme {

namespace {

#ifdef QRX_WITH_DBUS
const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PortalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString AppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString ColorSchemeKey = QStringLiteral("color-scheme");

// Read answers the value wrapped in one more variant than the signal carries; unwrap both.
bool UnwrapUInt(QVariant value, uint* result) {
    // A Read answer holding 1 inside two variants takes two turns. The limit of 4 bounds the work
    // on deeper nesting, where toUInt then fails on what is still wrapped.
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint v = value.toUInt(&ok);
    // On failure the caller's variable keeps its value.
    if (ok && result)
        *result = v;
    return ok;
}
#endif

// Turns an sRGB channel of 0 to 255 into linear light of 0 to 1. For example, 10 gives 0.0392,
// still on the straight part, and so about 0.003; from 11 up the power curve applies.
double Channel(int c) {
    const double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1.
double Luminance(const QColor& c) {
    const QColor rgb = c.toRgb();
    return 0.2126 * Channel(rgb.red()) + 0.7152 * Channel(rgb.green()) + 0.0722 * Channel(rgb.blue());
}

// A field left unset is an invalid QColor, so a new one needs a value in both DarkPalette and
// LightPalette.
struct TPaletteColours {
    QColor Window, WindowText, Base, AlternateBase, Text, Button, ButtonText, Light, Midlight, Mid, Dark,
        Shadow, Highlight, HighlightedText, Link, LinkVisited, ToolTipBase, ToolTipText, Placeholder,
        DisabledText, DisabledHighlight;
};

QPalette MakePalette(const TPaletteColours& c) {
    QPalette p;
    p.setColor(QPalette::Window, c.Window);
    p.setColor(QPalette::WindowText, c.WindowText);
    p.setColor(QPalette::Base, c.Base);
    p.setColor(QPalette::AlternateBase, c.AlternateBase);
    p.setColor(QPalette::Text, c.Text);
    p.setColor(QPalette::Button, c.Button);
    p.setColor(QPalette::ButtonText, c.ButtonText);
    p.setColor(QPalette::BrightText, QColor(0xff, 0x55, 0x55));
    p.setColor(QPalette::Light, c.Light);
    p.setColor(QPalette::Midlight, c.Midlight);
    p.setColor(QPalette::Mid, c.Mid);
    p.setColor(QPalette::Dark, c.Dark);
    p.setColor(QPalette::Shadow, c.Shadow);
    p.setColor(QPalette::Highlight, c.Highlight);
    p.setColor(QPalette::HighlightedText, c.HighlightedText);
    p.setColor(QPalette::Link, c.Link);
    p.setColor(QPalette::LinkVisited, c.LinkVisited);
    p.setColor(QPalette::ToolTipBase, c.ToolTipBase);
    p.setColor(QPalette::ToolTipText, c.ToolTipText);
    p.setColor(QPalette::PlaceholderText, c.Placeholder);
    // setColor without a group wrote all groups above, so the disabled colours must come after it
    // or they would be overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c.DisabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, c.DisabledHighlight);
    return p;
}

// Adds an outline over what the wrapped style draws. It goes by the palette in the option, so a
// widget with a dark palette of its own gets the outline even in a light application.
class TIndicatorStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // The wrapped style draws first, so the outline covers its frame; without a brush the
        // outline leaves the check mark visible.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if ((element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) ||
            !IsDark(option->palette))
            return;
        QColor frame = option->palette.color(QPalette::Text);
        frame.setAlphaF(option->state & State_Enabled ? 0.5 : 0.25);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, element == PE_IndicatorRadioButton);
        painter->setPen(QPen(frame, 1));
        painter->setBrush(Qt::NoBrush);
        // The half-pixel inset centres the 1-pixel pen on pixel centres: a box 13 wide is stroked
        // from 0.5 to 12.5 and so stays inside its rectangle.
        const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (element == PE_IndicatorRadioButton)
            painter->drawEllipse(r);
        else
            painter->drawRect(r);
        painter->restore();
    }
};

} // namespace

// A call that finds the wrapper already in place changes nothing. The wrapper gets a new Fusion
// instance because a proxy style owns its base, while the current style belongs to the
// application, which deletes it when replaced.
void UseVisibleIndicators() {
    QStyle* current = QApplication::style();
    if (dynamic_cast<TIndicatorStyle*>(current) ||
        current->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        return;
    // The application takes ownership of the style.
    QApplication::setStyle(new TIndicatorStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
}

// adjust runs once before the constructor returns, so whatever it captures must be ready by then
// and must live as long as the widget.
TPaletteFollower::TPaletteFollower(QWidget* widget, std::function<void(QPalette&)> adjust)
    : QObject(widget)
    , FWidget(widget)
    , FAdjust(std::move(adjust)) {
    widget->installEventFilter(this);
    Apply();
}

bool TPaletteFollower::eventFilter(QObject* watched, QEvent* event) {
    // Windows hear of a new application palette directly, child widgets only through the palette
    // their parent passes on; either way, adjust once per application palette.
    if (watched == FWidget &&
        (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) &&
        QGuiApplication::palette().cacheKey() != FAppliedKey)
        Apply();
    // The widget still handles the event itself.
    return false;
}

void TPaletteFollower::Apply() {
    QPalette own = QGuiApplication::palette();
    // Stored before setPalette, which sends a PaletteChange straight back to eventFilter; with the
    // old key still in place that would call Apply again without end. It is also read before own
    // is altered, since a changed copy gets another key.
    FAppliedKey = own.cacheKey();
    // Otherwise roles marked as set in the application's palette would count as the widget's own
    // and stop following its parent.
    own.setResolveMask(0);
    FAdjust(own);
    FWidget->setPalette(own);
}

TColorScheme SchemeFromPortalValue(uint value) {
    switch (value) {
    case 1:
        return TColorScheme::Dark;
    case 2:
        return TColorScheme::Light;
    default:
        return TColorScheme::NoPreference;
    }
}

// The part after the first colon is the variant. "Name:dark" and "Name-dark" give Dark,
// "Name:light" gives Light, and a plain "Name" gives NoPreference rather than Light.
TColorScheme SchemeFromGtkTheme(const QString& gtkTheme) {
    const QString theme = gtkTheme.trimmed();
    if (theme.isEmpty())
        return TColorScheme::NoPreference;
    const qsizetype colon = theme.indexOf(QLatin1Char(':'));
    const QString name = colon < 0 ? theme : theme.left(colon);
    const QString variant = colon < 0 ? QString() : theme.mid(colon + 1);
    // Tested before the light variant, so "Name-dark:light" is Dark.
    if (variant.compare(QLatin1String("dark"), Qt::CaseInsensitive) == 0 ||
        name.endsWith(QLatin1String("-dark"), Qt::CaseInsensitive))
        return TColorScheme::Dark;
    if (variant.compare(QLatin1String("light"), Qt::CaseInsensitive) == 0)
        return TColorScheme::Light;
    return TColorScheme::NoPreference;
}

TColorScheme CombineSchemes(TColorScheme portal, TColorScheme environment) {
    return portal != TColorScheme::NoPreference ? portal : environment;
}

// The program's own palettes serve only where desktop and platform disagree. A dark wish on an
// already dark platform keeps the platform's palette, and so does NoPreference on either kind.
TPaletteChoice ChoosePalette(TColorScheme desktop, bool platformPaletteIsDark) {
    if (desktop == TColorScheme::Dark && !platformPaletteIsDark)
        return TPaletteChoice::Dark;
    if (desktop == TColorScheme::Light && platformPaletteIsDark)
        return TPaletteChoice::Light;
    return TPaletteChoice::Platform;
}

// Needs no fixed threshold: DarkPalette compares about 0.03 with 0.81 and is dark. Equal
// luminances count as light.
bool IsDark(const QPalette& palette) {
    return Luminance(palette.color(QPalette::Window)) < Luminance(palette.color(QPalette::WindowText));
}

// Window must stay darker than WindowText, or IsDark would take this palette for a light one and
// the error colours and indicator outlines would follow it.
QPalette DarkPalette() {
    TPaletteColours c;
    c.Window = QColor(0x2d, 0x2d, 0x2d);
    c.WindowText = QColor(0xe8, 0xe8, 0xe8);
    c.Base = QColor(0x1f, 0x1f, 0x1f);
    c.AlternateBase = QColor(0x27, 0x27, 0x27);
    c.Text = QColor(0xe8, 0xe8, 0xe8);
    c.Button = QColor(0x35, 0x35, 0x35);
    c.ButtonText = QColor(0xe8, 0xe8, 0xe8);
    c.Light = QColor(0x50, 0x50, 0x50);
    c.Midlight = QColor(0x42, 0x42, 0x42);
    c.Mid = QColor(0x5a, 0x5a, 0x5a);
    c.Dark = QColor(0x1a, 0x1a, 0x1a);
    c.Shadow = QColor(0x0c, 0x0c, 0x0c);
    c.Highlight = QColor(0x2a, 0x6e, 0xbb);
    c.HighlightedText = QColor(0xff, 0xff, 0xff);
    c.Link = QColor(0x7c, 0xb7, 0xff);
    c.LinkVisited = QColor(0xc3, 0x9b, 0xf0);
    c.ToolTipBase = QColor(0x3a, 0x3a, 0x3a);
    c.ToolTipText = QColor(0xe8, 0xe8, 0xe8);
    c.Placeholder = QColor(0x9a, 0x9a, 0x9a);
    c.DisabledText = QColor(0x80, 0x80, 0x80);
    c.DisabledHighlight = QColor(0x44, 0x44, 0x44);
    return MakePalette(c);
}

// The reverse of DarkPalette's rule: Window must stay lighter than WindowText.
QPalette LightPalette() {
    TPaletteColours c;
    c.Window = QColor(0xef, 0xef, 0xef);
    c.WindowText = QColor(0x00, 0x00, 0x00);
    c.Base = QColor(0xff, 0xff, 0xff);
    c.AlternateBase = QColor(0xf7, 0xf7, 0xf7);
    c.Text = QColor(0x00, 0x00, 0x00);
    c.Button = QColor(0xef, 0xef, 0xef);
    c.ButtonText = QColor(0x00, 0x00, 0x00);
    c.Light = QColor(0xff, 0xff, 0xff);
    c.Midlight = QColor(0xca, 0xca, 0xca);
    c.Mid = QColor(0xb8, 0xb8, 0xb8);
    c.Dark = QColor(0x9f, 0x9f, 0x9f);
    c.Shadow = QColor(0x76, 0x76, 0x76);
    c.Highlight = QColor(0x2a, 0x6e, 0xbb);
    c.HighlightedText = QColor(0xff, 0xff, 0xff);
    c.Link = QColor(0x00, 0x00, 0xff);
    c.LinkVisited = QColor(0xff, 0x00, 0xff);
    c.ToolTipBase = QColor(0xff, 0xff, 0xdc);
    c.ToolTipText = QColor(0x00, 0x00, 0x00);
    c.Placeholder = QColor(0x80, 0x80, 0x80);
    c.DisabledText = QColor(0x78, 0x78, 0x78);
    c.DisabledHighlight = QColor(0x91, 0x91, 0x91);
    return MakePalette(c);
}

QColor ErrorColor(const QPalette& palette) {
    return IsDark(palette) ? QColor(0xff, 0x6b, 0x6b) : QColor(Qt::red);
}

// Moves each channel of the base part of the way to the error colour. With LightPalette, green
// goes from 255 towards 0 by 0.18, giving (255, 209, 209); with DarkPalette the result is (87, 50,
// 50).
QColor ErrorTint(const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base).toRgb();
    const QColor error = ErrorColor(palette).toRgb();
    const double share = IsDark(palette) ? 0.25 : 0.18;
    const auto mix = [share](int b, int e) {
        return int(std::lround(b + (e - b) * share));
    };
    return QColor(mix(base.red(), error.red()), mix(base.green(), error.green()),
                  mix(base.blue(), error.blue()));
}

// The order of the colours does not matter, and the added 0.05 keeps the divisor above zero for
// black.
double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TPaletteFollower* FollowPalette(QWidget* widget, std::function<void(QPalette&)> adjust) {
    // A child of the widget, freed with it.
    return new TPaletteFollower(widget, std::move(adjust));
}

// The platform's palette must be captured before Apply can replace it, so create this before other
// code sets an application palette. FPlatformIsDark is computed from FPlatformPalette and must
// stay declared after it.
TDesktopTheme::TDesktopTheme(TColorScheme environmentScheme, QObject* parent)
    : QObject(parent)
    , FEnvironmentScheme(environmentScheme)
    , FPlatformPalette(QGuiApplication::palette())
    , FPlatformIsDark(IsDark(FPlatformPalette)) {
    // Uses the environment's preference for now; a portal answer may revise it. Nobody can be
    // connected to Changed yet, so later listeners should read Choice() themselves.
    Apply();
#ifdef QRX_WITH_DBUS
    if (SessionBus::SessionBusConfigured() && QDBusConnection::sessionBus().isConnected()) {
        // The slot's signature names the type; the bus matches it only once it is registered.
        qRegisterMetaType<QDBusVariant>("QDBusVariant");
        // Subscribed before ReadPortal, so a change made between the two is not missed.
        FWatchingPortal = QDBusConnection::sessionBus().connect(
            PortalService, PortalPath, PortalInterface, QStringLiteral("SettingChanged"), this,
            SLOT(PortalSettingChanged(QString, QString, QDBusVariant)));
        ReadPortal();
    } else {
        // Without a bus no answer will come, so nothing is left to wait for.
        FSettled = true;
    }
#else
    // No portal here: the platform's palette is the desktop's choice.
    FSettled = true;
#endif
}

TDesktopTheme::~TDesktopTheme() {
#ifdef QRX_WITH_DBUS
    if (FWatchingPortal)
        QDBusConnection::sessionBus().disconnect(PortalService, PortalPath, PortalInterface,
                                                 QStringLiteral("SettingChanged"), this,
                                                 SLOT(PortalSettingChanged(QString, QString, QDBusVariant)));
#endif
}

TColorScheme TDesktopTheme::EnvironmentScheme() {
    return SchemeFromGtkTheme(qEnvironmentVariable("GTK_THEME"));
}

// Until the portal states a preference, FPortalScheme is NoPreference and the environment decides.
TColorScheme TDesktopTheme::DesktopScheme() const {
    return CombineSchemes(FPortalScheme, FEnvironmentScheme);
}

#ifdef QRX_WITH_DBUS
// The call gives up after 3000 ms. The watcher reports finished for an error as for an answer, so
// PortalReadFinished settles the theme either way.
void TDesktopTheme::ReadPortal() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(PortalService, PortalPath, PortalInterface, QStringLiteral("Read"));
    call << AppearanceNamespace << ColorSchemeKey;
    // Asynchronous, so a slow or missing portal never holds the window.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &TDesktopTheme::PortalReadFinished);
}

void TDesktopTheme::PortalReadFinished(QDBusPendingCallWatcher* watcher) {
    // Deleted later because the watcher is still emitting the signal that led here.
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    uint value = 0;
    // No portal, or one without the setting, is no preference.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        UnwrapUInt(reply.arguments().constFirst(), &value))
        FPortalScheme = SchemeFromPortalValue(value);
    // Set before Apply, so that handlers of Changed already see IsSettled() true.
    FSettled = true;
    Apply();
}

// The SLOT strings in the constructor and destructor name this slot and its parameter types, so
// they must change together. The signal reports other settings too, hence the filter on namespace
// and key.
void TDesktopTheme::PortalSettingChanged(const QString& nameSpace, const QString& key,
                                         const QDBusVariant& value) {
    if (nameSpace != AppearanceNamespace || key != ColorSchemeKey)
        return;
    uint v = 0;
    // A value that is no number clears the preference, whereas a failed read leaves FPortalScheme
    // as it was.
    FPortalScheme = UnwrapUInt(value.variant(), &v) ? SchemeFromPortalValue(v) : TColorScheme::NoPreference;
    FSettled = true;
    Apply();
}
#else
// The header declares the slot in every build and moc's code calls it, so it needs a body to link.
void TDesktopTheme::PortalSettingChanged(const QString&, const QString&, const QDBusVariant&) {}
#endif

// Sets a palette only when the choice changes, but emits Changed each time, which also tells
// listeners that the theme has settled. FChoice starts as Platform, so a first call with that
// result leaves the application's palette untouched.
void TDesktopTheme::Apply() {
    const TPaletteChoice choice = ChoosePalette(DesktopScheme(), FPlatformIsDark);
    if (choice == FChoice) {
        Q_EMIT Changed();
        return;
    }
    // Stored before setPalette, so code that runs on the palette events reads the new Choice().
    FChoice = choice;
    switch (choice) {
    case TPaletteChoice::Dark:
        QApplication::setPalette(DarkPalette());
        break;
    case TPaletteChoice::Light:
        QApplication::setPalette(LightPalette());
        break;
    case TPaletteChoice::Platform:
        // Puts back the palette captured at construction, for example when a light platform's user
        // turns the dark preference off.
        QApplication::setPalette(FPlatformPalette);
        break;
    }
    Q_EMIT Changed();
}

} // namespace Forms::Theme
