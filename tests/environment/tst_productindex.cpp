// The product index as plain code: the merge of the tool's two lists, the status and server
// filters and the search, each against tables of rows, without a tool or a thread.
#include "core/Kavrin.StrUtils.h"
#include "environment/GUI.Environment.ProductIndex.h"
#include "environment/Kavrin.Masks.h"

#include <QtTest>

#include <algorithm>
#include <thread>

using namespace GUI::Environment;
using UProductInfo::TProductInfoList;

namespace {

// One entry of a tool's product list.
struct TEntry {
    QString Id;
    QString Name;
    QString Version;
    // Empty when the entry names no server; in a remote entry that leaves the row's server as it
    // was.
    QString Server;
    QString VendorId;
    // 'L': marked local; 'I': with per-IDE information.
    QString Flags;
};
using TEntries = QList<TEntry>;

TEntry Entry(const QString& id, const QString& name, const QString& version, const QString& server = {},
             const QString& vendorId = {}, const QString& flags = {}) {
    return TEntry{id, name, version, server, vendorId, flags};
}

void Fill(TProductInfoList& list, const TEntries& entries) {
    for (const TEntry& e : entries) {
        UProductInfo::TProductInfo* p = list.Add();
        p->SetId(e.Id);
        p->SetName(e.Name);
        p->SetVersion(UProductInfo::TVersion(e.Version));
        p->SetServer(e.Server);
        p->SetVendorId(e.VendorId);
        p->SetLocal(e.Flags.contains(u'L'));
        // The result is not used: asking for the information of one IDE is what gives the product
        // IDE information at all, and the merge reports such a local entry as installed, others as
        // available.
        if (e.Flags.contains(u'I'))
            p->IDEInfo(Kavrin::CoreTypes::TIDEName::delphi7);
    }
}

// The rows MergeProducts makes of the two lists of entries.
TGUIProductRows Merged(const TEntries& local, const TEntries& remote) {
    // Both lists are gone when this returns, while callers go on reading the rows, so the rows
    // must not depend on the lists.
    TProductInfoList localList;
    TProductInfoList remoteList;
    Fill(localList, local);
    Fill(remoteList, remote);
    TGUIProductRows merged;
    MergeProducts(merged, localList, remoteList);
    return merged;
}

QString StatusText(TProductStatus status) {
    // The switch has no default, so a compiler that warns about unhandled enumerators points at it
    // when a status is added. Until it is handled, the new value shows up as ? in the described
    // row.
    switch (status) {
    case TProductStatus::NotInstalled:
        return QStringLiteral("not installed");
    case TProductStatus::Available:
        return QStringLiteral("available");
    case TProductStatus::Installed:
        return QStringLiteral("installed");
    }
    return QStringLiteral("?");
}

// id|name|status|local version|remote version|server|vendor id|fetched or not
QString Describe(const TGUIProduct& row) {
    // Empty values keep their place between the bars, so a missing version can be told from a
    // missing server: q|Q|not installed|||qrx|qv|not fetched has no versions, but a server and a
    // vendor id.
    return QStringList{row.Id(),
                       row.Name(),
                       StatusText(row.Status()),
                       row.LocalVersion().ToString(),
                       row.RemoteVersion().ToString(),
                       row.Server(),
                       row.VendorId(),
                       row.HasFetchInfo() ? QStringLiteral("fetched") : QStringLiteral("not fetched")}
        .join(u'|');
}

// Makes a new object on each call. Two calls with the same id and name give two different rows,
// which the tests of Contains rely on, as the index knows rows by address.
TGUIProductPtr Row(const QString& id, const QString& name, TProductStatus status = TProductStatus::Installed,
                   const QString& server = {}) {
    auto row = std::make_shared<TGUIProduct>();
    row->SetId(id);
    row->SetName(name);
    row->SetStatus(status);
    row->SetServer(server);
    return row;
}

QStringList Described(const TGUIProductRows& rows) {
    QStringList described;
    for (const TGUIProductPtr& row : rows)
        described.append(Describe(*row));
    return described;
}

QStringList Ids(const TGUIProductList& list) {
    QStringList ids;
    for (const TGUIProductPtr& p : list)
        ids.append(p->Id());
    return ids;
}

// The rows the search tests look through, in this order.
TProductIndexPtr SearchRows() {
    // Search results come in this order, at positions 0 to 5, so a row inserted in the middle
    // shifts the positions expected in searchOrigin. Each call builds a new index.
    return TProductIndex::FromRows({Row("acme.grid", "Acme Grid"), Row("acme.charts", "Acme Charts"),
                                    Row("gridlock.base", "Gridlock Base"),
                                    Row("qrx.gridforge", "QRX Grid Forge"),
                                    Row("inhouse.toolbox", "In-House Toolbox"),
                                    Row(QStringLiteral(u"Über.tool"), QStringLiteral(u"Straße Tool"))});
}

} // namespace

// These let the types travel through the columns of a test table. The macro has to stand outside
// any namespace, hence after the closing brace above.
Q_DECLARE_METATYPE(TEntries)
Q_DECLARE_METATYPE(TProductStatus)
Q_DECLARE_METATYPE(TProductFilter)

class TestProductIndex : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void merge_data();
    void merge();
    void mergeCoversItsListsOnly();
    void mergeManyIds();
    void mergeLongListsAsOnePass();
    void productFilter_data();
    void productFilter();
    void buildMergesThenFilters();
    void lowerTexts_data();
    void lowerTexts();
    void searchBlockFromManyThreads();
    void search_data();
    void search();
    void invalidMask_data();
    void invalidMask();
    void searchOrigin();
    void searchWithoutRows();
};

void TestProductIndex::merge_data() {
    QTest::addColumn<TEntries>("local");
    QTest::addColumn<TEntries>("remote");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("no entries: no rows") << TEntries{} << TEntries{} << QStringList{};
    QTest::newRow("local with IDE information: installed, fetched")
        << TEntries{Entry("a", "A", "1.0", "community", {}, "I")} << TEntries{}
        << QStringList{"a|A|installed|1.0||community||fetched"};
    QTest::newRow("local without IDE information: available")
        << TEntries{Entry("a", "A", "1.0")} << TEntries{} << QStringList{"a|A|available|1.0||||fetched"};
    QTest::newRow("marked local: not fetched") << TEntries{Entry("a", "A", "1.0", {}, {}, "LI")} << TEntries{}
                                               << QStringList{"a|A|installed|1.0||||not fetched"};
    QTest::newRow("only a server lists it: not installed, no versions")
        << TEntries{} << TEntries{Entry("q", "Q", "2.5", "qrx", "qv")}
        << QStringList{"q|Q|not installed|||qrx|qv|not fetched"};
    QTest::newRow("in both, fetched: remote version, server and vendor from the server")
        << TEntries{Entry("a", "A local", "1.0", "old", {}, "I")}
        << TEntries{Entry("a", "A remote", "1.1", "community", "av")}
        << QStringList{"a|A local|installed|1.0|1.1|community|av|fetched"};
    QTest::newRow("in both, marked local: no remote version")
        << TEntries{Entry("a", "A", "1.0", {}, {}, "LI")} << TEntries{Entry("a", "A", "1.1", "extra", "xv")}
        << QStringList{"a|A|installed|1.0||extra|xv|not fetched"};
    QTest::newRow("remote entry without a server keeps the row's")
        << TEntries{Entry("a", "A", "1.0", "extra", {}, "I")} << TEntries{Entry("a", "A", "1.1", {}, "av")}
        << QStringList{"a|A|installed|1.0|1.1|extra|av|fetched"};
    QTest::newRow("same id on two servers: one row, the later entry's server and vendor")
        << TEntries{}
        << TEntries{Entry("c", "C one", "1.0", "s1", "v1"), Entry("c", "C two", "2.0", "s2", "v2")}
        << QStringList{"c|C one|not installed|||s2|v2|not fetched"};
    // Server and vendor id follow different rules: an empty server leaves the row's value, an
    // empty vendor id overwrites it. So v1 is gone after the second entry.
    QTest::newRow("a later entry's empty vendor id empties it")
        << TEntries{Entry("a", "A", "1.0", {}, {}, "I")}
        << TEntries{Entry("a", "A", "1.1", "s1", "v1"), Entry("a", "A", "1.2", "s2", {})}
        << QStringList{"a|A|installed|1.0|1.2|s2||fetched"};
    // Only the first row of an id is found by remote entries; the second keeps an empty remote
    // version, server and vendor id.
    QTest::newRow("two local entries of one id: two rows, the server updates the first")
        << TEntries{Entry("d", "D one", "1.0", {}, {}, "I"), Entry("d", "D two", "2.0", {}, {}, "I")}
        << TEntries{Entry("d", "D", "3.0", "srv", "dv")}
        << QStringList{"d|D one|installed|1.0|3.0|srv|dv|fetched", "d|D two|installed|2.0||||fetched"};
    QTest::newRow("ids differing in letter case are two products")
        << TEntries{Entry("acme.grid", "A", "1.0", {}, {}, "I")}
        << TEntries{Entry("ACME.grid", "B", "1.1", "s")}
        << QStringList{"acme.grid|A|installed|1.0||||fetched", "ACME.grid|B|not installed|||s||not fetched"};
    // The remote a does not add a row: it fills in 1.1 on the second local row, and z and y follow
    // in the order they came.
    QTest::newRow("order: local rows in list order, then remote-only rows in remote order")
        << TEntries{Entry("b", "B", "1.0"), Entry("a", "A", "1.0")}
        << TEntries{Entry("z", "Z", "1.0"), Entry("a", "A", "1.1"), Entry("y", "Y", "1.0")}
        << QStringList{"b|B|available|1.0||||fetched", "a|A|available|1.0|1.1|||fetched",
                       "z|Z|not installed|||||not fetched", "y|Y|not installed|||||not fetched"};
}

void TestProductIndex::merge() {
    QFETCH(TEntries, local);
    QFETCH(TEntries, remote);
    QFETCH(QStringList, rows);
    TProductInfoList localList;
    TProductInfoList remoteList;
    Fill(localList, local);
    Fill(remoteList, remote);
    // A filled target is cleared first.
    TGUIProductRows merged{Row("stale", "Stale")};
    MergeProducts(merged, localList, remoteList);
    QCOMPARE(Described(merged), rows);
    // The same rows when the remote entries come one at a time and the local list arrives in
    // between: before them, after some of them, or after all.
    const UProductInfo::TProductInfoSpan entries = remoteList.Items();
    // k is the number of remote entries added before the local list. With two entries, k = 0 gives
    // local, first, second; k = 1 gives first, local, second; k = 2 gives first, second, local.
    // Hence the bound includes entries.size().
    for (size_t k = 0; k <= entries.size(); ++k) {
        TProductMerge parts;
        for (size_t j = 0; j < entries.size(); ++j) {
            if (j == k)
                parts.SetLocal(localList);
            parts.AddRemote(entries.subspan(j, 1));
        }
        // When k is the size, the inner loop ends before j reaches it, so the last position is
        // handled here. With no remote entries this is the only place that sets the local list.
        if (k == entries.size())
            parts.SetLocal(localList);
        QVERIFY(parts.Covers(localList, remoteList));
        // An empty test keeps all rows. Each k needs a merge of its own, since the rows can be
        // taken only once.
        QCOMPARE(Described(parts.TakeRows({})), rows);
    }
}

// A merge takes its rows only from the lists it was given, once.
void TestProductIndex::mergeCoversItsListsOnly() {
    TProductInfoList local;
    TProductInfoList remote;
    TProductInfoList sameAsLocal;
    Fill(local, {Entry("a", "A", "1.0")});
    Fill(sameAsLocal, {Entry("a", "A", "1.0")});
    Fill(remote, {Entry("a", "A", "2.0"), Entry("b", "B", "2.0")});
    TProductMerge merge;
    QVERIFY_THROWS_EXCEPTION(std::logic_error, merge.TakeRows({}));
    merge.AddRemote(remote.Items().first(1));
    merge.SetLocal(local);
    QVERIFY_THROWS_EXCEPTION(std::logic_error, merge.SetLocal(local));
    // A remote entry missing, another local list with the same entries, another remote list.
    QVERIFY(!merge.Covers(local, remote));
    merge.AddRemote(remote.Items().subspan(1));
    QVERIFY(merge.Covers(local, remote));
    // Covers compares the lists themselves, not their contents: sameAsLocal holds an equal entry
    // and still does not count.
    QVERIFY(!merge.Covers(sameAsLocal, remote));
    TProductInfoList other;
    Fill(other, {Entry("a", "A", "2.0"), Entry("b", "B", "2.0")});
    QVERIFY(!merge.Covers(local, other));
    // The rows that pass the test, moved out of the rows dropped.
    const TGUIProductRows kept = merge.TakeRows([](const TGUIProduct& row) { return row.Id() == "b"; });
    // Row a was merged too and then dropped by the test. Taking the rows uses the merge up: from
    // here on Covers no longer holds and a second TakeRows throws.
    QCOMPARE(Described(kept), QStringList{"b|B|not installed|||||not fetched"});
    QVERIFY(!merge.Covers(local, remote));
    QVERIFY_THROWS_EXCEPTION(std::logic_error, merge.TakeRows({}));
}

// Enough ids that many share a first slot of the merge's table and probes run on and wrap: each
// remote entry must land on the row of its id, whichever entries came before it.
void TestProductIndex::mergeManyIds() {
    TEntries local;
    TEntries remote;
    QStringList ids; // the expected rows, by id
    QHash<QString, QString> vendorOf; // the vendor id of the last remote entry of an id
    for (int i = 0; i < 3000; ++i) {
        local.append(Entry(QStringLiteral("lib.%1").arg(i), "L", "1.0", "s"));
        ids.append(local.last().Id);
    }
    // Local ids again: rows of their own, never matched.
    for (int i = 0; i < 3000; i += 97) {
        // i runs over 0, 97 and so on up to 2910, which makes 31 more rows, so the rows of new ids
        // start at index 3031.
        local.append(Entry(QStringLiteral("lib.%1").arg(i), "again", "1.0", "s"));
        ids.append(local.last().Id);
    }
    for (int j = 0; j < 6000; ++j) {
        // Every third entry names a local id, the others new ids, some of them twice.
        const QString id = j % 3 == 0 ? QStringLiteral("lib.%1").arg(j / 2)
                                      : QStringLiteral("new.%1").arg(j % 5 == 0 ? j / 5 : j);
        // Each entry has a vendor id of its own, so a row's vendor id shows which entry reached it
        // last. new.1 comes from j = 1 and again from j = 5 (5 / 5), so its row must end with v5.
        const QString vendor = QStringLiteral("v%1").arg(j);
        remote.append(Entry(id, "R", "2.0", "s", vendor));
        // Has to come before the insert below, or no id would ever look new. The hash is asked
        // first, which spares the slow scan of ids for an id seen before.
        if (!vendorOf.contains(id) && !ids.contains(id))
            ids.append(id);
        vendorOf.insert(id, vendor);
    }
    const TGUIProductRows merged = Merged(local, remote);
    QStringList gotIds;
    for (const TGUIProductPtr& row : merged)
        gotIds.append(row->Id());
    QCOMPARE(gotIds, ids);
    QSet<QString> seen;
    for (const TGUIProductPtr& row : merged) {
        // A second local row of an id is never the one a remote entry updates.
        const bool first = !seen.contains(row->Id());
        seen.insert(row->Id());
        // lib.0 has two local rows: the first carries v0 from j = 0, the second stays empty. lib.2
        // is named by no remote entry (j / 2 = 2 needs j = 4 or 5, neither a multiple of 3), so
        // value() returns an empty text.
        QCOMPARE(row->VendorId(), first ? vendorOf.value(row->Id()) : QString());
    }
}

// Long lists, merged at once and a part at a time: every row must come out as one pass in list
// order makes it, with ids repeated within and across the lists and across the parts and the
// merge's blocks of rows, and servers, versions and vendor ids changing from entry to entry.
void TestProductIndex::mergeLongListsAsOnePass() {
    quint32 seed = 12345;
    // A small generator with a fixed start, so a failure can be repeated. Unsigned arithmetic
    // wraps at 2^32, and the low 8 bits are dropped because they repeat after short cycles in such
    // a generator. From 12345 the first call leaves 87628868 in seed and returns 342300 % below.
    const auto next = [&seed](quint32 below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    TEntries local;
    TEntries remote;
    // Fewer local rows than half of all: the second range holds new rows only.
    for (int i = 0; i < 2000; ++i) {
        // The order in which the draws of one expression happen is up to the compiler, so the
        // lists may differ between builds. That does no harm, as the expected rows are computed
        // from the same lists.
        const QString flags = QString(next(3) == 0 ? "L" : "") + (next(2) == 0 ? "I" : "");
        local.append(Entry(QStringLiteral("id.%1").arg(next(3000)), QStringLiteral("L%1").arg(i),
                           QStringLiteral("1.%1").arg(i % 7), next(4) == 0 ? QString() : QStringLiteral("s%1").arg(next(3)),
                           QString(), flags));
    }
    for (int j = 0; j < 9000; ++j)
        remote.append(Entry(QStringLiteral("id.%1").arg(next(12000)), QStringLiteral("R%1").arg(j),
                            QStringLiteral("2.%1").arg(j % 5),
                            next(5) == 0 ? QString() : QStringLiteral("s%1").arg(next(3)),
                            next(6) == 0 ? QString() : QStringLiteral("v%1").arg(j)));
    // One pass, by the rules the merge states.
    struct TRef {
        QString Id, Name, Status, Local, Remote, Server, Vendor;
        bool Fetched = false;
    };
    std::vector<TRef> ref;
    // Holds the index of the first row of an id. Later local rows of the id are never entered, so
    // remote entries pass them by.
    QHash<QString, size_t> first;
    for (const TEntry& e : local) {
        ref.push_back({e.Id, e.Name, e.Flags.contains(u'I') ? "installed" : "available", e.Version, {}, e.Server, {},
                       !e.Flags.contains(u'L')});
        if (!first.contains(e.Id))
            first.insert(e.Id, ref.size() - 1);
    }
    for (const TEntry& e : remote) {
        auto it = first.constFind(e.Id);
        // A new row starts without server and vendor id and then runs through the same update
        // below as a known one, which fills them in.
        if (it == first.constEnd()) {
            ref.push_back({e.Id, e.Name, "not installed", {}, {}, {}, {}, false});
            it = first.insert(e.Id, ref.size() - 1);
        }
        // Taken only after a possible push_back, which may move the vector's elements and would
        // leave an earlier reference dangling.
        TRef& row = ref[*it];
        // Rows marked local and rows that came from a remote entry are not fetched, so they never
        // get a remote version, not even from a later entry.
        if (row.Fetched)
            row.Remote = e.Version;
        if (!e.Server.isEmpty())
            row.Server = e.Server;
        row.Vendor = e.VendorId;
    }
    QStringList expected;
    for (const TRef& r : ref)
        expected.append(QStringList{r.Id, r.Name, r.Status, r.Local, r.Remote, r.Server, r.Vendor,
                                    r.Fetched ? "fetched" : "not fetched"}
                            .join(u'|'));
    const TGUIProductRows merged = Merged(local, remote);
    QCOMPARE(merged.size(), size_t(expected.size()));
    // Checks the lists, not the merge: with 2000 local entries there must be more than 4000 rows,
    // and at least 4096, so that the later ranges and blocks of rows really occur. Smaller lists
    // would pass without testing them.
    QVERIFY(merged.size() > 2 * size_t(local.size()) && merged.size() >= 4096);
    for (size_t i = 0; i < merged.size(); ++i)
        QCOMPARE(Describe(*merged[i]), expected[qsizetype(i)]);
    // Parts of odd sizes, the local list after the third.
    TProductInfoList localList;
    TProductInfoList remoteList;
    Fill(localList, local);
    Fill(remoteList, remote);
    TProductMerge parts;
    const UProductInfo::TProductInfoSpan entries = remoteList.Items();
    // Part sizes run from 1 to 1500, cut to what is left. 9000 entries thus need at least 6 parts,
    // so part 2, after which the local list is set, is always reached.
    for (size_t from = 0, part = 0; from < entries.size(); ++part) {
        const size_t size = std::min<size_t>(1 + next(1500), entries.size() - from);
        parts.AddRemote(entries.subspan(from, size));
        from += size;
        if (part == 2)
            parts.SetLocal(localList);
    }
    QVERIFY(parts.Covers(localList, remoteList));
    const TGUIProductRows rows = parts.TakeRows({});
    QCOMPARE(Described(rows), expected);
    // Rows of several blocks: the index knows each of them, and no other.
    const TProductIndexPtr index = TProductIndex::FromRows(rows);
    for (const TGUIProductPtr& row : rows)
        QVERIFY(index->Contains(row.get()));
    // This row has the same texts as the first of rows, but it is another object, made by the
    // merge in one go, so the index must not know it.
    QVERIFY(!index->Contains(merged.front().get()));
}

void TestProductIndex::productFilter_data() {
    QTest::addColumn<TProductStatus>("status");
    QTest::addColumn<QString>("rowServer");
    QTest::addColumn<TProductFilter>("filter");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("kept");

    const auto all = TProductFilter::All;
    const auto installed = TProductFilter::Installed;
    // An empty server in the filter means any server, so even a row without one stays.
    QTest::newRow("all, any server: not installed stays")
        << TProductStatus::NotInstalled << "" << all << "" << true;
    QTest::newRow("all: available stays") << TProductStatus::Available << "s" << all << "" << true;
    QTest::newRow("installed filter keeps installed")
        << TProductStatus::Installed << "s" << installed << "" << true;
    QTest::newRow("installed filter drops available")
        << TProductStatus::Available << "s" << installed << "" << false;
    QTest::newRow("installed filter drops not installed")
        << TProductStatus::NotInstalled << "s" << installed << "" << false;
    QTest::newRow("server: same name stays")
        << TProductStatus::NotInstalled << "main" << all << "main" << true;
    QTest::newRow("server: ASCII letter case ignored")
        << TProductStatus::Available << "main" << all << "MaIn" << true;
    // ä and Ä differ in letter case only, but the comparison folds just the ASCII letters, so
    // these are two servers.
    QTest::newRow("server: other letter case beyond ASCII counts")
        << TProductStatus::Available << QStringLiteral(u"ärger") << all << QStringLiteral(u"Ärger") << false;
    QTest::newRow("server: a row without a server goes")
        << TProductStatus::Installed << "" << all << "main" << false;
    QTest::newRow("server: a longer name is another")
        << TProductStatus::Installed << "mainly" << all << "main" << false;
    QTest::newRow("both: installed on the server stays")
        << TProductStatus::Installed << "Main" << installed << "main" << true;
    QTest::newRow("both: available on the server goes")
        << TProductStatus::Available << "main" << installed << "main" << false;
    QTest::newRow("both: installed on another server goes")
        << TProductStatus::Installed << "other" << installed << "main" << false;
}

void TestProductIndex::productFilter() {
    QFETCH(TProductStatus, status);
    QFETCH(QString, rowServer);
    QFETCH(TProductFilter, filter);
    QFETCH(QString, server);
    QFETCH(bool, kept);
    const TGUIProductPtr row = Row("a", "A", status, rowServer);
    QCOMPARE(PassesProductFilter(*row, filter, server), kept);
}

// Build is the merge followed by the filters: the kept rows in merge order, and only those.
void TestProductIndex::buildMergesThenFilters() {
    TProductInfoList local;
    TProductInfoList remote;
    Fill(local, {Entry("a", "A", "1.0", "main", {}, "I"), Entry("b", "B", "1.0", "main"),
                 Entry("c", "C", "1.0", "other", {}, "I")});
    // c starts on other and comes to MAIN only through its remote entry, so filtering before the
    // merge would lose it. b is merely available and d not installed, so the filter for installed
    // drops both.
    Fill(remote, {Entry("d", "D", "1.0", "main"), Entry("c", "C", "1.1", "MAIN")});
    const TProductIndexPtr index = TProductIndex::Build(local, remote, TProductFilter::Installed, "Main");
    QCOMPARE(index->Count(), size_t(2));
    QCOMPARE(index->Rows()[0]->Id(), QStringLiteral("a"));
    // c moved to the chosen server with its remote entry.
    QCOMPARE(index->Rows()[1]->Id(), QStringLiteral("c"));
    for (const TGUIProductPtr& row : index->Rows())
        QVERIFY(index->Contains(row.get()));
    const TGUIProductPtr outsider = Row("a", "A");
    QVERIFY(!index->Contains(outsider.get()));
    QVERIFY(!index->Contains(nullptr));
}

void TestProductIndex::lowerTexts_data() {
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("ASCII, with and without capitals")
        << QStringList{"acme.grid", "QRX.Forge"} << QStringList{"Acme Grid", "qrx forge"};
    // Lowered, a dotted capital I may take two characters: the block grows past its guess.
    QTest::newRow("non-ASCII between ASCII rows")
        << QStringList{"ACME", QStringLiteral(u"\u00dcber.Tool"), "Zed"}
        << QStringList{QStringLiteral(u"Stra\u00dfe \u0391\u0392"), "B", QStringLiteral(u"\u00c9T\u00c9 \u0130")};
    QTest::newRow("empty texts") << QStringList{"", "X", ""} << QStringList{"", "", "Y"};
}

// Each row's lowered id and name, wherever its texts land in the shared block, and every row
// found by address, in whatever order the rows lie in memory.
void TestProductIndex::lowerTexts() {
    QFETCH(QStringList, ids);
    QFETCH(QStringList, names);
    TGUIProductRows rows;
    for (qsizetype i = 0; i < ids.size(); ++i)
        rows.push_back(Row(ids[i], names[i]));
    // Turns the rows around, so their order in the index is not the order in which they were
    // created.
    std::reverse(rows.begin(), rows.end());
    const TProductIndexPtr index = TProductIndex::FromRows(rows);
    QCOMPARE(index->Count(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        QCOMPARE(index->LowerId(i).toString(), Kavrin::StrUtils::LocaleLower(rows[i]->Id()));
        QCOMPARE(index->LowerName(i).toString(), Kavrin::StrUtils::LocaleLower(rows[i]->Name()));
        QVERIFY(index->Contains(rows[i].get()));
    }
    const TGUIProductPtr outsider = Row("acme.grid", "Acme Grid");
    QVERIFY(!index->Contains(outsider.get()));
}

void TestProductIndex::search_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ids");
    const QStringList all{"acme.grid",     "acme.charts",     "gridlock.base",
                          "qrx.gridforge", "inhouse.toolbox", QStringLiteral(u"Über.tool")};
    QTest::newRow("empty: every row") << "" << all;
    // Only a text made up entirely of such characters counts as empty; a blank beside other
    // characters is searched for, as the rows further down show.
    QTest::newRow("blanks and control characters only: every row") << " \t " << all;
    QTest::newRow("substring of an id") << "chart" << QStringList{"acme.charts"};
    QTest::newRow("substring of a name only") << "in-house" << QStringList{"inhouse.toolbox"};
    QTest::newRow("upper case finds lower case")
        << "GRID" << QStringList{"acme.grid", "gridlock.base", "qrx.gridforge"};
    QTest::newRow("beyond ASCII, lower-cased too")
        << QStringLiteral(u"ÜBER") << QStringList{QStringLiteral(u"Über.tool")};
    QTest::newRow("leading blank kept") << " grid" << QStringList{"acme.grid", "qrx.gridforge"};
    QTest::newRow("trailing blank kept") << "grid " << QStringList{"qrx.gridforge"};
    QTest::newRow("star: the whole id") << "acme.*" << QStringList{"acme.grid", "acme.charts"};
    QTest::newRow("star at the end needs the id's start") << "grid*" << QStringList{"gridlock.base"};
    // The name Acme Grid would fit this mask; the id acme.grid does not, as it has a dot where the
    // mask has a blank.
    QTest::newRow("mask never tried on the name") << "acme ?rid" << QStringList{};
    QTest::newRow("question mark: exactly one character") << "?cme.grid" << QStringList{"acme.grid"};
    QTest::newRow("question mark cannot be empty") << "?acme.grid" << QStringList{};
    QTest::newRow("set") << "[ag]*" << QStringList{"acme.grid", "acme.charts", "gridlock.base"};
    QTest::newRow("negated set") << "[!aqi]*" << QStringList{"gridlock.base", QStringLiteral(u"Über.tool")};
    QTest::newRow("set of one character") << "[a]cme.grid" << QStringList{"acme.grid"};
    // The text grid alone finds three rows, so the U+0000 must be compared as a character and not
    // end the text.
    QTest::newRow("U+0000 in the text matches nothing") << QString("grid") + QChar(0) << QStringList{};
    QTest::newRow("nothing") << "zzz" << QStringList{};
}

void TestProductIndex::search() {
    QFETCH(QString, text);
    QFETCH(QStringList, ids);
    QCOMPARE(Ids(SearchRows()->Search(text)), ids);
}

void TestProductIndex::invalidMask_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("open set") << "[";
    QTest::newRow("open set after text") << "acme[";
    QTest::newRow("empty set") << "[]";
    QTest::newRow("empty negated set") << "[!]";
    QTest::newRow("set starting with a dash") << "[-a]*";
}

void TestProductIndex::invalidMask() {
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(Kavrin::Masks::EMaskException, SearchRows()->Search(text));
}

// The list says where its rows stand among the index's, and keeps the index alive.
void TestProductIndex::searchOrigin() {
    TProductIndexPtr index = SearchRows();
    // A plain pointer taken before reset(). It stays valid below only because the list found keeps
    // the rows alive.
    const TGUIProductRows* rows = &index->Rows();
    const TGUIProductList found = index->Search("grid");
    index.reset();
    QVERIFY(found.Origin());
    QCOMPARE(found.Origin()->Rows.get(), rows);
    QCOMPARE(found.Origin()->Positions, (std::vector<int>{0, 2, 3}));
    for (int i = 0; i < found.Count(); ++i)
        QCOMPARE(found[i].get(), (*rows)[size_t(found.Origin()->Positions[size_t(i)])].get());
    // The index is a temporary that ends with this statement, and the list must outlive it. An
    // empty search gives positions too, one for each row.
    const TGUIProductList every = SearchRows()->Search("");
    QCOMPARE(every.Origin()->Positions, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

void TestProductIndex::searchWithoutRows() {
    const TProductIndexPtr empty = TProductIndex::FromRows({});
    QVERIFY(empty->Search("acme").IsEmpty());
    QVERIFY(empty->Search("").IsEmpty());
    // The mask is checked even when there is no row to try it on, so a malformed text does not
    // pass for one that finds nothing.
    QVERIFY_THROWS_EXCEPTION(Kavrin::Masks::EMaskException, empty->Search("["));
}

// The search block is built once, by whichever thread needs it first, while the others wait:
// searches racing with PrepareSearch all see the whole block.
void TestProductIndex::searchBlockFromManyThreads() {
    TGUIProductRows rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back(Row(QStringLiteral("Acme.P%1").arg(i), QStringLiteral("Grid %1").arg(i % 7)));
    const QStringList texts{"p12", "grid 3", "acme.p2*", "P2999"};
    std::vector<int> expected;
    {
        const TProductIndexPtr alone = TProductIndex::FromRows(rows);
        for (const QString& text : texts)
            expected.push_back(alone->Search(text).Count());
    }
    // p12 is in the ids with the numbers 12, 120 to 129 and 1200 to 1299, so 111. The names repeat
    // every 7 rows, and i % 7 is 3 for 429 of the 3000. The numbers starting with 2 are 1 + 10 +
    // 100 + 1000 = 1111. P2999 occurs once.
    QCOMPARE(expected, (std::vector<int>{111, 429, 1111, 1}));
    for (int round = 0; round < 20; ++round) {
        // The block is built only once per index, so each round needs a new index to have the race
        // again.
        const TProductIndexPtr index = TProductIndex::FromRows(rows);
        // Sized before the threads start and not resized after, and each searching thread writes
        // only to its own element, so no lock is needed.
        std::vector<std::vector<int>> found(texts.size());
        std::vector<std::thread> threads;
        threads.emplace_back([&] { index->PrepareSearch(); });
        // t is copied because the loop changes it while threads may still be starting; the rest is
        // captured by reference and lives until after the join.
        for (qsizetype t = 0; t < texts.size(); ++t)
            threads.emplace_back([&, t] { found[size_t(t)].push_back(index->Search(texts[t]).Count()); });
        // All threads are joined before the first comparison: a failing QCOMPARE returns from the
        // function, and destroying a thread not yet joined ends the program.
        for (std::thread& thread : threads)
            thread.join();
        for (qsizetype t = 0; t < texts.size(); ++t)
            QCOMPARE(found[size_t(t)].front(), expected[size_t(t)]);
        QCOMPARE(index->LowerId(2999).toString(), QStringLiteral("acme.p2999"));
    }
}

QTEST_GUILESS_MAIN(TestProductIndex)
#include "tst_productindex.moc"
