/*
 * Drives the main window from start to relaunch against the command-line tool. A fixture prepares
 * a folder and its servers, opens the window, and each check then compares what the controls show
 * with the environment behind them or with a direct question to the tool. Simulation knobs are
 * process environment variables, so they have to be set before the command they should affect
 * starts. Runs and background threads reach the window through queued work, which is why many
 * checks poll, and action states are read after an idle update. Handlers for modal dialogs are set
 * up before the step that opens the dialog, because that step blocks until it closes.
 */
#include "MainFormFixture.h"
#include "ModalDriver.h"
#include "WidgetSteps.h"

#include "core/Kavrin.StrUtils.h"
#include "forms/Forms.Main.OutputView.h"
#include "forms/Forms.Main.Settings.h"
#include "forms/Forms.Theme.h"
#include "process/Kavrin.ShellQuote.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitterHandle>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include <map>
#include <optional>
#include <thread>

using namespace TestSupport;
using Forms::Main::TMainForm;
using Forms::Main::OutputView::TOutputView;
using Forms::Main::ProductListView::TProductListView;
using GUI::Environment::TGUILogItem;
using GUI::Environment::TGUIProduct;
using GUI::Environment::TLogLevel;
using GUI::Environment::TProductProgressInfo;

namespace {

// Expected word for word in credentials(), when the user says there is no account and the server
// is switched off for that reason.
const QString QrxMessage = QStringLiteral("The \"qrx\" server is now disabled. To turn it back on, go to "
                                          "Settings (gear icon) and select \"Servers\"");
// Compared with the whole text of the box in newVersion(), so a change of wording in the window
// has to be made here too.
const QString NewVersionMessage = QStringLiteral(
    "A new version of QRX Pakmora is available and ready. We will process with update and relaunch.");

// Hands the credentials straight to the tool, past the window, so that a window opened later finds
// them stored.
void StoreCredentials(const TMainFixture& f) {
    f.Qrx({QStringLiteral("credentials"), QStringLiteral("-email:demo@example.com"),
           QStringLiteral("-code:DEMO-2024-ABCD-0001"), QStringLiteral("-check")});
}

// Enabled flags of the tool's servers, by name.
QMap<QString, bool> ToolServers(const TMainFixture& f) {
    // Asks the tool itself, so the result shows what was really stored and not what the window
    // believes. A server without an "enabled" member counts as disabled, and output that is no
    // JSON object gives an empty map.
    QMap<QString, bool> result;
    const QJsonObject servers =
        QJsonDocument::fromJson(f.Qrx({QStringLiteral("server-list"), QStringLiteral("-json")})).object();
    for (auto it = servers.begin(); it != servers.end(); ++it)
        result.insert(it.key(), it.value().toObject().value(QStringLiteral("enabled")).toBool());
    return result;
}

// Reads the items whether or not the box is visible; servers() relies on that for the case with
// one server, where the box is hidden.
QStringList ComboItems(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

QStringList LogTexts(QListView* log) {
    QStringList texts;
    for (int i = 0; i < LogCount(log); ++i)
        texts.append(LogText(log, i));
    return texts;
}

// Clicks the middle of the section, well away from its edges, where a press would start a column
// resize. With the starting widths 120, 250 and 100 and no scrolling, column 2 begins at 370 and
// is clicked at x = 370 + 50 = 420.
void ClickHeader(TProductListView* list, int column) {
    QHeaderView* header = list->header();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// Which way the sort mark of a header section points, as drawn: "up", "down", or "none". The
// mark's pixels are those that change when the section is drawn with the other direction.
QString DrawnMark(QHeaderView* header, int section) {
    // The section has to be the current sort section already. Otherwise one picture would hold the
    // mark elsewhere, and putting the order back below would move the indicator to this section.
    // sortMarks() compares the section before it calls this.
    const Qt::SortOrder order = header->sortIndicatorOrder();
    const QImage shown = header->grab().toImage();
    {
        // Without the blocker the changed indicator would be announced and the list sorted again;
        // here the header is just to be drawn the other way round.
        QSignalBlocker block(header);
        header->setSortIndicator(section,
                                 order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    const QImage other = header->grab().toImage();
    {
        // Puts the real order back, again silently, so the header leaves this function as it came.
        QSignalBlocker block(header);
        header->setSortIndicator(section, order);
    }
    const int left = header->sectionViewportPosition(section);
    // A section can reach past the visible header, so the scan stops at the edge of the picture.
    const int right = std::min(left + header->sectionSize(section), shown.width());
    QRect changed;
    // Grows the rectangle by one differing pixel at a time. A null QRect united with another gives
    // the other, so the first difference sets the starting rectangle.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = left; x < right; ++x)
            if (shown.pixel(x, y) != other.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
    // The background is sampled three pixels left of the mark, which must still lie inside the
    // section. With left = 620 and the first change at 622 the sample would fall on 619, in the
    // neighbouring column, so the answer is "none".
    if (changed.isEmpty() || changed.left() - 3 < left)
        return QStringLiteral("none");
    // Sum of the differences in red, green and blue: (10, 20, 30) against (15, 18, 30) gives 5 + 2
    // + 0 = 7.
    const auto distance = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    };
    // Per row, the width of what the shown mark covers there (its pixels stand out from the
    // background beside it more than the other mark's do).
    int topRow = -1;
    // Rows are visited from top to bottom, so topRow keeps the first row with a mark pixel and
    // bottomRow ends up on the last one.
    int bottomRow = -1;
    std::map<int, std::pair<int, int>> spans;
    for (int y = changed.top(); y <= changed.bottom(); ++y) {
        // Taken anew in each row, so a header drawn with a vertical gradient is still compared
        // with its own background.
        const QRgb background = shown.pixel(changed.left() - 3, y);
        for (int x = changed.left(); x <= changed.right(); ++x) {
            // Keeps a pixel when it stands out more in the shown picture than in the other one.
            // Where both marks cover the pixel the distances are equal and it is skipped, which
            // leaves the parts that tell the two directions apart.
            if (distance(shown.pixel(x, y), background) <= distance(other.pixel(x, y), background))
                continue;
            // The first pixel found in a row opens a span from x to x, and later ones widen it. If
            // the row is there already, try_emplace leaves its span alone.
            auto it = spans.try_emplace(y, x, x).first;
            it->second.first = std::min(it->second.first, x);
            it->second.second = std::max(it->second.second, x);
            topRow = topRow < 0 ? y : topRow;
            bottomRow = y;
        }
    }
    // Something changed, but no pixel belongs more to the shown mark than to the other one.
    if (topRow < 0)
        return QStringLiteral("none");
    // These are distances between the outer pixels, one less than the pixel count, which does not
    // matter for the comparison. A top row covering just x = 10 gives 0 and a bottom row from 6 to
    // 14 gives 8, so the mark points up.
    const int topWidth = spans[topRow].second - spans[topRow].first;
    const int bottomWidth = spans[bottomRow].second - spans[bottomRow].first;
    // Equal widths show no direction. This also covers a mark found in a single row, where top and
    // bottom are the same span.
    if (topWidth == bottomWidth)
        return QStringLiteral("none");
    // A mark pointing up is narrow at its top.
    return topWidth < bottomWidth ? QStringLiteral("up") : QStringLiteral("down");
}

// Ids in display order are sorted by status rank, then by id without regard to ASCII case.
bool SortedByStatus(const TMainFixture& f, bool descending, QString* why) {
    // Column 4 holds the status. Any text other than the first two ranks last, so a percentage
    // shown during a run would sort with "not installed".
    const auto rank = [&](int row) {
        const QString s = f.Model().CellText(row, 4);
        return s == u"installed" ? 0 : (s == u"available" ? 1 : 2);
    };
    // Comparing neighbours is enough to prove the whole order. A list with no row or one row has
    // no pair and passes, so callers check separately that there is something to sort.
    for (int r = 1; r < f.Rows(); ++r) {
        // Negative when the upper row belongs first in ascending order: installed above available
        // gives 0 - 1 = -1, which is fine ascending and an error descending. The id comparison
        // feeds the same variable, so descending order reverses the ids within a status group as
        // well.
        int c = rank(r - 1) - rank(r);
        if (c == 0)
            c = Kavrin::StrUtils::CompareTextAscii(f.Model().CellText(r - 1, 0), f.Model().CellText(r, 0));
        // Two rows that compare equal give 0 and are accepted in both directions.
        if (descending ? c < 0 : c > 0) {
            *why = QStringLiteral("rows %1 and %2 out of order: %3, %4")
                       .arg(r - 1)
                       .arg(r)
                       .arg(f.Model().CellText(r - 1, 0), f.Model().CellText(r, 0));
            return false;
        }
    }
    return true;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot with the suffix
// _data supplies the rows for the slot of the same name. The tests keep no members, so what they
// share is the process: its environment variables, application style and clipboard.
class TestMainForm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Variables set with qputenv outlive the test that set them. Clearing on both sides also
    // covers a test that leaves early at a failed check, since cleanup() still runs then.
    void init() { ClearSimKnobs(); }
    void cleanup() { ClearSimKnobs(); }

    void repository_data();
    void repository();
    void options_data();
    void options();
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
    void looks();
    void statusBar_data();
    void statusBar();
    void firstStart_data();
    void firstStart();
    void sorting();
    void sortMarks_data();
    void sortMarks();
    void search_data();
    void search();
    void filter_data();
    void filter();
    void servers_data();
    void servers();
    void installShowsProgress();
    void failureLogged();
    void logEntries();
    void productProgress_data();
    void productProgress();
    void cancel();
    void credentials();
    void settingsApplied();
    void versionHistory_data();
    void versionHistory();
    void newVersion_data();
    void newVersion();
    void destroyDuringRun();
    void outputView_data();
    void outputView();
    void outputInOrder();
    void outputShowsCommands();
    void refresh();
    void copy();
};

// The prefix is matched without regard to letter case and has to open the argument. A later match
// replaces an earlier one, and a prefix without a folder gives the same result as no switch.
void TestMainForm::repository_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("repository");
    QTest::newRow("none") << QStringList{} << "";
    QTest::newRow("capitals") << QStringList{"-REPO:/srv/pkgs"} << "/srv/pkgs";
    QTest::newRow("last wins") << QStringList{"-repo:/a", "x", "-Repo:/b"} << "/b";
    QTest::newRow("prefix alone") << QStringList{"-repo:"} << "";
    QTest::newRow("not at the start") << QStringList{"x-repo:/a"} << "";
}

void TestMainForm::repository() {
    QFETCH(QStringList, args);
    QFETCH(QString, repository);
    QCOMPARE(Forms::Options::RepositoryArgument(args), repository);
}

// "NAME=value" entries of the process environment the program starts with.
void TestMainForm::options_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("environment");
    // Tool path, working folder, repository, no self-update, start-up report.
    QTest::addColumn<QStringList>("expected");
    // Kept apart from the list of texts because it is a bool in the options.
    QTest::addColumn<bool>("noSelfUpdate");
    QTest::newRow("nothing given") << QStringList{} << QStringList{} << QStringList{"", "", "", ""} << false;
    QTest::newRow("tool, folder and report from the environment")
        << QStringList{} << QStringList{"QRX_TOOL=/opt/qrx/qrx", "QRX_WORKDIR=/w d", "QRX_STARTUP_REPORT=r.txt"}
        << QStringList{"/opt/qrx/qrx", "/w d", "", "r.txt"} << false;
    QTest::newRow("set but empty counts as unset")
        << QStringList{} << QStringList{"QRX_TOOL=", "QRX_WORKDIR="} << QStringList{"", "", "", ""} << false;
    QTest::newRow("other variables are not read")
        << QStringList{} << QStringList{"QRX_TOOLS=/x", "QRX_WORKDIRS=/y", "QRX_SIM_SEED=demo"}
        << QStringList{"", "", "", ""} << false;
    QTest::newRow("switches from the arguments only")
        << QStringList{"-no-self-update", "-Repo:/pkgs"} << QStringList{"QRX_REPO=/other"}
        << QStringList{"", "", "/pkgs", ""} << true;
    // The position decides: in second place the switch is ignored, while the repository in first
    // place is still read.
    QTest::newRow("-no-self-update only as the first argument")
        << QStringList{"-repo:/a", "-no-self-update"} << QStringList{} << QStringList{"", "", "/a", ""} << false;
    QTest::newRow("an argument is not a variable")
        << QStringList{"QRX_TOOL=/x"} << QStringList{} << QStringList{"", "", "", ""} << false;
}

void TestMainForm::options() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, expected);
    QFETCH(bool, noSelfUpdate);
    // Starts out empty, so variables that happen to be set on the test machine cannot reach the
    // options.
    QProcessEnvironment env;
    // Splits at the first equals sign and keeps later ones in the value. An entry such as
    // "QRX_TOOL=" is inserted with an empty value, which is a different case from a variable that
    // is not there.
    for (const QString& entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    const Forms::Options::TProgramOptions options = Forms::Options::ReadOptions(args, env);
    // The extra parentheses keep the commas of the list from being read as separators between
    // macro arguments.
    QCOMPARE((QStringList{options.ToolPath, options.WorkingDir, options.Repository, options.StartupReport}),
             expected);
    QCOMPARE(options.NoSelfUpdate, noSelfUpdate);
}

void TestMainForm::answersWithoutDisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");
    // Fragments of the help text. Those that begin with a line break and two blanks also require
    // the name to stand at the start of an indented line.
    const QStringList usage{"Usage: qrxgui [-repo:FOLDER] [-no-self-update]\n", "\n  -no-self-update ",
                            "\n  QRX_TOOL ", "\n  QRX_WORKDIR ", "simulated tool"};
    QTest::newRow("--help") << QStringList{"--help"} << usage;
    QTest::newRow("-h") << QStringList{"-h"} << usage;
    QTest::newRow("--help after the program's switches")
        << QStringList{"-no-self-update", "-repo:/tmp", "--help"} << usage;
    // The order of the two switches would favour the version, so this row shows that help is
    // looked for first.
    QTest::newRow("--help wins over --version") << QStringList{"--version", "-h"} << usage;
    QTest::newRow("--version") << QStringList{"--version"} << QStringList{"qrxgui 2.1\n"};
}

// Answered on standard output with exit code 0, without a display to open a window on.
void TestMainForm::answersWithoutDisplay() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The platform variable has to go as well: a test run may set it to a platform that needs no
    // display, and a window could then open after all.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    // A window that started after all would find no tool to run either.
    env.insert(QStringLiteral("QRX_TOOL"), QStringLiteral("/nonexistent/qrx"));
    QProcess program;
    program.setProcessEnvironment(env);
    // QRX_BIN_DIR has to name the folder that holds the built program.
    program.start(QDir(qEnvironmentVariable("QRX_BIN_DIR")).filePath(QStringLiteral("qrxgui")), args);
    // A program that went on to its event loop instead of answering would not finish, and the
    // check fails after 30 seconds.
    QVERIFY(program.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // Anything on standard error fails the test, including a warning printed by Qt about the
    // missing display.
    QCOMPARE(program.readAllStandardError(), QByteArray());
    // A single expected text is the whole output, as for the version. Several texts are fragments,
    // and the loop below asks for their presence in any order.
    if (expected.size() == 1)
        QCOMPARE(out, expected.first());
    for (const QString& part : expected)
        QVERIFY2(out.contains(part), qPrintable(part + QStringLiteral(" not in:\n") + out));
}

void TestMainForm::looks() {
    // The seed belongs to the tool's simulation and is set before Initialise, the first step that
    // works on the folder.
    qputenv("QRX_SIM_SEED", "demo");
    TMainFixture f;
    // The three flags stand for the servers qrx, community and local, in this order; here
    // community alone is enabled.
    f.Initialise(false, true, false);
    TMainForm* form = f.Open();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QVERIFY(f.WaitForProducts());
    QCOMPARE(form->objectName(), QStringLiteral("MainForm"));
    QCOMPARE(form->windowTitle(), QStringLiteral("QRX Pakmora"));

    // One expected row per action. Captions are stored as UTF-8 bytes because the settings caption
    // is a symbol outside ASCII, so they are decoded with fromUtf8 before the comparison.
    struct TActionSpec {
        const char* Name;
        const char* Caption;
        const char* Category;
        QKeySequence Shortcut;
    };
    const TActionSpec actions[] = {
        {"acInstall", "&Install", "Commands", {}},
        {"acUninstall", "&Uninstall", "Commands", {}},
        {"acCancelExecution", "Cancel", "Commands", {}},
        {"acFilterAll", "All", "Commands", {}},
        {"acFilterInstalled", "Installed", "Commands", {}},
        {"acFullBuild", "&Full build", "Commands", {}},
        {"acPartialBuild", "&Partial build", "Commands", {}},
        {"acCredentials", "&Credentials", "Commands", {}},
        {"acConfigure", "C&onfigure", "Commands", {}},
        {"acVersionHistory", "&Version history", "Menus", {}},
        {"acSettings", "\u2699", "Menus", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F11)},
        {"acSearchFocus", "", "Menus", QKeySequence(Qt::CTRL | Qt::Key_E)},
    };
    for (const TActionSpec& wanted : actions) {
        QAction* action = f.Action(wanted.Name);
        // Checked before the pointer is used, with the action's name as the message, so a renamed
        // action is reported by name and does not crash the test.
        QVERIFY2(action, wanted.Name);
        QCOMPARE(action->text(), QString::fromUtf8(wanted.Caption));
        QCOMPARE(action->property("category").toString(), QLatin1String(wanted.Category));
        QCOMPARE(action->shortcut(), wanted.Shortcut);
    }
    // Bound controls show their action's caption.
    QCOMPARE(f.Child<QPushButton>("Button2")->text(), QStringLiteral("&Install"));
    QCOMPARE(f.Child<QPushButton>("Button3")->text(), QStringLiteral("&Uninstall"));
    QCOMPARE(f.Child<QToolButton>("Button1")->text(), QStringLiteral("&Full build"));
    QCOMPARE(f.Child<QToolButton>("Button1")->popupMode(), QToolButton::MenuButtonPopup);
    QCOMPARE(f.Child<QPushButton>("Button4")->text(), QStringLiteral("C&onfigure"));
    QCOMPARE(f.Child<QToolButton>("btConfiguration2")->text(), QStringLiteral("\u2699"));
    QCOMPARE(f.Child<QToolButton>("SpeedButton1")->text(), QStringLiteral("Cancel"));
    QCOMPARE(f.Child<QRadioButton>("rbAll")->text(), QStringLiteral("All"));
    QCOMPARE(f.Child<QRadioButton>("rbInstalled")->text(), QStringLiteral("Installed"));
    QCOMPARE(f.Child<QMenu>("BuildMenu")->actions().size(), 2);
    QCOMPARE(f.Child<QAction>("Rebuild1")->text(), QStringLiteral("&Full build"));
    QCOMPARE(f.Child<QAction>("Partialbuild1")->text(), QStringLiteral("&Partial build"));
    QCOMPARE(f.Child<QAction>("Openversionhistory1")->text(), QStringLiteral("&Version history"));

    // Starting geometry.
    QCOMPARE(form->size(), QSize(921, 561));
    QCOMPARE(f.Child<QLineEdit>("edSearch")->geometry(), QRect(5, 5, 236, 23));
    QCOMPARE(f.Child<QLineEdit>("edSearch")->placeholderText(), QStringLiteral("Search (Ctrl+E)"));
    QCOMPARE(f.Child<QWidget>("TopPanel")->height(), 35);
    QCOMPARE(f.Child<QWidget>("LeftPanel")->width(), 105);
    QCOMPARE(f.Child<QWidget>("RightPanel")->width(), 105);
    QCOMPARE(f.Child<QWidget>("ProgressPanel")->height(), 24);
    QCOMPARE(f.Child<QWidget>("SpeedButton1")->width(), 57);
    QCOMPARE(f.Child<QPushButton>("Button2")->geometry(), QRect(8, 3, 89, 25));
    QCOMPARE(f.Child<QPushButton>("Button3")->geometry(), QRect(8, 34, 89, 25));
    QCOMPARE(f.Child<QToolButton>("Button1")->geometry(), QRect(8, 66, 89, 25));
    QCOMPARE(f.Child<QProgressBar>("ProgressBar")->maximum(), 100);
    QCOMPARE(f.Child<QTabWidget>("PageControl1")->tabPosition(), QTabWidget::South);
    QCOMPARE(f.Child<QTabWidget>("PageControl1")->currentWidget()->objectName(),
             QStringLiteral("tsProducts"));
    // isHidden() asks about the control's own state. The log panel and its details start hidden
    // and appear when an entry arrives or is selected, as failureLogged() and logEntries() check.
    QVERIFY(f.Child<QWidget>("LogPanel")->isHidden());
    QVERIFY(f.Child<QWidget>("mmLogDetails")->isHidden());
    QVERIFY(f.Child<QWidget>("LogSplitter")->isHidden());
    auto* list = f.List();
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The column order is the one the other tests use by number: 0 is the id, 1 the name, 2 the
    // local version and 4 the status.
    const int widths[] = {120, 250, 100, 100, 100};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(list->header()->sectionSize(i), widths[i]);
    // The list starts sorted by status, ascending, also when it is empty.
    QCOMPARE(list->header()->sortIndicatorSection(), 4);
    QCOMPARE(list->header()->sortIndicatorOrder(), Qt::AscendingOrder);

    // Anchors: a wider window keeps the server box at the top right, the Configure button at
    // the bottom left of its column.
    auto* combo = f.Child<QComboBox>("cbServer");
    auto* configure = f.Child<QPushButton>("Button4");
    // Distances to the parent's far edge, taken before the resize. QRect::right() and bottom() lie
    // one pixel inside the outer edge, but the same formula is used before and after, so the
    // difference cancels out.
    const int comboRight = combo->parentWidget()->width() - combo->geometry().right();
    const int configureBottom = configure->parentWidget()->height() - configure->geometry().bottom();
    form->resize(1100, 700);
    // Polled because the new layout may reach the child controls after resize() has returned.
    QTRY_COMPARE(combo->parentWidget()->width() - combo->geometry().right(), comboRight);
    QTRY_COMPARE(configure->parentWidget()->height() - configure->geometry().bottom(), configureBottom);
    QCOMPARE(configure->x(), 8);

    // Tab order on the products page (the hidden server box and Credentials button are skipped;
    // a selected installed product enables every command).
    f.Select({QStringLiteral("acme.core")});
    // The selection enables the commands at the next idle update. Tab skips disabled buttons, so
    // without this step Button2 and Button3 could be missing from the order.
    f.Idle();
    form->activateWindow();
    // Keyboard focus moves reliably in an active window, so the test waits for activation before
    // it sends Tab.
    QVERIFY(QTest::qWaitForWindowActive(form));
    f.Child<QLineEdit>("edSearch")->setFocus();
    QStringList order{FocusedName(form)};
    // Eight steps after the starting control give nine names. The first seven are compared below,
    // and where Tab goes after Button4 is left open.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(FocusedControl(form), Qt::Key_Tab);
        order.append(FocusedName(form));
    }
    QCOMPARE(order.mid(0, 7),
             (QStringList{"edSearch", "rbAll", "lvProducts", "Button1", "Button2", "Button3", "Button4"}));
    QCOMPARE(ControlsWithoutAccessibleName(form), QStringList());

    // Ctrl+E puts the focus into the search box.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_E, Qt::ControlModifier);
    QTRY_COMPARE(FocusedName(form), QStringLiteral("edSearch"));
}

// %FOLDER% is a placeholder: the rows are built before the fixture exists, so statusBar() fills in
// the real folder.
void TestMainForm::statusBar_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("repository");
    QTest::addColumn<bool>("realTool");
    QTest::newRow("no switch: two panels") << QStringList{} << QString() << false;
    QTest::newRow("-repo: adds the third panel") << QStringList{"-repo:%FOLDER%"} << "%FOLDER%" << false;
    QTest::newRow("-repo: alone adds none") << QStringList{"-repo:"} << QString() << false;
    QTest::newRow("a tool that is not the simulation") << QStringList{} << QString() << true;
}

void TestMainForm::statusBar() {
    QFETCH(QStringList, args);
    QFETCH(QString, repository);
    QFETCH(bool, realTool);
    TMainFixture f;
    // The tool wants an existing repository folder.
    args.replaceInStrings(QStringLiteral("%FOLDER%"), f.Folder());
    repository.replace(QStringLiteral("%FOLDER%"), f.Folder());
    f.Initialise(false, false, true);
    QTemporaryDir toolDir;
    // Built from the row's arguments first; for the stand-alone script the tool path alone is
    // replaced afterwards.
    Forms::Options::TProgramOptions options = f.Options(args);
    if (realTool) {
        // Answers `info -json` as the real tool does: without the simulation's own member.
        const QString tool = toolDir.filePath(QStringLiteral("qrx"));
        QFile script(tool);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The shell fills %s with its current folder, so the answer names the folder the tool was
        // started in, which is what the second panel should show. The doubled backslash leaves a
        // \n in the script for printf to turn into a line break.
        script.write("#!/bin/sh\nprintf '{\"qrx version\": \"3.4.1\", \"working folder\": \"%s\", "
                     "\"folder initialized\": true}\\n' \"$PWD\"\n");
        // Closing writes the buffered text out. Linux also refuses to execute a file that is still
        // open for writing.
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
        options.ToolPath = tool;
    }
    // The window is built but not shown. The labels are read straight away, so the constructor has
    // to have asked the tool and filled the bar by itself.
    f.Form = std::make_unique<TMainForm>(options);
    // The simulated tool is named as such, so nobody takes the demo for the real thing.
    auto* simulated = f.Child<QLabel>("StatusSimulated");
    // The label's existence is the test: it is there for the simulation and missing, not just
    // empty, for another tool.
    QCOMPARE(simulated != nullptr, !realTool);
    if (simulated) {
        QCOMPARE(simulated->text(), QStringLiteral("simulated tool"));
        QVERIFY(simulated->toolTip().contains(QStringLiteral("QRX_TOOL")));
    }
    QCOMPARE(f.Child<QLabel>("StatusPanel0")->text(), QStringLiteral("2.1"));
    QCOMPARE(f.Child<QLabel>("StatusPanel0")->width(), 60);
    // The tool reports the folder with symbolic links resolved, so the expected path is resolved
    // too.
    QCOMPARE(f.Child<QLabel>("StatusPanel1")->text(), QDir(f.Folder()).canonicalPath());
    QCOMPARE(f.Child<QLabel>("StatusPanel1")->width(), 300);
    auto* third = f.Child<QLabel>("StatusPanel2");
    // The third panel exists exactly when a repository was given. An empty one, as after "-repo:"
    // alone, adds no panel.
    QCOMPARE(third != nullptr, !repository.isEmpty());
    if (third)
        QCOMPARE(third->text(), repository);
    QCOMPARE(f.Form->GetRepository(), repository);
}

void TestMainForm::firstStart_data() {
    // "fresh" or "initialised" (only the servers community and local enabled).
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("fault");
    // In the getting-started dialog; null: the dialog must not open.
    QTest::addColumn<QStringList>("steps");
    // Of the flags that follow, qrx and community are compared when the window stays open. In rows
    // that end the program, the servers are held against their state before the start.
    QTest::addColumn<bool>("credentialsAsked");
    QTest::addColumn<bool>("ends");
    QTest::addColumn<bool>("qrx");
    QTest::addColumn<bool>("community");
    // A line of the tool's output the error box shows; empty: no box.
    QTest::addColumn<QString>("error");

    // Return accepts the dialog as it is proposed. The flags at the end show the proposal: qrx
    // ticked, community not.
    QTest::newRow("Ok with qrx: configured, credentials asked, started")
        << "fresh" << QStringList{} << QByteArray() << QStringList{"key:Return"} << true << false << true
        << false << QString();
    // A click toggles a box. Starting from qrx ticked and community clear, the two clicks swap
    // them, and without qrx there is no question about credentials.
    QTest::newRow("community only: configured and started")
        << "fresh" << QStringList{} << QByteArray()
        << QStringList{"click:cbQRX", "click:cbCommunity", "click:btOk"} << false << false << false << true
        << QString();
    // One click is enough, because the community box is clear when the dialog opens.
    QTest::newRow("both boxes cleared: the program ends")
        << "fresh" << QStringList{} << QByteArray() << QStringList{"click:cbQRX", "click:btOk"} << false
        << true << false << false << QString();
    // A failed information query says nothing about the folder: no dialog, no setting changed.
    QTest::newRow("mistyped -repo: folder: the tool's message, nothing changed, the program ends")
        << "initialised" << QStringList{"-repo:%FOLDER%/mistyped"} << QByteArray() << QStringList() << false
        << true << false << true << "does not exist";
    QTest::newRow("information query fails: the tool's message, nothing changed, the program ends")
        << "initialised" << QStringList{} << QByteArray("info:exit=3") << QStringList() << false << true
        << false << true << "error: simulated failure of \"info\" (QRX_SIM_FAULT)";
    // The tool ends the query with unusable output. The folder really is fresh here, yet the
    // window cannot know that and must not offer to set it up.
    QTest::newRow("information query fails on a fresh folder: no dialog, the program ends")
        << "fresh" << QStringList{} << QByteArray("info:garbage") << QStringList() << false << true << true
        << false << "";
}

void TestMainForm::firstStart() {
    QFETCH(QString, folder);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, fault);
    QFETCH(QStringList, steps);
    QFETCH(bool, credentialsAsked);
    QFETCH(bool, ends);
    QFETCH(bool, qrx);
    QFETCH(bool, community);
    QFETCH(QString, error);
    // The last row's box shows scrambled output: any box will do there.
    const bool errorBox = !error.isEmpty() || !fault.isEmpty();

    TMainFixture f;
    args.replaceInStrings(QStringLiteral("%FOLDER%"), f.Folder());
    if (folder == u"initialised")
        f.Initialise(false, true, true);
    // Taken before the window opens, as the reference for rows in which nothing may change.
    const QMap<QString, bool> serversBefore = ToolServers(f);
    if (!fault.isEmpty())
        qputenv("QRX_SIM_FAULT", fault);
    bool startSeen = false;
    bool credentialsSeen = false;
    QString boxText;
    QString boxOutput;
    // Optional, because this driver must not exist until the getting-started dialog is up;
    // otherwise it could pick up that dialog instead of the one that follows.
    std::optional<TModalDriver> credentialsDriver;
    // One handler for whichever dialog comes first, the error box or the getting-started dialog. A
    // failed check in here leaves the lambda but not the test, which goes on already marked as
    // failed.
    TModalDriver firstDriver([&](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            boxText = box->text();
            boxOutput = box->informativeText();
            // The window waits inside the box until it is answered, so the handler has to close it
            // after reading both texts.
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            return;
        }
        QCOMPARE(dialog->objectName(), QStringLiteral("StartForm"));
        startSeen = true;
        QVERIFY2(!steps.isEmpty(), "the getting-started dialog opened");
        // Made ready before the steps are performed: their last one accepts the dialog, and the
        // credentials dialog may open before PerformAll returns. In rows without that dialog it
        // simply stays unused and credentialsSeen remains false.
        credentialsDriver.emplace([&](QWidget* credentials) {
            credentialsSeen = credentials->objectName() == u"CredentialsForm";
            QString why;
            QVERIFY2(Perform(credentials, QStringLiteral("click:btCancel"), &why), qPrintable(why));
        });
        QString why;
        QVERIFY2(PerformAll(dialog, steps, &why), qPrintable(why));
    });
    TMainForm* form = f.Open(args);
    QTRY_VERIFY_WITH_TIMEOUT(firstDriver.Ran(), 20000);
    // Null steps stand for "must not open", so the dialog has to be seen exactly when the row has
    // steps.
    QCOMPARE(startSeen, !steps.isEmpty());
    if (ends) {
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 20000);
        QVERIFY(form->TerminateRequested());
        // The fault names the information query, which the test itself sends to the tool a few
        // lines below.
        qunsetenv("QRX_SIM_FAULT");
        if (errorBox) {
            QVERIFY2(boxText.startsWith(QStringLiteral("Error running TQrxInfoRunner: ")),
                     qPrintable(boxText));
            QVERIFY2(boxOutput.contains(error), qPrintable(boxOutput));
        }
        // Nothing was configured: the folder and its servers are as they were.
        const QJsonObject info =
            QJsonDocument::fromJson(f.Qrx({QStringLiteral("info"), QStringLiteral("-json")})).object();
        QCOMPARE(info.value(QStringLiteral("folder initialized")).toBool(), folder == u"initialised");
        QCOMPARE(ToolServers(f), serversBefore);
        return;
    }
    // Reaching a filled product list shows that the start went on past the dialogs.
    QVERIFY(f.WaitForProducts());
    QCOMPARE(credentialsSeen, credentialsAsked);
    QVERIFY(form->isVisible());
    QVERIFY(!form->TerminateRequested());
    // Read from the tool once more, so the choice made in the dialog must have reached the folder
    // and not just the window.
    const QMap<QString, bool> servers = ToolServers(f);
    QCOMPARE(servers.value(QStringLiteral("qrx")), qrx);
    QCOMPARE(servers.value(QStringLiteral("community")), community);
}

void TestMainForm::sorting() {
    qputenv("QRX_SIM_SEED", "demo");
    TMainFixture f;
    f.Initialise(false, true, true);
    f.Open();
    QVERIFY(f.WaitForProducts());
    // Guards the order checks below, which an almost empty list would pass without showing
    // anything.
    QVERIFY(f.Rows() > 10);
    QString why;
    // Installed first, then available, then not installed, each group by id.
    QVERIFY2(SortedByStatus(f, false, &why), qPrintable(why));
    // The order check would also pass if all rows had the same status. The two ends show that
    // different groups are present.
    QCOMPARE(f.Model().CellText(0, 4), QStringLiteral("installed"));
    QCOMPARE(f.Model().CellText(f.Rows() - 1, 4), QStringLiteral("not installed"));

    // The first click on "Status" sorts descending, as the list starts ascending by it.
    ClickHeader(f.List(), 4);
    QVERIFY2(SortedByStatus(f, true, &why), qPrintable(why));
    QCOMPARE(f.List()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(f.List()->header()->sortIndicatorSection(), 4);

    // Then "Product Id" sorts by id ascending; a second click descending.
    ClickHeader(f.List(), 0);
    // The expected order is computed from the shown ids with the comparison that ignores ASCII
    // case, so "ACME" and "acme" count as equal letters.
    QStringList ids = f.Ids();
    QStringList sorted = ids;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return Kavrin::StrUtils::CompareTextAscii(a, b) < 0;
    });
    QCOMPARE(ids, sorted);
    QCOMPARE(f.List()->header()->sortIndicatorSection(), 0);
    QCOMPARE(f.List()->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    ClickHeader(f.List(), 0);
    // Reversing gives the exact descending order as long as no two ids compare equal.
    std::reverse(sorted.begin(), sorted.end());
    QCOMPARE(f.Ids(), sorted);

    // "Local version": products without one first.
    ClickHeader(f.List(), 2);
    // An empty version sorts before any text. The check on the last row makes sure the list holds
    // installed products as well.
    QCOMPARE(f.Model().CellText(0, 2), QString());
    QVERIFY(!f.Model().CellText(f.Rows() - 1, 2).isEmpty());
}

// The clicks column lists the header sections to click, one after the other; section and mark
// describe the header afterwards.
void TestMainForm::sortMarks_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<int>("section");
    QTest::addColumn<QString>("mark");
    // The style draws the mark, so the direction seen on screen is checked for both styles and not
    // derived from the sort order.
    for (const QString& style : {QStringLiteral("Fusion"), QStringLiteral("Windows")}) {
        const QByteArray name = style.toUtf8();
        QTest::newRow(QByteArray(name + ": ascending by status at first, sort-up mark").constData())
            << style << QList<int>{} << 4 << "up";
        QTest::newRow(QByteArray(name + ": status clicked, descending, sort-down mark").constData())
            << style << QList<int>{4} << 4 << "down";
        // Clicking another column starts it ascending, whatever the order of the previous one was.
        // A second click on the same column, as in the next row, turns it round.
        QTest::newRow(QByteArray(name + ": id clicked, ascending, sort-up mark").constData())
            << style << QList<int>{4, 0} << 0 << "up";
        QTest::newRow(QByteArray(name + ": id clicked twice, descending, sort-down mark").constData())
            << style << QList<int>{4, 0, 0} << 0 << "down";
    }
}

void TestMainForm::sortMarks() {
    QFETCH(QString, style);
    QFETCH(QList<int>, clicks);
    QFETCH(int, section);
    QFETCH(QString, mark);
    // The style belongs to the whole application, so its name is kept in order to put it back for
    // the tests that follow.
    const QString before = QApplication::style()->name();
    QApplication::setStyle(QStyleFactory::create(style));
    // Restores the style in its destructor, which also runs when a failed check leaves the
    // function early. It is declared before the fixture and therefore destroyed after it, so the
    // window is gone by the time the style changes back.
    struct TRestore {
        QString Name;
        ~TRestore() { QApplication::setStyle(QStyleFactory::create(Name)); }
    } restore{before};
    TMainFixture f;
    f.Initialise(false, true, true);
    f.Open();
    // The header needs its final geometry before its sections are clicked and its picture is
    // taken.
    QVERIFY(QTest::qWaitForWindowExposed(f.Form.get()));
    QVERIFY(f.WaitForProducts());
    for (int column : clicks)
        ClickHeader(f.List(), column);
    QCOMPARE(f.List()->header()->sortIndicatorSection(), section);
    QCOMPARE(DrawnMark(f.List()->header(), section), mark);
}

// The rule tells search() how to work out the expected ids: "contains" looks in id and name,
// "acme." asks for that start of the id, "all" keeps everything and "none" expects an empty list.
void TestMainForm::search_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rule");
    QTest::newRow("substring of id or name") << "grid"
                                             << "contains";
    QTest::newRow("letter case ignored") << "GRID"
                                         << "contains";
    // A text with a wildcard has to match the id from its start to its end, while a plain text may
    // occur anywhere.
    QTest::newRow("wildcard on the whole id") << "acme.*"
                                              << "acme.";
    QTest::newRow("wildcard never on the name") << "grid*"
                                                << "none";
    QTest::newRow("blanks only show everything") << "   "
                                                 << "all";
}

void TestMainForm::search() {
    QFETCH(QString, text);
    QFETCH(QString, rule);
    TMainFixture f;
    f.Initialise(false, true, true);
    f.Open();
    QVERIFY(f.WaitForProducts());
    // Ids and names are collected before anything is typed, so the expected result comes from the
    // full list and does not depend on the matching under test.
    QStringList all;
    QStringList names;
    for (int r = 0; r < f.Rows(); ++r) {
        all.append(f.Model().CellText(r, 0));
        names.append(f.Model().CellText(r, 1));
    }
    QStringList expected;
    for (int i = 0; i < all.size(); ++i) {
        // Both sides are lowered, which lets the same rule serve the rows "grid" and "GRID".
        const QString needle = text.toLower();
        if ((rule == u"contains" &&
             (all[i].toLower().contains(needle) || names[i].toLower().contains(needle))) ||
            (rule == u"acme." && all[i].startsWith(QStringLiteral("acme."))) || rule == u"all")
            expected.append(all[i]);
    }
    // Apart from the row that expects nothing, an empty expectation would mean that the test data
    // no longer fits the search.
    QVERIFY(rule == u"none" || !expected.isEmpty());

    auto* search = f.Child<QLineEdit>("edSearch");
    // Typed key by key, so the filter passes through the shorter texts first. The next line waits
    // until the complete text has arrived.
    QTest::keyClicks(search, text);
    QTRY_COMPARE(f.Form->GUI().SearchFilter(), text);
    QStringList shown = f.Ids();
    // Both lists are sorted because the search decides which rows appear; their order is the
    // subject of sorting().
    shown.sort();
    expected.sort();
    QCOMPARE(shown, expected);
    QVERIFY(search->toolTip().isEmpty());

    // An unfinished set leaves the list as it is and marks the box with the pattern error.
    const QStringList before = f.Ids();
    // Added behind the text already in the box, which makes the whole entry an invalid pattern.
    // The earlier filter stays in effect.
    QTest::keyClicks(search, QStringLiteral("["));
    QCOMPARE(f.Ids(), before);
    QVERIFY(!search->toolTip().isEmpty());
    QCOMPARE(search->palette().color(QPalette::Base), Forms::Theme::ErrorTint(QGuiApplication::palette()));
    // Completing it applies it and clears the mark.
    search->clear();
    // The text passes through "[" and "[a", both unfinished, so the mark comes up while typing and
    // has to be gone after the closing bracket.
    QTest::keyClicks(search, QStringLiteral("[a]*"));
    QVERIFY(search->toolTip().isEmpty());
    QCOMPARE(search->palette().color(QPalette::Base), QGuiApplication::palette().color(QPalette::Base));
    for (const QString& id : f.Ids())
        QVERIFY2(id.startsWith(u'a'), qPrintable(id));
}

void TestMainForm::filter_data() {
    QTest::addColumn<QString>("search");
    QTest::newRow("no search text") << QString();
    // The unfinished set leaves the last valid search (none) in effect, marked in the box.
    QTest::newRow("unfinished wildcard set in the search box") << "[";
}

void TestMainForm::filter() {
    QFETCH(QString, search);
    qputenv("QRX_SIM_SEED", "demo");
    TMainFixture f;
    f.Initialise(false, true, true);
    f.Open();
    QVERIFY(f.WaitForProducts());
    f.Idle();
    auto* all = f.Child<QRadioButton>("rbAll");
    auto* installed = f.Child<QRadioButton>("rbInstalled");
    auto* searchBox = f.Child<QLineEdit>("edSearch");
    QVERIFY(all->isChecked());
    QVERIFY(!installed->isChecked());
    const int allRows = f.Rows();
    // An empty search sends no key at all, and the box stays unmarked in that row.
    QTest::keyClicks(searchBox, search);
    QCOMPARE(f.Rows(), allRows);
    // The tooltip carries the pattern error: empty in the row without text, filled in the row with
    // the unfinished set.
    QCOMPARE(searchBox->toolTip().isEmpty(), search.isEmpty());

    QTest::mouseClick(installed, Qt::LeftButton);
    // Switching the filter starts work in the background, so the rows are compared after it has
    // ended.
    QVERIFY(f.WaitIdle());
    QTRY_VERIFY(f.Rows() < allRows);
    for (int r = 0; r < f.Rows(); ++r)
        QCOMPARE(f.Model().CellText(r, 4), QStringLiteral("installed"));
    f.Idle();
    // The radio buttons follow the state of the filter action, which is brought up to date at
    // idle.
    QTRY_VERIFY(installed->isChecked());
    QVERIFY(!all->isChecked());
    QVERIFY(f.Action("acFilterInstalled")->isChecked());
    // Changing the filter must neither clear the mark in the search box nor set one.
    QCOMPARE(searchBox->toolTip().isEmpty(), search.isEmpty());
    // What the window shows is what the program acts on: every row is the environment's, drawn
    // with its marks, and a selected row is the selection.
    bool outdatedSeen = false;
    for (int r = 0; r < f.Rows(); ++r) {
        // The row number is a position in the displayed order, so the product found must be the
        // one whose cells are read from the same row.
        const TGUIProduct* product = f.Form->GetProduct(r);
        QVERIFY2(product, qPrintable(f.Model().CellText(r, 0)));
        const QFont font = f.Model().data(f.Model().index(r, 0), Qt::FontRole).value<QFont>();
        QVERIFY(!font.italic());
        // Bold type means outdated, in both directions: a current product must not be bold either.
        QCOMPARE(font.bold(), product->IsOutdated());
        outdatedSeen = outdatedSeen || product->IsOutdated();
    }
    // Without at least one outdated product the comparison above would not have tried the bold
    // case.
    QVERIFY(outdatedSeen);
    const QString chosen = f.Model().CellText(0, 0);
    f.Select({chosen});
    f.Idle();
    QVERIFY(f.Action("acUninstall")->isEnabled());
    QVERIFY(f.Action("acFullBuild")->isEnabled());
    // The selection in the list has to arrive in the environment, because the commands work on
    // that selection.
    const GUI::Environment::TGUIProductList selected = f.Form->GUI().Selected();
    QCOMPARE(selected.Count(), 1);
    QCOMPARE(selected[0]->Id(), chosen);

    QTest::mouseClick(all, Qt::LeftButton);
    QVERIFY(f.WaitIdle());
    QTRY_COMPARE(f.Rows(), allRows);
    f.Idle();
    QTRY_VERIFY(all->isChecked());
}

void TestMainForm::servers_data() {
    QTest::addColumn<bool>("local");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("one enabled server: no choice shown") << false << QStringList{"all", "community"};
    QTest::newRow("two enabled servers: all and both names")
        << true << QStringList{"all", "community", "local"};
}

void TestMainForm::servers() {
    QFETCH(bool, local);
    QFETCH(QStringList, items);
    qputenv("QRX_SIM_SEED", "demo");
    TMainFixture f;
    f.Initialise(false, true, local);
    f.Open();
    QVERIFY(f.WaitForProducts());
    auto* combo = f.Child<QComboBox>("cbServer");
    QCOMPARE(ComboItems(combo), items);
    QCOMPARE(combo->currentIndex(), 0);
    // The first item is "all", so two items mean one server and nothing to choose between. The box
    // appears from three items on.
    const bool shown = items.size() > 2;
    QCOMPARE(combo->isVisible(), shown);
    QCOMPARE(f.Child<QLabel>("lbServer")->isVisible(), shown);
    if (!shown)
        return;

    // Choosing "community" drops the products only the local list has.
    QVERIFY(f.RowOf(QStringLiteral("inhouse.toolbox")) >= 0);
    const int allRows = f.Rows();
    QString error;
    QVERIFY2(Perform(f.Form.get(), QStringLiteral("choose:cbServer:community"), &error), qPrintable(error));
    QTRY_COMPARE(f.Form->GUI().Server(), QStringLiteral("community"));
    QVERIFY(f.WaitIdle());
    QTRY_VERIFY(f.Rows() < allRows);
    QCOMPARE(f.RowOf(QStringLiteral("inhouse.toolbox")), -1);

    // A server update that drops the chosen server shows "all" without telling the environment.
    f.Qrx({QStringLiteral("server-enable"), QStringLiteral("community"), QStringLiteral("False")});
    f.Form->GUI().RefreshServers();
    QCOMPARE(ComboItems(combo), (QStringList{"all", "local"}));
    QCOMPARE(combo->currentText(), QStringLiteral("all"));
    // The box falls back to "all" on display, but the environment keeps the server chosen earlier.
    // With "all" and "local" left, the box is hidden again.
    QCOMPARE(f.Form->GUI().Server(), QStringLiteral("community"));
    QVERIFY(!combo->isVisible());
}

void TestMainForm::installShowsProgress() {
    qputenv("QRX_SIM_SPEED", "150");
    TMainFixture f;
    f.Initialise(false, true, false);
    TMainForm* form = f.Open();
    QVERIFY(f.WaitForProducts());
    const QString id = QStringLiteral("acme.charts");
    QCOMPARE(f.Cell(id, 4), QStringLiteral("not installed"));
    f.Select({id});
    f.Idle();
    auto* install = f.Child<QPushButton>("Button2");
    QVERIFY(install->isEnabled());
    QTest::mouseClick(install, Qt::LeftButton);

    // During the run: the product's status cell shows its percentage, the bar moves, the
    // commands wait and Cancel is offered.
    static const QRegularExpression percent(QStringLiteral("^\\d+%$"));
    QTRY_VERIFY_WITH_TIMEOUT(percent.match(f.Cell(id, 4)).hasMatch(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(f.Child<QProgressBar>("ProgressBar")->value() > 0, 20000);
    // Brings the actions up to date while the install is still going. The four checks below
    // describe that moment and would fail after the run.
    f.Idle();
    QVERIFY(f.Action("acCancelExecution")->isEnabled());
    QVERIFY(!f.Action("acInstall")->isEnabled());
    QVERIFY(!f.Child<QRadioButton>("rbAll")->isEnabled());
    QVERIFY(f.Child<QLineEdit>("edSearch")->isEnabled());
    // The page does not change and no log appears for a run that goes well.
    QCOMPARE(f.Child<QTabWidget>("PageControl1")->currentWidget()->objectName(),
             QStringLiteral("tsProducts"));

    QVERIFY(f.WaitIdle());
    QTRY_COMPARE(f.Cell(id, 4), QStringLiteral("installed"));
    QTRY_COMPARE(f.Child<QProgressBar>("ProgressBar")->value(), 0);
    // Output lines are handed to the page in batches. Waiting for the backlog to reach 0 makes
    // sure the text read next is complete.
    QTRY_COMPARE(form->PendingOutputLines(), 0);
    const QString output = f.Child<TOutputView>("OutputMemo")->Text();
    QVERIFY2(output.contains(id), qPrintable(output.left(2000)));
    QVERIFY(f.Child<QWidget>("LogPanel")->isHidden());
    f.Idle();
    QVERIFY(!f.Action("acCancelExecution")->isEnabled());
    QVERIFY(f.Action("acInstall")->isEnabled());

    // Output accumulates over runs.
    const qsizetype lines = f.Child<TOutputView>("OutputMemo")->LineCount();
    f.Select({QStringLiteral("acme.charts")});
    f.Idle();
    QTest::mouseClick(f.Child<QPushButton>("Button3"), Qt::LeftButton);
    QVERIFY(f.WaitIdle());
    QTRY_COMPARE(f.Cell(id, 4), QStringLiteral("not installed"));
    QTRY_VERIFY(f.Child<TOutputView>("OutputMemo")->LineCount() > lines);
    // The beginning of the earlier output must still stand at the top. Comparing 200 characters is
    // enough to notice a page that was cleared.
    QVERIFY(f.Child<TOutputView>("OutputMemo")->Text().startsWith(output.left(200)));
}

void TestMainForm::failureLogged() {
    TMainFixture f;
    f.Initialise(false, true, false);
    f.Open();
    QVERIFY(f.WaitForProducts());
    // Set after the start has finished and aimed at the install command alone, so the product list
    // is loaded normally.
    qputenv("QRX_SIM_FAULT", "install:exit=3");
    f.Select({QStringLiteral("acme.core")});
    f.Idle();
    QTest::mouseClick(f.Child<QPushButton>("Button2"), Qt::LeftButton);
    QVERIFY(f.WaitIdle());
    auto* log = f.Child<QListView>("lbLogItems");
    QTRY_VERIFY(LogCount(log) > 0);
    QVERIFY(f.Child<QWidget>("LogPanel")->isVisible());
    // The newest entry stands last, so the failure is looked up from the end and entries made
    // earlier do not matter.
    const QString entry = LogText(log, LogCount(log) - 1);
    QVERIFY2(entry.startsWith(QStringLiteral("[ERROR] Error running TQrxInstallRunner: ")),
             qPrintable(entry));
    QVERIFY(f.Child<QWidget>("mmLogDetails")->isHidden());

    // Selecting the entry shows the tool's output below the list.
    QTest::mouseClick(log->viewport(), Qt::LeftButton, {},
                      log->visualRect(log->model()->index(LogCount(log) - 1, 0)).center());
    auto* details = f.Child<QPlainTextEdit>("mmLogDetails");
    QTRY_VERIFY(details->isVisible());
    QVERIFY(f.Child<QWidget>("LogSplitter")->isVisible());
    QVERIFY(!Kavrin::StrUtils::IsBlank(details->toPlainText()));
    // The text edit keeps line breaks as plain line feeds.
    QCOMPARE(details->toPlainText(), QString(f.Form->GUI().LogItems().back()->Output())
                                         .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QCOMPARE(details->lineWrapMode(), QPlainTextEdit::NoWrap);
    // The status texts stay (the failed run refreshed nothing), the bar is back at 0.
    QCOMPARE(f.Cell(QStringLiteral("acme.core"), 4), QStringLiteral("not installed"));
    // A failed run has to reset the bar just as a successful one does.
    QCOMPARE(f.Child<QProgressBar>("ProgressBar")->value(), 0);
}

// Log entries straight through the handler, from a background thread as the environment raises them.
void TestMainForm::logEntries() {
    TMainFixture f;
    f.Initialise(false, false, true);
    TMainForm* form = f.Open();
    QVERIFY(f.WaitIdle());
    auto* panel = f.Child<QWidget>("LogPanel");
    auto* log = f.Child<QListView>("lbLogItems");
    // Entries may exist already, so the positions below are counted from here.
    const int before = LogCount(log);
    QVERIFY(panel->isHidden());
    // The window's thread is blocked in join() and handles no events meanwhile. The handler
    // therefore has to queue its entry and return; waiting for the window would lock both threads.
    std::thread raiser([form] {
        form->LogItemGeneratedEvent(std::make_shared<TGUILogItem>(QStringLiteral("first"), TLogLevel::Info,
                                                                  QStringLiteral(" \r\n \t\r\n")));
        form->LogItemGeneratedEvent(std::make_shared<TGUILogItem>(QStringLiteral("second"), TLogLevel::Trace,
                                                                  QStringLiteral("details")));
        form->LogItemGeneratedEvent(
            std::make_shared<TGUILogItem>(QStringLiteral("third"), TLogLevel::Error, QString()));
    });
    raiser.join();
    // The queued entries are delivered while this check runs the event loop.
    QTRY_COMPARE(LogCount(log), before + 3);
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->height(), 135);
    QCOMPARE(LogTexts(log).mid(before), (QStringList{"[INFO ] first", "[TRACE] second", "[ERROR] third"}));
    // No entry is selected on its own.
    QVERIFY(LogSelected(log).isEmpty());

    auto* details = f.Child<QPlainTextEdit>("mmLogDetails");
    auto* splitter = f.Child<QWidget>("LogSplitter");
    // This is the second entry, the one whose output has something to show.
    SetLogRow(log, before + 1);
    QTRY_VERIFY(details->isVisible());
    QVERIFY(splitter->isVisible());
    QCOMPARE(details->toPlainText(), QStringLiteral("details"));
    // Output of blanks and line breaks only hides the details again.
    SetLogRow(log, before);
    QTRY_VERIFY(details->isHidden());
    QVERIFY(splitter->isHidden());
    // Hiding the details gives their space back to the list and leaves the panel's own height as
    // it was.
    QCOMPARE(panel->height(), 135);
}

// productId is the id sent with the event, row the listed product whose status is read and cell
// the text expected there.
void TestMainForm::productProgress_data() {
    QTest::addColumn<QString>("productId");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("cell");
    QTest::newRow("listed product shows its percentage") << "acme.grid"
                                                         << "acme.grid"
                                                         << "45%";
    QTest::newRow("other letter case still finds the row") << "ACME.Grid"
                                                           << "acme.grid"
                                                           << "45%";
    QTest::newRow("empty id moves only the bar") << ""
                                                 << "acme.grid"
                                                 << "not installed";
    QTest::newRow("product not listed moves only the bar") << "nobody.here"
                                                           << "acme.grid"
                                                           << "not installed";
}

void TestMainForm::productProgress() {
    QFETCH(QString, productId);
    QFETCH(QString, row);
    QFETCH(QString, cell);
    TMainFixture f;
    f.Initialise(false, true, false);
    TMainForm* form = f.Open();
    QVERIFY(f.WaitForProducts());
    // The first number is the overall progress for the bar, the last one the product's own
    // percentage for its cell. The plain event in between moves the bar without touching a
    // product.
    std::thread raiser([&] {
        form->ProductProgressEvent(TProductProgressInfo{30, productId, 45});
        form->ProgressEvent(60);
        form->ProductProgressEvent(TProductProgressInfo{70, productId, 45});
    });
    raiser.join();
    // The bar receives 30, 60 and 70 in that order. Seeing 70 means all three events were handled,
    // so the cell can be compared at once, also in the rows where it must not have changed.
    QTRY_COMPARE(f.Child<QProgressBar>("ProgressBar")->value(), 70);
    QCOMPARE(f.Cell(row, 4), cell);
    // Run finish, queued after them, resets the bar; the next fill brings the status back.
    std::thread([form] { form->RunFinishEvent(); }).join();
    QTRY_COMPARE(f.Child<QProgressBar>("ProgressBar")->value(), 0);
    // Setting a filter fills the list anew, and "acme" is chosen so that the row under test stays
    // in it.
    f.Form->GUI().SetSearchFilter(QStringLiteral("acme"));
    QCOMPARE(f.Cell(row, 4), QStringLiteral("not installed"));
}

void TestMainForm::cancel() {
    qputenv("QRX_SIM_SPEED", "400");
    TMainFixture f;
    f.Initialise(false, true, false);
    f.Open();
    QVERIFY(f.WaitForProducts());
    const QString id = QStringLiteral("acme.charts");
    f.Select({id});
    f.Idle();
    QTest::mouseClick(f.Child<QPushButton>("Button2"), Qt::LeftButton);
    // A percentage in the cell shows that the tool is in the middle of the install, so there is
    // really something to cancel.
    QTRY_VERIFY_WITH_TIMEOUT(f.Cell(id, 4).endsWith(u'%'), 20000);
    f.Idle();
    auto* cancel = f.Child<QToolButton>("SpeedButton1");
    QVERIFY(cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(f.WaitIdle());
    // Ended without an error entry; the list was refreshed and the bar is at rest.
    QTRY_COMPARE(f.Cell(id, 4), QStringLiteral("not installed"));
    QTRY_COMPARE(f.Child<QProgressBar>("ProgressBar")->value(), 0);
    // Cancelling is the user's wish and not a failure, so no entry with the error level may
    // appear.
    for (const QString& text : LogTexts(f.Child<QListView>("lbLogItems")))
        QVERIFY2(!text.startsWith(QStringLiteral("[ERROR]")), qPrintable(text));
    f.Idle();
    QVERIFY(!cancel->isEnabled());
}

void TestMainForm::credentials() {
    TMainFixture f;
    f.Initialise(true, true, false);
    QStringList seen;
    // Filled by the first handler. It is optional because the driver for the repeated question
    // must not exist while the first dialog is still to come.
    std::optional<TModalDriver> second;
    // Set up together with the drivers before the window opens, since dialogs and message box all
    // appear during the start.
    TMessageBoxWatch boxes;
    TModalDriver first([&](QWidget* dialog) {
        seen.append(dialog->objectName());
        // The rejection label belongs to the repeated question and has to be hidden the first
        // time.
        QVERIFY(dialog->findChild<QWidget*>(QStringLiteral("lbInvalidCredentials"))->isHidden());
        // Has to be ready before the wrong code is confirmed below, because the second dialog
        // answers that click.
        second.emplace([&](QWidget* again) {
            seen.append(again->objectName());
            // Asked again with the typed values and the rejection shown.
            QCOMPARE(again->findChild<QLineEdit*>(QStringLiteral("edEmail"))->text(),
                     QStringLiteral("someone@example.com"));
            QVERIFY(again->findChild<QWidget*>(QStringLiteral("lbInvalidCredentials"))->isVisible());
            QString error;
            QVERIFY2(PerformAll(again, {"click:cbNoAccount", "click:btCancel"}, &error), qPrintable(error));
        });
        QString error;
        QVERIFY2(PerformAll(dialog,
                            {"clear:edEmail", "type:edEmail:someone@example.com", "clear:edCode",
                             "type:edCode:WRONG-CODE", "click:btOk"},
                            &error),
                 qPrintable(error));
    });
    TMainForm* form = f.Open();
    QVERIFY(f.WaitForProducts());
    // Two dialogs of the same kind in a row: the first with the rejected values, the second one
    // given up.
    QCOMPARE(seen, (QStringList{"CredentialsForm", "CredentialsForm"}));
    QTRY_COMPARE(boxes.Count(), 1);
    QCOMPARE(boxes.Text(), QrxMessage);
    // Checked at the tool, so the server was really switched off and the message tells the truth.
    QCOMPARE(ToolServers(f).value(QStringLiteral("qrx")), false);
    // The Credentials button goes; Configure keeps its place.
    const QRect configure = f.Child<QPushButton>("Button4")->geometry();
    f.Idle();
    QVERIFY(!f.Action("acCredentials")->isVisible());
    QVERIFY(!f.Child<QPushButton>("btCredentials")->isVisible());
    QCOMPARE(f.Child<QPushButton>("Button4")->geometry(), configure);
    QVERIFY(form->isVisible());

    // Cancelling without the no-account box says nothing.
    f.Qrx({QStringLiteral("server-enable"), QStringLiteral("qrx"), QStringLiteral("True")});
    f.Form->GUI().RefreshServers();
    f.Idle();
    QVERIFY(f.Action("acCredentials")->isVisible());
    TModalDriver third([](QWidget* dialog) {
        QString error;
        QVERIFY2(Perform(dialog, QStringLiteral("click:btCancel"), &error), qPrintable(error));
    });
    // The click returns once the credentials run has ended, with any message it showed.
    QTest::mouseClick(f.Child<QPushButton>("btCredentials"), Qt::LeftButton);
    QVERIFY(third.Ran());
    // Still the one box from the start, so this cancel added none. The server also stays enabled,
    // as the next line checks.
    QCOMPARE(boxes.Count(), 1);
    QCOMPARE(ToolServers(f).value(QStringLiteral("qrx")), true);
}

void TestMainForm::settingsApplied() {
    TMainFixture f;
    f.Initialise(false, true, false);
    TMainForm* form = f.Open();
    QVERIFY(f.WaitForProducts());
    auto* combo = f.Child<QComboBox>("cbServer");
    // With community as the one enabled server the box is hidden, so its appearance at the end
    // comes from the dialog.
    QVERIFY(!combo->isVisible());
    form->activateWindow();
    // A keyboard shortcut is handled in the active window, so the key press further down depends
    // on this.
    QVERIFY(QTest::qWaitForWindowActive(form));

    bool applied = false;
    TModalDriver driver([&](QWidget* dialog) {
        QCOMPARE(dialog->objectName(), QStringLiteral("ConfigForm"));
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("lbServerList"));
        // Found by its text, because its position in the list is not fixed here; -1 means it is
        // missing and fails the check after the loop.
        int local = -1;
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->text() == u"local")
                local = i;
        }
        QVERIFY(local >= 0);
        QString error;
        QVERIFY2(
            PerformAll(dialog,
                       {QStringLiteral("node:tvMenu:Servers"),
                        QStringLiteral("check:lbServerList:%1").arg(local), QStringLiteral("click:btApply")},
                       &error),
            qPrintable(error));
        // Applied while the dialog is open: the tool has it and the server box follows.
        applied = ToolServers(f).value(QStringLiteral("local"));
        QCOMPARE(ComboItems(combo), (QStringList{"all", "community", "local"}));
        // Apply has already taken effect, so closing with Cancel must not take the server back.
        QVERIFY2(Perform(dialog, QStringLiteral("click:btCancel"), &error), qPrintable(error));
    });
    // The actions follow the end of the run at the window's next idle update: a key pressed
    // before it would find Settings still disabled.
    QTRY_VERIFY(f.Action("acSettings")->isEnabled());
    QTest::keyClick(form, Qt::Key_F11, Qt::ShiftModifier | Qt::ControlModifier);
    // The dialog is handled while it is open, and Ran() confirms that the shortcut opened it at
    // all.
    QTRY_VERIFY_WITH_TIMEOUT(driver.Ran(), 20000);
    QVERIFY(applied);
    QTRY_VERIFY(combo->isVisible());
    QVERIFY(f.Child<QLabel>("lbServer")->isVisible());
}

// An empty address stands for a product without a history page, for which the action must be
// disabled.
void TestMainForm::versionHistory_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("url");
    QTest::newRow("release-notes row") << "qrx.corekit"
                                       << "https://www.qrxsoftware.example/releasenotes/corekit.html";
    QTest::newRow("row without page, despite a vendor id") << "qrx.syncharbor"
                                                           << "";
    QTest::newRow("vendor page") << "qrx.touchpanels"
                                 << "https://www.qrxsoftware.example/site/touchpanels.asp?s=history";
    QTest::newRow("no row, no vendor id") << "acme.core"
                                          << "";
}

void TestMainForm::versionHistory() {
    QFETCH(QString, id);
    QFETCH(QString, url);
    // Fixes the size of the table, so adding or removing a page has to be confirmed here.
    QCOMPARE(static_cast<int>(Forms::Main::Settings::ReleaseNotesPages().size()), 16);
    TMainFixture f;
    StoreCredentials(f);
    f.Initialise(true, true, false);
    // With the qrx server on and nothing stored, the start asks for credentials, as credentials()
    // shows. Storing them beforehand lets the window open without that dialog.
    StoreCredentials(f);
    f.Open();
    QVERIFY(f.WaitForProducts());
    QVERIFY(f.RowOf(id) >= 0);
    f.Select({id});
    f.Idle();
    QAction* action = f.Action("acVersionHistory");
    QCOMPARE(action->isEnabled(), !url.isEmpty());
    QCOMPARE(f.Child<QAction>("Openversionhistory1")->isEnabled(), !url.isEmpty());
    // Triggering a disabled QAction does nothing, so the same call serves both kinds of row and
    // leaves the record of opened pages empty in the second.
    action->trigger();
    QCOMPARE(f.OpenedUrls, url.isEmpty() ? QStringList() : QStringList{url});
}

void TestMainForm::newVersion_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("prompted");
    QTest::newRow("no arguments: prompt, update, relaunch") << QStringList{} << true;
    QTest::newRow("-no-self-update first: no prompt") << QStringList{"-no-self-update"} << false;
    QTest::newRow("-no-self-update second: prompt")
        << QStringList{"-repo:%FOLDER%", "-no-self-update"} << true;
    // This switch is compared with its exact letters, unlike "-repo:", which repository() accepts
    // in capitals.
    QTest::newRow("other letter case: prompt") << QStringList{"-No-Self-Update"} << true;
}

void TestMainForm::newVersion() {
    QFETCH(QStringList, args);
    QFETCH(bool, prompted);
    // Set before the window starts its first command, because the alert arrives with the answers
    // of the tool.
    qputenv("QRX_SIM_NEW_VERSION", "1");
    TMainFixture f;
    f.Initialise(false, true, false);
    args.replaceInStrings(QStringLiteral("%FOLDER%"), f.Folder());
    // Watches from before the opening, as the prompt may appear while the start is still in
    // progress.
    TMessageBoxWatch boxes;
    TMainForm* form = f.Open(args);
    if (!prompted) {
        QVERIFY(f.WaitForProducts());
        // Every run that saw the alert has ended, so what it handed to the window is queued.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(boxes.Count(), 0);
        QVERIFY(form->isVisible());
        // A relaunch would be carried out when the window is freed, so the record is read after
        // that.
        f.Form.reset();
        QCOMPARE(f.RelaunchCalls, QStringList());
        return;
    }
    QVERIFY(boxes.Wait());
    QCOMPARE(boxes.Text(), NewVersionMessage);
    // The self-update runs once nothing else does, then the window closes for the relaunch.
    QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 30000);
    QVERIFY(form->Relaunch());
    QCOMPARE(boxes.Count(), 1);
    // The window has closed and wants the relaunch, but nothing may be started while it still
    // exists.
    QCOMPARE(f.RelaunchCalls, QStringList());
    f.Form.reset();
    // The new process gets "-no-self-update" as its first argument, the position in which it
    // counts, so it does not ask again. The same call is expected for all prompted rows, also the
    // one opened with a repository.
    QCOMPARE(f.RelaunchCalls,
             QStringList{QCoreApplication::applicationFilePath() + QStringLiteral("|-no-self-update")});
    // The tool was updated: no alert any more.
    QVERIFY(!f.Qrx({QStringLiteral("version")}).contains("new version"));
}

// Freeing the window while a run waits on it neither hangs nor touches freed controls.
void TestMainForm::destroyDuringRun() {
    qputenv("QRX_SIM_SPEED", "300");
    TMainFixture f;
    f.Initialise(false, true, false);
    f.Open();
    QVERIFY(f.WaitForProducts());
    // The backlog has to be empty before the lines are counted, or late lines of the start would
    // pass for output of the install.
    QTRY_COMPARE(f.Form->PendingOutputLines(), 0);
    // The start-up's commands are on the page already; the install's line and its first output follow.
    const qsizetype before = f.Child<TOutputView>("OutputMemo")->LineCount();
    f.Select({QStringLiteral("acme.charts"), QStringLiteral("acme.grid")});
    f.Idle();
    QTest::mouseClick(f.Child<QPushButton>("Button2"), Qt::LeftButton);
    // With 10 lines before, 12 are needed: the command's own line and at least one line from the
    // tool. The process is then certainly producing output when the window is freed.
    QTRY_VERIFY_WITH_TIMEOUT(f.Child<TOutputView>("OutputMemo")->LineCount() > before + 1, 20000);
    QVERIFY(f.Form->GUI().IsRunning());
    // Destroys the window in the middle of the run. Returning from this call is itself part of the
    // test, since a window waiting for a run that waits for it would hang here.
    f.Form.reset();
    QVERIFY(!f.Form);
    // Work queued for the freed window is dropped.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void TestMainForm::outputView_data() {
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("one line") << QStringList{"abc"} << QStringList{"abc"};
    // A closing line break ends the last line and does not open another, so "a\nb\nc\n" has three
    // lines and not four.
    QTest::newRow("batch of lines, each ended by a break")
        << QStringList{"a\nb\nc\n"} << QStringList{"a", "b", "c"};
    // Appending an empty text adds one empty line, and so does a lone break. With the three lines
    // of the last text that makes five.
    QTest::newRow("empty lines are lines")
        << QStringList{"", "\n", "x\n\ny"} << QStringList{"", "", "x", "", "y"};
    QTest::newRow("batches keep their order")
        << QStringList{"1\n2\n", "3", "4\n5\n"} << QStringList{"1", "2", "3", "4", "5"};
}

void TestMainForm::outputView() {
    QFETCH(QStringList, appends);
    QFETCH(QStringList, lines);
    // The view stands alone without a window, so the keys below are sent to it directly.
    TOutputView view;
    view.resize(300, 100);
    for (const QString& text : appends)
        view.AppendLines(text);
    QCOMPARE(view.LineCount(), lines.size());
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(view.Line(i), lines[i]);
    // Joined with line feeds and without one at the end, whatever breaks the appended texts had.
    QCOMPARE(view.Text(), lines.join(u'\n'));
    // Nothing selected: copying takes everything; Ctrl+A then Ctrl+C the same.
    QVERIFY(view.SelectedText().isEmpty());
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view.SelectedText(), lines.join(u'\n'));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), lines.join(u'\n'));
}

// Lines handed over from a background thread arrive complete and in order, and the view shows
// the last one.
void TestMainForm::outputInOrder() {
    TMainFixture f;
    f.Initialise(false, false, true);
    TMainForm* form = f.Open();
    QVERIFY(f.WaitIdle());
    auto* view = f.Child<TOutputView>("OutputMemo");
    // Page 1 is the output page. It is brought to the front so that its scroll bar follows a
    // laid-out view.
    f.Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
    const qsizetype before = view->LineCount();
    // A constexpr value can be used inside the lambda without being captured.
    constexpr int Count = 50000;
    std::thread raiser([form] {
        for (int i = 0; i < Count; ++i)
            form->CommandOutputEvent(QStringLiteral("line %1").arg(i));
    });
    // As in logEntries(), no event is handled during join(), so the lines pile up until the wait
    // below works them off.
    raiser.join();
    QTRY_COMPARE_WITH_TIMEOUT(form->PendingOutputLines(), 0, 30000);
    // The start-up's own commands may stand between them; the raised lines are all there, in order.
    QStringList raised;
    for (qsizetype i = before; i < view->LineCount(); ++i) {
        // Command lines start with "$ " and the raised ones with "line ", so the prefix separates
        // them reliably.
        if (!view->Line(i).startsWith(QStringLiteral("$ ")))
            raised.append(view->Line(i));
    }
    QCOMPARE(raised.size(), Count);
    // Samples 0, 997, 1994 and so on up to 49850, which is 51 of the 50000 lines. The last line is
    // not among them and is compared on its own.
    for (int i = 0; i < Count; i += 997)
        QCOMPARE(raised[i], QStringLiteral("line %1").arg(i));
    QCOMPARE(raised.last(), QStringLiteral("line %1").arg(Count - 1));
    // The scroll bar at its maximum means that the view followed the output to its end.
    QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}

// Each command stands on the Output page, before its lines, as a shell would take it; the
// account code is masked.
void TestMainForm::outputShowsCommands() {
    TMainFixture f;
    f.Initialise(true, true, false);
    // The blank in the folder name makes quoting necessary, which is what the expected lines
    // check. The folder must exist for the tool to accept it.
    const QString repository = QDir(f.Folder()).filePath(QStringLiteral("my pkgs"));
    QVERIFY(QDir().mkpath(repository));
    const QString code = QStringLiteral("DEMO-2024-ABCD-0001");
    TModalDriver credentials([&](QWidget* dialog) {
        QString error;
        QVERIFY2(PerformAll(dialog,
                            {"clear:edEmail", "type:edEmail:demo@example.com", "clear:edCode",
                             "type:edCode:" + code, "click:btOk"},
                            &error),
                 qPrintable(error));
    });
    TMainForm* form = f.Open({QStringLiteral("-repo:") + repository});
    QVERIFY(f.WaitForProducts());
    QVERIFY(credentials.Ran());
    const QString tool = QStringLiteral("$ ") + Kavrin::ShellQuote::Quote(ToolPath()) + u' ';
    // The quotes enclose the whole argument with its switch, so a shell would pass it on as one
    // piece.
    const QString repo = QStringLiteral(" '-repo:") + repository + u'\'';
    auto* view = f.Child<TOutputView>("OutputMemo");
    QTRY_COMPARE(form->PendingOutputLines(), 0);
    QStringList lines = view->Text().split(u'\n');
    // The mask is quoted as well, since a shell would otherwise treat its asterisks as a file
    // pattern.
    QVERIFY2(lines.contains(tool + "credentials -email:demo@example.com '-code:****' -check" + repo),
             qPrintable(lines.join(u'\n')));
    QVERIFY2(lines.contains(tool + "list-remote -json" + repo), qPrintable(lines.join(u'\n')));
    // Searched in the whole text and not just in the command line, so an echo by the tool would be
    // noticed too.
    QVERIFY(!view->Text().contains(code));

    // An install: its command line first, then the tool's lines.
    const qsizetype before = view->LineCount();
    f.Select({QStringLiteral("acme.charts")});
    f.Idle();
    f.Action("acInstall")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(f.Cell(QStringLiteral("acme.charts"), 4), QStringLiteral("installed"), 30000);
    QVERIFY(f.WaitIdle());
    QTRY_COMPARE(form->PendingOutputLines(), 0);
    // The line number equals the count taken earlier, so the command has to be the very first line
    // added by the install.
    QVERIFY2(view->Line(before) == tool + "install acme.charts -display-options:product-progress" + repo,
             qPrintable(view->Text().split(u'\n').mid(before - 3, 8).join(u'\n')));
    QVERIFY(view->LineCount() > before + 1);
    // The line after it has to come from the tool and not be another command.
    QVERIFY2(!view->Line(before + 1).startsWith(u'$'), qPrintable(view->Line(before + 1)));

    // A server chosen: both list commands, the remote one with the server.
    const qsizetype afterInstall = view->LineCount();
    form->GUI().SetServer(QStringLiteral("community"));
    QTRY_COMPARE(form->PendingOutputLines(), 0);
    lines = view->Text().split(u'\n').mid(afterInstall);
    // The list of installed products is expected without the repository and the server; the remote
    // list carries both.
    QCOMPARE(lines, (QStringList{tool + "list -detailed -json", tool + "list-remote -json -server:community" + repo}));
}

// F5 fetches both lists again with the filter and server as they are; no refresh while a run
// is in progress.
void TestMainForm::refresh() {
    TMainFixture f;
    f.Initialise(false, true, false);
    TMainForm* form = f.Open();
    QVERIFY(f.WaitForProducts());
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    QCOMPARE(f.Action("acRefresh")->shortcut(), QKeySequence(Qt::Key_F5));
    QCOMPARE(f.Child<QAction>("Refresh1")->text(), QStringLiteral("&Refresh"));
    QVERIFY(f.Child<QMenu>("pmProducts")->actions().contains(f.Child<QAction>("Refresh1")));
    const QString id = QStringLiteral("acme.charts");
    QCOMPARE(f.Cell(id, 4), QStringLiteral("not installed"));
    // Installed behind the window's back: only a new fetch shows it.
    int exitCode = -1;
    // Run by the test and not by the window, whose list therefore still shows the old status.
    f.Qrx({QStringLiteral("install"), id}, &exitCode);
    QCOMPARE(exitCode, 0);
    auto* view = f.Child<TOutputView>("OutputMemo");
    QTRY_COMPARE(form->PendingOutputLines(), 0);
    // Counted after the backlog is empty, so everything beyond this line belongs to the refresh.
    const qsizetype before = view->LineCount();
    f.Idle();
    QVERIFY(f.Action("acRefresh")->isEnabled());
    f.List()->setFocus();
    QTest::keyClick(f.List(), Qt::Key_F5);
    QTRY_COMPARE(f.Cell(id, 4), QStringLiteral("installed"));
    QVERIFY(f.WaitIdle());
    QTRY_COMPARE(form->PendingOutputLines(), 0);
    const QString tool = QStringLiteral("$ ") + Kavrin::ShellQuote::Quote(ToolPath()) + u' ';
    // Compared as a whole: the refresh adds exactly these two commands, with no server argument
    // because none was chosen.
    QCOMPARE(view->Text().split(u'\n').mid(before),
             (QStringList{tool + "list -detailed -json", tool + "list-remote -json"}));

    // While an uninstall runs, Refresh is off (menu item included) and F5 does nothing.
    qputenv("QRX_SIM_SPEED", "300");
    f.Select({id});
    f.Idle();
    f.Action("acUninstall")->trigger();
    // Polled because the run may not have begun yet when trigger() returns.
    QTRY_VERIFY(form->GUI().IsRunning());
    f.Idle();
    QVERIFY(!f.Action("acRefresh")->isEnabled());
    QVERIFY(!f.Child<QAction>("Refresh1")->isEnabled());
    // Taken while the uninstall is running, so the lines after it hold the rest of that run and
    // its refresh.
    const qsizetype during = view->LineCount();
    QTest::keyClick(f.List(), Qt::Key_F5);
    QVERIFY(f.WaitIdle());
    QTRY_COMPARE(form->PendingOutputLines(), 0);
    // The uninstall's own refresh lists once; a second pair would be F5's.
    const QStringList after = view->Text().split(u'\n').mid(during);
    QCOMPARE(after.count(tool + "list -detailed -json"), 1);
    f.Idle();
    // Refresh has to come back once the run is over.
    QVERIFY(f.Action("acRefresh")->isEnabled());
}

// Ctrl+C or the context menus put the selected rows' ids, or a log entry with its details, on
// the clipboard.
void TestMainForm::copy() {
    TMainFixture f;
    f.Initialise(false, true, false);
    TMainForm* form = f.Open();
    QVERIFY(f.WaitForProducts());
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Named in an arbitrary order on purpose of comparison: the copy has to follow the rows on
    // display, which inOrder collects below.
    const QStringList picked{QStringLiteral("acme.grid"), QStringLiteral("acme.charts"), QStringLiteral("acme.core")};
    f.Select(picked);
    f.Idle();
    QStringList inOrder;
    for (const QString& id : f.Ids())
        if (picked.contains(id))
            inOrder.append(id);
    f.List()->setFocus();
    // A known text goes in first, so a copy that did nothing would be noticed.
    clipboard->setText(QStringLiteral("before"));
    QTest::keyClick(f.List(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), inOrder.join(u'\n'));
    f.Select({QStringLiteral("acme.core")});
    f.Idle();
    QVERIFY(f.Child<QMenu>("pmProducts")->actions().contains(f.Child<QAction>("Copyids1")));
    // Triggered through the menu's action, with one row selected, and the result has no line break
    // behind the id.
    f.Child<QAction>("Copyids1")->trigger();
    QCOMPARE(clipboard->text(), QStringLiteral("acme.core"));
    // Nothing selected: nothing to copy.
    f.Select({});
    f.Idle();
    QVERIFY(!f.Action("acCopyProductIds")->isEnabled());

    auto* log = f.Child<QListView>("lbLogItems");
    // Positions of the two new entries are counted from here, since the log need not be empty.
    const int before = LogCount(log);
    std::thread([form] {
        form->LogItemGeneratedEvent(std::make_shared<TGUILogItem>(
            QStringLiteral("Error running TQrxInstallRunner: boom"), TLogLevel::Error,
            QStringLiteral("line 1\r\nline 2\r\n")));
        form->LogItemGeneratedEvent(
            std::make_shared<TGUILogItem>(QStringLiteral("plain"), TLogLevel::Info, QStringLiteral(" \r\n")));
    }).join();
    QTRY_COMPARE(LogCount(log), before + 2);
    SetLogRow(log, before);
    // Ctrl+C means ids in the product list and entries in the log, so the focus has to move before
    // the key is sent.
    log->setFocus();
    f.Idle();
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    // The displayed entry comes first, then its details with each CR LF turned into a line feed,
    // including the one at the end.
    QCOMPARE(clipboard->text(), QStringLiteral("[ERROR] Error running TQrxInstallRunner: boom\nline 1\nline 2\n"));
    SetLogRow(log, before + 1);
    f.Idle();
    QVERIFY(f.Child<QMenu>("pmLog")->actions().contains(f.Child<QAction>("Copy1")));
    f.Child<QAction>("Copy1")->trigger();
    // Details made of blanks and breaks are left out, and the entry is copied as one line without
    // a break behind it.
    QCOMPARE(clipboard->text(), QStringLiteral("[INFO ] plain"));
}

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
