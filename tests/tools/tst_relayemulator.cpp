#include "support/RelayEmulatorProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace vellumtide::test;

namespace {

QJsonValue parsed(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]");
    return document.isArray() && document.array().size() == 1 ? document.array().at(0)
                                                              : QJsonValue(QJsonValue::Undefined);
}

QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestRelayEmulator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signUp_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        const QByteArray exact = "{\"returnSecureToken\":true}";
        QTest::newRow("key and the usual body") << u"?key=AIzaTest"_qs << exact << 200;
        QTest::newRow("key and no body") << u"?key=k"_qs << QByteArray() << 200;
        QTest::newRow("no key") << QString() << exact << 403;
        QTest::newRow("empty key") << u"?key="_qs << exact << 403;
        QTest::newRow("key among other items") << u"?alt=json&key=k"_qs << exact << 200;
        QTest::newRow("body not an object") << u"?key=k"_qs << QByteArray("[1]") << 400;
    }

    void signUp()
    {
        QFETCH(QString, query);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));

        const auto reply = emulator.send("POST", u"/v1/accounts:signUp"_qs + query, body);
        QCOMPARE(reply.status, status);
        QVERIFY(reply.header("Content-Type").startsWith("application/json"));
        const QJsonObject answer = object(reply.body);
        if (status == 200) {
            QCOMPARE(answer.value(u"kind").toString(), u"identitytoolkit#SignupNewUserResponse"_qs);
            QCOMPARE(answer.value(u"expiresIn"), QJsonValue(u"3600"_qs));
            for (const char* key : {"idToken", "refreshToken", "localId"}) {
                QVERIFY2(!answer.value(QLatin1String(key)).toString().isEmpty(), key);
            }
        } else {
            const QJsonObject error = answer.value(u"error").toObject();
            QCOMPARE(error.value(u"code").toInt(), status);
            QVERIFY(!error.value(u"message").toString().isEmpty());
            QVERIFY(!error.value(u"status").toString().isEmpty());
            QCOMPARE(error.value(u"errors").toArray().size(), 1);
        }
    }

    void signUpGivesFreshAccounts()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start({u"--token-lifetime-s"_qs, u"90"_qs}),
                 qPrintable(emulator.errorString()));
        const auto first = object(emulator.send("POST", u"/v1/accounts:signUp?key=k"_qs).body);
        const auto second = object(emulator.send("POST", u"/v1/accounts:signUp?key=k"_qs).body);
        QCOMPARE(first.value(u"expiresIn"), QJsonValue(u"90"_qs));
        for (const auto key : {u"idToken", u"refreshToken", u"localId"}) {
            QVERIFY(first.value(key).toString() != second.value(key).toString());
        }
    }

    void requiredApiKey_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorStatus");

        QTest::newRow("the configured key") << u"?key=s3cret"_qs << 200 << QString();
        QTest::newRow("another key") << u"?key=other"_qs << 400 << u"INVALID_ARGUMENT"_qs;
        QTest::newRow("no key") << QString() << 403 << u"PERMISSION_DENIED"_qs;
    }

    void requiredApiKey()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QString, errorStatus);
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start({u"--api-key"_qs, u"s3cret"_qs}),
                 qPrintable(emulator.errorString()));

        const auto reply = emulator.send("POST", u"/v1/accounts:signUp"_qs + query,
                                         "{\"returnSecureToken\":true}");
        QCOMPARE(reply.status, status);
        QCOMPARE(object(reply.body).value(u"error").toObject().value(u"status").toString(),
                 errorStatus);
    }

    void databaseRefusesWithoutValidToken_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("query");

        for (const QByteArray method : {"GET", "PUT", "PATCH", "POST", "DELETE"}) {
            QTest::addRow("%s without auth", method.constData()) << method << QString();
            QTest::addRow("%s with empty auth", method.constData()) << method << u"?auth="_qs;
            QTest::addRow("%s with unknown token", method.constData())
                << method << u"?auth=not-issued"_qs;
        }
    }

    void databaseRefusesWithoutValidToken()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, query);
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        QVERIFY(emulator.database("PUT", u"/pairs/p1/members/x"_qs, "true").ok());

        const auto reply =
            emulator.send(method, u"/pairs/p1/members/y.json"_qs + query, "{\"a\":1}");
        QCOMPARE(reply.status, 401);
        QCOMPARE(object(reply.body), QJsonObject({{u"error"_qs, u"Permission denied"_qs}}));
        QCOMPARE(emulator.data(), parsed(R"({"pairs":{"p1":{"members":{"x":true}}}})"));
    }

    void tokensExpire()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start({u"--token-lifetime-s"_qs, u"1"_qs}),
                 qPrintable(emulator.errorString()));
        const QString token = emulator.signUp();
        const QString path = u"/pairs/p1.json?auth="_qs + token;
        QCOMPARE(emulator.send("GET", path).status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(emulator.send("GET", path).status, 401, 5000);
        QCOMPARE(emulator.send("GET", u"/pairs/p1.json?auth="_qs + emulator.signUp()).status, 200);
    }

    void expireTokensControl()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        const QString token = emulator.signUp();
        const QString path = u"/pairs/p1.json?auth="_qs + token;
        QCOMPARE(emulator.send("GET", path).status, 200);

        QVERIFY(emulator.control({{u"expireTokens"_qs, true}}));
        QCOMPARE(emulator.send("GET", path).status, 401);
        QCOMPARE(emulator.send("GET", u"/pairs/p1.json?auth="_qs + emulator.signUp()).status, 200);
    }

    void putAndGet_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("echoed");

        QTest::newRow("object") << QByteArray(R"({"b":"x","a":1})")
                                << QByteArray(R"({"a":1,"b":"x"})");
        // Plain literals: moc misreads backslashes inside raw strings.
        QTest::newRow("string") << QByteArray("\"text with \\\"quotes\\\" and \\n\"")
                                << QByteArray("\"text with \\\"quotes\\\" and \\n\"");
        QTest::newRow("integer") << QByteArray("1718000000123") << QByteArray("1718000000123");
        QTest::newRow("fraction") << QByteArray("1.5") << QByteArray("1.5");
        QTest::newRow("boolean") << QByteArray("true") << QByteArray("true");
        QTest::newRow("null members vanish")
            << QByteArray(R"({"a":null,"b":{"c":null},"d":1})") << QByteArray(R"({"d":1})");
        QTest::newRow("array") << QByteArray(R"([1,"two"])") << QByteArray(R"([1,"two"])");
        QTest::newRow("unicode") << QByteArray("\"h\xc3\xa9llo \xe2\x9c\x93\"")
                                 << QByteArray("\"h\xc3\xa9llo \xe2\x9c\x93\"");
    }

    void putAndGet()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, echoed);
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));

        const auto put = emulator.database("PUT", u"/pairs/p1/value"_qs, written);
        QCOMPARE(put.status, 200);
        QCOMPARE(put.body, echoed);
        const auto get = emulator.database("GET", u"/pairs/p1/value"_qs);
        QCOMPARE(get.status, 200);
        QCOMPARE(get.body, echoed);
        QCOMPARE(parsed(get.body), parsed(written).isObject() ? parsed(echoed) : parsed(written));
    }
};

QTEST_GUILESS_MAIN(TestRelayEmulator)
#include "tst_relayemulator.moc"
