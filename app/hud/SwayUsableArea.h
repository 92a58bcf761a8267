#pragma once

#include <QByteArray>
#include <QList>
#include <QLocalSocket>
#include <QObject>
#include <QRect>

#include <memory>
#include <optional>

namespace vellumtide {

// The part of the screens that sway leaves to windows (without its bars), asked from sway's
// IPC socket ($SWAYSOCK). XWayland publishes no work area, so an X11 program sees the whole
// screen there and would put the card over a bar at the bottom. Asked anew on refresh(); the
// answer arrives through changed(). GUI thread only.
class SwayUsableArea final : public QObject
{
    Q_OBJECT

public:
    // The socket named in $SWAYSOCK; nullptr outside a sway session.
    static std::unique_ptr<SwayUsableArea> forSession(QObject* parent = nullptr);

    explicit SwayUsableArea(const QString& socketPath, QObject* parent = nullptr);

    // Asks sway again; does nothing while a question is open.
    void refresh();

    // The rectangles of the workspaces sway shows now, one per output, as last answered.
    const QList<QRect>& visibleAreas() const { return m_areas; }
    // The usable part of `screen` (in X11 coordinates): the visible workspace on it.
    std::optional<QRect> within(const QRect& screen) const;

Q_SIGNALS:
    void changed();

private:
    void readAnswer();

    QString m_path;
    QLocalSocket m_socket;
    QByteArray m_buffer;
    QList<QRect> m_areas;
};

} // namespace vellumtide
