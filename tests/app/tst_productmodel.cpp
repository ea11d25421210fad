/*
 * Checks how the product table orders, labels and styles its rows, and what becomes of the
 * selection and the status texts when its list or sort changes. Helpers build lists from short row
 * texts or from seeded random rows; a set of product addresses says which rows count as dropped,
 * and the model asks it through a callback. The random tests hold the model's cells against
 * ReferenceOrder, a plain sort written out here, so a refill or a click must end in that order
 * however the model gets there. Selection models and signal spies are attached before the step
 * they watch, since they learn of changes only through the model's signals.
 */
#include "forms/Forms.Main.ProductModel.h"

#include <QAbstractItemModelTester>
#include <QtTest>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>

using namespace Forms::Main::ProductModel;
using GUI::Environment::TGUIProductList;
using GUI::Environment::TGUIProductOrigin;
using GUI::Environment::TGUIProductPtr;
using GUI::Environment::TGUIProductRows;

namespace {

// "id|name|local|remote|status letter (n, a, i)|x when the environment no longer knows the row"
TGUIProductList MakeList(const QStringList& rows, std::set<const TGUIProduct*>& invalid) {
    // Fields may be left off at the end of a row: value() gives an empty string past the last
    // part, so "beta|||" is a product with an id, no name, no versions and the status not
    // installed.
    TGUIProductList list;
    for (const QString& row : rows) {
        // Empty parts are kept by split, so a field's place in the text stays its number:
        // "b|B||1.0|n" has an empty field 2 and its remote version in field 3.
        const QStringList f = row.split(u'|');
        auto p = std::make_shared<TGUIProduct>();
        p->SetId(f.value(0));
        p->SetName(f.value(1));
        // An empty field leaves the version as the product was made. The tests expect such a
        // version to show as empty text and to sort before any number.
        if (!f.value(2).isEmpty())
            p->SetLocalVersion(f.value(2));
        if (!f.value(3).isEmpty())
            p->SetRemoteVersion(f.value(3));
        const QString s = f.value(4);
        // Any text other than "i" or "a", an absent one included, means not installed.
        p->SetStatus(s == u"i" ? TProductStatus::Installed
                               : (s == u"a" ? TProductStatus::Available : TProductStatus::NotInstalled));
        // The set holds bare addresses and keeps no product alive. It may be asked only while the
        // list still owns its products, since a freed address can come back for another product.
        if (f.value(5) == u"x")
            invalid.insert(p.get());
        list.Add(p);
    }
    return list;
}

// The ids in display order, top row first.
QStringList Ids(const TProductModel& model) {
    QStringList ids;
    for (int r = 0; r < model.rowCount(); ++r)
        ids.append(model.CellText(r, colId));
    return ids;
}

// A displayed list as the environment publishes it: the rows at Positions of Fetched.
TGUIProductList Picked(const std::shared_ptr<const TGUIProductRows>& fetched, const std::vector<int>& positions) {
    // Row i of the list must be the fetched row at positions[i]. The rows added here and the
    // positions stored in the origin come from the same vector, so the two cannot disagree.
    TGUIProductList list;
    for (int p : positions)
        list.Add((*fetched)[static_cast<size_t>(p)]);
    // A new origin object is made on each call, even for equal arguments; what two such lists
    // share is the fetched rows it points to. That shared pointer also keeps the rows alive as
    // long as the origin lives. Lists from MakeList carry no origin.
    auto origin = std::make_shared<TGUIProductOrigin>();
    origin->Rows = fetched;
    origin->Positions = positions;
    list.SetOrigin(std::move(origin));
    return list;
}

// "Grid" and "grid" fold to the same text, so rows with these names tie and fall through to the
// id; the empty name sorts before the others.
const QStringList FewNames{"Grid", "grid", "Chart", "", "zeta", "Alpha"};

// Random rows with many ties: ids that differ only in letter case or repeat, few names, few
// versions (null ones among them), all three statuses.
std::shared_ptr<const TGUIProductRows> RandomRows(std::mt19937& random, int count,
                                                  const QStringList& names = FewNames,
                                                  const QString& idStart = QStringLiteral("acme.p")) {
    // The generator is passed by reference and moves on, so a second call gives other rows. Its
    // sequence is fixed by the C++ standard, and plain remainders are used instead of a library
    // distribution, whose results may differ between platforms: one seed gives the same rows
    // everywhere. An added or moved draw changes the rows that follow.
    auto rows = std::make_shared<TGUIProductRows>();
    const QStringList versions{"", "1.0", "1.10", "1.9", "2.0.0.1", "-1.0"};
    for (int i = 0; i < count; ++i) {
        auto p = std::make_shared<TGUIProduct>();
        // Half as many numbers as rows, plus one: 40 rows draw from 0 to 20, so at least 19 of
        // them repeat a number already used.
        const int id = static_cast<int>(random() % static_cast<unsigned>(count / 2 + 1));
        QString text = idStart + QString::number(id);
        // About one id in three is in capitals: "ACME.P7" and "acme.p7" are different texts that
        // compare as equal.
        if (random() % 3 == 0)
            text = text.toUpper();
        p->SetId(text);
        p->SetName(names[static_cast<int>(random() % names.size())]);
        // 1.9 and 1.10 tell a comparison by number from one by text, which would put 1.10 first.
        p->SetLocalVersion(versions[static_cast<int>(random() % versions.size())]);
        p->SetRemoteVersion(versions[static_cast<int>(random() % versions.size())]);
        // The cast relies on the three statuses being numbered 0, 1 and 2.
        p->SetStatus(static_cast<TProductStatus>(random() % 3));
        rows->push_back(std::move(p));
    }
    return rows;
}

// The display order as the list's rows compared one by one give it: a stable sort with the
// window's comparison (rows the environment dropped first, column, then id, negated when
// descending).
QStringList ReferenceOrder(const TGUIProductList& list, int column, bool descending,
                           const std::set<const TGUIProduct*>& invalid) {
    // Only A to Z are folded, and to lower case. The direction matters for the signs between the
    // two ranges: "_" (95) comes before "a" (97) but would come after "A" (65). Letters beyond
    // ASCII keep their case.
    auto fold = [](const QString& s) {
        QString r = s;
        for (QChar& c : r)
            if (c.unicode() >= u'A' && c.unicode() <= u'Z')
                c = QChar(char16_t(c.unicode() + 32));
        return r;
    };
    // QString's compare promises only the sign of its result; cut down to -1, 0 or 1 it can be
    // negated and tested like the other results.
    auto sign = [](auto v) { return (v > 0) - (v < 0); };
    auto compare = [&](const TGUIProductPtr& a, const TGUIProductPtr& b) {
        const bool va = !invalid.count(a.get());
        const bool vb = !invalid.count(b.get());
        int result;
        if (!va || !vb) {
            // Two dropped rows are equal whatever their ids, so the stable sort leaves them in
            // list order. A dropped row against a kept one gives -1 and comes first.
            result = va == vb ? 0 : (va ? 1 : -1);
        } else {
            switch (column) {
            case 0:
                result = sign(fold(a->Id()).compare(fold(b->Id())));
                break;
            case 1:
                result = sign(fold(a->Name()).compare(fold(b->Name())));
                break;
            case 2:
                // Built from the less-than operator alone: two versions tie when neither is less
                // than the other.
                result = a->LocalVersion() < b->LocalVersion() ? -1 : (b->LocalVersion() < a->LocalVersion() ? 1 : 0);
                break;
            case 3:
                result =
                    a->RemoteVersion() < b->RemoteVersion() ? -1 : (b->RemoteVersion() < a->RemoteVersion() ? 1 : 0);
                break;
            default:
                // StatusRank comes from the model's own header, so a wrong rank would pass here
                // unseen; the fixed expectations in sorting_data are what pin down installed,
                // available, not installed.
                result = StatusRank(a->Status()) - StatusRank(b->Status());
                break;
            }
            // For column 0 this repeats the comparison just made and stays 0.
            if (result == 0)
                result = sign(fold(a->Id()).compare(fold(b->Id())));
        }
        // The negation covers the id tie-break as well, so descending turns ids round within equal
        // cells. A full tie stays 0: "acme.p7" listed before "ACME.P7" with equal cells comes
        // first in both directions, so descending is not simply the ascending list read backwards.
        return descending ? -result : result;
    };
    // A copy is sorted; the list keeps its own order, which decides full ties.
    std::vector<TGUIProductPtr> rows(list.begin(), list.end());
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return compare(a, b) < 0; });
    QStringList result;
    // The five texts stand in column order with the same separator as in RowText, so the result
    // can be compared directly with Shown.
    for (const auto& row : rows)
        result.append(QStringList{row->Id(), row->Name(), row->LocalVersion().ToString(),
                                  row->RemoteVersion().ToString(), StatusText(row->Status())}
                          .join(u'|'));
    return result;
}

// Every cell of a display row.
QString RowText(const TProductModel& model, int row) {
    QStringList cells;
    for (int c = 0; c < ColumnCount; ++c)
        cells.append(model.CellText(row, c));
    return cells.join(u'|');
}

// The whole table as text, one string for each display row. Comparing full rows instead of ids
// alone also catches two rows with the same id that have changed places.
QStringList Shown(const TProductModel& model) {
    QStringList rows;
    for (int r = 0; r < model.rowCount(); ++r)
        rows.append(RowText(model, r));
    return rows;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data first supplies the
// rows for the test of the same name. A QFETCH name and type must match the column added there.
class TestProductModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sorting_data();
    void sorting();
    void columnClicks();
    void cells();
    void progressText();
    void fonts();
    void narrowerListKeepsOrder_data();
    void narrowerListKeepsOrder();
    void ordersOfPickedLists_data();
    void ordersOfPickedLists();
    void sameRowsAgain_data();
    void sameRowsAgain();
    void modelTester();
};

void TestProductModel::sorting_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("expected");

    // Traced for column 4: the installed ids fold to "zed", "alpha" and "alpha2", giving alpha,
    // ALPHA2, Zed; then the one available row, c; then b and d, not installed.
    const QStringList statusRows{"b|B||1.0|n",     "Zed|Z|1.0||i",     "c|C|1.0||a",
                                 "alpha|A|1.0||i", "ALPHA2|A2|1.0||i", "d|D||2.0|n"};
    QTest::newRow("status: installed, available, not installed, each by id ignoring case")
        << statusRows << 4 << false << QStringList{"alpha", "ALPHA2", "Zed", "c", "b", "d"};
    QTest::newRow("status descending reverses the id tie-break too")
        << statusRows << 4 << true << QStringList{"d", "b", "c", "Zed", "ALPHA2", "alpha"};
    // The first characters decide: "[" is 91, "_" is 95, "a" is 97. Folded to capitals, both signs
    // would land after the letters instead of before them.
    QTest::newRow("ids compare with ASCII letters folded to lower case")
        << QStringList{"beta|||", "_under|||", "Alpha|||", "alpha1|||", "[x|||"} << 0 << false
        << QStringList{"[x", "_under", "Alpha", "alpha1", "beta"};
    QTest::newRow("names, ties by id")
        << QStringList{"b|same||", "a|Same||", "c|other||"} << 1 << false << QStringList{"c", "a", "b"};
    // v10 and v10b have the same version and go by id; as text, 1.10 would wrongly come before
    // 1.9.
    QTest::newRow("local version: none first, then by number")
        << QStringList{"v10|n|1.10||i", "v9|n|1.9||i", "none|n|||n", "v10b|n|1.10||i"} << 2 << false
        << QStringList{"none", "v9", "v10", "v10b"};
    QTest::newRow("remote version descending")
        << QStringList{"a|n||2.0|n", "b|n||10.0|n", "c|n|||n"} << 3 << true << QStringList{"b", "a", "c"};
    QTest::newRow("rows the environment dropped come first")
        << QStringList{"a|n|||i", "gone|n|||i|x", "b|n|||n"} << 4 << false << QStringList{"gone", "a", "b"};
    QTest::newRow("and last when descending")
        << QStringList{"a|n|||i", "gone|n|||i|x", "b|n|||n"} << 4 << true << QStringList{"b", "a", "gone"};
}

void TestProductModel::sorting() {
    QFETCH(QStringList, rows);
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QStringList, expected);
    std::set<const TGUIProduct*> invalid;
    const TGUIProductList list = MakeList(rows, invalid);
    // The callback answers whether a product still exists, the opposite of being in the set. It
    // holds the set by reference, so the set has to outlive the model's use of it.
    TProductModel model([&](const TGUIProduct* p) { return !invalid.count(p); });
    model.SetSort(column, descending);
    model.Fill(list);
    QCOMPARE(Ids(model), expected);
}

// A column click re-sorts and keeps the selection on its products.
void TestProductModel::columnClicks() {
    std::set<const TGUIProduct*> invalid;
    const TGUIProductList list =
        MakeList({"b|B||1.0|n", "Zed|Z|1.0||i", "c|C|1.0||a", "alpha|A|1.0||i"}, invalid);
    TProductModel model([](const TGUIProduct*) { return true; });
    model.Fill(list);
    // Without a SetSort call the model starts on the status column, ascending.
    QCOMPARE(model.SortColumn(), 4);
    QVERIFY(!model.SortDescending());
    QItemSelectionModel selection(&model);
    // The fill gives alpha, Zed, c, b, so Zed starts in row 1. The clicks below move it to row 2
    // and then to row 3, and the selection has to move along.
    const int zedRow = static_cast<int>(Ids(model).indexOf(QStringLiteral("Zed")));
    selection.select(model.index(zedRow, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // A click on the column already sorted by turns the direction; a click on another column
    // starts that one ascending.
    model.ColumnClick(4);
    QVERIFY(model.SortDescending());
    QCOMPARE(Ids(model), (QStringList{"b", "c", "Zed", "alpha"}));
    model.ColumnClick(0);
    QCOMPARE(model.SortColumn(), 0);
    QVERIFY(!model.SortDescending());
    QCOMPARE(Ids(model), (QStringList{"alpha", "b", "c", "Zed"}));
    const QModelIndexList selected = selection.selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(model.CellText(selected.first().row(), 0), QStringLiteral("Zed"));
}

void TestProductModel::cells() {
    std::set<const TGUIProduct*> invalid;
    const TGUIProductList list = MakeList({"x|Name X|1.2.3|1.10|a", "y|Name Y|||n"}, invalid);
    TProductModel model([](const TGUIProduct*) { return true; });
    // Sorting by id puts x in row 0 and y in row 1, which the fixed row numbers below rely on.
    model.SetSort(0, false);
    model.Fill(list);
    QCOMPARE(model.columnCount(), 5);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Product Id"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Product Name"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Local version"));
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Remote version"));
    QCOMPARE(model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("Status"));
    const QStringList x{model.CellText(0, 0), model.CellText(0, 1), model.CellText(0, 2),
                        model.CellText(0, 3), model.CellText(0, 4)};
    QCOMPARE(x, (QStringList{"x", "Name X", "1.2.3", "1.10", "available"}));
    QCOMPARE(model.CellText(1, 2), QString());
    QCOMPARE(model.CellText(1, 4), QStringLiteral("not installed"));
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
}

void TestProductModel::progressText() {
    std::set<const TGUIProduct*> invalid;
    // The first two ids are equal once folded, but the first product is dropped. By id the rows
    // are Acme.Grid (dropped, row 0), acme.grid (row 1), other (row 2), so the search has to pass
    // over row 0.
    const TGUIProductList list = MakeList({"Acme.Grid|n|||n|x", "acme.grid|n|||n", "other|n|||i"}, invalid);
    TProductModel model([&](const TGUIProduct* p) { return !invalid.count(p); });
    model.SetSort(0, false);
    model.Fill(list);
    // The first row by display order that still has its product, letter case ignored.
    const int row = model.FindProductItem(QStringLiteral("ACME.GRID"));
    QCOMPARE(model.CellText(row, 0), QStringLiteral("acme.grid"));
    QCOMPARE(model.FindProductItem(QStringLiteral("missing")), -1);
    // The spy starts after the fill, so it counts only the signal for the status text.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.SetStatusText(row, QStringLiteral("45%"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(model.CellText(row, 4), QStringLiteral("45%"));
    // The text belongs to the product and survives a new sort, which may move its row; hence the
    // new search by id. The fill after it drops the text, even though the list is the same, and
    // the status shows again.
    model.ColumnClick(0);
    QCOMPARE(model.CellText(model.FindProductItem(QStringLiteral("acme.grid")), 4), QStringLiteral("45%"));
    model.Fill(list);
    QCOMPARE(model.CellText(model.FindProductItem(QStringLiteral("acme.grid")), 4),
             QStringLiteral("not installed"));
}

void TestProductModel::fonts() {
    std::set<const TGUIProduct*> invalid;
    // Available rows are expected in italics, and rows whose remote version is above the local one
    // in bold; oldavail is both. With no remote version, avail is not bold. The last row has the
    // versions and status of oldavail, so only being dropped sets it apart.
    const TGUIProductList list = MakeList({"inst|n|1.0|1.0|i", "old|n|1.0|1.1|i", "avail|n|1.0||a",
                                           "oldavail|n|1.0|2.0|a", "gone|n|1.0|2.0|a|x"},
                                          invalid);
    TProductModel model([&](const TGUIProduct* p) { return !invalid.count(p); });
    model.SetSort(0, false);
    model.Fill(list);
    // Rows are found by id because the sort, not the list, sets their numbers. Column 1 stands for
    // the row; the other columns' fonts are not looked at.
    auto font = [&](const char* id) {
        return model.data(model.index(static_cast<int>(Ids(model).indexOf(QLatin1String(id))), 1),
                          Qt::FontRole);
    };
    QCOMPARE(font("inst").value<QFont>().italic(), false);
    QCOMPARE(font("inst").value<QFont>().bold(), false);
    QCOMPARE(font("old").value<QFont>().italic(), false);
    QCOMPARE(font("old").value<QFont>().bold(), true);
    QCOMPARE(font("avail").value<QFont>().italic(), true);
    QCOMPARE(font("avail").value<QFont>().bold(), false);
    QCOMPARE(font("oldavail").value<QFont>().italic(), true);
    QCOMPARE(font("oldavail").value<QFont>().bold(), true);
    // A row the environment dropped is drawn in the list's own font.
    QVERIFY(!font("gone").isValid());
}

void TestProductModel::narrowerListKeepsOrder_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<bool>("withNewRow");
    QTest::addColumn<bool>("reversed");
    QTest::newRow("status, subset") << 4 << false << false << false;
    QTest::newRow("name descending, subset") << 1 << true << false << false;
    QTest::newRow("id, subset with a new row") << 0 << false << true << false;
    QTest::newRow("local version, subset listed in another order") << 2 << false << false << true;
}

// A refill with rows of the previous list (a narrower search) gives the order a full sort
// gives.
void TestProductModel::narrowerListKeepsOrder() {
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(bool, withNewRow);
    QFETCH(bool, reversed);
    QStringList rows;
    // 7919 shares no factor with 3000, so each number from 0 to 2999 comes up once, in scattered
    // order; ids are therefore unique and the expected order has no full ties. Names and versions
    // repeat after 97 and 13 rows. Row 1, for example, is "Acme.p1919|Name 31|1.1||a".
    const char* statuses[] = {"n", "a", "i"};
    for (int i = 0; i < 3000; ++i)
        rows.append(QStringLiteral("%1.p%2|Name %3|1.%4||%5")
                        .arg(i % 2 ? QStringLiteral("Acme") : QStringLiteral("acme"))
                        .arg((i * 7919) % 3000)
                        .arg((i * 31) % 97)
                        .arg(i % 13)
                        .arg(QLatin1String(statuses[i % 3])));
    std::set<const TGUIProduct*> invalid;
    const TGUIProductList all = MakeList(rows, invalid);
    TGUIProductList subset;
    // Half the rows, 1500 of them. Reversed, the walk goes 2999, 2997 and so on down to 1, so the
    // subset's list order runs against that of the full list.
    for (int i = 0; i < all.Count(); i += 2)
        subset.Add(all[reversed ? all.Count() - 1 - i : i]);
    // The id "acme.p0000" is not among the rows above, whose numbers have no leading zeros, so the
    // previous list gives no place for this product.
    if (withNewRow)
        subset.Add(MakeList({"acme.p0000|Z|1.0||i"}, invalid)[0]);

    // One model sees the full list first and the other only the subset. With the same sort both
    // must end alike, so nothing from the earlier fill may show in the order.
    TProductModel model([](const TGUIProduct*) { return true; });
    model.SetSort(column, descending);
    model.Fill(all);
    model.Fill(subset);
    TProductModel fresh([](const TGUIProduct*) { return true; });
    fresh.SetSort(column, descending);
    fresh.Fill(subset);
    QCOMPARE(Ids(model), Ids(fresh));
    QCOMPARE(model.rowCount(), subset.Count());
}

void TestProductModel::ordersOfPickedLists_data() {
    // droppedEvery counts only when stillFetched is false. There, 0 drops every row, which leaves
    // the list order as the expected one, and 7 drops rows 0, 7, 14 and so on. For a list still
    // fetched no row is dropped.
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("stillFetched");
    QTest::addColumn<int>("droppedEvery");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("idStart");
    const QString acme = QStringLiteral("acme.p");
    QTest::newRow("fetched list, small") << 1u << 40 << true << 0 << FewNames << acme;
    QTest::newRow("fetched list, larger") << 7u << 3000 << true << 0 << FewNames << acme;
    QTest::newRow("a list no longer fetched") << 3u << 500 << false << 0 << FewNames << acme;
    QTest::newRow("some rows dropped, asked row by row") << 5u << 500 << false << 7 << FewNames << acme;
    // Texts alike far beyond their shared start, texts that end where others go on, a U+0000
    // inside a name, names beyond the Latin range.
    const QStringList longNames{QStringLiteral("Simulated Product 1"),
                                QStringLiteral("simulated product 12345678"),
                                QStringLiteral("Simulated Product 123456789"),
                                QStringLiteral("simulated product 1234567") + QChar(0),
                                QStringLiteral("simulated product 12345678") + QChar(0) + u'a',
                                QStringLiteral("simulated product 1234567"),
                                QStringLiteral("SIMULATED PRODUCT 12345678A"),
                                QStringLiteral("simulated product 12345678a"),
                                QStringLiteral("simulated product "),
                                QStringLiteral("simulated product \u00e9t\u00e9"),
                                QStringLiteral("simulated product \u4e00\u4e8c")};
    const QString longIds = QStringLiteral("sim-community.products.p0000");
    QTest::newRow("long shared starts, fetched") << 9u << 3000 << true << 0 << longNames << longIds;
    QTest::newRow("long shared starts, some dropped") << 4u << 400 << false << 5 << longNames << longIds;
}

// Lists picked from one fetched list, narrower and wider in turn, in every column and direction,
// show the order the row-by-row comparison gives, and a click keeps the selection on its rows.
void TestProductModel::ordersOfPickedLists() {
    QFETCH(unsigned, seed);
    QFETCH(int, count);
    QFETCH(bool, stillFetched);
    QFETCH(int, droppedEvery);
    QFETCH(QStringList, names);
    QFETCH(QString, idStart);
    std::mt19937 random(seed);
    const auto fetched = RandomRows(random, count, names, idStart);
    std::set<const TGUIProduct*> invalid;
    // The two callbacks below must not contradict each other: as long as the list is reported as
    // fetched, the set of dropped products stays empty.
    if (!stillFetched) {
        for (size_t i = 0; i < fetched->size(); ++i)
            if (droppedEvery == 0 || i % static_cast<size_t>(droppedEvery) == 0)
                invalid.insert((*fetched)[i].get());
    }
    TProductModel model([&](const TGUIProduct* p) { return !invalid.count(p); });
    // Answers for a whole fetched list by its address, where the constructor's callback answers
    // for one product.
    model.SetIsFetched([&](const TGUIProductRows* rows) { return stillFetched && rows == fetched.get(); });
    // Listens to the model from here on and reports a broken item-model rule as a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QItemSelectionModel selection(&model);
    // Every row, a third, a tenth, none, one, then every row again.
    const int keep[] = {1, 3, 10, 0, -1, 1};
    for (int column = 0; column < ColumnCount; ++column) {
        for (bool descending : {false, true}) {
            for (int every : keep) {
                std::vector<int> positions;
                // The column shifts which rows are kept: for a third of them, column 0 keeps 0, 3,
                // 6 and column 1 keeps 2, 5, 8. The value 0 matches neither half and gives an
                // empty list, and the sign test in front keeps it from being a divisor; -1 keeps
                // the middle row alone.
                for (int i = 0; i < count; ++i)
                    if ((every > 0 && (i * 7 + column) % every == 0) || (every < 0 && i == count / 2))
                        positions.push_back(i);
                const TGUIProductList list = Picked(fetched, positions);
                // The clicks of the round before left the model on another column, so the sort is
                // set anew before each fill.
                model.SetSort(column, descending);
                model.Fill(list);
                QVERIFY(selection.selectedRows().isEmpty());
                QCOMPARE(Shown(model), ReferenceOrder(list, column, descending, invalid));
                // An empty list has no row to select, and one row has no order to change.
                if (list.Count() < 2)
                    continue;
                // A click on the next column: the row-by-row order again, the selection on its rows.
                selection.select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
                // First and last row are the ones a reversed order moves farthest.
                selection.select(model.index(model.rowCount() - 1, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
                // Row numbers change with the sort, so the selected rows are remembered by their
                // text. The selection model promises no order for selectedRows, so both lists of
                // texts are sorted before they are compared.
                QStringList selected;
                for (const QModelIndex& index : selection.selectedRows())
                    selected.append(RowText(model, index.row()));
                selected.sort();
                // Wraps from the last column to the first. It always differs from the current
                // column, so the first click sorts ascending and the second descending.
                const int next = (column + 1) % ColumnCount;
                model.ColumnClick(next);
                QCOMPARE(Shown(model), ReferenceOrder(list, next, false, invalid));
                model.ColumnClick(next);
                QCOMPARE(Shown(model), ReferenceOrder(list, next, true, invalid));
                QStringList after;
                for (const QModelIndex& index : selection.selectedRows())
                    after.append(RowText(model, index.row()));
                after.sort();
                QCOMPARE(after, selected);
                // Leaves nothing selected for the check after the next fill.
                selection.clear();
            }
        }
    }
}

// The same rows of the same fetched list again (a search text that changes no result) change
// nothing: no reset, so the view keeps its selection. Anything else that differs resets.
void TestProductModel::sameRowsAgain_data() {
    // The text in this column picks the change made in the test and must match it letter for
    // letter; the empty text matches none and leaves everything as it was.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("reset");
    QTest::newRow("same rows again") << "" << false;
    QTest::newRow("other rows") << "other rows" << true;
    QTest::newRow("same positions of another fetched list") << "other list" << true;
    QTest::newRow("a percentage shown") << "percentage" << true;
    QTest::newRow("no longer the fetched list") << "not fetched" << true;
    QTest::newRow("another sort asked for") << "sort" << true;
}

void TestProductModel::sameRowsAgain() {
    QFETCH(QString, change);
    QFETCH(bool, reset);
    std::mt19937 random(5);
    const auto fetched = RandomRows(random, 50);
    const auto otherFetched = RandomRows(random, 50);
    // Read by reference in the callback, so a later change of the flag counts from the model's
    // next question on.
    bool stillFetched = true;
    TProductModel model([](const TGUIProduct*) { return true; });
    // Both lists count as fetched. In the "other list" case the model therefore has to notice that
    // the rows belong to a different list, although the positions are equal.
    model.SetIsFetched([&](const TGUIProductRows* rows) {
        return stillFetched && (rows == fetched.get() || rows == otherFetched.get());
    });
    QItemSelectionModel selection(&model);
    std::vector<int> positions;
    for (int i = 0; i < 50; i += 2)
        positions.push_back(i);
    model.Fill(Picked(fetched, positions));
    const QStringList before = Shown(model);
    // Serves as a marker: a reset clears the selection, so one selected row at the end means that
    // none took place.
    selection.select(model.index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    std::vector<int> next = positions;
    auto rows = fetched;
    // Each branch changes one thing only. The percentage case must reset because a fill takes
    // status texts away, and that has to reach the view even when the rows are the same.
    if (change == QLatin1String("other rows"))
        next.pop_back();
    else if (change == QLatin1String("other list"))
        rows = otherFetched;
    else if (change == QLatin1String("percentage"))
        model.SetStatusText(0, QStringLiteral("10%"));
    else if (change == QLatin1String("not fetched"))
        stillFetched = false;
    else if (change == QLatin1String("sort"))
        model.SetSort(colId, true);
    // Created after the first fill and the change, so only resets from the fill below are counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // A new list with a new origin object: only the same fetched rows and equal positions can tell
    // the model that nothing has changed.
    const TGUIProductList again = Picked(rows, next);
    model.Fill(again);
    QCOMPARE(resets.size(), reset ? 1 : 0);
    QCOMPARE(selection.selectedRows().size(), reset ? 0 : 1);
    // The empty set fits the model's callback, which reports every product as existing, also in
    // the case where the list is no longer fetched.
    QCOMPARE(Shown(model), ReferenceOrder(again, model.SortColumn(), model.SortDescending(), {}));
    if (!reset)
        QCOMPARE(Shown(model), before);
}

// The model keeps the item-model rules through fills from one fetched list and from new ones,
// clicks and status texts.
void TestProductModel::modelTester() {
    std::mt19937 random(11);
    const auto fetched = RandomRows(random, 200);
    TProductModel model([](const TGUIProduct*) { return true; });
    model.SetIsFetched([&](const TGUIProductRows* rows) { return rows == fetched.get(); });
    // Attached before the first fill, so the tester follows the whole sequence; most steps below
    // need no check of their own.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QItemSelectionModel selection(&model);
    std::vector<int> all(200);
    std::iota(all.begin(), all.end(), 0);
    std::vector<int> some;
    for (int i = 0; i < 200; i += 3)
        some.push_back(i);
    // The fills go from 200 rows to 67, to none, back to 200, then to three rows of a list the
    // callback does not know, and at last to an empty list without an origin. Clicks fall in
    // between, one of them while the model has no rows.
    model.Fill(Picked(fetched, all));
    selection.select(model.index(5, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    model.ColumnClick(1);
    model.ColumnClick(1);
    model.SetStatusText(3, QStringLiteral("10%"));
    model.Fill(Picked(fetched, some));
    model.ColumnClick(2);
    model.Fill(Picked(fetched, {}));
    model.ColumnClick(3);
    model.Fill(Picked(fetched, all));
    model.Fill(Picked(RandomRows(random, 50), {0, 1, 2}));
    model.Fill(TGUIProductList());
    QCOMPARE(model.rowCount(), 0);
}

// Supplies main(). The include after it is needed because the class with Q_OBJECT is declared in
// this source file and not in a header.
QTEST_MAIN(TestProductModel)
#include "tst_productmodel.moc"
