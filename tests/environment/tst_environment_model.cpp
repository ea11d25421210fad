/*
 * Checks product rows, version comparison, the product list and the loggers by calling them
 * directly. Table-driven cases pair a _data slot, which fills the rows, with the slot of the same
 * name, which Qt Test runs once per row. The logger tests set a handler that appends to a local
 * list, then compare the collected entries at the end, so order and count matter as well as text.
 * The last test needs no TGUIEnvironment alive when it starts, because it expects the global multi
 * logger to be null before and after its own.
 */
#include "environment/GUI.Environment.h"
#include "logging/UMultiLogger.h"

#include <QtTest>

using namespace GUI::Environment;

class TestEnvironmentModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void isOutdated_data();
    void isOutdated();
    void displayName_data();
    void displayName();
    void findFirstExactRow();
    void newRowDefaults();
    void loggerLevels();
    void loggerWithoutHandler();
    void progressThroughMultiLogger();
    void globalMultiLoggerFollowsEnvironment();
};

void TestEnvironmentModel::isOutdated_data() {
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<bool>("expected");
    // As text "1.2.10" sorts before "1.2.9", because '1' is less than '9'. Compared part by part,
    // 10 is greater than 9, so the product is outdated.
    QTest::newRow("remote newer by part value, not text") << "1.2.9"
                                                          << "1.2.10" << true;
    QTest::newRow("equal") << "1.2.3"
                           << "1.2.3" << false;
    QTest::newRow("remote older") << "1.2.3"
                                  << "1.2.2" << false;
    QTest::newRow("null remote") << "1.2.3"
                                 << "" << false;
    QTest::newRow("null local") << ""
                                << "1.2.3" << false;
    QTest::newRow("both null") << ""
                               << "" << false;
    // The first three parts tie at 1.0.0, so the fourth decides: 1 is less than 2.
    QTest::newRow("build part decides") << "1.0.0.1"
                                        << "1.0.0.2" << true;
}

// Only the two versions are set and the status is left at its default, so a true result must not
// depend on the product being marked installed.
void TestEnvironmentModel::isOutdated() {
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(bool, expected);
    TGUIProduct p;
    p.SetLocalVersion(TVersion(local));
    p.SetRemoteVersion(TVersion(remote));
    QCOMPARE(p.IsOutdated(), expected);
}

void TestEnvironmentModel::displayName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name") << "Acme Grid"
                          << "Acme Grid";
    QTest::newRow("blanks only give the id") << "   "
                                             << "acme.grid";
    QTest::newRow("control characters only give the id") << "\t\r\n"
                                                         << "acme.grid";
    QTest::newRow("empty gives the id") << ""
                                        << "acme.grid";
    // Blanks count only when deciding whether the name is usable. Once it is, the name comes back
    // untrimmed.
    QTest::newRow("surrounding blanks are kept") << " Grid "
                                                 << " Grid ";
}

// The id is the same for all rows, so a result of "acme.grid" shows that the fallback was taken.
void TestEnvironmentModel::displayName() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    TGUIProduct p;
    p.SetId(QStringLiteral("acme.grid"));
    p.SetName(name);
    QCOMPARE(p.DisplayName(), expected);
}

void TestEnvironmentModel::findFirstExactRow() {
    TGUIProductList list;
    // A lookup in an empty list gives a null pointer, so callers have to check the result.
    QVERIFY(list.Find(QStringLiteral("a")) == nullptr);
    auto first = std::make_shared<TGUIProduct>();
    first->SetId(QStringLiteral("acme.grid"));
    auto second = std::make_shared<TGUIProduct>();
    second->SetId(QStringLiteral("acme.grid"));
    list.Add(first);
    list.Add(second);
    // The list accepts two rows with the same id. Comparing addresses tells them apart and shows
    // that the first one added wins.
    QCOMPARE(list.Find(QStringLiteral("acme.grid")), first.get());
    // Ids are matched with regard to case.
    QVERIFY(list.Find(QStringLiteral("ACME.grid")) == nullptr);
    // A copy shares the rows.
    const TGUIProductList copy = list;
    QCOMPARE(copy.Count(), 2);
    // Equal addresses mean that a change made to a row through one list is visible through the
    // other.
    QCOMPARE(copy[1].get(), second.get());
}

void TestEnvironmentModel::newRowDefaults() {
    const TGUIProduct p;
    QVERIFY(p.Id().isEmpty());
    QVERIFY(p.LocalVersion().IsNull());
    QVERIFY(p.RemoteVersion().IsNull());
    QCOMPARE(p.Status(), TProductStatus::NotInstalled);
    QVERIFY(!p.HasFetchInfo());
    // These casts pin the numeric values of the enumerators, so inserting or reordering one ahead
    // of them breaks the test.
    QCOMPARE(int(TProductStatus::Installed), 2);
    QCOMPARE(int(TLogLevel::Error), 2);
    QCOMPARE(int(TProductFilter::Installed), 1);
}

// Seven logging calls are made but five entries are expected: both message kinds arrive as Info,
// and starting or finishing a section adds nothing.
void TestEnvironmentModel::loggerLevels() {
    TGUILogger logger;
    QList<QPair<TLogLevel, QString>> got;
    logger.SetOnLogMessage([&](TLogLevel level, const QString& text) { got.append({level, text}); });
    logger.Error(QStringLiteral("e"));
    logger.Info(QStringLiteral("i"));
    logger.Trace(QStringLiteral("t"));
    logger.Message(ULogger::TLogMessageKind::Caption, QStringLiteral("m1"));
    logger.Message(ULogger::TLogMessageKind::Conclusion, QStringLiteral("m2"));
    logger.StartSection(ULogger::TMessageType::Build, QStringLiteral("section"));
    logger.FinishSection(ULogger::TMessageType::Build, true);
    bool called = false;
    // The flag stays false to the end, which shows that the logger takes a percent action without
    // ever running it here.
    logger.SetPercentAction([&] {
        called = true;
        return 1;
    });
    logger.ResetPercentAction();
    // The text comes back with its outer blanks intact.
    QCOMPARE(logger.ProcessMsg(QStringLiteral(" x ")), QStringLiteral(" x "));
    QVERIFY(!logger.IgnoresVerbosity());
    QVERIFY(!called);
    const QList<QPair<TLogLevel, QString>> expected{{TLogLevel::Error, QStringLiteral("e")},
                                                    {TLogLevel::Info, QStringLiteral("i")},
                                                    {TLogLevel::Trace, QStringLiteral("t")},
                                                    {TLogLevel::Info, QStringLiteral("m1")},
                                                    {TLogLevel::Info, QStringLiteral("m2")}};
    QCOMPARE(got, expected);
}

// Passes only if all three calls return normally while no handler is set.
void TestEnvironmentModel::loggerWithoutHandler() {
    TGUILogger logger;
    logger.Error(QStringLiteral("e"));
    logger.Message(ULogger::TLogMessageKind::Text, QStringLiteral("m"));
    logger.Progress(QStringLiteral("p"), ULogger::TProductProgressInfo::Create(QStringLiteral("x")));
    QVERIFY(!logger.OnLogMessage());
}

void TestEnvironmentModel::progressThroughMultiLogger() {
    auto logger = std::make_unique<TGUILogger>();
    QList<QPair<TLogLevel, QString>> got;
    // The handler has to be set before the move below, which leaves this pointer empty.
    logger->SetOnLogMessage([&](TLogLevel level, const QString& text) { got.append({level, text}); });
    std::vector<std::unique_ptr<ULogger::TLogger>> loggers;
    loggers.push_back(std::move(logger));
    UMultiLogger::TMultiLogger multi(std::move(loggers));
    multi.Progress(QStringLiteral("building"),
                   ULogger::TProductProgressInfo::Create(QStringLiteral("acme.grid")));
    // The threshold applies from here on: the Info call is filtered out and the Error call passes.
    // The progress text above was sent before the change and arrives as Info.
    multi.SetVerbosity(ULogger::TVerbosity::error);
    multi.Info(QStringLiteral("dropped"));
    multi.Error(QStringLiteral("kept"));
    const QList<QPair<TLogLevel, QString>> expected{{TLogLevel::Info, QStringLiteral("building")},
                                                    {TLogLevel::Error, QStringLiteral("kept")}};
    QCOMPARE(got, expected);
}

void TestEnvironmentModel::globalMultiLoggerFollowsEnvironment() {
    QVERIFY(GlobalMultiLogger() == nullptr);
    {
        TGUIEnvironment env;
        QList<TGUILogItemPtr> items;
        env.SetOnLogItemGenerated([&](const TGUILogItemPtr& item) { items.append(item); });
        QVERIFY(GlobalMultiLogger() != nullptr);
        GlobalMultiLogger()->Info(QStringLiteral("hello"));
        // One Info call must yield one callback, and the environment must also keep one item in
        // its own list.
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0]->Text(), QStringLiteral("hello"));
        QCOMPARE(items[0]->Level(), TLogLevel::Info);
        QVERIFY(items[0]->Output().isEmpty());
        QCOMPARE(env.LogItems().size(), size_t(1));
    }
    // The inner block ends first so that the environment is destroyed before this check.
    QVERIFY(GlobalMultiLogger() == nullptr);
}

// Runs without a GUI application, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestEnvironmentModel)
#include "tst_environment_model.moc"
