#include "support/AvahiBrowse.h"
#include "support/LoopbackClient.h"
#include "transport/LocalReceiver.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace vellumtide;
using namespace std::chrono_literals;

namespace {

using test::Advertisement;
using test::browseNamed;

void runChecked(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    QVERIFY2(process.waitForFinished(15000) && process.exitCode() == 0,
             qPrintable(program + u": "_qs + QString::fromUtf8(process.readAllStandardError())));
}

} // namespace

class TestDnsSdAdvertisement : public QObject
{
    Q_OBJECT

    const QString m_prefix = u"VT Test %1"_qs.arg(QCoreApplication::applicationPid());

private Q_SLOTS:
    void advertisesNamePortAndTxtUntilStopped()
    {
        LocalReceiver receiver([](WireEnvelope) {});
        const QString name = m_prefix + u" Desk"_qs;
        QVERIFY(receiver.start(u"0123456789ab"_qs, name));
        QList<Advertisement> ours;
        QTRY_VERIFY_WITH_TIMEOUT((ours = browseNamed(m_prefix)).size() == 1, 60000);
        QCOMPARE(ours[0].name, name);
        QCOMPARE(ours[0].port, *receiver.listeningPort());
        const QMap<QString, QString> expectedTxt{
            {u"pairHash"_qs, u"0123456789ab"_qs}, {u"macName"_qs, name}, {u"v"_qs, u"1"_qs}};
        QCOMPARE(ours[0].txt, expectedTxt);

        // A second start replaces name, port and TXT values.
        const QString renamed = m_prefix + u" Renamed"_qs;
        QVERIFY(receiver.start(u"ba9876543210"_qs, renamed));
        QTRY_VERIFY_WITH_TIMEOUT((ours = browseNamed(m_prefix)).size() == 1 && ours[0].name == renamed, 60000);
        QCOMPARE(ours[0].port, *receiver.listeningPort());
        QCOMPARE(ours[0].txt.value(u"pairHash"_qs), u"ba9876543210"_qs);
        QCOMPARE(ours[0].txt.value(u"macName"_qs), renamed);

        receiver.stop();
        QTRY_VERIFY_WITH_TIMEOUT(browseNamed(m_prefix).isEmpty(), 60000);
    }

    void takesAlternativeNameOnCollision()
    {
        const QString name = m_prefix + u" Twin"_qs;
        LocalReceiver first([](WireEnvelope) {});
        LocalReceiver second([](WireEnvelope) {});
        QVERIFY(first.start(u"aaaaaaaaaaaa"_qs, name));
        QTRY_VERIFY_WITH_TIMEOUT(browseNamed(name).size() == 1, 60000);
        QVERIFY(second.start(u"bbbbbbbbbbbb"_qs, name));
        QList<Advertisement> ours;
        QTRY_VERIFY_WITH_TIMEOUT((ours = browseNamed(name)).size() == 2, 60000);
        QStringList names{ours[0].name, ours[1].name};
        names.sort();
        QCOMPARE(names, (QStringList{name, name + u" #2"_qs}));
        for (const auto& ad : ours)
            QCOMPARE(ad.txt.value(u"macName"_qs), name); // the TXT keeps the desktop's name
    }

    void listensWithoutDaemonAndAdvertisesWhenItAppears()
    {
        // Needs to restart the test run's own avahi-daemon, whose configuration it names.
        const QString config = qEnvironmentVariable("VT_AVAHI_CONF");
        QVERIFY2(!config.isEmpty(), "VT_AVAHI_CONF must name the running avahi-daemon's configuration");
        runChecked(u"avahi-daemon"_qs, {u"--kill"_qs});
        QTRY_VERIFY_WITH_TIMEOUT(QProcess::execute(u"avahi-daemon"_qs, {u"--check"_qs}) != 0, 10000);
        struct Restart
        {
            QString config;
            ~Restart()
            {
                if (QProcess::execute(u"avahi-daemon"_qs, {u"--check"_qs}) != 0)
                    QProcess::execute(u"avahi-daemon"_qs, {u"-D"_qs, u"-f"_qs, config, u"--no-rlimits"_qs});
            }
        } restart{config};

        LocalReceiver receiver([](WireEnvelope) {});
        const QString name = m_prefix + u" Late"_qs;
        QVERIFY(receiver.start(u"cccccccccccc"_qs, name));
        test::LoopbackClient client(*receiver.listeningPort());
        QVERIFY(client.write(test::httpRequest(R"({"not":"an envelope"})")));
        QCOMPARE(client.readUntilClosed(), test::rejectedResponse()); // served without a daemon

        runChecked(u"avahi-daemon"_qs, {u"-D"_qs, u"-f"_qs, config, u"--no-rlimits"_qs});
        QList<Advertisement> ours;
        QTRY_VERIFY_WITH_TIMEOUT((ours = browseNamed(name)).size() == 1, 60000);
        QCOMPARE(ours[0].port, *receiver.listeningPort());
        QCOMPARE(ours[0].txt.value(u"pairHash"_qs), u"cccccccccccc"_qs);
    }
};

QTEST_GUILESS_MAIN(TestDnsSdAdvertisement)
#include "tst_dnssdadvertisement.moc"
