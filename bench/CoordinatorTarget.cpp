#include "CoordinatorTarget.h"

#include "crypto/PairingKey.h"
#include "model/PairingConfig.h"
#include "persistence/CacheManager.h"
#include "persistence/PairingStore.h"

#include <unistd.h>

#include <iterator>
#include <limits>
#include <utility>

namespace vellumtide::bench {

namespace {

// The emulator takes any non-empty API key.
const QString apiKey = QStringLiteral("bench-api-key");
// The relay client signs up and opens its stream in milliseconds; this is for a loaded
// machine.
constexpr auto relayStartTimeout = std::chrono::seconds(10);

} // namespace

CoordinatorTarget::CoordinatorTarget(QByteArray key, QString cacheFolder, bool transferProgress)
    : m_key(std::move(key))
    , m_cacheFolder(std::move(cacheFolder))
    , m_transferProgress(transferProgress)
    , m_dataFolder(m_cacheFolder + QStringLiteral("-pairing-XXXXXX"))
{}

CoordinatorTarget::~CoordinatorTarget() = default;

Result<quint16, QString> CoordinatorTarget::start(ArrivalHandler onArrival)
{
    if (!m_dataFolder.isValid())
        return Unexpected{QStringLiteral("no temporary folder for the pairing: %1")
                              .arg(m_dataFolder.errorString())};
    if (auto started = startBenchEmulator(m_emulator); !started)
        return Unexpected{started.error()};

    PairingConfig pairing = createPairing(m_emulator.baseUrl().toString(), apiKey);
    pairing.pairingKeyB64 = QString::fromLatin1(m_key.toBase64());
    // Side-by-side benchmark processes each publish a service name of their own.
    pairing.macName = QStringLiteral("Vellumtide bench %1").arg(::getpid());
    const PairingStore store(m_dataFolder.path());
    if (auto saved = store.save(pairing); !saved)
        return Unexpected{
            QStringLiteral("cannot write the pairing: %1").arg(saved.error().description)};

    TransportSettings transports;
    transports.authBaseUrl = m_emulator.baseUrl().toString();
    if (!m_transferProgress)
        transports.transferProgressMinBytes = std::numeric_limits<qint64>::max();
    m_coordinator = std::make_unique<HandoffCoordinator>(
        store, CacheManager(m_cacheFolder), m_emulator.baseUrl().toString(), apiKey, transports);
    if (!m_coordinator->config() || m_coordinator->config()->pairingKeyB64 != pairing.pairingKeyB64)
        return Unexpected{QStringLiteral("the coordinator did not take the prepared pairing")};

    // As the program does once its tray icon shows.
    m_coordinator->prepare();
    m_onArrival = std::move(onArrival);
    // An item's effects come in a promised order, each but the clipboard announced by
    // changed(): the status (the payload is open, cached and on the clipboard by then), the
    // history, then the arrival (after the cache's pruning).
    QObject::connect(
        m_coordinator.get(), &HandoffCoordinator::changed, m_coordinator.get(), [this] {
            static constexpr const char* names[] = {"status (opened, cached, copied)", "history"};
            if (m_changes.size() < std::size(names))
                m_changes.emplace_back(names[m_changes.size()], Clock::now());
        });
    if (m_transferProgress) {
        const auto count = [this] { ++m_transferReports; };
        QObject::connect(m_coordinator.get(), &HandoffCoordinator::transferStarted,
                         m_coordinator.get(), count);
        QObject::connect(m_coordinator.get(), &HandoffCoordinator::transferProgressed,
                         m_coordinator.get(), count);
        QObject::connect(m_coordinator.get(), &HandoffCoordinator::transferFinished,
                         m_coordinator.get(), count);
    }
    m_coordinator->setOnItemArrived([this](const HandoffItem& item) {
        Arrival arrival;
        arrival.at = Clock::now();
        arrival.id = item.id;
        arrival.filePath = item.localFilePath.value_or(QString());
        arrival.stages = std::exchange(m_changes, {});
        m_onArrival(std::move(arrival));
    });

    const auto port = m_coordinator->localListeningPort();
    if (!port)
        return Unexpected{QStringLiteral("the coordinator's local receiver does not listen")};
    if (auto following = m_emulator.waitForStreams(1, relayStartTimeout); !following)
        return Unexpected{following.error()};
    m_changes.clear();
    return *port;
}

Result<RelayEndpoint, QString> CoordinatorTarget::startRelay(ArrivalHandler onArrival)
{
    if (auto started = start(std::move(onArrival)); !started)
        return Unexpected{started.error()};
    return RelayEndpoint{m_emulator.port(), m_coordinator->config()->pairId, m_key};
}

} // namespace vellumtide::bench
