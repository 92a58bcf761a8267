#pragma once

// Internal to the library: one listening loop of the relay client.

#include "model/WireEnvelope.h"
#include "transport/FirebaseAuthClient.h"
#include "transport/LineSplitter.h"
#include "transport/RealtimeRelayClient.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class QNetworkReply;

namespace vellumtide {

class RelayRequests;

// Follows the desktop inbox until cancelled, one connection after another: writes
// membership, authenticates, opens the event stream, hands over fresh envelopes line by
// line and deletes each one it has seen. Lives on the relay client's thread and deletes
// itself once it has ended.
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
    QList<WireEnvelope> m_envelopes; // of the data line being handled
    qsizetype m_nextEnvelope = 0;
};

} // namespace vellumtide
