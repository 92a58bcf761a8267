#include "transport/RequestBufferPool.h"

#include <QFile>
#include <QTest>

#include <cstdint>

using namespace vellumtide;
using namespace std::chrono_literals;

namespace {

constexpr qsizetype mebibyte = 1024 * 1024;

const char* allocationStart(QByteArray& bytes)
{
    return bytes.data_ptr().data() - bytes.data_ptr().freeSpaceAtBegin();
}

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps.
QByteArray mappingFlags(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    // Read whole: a file of /proc has no size, so QFile sees its end at once.
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype blank = line.indexOf(' ');
        // A mapping's line starts with its range; its fields' lines with "Name:".
        if (dash > 0 && blank > dash && !line.first(blank).endsWith(':')) {
            bool ok = false;
            const auto from = line.first(dash).toULongLong(&ok, 16);
            const auto to = line.sliced(dash + 1, blank - dash - 1).toULongLong(&ok, 16);
            inside = ok && at >= from && at < to;
        } else if (inside && line.startsWith("VmFlags:")) {
            return line;
        }
    }
    return {};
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
        bytes.remove(0, 1000);
        bytes.truncate(4 * mebibyte);
        pool.giveBack(std::move(bytes));
        QCOMPARE(pool.keptCount(), 1);

        QByteArray again = pool.take(7 * mebibyte);
        QCOMPARE(allocationStart(again), start);
        QVERIFY(again.isEmpty());
        QVERIFY(again.capacity() >= 8 * mebibyte);
        QCOMPARE(again.constData(), start);
        QCOMPARE(pool.keptCount(), 0);
    }

    void keepsOnlyLargeUnsharedBuffers_data()
    {
        QTest::addColumn<qsizetype>("capacity");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<int>("kept");
        QTest::newRow("large") << 5 * mebibyte << false << 1;
        QTest::newRow("large but shared") << 5 * mebibyte << true << 0;
        QTest::newRow("small") << mebibyte / 2 << false << 0;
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
        QCOMPARE(pool.keptCount(), 2); // the six went
        QVERIFY(pool.keptBytes() >= 21 * mebibyte);
        QVERIFY(pool.keptBytes() < 27 * mebibyte);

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
        const auto wait = pool.releaseIdle();
        QVERIFY(wait > 0ms);
        QVERIFY(wait <= 300ms);
        QCOMPARE(pool.keptCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(pool.releaseIdle() == 0ms, 10000);
        QCOMPARE(pool.keptCount(), 0);
        QCOMPARE(pool.keptBytes(), 0);
    }

    void largeBuffersAreAdvisedForHugePages()
    {
        RequestBufferPool pool;
        QByteArray bytes = pool.take(64 * mebibyte);
        const QByteArray flags = mappingFlags(bytes.constData() + 32 * mebibyte);
        QVERIFY2(flags.contains(" hg"), flags.constData());
        QByteArray small = pool.take(64 * 1024);
        QVERIFY(!mappingFlags(small.constData()).contains(" hg"));
    }
};

QTEST_GUILESS_MAIN(TestRequestBufferPool)
#include "tst_requestbufferpool.moc"
