#pragma once

// Internal to the library: the local receiver's side that runs on its own thread. Owns the
// listening socket, every accepted connection and the DNS-SD advertisement.

#include "transport/LocalReceiver.h"
#include "storage/UniqueFd.h"

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace vellumtide {

class DnsSdPublisher;
struct DnsSdService;

class IntakeServer final : public QObject
{
    Q_OBJECT

public:
    IntakeServer(LocalReceiver::EnvelopeHandler onEnvelope, LocalReceiver::Limits limits);
    ~IntakeServer() override;

    // Both run on the server's thread. `listen` replaces any earlier listening socket and
    // advertisement; connections already accepted carry on either way.
    void listen(UniqueFd socket, const DnsSdService& service);
    void stopListening();

    // Instance name currently advertised (after any collision rename); empty when none.
    QString advertisedName() const;

private:
    void acceptPending();
    DnsSdPublisher& publisher();

    const LocalReceiver::EnvelopeHandler m_onEnvelope;
    const LocalReceiver::Limits m_limits;
    UniqueFd m_listening;
    std::unique_ptr<QSocketNotifier> m_acceptable;
    std::unique_ptr<DnsSdPublisher> m_publisher;
    int m_openConnections = 0;
};

} // namespace vellumtide
