/*
 * One mutex guards the pairing state, the opened ids and the nonce store. admit only reads them
 * and returns a ticket, and spend later records an id and nonce, checking them again under the
 * same lock. Ids are kept in arrival order and bounded by m_maxIds.
 */
#include "coordination/EnvelopeAdmission.h"

#include "crypto/Base64.h"
#include "crypto/CryptoBox.h"
#include "model/LogCategories.h"

#include <QMutexLocker>

namespace vellumtide {

EnvelopeAdmission::EnvelopeAdmission(QString nonceFilePath, qsizetype maxIds)
    : m_maxIds(maxIds)
    , m_nonces(std::move(nonceFilePath), OpenedNonceStore::longTerm())
{}

void EnvelopeAdmission::loadNonces(qint64 nowMs)
{
    const QMutexLocker lock(&m_mutex);
    m_nonces.load(nowMs);
}

QString EnvelopeAdmission::nonceFilePath() const
{
    return m_nonces.filePath(); // fixed at construction
}

void EnvelopeAdmission::setPairing(bool paired, std::optional<QByteArray> key, quint64 generation)
{
    const QMutexLocker lock(&m_mutex);
    m_paired = paired;
    m_key = std::move(key);
    m_generation = generation;
}

void EnvelopeAdmission::forgetIds()
{
    const QMutexLocker lock(&m_mutex);
    m_ids.clear();
    m_order.clear();
}

bool EnvelopeAdmission::isDuplicate(const QString& id, const QByteArray& nonce) const
{
    if (m_ids.contains(id)) {
        qCDebug(lcCoordinator, "dropped an envelope: its id was already taken");
        return true;
    }
    if (m_nonces.contains(nonce)) {
        qCInfo(lcCoordinator, "dropped an envelope: its nonce was already opened (a replay)");
        return true;
    }
    return false;
}

std::optional<EnvelopeAdmission::Ticket>
EnvelopeAdmission::admit(const WireEnvelope& envelope) const
{
    auto nonce = base64::decodeStrict(envelope.nonceB64);
    // Decoded before locking, since the nonce touches no shared state.
    if (!nonce || nonce->size() != CryptoBox::nonceLength) {
        qCInfo(lcCoordinator, "dropped an envelope: its nonce is not 12 bytes of base64");
        return std::nullopt;
    }
    const QMutexLocker lock(&m_mutex);
    // Duplicates are checked first, so a replay is logged as one even while unpaired.
    if (isDuplicate(envelope.id, *nonce))
        return std::nullopt;
    if (!m_paired) {
        qCInfo(lcCoordinator, "dropped an envelope: not paired");
        return std::nullopt;
    }
    if (!m_key) {
        qCWarning(lcCoordinator, "dropped an envelope: the stored pairing key is unusable");
        return std::nullopt;
    }
    // The ticket copies the key and generation, so a later setPairing does not change what this
    // envelope opens with.
    return Ticket{.key = *m_key, .nonce = std::move(*nonce), .pairingGeneration = m_generation};
}

bool EnvelopeAdmission::spend(const QString& id, const Ticket& ticket, qint64 nowMs,
                              OpenedNonceStore::FileUpdate& fileUpdate)
{
    const QMutexLocker lock(&m_mutex);
    // Checked again because the lock was released after admit: two copies admitted side by side
    // both hold tickets, and only the first spend succeeds.
    if (isDuplicate(id, ticket.nonce))
        return false;
    m_ids.insert(id);
    m_order.push_back(id);
    // One insert can push the set at most one past the bound, so one eviction restores it: with
    // m_maxIds 3, a fourth id evicts the first.
    if (m_ids.size() > m_maxIds) {
        m_ids.remove(m_order.front());
        m_order.pop_front();
    }
    fileUpdate = m_nonces.insert(ticket.nonce, nowMs);
    return true;
}

} // namespace vellumtide
