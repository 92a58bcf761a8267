// The sleep watcher on a bus of the test's own (a dbus-daemon started here, never the
// machine's system bus), where the test stands in for logind and emits PrepareForSleep.

#include "shell/SleepWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace vellumtide;

namespace {

// The name the test's logind connection claims. The watcher is expected to act only on
// PrepareForSleep sent by the owner of this name, so the same signal from the stranger connection
// must change nothing.
const QString logindService = u"org.freedesktop.login1"_qs;

// Builds the signal logind sends around suspend. Its one bool argument is true when the machine is
// about to sleep and false when it has woken, which the checks below expect as aboutToSleep and
// resumed.
QDBusMessage prepareForSleep(bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        u"/org/freedesktop/login1"_qs, u"org.freedesktop.login1.Manager"_qs, u"PrepareForSleep"_qs);
    signal << sleeping;
    return signal;
}

} // namespace

class TestSleepWatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // --nofork keeps the daemon as this QProcess's own child, so cleanupTestCase can terminate
        // it. --print-address=1 writes the bus address to stdout for the lines below to read.
        m_daemon.setProgram(u"dbus-daemon"_qs);
        m_daemon.setArguments(
            {u"--session"_qs, u"--nofork"_qs, u"--nopidfile"_qs, u"--print-address=1"_qs});
        m_daemon.start();
        QVERIFY2(m_daemon.waitForStarted(), qPrintable(m_daemon.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine(), 10000);
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        QVERIFY(!m_address.isEmpty());
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(u"watcher"_qs);
        QDBusConnection::disconnectFromBus(u"logind"_qs);
        QDBusConnection::disconnectFromBus(u"stranger"_qs);
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    void followsLogindsSignalOnly()
    {
        // Three named connections get three distinct unique names on the bus, so the watcher, the
        // pretend logind and the stranger are told apart as senders. The names also let
        // cleanupTestCase disconnect them.
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, u"watcher"_qs);
        QDBusConnection logind = QDBusConnection::connectToBus(m_address, u"logind"_qs);
        QDBusConnection stranger = QDBusConnection::connectToBus(m_address, u"stranger"_qs);
        QVERIFY(bus.isConnected() && logind.isConnected() && stranger.isConnected());
        QVERIFY(logind.registerService(logindService));

        // The watcher is created after logind's name is registered, and isWatching must already be
        // true for a reachable bus.
        SleepWatcher watcher(bus);
        QVERIFY(watcher.isWatching());
        QSignalSpy sleeping(&watcher, &SleepWatcher::aboutToSleep);
        QSignalSpy resumed(&watcher, &SleepWatcher::resumed);

        // The same signal from anyone but logind is not believed. The round trip after it
        // makes sure the bus has routed it before logind's own.
        QVERIFY(stranger.send(prepareForSleep(false)));
        QVERIFY(stranger.interface()->isServiceRegistered(logindService).value());

        QVERIFY(logind.send(prepareForSleep(true)));
        // QTRY_COMPARE spins the event loop until the signal, which arrives asynchronously, is
        // delivered. resumed staying at 0 shows that the stranger's false signal was ignored.
        QTRY_COMPARE(sleeping.size(), 1);
        QCOMPARE(resumed.size(), 0);
        QVERIFY(logind.send(prepareForSleep(false)));
        QTRY_COMPARE(resumed.size(), 1);
        QCOMPARE(sleeping.size(), 1);
    }

    void withoutABusNothingIsWatched()
    {
        // Nothing listens at this path, so the connection never connects, and the watcher must
        // then report that it watches nothing.
        SleepWatcher watcher(
            QDBusConnection::connectToBus(u"unix:path=/nonexistent"_qs, u"nowhere"_qs));
        QVERIFY(!watcher.isWatching());
        QDBusConnection::disconnectFromBus(u"nowhere"_qs);
    }

private:
    QProcess m_daemon;
    QString m_address;
};

QTEST_GUILESS_MAIN(TestSleepWatcher)
#include "tst_sleepwatcher.moc"
