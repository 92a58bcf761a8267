/*
 * Exercises WireEnvelope's JSON decoding and encoding through Qt Test slots. A fixed nine-key
 * envelope from fullEnvelopeJson is the base for almost every case. withMember derives variants by
 * dropping one member and, when given raw JSON text, appending it again as the last member, so the
 * decoder sees exactly the bytes under test. The rows in decoding_data feed decoding, which only
 * checks whether fromJson yields a value. The other slots check decoded fields, encoded output,
 * round trips and the defaults of a freshly constructed envelope.
 */
#include "model/WireEnvelope.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace vellumtide;

namespace {

QByteArray fullEnvelopeJson()
{
    // Adjacent raw string literals concatenate into one JSON object; the ciphertext is written
    // with an escaped slash so decodesAllNineKeys can check that fromJson unescapes it.
    return R"({"protocolVersion":1,"id":"5b7c0d7e-0000-4000-8000-000000000001","kind":"photo",)"
           R"("senderId":"phone-1","createdAtMs":1718000000123,"nonceB64":"AAAAAAAAAAAAAAAA",)"
           R"("ciphertextB64":"q83v\/w==","mimeType":"image/jpeg","filename":"IMG_0001.jpg"})";
}

// The full envelope with one member replaced (or removed when `value` is empty).
QByteArray withMember(const char* key, const QByteArray& value)
{
    // Parsing through QJsonDocument and removing the key leaves an object with only the other
    // members.
    auto object = QJsonDocument::fromJson(fullEnvelopeJson()).object();
    object.remove(QString::fromLatin1(key));
    // Compact output ends with the object's closing brace; chopping that brace lets the raw value
    // be appended unparsed, so malformed JSON reaches fromJson byte for byte, for example
    // withMember("kind", "3") ends in ,"kind":3}.
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // An empty value leaves the member removed, which the "missing" rows rely on.
    if (!value.isEmpty()) {
        json.chop(1);
        json += ",\"" + QByteArray(key) + "\":" + value + '}';
    }
    return json;
}

} // namespace

class TestWireEnvelope : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Checks every field, including that both optional strings come back as engaged optionals.
    void decodesAllNineKeys()
    {
        const auto envelope = WireEnvelope::fromJson(fullEnvelopeJson());
        QVERIFY(envelope);
        QCOMPARE(envelope->protocolVersion, 1);
        QCOMPARE(envelope->id, u"5b7c0d7e-0000-4000-8000-000000000001"_qs);
        QCOMPARE(envelope->kind, HandoffKind::photo);
        QCOMPARE(envelope->senderId, u"phone-1"_qs);
        QCOMPARE(envelope->createdAtMs, Q_INT64_C(1718000000123));
        QCOMPARE(envelope->nonceB64, QByteArray("AAAAAAAAAAAAAAAA"));
        QCOMPARE(envelope->ciphertextB64, QByteArray("q83v/w==")); // "\/" unescaped
        QCOMPARE(envelope->mimeType, std::optional(u"image/jpeg"_qs));
        QCOMPARE(envelope->filename, std::optional(u"IMG_0001.jpg"_qs));
    }

    // Each row pairs input bytes with whether fromJson must succeed. Unknown members are accepted
    // in any shape but must still be valid JSON. Required members must be present, non-null and of
    // the right type.
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");

        // Drops filename through withMember, then strips the mimeType member's text from the
        // compact output, leaving only the seven required keys.
        QTest::newRow("optional keys missing") << withMember("filename", {}).replace(
            ",\"mimeType\":\"image/jpeg\"", "") << true;
        QTest::newRow("mimeType null") << withMember("mimeType", "null") << true;
        QTest::newRow("filename null") << withMember("filename", "null") << true;
        QTest::newRow("unknown key") << withMember("extra", "{\"nested\":[1,2,3]}") << true;
        QTest::newRow("unknown key, every JSON type")
            << withMember("extra", R"([{"a":{}},[],"\u00e9\n",-0.5e+3,1E2,0,true,false,null])") << true;
        // A number too large for any 64-bit integer or double must still be skipped over when its
        // member is ignored.
        QTest::newRow("unknown key, number beyond 64 bits")
            << withMember("extra", "123456789012345678901234567890e999") << true;
        // Unread members must still be well-formed JSON.
        QTest::newRow("unknown key, empty array element") << withMember("extra", "[1,,2]") << false;
        QTest::newRow("unknown key, trailing comma") << withMember("extra", "[1,2,]") << false;
        QTest::newRow("unknown key, misspelt literal") << withMember("extra", "tru") << false;
        QTest::newRow("unknown key, misspelt null") << withMember("extra", "nul") << false;
        QTest::newRow("unknown key, missing colon") << withMember("extra", R"({"a" 1})") << false;
        QTest::newRow("unknown key, bare word") << withMember("extra", "[hello]") << false;
        QTest::newRow("unknown key, bad number") << withMember("extra", "[01]") << false;
        QTest::newRow("unknown key, number without digits") << withMember("extra", "-") << false;
        QTest::newRow("unknown key, bad escape") << withMember("extra", R"("\x")") << false;
        QTest::newRow("unknown key, bad escape in nested key") << withMember("extra", R"({"\q":1})") << false;
        // Sixty levels must be accepted and 100000 refused, so any depth limit the decoder applies
        // lies between the two.
        QTest::newRow("unknown key, arrays nested 60 deep")
            << withMember("extra", QByteArray(60, '[') + QByteArray(60, ']')) << true;
        QTest::newRow("unknown key, arrays nested 100000 deep")
            << withMember("extra", QByteArray(100000, '[') + QByteArray(100000, ']')) << false;
        QTest::newRow("unknown key, objects nested 100000 deep")
            << withMember("extra",
                          QByteArray("{\"a\":").repeated(100000) + "1" + QByteArray(100000, '}'))
            << false;
        // A raw U+0001 byte inside a string is not valid JSON, whether in an ignored member or a
        // required one.
        QTest::newRow("unknown key, raw control character") << withMember("extra", "\"a\x01\"") << false;
        QTest::newRow("ciphertext with raw control character")
            << withMember("ciphertextB64", "\"AAAA\x01\"") << false;
        // The lowercase string otp is an accepted kind; the capitalised and unknown rows further
        // down show kind matching is exact.
        QTest::newRow("kind otp") << withMember("kind", "\"otp\"") << true;
        QTest::newRow("empty strings kept") << withMember("senderId", "\"\"") << true;
        // Whitespace around the object is allowed, whereas an array root or a second object after
        // the first is refused.
        QTest::newRow("surrounding whitespace") << " \n" + fullEnvelopeJson() + "\r\n " << true;

        // Each of the seven required keys yields two rows, one missing and one null, and both must
        // fail.
        for (const char* key : {"protocolVersion", "id", "kind", "senderId", "createdAtMs",
                                "nonceB64", "ciphertextB64"}) {
            QTest::addRow("%s missing", key) << withMember(key, {}) << false;
            QTest::addRow("%s null", key) << withMember(key, "null") << false;
        }
        QTest::newRow("kind capitalised") << withMember("kind", "\"Photo\"") << false;
        QTest::newRow("kind unknown") << withMember("kind", "\"video\"") << false;
        QTest::newRow("kind as number") << withMember("kind", "3") << false;
        QTest::newRow("createdAtMs as string") << withMember("createdAtMs", "\"1718000000123\"") << false;
        // protocolVersion must be an integer: 1.5 is refused, not truncated to 1.
        QTest::newRow("protocolVersion fractional") << withMember("protocolVersion", "1.5") << false;
        QTest::newRow("id as number") << withMember("id", "7") << false;
        QTest::newRow("mimeType as number") << withMember("mimeType", "12") << false;
        QTest::newRow("filename as array") << withMember("filename", "[]") << false;
        QTest::newRow("mimeType misspelt null") << withMember("mimeType", "nul") << false;
        QTest::newRow("filename misspelt null") << withMember("filename", "nulx") << false;
        // Only a single top-level object is accepted, and a cut-off or empty input fails rather
        // than yielding a partial envelope.
        QTest::newRow("array root") << "[" + fullEnvelopeJson() + "]" << false;
        QTest::newRow("two objects") << fullEnvelopeJson() + fullEnvelopeJson() << false;
        QTest::newRow("truncated") << fullEnvelopeJson().chopped(1) << false;
        QTest::newRow("not JSON") << QByteArray("hello") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        // Only success or failure is compared here; field values are checked in the other slots.
        QCOMPARE(WireEnvelope::fromJson(json).has_value(), decodes);
    }

    // Absent and explicit null optionals both decode to disengaged optionals; this input is
    // re-serialised in QJsonDocument's default indented form, so the decoder also sees line breaks
    // and indentation.
    void missingAndNullOptionalsAreAbsent()
    {
        auto object = QJsonDocument::fromJson(fullEnvelopeJson()).object();
        object.remove(u"mimeType"_qs);
        object[u"filename"_qs] = QJsonValue::Null;
        const auto envelope = WireEnvelope::fromJson(QJsonDocument(object).toJson());
        QVERIFY(envelope);
        QVERIFY(!envelope->mimeType);
        QVERIFY(!envelope->filename);
    }

    void noValueIsNormalised()
    {
        const auto envelope = WireEnvelope::fromJson(withMember("senderId", "\"  Pixel \\u00e9 \""));
        QVERIFY(envelope);
        QCOMPARE(envelope->senderId, u"  Pixel é "_qs);
    }

    void decodesInPlaceWhenPadded()
    {
        QByteArray padded = fullEnvelopeJson();
        // Reserving capacity jsonPaddingBytes beyond the size gives the buffer spare room past its
        // end; decoding it must give the same envelope as a fresh copy without that room.
        padded.reserve(padded.size() + WireEnvelope::jsonPaddingBytes() + 1);
        QCOMPARE(WireEnvelope::fromJson(padded), WireEnvelope::fromJson(fullEnvelopeJson()));
    }

    // A default envelope with only some fields set encodes to compact JSON with seven members. The
    // two optionals are left out rather than written as null, kind link is written as its
    // lowercase name, and decoding gives back an equal envelope.
    void encodingLeavesAbsentOptionalsOut()
    {
        WireEnvelope envelope;
        envelope.kind = HandoffKind::link;
        envelope.senderId = u"mac-1"_qs;
        envelope.nonceB64 = "AAAAAAAAAAAAAAAA";
        envelope.ciphertextB64 = "q83v/w==";
        const QByteArray json = envelope.toJson();
        QVERIFY(!json.contains(' '));
        const auto object = QJsonDocument::fromJson(json).object();
        QCOMPARE(object.keys().size(), 7);
        QVERIFY(!object.contains(u"mimeType"_qs));
        QCOMPARE(object[u"kind"_qs].toString(), u"link"_qs);
        QCOMPARE(WireEnvelope::fromJson(json), std::optional(envelope));
    }

    void encodingRoundTripsAllFields()
    {
        const auto original = WireEnvelope::fromJson(fullEnvelopeJson());
        QVERIFY(original);
        const QByteArray json = original->toJson();
        // All nine keys appear when both optionals are set, and decoding the output reproduces the
        // original exactly.
        QCOMPARE(QJsonDocument::fromJson(json).object().keys().size(), 9);
        QCOMPARE(WireEnvelope::fromJson(json), original);
    }

    void largeTimestampsSurviveEncoding()
    {
        WireEnvelope envelope;
        // The value is 2^53 + 1, so it must be written and read as a 64-bit integer rather than
        // passed through a double.
        envelope.createdAtMs = Q_INT64_C(9007199254740993); // not representable as a double
        QCOMPARE(WireEnvelope::fromJson(envelope.toJson())->createdAtMs, envelope.createdAtMs);
    }

    // Each default envelope gets its own lowercase UUID in 8-4-4-4-12 form, protocol version 1,
    // and a creation time in milliseconds between the two clock reads around construction.
    void defaults()
    {
        const auto before = QDateTime::currentMSecsSinceEpoch();
        const WireEnvelope a;
        const WireEnvelope b;
        // Static, so the pattern is compiled once however often the slot runs.
        static const QRegularExpression uuid(
            u"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"_qs);
        QVERIFY2(uuid.match(a.id).hasMatch(), qPrintable(a.id));
        QVERIFY(a.id != b.id);
        QCOMPARE(a.protocolVersion, 1);
        QVERIFY(a.createdAtMs >= before && a.createdAtMs <= QDateTime::currentMSecsSinceEpoch());
    }
};

QTEST_GUILESS_MAIN(TestWireEnvelope)
#include "tst_wireenvelope.moc"
