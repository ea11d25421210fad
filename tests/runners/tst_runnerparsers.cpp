// The pure parts of the runners, without a child process: line joining, alerts, progress and
// summary parsing, argument quoting, the JSON reader and the product/server/info readers.

#include "core/Kavrin.Exceptions.h"
#include "process/Kavrin.CommandLine.h"
#include "runners/UJsonReader.h"
#include "runners/UQrxParsers.h"
#include "runners/UQrxRunner.h"

#include <QtTest>

using namespace UQrxParsers;
using UJsonReader::TJsonDocument;
using UQrxRunner::TProgressInfo;

// Feeds fixed text to the parsing functions and compares the results, for the greater part in
// table form: a slot ending in _data fills rows of input and expected output, and the slot of the
// same name runs once per row. Output text goes through TLineSplitter into a string list or a
// TLineStore, and the alert and summary functions must give the same from either. JSON text goes
// through TJsonDocument, whose root the product, server and info readers turn into objects. The
// test class has no fields, so a row builds what it needs. The declaration below lets
// TProgressInfo stand as a column of such a table.
Q_DECLARE_METATYPE(TProgressInfo)

namespace {

// The whole text split at once: a line ends at CR, LF or CR LF, a break at the very end makes no
// empty last line. The incremental splitter must agree with this after every chunk.
QStringList SplitWhole(const QString& text) {
    // Serves as the reference in lineSplitterAgreesWithWholeSplitAtEveryCut, so it sees the text
    // in one piece and needs no state between calls. "a\r\nb" gives "a" and "b"; "\r\n" gives one
    // empty line.
    QStringList lines;
    QString current;
    // True while text has been taken since the last break. It decides whether the rest after the
    // loop is a line: "a\nb" ends open and adds "b", "a\n" ends closed and adds nothing.
    bool open = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines.append(current);
            current.clear();
            open = false;
            // CR LF counts as one break, so the LF is skipped here; without this "a\r\nb" would
            // give an empty line between "a" and "b". LF CR is not joined and stays two breaks.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            current += c;
            open = true;
        }
    }
    if (open)
        lines.append(current);
    return lines;
}

// Passes the chunks through one splitter, because a chunk may end between CR and LF or in the
// middle of a line. A new splitter per chunk would forget that "a\r" was just seen and take the LF
// of "\nb" as a second break.
QStringList Feed(const QStringList& chunks) {
    QStringList lines;
    TLineSplitter splitter;
    for (const QString& chunk : chunks)
        splitter.Append(chunk, lines);
    return lines;
}

// The same through the compact store the runners keep their output in.
QStringList FeedStore(const QStringList& chunks) {
    // Takes the same path as Feed but with the store as the target of Append, then turns it back
    // into a list, so that one expected list serves both targets.
    UQrxLineStore::TLineStore store;
    TLineSplitter splitter;
    for (const QString& chunk : chunks)
        splitter.Append(chunk, store);
    return store.ToStringList();
}

// Builds a store straight from finished lines, without the splitter, so that tests of alerts and
// summaries do not depend on how lines are split.
UQrxLineStore::TLineStore Store(const QStringList& lines) {
    UQrxLineStore::TLineStore store;
    store.Assign(lines);
    return store;
}

// For JSON that is meant to parse. A text that does not parse ends the whole test program through
// qFatal, since QVERIFY cannot be used in a function that returns a value; callers can therefore
// use the result without a null check. The caller owns the document.
std::unique_ptr<TJsonDocument> ParseOrFail(const char* text) {
    auto doc = TJsonDocument::Parse(QString::fromUtf8(text));
    if (!doc)
        qFatal("test JSON does not parse: %s", text);
    return doc;
}

} // namespace

// QtTest finds the tests through the meta-object and runs the private slots in the order declared
// here. A _data slot must keep the exact name of its test plus the suffix, or the test runs
// without its rows. As the class is declared in a .cpp file, the moc output has to be included at
// the end of it.
class TestRunnerParsers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineSplitter_data();
    void lineSplitter();
    void lineSplitterAgreesWithWholeSplitAtEveryCut();
    void lineStore();
    void extractAlerts_data();
    void extractAlerts();
    void stripLinePrefix_data();
    void stripLinePrefix();
    void progress_data();
    void progress();
    void summary_data();
    void summary();
    void maskSecret_data();
    void maskSecret();
    void quoteDoubledRoundTrips_data();
    void quoteDoubledRoundTrips();
    void jsonExactlyOneValue_data();
    void jsonExactlyOneValue();
    void jsonReads();
    void jsonScalarReads_data();
    void jsonScalarReads();
    void jsonNumberTextAmongOtherValues_data();
    void jsonNumberTextAmongOtherValues();
    void jsonMembersInOrderWithDuplicates();
    void localProducts();
    void localProductShapes_data();
    void localProductShapes();
    void remoteProducts();
    void remoteServerNamesRepeat();
    void longRemoteList_data();
    void longRemoteList();
    void info();
    void servers();
};

// A row gives the chunks in order of arrival and the lines expected once the last one is in. The
// cases turn on what the splitter must remember from one chunk to the next: a line still open, and
// a CR whose LF may follow.
void TestRunnerParsers::lineSplitter_data() {
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("nothing") << QStringList{} << QStringList{};
    // An empty chunk starts no line. The next row shows the difference: a break with nothing
    // before it does make one, an empty one.
    QTest::newRow("empty chunk") << QStringList{""} << QStringList{};
    QTest::newRow("line break only") << QStringList{"\r\n"} << QStringList{""};
    QTest::newRow("no break at end") << QStringList{"a\nb"} << QStringList{"a", "b"};
    QTest::newRow("break at end makes no empty line") << QStringList{"a\r\n"} << QStringList{"a"};
    QTest::newRow("CR, LF, CR LF") << QStringList{"a\rb\nc\r\nd"} << QStringList{"a", "b", "c", "d"};
    QTest::newRow("LF CR is two breaks") << QStringList{"a\n\rb"} << QStringList{"a", "", "b"};
    // The CR ends "a" when the first chunk is read. The LF that opens the second chunk belongs to
    // that CR and must be dropped, or an empty line would stand between "a" and "b".
    QTest::newRow("CR | LF across chunks") << QStringList{"a\r", "\nb"} << QStringList{"a", "b"};
    // The empty chunk in between must leave the pending CR as it is; if it were cleared there, the
    // LF would count as a break of its own.
    QTest::newRow("CR | empty | LF") << QStringList{"a\r", "", "\nb"} << QStringList{"a", "b"};
    QTest::newRow("CR | CR") << QStringList{"a\r", "\rb"} << QStringList{"a", "", "b"};
    // After a pending CR only an LF may be dropped. Here "b" follows, so it begins the next line
    // in full.
    QTest::newRow("CR | text") << QStringList{"a\r", "b"} << QStringList{"a", "b"};
    QTest::newRow("line across three chunks")
        << QStringList{"ab", "cd", "ef\ng"} << QStringList{"abcdef", "g"};
    // Three LF give three empty lines, wherever the chunks are cut; an LF after an LF is a break
    // of its own.
    QTest::newRow("empty lines") << QStringList{"\n\n", "\n"} << QStringList{"", "", ""};
}

// Both targets of the splitter are held to the same row, so a difference between list and store
// shows up as a failure of the second comparison.
void TestRunnerParsers::lineSplitter() {
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, lines);
    QCOMPARE(Feed(chunks), lines);
    QCOMPARE(FeedStore(chunks), lines);
}

// Tries the cuts nobody would write down by hand. The texts mix CR, LF and CR LF at the start, in
// the middle and at the end, and j starts at i, so empty chunks occur as well. A text of n
// characters has (n+1)(n+2)/2 cuts: the five characters of "\r\n\r\nx" give 21.
void TestRunnerParsers::lineSplitterAgreesWithWholeSplitAtEveryCut() {
    const QStringList texts = {"one\r\ntwo\r\n", "a\r\r\nb\n\rc\r", "\r\n\r\nx", "long line without break",
                               "x\ny\rz\r\n\r\n"};
    for (const QString& text : texts) {
        // Every cut into three chunks, the list checked after each chunk.
        for (qsizetype i = 0; i <= text.size(); ++i) {
            for (qsizetype j = i; j <= text.size(); ++j) {
                const QStringList chunks = {text.left(i), text.mid(i, j - i), text.mid(j)};
                QStringList lines;
                UQrxLineStore::TLineStore store;
                // Two splitters, because a splitter carries state between chunks. One splitter
                // used for both targets would see each chunk twice and apply a pending CR to the
                // wrong one.
                TLineSplitter splitter;
                TLineSplitter storeSplitter;
                // The text received so far. SplitWhole of it is what the lines must be at this
                // moment, not just at the end.
                QString seen;
                for (const QString& chunk : chunks) {
                    splitter.Append(chunk, lines);
                    storeSplitter.Append(chunk, store);
                    seen += chunk;
                    // Checking after each chunk demands more than a right final list: an
                    // unfinished line must already be there, and a CR must close its line without
                    // waiting for the next chunk. After "a\r" the list is "a", and a following
                    // "\n" must leave it so.
                    if (lines != SplitWhole(seen) || store.ToStringList() != lines)
                        QFAIL(qPrintable(QStringLiteral("cut %1/%2 of %3")
                                             .arg(i)
                                             .arg(j)
                                             .arg(text.toUtf8().toPercentEncoding())));
                }
            }
        }
    }
}

// Goes through one store from empty, through growing and dropping lines, to empty again. The steps
// build on each other: the flags given to Retain match the lines left by the step before.
void TestRunnerParsers::lineStore() {
    UQrxLineStore::TLineStore store;
    QVERIFY(store.IsEmpty());
    store.AppendToLast(u"gr\u00fc"); // no line yet: starts one
    // Extends the line begun above with characters of two and four bytes in UTF-8. The last one
    // takes two UTF-16 units in a QString, so this line also checks that text survives the way
    // into UTF-8 and back.
    store.AppendToLast(QString::fromUtf8("\xc3\x9f \xf0\x9f\x98\x80"));
    // An appended empty line is a line of its own: it counts in Count and comes back as an empty
    // string.
    store.AppendLine(u"");
    store.AppendLine(u"last");
    QCOMPARE(store.Count(), 3);
    QCOMPARE(store.Line(0), QString::fromUtf8("gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80"));
    QCOMPARE(store.Line(1), QString());
    QCOMPARE(store.ToStringList(), (QStringList{store.Line(0), "", "last"}));
    // The break follows each line, the last one too, instead of standing between lines. The empty
    // middle line is why two breaks meet before "last".
    QCOMPARE(store.Joined(u"\r\n"), store.Line(0) + "\r\n\r\nlast\r\n");
    // Whatever is passed here, the view must cover just the lines with their LF. A QByteArrayView
    // does not own its bytes, so it is compared before Retain changes the store.
    const QByteArrayView text = store.Utf8Text(64);
    QCOMPARE(text.toByteArray(), store.Line(0).toUtf8() + "\n\nlast\n");
    // One flag per line in order, true to keep it. The lines that stay move up, so the next call
    // has two flags for the two lines left.
    store.Retain({false, true, true});
    QCOMPARE(store.ToStringList(), (QStringList{"", "last"}));
    // Leaves a single empty line, which is not the same as an empty store: the list still has one
    // entry. Clear below brings the count to 0.
    store.Retain({true, false});
    QCOMPARE(store.ToStringList(), QStringList{""});
    store.Clear();
    QCOMPARE(store.Count(), 0);
    // With no lines there is no LF either; the text is empty and not a lone break.
    QCOMPARE(store.Utf8Text().size(), 0);
}

// A row holds the output lines, what must remain of them, and what must go to each alert list. A
// new-version alert takes its own line and up to two after it, a disk alert its own and up to one,
// whatever those following lines hold.
void TestRunnerParsers::extractAlerts_data() {
    const QString nv = QStringLiteral("There is a new version of QRX Pakmora available (2.0)");
    const QString disk =
        QStringLiteral("WARNING: You only have 12 MB left in disk. QRX Pakmora might not work properly.");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<QStringList>("newVersion");
    QTest::addColumn<QStringList>("diskSpace");
    QTest::newRow("no alerts") << QStringList{"a", "b"} << QStringList{"a", "b"} << QStringList{}
                               << QStringList{};
    QTest::newRow("new version takes three lines")
        << QStringList{"{", nv, "x", "y", "}"} << QStringList{"{", "}"} << QStringList{nv, "x", "y"}
        << QStringList{};
    // With no lines left to take, the alert consists of its first line alone; reading on must stop
    // at the end of the output.
    QTest::newRow("new version as last line")
        << QStringList{"{}", nv} << QStringList{"{}"} << QStringList{nv} << QStringList{};
    QTest::newRow("disk alert takes two lines")
        << QStringList{disk, "run qrx clean", "{}"} << QStringList{"{}"} << QStringList{}
        << QStringList{disk, "run qrx clean"};
    // The beginning of the disk alert is not enough: the line must also end with the words about
    // not working properly. Otherwise it stays in the output and nothing is moved.
    QTest::newRow("disk alert needs the exact ending")
        << QStringList{"WARNING: You only have 12 MB left in disk."}
        << QStringList{"WARNING: You only have 12 MB left in disk."} << QStringList{} << QStringList{};
    QTest::newRow("leading blanks recognised, kept in the list")
        << QStringList{"  \t" + nv, " a", " b", "c"} << QStringList{"c"}
        << QStringList{"  \t" + nv, " a", " b"} << QStringList{};
    // Blanks and a CR around the alert are ignored when it is recognised, yet the line is moved
    // with them unchanged. "x" goes along as the second line, so nothing remains.
    QTest::newRow("trailing blanks after the disk ending")
        << QStringList{"  " + disk + "  \r", "x"} << QStringList{} << QStringList{}
        << QStringList{"  " + disk + "  \r", "x"};
    // The search goes on right behind the lines taken: the disk alert takes two, the new-version
    // alert the next three, and "{}" is the first line that stays.
    QTest::newRow("two alerts in a row") << QStringList{disk, "d2", nv, "n2", "n3", "{}"} << QStringList{"{}"}
                                         << QStringList{nv, "n2", "n3"} << QStringList{disk, "d2"};
    // A second alert of the same kind is added to the same list. It stands on the last line and so
    // brings no further lines, while "c" between the two stays in the output.
    QTest::newRow("the same alert twice, the second at the very end")
        << QStringList{nv, "a", "b", "c", "  " + nv} << QStringList{"c"} << QStringList{nv, "a", "b", "  " + nv}
        << QStringList{};
    // The alert words must open the line, leading blanks aside. Here they stand inside a JSON
    // string, and taking the line out would damage the document that is parsed afterwards.
    QTest::newRow("alert words inside a line are no alert")
        << QStringList{"{\"name\": \"" + nv + "\"}", "x"} << QStringList{"{\"name\": \"" + nv + "\"}", "x"}
        << QStringList{} << QStringList{};
    // "Th" begins like the alert but is too short to be one. The 300 such lines before it and the
    // one after must all stay, and the real alert among them must still be found.
    QTest::newRow("an alert after many lines of its first letter")
        << QStringList(300, "Th") + QStringList{nv, "a", "b", "Th"} << QStringList(300, "Th") + QStringList{"Th"}
        << QStringList{nv, "a", "b"} << QStringList{};
    // The disk alert takes the next line unseen, even though it is a new-version alert by itself.
    // It therefore lands in the disk list, and "z" stays because nothing started a three-line
    // alert.
    QTest::newRow("alert lines after the first are not examined")
        << QStringList{disk, nv, "z"} << QStringList{"z"} << QStringList{} << QStringList{disk, nv};
    QTest::newRow("case-sensitive") << QStringList{"there is a new version of QRX Pakmora available"}
                                    << QStringList{"there is a new version of QRX Pakmora available"}
                                    << QStringList{} << QStringList{};
}

// Runs the same row through three ways of finding alerts: over a string list, over a store, and
// over a store whose text was searched beforehand while it grew. The results must be equal in the
// lines left, in both alert lists and in the returned flag.
void TestRunnerParsers::extractAlerts() {
    QFETCH(QStringList, lines);
    QFETCH(QStringList, remaining);
    QFETCH(QStringList, newVersion);
    QFETCH(QStringList, diskSpace);
    // The list variant, and the store's, which examines the UTF-8 bytes as stored.
    UQrxLineStore::TLineStore store = Store(lines);
    // ExtractAlerts changes its argument, so a separate store is kept for the third way, and both
    // stores are filled before the list itself is changed below.
    UQrxLineStore::TLineStore grown = Store(lines);
    QStringList nv{"earlier"};
    QStringList ds;
    const bool moved = ExtractAlerts(lines, nv, ds);
    QCOMPARE(lines, remaining);
    QCOMPARE(nv, QStringList{"earlier"} + newVersion); // appended, never cleared
    QCOMPARE(ds, diskSpace);
    // The return value says whether something was taken out, in either of the two lists. "earlier"
    // was in the list before the call and does not count.
    QCOMPARE(moved, !newVersion.isEmpty() || !diskSpace.isEmpty());

    QStringList storeNv;
    QStringList storeDs;
    QCOMPARE(ExtractAlerts(store, storeNv, storeDs), moved);
    QCOMPARE(store.ToStringList(), remaining);
    QCOMPARE(storeNv, newVersion);
    QCOMPARE(storeDs, diskSpace);
    // Looks at the stored bytes as well as the lines: after the removal they must again be the
    // remaining lines, each with its LF, without gaps where alerts stood. If no line remains, not
    // even an LF may be left.
    QCOMPARE(QString::fromUtf8(store.Utf8Text().toByteArray()),
             remaining.isEmpty() ? QString() : remaining.join(u'\n') + u'\n');

    // The alerts' words searched as the output grew, one byte more stable each time: the same.
    UQrxParsers::TAlertSearch search;
    // The view points into the store, so the feeding has to be finished before ExtractAlerts takes
    // lines out of it.
    const QByteArrayView text = grown.Text();
    // The whole text is passed each time, and the second argument says how many of its bytes are
    // final. The loop includes 0 and the full size, so an alert's words are cut at each possible
    // byte and the last call covers the text to its end.
    for (qsizetype stable = 0; stable <= text.size(); ++stable)
        search.Feed(text, stable);
    QStringList grownNv;
    QStringList grownDs;
    QCOMPARE(ExtractAlerts(grown, search, grownNv, grownDs), moved);
    QCOMPARE(grown.ToStringList(), remaining);
    QCOMPARE(grownNv, newVersion);
    QCOMPARE(grownDs, diskSpace);
}

// The cut goes behind the first ']' and removes nothing else: the blank after it stays, and a
// later ']' is ordinary text. A line without ']' comes back unchanged, and one that ends with it
// becomes empty.
void TestRunnerParsers::stripLinePrefix_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("stripped");
    QTest::newRow("prefix") << "[12:00:01] text"
                            << " text";
    QTest::newRow("first bracket only") << "[a] b] c"
                                        << " b] c";
    QTest::newRow("no bracket") << "plain"
                                << "plain";
    QTest::newRow("bracket at end") << "x]"
                                    << "";
}

void TestRunnerParsers::stripLinePrefix() {
    QFETCH(QString, line);
    QFETCH(QString, stripped);
    QCOMPARE(StripLinePrefix(line), stripped);
}

// The overall percent is read from the three characters before the first "%]", which is why the
// samples pad it to that width. The product's id and percent come from a second segment with a
// colon. If the overall percent cannot be read the line is no progress line; if just the product
// part is wrong, the line still counts.
void TestRunnerParsers::progress_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("productProgress");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<TProgressInfo>("info");
    QTest::newRow("overall only") << "[ 40%] Building" << true << true << TProgressInfo{40, "", 0};
    // " 40" before the first "%]" gives 40. In the second segment the id is the text between '['
    // and ':', and the percent stands before its own "%]", here 50.
    QTest::newRow("overall and product")
        << "[ 40%] [my.lib:  50%] compiling" << true << true << TProgressInfo{40, "my.lib", 50};
    QTest::newRow("hundred both") << "[100%][lib: 100%]" << true << true << TProgressInfo{100, "lib", 100};
    QTest::newRow("product id trimmed")
        << "[  5%] [  spaced id :  7%]" << true << true << TProgressInfo{5, "spaced id", 7};
    // The same line as in the second row, but with product progress switched off: the id stays
    // empty and the product percent 0, although both could be read.
    QTest::newRow("uninstall ignores the product")
        << "[ 40%] [my.lib:  50%]" << false << true << TProgressInfo{40, "", 0};
    // Three characters are needed before "%]" and the line begins with two, so there is nothing to
    // read and the line is not reported.
    QTest::newRow("only two characters before") << "40%] x" << true << false << TProgressInfo{};
    QTest::newRow("not a number") << "[ab%] [lib:  50%]" << true << false << TProgressInfo{};
    // A blank may pad the number on the left but not split it: "4 0" is neither 4 nor 40.
    QTest::newRow("blank between digits") << "[4 0%]" << true << false << TProgressInfo{};
    QTest::newRow("no segment") << "Compiling unit Foo" << true << false << TProgressInfo{};
    // The three characters before the second "%]" are "b:5", so the colon lies inside the place of
    // the percent. The product part is dropped as a whole, id included, and the overall 40 stays.
    QTest::newRow("colon too close to its %]")
        << "[ 40%] [lib:5%]" << true << true << TProgressInfo{40, "", 0};
    // The colon has to stand between the product's '[' and its percent. This one comes earlier, in
    // the text before the bracket, and so does not mark an id.
    QTest::newRow("colon before the product's [")
        << "[ 40%] a: [lib  50%]" << true << true << TProgressInfo{40, "", 0};
    // The id stands on its own; only the product's percent is left open (0).
    QTest::newRow("product percent not a number keeps the id")
        << "[ 40%] [lib: abc%]" << true << true << TProgressInfo{40, "lib", 0};
    QTest::newRow("product percent blank keeps the id")
        << "[ 40%] [lib:    %]" << true << true << TProgressInfo{40, "lib", 0};
    // A sign is accepted as part of the three characters, and the value is handed on as read: "
    // -5" gives -5, with no clamping to 0 to 100.
    QTest::newRow("signed overall, minus") << "[ -5%] x" << true << true << TProgressInfo{-5, "", 0};
    QTest::newRow("signed overall, plus") << "[+50%] x" << true << true << TProgressInfo{50, "", 0};
    QTest::newRow("signed product percent, minus")
        << "[ 40%] [lib: -5%]" << true << true << TProgressInfo{40, "lib", -5};
    QTest::newRow("signed product percent, plus")
        << "[ 40%] [lib:+50%]" << true << true << TProgressInfo{40, "lib", 50};
    QTest::newRow("sign alone") << "[  -%] x" << true << false << TProgressInfo{};
    QTest::newRow("sign after the digits") << "[ 5-%] x" << true << false << TProgressInfo{};
    QTest::newRow("two signs") << "[+-5%] x" << true << false << TProgressInfo{};
    QTest::newRow("no [ before the colon") << "[ 40%] lib:  50%]" << true << true << TProgressInfo{40, "", 0};
    QTest::newRow("no second %]") << "[ 40%] [lib: 50" << true << true << TProgressInfo{40, "", 0};
    // An empty id does not void the segment; its percent, 50, is still taken.
    QTest::newRow("empty id") << "[ 40%] [:  50%]" << true << true << TProgressInfo{40, "", 50};
    // Text may stand between the two segments, because the product's '[' is looked for from its
    // colon and need not follow the first segment directly.
    QTest::newRow("logger's product form")
        << "[ 99%] Installing [acme.grid:  12%]" << true << true << TProgressInfo{99, "acme.grid", 12};
}

void TestRunnerParsers::progress() {
    QFETCH(QString, line);
    QFETCH(bool, productProgress);
    QFETCH(bool, reported);
    QFETCH(TProgressInfo, info);
    // Starts from values that occur in no row, so that it shows whether a field was written. A
    // line that is not reported must leave them alone, and a reported one must replace all three,
    // also where the new value is "" or 0.
    TProgressInfo got{-7, "untouched", -7};
    QCOMPARE(ParseProgressLine(line, productProgress, got), reported);
    const TProgressInfo expected = reported ? info : TProgressInfo{-7, "untouched", -7};
    QCOMPARE(got.Percent, expected.Percent);
    QCOMPARE(got.ProductId, expected.ProductId);
    QCOMPARE(got.ProductPercent, expected.ProductPercent);
}

// Collecting starts on the line after the one holding the marker and ends at the first blank line
// or at the end of the output. The prefix up to ']' is cut from the lines collected.
void TestRunnerParsers::summary_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("summary");
    // The line "[12:02]   " is blank only once its prefix is gone, so the prefix must be cut
    // before the test for a blank line. It ends the summary, and "c: after" is not taken.
    QTest::newRow("prefixed summary up to the blank line")
        << QStringList{"[12:00] building", "[12:01] === Build Summary ===",
                       "[12:01] a: ok",    "[12:01] b: failed",
                       "[12:02]   ",       "[12:02] c: after"}
        << QStringList{" a: ok", " b: failed"};
    QTest::newRow("no marker") << QStringList{"a", "b"} << QStringList{};
    QTest::newRow("marker at the end") << QStringList{"=== Build Summary ==="} << QStringList{};
    // The marker is found anywhere in its line, and what else stands there is not collected.
    // Without a blank line the summary runs to the last line.
    QTest::newRow("unprefixed, up to the end")
        << QStringList{"x === Build Summary === x", "one", "two"} << QStringList{"one", "two"};
    QTest::newRow("empty line stops") << QStringList{"=== Build Summary ===", "", "late"} << QStringList{};
}

// The same lines are given once as a list and once as a store; both overloads must collect the
// same.
void TestRunnerParsers::summary() {
    QFETCH(QStringList, lines);
    QFETCH(QStringList, summary);
    QStringList got;
    CollectSummary(lines, got);
    QCOMPARE(got, summary);
    QStringList fromStore;
    CollectSummary(Store(lines), fromStore);
    QCOMPARE(fromStore, summary);
}

void TestRunnerParsers::quoteDoubledRoundTrips_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quoted"); // empty: only the round trip is checked
    QTest::newRow("plain") << "proxy.host"
                           << "\"proxy.host\"";
    QTest::newRow("quote doubled") << "a\"b"
                                   << "\"a\"\"b\"";
    QTest::newRow("blanks") << "a b=c d"
                            << "\"a b=c d\"";
    QTest::newRow("empty") << ""
                           << "\"\"";
    QTest::newRow("backslash inside") << "C:\\dir\\x"
                                      << "\"C:\\dir\\x\"";
    // By the usual Windows rules a backslash right before a quote escapes it, so the closing quote
    // added after this value could be lost. How the text avoids that is left open here; that the
    // value comes back whole is checked.
    QTest::newRow("trailing backslash") << "C:\\dir\\"
                                        << "";
    QTest::newRow("backslash before quote") << "a\\\"b"
                                            << "";
    QTest::newRow("quotes only") << "\"\"\""
                                 << "";
}

// Quotes the value, puts it into a command line as the value of an option, and splits that line
// again. The value must come back unchanged.
void TestRunnerParsers::quoteDoubledRoundTrips() {
    QFETCH(QString, value);
    QFETCH(QString, quoted);
    const QString text = QuoteDoubled(value);
    if (!quoted.isEmpty())
        QCOMPARE(text, quoted);
    // The argument behind the value shows that the quoting ends where it should: if the closing
    // quote were missed, " next" would become part of the value and there would be two arguments
    // instead of three.
    const QStringList args =
        Kavrin::CommandLine::SplitCommandLine(QString(u"\"prog\" -p:" + text + u" next"));
    QCOMPARE(args, (QStringList{"prog", "-p:" + value, "next"}));
}

// The code is masked where it stands as a token of its own, and only there.
void TestRunnerParsers::maskSecret_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("masked");
    // Neither the letters inside words nor the "e" of "e-mail" may be masked: a hyphen next to the
    // match makes it part of a longer token, just as a letter does.
    QTest::newRow("one letter inside words") << "error: the e-mail was rejected" << "e"
                                             << "error: the e-mail was rejected";
    QTest::newRow("one letter alone") << "bad code e (e)" << "e"
                                      << "bad code **** (****)";
    // A colon bounds a token, so the value after "-code:" is masked, while the "e" that ends
    // "code" has a letter before it and stays.
    QTest::newRow("option value") << "argv:-code:e" << "e"
                                  << "argv:-code:****";
    QTest::newRow("JSON value") << R"({"code": "K9-secret-77"})" << "K9-secret-77"
                                << R"({"code": "****"})";
    QTest::newRow("start and end of the text") << "ABCD x ABCD" << "ABCD"
                                               << "**** x ****";
    // Four ways to be part of something longer: followed by a hyphen, an underscore or a digit,
    // and preceded by a digit. None of them is the code itself.
    QTest::newRow("part of a longer code") << "ABCD-EFGH ABCD_1 ABCD1 1ABCD" << "ABCD"
                                           << "ABCD-EFGH ABCD_1 ABCD1 1ABCD";
    QTest::newRow("letter case counts") << "abcd" << "ABCD"
                                        << "abcd";
    QTest::newRow("code with blanks and quotes") << R"(got "a b" and 'a b')" << "a b"
                                                 << R"(got "****" and '****')";
    // In "aaa" the first match is followed by an "a" and the second is preceded by one, so neither
    // stands alone. The search must go on after them to reach the separate "aa".
    QTest::newRow("overlapping occurrences") << "aaa aa" << "aa"
                                             << "aaa ****";
    // An empty secret would match at each position of the text, so it must leave the text as it
    // is.
    QTest::newRow("empty secret") << "text" << ""
                                  << "text";
}

// The mask is put in as given, whatever the length of the secret: the single letter "e" and the
// twelve characters of "K9-secret-77" both become four asterisks.
void TestRunnerParsers::maskSecret() {
    QFETCH(QString, text);
    QFETCH(QString, secret);
    QFETCH(QString, masked);
    QCOMPARE(MaskSecret(text, secret, QStringLiteral("****")), masked);
}

// Parse must accept one JSON value with white space around it and nothing more. Number rows come
// in two kinds: wrong in form, which fails, and too large for the usual number types, which is
// still valid JSON and passes.
void TestRunnerParsers::jsonExactlyOneValue_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::newRow("object") << "{\"a\":1}" << true;
    QTest::newRow("white space around") << " \r\n\t{}\r\n " << true;
    QTest::newRow("scalar root") << "42" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blank") << "  \r\n" << false;
    QTest::newRow("two values") << "{} {}" << false;
    QTest::newRow("text after") << "{}\r\ndone" << false;
    QTest::newRow("text before") << "Loading\r\n{}" << false;
    QTest::newRow("garbage") << "<html>" << false;
    QTest::newRow("unterminated") << "{\"a\":" << false;
    QTest::newRow("integer beyond 64 bits") << "{\"a\":123456789012345678901234567890}" << true;
    // Neither number fits a double, yet both are well formed. Refusing them would lose a whole
    // product list over one member that may not even be read.
    QTest::newRow("exponent beyond a double") << "{\"a\":[1e400,-1e400]}" << true;
    QTest::newRow("scalar root, text after") << "42 43" << false;
    QTest::newRow("closing bracket after") << "{}}" << false;
    QTest::newRow("leading zero") << "{\"a\":01}" << false;
    QTest::newRow("minus alone") << "{\"a\":-}" << false;
    QTest::newRow("point without digits") << "{\"a\":1.}" << false;
    QTest::newRow("exponent without digits") << "{\"a\":1e+}" << false;
    QTest::newRow("plus sign") << "{\"a\":+1}" << false;
    QTest::newRow("letter in a number") << "{\"a\":12x}" << false;
    QTest::newRow("comma missing") << "{\"a\":1 \"b\":2}" << false;
    QTest::newRow("trailing comma in an array") << "{\"a\":[1,]}" << false;
    QTest::newRow("misspelt literal") << "{\"a\":nul}" << false;
    QTest::newRow("bad escape") << "{\"a\":\"x\\q\"}" << false;
    QTest::newRow("nested 500 deep") << QString(500, u'[') + QString(500, u']') << true;
    // The limit lies between this row and the next: 1000 open brackets are accepted, 1001 are not.
    // The row of 100000 must come back as an ordinary failure too, without using up the stack.
    QTest::newRow("nested 1000 deep") << QString(1000, u'[') + QString(1000, u']') << true;
    QTest::newRow("nested 1001 deep") << QString(1001, u'[') + QString(1001, u']') << false;
    QTest::newRow("nested 100000 deep") << QString(100000, u'[') + QString(100000, u']') << false;
}

void TestRunnerParsers::jsonExactlyOneValue() {
    QFETCH(QString, text);
    QFETCH(bool, parses);
    // A text that does not parse gives a null pointer and no exception; callers have to test for
    // it.
    QCOMPARE(TJsonDocument::Parse(text) != nullptr, parses);
}

// Sets the readers against each other on missing, null and wrongly typed members. Text and Flag
// take a missing or null member as empty or false, RequiredText raises for a missing one but
// accepts null, and Object gives no value for anything but an object.
void TestRunnerParsers::jsonReads() {
    const auto doc =
        ParseOrFail(R"({"s":"x\u00e9","n":12,"d":2.5,"big":18446744073709551615,"t":true,"f":false,
        "z":null,"o":{"k":1},"a":[1],"ft":"TRUE","fn":0,"fx":"yes"})");
    const UJsonReader::TJsonValue& r = doc->Root();
    QCOMPARE(r.Text("s"), QString::fromUtf8("x\xc3\xa9"));
    QCOMPARE(r.Text("n"), QStringLiteral("12"));
    QCOMPARE(r.Text("d"), QStringLiteral("2.5"));
    // This is the largest unsigned 64-bit number. It fits neither a signed 64-bit integer nor,
    // exactly, a double, so reading it through either would change the digits.
    QCOMPARE(r.Text("big"), QStringLiteral("18446744073709551615"));
    QCOMPARE(r.Text("t"), QStringLiteral("true"));
    QCOMPARE(r.Text("z"), QString());
    QCOMPARE(r.Text("missing"), QString());
    QCOMPARE(r.RequiredText("z"), QString());
    QVERIFY(r.Flag("t"));
    QVERIFY(!r.Flag("f"));
    QVERIFY(!r.Flag("z"));
    QVERIFY(!r.Flag("missing"));
    QVERIFY(r.Flag("ft"));
    QVERIFY(!r.Flag("fn"));
    QVERIFY(r.Object("o").has_value());
    QVERIFY(!r.Object("a").has_value());
    QVERIFY(!r.Object("s").has_value());
    QVERIFY(!r.Object("missing").has_value());

    // Written out instead of using the macro, because the message and the class name are compared
    // as well. QFAIL leaves the slot if RequiredText returns.
    try {
        r.RequiredText("name");
        QFAIL("no exception");
    } catch (const UJsonReader::EJsonValueNotFound& e) {
        QCOMPARE(e.Message(), QStringLiteral("Value 'name' not found"));
        QCOMPARE(e.ClassName(), QStringLiteral("EJsonValueNotFound"));
    }
    // An object or an array has no text and no truth value, so all three readers raise a
    // conversion error instead of giving an empty or false result as they do for null.
    for (const char* key : {"o", "a"}) {
        QVERIFY_THROWS_EXCEPTION(UJsonReader::EJsonConversionError, r.Text(key));
        QVERIFY_THROWS_EXCEPTION(UJsonReader::EJsonConversionError, r.Flag(key));
        QVERIFY_THROWS_EXCEPTION(UJsonReader::EJsonConversionError, r.RequiredText(key));
    }
    // "yes" is a string that is neither true nor false; it must raise, not count as false.
    QVERIFY_THROWS_EXCEPTION(UJsonReader::EJsonConversionError, r.Flag("fx"));
    // That this read raises was checked in the loop above; here the message must name the member,
    // so that a faulty document can be traced.
    try {
        r.Text("o");
    } catch (const UJsonReader::EJsonConversionError& e) {
        QVERIFY2(e.Message().contains(QLatin1String("'o'")), qPrintable(e.Message()));
    }
}

// One member read as text and as a flag. A number's text is the text it was written with; as a
// flag, a number is true unless it is zero. "!" and -1: the conversion error.
void TestRunnerParsers::jsonScalarReads_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("flag");

    QTest::newRow("string") << "\"x\"" << "x" << -1;
    QTest::newRow("string true, capitals") << "\"TRUE\"" << "TRUE" << 1;
    QTest::newRow("string false, mixed case") << "\"False\"" << "False" << 0;
    QTest::newRow("true") << "true" << "true" << 1;
    QTest::newRow("false") << "false" << "false" << 0;
    QTest::newRow("null") << "null" << "" << 0;
    QTest::newRow("zero") << "0" << "0" << 0;
    QTest::newRow("one") << "1" << "1" << 1;
    QTest::newRow("two") << "2" << "2" << 1;
    QTest::newRow("minus one") << "-1" << "-1" << 1;
    // The text keeps the sign as written, while the flag goes by the value: minus zero is zero and
    // so false. "0.0" and "0e5" are treated alike.
    QTest::newRow("minus zero") << "-0" << "-0" << 0;
    QTest::newRow("zero point zero") << "0.0" << "0.0" << 0;
    QTest::newRow("one half") << "0.5" << "0.5" << 1;
    QTest::newRow("zero with an exponent") << "0e5" << "0e5" << 0;
    QTest::newRow("trailing zero kept") << "1.10" << "1.10" << 1;
    QTest::newRow("exponent kept") << "1E+2" << "1E+2" << 1;
    // As a double this number would round to 0 and the flag would be false. It is expected to be
    // true, so the decision cannot rest on the converted value alone.
    QTest::newRow("tiny, not zero") << "1e-400" << "1e-400" << 1;
    QTest::newRow("largest unsigned 64 bits") << "18446744073709551615" << "18446744073709551615" << 1;
    QTest::newRow("integer beyond 64 bits")
        << "123456789012345678901234567890" << "123456789012345678901234567890" << 1;
    QTest::newRow("negative beyond 64 bits") << "-99999999999999999999" << "-99999999999999999999" << 1;
    QTest::newRow("object") << "{}" << "!" << -1;
    QTest::newRow("array") << "[0]" << "!" << -1;
}

void TestRunnerParsers::jsonScalarReads() {
    QFETCH(QString, value);
    QFETCH(QString, text);
    QFETCH(int, flag);
    // A blank and a second member follow the value, so a number's text must end at its own last
    // character: for 1.10 it is "1.10", without the blank or the comma.
    const auto doc = TJsonDocument::Parse(QStringLiteral("{\"v\": ") + value + QStringLiteral(" , \"w\":0}"));
    QVERIFY(doc);
    const UJsonReader::TJsonValue& r = doc->Root();
    if (text == u"!")
        QVERIFY_THROWS_EXCEPTION(UJsonReader::EJsonConversionError, r.Text("v"));
    else
        QCOMPARE(r.Text("v"), text);
    // A negative flag stands for the conversion error; otherwise 1 means true and 0 false. "x"
    // shows why text and flag have separate columns: it reads as text but raises as a flag.
    if (flag < 0)
        QVERIFY_THROWS_EXCEPTION(UJsonReader::EJsonConversionError, r.Flag("v"));
    else
        QCOMPARE(r.Flag("v"), flag == 1);
}

// A number's text is cut from the document, so whatever stands before it (strings holding
// brackets and separators, arrays, nested objects, white space) must not shift it.
void TestRunnerParsers::jsonNumberTextAmongOtherValues_data() {
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("text");

    // The string holds an escaped quote and then brackets, a comma and a colon. Taking any of them
    // for structure would lead to the wrong place for "n".
    QTest::newRow("after a string holding separators")
        << R"({"s":"a\"b,:}[{","n":1.50})" << "1.50";
    // The numbers 2.0 and 3 stand deeper in the array before "n"; they have to be passed over too,
    // or "n" would get the text of one of them.
    QTest::newRow("after nested arrays")
        << R"({"a":[1,[2.0,{"k":3}],"x",true,null],"n":-0.0})" << "-0.0";
    QTest::newRow("in a nested object") << R"({"o":{"p":{"q":[4e4]},"n":-2e+1}})" << "-2e+1";
    QTest::newRow("white space around") << "{\"n\" :\r\n\t 7E1 \r\n}" << "7E1";
    // The first key takes eight characters in the document but two once decoded, so a position
    // reckoned from decoded lengths would miss the number.
    QTest::newRow("after escaped keys") << R"({"\u0041\n":"\u00e9","n":12})" << "12";
    QTest::newRow("beside an integer beyond 64 bits")
        << R"({"big":123456789012345678901234567890,"n":1.50})" << "1.50";
}

void TestRunnerParsers::jsonNumberTextAmongOtherValues() {
    QFETCH(QString, document);
    QFETCH(QString, text);
    const auto doc = TJsonDocument::Parse(document);
    QVERIFY(doc);
    UJsonReader::TJsonValue value = doc->Root();
    // Only the row with a nested object has a member "o"; there the number is read from inside it.
    // In the other rows Object gives no value and the root is read.
    if (const std::optional<UJsonReader::TJsonValue> inner = value.Object("o"))
        value = *inner;
    QCOMPARE(value.Text("n"), text);
}

// ForEachMember must visit the members as written, the repeated key included. The product readers
// need this to keep the order of the list and to keep two products with one id.
void TestRunnerParsers::jsonMembersInOrderWithDuplicates() {
    const auto doc = ParseOrFail(R"({"b":1,"a":2,"b":3})");
    QStringList keys;
    doc->Root().ForEachMember([&](std::string_view key, const UJsonReader::TJsonValue& value) {
        keys.append(UJsonReader::KeyText(key) + u'=' + UJsonReader::TJsonValue::AsText(value, key));
    });
    QCOMPARE(keys, (QStringList{"b=1", "a=2", "b=3"}));
    QCOMPARE(doc->Root().Text("b"), QStringLiteral("1")); // a key read takes the first
}

// Covers a product with all its parts, a second one under the same id, and one whose members are
// null.
void TestRunnerParsers::localProducts() {
    const auto doc = ParseOrFail(R"({
      "acme.grid": {"name": "Acme Grid", "version": "2.1.3", "channel": "stable", "local": true,
        "ides": {"delphi12": {"platforms": {"win32intel": {"built": true, "registered": false},
                                            "win64xintel": {"built": true, "registered": true}}},
                 "lazarus": {}}},
      "acme.grid": {"name": "Second", "version": "1"},
      "plain": {"name": "Plain", "version": null, "channel": null, "local": null}
    })");
    UProductInfo::TProductInfoList products;
    ReadLocalProducts(doc->Root(), products);
    QCOMPARE(products.Count(), 3); // duplicate ids stay two products
    const UProductInfo::TProductInfo* p = products[0];
    QCOMPARE(p->Id(), QStringLiteral("acme.grid"));
    QCOMPARE(p->Name(), QStringLiteral("Acme Grid"));
    QCOMPARE(p->Version(), Kavrin::Version::TVersion::Make(2, 1, 3, 0));
    QCOMPARE(p->Channel(), QStringLiteral("stable"));
    QVERIFY(p->Local());
    // "lazarus" has an empty object and still gets an entry, with no platforms in it; being listed
    // is enough.
    QCOMPARE(p->IDEs().size(), size_t(2));
    const auto& d12 = *p->IDEs().at(Kavrin::CoreTypes::TIDEName::delphi12);
    QCOMPARE(d12.Platforms().size(), size_t(2));
    QVERIFY(d12.Platforms().at(Kavrin::CoreTypes::TPlatform::win32intel)->IsBuilt());
    QVERIFY(!d12.Platforms().at(Kavrin::CoreTypes::TPlatform::win32intel)->IsRegistered());
    QVERIFY(d12.Platforms().at(Kavrin::CoreTypes::TPlatform::win64Xintel)->IsRegistered());
    QVERIFY(p->IDEs().at(Kavrin::CoreTypes::TIDEName::lazarus)->Platforms().empty());
    QCOMPARE(products[1]->Name(), QStringLiteral("Second"));
    // Of two products with the same id, Find gives the first in the list. The second is reached by
    // index or by walking the list.
    QCOMPARE(products.Find(QStringLiteral("acme.grid")), products[0]);
    const UProductInfo::TProductInfo* plain = products[2];
    // A null version gives a null version object and no error, and a null channel and local flag
    // read as empty and false. With no "ides" member there is no IDE information.
    QVERIFY(plain->Version().IsNull());
    QCOMPARE(plain->Channel(), QString());
    QVERIFY(!plain->Local());
    QVERIFY(!plain->HasIDEInfo());
}

// Besides the error, a row gives the number of products left in the list after it. A product is
// added before its members are read, so the failing one is counted.
void TestRunnerParsers::localProductShapes_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("count");       // products in the list afterwards
    QTest::addColumn<QString>("error");   // exception class, empty for none
    QTest::addColumn<QString>("message"); // exact message when error is set and this is not empty
    QTest::addColumn<QString>("version"); // the first product's version, when not empty
    QTest::newRow("empty root") << "{}" << 0 << ""
                                << "" << "";
    // "ok" is read, "bad" is added and then fails, and "late" is no longer reached: two products
    // remain.
    QTest::newRow("product is a string")
        << R"({"ok":{"name":"A"},"bad":"text","late":{"name":"B"}})" << 2 << "EQrxRunner"
        << "Could not parse product \"bad\" as JSON object from list command" << "";
    QTest::newRow("missing name") << R"({"p":{"version":"1.0"}})" << 1 << "EJsonValueNotFound"
                                  << "Value 'name' not found" << "";
    QTest::newRow("bad version") << R"({"p":{"name":"A","version":"1.2a"}})" << 1 << "EConvertError"
                                 << "'1.2a' is not a valid version number" << "";
    QTest::newRow("name is an object") << R"({"p":{"name":{}}})" << 1 << "EJsonConversionError"
                                       << "" << "";
    QTest::newRow("local is an array") << R"({"p":{"name":"A","local":[]}})" << 1 << "EJsonConversionError"
                                       << "" << "";
    QTest::newRow("number version") << R"({"p":{"name":"A","version":2}})" << 1 << ""
                                    << "" << "2";
    // A version written as a number is taken by its text. Through a double 1.10 would become 1.1,
    // which is a different version.
    QTest::newRow("number version with a trailing zero")
        << R"({"p":{"name":"A","version":1.10}})" << 1 << "" << "" << "1.10";
    QTest::newRow("integer beyond 64 bits in another member")
        << R"({"p":{"name":"A","version":"1.10","size":123456789012345678901234567890},"q":{"name":"B"}})"
        << 2 << "" << "" << "1.10";
}

// The list and the error texts are declared outside the try block, because what was read before
// the failure is examined after it.
void TestRunnerParsers::localProductShapes() {
    QFETCH(QString, json);
    QFETCH(int, count);
    QFETCH(QString, error);
    QFETCH(QString, message);
    QFETCH(QString, version);
    const auto doc = TJsonDocument::Parse(json);
    QVERIFY(doc);
    UProductInfo::TProductInfoList products;
    QString raised;
    QString raisedMessage;
    try {
        // Errors are caught by their common base class and told apart by ClassName, so rows with
        // different exceptions can share this code. Anything not derived from that base leaves the
        // slot and fails the test.
        ReadLocalProducts(doc->Root(), products);
    } catch (const Kavrin::Exceptions::Exception& e) {
        raised = e.ClassName();
        raisedMessage = e.Message();
    }
    QCOMPARE(raised, error);
    if (!message.isEmpty())
        QCOMPARE(raisedMessage, message);
    QCOMPARE(products.Count(), count);
    if (!version.isEmpty())
        QCOMPARE(products[0]->Version(), Kavrin::Version::TVersion(version));
    if (error == QLatin1String("EQrxRunner")) {
        QCOMPARE(products[count - 1]->Id(), QStringLiteral("bad")); // stays, with only its Id set
        QCOMPARE(products[count - 1]->Name(), QString());
    }
}

// The input also has members that belong to the local list, "ides" and "local"; the remote reader
// must pass over them. The vendor id is a number here and is read as its text, "7".
void TestRunnerParsers::remoteProducts() {
    const auto doc = ParseOrFail(R"({"x":{"name":"X","version":"3.0","vendor_id":7,"server":"community",
        "ides":{"delphi12":{}},"local":true}})");
    UProductInfo::TProductInfoList products;
    ReadRemoteProducts(doc->Root(), products);
    QCOMPARE(products.Count(), 1);
    QCOMPARE(products[0]->VendorId(), QStringLiteral("7"));
    QCOMPARE(products[0]->Server(), QStringLiteral("community"));
    QCOMPARE(products[0]->Version().ToString(), QStringLiteral("3.0"));
    QVERIFY(!products[0]->HasIDEInfo()); // the remote list never creates IDE entries
    QVERIFY(!products[0]->Local());
}

// A server name repeated from product to product is read once and shared; every other value,
// a different name in between, a number, null or none, still reads as its own text.
void TestRunnerParsers::remoteServerNamesRepeat() {
    // The order matters: "ab" begins with the "a" before it and must not be taken for it, and "a"
    // then returns after a different name. The number 5 and the string "5" give the same text by
    // different ways, and p9 and p10 write their name as an escape.
    const auto doc = ParseOrFail(R"({"p1":{"name":"1","server":"a"},"p2":{"name":"2","server":"a"},
        "p3":{"name":"3","server":"ab"},"p4":{"name":"4","server":"a"},"p5":{"name":"5","server":5},
        "p6":{"name":"6"},"p7":{"name":"7","server":null},"p8":{"name":"8","server":"5"},
        "p9":{"name":"9","server":"\u00e9"},"p10":{"name":"10","server":"\u00e9"}})");
    UProductInfo::TProductInfoList products;
    ReadRemoteProducts(doc->Root(), products);
    QStringList servers;
    for (const auto& p : products)
        servers.append(p->Server());
    QCOMPARE(servers, (QStringList{"a", "a", "ab", "a", "5", "", "", "5", QStringLiteral(u"\u00e9"),
                                   QStringLiteral(u"\u00e9")}));
    // isSharedWith is true only if both strings use the same data, so equal text alone does not
    // pass. Neighbouring products with the same server must hold one string between them, also
    // when the name is written with an escape.
    QVERIFY(products[0]->Server().isSharedWith(products[1]->Server()));
    QVERIFY(products[8]->Server().isSharedWith(products[9]->Server()));
}

// A long list ends in order, and after a failure with what came before it (the failing product
// with its id).
void TestRunnerParsers::longRemoteList_data() {
    // The first two columns hold the positions of products made faulty: an array in place of an
    // object, or an object without a name. A failure at position n leaves n + 1 products, so 1234
    // gives 1235.
    QTest::addColumn<QList<int>>("notObjects");
    QTest::addColumn<QList<int>>("noNames");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("error");
    QTest::newRow("all read") << QList<int>{} << QList<int>{} << 10000 << "";
    QTest::newRow("a failure early") << QList<int>{1234} << QList<int>{} << 1235 << "EQrxRunner";
    QTest::newRow("a failure late")
        << QList<int>{} << QList<int>{7000} << 7001 << "EJsonValueNotFound";
    // The failure that comes first in the list decides, at 4999, and not the one at 9000, which is
    // of the other kind. The expected error class tells them apart.
    QTest::newRow("two failures: the first counts")
        << QList<int>{9000} << QList<int>{4999} << 5000 << "EJsonValueNotFound";
    QTest::newRow("a failure in the middle")
        << QList<int>{5000} << QList<int>{} << 5001 << "EQrxRunner";
}

// Builds a list of 10000 products with the faults of the row, reads it, and checks each product
// left. The position is part of the id, name and vendor id, so a product lost, doubled or out of
// order shows up.
void TestRunnerParsers::longRemoteList() {
    QFETCH(QList<int>, notObjects);
    QFETCH(QList<int>, noNames);
    QFETCH(int, count);
    QFETCH(QString, error);
    QString json = QStringLiteral("{");
    for (int i = 0; i < 10000; ++i) {
        if (i > 0)
            json += u',';
        json += QStringLiteral("\"p%1\":").arg(i);
        if (notObjects.contains(i))
            json += QStringLiteral("[]");
        else if (noNames.contains(i))
            json += QStringLiteral("{\"version\":\"1.0\"}");
        else
            json += QStringLiteral("{\"name\":\"N%1\",\"vendor_id\":%1,\"server\":\"s%2\"}").arg(i).arg(i / 3000);
    }
    json += u'}';
    const auto doc = TJsonDocument::Parse(json);
    QVERIFY(doc);
    UProductInfo::TProductInfoList products;
    QString raised;
    try {
        ReadRemoteProducts(doc->Root(), products);
    } catch (const Kavrin::Exceptions::Exception& e) {
        raised = e.ClassName();
    }
    QCOMPARE(raised, error);
    // Must hold before the loop below, which uses count as its limit when it reads the list by
    // index.
    QCOMPARE(products.Count(), count);
    for (int i = 0; i < count; ++i) {
        const UProductInfo::TProductInfo& p = *products[i];
        QCOMPARE(p.Id(), QStringLiteral("p%1").arg(i));
        // After an error the last product is the one that failed. It has its id, checked above,
        // but no name, and its other members are not compared.
        if (i == count - 1 && !error.isEmpty()) {
            QCOMPARE(p.Name(), QString());
            continue;
        }
        QCOMPARE(p.Name(), QStringLiteral("N%1").arg(i));
        QCOMPARE(p.VendorId(), QString::number(i));
        // The server changes every 3000 products: s0 up to 2999, s1 from 3000, and s3 at the end.
        // Long runs of one name and the changes between them are both covered.
        QCOMPARE(p.Server(), QStringLiteral("s%1").arg(i / 3000));
    }
}

// The member names contain blanks and must match exactly. Version has four parts here, and the
// member "simulated" is absent, which reads as false.
void TestRunnerParsers::info() {
    const auto doc = ParseOrFail(R"({"qrx version":"1.4.2.77","qrx location":"/opt/qrx","working folder":"/w",
        "folder initialized":true,"has credentials":false,"config file":"/w/qrx.cfg"})");
    UQrxRunner::TQrxInfo info;
    ReadInfo(doc->Root(), info);
    QCOMPARE(info.Version(), Kavrin::Version::TVersion::Make(1, 4, 2, 77));
    QCOMPARE(info.Location(), QStringLiteral("/opt/qrx"));
    QCOMPARE(info.WorkingFolder(), QStringLiteral("/w"));
    QVERIFY(info.FolderInitialized());
    QVERIFY(!info.HasCredentials());
    QCOMPARE(info.ConfigFile(), QStringLiteral("/w/qrx.cfg"));
    QVERIFY(!info.Simulated());

    // The simulated tool says so; only true counts.
    for (const auto& [member, simulated] : {std::pair{R"("simulated":true)", true},
                                            std::pair{R"("simulated":false)", false},
                                            std::pair{R"("simulated":"yes")", false},
                                            std::pair{R"("simulated":{})", false}}) {
        // The document holds this one member, so the others must be allowed to be missing. The
        // text is kept in a variable because ParseOrFail gets a bare pointer to it.
        const QByteArray text = QByteArray("{") + member + "}";
        const auto sim = ParseOrFail(text.constData());
        UQrxRunner::TQrxInfo simInfo;
        ReadInfo(sim->Root(), simInfo);
        // "yes" and {} must give false here and raise nothing, although Flag raises a conversion
        // error for both, as jsonReads shows.
        QCOMPARE(simInfo.Simulated(), simulated);
    }
}

// The third server is an array instead of an object, so reading stops there. The two before it are
// complete, and "never" is not reached.
void TestRunnerParsers::servers() {
    const auto doc = ParseOrFail(R"({"qrx":{"url":"https://q","type":"api","enabled":true},
        "mine":{"url":"/srv/x","type":"zipfile"},"bad":[1],"never":{}})");
    UConfigInfo::TServerConfigItems items;
    try {
        ReadServers(doc->Root(), items);
        QFAIL("no exception");
    } catch (const UQrxRunner::EQrxRunner& e) {
        QCOMPARE(e.Message(),
                 QStringLiteral("Could not parse server \"bad\" as JSON object from server-list command"));
    }
    // The faulty server is counted as well: it is added with its name before its value is
    // examined, just as a faulty product is.
    QCOMPARE(items.Count(), 3);
    QCOMPARE(items[0]->Name, QStringLiteral("qrx"));
    QCOMPARE(items[0]->Url, QStringLiteral("https://q"));
    QCOMPARE(items[0]->ServerType, QStringLiteral("api"));
    QVERIFY(items[0]->Enabled);
    // "mine" has no "enabled" member, and a server without one counts as disabled.
    QVERIFY(!items[1]->Enabled);
    QCOMPARE(items[2]->Name, QStringLiteral("bad"));
}

// Makes a main function with a QCoreApplication and no GUI, so the tests run on a machine without
// a display.
QTEST_GUILESS_MAIN(TestRunnerParsers)
#include "tst_runnerparsers.moc"
