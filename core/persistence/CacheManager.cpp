#include "persistence/CacheManager.h"

#include "model/LogCategories.h"
#include "persistence/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

namespace vellumtide {

namespace {

const QString folderName = QStringLiteral("Vellumtide");
// Received photos are private: owner read and write only.
constexpr mode_t imagePermissions = S_IRUSR | S_IWUSR;
// File descriptors nftw may hold open while removing a folder tree.
constexpr int maxTreeDescriptors = 16;
constexpr long double nanosecondsPerSecond = 1e9L;

struct DirectoryCloser
{
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

QString defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u'/' +
           folderName;
}

// Only a plain name stays inside the folder; NUL would cut the name short in the kernel.
// A leading dot ("." and ".." included) would make a hidden file that pruning never
// deletes.
bool isPlainFileName(const QString& id)
{
    return !id.isEmpty() && !id.startsWith(u'.') && !id.contains(u'/') && !id.contains(QChar());
}

QString extensionFor(const std::optional<QString>& mimeType)
{
    if (!mimeType)
        return QStringLiteral("png");
    const QString type = mimeType->toLower();
    if (type == u"image/jpeg" || type == u"image/jpg")
        return QStringLiteral("jpg");
    if (type == u"image/webp")
        return QStringLiteral("webp");
    return QStringLiteral("png");
}

// Resolves symbolic links; empty when the path does not lead anywhere.
QString resolved(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Seconds from `modified` to `now`, exact at whole-second and millisecond boundaries.
long double ageSeconds(qint64 nowMs, const timespec& modified)
{
    const qint64 seconds = nowMs / 1000 - qint64{modified.tv_sec};
    const qint64 nanoseconds = nowMs % 1000 * 1000000 - qint64{modified.tv_nsec};
    return static_cast<long double>(seconds) +
           static_cast<long double>(nanoseconds) / nanosecondsPerSecond;
}

int removeTreeEntry(const char* path, const struct stat*, int, FTW*)
{
    std::remove(path);
    return 0; // carry on past what cannot be removed
}

// Deletes one entry of the folder; a folder goes with its contents, and symbolic links
// are removed themselves, never followed.
void removeEntry(int folder, const char* name, const QByteArray& path, bool isDirectory)
{
    if (isDirectory)
        ::nftw(path.constData(), removeTreeEntry, maxTreeDescriptors, FTW_DEPTH | FTW_PHYS);
    else
        ::unlinkat(folder, name, 0);
}

} // namespace

CacheManager::CacheManager(const std::optional<QString>& cacheDirectory, double maxAgeSeconds)
    : m_cacheDirectory(QDir(cacheDirectory.value_or(defaultDirectory())).absolutePath())
    , m_maxAgeSeconds(maxAgeSeconds)
{
    QDir().mkpath(m_cacheDirectory);
}

Result<QString, Error> CacheManager::saveImage(const QByteArray& data, const QString& id,
                                               const std::optional<QString>& mimeType) const
{
    if (!isPlainFileName(id)) {
        return Unexpected{
            Error{errordomain::file, EINVAL, QStringLiteral("The image name is not a file name.")}};
    }
    const QString path = m_cacheDirectory + u'/' + id + u'.' + extensionFor(mimeType);
    if (auto written = atomicfile::writeFile(path, data, imagePermissions); !written) {
        qCWarning(lcStorage, "could not write a received image (%d bytes): %s",
                  static_cast<int>(data.size()), qUtf8Printable(written.error().description));
        return Unexpected{written.error()};
    }
    return path;
}

int CacheManager::pruneExpired(const QDateTime& now, const QSet<QString>& preservingPaths) const
{
    const QByteArray folderPath = QFile::encodeName(m_cacheDirectory);
    Directory listing(::opendir(folderPath.constData()));
    if (!listing)
        return 0;
    const int folder = ::dirfd(listing.get());
    const qint64 nowMs = now.toMSecsSinceEpoch();

    // Resolving a path takes a system call per folder on the way; most entries are young,
    // so the preserved paths are resolved only once an expired entry needs them.
    std::optional<QSet<QString>> preserved;
    const auto isPreserved = [&](const QByteArray& path) {
        if (!preserved) {
            preserved.emplace();
            preserved->reserve(preservingPaths.size());
            for (const QString& each : preservingPaths) {
                if (QString target = resolved(each); !target.isEmpty())
                    preserved->insert(std::move(target));
            }
        }
        return preserved->contains(resolved(QFile::decodeName(path)));
    };

    int expired = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const QByteArrayView name(entry->d_name);
        if (name.startsWith('.'))
            continue;
        struct stat status
        {};
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // no date: counts as modified now, so never expired
        if (ageSeconds(nowMs, status.st_mtim) <= static_cast<long double>(m_maxAgeSeconds))
            continue;
        const QByteArray path = folderPath + '/' + entry->d_name;
        if (isPreserved(path))
            continue;
        removeEntry(folder, entry->d_name, path, S_ISDIR(status.st_mode));
        ++expired;
    }
    return expired;
}

} // namespace vellumtide
