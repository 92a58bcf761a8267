#pragma once

#include "model/Result.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <chrono>

namespace vellumtide::soak {

// The relay emulator as a child process that the soak may kill and start again on the
// same port (it keeps its data in memory, so a restart empties the database and forgets
// every account), and may stop for a while with SIGSTOP to delay everything it serves.
// The child also ends with this process. Main thread only.
class SoakEmulator final : public QObject
{
    Q_OBJECT

public:
    SoakEmulator(QString program, std::chrono::milliseconds keepAlive);
    ~SoakEmulator() override;

    // The first start takes a port of the system's choosing; later ones take the same
    // port again. Blocks until the emulator announces that it listens.
    Result<void, QString> start();
    // SIGKILL, as a crash or an outage ends it, then waits for the exit.
    void kill();

    // SIGSTOP: everything the emulator serves waits until resume().
    void stall();
    void resume();
    bool isStalled() const { return m_stalled; }

    // http://127.0.0.1:<port>
    QString baseUrl() const;
    qint64 processId() const { return m_process.processId(); }

Q_SIGNALS:
    // The emulator ended without being killed here.
    void died(const QString& why);

private:
    Result<void, QString> startOnce();

    const QString m_program;
    const std::chrono::milliseconds m_keepAlive;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_stalled = false;
    bool m_killing = false;
};

} // namespace vellumtide::soak
