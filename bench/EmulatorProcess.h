#pragma once

// The project's relay emulator (tools/relay-emulator), run as a child process for one
// benchmark process: where a coordinator's relay client signs up and follows its inbox,
// and where the relay scenario PUTs the phone's envelopes. Its keep-alive events are spread
// an hour apart so that they stay out of every measuring window.
//
// The child is stopped when this object goes (SIGTERM, then SIGKILL), and by the kernel
// when this process dies without cleaning up. Main thread only.

#include "model/Result.h"

#include <QProcess>
#include <QString>

#include <chrono>

namespace vellumtide::bench {

class EmulatorProcess final
{
public:
    EmulatorProcess() = default;
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // Where the build put the emulator; empty when the build has no development tools.
    static QString binaryPath();

    // Starts the emulator on a port of the system's choosing and waits for its
    // announcement.
    Result<void, QString> start();

    // http://127.0.0.1:<port>
    QString baseUrl() const { return m_baseUrl; }
    quint16 port() const { return m_port; }

    // Runs the event loop until the emulator serves at least `count` event streams.
    Result<void, QString> waitForStreams(int count, std::chrono::milliseconds timeout);

private:
    QProcess m_process;
    QString m_baseUrl;
    quint16 m_port = 0;
};

} // namespace vellumtide::bench
