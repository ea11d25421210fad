// qrxgui: the program's start-up.
#include "Forms.Errors.h"
#include "Forms.Main.h"

#include <QApplication>

#include <exception>
#include <memory>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The main window carries the program's taskbar entry; closing it ends the message loop.
    QApplication::setQuitOnLastWindowClosed(true);
    try {
        auto mainForm = std::make_unique<Forms::Main::TMainForm>();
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
