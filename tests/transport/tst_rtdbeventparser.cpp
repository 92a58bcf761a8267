/*
 * Exercises RTDBEventParser's static helpers with table-driven Qt tests. parseEnvelopes takes an
 * event type and the raw JSON of one event and returns the envelopes found in it. visitEnvelopes
 * hands each envelope, together with the key it sits under, to a callback and reports whether the
 * event parsed. isStale decides from a creation time, a current time and a maximum age. The
 * helpers below build every JSON document by plain byte concatenation, so each row is fed to the
 * parser exactly as written, and results are compared through their ids.
 */
#include "transport/RTDBEventParser.h"

#include <QTest>

#include <limits>

using namespace vellumtide;

namespace {

// Builds a complete envelope object with every field the parser needs. The id is pasted in
// unescaped, so callers pass plain ASCII ids. The tables that use it vary only the id and
// createdAtMs.
QByteArray envelope(const char* id, qint64 createdAtMs)
{
    return QByteArray(R"({"protocolVersion":1,"id":")") + id +
           R"(","kind":"text","senderId":"phone","createdAtMs":)" +
           QByteArray::number(createdAtMs) +
           R"(,"nonceB64":"AAAAAAAAAAAAAAAA","ciphertextB64":"q83v/w=="})";
}

// Wraps a path and a data value into one event object. Both are inserted as raw JSON text, so a
// caller can pass an escaped path such as "\\/" or a literal such as "null".
QByteArray eventData(const QByteArray& path, const QByteArray& data)
{
    return "{\"path\":\"" + path + "\",\"data\":" + data + '}';
}

// Keeps the ids in the order the parser returned them, so a comparison checks both which envelopes
// came back and their order.
QStringList ids(const QList<WireEnvelope>& envelopes)
{
    QStringList result;
    for (const WireEnvelope& e : envelopes)
        result.append(e.id);
    return result;
}

} // namespace

class TestRTDBEventParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseEnvelopes_data()
    {
        QTest::addColumn<QString>("eventType");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("expected");

        const QByteArray a = envelope("a", 100);
        const QByteArray inbox = eventData("/", "{\"k1\":" + a + '}');
        // The same valid inbox is expected to give nothing for every type except lowercase "put"
        // and "patch"; "PUT" and "Patch" show that the type match is case-sensitive.
        for (const char* type : {"keep-alive", "cancel", "auth_revoked", "", "PUT", "Patch"})
            QTest::addRow("event type '%s'", type)
                << QString::fromLatin1(type) << inbox << QStringList();

        QTest::newRow("root emptied") << u"put"_qs << eventData("/", "null") << QStringList();
        // Keys k1, k2 and k3 hold stamps 300, 100 and 200, and the result is expected in ascending
        // createdAtMs order: a, b, c.
        QTest::newRow("root sorted by createdAtMs")
            << u"put"_qs
            << eventData("/", "{\"k1\":" + envelope("c", 300) + ",\"k2\":" + envelope("a", 100) +
                                  ",\"k3\":" + envelope("b", 200) + '}')
            << QStringList{u"a"_qs, u"b"_qs, u"c"_qs};
        // z and a both carry 500, and m carries 499. The expected order is earlier (499), then
        // first, then second: ties keep document order, not key order.
        QTest::newRow("equal stamps keep document order")
            << u"put"_qs
            << eventData("/", "{\"z\":" + envelope("first", 500) +
                                  ",\"a\":" + envelope("second", 500) +
                                  ",\"m\":" + envelope("earlier", 499) + '}')
            << QStringList{u"earlier"_qs, u"first"_qs, u"second"_qs};
        // A member lacking required fields is dropped without losing the valid member after it.
        QTest::newRow("root skips a member missing fields")
            << u"put"_qs
            << eventData("/", "{\"k1\":{\"id\":\"partial\",\"createdAtMs\":1},\"k2\":" + a + '}')
            << QStringList{u"a"_qs};
        // createdAtMs is a string here, a type mismatch in the middle of the object; the parser is
        // still expected to read on and return k2.
        QTest::newRow("root skips a member of the wrong type half-way, reads on")
            << u"put"_qs
            << eventData("/",
                         R"({"k1":{"protocolVersion":1,"id":"bad","kind":"text","createdAtMs":"7",)"
                         R"("senderId":"p","nonceB64":"","ciphertextB64":""},"k2":)" +
                             a + '}')
            << QStringList{u"a"_qs};
        // Strings, numbers, null and arrays are all skipped, even an array that holds a valid
        // envelope.
        QTest::newRow("root skips values that are no objects")
            << u"put"_qs
            << eventData("/",
                         "{\"s\":\"text\",\"n\":5,\"l\":[" + a + "],\"z\":null,\"k\":" + a + '}')
            << QStringList{u"a"_qs};
        // When the root data is an array rather than an object, nothing is returned, even though
        // the array holds an envelope.
        QTest::newRow("root data not an object")
            << u"put"_qs << eventData("/", "[" + a + "]") << QStringList();
        QTest::newRow("patch at root lists the new member")
            << u"patch"_qs << eventData("/", "{\"-Nnew\":" + envelope("new", 9) + '}')
            << QStringList{u"new"_qs};
        QTest::newRow("put at a message key")
            << u"put"_qs << eventData("/-Nxyz", a) << QStringList{u"a"_qs};
        // A patch carrying only some fields is not a whole envelope, so nothing is listed.
        QTest::newRow("patch at a message key with some fields")
            << u"patch"_qs << eventData("/-Nxyz", R"({"createdAtMs":5,"kind":"text"})")
            << QStringList();
        QTest::newRow("put at a message key, deleted")
            << u"put"_qs << eventData("/-Nxyz", "null") << QStringList();
        QTest::newRow("put at a single field")
            << u"put"_qs << eventData("/-Nxyz/createdAtMs", "5") << QStringList();
        // Any path whose data is a complete envelope yields that envelope, however deep the path
        // is.
        QTest::newRow("put at a deeper path whose value is a whole envelope")
            << u"put"_qs << eventData("/a/b", a) << QStringList{u"a"_qs};
        QTest::newRow("members after data")
            << u"put"_qs << "{\"data\":" + a + ",\"path\":\"/k\"}" << QStringList{u"a"_qs};
        QTest::newRow("other members ignored")
            << u"put"_qs << "{\"path\":\"/k\",\"x\":{\"y\":[1,2]},\"data\":" + a + '}'
            << QStringList{u"a"_qs};
        // The escaped "\/" decodes to "/", so this event is read as a root event.
        QTest::newRow("escaped path")
            << u"put"_qs << eventData("\\/", "{\"k\":" + a + '}') << QStringList{u"a"_qs};

        // Each malformed payload from here on is expected to give an empty list rather than a
        // partial one.
        QTest::newRow("array payload") << u"put"_qs << "[" + inbox + "]" << QStringList();
        QTest::newRow("not JSON") << u"put"_qs << QByteArray("event: put") << QStringList();
        QTest::newRow("empty") << u"put"_qs << QByteArray() << QStringList();
        QTest::newRow("string payload") << u"put"_qs << QByteArray("\"/\"") << QStringList();
        QTest::newRow("path missing") << u"put"_qs << "{\"data\":" + a + '}' << QStringList();
        QTest::newRow("path a number")
            << u"put"_qs << "{\"path\":1,\"data\":" + a + '}' << QStringList();
        QTest::newRow("data missing")
            << u"put"_qs << QByteArray(R"({"path":"/"})") << QStringList();
        QTest::newRow("truncated") << u"put"_qs << inbox.chopped(1) << QStringList();
        // A syntax error after a good envelope is expected to discard that envelope too, so
        // parsing is all or nothing.
        QTest::newRow("broken after a good envelope")
            << u"put"_qs << eventData("/", "{\"k1\":" + a + ",\"k2\":{\"id\":}") << QStringList();
        QTest::newRow("trailing content") << u"put"_qs << inbox + "{}" << QStringList();
    }

    void parseEnvelopes()
    {
        QFETCH(QString, eventType);
        QFETCH(QByteArray, json);
        QFETCH(QStringList, expected);
        QCOMPARE(ids(RTDBEventParser::parseEnvelopes(eventType, json)), expected);
    }

    // Each envelope comes with the inbox key it is stored under, which need not be its id,
    // so that whatever is found can be removed from where it lies.
    void visitEnvelopesNamesTheirKeys_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("visited");
        QTest::addColumn<bool>("parsed");
        // The non-object x is skipped, and k2 (stamp 5) comes before k1 (stamp 1): visiting
        // follows document order, unlike the sorted result of parseEnvelopes.
        QTest::newRow("root, document order")
            << eventData("/", "{\"k2\":" + envelope("b", 5) +
                                  ",\"x\":7,\"k1\":" + envelope("a", 1) + '}')
            << QStringList{u"k2=b"_qs, u"k1=a"_qs} << true;
        QTest::newRow("child") << eventData("/k9", envelope("c", 1)) << QStringList{u"k9=c"_qs}
                               << true;
        // When the envelope does not sit directly under an inbox key, it is reported with an empty
        // key.
        QTest::newRow("deeper path")
            << eventData("/k9/more", envelope("c", 1)) << QStringList{u"=c"_qs} << true;
        QTest::newRow("path without slash")
            << eventData("k9", envelope("c", 1)) << QStringList{u"=c"_qs} << true;
        // A deletion parses successfully but visits nothing.
        QTest::newRow("deleted") << eventData("/k9", "null") << QStringList{} << true;
        QTest::newRow("cut short")
            << QByteArray(R"({"path":"/","data":{"k1":)") << QStringList{} << false;
    }

    void visitEnvelopesNamesTheirKeys()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, visited);
        QFETCH(bool, parsed);
        QStringList seen;
        const bool ok = RTDBEventParser::visitEnvelopes(
            u"put", data, [&seen](const QString& key, const WireEnvelope& found) {
                seen.append(key + u'=' + found.id);
            });
        QCOMPARE(ok, parsed);
        // Visits are only compared when parsing succeeded; for a failed parse the test makes no
        // claim about what the callback saw.
        if (parsed)
            QCOMPARE(seen, visited);
    }

    // Checks every field, including the optional ones: mimeType is set, while an explicit null
    // filename must decode to nullopt. The stamp 1718000000123 does not fit in 32 bits, so it also
    // checks that createdAtMs is read as a 64-bit value.
    void decodesEveryField()
    {
        const QByteArray json = eventData(
            "/k",
            R"({"protocolVersion":2,"id":"x","kind":"photo","senderId":"s","createdAtMs":1718000000123,)"
            R"("nonceB64":"bm9uY2U=","ciphertextB64":"Y2lwaGVy","mimeType":"image/png","filename":null})");
        const auto envelopes = RTDBEventParser::parseEnvelopes(u"put", json);
        QCOMPARE(envelopes.size(), 1);
        const WireEnvelope expected{.protocolVersion = 2,
                                    .id = u"x"_qs,
                                    .kind = HandoffKind::photo,
                                    .senderId = u"s"_qs,
                                    .createdAtMs = Q_INT64_C(1718000000123),
                                    .nonceB64 = "bm9uY2U=",
                                    .ciphertextB64 = "Y2lwaGVy",
                                    .mimeType = u"image/png"_qs,
                                    .filename = std::nullopt};
        QCOMPARE(envelopes.first(), expected);
    }

    // Expects stale to be true exactly when nowMs − createdAtMs exceeds maxAgeMs. For example,
    // 1,000,000 − 400,000 = 600,000 is not stale, while 600,001 is. A negative age, meaning a
    // future stamp, is never stale.
    void isStale_data()
    {
        QTest::addColumn<qint64>("createdAtMs");
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<qint64>("maxAgeMs");
        QTest::addColumn<bool>("stale");

        constexpr qint64 min = std::numeric_limits<qint64>::min();
        constexpr qint64 max = std::numeric_limits<qint64>::max();
        QTest::newRow("exactly the limit")
            << qint64(400'000) << qint64(1'000'000) << qint64(600'000) << false;
        QTest::newRow("one past the limit")
            << qint64(399'999) << qint64(1'000'000) << qint64(600'000) << true;
        QTest::newRow("in the future")
            << qint64(2'000'000) << qint64(1'000'000) << qint64(600'000) << false;
        QTest::newRow("other limit") << qint64(0) << qint64(1'001) << qint64(1'000) << true;
        // Here 1,000 − min overflows qint64. The row expects a result of "very old" rather than a
        // wrapped negative age.
        QTest::newRow("age overflows upwards") << min << qint64(1'000) << qint64(600'000) << true;
        // Here −1,000 − max overflows downwards. The row expects a result of "far in the future",
        // so not stale.
        QTest::newRow("age overflows downwards")
            << max << qint64(-1'000) << qint64(600'000) << false;
    }

    void isStale()
    {
        QFETCH(qint64, createdAtMs);
        QFETCH(qint64, nowMs);
        QFETCH(qint64, maxAgeMs);
        QFETCH(bool, stale);
        QCOMPARE(RTDBEventParser::isStale(createdAtMs, nowMs, maxAgeMs), stale);
    }

    // The one-argument overload is expected to use the current time and a ten-minute limit. Nine
    // and eleven minutes leave a minute of margin on each side, so time passing between the calls
    // cannot flip either result.
    void isStaleDefaultsToNowAndTenMinutes()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(!RTDBEventParser::isStale(now - 9 * 60'000));
        QVERIFY(RTDBEventParser::isStale(now - 11 * 60'000));
    }
};

// Runs without a GUI. The moc include is required because the Q_OBJECT class is declared in this
// .cpp file.
QTEST_GUILESS_MAIN(TestRTDBEventParser)
#include "tst_rtdbeventparser.moc"
