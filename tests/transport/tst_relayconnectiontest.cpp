#include "support/RelayEmulatorProcess.h"
#include "transport/RelayConnectionTest.h"
#include "transport/UrlError.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace vellumtide;
using Step = RelayTestReport::Step;

namespace {

// One try, waited for; the report, or nothing when it never came.
std::optional<RelayTestReport> tryRelay(RelayConnectionTest& test, const RelayTarget& target)
{
    std::optional<RelayTestReport> report;
    QObject context;
    QObject::connect(&test, &RelayConnectionTest::finished, &context,
                     [&report](const RelayTestReport& finished) { report = finished; });
    test.start(target);
    if (!QTest::qWaitFor([&report] { return report.has_value(); }, 60000))
        return std::nullopt;
    return report;
}

} // namespace

class TestRelayConnectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row: how the emulator runs or misbehaves, and which step fails with what.
    void steps_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<int>("failedStep"); // -1: none
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QString>("serviceMessage");

        QTest::newRow("every step")
            << QStringList() << u"k"_qs << QByteArray() << -1 << 0 << QString();
        QTest::newRow("key refused") << QStringList{u"--api-key"_qs, u"right"_qs} << u"wrong"_qs
                                     << QByteArray() << int(Step::signUp) << 0 << QString();
        QTest::newRow("membership denied")
            << QStringList() << u"k"_qs << QByteArray(R"({"denyAccess":1})")
            << int(Step::membership) << 401 << u"Permission denied"_qs;
    }

    void steps()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, key);
        QFETCH(QByteArray, control);
        QFETCH(int, failedStep);
        QFETCH(int, httpStatus);
        QFETCH(QString, serviceMessage);

        devkit::RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(arguments), qPrintable(emulator.errorString()));
        // The helper signs up with a key of its own, which a key-checking emulator refuses.
        if (arguments.isEmpty()) {
            QVERIFY(emulator.database("PUT", u"/pairs/p1/inbox/mac/a"_qs, "1").ok());
            QVERIFY(emulator.database("PUT", u"/pairs/p1/inbox/mac/b"_qs, "2").ok());
        }
        if (!control.isEmpty())
            QVERIFY(emulator.control(QJsonDocument::fromJson(control).object()));
        QVERIFY(emulator.resetLog());

        RelayConnectionTest test;
        const QString base = emulator.baseUrl().toString();
        const auto report = tryRelay(test, {base + u"/"_qs, key, base, u"p1"_qs});
        QVERIFY(report);
        QVERIFY(!test.isRunning());
        QCOMPARE(report->failedStep.has_value(), failedStep >= 0);
        if (failedStep >= 0)
            QCOMPARE(int(*report->failedStep), failedStep);
        QCOMPARE(report->httpStatus, httpStatus);
        QCOMPARE(report->serviceMessage, serviceMessage);
        if (report->succeeded())
            QCOMPARE(report->waitingMessages, 2);

        // Nothing was written but the membership, and the inbox was only read.
        for (const QJsonValue& request : emulator.requests()) {
            const QString method = request[u"method"_qs].toString();
            const QString path = request[u"path"_qs].toString();
            QVERIFY2(method == u"POST" ||
                         (method == u"PUT" && path.startsWith(u"/pairs/p1/members/"_qs)) ||
                         (method == u"GET" && path == u"/pairs/p1/inbox/mac.json"),
                     qPrintable(method + u' ' + path));
        }
    }

    // Without a pair only the sign-up is tried; an unreachable service fails that step with
    // the transport's error.
    void signUpOnly()
    {
        devkit::RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        const QString base = emulator.baseUrl().toString();
        RelayConnectionTest test;
        auto report = tryRelay(test, {base, u"k"_qs, base, QString()});
        QVERIFY(report && report->succeeded());
        QCOMPARE(emulator.requests().size(), 1);

        QVERIFY(emulator.stop());
        report = tryRelay(test, {base, u"k"_qs, base, u"p1"_qs});
        QVERIFY(report);
        QCOMPARE(report->failedStep, std::optional(Step::signUp));
        QCOMPARE(report->error, toError(UrlError::cannotConnectToHost));
    }

    // A new try abandons the one running: only the new one reports.
    void restartReportsOnce()
    {
        devkit::RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        const QString base = emulator.baseUrl().toString();
        RelayConnectionTest test;
        QSignalSpy finished(&test, &RelayConnectionTest::finished);
        test.start({base, u"k"_qs, base, u"p1"_qs});
        test.start({base, u"k"_qs, base, u"p2"_qs});
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.size(), 1);
        QVERIFY(!test.isRunning());
        // The first try was dropped with its sign-up: it never reached the database, so
        // nothing of it is left to report.
        for (const QJsonValue& request : emulator.requests())
            QVERIFY2(!request[u"path"_qs].toString().startsWith(u"/pairs/p1/"_qs),
                     qPrintable(request[u"path"_qs].toString()));
        QVERIFY(emulator.data()[u"pairs"_qs][u"p2"_qs][u"members"_qs].isObject());
    }
};

QTEST_GUILESS_MAIN(TestRelayConnectionTest)
#include "tst_relayconnectiontest.moc"
