#pragma once

// Internal to the library: one listening loop of the relay client.

#include "model/WireEnvelope.h"
#include "transport/FirebaseAuthClient.h"
#include "transport/LineSplitter.h"
#include "transport/RealtimeRelayClient.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <optional>

class QNetworkReply;

namespace vellumtide {

class RelayRequests;

// Follows the desktop inbox until cancelled, one connection after another: writes
// membership, authenticates, opens the event stream, hands over fresh envelopes line by
// line and deletes each one it has seen. Lives on the relay client's thread and deletes
// itself once it has ended.
//
// Anyone who learns the pair's id can write to the inbox. Envelopes that do not open under
// the pairing key are never handed over; they are cleared in batches, one request at a time
// beside the reading, so that however many there are, the phone's envelopes are read and
// handed over as they come. Only a bounded number of them wait to be cleared; the rest stay
// in the inbox until the next connection lists them again.
class RelayListeningLoop final : public QObject
{
    Q_OBJECT

public:
    RelayListeningLoop(RelayRequests& requests, std::chrono::milliseconds retryPause,
                       RealtimeRelayClient::StatusCallback onStatusChange,
                       RealtimeRelayClient::EnvelopeCallback onEnvelope, QObject* parent);

    void start();

    // Ends the loop at its next check. A wait for the network or for a line is cut
    // short through the failure path (one more status false); the envelopes of a data
    // line being handled are still handed over and deleted.
    void cancel();

    // Ends the loop at once without another callback.
    void shutdown();

    // Gives the current connection up and connects again without a pause.
    void reconnectNow();

private:
    enum class State
    {
        idle,
        registering,    // writing membership
        authenticating, // waiting for a session
        connecting,     // waiting for the stream's response
        streaming,      // reading lines
        handling,       // handing over and deleting the envelopes of one data line
        refusedPause,   // after a refused connection
        failedPause,    // after a failure
        ended,
    };
    enum class StreamEnd
    {
        open,
        clean,
        failed
    };

    void turn();
    void membershipWritten(Result<void, Error> result);
    void sessionReady(FirebaseAuthClient::SessionResult session);
    bool responseHeadArrived();
    void bytesArrived();
    void streamFinished();
    void readLines();
    // Drops the stream when the line being read has grown beyond its bound.
    bool lineTooLong();
    void handleLine(QByteArrayView line);
    void handleNextEnvelope();
    // Whether the envelope opens under the pairing key (true when the key is unusable, so
    // that nothing is cleared for want of it).
    bool opens(const WireEnvelope& envelope) const;
    void queueJunk(QStringList keys);
    void clearJunk();
    void junkCleared();
    void refused();
    void failed();
    void pauseOver();
    void end();
    void dropStream();
    void reportStatus(bool connected);
    void startPause();

    RelayRequests& m_requests;
    RealtimeRelayClient::StatusCallback m_onStatusChange;
    RealtimeRelayClient::EnvelopeCallback m_onEnvelope;
    QTimer m_pause;
    const std::chrono::milliseconds m_retryPause;
    State m_state = State::idle;
    bool m_cancelled = false;

    QNetworkReply* m_stream = nullptr;
    std::optional<FirebaseAuthSession> m_streamSession; // the session m_stream was opened with
    bool m_headHandled = false;
    StreamEnd m_streamEnd = StreamEnd::open;
    LineSplitter m_lines;
    QString m_eventType;
    // The envelopes of the data line being handled that open, with the inbox key each is
    // stored under.
    struct InboxEntry
    {
        QString key;
        WireEnvelope envelope;
    };
    QList<InboxEntry> m_envelopes;
    qsizetype m_nextEnvelope = 0;
    const std::optional<QByteArray> m_key;
    // Inbox keys of envelopes that do not open, waiting to be cleared.
    std::deque<QString> m_junk;
    bool m_clearingJunk = false;
    qsizetype m_junkSinceTrim = 0;
};

} // namespace vellumtide
