/*
 * Tests RequestBufferPool, whose take hands out an empty QByteArray with at least the asked-for
 * free room and whose giveBack may keep that allocation for a later take, until releaseIdle lets
 * it go. The tests compare allocation starts read from the array's data pointer, so a buffer can
 * be shown to be the same allocation even after it was trimmed at both ends. Mapping flags read
 * through mappingHolding show whether a buffer's memory was advised for huge pages. Each test
 * builds its own pool, so no state passes between them.
 */
#include "support/MemoryMapping.h"
#include "transport/RequestBufferPool.h"

#include <QTest>

#include <cstdint>

using namespace vellumtide;
using vellumtide::test::mappingHolding;
using namespace std::chrono_literals;

namespace {

constexpr qsizetype mebibyte = 1024 * 1024;
constexpr std::uintptr_t hugePage = 2 * mebibyte;

bool startsOnHugePage(const QByteArray& bytes)
{
    // A zero remainder means the data starts on a 2 MiB boundary: an address of 0x40200000 passes,
    // while 0x40201000 does not.
    return reinterpret_cast<std::uintptr_t>(bytes.constData()) % hugePage == 0;
}

const char* allocationStart(QByteArray& bytes)
{
    // Subtracting the free space before the data gives the allocation's first byte, which does not
    // move when remove(0, n) shifts the view forward, so it identifies the allocation where
    // constData() cannot.
    return bytes.data_ptr().data() - bytes.data_ptr().freeSpaceAtBegin();
}

} // namespace

class TestRequestBufferPool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void givenBackBufferIsTakenAgainEmpty()
    {
        RequestBufferPool pool;
        QByteArray bytes = pool.take(8 * mebibyte);
        QVERIFY(bytes.isEmpty());
        QVERIFY(bytes.capacity() >= 8 * mebibyte);
        const char* start = allocationStart(bytes);
        // As an envelope leaves it: a view of the middle of the allocation.
        bytes.append(QByteArray(6 * mebibyte, 'x'));
        // After this the view starts 1000 bytes in and ends 4 MiB later, so the pool has to reset
        // both ends before the same allocation comes back empty and aligned.
        bytes.remove(0, 1000);
        bytes.truncate(4 * mebibyte);
        pool.giveBack(std::move(bytes));
        QCOMPARE(pool.keptCount(), 1);

        QByteArray again = pool.take(7 * mebibyte);
        QCOMPARE(allocationStart(again), start);
        QVERIFY(again.isEmpty());
        // Though only 7 MiB was asked for, the reused allocation still offers all of its original
        // room.
        QVERIFY(again.data_ptr().freeSpaceAtEnd() >= 8 * mebibyte);
        QVERIFY(startsOnHugePage(again));
        QCOMPARE(pool.keptCount(), 0);
    }

    void keepsOnlyLargeUnsharedBuffers_data()
    {
        QTest::addColumn<qsizetype>("capacity");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<int>("kept");
        QTest::newRow("large") << 5 * mebibyte << false << 1;
        QTest::newRow("large but shared") << 5 * mebibyte << true << 0;
        QTest::newRow("small") << mebibyte / 4 << false << 0;
    }

    void keepsOnlyLargeUnsharedBuffers()
    {
        QFETCH(qsizetype, capacity);
        QFETCH(bool, shared);
        QFETCH(int, kept);
        RequestBufferPool pool;
        QByteArray bytes;
        bytes.reserve(capacity);
        bytes.append("payload");
        // The copy shares the data, so the pool must not keep or clear the buffer; the copy still
        // reading "payload" shows it was left alone.
        const QByteArray other = shared ? bytes : QByteArray();
        pool.giveBack(std::move(bytes));
        QCOMPARE(pool.keptCount(), kept);
        if (shared)
            QCOMPARE(other, QByteArray("payload")); // untouched
    }

    void keepsTheLargestFewAndTakesTheSmallestThatFits()
    {
        RequestBufferPool pool(RequestBufferPool::Settings{.mostKept = 2});
        QByteArray six = pool.take(6 * mebibyte);
        QByteArray nine = pool.take(9 * mebibyte);
        QByteArray twelve = pool.take(12 * mebibyte);
        const char* nineStart = allocationStart(nine);
        const char* twelveStart = allocationStart(twelve);
        pool.giveBack(std::move(nine));
        pool.giveBack(std::move(six));
        pool.giveBack(std::move(twelve));
        // With room for two, the smallest of the three is dropped, so kept bytes are at least 21
        // MiB (nine plus twelve) and under 27 MiB, which the six would have made.
        QCOMPARE(pool.keptCount(), 2); // the six went
        QVERIFY(pool.keptBytes() >= 21 * mebibyte);
        QVERIFY(pool.keptBytes() < 27 * mebibyte);

        // Both kept buffers fit 8 MiB and the smaller is chosen; 10 MiB then fits only the twelve.
        QByteArray fits = pool.take(8 * mebibyte);
        QCOMPARE(allocationStart(fits), nineStart);
        QByteArray larger = pool.take(10 * mebibyte);
        QCOMPARE(allocationStart(larger), twelveStart);
        QCOMPARE(pool.keptCount(), 0);
        QVERIFY(pool.take(5 * mebibyte).capacity() >= 5 * mebibyte); // a new one
    }

    void releasesEverythingOnlyAfterIdleTime()
    {
        RequestBufferPool pool(RequestBufferPool::Settings{.idleRelease = 300ms});
        QCOMPARE(pool.releaseIdle(), 0ms); // nothing kept, nothing to wait for
        pool.giveBack(pool.take(5 * mebibyte));
        // Just after giveBack, the buffer has been idle less than 300 ms, so the returned wait is
        // positive and no longer than that, and the buffer stays.
        const auto wait = pool.releaseIdle();
        QVERIFY(wait > 0ms);
        QVERIFY(wait <= 300ms);
        QCOMPARE(pool.keptCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(pool.releaseIdle() == 0ms, 10000);
        QCOMPARE(pool.keptCount(), 0);
        QCOMPARE(pool.keptBytes(), 0);
    }

    // A screenshot's request faults in one huge page instead of hundreds of small ones, so
    // its buffer must start where a huge page can: on a 2 MiB boundary, advised from there.
    void largeBuffersStartOnAdvisedHugePages_data()
    {
        QTest::addColumn<qsizetype>("capacity");
        QTest::newRow("a screenshot") << qsizetype(1400) * 1024;
        QTest::newRow("a large photo") << 64 * mebibyte;
    }

    void largeBuffersStartOnAdvisedHugePages()
    {
        QFETCH(qsizetype, capacity);
        RequestBufferPool pool;
        QByteArray bytes = pool.take(capacity);
        QVERIFY(startsOnHugePage(bytes));
        QVERIFY(bytes.data_ptr().freeSpaceAtEnd() >= capacity);
        // A huge page is only used where all of it lies in one advised mapping.
        const auto mapping = mappingHolding(bytes.constData());
        QVERIFY(mapping);
        // The hg flag marks a mapping advised for huge pages.
        QVERIFY2(mapping->flags.contains(" hg"), mapping->flags.constData());
        const auto start = reinterpret_cast<std::uintptr_t>(bytes.constData());
        // Capacity rounded up to whole huge pages: 1400 KiB gives (1433600 + 2097151) / 2097152 =
        // 1 page, 64 MiB gives 32, and the mapping must reach past the last.
        const auto wholePages = (static_cast<std::uintptr_t>(capacity) + hugePage - 1) / hugePage;
        QVERIFY(mapping->to >= start + wholePages * hugePage);
        // The room is written from its start without moving.
        bytes.append(QByteArray(capacity, 'x'));
        // Filling the whole requested room must not reallocate, so the start stays on the advised
        // page.
        QCOMPARE(reinterpret_cast<std::uintptr_t>(bytes.constData()), start);
    }

    void smallBuffersAreLeftToTheAllocator()
    {
        RequestBufferPool pool;
        QByteArray small = pool.take(64 * 1024);
        QVERIFY(small.capacity() >= 64 * 1024);
        const auto mapping = mappingHolding(small.constData());
        QVERIFY(mapping);
        // A 64 KiB buffer comes from the ordinary allocator, without huge page advice.
        QVERIFY(!mapping->flags.contains(" hg"));
    }
};

QTEST_GUILESS_MAIN(TestRequestBufferPool)
#include "tst_requestbufferpool.moc"
