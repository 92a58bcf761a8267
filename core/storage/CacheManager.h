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
class VELLUMTIDECORE_EXPORT CacheManager final
{
public:
    static constexpr double defaultMaxAgeSeconds = 86400;

    // Creates the folder (and parents) if needed; never fails.
    explicit CacheManager(const std::optional<QString>& cacheDirectory = std::nullopt,
                          double maxAgeSeconds = defaultMaxAgeSeconds);

    QString cacheDirectory() const { return m_cacheDirectory; }
    double maxAgeSeconds() const { return m_maxAgeSeconds; }

    // Writes `data` atomically as `id` + "." + an extension chosen from `mimeType` and
    // returns the file's absolute path. Refuses ids that are not plain file names.
    Result<QString, Error> saveImage(const QByteArray& data, const QString& id,
                                     const std::optional<QString>& mimeType) const;

    // Deletes the folder's entries older than maxAgeSeconds at `now`, except hidden ones
    // and those in `preservingPaths` (compared after resolving symbolic links). Returns
    // how many entries it found expired; every failure is silent.
    int pruneExpired(const QDateTime& now, const QSet<QString>& preservingPaths) const;

private:
    QString m_cacheDirectory;
    double m_maxAgeSeconds;
};

} // namespace vellumtide
