/*
 * Checks a list of server entries: which names count as reserved, which entry a name finds, and
 * when a server or any remote one counts as enabled. Add puts an entry in the list and hands back
 * a pointer to it, which the tests use to check identity and to change the entry in place. The
 * tests share no state and can run in any order.
 */
#include "core/UConfigInfo.h"

#include <QtTest>

using namespace UConfigInfo;

class TestConfigInfo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void isReserved_data();
    void isReserved();
    void find();
    void isEnabled();
    void remotesEnabled();
    void removeAndIndex();
};

// Case is ignored, but the whole name has to match: "QRX" is reserved, while "qrx2" and " local"
// are not, so neither prefixes nor trimmed blanks count.
void TestConfigInfo::isReserved_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("reserved");
    QTest::newRow("qrx") << "qrx" << true;
    QTest::newRow("QRX") << "QRX" << true;
    QTest::newRow("Community") << "Community" << true;
    QTest::newRow("local") << "local" << true;
    QTest::newRow("leading blank") << " local" << false;
    QTest::newRow("prefix only") << "qrx2" << false;
    QTest::newRow("user server") << "mirror" << false;
    QTest::newRow("empty") << "" << false;
}

void TestConfigInfo::isReserved() {
    QFETCH(QString, name);
    QFETCH(bool, reserved);
    TServerConfigItem item;
    item.Name = name;
    QCOMPARE(item.IsReserved(), reserved);
}

void TestConfigInfo::find() {
    TServerConfigItems items;
    QCOMPARE(items.Find(QStringLiteral("local")), nullptr);
    TServerConfigItem* local = items.Add(QStringLiteral("local"), QStringLiteral("local"), QString(), true);
    TServerConfigItem* upper = items.Add(QStringLiteral("Mirror"), QStringLiteral("api"), QString(), true);
    // Add takes a name that differs from an earlier one only in case, so Find has to choose
    // between them.
    items.Add(QStringLiteral("MIRROR"), QStringLiteral("api"), QString(), true);
    items.Add(QStringLiteral("caf\u00c9"), QStringLiteral("api"), QString(), true);
    QCOMPARE(items.Find(QStringLiteral("LOCAL")), local);
    QCOMPARE(items.Find(QStringLiteral("local ")), nullptr);
    QCOMPARE(items.Find(QStringLiteral("mirror")), upper);      // the earlier of two
    QCOMPARE(items.Find(QStringLiteral("caf\u00e9")), nullptr); // ASCII folding only
}

void TestConfigInfo::isEnabled() {
    TServerConfigItems items;
    items.Add(QStringLiteral("qrx"), QStringLiteral("api"), QString(), false);
    items.Add(QStringLiteral("community"), QStringLiteral("api"), QString(), true);
    QVERIFY(!items.IsEnabled(QStringLiteral("qrx")));
    QVERIFY(items.IsEnabled(QStringLiteral("Community")));
    // An absent server gives the same answer as a disabled one, so false alone does not tell them
    // apart.
    QVERIFY(!items.IsEnabled(QStringLiteral("nobody")));
}

void TestConfigInfo::remotesEnabled() {
    TServerConfigItems items;
    QVERIFY(!items.RemotesEnabled());
    // The second argument is the type. An enabled entry of type "local" does not make remotes
    // enabled.
    items.Add(QStringLiteral("local"), QStringLiteral("local"), QString(), true);
    QVERIFY(!items.RemotesEnabled());
    TServerConfigItem* api = items.Add(QStringLiteral("mirror"), QStringLiteral("api"), QString(), false);
    QVERIFY(!items.RemotesEnabled());
    api->Enabled = true;
    QVERIFY(items.RemotesEnabled());

    TServerConfigItems capital;
    capital.Add(QStringLiteral("local"), QStringLiteral("Local"), QString(), true);
    QVERIFY(capital.RemotesEnabled()); // type compared exactly
}

void TestConfigInfo::removeAndIndex() {
    TConfigInfo info;
    TServerConfigItems& items = info.Servers();
    TServerConfigItem* a = items.Add(QStringLiteral("a"), QStringLiteral("api"), QString(), true);
    TServerConfigItem* b = items.Add(QStringLiteral("b"), QStringLiteral("api"), QString(), true);
    QCOMPARE(items.IndexOf(b), 1);
    // Remove returns the index the entry had, here 0, and b then moves down from 1 to 0.
    QCOMPARE(items.Remove(a), 0);
    QCOMPARE(items.Count(), 1);
    QCOMPARE(items[0], b);
    QCOMPARE(items.Remove(a), -1);
}

QTEST_APPLESS_MAIN(TestConfigInfo)
#include "tst_configinfo.moc"
