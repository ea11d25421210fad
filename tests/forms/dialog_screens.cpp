// Saves a picture of every dialog with sample data, for checking the layout by eye; colours
// follow the desktop as in the program (GTK_THEME=Adwaita:dark gives the dark ones):
//   QT_QPA_PLATFORM=offscreen qrx_dialog_screens <folder>

#include "forms/Forms.Config.Servers.h"
#include "forms/Forms.Config.h"
#include "forms/Forms.Credentials.h"
#include "forms/Forms.Start.h"
#include "forms/Forms.Theme.h"

#include "ModalDriver.h"
#include "ServerListFixture.h"
#include "WidgetSteps.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QTest>

#include <cstdio>

using namespace TestSupport;

namespace {

QString Folder;
// Counts failed pictures and steps; a failure does not stop the run, it only changes the exit
// status.
int Failures = 0;

void Save(QWidget* window, const QString& name) {
    // Lets pending layout and state changes from the previous step take effect before the window
    // is grabbed.
    QCoreApplication::processEvents();
    const QString path = QDir(Folder).filePath(name + QStringLiteral(".png"));
    if (window->grab().save(path)) {
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++Failures;
    }
}

// Performs one scripted action such as "click:btOk". After a failure the script goes on, so later
// pictures are still written, though they may show the wrong state.
void Step(QWidget* window, const QString& step) {
    QString error;
    if (!Perform(window, step, &error)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(step), qPrintable(error));
        ++Failures;
    }
}

// Ends the modal loop, which lets the blocking call in main return.
void Close(QWidget* window) {
    if (auto* dialog = qobject_cast<QDialog*>(window))
        dialog->done(QDialog::Rejected);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("QRX Pakmora"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: qrx_dialog_screens <folder>\n");
        return 2;
    }
    Folder = QString::fromLocal8Bit(argv[1]);
    Forms::Theme::UseVisibleIndicators();
    // A local of main, so that it lives as long as the dialogs below.
    Forms::Theme::TDesktopTheme theme(Forms::Theme::TDesktopTheme::EnvironmentScheme());
    // Waits at most five seconds. A timeout is only reported and leaves Failures alone, so it does
    // not affect the exit status.
    if (!QTest::qWaitFor([&] { return theme.IsSettled(); }, 5000))
        std::fprintf(stderr, "the desktop portal did not answer; colours as found\n");
    QDir().mkpath(Folder);

    {
        // The driver has to exist before Execute, which blocks while the dialog is open. Its
        // callback therefore takes the pictures and must end with a step that closes the dialog.
        TModalDriver driver([](QWidget* w) {
            Save(w, QStringLiteral("start"));
            Step(w, QStringLiteral("click:cbQRX"));
            Save(w, QStringLiteral("start-none"));
            Step(w, QStringLiteral("click:btOk"));
        });
        bool qrx = false;
        bool community = false;
        Forms::Start::TStartForm::Execute(qrx, community);
    }
    {
        TModalDriver driver([](QWidget* w) {
            Save(w, QStringLiteral("credentials"));
            Step(w, QStringLiteral("click:cbNoAccount"));
            Save(w, QStringLiteral("credentials-noaccount"));
            Close(w);
        });
        QString email = QStringLiteral("developer@example.com");
        QString code = QStringLiteral("K3Y-0001");
        bool disable = false;
        // The third argument marks the previous attempt as invalid, so the red line is in the
        // picture too.
        Forms::Credentials::TCredentialsForm::GetCredentials(email, code, true, disable);
    }
    {
        UConfigInfo::TConfigInfo info;
        ServerListFixture::Fill(info.Servers(), ServerListFixture::Typical());
        Forms::Config::TConfigForm form;
        TModalDriver driver([](QWidget* w) {
            Save(w, QStringLiteral("config"));
            // Rows count from 0, so this selects mirror, one of the user's own servers.
            Step(w, QStringLiteral("item:lbServerList:3"));
            Save(w, QStringLiteral("config-server"));
            Step(w, QStringLiteral("node:tvMenu:General"));
            Save(w, QStringLiteral("config-general"));
            Step(w, QStringLiteral("node:tvMenu:Servers"));
            // Wider and higher than the initial size, to show how the layout stretches.
            w->resize(800, 450);
            Save(w, QStringLiteral("config-wide"));
            Close(w);
        });
        form.Execute(&info);
    }
    // 0 means that everything was written, 1 that a picture or step failed; 2 above stands for a
    // missing folder argument.
    return Failures == 0 ? 0 : 1;
}
