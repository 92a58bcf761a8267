#include "transport/RelayListeningLoop.h"

#include "crypto/CryptoBox.h"
#include "model/LogCategories.h"
#include "model/WireEnvelope.h"
#include "transport/HttpReplies.h"
#include "transport/RTDBEventParser.h"
#include "transport/RelayRequests.h"

#include <QNetworkReply>
#include <QPointer>

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vellumtide {

namespace {

// The database's answer to a token it no longer accepts.
constexpr int kUnauthorized = 401;

// The longest event line read. An envelope's ciphertext is one string value, which the
// database holds to 10 MB; the first event of a connection carries every envelope waiting
// in the inbox, so this leaves room for several of the largest. The database's own bound on
// one answer (256 MB) is what a line could otherwise make the client hold.
constexpr qsizetype kMaxEventLineBytes = qsizetype(64) * 1024 * 1024;
// Inbox keys cleared by one request: a body of some 30 KB.
constexpr qsizetype kJunkBatch = 1000;
// Keys of envelopes that do not open kept waiting to be cleared, about 100 bytes each.
constexpr std::size_t kMaxPendingJunk = 100'000;
// Keys cleared after which, once none are left waiting, freed memory is given back.
constexpr qsizetype kJunkBeforeTrim = 10'000;
// What the stream's reply buffers ahead of the lines being read.
constexpr qint64 kStreamReadBufferBytes = 1024 * 1024;

// Line prefixes of the server-sent event format that carry something for us.
constexpr QByteArrayView kEventPrefix = "event:";
constexpr QByteArrayView kDataPrefix = "data:";

QByteArrayView trimSpacesAndTabs(QByteArrayView text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

} // namespace

RelayListeningLoop::RelayListeningLoop(RelayRequests& requests,
                                       std::chrono::milliseconds retryPause,
                                       RealtimeRelayClient::StatusCallback onStatusChange,
                                       RealtimeRelayClient::EnvelopeCallback onEnvelope,
                                       QObject* parent)
    : QObject(parent)
    , m_requests(requests)
    , m_onStatusChange(std::move(onStatusChange))
    , m_onEnvelope(std::move(onEnvelope))
    , m_retryPause(retryPause)
    , m_key(requests.pairingKey())
{
    m_pause.setSingleShot(true);
    m_pause.setTimerType(Qt::PreciseTimer);
    connect(&m_pause, &QTimer::timeout, this, &RelayListeningLoop::pauseOver);
}

void RelayListeningLoop::start()
{
    if (m_state == State::idle)
        turn();
}

void RelayListeningLoop::cancel()
{
    if (m_cancelled || m_state == State::ended)
        return;
    m_cancelled = true;
    switch (m_state) {
    case State::idle:
    case State::failedPause:
        end();
        return;
    case State::registering:
    case State::authenticating:
    case State::connecting:
    case State::streaming:
        // The awaited request or read breaks and takes the failure path.
        dropStream();
        failed();
        return;
    case State::refusedPause:
        failed();
        return;
    case State::handling:
        // The rest of the data line is still handled; reading stops after it.
        dropStream();
        return;
    case State::ended:
        return;
    }
}

void RelayListeningLoop::shutdown()
{
    m_onStatusChange = nullptr;
    m_onEnvelope = nullptr;
    m_cancelled = true;
    end();
}

void RelayListeningLoop::reconnectNow()
{
    if (m_cancelled)
        return;
    switch (m_state) {
    case State::connecting:
        dropStream();
        turn();
        return;
    case State::streaming:
    case State::handling:
        // As a clean end: what was read is handled, then the loop turns.
        dropStream();
        m_streamEnd = StreamEnd::clean;
        if (m_state == State::streaming)
            readLines();
        return;
    case State::refusedPause:
    case State::failedPause:
        m_pause.stop();
        turn();
        return;
    case State::idle:
    case State::registering:
    case State::authenticating:
    case State::ended:
        // Nothing open yet, or nothing to reopen.
        return;
    }
}

void RelayListeningLoop::turn()
{
    if (m_cancelled) {
        end();
        return;
    }
    m_state = State::registering;
    m_requests.registerMembership([self = QPointer(this)](Result<void, Error> result) {
        if (self)
            self->membershipWritten(std::move(result));
    });
}

void RelayListeningLoop::membershipWritten(Result<void, Error> result)
{
    if (m_state != State::registering)
        return;
    if (!result) {
        failed();
        return;
    }
    m_state = State::authenticating;
    m_requests.validSession([self = QPointer(this)](FirebaseAuthClient::SessionResult session) {
        if (self)
            self->sessionReady(std::move(session));
    });
}

void RelayListeningLoop::sessionReady(FirebaseAuthClient::SessionResult session)
{
    if (m_state != State::authenticating)
        return;
    if (!session) {
        qCWarning(lcRelay, "no session for the inbox stream: %s",
                  qUtf8Printable(session.error().description));
        failed();
        return;
    }
    auto stream = m_requests.openInboxStream(*session);
    if (!stream) {
        qCWarning(lcRelay, "cannot open the inbox stream: %s",
                  qUtf8Printable(stream.error().description));
        failed();
        return;
    }
    m_streamSession = *session;
    m_state = State::connecting;
    m_stream = *stream;
    m_stream->setReadBufferSize(kStreamReadBufferBytes);
    m_headHandled = false;
    m_streamEnd = StreamEnd::open;
    connect(m_stream, &QNetworkReply::metaDataChanged, this, [this] { responseHeadArrived(); });
    connect(m_stream, &QNetworkReply::readyRead, this, &RelayListeningLoop::bytesArrived);
    connect(m_stream, &QNetworkReply::finished, this, &RelayListeningLoop::streamFinished);
}

// True once the stream has been accepted. A redirect that is being followed is no
// answer yet; any other status outside 200-299 refuses the connection.
bool RelayListeningLoop::responseHeadArrived()
{
    if (m_headHandled)
        return true;
    const auto status = http::statusCode(*m_stream);
    if (!status || http::isRedirect(*status))
        return false;
    m_headHandled = true;
    m_requests.noteStatus(*status, RelayRequests::Answered::stream);
    if (!http::isSuccess(*status)) {
        qCWarning(lcRelay, "the relay refused the inbox stream: HTTP %d", *status);
        if (*status == kUnauthorized && m_streamSession)
            m_requests.sessionRefused(*m_streamSession); // revoked early: sign up again
        dropStream();
        refused();
        return false;
    }
    m_state = State::streaming;
    m_eventType.clear();
    m_lines.clear();
    // The connection's first event lists whatever is still in the inbox.
    m_junk.clear();
    reportStatus(true);
    return true;
}

void RelayListeningLoop::bytesArrived()
{
    if (!responseHeadArrived())
        return;
    // While a line's envelopes are handled, the rest waits in the reply's bounded buffer.
    if (m_state != State::streaming)
        return;
    m_lines.appendAvailable(*m_stream);
    readLines();
}

bool RelayListeningLoop::lineTooLong()
{
    if (m_lines.pendingBytes() <= kMaxEventLineBytes)
        return false;
    qCWarning(lcRelay, "the inbox stream sent an event longer than %lld MiB; reconnecting",
              static_cast<long long>(kMaxEventLineBytes / (1024 * 1024)));
    dropStream();
    failed();
    return true;
}

void RelayListeningLoop::streamFinished()
{
    if (!m_headHandled) {
        const auto status = http::statusCode(*m_stream);
        if (!status) {
            // The request failed before any response arrived.
            qCWarning(lcRelay, "the inbox stream could not connect: %s",
                      qUtf8Printable(http::transportError(*m_stream).description));
            dropStream();
            failed();
            return;
        }
        if (http::isRedirect(*status)) {
            // A redirect that was not followed is the final answer.
            m_headHandled = true;
            dropStream();
            refused();
            return;
        }
        if (!responseHeadArrived())
            return;
    }
    if (m_state != State::streaming && m_state != State::handling)
        return;
    m_lines.appendAvailable(*m_stream);
    m_streamEnd =
        m_stream->error() == QNetworkReply::NoError ? StreamEnd::clean : StreamEnd::failed;
    if (m_streamEnd == StreamEnd::failed) {
        qCInfo(lcRelay, "the inbox stream broke: %s",
               qUtf8Printable(http::transportError(*m_stream).description));
    }
    dropStream();
    if (m_state == State::streaming)
        readLines();
}

void RelayListeningLoop::readLines()
{
    while (m_state == State::streaming) {
        if (m_cancelled) {
            end();
            return;
        }
        if (const auto line = m_lines.nextLine()) {
            handleLine(*line);
            continue;
        }
        switch (m_streamEnd) {
        case StreamEnd::open:
            lineTooLong();
            return;
        case StreamEnd::failed:
            failed();
            return;
        case StreamEnd::clean:
            if (const auto rest = m_lines.takeRest()) {
                handleLine(*rest);
                continue;
            }
            // A clean end is no failure: reconnect at once, without a status report.
            m_lines.clear();
            turn();
            return;
        }
    }
}

void RelayListeningLoop::handleLine(QByteArrayView line)
{
    if (line.startsWith(kEventPrefix)) {
        m_eventType = QString::fromUtf8(trimSpacesAndTabs(line.sliced(kEventPrefix.size())));
        return;
    }
    if (!line.startsWith(kDataPrefix))
        return;
    const QByteArrayView payload = trimSpacesAndTabs(line.sliced(kDataPrefix.size()));
    // One copy, with the room behind it that lets the parser read it in place.
    QByteArray json;
    json.reserve(payload.size() + WireEnvelope::jsonPaddingBytes());
    json.append(payload);
    // Only what opens is kept whole; of the rest, only where it is stored.
    QList<InboxEntry> genuine;
    QStringList junk;
    const bool parsed = RTDBEventParser::visitEnvelopes(
        m_eventType, json, [&](const QString& key, WireEnvelope envelope) {
            QString where = key.isEmpty() ? envelope.id : key;
            if (opens(envelope))
                genuine.append(InboxEntry{std::move(where), std::move(envelope)});
            else
                junk.append(std::move(where));
        });
    json = QByteArray();
    if (!parsed)
        return;
    queueJunk(std::move(junk));
    if (genuine.isEmpty())
        return;
    std::stable_sort(genuine.begin(), genuine.end(), [](const InboxEntry& a, const InboxEntry& b) {
        return a.envelope.createdAtMs < b.envelope.createdAtMs;
    });
    m_envelopes = std::move(genuine);
    m_nextEnvelope = 0;
    m_state = State::handling;
    handleNextEnvelope();
}

void RelayListeningLoop::handleNextEnvelope()
{
    if (m_state != State::handling)
        return;
    if (m_nextEnvelope >= m_envelopes.size()) {
        m_envelopes.clear();
        m_state = State::streaming;
        if (m_stream && m_headHandled)
            m_lines.appendAvailable(*m_stream);
        readLines();
        return;
    }
    const InboxEntry& entry = m_envelopes.at(m_nextEnvelope++);
    if (!RTDBEventParser::isStale(entry.envelope.createdAtMs) && m_onEnvelope)
        m_onEnvelope(entry.envelope);
    m_requests.deleteMacInboxMessage(entry.key, [self = QPointer(this)] {
        if (self)
            self->handleNextEnvelope();
    });
}

bool RelayListeningLoop::opens(const WireEnvelope& envelope) const
{
    if (!m_key)
        return true;
    return CryptoBox::decrypt(envelope.nonceB64, QByteArrayView(envelope.ciphertextB64), *m_key)
        .hasValue();
}

void RelayListeningLoop::queueJunk(QStringList keys)
{
    if (keys.isEmpty())
        return;
    qsizetype left = 0;
    for (QString& key : keys) {
        if (m_junk.size() >= kMaxPendingJunk) {
            ++left;
            continue;
        }
        m_junk.push_back(std::move(key));
    }
    if (left > 0) {
        qCInfo(lcRelay, "%lld messages that do not open stay in the inbox for now",
               static_cast<long long>(left));
    }
    clearJunk();
}

void RelayListeningLoop::clearJunk()
{
    if (m_clearingJunk || m_junk.empty() || m_state == State::ended)
        return;
    QStringList batch;
    while (!m_junk.empty() && batch.size() < kJunkBatch) {
        batch.append(std::move(m_junk.front()));
        m_junk.pop_front();
    }
    m_clearingJunk = true;
    m_junkSinceTrim += batch.size();
    m_requests.deleteMacInboxMessages(batch, [self = QPointer(this)] {
        if (RelayListeningLoop* loop = self.get())
            loop->junkCleared();
    });
}

void RelayListeningLoop::junkCleared()
{
    m_clearingJunk = false;
    clearJunk();
    if (m_clearingJunk || m_junkSinceTrim < kJunkBeforeTrim)
        return;
    // A flood leaves its decoded envelopes and keys freed but held by the allocator, in
    // many small blocks; the pages go back to the system once the flood is over.
    m_junkSinceTrim = 0;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void RelayListeningLoop::refused()
{
    m_lines.clear();
    m_state = State::refusedPause;
    reportStatus(false);
    startPause();
}

void RelayListeningLoop::failed()
{
    // Whatever was left of the stream is not read again; its memory goes now, not at the
    // next connection.
    m_lines.clear();
    m_state = State::failedPause;
    reportStatus(false);
    // A cancelled loop does not sleep: its pause ends at once, and with it the loop.
    if (m_cancelled) {
        end();
        return;
    }
    startPause();
}

void RelayListeningLoop::startPause()
{
    m_pause.start(m_requests.retryPause(m_retryPause));
}

void RelayListeningLoop::pauseOver()
{
    if (m_state == State::refusedPause || m_state == State::failedPause)
        turn();
}

void RelayListeningLoop::end()
{
    if (m_state == State::ended)
        return;
    m_state = State::ended;
    m_pause.stop();
    dropStream();
    m_envelopes.clear();
    m_junk.clear();
    m_lines.clear();
    deleteLater();
}

void RelayListeningLoop::dropStream()
{
    if (!m_stream)
        return;
    QNetworkReply* const stream = std::exchange(m_stream, nullptr);
    stream->disconnect(this);
    // Deleting the reply closes its connection. An abort() here could race with an error
    // that the network thread is about to report for the same reply.
    stream->deleteLater();
}

void RelayListeningLoop::reportStatus(bool connected)
{
    if (m_onStatusChange)
        m_onStatusChange(connected);
}

} // namespace vellumtide
