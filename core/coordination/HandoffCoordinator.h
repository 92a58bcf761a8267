#pragma once

#include "BuildSettings.h"
#include "VellumtideCoreExport.h"
#include "clipboard/ActivityGate.h"
#include "model/ConnectionStatus.h"
#include "model/Error.h"
#include "model/HandoffItem.h"
#include "model/PairingConfig.h"
#include "model/Result.h"
#include "model/TransferId.h"
#include "model/TransportChannel.h"
#include "model/WireEnvelope.h"
#include "persistence/CacheManager.h"
#include "persistence/OpenedNonceStore.h"
#include "persistence/PairingStore.h"
#include "transport/LocalReceiver.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vellumtide {

class ArrivingTransfers;
class EnvelopeIntake;
class RealtimeRelayClient;

struct OpenedEnvelope;

// Where the relay's services are and how the transports behave; the defaults are the
// build's settings and the production timings.
struct TransportSettings
{
    QString authBaseUrl = QString::fromUtf8(build::authBaseUrl);
    std::chrono::milliseconds relayRetryPause = std::chrono::seconds(5);
    LocalReceiverLimits receiverLimits = {};
    // The local receiver's port; 0 lets the system choose one at every start.
    quint16 localPort = 0;
    // Local requests with a body of at least this many bytes are reported while they arrive
    // (the transfer signals); the largest value turns the reports off.
    qint64 transferProgressMinBytes = LocalReceiverProgress{}.minBodyBytes;
    // How long after an envelope from a peer address opened that address's large requests
    // are announced as they arrive.
    std::chrono::milliseconds senderTrustHorizon = std::chrono::minutes(30);
};

// Ties the library together on the main thread: owns the pairing store, the image cache
// and both transports, turns every delivered envelope into a history item, and sends the
// desktop's clipboard to the phone.
//
// Construction starts the system: it loads or creates the pairing, starts the local
// receiver and the relay client, and prunes the cache. A receiver that cannot listen leaves
// the status at offline; a pairing without a web API key leaves the relay off. Transport callbacks
// post their work to the coordinator's thread (the local receiver's after opening the envelope
// on its own thread); work posted after the coordinator is gone is dropped.
//
// The five observable properties (config, connectionStatus, recentItems,
// autoCopyToClipboard, hudDurationSeconds) emit changed() after every assignment, even of
// an equal value; observers re-read what they show.
//
// A large handoff on the local network is announced while it arrives, so the program can
// show it coming: transferStarted, transferProgressed now and then, and last either
// transferFailed (the connection broke) or transferFinished (its envelope was applied or
// dropped; an item it made has reached onItemArrived before). Only while paired, only for
// the current pairing's receiver, and only from a peer address from which an envelope
// (the phone's ping, say) opened under the current pairing within senderTrustHorizon:
// anyone on the network can start a large request. A request from another address is
// announced if such an envelope opens while it still arrives; otherwise only its item
// shows, once its envelope has opened.
class VELLUMTIDECORE_EXPORT HandoffCoordinator final : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxRecentItems = 15;
    static constexpr int maxSeenMessageIDs = 200;

    explicit HandoffCoordinator(
        PairingStore pairingStore = PairingStore(), CacheManager cacheManager = CacheManager(),
        QString defaultRtdbUrl = QString::fromUtf8(build::defaultRtdbUrl),
        QString defaultFirebaseApiKey = QString::fromUtf8(build::defaultFirebaseApiKey),
        TransportSettings transportSettings = TransportSettings(), QObject* parent = nullptr);
    ~HandoffCoordinator() override;

    const std::optional<PairingConfig>& config() const { return m_config; }
    ConnectionStatus connectionStatus() const { return m_connectionStatus; }
    const QList<HandoffItem>& recentItems() const { return m_recentItems; }
    bool autoCopyToClipboard() const { return m_autoCopyToClipboard; }
    void setAutoCopyToClipboard(bool enabled);
    double hudDurationSeconds() const { return m_hudDurationSeconds; }
    void setHudDurationSeconds(double seconds);

    // Called on the coordinator's thread with every new item, once it is first in
    // recentItems.
    using ItemCallback = std::function<void(const HandoffItem&)>;
    void setOnItemArrived(ItemCallback callback) { m_onItemArrived = std::move(callback); }
    const ItemCallback& onItemArrived() const { return m_onItemArrived; }

    // Whether the current pairing can use the cloud relay: it names a database and carries
    // a web API key. Without them nothing is received through the relay or sent to the phone.
    bool relayConfigured() const;
    // Whether the relay's event stream is open now; it reopens by itself after a break.
    bool relayStreamOpen() const { return m_relayStreamOpen; }

    // When the phone was last heard on `channel`: any envelope of the current run that
    // opened, pings included. Empty before the first.
    std::optional<QDateTime> lastHeard(TransportChannel channel) const
    {
        return channel == TransportChannel::localWifi ? m_lastHeardLocal : m_lastHeardRelay;
    }
    // When the current transports were started: how long "not heard" has been watched.
    const std::optional<QDateTime>& servicesStartedAt() const { return m_servicesStartedAt; }

    // Stops the running transports and starts new ones for `config`.
    void startServices(const PairingConfig& config);
    // A brand-new pairing (identifiers, key) replaces the current one, on disk too.
    void regeneratePairing();
    // Stops both transports and deletes the pairing file; the history stays.
    void unpair();

    // Relay coordinates for pairings made from now on; the current pairing keeps its own.
    // A different sign-up service restarts the transports of the current pairing.
    void setRelayForNewPairings(QString rtdbUrl, QString firebaseApiKey, QString authBaseUrl);
    const QString& rtdbUrlForNewPairings() const { return m_defaultRtdbUrl; }
    const QString& firebaseApiKeyForNewPairings() const { return m_defaultFirebaseApiKey; }
    const QString& authBaseUrl() const { return m_transportSettings.authBaseUrl; }
    // Listens on `port` from now on (0: one the system chooses); restarts the transports.
    void setLocalPort(quint16 port);

    // The machine woke from sleep: connections made before are likely dead without a word.
    // The relay stream reconnects at once and the local service is announced again.
    void resumeAfterSleep();

    // Does once, on a thread of its own, what the first handoff would otherwise wait for
    // (the cipher's and the image formats' set-up). Call it once the program shows.
    void prepare();
    // Hands back, off the GUI thread, the memory that start-up used and freed: the allocator
    // keeps such holes in its heap otherwise. Call it once start-up is over.
    void settle();

    // Turns one delivered envelope into a history item, or drops it: duplicates (an id or a
    // nonce already opened), payloads that do not open, images that cannot be cached, and
    // control messages make none. Only an envelope that opens uses up its id and nonce.
    // Runs every step at once on the calling thread; the transports' deliveries take the
    // same steps with decryption and the image write on a thread of their own: the local
    // receiver's, where the request was read, and the opening thread for the relay's.
    std::optional<HandoffItem> handleIncoming(WireEnvelope envelope, TransportChannel channel);

    // Sends the clipboard's trimmed text to the phone through the relay, as a link when it
    // starts with "http://" or "https://". Without a configured relay it fails at once with
    // relayNotSetUp, before any network traffic. The result (the text sent, or the error) is
    // delivered on the coordinator's thread; the thread is never blocked meanwhile.
    QFuture<Result<QString, Error>> sendClipboardToPhone();

    // Removes every history entry with the item's id. Its cached file stays on disk.
    void removeItem(const HandoffItem& item);

    // The coordinator's own errors, in domain "Vellumtide".
    enum ErrorCode
    {
        clipboardEmpty = 1,
        notPaired = 2,
        relayNotSetUp = 3
    };

    // The local receiver's port while it listens (for diagnostics and tests).
    std::optional<quint16> localListeningPort() const;

    // Held while a handoff is being received (once announced), opened or applied; the PNG
    // of a copied photo is made only once it has been free for a moment.
    const ActivityGate& foregroundActivity() const { return m_foreground; }

Q_SIGNALS:
    void changed();

    // `channel` is the transport that carries it (today always localWifi).
    void transferStarted(TransferId id, qint64 expectedBytes, TransportChannel channel);
    // At most 20 times a second per transfer; the last one gives all its bytes.
    void transferProgressed(TransferId id, qint64 receivedBytes);
    void transferFailed(TransferId id);
    void transferFinished(TransferId id);

    // With auto-copy on, once each arrived item's copy has been read back from the clipboard
    // (after onItemArrived): whether the clipboard holds it. False too when nothing could be
    // copied (text that is not UTF-8).
    void arrivalCopyChecked(const QString& itemId, bool onClipboard);

private:
    PairingConfig newConfig() const;
    void setConfig(std::optional<PairingConfig> config);
    void setConnectionStatus(ConnectionStatus status);
    void setRecentItems(QList<HandoffItem> items);
    void onRelayStatus(bool connected);
    // A report of the receiver started as `receiverGeneration`.
    void onTransferProgress(quint64 receiverGeneration, const TransferProgress& report);
    // Ends every announced transfer: they cannot be opened under a new pairing, or none.
    void forgetTransfers();
    // A local envelope handed over, opened or not, with the transfer that carried it
    // (`receiverTransfer`, under the receiver's generation); what it returns runs once the
    // envelope has been applied.
    std::function<void()> handedOver(quint64 receiverGeneration,
                                     std::optional<TransferId> receiverTransfer, bool opened);
    // The effects of an opened envelope, in their promised order.
    std::optional<HandoffItem> apply(OpenedEnvelope opened);
    void recordPhoneName(const QByteArray& plaintext);

    std::optional<PairingConfig> m_config;
    ConnectionStatus m_connectionStatus = ConnectionStatus::unpaired;
    QList<HandoffItem> m_recentItems;
    bool m_autoCopyToClipboard = true;
    double m_hudDurationSeconds = 6.0;
    ItemCallback m_onItemArrived;
    bool m_relayStreamOpen = false;
    std::optional<QDateTime> m_lastHeardLocal;
    std::optional<QDateTime> m_lastHeardRelay;
    std::optional<QDateTime> m_servicesStartedAt;

    PairingStore m_pairingStore;
    CacheManager m_cacheManager;
    QString m_defaultRtdbUrl;
    QString m_defaultFirebaseApiKey;
    TransportSettings m_transportSettings;

    // Tells the reports of the current receiver from those of receivers it replaced.
    quint64 m_receiverGeneration = 0;

    ActivityGate m_foreground;
    std::unique_ptr<ArrivingTransfers> m_transfers;
    // Before the transports, so that their threads, which hand envelopes to it, have
    // stopped when it goes. It waits for the envelope being opened, whose result is then
    // posted to a coordinator that drops it.
    std::unique_ptr<EnvelopeIntake> m_intake;
    std::unique_ptr<LocalReceiver> m_localReceiver;
    std::unique_ptr<RealtimeRelayClient> m_relayClient;
};

} // namespace vellumtide
