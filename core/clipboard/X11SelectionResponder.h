#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>

#include <functional>
#include <memory>

class QMimeData;

namespace vellumtide {

class PngPreparation;

// Answers the X11 CLIPBOARD's image/png requests for one clipboard content, out of Qt's
// hands. Qt answers a request on the GUI thread: it would wait there for a PNG still being
// made, and then write megabytes to the X server in one blocking call. This filter sees every
// X event before Qt does and passes these requests to a thread with an X connection of its
// own, which streams the PNG to the requestor as it is made: in increments (ICCCM's INCR: a
// lower bound of the size first, then a piece each time the requestor has deleted the last,
// and an empty piece at the end), or whole when it is already made and fits one X request.
// A request waits until the PNG has its first bytes; a PNG that cannot be made is refused.
//
// Installed on the GUI thread and used there; the streaming thread runs only while there is
// something to answer.
class X11SelectionResponder final : public QAbstractNativeEventFilter
{
public:
    // Null when the application does not run on X11. `data` is the content the clipboard
    // holds while these requests are ours; `onRequest` runs on the GUI thread at every
    // request taken (the PNG is wanted now).
    static std::unique_ptr<X11SelectionResponder> install(const QMimeData* data,
                                                          std::shared_ptr<PngPreparation> png,
                                                          std::function<void()> onRequest);
    ~X11SelectionResponder() override; // closes first, if not yet closed

    X11SelectionResponder(const X11SelectionResponder&) = delete;
    X11SelectionResponder& operator=(const X11SelectionResponder&) = delete;

    // Requests taken whose answer has not begun yet.
    int held() const;

    // Takes no more requests. Those whose answer has not begun go back to Qt, which answers
    // them from what the clipboard holds then; answers under way run to their end. Returns
    // whether any is under way (the PNG is then still needed).
    bool close();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // How long a requestor may take to ask for the next piece before its transfer is
    // dropped.
    static constexpr int requestorPatienceMs = 10000;
    // The largest piece put on a requestor's window at once. Small enough to stay in the
    // caches while the X server and the requestor copy it (a 14 MB PNG went over in about
    // 115 ms in 256 KiB pieces, 155 ms in 1 MiB ones).
    static constexpr qsizetype largestPieceBytes = qsizetype(256) * 1024;

    struct Shared;

private:
    explicit X11SelectionResponder(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
    std::function<void()> m_onRequest;
    bool m_closed = false;
};

} // namespace vellumtide
