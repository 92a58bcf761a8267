#pragma once

#include <QByteArray>
#include <QFuture>

namespace vellumtide {

// Reads the X11 CLIPBOARD back the way another X client would: on a connection of its own,
// from a worker thread, it asks the selection's owner for `target` and compares the answer
// with `expected`. The owner may be this process, whose event loop answers meanwhile. An
// answer sent in increments (INCR, for large data) counts as given: the owner holds it.
// The read-back starts once the caller's event is over; it needs the application's event
// loop.
class X11SelectionProbe final
{
public:
    X11SelectionProbe() = delete;

    // True when the owner gives back `expected`; false when there is no owner, it refuses,
    // answers something else, or does not answer within a few seconds.
    static QFuture<bool> check(QByteArray display, QByteArray target, QByteArray expected);
};

} // namespace vellumtide
