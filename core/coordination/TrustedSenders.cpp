#include "coordination/TrustedSenders.h"

#include <algorithm>

namespace vellumtide {

void TrustedSenders::vouch(const QHostAddress& peer, Clock::time_point now)
{
    if (peer.isNull())
        return;
    m_lastOpened.insert(peer, now);
    if (m_lastOpened.size() <= maxAddresses)
        return;
    // One phone, at most a few addresses over a day: the table is tiny, a scan is cheap.
    const auto oldest = std::min_element(m_lastOpened.begin(), m_lastOpened.end());
    m_lastOpened.erase(oldest);
}

bool TrustedSenders::isTrusted(const QHostAddress& peer, Clock::time_point now) const
{
    const auto found = m_lastOpened.constFind(peer);
    return found != m_lastOpened.cend() && now - *found <= m_horizon;
}

} // namespace vellumtide
