#pragma once

#include "model/ConnectionStatus.h"
#include "model/PairingConfig.h"

#include <QObject>

#include <optional>

namespace vellumtide {

class HandoffCoordinator;
class HistoryModel;

// What the views show of the coordinator, told fact by fact. The coordinator says only
// that something changed; this compares it with what it saw last and signals just the facts
// that differ, and keeps the history as a list model.
//
// The coordinator must outlive this object. Signals are sent during the coordinator's
// changed(), in the order of the facts below, the history's row signals last.
class CoordinatorState final : public QObject
{
    Q_OBJECT

public:
    explicit CoordinatorState(HandoffCoordinator& coordinator, QObject* parent = nullptr);
    ~CoordinatorState() override;

    // Where the views send what a person asks for.
    HandoffCoordinator& coordinator() const { return m_coordinator; }

    const std::optional<PairingConfig>& pairing() const { return m_pairing; }
    ConnectionStatus status() const { return m_status; }
    bool autoCopy() const { return m_autoCopy; }
    double cardDurationSeconds() const { return m_cardDuration; }
    // Whether the current pairing can use the cloud relay.
    bool relayOn() const { return m_relayOn; }
    HistoryModel& history() const { return *m_history; }

Q_SIGNALS:
    void pairingChanged(const std::optional<PairingConfig>& pairing);
    void statusChanged(ConnectionStatus status);
    void autoCopyChanged(bool on);
    void cardDurationChanged(double seconds);
    void relayOnChanged(bool on);

private:
    void update();

    HandoffCoordinator& m_coordinator;
    std::optional<PairingConfig> m_pairing;
    ConnectionStatus m_status;
    bool m_autoCopy;
    double m_cardDuration;
    bool m_relayOn;
    HistoryModel* m_history;
};

} // namespace vellumtide
