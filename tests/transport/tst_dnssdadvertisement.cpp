#include "support/LoopbackClient.h"
#include "transport/LocalReceiver.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace vellumtide;
using namespace std::chrono_literals;

namespace {

struct Advertisement
{
    QString name;
    quint16 port = 0;
    QMap<QString, QString> txt;
};

// Undoes avahi-browse's escaping of instance names: "\032" is a decimal byte, "\." a dot.
QString unescapeInstanceName(const QString& escaped)
{
    QByteArray bytes;
    const QByteArray raw = escaped.toUtf8();
    const auto isDigit = [&](qsizetype at) { return at < raw.size() && raw[at] >= '0' && raw[at] <= '9'; };
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            bytes.append(raw[i]);
        } else if (isDigit(i + 1) && isDigit(i + 2) && isDigit(i + 3)) {
            bytes.append(static_cast<char>(raw.mid(i + 1, 3).toInt()));
            i += 3;
        } else {
            bytes.append(raw[++i]);
        }
    }
    return QString::fromUtf8(bytes);
}

// Every resolved "_vellumtide._tcp" service that avahi-daemon knows of right now; nothing
// when the browser stalled.
std::optional<QList<Advertisement>> browse()
{
    QProcess process;
    process.start(u"avahi-browse"_qs, {u"-rpt"_qs, u"_vellumtide._tcp"_qs});
    if (!process.waitForFinished(20000)) {
        // A resolver can stall on a record that is going away; the caller asks again.
        qWarning("avahi-browse did not finish; retrying");
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("avahi-browse failed: %s", process.readAllStandardError().constData());
    QList<Advertisement> found;
    static const QRegularExpression txtItem(u"\"([^\"]*)\""_qs);
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(u';');
        if (fields.size() < 10 || fields[0] != u"=")
            continue;
        Advertisement ad{unescapeInstanceName(fields[3]), fields[8].toUShort(), {}};
        for (auto it = txtItem.globalMatch(fields.mid(9).join(u';')); it.hasNext();) {
            const QString item = it.next().captured(1);
            ad.txt.insert(item.section(u'=', 0, 0), item.section(u'=', 1));
        }
        found << ad;
    }
    return found;
}

// Our services, or a list that matches no expectation when the browser stalled.
QList<Advertisement> browseNamed(const QString& prefix)
{
    const auto all = browse();
    if (!all)
        return {Advertisement{u"(avahi-browse stalled)"_qs, 0, {}}};
    QList<Advertisement> ours;
    for (const auto& ad : *all)
        if (ad.name.startsWith(prefix))
            ours << ad;
    return ours;
}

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
