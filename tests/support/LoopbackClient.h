#pragma once

// A blocking TCP client for tests of servers that run on another thread: connects to
// 127.0.0.1 (from any loopback address), writes, half-closes, reads until the server closes or a
// time-out passes.

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>

namespace vellumtide::test {

class LoopbackClient final
{
public:
    // Connects from `from`, another loopback address standing for another host.
    explicit LoopbackClient(quint16 port, const char* from = "127.0.0.1");
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool isConnected() const { return m_fd >= 0; }
    // Writes everything; false when the connection refused it.
    bool write(QByteArrayView bytes);
    // Tells the server that nothing more will be sent.
    void finishSending();
    // Everything the server sends until it closes, or until `limit` passes without a byte.
    QByteArray readUntilClosed(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether the server closed its side within `limit` (reading and dropping any bytes).
    bool closedWithin(std::chrono::milliseconds limit);
    void close();

private:
    int m_fd = -1;
};

// One HTTP request with the given body and a correct Content-Length.
QByteArray httpRequest(QByteArrayView body, QByteArrayView method = "POST",
                       QByteArrayView target = "/handoff");

// The exact answers of the local receiver.
QByteArray acceptedResponse();
QByteArray rejectedResponse();

} // namespace vellumtide::test
