#include "storage/OpenedNonceStore.h"

#include "model/LogCategories.h"
#include "storage/AtomicFile.h"
#include "storage/CryptoBox.h"

#include <QFile>
#include <QtEndian>

#include <sys/stat.h>

namespace vellumtide {

namespace {

constexpr QByteArrayView magic = "VTNONCE1";
constexpr qsizetype timeLength = 8;
constexpr qsizetype recordLength = CryptoBox::nonceLength + timeLength;
// Far above what `defaultCapacity` records take; a bigger file is not ours.
constexpr qint64 maxFileSize = 64 * 1024 * 1024;

} // namespace

OpenedNonceStore::OpenedNonceStore(QString filePath, std::chrono::milliseconds maxAge,
                                   qsizetype capacity)
    : m_filePath(std::move(filePath))
    , m_maxAge(maxAge)
    , m_capacity(qMax<qsizetype>(1, capacity))
{}

qsizetype OpenedNonceStore::load(qint64 nowMs)
{
    m_openedAt.clear();
    m_order.clear();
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
    if (!bytes.startsWith(magic) || (bytes.size() - magic.size()) % recordLength != 0) {
        qCWarning(lcStorage, "ignoring an opened-nonce file in an unknown layout");
        return 0;
    }
    for (qsizetype at = magic.size(); at < bytes.size(); at += recordLength) {
        const QByteArray nonce = bytes.sliced(at, CryptoBox::nonceLength);
        const auto openedAtMs =
            qFromLittleEndian<qint64>(bytes.constData() + at + CryptoBox::nonceLength);
        if (nowMs - openedAtMs <= m_maxAge.count())
            insert(nonce, openedAtMs);
    }
    return size();
}

bool OpenedNonceStore::contains(QByteArrayView nonce) const
{
    return m_openedAt.contains(nonce.toByteArray());
}

void OpenedNonceStore::insert(const QByteArray& nonce, qint64 openedAtMs)
{
    if (nonce.size() != CryptoBox::nonceLength || m_openedAt.contains(nonce))
        return;
    m_openedAt.insert(nonce, openedAtMs);
    m_order.push_back(nonce);
    if (m_openedAt.size() > m_capacity) {
        m_openedAt.remove(m_order.front());
        m_order.pop_front();
    }
}

QByteArray OpenedNonceStore::encoded(qint64 nowMs) const
{
    QByteArray bytes;
    bytes.reserve(magic.size() + static_cast<qsizetype>(m_order.size()) * recordLength);
    bytes.append(magic);
    char time[timeLength];
    for (const QByteArray& nonce : m_order) {
        const qint64 openedAtMs = m_openedAt.value(nonce);
        if (nowMs - openedAtMs > m_maxAge.count())
            continue;
        qToLittleEndian(openedAtMs, time);
        bytes.append(nonce);
        bytes.append(time, timeLength);
    }
    return bytes;
}

Result<void, Error> OpenedNonceStore::write(const QString& path, const QByteArray& bytes)
{
    return atomicfile::writeFile(path, bytes, S_IRUSR | S_IWUSR);
}

} // namespace vellumtide
