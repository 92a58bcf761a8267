#include "transport/FirebaseAuthClient.h"
#include "transport/UrlError.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <atomic>

using namespace vellumtide;

namespace {

using SessionResult = FirebaseAuthClient::SessionResult;

// A sign-up service on 127.0.0.1 that records each request's raw bytes and answers from a
// script. With holding on, answers wait until release() says in which order to send them.
class FakeSignUpServer final : public QObject
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
    };

    FakeSignUpServer()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        });
    }

    QString baseUrl() const { return u"http://127.0.0.1:%1"_qs.arg(m_server.serverPort()); }
    quint16 port() const { return m_server.serverPort(); }

    // Answers given in turn; the last one repeats.
    void script(QList<Answer> answers) { m_script = std::move(answers); }
    void hold() { m_holding = true; }
    void release(const QList<int>& order)
    {
        for (int index : order)
            send(m_held.at(index), m_answered++);
    }

    const QList<QByteArray>& requests() const { return m_requests; }
    qsizetype heldCount() const { return m_held.size(); }

    // A well-formed answer with the given token and "expiresIn" JSON value.
    static Answer session(const QByteArray& token, const QByteArray& expiresIn = "\"3600\"")
    {
        return {200, R"({"kind":"identitytoolkit#SignupNewUserResponse","idToken":")" + token +
                         R"(","refreshToken":"r-)" + token + R"(","expiresIn":)" + expiresIn +
                         R"(,"localId":"user-)" + token + "\"}"};
    }

private:
    void read(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : buffer.left(headEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < headEnd + 4 + length)
            return;
        m_requests.append(buffer);
        m_buffers.remove(socket);
        if (m_holding)
            m_held.append(socket);
        else
            send(socket, m_answered++);
    }

    void send(const QPointer<QTcpSocket>& guarded, qsizetype index)
    {
        QTcpSocket* const socket = guarded.data();
        if (!socket || m_script.isEmpty())
            return;
        const Answer& answer = m_script.at(std::min(index, m_script.size() - 1));
        socket->write("HTTP/1.1 " + QByteArray::number(answer.status) +
                      " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n" +
                      answer.body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QByteArray> m_requests;
    QList<Answer> m_script;
    QList<QPointer<QTcpSocket>> m_held;
    bool m_holding = false;
    qsizetype m_answered = 0;
};

// A clock the test sets by hand; the client reads it on its own thread.
class ManualClock
{
public:
    static constexpr qint64 start = Q_INT64_C(1'700'000'000'000);

    FirebaseAuthClient::Clock clock()
    {
        return [this] { return QDateTime::fromMSecsSinceEpoch(m_ms.load(), Qt::UTC); };
    }
    void set(qint64 ms) { m_ms.store(ms); }

private:
    std::atomic<qint64> m_ms{start};
};

SessionResult await(QFuture<SessionResult> future)
{
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 10'000))
        return Unexpected{Error{u"test"_qs, 0, u"no answer"_qs}};
    return future.result();
}

} // namespace

class TestFirebaseAuthClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sendsTheExactRequest()
    {
        FakeSignUpServer server;
        server.script({FakeSignUpServer::session("tok")});
        // Characters a query encoder would touch must arrive as they are.
        const QString key = u"AIzaSy-Key_1.2~:@!$'()*,;=/?"_qs;
        FirebaseAuthClient client(key, server.baseUrl());

        const auto session = await(client.validSession());
        QVERIFY(session);
        QCOMPARE(session->idToken, u"tok"_qs);
        QCOMPARE(session->refreshToken, u"r-tok"_qs);
        QCOMPARE(session->localId, u"user-tok"_qs);

        QCOMPARE(server.requests().size(), 1);
        const QByteArray request = server.requests().first();
        const qsizetype headEnd = request.indexOf("\r\n\r\n");
        const QList<QByteArray> head = request.left(headEnd).split('\n');
        QCOMPARE(head.first().trimmed(),
                 "POST /v1/accounts:signUp?key=" + key.toUtf8() + " HTTP/1.1");
        QVERIFY(head.contains("Content-Type: application/json\r"));
        QVERIFY(head.contains("Host: 127.0.0.1:" + QByteArray::number(server.port()) + '\r'));
        const QByteArray body = request.mid(headEnd + 4);
        QCOMPARE(body, QByteArray(R"({"returnSecureToken":true})"));
        QCOMPARE(body.size(), 26);
    }

    void keyThatCannotFormAUrlFails()
    {
        FakeSignUpServer server;
        server.script({FakeSignUpServer::session("tok")});
        FirebaseAuthClient client(u"key with spaces"_qs, server.baseUrl());
        const auto session = await(client.validSession());
        QVERIFY(!session);
        QCOMPARE(session.error(), toError(UrlError::badUrl));
        QTest::qWait(50);
        QVERIFY(server.requests().isEmpty());
    }

    void expiresIn_data()
    {
        QTest::addColumn<QByteArray>("expiresIn");
        QTest::addColumn<qint64>("lifetimeMs");

        QTest::newRow("3600") << QByteArray("\"3600\"") << Q_INT64_C(3'600'000);
        QTest::newRow("1.5") << QByteArray("\"1.5\"") << Q_INT64_C(1'500);
        QTest::newRow("abc") << QByteArray("\"abc\"") << Q_INT64_C(3'600'000);
        QTest::newRow("empty") << QByteArray("\"\"") << Q_INT64_C(3'600'000);
        QTest::newRow("sign and exponent") << QByteArray("\"+1e2\"") << Q_INT64_C(100'000);
        QTest::newRow("negative") << QByteArray("\"-5\"") << Q_INT64_C(-5'000);
        QTest::newRow("surrounding space") << QByteArray("\" 60\"") << Q_INT64_C(3'600'000);
        QTest::newRow("two signs") << QByteArray("\"+-5\"") << Q_INT64_C(3'600'000);
        QTest::newRow("infinite") << QByteArray("\"inf\"") << Q_INT64_C(3'600'000);
        QTest::newRow("out of range") << QByteArray("\"1e400\"") << Q_INT64_C(3'600'000);
    }

    void expiresIn()
    {
        QFETCH(QByteArray, expiresIn);
        QFETCH(qint64, lifetimeMs);
        FakeSignUpServer server;
        server.script({FakeSignUpServer::session("tok", expiresIn)});
        ManualClock clock;
        FirebaseAuthClient client(u"key"_qs, server.baseUrl(), clock.clock());

        const auto session = await(client.validSession());
        QVERIFY(session);
        QCOMPARE(session->expiresAt.toMSecsSinceEpoch(), ManualClock::start + lifetimeMs);
    }

    void malformedAnswerFailsDecoding_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("expiresIn a number") << FakeSignUpServer::session("tok", "3600").body;
        QTest::newRow("idToken missing")
            << QByteArray(R"({"refreshToken":"r","localId":"u","expiresIn":"3600"})");
        QTest::newRow("localId null") << QByteArray(
            R"({"idToken":"t","refreshToken":"r","localId":null,"expiresIn":"3600"})");
        QTest::newRow("not JSON") << QByteArray("<html>ok</html>");
        QTest::newRow("array") << QByteArray("[]");
    }

    void malformedAnswerFailsDecoding()
    {
        QFETCH(QByteArray, body);
        FakeSignUpServer server;
        server.script({{200, body}});
        FirebaseAuthClient client(u"key"_qs, server.baseUrl());
        const auto session = await(client.validSession());
        QVERIFY(!session);
        QCOMPARE(session.error(), FirebaseAuthClient::decodingError());
    }

    void renewsWithinTwoMinutesOfExpiry_data()
    {
        QTest::addColumn<qint64>("leftMs");
        QTest::addColumn<int>("signUps");
        QTest::newRow("121 s left") << Q_INT64_C(121'000) << 1;
        QTest::newRow("120 s left") << Q_INT64_C(120'000) << 2;
        QTest::newRow("1 s left") << Q_INT64_C(1'000) << 2;
        QTest::newRow("expired") << Q_INT64_C(-60'000) << 2;
    }

    void renewsWithinTwoMinutesOfExpiry()
    {
        QFETCH(qint64, leftMs);
        QFETCH(int, signUps);
        FakeSignUpServer server;
        server.script({FakeSignUpServer::session("first"), FakeSignUpServer::session("second")});
        ManualClock clock;
        FirebaseAuthClient client(u"key"_qs, server.baseUrl(), clock.clock());
        QVERIFY(await(client.validSession()));

        clock.set(ManualClock::start + 3'600'000 - leftMs);
        const auto session = await(client.validSession());
        QVERIFY(session);
        QCOMPARE(server.requests().size(), signUps);
        QCOMPARE(session->idToken, signUps == 1 ? u"first"_qs : u"second"_qs);
    }

    void refusedSignUpKeepsTheEarlierSession()
    {
        FakeSignUpServer server;
        server.script({FakeSignUpServer::session("first"), {400, R"({"error":{"code":400}})"}});
        ManualClock clock;
        FirebaseAuthClient client(u"key"_qs, server.baseUrl(), clock.clock());
        const auto first = await(client.validSession());
        QVERIFY(first);

        clock.set(ManualClock::start + 3'600'000 - 60'000);
        const auto refused = await(client.validSession());
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, -1013);
        QCOMPARE(refused.error(), toError(UrlError::userAuthenticationRequired));
        QCOMPARE(refused.error().domain, u"NSURLErrorDomain"_qs);

        // Back at a time when the first session is good, it is still there.
        clock.set(ManualClock::start);
        const auto kept = await(client.validSession());
        QVERIFY(kept);
        QCOMPARE(*kept, *first);
        QCOMPARE(server.requests().size(), 2);
    }

    void overlappingCallsSignUpTwice()
    {
        FakeSignUpServer server;
        server.script({FakeSignUpServer::session("one"), FakeSignUpServer::session("two")});
        server.hold();
        FirebaseAuthClient client(u"key"_qs, server.baseUrl());
        const auto a = client.validSession();
        const auto b = client.validSession();
        // Both requests are out before either is answered.
        QTRY_COMPARE(server.heldCount(), 2);

        // The later request is answered first, so the earlier one finishes last.
        server.release({1});
        QTRY_VERIFY(b.isFinished());
        QVERIFY(!a.isFinished());
        server.release({0});
        const auto resultA = await(a);
        const auto resultB = await(b);
        QVERIFY(resultA && resultB);
        QVERIFY(resultA->idToken != resultB->idToken);

        // The session kept is the one that arrived last.
        const auto kept = await(client.validSession());
        QVERIFY(kept);
        QCOMPARE(kept->idToken, u"two"_qs);
        QCOMPARE(server.requests().size(), 2);
    }

    void transportFailures()
    {
        quint16 closedPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            closedPort = probe.serverPort();
        }
        FirebaseAuthClient refused(u"key"_qs, u"http://127.0.0.1:%1"_qs.arg(closedPort));
        const auto noServer = await(refused.validSession());
        QVERIFY(!noServer);
        QCOMPARE(noServer.error(), toError(UrlError::cannotConnectToHost));

        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        connect(&silent, &QTcpServer::newConnection, this, [&silent] {
            QTcpSocket* socket = silent.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->close(); });
        });
        FirebaseAuthClient dropped(u"key"_qs, u"http://127.0.0.1:%1"_qs.arg(silent.serverPort()));
        const auto closed = await(dropped.validSession());
        QVERIFY(!closed);
        QCOMPARE(closed.error(), toError(UrlError::networkConnectionLost));
    }

    void destroyingTheClientCancelsItsFutures()
    {
        FakeSignUpServer server;
        server.script({FakeSignUpServer::session("tok")});
        server.hold();
        QFuture<SessionResult> pending;
        {
            FirebaseAuthClient client(u"key"_qs, server.baseUrl());
            pending = client.validSession();
            QTRY_COMPARE(server.heldCount(), 1);
        }
        QVERIFY(pending.isFinished());
        QVERIFY(pending.isCanceled());
    }

    void sessionJsonRoundTrip()
    {
        const FirebaseAuthSession session{
            u"id"_qs, u"refresh"_qs, u"user"_qs,
            QDateTime::fromMSecsSinceEpoch(1'700'000'123'456, Qt::UTC)};
        QCOMPARE(FirebaseAuthSession::fromJson(session.toJson()), std::optional(session));
        QVERIFY(
            !FirebaseAuthSession::fromJson(R"({"idToken":"id","refreshToken":"r","localId":"u"})"));
    }

    // A stored session is read like every other document: required members, and unknown
    // ones that must still be well-formed JSON.
    void sessionDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("accepted");
        const QByteArray members = R"("idToken":"id","refreshToken":"r","localId":"u")";
        QTest::newRow("complete") << "{" + members + R"(,"expiresAt":5})" << true;
        QTest::newRow("unknown member") << "{" + members + R"(,"expiresAt":5,"x":[1,{}]})" << true;
        QTest::newRow("unknown member, misspelt literal")
            << "{" + members + R"(,"expiresAt":5,"x":[tru]})" << false;
        QTest::newRow("unknown member, bad number")
            << "{" + members + R"(,"expiresAt":5,"x":[01]})" << false;
        QTest::newRow("expiry as text") << "{" + members + R"(,"expiresAt":"5"})" << false;
        QTest::newRow("token as number")
            << QByteArray(R"({"idToken":1,"refreshToken":"r","localId":"u","expiresAt":5})")
            << false;
    }

    void sessionDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, accepted);
        QCOMPARE(FirebaseAuthSession::fromJson(json).has_value(), accepted);
    }
};

QTEST_GUILESS_MAIN(TestFirebaseAuthClient)
#include "tst_firebaseauthclient.moc"
