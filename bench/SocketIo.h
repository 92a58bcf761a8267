#pragma once

#include <QByteArrayView>

namespace vellumtide::bench {

// Sends every byte on a blocking socket, retrying after interruptions; false once the peer
// is gone. Never raises SIGPIPE. `flags` are added to send(2)'s, e.g. MSG_MORE.
bool sendAll(int socket, QByteArrayView bytes, int flags = 0);

} // namespace vellumtide::bench
