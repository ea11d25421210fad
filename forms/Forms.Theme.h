#pragma once

// Light and dark colours that follow the desktop.
//
// Qt's platform theme gives the desktop's palette where it can (the GTK theme, a KDE colour
// scheme). Newer desktops keep their light/dark choice in the desktop portal's
// "org.freedesktop.appearance" "color-scheme" setting instead, which older Qt platform themes
// do not read; when that choice and the platform's palette disagree, the program sets a palette
// of its own, and it follows the setting when the user changes it while the program runs.

#include <QObject>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <functional>

class QDBusPendingCallWatcher;
class QDBusVariant;

namespace Forms::Theme {

enum class TColorScheme { NoPreference, Dark, Light };

// The palette the program uses: the platform's, or its own dark or light one.
enum class TPaletteChoice { Platform, Dark, Light };

// The portal's value: 1 prefers dark, 2 prefers light, anything else no preference.
TColorScheme SchemeFromPortalValue(uint value);
// GTK_THEME as GTK reads it: "Name" or "Name:variant"; a ":dark" variant or a name ending in
// "-dark" asks for dark.
TColorScheme SchemeFromGtkTheme(const QString& gtkTheme);
// The first source with a preference wins.
TColorScheme CombineSchemes(TColorScheme portal, TColorScheme environment);
TPaletteChoice ChoosePalette(TColorScheme desktop, bool platformPaletteIsDark);

bool IsDark(const QPalette& palette);
QPalette DarkPalette();
QPalette LightPalette();

// Red for error marks: plain red on light palettes, a lighter red that stays readable on dark ones.
QColor ErrorColor(const QPalette& palette);

// The base colour of an edit that holds an error: the base tinted with the error colour.
QColor ErrorTint(const QPalette& palette);

// WCAG contrast ratio of two colours, 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// Calls adjust now and again whenever the application's palette changes, so a widget that
// derives colours from the palette keeps them in step (a palette set on a widget would
// otherwise keep the colours of the moment it was set). The adjustment starts from a palette
// with no roles of its own; the roles it sets are the widget's only own roles.
class TPaletteFollower : public QObject {
public:
    TPaletteFollower(QWidget* widget, std::function<void(QPalette&)> adjust);
    // Sets the widget's own roles again, for a change of what the adjustment depends on.
    void Apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* FWidget;
    std::function<void(QPalette&)> FAdjust;
    qint64 FAppliedKey = 0;
};

// Owned by the widget.
TPaletteFollower* FollowPalette(QWidget* widget, std::function<void(QPalette&)> adjust);

// Wraps the application's style when it is Fusion, whose check box and radio button outlines are
// drawn darker than the window and all but vanish on dark palettes; the wrapper outlines them in
// the text colour there. Call once after the application object exists.
void UseVisibleIndicators();

// Watches the desktop's colour preference for the running application.
class TDesktopTheme : public QObject {
    Q_OBJECT
public:
    // environmentScheme is what the process environment asks for (see SchemeFromGtkTheme).
    explicit TDesktopTheme(TColorScheme environmentScheme, QObject* parent = nullptr);
    ~TDesktopTheme() override;

    // The environment's preference, read from GTK_THEME.
    static TColorScheme EnvironmentScheme();

    TColorScheme DesktopScheme() const;
    TPaletteChoice Choice() const { return FChoice; }
    // True once the portal answered or is known to be absent.
    bool IsSettled() const { return FSettled; }

Q_SIGNALS:
    void Changed();

private Q_SLOTS:
    void PortalSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void ReadPortal();
    void PortalReadFinished(QDBusPendingCallWatcher* watcher);
    void Apply();

    TColorScheme FEnvironmentScheme;
    TColorScheme FPortalScheme = TColorScheme::NoPreference;
    QPalette FPlatformPalette;
    bool FPlatformIsDark = false;
    TPaletteChoice FChoice = TPaletteChoice::Platform;
    bool FSettled = false;
    bool FWatchingPortal = false;
};

} // namespace Forms::Theme
