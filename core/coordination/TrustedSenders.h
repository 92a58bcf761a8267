#pragma once

#include <QHash>
#include <QHostAddress>

#include <chrono>

namespace vellumtide {

// Peer addresses from which an envelope opened under the pairing key lately. Anyone on the
// network can start a large request; only one from such an address is worth showing while
// it arrives. Holds a bounded number of addresses, the least recently vouched for leaving
// first, each for `horizon` after its last envelope.
class TrustedSenders final
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int maxAddresses = 16;

    explicit TrustedSenders(std::chrono::milliseconds horizon)
        : m_horizon(horizon)
    {}

    // An envelope from `peer` opened at `now`.
    void vouch(const QHostAddress& peer, Clock::time_point now);
    bool isTrusted(const QHostAddress& peer, Clock::time_point now) const;
    // The pairing changed: what opened under the old key says nothing about the new one.
    void clear() { m_lastOpened.clear(); }
    qsizetype size() const { return m_lastOpened.size(); }

private:
    std::chrono::milliseconds m_horizon;
    QHash<QHostAddress, Clock::time_point> m_lastOpened;
};

} // namespace vellumtide
