#pragma once

#include "clipboard/ClipboardOffer.h"

#include <QByteArray>
#include <QFuture>
#include <QMimeData>
#include <QObject>

#include <memory>

namespace vellumtide {

// The clipboard of a Wayland session, set through the compositor's data-control protocol
// (ext_data_control_manager_v1, or zwlr_data_control_manager_v1 of wlroots and KWin) on a
// Wayland connection of its own, whatever platform Qt itself runs on. Unlike an ordinary
// client's selection, this needs no keyboard focus. The connection is served by a thread of
// its own and the data is written from worker threads, so a slow reader or a PNG still
// being made never holds the caller's thread. The public functions are called on the thread
// that made the object.
class WaylandClipboard final : public QObject
{
    Q_OBJECT

public:
    // Connects to the compositor $WAYLAND_DISPLAY names. Null when there is none, it cannot
    // be reached, or it offers no data-control protocol for a seat.
    static std::unique_ptr<WaylandClipboard> connect();
    ~WaylandClipboard() override;

    WaylandClipboard(const WaylandClipboard&) = delete;
    WaylandClipboard& operator=(const WaylandClipboard&) = delete;

    // The global the selection is set through.
    QByteArray protocolName() const;
    // False once the compositor went away or dropped the device; nothing is set then.
    bool isAlive() const;

    // Makes `offer` the seat's selection and keeps `data`, the same content for this
    // process's own reads, until another selection replaces it. The future resolves once
    // the compositor has announced its new selection: true when that selection offers every
    // type of `offer` and gives back the bytes of its check type.
    QFuture<bool> setSelection(ClipboardOffer offer, std::unique_ptr<QMimeData> data);

    // Empties the seat's selection if it is still the last one set here.
    void clearOwnSelection();

    // The content of the last selection set here while the compositor still holds it;
    // null once another program (or a clear) replaced it.
    const QMimeData* ownData() const { return m_ownData.get(); }

private:
    class Connection;
    explicit WaylandClipboard(std::unique_ptr<Connection> connection);
    void selectionLost(quint64 serial);

    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<QMimeData> m_ownData;
    quint64 m_ownSerial = 0;
};

} // namespace vellumtide
