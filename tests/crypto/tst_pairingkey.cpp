/*
 * Checks how a pairing is created, how its base64 key is decoded and how its pair hash is formed.
 * Two calls to createPairing give different ids and keys each time. pairingKeyOf returns nothing
 * for a line break, missing padding or a non-Latin character, and does not check the decoded
 * length. pairHashOf gives 12 characters that follow the pair id and none of the other members.
 */
#include "crypto/PairingKey.h"

#include <QRegularExpression>
#include <QTest>

using namespace vellumtide;

// Lets the data table carry an optional byte array; an empty optional in a row means pairingKeyOf
// must fail on that text.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

// Only the members the key and the fingerprint are made from.
PairingConfig sampleConfig()
{
    PairingConfig config;
    config.pairId = u"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b"_qs;
    config.pairingKeyB64 = u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="_qs;
    return config;
}

// Anchored, so upper-case hex, braces or surrounding text all fail to match.
const QRegularExpression
    lowerUuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

} // namespace

class TestPairingKey : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void createdConfiguration()
    {
        const auto config = createPairing(u"https://rtdb.test"_qs, u"api-key"_qs);
        QCOMPARE(config.protocolVersion, 1);
        QVERIFY2(lowerUuid.match(config.pairId).hasMatch(), qPrintable(config.pairId));
        QVERIFY2(lowerUuid.match(config.macId).hasMatch(), qPrintable(config.macId));
        QVERIFY(config.pairId != config.macId);
        // 32 bytes make 11 groups of 4 characters (44); the last group holds only 2 bytes, so it
        // ends in one '='.
        QCOMPARE(config.pairingKeyB64.size(), 44);
        QVERIFY(config.pairingKeyB64.endsWith(u'='));
        QCOMPARE(pairingKeyOf(config)->size(), 32);
        QCOMPARE(config.macName, localizedHostName());
        QVERIFY(!config.macName.isEmpty());
        QCOMPARE(config.rtdbUrl, u"https://rtdb.test"_qs);
        QCOMPARE(config.firebaseApiKey, u"api-key"_qs);
        QCOMPARE(config.pairedPhoneName, std::nullopt);

        // Same arguments a second time: the ids and key must still differ, so they do not come
        // from the URL or the API key.
        const auto other = createPairing(u"https://rtdb.test"_qs, u"api-key"_qs);
        QVERIFY(other.pairId != config.pairId);
        QVERIFY(other.pairingKeyB64 != config.pairingKeyB64);
    }

    void keyData_data()
    {
        QTest::addColumn<QString>("keyB64");
        QTest::addColumn<std::optional<QByteArray>>("bytes");

        QByteArray bytes32;
        // Bytes 0 to 31; a char holds them without overflow.
        for (char i = 0; i < 32; ++i)
            bytes32 += i;
        const QString text32 = QString::fromLatin1(bytes32.toBase64());
        QTest::newRow("32 bytes") << text32 << std::optional(bytes32);
        // 16 bytes encode to 24 characters ending in "==" and still decode, so a wrong key length
        // passes here.
        QTest::newRow("16 bytes, length not checked")
            << QString::fromLatin1(bytes32.left(16).toBase64()) << std::optional(bytes32.left(16));
        // A newline inside otherwise valid text has to make decoding fail, not be skipped.
        QTest::newRow("line break")
            << QString(text32).insert(20, u'\n') << std::optional<QByteArray>();
        // Dropping the '=' leaves 43 characters, which must be rejected.
        QTest::newRow("no padding") << QString(text32).remove(u'=') << std::optional<QByteArray>();
        QTest::newRow("non-Latin character")
            << QString(text32).replace(0, 1, u"\u0141"_qs) << std::optional<QByteArray>();
    }

    void keyData()
    {
        QFETCH(QString, keyB64);
        QFETCH(std::optional<QByteArray>, bytes);
        auto config = sampleConfig();
        config.pairingKeyB64 = keyB64;
        QCOMPARE(pairingKeyOf(config), bytes);
    }

    void pairHashDependsOnPairIdAlone()
    {
        auto config = sampleConfig();
        config.pairId = u"abc"_qs;
        // Another pairing with a different URL, API key and phone name but the same id has to give
        // this same value.
        QCOMPARE(pairHashOf(config), u"ba7816bf8f01"_qs);

        auto other = createPairing(u"https://elsewhere.test"_qs, u"other"_qs);
        other.pairId = u"abc"_qs;
        other.pairedPhoneName = u"Phone"_qs;
        QCOMPARE(pairHashOf(other), u"ba7816bf8f01"_qs);

        // Changing one character of the id changes the hash but keeps its length at 12.
        config.pairId = u"abd"_qs;
        QVERIFY(pairHashOf(config) != u"ba7816bf8f01"_qs);
        QCOMPARE(pairHashOf(config).size(), 12);
    }
};

QTEST_GUILESS_MAIN(TestPairingKey)
#include "tst_pairingkey.moc"
