/*
 * Checks the product model: names turned into IDE and platform values, and a list of products that
 * each hold entries per IDE, with entries per platform below them. Asking a product for an IDE, or
 * an IDE for a platform, creates the entry when it is absent, so these calls are not mere reads.
 * Text that is not recognised becomes the value 255, which serves as a key like the others.
 */
#include "core/Kavrin.CoreTypes.h"
#include "core/UProductInfo.h"

#include <QtTest>

using namespace Kavrin::CoreTypes;
using namespace UProductInfo;

class TestProductInfo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ideNames_data();
    void ideNames();
    void platformNames_data();
    void platformNames();
    void enumsAreOneByte();
    void getOrCreate();
    void unknownIdeStillCounts();
    void newProduct();
    void find();
    void freeingTheListFreesTheChain();
};

// Names have to match exactly, case and blanks included: "delphi12" gives 22, while "Delphi12"
// gives 255.
void TestProductInfo::ideNames_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ordinal");
    QTest::addColumn<bool>("known");
    QTest::newRow("lazarus") << "lazarus" << 0 << true;
    QTest::newRow("delphi2009 is 6") << "delphi2009" << 6 << true;
    QTest::newRow("delphi12") << "delphi12" << 22 << true;
    QTest::newRow("delphi13 last") << "delphi13" << 23 << true;
    QTest::newRow("capital D") << "Delphi12" << 255 << false;
    QTest::newRow("no 2008") << "delphi2008" << 255 << false;
    QTest::newRow("empty") << "" << 255 << false;
    QTest::newRow("trailing blank") << "lazarus " << 255 << false;
}

void TestProductInfo::ideNames() {
    QFETCH(QString, text);
    QFETCH(int, ordinal);
    QFETCH(bool, known);
    QCOMPARE(int(StrToIDEName(text)), ordinal);
    // Starts from a known value to show that a failed TryStrToIDEName leaves its output alone. For
    // "Delphi12" it returns false and value stays delphi7, whereas StrToIDEName returns 255 for
    // the same text.
    TIDEName value = TIDEName::delphi7;
    QCOMPARE(TryStrToIDEName(text, value), known);
    QCOMPARE(int(value), known ? ordinal : int(TIDEName::delphi7)); // unset when unknown
}

void TestProductInfo::platformNames_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ordinal");
    QTest::newRow("win32intel") << "win32intel" << 0;
    QTest::newRow("linux64") << "linux64" << 10;
    QTest::newRow("win64xintel small x") << "win64xintel" << 12;
    // The enumerator is spelled with a capital X, but the text it is read from has a small one.
    QTest::newRow("win64Xintel capital X") << "win64Xintel" << 255;
    QTest::newRow("unknown") << "riscv64" << 255;
}

void TestProductInfo::platformNames() {
    QFETCH(QString, text);
    QFETCH(int, ordinal);
    QCOMPARE(int(StrToPlatform(text)), ordinal);
}

void TestProductInfo::enumsAreOneByte() {
    // A change of the underlying type stops the build here, before a test runs.
    static_assert(sizeof(TIDEName) == 1 && sizeof(TPlatform) == 1);
    QCOMPARE(int(TPlatform::win64Xintel), 12);
    QCOMPARE(int(UnknownIDEName), 255);
}

void TestProductInfo::getOrCreate() {
    TProductInfo p;
    TProductIDEInfo& a = p.IDEInfo(TIDEName::delphi12);
    TProductIDEInfo& b = p.IDEInfo(TIDEName::delphi12);
    QCOMPARE(&a, &b);
    // The second request for delphi12 found the entry made by the first and added none.
    QCOMPARE(p.IDEs().size(), size_t(1));
    TProductPlatformInfo& x = a.PlatformInfo(TPlatform::win32intel);
    QVERIFY(!x.IsBuilt() && !x.IsRegistered());
    // Set through the reference and read back through a new lookup below, which shows that
    // PlatformInfo hands out the stored entry and not a copy.
    x.SetIsBuilt(true);
    QCOMPARE(&a.PlatformInfo(TPlatform::win32intel), &x);
    QVERIFY(a.PlatformInfo(TPlatform::win32intel).IsBuilt());
    QCOMPARE(a.Platforms().size(), size_t(1));
}

void TestProductInfo::unknownIdeStillCounts() {
    TProductInfo p;
    // Both names are unknown, so the entries are created under the 255 keys. Other unknown names
    // would land in the same entries.
    p.IDEInfo(StrToIDEName(u"delphi2008")).PlatformInfo(StrToPlatform(u"plan9"));
    QVERIFY(p.HasIDEInfo());
    QVERIFY(p.IDEs().count(UnknownIDEName));
    QVERIFY(p.IDEs().at(UnknownIDEName)->Platforms().count(UnknownPlatform));
}

void TestProductInfo::newProduct() {
    TProductInfo p;
    QVERIFY(!p.HasIDEInfo());
    QVERIFY(p.Version().IsNull());
    QVERIFY(p.Id().isEmpty() && p.Name().isEmpty() && p.Server().isEmpty());
    QVERIFY(!p.Local());
}

void TestProductInfo::find() {
    TProductInfoList list;
    QCOMPARE(list.Find(QStringLiteral("a")), nullptr);
    TProductInfo* first = list.Add();
    first->SetId(QStringLiteral("acme.grid"));
    // Add comes before SetId, so the list cannot refuse a duplicate id at that point; Find then
    // returns the earlier product.
    TProductInfo* second = list.Add();
    second->SetId(QStringLiteral("acme.grid"));
    QCOMPARE(list.Find(QStringLiteral("acme.grid")), first);
    QCOMPARE(list.Find(QStringLiteral("ACME.GRID")), nullptr);
    QCOMPARE(list.Count(), 2);
}

void TestProductInfo::freeingTheListFreesTheChain() {
    auto list = std::make_unique<TProductInfoList>();
    for (int i = 0; i < 100; ++i) {
        TProductInfo* p = list->Add();
        p->SetId(QString::number(i));
        // Gives each product an IDE entry with a platform entry below it, so that every level of
        // the chain has something to free.
        p->IDEInfo(TIDEName::lazarus).PlatformInfo(TPlatform::linux64).SetIsRegistered(true);
    }
    list->Clear();
    QCOMPARE(list->Count(), 0);
    list.reset(); // leak checking in the sanitizer build proves the whole chain is freed
}

QTEST_APPLESS_MAIN(TestProductInfo)
#include "tst_productinfo.moc"
