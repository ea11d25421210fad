/*
 * Checks how a version number of four signed parts is read from text, printed, compared and
 * changed part by part. Three of the tests are driven by data: Qt Test runs parse, invalid and
 * compare once for each row that the slot with the same name and _data has built, and QFETCH takes
 * the columns by name. Accepted texts are checked through Normalized, which shows all four parts,
 * and ToString, which shortens them. Rejected texts have to raise EConvertError and leave the old
 * value alone, and an index outside 0 to 3 has to raise EArgumentOutOfRangeException.
 */
#include "core/Kavrin.Exceptions.h"
#include "core/Kavrin.Version.h"

#include <QtTest>

using namespace Kavrin::Version;
using namespace Kavrin::Exceptions;

class TestVersion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void invalid_data();
    void invalid();
    void failedParseKeepsValue();
    void compare_data();
    void compare();
    void implicitConversions();
    void partAccessors();
};

void TestVersion::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalized");
    QTest::addColumn<QString>("shortForm");

    QTest::newRow("empty is null") << ""
                                   << "0.0.0.0"
                                   << "";
    QTest::newRow("one part") << "1"
                              << "1.0.0.0"
                              << "1.0";
    QTest::newRow("two parts") << "1.2"
                               << "1.2.0.0"
                               << "1.2";
    QTest::newRow("three parts") << "1.2.3"
                                 << "1.2.3.0"
                                 << "1.2.3";
    QTest::newRow("trailing zero build") << "1.2.3.0"
                                         << "1.2.3.0"
                                         << "1.2.3";
    QTest::newRow("four parts") << "2.10.3.7"
                                << "2.10.3.7"
                                << "2.10.3.7";
    QTest::newRow("build without release") << "1.0.0.1"
                                           << "1.0.0.1"
                                           << "1.0.0.1";
    QTest::newRow("release only") << "1.0.1.0"
                                  << "1.0.1.0"
                                  << "1.0.1";
    QTest::newRow("zero release kept with build") << "1.2.0.4"
                                                  << "1.2.0.4"
                                                  << "1.2.0.4";
    QTest::newRow("only build") << "0.0.0.5"
                                << "0.0.0.5"
                                << "0.0.0.5";
    QTest::newRow("3.0") << "3.0"
                         << "3.0.0.0"
                         << "3.0";
    QTest::newRow("negative major") << "-1"
                                    << "-1.0.0.0"
                                    << "-1.0";
    QTest::newRow("plus sign") << "+7.1"
                               << "7.1.0.0"
                               << "7.1";
    // The prefix counts for its own part only: $10 is read as hexadecimal 16, while the 1 after
    // the point is decimal.
    QTest::newRow("dollar hex") << "$10.1"
                                << "16.1.0.0"
                                << "16.1";
    // Each part carries its own prefix, and neither the prefix nor the digits depend on letter
    // case: x1F is 31 and X0a is 10.
    QTest::newRow("x hex") << "x1F.X0a"
                           << "31.10.0.0"
                           << "31.10";
    QTest::newRow("0x hex") << "0x10.0XfF"
                            << "16.255.0.0"
                            << "16.255";
    QTest::newRow("negative hex") << "-$10"
                                  << "-16.0.0.0"
                                  << "-16.0";
    // Blanks may stand before the digits of a part but not after them; invalid_data has the
    // opposite case, "1 .2".
    QTest::newRow("blank in front of a part") << " 1. 2"
                                              << "1.2.0.0"
                                              << "1.2";
    // A leading zero does not switch to octal, where 08 would not even be a number.
    QTest::newRow("leading zeros") << "007.08"
                                   << "7.8.0.0"
                                   << "7.8";
    // This row and the next two are the last values that fit into a part; invalid_data holds their
    // neighbours, one step further out.
    QTest::newRow("int32 max") << "2147483647"
                               << "2147483647.0.0.0"
                               << "2147483647.0";
    QTest::newRow("int32 min") << "-2147483648"
                               << "-2147483648.0.0.0"
                               << "-2147483648.0";
    QTest::newRow("hex max") << "$7FFFFFFF"
                             << "2147483647.0.0.0"
                             << "2147483647.0";
}

void TestVersion::parse() {
    QFETCH(QString, text);
    QFETCH(QString, normalized);
    QFETCH(QString, shortForm);
    TVersion v;
    v.FromString(text);
    QCOMPARE(v.Normalized(), normalized);
    QCOMPARE(v.ToString(), shortForm);
    // Null means that all four parts are zero, so of the rows above only the empty text gives a
    // null version.
    QCOMPARE(v.IsNull(), normalized == u"0.0.0.0");
}

void TestVersion::invalid_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty part") << "1..2";
    QTest::newRow("trailing point") << "1.";
    QTest::newRow("leading point") << ".1";
    QTest::newRow("letter after digits") << "1.2a";
    QTest::newRow("blank after digits") << "1 .2";
    QTest::newRow("five parts") << "1.2.3.4.5";
    // Cut down to 32 bits this value would be 0, and the 2^31 of the next row would turn negative,
    // so a missing overflow check would show up as a wrong but accepted version.
    QTest::newRow("2^32") << "4294967296";
    QTest::newRow("2^31") << "2147483648";
    QTest::newRow("below int32 min") << "-2147483649";
    // The digits fit into 32 bits, but the value is 2147483648; it must not be taken for the
    // negative number with the same bits.
    QTest::newRow("hex beyond int32") << "$80000000";
    QTest::newRow("prefix without digits") << "$";
    QTest::newRow("0x without digits") << "0x";
    QTest::newRow("sign only") << "-";
    QTest::newRow("blank only") << " ";
    QTest::newRow("two signs") << "--1";
    QTest::newRow("hex digit in decimal") << "1f";
    QTest::newRow("sign after blanks after sign") << "- 1";
}

void TestVersion::invalid() {
    QFETCH(QString, text);
    TVersion v;
    // Caught by hand because the message and the class name are compared as well. If nothing is
    // raised, QFAIL leaves the function at once.
    try {
        v.FromString(text);
        QFAIL("no error raised");
    } catch (const EConvertError& e) {
        QCOMPARE(e.Message(), QStringLiteral("'%1' is not a valid version number").arg(text));
        QCOMPARE(e.ClassName(), QStringLiteral("EConvertError"));
    }
    // The same text has to be refused here by the result alone; an exception that escaped would
    // fail the test.
    QVERIFY(!v.TryFromString(text));
}

void TestVersion::failedParseKeepsValue() {
    TVersion v = TVersion::Make(1, 2, 3, 4);
    // Two good parts come before the bad one, so a parser that stored the parts while reading
    // would leave 9.9 behind.
    QVERIFY_THROWS_EXCEPTION(EConvertError, v.FromString(u"9.9.x"));
    QCOMPARE(v.Normalized(), QStringLiteral("1.2.3.4"));
}

void TestVersion::compare_data() {
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<int>("expected"); // sign of left - right

    QTest::newRow("missing parts are zero") << "1.2.3"
                                            << "1.2.3.0" << 0;
    QTest::newRow("1.2 equals 1.2.0.0") << "1.2"
                                        << "1.2.0.0" << 0;
    QTest::newRow("major decides") << "2.0"
                                   << "1.99.99.99" << 1;
    QTest::newRow("numeric not textual") << "1.10.0"
                                         << "1.9.9" << 1;
    QTest::newRow("1.10 above 1.9") << "1.10"
                                    << "1.9" << 1;
    QTest::newRow("build decides") << "1.2.3.4"
                                   << "1.2.3.5" << -1;
    // With unsigned parts -1 would become 4294967295 and sort above everything else.
    QTest::newRow("negative is signed") << "-1"
                                        << "0.0.0.1" << -1;
    QTest::newRow("null below anything positive") << ""
                                                  << "0.0.0.1" << -1;
}

void TestVersion::compare() {
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(int, expected);
    const TVersion l(left), r(right);
    // All six operators are checked against the sign of one expected number, so they cannot
    // contradict each other for a row.
    QCOMPARE(l == r, expected == 0);
    QCOMPARE(l != r, expected != 0);
    QCOMPARE(l > r, expected > 0);
    QCOMPARE(l >= r, expected >= 0);
    QCOMPARE(l < r, expected < 0);
    QCOMPARE(l <= r, expected <= 0);
    QCOMPARE(r<l, expected> 0);
}

void TestVersion::implicitConversions() {
    const QString text = QStringLiteral("3");
    TVersion v = text; // from string
    QString back = v;  // to string
    QCOMPARE(back, QStringLiteral("3.0"));
    // IsNull looks for zero parts, not for a missing or negative major number.
    QVERIFY(!TVersion(QStringLiteral("-1")).IsNull());
    TVersion cleared = TVersion::Make(1, 0, 0, 0);
    cleared.Clear();
    QVERIFY(cleared.IsNull());
    QVERIFY(TVersion().IsNull());
    QVERIFY_THROWS_EXCEPTION(EConvertError, TVersion(QStringLiteral("1.2.3.4.5")));
}

void TestVersion::partAccessors() {
    TVersion v = TVersion::Make(5, 6, 7, 8);
    QCOMPARE(v.GetNumber(0), 5);
    QCOMPARE(v.GetNumber(3), 8);
    // A part may be negative wherever it stands, not just in front.
    v.SetNumber(2, -3);
    QCOMPARE(v.Normalized(), QStringLiteral("5.6.-3.8"));
    // The two indexes next to the valid range on either side; reading and writing both have to
    // refuse them.
    for (int bad : {-1, 4}) {
        try {
            v.GetNumber(bad);
            QFAIL("no error raised");
        } catch (const EArgumentOutOfRangeException& e) {
            QCOMPARE(e.Message(), QStringLiteral("Index out of range"));
        }
        QVERIFY_THROWS_EXCEPTION(EArgumentOutOfRangeException, v.SetNumber(bad, 1));
    }
}

QTEST_APPLESS_MAIN(TestVersion)
#include "tst_version.moc"
