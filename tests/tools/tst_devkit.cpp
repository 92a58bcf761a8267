#include "support/BoundedCommandLine.h"
#include "support/RelayEmulatorProcess.h"
#include "support/SendAndAwait.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <future>
#include <memory>
#include <optional>
#include <thread>

using namespace vellumtide;
using namespace vellumtide::devkit;
using namespace std::chrono_literals;

namespace {

// The state letter of /proc/<pid>/stat: 'T' while the process is stopped.
QChar processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray text = stat.readAll();
    // "pid (name) S ...": the name may hold spaces and parentheses, the state follows the
    // last ')'.
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || close + 2 >= text.size() ? QChar() : QChar::fromLatin1(text.at(close + 2));
}

// The tool's options used in the command-line cases.
struct SampleCommandLine
{
    BoundedCommandLine commandLine{QStringLiteral("A tool.")};
    const QCommandLineOption port{QStringLiteral("port"), QStringLiteral("Port."),
                                  QStringLiteral("n"), QStringLiteral("0")};
    const QCommandLineOption seed{QStringLiteral("seed"), QStringLiteral("Seed."),
                                  QStringLiteral("n")};

    SampleCommandLine() { commandLine.parser().addOptions({port, seed}); }
};

} // namespace

class TestDevKit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Numbers are whole and within their bounds, with the same refusal for every tool; an
    // option without a default that was not given has no value.
    void boundedNumbers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<qint64>("seed"); // -1: no value
        QTest::addColumn<QString>("refusal");

        QTest::newRow("defaults") << QStringList{} << qint64(0) << qint64(-1) << QString();
        QTest::newRow("both given") << QStringList{u"--port"_qs, u"65535"_qs, u"--seed"_qs, u"7"_qs}
                                    << qint64(65535) << qint64(7) << QString();
        QTest::newRow("lowest") << QStringList{u"--seed"_qs, u"0"_qs} << qint64(0) << qint64(0)
                                << QString();
        QTest::newRow("above the bound") << QStringList{u"--port"_qs, u"65536"_qs} << qint64(0)
                                         << qint64(-1) << u"--port takes 0 to 65535"_qs;
        QTest::newRow("below the bound") << QStringList{u"--seed"_qs, u"-1"_qs} << qint64(0)
                                         << qint64(-1) << u"--seed takes 0 to 100"_qs;
        QTest::newRow("not a number") << QStringList{u"--seed"_qs, u"ten"_qs} << qint64(0)
                                      << qint64(-1) << u"--seed takes 0 to 100"_qs;
        QTest::newRow("not whole") << QStringList{u"--port"_qs, u"1.5"_qs} << qint64(0)
                                   << qint64(-1) << u"--port takes 0 to 65535"_qs;
    }

    void boundedNumbers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(qint64, port);
        QFETCH(qint64, seed);
        QFETCH(QString, refusal);

        SampleCommandLine tool;
        QVERIFY(tool.commandLine.parse(QStringList{u"tool"_qs} + arguments));
        const auto portValue = tool.commandLine.number(tool.port, 0, 65535);
        const auto seedValue = tool.commandLine.optionalNumber(tool.seed, 0, 100);
        QString refused;
        if (!portValue) {
            refused = portValue.error().message;
        } else if (!seedValue) {
            refused = seedValue.error().message;
        }
        QCOMPARE(refused, refusal);
        if (!refusal.isEmpty()) {
            return;
        }
        QCOMPARE(*portValue, port);
        QCOMPARE(seedValue->value_or(-1), seed);
    }

    // What the parser itself refuses, and the help text in both spellings.
    void commandLineRefusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("helpRequested");
        QTest::addColumn<QString>("messageContains");

        QTest::newRow("help") << QStringList{u"--help"_qs} << true << u"A tool."_qs;
        QTest::newRow("help-all") << QStringList{u"--help-all"_qs} << true << u"--seed"_qs;
        QTest::newRow("unknown option") << QStringList{u"--verbose"_qs} << false << u"verbose"_qs;
        QTest::newRow("missing value") << QStringList{u"--port"_qs} << false << u"port"_qs;
    }

    void commandLineRefusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, helpRequested);
        QFETCH(QString, messageContains);

        SampleCommandLine tool;
        const auto parsed = tool.commandLine.parse(QStringList{u"tool"_qs} + arguments);
        QVERIFY(!parsed);
        QCOMPARE(parsed.error().helpRequested, helpRequested);
        QVERIFY2(parsed.error().message.contains(messageContains),
                 qPrintable(parsed.error().message));
    }

    void positionalNumber()
    {
        QCOMPARE(*BoundedCommandLine::number(u"42"_qs, u"COUNT"_qs, 1, 100), qint64(42));
        const auto refused = BoundedCommandLine::number(u"0"_qs, u"COUNT"_qs, 1, 100);
        QVERIFY(!refused);
        QCOMPARE(refused.error().message, u"COUNT takes 1 to 100"_qs);
    }

    // Send, then wait for the effect: the wait ends once both the answer and the arrival
    // are there, in either order, and reports a send that never answered.
    void sendAndAwait_data()
    {
        QTest::addColumn<bool>("answerBeforeArrival");
        QTest::addColumn<bool>("answers");

        QTest::newRow("answer, then arrival") << true << true;
        QTest::newRow("arrival, then answer") << false << true;
        QTest::newRow("no answer") << false << false;
    }

    void sendAndAwait()
    {
        QFETCH(bool, answerBeforeArrival);
        QFETCH(bool, answers);

        bool arrived = false;
        // Lets the sender answer; shared with it, since without an answer it outlives the
        // call.
        const auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        if (answerBeforeArrival) {
            release->set_value();
        } else {
            // Comes as an event of this thread, while the wait runs its loop.
            QMetaObject::invokeMethod(
                this,
                [&arrived, release, answers] {
                    arrived = true;
                    if (answers) {
                        release->set_value();
                    }
                },
                Qt::QueuedConnection);
        }
        int arrivalsAsked = 0;
        const auto answer = devkit::sendAndAwait<int>(
            [released, answerBeforeArrival, this, &arrived] {
                released.wait();
                if (answerBeforeArrival) {
                    // The effect follows the answer, as a relay delivers after the PUT.
                    QMetaObject::invokeMethod(
                        this, [&arrived] { arrived = true; }, Qt::QueuedConnection);
                }
                return 7;
            },
            [&] {
                ++arrivalsAsked;
                return arrived;
            },
            answers ? 60s : 200ms);
        if (!answers) {
            release->set_value(); // the detached sender may end now
            QVERIFY(!answer.has_value());
            QVERIFY(arrived);
            return;
        }
        QVERIFY(answer.has_value());
        QCOMPARE(*answer, 7);
        QVERIFY(arrived);
        QVERIFY(arrivalsAsked > 0);
    }

    void awaitEventsEndsWithTheEventOrTheTime()
    {
        bool done = false;
        QMetaObject::invokeMethod(
            this, [&done] { done = true; }, Qt::QueuedConnection);
        QVERIFY(awaitEvents([&done] { return done; }, 60s));
        QVERIFY(!awaitEvents([] { return false; }, 50ms));
    }

    // What another thread reports shows on this thread, first things first, and wakes the
    // wait.
    void arrivalQueueGathersOnThisThread()
    {
        ArrivalQueue<int> arrivals;
        std::thread reporter([report = arrivals.handler()] {
            report(1);
            report(2);
        });
        reporter.join();
        QVERIFY(arrivals.empty()); // nothing shows before this thread's loop has run
        QVERIFY(awaitEvents([&arrivals] { return !arrivals.empty(); }, 60s));
        QCOMPARE(arrivals.front(), 1);
        arrivals.clear();
        QVERIFY(arrivals.empty());
    }

    // A start that fails says why, whatever the program does wrong.
    void startFailures_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("reason");

        QTest::newRow("missing") << u"/nonexistent/vellumtide-relay-emulator"_qs << u"missing"_qs;
        QTest::newRow("exits without a word") << u"/bin/true"_qs << u"did not announce"_qs;
        QTest::newRow("says something else")
            << u"/bin/echo"_qs << u"unexpected first line from the relay emulator: --port 0"_qs;
    }

    void startFailures()
    {
        QFETCH(QString, program);
        QFETCH(QString, reason);

        RelayEmulatorProcess emulator(program);
        const auto started = emulator.start();
        QVERIFY(!started);
        QVERIFY2(started.error().contains(reason), qPrintable(started.error()));
        QCOMPARE(emulator.errorString(), started.error());
        QVERIFY(!emulator.isRunning());
    }

    // A restart takes the same port again, with the data gone; a kill here is not a death.
    void restartKeepsThePort()
    {
        RelayEmulatorProcess emulator;
        QSignalSpy died(&emulator, &RelayEmulatorProcess::died);
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        const quint16 port = emulator.port();
        QVERIFY(port != 0);
        QCOMPARE(emulator.baseUrl(), QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
        QVERIFY(emulator.database("PUT", u"/kept/a"_qs, "1").ok());
        QCOMPARE(emulator.data().toObject().value(u"kept").toObject().value(u"a").toInt(), 1);

        emulator.kill();
        QVERIFY(!emulator.isRunning());
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        QCOMPARE(emulator.port(), port);
        QVERIFY(emulator.data().isNull());
        // The helper's own account went with the first run; it signs up again.
        QVERIFY(emulator.database("PUT", u"/kept/b"_qs, "2").ok());
        QVERIFY(emulator.stop());
        QCOMPARE(died.size(), 0);
    }

    void reportsAnExitItDidNotAskFor()
    {
        RelayEmulatorProcess emulator;
        QSignalSpy died(&emulator, &RelayEmulatorProcess::died);
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        QCOMPARE(::kill(static_cast<pid_t>(emulator.processId()), SIGTERM), 0);
        QVERIFY(died.wait());
        QCOMPARE(died.at(0).at(0).toString(), u"the relay emulator exited with status 0"_qs);
    }

    // A stalled emulator is stopped until it resumes, and then answers again.
    void stallAndResume()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        const qint64 pid = emulator.processId();
        emulator.stall();
        QVERIFY(emulator.isStalled());
        QTRY_COMPARE(processState(pid), QChar(u'T'));
        emulator.resume();
        QVERIFY(!emulator.isStalled());
        QTRY_VERIFY(processState(pid) != QChar(u'T'));
        QCOMPARE(emulator.openStreams(), 0);
        // Stopping a stalled emulator resumes it first, so that SIGTERM is seen.
        emulator.stall();
        QVERIFY(emulator.stop());
    }
};

QTEST_GUILESS_MAIN(TestDevKit)
#include "tst_devkit.moc"
