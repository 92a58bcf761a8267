#pragma once

#include "ToolError.h"
#include "model/PairingConfig.h"
#include "model/Result.h"
#include "persistence/PairingStore.h"

#include <QString>

namespace vellumtide::phone {

// Who this phone is: its id (the senderId of its envelopes) and its display name.
struct PhoneIdentity
{
    QString phoneId;
    QString name;
};

// The phone's own folder: the desktop's pairing as received ("pairing.json", 0600, written
// by the library's PairingStore) and the phone's identity ("phone.json").
class PhoneState final
{
public:
    explicit PhoneState(const QString& directory);

    // The stored pairing; ExitCode::noPairing when there is none, ExitCode::badInput when it
    // cannot be used.
    Result<PairingConfig, ToolError> pairing() const;
    // The stored identity, or a fresh one (not yet saved) named `fallbackName`.
    PhoneIdentity identity(const QString& fallbackName) const;

    Result<void, ToolError> save(const PairingConfig& pairing, const PhoneIdentity& identity) const;

    QString directory() const { return m_directory; }

private:
    QString m_directory;
    PairingStore m_store;
};

// Checks what the phone needs from a pairing: a key of 32 bytes in strict base64.
Result<void, ToolError> checkUsable(const PairingConfig& pairing);

} // namespace vellumtide::phone
