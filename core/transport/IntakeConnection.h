#pragma once

// Internal to the library: one accepted connection of the local receiver. Reads one
// HTTP request, hands its envelope over, answers once, and closes.

#include "model/UniqueFd.h"
#include "model/WireEnvelope.h"
#include "transport/HttpFraming.h"
#include "transport/LocalReceiver.h"
#include "transport/RequestBuffer.h"
#include "transport/TransferReporter.h"

#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace vellumtide {

class IntakeServer;
enum class IntakeRefusal;

class IntakeConnection final : public QObject
{
    Q_OBJECT

public:
    // `onEnvelope` and `server` must outlive the connection; the buffer it holds is
    // claimed from the server's budget. `connectedAt` is when the peer's handshake ended,
    // which is earlier than now when it waited in the backlog.
    IntakeConnection(UniqueFd socket, QHostAddress peer,
                     std::chrono::steady_clock::time_point connectedAt,
                     const LocalReceiver::Limits& limits,
                     const LocalReceiver::PeerEnvelopeHandler& onEnvelope, IntakeServer& server);
    ~IntakeConnection() override;

    const QHostAddress& peer() const { return m_peer; }
    std::chrono::steady_clock::time_point connectedAt() const { return m_connectedAt; }
    // Still waiting for the request, as opposed to answering or closing.
    bool isReading() const { return m_state == State::reading; }
    // Request bytes received per second since the peer connected.
    double bytesPerSecond(std::chrono::steady_clock::time_point now) const;
    // Bytes claimed from the server's budget.
    qint64 bufferedBytes() const { return m_claimed; }

    // The whole answer to a request that was taken, or refused.
    static QByteArray responseBytes(bool accepted);

    // Reads what has arrived so far without waiting for the event loop.
    void readArrived() { onReadable(); }

    // Closes at once, without an answer when it has none yet, to make room for others.
    void abandon(IntakeRefusal reason);

Q_SIGNALS:
    // The request is answered (or refused); what is left is closing gracefully.
    void answered();
    // The socket is closed; the owner may delete the connection.
    void finished();

private:
    enum class State
    {
        reading,
        responding,
        lingering,
        closed
    };

    void onReadable();
    void readRequest();
    bool readHead(qsizetype searchFrom);
    bool growBuffer(qint64 total);
    void dropBuffer();
    void drain();
    bool bodyComplete() const;
    void checkBodyRate();
    void deliver();
    void refuse(IntakeRefusal reason);
    void respond(bool accepted);
    void flushResponse();
    void close();

    UniqueFd m_socket;
    const QHostAddress m_peer;
    const LocalReceiver::Limits m_limits;
    const LocalReceiver::PeerEnvelopeHandler& m_onEnvelope;
    IntakeServer& m_server;
    const std::chrono::steady_clock::time_point m_connectedAt;
    QSocketNotifier m_readable;
    QSocketNotifier m_writable;
    QTimer m_idle;
    QTimer m_headDeadline;
    QTimer m_bodyRate;
    State m_state = State::reading;
    RequestBuffer m_buffer;
    qint64 m_claimed = 0;
    qint64 m_received = 0;
    qint64 m_receivedAtWindowStart = 0;
    std::optional<http::RequestHead> m_head;
    TransferReporter m_transfer;
    QByteArray m_response;
    qsizetype m_responseSent = 0;
};

} // namespace vellumtide
