/*
 * Coordinates one desktop side of a pairing: it keeps the pairing config, the connection status
 * and a short handoff history, and it owns the local receiver, the relay client and the envelope
 * intake that connects them. Construction loads or creates a pairing, gives its key to the intake,
 * then starts both transports. Transport callbacks arrive on other threads and are posted back
 * here with queued invocations. A generation counter, raised each time transports stop, lets late
 * reports from a replaced receiver be dropped. Each opened envelope ends in apply(), which copies
 * to the clipboard, updates the status and history, prunes the cache and then notifies observers;
 * sending goes out through the relay client.
 */
#include "coordination/HandoffCoordinator.h"

#include "clipboard/ClipboardService.h"
#include "coordination/ArrivingTransfers.h"
#include "coordination/EnvelopeIntake.h"
#include "coordination/OpenedEnvelope.h"
#include "crypto/PairingKey.h"
#include "model/LogCategories.h"
#include "transport/RealtimeRelayClient.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace vellumtide {

namespace {

// How long background work (the PNG of a copied photo) waits after the last handoff was
// received and applied: long enough to bridge the pause before the next of several handoffs
// sent in a row, short next to the work itself. A paste that asks for the PNG never waits.
constexpr std::chrono::milliseconds backgroundSettle{200};

// relayNotSetUp leaves the switch and reaches the final return, so its message is the one the
// function ends with.
Error coordinatorError(HandoffCoordinator::ErrorCode code)
{
    switch (code) {
    case HandoffCoordinator::clipboardEmpty:
        return Error{errordomain::vellumtide, code,
                     QStringLiteral("Clipboard has no text or link.")};
    case HandoffCoordinator::notPaired:
        return Error{errordomain::vellumtide, code, QStringLiteral("Not paired yet.")};
    case HandoffCoordinator::relayNotSetUp:
        break;
    }
    return Error{errordomain::vellumtide, code,
                 QStringLiteral("The cloud relay is not set up. Add its web API key to "
                                "Vellumtide.conf ([relay] webApiKey), then rotate the pairing "
                                "key.")};
}

// Returns an already-finished future, so callers of sendClipboardToPhone get the same type whether
// or not anything went out on the network.
QFuture<Result<QString, Error>> failedSend(HandoffCoordinator::ErrorCode code)
{
    return QtFuture::makeReadyFuture(Result<QString, Error>(Unexpected{coordinatorError(code)}));
}

HandoffKind kindOfClipboardText(const QString& text)
{
    const bool link = text.startsWith(u"http://", Qt::CaseSensitive) ||
                      text.startsWith(u"https://", Qt::CaseSensitive);
    return link ? HandoffKind::link : HandoffKind::text;
}

} // namespace

// Members are built in declaration order, so m_transportSettings, m_cacheManager and m_foreground
// exist before m_transfers and m_intake take them. The intake's callbacks capture this and reach
// m_transfers and m_recentItems at call time.
HandoffCoordinator::HandoffCoordinator(PairingStore pairingStore, CacheManager cacheManager,
                                       QString defaultRtdbUrl, QString defaultFirebaseApiKey,
                                       TransportSettings transportSettings, QObject* parent)
    : QObject(parent)
    , m_pairingStore(std::move(pairingStore))
    , m_cacheManager(std::move(cacheManager))
    , m_defaultRtdbUrl(std::move(defaultRtdbUrl))
    , m_defaultFirebaseApiKey(std::move(defaultFirebaseApiKey))
    , m_transportSettings(std::move(transportSettings))
    , m_foreground(backgroundSettle)
    , m_transfers(
          std::make_unique<ArrivingTransfers>(m_foreground, m_transportSettings.senderTrustHorizon))
    , m_intake(std::make_unique<EnvelopeIntake>(
          this, m_cacheManager, m_foreground, maxSeenMessageIDs,
          EnvelopeIntake::Effects{
              .apply =
                  [this](OpenedEnvelope opened, const std::optional<QHostAddress>& sender) {
                      // The peer is vouched for before the envelope is applied, so large requests
                      // that address sends next are announced.
                      if (sender)
                          m_transfers->vouchFor(*sender);
                      return apply(std::move(opened));
                  },
              .isShown =
                  [this](const QString& path) {
                      // A linear scan, bounded by maxRecentItems (15) history entries.
                      return std::ranges::any_of(m_recentItems, [&](const HandoffItem& item) {
                          return item.localFilePath == path;
                      });
                  }}))
{
    // Each ArrivingTransfers signal is forwarded as the coordinator's signal of the same shape.
    connect(m_transfers.get(), &ArrivingTransfers::started, this,
            &HandoffCoordinator::transferStarted);
    connect(m_transfers.get(), &ArrivingTransfers::progressed, this,
            &HandoffCoordinator::transferProgressed);
    connect(m_transfers.get(), &ArrivingTransfers::failed, this,
            &HandoffCoordinator::transferFailed);
    connect(m_transfers.get(), &ArrivingTransfers::finished, this,
            &HandoffCoordinator::transferFinished);
    // setConfig comes before startServices, so the intake holds the pairing key before either
    // transport can deliver an envelope.
    if (auto stored = m_pairingStore.load()) {
        setConfig(*stored);
        startServices(*stored);
    } else {
        const PairingConfig created = newConfig();
        setConfig(created);
        startServices(created);
        // After listening: the durable write takes longer than starting the transports.
        (void)m_pairingStore.save(created); // logged; without a file the next start pairs anew
    }
    // History is still empty during construction, so no cached file needs to be kept here.
    m_cacheManager.pruneExpired(QDateTime::currentDateTimeUtc(), {});
}

HandoffCoordinator::~HandoffCoordinator() = default;

void HandoffCoordinator::setAutoCopyToClipboard(bool enabled)
{
    m_autoCopyToClipboard = enabled;
    Q_EMIT changed();
}

void HandoffCoordinator::setHudDurationSeconds(double seconds)
{
    m_hudDurationSeconds = seconds;
    Q_EMIT changed();
}

// Renaming the phone (recordPhoneName) keeps pairId and key equal, so trusted senders survive and
// the intake is told nothing changed. Going from no config to one, or back, always counts as a new
// pairing.
void HandoffCoordinator::setConfig(std::optional<PairingConfig> config)
{
    // A new phone name keeps the pairing; a new key or pair, or none, replaces it.
    const bool samePairing = m_config && config && m_config->pairId == config->pairId &&
                             m_config->pairingKeyB64 == config->pairingKeyB64;
    if (!samePairing)
        m_transfers->forgetSenders();
    m_config = std::move(config);
    // The third argument is true whenever the pairing changed, by the rule above.
    m_intake->setPairing(m_config.has_value(),
                         m_config ? pairingKeyOf(*m_config) : std::optional<QByteArray>(),
                         !samePairing);
    Q_EMIT changed();
}

void HandoffCoordinator::setConnectionStatus(ConnectionStatus status)
{
    m_connectionStatus = status;
    Q_EMIT changed();
}

void HandoffCoordinator::setRecentItems(QList<HandoffItem> items)
{
    m_recentItems = std::move(items);
    Q_EMIT changed();
}

// The new defaults only reach pairings that newConfig creates later. An unchanged auth base URL
// returns early and restarts nothing; a changed one restarts only while paired.
void HandoffCoordinator::setRelayForNewPairings(QString rtdbUrl, QString firebaseApiKey,
                                                QString authBaseUrl)
{
    m_defaultRtdbUrl = std::move(rtdbUrl);
    m_defaultFirebaseApiKey = std::move(firebaseApiKey);
    if (authBaseUrl == m_transportSettings.authBaseUrl)
        return;
    m_transportSettings.authBaseUrl = std::move(authBaseUrl);
    if (m_config)
        startServices(*m_config);
}

// Restarts while paired even when the port is unchanged.
void HandoffCoordinator::setLocalPort(quint16 port)
{
    m_transportSettings.localPort = port;
    if (m_config)
        startServices(*m_config);
}

// Acts only on transports that exist.
void HandoffCoordinator::resumeAfterSleep()
{
    if (m_relayClient)
        m_relayClient->reconnectNow();
    if (m_localReceiver)
        m_localReceiver->announceAgain();
}

PairingConfig HandoffCoordinator::newConfig() const
{
    return createPairing(m_defaultRtdbUrl, m_defaultFirebaseApiKey);
}

std::optional<quint16> HandoffCoordinator::localListeningPort() const
{
    return m_localReceiver ? m_localReceiver->listeningPort() : std::nullopt;
}

void HandoffCoordinator::startServices(const PairingConfig& config)
{
    // Old transports stop before new ones take their place. Their callbacks post to this
    // object, so anything they still deliver is dropped with the coordinator.
    if (m_localReceiver)
        m_localReceiver->stop();
    if (m_relayClient)
        m_relayClient->stopListening();
    // The relay must report its stream again, and the "not heard" watch starts over from now.
    m_relayStreamOpen = false;
    m_servicesStartedAt = QDateTime::currentDateTimeUtc();
    // This raises m_receiverGeneration before it is captured below, so reports from the stopped
    // receiver no longer match.
    forgetTransfers();

    // The receiver reports an envelope's transfer right before handing the envelope over,
    // on its own thread; this links the two there.
    auto lastReceived = std::make_shared<std::optional<TransferId>>();
    // The shared slot lives in both receiver callbacks, which run one after the other on the
    // receiver's thread, so the id recorded by onProgress is the one the envelope handler reads
    // next.
    const quint64 generation = m_receiverGeneration;
    LocalReceiverProgress progress{
        .onProgress =
            [this, generation, lastReceived](const TransferProgress& report) {
                // Only the report of a fully received request is recorded for the handoff; every
                // report is still posted.
                if (report.stage == TransferProgress::Stage::received)
                    *lastReceived = report.id;
                QMetaObject::invokeMethod(
                    this, [this, generation, report] { onTransferProgress(generation, report); },
                    Qt::QueuedConnection);
            },
        .minBodyBytes = m_transportSettings.transferProgressMinBytes};
    auto receiver = std::make_unique<LocalReceiver>(
        [this, lastReceived, generation](WireEnvelope envelope, const QHostAddress& peer) {
            // The slot is cleared as it is read, so a later envelope that had no received report
            // gets no transfer rather than a stale one.
            const auto transfer = std::exchange(*lastReceived, std::nullopt);
            // The intake calls back with whether the envelope opened; handedOver decides under
            // this receiver's generation.
            m_intake->receiveLocal(std::move(envelope), peer,
                                   [this, generation, transfer](bool opened) {
                                       return handedOver(generation, transfer, opened);
                                   });
        },
        m_transportSettings.receiverLimits, std::move(progress), m_intake->requestBuffers());
    // A failure leaves the receiver idle; the relay may still carry handoffs.
    const auto listening =
        receiver->start(pairHashOf(config), config.macName, m_transportSettings.localPort);
    // The message names the configured port, or the network when the system was to choose it.
    if (!listening) {
        qCWarning(lcReceiver).noquote()
            << (m_transportSettings.localPort != 0
                    ? QStringLiteral("cannot listen on port %1:").arg(m_transportSettings.localPort)
                    : QStringLiteral("cannot listen on the local network:"))
            << listening.error().description;
    }
    m_localReceiver = std::move(receiver);
    // The relay can only upgrade offline to cloudRelay later; localReady stays.
    setConnectionStatus(listening ? ConnectionStatus::localReady : ConnectionStatus::offline);

    // The client is created even without an API key, so sendClipboardToPhone finds one and reports
    // relayNotSetUp instead of notPaired.
    m_relayClient = std::make_unique<RealtimeRelayClient>(config, m_transportSettings.authBaseUrl,
                                                          m_transportSettings.relayRetryPause);
    // Sign-up is refused without a key; the loop would only fail and retry forever.
    if (config.firebaseApiKey.isEmpty()) {
        qCInfo(lcRelay) << "relay off: the pairing has no Firebase web API key";
        return;
    }
    // Status reports are filtered by generation, because a replaced client's reports can still be
    // queued.
    m_relayClient->startListening(
        [this, generation](bool connected) {
            QMetaObject::invokeMethod(
                this,
                [this, generation, connected] {
                    // A report of the client this one replaced says nothing about it.
                    if (generation == m_receiverGeneration)
                        onRelayStatus(connected);
                },
                Qt::QueuedConnection);
        },
        [this](const WireEnvelope& envelope) {
            // The lambda takes a copy of the envelope, because the reference only lives for this
            // call.
            QMetaObject::invokeMethod(
                this, [this, envelope] { m_intake->takeRelayed(envelope); }, Qt::QueuedConnection);
        });
}

bool HandoffCoordinator::relayConfigured() const
{
    // Both are needed: a key with an empty database URL still returns false.
    return m_config && !m_config->firebaseApiKey.isEmpty() && !m_config->rtdbUrl.isEmpty();
}

void HandoffCoordinator::onRelayStatus(bool connected)
{
    // A report queued before unpair() may arrive after it: without a pairing there is no
    // relay to speak of. A lost relay is not shown: the local receiver may still be reachable.
    if (!m_config)
        return;
    // Disconnection only clears the flag; the status shown stays as it was.
    m_relayStreamOpen = connected;
    if (connected && m_connectionStatus != ConnectionStatus::localReady)
        setConnectionStatus(ConnectionStatus::cloudRelay);
}

// The new pairing is saved first, then installed (which drops trusted senders because its key
// differs), then the intake forgets its ids, and the transports restart last.
void HandoffCoordinator::regeneratePairing()
{
    const PairingConfig created = newConfig();
    (void)m_pairingStore.save(created);
    setConfig(created);
    m_intake->forgetIds();
    startServices(created);
}

void HandoffCoordinator::unpair()
{
    // The same teardown as startServices, without starting anything; the stopped transports stay
    // allocated.
    if (m_localReceiver)
        m_localReceiver->stop();
    if (m_relayClient)
        m_relayClient->stopListening();
    m_relayStreamOpen = false;
    // Clearing the start time ends the "not heard" watch while unpaired.
    m_servicesStartedAt.reset();
    forgetTransfers();
    m_pairingStore.clear();
    // Two changed() signals follow: one for the config, one for the status.
    setConfig(std::nullopt);
    setConnectionStatus(ConnectionStatus::unpaired);
}

void HandoffCoordinator::prepare()
{
    m_intake->prepare();
}

void HandoffCoordinator::settle()
{
    m_intake->settle();
}

std::optional<HandoffItem> HandoffCoordinator::handleIncoming(WireEnvelope envelope,
                                                              TransportChannel channel)
{
    // Runs synchronously, unlike the transports' deliveries.
    return m_intake->takeNow(std::move(envelope), channel);
}

std::function<void()> HandoffCoordinator::handedOver(quint64 receiverGeneration,
                                                     std::optional<TransferId> receiverTransfer,
                                                     bool opened)
{
    // Nothing is announced when the envelope came without a received report or from a replaced
    // receiver.
    if (!receiverTransfer || receiverGeneration != m_receiverGeneration)
        return {};
    const std::optional<TransferId> transfer = m_transfers->take(*receiverTransfer);
    // A transfer that was never announced (for example from an address not vouched for) has
    // nothing to finish.
    if (!transfer)
        return {};
    if (!opened) {
        // An envelope that did not open is finished at once; there is no item to wait for.
        Q_EMIT transferFinished(*transfer);
        return {};
    }
    // The intake runs this after apply, so transferFinished follows onItemArrived.
    return [this, id = *transfer] { Q_EMIT transferFinished(id); };
}

void HandoffCoordinator::onTransferProgress(quint64 receiverGeneration,
                                            const TransferProgress& report)
{
    if (receiverGeneration != m_receiverGeneration)
        return;
    // Unpaired, no phone can be sending anything that would open.
    if (report.stage == TransferProgress::Stage::started && !m_config)
        return;
    m_transfers->report(report);
}

void HandoffCoordinator::forgetTransfers()
{
    // The increment comes first, so reports queued from the old receiver are dropped once they
    // arrive.
    ++m_receiverGeneration;
    m_transfers->endAll();
}

std::optional<HandoffItem> HandoffCoordinator::apply(OpenedEnvelope opened)
{
    const WireEnvelope& envelope = opened.envelope;
    const ConnectionStatus statusByChannel = opened.channel == TransportChannel::localWifi
                                                 ? ConnectionStatus::localReady
                                                 : ConnectionStatus::cloudRelay;
    HandoffItem item{.id = envelope.id,
                     .kind = envelope.kind,
                     .createdAt = QDateTime::currentDateTimeUtc(),
                     .channel = opened.channel};
    // Stays false when nothing is copied, so arrivalCopyChecked then reports false.
    QFuture<bool> copied = QtFuture::makeReadyFuture(false);
    (opened.channel == TransportChannel::localWifi ? m_lastHeardLocal : m_lastHeardRelay) =
        item.createdAt;
    // Every kind, pings and pongs included, has already updated lastHeard above.
    switch (envelope.kind) {
    // Pings only rename the phone and set the status; they make no history item and prune nothing.
    case HandoffKind::ping:
        recordPhoneName(opened.plaintext);
        setConnectionStatus(statusByChannel);
        return std::nullopt;
    case HandoffKind::pong:
        // A pong leaves even the status as it was.
        return std::nullopt;
    case HandoffKind::link:
    case HandoffKind::text:
    case HandoffKind::otp: {
        // Text that is not valid UTF-8 still makes an item, with empty text and no copy.
        const QString text = QByteArrayView(opened.plaintext).isValidUtf8()
                                 ? QString::fromUtf8(opened.plaintext)
                                 : QString();
        item.text = text;
        if (m_autoCopyToClipboard && !text.isEmpty()) {
            // One-time codes are kept out of clipboard histories.
            copied = envelope.kind == HandoffKind::otp ? ClipboardService::copySecretText(text)
                                                       : ClipboardService::copyText(text);
        }
        break;
    }
    case HandoffKind::screenshot:
    case HandoffKind::photo:
        item.localFilePath = opened.savedPath;
        item.mimeType = envelope.mimeType;
        // The image kinds rely on the intake having set savedPath; its file name is the fallback
        // when the envelope names none.
        item.filename = envelope.filename.value_or(QFileInfo(*opened.savedPath).fileName());
        if (m_autoCopyToClipboard)
            copied =
                ClipboardService::copyImage(*opened.savedPath, opened.imageHeader, m_foreground);
        break;
    }

    // Observers rely on this order: clipboard, status, history, arrival.
    setConnectionStatus(statusByChannel);
    QList<HandoffItem> items = m_recentItems;
    items.prepend(item);
    // With 15 items stored, prepending makes 16 and the oldest one is dropped.
    if (items.size() > maxRecentItems)
        items.resize(maxRecentItems);
    setRecentItems(std::move(items));

    // Files of items still in the history are kept; an item dropped just now loses that
    // protection.
    QSet<QString> preserved;
    for (const auto& recent : std::as_const(m_recentItems))
        if (recent.localFilePath)
            preserved.insert(*recent.localFilePath);
    m_cacheManager.pruneExpired(QDateTime::currentDateTimeUtc(), preserved);

    if (m_onItemArrived)
        m_onItemArrived(item);
    if (m_autoCopyToClipboard) {
        // Attached after the arrival callback, so the answer always comes after it.
        ClipboardService::whenChecked(copied, this, [this, id = item.id](bool onClipboard) {
            Q_EMIT arrivalCopyChecked(id, onClipboard);
        });
    }
    return item;
}

void HandoffCoordinator::recordPhoneName(const QByteArray& plaintext)
{
    // An empty or non-UTF-8 ping leaves the stored name as it is.
    if (!m_config || plaintext.isEmpty() || !QByteArrayView(plaintext).isValidUtf8())
        return;
    PairingConfig updated = *m_config;
    updated.pairedPhoneName = QString::fromUtf8(plaintext);
    // pairId and key are unchanged, so this keeps the pairing and only emits changed().
    setConfig(updated);
    (void)m_pairingStore.save(updated); // the name stays published even if not on disk
}

QFuture<Result<QString, Error>> HandoffCoordinator::sendClipboardToPhone()
{
    const auto text = ClipboardService::readCurrentText();
    // Checks run from cheapest to most specific: clipboard, then pairing, then relay
    // configuration.
    if (!text || text->isEmpty())
        return failedSend(clipboardEmpty);
    // After unpair the stopped relay client is still held, but there is no pairing to
    // send for.
    if (!m_relayClient || !m_config)
        return failedSend(notPaired);
    if (!relayConfigured())
        return failedSend(relayNotSetUp);

    // .then(this, …) runs the continuation on the coordinator's thread and turns success into the
    // text that was sent.
    return m_relayClient->sendToAndroid(kindOfClipboardText(*text), text->toUtf8())
        .then(this, [sent = *text](Result<void, Error> result) -> Result<QString, Error> {
            if (!result)
                return Unexpected{result.error()};
            return sent;
        });
}

void HandoffCoordinator::removeItem(const HandoffItem& item)
{
    QList<HandoffItem> items = m_recentItems;
    // Works on a copy and emits changed() even when no entry matches.
    items.removeIf([&](const HandoffItem& each) { return each.id == item.id; });
    setRecentItems(std::move(items));
}

} // namespace vellumtide
