// qrxgui: the program's start-up.
#include "forms/Forms.Errors.h"
#include "forms/Forms.Main.h"
#ifndef _WIN32
#include "forms/Forms.QuitSignals.h"
#endif
#include "app/Forms.StartupReport.h"
#include "forms/Forms.Theme.h"
#include "forms/Forms.Usage.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// Standard output, then 0 unless writing failed (a closed or full output is an error).
int Answer(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    // Answered before the application object exists: they need no display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    switch (Forms::Usage::EarlyAnswer(arguments)) {
    case Forms::Usage::TEarlyAnswer::Help:
        return Answer(Forms::Usage::UsageText());
    case Forms::Usage::TEarlyAnswer::Version:
        return Answer(Forms::Usage::VersionText());
    case Forms::Usage::TEarlyAnswer::None:
        break;
    }
    QApplication app(argc, argv);
    // The main window carries the program's taskbar entry; closing it ends the message loop.
    QApplication::setQuitOnLastWindowClosed(true);
    // Ties the windows to the installed desktop entry (taskbar grouping, Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("qrxgui"));
#ifndef _WIN32
    // The installed icon theme's copy first, so a themed replacement wins; the built-in drawing
    // otherwise. On Windows the program's icon resource is the windows' icon.
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("qrxgui"), QIcon(QStringLiteral(":/icons/qrxgui.svg"))));
#endif
    try {
        Forms::Theme::UseVisibleIndicators();
        Forms::Theme::TDesktopTheme theme(Forms::Theme::TDesktopTheme::EnvironmentScheme());
#ifndef _WIN32
        // Logging out, Ctrl+C or kill: the program ends as when the main window is closed, also
        // while that window is still being created (it then waits for the tool).
        Forms::QuitSignals::TQuitSignals quitSignals([](int) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* form = qobject_cast<Forms::Main::TMainForm*>(w))
                    form->RequestClose();
            }
        });
#endif
        auto mainForm =
            std::make_unique<Forms::Main::TMainForm>(Forms::Main::ProgramArguments(), nullptr, true);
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
