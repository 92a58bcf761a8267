#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>

#include <map>
#include <random>

namespace vellumtide::devkit {
class RelayEmulatorProcess;
} // namespace vellumtide::devkit

namespace vellumtide::soak {

using devkit::RelayEmulatorProcess;

// Injects a random fault at random moments while running: streams closed, refused (401 or
// 503) or redirected (307), tokens expired (also with a failing sign-up), database access
// denied (401), writes redirected (307), and delays (the emulator stopped for up to a few
// seconds). Faults go through the emulator's control endpoint and hit whichever client
// (the desktop's relay client or the phone) asks next. Each lasts a moment: what it armed
// and nobody used is disarmed before the next, so that refusals never pile up for a
// client that happens to be pausing (the emulator keeps an armed count until it is used).
// Restarts are the driver's, who counts them here too. Main thread only.
class FaultSchedule final : public QObject
{
    Q_OBJECT

public:
    FaultSchedule(RelayEmulatorProcess& emulator, std::mt19937& random);

    void start();
    // No new fault; a delay in progress ends now. Control requests already sent may
    // still be answered: see isQuiet().
    void stop();
    bool isQuiet() const;

    void count(const QString& type) { ++m_injected[type]; }
    // Faults injected so far, by type.
    const std::map<QString, int>& injected() const { return m_injected; }

Q_SIGNALS:
    void failed(const QString& why);

private:
    void inject();
    void control(const QString& type, const QByteArray& command);
    void send(const QByteArray& command);
    void disarm();
    void scheduleNext();
    int uniform(int lowest, int highest);

    RelayEmulatorProcess& m_emulator;
    std::mt19937& m_random;
    QNetworkAccessManager m_network;
    QTimer m_next;
    QTimer m_faultEnd;
    bool m_running = false;
    bool m_armed = false;
    int m_pending = 0;
    std::map<QString, int> m_injected;
};

} // namespace vellumtide::soak
