/*
 * Keeps the phone's files in one folder: the pairing is read and written through PairingStore, and
 * the identity is a small JSON object in phone.json handled here. pairing() tells a missing file
 * (noPairing) apart from one that will not load or fails checkUsable (badInput). save() writes the
 * pairing first, then the identity. identity() never fails, because any missing or unreadable part
 * of phone.json falls back to fresh values.
 */
#include "PhoneState.h"

#include "crypto/CryptoBox.h"
#include "crypto/PairingKey.h"
#include "model/Identifiers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace vellumtide::phone {

namespace {

// These keys name the fields of phone.json; renaming one makes identity() ignore earlier saved
// values and fall back.
const QString identityFileName = QStringLiteral("phone.json");
const QString idKey = QStringLiteral("phoneId");
const QString nameKey = QStringLiteral("name");

} // namespace

PhoneState::PhoneState(const QString& directory)
    : m_directory(directory)
    , m_store(directory)
{}

Result<PairingConfig, ToolError> PhoneState::pairing() const
{
    // Existence is checked before loading, so a phone that was never paired gets status 3 rather
    // than the badInput of a broken file.
    if (!QFile::exists(m_store.filePath()))
        return Unexpected{
            ToolError{ExitCode::noPairing,
                      QStringLiteral("not paired yet (no %1): run \"pair --qr IMAGE\" or "
                                     "\"pair --json FILE\" first")
                          .arg(QDir::toNativeSeparators(m_store.filePath()))}};
    const auto config = m_store.load();
    if (!config)
        return Unexpected{
            ToolError{ExitCode::badInput, QStringLiteral("%1 is not a pairing; pair again")
                                              .arg(QDir::toNativeSeparators(m_store.filePath()))}};
    // A pairing that loads is still refused with checkUsable's own error when its key or pair id
    // is unfit.
    if (auto usable = checkUsable(*config); !usable)
        return Unexpected{usable.error()};
    return *config;
}

PhoneIdentity PhoneState::identity(const QString& fallbackName) const
{
    QFile file(QDir(m_directory).filePath(identityFileName));
    // The fresh id is made up front and survives only when the file is absent, is not valid JSON,
    // or lacks a non-empty phoneId; without a saved file, two calls give two different ids.
    PhoneIdentity identity{newIdentifier(), fallbackName};
    if (!file.open(QIODevice::ReadOnly))
        return identity;
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    if (const QString id = stored.value(idKey).toString(); !id.isEmpty())
        identity.phoneId = id;
    // Only a JSON string replaces the fallback name, so an empty string is kept but a number is
    // ignored.
    if (const QJsonValue name = stored.value(nameKey); name.isString())
        identity.name = name.toString();
    return identity;
}

Result<void, ToolError> PhoneState::save(const PairingConfig& pairing,
                                         const PhoneIdentity& identity) const
{
    // The pairing is written first; if that fails, phone.json is left untouched. If it succeeds
    // and phone.json then fails, the new pairing stays beside the old identity.
    if (const auto saved = m_store.save(pairing); !saved)
        return Unexpected{
            ToolError{ExitCode::badInput, QStringLiteral("cannot write %1: %2")
                                              .arg(QDir::toNativeSeparators(m_store.filePath()),
                                                   saved.error().description)}};
    // QSaveFile writes to a temporary file and replaces phone.json only on commit, so a failed
    // write leaves the previous file intact.
    QSaveFile file(QDir(m_directory).filePath(identityFileName));
    const QByteArray json =
        QJsonDocument(QJsonObject{{idKey, identity.phoneId}, {nameKey, identity.name}})
            .toJson(QJsonDocument::Compact);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit())
        return Unexpected{ToolError{
            ExitCode::badInput,
            QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString())}};
    return {};
}

Result<void, ToolError> checkUsable(const PairingConfig& pairing)
{
    const auto key = pairingKeyOf(pairing);
    // A key that pairingKeyOf cannot produce, or whose length differs from CryptoBox::keyLength,
    // is refused with the same message.
    if (!key || key->size() != CryptoBox::keyLength)
        return Unexpected{ToolError{ExitCode::badInput,
                                    QStringLiteral("the pairing's key is not 32 bytes of base64")}};
    if (pairing.pairId.isEmpty())
        return Unexpected{
            ToolError{ExitCode::badInput, QStringLiteral("the pairing has no pair id")}};
    return {};
}

} // namespace vellumtide::phone
