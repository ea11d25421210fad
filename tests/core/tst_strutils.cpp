/*
 * Checks that LocaleLower agrees with the system locale's own lowering for ASCII, Latin-1 and
 * other letters, and with fixed results where the locale allows it.
 */
#include "core/Kavrin.StrUtils.h"

#include <QLocale>
#include <QtTest>

using namespace Kavrin::StrUtils;

class TestStrUtils : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void localeLower_data();
    void localeLower();
};

void TestStrUtils::localeLower_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("lower");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("already lower") << QStringLiteral("sim-community.p000001") << QStringLiteral("sim-community.p000001");
    // The signs @ and [ stand directly before A and after Z in ASCII, so a range check that is off
    // by one would change them.
    QTest::newRow("ASCII capitals") << QStringLiteral("Simulated Product 12, [X]_@Z")
                                    << QStringLiteral("simulated product 12, [x]_@z");
    QTest::newRow("Latin-1 capitals") << QStringLiteral("\u00c9T\u00c9 \u00d6L") << QStringLiteral("\u00e9t\u00e9 \u00f6l");
    QTest::newRow("capitals beyond Latin-1") << QStringLiteral("\u0391\u0392 Grid \u0416")
                                             << QStringLiteral("\u03b1\u03b2 grid \u0436");
    // The capital that is not ASCII comes fourth, after text that ASCII rules alone could lower.
    QTest::newRow("ASCII then a non-ASCII capital") << QStringLiteral("ABC\u00c4") << QStringLiteral("abc\u00e4");
}

// The same as the locale's own rules, whatever path the text takes.
void TestStrUtils::localeLower() {
    QFETCH(QString, text);
    QFETCH(QString, lower);
    QCOMPARE(LocaleLower(text), QLocale::system().toLower(text));
    if (QLocale::system().language() != QLocale::Turkish && QLocale::system().language() != QLocale::Azerbaijani)
        QCOMPARE(LocaleLower(text), lower);
}

QTEST_APPLESS_MAIN(TestStrUtils)
#include "tst_strutils.moc"
