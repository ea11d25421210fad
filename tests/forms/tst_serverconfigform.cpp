/*
 * Runs a server list page through scripted user steps and checks what the widgets show, what the
 * bound server items hold and what the page's callbacks reported. A data function fills a table,
 * and the test of the same name runs once per row on a fresh TPageFixture, so no state passes from
 * row to row. Servers are written as "name|type|url|enabled" lines: Fill turns them into items and
 * Describe turns the items back into lines for comparison. Steps run in order through PerformAll,
 * and a row index counts list entries from 0.
 */
#include "forms/Forms.Config.Servers.h"

#include "core/Kavrin.Exceptions.h"
#include "ServerListFixture.h"
#include "WidgetSteps.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

using Forms::Config::Servers::TServerConfigForm;
using namespace TestSupport;
using namespace ServerListFixture;
using UConfigInfo::TServerConfigItems;

namespace {

// The page on screen as a window of its own, with its two callbacks counted.
struct TPageFixture {
    // Declared before Page so that it is destroyed after it: the page works on these items through
    // the pointer given to SetServers.
    TServerConfigItems Servers;
    TServerConfigForm Page;
    int ModifiedCalls = 0;
    // Holds the widgets passed to the focus callback, in call order. A failed Validate is expected
    // to add exactly one, the page itself.
    QList<QWidget*> FocusRequests;

    // The callbacks are set before SetServers, so a change reported while the page is being filled
    // is counted too. Both lambdas capture this, so the fixture has to stay at one address for as
    // long as the page can call them.
    explicit TPageFixture(const QStringList& lines) {
        Fill(Servers, lines);
        Page.SetOnModified([this] { ++ModifiedCalls; });
        Page.SetOnFocusRequested([this](QWidget* w) { FocusRequests.append(w); });
        Page.SetServers(&Servers);
        Page.show();
    }
    // The search goes by object name and widget type together and gives null when no child matches
    // both, so the names used in the tests must equal the object names set on the page.
    template <class T> T* Get(const char* name) { return Page.findChild<T*>(QLatin1String(name)); }
    QListWidget* List() { return Get<QListWidget>("lbServerList"); }
    // Packs caption and check mark into one string per entry, so a single comparison covers both:
    // a checked "mirror" reads "mirror+", and any other check state gives "mirror-".
    QStringList EntryTexts() {
        QStringList texts;
        for (int i = 0; i < List()->count(); ++i)
            texts.append(List()->item(i)->text() +
                         (List()->item(i)->checkState() == Qt::Checked ? "+" : "-"));
        return texts;
    }
};

} // namespace

class TestServerConfigForm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void looks();
    void showServer_data();
    void showServer();
    void edits_data();
    void edits();
    void validate_data();
    void validate();
};

// Checks the page at its design size first, then makes it 100 pixels wider and higher and checks
// which edges moved.
void TestServerConfigForm::looks() {
    TPageFixture f(Typical());
    QVERIFY(QTest::qWaitForWindowExposed(&f.Page));
    QCOMPARE(f.Page.size(), QSize(492, 255));
    QCOMPARE(f.List()->geometry(), QRect(0, 0, 175, 224));
    QCOMPARE(f.Get<QPushButton>("btServerAdd")->text(), QStringLiteral("&Add"));
    QCOMPARE(f.Get<QPushButton>("btServerRemove")->geometry(), QRect(90, 229, 85, 25));
    auto* type = f.Get<QComboBox>("cbServerType");
    // The order of these three items matters to showServer, whose typeIndex column counts them: 0
    // is the empty type, 1 is api and 2 is zipfile.
    QCOMPARE(type->count(), 3);
    QCOMPARE(type->itemText(0), QString());
    QCOMPARE(type->itemText(1), QStringLiteral("api"));
    QCOMPARE(type->itemText(2), QStringLiteral("zipfile"));
    QCOMPARE(f.List()->visualItemRect(f.List()->item(0)).height(), 17);
    QCOMPARE(f.EntryTexts(), (QStringList{"qrx+", "local+", "community-", "mirror+", "team-"}));
    QCOMPARE(ControlsWithoutAccessibleName(&f.Page), QStringList());

    // Anchors: the list grows in height, the buttons stay at the bottom left,
    // the name and URL grow in width and the type stays at the top right.
    QString error;
    // The entry selected at the start is a built-in server, which keeps the detail panel hidden.
    // Selecting a user server shows the panel before its controls are measured.
    QVERIFY2(Perform(&f.Page, QStringLiteral("item:lbServerList:3"), &error), qPrintable(error));
    f.Page.resize(592, 355);
    // The height follows the page, 224 + 100 = 324, while the width stays 175. The Add button's
    // top moves by the same amount, from 229 to 329.
    QCOMPARE(f.List()->geometry(), QRect(0, 0, 175, 324));
    QCOMPARE(f.Get<QPushButton>("btServerAdd")->geometry(), QRect(0, 329, 85, 25));
    // The panel spans 180 to 589, which leaves 3 pixels to the page's right edge at 592, and it is
    // as high as the list.
    QCOMPARE(f.Get<QWidget>("pnServerDetails")->geometry(), QRect(180, 0, 409, 324));
    QCOMPARE(f.Get<QLineEdit>("edServerName")->geometry(), QRect(44, 0, 211, 23));
    // Both right-hand controls end at the panel's width of 409: the type box at 309 + 100 and the
    // URL field at 44 + 365.
    QCOMPARE(type->geometry(), QRect(309, 0, 100, 23));
    QCOMPARE(f.Get<QLineEdit>("edServerUrl")->geometry(), QRect(44, 29, 365, 23));
}

// Empty steps test the state right after SetServers. The details column stands for three things
// that must agree: the panel is visible, Remove is enabled and the name field is enabled.
void TestServerConfigForm::showServer_data() {
    QTest::addColumn<QStringList>("servers");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("details");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("typeIndex");

    // Locked does not mean blank: the fields are still filled with the entry's values although the
    // panel that holds them is hidden.
    QTest::newRow("first entry selected: built-in qrx is locked")
        << Typical() << QStringList() << 0 << false << "qrx"
        << "https://qrx.example/api" << 1;
    QTest::newRow("user server by click")
        << Typical() << QStringList{"item:lbServerList:3"} << 3 << true << "mirror"
        << "/srv/mirror.zip" << 2;
    QTest::newRow("arrow key moves on")
        << Typical() << QStringList{"item:lbServerList:3", "key:Down"} << 4 << true << "team"
        << "https://team.example/api" << 1;
    // Goes to a user server first, so the panel is showing and has to be hidden again by the
    // second selection.
    QTest::newRow("built-in community by click")
        << Typical() << QStringList{"item:lbServerList:3", "item:lbServerList:2"} << 2 << false << "community"
        << "https://community.example/packages.zip" << 2;
    // Reserved names are matched without regard to case, so "QRX" is locked just like "qrx".
    QTest::newRow("reserved name in capitals")
        << QStringList{"QRX|api|/q|1", "Other|api|/o|1"} << QStringList() << 0 << false << "QRX"
        << "/q" << 1;
    // "ZipFile" has to find the item "zipfile" at index 2.
    QTest::newRow("type matched in any letter case")
        << QStringList{"box|ZipFile|/b|1"} << QStringList() << 0 << true << "box"
        << "/b" << 2;
    // Here "Local" maps to the empty item at index 0, unlike an unknown type, which gives -1.
    QTest::newRow("local type on a user server shows the empty type")
        << QStringList{"box|Local|/b|1"} << QStringList() << 0 << true << "box"
        << "/b" << 0;
    QTest::newRow("unknown type selects no item")
        << QStringList{"box|ftp|/b|1"} << QStringList() << 0 << true << "box"
        << "/b" << -1;
    // With row -1 the body skips the name, URL and type checks, so the last three values only fill
    // the columns.
    QTest::newRow("empty list") << QStringList() << QStringList() << -1 << false << QString() << QString()
                                << -1;
}

void TestServerConfigForm::showServer() {
    QFETCH(QStringList, servers);
    QFETCH(QStringList, steps);
    QFETCH(int, row);
    QFETCH(bool, details);
    QFETCH(QString, name);
    QFETCH(QString, url);
    QFETCH(int, typeIndex);

    TPageFixture f(servers);
    QVERIFY(QTest::qWaitForWindowExposed(&f.Page));
    QString error;
    QVERIFY2(PerformAll(&f.Page, steps, &error), qPrintable(error));

    QCOMPARE(f.List()->currentRow(), row);
    QCOMPARE(f.Get<QWidget>("pnServerDetails")->isVisible(), details);
    QCOMPARE(f.Get<QPushButton>("btServerRemove")->isEnabled(), details);
    if (row >= 0) {
        // Compares with the element of the list that was handed in, so the page must give out that
        // very item and not a copy of it.
        QCOMPARE(f.Page.SelectedServer(), f.Servers[row]);
        QCOMPARE(f.Get<QLineEdit>("edServerName")->text(), name);
        QCOMPARE(f.Get<QLineEdit>("edServerUrl")->text(), url);
        QCOMPARE(f.Get<QComboBox>("cbServerType")->currentIndex(), typeIndex);
        QCOMPARE(f.Get<QLineEdit>("edServerName")->isEnabled(), details);
    } else {
        QCOMPARE(f.Page.SelectedServer(), nullptr);
    }
    // Filling the page and moving between entries are not changes.
    QVERIFY(!f.Page.Modified());
    QCOMPARE(f.ModifiedCalls, 0);
    // Showing a server must not write back what the controls display. A server of type "ftp"
    // leaves the type box at -1, yet its line must still read "box|ftp|/b|1".
    QCOMPARE(Describe(f.Servers), servers);
}

// The after column is the expected server list and entries the expected captions with their marks.
// An empty focus means that the focus is not checked for that row.
void TestServerConfigForm::edits_data() {
    QTest::addColumn<QStringList>("servers");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("details");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("modified");

    const QStringList t = Typical();
    // Returns a copy of the typical list with line i replaced, so each row spells out just the
    // server it changes and the others are checked to be untouched.
    auto with = [&t](int i, const QString& line) {
        QStringList r = t;
        r[i] = line;
        return r;
    };
    // Returns a copy with line i left out; the later lines move up by one, as the page's entries
    // should.
    auto without = [&t](int i) {
        QStringList r = t;
        r.removeAt(i);
        return r;
    };
    const QStringList entries{"qrx+", "local+", "community-", "mirror+", "team-"};
    auto entriesWith = [&entries](int i, const QString& e) {
        QStringList r = entries;
        r[i] = e;
        return r;
    };

    // Entry 2 changes while row 0 stays selected, so the mark must be stored in the entry clicked
    // and not in the selected one.
    QTest::newRow("check mark of a built-in server counts as a change")
        << t << QStringList{"check:lbServerList:2"}
        << with(2, "community|zipfile|https://community.example/packages.zip|1")
        << entriesWith(2, "community+") << 0 << false << QString() << true;
    QTest::newRow("Space toggles the selected entry")
        << t << QStringList{"item:lbServerList:3", "key:Space"} << with(3, "mirror|zipfile|/srv/mirror.zip|0")
        << entriesWith(3, "mirror-") << 3 << true << "lbServerList" << true;
    // A click on a check mark leaves the selection where it was.
    QTest::newRow("check mark of an unselected entry changes that entry")
        << t << QStringList{"item:lbServerList:3", "check:lbServerList:4"}
        << with(4, "team|api|https://team.example/api|1") << entriesWith(4, "team+") << 3 << true
        << "lbServerList" << true;
    // The name field is cleared before typing, so the page has to cope with an empty name on the
    // way to "backup".
    QTest::newRow("renaming renames the entry and keeps mark and selection")
        << t << QStringList{"item:lbServerList:3", "clear:edServerName", "type:edServerName:backup"}
        << with(3, "backup|zipfile|/srv/mirror.zip|1") << entriesWith(3, "backup+") << 3 << true
        << "edServerName" << true;
    // Nothing is cleared first, so the typed text is added to the end: ".../api" becomes
    // ".../api/v2". Captions hold no URL and stay as they were.
    QTest::newRow("URL edit") << t << QStringList{"item:lbServerList:4", "type:edServerUrl:/v2"}
                              << with(4, "team|api|https://team.example/api/v2|0") << entries << 4 << true
                              << "edServerUrl" << true;
    QTest::newRow("type chosen") << t << QStringList{"item:lbServerList:3", "choose:cbServerType:api"}
                                 << with(3, "mirror|api|/srv/mirror.zip|1") << entries << 3 << true
                                 << "cbServerType" << true;
    // Nothing follows the last colon of the step, which picks the item with the empty text. The
    // page accepts it and stores an empty type; validate_data shows the same choice being refused
    // by Validate.
    QTest::newRow("empty type chosen")
        << t << QStringList{"item:lbServerList:4", "choose:cbServerType:"}
        << with(4, "team||https://team.example/api|0") << entries << 4 << true << "cbServerType" << true;
    // The five typical servers take rows 0 to 4, so the new one is row 5. Its URL starts out
    // empty, and the focus goes to the name field, ready for renaming.
    QTest::newRow("Add appends an enabled zipfile server named server")
        << t << QStringList{"click:btServerAdd"} << (QStringList(t) << "server|zipfile||1")
        << (QStringList(entries) << "server+") << 5 << true << "edServerName" << true;
    // After entry 3 is gone, "team" moves from row 4 to row 3, so the selected row number stays 3
    // but now means another server.
    QTest::newRow("Remove in the middle selects the entry that moved up")
        << t << QStringList{"item:lbServerList:3", "click:btServerRemove"} << without(3)
        << QStringList{"qrx+", "local+", "community-", "team-"} << 3 << true << QString() << true;
    // Row 4 no longer exists, so the selection falls back to 3.
    QTest::newRow("Remove of the last entry selects the new last one")
        << t << QStringList{"item:lbServerList:4", "click:btServerRemove"} << without(4)
        << QStringList{"qrx+", "local+", "community-", "mirror+"} << 3 << true << QString() << true;
    QTest::newRow("Remove of the only entry leaves nothing selected")
        << QStringList{"solo|api|/s|1"} << QStringList{"click:btServerRemove"} << QStringList()
        << QStringList() << -1 << false << QString() << true;
    // The click must have no effect at all: same servers, focus still on the list and no change
    // reported.
    QTest::newRow("Remove is disabled for a built-in server")
        << t << QStringList{"item:lbServerList:1", "click:btServerRemove"} << t << entries << 1 << false
        << "lbServerList" << false;
    // The steps leave the entry and come back to it before the lock is expected, since it is the
    // new selection that has to apply it. The stored name keeps its capital letter.
    QTest::newRow("renamed to a reserved name is locked when selected again")
        << t
        << QStringList{"item:lbServerList:3", "clear:edServerName", "type:edServerName:Local",
                       "item:lbServerList:4", "item:lbServerList:3"}
        << with(3, "Local|zipfile|/srv/mirror.zip|1") << entriesWith(3, "Local+") << 3 << false
        << "lbServerList" << true;
}

// Checks the items, the captions and the controls separately, because an edit can reach one of
// them without reaching the others.
void TestServerConfigForm::edits() {
    QFETCH(QStringList, servers);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, after);
    QFETCH(QStringList, entries);
    QFETCH(int, row);
    QFETCH(bool, details);
    QFETCH(QString, focus);
    QFETCH(bool, modified);

    TPageFixture f(servers);
    // Waits for an active window and not merely an exposed one, because keyboard focus, which the
    // rows check, needs activation.
    QVERIFY(QTest::qWaitForWindowActive(&f.Page));
    QString error;
    QVERIFY2(PerformAll(&f.Page, steps, &error), qPrintable(error));

    QCOMPARE(Describe(f.Servers), after);
    QCOMPARE(f.EntryTexts(), entries);
    QCOMPARE(f.List()->currentRow(), row);
    QCOMPARE(f.Get<QWidget>("pnServerDetails")->isVisible(), details);
    QCOMPARE(f.Get<QPushButton>("btServerRemove")->isEnabled(), details);
    if (!focus.isEmpty())
        QTRY_COMPARE(FocusedName(&f.Page), focus);
    QCOMPARE(f.Page.Modified(), modified);
    // Compares with zero and not with an exact number, since typing a word may report several
    // changes.
    QCOMPARE(f.ModifiedCalls > 0, modified);
    // Edits may move the focus inside the page, but must not ask the owner to bring the page
    // forward.
    QVERIFY(f.FocusRequests.isEmpty());
}

// An empty message means that Validate has to pass. The body then returns before it looks at row
// and focus, so their values count just in the failing rows.
void TestServerConfigForm::validate_data() {
    QTest::addColumn<QStringList>("servers");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("focus");

    const QString noName = QStringLiteral("Server name cannot be empty");
    const QString noUrl = QStringLiteral("Url cannot be empty");
    const QString badType = QStringLiteral("Invalid type, only zipfile and api are allowed");
    const QStringList t = Typical();

    QTest::newRow("valid list") << t << QStringList() << QString() << 0 << QString();
    // Each of these lines has an empty URL, which would fail for a user server, and "LOCAL" shows
    // that the exemption ignores case.
    QTest::newRow("built-in servers are not checked")
        << QStringList{"qrx|||1", "LOCAL|local||1", "community|||0"} << QStringList() << QString() << 0
        << QString();
    QTest::newRow("any type but empty and local passes")
        << QStringList{"box|ftp|/b|1"} << QStringList() << QString() << 0 << QString();
    // A new server already has a name and the type zipfile, so the URL is the first thing found
    // missing.
    QTest::newRow("added server fails on its URL")
        << t << QStringList{"click:btServerAdd"} << noUrl << 5 << "edServerUrl";
    QTest::newRow("blank name") << (QStringList(t) << "  \t|api|/b|1") << QStringList() << noName << 5
                                << "edServerName";
    QTest::newRow("name before URL") << (QStringList(t) << " ||api|1") << QStringList() << noName << 5
                                     << "edServerName";
    // The URL field is not empty as a string; it holds a blank, a control character, a tab and a
    // line feed, which together must count as nothing.
    QTest::newRow("URL of blanks and control characters")
        << QStringList{QStringLiteral("box|api| \x01\t\n|1")} << QStringList() << noUrl << 0 << "edServerUrl";
    QTest::newRow("empty type") << QStringList{"box||/b|1"} << QStringList() << badType << 0
                                << "cbServerType";
    QTest::newRow("local type on a user server")
        << QStringList{"ok|api|/o|1", "box|LOCAL|/b|1"} << QStringList() << badType << 1 << "cbServerType";
    // Row 1 lacks a URL and row 2 lacks a name. The row 1 error is expected, so the order of the
    // list decides and not the kind of error.
    QTest::newRow("first invalid server wins") << QStringList{"ok|api|/o|1", "a|api||1", "|api|/c|1"}
                                               << QStringList() << noUrl << 1 << "edServerUrl";
    // Names are compared without regard to case. The message quotes the earlier spelling,
    // "Mirror", while the later entry, row 1, is the one selected for correction.
    QTest::newRow("duplicate selects the other server")
        << QStringList{"Mirror|api|/a|1", "mirror|zipfile|/b|1"} << QStringList()
        << "Duplicated server name: Mirror" << 1 << "edServerName";
    QTest::newRow("duplicate found later in the list")
        << QStringList{"x|api|/x|1", "dup|api|/a|1", "DUP|zipfile|/b|1"} << QStringList()
        << "Duplicated server name: dup" << 2 << "edServerName";
    // Blanks count when names are compared, so "dup" and "dup " are two names, although a name
    // made up of blanks alone is refused as empty.
    QTest::newRow("names differing in blanks are not duplicates")
        << QStringList{"dup|api|/a|1", "dup |zipfile|/b|1"} << QStringList() << QString() << 0 << QString();
    // Each Add selects its new entry, so the URLs typed go to rows 5 and 6. Both URLs are filled
    // in, which leaves the shared name as the sole error.
    QTest::newRow("two added servers share the name server")
        << t
        << QStringList{"click:btServerAdd", "type:edServerUrl:/a.zip", "click:btServerAdd",
                       "type:edServerUrl:/b.zip"}
        << "Duplicated server name: server" << 6 << "edServerName";
    // The new name "QRX" equals the built-in "qrx" apart from case, but a reserved name exempts
    // the entry from the checks, the duplicate check included.
    QTest::newRow("renamed to a reserved name is skipped despite the duplicate")
        << t << QStringList{"item:lbServerList:3", "clear:edServerName", "type:edServerName:QRX"} << QString()
        << 3 << QString();
    QTest::newRow("chosen empty type")
        << t << QStringList{"item:lbServerList:4", "choose:cbServerType:"} << badType << 4 << "cbServerType";
}

// Runs Validate after the steps and checks both its outcome and that it leaves the page's modified
// state alone.
void TestServerConfigForm::validate() {
    QFETCH(QStringList, servers);
    QFETCH(QStringList, steps);
    QFETCH(QString, message);
    QFETCH(int, row);
    QFETCH(QString, focus);

    TPageFixture f(servers);
    QVERIFY(QTest::qWaitForWindowActive(&f.Page));
    QString error;
    QVERIFY2(PerformAll(&f.Page, steps, &error), qPrintable(error));
    // Leave the focus elsewhere, so the test sees Validate move it.
    if (QWidget* other = f.Get<QWidget>("lbServerList"))
        other->setFocus();
    // Taken after the steps, which may have changed the page already, so that just the effect of
    // Validate is measured.
    const bool modifiedBefore = f.Page.Modified();
    const int callsBefore = f.ModifiedCalls;

    // Stays empty when nothing is thrown, so one comparison with message covers both the passing
    // and the failing rows.
    QString raised;
    try {
        f.Page.Validate();
    } catch (const Kavrin::Exceptions::Exception& e) {
        raised = e.Message();
    }
    QCOMPARE(raised, message);
    QCOMPARE(f.Page.Modified(), modifiedBefore);
    QCOMPARE(f.ModifiedCalls, callsBefore);
    if (message.isEmpty()) {
        QVERIFY(f.FocusRequests.isEmpty());
        return;
    }
    // Exactly one request, naming the page and not the faulty control. The page itself selects the
    // row and focuses the control, as the next two checks show.
    QCOMPARE(f.FocusRequests, QList<QWidget*>{&f.Page});
    QCOMPARE(f.List()->currentRow(), row);
    QTRY_COMPARE(FocusedName(&f.Page), focus);
}

// Widgets need an application object, which this macro creates. The moc include after it supplies
// the code for the Q_OBJECT class, which is declared in a source file and not in a header.
QTEST_MAIN(TestServerConfigForm)
#include "tst_serverconfigform.moc"
