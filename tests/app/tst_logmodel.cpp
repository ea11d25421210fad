/*
 * Checks the list model behind the log view: what a row displays, which output stays attached to
 * it, and how rows map back to the entries that were added. Tests build entries with a small
 * helper, append them to a fresh model through Add and read them back by index, role or Item.
 * Entries are shared pointers, so Item can be compared by identity with what was put in. No window
 * and no tool are involved, and the tests share no state.
 */
#include "forms/Forms.Main.LogModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStringListModel>
#include <QtTest>

#include <memory>

using namespace Forms::Main::LogModel;

namespace {

// Leaving out the output gives the entry a null string, which itemOfIndex reads back through
// OutputRole as empty.
TGUILogItemPtr Entry(const QString& text, TLogLevel level, const QString& output = QString()) {
    return std::make_shared<TGUILogItem>(text, level, output);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and takes the rows for
// entryText from entryText_data.
class TestLogModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void entryText_data();
    void entryText();
    void modelTester();
    void itemOfIndex();
};

// The level travels as a plain int and is cast back in entryText, which spares the enum a metatype
// declaration.
void TestLogModel::entryText_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("display");
    QTest::newRow("info, the level padded to five") << int(TLogLevel::Info) << "Installed acme.core"
                                                    << ""
                                                    << "[INFO ] Installed acme.core";
    QTest::newRow("trace") << int(TLogLevel::Trace) << "list -json"
                           << ""
                           << "[TRACE] list -json";
    QTest::newRow("error keeps its output behind the entry")
        << int(TLogLevel::Error) << "Error running TQrxInstallRunner: exit code 3"
        << "line 1\r\nline 2\r\n"
        << "[ERROR] Error running TQrxInstallRunner: exit code 3";
    QTest::newRow("empty text") << int(TLogLevel::Error) << ""
                                << " "
                                << "[ERROR] ";
    QTest::newRow("line break in the text stays") << int(TLogLevel::Info) << "a\nb"
                                                  << ""
                                                  << "[INFO ] a\nb";
}

// What the list shows and what the details pane and Copy read, for each level.
void TestLogModel::entryText() {
    QFETCH(int, level);
    QFETCH(QString, text);
    QFETCH(QString, output);
    QFETCH(QString, display);
    TLogModel model;
    // The extra entry moves the one under test to row 1, so a model that ignored the row and
    // answered from the first entry would fail.
    model.Add(Entry(QStringLiteral("before"), TLogLevel::Trace, QStringLiteral("other")));
    model.Add(Entry(text, static_cast<TLogLevel>(level), output));
    QCOMPARE(model.rowCount(), 2);
    const QModelIndex index = model.index(1, 0);
    QCOMPARE(index.data(Qt::DisplayRole).toString(), display);
    QCOMPARE(LogItemText(*model.Item(index)), display);
    QCOMPARE(index.data(TLogModel::OutputRole).toString(), output);
    // The entry before keeps its own.
    QCOMPARE(model.index(0, 0).data(TLogModel::OutputRole).toString(), QStringLiteral("other"));
    QVERIFY(!index.data(Qt::DecorationRole).isValid());
}

// Appending, one row at a time, as the entries arrive; the tester checks every change.
void TestLogModel::modelTester() {
    TLogModel model;
    // Attached before the first Add, because it checks the model in answer to its change signals.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QCOMPARE(model.rowCount(), 0);
    for (int i = 0; i < 50; ++i) {
        model.Add(Entry(QStringLiteral("entry %1").arg(i), i % 7 == 0 ? TLogLevel::Error : TLogLevel::Info));
        QCOMPARE(inserted.size(), i + 1);
        // Arguments 1 and 2 of rowsInserted are the first and last new row. Both equal i when
        // entry i arrives in a signal of its own.
        QCOMPARE(inserted.last().at(1).toInt(), i);
        QCOMPARE(inserted.last().at(2).toInt(), i);
    }
    // Nothing to show for an empty entry: no row.
    model.Add(nullptr);
    QCOMPARE(inserted.size(), 50);
    QCOMPARE(model.rowCount(), 50);
    // 48 % 7 is 6, so entry 48 was added as Info, while 7 % 7 is 0 and made entry 7 an Error.
    QCOMPARE(model.index(48, 0).data().toString(), QStringLiteral("[INFO ] entry 48"));
    QCOMPARE(model.index(7, 0).data().toString(), QStringLiteral("[ERROR] entry 7"));
    // A list: entries have no rows of their own, and there is no second column.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QVERIFY(!model.index(0, 1).isValid());
    QVERIFY(!model.index(50, 0).isValid());
}

// The entry behind an index: only this model's rows have one.
void TestLogModel::itemOfIndex() {
    TLogModel model;
    const TGUILogItemPtr first = Entry(QStringLiteral("first"), TLogLevel::Info);
    const TGUILogItemPtr second = Entry(QStringLiteral("second"), TLogLevel::Error, QStringLiteral("out"));
    model.Add(first);
    model.Add(second);
    QCOMPARE(model.Item(model.index(0, 0)), first);
    QCOMPARE(model.Item(model.index(1, 0)), second);
    QCOMPARE(model.Item(QModelIndex()), TGUILogItemPtr());
    QStringListModel other(QStringList{QStringLiteral("a"), QStringLiteral("b")});
    // Row 1 exists in both models, so Item has to look at the index's model and not just at its
    // row number.
    QCOMPARE(model.Item(other.index(1, 0)), TGUILogItemPtr());
    QCOMPARE(model.Item(model.index(2, 0)), TGUILogItemPtr());
    QCOMPARE(model.index(0, 0).data(TLogModel::OutputRole).toString(), QString());
}

QTEST_MAIN(TestLogModel)
#include "tst_logmodel.moc"
