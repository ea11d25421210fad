// Arguments quoted for a POSIX shell, checked against the table and against /bin/sh itself.
#include "process/Kavrin.ShellQuote.h"

#include <QProcess>
#include <QtTest>

using namespace Kavrin::ShellQuote;

// The expected text in the table and the behaviour of a real shell are tested separately, so a row
// with a mistaken expectation is caught by the second check.
class TestShellQuote : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void quote_data();
    void quote();
    void commandText();
};

void TestShellQuote::quote_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain word") << "install" << "install";
    QTest::newRow("option with value") << "-server:community" << "-server:community";
    QTest::newRow("path") << "/usr/lib/qrxgui/qrx" << "/usr/lib/qrxgui/qrx";
    // An asterisk could be expanded as a file pattern, so the whole argument is put in single
    // quotes.
    QTest::newRow("masked code") << "-code:****" << "'-code:****'";
    QTest::newRow("empty") << "" << "''";
    QTest::newRow("blank") << "-repo:/srv/my pkgs" << "'-repo:/srv/my pkgs'";
    // A single quote cannot be escaped inside single quotes. The text is closed, an escaped quote
    // is added and the quotes are reopened: it's becomes 'it'\''s'.
    QTest::newRow("single quote") << "it's" << "'it'\\''s'";
    QTest::newRow("only a single quote") << "'" << "''\\'''";
    QTest::newRow("double quote and dollar") << "a\"$HOME\"" << "'a\"$HOME\"'";
    QTest::newRow("backslash") << "C:\\dir" << "'C:\\dir'";
    QTest::newRow("glob") << "acme.*" << "'acme.*'";
    QTest::newRow("tilde") << "~/pkgs" << "'~/pkgs'";
    QTest::newRow("hash at start") << "#x" << "'#x'";
    // An equals sign calls for quotes only at the start of the word; the next row has one inside
    // and stays bare.
    QTest::newRow("leading equals") << "=x" << "'=x'";
    QTest::newRow("equals inside") << "a=b" << "a=b";
    QTest::newRow("semicolon and ampersand") << "a;b&c" << "'a;b&c'";
    QTest::newRow("line break") << "a\nb" << "'a\nb'";
    QTest::newRow("non-ASCII letters") << "-email:jörg@example.com" << "'-email:jörg@example.com'";
}

void TestShellQuote::quote() {
    QFETCH(QString, value);
    QFETCH(QString, quoted);
    QCOMPARE(Quote(value), quoted);
    // The shell gives the value back unchanged.
#ifdef Q_OS_WIN
    // No POSIX shell to hand the text to.
    return;
#endif
    QProcess sh;
    // The quoted text becomes part of the script, so the shell itself has to undo the quoting. The
    // bar marks the end of the value, which makes an empty value visible.
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s|' ") + quoted});
    QVERIFY(sh.waitForFinished(30000));
    QCOMPARE(sh.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), value + u'|');
}

// No arguments give an empty text. Otherwise each argument is quoted by itself and joined with
// single blanks, so only those that need quotes carry them.
void TestShellQuote::commandText() {
    QCOMPARE(CommandText({}), QString());
    QCOMPARE(CommandText({"/opt/qrx tool/qrx", "install", "a.b", "-repo:/x y"}),
             QStringLiteral("'/opt/qrx tool/qrx' install a.b '-repo:/x y'"));
}

QTEST_MAIN(TestShellQuote)
#include "tst_shellquote.moc"
