// qrxgui: the program's start-up.
#include "Forms.Errors.h"
#include "Forms.Main.h"
#include "Forms.StartupReport.h"
#include "Forms.Theme.h"

#include <QApplication>
#include <QIcon>

#include <exception>
#include <memory>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The main window carries the program's taskbar entry; closing it ends the message loop.
    QApplication::setQuitOnLastWindowClosed(true);
    // Ties the windows to the installed desktop entry (taskbar grouping, Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("qrxgui"));
#ifndef Q_OS_WIN
    // The installed icon theme's copy first, so a themed replacement wins; the built-in drawing
    // otherwise. On Windows the program's icon resource is the windows' icon.
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("qrxgui"), QIcon(QStringLiteral(":/icons/qrxgui.svg"))));
#endif
    try {
        Forms::Theme::UseVisibleIndicators();
        Forms::Theme::TDesktopTheme theme(Forms::Theme::TDesktopTheme::EnvironmentScheme());
        auto mainForm = std::make_unique<Forms::Main::TMainForm>();
        mainForm->show();
        Forms::StartupReport::WatchIfAsked(mainForm.get());
        const int result = QApplication::exec();
        // Freeing the window frees the environment and starts a relaunch a self-update asked for.
        mainForm.reset();
        return result;
    } catch (const std::exception& e) {
        Forms::Errors::ShowException(nullptr, e);
        return 1;
    }
}
