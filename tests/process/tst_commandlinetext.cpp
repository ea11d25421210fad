// Command-line splitting and quoting, the environment block and the exit-code message: everything
// of the process layer that needs no child process.

#include "process/Kavrin.CommandLine.h"

#include <QRandomGenerator>
#include <QtTest>

#include <array>

using namespace Kavrin::CommandLine;

// Each test slot with a matching _data slot runs once per table row, and a failed QCOMPARE ends
// only that row. The environment is shared by the whole process, so initTestCase fixes it before
// the first row and cleanupTestCase puts it back after the last.
class TestCommandLineText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void split_data();
    void split();
    void quote_data();
    void quote();
    void quoteThenSplitGivesValuesBack();
    void environmentBlock_data();
    void environmentBlock();
    void exitCodeMessage_data();
    void exitCodeMessage();

private:
    // An empty optional marks a variable that did not exist, as opposed to one that was set to an
    // empty value. cleanupTestCase needs the difference to choose between setting and unsetting.
    QList<std::pair<QByteArray, std::optional<QByteArray>>> FSavedVariables;
};

namespace {

// The first six are the variables that GetEnvironment is expected to add to a block. PATH is
// listed because initTestCase overwrites it too, so its old value has to be saved with the others.
const std::array<const char*, 7> BlockVariables = {
    "ALLUSERSPROFILE", "APPDATA", "SYSTEMROOT", "SYSTEMDRIVE", "TEMP", "TMP", "PATH"};

} // namespace

void TestCommandLineText::initTestCase() {
    // The block copies these from our own environment: give them known values for the tables.
    for (const char* name : BlockVariables) {
        // qgetenv gives an empty array both for a missing variable and for an empty one, so the
        // value alone cannot tell them apart; qEnvironmentVariableIsSet decides which of the two
        // is recorded.
        const QByteArray value = qgetenv(name);
        FSavedVariables.append({name, qEnvironmentVariableIsSet(name) ? std::optional(value) : std::nullopt});
    }
    qputenv("ALLUSERSPROFILE", "/all");
    qputenv("APPDATA", "/app");
    qputenv("SYSTEMROOT", "/root");
    qputenv("SYSTEMDRIVE", "/drive");
    qputenv("TEMP", "/temp");
    qputenv("TMP", "/tmp");
    // No expected block contains this value. If it turned up in a result, PATH would have been
    // copied from our own environment, which the rows rule out.
    qputenv("PATH", "/our/bin");
}

void TestCommandLineText::cleanupTestCase() {
    for (const auto& [name, value] : std::as_const(FSavedVariables)) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

void TestCommandLineText::split_data() {
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QStringList>("expected");

    // No text means no words at all: the expected result is an empty list, not a list holding one
    // empty string.
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("blanks only") << " \t " << QStringList{};
    QTest::newRow("plain words") << "prog a b" << QStringList{"prog", "a", "b"};
    QTest::newRow("leading blanks and runs of separators")
        << "  prog \t a   b  " << QStringList{"prog", "a", "b"};
    QTest::newRow("quoted program with blank")
        << "\"/opt/my tools/qrx\" list -json" << QStringList{"/opt/my tools/qrx", "list", "-json"};
    // The input is C:\dir\"x y"\prog.exe arg. The quotes only switch blank-splitting off and on
    // and then vanish; the backslash in front of the first one stays, which would not be so in an
    // argument.
    QTest::newRow("program: backslashes are plain")
        << "C:\\dir\\\"x y\"\\prog.exe arg" << QStringList{"C:\\dir\\x y\\prog.exe", "arg"};
    // The second quote closes the name even though a backslash precedes it, so the blank after it
    // separates and b is a word of its own.
    QTest::newRow("program: backslash before quote not an escape") << "\"a\\\" b" << QStringList{"a\\", "b"};
    QTest::newRow("program empty in quotes") << "\"\" x" << QStringList{"", "x"};
    QTest::newRow("quoted argument") << "p \"a b c\" d" << QStringList{"p", "a b c", "d"};
    // In an argument \" inside quotes gives a plain quote, so "ab\"c" becomes ab"c. In "\\" the
    // pair gives one backslash and the last quote still closes, which keeps d separate.
    QTest::newRow("escaped quote in quotes")
        << "p \"ab\\\"c\" \"\\\\\" d" << QStringList{"p", "ab\"c", "\\", "d"};
    // Backslashes count as escapes only in front of a quote, so the three before b stay three.
    // Quotes in the middle of a word do not end it: d"e f"g is the single word de fg.
    QTest::newRow("backslashes not before a quote")
        << "p a\\\\\\b d\"e f\"g h" << QStringList{"p", "a\\\\\\b", "de fg", "h"};
    // Three backslashes and a quote: one pair gives one backslash, and the one left over makes the
    // quote literal. No quoted part is opened, so c and d are split off as usual.
    QTest::newRow("odd backslashes before quote")
        << "p a\\\\\\\"b c d" << QStringList{"p", "a\\\"b", "c", "d"};
    // Four backslashes and a quote: two pairs give two backslashes, and with none left over the
    // quote opens a quoted part. The blank between b and c therefore belongs to the argument.
    QTest::newRow("even backslashes before quote")
        << "p a\\\\\\\\\"b c\" d e" << QStringList{"p", "a\\\\b c", "d", "e"};
    // Input a"b"" c d: the first quote opens, the doubled one gives a literal quote without
    // closing, and the rest of the line, blanks included, stays in the same argument.
    QTest::newRow("double quote inside quotes is literal")
        << "p a\"b\"\" c d" << QStringList{"p", "ab\" c d"};
    // The first quote opens, the next two give one literal quote and the fourth closes.
    QTest::newRow("four quotes") << "p \"\"\"\"" << QStringList{"p", "\""};
    QTest::newRow("empty arguments") << "p \"\" \"\"" << QStringList{"p", "", ""};
    QTest::newRow("tab separates") << "p a\tb" << QStringList{"p", "a", "b"};
    QTest::newRow("newline does not separate") << "p a\nb" << QStringList{"p", "a\nb"};
    QTest::newRow("trailing backslash") << "p a\\" << QStringList{"p", "a\\"};
    QTest::newRow("unclosed quote runs to the end") << "p \"a b" << QStringList{"p", "a b"};
    QTest::newRow("option with quoted value")
        << "p config-write -p:\"name\"=va\"l ue\"" << QStringList{"p", "config-write", "-p:name=val ue"};
    QTest::newRow("non-ASCII") << "p \"é ü\" ß" << QStringList{"p", "é ü", "ß"};
}

void TestCommandLineText::split() {
    QFETCH(QString, commandLine);
    QFETCH(QStringList, expected);
    QCOMPARE(SplitCommandLine(commandLine), expected);
}

// Quotes are added only for an empty value or one holding a blank, tab, newline, vertical tab or
// quote. Other values must come back untouched, even when they contain backslashes.
void TestCommandLineText::quote_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quoted");

    QTest::newRow("empty") << ""
                           << "\"\"";
    QTest::newRow("plain") << "abc"
                           << "abc";
    QTest::newRow("leading dash") << "-server:qrx"
                                  << "-server:qrx";
    // No closing quote is added here, so nothing follows the last backslash that it could escape,
    // and it is not doubled. Compare the row "trailing backslash", where the blank forces quotes.
    QTest::newRow("backslashes alone stay") << "C:\\path\\"
                                            << "C:\\path\\";
    QTest::newRow("blank") << "a b"
                           << "\"a b\"";
    QTest::newRow("tab") << "a\tb"
                         << "\"a\tb\"";
    // SplitCommandLine does not separate at a newline, yet the value is quoted all the same.
    QTest::newRow("newline") << "a\nb"
                             << "\"a\nb\"";
    QTest::newRow("vertical tab") << "a\vb"
                                  << "\"a\vb\"";
    QTest::newRow("quote") << "a\"b"
                           << "\"a\\\"b\"";
    // The value a\"b becomes "a\\\"b": the backslash is doubled because a quote follows it, and a
    // third one escapes the quote itself.
    QTest::newRow("backslash before quote") << "a\\\"b"
                                            << "\"a\\\\\\\"b\"";
    QTest::newRow("backslash not before quote") << "a\\ b"
                                                << "\"a\\ b\"";
    // The backslash must be doubled because the added closing quote comes right after it. With a
    // single one that quote would be read as literal and the argument would run on into the next.
    QTest::newRow("trailing backslash") << "a b\\"
                                        << "\"a b\\\\\"";
    QTest::newRow("only a quote") << "\""
                                  << "\"\\\"\"";
}

void TestCommandLineText::quote() {
    QFETCH(QString, value);
    QFETCH(QString, quoted);
    QCOMPARE(QuoteArgument(value), quoted);
}

void TestCommandLineText::quoteThenSplitGivesValuesBack() {
    // Values built from the characters that matter to the rules, joined the way the runners join
    // them behind the quoted program path.
    const QString alphabet = QStringLiteral("ab -\"\\\t\n\vé");
    // The seed is fixed, so each run goes through the same sequence and a failing round can be
    // repeated. Changing the alphabet or the order of the random calls changes what every later
    // round tests.
    const quint32 seed = 20261215;
    QRandomGenerator random(seed);
    for (int round = 0; round < 3000; ++round) {
        QStringList values;
        // The upper bound is excluded, so a round has one to five values. The length below is
        // likewise zero to nine characters, which brings empty values into the mix.
        const int count = random.bounded(1, 6);
        for (int v = 0; v < count; ++v) {
            QString value;
            const int length = random.bounded(0, 10);
            for (int k = 0; k < length; ++k)
                value += alphabet[random.bounded(qsizetype(alphabet.size()))];
            values.append(value);
        }
        // The program path is quoted by hand, since its rules differ from those for arguments. It
        // holds a blank and a backslash, and it must come back as the first word with both intact.
        QString commandLine = QStringLiteral("\"/opt/a b\\qrx\"");
        for (const QString& value : std::as_const(values))
            commandLine += u' ' + QuoteArgument(value);

        const QStringList expected = QStringList{QStringLiteral("/opt/a b\\qrx")} + values;
        const QStringList actual = SplitCommandLine(commandLine);
        // The lists are compared by hand first so that the seed, round and command line are logged
        // only for a failure. QCOMPARE then reports the difference and leaves the test.
        if (actual != expected) {
            qWarning() << "seed" << seed << "round" << round << "command line" << commandLine;
            QCOMPARE(actual, expected);
        }
    }
}

// The column env is what the caller passes, unset names variables taken out of our own environment
// for the row, and expected is the finished block in its exact order.
void TestCommandLineText::environmentBlock_data() {
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QStringList>("unset");
    QTest::addColumn<QStringList>("expected");

    // These entries are already in sorted order. A row may append to them directly only when its
    // own entries sort behind TMP, as the X entries of "duplicates kept" do.
    const QStringList fixed = {"ALLUSERSPROFILE=/all", "APPDATA=/app", "SYSTEMDRIVE=/drive",
                               "SYSTEMROOT=/root",     "TEMP=/temp",   "TMP=/tmp"};

    QTest::newRow("one other variable: fixed ones added, no PATH")
        << QStringList{"FOO=bar"} << QStringList{}
        << QStringList{"ALLUSERSPROFILE=/all", "APPDATA=/app", "FOO=bar", "SYSTEMDRIVE=/drive",
                       "SYSTEMROOT=/root",     "TEMP=/temp",   "TMP=/tmp"};
    // A PATH entry in any letter case keeps PATHEXT in the block. Path comes before PATHEXT
    // because whole entries are compared and the equals sign sorts before the letter E.
    QTest::newRow("mixed-case Path counts as PATH, nothing dropped")
        << QStringList{"Path=/x", "PATHEXT=.EXE"} << QStringList{}
        << QStringList{"ALLUSERSPROFILE=/all", "APPDATA=/app",     "Path=/x",    "PATHEXT=.EXE",
                       "SYSTEMDRIVE=/drive",   "SYSTEMROOT=/root", "TEMP=/temp", "TMP=/tmp"};
    QTest::newRow("lower-case path counts as PATH")
        << QStringList{"path=/bin"} << QStringList{}
        << QStringList{"ALLUSERSPROFILE=/all", "APPDATA=/app", "path=/bin", "SYSTEMDRIVE=/drive",
                       "SYSTEMROOT=/root",     "TEMP=/temp",   "TMP=/tmp"};
    // With no PATH entry given, names that merely begin with PATH are removed as well, whatever
    // their case: pathology goes along with PATHEXT, and only FOO is left of the three.
    QTest::newRow("without PATH every PATH... entry goes")
        << QStringList{"PATHEXT=.EXE", "pathology=1", "FOO=1"} << QStringList{}
        << QStringList{"ALLUSERSPROFILE=/all", "APPDATA=/app", "FOO=1",   "SYSTEMDRIVE=/drive",
                       "SYSTEMROOT=/root",     "TEMP=/temp",   "TMP=/tmp"};
    QTest::newRow("TEMP with blanks around: stored trimmed, not added twice")
        << QStringList{"  TEMP=/mine \t"} << QStringList{}
        << QStringList{"ALLUSERSPROFILE=/all", "APPDATA=/app", "SYSTEMDRIVE=/drive",
                       "SYSTEMROOT=/root",     "TEMP=/mine",   "TMP=/tmp"};
    // The stored entry loses its outer blanks but keeps the one before the equals sign. The name
    // is still recognised as TMP, so no second TMP entry is added.
    QTest::newRow("blanks around the name")
        << QStringList{" tmp =x"} << QStringList{}
        << QStringList{"ALLUSERSPROFILE=/all", "APPDATA=/app", "SYSTEMDRIVE=/drive",
                       "SYSTEMROOT=/root",     "TEMP=/temp",   "tmp =x"};
    QTest::newRow("fixed variable not set here: added empty")
        << QStringList{"A=1"} << QStringList{"APPDATA", "TMP"} << QStringList{"A=1",
                                                                              "ALLUSERSPROFILE=/all",
                                                                              "APPDATA=",
                                                                              "SYSTEMDRIVE=/drive",
                                                                              "SYSTEMROOT=/root",
                                                                              "TEMP=/temp",
                                                                              "TMP="};
    QTest::newRow("empty and blank entries skipped")
        << QStringList{"", "   ", "A=1"} << QStringList{} << QStringList{"A=1",
                                                                         "ALLUSERSPROFILE=/all",
                                                                         "APPDATA=/app",
                                                                         "SYSTEMDRIVE=/drive",
                                                                         "SYSTEMROOT=/root",
                                                                         "TEMP=/temp",
                                                                         "TMP=/tmp"};
    // Case is ignored and the value takes part in the comparison, so a=0 comes before A=2. The
    // equals sign sorts before letters and the underscore, which puts A=2 ahead of ALLUSERSPROFILE
    // and b=1 ahead of B_=3.
    QTest::newRow("sorted without regard to case, whole entries")
        << QStringList{"b=1", "A=2", "a=0", "B_=3"} << QStringList{}
        << QStringList{"a=0",        "A=2",     "ALLUSERSPROFILE=/all", "APPDATA=/app",
                       "b=1",        "B_=3",    "SYSTEMDRIVE=/drive",   "SYSTEMROOT=/root",
                       "TEMP=/temp", "TMP=/tmp"};
    QTest::newRow("duplicates kept") << QStringList{"X=2", "X=1"} << QStringList{}
                                     << fixed + QStringList{"X=1", "X=2"};
    QTest::newRow("entries without a name kept")
        << QStringList{"JUSTTEXT", "=C:=C:\\x"} << QStringList{}
        << QStringList{"=C:=C:\\x",          "ALLUSERSPROFILE=/all", "APPDATA=/app", "JUSTTEXT",
                       "SYSTEMDRIVE=/drive", "SYSTEMROOT=/root",     "TEMP=/temp",   "TMP=/tmp"};
    QTest::newRow("all fixed given: none added")
        << QStringList{"TMP=1", "TEMP=2", "SYSTEMDRIVE=3", "SYSTEMROOT=4", "APPDATA=5", "ALLUSERSPROFILE=6"}
        << QStringList{}
        << QStringList{"ALLUSERSPROFILE=6", "APPDATA=5", "SYSTEMDRIVE=3", "SYSTEMROOT=4", "TEMP=2", "TMP=1"};
}

void TestCommandLineText::environmentBlock() {
    QFETCH(QStringList, env);
    QFETCH(QStringList, unset);
    QFETCH(QStringList, expected);

    // Every name used in the unset column was given a value by initTestCase, so putting it back
    // with qputenv is enough and no "was not set" case is needed here.
    QList<std::pair<QByteArray, QByteArray>> restore;
    for (const QString& name : std::as_const(unset)) {
        restore.append({name.toLatin1(), qgetenv(name.toLatin1().constData())});
        qunsetenv(name.toLatin1().constData());
    }
    // The result is kept and compared only after the variables are back. A failed QCOMPARE returns
    // at once, and the following rows would otherwise run with variables missing.
    const QStringList block = GetEnvironment(env);
    for (const auto& [name, value] : std::as_const(restore))
        qputenv(name.constData(), value);

    QCOMPARE(block, expected);
}

void TestCommandLineText::exitCodeMessage_data() {
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("message");

    // Codes as another system reports them: 32 unsigned bits, shown as a signed number.
    QTest::newRow("3") << 3u << "Could not execute command line. Exit code: 3";
    QTest::newRow("255") << 255u << "Could not execute command line. Exit code: 255";
    QTest::newRow("2^31") << 2147483648u << "Could not execute command line. Exit code: -2147483648";
    QTest::newRow("all bits") << 0xFFFFFFFFu << "Could not execute command line. Exit code: -1";
    // 0xC0000005 is 3221225477; less 2^32, which is 4294967296, that gives -1073741819, the number
    // the message has to show.
    QTest::newRow("NTSTATUS access violation")
        << 0xC0000005u << "Could not execute command line. Exit code: -1073741819";
}

void TestCommandLineText::exitCodeMessage() {
    QFETCH(quint32, code);
    QFETCH(QString, message);
    QCOMPARE(ExitCodeMessage(static_cast<int32_t>(code)), message);
}

QTEST_GUILESS_MAIN(TestCommandLineText)
#include "tst_commandlinetext.moc"
