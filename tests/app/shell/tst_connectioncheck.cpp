/*
 * Runs ConnectionCheck on chosen facts and tools and compares the finding for one topic with the
 * exact line a user reads. Every tool path starts out pointing nowhere, so each test turns on only
 * the tool it is about: a real ufw in a private network and mount namespace, ufw run as an
 * unprivileged user, avahi-browse on a private bus or on the machine's daemon, or ss. Tests that
 * need root skip themselves without it. A check is started with start(), and its findings() are
 * read once finished() has been emitted. The relay and phone rows use no tools, only facts with a
 * fixed now.
 */
#include "shell/ConnectionCheck.h"
#include "support/AvahiBrowse.h"
#include "transport/LocalReceiver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <optional>

using namespace vellumtide;
using State = ConnectionFinding::State;

namespace {

// Runs the check and returns the finding about `topic`, if any.
std::optional<ConnectionFinding> findingAbout(ConnectionCheck& check, const ConnectionFacts& facts,
                                              const QString& topic)
{
    // Waits up to 60 s for finished(). A timeout and a missing topic both give nullopt, and the
    // first finding with the topic wins.
    QSignalSpy done(&check, &ConnectionCheck::finished);
    check.start(facts);
    if (!done.wait(60000))
        return std::nullopt;
    for (const ConnectionFinding& finding : check.findings())
        if (finding.topic == topic)
            return finding;
    return std::nullopt;
}

// Tools that are not there: only what the facts say is looked at.
ConnectionTools absentTools()
{
    // One nonexistent path for every tool and for ufw's configuration; a test then points one
    // field at a real program.
    const QString nowhere = u"/nonexistent/vellumtide-check"_qs;
    ConnectionTools tools;
    tools.ss = tools.avahiBrowse = tools.ufw = tools.firewallCmd = tools.nft = nowhere;
    tools.ufwConfig = nowhere;
    return tools;
}

qsizetype openDescriptors()
{
    // Counts the entries of /proc/self/fd, one per descriptor this process has open; this works on
    // Linux only.
    return QDir(u"/proc/self/fd"_qs)
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
}

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Merged channels put stderr into the returned text. An empty result means a normal exit with
    // code 0. Otherwise the result is the output plus the exit code, or a note after 120 s without
    // finishing.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return u"did not finish: "_qs + program;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromLocal8Bit(process.readAll()) + u" (exit %1)"_qs.arg(process.exitCode());
    return {};
}

// A ufw of its own: a copy of /etc/ufw with the package's application profile, used by
// the real ufw in a private network and mount namespace, so neither the machine's
// firewall nor its /etc/ufw is touched. Each run of the wrapper turns ufw on first, as
// the machine's start does for an enabled ufw.
struct PrivateUfw
{
    // folder is declared first because members are initialized in declaration order. state and
    // wrapper take paths inside it, and moving them above folder would call filePath on a
    // QTemporaryDir not yet constructed.
    QTemporaryDir folder;
    QString state = folder.filePath(u"ufw"_qs);
    QString wrapper = folder.filePath(u"ufw-in-namespace"_qs);
    // The output of the step that failed; empty when the copy and the first enable both succeeded.
    QString problem;

    PrivateUfw()
    {
        // cp -a copies the whole tree with owners, modes and links kept.
        if (const QString copied = run(u"cp"_qs, {u"-a"_qs, u"/etc/ufw"_qs, state});
            !copied.isEmpty()) {
            problem = copied;
            return;
        }
        QFile::copy(QStringLiteral(VELLUMTIDE_UFW_PROFILE),
                    state + u"/applications.d/vellumtide"_qs);
        QFile script(wrapper);
        script.open(QIODevice::WriteOnly);
        // Inside sh -c, $0 is the state path passed right after the command string, and "$@"
        // carries the ufw arguments. The bind mount over /etc/ufw exists only in the new mount
        // namespace.
        script.write("#!/bin/sh\n"
                     "exec unshare --net --mount sh -c 'mount --bind \"$0\" /etc/ufw && "
                     "ufw --force enable >/dev/null && exec ufw \"$@\"' \"" +
                     state.toLocal8Bit() + "\" \"$@\"\n");
        script.close();
        // Executable by its owner only.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Enabling once here reports a broken setup through problem before any rule is added.
        problem = ufw({u"--force"_qs, u"enable"_qs});
    }

    // One ufw command on this state; empty when it succeeded.
    QString ufw(const QStringList& arguments) const { return run(wrapper, arguments); }
};

} // namespace

class TestConnectionCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // ufw active, with the port closed and open: the real ufw on a private state. Each row:
    // the rules added, the port fixed (0: automatic), and the line the user reads.
    void ufw_data()
    {
        QTest::addColumn<QList<QStringList>>("rules");
        QTest::addColumn<quint16>("fixedPort");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("line");

        QTest::newRow("port closed")
            << QList<QStringList>{} << quint16(53999) << int(State::wrong)
            << u"Firewall (ufw): active and does not allow port 53999/tcp. Fix: sudo ufw allow "
               "53999/tcp && sudo ufw allow 5353/udp"_qs;
        QTest::newRow("port open")
            << QList<QStringList>{{u"allow"_qs, u"53999/tcp"_qs}, {u"allow"_qs, u"mdns"_qs}}
            << quint16(53999) << int(State::fine)
            << u"Firewall (ufw): active and allows port 53999/tcp and mDNS."_qs;
        // The range 53990:54010 covers 53999, so only the mDNS rule is missing and the fix names
        // only 5353/udp.
        QTest::newRow("mDNS closed")
            << QList<QStringList>{{u"allow"_qs, u"53990:54010/tcp"_qs}} << quint16(53999)
            << int(State::wrong)
            << u"Firewall (ufw): active and does not allow mDNS (5353/udp). Fix: sudo ufw allow "
               "5353/udp"_qs;
        // Allowing the packaged application profile by name counts as allowing both packagedPort
        // and mDNS. When that port is closed, the fix names the profile rather than port numbers.
        QTest::newRow("packaged profile")
            << QList<QStringList>{{u"allow"_qs, u"Vellumtide"_qs}}
            << quint16(ConnectionCheck::packagedPort) << int(State::fine)
            << u"Firewall (ufw): active and allows port %1/tcp and mDNS."_qs.arg(
                   ConnectionCheck::packagedPort);
        QTest::newRow("packaged port closed")
            << QList<QStringList>{} << quint16(ConnectionCheck::packagedPort) << int(State::wrong)
            << u"Firewall (ufw): active and does not allow port %1/tcp. Fix: sudo ufw allow "
               "Vellumtide"_qs.arg(ConnectionCheck::packagedPort);
        // With no fixed port, the finding is wrong even though mDNS is allowed, and the fix points
        // to setting the packaged port.
        QTest::newRow("automatic port")
            << QList<QStringList>{{u"allow"_qs, u"mdns"_qs}} << quint16(0) << int(State::wrong)
            << u"Firewall (ufw): active; the port changes at every start, so no rule can name "
               "it. Fix: Fix the port first: set Listening port to %1 in Preferences (the port "
               "the package's firewall rules open)."_qs.arg(ConnectionCheck::packagedPort);
    }

    void ufw()
    {
        QFETCH(QList<QStringList>, rules);
        QFETCH(quint16, fixedPort);
        QFETCH(int, state);
        QFETCH(QString, line);

        // Running true under unshare tells whether namespaces can be made here; any output or
        // failure means skip.
        if (!run(u"unshare"_qs, {u"--net"_qs, u"--mount"_qs, u"true"_qs}).isEmpty())
            QSKIP("private network namespaces need root (the CI runs the tests as root)");
        PrivateUfw ufw;
        QVERIFY2(ufw.problem.isEmpty(), qPrintable(ufw.problem));
        for (const QStringList& rule : rules) {
            const QString added = ufw.ufw(rule);
            QVERIFY2(added.isEmpty(), qPrintable(added));
        }
        ConnectionTools tools = absentTools();
        tools.ufw = ufw.wrapper;
        ConnectionCheck check(tools);
        // With fixedPort 0, listeningPort is 41234 while fixedPort stays 0, the automatic case;
        // otherwise both are the fixed port.
        const ConnectionFacts facts{.paired = true,
                                    .listeningPort = fixedPort != 0 ? fixedPort : quint16(41234),
                                    .fixedPort = fixedPort};
        const auto finding = findingAbout(check, facts, u"Firewall (ufw)"_qs);
        QVERIFY(finding);
        QCOMPARE(finding->line(), line);
        QCOMPARE(int(finding->state), state);
    }

    // ufw refuses to tell anyone but root: its configuration then says it is on, and the
    // rules are "unknown" rather than guessed.
    void ufwWithoutRoot()
    {
        QTemporaryDir folder;
        QFile config(folder.filePath(u"ufw.conf"_qs));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("# written by the test\nENABLED=yes\nLOGLEVEL=low\n");
        config.close();
        // The real ufw, as a user without privileges.
        QFile script(folder.filePath(u"ufw-as-nobody"_qs));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups "
                     "ufw \"$@\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The files are written before this point, but only root may switch user with setpriv, so
        // other runs stop here.
        if (geteuid() != 0)
            QSKIP("becoming another user needs root (the CI runs the tests as root)");

        ConnectionTools tools = absentTools();
        tools.ufw = script.fileName();
        tools.ufwConfig = config.fileName();
        ConnectionCheck check(tools);
        const auto finding = findingAbout(
            check, {.paired = true, .listeningPort = quint16(53999), .fixedPort = 53999},
            u"Firewall (ufw)"_qs);
        QVERIFY(finding);
        // The finding is unknown, not wrong or fine. Its fix gives both the command to look and
        // the commands to allow 53999/tcp and 5353/udp.
        QCOMPARE(finding->state, State::unknown);
        QCOMPARE(finding->line(),
                 u"Firewall (ufw): enabled; whether it allows the port is unknown (its rules "
                 "need root). Fix: Look with sudo ufw status; to allow: sudo ufw allow 53999/tcp "
                 "&& sudo ufw allow 5353/udp"_qs);
    }

    // avahi-daemon stopped, as avahi-browse sees it: a system bus on which no avahi-daemon
    // runs (the machine's shared daemon is left alone).
    // The check runs at every opening of the popover; tools that are not installed must not
    // leave descriptors behind (each failed start of a program used to leave a pipe open).
    void repeatedChecksLeaveNoDescriptors()
    {
        ConnectionTools tools = absentTools();     // missing by path
        tools.ufw = u"vellumtide-no-such-tool"_qs; // missing from PATH
        tools.nft = u"true"_qs; // one that runs, so QProcess has set itself up before counting
        ConnectionCheck check(tools);
        const ConnectionFacts facts{.paired = true, .listeningPort = quint16(53999)};
        qsizetype before = 0;
        // The baseline is taken after the first run, not before, so descriptors set up once and
        // then kept are not counted. The ten runs after it must leave the count unchanged.
        for (int i = 0; i < 11; ++i) {
            QSignalSpy done(&check, &ConnectionCheck::finished);
            check.start(facts);
            QVERIFY(done.wait(60000));
            // Objects queued for deletion are destroyed before counting, so descriptors they still
            // hold are not mistaken for a leak.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (i == 0)
                before = openDescriptors();
        }
        QCOMPARE(openDescriptors(), before);
    }

    void avahiStopped()
    {
        QProcess bus;
        // A private bus with the session configuration, which prints its address on stdout; no
        // avahi-daemon registers on it.
        bus.start(u"dbus-daemon"_qs, {u"--session"_qs, u"--nofork"_qs, u"--print-address"_qs});
        QVERIFY(bus.waitForStarted());
        // Loops until a whole line has arrived, waiting up to 30 s for each chunk.
        while (!bus.canReadLine())
            QVERIFY(bus.waitForReadyRead(30000));
        const QString address = QString::fromLocal8Bit(bus.readLine()).trimmed();

        ConnectionTools tools = absentTools();
        tools.avahiBrowse = u"avahi-browse"_qs;
        // avahi-browse gets the private bus as its system bus through the tools' environment, so
        // it does not reach the machine's daemon.
        tools.environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_qs, address);
        ConnectionCheck check(tools);
        const auto finding = findingAbout(check, {.paired = true, .listeningPort = quint16(53999)},
                                          u"Network announcement"_qs);
        bus.terminate();
        bus.waitForFinished();
        QVERIFY(finding);
        QCOMPARE(finding->state, State::wrong);
        QCOMPARE(finding->line(),
                 u"Network announcement: avahi-daemon is not running, so the phone cannot find "
                 "this computer. Fix: sudo systemctl enable --now avahi-daemon"_qs);
    }

    // A receiver that avahi-daemon announces is found by browsing; one that is not is
    // reported as not announced.
    void announcement()
    {
        LocalReceiver receiver([](WireEnvelope) {});
        // The pid makes the name unique to this run, so browsing by name finds only this receiver.
        const QString name = u"Check %1"_qs.arg(QCoreApplication::applicationPid());
        QVERIFY(receiver.start(u"c0ffee000000"_qs, name));
        const quint16 port = receiver.listeningPort().value_or(0);
        QVERIFY(port != 0);
        // Announcing takes the daemon a moment: wait until a browser sees it.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const auto& service : test::browseNamed(name))
                    if (service.port == port)
                        return true;
                return false;
            }(),
            60000);

        ConnectionTools tools = absentTools();
        tools.avahiBrowse = u"avahi-browse"_qs;
        ConnectionCheck check(tools);
        // The check's own browse must then see the same service and report it as fine.
        auto finding = findingAbout(check, {.paired = true, .listeningPort = port},
                                    u"Network announcement"_qs);
        QVERIFY(finding);
        QCOMPARE(finding->state, State::fine);
        QVERIFY2(
            finding->text.startsWith(u"announced as \"%1\" (_vellumtide._tcp) on "_qs.arg(name)),
            qPrintable(finding->text));

        // A port nobody announces: a fault once the receiver has had time to be announced.
        QTcpServer unannounced;
        // Port 0 gives a listening port that has no announcement behind it.
        QVERIFY(unannounced.listen(QHostAddress::Any, 0));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Started 5 s ago, a missing announcement still reads as in progress, with no fix. Started
        // 600 s ago, the same port is reported wrong, with a fix.
        finding = findingAbout(check,
                               {.paired = true,
                                .listeningPort = unannounced.serverPort(),
                                .startedAt = now.addSecs(-5)},
                               u"Network announcement"_qs);
        QVERIFY(finding);
        QCOMPARE(finding->line(), u"Network announcement: avahi-daemon runs; the service is being "
                                  "announced."_qs);
        finding = findingAbout(check,
                               {.paired = true,
                                .listeningPort = unannounced.serverPort(),
                                .startedAt = now.addSecs(-600)},
                               u"Network announcement"_qs);
        QVERIFY(finding);
        QCOMPARE(finding->state, State::wrong);
        QCOMPARE(finding->line(),
                 u"Network announcement: avahi-daemon runs, but the service on port %1 is not "
                 "announced. Fix: Check that /etc/avahi/avahi-daemon.conf does not set "
                 "disable-user-service-publishing=yes, then restart Vellumtide."_qs.arg(
                     unannounced.serverPort()));
    }

    // A fixed port that another program holds: ss names it.
    void portTaken()
    {
        // This test process holds the port, so ss should name it. The name is the application name
        // cut to 15 characters, as Linux keeps process names, together with this process's pid.
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::Any, 0));
        ConnectionTools tools = absentTools();
        tools.ss = u"ss"_qs;
        ConnectionCheck check(tools);
        const auto finding =
            findingAbout(check, {.paired = true, .fixedPort = other.serverPort()}, u"Receiver"_qs);
        QVERIFY(finding);
        QCOMPARE(finding->state, State::wrong);
        const QString program = QCoreApplication::applicationName().left(15);
        QCOMPARE(
            finding->line(),
            u"Receiver: not listening: port %1 is taken by %2 (process %3). Fix: Quit that "
            "program, or choose another Listening port in Preferences."_qs.arg(other.serverPort())
                .arg(program)
                .arg(QCoreApplication::applicationPid()));
    }

    // The relay and the phone, from what the program knows: each row the facts and the
    // lines read about them.
    void relayAndPhone_data()
    {
        QTest::addColumn<bool>("relayConfigured");
        QTest::addColumn<bool>("relayOpen");
        QTest::addColumn<qint64>("startedAgoS");
        QTest::addColumn<qint64>("localAgoS"); // -1: never
        QTest::addColumn<qint64>("relayAgoS");
        QTest::addColumn<QStringList>("lines");

        constexpr qint64 day = 86400;
        const QString off = u"Relay: off: the pairing has no web API key, so away from this "
                            "network nothing arrives. Fix: Enter the relay's fields above, then "
                            "Rotate Pairing Key."_qs;
        const QString open = u"Relay: set up, and its stream is open."_qs;
        const QString never = u"Phone: not heard from since Vellumtide started."_qs;
        const QString hint =
            u"Local network: the phone delivers only through the relay. If it is on the same "
            "network as this computer, something blocks the local path: a firewall above, a "
            "VPN, or client isolation on the Wi-Fi. Fix: Open the firewall as said above; on "
            "the Wi-Fi router, turn off client (AP) isolation; or disconnect the VPN."_qs;
        QTest::newRow("relay off, never heard")
            << false << false << qint64(600) << qint64(-1) << qint64(-1) << QStringList{off, never};
        // Same facts as "stream closed" but started 10 s rather than 600 s ago: a stream not yet
        // open soon after start reads as opening, with no fix.
        QTest::newRow("stream opening")
            << true << false << qint64(10) << qint64(-1) << qint64(-1)
            << QStringList{u"Relay: set up; its stream is opening."_qs, never};
        QTest::newRow("stream closed")
            << true << false << qint64(600) << qint64(-1) << qint64(-1)
            << QStringList{u"Relay: set up, but its stream is not open. Fix: Press Test "
                           "Connection above to see why."_qs,
                           never};
        QTest::newRow("local recently")
            << true << true << qint64(600) << qint64(120) << qint64(-1)
            << QStringList{open, u"Phone: last heard 2 min ago through the local network."_qs};
        // Heard only through the relay after 3 days of watching adds the local-network hint; after
        // one hour ("started an hour ago") it does not.
        QTest::newRow("relay only, watched for days")
            << true << true << 3 * day << qint64(-1) << qint64(30)
            << QStringList{open, u"Phone: last heard just now through the relay."_qs, hint};
        QTest::newRow("relay only, started an hour ago")
            << true << true << qint64(3600) << qint64(-1) << qint64(30)
            << QStringList{open, u"Phone: last heard just now through the relay."_qs};
        // Local last heard 2 days and 10 min ago still brings the hint; local heard 4200 s (70
        // min) ago, in the next row, does not.
        QTest::newRow("relay, local two days before")
            << true << true << 3 * day << 2 * day + 600 << qint64(600)
            << QStringList{open, u"Phone: last heard 10 min ago through the relay."_qs, hint};
        QTest::newRow("relay, local an hour before")
            << true << true << 3 * day << qint64(4200) << qint64(600)
            << QStringList{open, u"Phone: last heard 10 min ago through the relay."_qs};
        // Three days ago is written in days, not minutes.
        QTest::newRow("relay long ago")
            << true << true << 5 * day << qint64(-1) << 3 * day
            << QStringList{open, u"Phone: last heard 3 days ago through the relay."_qs};
    }

    void relayAndPhone()
    {
        QFETCH(bool, relayConfigured);
        QFETCH(bool, relayOpen);
        QFETCH(qint64, startedAgoS);
        QFETCH(qint64, localAgoS);
        QFETCH(qint64, relayAgoS);
        QFETCH(QStringList, lines);

        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Maps -1 to nullopt ("never") and any other value to that many seconds before now.
        const auto ago = [&now](qint64 seconds) -> std::optional<QDateTime> {
            if (seconds < 0)
                return std::nullopt;
            return now.addSecs(-seconds);
        };
        ConnectionCheck check(absentTools());
        QSignalSpy done(&check, &ConnectionCheck::finished);
        // now is passed in the facts, so every "ago" is counted from one instant and the text
        // comes out exact: 120 s reads "2 min ago" and 30 s reads "just now".
        check.start({.paired = true,
                     .listeningPort = quint16(53999),
                     .fixedPort = 53999,
                     .relayConfigured = relayConfigured,
                     .relayStreamOpen = relayOpen,
                     .startedAt = ago(startedAgoS),
                     .lastHeardLocal = ago(localAgoS),
                     .lastHeardRelay = ago(relayAgoS),
                     .now = now});
        QVERIFY(done.wait(60000));
        QStringList read;
        // Only these three topics are kept, in the order findings() gives them.
        for (const ConnectionFinding& finding : check.findings())
            if (finding.topic == u"Relay" || finding.topic == u"Phone" ||
                finding.topic == u"Local network")
                read << finding.line();
        QCOMPARE(read, lines);
        // The popover's line is the first thing that is wrong.
        const auto problem = ConnectionCheck::firstProblem(check.findings());
        // Taken from the rows, only a closed stream or the local-network hint makes a problem. For
        // "relay off, never heard", the first line's fix does not name Test Connection and the
        // last line is about the phone, so firstProblem must return nothing.
        const bool expected = lines.first().contains(u"Fix: Press Test Connection"_qs) ||
                              lines.last().startsWith(u"Local network"_qs);
        QCOMPARE(problem.has_value(), expected);
    }
};

QTEST_GUILESS_MAIN(TestConnectionCheck)
#include "tst_connectioncheck.moc"
