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
        QTest::newRow("clock went back") << qint64(-90) << u"now"_qs;
    }

    void wording()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        QCOMPARE(relativeAgeText(now.addSecs(-secondsAgo), now), text);
    }
};

QTEST_GUILESS_MAIN(TestRelativeAge)
#include "tst_relativeage.moc"
