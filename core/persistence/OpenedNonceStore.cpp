#include "persistence/OpenedNonceStore.h"

#include "crypto/CryptoBox.h"
#include "model/LogCategories.h"
#include "model/UniqueFd.h"
#include "persistence/AtomicFile.h"

#include <QFile>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vellumtide {

namespace {

constexpr QByteArrayView magic = "VTNONCE1";
constexpr qsizetype timeLength = 8;
constexpr qsizetype recordLength = CryptoBox::nonceLength + timeLength;
// Twice what the most the long-term retention keeps takes; a bigger file is not ours.
constexpr qint64 maxFileSize = 64 * 1024 * 1024;
// The file is rewritten once it holds this many records beyond twice the remembered ones.
constexpr qsizetype compactionSlack = 1024;

static_assert(CryptoBox::nonceLength == 12);

void appendRecord(QByteArray& bytes, const char* nonce, qint64 openedAtMs)
{
    char time[timeLength];
    qToLittleEndian(openedAtMs, time);
    bytes.append(nonce, CryptoBox::nonceLength);
    bytes.append(time, timeLength);
}

} // namespace

OpenedNonceRetention OpenedNonceStore::longTerm()
{
    return {.minAge = std::chrono::hours(24 * 30), .minCount = 250'000, .maxCount = 500'000};
}

OpenedNonceStore::OpenedNonceStore(QString filePath, std::chrono::milliseconds maxAge,
                                   qsizetype capacity)
    : OpenedNonceStore(std::move(filePath), {.minAge = maxAge, .minCount = 0, .maxCount = capacity})
{}

OpenedNonceStore::OpenedNonceStore(QString filePath, OpenedNonceRetention retention)
    : m_filePath(std::move(filePath))
    , m_retention(retention)
{
    m_retention.maxCount = qMax<qsizetype>(1, m_retention.maxCount);
}

std::size_t OpenedNonceStore::NonceHash::operator()(const Nonce& nonce) const noexcept
{
    // Only nonces that opened enter, and those the phone drew at random.
    std::size_t hash = 0;
    std::memcpy(&hash, nonce.data(), sizeof hash);
    return hash;
}

qsizetype OpenedNonceStore::load(qint64 nowMs)
{
    m_nonces.clear();
    m_order.clear();
    m_fileRecords = -1;
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.exists())
            qCWarning(lcStorage, "could not read the opened-nonce file: %s",
                      qUtf8Printable(file.errorString()));
        return 0;
    }
    if (file.size() > maxFileSize) {
        qCWarning(lcStorage, "ignoring an opened-nonce file of unexpected size");
        return 0;
    }
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith(magic)) {
        qCWarning(lcStorage, "ignoring an opened-nonce file in an unknown layout");
        return 0;
    }
    const qsizetype records = (bytes.size() - magic.size()) / recordLength;
    for (qsizetype i = 0; i < records; ++i) {
        const char* const record = bytes.constData() + magic.size() + i * recordLength;
        Nonce nonce;
        std::memcpy(nonce.data(), record, nonce.size());
        remember(nonce, qFromLittleEndian<qint64>(record + CryptoBox::nonceLength));
    }
    forgetExpired(nowMs);
    // A record cut short is rewritten away before anything is appended behind it.
    if ((bytes.size() - magic.size()) % recordLength == 0)
        m_fileRecords = records;
    return size();
}

bool OpenedNonceStore::contains(QByteArrayView nonce) const
{
    if (nonce.size() != CryptoBox::nonceLength)
        return false;
    Nonce key;
    std::memcpy(key.data(), nonce.data(), key.size());
    return m_nonces.contains(key);
}

OpenedNonceStore::FileUpdate OpenedNonceStore::insert(const QByteArray& nonce, qint64 openedAtMs)
{
    if (nonce.size() != CryptoBox::nonceLength || contains(nonce))
        return {};
    Nonce key;
    std::memcpy(key.data(), nonce.constData(), key.size());
    remember(key, openedAtMs);
    forgetExpired(openedAtMs);
    if (m_fileRecords < 0 || m_fileRecords + 1 > 2 * size() + compactionSlack) {
        m_fileRecords = size();
        return {.bytes = encoded(openedAtMs), .replace = true};
    }
    ++m_fileRecords;
    FileUpdate update;
    appendRecord(update.bytes, nonce.constData(), openedAtMs);
    return update;
}

void OpenedNonceStore::remember(const Nonce& nonce, qint64 openedAtMs)
{
    if (!m_nonces.insert(nonce).second)
        return;
    m_order.push_back({nonce, openedAtMs});
    if (size() > m_retention.maxCount) {
        m_nonces.erase(m_order.front().nonce);
        m_order.pop_front();
    }
}

bool OpenedNonceStore::expired(const Entry& oldest, qint64 nowMs) const
{
    return nowMs - oldest.openedAtMs > m_retention.minAge.count() &&
           size() - 1 >= m_retention.minCount;
}

void OpenedNonceStore::forgetExpired(qint64 nowMs)
{
    // Kept in the order they opened, so only the oldest can be due.
    while (!m_order.empty() && expired(m_order.front(), nowMs)) {
        m_nonces.erase(m_order.front().nonce);
        m_order.pop_front();
    }
}

QByteArray OpenedNonceStore::encoded(qint64 nowMs) const
{
    QByteArray bytes;
    bytes.reserve(magic.size() + size() * recordLength);
    bytes.append(magic);
    qsizetype newer = size();
    for (const Entry& entry : m_order) {
        --newer;
        if (nowMs - entry.openedAtMs > m_retention.minAge.count() && newer >= m_retention.minCount)
            continue;
        appendRecord(bytes, entry.nonce.data(), entry.openedAtMs);
    }
    return bytes;
}

Result<void, Error> OpenedNonceStore::write(const QString& path, const QByteArray& bytes)
{
    return atomicfile::writeFile(path, bytes, S_IRUSR | S_IWUSR);
}

Result<void, Error> OpenedNonceStore::apply(const QString& path, const FileUpdate& update)
{
    if (update.replace)
        return write(path, update.bytes);
    if (update.bytes.isEmpty())
        return {};
    // Appended only to a file that exists: a new one must start with its header.
    UniqueFd file(::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC));
    int error = file.isValid() ? 0 : errno;
    for (qsizetype written = 0; error == 0 && written < update.bytes.size();) {
        const ssize_t n = ::write(file.get(), update.bytes.constData() + written,
                                  static_cast<std::size_t>(update.bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            written += n;
    }
    if (error == 0)
        return {};
    return Unexpected{Error{.domain = errordomain::file,
                            .code = error,
                            .description = QString::fromLocal8Bit(std::strerror(error))}};
}

} // namespace vellumtide
