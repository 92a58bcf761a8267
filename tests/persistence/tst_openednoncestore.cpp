/*
 * Tests OpenedNonceStore, a set of nonces each held with a millisecond time and bounded both in
 * count and in age. The store can be encoded to bytes, written to a file and loaded back. The
 * nonce helper builds 12-byte values whose first two bytes hold n, so each small n gives a
 * distinct key.
 */
#include "persistence/OpenedNonceStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vellumtide;
using namespace std::chrono_literals;

namespace {

// One day in milliseconds, the unit for insert times and the age limit.
constexpr qint64 day = 24 * 3600 * 1000;

QByteArray nonce(int n)
{
    QByteArray bytes(12, '\0');
    bytes[0] = static_cast<char>(n & 0xff);
    bytes[1] = static_cast<char>(n >> 8);
    return bytes;
}

} // namespace

class TestOpenedNonceStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsTheNewestUpToItsCapacity()
    {
        // Capacity 3 with no file: four inserts push out nonce(0), repeating nonce(3) adds
        // nothing, and the 11-byte value does not displace nonce(1).
        OpenedNonceStore store(QString(), 1h, 3);
        for (int n = 0; n < 4; ++n)
            store.insert(nonce(n), n);
        store.insert(nonce(3), 9); // again: no new entry, the oldest stays
        store.insert(QByteArray(11, 'x'), 10);
        QCOMPARE(store.size(), 3);
        QVERIFY(!store.contains(nonce(0)));
        QVERIFY(store.contains(nonce(1)) && store.contains(nonce(3)));
    }

    // Across a restart only entries younger than the age limit stay.
    void fileKeepsYoungEntries()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u".opened-nonces"_qs);
        const qint64 now = 1'000 * day;
        OpenedNonceStore store(path, std::chrono::milliseconds(day));
        // One millisecond past the limit, exactly at it, and fresh: the boundary is inclusive, so
        // the later load keeps the last two.
        store.insert(nonce(1), now - day - 1);
        store.insert(nonce(2), now - day);
        store.insert(nonce(3), now);
        QVERIFY(OpenedNonceStore::write(path, store.encoded(now)));
        const auto others =
            QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        // The written file must grant nothing to group or others.
        QCOMPARE(QFile::permissions(path) & others, QFileDevice::Permissions());

        OpenedNonceStore loaded(path, std::chrono::milliseconds(day));
        QCOMPARE(loaded.load(now), 2);
        QVERIFY(!loaded.contains(nonce(1)));
        QVERIFY(loaded.contains(nonce(2)) && loaded.contains(nonce(3)));
        // Loading more than a day later drops both; load returns the number of entries kept.
        QCOMPARE(loaded.load(now + day + 1), 0);
    }

    void unreadableFilesLeaveItEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        // A header other than VTNONCE1, a trailing record one byte short or an empty file must all
        // be rejected whole.
        QTest::newRow("other magic") << QByteArray("VTNONCE2") + QByteArray(20, '\0');
        QTest::newRow("cut record") << QByteArray("VTNONCE1") + QByteArray(19, '\0');
        QTest::newRow("empty") << QByteArray();
    }
    void unreadableFilesLeaveItEmpty()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir folder;
        const QString path = folder.filePath(u"n"_qs);
        QVERIFY(OpenedNonceStore::write(path, content));
        OpenedNonceStore store(path, 1h);
        store.insert(nonce(1), 0);
        // load discards what was inserted before it, even when the file yields no entries.
        QCOMPARE(store.load(0), 0);
        QVERIFY(!store.contains(nonce(1)));
    }
};

QTEST_GUILESS_MAIN(TestOpenedNonceStore)
#include "tst_openednoncestore.moc"
