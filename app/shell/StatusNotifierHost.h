#pragma once

#include <QObject>

namespace vellumtide {

// Asks the session bus whether a status-notifier host shows tray items (swaybar, Plasma's
// panel, GNOME's AppIndicator extension): the question Qt's tray icon asks when it chooses
// between such a host and an X11 tray. Such a host never says where the icon is or what
// colour its bar has. The question goes out without blocking; `answered` carries the
// answer, false also when there is no session bus or no watcher on it.
class StatusNotifierHost final : public QObject
{
    Q_OBJECT

public:
    explicit StatusNotifierHost(QObject* parent = nullptr);

    void ask();

Q_SIGNALS:
    void answered(bool present);
};

} // namespace vellumtide
