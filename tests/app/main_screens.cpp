// Pictures of the main window against the simulated setup tool: the product list, then a
// run with its progress and a failed run's log entry with its details. Colours follow the
// desktop as in the program (GTK_THEME=Adwaita:dark, for one, gives the dark ones); the suffix
// goes into the file names (main-products<suffix>.png).
//   qrx_main_screens <folder> [suffix]
#include "MainFormFixture.h"

#include "forms/Forms.Theme.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QTabWidget>

#include <cstdio>

using namespace TestSupport;

namespace {

bool Save(QWidget* window, const QString& file) {
    QCoreApplication::processEvents();
    const bool ok = window->grab().save(file);
    std::printf("%s %s\n", ok ? "saved" : "could not save", qPrintable(file));
    return ok;
}

TMainFixture* Fixture = nullptr;

int Fail(const char* what) {
    std::fprintf(stderr, "qrx_main_screens: %s\n", what);
    if (Fixture && Fixture->Form) {
        for (const auto& item : Fixture->Form->GUI().LogItems())
            std::fprintf(stderr, "  log: %s\n%s\n", qPrintable(item->Text()), qPrintable(item->Output()));
    }
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const QString suffix = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    Forms::Theme::UseVisibleIndicators();
    Forms::Theme::TDesktopTheme theme(Forms::Theme::TDesktopTheme::EnvironmentScheme());
    if (!QTest::qWaitFor([&] { return theme.IsSettled(); }, 5000))
        std::fprintf(stderr, "qrx_main_screens: the desktop portal did not answer; colours as found\n");
    QDir().mkpath(folder);
    if (qEnvironmentVariable("QRX_BIN_DIR").isEmpty())
        qputenv("QRX_BIN_DIR", QCoreApplication::applicationDirPath().toLocal8Bit());

    ClearSimKnobs();
    qputenv("QRX_SIM_SEED", "demo");
    TMainFixture fixture;
    Fixture = &fixture;
    fixture.Initialise(true, true, true);
    fixture.Qrx({QStringLiteral("credentials"), QStringLiteral("-email:demo@example.com"),
                 QStringLiteral("-code:DEMO-2024-ABCD-0001"), QStringLiteral("-check")});
    // Started with the maker's default repository folder shown in the status bar.
    auto* form = fixture.Open({QStringLiteral("-repo:") + fixture.Folder()});
    if (!form->GUI().Info().FolderInitialized())
        return Fail("the working folder is not initialised");
    if (!QTest::qWaitForWindowExposed(form) || !fixture.WaitForProducts())
        return Fail("the product list did not fill");

    fixture.Select({QStringLiteral("qrx.gridforge")});
    fixture.Idle();
    bool ok = Save(form, QDir(folder).filePath(QStringLiteral("main-products%1.png").arg(suffix)));

    // A failing build leaves an error entry; selecting it shows the tool's output.
    qputenv("QRX_SIM_FAULT", "build:exit=1");
    fixture.Select({QStringLiteral("acme.core")});
    fixture.Idle();
    fixture.Action("acFullBuild")->trigger();
    auto* log = fixture.Child<QListWidget>("lbLogItems");
    if (!QTest::qWaitFor([&] { return log->count() > 0; }, 30000) || !fixture.WaitIdle())
        return Fail("the failed build left no log entry");
    qunsetenv("QRX_SIM_FAULT");
    log->setCurrentRow(log->count() - 1);

    // An install at a human pace, caught while its product's status cell shows a percentage.
    qputenv("QRX_SIM_SPEED", "300");
    fixture.Select({QStringLiteral("acme.charts")});
    fixture.Idle();
    fixture.Action("acInstall")->trigger();
    if (!QTest::qWaitFor(
            [&] {
                return fixture.Cell(QStringLiteral("acme.charts"), 4).endsWith(u'%') &&
                       fixture.Cell(QStringLiteral("acme.charts"), 4) != u"0%";
            },
            30000))
        return Fail("the install showed no progress");
    QTest::qWait(700);
    ok = Save(form, QDir(folder).filePath(QStringLiteral("main-run%1.png").arg(suffix))) && ok;
    fixture.Action("acCancelExecution")->trigger();
    fixture.WaitIdle();
    return ok ? 0 : 1;
}
