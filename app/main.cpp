// qrxgui: the program's start-up.
#include "Forms.Errors.h"
#include "Forms.Main.h"
#include "Forms.QuitSignals.h"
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
    // The installed icon theme's copy first, so a themed replacement wins; the built-in drawing
    // otherwise.
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("qrxgui"), QIcon(QStringLiteral(":/icons/qrxgui.svg"))));
    try {
        Forms::Theme::UseVisibleIndicators();
        Forms::Theme::TDesktopTheme theme(Forms::Theme::TDesktopTheme::EnvironmentScheme());
        // Logging out, Ctrl+C or kill: the program ends as when the main window is closed, also
        // while that window is still being created (it then waits for the tool).
        Forms::QuitSignals::TQuitSignals quitSignals([](int) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* form = qobject_cast<Forms::Main::TMainForm*>(w))
                    form->RequestClose();
            }
        });
        auto mainForm =
            std::make_unique<Forms::Main::TMainForm>(Forms::Main::ProgramArguments(), nullptr, true);
        mainForm->show();
        const int result = QApplication::exec();
        // Freeing the window frees the environment and starts a relaunch a self-update asked for.
        mainForm.reset();
        return result;
    } catch (const std::exception& e) {
        Forms::Errors::ShowException(nullptr, e);
        return 1;
    }
}
