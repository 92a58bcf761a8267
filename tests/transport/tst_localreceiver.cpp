/*
 * Exercises LocalReceiver over loopback sockets, from its static HTTP body extractor up to floods
 * of hostile connections. ReceiverFixture starts a receiver and collects what it hands over, and
 * LoopbackClient connections, some bound to other loopback addresses, send requests and read back
 * the fixed accepted or rejected answer. Envelopes and progress reports come from the receiver's
 * side, so the fixture queues each one onto a QObject living on the test thread, and the test sees
 * them only once QTRY_* or qWait spins the event loop. The limit tests tune LocalReceiverLimits
 * (timeouts, rate floors, byte budgets, connection counts, eviction grace) and check which peer is
 * refused or evicted while a separate phone address is still served.
 */
#include "support/ConnectionFlood.h"
#include "support/LogCapture.h"
#include "support/LoopbackClient.h"
#include "transport/LocalReceiver.h"
#include "transport/RequestBufferPool.h"

#include <QSet>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

using namespace vellumtide;
using namespace std::chrono_literals;
using test::LoopbackClient;

namespace {

// Builds a serialized text envelope whose ciphertext is `ciphertextBytes` copies of 'Q'. The
// sender and nonce are fixed, so the JSON grows byte for byte with that count, and
// envelopeRequestOfSize relies on this.
QByteArray envelopeJson(qsizetype ciphertextBytes = 24)
{
    WireEnvelope envelope;
    envelope.kind = HandoffKind::text;
    envelope.senderId = u"phone"_qs;
    envelope.nonceB64 = "AAAAAAAAAAAAAAAA";
    envelope.ciphertextB64 = QByteArray(ciphertextBytes, 'Q');
    return envelope.toJson();
}

// Sizes in the progress tests are in these units; reportsOnlyRequestsOfAtLeastOneMebibyte shows
// reporting starts at exactly one.
constexpr qint64 mebibyte = 1024 * 1024;

// A request whose body is an envelope of exactly `bodyBytes`.
QByteArray envelopeRequestOfSize(qint64 bodyBytes)
{
    // The JSON of an empty ciphertext is the fixed frame, and each ciphertext byte adds one.
    // Asking for bodyBytes - frame bytes therefore gives exactly bodyBytes: if the frame were 120
    // bytes, a 200-byte body would get 80 'Q's. bodyBytes must be at least the frame for the
    // assert to hold.
    const qint64 frame = envelopeJson(0).size();
    const QByteArray body = envelopeJson(bodyBytes - frame);
    Q_ASSERT(body.size() == bodyBytes);
    // Callers take request.size() - bodyBytes as the length of the head this wraps around the
    // body.
    return test::httpRequest(body);
}

// A progress report as the owner's thread sees it, with the moment the receiver made it.
struct SeenProgress
{
    // Copied by value, because the receiver's reference is only valid during its callback.
    TransferProgress report;
    // Stamped in the callback before queueing, so pace checks measure when reports were made, not
    // when the test thread drained them.
    std::chrono::steady_clock::time_point at;
};

} // namespace

// A receiver whose envelopes, and progress reports when asked for, are collected on the
// test's thread, as an owner would.
class ReceiverFixture
{
public:
    // The envelope callback moves each envelope into a queued call on `context`. That call also
    // records how many progress reports had already been delivered. Both callbacks queue onto the
    // same context, so the count reflects the order in which they were queued.
    explicit ReceiverFixture(LocalReceiverLimits limits = {},
                             std::optional<LocalReceiverProgress> reporting = std::nullopt,
                             std::shared_ptr<RequestBufferPool> pool = {})
        : receiver(
              [this](WireEnvelope envelope) {
                  QMetaObject::invokeMethod(
                      &context,
                      [this, envelope = std::move(envelope)]() mutable {
                          received.push_back(std::move(envelope));
                          reportsBeforeEnvelope.push_back(progress.size());
                      },
                      Qt::QueuedConnection);
              },
              limits, recording(std::move(reporting)), std::move(pool))
    {
        // A device id and a display name. error() is read only when start failed. QVERIFY2 returns
        // from the constructor on failure, leaving port at 0.
        const auto started = receiver.start(u"0123456789ab"_qs, u"Test Desktop"_qs);
        QVERIFY2(started, qPrintable(started ? QString() : started.error().description));
        // Falls back to 0 when the receiver reports no listening port.
        port = receiver.listeningPort().value_or(0);
    }

    // Without reporting asked for, returns a default LocalReceiverProgress with no onProgress.
    // Otherwise it replaces only onProgress, keeping other settings such as minBodyBytes, so that
    // each report is timed and queued to context.
    LocalReceiverProgress recording(std::optional<LocalReceiverProgress> reporting)
    {
        if (!reporting)
            return {};
        reporting->onProgress = [this](const TransferProgress& report) {
            // Taken on the reporting thread, before the queued hop adds its delay.
            const auto at = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(
                &context,
                [this, report, at] {
                    progress.push_back({report, at});
                },
                Qt::QueuedConnection);
        };
        return *reporting;
    }

    // The reports of one transfer, in order.
    std::vector<TransferProgress> reportsOf(TransferId id) const
    {
        // Keeps arrival order, which is the order the reports were queued in.
        std::vector<TransferProgress> reports;
        for (const SeenProgress& seen : progress)
            if (seen.report.id == id)
                reports.push_back(seen.report);
        return reports;
    }

    // Target of the queued calls only. It lives on the test thread, so the posted work runs there
    // whenever that thread spins its event loop.
    QObject context;
    // Filled only on the test thread, by the queued calls.
    std::vector<WireEnvelope> received;
    // How many progress reports had come when each envelope came.
    std::vector<std::size_t> reportsBeforeEnvelope;
    // Every report of every transfer, in arrival order; reportsOf filters them by id.
    std::vector<SeenProgress> progress;
    // Declared last, so it is built after, and destroyed before, the members its callbacks reach
    // through `this`.
    LocalReceiver receiver;
    // Stays 0 when start failed.
    quint16 port = 0;
};

using Stage = TransferProgress::Stage;
using Failure = TransferProgress::Failure;

// Each slot is one QTest case, and each _data slot feeds rows to the slot of the same name without
// the suffix.
class TestLocalReceiver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a raw buffer with the body expected, or none when the head is unfinished, the
    // length is missing or not a plain positive decimal, or the body is still short.
    void extractCompleteHTTPBody_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<std::optional<QByteArray>>("body");
        const auto none = std::optional<QByteArray>();
        const auto some = [](const char* bytes) { return std::optional(QByteArray(bytes)); };

        // With no blank line ending the head, there is no body, even though bytes follow the
        // header.
        QTest::newRow("no header end, full JSON")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 2\r\n{}") << none;
        // Header names are matched regardless of case, and blanks on both sides of the colon are
        // dropped.
        QTest::newRow("mixed case name, blanks around colon")
            << QByteArray("POST / HTTP/1.1\r\ncOnTeNt-LeNgTh \t:  5 \r\n\r\nhello")
            << some("hello");
        QTest::newRow("body incomplete") << QByteArray("P\r\nContent-Length: 5\r\n\r\nhel") << none;
        // Bytes beyond Content-Length are left out of the body.
        QTest::newRow("body longer than length")
            << QByteArray("P\r\nContent-Length: 5\r\n\r\nhello, world") << some("hello");
        // With repeated headers, only the last one counts.
        QTest::newRow("last length wins")
            << QByteArray("P\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nhello")
            << some("hello");
        // An unreadable last value leaves no length at all, even though an earlier one was fine.
        QTest::newRow("unreadable last length resets")
            << QByteArray("P\r\nContent-Length: 5\r\nContent-Length: five\r\n\r\nhello") << none;
        // Zero is treated as no usable length, not as an empty body; rejectsRequestsThatEndEarly
        // rejects it the same way.
        QTest::newRow("zero length") << QByteArray("P\r\nContent-Length: 0\r\n\r\nhello") << none;
        QTest::newRow("negative length")
            << QByteArray("P\r\nContent-Length: -5\r\n\r\nhello") << none;
        // Only plain decimal digits are read; exponent and hexadecimal forms give no length.
        QTest::newRow("exponent") << QByteArray("P\r\nContent-Length: 5e0\r\n\r\nhello") << none;
        QTest::newRow("hexadecimal") << QByteArray("P\r\nContent-Length: 0x5\r\n\r\nhello") << none;
        QTest::newRow("no length") << QByteArray("P\r\nHost: x\r\n\r\nhello") << none;
        // A leading plus is accepted: +7 takes "hello, " out of "hello, w".
        QTest::newRow("leading plus")
            << QByteArray("P\r\nContent-Length: +7\r\n\r\nhello, w") << some("hello, ");
        // 2^63 is one past the largest signed 64-bit value, so this last header is unreadable and
        // leaves no length.
        QTest::newRow("length beyond 64 bits")
            << QByteArray(
                   "P\r\nContent-Length: 5\r\nContent-Length: 9223372036854775808\r\n\r\nhello")
            << none;
        // A head containing bytes that are not valid UTF-8 gives no body, even though its
        // Content-Length line is fine.
        QTest::newRow("header not UTF-8")
            << QByteArray("P\r\nX: \xff\xfe\r\nContent-Length: 2\r\n\r\nhi") << none;
        // Lines split only on CRLF, so "P\nContent-Length: 2" is one line whose name is not
        // Content-Length.
        QTest::newRow("bare LF does not split lines")
            << QByteArray("P\nContent-Length: 2\r\n\r\nhi") << none;
        // Likewise, "X: 1\nContent-Length: 2" is read as one X header.
        QTest::newRow("bare LF inside a line")
            << QByteArray("P\r\nX: 1\nContent-Length: 2\r\n\r\nhi") << none;
        // Leading colons still let the name be read as Content-Length, with a value of 4.
        QTest::newRow("line starting with colons")
            << QByteArray("P\r\n::Content-Length:4\r\n\r\nbody") << some("body");
        // An empty value counts as unreadable.
        QTest::newRow("name with nothing after colon")
            << QByteArray("P\r\nContent-Length:\r\n\r\nhi") << none;
        // A value that is only blanks is empty once trimmed, and as the last header it clears the
        // earlier length.
        QTest::newRow("empty value after blanks")
            << QByteArray("P\r\nContent-Length: 2\r\nContent-Length:  \r\n\r\nhi") << none;
        // Non-ASCII Unicode blanks around the value are trimmed as well.
        QTest::newRow("unicode space trimmed") << QByteArray("P\r\nContent-Length:\xc2\xa0"
                                                             "2\xe2\x80\x83\r\n\r\nhi")
                                               << some("hi");
        // The body is counted from the first header end, so a later CRLFCRLF is body data:
        // "ab\r\n" is the 4 bytes.
        QTest::newRow("only first header end counts")
            << QByteArray("P\r\nContent-Length: 4\r\n\r\nab\r\n\r\n") << some("ab\r\n");
    }
    void extractCompleteHTTPBody()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(std::optional<QByteArray>, body);
        // A static call, so no receiver or socket is needed.
        QCOMPARE(LocalReceiver::extractCompleteHTTPBody(buffer), body);
    }

    // The extractor keeps no state and reruns over the whole buffer. With 3 of 5 body bytes it
    // gives none; after "de" is appended it gives "abcde".
    void bodyCompletesAsBytesArrive()
    {
        QByteArray buffer("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc");
        QVERIFY(!LocalReceiver::extractCompleteHTTPBody(buffer));
        buffer += "de";
        QCOMPARE(LocalReceiver::extractCompleteHTTPBody(buffer),
                 std::optional(QByteArray("abcde")));
    }

    // The method and target are not checked: GET on another path is accepted like POST.
    void acceptsEnvelopeOnceWithExactResponse_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("POST") << QByteArray("POST") << QByteArray("/handoff");
        QTest::newRow("GET, another path") << QByteArray("GET") << QByteArray("/anything?x=1");
    }
    void acceptsEnvelopeOnceWithExactResponse()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        ReceiverFixture fixture;
        const QByteArray json = envelopeJson();
        LoopbackClient client(fixture.port);
        QVERIFY(client.isConnected());
        QVERIFY(client.write(test::httpRequest(json, method, target)));
        QCOMPARE(client.readUntilClosed(), test::acceptedResponse());
        // QTRY spins the event loop until the queued envelope arrives.
        QTRY_COMPARE(fixture.received.size(), std::size_t(1));
        // Equality with a fresh parse shows the envelope was handed over unchanged.
        QCOMPARE(fixture.received.front(), *WireEnvelope::fromJson(json));
        // A pause in which a second, duplicate delivery would have arrived.
        QTest::qWait(50);
        QCOMPARE(fixture.received.size(), std::size_t(1));
    }

    // Valid JSON that is no envelope is rejected, and nothing is handed over.
    void rejectsBodyThatIsNoEnvelope()
    {
        ReceiverFixture fixture;
        LoopbackClient client(fixture.port);
        // Valid JSON that is not a whole envelope.
        QVERIFY(client.write(test::httpRequest(R"({"kind":"text"})")));
        QCOMPARE(client.readUntilClosed(), test::rejectedResponse());
        QTest::qWait(50);
        QVERIFY(fixture.received.empty());
    }

    // Sends the request in 7-byte slices. The 1 ms pause falls when `at` is a multiple of 700,
    // which is every 100th slice.
    void gathersBodyFromManySmallWrites()
    {
        ReceiverFixture fixture;
        const QByteArray request = test::httpRequest(envelopeJson(3000));
        LoopbackClient client(fixture.port);
        for (qsizetype at = 0; at < request.size(); at += 7) {
            QVERIFY(client.write(
                QByteArrayView(request).sliced(at, qMin<qsizetype>(7, request.size() - at))));
            if (at % 700 == 0)
                std::this_thread::sleep_for(1ms); // let the pieces arrive as separate reads
        }
        QCOMPARE(client.readUntilClosed(), test::acceptedResponse());
        QTRY_COMPARE(fixture.received.size(), std::size_t(1));
        // All 3000 ciphertext bytes survived reassembly.
        QCOMPARE(fixture.received.front().ciphertextB64.size(), 3000);
    }

    // A 40 MiB body read through to a single whole envelope.
    void receivesFortyMegabyteBodyWhole()
    {
        ReceiverFixture fixture;
        // Since 7 and 64 share no factor, (i * 7) % 64 runs through all 64 characters before
        // repeating, so a byte moved or dropped changes the comparison.
        QByteArray ciphertext(40 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < ciphertext.size(); ++i)
            ciphertext[i] =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7) % 64];
        WireEnvelope envelope;
        envelope.kind = HandoffKind::photo;
        envelope.nonceB64 = "AAAAAAAAAAAAAAAA";
        envelope.ciphertextB64 = ciphertext;
        const QByteArray request = test::httpRequest(envelope.toJson());
        LoopbackClient client(fixture.port);
        // Writing on another thread lets the test thread read the answer without first waiting for
        // the whole write to return.
        std::thread writer([&] { client.write(request); });
        // Raised from the default timeout to cover 40 MiB.
        const QByteArray response = client.readUntilClosed(30s);
        writer.join();
        QCOMPARE(response, test::acceptedResponse());
        QTRY_COMPARE(fixture.received.size(), std::size_t(1));
        QCOMPARE(fixture.received.front(), envelope);
    }

    // The buffer an envelope's ciphertext stays in is read into again once given back, and
    // the next envelope comes out whole, with nothing of the one before.
    void largeRequestsReadIntoTheBufferGivenBack()
    {
        // Shared with the receiver, so the test can give buffers back to the pool and inspect it.
        const auto pool = std::make_shared<RequestBufferPool>();
        ReceiverFixture fixture({}, std::nullopt, pool);
        QList<const char*> starts;
        // The second body, 6 MiB of 'b', is smaller than the first, 9 MiB of 'A', so it fits in
        // the block that was given back.
        for (const char fill : {'A', 'b'}) {
            WireEnvelope envelope;
            envelope.kind = HandoffKind::photo;
            envelope.nonceB64 = "AAAAAAAAAAAAAAAA";
            envelope.ciphertextB64 =
                QByteArray(fill == 'A' ? 9 * 1024 * 1024 : 6 * 1024 * 1024, fill);
            LoopbackClient client(fixture.port);
            std::thread writer([&] { client.write(test::httpRequest(envelope.toJson())); });
            const QByteArray response = client.readUntilClosed(30s);
            writer.join();
            QCOMPARE(response, test::acceptedResponse());
            QTRY_COMPARE(fixture.received.size(), std::size_t(1));
            // Moved out, and the list cleared, so no other QByteArray refers to the block when it
            // is given back.
            WireEnvelope got = std::move(fixture.received.front());
            fixture.received.clear();
            QCOMPARE(got, envelope);
            // The data pointer minus the free space before it is the start of the allocated block.
            // This recognizes the same allocation even when the ciphertext sits at an offset
            // inside it.
            auto& data = got.ciphertextB64.data_ptr();
            starts.append(data.data() - data.freeSpaceAtBegin());
            pool->giveBack(std::move(got.ciphertextB64));
            // Still exactly one after the second round: the first block was taken out again and
            // returned, not joined by a second.
            QCOMPARE(pool->keptCount(), 1);
        }
        // Both ciphertexts began in the same allocated block.
        QCOMPARE(starts.at(1), starts.at(0));
    }

    // Each row is sent whole and then the sending side is finished, so the receiver sees the input
    // end.
    void rejectsRequestsThatEndEarly_data()
    {
        QTest::addColumn<QByteArray>("sent");
        const QByteArray full = test::httpRequest(envelopeJson());
        QTest::newRow("body cut short") << full.chopped(10);
        QTest::newRow("header cut short") << full.first(20);
        // No Content-Length, so the receiver can only wait until the input ends.
        QTest::newRow("no Content-Length") << "POST / HTTP/1.1\r\n\r\n" + envelopeJson();
        QTest::newRow("Content-Length zero")
            << "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n" + envelopeJson();
        QTest::newRow("nothing at all") << QByteArray();
    }
    void rejectsRequestsThatEndEarly()
    {
        QFETCH(QByteArray, sent);
        ReceiverFixture fixture;
        LoopbackClient client(fixture.port);
        QVERIFY(client.write(sent));
        // Ends the sending side. Every row here must then be answered with a rejection, never an
        // envelope.
        client.finishSending();
        QCOMPARE(client.readUntilClosed(), test::rejectedResponse());
        QVERIFY(fixture.received.empty());
    }

    // Without a usable length, the receiver keeps reading rather than rejecting at once.
    void holdsRequestWithoutUsableLengthWhilePeerSends()
    {
        ReceiverFixture fixture;
        LoopbackClient client(fixture.port);
        QVERIFY(client.write("POST / HTTP/1.1\r\n\r\n" + envelopeJson()));
        // Nothing comes back for 300 ms; the rejection follows only once input ends.
        QCOMPARE(client.readUntilClosed(300ms), QByteArray()); // still waiting
        client.finishSending();
        QCOMPARE(client.readUntilClosed(), test::rejectedResponse());
    }

    void reportsLargeRequestChunkByChunk()
    {
        // Each chunk waits for the report of the one before: bytes that come too soon after
        // a report are still reported once the interval is over.
        ReceiverFixture fixture({}, LocalReceiverProgress{});
        // Three mebibytes leave 3144728 bytes after the first 1000, sent in 12 chunks: 11 of
        // 262144 bytes and a last one of 261144.
        constexpr qint64 bodyBytes = 3 * mebibyte;
        const QByteArray request = envelopeRequestOfSize(bodyBytes);
        // Length of the head in front of the body.
        const qsizetype head = request.size() - bodyBytes;
        LoopbackClient client(fixture.port);

        // The head plus 1000 body bytes. The first report is `started`, with the expected size
        // taken from Content-Length, and a later one shows the 1000 bytes.
        QVERIFY(client.write(QByteArrayView(request).first(head + 1000)));
        QTRY_VERIFY(!fixture.progress.empty());
        const TransferProgress started = fixture.progress.front().report;
        QCOMPARE(started.stage, Stage::started);
        QCOMPARE(started.expectedBytes, bodyBytes);
        QTRY_VERIFY(fixture.reportsOf(started.id).back().receivedBytes == 1000);

        constexpr qsizetype chunk = 256 * 1024;
        for (qsizetype at = head + 1000; at < request.size(); at += chunk) {
            const qsizetype size = std::min(chunk, request.size() - at);
            QVERIFY(client.write(QByteArrayView(request).sliced(at, size)));
            // Body bytes so far; after the first chunk that is 1000 + 262144 = 263144.
            const qint64 sent = at + size - head;
            QTRY_VERIFY2(fixture.reportsOf(started.id).back().receivedBytes == sent,
                         qPrintable(u"waiting for %1 bytes"_qs.arg(sent)));
            // No envelope is handed over before the whole body is in.
            QVERIFY(fixture.received.empty() || sent == bodyBytes);
        }
        QCOMPARE(client.readUntilClosed(), test::acceptedResponse());
        QTRY_COMPARE(fixture.received.size(), std::size_t(1));

        const auto reports = fixture.reportsOf(started.id);
        // Only this one transfer reported, since the fixture saw no other.
        QCOMPARE(reports.size(), fixture.progress.size());
        // Every report between the first (`started`) and the last is `advanced`, with strictly
        // growing byte counts and the same expected size.
        for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
            QCOMPARE(reports[i].stage, Stage::advanced);
            QVERIFY(reports[i].receivedBytes > reports[i - 1].receivedBytes);
            QCOMPARE(reports[i].expectedBytes, bodyBytes);
        }
        // The last report is `received`, with the full 3145728 bytes.
        QCOMPARE(reports.back().stage, Stage::received);
        QCOMPARE(reports.back().receivedBytes, bodyBytes);
        // The envelope is handed over right after its transfer's last report.
        QCOMPARE(fixture.reportsBeforeEnvelope.front(), reports.size());
    }

    // The threshold is inclusive: 1048575 body bytes give no reports, and 1048576 do.
    void reportsOnlyRequestsOfAtLeastOneMebibyte_data()
    {
        QTest::addColumn<qint64>("bodyBytes");
        QTest::addColumn<bool>("reported");
        QTest::newRow("small text") << qint64(200) << false;
        QTest::newRow("one byte short") << mebibyte - 1 << false;
        QTest::newRow("exactly one mebibyte") << mebibyte << true;
    }
    void reportsOnlyRequestsOfAtLeastOneMebibyte()
    {
        QFETCH(qint64, bodyBytes);
        QFETCH(bool, reported);
        ReceiverFixture fixture({}, LocalReceiverProgress{});
        LoopbackClient client(fixture.port);
        QVERIFY(client.write(envelopeRequestOfSize(bodyBytes)));
        QCOMPARE(client.readUntilClosed(), test::acceptedResponse());
        QTRY_COMPARE(fixture.received.size(), std::size_t(1));
        if (!reported) {
            QCOMPARE(fixture.progress.size(), std::size_t(0));
            return;
        }
        // At least `started` and `received`, with any `advanced` reports between them.
        QVERIFY(fixture.progress.size() >= 2);
        QCOMPARE(fixture.progress.front().report.stage, Stage::started);
        QCOMPARE(fixture.progress.back().report.stage, Stage::received);
    }

    // Each way of breaking a 2 MiB transfer maps to the failure its last report must carry.
    void reportsHowALargeRequestBreaks_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<Failure>("failure");
        QTest::newRow("peer closes half-way") << u"close"_qs << Failure::peerGone;
        QTest::newRow("peer falls silent") << u"silent"_qs << Failure::timedOut;
        QTest::newRow("peer sends too slowly") << u"slow"_qs << Failure::timedOut;
        QTest::newRow("room is made for another peer") << u"evicted"_qs << Failure::refused;
        QTest::newRow("complete, but no envelope") << u"garbage"_qs << Failure::notAnEnvelope;
    }
    // Limits are tightened per case. A silent peer hits a 300 ms idle timeout. A slow one falls
    // under a 64 KiB/s floor measured over 300 ms. With a single connection allowed, another
    // peer's arrival evicts this one.
    void reportsHowALargeRequestBreaks()
    {
        QFETCH(QString, how);
        QFETCH(Failure, failure);
        LocalReceiverLimits limits;
        if (how == u"silent"_qs)
            limits.idleTimeout = 300ms;
        if (how == u"slow"_qs) {
            limits.minBodyBytesPerSecond = 64 * 1024;
            limits.bodyRateWindow = 300ms;
        }
        if (how == u"evicted"_qs)
            limits.maxConnections = 1;
        ReceiverFixture fixture(limits, LocalReceiverProgress{});
        constexpr qint64 bodyBytes = 2 * mebibyte;
        QByteArray request = envelopeRequestOfSize(bodyBytes);
        // The first body byte becomes '[', so the complete body still arrives but is no envelope.
        if (how == u"garbage"_qs)
            request.replace(request.size() - bodyBytes, 1, "[");
        // The head plus the first 1 MiB of the 2 MiB body.
        const qsizetype half = request.size() - bodyBytes / 2;

        auto client = std::make_unique<LoopbackClient>(fixture.port);
        // The garbage case sends everything; the others stop at half.
        QVERIFY(client->write(how == u"garbage"_qs ? QByteArrayView(request)
                                                   : QByteArrayView(request).first(half)));
        QTRY_VERIFY(!fixture.progress.empty());
        if (how == u"close"_qs) {
            // Closing the sending side mid-body should end as peerGone.
            client->finishSending();
        } else if (how == u"slow"_qs) {
            // A trickle far below the floor, until the receiver gives up on it.
            for (int i = 0; i < 200 && client->write("A"); ++i)
                if (QTest::qWaitFor(
                        [&] { return fixture.progress.back().report.stage == Stage::failed; }, 20))
                    break;
        } else if (how == u"evicted"_qs) {
            // Another address needs the only connection place, so the half-sent transfer is
            // refused.
            LoopbackClient phone(fixture.port, "127.0.0.2");
            QVERIFY(phone.write(test::httpRequest(envelopeJson())));
            QCOMPARE(phone.readUntilClosed(), test::acceptedResponse());
        }
        // Allows up to 20 s for the slow and silent cases to be detected.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.progress.back().report.stage, Stage::failed, 20000);
        const TransferId id = fixture.progress.front().report.id;
        const auto reports = fixture.reportsOf(id);
        QCOMPARE(reports.front().stage, Stage::started);
        QCOMPARE(reports.back().failure, failure);
        // Exactly two reports that are not `advanced`: the start and the failure.
        QCOMPARE(std::count_if(reports.begin(), reports.end(),
                               [](const auto& r) { return r.stage != Stage::advanced; }),
                 std::ptrdiff_t(2));
        // Only the other peer's small envelope, when there is one, came through.
        QCOMPARE(fixture.received.size(), std::size_t(how == u"evicted"_qs ? 1 : 0));
        // A failed transfer's connection is also closed.
        QVERIFY(client->closedWithin(10s));
        // No report arrives after the failure.
        QCOMPARE(fixture.reportsOf(id).size(), reports.size()); // nothing after the end
    }

    void advancesAtMostTwentyTimesASecond()
    {
        // Reports must come at most 20 times a second, that is, at least 50 ms apart.
        ReceiverFixture fixture({}, LocalReceiverProgress{});
        constexpr qint64 bodyBytes = 4 * mebibyte;
        const QByteArray request = envelopeRequestOfSize(bodyBytes);
        LoopbackClient client(fixture.port);
        // Many small writes spread over about a second: far more reads than reports.
        std::thread writer([&] {
            // The request goes out as 257 writes of up to 16 KiB, about one per 4 ms, so reads far
            // outnumber the reports allowed.
            constexpr qsizetype piece = 16 * 1024;
            for (qsizetype at = 0; at < request.size(); at += piece) {
                client.write(
                    QByteArrayView(request).sliced(at, std::min(piece, request.size() - at)));
                std::this_thread::sleep_for(4ms);
            }
        });
        // Longer timeout, since the writer alone takes about a second.
        const QByteArray response = client.readUntilClosed(60s);
        writer.join();
        QCOMPARE(response, test::acceptedResponse());
        QTRY_COMPARE(fixture.received.size(), std::size_t(1));

        // Holds the times of `started` and every `advanced` report; only `received` is left out of
        // the pace check.
        std::vector<std::chrono::steady_clock::time_point> advanced;
        for (const SeenProgress& seen : fixture.progress)
            if (seen.report.stage != Stage::received)
                advanced.push_back(seen.at);
        QVERIFY2(advanced.size() >= 3, "too few reports to judge their pace");
        for (std::size_t i = 1; i < advanced.size(); ++i)
            QVERIFY2(advanced[i] - advanced[i - 1] >= 50ms,
                     qPrintable(u"reports %1 and %2 were %3 us apart"_qs.arg(i - 1).arg(i).arg(
                         std::chrono::duration_cast<std::chrono::microseconds>(advanced[i] -
                                                                               advanced[i - 1])
                             .count())));
    }

    // Three connections from one address each get their own transfer id, from start to finish.
    void eachConnectionIsItsOwnTransfer()
    {
        // 32 per peer, so the three connections from the default address are not refused; other
        // limits keep their defaults.
        ReceiverFixture fixture(LocalReceiverLimits{.maxConnectionsPerPeer = 32},
                                LocalReceiverProgress{});
        constexpr qint64 bodyBytes = 2 * mebibyte;
        const QByteArray request = envelopeRequestOfSize(bodyBytes);
        const qsizetype half = request.size() - bodyBytes / 2;
        std::vector<std::unique_ptr<LoopbackClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<LoopbackClient>(fixture.port));
            QVERIFY(clients.back()->write(QByteArrayView(request).first(half)));
        }
        // All three transfers have started before any finishes, so they truly overlap.
        QTRY_COMPARE(std::count_if(fixture.progress.begin(), fixture.progress.end(),
                                   [](const auto& s) { return s.report.stage == Stage::started; }),
                     std::ptrdiff_t(3));
        for (auto& client : clients) {
            QVERIFY(client->write(QByteArrayView(request).sliced(half)));
            QCOMPARE(client->readUntilClosed(), test::acceptedResponse());
        }
        QTRY_COMPARE(fixture.received.size(), std::size_t(3));
        QSet<TransferId> started;
        QSet<TransferId> finished;
        for (const SeenProgress& seen : fixture.progress) {
            if (seen.report.stage == Stage::started)
                started.insert(seen.report.id);
            if (seen.report.stage == Stage::received)
                finished.insert(seen.report.id);
        }
        QCOMPARE(started.size(), 3);
        // Every started transfer ended `received`, with the same three ids.
        QCOMPARE(finished, started);
    }

    void answersSilentPeerAfterIdleLimit()
    {
        // The request stops 4 bytes into a 100-byte body and must be rejected once 300 ms pass
        // without input.
        ReceiverFixture fixture(LocalReceiverLimits{.idleTimeout = 300ms});
        LoopbackClient client(fixture.port);
        QVERIFY(client.write("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"id"));
        QCOMPARE(client.readUntilClosed(5s), test::rejectedResponse());
    }

    void refusesOversizedRequestWithoutBufferingIt()
    {
        // A 1 MiB limit on the whole request.
        ReceiverFixture fixture(LocalReceiverLimits{.maxRequestBytes = 1024 * 1024});
        LoopbackClient client(fixture.port);
        // Announced larger than the limit: refused on the header alone.
        QVERIFY(client.write("POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n{"));
        QCOMPARE(client.readUntilClosed(5s), test::rejectedResponse());

        // Headers that never end: refused once the limit is reached.
        LoopbackClient endless(fixture.port);
        std::thread writer([&] {
            const QByteArray line = "X-Filler: " + QByteArray(1000, 'x') + "\r\n";
            for (int i = 0; i < 3000 && endless.write(line); ++i) {
            }
        });
        const QByteArray response = endless.readUntilClosed(10s);
        // Closed before the join, so the writer's next write fails and ends its loop.
        endless.close();
        writer.join();
        QCOMPARE(response, test::rejectedResponse());
    }

    // Even members the envelope does not know must be well-formed JSON, and an optional member
    // with a misspelt null also rejects the request.
    void rejectsEnvelopeWithMalformedMember_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("unknown, empty array element")
            << QByteArray("extra") << QByteArray("[1,,2]");
        QTest::newRow("unknown, misspelt literal") << QByteArray("extra") << QByteArray("tru");
        QTest::newRow("unknown, member without colon")
            << QByteArray("extra") << QByteArray(R"({"a" 1})");
        QTest::newRow("optional, misspelt null") << QByteArray("mimeType") << QByteArray("nul");
    }
    void rejectsEnvelopeWithMalformedMember()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        ReceiverFixture fixture;
        // Drops the envelope's closing brace and appends one more member, for example
        // ,"extra":tru}.
        const QByteArray json = envelopeJson().chopped(1) + ",\"" + key + "\":" + value + '}';
        LoopbackClient client(fixture.port);
        QVERIFY(client.write(test::httpRequest(json)));
        QCOMPARE(client.readUntilClosed(), test::rejectedResponse());
        QVERIFY(fixture.received.empty());
    }

    // Peers that keep a connection without sending a request at a useful pace are answered
    // long before the idle limit, which these peers never reach.
    void answersPeersTooSlowToSendTheirRequest_data()
    {
        // A first burst, then a drip repeated every 20 ms; an empty drip means nothing more is
        // sent.
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("drip");
        QTest::newRow("head never completes")
            << QByteArray("POST / HTTP/1.1\r\nHost: desktop.local\r\n") << QByteArray();
        QTest::newRow("head trickles in") << QByteArray("POST / HTTP/1.1\r\n") << QByteArray("X");
        QTest::newRow("body trickles in")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n{") << QByteArray(" ");
        // Even with no length to read towards, the body rate floor applies.
        QTest::newRow("body without length trickles in")
            << QByteArray("POST / HTTP/1.1\r\n\r\n{") << QByteArray(" ");
    }
    void answersPeersTooSlowToSendTheirRequest()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, drip);
        // The head must be complete within 300 ms and the body must reach 1024 bytes a second over
        // 300 ms. The 10-minute idle timeout keeps idleness from being the cause.
        ReceiverFixture fixture(LocalReceiverLimits{.headTimeout = 300ms,
                                                    .minBodyBytesPerSecond = 1024,
                                                    .bodyRateWindow = 300ms,
                                                    .idleTimeout = 10min});
        LoopbackClient client(fixture.port);
        QVERIFY(client.write(start));
        // Atomic because the dripper thread reads it while the test thread sets it.
        std::atomic<bool> answered = false;
        std::thread dripper([&] {
            // One byte per 20 ms is about 50 bytes a second, far below the 1024 floor.
            while (!drip.isEmpty() && !answered && client.write(drip))
                std::this_thread::sleep_for(20ms); // a pace, not a wait for an event
        });
        const QByteArray response = client.readUntilClosed(60s);
        // Stops the dripper once the answer is in.
        answered = true;
        dripper.join();
        QCOMPARE(response, test::rejectedResponse());
    }

    void refusesHeadBeyondItsLimit()
    {
        // Heads may be at most 1024 bytes, counting the blank line that ends them.
        ReceiverFixture fixture(LocalReceiverLimits{.maxHeadBytes = 1024});
        LoopbackClient fits(fixture.port);
        const QByteArray json = envelopeJson();
        QByteArray request = test::httpRequest(json);
        // The filler line is n + 12 bytes with n = 1024 - head - 12, so the new head is exactly
        // 1024 bytes.
        request.insert(request.indexOf("\r\n") + 2,
                       "X-Filler: " + QByteArray(1024 - request.size() + json.size() - 12, 'x') +
                           "\r\n");
        // The head, including its CRLFCRLF, ends exactly at byte 1024.
        QCOMPARE(request.indexOf("\r\n\r\n") + 4, 1024);
        QVERIFY(fits.write(request));
        QCOMPARE(fits.readUntilClosed(), test::acceptedResponse());

        // One byte more, and the head is never looked at whole.
        LoopbackClient beyond(fixture.port);
        // One more byte makes the head 1025 bytes.
        request.insert(request.indexOf("\r\n") + 2, "Y");
        // Only the 1025-byte head is sent, without body, and the answer is a rejection rather than
        // a wait for the body.
        QVERIFY(beyond.write(request.first(1025)));
        QCOMPARE(beyond.readUntilClosed(), test::rejectedResponse());
    }

    void refusesRequestBeyondBufferBudgetAtOnce()
    {
        // 2000000 announced bytes exceed the whole 1 MiB buffer budget, so no partial read is
        // attempted.
        ReceiverFixture fixture(LocalReceiverLimits{.maxBufferedBytes = 1024 * 1024});
        LoopbackClient client(fixture.port);
        QVERIFY(client.write("POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n{"));
        QCOMPARE(client.readUntilClosed(), test::rejectedResponse());
    }

    void slowHolderOfTheBufferBudgetMakesRoomForFasterPeer()
    {
        // The holder claims 700000 of the 1048576-byte budget, and the phone's request of some
        // 600000 bytes cannot fit beside it.
        ReceiverFixture fixture(LocalReceiverLimits{.maxBufferedBytes = 1024 * 1024});
        LoopbackClient holder(fixture.port, "127.0.0.1");
        QVERIFY(holder.write("POST / HTTP/1.1\r\nContent-Length: 700000\r\n\r\n{"));
        // Whichever claim comes first, the slow holder gives way: the phone's first read
        // alone is faster than the holder's few bytes over any time.
        const QByteArray json = envelopeJson(600000);
        LoopbackClient phone(fixture.port, "127.0.0.2");
        QVERIFY(phone.write(test::httpRequest(json)));
        QCOMPARE(phone.readUntilClosed(), test::acceptedResponse());
        // The holder made way by being closed.
        QVERIFY(holder.closedWithin(10s));
    }

    // Holders of nearly the whole budget, however fast, leave room for the head of a newcomer,
    // which has read nothing yet when it asks for that room.
    void newcomerIsReadWhileTheBufferBudgetIsHeld()
    {
        // A 1-byte threshold lets even these small transfers report `started`, which is how the
        // test knows each holder's room is claimed.
        LocalReceiverProgress reporting;
        reporting.minBodyBytes = 1;
        ReceiverFixture fixture(
            LocalReceiverLimits{.maxBufferedBytes = 1024 * 1024, .minBodyBytesPerSecond = 0},
            reporting);
        // Counts the `started` reports seen so far.
        const auto started = [&fixture] {
            return std::count_if(
                fixture.progress.begin(), fixture.progress.end(),
                [](const SeenProgress& seen) { return seen.report.stage == Stage::started; });
        };
        std::vector<std::unique_ptr<LoopbackClient>> holders;
        for (int i = 0; i < 2; ++i) {
            holders.push_back(std::make_unique<LoopbackClient>(fixture.port, "127.0.0.1"));
            // Two holders of 505000 bytes each take 1010000 of 1048576 bytes, leaving 38576.
            QVERIFY(holders.back()->write("POST / HTTP/1.1\r\nContent-Length: 505000\r\n\r\n{"));
            // Its room is claimed once its transfer has started.
            QTRY_COMPARE(started(), i + 1);
        }
        LoopbackClient phone(fixture.port, "127.0.0.2");
        QVERIFY(phone.write(test::httpRequest(envelopeJson())));
        QCOMPARE(phone.readUntilClosed(), test::acceptedResponse());
        // The newcomer's envelope is handed over despite the held budget.
        QTRY_COMPARE(fixture.received.size(), std::size_t(1));
    }

    void closesConnectionsBeyondPerPeerLimit()
    {
        // A third connection from the same address is closed, while another address and the first
        // two connections keep working.
        ReceiverFixture fixture(LocalReceiverLimits{.maxConnectionsPerPeer = 2});
        LoopbackClient first(fixture.port);
        LoopbackClient second(fixture.port);
        QVERIFY(first.write("POST"));
        QVERIFY(second.write("POST"));
        LoopbackClient third(fixture.port);
        QVERIFY(third.closedWithin(10s));

        LoopbackClient phone(fixture.port, "127.0.0.2");
        QVERIFY(phone.write(test::httpRequest(envelopeJson())));
        QCOMPARE(phone.readUntilClosed(), test::acceptedResponse());
        // sliced(4) skips the "POST" this connection already sent, so it completes the same
        // request.
        QVERIFY(first.write(test::httpRequest(envelopeJson()).sliced(4)));
        QCOMPARE(first.readUntilClosed(), test::acceptedResponse());
    }

    void newPeerReplacesConnectionWithLeastProgressWhenAllSlotsAreTaken()
    {
        // Two places: one peer has sent 20 bytes and the other nothing.
        ReceiverFixture fixture(LocalReceiverLimits{.maxConnections = 2});
        const QByteArray request = test::httpRequest(envelopeJson());
        LoopbackClient started(fixture.port, "127.0.0.1");
        QVERIFY(started.write(request.first(20)));
        LoopbackClient silent(fixture.port, "127.0.0.3");
        // Gives both time to be accepted before the newcomer arrives.
        QTest::qWait(100); // both accepted before the newcomer arrives

        LoopbackClient phone(fixture.port, "127.0.0.2");
        QVERIFY(phone.write(request));
        QCOMPARE(phone.readUntilClosed(), test::acceptedResponse());
        // The silent peer, with zero bytes, is the one displaced.
        QVERIFY(silent.closedWithin(10s));
        QVERIFY(started.write(request.sliced(20)));
        // The peer that had started keeps its place and finishes normally.
        QCOMPARE(started.readUntilClosed(), test::acceptedResponse());
        QTRY_COMPARE(fixture.received.size(), std::size_t(2));
    }

    void servesPhoneWhileOneAddressHoldsAThousandConnections()
    {
        constexpr int hostileCount = 1000;
        // The raised open-file limit must exceed the 1000 sockets plus 100 spare.
        QVERIFY2(test::allowOpenFiles(4096) > hostileCount + 100,
                 "too few file descriptors allowed");

        ReceiverFixture fixture;
        std::vector<std::unique_ptr<LoopbackClient>> hostile;
        for (int i = 0; i < hostileCount; ++i) {
            hostile.push_back(std::make_unique<LoopbackClient>(fixture.port, "127.0.0.1"));
            // Odd-numbered connections send a request line; even ones send nothing.
            hostile.back()->write(i % 2 ? QByteArray("POST / HTTP/1.1\r\n") : QByteArray());
        }
        LoopbackClient phone(fixture.port, "127.0.0.2");
        QVERIFY(phone.write(test::httpRequest(envelopeJson())));
        QCOMPARE(phone.readUntilClosed(), test::acceptedResponse());
        QTRY_COMPARE(fixture.received.size(), std::size_t(1));
    }

    // Hostile peers on many addresses reconnect as soon as they are closed; each of the
    // phone's requests, small and large, is still read and answered.
    void servesPhoneThroughReconnectingFloodFromManyAddresses()
    {
        constexpr int hostileCount = 1000;
        // Room for twice the 1000 flood sockets plus 200 spare.
        QVERIFY2(test::allowOpenFiles(8192) > 2 * hostileCount + 200,
                 "too few file descriptors allowed");
        ReceiverFixture fixture;
        test::ConnectionFlood flood(fixture.port, hostileCount, 250);
        // Waits, for up to 60 s, until the server has closed more than 2000 flood connections.
        QTRY_VERIFY_WITH_TIMEOUT(flood.closedByServer() > 2 * hostileCount, 60000);

        const QByteArray text = test::httpRequest(envelopeJson());
        const QByteArray photo = envelopeRequestOfSize(2 * mebibyte);
        constexpr int rounds = 12;
        for (int round = 0; round < rounds; ++round) {
            LoopbackClient phone(fixture.port, "127.0.0.2");
            // Rounds 3, 7 and 11 send the 2 MiB photo, giving 3 large and 9 small requests.
            QVERIFY(phone.write(round % 4 == 3 ? photo : text));
            QCOMPARE(phone.readUntilClosed(), test::acceptedResponse());
        }
        QTRY_COMPARE(fixture.received.size(), std::size_t(rounds));
    }

    // A flood's connections wait in the backlog while the receiver is busy; one that sent
    // nothing all that while has used up its grace there, and gives way to the phone at once
    // instead of holding the only place for a whole grace period after it is accepted. Peers
    // that left while waiting take no place and are not counted as turned away.
    void backlogWaitCountsTowardsTheGrace()
    {
        // A 6 s eviction grace, with a single connection place.
        constexpr auto grace = 6s;
        // The promise keeps the handler blocked until the test releases it.
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        std::atomic<int> handled = 0;
        LocalReceiver receiver(
            [&handled, released](WireEnvelope) {
                ++handled;
                // While blocked here, the receiver accepts nothing, so later connections wait in
                // the backlog.
                released.wait(); // holds the receiver's thread
            },
            LocalReceiverLimits{.maxConnections = 1, .evictionGrace = grace});
        QVERIFY(receiver.start(u"0123456789ab"_qs, u"Test Desktop"_qs));
        const quint16 port = receiver.listeningPort().value_or(0);
        const QByteArray request = test::httpRequest(envelopeJson());
        // Gathers the receiver's log lines for the check at the end.
        test::LogCapture log("vellumtide.receiver");

        LoopbackClient holder(port, "127.0.0.5");
        QVERIFY(holder.write(request));
        // The holder's envelope is in the handler, which now blocks.
        QTRY_COMPARE(handled.load(), 1);
        // Queued behind the busy thread: peers that leave at once, and a silent one kept
        // until it is older than the grace.
        for (int i = 0; i < 8; ++i)
            LoopbackClient(port, "127.0.0.4").close();
        LoopbackClient silent(port, "127.0.0.3");
        const auto silentSince = std::chrono::steady_clock::now();
        // Waits, up to 30 s, until the silent peer has waited longer than the grace.
        QTRY_VERIFY_WITH_TIMEOUT(std::chrono::steady_clock::now() - silentSince > grace, 30000);
        LoopbackClient phone(port, "127.0.0.2");
        QVERIFY(phone.write(request));
        // Unblocks the handler, so the queued connections are accepted.
        release.set_value();

        // The holder is answered once its handler returns.
        QCOMPARE(holder.readUntilClosed(), test::acceptedResponse());
        // Well within the grace the silent peer would have had from its accept.
        QCOMPARE(phone.readUntilClosed(grace / 2), test::acceptedResponse());
        QVERIFY(silent.closedWithin(10s));
        // Only the holder's and the phone's envelopes were handled.
        QCOMPARE(handled.load(), 2);
        // Peers that closed without sending are not logged as malformed.
        QVERIFY2(!log.lines().join(u'\n').contains(u"malformed"_qs),
                 qPrintable(log.lines().join(u'\n')));
    }

    // The phone's own bursts: parallel requests from one address, and quick requests from a
    // client that keeps each connection open for a while after its answer.
    void servesBurstsFromOneAddress_data()
    {
        QTest::addColumn<bool>("parallel");
        QTest::newRow("sixteen in parallel") << true;
        QTest::newRow("one after another, each kept open") << false;
    }
    void servesBurstsFromOneAddress()
    {
        QFETCH(bool, parallel);
        ReceiverFixture fixture;
        const QByteArray request = test::httpRequest(envelopeJson());
        // Beyond the places one address may hold when the answered ones are kept open.
        const int count = parallel ? 16 : 3 * LocalReceiverLimits{}.maxConnectionsPerPeer / 2;
        std::vector<std::unique_ptr<LoopbackClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<LoopbackClient>(fixture.port, "127.0.0.2"));
            // In parallel mode, every connection sends its first 20 bytes before any finishes, so
            // all 16 are open at once.
            QVERIFY(clients.back()->write(parallel ? request.first(20) : request));
            if (!parallel) // the answer is read, the connection stays open
                QCOMPARE(clients.back()->readUntilClosed(), test::acceptedResponse());
        }
        if (parallel) {
            // The rest of each request, after the first 20 bytes.
            for (auto& client : clients)
                QVERIFY(client->write(request.sliced(20)));
            for (auto& client : clients)
                QCOMPARE(client->readUntilClosed(), test::acceptedResponse());
        }
        QTRY_COMPARE(fixture.received.size(), std::size_t(count));
    }

    // Both envelopes and transfer reports name the peer they came from.
    void namesThePeerOfEachEnvelopeAndTransfer()
    {
        // The owner tells the phone's address from others by these: IPv4 peers of the
        // dual-stack socket come in their IPv4 form.
        QObject context;
        QStringList envelopeFrom;
        QStringList startedFrom;
        LocalReceiverProgress progress;
        progress.onProgress = [&](const TransferProgress& report) {
            if (report.stage == Stage::started)
                QMetaObject::invokeMethod(
                    &context, [&, peer = report.peer] { startedFrom.append(peer.toString()); },
                    Qt::QueuedConnection);
        };
        LocalReceiver receiver(
            [&](WireEnvelope, const QHostAddress& peer) {
                QMetaObject::invokeMethod(
                    &context, [&, peer] { envelopeFrom.append(peer.toString()); },
                    Qt::QueuedConnection);
            },
            {}, progress);
        QVERIFY(receiver.start(u"0123456789ab"_qs, u"Test Desktop"_qs));
        const quint16 port = receiver.listeningPort().value_or(0);

        LoopbackClient small(port, "127.0.0.4");
        QVERIFY(small.write(test::httpRequest(envelopeJson())));
        QCOMPARE(small.readUntilClosed(), test::acceptedResponse());
        // The small request is below the default reporting threshold, so it yields an envelope but
        // no `started` report.
        QTRY_COMPARE(envelopeFrom, QStringList{u"127.0.0.4"_qs});

        LoopbackClient large(port, "127.0.0.6");
        QVERIFY(large.write(envelopeRequestOfSize(2 * mebibyte)));
        QCOMPARE(large.readUntilClosed(), test::acceptedResponse());
        QTRY_COMPARE(envelopeFrom, (QStringList{u"127.0.0.4"_qs, u"127.0.0.6"_qs}));
        // Only the 2 MiB request was reported, so `started` names only 127.0.0.6.
        QCOMPARE(startedFrom, QStringList{u"127.0.0.6"_qs});
    }

    // start listens and stop closes the port; a second start moves to a new port and closes the
    // first.
    void startAndStopManageThePort()
    {
        QObject context;
        LocalReceiver receiver([](WireEnvelope) {});
        QVERIFY(!receiver.listeningPort());
        QVERIFY(receiver.start(u"aaaaaaaaaaaa"_qs, u"One"_qs));
        const auto first = receiver.listeningPort();
        QVERIFY(first && *first != 0);
        // A second start while running gives a new port and stops answering on the old one.
        QVERIFY(receiver.start(u"bbbbbbbbbbbb"_qs, u"Two"_qs));
        const auto second = receiver.listeningPort();
        QVERIFY(second);
        QVERIFY(second != first);
        // The old port no longer accepts connections.
        QVERIFY(!LoopbackClient(*first).isConnected());

        LoopbackClient client(*second);
        QVERIFY(client.write(test::httpRequest(envelopeJson())));
        QCOMPARE(client.readUntilClosed(), test::acceptedResponse());

        // stop clears the reported port and closes the listener.
        receiver.stop();
        QVERIFY(!receiver.listeningPort());
        // QTRY allows time for the listener to go away.
        QTRY_VERIFY(!LoopbackClient(*second).isConnected());
        receiver.stop(); // harmless when nothing runs
    }

    // Destroying the receiver while a connection is mid-request closes that connection promptly.
    void destroyingReceiverWithOpenConnectionsIsClean()
    {
        auto fixture = std::make_unique<ReceiverFixture>();
        LoopbackClient client(fixture->port);
        QVERIFY(client.write("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n{"));
        // Gives the connection time to be accepted first.
        QTest::qWait(50);
        // Destroys the receiver while the connection is mid-request.
        fixture.reset();
        QVERIFY(client.closedWithin(2s));
    }
};

// QTEST_GUILESS_MAIN runs the cases under a QCoreApplication, which gives the event loop that the
// queued calls and QTRY rely on.
QTEST_GUILESS_MAIN(TestLocalReceiver)
#include "tst_localreceiver.moc"
