#pragma once

// Internal to the library: the coordinator's duplicate filter and pairing key, shared with
// the threads on which envelopes are opened.

#include "model/WireEnvelope.h"
#include "persistence/OpenedNonceStore.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QSet>
#include <QString>

#include <deque>
#include <optional>

namespace vellumtide {

// What an envelope is opened with, and the pairing it was opened under.
struct AdmissionTicket
{
    QByteArray key;
    QByteArray nonce;
    quint64 pairingGeneration = 0;
    // The local peer that sent it; an envelope that opens vouches for that address.
    std::optional<QHostAddress> sender;
};

// Decides whether an envelope is worth opening (its id and nonce unused, a usable key) and,
// once it opened, spends its id and nonce exactly once. Thread-safe: the local receiver
// admits on its own thread while the coordinator spends on its own.
class EnvelopeAdmission final
{
public:
    using Ticket = AdmissionTicket;

    EnvelopeAdmission(QString nonceFilePath, qsizetype maxIds);
    EnvelopeAdmission(const EnvelopeAdmission&) = delete;
    EnvelopeAdmission& operator=(const EnvelopeAdmission&) = delete;

    void loadNonces(qint64 nowMs);
    QString nonceFilePath() const;

    // The pairing envelopes are opened under from now on; no key: unpaired, or a stored key
    // that is unusable. `generation` changes whenever the pairing is replaced or removed.
    void setPairing(bool paired, std::optional<QByteArray> key, quint64 generation);
    // Opened ids are forgotten (a new pairing); nonces stay.
    void forgetIds();

    // Nothing is spent here: an envelope that never opens must not use up an id that the
    // phone's genuine one may carry.
    std::optional<Ticket> admit(const WireEnvelope& envelope) const;

    // Spends the id and nonce of an envelope that opened under `ticket`; false when one of
    // them was spent meanwhile (two copies opened side by side). How the nonce file
    // follows is left in `fileUpdate`.
    bool spend(const QString& id, const Ticket& ticket, qint64 nowMs,
               OpenedNonceStore::FileUpdate& fileUpdate);

private:
    bool isDuplicate(const QString& id, const QByteArray& nonce) const;

    mutable QMutex m_mutex;
    bool m_paired = false;
    std::optional<QByteArray> m_key;
    quint64 m_generation = 0;
    const qsizetype m_maxIds;
    // Ids of envelopes that opened, and the order they came in so the oldest leaves first.
    QSet<QString> m_ids;
    std::deque<QString> m_order;
    OpenedNonceStore m_nonces;
};

} // namespace vellumtide
