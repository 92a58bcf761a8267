/*
 * Checks relativeAgeText, which words how long ago a moment was as seen from a given "now", and
 * relativeAgeTextLasts, which gives how many seconds that wording stays unchanged. Each check is
 * table-driven: a _data slot fills rows of an age in seconds and the expected result, and the slot
 * of the same name fetches each row and compares.
 */
#include "views/RelativeAge.h"

#include <QTest>

using namespace vellumtide;

class TestRelativeAge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wording_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        // Rows sit on both sides of each step: 59 and 60 seconds, 3599 and 3600, a day less one
        // second and a day, and the same around two days. A threshold that is off by one fails a
        // named row.
        QTest::newRow("just now") << qint64(0) << u"now"_qs;
        QTest::newRow("under a minute") << qint64(59) << u"now"_qs;
        QTest::newRow("one minute") << qint64(60) << u"1 min ago"_qs;
        QTest::newRow("minutes round down") << qint64(2 * 60 + 59) << u"2 min ago"_qs;
        QTest::newRow("last minute of the hour") << qint64(3599) << u"59 min ago"_qs;
        QTest::newRow("one hour") << qint64(3600) << u"1 h ago"_qs;
        QTest::newRow("hours") << qint64(3 * 3600 + 1200) << u"3 h ago"_qs;
        QTest::newRow("last hour of the day") << qint64(24 * 3600 - 1) << u"23 h ago"_qs;
        QTest::newRow("a day") << qint64(24 * 3600) << u"yesterday"_qs;
        QTest::newRow("almost two days") << qint64(48 * 3600 - 1) << u"yesterday"_qs;
        QTest::newRow("two days") << qint64(48 * 3600) << u"2 days ago"_qs;
        // A moment 90 seconds in the future gives a negative age, and it reads as "now" rather
        // than as a negative count.
        QTest::newRow("clock went back") << qint64(-90) << u"now"_qs;
    }

    void wording()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // A fixed instant in UTC keeps the results apart from the machine's clock and time zone.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        QCOMPARE(relativeAgeText(now.addSecs(-secondsAgo), now), text);
    }

    // The wording holds for exactly as long as said: the same a second before, different at.
    void wordingLastsUntilItsNextStep_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<qint64>("lasts");
        QTest::newRow("just now") << qint64(0) << qint64(60);
        // At 59 seconds the next step comes at 60, so the wording lasts 60 - 59 = 1 second.
        QTest::newRow("under a minute") << qint64(59) << qint64(1);
        QTest::newRow("minutes") << qint64(2 * 60 + 20) << qint64(40);
        QTest::newRow("last minute of the hour") << qint64(3599) << qint64(1);
        QTest::newRow("hours") << qint64(3 * 3600 + 1200) << qint64(2400);
        QTest::newRow("a day") << qint64(24 * 3600) << qint64(24 * 3600);
        QTest::newRow("almost two days") << qint64(48 * 3600 - 1) << qint64(1);
        // Five days and 7 seconds turns into six days 24 h - 7 s later.
        QTest::newRow("days") << qint64(5 * 24 * 3600 + 7) << qint64(24 * 3600 - 7);
        // A moment 90 seconds ahead stays "now" until it is 60 seconds past, so the wording lasts
        // 90 + 60 = 150 seconds.
        QTest::newRow("clock went back") << qint64(-90) << qint64(150);
    }

    void wordingLastsUntilItsNextStep()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(qint64, lasts);
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        const QDateTime then = now.addSecs(-secondsAgo);
        QCOMPARE(relativeAgeTextLasts(then, now).count(), lasts);
        const QString text = relativeAgeText(then, now);
        // Checking at lasts - 1 and at lasts pins the count from both sides: one second too long
        // or too short fails one of the two checks.
        QCOMPARE(relativeAgeText(then, now.addSecs(lasts - 1)), text);
        QVERIFY(relativeAgeText(then, now.addSecs(lasts)) != text);
    }
};

QTEST_GUILESS_MAIN(TestRelativeAge)
#include "tst_relativeage.moc"
