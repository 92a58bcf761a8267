/*
 * Mirrors five coordinator facts into cached copies, so that views get one signal for each fact
 * that actually changed. The constructor seeds every cache and the history model from the
 * coordinator before connecting, so the starting values are never signalled. Afterwards each
 * changed() from the coordinator runs update(), which re-reads every fact and compares it with its
 * cache.
 */
#include "state/CoordinatorState.h"

#include "coordination/HandoffCoordinator.h"
#include "state/HistoryModel.h"

namespace vellumtide {

namespace {

// Assigns `next` and reports whether that changed anything.
template <typename T> bool assign(T& current, const T& next)
{
    // Needs operator== on T; for std::optional this compares whether a value is present, then the
    // values.
    if (current == next)
        return false;
    current = next;
    return true;
}

} // namespace

CoordinatorState::CoordinatorState(HandoffCoordinator& coordinator, QObject* parent)
    : QObject(parent)
    , m_coordinator(coordinator)
    , m_pairing(coordinator.config())
    , m_status(coordinator.connectionStatus())
    , m_autoCopy(coordinator.autoCopyToClipboard())
    , m_cardDuration(coordinator.hudDurationSeconds())
    , m_relayOn(coordinator.relayConfigured())
    , m_history(new HistoryModel(this))
{
    m_history->setItems(coordinator.recentItems());
    // Connected only after every cache is filled, so the first update() compares against real
    // values.
    connect(&coordinator, &HandoffCoordinator::changed, this, &CoordinatorState::update);
}

CoordinatorState::~CoordinatorState() = default;

void CoordinatorState::update()
{
    if (assign(m_pairing, m_coordinator.config()))
        Q_EMIT pairingChanged(m_pairing);
    if (assign(m_status, m_coordinator.connectionStatus()))
        Q_EMIT statusChanged(m_status);
    if (assign(m_autoCopy, m_coordinator.autoCopyToClipboard()))
        Q_EMIT autoCopyChanged(m_autoCopy);
    if (assign(m_cardDuration, m_coordinator.hudDurationSeconds()))
        Q_EMIT cardDurationChanged(m_cardDuration);
    if (assign(m_relayOn, m_coordinator.relayConfigured()))
        Q_EMIT relayOnChanged(m_relayOn);
    // Not guarded like the facts above: setItems() works out itself whether any row changed, and
    // stays quiet if none did.
    m_history->setItems(m_coordinator.recentItems());
}

} // namespace vellumtide
