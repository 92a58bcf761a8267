#pragma once

// The built tray program run as a child process for end-to-end tests, with its data, cache
// and configuration folders in a temporary folder of the test's own.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vellumtide::test {

class ProgramProcess final
{
public:
    // `home` holds data/, cache/ and config/ (XDG_DATA_HOME etc. of the child).
    ProgramProcess(QString programPath, QString home);
    // Kills a program still running and waits for it.
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // The path the child reads as its settings file.
    static QString settingsFile(const QString& home);
    // The child's pairing file.
    static QString pairingFile(const QString& home);

    // The child's environment, changed before start(): `value` set, or the variable removed.
    void setEnvironment(const QString& name, const QString& value);
    void removeEnvironment(const QString& name);

    void start(const QStringList& arguments = {});
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    // Everything the child wrote to stdout and stderr so far.
    QString output();
    // Waits, spinning the event loop, until the output holds `fragment`.
    bool waitForOutput(const QString& fragment,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The port from the child's "listening on port N" line, once it has written it.
    std::optional<quint16>
    listeningPort(std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Waits for the child to end; true when it ended by itself with exit status 0.
    bool finishedWithZero(std::chrono::milliseconds limit = std::chrono::seconds(30));
    int exitCode() const { return m_process.exitCode(); }
    void signal(int number);

private:
    QString m_programPath;
    QString m_home;
    QProcess m_process;
    QString m_output;
};

} // namespace vellumtide::test
