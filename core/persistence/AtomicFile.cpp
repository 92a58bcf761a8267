#include "persistence/AtomicFile.h"

#include "model/UniqueFd.h"

#include <QFile>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace vellumtide::atomicfile {

namespace {

// Attempts at a fresh temporary name; a clash of 64 random bits means something is wrong.
constexpr int maxNameAttempts = 8;

struct DirectoryCloser
{
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

Error fileError(int code)
{
    return Error{errordomain::file, code, qt_error_string(code)};
}

bool isTemporaryName(QByteArrayView name)
{
    static constexpr qsizetype randomLength = 16;
    const QByteArray prefix = temporaryPrefix.toLatin1();
    const QByteArray suffix = temporarySuffix.toLatin1();
    return name.size() == prefix.size() + randomLength + suffix.size() && name.startsWith(prefix) &&
           name.endsWith(suffix);
}

QByteArray newTemporaryName()
{
    return temporaryPrefix.toLatin1() +
           QByteArray::number(QRandomGenerator::global()->generate64(), 16)
               .rightJustified(16, '0') +
           temporarySuffix.toLatin1();
}

// Removes temporaries whose writer is gone: a live writer holds the lock until its rename.
void removeAbandonedTemporaries(int folder)
{
    const int listingFd = ::dup(folder);
    if (listingFd < 0)
        return;
    Directory listing(::fdopendir(listingFd));
    if (!listing) {
        ::close(listingFd);
        return;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        if (!isTemporaryName(entry->d_name))
            continue;
        const UniqueFd file(
            ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        // Unlinked while the lock is held, so a writer that opened it but has not locked it
        // yet sees a removed file once it gets the lock, and starts over.
        if (file.isValid() && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folder, entry->d_name, 0);
    }
}

bool writeAll(int fd, QByteArrayView data)
{
    const char* next = data.data();
    auto left = static_cast<std::size_t>(data.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

Result<void, Error> writeFile(const QString& path, QByteArrayView data, mode_t permissions)
{
    const QByteArray encoded = QFile::encodeName(path);
    const qsizetype slash = encoded.lastIndexOf('/');
    const QByteArray folderPath = slash < 0    ? QByteArray(".")
                                  : slash == 0 ? QByteArray("/")
                                               : encoded.left(slash);
    const QByteArray targetName = encoded.mid(slash + 1);
    if (targetName.isEmpty())
        return Unexpected{fileError(EISDIR)};

    const UniqueFd folder(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        return Unexpected{fileError(errno)};
    removeAbandonedTemporaries(folder.get());

    QByteArray temporaryName;
    UniqueFd file;
    for (int attempt = 0; attempt < maxNameAttempts && !file.isValid(); ++attempt) {
        temporaryName = newTemporaryName();
        // O_EXCL: never reuse or follow anything already there. The mode applies from the
        // first byte; fchmod below only restores bits the umask took away.
        UniqueFd candidate(::openat(folder.get(), temporaryName.constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    permissions));
        if (!candidate.isValid()) {
            if (errno == EEXIST)
                continue;
            return Unexpected{fileError(errno)};
        }
        struct stat status
        {};
        if (::flock(candidate.get(), LOCK_EX) != 0 || ::fstat(candidate.get(), &status) != 0) {
            const int code = errno;
            ::unlinkat(folder.get(), temporaryName.constData(), 0);
            return Unexpected{fileError(code)};
        }
        if (status.st_nlink == 0)
            continue; // removed as abandoned before the lock was taken
        file = std::move(candidate);
    }
    if (!file.isValid())
        return Unexpected{fileError(EEXIST)};

    if (::fchmod(file.get(), permissions) != 0 || !writeAll(file.get(), data) ||
        ::fsync(file.get()) != 0 ||
        ::renameat(folder.get(), temporaryName.constData(), folder.get(), targetName.constData()) !=
            0) {
        const int code = errno;
        ::unlinkat(folder.get(), temporaryName.constData(), 0);
        return Unexpected{fileError(code)};
    }
    if (::fsync(folder.get()) != 0)
        return Unexpected{fileError(errno)};
    return {};
}

} // namespace vellumtide::atomicfile
