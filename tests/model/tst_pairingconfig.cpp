#include "model/HostName.h"
#include "model/PairingConfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace vellumtide;

namespace {

PairingConfig sampleConfig()
{
    return PairingConfig{.protocolVersion = 1,
                         .pairId = u"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b"_qs,
                         .macId = u"0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9"_qs,
                         .macName = u"Studio \u00e9t\u00e9 \"desk\""_qs,
                         .pairingKeyB64 = u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="_qs,
                         .rtdbUrl = u"https://example-rtdb.firebaseio.com"_qs,
                         .firebaseApiKey = u"AIzaTestKey"_qs,
                         .pairedPhoneName = std::nullopt};
}

// The sample's JSON with one key replaced by raw JSON text, or removed when `value` is empty.
QByteArray withMember(const char* key, const QByteArray& value)
{
    auto object = QJsonDocument::fromJson(sampleConfig().toJson()).object();
    object.remove(QString::fromLatin1(key));
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (!value.isEmpty()) {
        json.chop(1);
        json += ",\"" + QByteArray(key) + "\":" + value + '}';
    }
    return json;
}

} // namespace

class TestPairingConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encodingRoundTrips_data()
    {
        QTest::addColumn<std::optional<QString>>("phoneName");
        QTest::addColumn<int>("keyCount");
        QTest::newRow("without phone name") << std::optional<QString>() << 7;
        QTest::newRow("with phone name") << std::optional(u"Pixel \u2603"_qs) << 8;
        QTest::newRow("empty phone name") << std::optional(QString()) << 8;
    }

    void encodingRoundTrips()
    {
        QFETCH(std::optional<QString>, phoneName);
        QFETCH(int, keyCount);

        auto config = sampleConfig();
        config.pairedPhoneName = phoneName;
        const QByteArray json = config.toJson();
        QVERIFY(!json.contains('\n'));
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        QCOMPARE(object.size(), keyCount);
        QVERIFY(object.value(u"protocolVersion"_qs).isDouble());
        QCOMPARE(object.value(u"protocolVersion"_qs).toInteger(), 1);
        QCOMPARE(object.value(u"macName"_qs).toString(), config.macName);
        QVERIFY(!object.contains(u"pairedPhoneName"_qs) ||
                !object.value(u"pairedPhoneName"_qs).isNull());
        QCOMPARE(PairingConfig::fromJson(json), std::optional(config));
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");

        QTest::newRow("null phone name") << withMember("pairedPhoneName", "null") << true;
        QTest::newRow("unknown key") << withMember("extra", "[1,{\"a\":2}]") << true;
        QTest::newRow("unknown key nested 100000 deep")
            << withMember("extra", QByteArray(100000, '[') + QByteArray(100000, ']')) << false;
        QTest::newRow("malformed unknown key") << withMember("extra", "[1,{\"a\" 2}]") << false;
        QTest::newRow("large version") << withMember("protocolVersion", "9007199254740993") << true;
        QTest::newRow("no firebaseApiKey") << withMember("firebaseApiKey", {}) << false;
        QTest::newRow("no protocolVersion") << withMember("protocolVersion", {}) << false;
        QTest::newRow("no pairId") << withMember("pairId", {}) << false;
        QTest::newRow("no macId") << withMember("macId", {}) << false;
        QTest::newRow("no macName") << withMember("macName", {}) << false;
        QTest::newRow("no pairingKeyB64") << withMember("pairingKeyB64", {}) << false;
        QTest::newRow("no rtdbUrl") << withMember("rtdbUrl", {}) << false;
        QTest::newRow("null rtdbUrl") << withMember("rtdbUrl", "null") << false;
        QTest::newRow("numeric pairId") << withMember("pairId", "12") << false;
        QTest::newRow("string version") << withMember("protocolVersion", "\"1\"") << false;
        QTest::newRow("fractional version") << withMember("protocolVersion", "1.5") << false;
        QTest::newRow("numeric phone name") << withMember("pairedPhoneName", "3") << false;
        QTest::newRow("misspelt null phone name") << withMember("pairedPhoneName", "nul") << false;
        QTest::newRow("empty object") << QByteArray("{}") << false;
        QTest::newRow("array") << QByteArray("[]") << false;
        QTest::newRow("not JSON") << QByteArray("pairing") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("trailing garbage") << sampleConfig().toJson() + "x" << false;
    }

    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QCOMPARE(PairingConfig::fromJson(json).has_value(), decodes);
    }

    void decodedValues()
    {
        const auto config =
            PairingConfig::fromJson(withMember("protocolVersion", "9007199254740993"));
        QVERIFY(config);
        QCOMPARE(config->protocolVersion, Q_INT64_C(9007199254740993));
        const auto named = PairingConfig::fromJson(withMember("pairedPhoneName", "\"Ann\\u00e9\""));
        QVERIFY(named);
        QCOMPARE(named->pairedPhoneName, std::optional(u"Ann\u00e9"_qs));
        QCOMPARE(named->macName, sampleConfig().macName);
    }

    void equalityComparesEveryField()
    {
        const auto base = sampleConfig();
        QCOMPARE(base, sampleConfig());
        auto changed = base;
        changed.pairedPhoneName = u"Phone"_qs;
        QVERIFY(!(changed == base));
        changed = base;
        changed.protocolVersion = 2;
        QVERIFY(!(changed == base));
        changed = base;
        changed.firebaseApiKey.clear();
        QVERIFY(!(changed == base));
    }

    void machineInfo_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("pretty");

        QTest::newRow("double quoted")
            << QByteArray("PRETTY_HOSTNAME=\"Ada's Laptop\"\n") << u"Ada's Laptop"_qs;
        QTest::newRow("single quoted")
            << QByteArray("PRETTY_HOSTNAME='Ada \"A\" L'") << u"Ada \"A\" L"_qs;
        QTest::newRow("unquoted, escaped blank")
            << QByteArray("PRETTY_HOSTNAME=Ada\\ Laptop  \n") << u"Ada Laptop"_qs;
        QTest::newRow("escapes in double quotes")
            << QByteArray("PRETTY_HOSTNAME=\"a \\\"b\\\" \\\\ \\$c \\n\"")
            << u"a \"b\" \\ $c \\n"_qs;
        QTest::newRow("UTF-8") << QByteArray("PRETTY_HOSTNAME=\"Jos\xc3\xa9's PC\"")
                               << u"Jos\u00e9's PC"_qs;
        QTest::newRow("among others, CRLF")
            << QByteArray("# comment\r\nCHASSIS=laptop\r\n  PRETTY_HOSTNAME = \"Den\"\r\n"
                          "DEPLOYMENT=production\r\n")
            << u"Den"_qs;
        QTest::newRow("last wins")
            << QByteArray("PRETTY_HOSTNAME=One\nPRETTY_HOSTNAME=Two\n") << u"Two"_qs;
        QTest::newRow("commented out") << QByteArray("#PRETTY_HOSTNAME=Old\n") << QString();
        QTest::newRow("similar key") << QByteArray("PRETTY_HOSTNAME_X=No\n") << QString();
        QTest::newRow("empty value") << QByteArray("PRETTY_HOSTNAME=\n") << QString();
        QTest::newRow("empty file") << QByteArray() << QString();
    }

    void machineInfo()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, pretty);
        QCOMPARE(hostname::prettyFromMachineInfo(content), pretty);
    }

    void hostNameChoice_data()
    {
        QTest::addColumn<QString>("pretty");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("chosen");

        QTest::newRow("pretty first")
            << u"Ada's Laptop"_qs << u"ada-laptop"_qs << u"Ada's Laptop"_qs;
        QTest::newRow("host name next") << QString() << u"ada-laptop"_qs << u"ada-laptop"_qs;
        QTest::newRow("blank pretty") << u"  "_qs << u"ada-laptop"_qs << u"ada-laptop"_qs;
        QTest::newRow("neither") << QString() << QString() << u"My Computer"_qs;
        QTest::newRow("blank host") << QString() << u" "_qs << u"My Computer"_qs;
    }

    void hostNameChoice()
    {
        QFETCH(QString, pretty);
        QFETCH(QString, host);
        QFETCH(QString, chosen);
        QCOMPARE(hostname::choose(pretty, host), chosen);
    }
};

QTEST_GUILESS_MAIN(TestPairingConfig)
#include "tst_pairingconfig.moc"
