#include "model/PairingConfig.h"

#include "model/HostName.h"
#include "model/Identifiers.h"
#include "model/JsonObjectReader.h"
#include "storage/Base64.h"
#include "storage/CryptoBox.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace vellumtide {

namespace {

// Where systemd-hostnamed keeps the pretty host name.
constexpr auto machineInfoPath = "/etc/machine-info";
// A machine-info file is a few lines; anything longer is not one.
constexpr qint64 maxMachineInfoBytes = 64 * 1024;

// Required keys, one bit each, so the decoder can tell which ones it has seen.
enum RequiredKey : unsigned
{
    ProtocolVersion = 1u << 0,
    PairId = 1u << 1,
    MacId = 1u << 2,
    MacName = 1u << 3,
    PairingKeyB64 = 1u << 4,
    RtdbUrl = 1u << 5,
    FirebaseApiKey = 1u << 6,
    AllRequired = (1u << 7) - 1,
};

QString prettyHostName()
{
    QFile file(QString::fromLatin1(machineInfoPath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return hostname::prettyFromMachineInfo(file.read(maxMachineInfoBytes));
}

} // namespace

QString localizedHostName()
{
    return hostname::choose(prettyHostName(), QSysInfo::machineHostName());
}

PairingConfig PairingConfig::create(const QString& rtdbUrl, const QString& firebaseApiKey)
{
    return PairingConfig{.protocolVersion = 1,
                         .pairId = newIdentifier(),
                         .macId = newIdentifier(),
                         .macName = localizedHostName(),
                         .pairingKeyB64 = CryptoBox::generateKeyB64(),
                         .rtdbUrl = rtdbUrl,
                         .firebaseApiKey = firebaseApiKey,
                         .pairedPhoneName = std::nullopt};
}

std::optional<QByteArray> PairingConfig::keyData() const
{
    return base64::decodeStrict(pairingKeyB64.toLatin1());
}

QString PairingConfig::pairHash() const
{
    return CryptoBox::sha256Prefix12(pairId);
}

std::optional<PairingConfig> PairingConfig::fromJson(const QByteArray& json)
{
    PairingConfig config;
    unsigned seen = 0;
    const auto member = [&](std::string_view key, simdjson::ondemand::value& value) {
        using namespace json;
        if (key == "protocolVersion") {
            seen |= ProtocolVersion;
            return readInt64(value, config.protocolVersion);
        }
        if (key == "pairId") {
            seen |= PairId;
            return readText(value, config.pairId);
        }
        if (key == "macId") {
            seen |= MacId;
            return readText(value, config.macId);
        }
        if (key == "macName") {
            seen |= MacName;
            return readText(value, config.macName);
        }
        if (key == "pairingKeyB64") {
            seen |= PairingKeyB64;
            return readText(value, config.pairingKeyB64);
        }
        if (key == "rtdbUrl") {
            seen |= RtdbUrl;
            return readText(value, config.rtdbUrl);
        }
        if (key == "firebaseApiKey") {
            seen |= FirebaseApiKey;
            return readText(value, config.firebaseApiKey);
        }
        if (key == "pairedPhoneName")
            return readOptionalText(value, config.pairedPhoneName);
        return json::skipValidated(value);
    };

    simdjson::padded_string copy;
    if (!json::forEachMember(json::paddedView(json, copy), member) || seen != AllRequired)
        return std::nullopt;
    return config;
}

QByteArray PairingConfig::toJson() const
{
    QJsonObject object{
        {QStringLiteral("protocolVersion"), protocolVersion},
        {QStringLiteral("pairId"), pairId},
        {QStringLiteral("macId"), macId},
        {QStringLiteral("macName"), macName},
        {QStringLiteral("pairingKeyB64"), pairingKeyB64},
        {QStringLiteral("rtdbUrl"), rtdbUrl},
        {QStringLiteral("firebaseApiKey"), firebaseApiKey},
    };
    if (pairedPhoneName)
        object.insert(QStringLiteral("pairedPhoneName"), *pairedPhoneName);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace vellumtide
