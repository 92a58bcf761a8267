/*
 * Runs the relay emulator as a child process and drives it over HTTP, checking sign-up, token
 * checks, JSON database reads and writes, event streams, control commands, the request log, HTTP
 * framing and command-line handling. Every slot that talks to the server starts its own
 * RelayEmulatorProcess, so no server state carries from one row to the next. Data-driven slots
 * pair an _data table with a slot that fetches its columns. EventStreamReader opens a streaming
 * GET through QNetworkAccessManager and collects events as bytes arrive, and stream tests poll it
 * with QTRY_ macros while writes go through the emulator helper. Raw QTcpSocket tests cover
 * framing and keep-alive details that the network manager would hide.
 */
#include "support/RelayEmulatorProcess.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace vellumtide::devkit;

namespace {

// Wrapping the text in brackets lets a bare scalar such as 1, "text" or null parse as the one
// element of an array. Text that does not parse, is empty (giving []) or holds two values (for
// example "1,2" giving [1,2]) yields Undefined, which compares unequal to any real value.
QJsonValue parsed(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]");
    return document.isArray() && document.array().size() == 1 ? document.array().at(0)
                                                              : QJsonValue(QJsonValue::Undefined);
}

// A body that is not a JSON object, including an empty or unparsable one, gives an empty object,
// so lookups on it return undefined values instead of failing.
QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// Follows a location the way the desktop does (GET with "Accept: text/event-stream") and
// records every event as soon as its "data:" line is complete.
class EventStreamReader
{
public:
    // type comes from the most recent "event:" line and data from the "data:" line that completed
    // the event.
    struct Event
    {
        QByteArray type;
        QByteArray data;
    };

    // Nothing is read until the event loop runs, which the QTRY_ macros in the tests do while
    // polling. Each test declares the network manager before the reader, so the reader and its
    // reply are destroyed first.
    EventStreamReader(
        QNetworkAccessManager& network, const QUrl& url,
        QNetworkRequest::RedirectPolicy redirects = QNetworkRequest::NoLessSafeRedirectPolicy)
    {
        QNetworkRequest request(url);
        request.setRawHeader("Accept", "text/event-stream");
        // The default policy follows redirects; redirectedStreams passes ManualRedirectPolicy to
        // see the 307 itself.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, redirects);
        m_reply.reset(network.get(request));
        // The reply is the context object, so the connection ends when the reply is deleted with
        // the reader.
        QObject::connect(m_reply.get(), &QNetworkReply::readyRead, m_reply.get(),
                         [this] { readLines(); });
    }

    int status() const
    {
        // Reads 0 until response headers have arrived, because an absent attribute converts to 0.
        return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    bool isFinished() const { return m_reply->isFinished(); }
    QNetworkReply::NetworkError error() const { return m_reply->error(); }
    QByteArray header(const QByteArray& name) const { return m_reply->rawHeader(name); }
    const QList<Event>& events() const { return m_events; }
    // The events other than keep-alive, as {"type", "path", "data"} for comparison.
    QJsonArray changes() const
    {
        QJsonArray list;
        for (const Event& event : m_events) {
            if (event.type == "keep-alive") {
                continue;
            }
            // An event whose data is not a JSON object, such as the string sent with auth_revoked,
            // gives an empty payload, so its path and data come out undefined.
            const QJsonObject payload = QJsonDocument::fromJson(event.data).object();
            list.append(QJsonObject{{u"type"_qs, QString::fromLatin1(event.type)},
                                    {u"path"_qs, payload.value(u"path")},
                                    {u"data"_qs, payload.value(u"data")}});
        }
        return list;
    }
    // Closing the reply from the client side lets closeStreamsEndsThemCleanly check that the
    // emulator stops counting the stream.
    void abort() { m_reply->abort(); }

private:
    // Appends what has arrived to m_pending, handles each complete line, then keeps the unfinished
    // tail for the next readyRead. For example, a chunk "event: put\ndata: {\"pa" sets the type to
    // put and leaves "data: {\"pa" pending until its newline arrives. Blank lines and any other
    // lines are ignored.
    void readLines()
    {
        m_pending += m_reply->readAll();
        // Offset of the first byte not yet consumed; every complete line moves it past its
        // newline.
        qsizetype start = 0;
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0;
             end = m_pending.indexOf('\n', start)) {
            // The slice stops before the newline; a trailing carriage return is removed by
            // trimmed() below.
            const QByteArray line = m_pending.sliced(start, end - start);
            start = end + 1;
            if (line.startsWith("event:")) {
                // Drops the six bytes of "event:" and the surrounding whitespace. The type is
                // never reset, so a data line with no event line before it reuses the last type
                // seen.
                m_type = line.sliced(6).trimmed();
            } else if (line.startsWith("data:")) {
                // Each data line becomes one event at once, so a value spread over several data
                // lines would show up as several events; streamCarriesLargeValueOnOneDataLine
                // depends on this.
                m_events.append(Event{m_type, line.sliced(5).trimmed()});
            }
        }
        // Only the bytes up to the last newline are dropped; an incomplete line stays for the next
        // read.
        m_pending.remove(0, start);
    }

    // Owns the reply returned by get(); every accessor assumes the constructor has set it.
    std::unique_ptr<QNetworkReply> m_reply;
    // Bytes received after the last newline, not yet split into a line.
    QByteArray m_pending;
    // Type carried from the latest "event:" line to the following data lines.
    QByteArray m_type;
    QList<Event> m_events;
};

// Builds an expected entry in the same shape as EventStreamReader::changes(). Both sides hold
// parsed JSON values, so key order and spacing in the emulator's output do not affect the
// comparison, and "null" becomes a JSON null.
QJsonObject change(const char* type, const QString& path, const QByteArray& data)
{
    return QJsonObject{
        {u"type"_qs, QString::fromLatin1(type)}, {u"path"_qs, path}, {u"data"_qs, parsed(data)}};
}

} // namespace

// Each private slot is one test; Qt Test runs them in order and, for a slot with a matching _data
// slot, once per row.
class TestRelayEmulator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signUp_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        // With "no key" and "empty key" both at 403, an empty key value is treated the same as a
        // missing one.
        const QByteArray exact = "{\"returnSecureToken\":true}";
        QTest::newRow("key and the usual body") << u"?key=AIzaTest"_qs << exact << 200;
        QTest::newRow("key and no body") << u"?key=k"_qs << QByteArray() << 200;
        QTest::newRow("no key") << QString() << exact << 403;
        QTest::newRow("empty key") << u"?key="_qs << exact << 403;
        // The key is found among other query items, not only as the first one.
        QTest::newRow("key among other items") << u"?alt=json&key=k"_qs << exact << 200;
        // Valid JSON that is not an object is refused with 400, while a missing body is accepted.
        QTest::newRow("body not an object") << u"?key=k"_qs << QByteArray("[1]") << 400;
    }

    void signUp()
    {
        QFETCH(QString, query);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));

        // The path goes to the sign-up endpoint unchanged, so each row's query string is appended
        // directly.
        const auto reply = emulator.send("POST", u"/v1/accounts:signUp"_qs + query, body);
        QCOMPARE(reply.status, status);
        // Refusals must be JSON too, so the check runs before the branch on status.
        QVERIFY(reply.header("Content-Type").startsWith("application/json"));
        const QJsonObject answer = object(reply.body);
        if (status == 200) {
            QCOMPARE(answer.value(u"kind").toString(), u"identitytoolkit#SignupNewUserResponse"_qs);
            QCOMPARE(answer.value(u"expiresIn"), QJsonValue(u"3600"_qs));
            for (const char* key : {"idToken", "refreshToken", "localId"}) {
                QVERIFY2(!answer.value(QLatin1String(key)).toString().isEmpty(), key);
            }
        } else {
            // Sign-up errors come as an object with code, message, status and a one-element errors
            // array, unlike database errors, which are a plain string.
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
        // The lifetime option shows up as the string "90" in expiresIn, in place of the "3600"
        // checked in signUp.
        QVERIFY2(emulator.start({u"--token-lifetime-s"_qs, u"90"_qs}),
                 qPrintable(emulator.errorString()));
        // No body is sent here, which the "key and no body" row shows is accepted.
        const auto first = object(emulator.send("POST", u"/v1/accounts:signUp?key=k"_qs).body);
        const auto second = object(emulator.send("POST", u"/v1/accounts:signUp?key=k"_qs).body);
        QCOMPARE(first.value(u"expiresIn"), QJsonValue(u"90"_qs));
        for (const auto key : {u"idToken", u"refreshToken", u"localId"}) {
            // All three identifiers must differ between two sign-ups, so no account or token is
            // reused.
            QVERIFY(first.value(key).toString() != second.value(key).toString());
        }
    }

    void requiredApiKey_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorStatus");

        // With --api-key set, a different key is 400 INVALID_ARGUMENT and a missing key is 403
        // PERMISSION_DENIED. On success there is no error object, so the lookup gives an empty
        // string, which QCOMPARE treats as equal to QString().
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

        // Five methods with three auth variants give fifteen rows.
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
        // database() succeeds where the raw requests below fail, so this seed write shows the
        // refusals come from the auth value alone.
        QVERIFY(emulator.database("PUT", u"/pairs/p1/members/x"_qs, "true").ok());

        // The same JSON body goes with every method, including GET and DELETE, so a refused write
        // that still applied it would show up in the data check.
        const auto reply =
            emulator.send(method, u"/pairs/p1/members/y.json"_qs + query, "{\"a\":1}");
        QCOMPARE(reply.status, 401);
        QCOMPARE(object(reply.body), QJsonObject({{u"error"_qs, u"Permission denied"_qs}}));
        // The tree must still hold only the seeded member after any refused request.
        QCOMPARE(emulator.data(), parsed(R"({"pairs":{"p1":{"members":{"x":true}}}})"));
    }

    void tokensExpire()
    {
        RelayEmulatorProcess emulator;
        // A one-second lifetime lets the token lapse within the five-second polling window below.
        QVERIFY2(emulator.start({u"--token-lifetime-s"_qs, u"1"_qs}),
                 qPrintable(emulator.errorString()));
        const QString token = emulator.signUp();
        const QString path = u"/pairs/p1.json?auth="_qs + token;
        // Reading an empty location is still 200, so this shows the token is accepted before it
        // lapses.
        QCOMPARE(emulator.send("GET", path).status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(emulator.send("GET", path).status, 401, 5000);
        // Expiry affects only tokens already issued; a token from a new sign-up works at once.
        QCOMPARE(emulator.send("GET", u"/pairs/p1.json?auth="_qs + emulator.signUp()).status, 200);
    }

    void expireTokensControl()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        const QString token = emulator.signUp();
        const QString path = u"/pairs/p1.json?auth="_qs + token;
        QCOMPARE(emulator.send("GET", path).status, 200);

        // The control command takes effect immediately, without waiting for a lifetime to run out.
        QVERIFY(emulator.control({{u"expireTokens"_qs, true}}));
        QCOMPARE(emulator.send("GET", path).status, 401);
        QCOMPARE(emulator.send("GET", u"/pairs/p1.json?auth="_qs + emulator.signUp()).status, 200);
    }

    void putAndGet_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("echoed");

        // The echo is the stored value re-serialised: object keys sorted and no spaces, so rows
        // compare raw bytes.
        QTest::newRow("object") << QByteArray(R"({"b":"x","a":1})")
                                << QByteArray(R"({"a":1,"b":"x"})");
        // Plain literals: moc misreads backslashes inside raw strings.
        QTest::newRow("string") << QByteArray("\"text with \\\"quotes\\\" and \\n\"")
                                << QByteArray("\"text with \\\"quotes\\\" and \\n\"");
        // An integer wider than 32 bits must come back digit for digit, not as a rounded double.
        QTest::newRow("integer") << QByteArray("1718000000123") << QByteArray("1718000000123");
        QTest::newRow("fraction") << QByteArray("1.5") << QByteArray("1.5");
        QTest::newRow("boolean") << QByteArray("true") << QByteArray("true");
        // Null members are removed at every depth, and an object left empty disappears too, so b
        // vanishes along with a.
        QTest::newRow("null members vanish")
            << QByteArray(R"({"a":null,"b":{"c":null},"d":1})") << QByteArray(R"({"d":1})");
        QTest::newRow("array") << QByteArray(R"([1,"two"])") << QByteArray(R"([1,"two"])");
        // Keys that are integers sort first by numeric value, so "9" precedes "10", then the other
        // keys follow in text order.
        QTest::newRow("integer keys first, by value")
            << QByteArray(R"({"b":1,"10":2,"a":3,"9":4})")
            << QByteArray(R"({"9":4,"10":2,"a":3,"b":1})");
        // Keys 0 and 2 print as an array with null filling index 1, while keys 0 and 5 stay an
        // object; the test pins only these two cases.
        QTest::newRow("mostly indices print as an array")
            << QByteArray(R"({"0":"a","2":"c"})") << QByteArray(R"(["a",null,"c"])");
        QTest::newRow("sparse indices stay an object")
            << QByteArray(R"({"0":"a","5":"f"})") << QByteArray(R"({"0":"a","5":"f"})");
        QTest::newRow("unicode") << QByteArray("\"h\xc3\xa9llo \xe2\x9c\x93\"")
                                 << QByteArray("\"h\xc3\xa9llo \xe2\x9c\x93\"");
    }

    void putAndGet()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, echoed);
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));

        // Both the PUT echo and a later GET must produce the same bytes, so storage and output
        // agree.
        const auto put = emulator.database("PUT", u"/pairs/p1/value"_qs, written);
        QCOMPARE(put.status, 200);
        QCOMPARE(put.body, echoed);
        const auto get = emulator.database("GET", u"/pairs/p1/value"_qs);
        QCOMPARE(get.status, 200);
        QCOMPARE(get.body, echoed);
    }

    void patchWritesNamedChildrenOnly()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        QVERIFY(emulator.database("PUT", u"/p"_qs, R"({"a":1,"b":2,"c":{"d":1}})").ok());

        // "a":null deletes a, and the slash in "c/e" writes a nested child, leaving c/d in place.
        const auto reply = emulator.database("PATCH", u"/p"_qs, R"({"b":3,"c/e":2,"a":null})");
        QCOMPARE(reply.status, 200);
        // The echo keeps the null member and the slashed key as sent; parsed() makes the
        // comparison ignore key order.
        QCOMPARE(parsed(reply.body), parsed(R"({"a":null,"b":3,"c/e":2})"));
        QCOMPARE(emulator.data(), parsed(R"({"p":{"b":3,"c":{"d":1,"e":2}}})"));
    }

    void postPushesChronologicalKeys()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));

        QStringList names;
        for (int i = 0; i < 5; ++i) {
            // Each push stores the loop index, so the stored values later show which name belongs
            // to which push.
            const auto reply = emulator.database("POST", u"/list"_qs, QByteArray::number(i));
            QCOMPARE(reply.status, 200);
            const QJsonObject answer = object(reply.body);
            QCOMPARE(answer.size(), 1);
            names.append(answer.value(u"name").toString());
            // Every generated name has exactly 20 characters.
            QCOMPARE(names.constLast().size(), 20);
        }
        QStringList sorted = names;
        sorted.sort();
        // Names must sort in the same order they were created, which is what lets keys of pushed
        // children list chronologically.
        QCOMPARE(sorted, names);
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());

        const QJsonObject list = emulator.data().toObject().value(u"list").toObject();
        // QJsonObject keeps its keys sorted, so this checks that the stored set of keys matches
        // the names returned.
        QCOMPARE(list.keys(), sorted);
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(list.value(names[i]).toInt(), i);
        }
    }

    void deleteRemovesAndEmptyParentsVanish_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("echoed");

        // All three ways of removing a value echo the bytes null.
        QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray() << QByteArray("null");
        QTest::newRow("PUT null") << QByteArray("PUT") << QByteArray("null") << QByteArray("null");
        QTest::newRow("PUT empty object")
            << QByteArray("PUT") << QByteArray("{}") << QByteArray("null");
    }

    void deleteRemovesAndEmptyParentsVanish()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, echoed);
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        // The inbox subtree holds only m1, so removing m1 leaves mac and then inbox empty, while
        // members keeps p1 alive.
        QVERIFY(emulator.database("PUT", u"/pairs/p1/inbox/mac/m1"_qs, R"({"x":1})").ok());
        QVERIFY(emulator.database("PUT", u"/pairs/p1/members/u"_qs, "true").ok());

        const auto reply = emulator.database(method, u"/pairs/p1/inbox/mac/m1"_qs, body);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, echoed);
        // Empty ancestors vanish up to the first node that still has other content, so p1 survives
        // only through members.
        QCOMPARE(emulator.data(), parsed(R"({"pairs":{"p1":{"members":{"u":true}}}})"));
        QCOMPARE(emulator.database("GET", u"/pairs/p1/inbox"_qs).body, QByteArray("null"));

        QCOMPARE(emulator.database("DELETE", u"/pairs/p1/members/u"_qs).status, 200);
        // Deleting the last leaf empties every ancestor, leaving the whole tree null.
        QCOMPARE(emulator.data(), QJsonValue(QJsonValue::Null));
    }

    void pathSegmentsArePercentDecoded()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        // Percent-escapes in each segment are decoded before storage, so %20 becomes a space and
        // %C3%A9 a two-byte UTF-8 character.
        QVERIFY(emulator.database("PUT", u"/pairs/a%20b/c%C3%A9"_qs, "1").ok());
        QCOMPARE(emulator.data(), parsed("{\"pairs\":{\"a b\":{\"c\xc3\xa9\":1}}}"));
        // An unencoded path reaches the same node as the encoded form written above.
        QCOMPARE(emulator.database("GET", u"/pairs/a b/c\u00e9"_qs).body, QByteArray("1"));
        // A raw request without the .json suffix is not treated as a database path and gets 404.
        QCOMPARE(emulator.send("GET", u"/pairs/a%20b"_qs).status, 404); // no ".json"
        // Doubled and trailing slashes produce empty segments that are skipped, so this reads the
        // a b node.
        QCOMPARE(emulator.database("GET", u"//pairs//a%20b/"_qs).body,
                 QByteArray("{\"c\xc3\xa9\":1}"));
    }

    void refusesInvalidWrites_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        QTest::newRow("dot in a path key")
            << QByteArray("PUT") << u"/a.b"_qs << QByteArray("1") << 400;
        // The decoded slash stays inside one key and is refused, instead of splitting the path
        // into two segments.
        QTest::newRow("encoded slash in a key")
            << QByteArray("PUT") << u"/a%2Fb"_qs << QByteArray("1") << 400;
        QTest::newRow("dollar in a path key")
            << QByteArray("PUT") << u"/a$b"_qs << QByteArray("1") << 400;
        // Keys inside the written value are checked as well as path keys.
        QTest::newRow("bad key in the data")
            << QByteArray("PUT") << u"/a"_qs << QByteArray(R"({"x":{"b[0]":1}})") << 400;
        QTest::newRow("not JSON") << QByteArray("PUT") << u"/a"_qs << QByteArray("{nope") << 400;
        // Two values separated by a comma are not one JSON document and are refused.
        QTest::newRow("two values") << QByteArray("PUT") << u"/a"_qs << QByteArray("1,2") << 400;
        QTest::newRow("no body") << QByteArray("PUT") << u"/a"_qs << QByteArray() << 400;
        QTest::newRow("PATCH with an array")
            << QByteArray("PATCH") << u"/a"_qs << QByteArray("[1]") << 400;
        // One bad key refuses the whole PATCH, so the valid ok member is not written either, as
        // the empty-tree check below confirms.
        QTest::newRow("PATCH with a bad key")
            << QByteArray("PATCH") << u"/a"_qs << QByteArray("{\"ok\":1,\"x#y\":1}") << 400;
        QTest::newRow("POST not JSON") << QByteArray("POST") << u"/a"_qs << QByteArray("}") << 400;
        // Forty nested arrays exceed the emulator's nesting limit; only the refusal is checked,
        // not where the limit lies.
        QTest::newRow("too deep") << QByteArray("PUT") << u"/a"_qs
                                  << QByteArray(40, '[') + QByteArray(40, ']') + "" << 400;
        // A method the database does not handle is 405, not 400.
        QTest::newRow("unknown method") << QByteArray("COPY") << u"/a"_qs << QByteArray() << 405;
    }

    void refusesInvalidWrites()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));

        const auto reply = emulator.database(method, path, body);
        QCOMPARE(reply.status, status);
        // Database refusals carry the error as a plain string, unlike the object used by sign-up.
        QVERIFY(object(reply.body).value(u"error").isString());
        // Every row starts from an empty tree and must leave it empty, so no refused write is
        // partly applied.
        QCOMPARE(emulator.data(), QJsonValue(QJsonValue::Null));
    }

    void requestLogRecordsRelayRequestsInOrder()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        const QString token = emulator.signUp();
        const QString auth = u"auth="_qs + token;
        // Clearing the log after sign-up keeps that request out of the four entries counted below.
        QVERIFY(emulator.resetLog());

        const QByteArray big(10000, 'z');
        emulator.send("PUT", u"/pairs/p1/members/u.json?"_qs + auth, "true",
                      {{"Content-Type", "application/json"}});
        // The path holds %20, which the log must record undecoded.
        emulator.send("DELETE", u"/pairs/p1/inbox/mac/m%201.json?"_qs + auth);
        // This stream request has no auth, so it is refused and returns at once instead of staying
        // open.
        emulator.send("GET", u"/pairs/p1.json"_qs, {}, {{"Accept", "text/event-stream"}});
        // The body is 10002 bytes: the 10000-byte run plus two quotes.
        emulator.send("PUT", u"/big.json?"_qs + auth, '"' + big + '"');
        // The count of open streams comes through a control request, which must not show up in the
        // log.
        QCOMPARE(emulator.openStreams(), 0); // control requests are not logged

        const QJsonArray log = emulator.requests();
        QCOMPARE(log.size(), 4);
        const QJsonObject put = log[0].toObject();
        QCOMPARE(put.value(u"method").toString(), u"PUT"_qs);
        QCOMPARE(put.value(u"path").toString(), u"/pairs/p1/members/u.json"_qs);
        // The query is logged without its leading question mark.
        QCOMPARE(put.value(u"query").toString(), auth);
        QCOMPARE(put.value(u"contentType").toString(), u"application/json"_qs);
        QCOMPARE(put.value(u"body").toString(), u"true"_qs);
        QCOMPARE(put.value(u"status").toInt(), 200);
        const QJsonObject remove = log[1].toObject();
        QCOMPARE(remove.value(u"method").toString(), u"DELETE"_qs);
        QCOMPARE(remove.value(u"path").toString(), u"/pairs/p1/inbox/mac/m%201.json"_qs);
        QCOMPARE(remove.value(u"body").toString(), QString());
        const QJsonObject refused = log[2].toObject();
        QCOMPARE(refused.value(u"accept").toString(), u"text/event-stream"_qs);
        QCOMPARE(refused.value(u"status").toInt(), 401);
        // The logged body is cut to 4096 characters out of the 10002 sent.
        QCOMPARE(log[3].toObject().value(u"body").toString().size(), 4096);

        QVERIFY(emulator.resetLog());
        QCOMPARE(emulator.requests().size(), 0);
    }

    void controlRefusesWhatItDoesNotUnderstand_data()
    {
        QTest::addColumn<QByteArray>("command");

        // The key differs from refuseStreams by one letter and must be refused as unknown rather
        // than matched loosely.
        QTest::newRow("unknown key") << QByteArray(R"({"refuseStream":{"status":401}})");
        // A status of 99 lies outside the accepted range of HTTP codes.
        QTest::newRow("status out of range") << QByteArray(R"({"refuseStreams":{"status":99}})");
        QTest::newRow("no status") << QByteArray(R"({"failSignUp":{"count":1}})");
        // Counts must be non-negative integers, so -1 and 1.5 are both refused.
        QTest::newRow("negative count") << QByteArray(R"({"redirectStreams":-1})");
        QTest::newRow("fractional count") << QByteArray(R"({"redirectStreams":1.5})");
        // A flag must be a JSON boolean; 1 is not accepted as true.
        QTest::newRow("flag not a boolean") << QByteArray(R"({"closeStreams":1})");
        QTest::newRow("not an object") << QByteArray("[]");
    }

    void controlRefusesWhatItDoesNotUnderstand()
    {
        QFETCH(QByteArray, command);
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        // Each row sends the raw command to the control endpoint and needs 400 for it.
        QCOMPARE(emulator.send("POST", u"/_emulator/control"_qs, command).status, 400);
    }

    void failSignUp()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        // A count of 2 makes exactly the next two sign-ups fail, after which sign-up works again.
        QVERIFY(emulator.control(
            {{u"failSignUp"_qs, QJsonObject{{u"status"_qs, 400}, {u"count"_qs, 2}}}}));

        for (int i = 0; i < 2; ++i) {
            const auto reply = emulator.send("POST", u"/v1/accounts:signUp?key=k"_qs);
            QCOMPARE(reply.status, 400);
            QCOMPARE(object(reply.body).value(u"error").toObject().value(u"code").toInt(), 400);
        }
        QCOMPARE(emulator.send("POST", u"/v1/accounts:signUp?key=k"_qs).status, 200);
    }

    void streamSendsInitialValueThenRelativeChanges()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        // The seed makes the initial event carry a non-empty snapshot of the streamed location.
        QVERIFY(emulator.database("PUT", u"/pairs/p1/inbox/mac/m1"_qs, R"({"a":1})").ok());
        QNetworkAccessManager network;
        // The stream covers /pairs/p1/inbox/mac, so every path in its events is relative to that
        // location.
        EventStreamReader stream(
            network, emulator.url(u"/pairs/p1/inbox/mac.json?auth="_qs + emulator.signUp()));
        // The first event is the initial value; it arriving means headers, status and stream count
        // are ready to check.
        QTRY_COMPARE(stream.events().size(), 1);
        QCOMPARE(stream.status(), 200);
        QCOMPARE(stream.header("Content-Type"), QByteArray("text/event-stream"));
        QCOMPARE(emulator.openStreams(), 1);

        // Writes through database() run while the stream stays open, and each must succeed before
        // its event is expected.
        const auto write = [&emulator](const QByteArray& method, const QString& path,
                                       const QByteArray& body = {}) {
            return emulator.database(method, path, body).ok();
        };
        QVERIFY(write("PUT", u"/pairs/p1/inbox/mac/m2"_qs, R"({"b":2})"));
        // A PATCH at the streamed location itself arrives as a patch at "/" carrying the raw
        // members, including m1:null.
        QVERIFY(write("PATCH", u"/pairs/p1/inbox/mac"_qs, R"({"m3":{"c":3},"m1":null})"));
        QVERIFY(write("PATCH", u"/pairs/p1/inbox/mac/m2"_qs, R"({"d":4})"));
        // A delete arrives as a put of null at the removed child.
        QVERIFY(write("DELETE", u"/pairs/p1/inbox/mac/m2"_qs));
        // Writes outside the subtree, above it without touching it, or deleting something absent,
        // produce no events, which is why the expected list has no entries for them.
        QVERIFY(write("PUT", u"/pairs/p2/inbox/mac/x"_qs, "1"));   // elsewhere
        QVERIFY(write("PUT", u"/pairs/p1/members/u"_qs, "true"));  // above, no change
        QVERIFY(write("DELETE", u"/pairs/p1/inbox/mac/never"_qs)); // nothing there
        // A PATCH above the location that reaches into it arrives as a put at the child it wrote,
        // here /m4.
        QVERIFY(write("PATCH", u"/pairs/p1"_qs, R"({"inbox/mac/m4":{"e":5}})"));
        // Replacing an ancestor arrives as a put at "/" with the new contents of the location.
        QVERIFY(write("PUT", u"/pairs/p1/inbox"_qs, R"({"mac":{"m5":1}})"));
        const auto post = emulator.database("POST", u"/pairs/p1/inbox/mac"_qs, R"("pushed")");
        const QString pushed = object(post.body).value(u"name").toString();
        QVERIFY(!pushed.isEmpty());
        // Deleting a far ancestor arrives as a put of null at "/", and the stream keeps going, as
        // the last write shows.
        QVERIFY(write("DELETE", u"/pairs"_qs));
        QVERIFY(write("PUT", u"/pairs/p1/inbox/mac/end"_qs, "0"));

        const QJsonArray expected{
            change("put", u"/"_qs, R"({"m1":{"a":1}})"),
            change("put", u"/m2"_qs, R"({"b":2})"),
            change("patch", u"/"_qs, R"({"m1":null,"m3":{"c":3}})"),
            change("patch", u"/m2"_qs, R"({"d":4})"),
            change("put", u"/m2"_qs, "null"),
            change("put", u"/m4"_qs, R"({"e":5})"),
            change("put", u"/"_qs, R"({"m5":1})"),
            change("put", u"/"_qs + pushed, R"("pushed")"),
            change("put", u"/"_qs, "null"),
            change("put", u"/end"_qs, "0"),
        };
        // Waiting for the full count before comparing avoids failing while later events are still
        // in flight.
        QTRY_COMPARE(stream.changes().size(), expected.size());
        QCOMPARE(stream.changes(), expected);
        // None of these writes, including the deletion of the whole subtree, ends the stream.
        QVERIFY(!stream.isFinished());
    }

    void streamSendsKeepAlives()
    {
        RelayEmulatorProcess emulator;
        // A 100 ms interval lets at least two keep-alives arrive within the default polling time.
        QVERIFY2(emulator.start({u"--keepalive-ms"_qs, u"100"_qs}),
                 qPrintable(emulator.errorString()));
        QVERIFY(emulator.database("PUT", u"/inbox/m1"_qs, "1").ok());
        QNetworkAccessManager network;
        EventStreamReader stream(network,
                                 emulator.url(u"/inbox.json?auth="_qs + emulator.signUp()));

        // Three events means the initial put followed by at least two keep-alives.
        QTRY_VERIFY(stream.events().size() >= 3);
        QCOMPARE(stream.events().first().type, QByteArray("put"));
        for (qsizetype i = 1; i < stream.events().size(); ++i) {
            QCOMPARE(stream.events()[i].type, QByteArray("keep-alive"));
            QCOMPARE(stream.events()[i].data, QByteArray("null"));
        }
        // Keep-alives leave the stored data unchanged.
        QCOMPARE(emulator.data(), parsed(R"({"inbox":{"m1":1}})"));
    }

    void streamCarriesLargeValueOnOneDataLine()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        QNetworkAccessManager network;
        EventStreamReader stream(network,
                                 emulator.url(u"/inbox.json?auth="_qs + emulator.signUp()));
        QTRY_COMPARE(stream.events().size(), 1);

        // A 2 MiB value; every 997th byte is set to a letter that depends on its offset, so a
        // dropped or shifted chunk changes the compared text.
        QByteArray text(2 * 1024 * 1024, 'A');
        for (qsizetype i = 0; i < text.size(); i += 997) {
            text[i] = static_cast<char>('a' + i % 26);
        }
        const QByteArray envelope = "{\"ciphertextB64\":\"" + text + "\",\"createdAtMs\":1}";
        QVERIFY(emulator.database("PUT", u"/inbox/big"_qs, envelope).ok());

        // The longer timeout allows for moving several megabytes through the stream.
        QTRY_COMPARE_WITH_TIMEOUT(stream.events().size(), 2, 10000);
        const auto& event = stream.events().last();
        QCOMPARE(event.type, QByteArray("put"));
        // The data line wraps the text in path and envelope JSON, so it must be longer than the
        // text alone.
        QVERIFY(event.data.size() > text.size());
        const QJsonObject payload = QJsonDocument::fromJson(event.data).object();
        QCOMPARE(payload.value(u"path").toString(), u"/big"_qs);
        QCOMPARE(payload.value(u"data").toObject().value(u"ciphertextB64").toString().toLatin1(),
                 text);
        // The sizes match because the stored envelope is re-serialised the same way: its two keys
        // are already in sorted order (ci before cr) and it has no spaces.
        QCOMPARE(emulator.database("GET", u"/inbox/big"_qs).body.size(), envelope.size());
    }

    void refusedStreams_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("500") << 500;
        QTest::newRow("503") << 503;
    }

    void refusedStreams()
    {
        QFETCH(int, status);
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        const QString url = u"/inbox.json?auth="_qs + emulator.signUp();
        // Two refusals are queued; only stream requests, those with the event-stream Accept
        // header, use them up.
        QVERIFY(emulator.control(
            {{u"refuseStreams"_qs, QJsonObject{{u"status"_qs, status}, {u"count"_qs, 2}}}}));

        // Ordinary reads pass and do not use up the refusals.
        QCOMPARE(emulator.send("GET", url).status, 200);
        for (int i = 0; i < 2; ++i) {
            // A request carrying the event-stream Accept header is treated as a stream request and
            // takes one refusal.
            const auto reply = emulator.send("GET", url, {}, {{"Accept", "text/event-stream"}});
            QCOMPARE(reply.status, status);
            QVERIFY(object(reply.body).value(u"error").isString());
        }
        QNetworkAccessManager network;
        // With both refusals used, the third stream request opens normally.
        EventStreamReader stream(network, emulator.url(url));
        QTRY_COMPARE(stream.events().size(), 1);
        QCOMPARE(stream.status(), 200);
    }

    void redirectedStreams()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        QVERIFY(emulator.database("PUT", u"/inbox/m1"_qs, "1").ok());
        const QString pathAndQuery = u"/inbox.json?auth="_qs + emulator.signUp();
        QNetworkAccessManager network;

        // One redirect is queued; with manual redirects the reader ends on the 307 instead of
        // following it.
        QVERIFY(emulator.control({{u"redirectStreams"_qs, 1}}));
        EventStreamReader manual(network, emulator.url(pathAndQuery),
                                 QNetworkRequest::ManualRedirectPolicy);
        QTRY_VERIFY(manual.isFinished());
        QCOMPARE(manual.status(), 307);
        // The Location points back to the very URL requested.
        QCOMPARE(QUrl(QString::fromLatin1(manual.header("Location"))), emulator.url(pathAndQuery));

        // Clearing the log leaves only the followed stream's requests for the status check below.
        QVERIFY(emulator.resetLog());
        QVERIFY(emulator.control({{u"redirectStreams"_qs, 2}}));
        // Two queued redirects are followed automatically, the third request opens the stream, and
        // only its initial value is seen.
        EventStreamReader followed(network, emulator.url(pathAndQuery));
        QTRY_COMPARE(followed.events().size(), 1);
        QCOMPARE(followed.changes(), QJsonArray{change("put", u"/"_qs, R"({"m1":1})")});

        QList<int> statuses;
        for (const auto& entry : emulator.requests()) {
            QCOMPARE(entry.toObject().value(u"method").toString(), u"GET"_qs);
            QCOMPARE(entry.toObject().value(u"path").toString() + u'?' +
                         entry.toObject().value(u"query").toString(),
                     pathAndQuery);
            statuses.append(entry.toObject().value(u"status").toInt());
        }
        // Three GETs to the same path and query are logged: two redirected and the one served.
        QCOMPARE(statuses, QList<int>({307, 307, 200}));
    }

    // A redirected write is answered 307 to itself on a connection that stays open, and
    // changes nothing; the same connection then serves the write.
    void redirectWritesKeepTheConnection()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        // The token is in the query, so the redirect target must carry it unchanged.
        const QByteArray target = "/a.json?auth=" + emulator.signUp().toUtf8();
        QVERIFY(emulator.control({{u"redirectWrites"_qs, 1}}));

        QTcpSocket socket;
        socket.connectToHost(emulator.baseUrl().host(),
                             static_cast<quint16>(emulator.baseUrl().port()));
        QVERIFY(socket.waitForConnected(5000));
        // HTTP/1.1 with keep-alive and a one-byte body, the digit 7.
        const QByteArray put = "PUT " + target +
                               " HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n"
                               "Content-Length: 1\r\n\r\n7";
        // Reads until the bytes hold a header end followed by a body that starts with { and ends
        // with }, or until no data arrives for 5 s.
        const auto answer = [&socket] {
            QByteArray bytes;
            while (!bytes.contains("\r\n\r\n{") || !bytes.endsWith('}')) {
                if (!socket.waitForReadyRead(5000))
                    break;
                bytes += socket.readAll();
            }
            return bytes;
        };
        socket.write(put);
        const QByteArray redirected = answer();
        QVERIFY2(redirected.startsWith("HTTP/1.1 307 "), redirected.constData());
        QVERIFY(redirected.contains("Connection: keep-alive\r\n"));
        // The Location is the base URL followed by exactly the requested target.
        QVERIFY(redirected.contains("\r\nLocation: " + emulator.baseUrl().toString().toUtf8() +
                                    target + "\r\n"));
        // The key a is absent, so the redirected PUT wrote nothing.
        QVERIFY(emulator.data().toObject().value(u"a"_qs).isUndefined());

        // Reusing the same socket shows the connection stayed open after the 307.
        socket.write(put);
        const QByteArray written = answer();
        QVERIFY2(written.startsWith("HTTP/1.1 200 "), written.constData());
        QCOMPARE(emulator.data().toObject().value(u"a"_qs).toInt(), 7);
    }

    void closeStreamsEndsThemCleanly()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        const QUrl url = emulator.url(u"/inbox.json?auth="_qs + emulator.signUp());
        QNetworkAccessManager network;
        // Two streams on the same URL let the test check that one close command ends all open
        // streams.
        EventStreamReader first(network, url);
        EventStreamReader second(network, url);
        QTRY_COMPARE(first.events().size(), 1);
        QTRY_COMPARE(second.events().size(), 1);
        QCOMPARE(emulator.openStreams(), 2);

        // Closing ends each response normally, so the readers finish with NoError.
        QVERIFY(emulator.control({{u"closeStreams"_qs, true}}));
        QTRY_VERIFY(first.isFinished());
        QTRY_VERIFY(second.isFinished());
        QCOMPARE(first.error(), QNetworkReply::NoError);
        QCOMPARE(second.error(), QNetworkReply::NoError);
        QCOMPARE(emulator.openStreams(), 0);

        EventStreamReader again(network, url);
        QTRY_COMPARE(again.events().size(), 1);
        QCOMPARE(emulator.openStreams(), 1);
        // A client that goes away is forgotten.
        again.abort();
        // The server notices the abort asynchronously, so the count is polled.
        QTRY_COMPARE(emulator.openStreams(), 0);
    }

    void expiredTokenRevokesStream_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("expireByControl");

        // One row revokes tokens by control command and the other lets a one-second lifetime
        // expire; the stream must end the same way in both.
        QTest::newRow("expireTokens control") << QStringList() << true;
        QTest::newRow("lifetime runs out")
            << QStringList{u"--token-lifetime-s"_qs, u"1"_qs} << false;
    }

    void expiredTokenRevokesStream()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, expireByControl);
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(arguments), qPrintable(emulator.errorString()));
        QNetworkAccessManager network;
        EventStreamReader stream(network,
                                 emulator.url(u"/inbox.json?auth="_qs + emulator.signUp()));
        QTRY_COMPARE(stream.events().size(), 1);

        if (expireByControl) {
            QVERIFY(emulator.control({{u"expireTokens"_qs, true}}));
        }
        // The emulator ends the stream itself, so only waiting is needed in the lifetime row.
        QTRY_VERIFY_WITH_TIMEOUT(stream.isFinished(), 5000);
        QCOMPARE(stream.error(), QNetworkReply::NoError);
        // Exactly two events: the initial value and auth_revoked, whose data is a JSON string.
        QCOMPARE(stream.events().size(), 2);
        QCOMPARE(stream.events().last().type, QByteArray("auth_revoked"));
        QVERIFY(parsed(stream.events().last().data).isString());
        QCOMPARE(emulator.openStreams(), 0);
    }

    void httpFraming_data()
    {
        // Each element is written on its own, and the answer's opening bytes are checked after all
        // of them.
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QByteArray>("answerStart");

        // Only headers are sent, so a 413 shows the length was judged before any body bytes were
        // read.
        QTest::newRow("body over the cap is refused before it is read")
            << QList<QByteArray>{"PUT /a.json HTTP/1.1\r\nContent-Length: 67108865\r\n\r\n"}
            << QByteArray("HTTP/1.1 413 ");
        QTest::newRow("chunked request body")
            << QList<QByteArray>{"PUT /a.json HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"}
            << QByteArray("HTTP/1.1 501 ");
        QTest::newRow("malformed Content-Length")
            << QList<QByteArray>{"PUT /a.json HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"}
            << QByteArray("HTTP/1.1 400 ");
        QTest::newRow("malformed request line")
            << QList<QByteArray>{"GARBAGE\r\n\r\n"} << QByteArray("HTTP/1.1 400 ");
        QTest::newRow("unknown protocol version")
            << QList<QByteArray>{"GET /_emulator/streams HTTP/2.0\r\n\r\n"}
            << QByteArray("HTTP/1.1 505 ");
        // The header never ends, so the refusal must come once it grows past the limit, not after
        // a blank line.
        QTest::newRow("header over the cap")
            << QList<QByteArray>{"GET / HTTP/1.1\r\nX-Big: " + QByteArray(70000, 'x')}
            << QByteArray("HTTP/1.1 431 ");
        // The header name and the body are split across writes; 21 is the length of
        // {"redirectStreams":0}: 19 bytes of key with its quotes, braces and colon, plus the digit
        // and closing brace.
        QTest::newRow("body across writes")
            << QList<QByteArray>{"POST /_emulator/control HTTP/1.1\r\nContent-Len",
                                 "gth: 21\r\nConnection: close\r\n\r\n{\"redirec", "tStreams\":0}"}
            << QByteArray("HTTP/1.1 200 ");
    }

    void httpFraming()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QByteArray, answerStart);
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));

        QTcpSocket socket;
        socket.connectToHost(emulator.baseUrl().host(),
                             static_cast<quint16>(emulator.baseUrl().port()));
        QVERIFY(socket.waitForConnected(5000));
        for (const QByteArray& bytes : writes) {
            socket.write(bytes);
            QVERIFY(socket.waitForBytesWritten(5000));
            // The pause gives the server time to read each piece separately, so parsing across
            // reads is exercised.
            QTest::qWait(20);
        }
        QByteArray answer;
        // Reads until the server closes the connection or stops sending for 5 s; the final readAll
        // picks up bytes that came with the close.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) {
            answer += socket.readAll();
        }
        answer += socket.readAll();
        QVERIFY2(answer.startsWith(answerStart), answer.left(200).constData());
        // Every answer here announces it closes the connection, the refusals and the explicit
        // Connection: close request alike.
        QVERIFY(answer.contains("Connection: close\r\n"));
    }

    void keepAliveServesSeveralRequestsOnOneConnection()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        QTcpSocket socket;
        socket.connectToHost(emulator.baseUrl().host(),
                             static_cast<quint16>(emulator.baseUrl().port()));
        QVERIFY(socket.waitForConnected(5000));
        // Two pipelined requests in one write; only the second asks to close the connection.
        socket.write("GET /_emulator/streams HTTP/1.1\r\n\r\n"
                     "GET /_emulator/data HTTP/1.1\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) {
            answer += socket.readAll();
        }
        answer += socket.readAll();
        // Both requests are answered on this one connection, the first marked keep-alive.
        QCOMPARE(answer.count("HTTP/1.1 200 OK\r\n"), 2);
        QVERIFY(answer.contains("Connection: keep-alive\r\n"));
        // The data request comes last and its body is null because nothing was written.
        QVERIFY(answer.endsWith("\r\n\r\nnull"));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stderrContains");

        QTest::newRow("any address")
            << QStringList{u"--host"_qs, u"0.0.0.0"_qs} << 2 << u"loopback"_qs;
        QTest::newRow("not an address")
            << QStringList{u"--host"_qs, u"example.org"_qs} << 2 << u"not an IP address"_qs;
        // 70000 is above the largest TCP port, 65535.
        QTest::newRow("port out of range")
            << QStringList{u"--port"_qs, u"70000"_qs} << 2 << u"--port"_qs;
        QTest::newRow("zero keep-alive")
            << QStringList{u"--keepalive-ms"_qs, u"0"_qs} << 2 << u"--keepalive-ms"_qs;
        QTest::newRow("unknown option") << QStringList{u"--verbose"_qs} << 2 << u"verbose"_qs;
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, stderrContains);
        // Checking the binary first gives a clear failure when it is absent instead of a timeout.
        QVERIFY2(QFileInfo(RelayEmulatorProcess::binaryPath()).isExecutable(),
                 qPrintable(RelayEmulatorProcess::binaryPath()));

        QProcess process;
        process.start(RelayEmulatorProcess::binaryPath(), arguments);
        // A usage error should exit quickly; ten seconds bounds the wait.
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        // Nothing may go to standard output on a usage error, only to stderr.
        QVERIFY(process.readAllStandardOutput().isEmpty());
        QVERIFY(QString::fromLocal8Bit(process.readAllStandardError()).contains(stderrContains));
    }

    void terminatesCleanlyOnSigterm()
    {
        RelayEmulatorProcess emulator;
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        QNetworkAccessManager network;
        EventStreamReader stream(network,
                                 emulator.url(u"/inbox.json?auth="_qs + emulator.signUp()));
        // An open stream is in place so that stop() must succeed while a client is still
        // connected.
        QTRY_COMPARE(stream.events().size(), 1);
        QVERIFY(emulator.stop());
        QVERIFY(!emulator.isRunning());
    }
};

// Runs the tests under QCoreApplication, with no GUI, which is enough for the network and socket
// event handling used here.
QTEST_GUILESS_MAIN(TestRelayEmulator)
#include "tst_relayemulator.moc"
