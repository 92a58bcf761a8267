/*
 * Exercises RealtimeRelayClient against two kinds of server: a relay emulator process, which does
 * sign-up and keeps a database with a request log, and ScriptedDatabase, a small in-process HTTP
 * server that sends exactly the event-stream bytes a test writes. Most tests follow the same path.
 * start() builds the emulator, a pairing that points at it and a client. listen() hands the client
 * a Recorder's callbacks. The Recorder copies every status and envelope onto the test's thread,
 * and the test then compares what arrived with relayLog(), the emulator's request log made
 * independent of ids. The last tests check LineSplitter, the line splitting the client's stream
 * reading is checked against, on its own.
 */
#include "crypto/CryptoBox.h"
#include "crypto/PairingKey.h"
#include "crypto/SealedEnvelope.h"
#include "model/PairingConfig.h"
#include "support/RelayEmulatorProcess.h"
#include "transport/LineSplitter.h"
#include "transport/RealtimeRelayClient.h"
#include "transport/UrlError.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <list>

using namespace vellumtide;
using namespace std::chrono_literals;
using devkit::RelayEmulatorProcess;

namespace {

// Retry pause given to most clients. Waits in the tests are multiples of it: four pauses are 4 ×
// 200 = 800 ms, and the back-off checks expect at least 8 × 200 = 1600 ms.
constexpr auto kShortPause = 200ms;
// Passed into every pairing. trailingSlashesGiveTheSameUrls expects the sign-up request's query to
// be exactly "key=" followed by this value.
const QString kApiKey = u"test-api-key"_qs;

// What the client reported, collected on the test's thread in the order of the calls.
class Recorder final : public QObject
{
public:
    // Runs on the client's thread inside onEnvelope; what it returns is kept in notes.
    std::function<QByteArray(const WireEnvelope&)> duringEnvelope;

    // The status callback runs on whichever thread the client calls it from. It only posts the
    // change to the Recorder's thread.
    RealtimeRelayClient::StatusCallback statusCallback()
    {
        // The lambda captures the Recorder by pointer, so the Recorder must outlive every client
        // that holds the callback. newRecorder keeps Recorders in a std::list, and cleanup
        // destroys the client before them.
        return [this](bool connected) {
            // The time is read here, on the calling thread, so statusTimes holds the moment the
            // client reported rather than when the test's event loop got to the posted call.
            const qint64 at = m_clock.elapsed();
            // With the Recorder as context and the default connection type, the call is queued
            // when it comes from another thread. Appends therefore happen on the test's thread, in
            // call order.
            QMetaObject::invokeMethod(this, [this, connected, at] {
                statuses.append(connected);
                statusTimes.append(at);
            });
        };
    }

    RealtimeRelayClient::EnvelopeCallback envelopeCallback()
    {
        return [this](const WireEnvelope& envelope) {
            // duringEnvelope runs synchronously, before the envelope is posted, so the client
            // waits for it. Whatever it sees is the relay's state at the moment of delivery.
            const QByteArray note = duringEnvelope ? duringEnvelope(envelope) : QByteArray();
            // The envelope and its note are appended together, so envelopes[i] and notes[i] always
            // belong to the same call.
            QMetaObject::invokeMethod(this, [this, envelope, note] {
                envelopes.append(envelope);
                notes.append(note);
            });
        };
    }

    // Ids in the order of delivery, for comparing whole sequences in one QCOMPARE.
    QStringList envelopeIds() const
    {
        QStringList ids;
        for (const WireEnvelope& envelope : envelopes)
            ids.append(envelope.id);
        return ids;
    }

    // statuses and statusTimes grow together, one entry per status call. Index i of each describes
    // the same call.
    QList<bool> statuses;
    QList<qint64> statusTimes;
    QList<WireEnvelope> envelopes;
    QList<QByteArray> notes;

private:
    // Started when the Recorder is built, through an immediately invoked lambda. The tests only
    // compare differences between two statusTimes, so the starting point does not matter.
    QElapsedTimer m_clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
};

// The tests rely on two calls giving pairings whose keys differ. Envelopes sealed under one of
// them do not open under the other in the junk tests.
PairingConfig pairingFor(const QString& rtdbUrl)
{
    return createPairing(rtdbUrl, kApiKey);
}

// The sender is always "phone". The creation time is chosen by the caller, so tests can make
// envelopes that are stale or that must be sorted.
WireEnvelope sealedEnvelope(const PairingConfig& config, const QByteArray& plaintext,
                            qint64 createdAtMs)
{
    WireEnvelope header;
    header.senderId = u"phone"_qs;
    header.createdAtMs = createdAtMs;
    // Seals under the pairing's own key, so the client holding the same config can open the
    // result.
    auto sealed = sealEnvelope(std::move(header), plaintext, *pairingKeyOf(config));
    if (!sealed)
        qFatal("sealing failed: %s", qPrintable(sealed.error().description));
    return std::move(*sealed);
}

// With pairId "p1" and key "k" the result is "/pairs/p1/inbox/mac/k". Without a key it is the
// whole desktop inbox.
QString inboxPath(const PairingConfig& config, const QString& key = {})
{
    QString path = u"/pairs/"_qs + config.pairId + u"/inbox/mac"_qs;
    if (!key.isEmpty())
        path += u'/' + key;
    return path;
}

// A GET that blocks its thread without running an event loop, so that it can run inside a
// callback on the client's thread without letting the client go on meanwhile.
QByteArray blockingGet(quint16 port, const QByteArray& path)
{
    // The waitFor* calls block this thread, so nothing queued on it runs until the answer is
    // complete.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Gives up after five seconds and returns an empty answer. Callers then see no "DELETE" in it.
    if (!socket.waitForConnected(5000))
        return {};
    // "Connection: close" makes the server end the connection after its answer. That end is what
    // stops the read loop below.
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    // waitForReadyRead returns false when the peer closes or after five seconds of silence. The
    // readAll after the loop collects anything left in the buffer.
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    answer += socket.readAll();
    // Drops the status line and headers. The body is returned as sent, and callers only search it
    // with contains().
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// A database that speaks only what the tests script: every PUT, PATCH and DELETE succeeds
// (deletions and patches only once released, while held), and the event stream sends the
// lines the test writes, in the pieces it chooses.
class ScriptedDatabase final : public QObject
{
public:
    // Listens on any free local port. If listening fails, QVERIFY records the failure and returns
    // from the constructor early.
    ScriptedDatabase()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Takes every pending connection, since one signal can stand for several. Sockets from
            // nextPendingConnection are children of the server and are deleted with it.
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        });
    }

    // Built from the port chosen at listen time. The tests use it as the pairing's database URL.
    QString baseUrl() const { return u"http://127.0.0.1:%1"_qs.arg(m_server.serverPort()); }
    // Counts event-stream GETs. After one reconnect the count is 2.
    int streamsOpened() const { return m_streamsOpened; }
    const QStringList& deletes() const { return m_deletes; }
    // The body of every PATCH, in order.
    const QList<QJsonObject>& patches() const { return m_patches; }

    // Deletions and patches get no answer until released.
    void holdDeletions() { m_holding = true; }
    // Answers every request parked while holding. Parked patches are answered "null" too, like
    // deletions.
    void releaseDeletions()
    {
        m_holding = false;
        // std::exchange empties m_held before the answers go out. QPointer skips any socket that
        // has been destroyed meanwhile.
        for (const auto& socket : std::exchange(m_held, {}))
            if (socket)
                answer(socket, "null");
    }

    // One chunk of the open stream's body.
    void send(const QByteArray& bytes)
    {
        // QVERIFY returns from this void function if no stream has been opened yet.
        QVERIFY(m_stream);
        // Frames bytes as one chunk of a chunked body: the size in hex, CR LF, the data, CR LF.
        // For example, 10 bytes go out as "a\r\n" plus the data plus "\r\n". An empty bytes
        // argument would write "0\r\n\r\n", which is the chunk that ends the body.
        m_stream->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        m_stream->flush();
    }
    // Cuts the stream without its closing chunk.
    void breakStream()
    {
        QVERIFY(m_stream);
        // abort() drops the connection at once, without the final zero-size chunk, so the client
        // sees the body cut off.
        m_stream->abort();
    }

private:
    // Parses as many complete requests as the socket's buffer holds. A request can arrive in
    // several reads, and several requests can arrive in one read on a kept-open connection.
    void read(QTcpSocket* socket)
    {
        // One buffer per socket, so partial requests on different connections never mix.
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
            // Headers are not complete yet. Leave the buffer alone and wait for the next
            // readyRead.
            if (headEnd < 0)
                return;
            const QByteArray head = buffer.left(headEnd);
            qsizetype length = 0;
            for (const QByteArray& line : head.split('\n')) {
                // Lines are split on LF, so each keeps its CR, and trimmed() removes it. mid(15)
                // skips the 15 characters of "content-length:". Without that header the body
                // length stays 0.
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // The body has not fully arrived. The request stays buffered until it has.
            if (buffer.size() < headEnd + 4 + length)
                return;
            const QByteArray requestBody = buffer.sliced(headEnd + 4, length);
            buffer.remove(0, headEnd + 4 + length);
            // The request line ends at the first CR. Splitting it on spaces gives the method and
            // the target.
            const QList<QByteArray> requestLine = head.left(head.indexOf('\r')).split(' ');
            const QByteArray method = requestLine.value(0);
            const QByteArray target = requestLine.value(1);
            // Any GET is taken as the event stream. The socket becomes m_stream and receives only
            // the response headers here; the body follows in chunks from send().
            if (method == "GET") {
                ++m_streamsOpened;
                m_stream = socket;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n");
                // Returns rather than continuing. Bytes that follow on a stream connection stay
                // buffered.
                return;
            }
            // The query, which carries the auth token, is cut off so tests can compare bare paths.
            // When there is no '?', indexOf gives -1, and left() with a negative count returns the
            // whole target.
            if (method == "DELETE")
                m_deletes.append(QString::fromUtf8(target.left(target.indexOf('?'))));
            // The PATCH body is parsed as a JSON object. A body that is not an object gives an
            // empty one.
            if (method == "PATCH")
                m_patches.append(QJsonDocument::fromJson(requestBody).object());
            // Held requests are recorded first and then parked without an answer. continue goes on
            // parsing any further requests already buffered on the socket.
            if (m_holding && (method == "DELETE" || method == "PATCH")) {
                m_held.append(socket);
                continue;
            }
            // Deletions are answered "null" and every other write is answered "true". In each case
            // the status is 200.
            answer(socket, method == "DELETE" ? "null" : "true");
        }
    }

    // Sends a fixed Content-Length, so the client can tell where the answer ends without the
    // connection closing.
    static void answer(QTcpSocket* socket, const QByteArray& body)
    {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    QTcpServer m_server;
    // Keyed by socket pointer. Entries are never removed during the life of the server.
    QHash<QTcpSocket*, QByteArray> m_buffers;
    // A QPointer, so m_stream reads as null once the stream socket is deleted, and the QVERIFYs in
    // send() and breakStream() fail instead of using a dangling pointer.
    QPointer<QTcpSocket> m_stream;
    QStringList m_deletes;
    QList<QJsonObject> m_patches;
    bool m_holding = false;
    // QPointers, so releaseDeletions can skip sockets that were destroyed while their answers
    // waited.
    QList<QPointer<QTcpSocket>> m_held;
    int m_streamsOpened = 0;
};

} // namespace

// Each test slot gets a fresh emulator through start() or startEmulatorForSignUp(). cleanup()
// tears everything down in a fixed order.
class TestRealtimeRelayClient : public QObject
{
    Q_OBJECT

private:
    // A fresh emulator, a pairing that points at it and a client; QVERIFY the result.
    bool start(const QStringList& emulatorArguments = {},
               std::chrono::milliseconds retryPause = kShortPause, const QString& rtdbSuffix = {})
    {
        // A new emulator for every test, so neither its database nor its request log carries over
        // between tests.
        m_emulator = std::make_unique<RelayEmulatorProcess>();
        // Returns false after logging the emulator's error. Callers wrap the call in QVERIFY.
        if (!m_emulator->start(emulatorArguments)) {
            qWarning("%s", qPrintable(m_emulator->errorString()));
            return false;
        }
        // The suffix goes onto the pairing's database URL only. Tests use it to add trailing
        // slashes or to make the URL impossible to form.
        m_config = pairingFor(emulatorUrl() + rtdbSuffix);
        // The same emulator URL serves as the pairing's database and as the client's second
        // constructor argument, which is the one sign-up goes to.
        m_client = std::make_unique<RealtimeRelayClient>(m_config, emulatorUrl(), retryPause);
        return true;
    }

    QString emulatorUrl() const { return m_emulator->baseUrl().toString(); }

    void listen(Recorder& recorder)
    {
        // Each call hands over fresh callbacks bound to the given Recorder.
        m_client->startListening(recorder.statusCallback(), recorder.envelopeCallback());
    }

    // Puts `envelope` into the desktop inbox under its own id, as the phone does.
    bool post(const WireEnvelope& envelope)
    {
        // Writes straight into the emulator, not through the client, the way the phone would. The
        // envelope's id serves as its key.
        return m_emulator->database("PUT", inboxPath(m_config, envelope.id), envelope.toJson())
            .ok();
    }

    // The emulator's log of database requests as "METHOD path status", with the pair id
    // written P and the anonymous user's id U.
    QStringList relayLog()
    {
        // Keeps only requests under /pairs/, which drops sign-up and emulator control calls. For
        // example, "/pairs/abc/members/xyz.json" answered 200 becomes "PUT /pairs/P/members/U.json
        // 200".
        QStringList lines;
        for (const QJsonValue& value : m_emulator->requests()) {
            const QJsonObject entry = value.toObject();
            QString path = entry[u"path"_qs].toString();
            if (!path.startsWith(u"/pairs/"_qs))
                continue;
            path.replace(m_config.pairId, u"P"_qs);
            // The member's id is chosen at sign-up and not known to the test, so any single
            // segment before ".json" under /members/ is written as U.
            path.replace(QRegularExpression(u"/members/[^/]+\\.json$"_qs), u"/members/U.json"_qs);
            lines.append(entry[u"method"_qs].toString() + u' ' + path + u' ' +
                         QString::number(entry[u"status"_qs].toInt()));
        }
        return lines;
    }

    // The expected log line for deleting one desktop inbox entry. deleteOf("x") gives "DELETE
    // /pairs/P/inbox/mac/x.json 200".
    QString deleteOf(const QString& id, int status = 200) const
    {
        return u"DELETE /pairs/P/inbox/mac/%1.json %2"_qs.arg(id).arg(status);
    }

    // Recorders outlive the clients that call them.
    Recorder& newRecorder() { return m_recorders.emplace_back(); }

    // Members are destroyed in reverse order of declaration, so the client goes first, then the
    // recorders it calls, then the emulator. This is the same order cleanup() uses.
    std::unique_ptr<RelayEmulatorProcess> m_emulator;
    PairingConfig m_config;
    std::list<Recorder> m_recorders;
    std::unique_ptr<RealtimeRelayClient> m_client;

    // The two log lines every listening attempt produces in order: the membership write, then the
    // stream opening.
    const QString membership = u"PUT /pairs/P/members/U.json 200"_qs;
    const QString stream = u"GET /pairs/P/inbox/mac.json 200"_qs;

private Q_SLOTS:
    void cleanup()
    {
        // The client is destroyed first, so no callback can reach a destroyed Recorder and no
        // request can reach a stopped emulator.
        m_client.reset();
        m_recorders.clear();
        m_emulator.reset();
    }

    // Suffixes added to the database URL: none, one and three trailing slashes. Every row must
    // produce the same request paths.
    void trailingSlashesGiveTheSameUrls_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("none") << QString();
        QTest::newRow("one") << u"/"_qs;
        QTest::newRow("several") << u"///"_qs;
    }

    // Every row checks the exact paths, so a doubled slash from the suffix would fail the path
    // comparisons.
    void trailingSlashesGiveTheSameUrls()
    {
        QFETCH(QString, suffix);
        QVERIFY(start({}, kShortPause, suffix));

        // registerMembership returns a future. QTRY_VERIFY keeps the event loop running until it
        // finishes.
        const auto registered = m_client->registerMembership();
        QTRY_VERIFY(registered.isFinished());
        QVERIFY(registered.result());
        Recorder& recorder = newRecorder();
        listen(recorder);
        QTRY_COMPARE(recorder.statuses, QList<bool>{true});

        const QJsonArray log = m_emulator->requests();
        // One sign-up, the membership PUT from registerMembership, a second membership PUT made by
        // listening (log[2], not inspected), and the stream GET. Only one sign-up shows that the
        // session is reused.
        QCOMPARE(log.size(), 4);
        const QJsonObject signUp = log[0].toObject();
        QCOMPARE(signUp[u"method"_qs].toString(), u"POST"_qs);
        QCOMPARE(signUp[u"path"_qs].toString(), u"/v1/accounts:signUp"_qs);
        QCOMPARE(signUp[u"query"_qs].toString(), u"key="_qs + kApiKey);

        // The user written as member is the session's own.
        const QStringList members =
            m_emulator->data()[u"pairs"_qs][m_config.pairId][u"members"_qs].toObject().keys();
        QCOMPARE(members.size(), 1);
        const QString pair = u"/pairs/"_qs + m_config.pairId;
        const QJsonObject put = log[1].toObject();
        QCOMPARE(put[u"method"_qs].toString(), u"PUT"_qs);
        QCOMPARE(put[u"path"_qs].toString(), pair + u"/members/"_qs + members[0] + u".json"_qs);
        QCOMPARE(put[u"contentType"_qs].toString(), u"application/json"_qs);
        QCOMPARE(put[u"body"_qs].toString(), u"true"_qs);
        const QJsonObject get = log[3].toObject();
        QCOMPARE(get[u"method"_qs].toString(), u"GET"_qs);
        QCOMPARE(get[u"path"_qs].toString(), pair + u"/inbox/mac.json"_qs);
        QCOMPARE(get[u"accept"_qs].toString(), u"text/event-stream"_qs);
        const QString token = put[u"query"_qs].toString();
        QVERIFY(token.startsWith(u"auth="_qs) && token.size() > 5);
        // Every database request after sign-up carries the same token, from the same session.
        for (int i = 1; i < log.size(); ++i)
            QCOMPARE(log[i][u"query"_qs].toString(), token);
    }

    // Uses the real default pause. After one 401 on the stream, the status goes false, and it goes
    // true again no sooner than 5000 ms later.
    void refusedStreamRetriesFiveSecondsLater()
    {
        QVERIFY(start({}, RealtimeRelayClient::defaultRetryPause));
        QVERIFY(m_emulator->control(
            {{u"refuseStreams"_qs, QJsonObject{{u"status"_qs, 401}, {u"count"_qs, 1}}}}));
        Recorder& recorder = newRecorder();
        listen(recorder);

        // The 20-second timeout leaves room for the five-second pause.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.statuses, (QList<bool>{false, true}), 20000);
        const qint64 pauseMs = recorder.statusTimes[1] - recorder.statusTimes[0];
        QVERIFY2(pauseMs >= 5000, qPrintable(QString::number(pauseMs)));
        // Each attempt writes the membership again before its GET, including the attempt after the
        // refusal.
        QCOMPARE(relayLog(), (QStringList{membership, u"GET /pairs/P/inbox/mac.json 401"_qs,
                                          membership, stream}));
    }

    // newer is posted before older, yet older must be delivered first, because older's createdAtMs
    // (now − 2000) is earlier than newer's (now − 1000). resetLog() means the log starts with this
    // client's requests.
    void rootPutDeliversOldestFirstAndDeletesEach()
    {
        QVERIFY(start());
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const WireEnvelope newer = sealedEnvelope(m_config, "newer", now - 1000);
        const WireEnvelope older = sealedEnvelope(m_config, "older", now - 2000);
        QVERIFY(post(newer));
        QVERIFY(post(older));
        QVERIFY(m_emulator->resetLog());

        // Inside each callback, which deletions has the emulator seen so far?
        Recorder& recorder = newRecorder();
        // The port the emulator's HTTP server is on, for the blocking request in the callback.
        const quint16 port = static_cast<quint16>(m_emulator->baseUrl().port());
        // Inside each delivery, reads the emulator's log without letting the client run. note[0]
        // then shows whether any deletion had happened before the first delivery.
        recorder.duringEnvelope = [port](const WireEnvelope&) {
            return blockingGet(port, "/_emulator/requests");
        };
        listen(recorder);

        QTRY_COMPARE(recorder.envelopeIds(), (QStringList{older.id, newer.id}));
        QCOMPARE(recorder.envelopes[0], older);
        QTRY_COMPARE(relayLog(),
                     (QStringList{membership, stream, deleteOf(older.id), deleteOf(newer.id)}));
        QCOMPARE(recorder.notes.size(), 2);
        // No deletion before the first delivery, and older's deletion before newer is delivered.
        // So each envelope is deleted after it is handed over and before the next one is.
        QVERIFY(!recorder.notes[0].contains("DELETE"));
        QVERIFY(recorder.notes[1].contains(older.id.toUtf8()));
        QVERIFY(!recorder.notes[1].contains(newer.id.toUtf8()));
        // Deleting both entries leaves no inbox node at all.
        QVERIFY(m_emulator->data()[u"pairs"_qs][m_config.pairId][u"inbox"_qs].isUndefined());
    }

    // The stale envelope is eleven minutes old (11 × 60 000 ms). It is deleted without being
    // delivered. Because it is older, its deletion comes first in the oldest-first order.
    void staleEnvelopeIsDeletedUndelivered()
    {
        QVERIFY(start());
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const WireEnvelope stale = sealedEnvelope(m_config, "stale", now - 11 * 60'000);
        const WireEnvelope fresh = sealedEnvelope(m_config, "fresh", now);
        QVERIFY(post(stale));
        QVERIFY(post(fresh));
        QVERIFY(m_emulator->resetLog());
        Recorder& recorder = newRecorder();
        listen(recorder);

        QTRY_COMPARE(relayLog(),
                     (QStringList{membership, stream, deleteOf(stale.id), deleteOf(fresh.id)}));
        QCOMPARE(recorder.envelopeIds(), QStringList{fresh.id});
    }

    // "broken" lacks the fields a sealed envelope carries. It is never delivered and, unlike junk
    // that fails to open, never deleted.
    void undecodableEnvelopeStaysInTheInbox()
    {
        QVERIFY(start());
        const WireEnvelope good =
            sealedEnvelope(m_config, "good", QDateTime::currentMSecsSinceEpoch());
        QVERIFY(m_emulator
                    ->database("PUT", inboxPath(m_config, u"broken"_qs),
                               R"({"id":"broken","kind":"text","createdAtMs":1})")
                    .ok());
        QVERIFY(post(good));
        QVERIFY(m_emulator->resetLog());
        Recorder& recorder = newRecorder();
        listen(recorder);

        QTRY_COMPARE(recorder.envelopeIds(), QStringList{good.id});
        QTRY_COMPARE(relayLog(), (QStringList{membership, stream, deleteOf(good.id)}));
        // After a further 300 ms the log is still three lines, so no late request touched
        // "broken".
        QTest::qWait(300);
        QCOMPARE(relayLog().size(), 3);
        QCOMPARE(m_emulator->data()[u"pairs"_qs][m_config.pairId][u"inbox"_qs][u"mac"_qs]
                     .toObject()
                     .keys(),
                 QStringList{u"broken"_qs});
    }

    // Each envelope written while the stream is open arrives as its own event. The status list
    // staying {true} shows that none of this caused a reconnect.
    void laterPutsArriveAsTheyAreWritten()
    {
        QVERIFY(start());
        Recorder& recorder = newRecorder();
        listen(recorder);
        QTRY_COMPARE(recorder.statuses, QList<bool>{true});
        for (int i = 0; i < 3; ++i) {
            const WireEnvelope envelope =
                sealedEnvelope(m_config, "later", QDateTime::currentMSecsSinceEpoch());
            QVERIFY(post(envelope));
            QTRY_COMPARE(recorder.envelopes.size(), i + 1);
            QCOMPARE(recorder.envelopes.last(), envelope);
        }
        QCOMPARE(recorder.statuses, QList<bool>{true});
    }

    // After the emulator ends the stream cleanly, the client connects again without the 60-second
    // pause and without reporting false.
    void cleanEndReconnectsAtOnce()
    {
        // A pause this long would outlast the wait below.
        QVERIFY(start({}, 60s));
        Recorder& recorder = newRecorder();
        listen(recorder);
        QTRY_COMPARE(recorder.statuses, QList<bool>{true});
        QVERIFY(m_emulator->control({{u"closeStreams"_qs, true}}));

        QTRY_COMPARE(recorder.statuses, (QList<bool>{true, true}));
        QCOMPARE(relayLog(), (QStringList{membership, stream, membership, stream}));
        const WireEnvelope envelope =
            sealedEnvelope(m_config, "after", QDateTime::currentMSecsSinceEpoch());
        QVERIFY(post(envelope));
        QTRY_COMPARE(recorder.envelopeIds(), QStringList{envelope.id});
    }

    // After sleep the stream may be dead without a word: the client connects again at once,
    // whether it was streaming or pausing after a refusal, instead of waiting for its idle
    // time-out (minutes) or its pause (a minute here).
    void reconnectNowOpensANewStreamAtOnce()
    {
        QVERIFY(start({}, 60s));
        Recorder& recorder = newRecorder();
        listen(recorder);
        QTRY_COMPARE(recorder.statuses, QList<bool>{true});
        // Reopens the stream while streaming. openStreams returning to 1 shows the old stream was
        // closed.
        m_client->reconnectNow();
        QTRY_COMPARE(relayLog(), (QStringList{membership, stream, membership, stream}));
        QTRY_COMPARE(recorder.statuses, (QList<bool>{true, true}));
        QTRY_COMPARE(m_emulator->openStreams(), 1);

        // Refused once: the loop pauses a minute, unless told to go on.
        QVERIFY(m_emulator->control({{u"refuseStreams"_qs, QJsonObject{{u"status"_qs, 503}}}}));
        QVERIFY(m_emulator->control({{u"closeStreams"_qs, true}}));
        // The client pauses a minute after this refusal. reconnectNow below ends that pause, as
        // the true coming within QTRY's default timeout shows.
        QTRY_COMPARE(recorder.statuses, (QList<bool>{true, true, false}));
        m_client->reconnectNow();
        QTRY_COMPARE(recorder.statuses, (QList<bool>{true, true, false, true}));
        const WireEnvelope envelope =
            sealedEnvelope(m_config, "after waking", QDateTime::currentMSecsSinceEpoch());
        QVERIFY(post(envelope));
        QTRY_COMPARE(recorder.envelopeIds(), QStringList{envelope.id});
    }

    void revokedTokenIsReplacedBySignUpAgain()
    {
        QVERIFY(start());
        Recorder& recorder = newRecorder();
        listen(recorder);
        QTRY_COMPARE(recorder.statuses, QList<bool>{true});
        // Counts sign-up requests in the emulator's log. Each true converts to 1.
        const auto signUps = [this] {
            int count = 0;
            for (const QJsonValue& value : m_emulator->requests())
                count += value.toObject()[u"path"_qs].toString().endsWith(u"accounts:signUp"_qs);
            return count;
        };
        QCOMPARE(signUps(), 1);

        // The service revokes the token long before the client's clock says it expires.
        QVERIFY(m_emulator->control({{u"expireTokens"_qs, true}}));
        QTRY_COMPARE_WITH_TIMEOUT(signUps(), 2, 10000);
        // Any number of false entries may come before the final true. Only the last entry is
        // checked.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.statuses.size() >= 2 && recorder.statuses.last(), 10000);
        const WireEnvelope envelope =
            sealedEnvelope(m_config, "after revocation", QDateTime::currentMSecsSinceEpoch());
        QVERIFY(post(envelope));
        QTRY_COMPARE(recorder.envelopeIds(), QStringList{envelope.id});
    }

    // Stops the loop while it waits for the next line on an open stream.
    void stopListeningWhileWaitingForALine()
    {
        QVERIFY(start());
        Recorder& recorder = newRecorder();
        listen(recorder);
        QTRY_COMPARE(recorder.statuses, QList<bool>{true});
        m_client->stopListening();
        QTRY_COMPARE(m_emulator->openStreams(), 0);

        QVERIFY(post(sealedEnvelope(m_config, "late", QDateTime::currentMSecsSinceEpoch())));
        // Four retry pauses (800 ms). If the loop had gone on, this is time enough for a new
        // attempt and a delivery to show.
        QTest::qWait(static_cast<int>(kShortPause.count()) * 4);
        // A final false may or may not be reported on stopping. Either sequence is accepted.
        QVERIFY(recorder.statuses == QList<bool>{true} ||
                recorder.statuses == (QList<bool>{true, false}));
        QVERIFY(recorder.envelopes.isEmpty());
        // One membership write means no new listening attempt started after stopListening.
        QCOMPARE(relayLog().filter(u"members"_qs).size(), 1);
    }

    // A second startListening takes over from the first. Only the second Recorder receives
    // envelopes, only one stream stays open, and the envelope is deleted once.
    void secondStartListeningReplacesTheFirst()
    {
        QVERIFY(start());
        Recorder& first = newRecorder();
        listen(first);
        QTRY_COMPARE(first.statuses, QList<bool>{true});
        Recorder& second = newRecorder();
        listen(second);
        QTRY_COMPARE(second.statuses, QList<bool>{true});

        const WireEnvelope envelope =
            sealedEnvelope(m_config, "to the second", QDateTime::currentMSecsSinceEpoch());
        QVERIFY(post(envelope));
        QTRY_COMPARE(second.envelopeIds(), QStringList{envelope.id});
        QTest::qWait(static_cast<int>(kShortPause.count()) * 4);
        QVERIFY(first.statuses == QList<bool>{true} ||
                first.statuses == (QList<bool>{true, false}));
        QVERIFY(first.envelopes.isEmpty());
        QCOMPARE(second.statuses, QList<bool>{true});
        QCOMPARE(m_emulator->openStreams(), 1);
        QCOMPARE(relayLog().filter(u"DELETE"_qs).size(), 1);
    }

    // The emulator answers the first stream GET with a 307. The client follows it to an open
    // stream, which then delivers as usual.
    void streamBehindARedirect()
    {
        QVERIFY(start());
        QVERIFY(m_emulator->control({{u"redirectStreams"_qs, 1}}));
        Recorder& recorder = newRecorder();
        listen(recorder);
        QTRY_COMPARE(recorder.statuses, QList<bool>{true});
        const WireEnvelope envelope =
            sealedEnvelope(m_config, "redirected", QDateTime::currentMSecsSinceEpoch());
        QVERIFY(post(envelope));
        QTRY_COMPARE(recorder.envelopeIds(), QStringList{envelope.id});
        QCOMPARE(relayLog().mid(0, 3),
                 (QStringList{membership, u"GET /pairs/P/inbox/mac.json 307"_qs, stream}));
    }

    // The emulator sends keep-alive events every 50 ms, about twenty of them during the one-second
    // wait. None of them may change the status, deliver anything or cause a new request.
    void keepAliveEventsChangeNothing()
    {
        QVERIFY(start({u"--keepalive-ms"_qs, u"50"_qs}));
        Recorder& recorder = newRecorder();
        listen(recorder);
        QTRY_COMPARE(recorder.statuses, QList<bool>{true});
        QTest::qWait(1000);
        QCOMPARE(recorder.statuses, QList<bool>{true});
        QVERIFY(recorder.envelopes.isEmpty());
        QCOMPARE(relayLog(), (QStringList{membership, stream}));
        const WireEnvelope envelope =
            sealedEnvelope(m_config, "between", QDateTime::currentMSecsSinceEpoch());
        QVERIFY(post(envelope));
        QTRY_COMPARE(recorder.envelopeIds(), QStringList{envelope.id});
    }

    void twoMegabyteEnvelopeArrivesWhole()
    {
        QVERIFY(start());
        // A 2 MiB plaintext filled with a fixed pattern, so any lost, repeated or reordered byte
        // shows in the final comparison.
        QByteArray plaintext(2 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < plaintext.size(); ++i)
            plaintext[i] = static_cast<char>((i * 7919) >> 3);
        const WireEnvelope big =
            sealedEnvelope(m_config, plaintext, QDateTime::currentMSecsSinceEpoch());
        // Base64 makes the ciphertext about 4/3 the size of the plaintext, so the stream must
        // carry one data line longer than 2 MiB.
        QVERIFY(big.ciphertextB64.size() > 2 * 1024 * 1024);
        Recorder& recorder = newRecorder();
        listen(recorder);
        QTRY_COMPARE(recorder.statuses, QList<bool>{true});
        QVERIFY(post(big));

        // Longer timeout for a line this large.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.envelopes.size(), 1, 20000);
        QCOMPARE(recorder.envelopes[0], big);
        const auto opened =
            CryptoBox::decrypt(recorder.envelopes[0].nonceB64, recorder.envelopes[0].ciphertextB64,
                               *pairingKeyOf(m_config));
        QVERIFY(opened);
        QVERIFY(*opened == plaintext);
    }

    // A send first writes the membership and then PUTs the envelope to the phone's inbox, under a
    // lowercase UUID as its key.
    void sendToAndroidWritesMembershipThenTheEnvelope()
    {
        QVERIFY(start());
        const auto sent = m_client->sendToAndroid(HandoffKind::link, "https://example.org/a?b=c");
        QTRY_VERIFY(sent.isFinished());
        QVERIFY(sent.result());

        const QStringList log = relayLog();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0], membership);
        // Matches the 8-4-4-4-12 hex form and captures the id for comparing with the body.
        static const QRegularExpression sendPath(
            u"^PUT /pairs/P/inbox/android/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\\.json 200$"_qs);
        const auto match = sendPath.match(log[1]);
        QVERIFY2(match.hasMatch(), qPrintable(log[1]));
        const QString id = match.captured(1);

        // The envelope PUT is the last request in the emulator's full log, which is why last()
        // gives its body.
        const QJsonObject body =
            QJsonDocument::fromJson(m_emulator->requests().last()[u"body"_qs].toString().toUtf8())
                .object();
        QCOMPARE(body[u"protocolVersion"_qs].toInt(), 1);
        QCOMPARE(body[u"id"_qs].toString(), id);
        QCOMPARE(body[u"kind"_qs].toString(), u"link"_qs);
        QCOMPARE(body[u"senderId"_qs].toString(), m_config.macId);
        // A link carries neither mimeType nor filename.
        QVERIFY(!body.contains(u"mimeType"_qs) && !body.contains(u"filename"_qs));
        const qint64 createdAtMs = body[u"createdAtMs"_qs].toInteger();
        // createdAtMs must lie within a minute of the test's clock.
        QVERIFY(qAbs(QDateTime::currentMSecsSinceEpoch() - createdAtMs) < 60'000);
        const auto opened = CryptoBox::decrypt(body[u"nonceB64"_qs].toString().toLatin1(),
                                               body[u"ciphertextB64"_qs].toString().toLatin1(),
                                               *pairingKeyOf(m_config));
        QVERIFY(opened);
        QCOMPARE(*opened, QByteArray("https://example.org/a?b=c"));
        // What the emulator stored is exactly the body that was sent.
        QCOMPARE(m_emulator->data()[u"pairs"_qs][m_config.pairId][u"inbox"_qs][u"android"_qs][id]
                     .toObject(),
                 body);
    }

    // A pairing whose key is not valid base64 fails with invalidKeyLength. The emulator's log
    // stays empty, with not even a sign-up, so the key is checked before any request is made.
    void sendToAndroidWithAnInvalidKeySendsNothing()
    {
        QVERIFY(start());
        PairingConfig broken = m_config;
        broken.pairingKeyB64 = u"not base64!"_qs;
        RealtimeRelayClient client(broken, emulatorUrl(), kShortPause);
        const auto sent = client.sendToAndroid(HandoffKind::text, "secret");
        QTRY_VERIFY(sent.isFinished());
        QVERIFY(!sent.result());
        QCOMPARE(sent.result().error(), toError(CryptoBoxError::invalidKeyLength));
        // Gives any stray request time to reach the emulator before the log is checked.
        QTest::qWait(100);
        QVERIFY(m_emulator->requests().isEmpty());
    }

    // A write answered 307 on a kept-open connection is sent once more, to the new
    // place; the send reports success once, exactly as the write landed.
    void redirectedWritesSucceedOnce()
    {
        // Registers first so the session exists and its sign-up is out of the log after
        // resetLog().
        QVERIFY(start());
        const auto first = m_client->registerMembership();
        QTRY_VERIFY(first.isFinished());
        QVERIFY(first.result());
        QVERIFY(m_emulator->resetLog());
        // The next two writes are answered 307. The membership PUT gets both and lands on the
        // third try; the envelope PUT is not redirected.
        QVERIFY(m_emulator->control({{u"redirectWrites"_qs, 2}}));

        const auto sent = m_client->sendToAndroid(HandoffKind::text, "moved");
        QTRY_VERIFY_WITH_TIMEOUT(sent.isFinished(), 10000);
        QVERIFY2(sent.result(), qPrintable(relayLog().join(u" | "_qs)));
        const QStringList log = relayLog();
        QCOMPARE(log.size(), 4);
        QCOMPARE(log.mid(0, 3), (QStringList{u"PUT /pairs/P/members/U.json 307"_qs,
                                             u"PUT /pairs/P/members/U.json 307"_qs, membership}));
        QVERIFY2(log[3].startsWith(u"PUT /pairs/P/inbox/android/"_qs) &&
                     log[3].endsWith(u" 200"_qs),
                 qPrintable(log[3]));

        // A deletion is a write too; it lands once.
        QVERIFY(post(sealedEnvelope(m_config, "x", 1)));
        // The only key in the desktop inbox is the one just posted.
        const QString id = m_emulator->data()[u"pairs"_qs][m_config.pairId][u"inbox"_qs][u"mac"_qs]
                               .toObject()
                               .keys()
                               .value(0);
        QVERIFY(m_emulator->resetLog());
        QVERIFY(m_emulator->control({{u"redirectWrites"_qs, 1}}));
        const auto deleted = m_client->deleteMacInboxMessage(id);
        QTRY_VERIFY(deleted.isFinished());
        QCOMPARE(relayLog(), (QStringList{u"DELETE /pairs/P/inbox/mac/%1.json 307"_qs.arg(id),
                                          u"DELETE /pairs/P/inbox/mac/%1.json 200"_qs.arg(id)}));

        // Redirects without end fail the write after a few hops.
        QVERIFY(m_emulator->resetLog());
        // With far more redirects than the client follows, the write fails after six requests: the
        // first one and five redirects.
        QVERIFY(m_emulator->control({{u"redirectWrites"_qs, 100}}));
        const auto looping = m_client->registerMembership();
        QTRY_VERIFY(looping.isFinished());
        QCOMPARE(looping.result().error(), toError(UrlError::badServerResponse));
        QCOMPARE(relayLog().size(), 6);
    }

    // Rules that deny access answer 401 with a valid token. Every refusal still tries a new
    // account, but the pause doubles with each refusal in a row.
    void refusalsInARowBackOff()
    {
        QVERIFY(start());
        const auto signUps = [this] {
            int count = 0;
            for (const QJsonValue& value : m_emulator->requests())
                count += value.toObject()[u"path"_qs].toString().endsWith(u"accounts:signUp"_qs);
            return count;
        };
        QVERIFY(m_emulator->control({{u"denyAccess"_qs, 5}}));
        Recorder& recorder = newRecorder();
        listen(recorder);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.statuses.contains(true), 60000);
        QCOMPARE(recorder.statuses, (QList<bool>{false, false, false, false, false, true}));
        QCOMPARE(signUps(), 6);
        // Pauses of 1, 1, 2, 4 and 8 times the base: the last is at least 8 of them.
        const qint64 lastPauseMs = recorder.statusTimes[5] - recorder.statusTimes[4];
        // With pauses of 1, 1, 2, 4 and 8 times the 200 ms base, the last gap is at least 1600 ms.
        QVERIFY2(lastPauseMs >= 8 * kShortPause.count(), qPrintable(QString::number(lastPauseMs)));

        // A refused deletion drops the session too: the next request signs up anew.
        QVERIFY(m_emulator->control({{u"denyAccess"_qs, 1}}));
        // Only the session being dropped matters here; the deletion's own result is not checked.
        // The seventh sign-up then comes from the next request.
        const auto deleted = m_client->deleteMacInboxMessage(u"gone"_qs);
        QTRY_VERIFY(deleted.isFinished());
        const auto registered = m_client->registerMembership();
        QTRY_VERIFY(registered.isFinished());
        QVERIFY(registered.result());
        QCOMPARE(signUps(), 7);
    }

    // Only the stream is refused; the membership writes before each attempt succeed. The
    // pauses still grow: 1, 2, 4 and 8 times the base after the fourth refusal.
    void refusedStreamsBackOffWhileWritesSucceed()
    {
        QVERIFY(start());
        // The stream is refused four times while the membership writes go through. The pause still
        // doubles, so four falses come before the true, with at least 1600 ms before it.
        QVERIFY(m_emulator->control(
            {{u"refuseStreams"_qs, QJsonObject{{u"status"_qs, 401}, {u"count"_qs, 4}}}}));
        Recorder& recorder = newRecorder();
        listen(recorder);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.statuses.contains(true), 60000);
        QCOMPARE(recorder.statuses, (QList<bool>{false, false, false, false, true}));
        const qint64 lastPauseMs = recorder.statusTimes[4] - recorder.statusTimes[3];
        QVERIFY2(lastPauseMs >= 8 * kShortPause.count(), qPrintable(QString::number(lastPauseMs)));
        // One membership write before each of the five GETs.
        QCOMPARE(relayLog().filter(u"members"_qs).size(), 5);
    }

    // Once the emulator stops accepting the token, a write answered with a refusal fails with
    // badServerResponse. No PUT to the phone's inbox is logged, so the send stops before its
    // envelope write.
    void refusedWriteIsABadServerResponse()
    {
        QVERIFY(start());
        const auto first = m_client->registerMembership();
        QTRY_VERIFY(first.isFinished());
        QVERIFY(first.result());
        // The client still trusts its token; the database no longer does.
        QVERIFY(m_emulator->control({{u"expireTokens"_qs, true}}));
        const auto registered = m_client->registerMembership();
        const auto sent = m_client->sendToAndroid(HandoffKind::text, "x");
        QTRY_VERIFY(registered.isFinished() && sent.isFinished());
        QCOMPARE(registered.result().error(), toError(UrlError::badServerResponse));
        QCOMPARE(sent.result().error(), toError(UrlError::badServerResponse));
        QCOMPARE(relayLog().filter(u"inbox/android"_qs), QStringList());
    }

    void unformableUrlsFailWithoutStoppingTheProcess()
    {
        // A leading space in the suffix makes a database URL that cannot be formed. Every
        // operation fails with badUrl, and listening keeps retrying without ever reporting true.
        QVERIFY(start({}, kShortPause, u" not a url"_qs));
        const auto registered = m_client->registerMembership();
        const auto sent = m_client->sendToAndroid(HandoffKind::text, "x");
        const auto deleted = m_client->deleteMacInboxMessage(u"id"_qs);
        Recorder& recorder = newRecorder();
        listen(recorder);
        // The deletion's error is not checked, only that it finished.
        QTRY_VERIFY(registered.isFinished() && sent.isFinished() && deleted.isFinished());
        QCOMPARE(registered.result().error(), toError(UrlError::badUrl));
        QCOMPARE(sent.result().error(), toError(UrlError::badUrl));
        QTRY_VERIFY(recorder.statuses.size() >= 2);
        QVERIFY(!recorder.statuses.contains(true));
    }

    void emptyIdentifiersFormNoUrl()
    {
        QVERIFY(start());
        // An empty id would name the whole inbox.
        const auto deleted = m_client->deleteMacInboxMessage(QString());
        QTRY_VERIFY(deleted.isFinished());
        // Other identifiers are percent-encoded as one path segment.
        const auto kept = m_client->deleteMacInboxMessage(u"a/b?c d"_qs);
        QTRY_VERIFY(kept.isFinished());
        const QStringList log = relayLog();
        QCOMPARE(log.size(), 1);
        // '/', '?' and ' ' are percent-encoded, so the id stays a single path segment.
        QVERIFY2(log[0].startsWith(u"DELETE /pairs/P/inbox/mac/a%2Fb%3Fc%20d.json "_qs),
                 qPrintable(log[0]));
    }

    void destroyingTheClientEndsEverything()
    {
        QVERIFY(start());
        Recorder& recorder = newRecorder();
        listen(recorder);
        QTRY_COMPARE(recorder.statuses, QList<bool>{true});
        const auto sent = m_client->sendToAndroid(HandoffKind::text, "x");
        // Destroying the client leaves the pending send finished at once, with no waiting. Its
        // stream closes and no status is reported afterwards.
        m_client.reset();
        QVERIFY(sent.isFinished());
        QTRY_COMPARE(m_emulator->openStreams(), 0);
        // Written after the client is gone, this must never reach the Recorder.
        QVERIFY(post(sealedEnvelope(m_config, "late", QDateTime::currentMSecsSinceEpoch())));
        QTest::qWait(300);
        QCOMPARE(recorder.statuses, QList<bool>{true});
        QVERIFY(recorder.envelopes.isEmpty());
    }

    // Line handling, against a database that sends exactly the text a test scripts.
    void dataLinesAsTheyCome()
    {
        // The scripted server is the pairing's database, and the emulator only does sign-up.
        // database is declared before client, so client is destroyed first.
        ScriptedDatabase database;
        QVERIFY(startEmulatorForSignUp());
        const PairingConfig config = pairingFor(database.baseUrl());
        Recorder& recorder = newRecorder();
        RealtimeRelayClient client(config, emulatorUrl(), kShortPause);
        client.startListening(recorder.statusCallback(), recorder.envelopeCallback());
        QTRY_COMPARE(recorder.statuses, QList<bool>{true});

        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const WireEnvelope a = sealedEnvelope(config, "a", now);
        const WireEnvelope b = sealedEnvelope(config, "b", now);
        const WireEnvelope c = sealedEnvelope(config, "c", now);
        // One put payload: the path "/<id>" with the envelope as its data.
        const auto single = [](const WireEnvelope& e) {
            return "{\"path\":\"/" + e.id.toUtf8() + "\",\"data\":" + e.toJson() + '}';
        };

        // Data before any event line on the connection is parsed with no event type.
        database.send("data: " + single(a) + "\n\n");
        // One event line, then two data lines, each parsed on its own; CR LF endings, the
        // second split inside its line end.
        database.send("event: put\r\ndata:\t" + single(a) + " \r\n");
        // The CR ends this line at once. The LF at the start of the next send must not add an
        // empty line.
        database.send("data: " + single(b) + "\r");
        QTRY_COMPARE(recorder.envelopeIds(), (QStringList{a.id, b.id}));
        // A comment line, an id line and a keep-alive event with "data: null". None of them
        // delivers anything.
        database.send("\n: comment\rid: 7\r\revent: keep-alive\ndata: null\n");
        // A bare CR ends a line at once; the type carries over until the next event line.
        database.send("event:patch\rdata:" + single(c) + "\r");
        QTRY_COMPARE(recorder.envelopeIds(), (QStringList{a.id, b.id, c.id}));
        QTRY_COMPARE(database.deletes().size(), 3);
        // The first deletion is a's, at its key path. The server already stripped the query.
        QCOMPARE(database.deletes()[0],
                 u"/pairs/"_qs + config.pairId + u"/inbox/mac/"_qs + a.id + u".json"_qs);
        QCOMPARE(recorder.statuses, QList<bool>{true});

        // A broken stream is a failure: status false, then a new connection after the pause.
        database.breakStream();
        // A cut-off stream reports false, then true again after the 200 ms pause. It is not the
        // immediate reconnect of a clean end.
        QTRY_COMPARE(recorder.statuses, (QList<bool>{true, false, true}));
        QCOMPARE(database.streamsOpened(), 2);
        // The event type starts empty again on the new connection.
        database.send("data: " + single(a) + "\n");
        database.send("event: put\n");
        QTest::qWait(200);
        QCOMPARE(recorder.envelopes.size(), 3);
    }

    // Envelopes that do not open under the pairing key (anyone who knows the pair's id can
    // write them) are not handed over, and clearing them never keeps the phone's waiting.
    void junkDoesNotHoldUpEnvelopesThatOpen()
    {
        // Envelopes sealed under another pairing's key fail to open. They are cleared in PATCHes
        // rather than delivered, and their clearing does not delay the envelopes that do open.
        ScriptedDatabase database;
        QVERIFY(startEmulatorForSignUp());
        const PairingConfig config = pairingFor(database.baseUrl());
        const PairingConfig other = pairingFor(database.baseUrl());
        Recorder& recorder = newRecorder();
        RealtimeRelayClient client(config, emulatorUrl(), kShortPause);
        client.startListening(recorder.statusCallback(), recorder.envelopeCallback());
        QTRY_COMPARE(recorder.statuses, QList<bool>{true});
        // The relay never answers a deletion from here on.
        database.holdDeletions();

        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const auto single = [](const WireEnvelope& e) {
            return "event: put\ndata: {\"path\":\"/" + e.id.toUtf8() + "\",\"data\":" + e.toJson() +
                   "}\n\n";
        };
        const WireEnvelope junk = sealedEnvelope(other, "junk", now);
        const WireEnvelope a = sealedEnvelope(config, "a", now);
        database.send(single(junk));
        database.send(single(a));
        QTRY_COMPARE(recorder.envelopeIds(), QStringList{a.id});
        QTRY_COMPARE(database.patches().size(), 1);
        // The junk is cleared by a PATCH that sets its key to null, while a is delivered even
        // though that PATCH has not been answered.
        QCOMPARE(database.patches()[0], (QJsonObject{{junk.id, QJsonValue::Null}}));

        // A whole inbox of junk with one of the phone's envelopes among it, while the
        // junk's first clearing and a's deletion still wait for an answer. Each envelope
        // that opens leaves the inbox before the next is handed over, so b and c wait for
        // a's deletion.
        constexpr int junkCount = 2500;
        // A root put holding 2500 junk entries. b is inserted right after the 1251st junk entry (i
        // == 1250).
        QByteArray inbox = "{";
        QSet<QString> junkIds;
        for (int i = 0; i < junkCount; ++i) {
            const WireEnvelope more = sealedEnvelope(other, "junk", now);
            junkIds.insert(more.id);
            inbox += '"' + more.id.toUtf8() + "\":" + more.toJson() + ',';
            if (i == junkCount / 2) {
                const WireEnvelope b = sealedEnvelope(config, "b", now);
                inbox += '"' + b.id.toUtf8() + "\":" + b.toJson() + ',';
            }
        }
        // Every entry is followed by a comma, so the last comma is replaced by the closing brace.
        inbox.back() = '}';
        const WireEnvelope c = sealedEnvelope(config, "c", now);
        database.send("event: put\ndata: {\"path\":\"/\",\"data\":" + inbox + "}\n\n");
        database.send(single(c));
        // Releasing a's deletion lets b and then c be handed over.
        database.releaseDeletions();
        QTRY_COMPARE(recorder.envelopes.size(), 3);
        QCOMPARE(recorder.envelopes[2].id, c.id);

        // All junk cleared, in batches, by the key it is stored under.
        QTRY_VERIFY(!database.patches().isEmpty() && [&] {
            qsizetype keys = 0;
            for (const QJsonObject& patch : database.patches())
                keys += patch.size();
            // 2500 from the big put plus the first junk envelope make 2501 keys over all patches.
            return keys == junkCount + 1;
        }());
        QSet<QString> cleared;
        for (const QJsonObject& patch : database.patches()) {
            // No patch carries more than 1000 keys.
            QVERIFY(patch.size() <= 1000);
            for (auto it = patch.begin(); it != patch.end(); ++it) {
                QVERIFY(it.value().isNull());
                cleared.insert(it.key());
            }
        }
        junkIds.insert(junk.id);
        QCOMPARE(cleared, junkIds);
        // Deletions stay one request per envelope that opens. Only junk is batched.
        QCOMPARE(database.deletes().size(), 3); // a, b and c, one by one
    }

    // Against the emulator: a large inbox of junk is cleared with a few requests, and the
    // phone's envelope in it arrives.
    void junkInTheInboxIsClearedInBulk()
    {
        QVERIFY(start());
        const PairingConfig other = pairingFor(emulatorUrl());
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QJsonObject junk;
        for (int i = 0; i < 3000; ++i) {
            const WireEnvelope envelope = sealedEnvelope(other, "junk", now);
            junk.insert(u"j%1"_qs.arg(i), QJsonDocument::fromJson(envelope.toJson()).object());
        }
        QVERIFY(m_emulator
                    ->database("PATCH", inboxPath(m_config),
                               QJsonDocument(junk).toJson(QJsonDocument::Compact))
                    .ok());
        const WireEnvelope genuine = sealedEnvelope(m_config, "genuine", now);
        QVERIFY(post(genuine));
        QVERIFY(m_emulator->resetLog());

        Recorder& recorder = newRecorder();
        listen(recorder);
        QTRY_COMPARE(recorder.envelopeIds(), QStringList{genuine.id});
        QTRY_VERIFY(m_emulator->data()[u"pairs"_qs][m_config.pairId][u"inbox"_qs].isUndefined());
        const QStringList log = relayLog();
        QCOMPARE(log.filter(u"DELETE"_qs), QStringList{deleteOf(genuine.id)});
        // Three clearing PATCHes for 3000 entries, consistent with at most 1000 keys per patch.
        QCOMPARE(log.filter(u"PATCH /pairs/P/inbox/mac.json 200"_qs).size(), 3);
        QCOMPARE(recorder.envelopes.size(), 1);
    }

    // An event line beyond the client's bound ends the stream, and the client connects
    // again; the memory a long line took goes back once it is handled.
    void overlongLineEndsTheStream()
    {
        ScriptedDatabase database;
        QVERIFY(startEmulatorForSignUp());
        const PairingConfig config = pairingFor(database.baseUrl());
        Recorder& recorder = newRecorder();
        RealtimeRelayClient client(config, emulatorUrl(), kShortPause);
        client.startListening(recorder.statusCallback(), recorder.envelopeCallback());
        QTRY_COMPARE(recorder.statuses, QList<bool>{true});

        // Opens a data line whose JSON string is never closed, so every chunk after it extends the
        // same line.
        database.send("event: put\ndata: {\"path\":\"/\",\"data\":\"");
        const QByteArray chunk(4 * 1024 * 1024, 'x');
        // Up to 24 chunks of 4 MiB (96 MiB), sent only until the client opens a second stream.
        // qWait(0) runs the event loop so the client can read and react between chunks.
        for (int sent = 0; sent < 24 && database.streamsOpened() == 1; ++sent) {
            database.send(chunk);
            QTest::qWait(0);
        }
        // Long timeout for moving this much data. The overlong line counts as a failure, so false
        // comes before the reconnect.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.statuses, (QList<bool>{true, false, true}), 60000);
        QCOMPARE(database.streamsOpened(), 2);
    }

    void lineSplitterGivesBackTheRoomOfALongLine()
    {
        LineSplitter splitter;
        // An 8 MiB line, then five bytes of a line not yet ended.
        splitter.append(QByteArray(8 * 1024 * 1024, 'x') + "\nshort");
        QVERIFY(splitter.nextLine());
        // One line taken, five bytes ("short") still waiting for their end.
        QCOMPARE(splitter.pendingBytes(), 5);
        splitter.append("\n");
        // Once the long line is handled and new data arrives, the splitter holds under 1 MiB
        // instead of keeping the room the 8 MiB line took.
        QVERIFY(splitter.heldBytes() < 1024 * 1024);
        QCOMPARE(splitter.nextLine().value_or(QByteArrayView()).toByteArray(), QByteArray("short"));
    }

    void lineSplitter_data()
    {
        // pieces are appended in order; lines are the complete lines expected; rest is what
        // takeRest gives back after the last line end.
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<QByteArray>("rest");

        QTest::newRow("LF") << QByteArrayList{"a\nb\n"} << QByteArrayList{"a", "b"} << QByteArray();
        QTest::newRow("CR LF") << QByteArrayList{"a\r\nb\r\n"} << QByteArrayList{"a", "b"}
                               << QByteArray();
        // A bare CR ends a line just as LF does.
        QTest::newRow("CR") << QByteArrayList{"a\rb\r"} << QByteArrayList{"a", "b"} << QByteArray();
        // A CR at the end of one piece and an LF at the start of the next form one line end, not
        // two.
        QTest::newRow("CR LF split")
            << QByteArrayList{"a\r", "\nb\n"} << QByteArrayList{"a", "b"} << QByteArray();
        // The first CR ends "a". The CR LF that follows then ends an empty line.
        QTest::newRow("CR then empty line")
            << QByteArrayList{"a\r", "\r\n"} << QByteArrayList{"a", ""} << QByteArray();
        // LF followed by CR is two line ends, with an empty line between them.
        QTest::newRow("LF CR is two ends")
            << QByteArrayList{"a\n\rb\n"} << QByteArrayList{"a", "", "b"} << QByteArray();
        QTest::newRow("line in pieces")
            << QByteArrayList{"ab", "c", "d\ne"} << QByteArrayList{"abcd"} << QByteArray("e");
        // Empty appends change nothing. The lone LF gives one empty line.
        QTest::newRow("empty pieces")
            << QByteArrayList{"", "\n", ""} << QByteArrayList{""} << QByteArray();
    }

    void lineSplitter()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QByteArrayList, lines);
        QFETCH(QByteArray, rest);
        LineSplitter splitter;
        QByteArrayList seen;
        for (const QByteArray& piece : pieces) {
            splitter.append(piece);
            // Drains every complete line after each append, as a stream reader would.
            while (const auto line = splitter.nextLine())
                seen.append(line->toByteArray());
        }
        QCOMPARE(seen, lines);
        // An empty rest may come back as no value or as an empty view. value_or makes both compare
        // equal to an empty QByteArray.
        QCOMPARE(splitter.takeRest().value_or(QByteArrayView()).toByteArray(), rest);
    }

private:
    // Starts only the emulator, without a pairing or m_client. The tests that use it build their
    // own client against a ScriptedDatabase, and cleanup() still stops the emulator.
    bool startEmulatorForSignUp()
    {
        m_emulator = std::make_unique<RelayEmulatorProcess>();
        if (!m_emulator->start()) {
            qWarning("%s", qPrintable(m_emulator->errorString()));
            return false;
        }
        return true;
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc include is needed because the test
// class with Q_OBJECT lives in this .cpp.
QTEST_GUILESS_MAIN(TestRealtimeRelayClient)
#include "tst_realtimerelayclient.moc"
