#include "core/Kavrin.Memory.h"

#include <QtTest>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using Kavrin::Memory::TGrowArray;
using Kavrin::Memory::TRawBlock;

class TestMemory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void growKeepsValues_data();
    void growKeepsValues();
    void resizeAndChop();
    void clearGivesBackAndStartsAgain();
    void appendOfOwnValueWhenFull();
    void moveTakesTheValues();
    void blocks_data();
    void blocks();
};

namespace {

template <typename T> T ValueAt(size_t i) {
    return static_cast<T>(i * 2654435761u + (i >> 7));
}

// Appends Count values one at a time (as the line store does), checking all of them after each
// growth of the room, then at the end.
template <typename T> void AppendAndCheck(size_t count) {
    TGrowArray<T> values;
    size_t capacity = values.Capacity();
    int growths = 0;
    for (size_t i = 0; i < count; ++i) {
        values.Append(ValueAt<T>(i));
        if (values.Capacity() != capacity) {
            capacity = values.Capacity();
            ++growths;
            for (size_t k = 0; k <= i; ++k) {
                if (values[k] != ValueAt<T>(k))
                    QFAIL(qPrintable(QStringLiteral("value %1 changed at growth %2").arg(k).arg(growths)));
            }
        }
    }
    QCOMPARE(values.Size(), count);
    QVERIFY(values.Capacity() >= count);
    for (size_t k = 0; k < count; ++k)
        QCOMPARE(values[k], ValueAt<T>(k));
}

} // namespace

void TestMemory::growKeepsValues_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("count");
    // Below the size that gets a mapping of its own, across it, and growing as one many times
    // (each doubling moves the mapping).
    QTest::newRow("bytes, small") << 0 << qint64(1000);
    QTest::newRow("bytes, into a mapping") << 0 << qint64(TRawBlock::MappedBytes + 1);
    QTest::newRow("bytes, a mapping that doubles five times") << 0 << qint64(TRawBlock::MappedBytes * 40);
    QTest::newRow("offsets, a mapping that doubles four times") << 1 << qint64(TRawBlock::MappedBytes * 2);
}

void TestMemory::growKeepsValues() {
    QFETCH(int, kind);
    QFETCH(qint64, count);
    if (kind == 0)
        AppendAndCheck<char>(size_t(count));
    else
        AppendAndCheck<qint64>(size_t(count));
}

void TestMemory::resizeAndChop() {
    TGrowArray<char> text;
    text.Resize(3);
    std::memcpy(text.Data(), "abc", 3);
    text.Reserve(TRawBlock::MappedBytes * 3);
    QVERIFY(text.Capacity() >= TRawBlock::MappedBytes * 3);
    QCOMPARE(text.Size(), size_t(3));
    QCOMPARE(QByteArray(text.Data(), 3), QByteArray("abc"));
    text.Chop(1);
    QCOMPARE(text.Size(), size_t(2));
    text.Chop(5);
    QVERIFY(text.IsEmpty());
    // Reserving less than there is room for changes nothing.
    const char* data = text.Data();
    text.Reserve(10);
    QCOMPARE(text.Data(), data);
}

void TestMemory::clearGivesBackAndStartsAgain() {
    TGrowArray<qint64> values;
    values.Resize(TRawBlock::MappedBytes);
    values.Clear();
    QVERIFY(values.IsEmpty());
    QCOMPARE(values.Capacity(), size_t(0));
    QCOMPARE(values.Data(), nullptr);
    values.Append(7);
    QCOMPARE(values.Size(), size_t(1));
    QCOMPARE(values[0], qint64(7));
}

void TestMemory::appendOfOwnValueWhenFull() {
    // The value appended lies in the block that moves when the room grows.
    TGrowArray<qint64> values;
    values.Append(41);
    while (values.Size() < values.Capacity())
        values.Append(values[values.Size() - 1] + 1);
    const size_t full = values.Size();
    values.Append(values[0]);
    QCOMPARE(values.Size(), full + 1);
    QCOMPARE(values[full], qint64(41));
    // The same across the move of a mapping.
    values.Resize(TRawBlock::MappedBytes / sizeof(qint64));
    values[0] = 43;
    while (values.Size() < values.Capacity())
        values.Append(1);
    values.Append(values[0]);
    QCOMPARE(values[values.Size() - 1], qint64(43));
}

void TestMemory::moveTakesTheValues() {
    TGrowArray<char16_t> from;
    for (char16_t c : u"folded")
        from.Append(c);
    from.Reserve(TRawBlock::MappedBytes * 3);
    TGrowArray<char16_t> to(std::move(from));
    QCOMPARE(to.Size(), size_t(7));
    QCOMPARE(QStringView(to.Data(), 6), u"folded");
    QVERIFY(from.IsEmpty());
    QCOMPARE(from.Capacity(), size_t(0));
    // Assigned over values of its own, which are given back.
    TGrowArray<char16_t> other;
    other.Append(u'x');
    other = std::move(to);
    QCOMPARE(other.Size(), size_t(7));
    QVERIFY(to.IsEmpty());
    from.Append(u'y');
    QCOMPARE(from[0], u'y');
}

void TestMemory::blocks_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("small") << qint64(100);
    QTest::newRow("a mapping of whole pages") << qint64(TRawBlock::MappedBytes + 5);
    QTest::newRow("a mapping of whole 2 MB units") << qint64(5 * TRawBlock::MappedBytes + 3);
}

void TestMemory::blocks() {
    QFETCH(qint64, bytes);
    // Every byte asked for can be written and read back, in two blocks at once.
    auto* first = static_cast<unsigned char*>(Kavrin::Memory::AllocateBlock(size_t(bytes)));
    auto* second = static_cast<unsigned char*>(Kavrin::Memory::AllocateBlock(size_t(bytes)));
    QVERIFY(first && second && first != second);
    QCOMPARE(reinterpret_cast<uintptr_t>(first) % alignof(std::max_align_t), uintptr_t(0));
    for (qint64 i = 0; i < bytes; ++i) {
        first[i] = static_cast<unsigned char>(i);
        second[i] = static_cast<unsigned char>(~i);
    }
    for (qint64 i = 0; i < bytes; ++i) {
        if (first[i] != static_cast<unsigned char>(i) || second[i] != static_cast<unsigned char>(~i))
            QFAIL(qPrintable(QStringLiteral("byte %1 changed").arg(i)));
    }
    Kavrin::Memory::FreeBlock(first, size_t(bytes));
    Kavrin::Memory::FreeBlock(second, size_t(bytes));
    // As a container's allocator.
    std::vector<qint64, Kavrin::Memory::TBlockAllocator<qint64>> values(size_t(bytes) / sizeof(qint64) + 1, 7);
    QCOMPARE(values.back(), qint64(7));
}

QTEST_APPLESS_MAIN(TestMemory)
#include "tst_memory.moc"
