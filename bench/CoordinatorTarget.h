#pragma once

// The real thing: a HandoffCoordinator, as the tray program constructs it, with its pairing
// and its cache in folders of the benchmark's choosing and its relay client following the
// inbox on a relay emulator of its own. A handoff counts as arrived when onItemArrived runs
// (on the main thread): decrypted, cached, on the clipboard, in the history.
//
// The pairing is written into the pairing store's folder before the coordinator starts, so
// that it seals with the run's key: the envelopes made for the run open here unchanged.
// Needs a QGuiApplication (the coordinator copies every handoff to the clipboard).

#include "BenchEmulator.h"
#include "HandoffTarget.h"
#include "RelayTarget.h"
#include "coordination/HandoffCoordinator.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace vellumtide::bench {

class CoordinatorTarget final : public HandoffTarget, public RelayTarget
{
public:
    // `key` is the pairing key; `cacheFolder` the cache manager's folder. The pairing store
    // gets a temporary folder beside it ("<cacheFolder>-pairing-XXXXXX"), removed with this
    // object (a process ended by a signal leaves it to the script's clean-up). Construct and
    // start on the main thread.
    // With `transferProgress`, large handoffs are reported while they arrive and every
    // report is taken on the main thread, as the program's corner card takes them.
    CoordinatorTarget(QByteArray key, QString cacheFolder, bool transferProgress = true);
    ~CoordinatorTarget() override;

    Result<quint16, QString> start(ArrivalHandler onArrival) override;
    Result<RelayEndpoint, QString> startRelay(ArrivalHandler onArrival) override;
    QString name() const override { return QStringLiteral("coordinator"); }
    bool writesImages() const override { return true; }

private:
    const QByteArray m_key;
    const QString m_cacheFolder;
    const bool m_transferProgress;
    qint64 m_transferReports = 0;
    QTemporaryDir m_dataFolder;
    devkit::RelayEmulatorProcess m_emulator;
    ArrivalHandler m_onArrival;
    // The moments of the coordinator's changed() since the last arrival.
    std::vector<std::pair<const char*, Clock::time_point>> m_changes;
    // Last, so that it goes first: its transports stop before the emulator does.
    std::unique_ptr<HandoffCoordinator> m_coordinator;
};

} // namespace vellumtide::bench
