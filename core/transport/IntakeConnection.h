#pragma once

// Internal to the library: one accepted connection of the local receiver. Reads one
// HTTP request, hands its envelope over, answers once, and closes.

#include "model/WireEnvelope.h"
#include "transport/HttpFraming.h"
#include "transport/LocalReceiver.h"
#include "transport/RequestBuffer.h"
#include "storage/UniqueFd.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <optional>

namespace vellumtide {

class IntakeConnection final : public QObject
{
    Q_OBJECT

public:
    // `onEnvelope` must outlive the connection.
    IntakeConnection(UniqueFd socket, const LocalReceiver::Limits& limits,
                     const LocalReceiver::EnvelopeHandler& onEnvelope, QObject* parent);
    ~IntakeConnection() override;

Q_SIGNALS:
    // The socket is closed; the owner may delete the connection.
    void finished();

private:
    enum class State { reading, responding, lingering, closed };

    void onReadable();
    void readRequest();
    void drain();
    bool bodyComplete() const;
    void deliver();
    void respond(bool accepted);
    void flushResponse();
    void close();

    UniqueFd m_socket;
    const LocalReceiver::Limits m_limits;
    const LocalReceiver::EnvelopeHandler& m_onEnvelope;
    QSocketNotifier m_readable;
    QSocketNotifier m_writable;
    QTimer m_idle;
    State m_state = State::reading;
    RequestBuffer m_buffer;
    std::optional<http::RequestHead> m_head;
    QByteArray m_response;
    qsizetype m_responseSent = 0;
};

} // namespace vellumtide
