#pragma once

// Hostile peers for tests of the local receiver: a thread keeps a number of silent
// connections open from many loopback addresses, opening a new one as soon as the server
// closes one, as an attacker that wants to crowd out the phone does.

#include <QtGlobal>

#include <atomic>
#include <thread>

namespace vellumtide::test {

class ConnectionFlood final
{
public:
    // `connections` at once to 127.0.0.1:`port`, from 127.0.1.1 up to 127.0.1.`addresses`
    // in turn (at most 250 addresses).
    ConnectionFlood(quint16 port, int connections, int addresses);
    ~ConnectionFlood();
    ConnectionFlood(const ConnectionFlood&) = delete;
    ConnectionFlood& operator=(const ConnectionFlood&) = delete;

    // Connections the server has closed so far (each was replaced by a new one).
    long long closedByServer() const { return m_closed.load(); }

private:
    void run(quint16 port, int connections, int addresses);

    std::atomic<bool> m_stop = false;
    std::atomic<long long> m_closed = 0;
    std::thread m_thread;
};

// A socket from the loopback address `source` (host order, 127.x.y.z) connecting to
// 127.0.0.1:`port`, non-blocking unless `blocking`; -1 when none could be made.
int connectFromLoopback(quint16 port, quint32 source, bool blocking = false);

// Raises this process's open-file limit to at least `count` where the hard limit allows;
// returns the limit now in force.
quint64 allowOpenFiles(quint64 count);

} // namespace vellumtide::test
