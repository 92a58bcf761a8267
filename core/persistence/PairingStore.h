#pragma once

#include "VellumtideCoreExport.h"
#include "model/Error.h"
#include "model/PairingConfig.h"
#include "model/Result.h"

#include <QString>

#include <optional>

namespace vellumtide {

// Keeps the one pairing in "pairing.json" (mode 0600) inside its folder, by default
// the XDG data home's "Vellumtide". Writes are atomic and durable. Used from one thread.
class VELLUMTIDECORE_EXPORT PairingStore final
{
public:
    // Creates the folder (and parents) if needed; never fails and never touches the file.
    explicit PairingStore(const std::optional<QString>& directory = std::nullopt);

    // The pairing, or nothing when the file is absent, unreadable or does not decode.
    // Never changes the file.
    std::optional<PairingConfig> load() const;

    // Replaces the file whole, atomically and durably. On failure the old file stays as
    // it was, unless only the final flush of the folder failed. Errors are
    // errordomain::file with errno; a deleted folder is not recreated.
    Result<void, Error> save(const PairingConfig& config) const;

    // Deletes the file; failures (including its absence) are ignored.
    void clear() const;

    QString filePath() const { return m_filePath; }

private:
    QString m_filePath;
};

} // namespace vellumtide
