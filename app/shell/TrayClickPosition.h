#pragma once

#include <QObject>
#include <QPoint>

#include <optional>

namespace vellumtide {

// Where a status-notifier host saw the click that activated the tray icon. Such a host
// (Plasma's panel, swaybar, GNOME's AppIndicator extension) gives no icon geometry, but each
// Activate call carries the click's screen position, which Qt's tray icon drops. The call is
// looked at just before Qt turns it into QSystemTrayIcon::activated, so a slot of that
// signal finds the position here. GUI thread only.
class TrayClickPosition final : public QObject
{
    Q_OBJECT

public:
    explicit TrayClickPosition(QObject* parent = nullptr);
    ~TrayClickPosition() override;

    // The position of the activation under way, once: a later activation without one (an
    // X11 tray's click) finds nothing.
    std::optional<QPoint> take();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<QPoint> m_position;
};

} // namespace vellumtide
