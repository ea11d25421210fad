/*
 * Checks the mask matcher against tables of patterns and texts: stars, question marks, bracket
 * sets and letter case. A pattern is judged when the mask is constructed, where a malformed set
 * throws, and the finished mask must then match a text as a whole. Each _data function fills a
 * table, and the test of the same name runs once per row of it. The last test has no table and
 * guards the matching time on a long text with many stars.
 */
#include "environment/Kavrin.Masks.h"

#include <QtTest>

using Kavrin::Masks::EMaskException;
using Kavrin::Masks::TMask;

// Q_OBJECT is needed because Qt Test finds the private slots through the meta-object, so a new
// test only has to be declared here.
class TestMasks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void matches_data();
    void matches();
    void invalid_data();
    void invalid();
    void hasWildcards_data();
    void hasWildcards();
    void longTextWithManyStars();
};

void TestMasks::matches_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::newRow("plain equal") << "acme.grid"
                                 << "acme.grid" << true;
    // The text does contain "grid", from index 5 on, but a mask without wildcards must equal the
    // whole text.
    QTest::newRow("plain is whole, not substring") << "grid"
                                                   << "acme.grid" << false;
    QTest::newRow("star at end") << "acme.*"
                                 << "acme.grid" << true;
    QTest::newRow("star matches empty run") << "acme.grid*"
                                            << "acme.grid" << true;
    QTest::newRow("star alone matches empty text") << "*"
                                                   << "" << true;
    QTest::newRow("star at end needs prefix") << "grid*"
                                              << "acme.grid" << false;
    QTest::newRow("star at start") << "*grid"
                                   << "acme.grid" << true;
    QTest::newRow("star in the middle") << "a*d"
                                        << "acme.grid" << true;
    QTest::newRow("star crosses slash") << "a*z"
                                        << "a/b/c.z" << true;
    QTest::newRow("star crosses dot") << "acme*grid"
                                      << "acme.sub.grid" << true;
    // The stars take xx, xx and xxbxx: once b has matched at index 5, the last star must run over
    // the second b to reach the c at index 11.
    QTest::newRow("several stars backtrack") << "*a*b*c"
                                             << "xxaxxbxxbxxc" << true;
    QTest::newRow("several stars fail") << "*a*b*c"
                                        << "xxaxxbxxbxx" << false;
    // With an empty star, a matches at index 0 and b fails on the second a. The star must then
    // take one character and try again from index 1.
    QTest::newRow("star then repeated first char") << "*ab"
                                                   << "aab" << true;
    QTest::newRow("star skips to the literal, upper case text") << "x*Q"
                                                                << "XabQ" << true;
    QTest::newRow("star literal never found") << "a*z"
                                              << "abc" << false;
    QTest::newRow("question is one char") << "?cme.grid"
                                          << "acme.grid" << true;
    QTest::newRow("question is not zero chars") << "acme.grid?"
                                                << "acme.grid" << false;
    QTest::newRow("question is not two chars") << "a?e"
                                               << "acce" << false;
    QTest::newRow("question matches slash") << "a?b"
                                            << "a/b" << true;
    QTest::newRow("set single chars") << "[abc]x"
                                      << "bx" << true;
    QTest::newRow("set single chars miss") << "[abc]x"
                                           << "dx" << false;
    QTest::newRow("set range") << "[a-c]x"
                               << "bx" << true;
    QTest::newRow("set range miss") << "[a-c]x"
                                    << "dx" << false;
    QTest::newRow("set ranges and chars") << "[0-9_a]"
                                          << "_" << true;
    QTest::newRow("negated set") << "[!a-c]x"
                                 << "dx" << true;
    QTest::newRow("negated set miss") << "[!a-c]x"
                                      << "ax" << false;
    // A dash makes a range only between two characters. Here the bracket closes right after it; a
    // set that opens with a dash is refused, see invalid_data.
    QTest::newRow("dash before close is a char") << "[a-]"
                                                 << "-" << true;
    QTest::newRow("set matches one char only") << "[a-z]"
                                               << "ab" << false;
    QTest::newRow("letters ignore case") << "ACME.*"
                                         << "acme.grid" << true;
    QTest::newRow("letters ignore case in text") << "acme.*"
                                                 << "ACME.Grid" << true;
    QTest::newRow("set ignores case") << "[A-C]x"
                                      << "bx" << true;
    QTest::newRow("lower-case set, upper-case text") << "[a-c]x"
                                                     << "Bx" << true;
    QTest::newRow("lower-case chars, upper-case text") << "[abc]x"
                                                       << "CX" << true;
    // B counts as b before the set is negated: b lies in a-c, so the negated set refuses it.
    // Testing the capital as it stands would accept it.
    QTest::newRow("negated lower-case set, upper-case text in it") << "[!a-c]x"
                                                                   << "Bx" << false;
    QTest::newRow("negated lower-case set, upper-case text outside") << "[!a-c]x"
                                                                     << "Dx" << true;
    QTest::newRow("close bracket outside set is literal") << "a]"
                                                          << "a]" << true;
    QTest::newRow("bang outside set is literal") << "!a"
                                                 << "!a" << true;
    QTest::newRow("other chars match themselves") << "a.b"
                                                  << "axb" << false;
    QTest::newRow("non-ascii literal") << "ä*"
                                       << "äx" << true;
    QTest::newRow("empty pattern matches empty only") << ""
                                                      << "" << true;
    QTest::newRow("empty pattern vs text") << ""
                                           << "a" << false;
}

void TestMasks::matches() {
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(TMask(pattern).Matches(text), expected);
}

void TestMasks::invalid_data() {
    QTest::addColumn<QString>("pattern");
    QTest::newRow("open bracket alone") << "[";
    QTest::newRow("set without close") << "acme[ab";
    QTest::newRow("empty set") << "a[]";
    QTest::newRow("empty negated set") << "[!]";
    QTest::newRow("set starting with a dash range") << "[-a]";
    QTest::newRow("negated set starting with a dash") << "[!-a]";
}

void TestMasks::invalid() {
    QFETCH(QString, pattern);
    try {
        TMask mask(pattern);
        QFAIL("no exception");
    } catch (const EMaskException& e) {
        QCOMPARE(e.ClassName(), QStringLiteral("EMaskException"));
        // The message must quote the pattern, so that whoever reads it can see which text was
        // refused.
        QVERIFY2(e.Message().contains(pattern), qPrintable(e.Message()));
        QVERIFY(e.Message().startsWith(QStringLiteral("Invalid mask")));
    }
}

void TestMasks::hasWildcards_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("plain") << "acme.grid" << false;
    QTest::newRow("star") << "acme*" << true;
    QTest::newRow("question") << "a?" << true;
    // An opening bracket counts even though it is no valid mask by itself: the question is only
    // whether a wildcard character occurs.
    QTest::newRow("bracket") << "[" << true;
    QTest::newRow("close bracket alone") << "]" << false;
    QTest::newRow("empty") << "" << false;
}

void TestMasks::hasWildcards() {
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(TMask::HasWildcards(text), expected);
}

void TestMasks::longTextWithManyStars() {
    // Backtracking to the last star only keeps this quick; a naive matcher explodes here.
    const QString text = QString(5000, u'a');
    // The b never occurs, so no early success can end the work. With only the last star moving
    // this takes some 5000 steps, not one try for each combination of all the stars.
    QVERIFY(!TMask(QStringLiteral("*a*a*a*a*a*a*a*a*a*b")).Matches(text));
    // The mask must cover the whole text, so the last star has to grow until the final a stands at
    // index 4999.
    QVERIFY(TMask(QStringLiteral("*a*a*a*a*a*a*a*a*a*a")).Matches(text));
}

// Creates a QCoreApplication and no GUI, so the test runs without a display. The .moc include
// below is needed because a Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestMasks)
#include "tst_masks.moc"
