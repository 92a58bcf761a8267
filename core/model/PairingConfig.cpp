#include "model/PairingConfig.h"

#include "model/HostName.h"
#include "model/Identifiers.h"
#include "model/JsonObjectReader.h"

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

PairingConfig PairingConfig::create(const QString& rtdbUrl, const QString& firebaseApiKey,
                                    const QString& pairingKeyB64)
{
    return PairingConfig{.protocolVersion = 1,
                         .pairId = newIdentifier(),
                         .macId = newIdentifier(),
                         .macName = localizedHostName(),
                         .pairingKeyB64 = pairingKeyB64,
                         .rtdbUrl = rtdbUrl,
                         .firebaseApiKey = firebaseApiKey,
                         .pairedPhoneName = std::nullopt};
}

std::optional<PairingConfig> PairingConfig::fromJson(const QByteArray& json)
{
    PairingConfig config;
    using namespace json;
    MemberTable members(required("protocolVersion", into(config.protocolVersion)),
                        required("pairId", into(config.pairId)),
                        required("macId", into(config.macId)),
                        required("macName", into(config.macName)),
                        required("pairingKeyB64", into(config.pairingKeyB64)),
                        required("rtdbUrl", into(config.rtdbUrl)),
                        required("firebaseApiKey", into(config.firebaseApiKey)),
                        optional("pairedPhoneName", into(config.pairedPhoneName)));

    simdjson::padded_string copy;
    if (!readObject(paddedView(json, copy), members))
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
