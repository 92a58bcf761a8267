#pragma once

#include "ToolError.h"
#include "model/HandoffKind.h"
#include "model/PairingConfig.h"
#include "model/Result.h"
#include "model/WireEnvelope.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vellumtide::phone {

// What the phone sends, before it is sealed. Unset fields take the phone's usual values: a
// fresh id, the current time, no MIME type and no file name.
struct OutgoingMessage
{
    HandoffKind kind = HandoffKind::text;
    QByteArray plaintext;
    std::optional<QString> id;
    std::optional<qint64> createdAtMs;
    std::optional<QString> mimeType;
    std::optional<QString> filename;

    // The envelope as the phone writes it, sealed with the pairing's key.
    Result<WireEnvelope, ToolError> seal(const PairingConfig& pairing,
                                         const QString& senderId) const;
};

} // namespace vellumtide::phone
