#pragma once

#include "VellumtideCoreExport.h"
#include "model/Error.h"
#include "model/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

namespace vellumtide {

// Owns the folder of received images (by default the XDG cache home's "Vellumtide")
// and deletes what is older than maxAgeSeconds unless the history still shows it.
// Used from one thread at a time; a save and a prune never overlap.
class VELLUMTIDECORE_EXPORT CacheManager final
{
public:
    static constexpr double defaultMaxAgeSeconds = 86400;

    // Creates the folder (and parents) if needed; never fails.
    explicit CacheManager(const std::optional<QString>& cacheDirectory = std::nullopt,
                          double maxAgeSeconds = defaultMaxAgeSeconds);

    QString cacheDirectory() const { return m_cacheDirectory; }
    double maxAgeSeconds() const { return m_maxAgeSeconds; }

    // Writes `data` atomically and durably, mode 0600, as `id` + "." + an extension chosen
    // from `mimeType` ("jpg" for image/jpeg and image/jpg, "webp" for image/webp, compared
    // whole after lower-casing; "png" otherwise), replacing a file of that name, and returns
    // the file's absolute path. An id that is not a plain file name (empty, starting with
    // ".", or holding "/" or NUL) fails with errordomain::file EINVAL and writes nothing; a failed
    // write fails with its errno.
    Result<QString, Error> saveImage(const QByteArray& data, const QString& id,
                                     const std::optional<QString>& mimeType) const;

    // Deletes the folder's entries older than maxAgeSeconds at `now` (an entry exactly that
    // old stays), except hidden ones and those in `preservingPaths` (compared after resolving
    // symbolic links on both sides). A folder goes with its contents; a link is removed
    // itself, never followed. Returns how many entries it found expired; every failure is
    // silent, and a missing folder gives 0.
    int pruneExpired(const QDateTime& now, const QSet<QString>& preservingPaths) const;

private:
    QString m_cacheDirectory;
    double m_maxAgeSeconds;
};

} // namespace vellumtide
