#pragma once

#include "model/Result.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <utility>

namespace vellumtide::devkit {

// Runs the project's relay emulator (tools/relay-emulator) as a child process and talks to
// it; tests, the relay soak and the benchmarks all start it through this class.
//
//     RelayEmulatorProcess emulator;
//     QVERIFY2(emulator.start({"--keepalive-ms", "200"}), qPrintable(emulator.errorString()));
//     client.setBaseUrls(emulator.baseUrl(), emulator.baseUrl());
//     QVERIFY(emulator.database("PUT", "/pairs/p1/inbox/mac/x", envelopeJson).ok());
//     QVERIFY(emulator.control({{"refuseStreams", QJsonObject{{"status", 401}}}}));
//     const QJsonArray log = emulator.requests();
//
// start() fails (with the reason in its result and in errorString()) when the binary is
// missing, exits early or does not announce its port in time, so a missing emulator fails
// the caller rather than skipping it. The emulator listens on 127.0.0.1; the first start
// takes a port the system chooses, a later one (after kill() or stop()) the same port
// again, so clients keep their URLs across a restart. The emulator keeps its data in
// memory: a restart empties the database and forgets every account. `arguments` are added
// to its command line (see the emulator's --help).
//
// The child ends with this object (SIGTERM, then SIGKILL) and, through the kernel, with
// this process when it dies without cleaning up.
//
// Every request method blocks the calling thread in a local event loop until the answer
// arrives (at most ten seconds), so other objects of that thread keep running meanwhile.
// Use the object from the thread that created it.
class RelayEmulatorProcess final : public QObject
{
    Q_OBJECT

public:
    struct Reply
    {
        int status = 0; // 0 when no HTTP answer arrived
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;

        bool ok() const { return status >= 200 && status < 300; }
        QByteArray header(const QByteArray& name) const;
    };

    // `program` is the emulator binary; by default the one the build puts in its tools folder.
    explicit RelayEmulatorProcess(QString program = binaryPath());
    ~RelayEmulatorProcess() override;
    RelayEmulatorProcess(const RelayEmulatorProcess&) = delete;
    RelayEmulatorProcess& operator=(const RelayEmulatorProcess&) = delete;

    // Where the build puts the binary.
    static QString binaryPath();

    // By default the emulator's standard error is kept to explain a failed start; a long
    // run passes it on to this process's standard error instead, where it is read as it
    // comes. Takes effect at the next start().
    void setForwardErrorOutput(bool forward);

    Result<void, QString> start(const QStringList& arguments = {});
    QString errorString() const { return m_error; }
    bool isRunning() const;
    // Sends SIGTERM and waits; true when the emulator then exited normally with status 0.
    [[nodiscard]] bool stop();
    // SIGKILL, as a crash or an outage ends it, then waits for the exit.
    void kill();

    // SIGSTOP: everything the emulator serves waits until resume().
    void stall();
    void resume();
    bool isStalled() const { return m_stalled; }
    qint64 processId() const { return m_process.processId(); }

    // http://127.0.0.1:<port>, without a trailing slash.
    QUrl baseUrl() const;
    quint16 port() const { return m_port; }
    // baseUrl() followed by `pathAndQuery`, which starts with "/" and is used as it is.
    QUrl url(const QString& pathAndQuery) const;

    // Any request to the emulator; `pathAndQuery` as for url().
    Reply send(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
               const QList<std::pair<QByteArray, QByteArray>>& headers = {});
    // A fresh anonymous sign-up; the ID token, or an empty string on failure.
    QString signUp();
    // A database request as the phone would make it: `path` (e.g. "/pairs/p1/inbox/mac/x")
    // gets ".json" and "?auth=" with a token of this helper's own sign-up.
    Reply database(const QByteArray& method, const QString& path, const QByteArray& body = {});

    // POST /_emulator/control; true when the emulator accepted the command.
    [[nodiscard]] bool control(const QJsonObject& command);
    // Every relay request so far, oldest first (see the emulator's README section).
    QJsonArray requests();
    [[nodiscard]] bool resetLog();
    // The whole database, without authentication.
    QJsonValue data();
    // The number of open event streams; -1 when the emulator did not answer.
    int openStreams();
    // Asks until the emulator serves at least `count` event streams, running the event loop
    // in between; fails when `timeout` passes first or the emulator does not answer.
    Result<void, QString> waitForStreams(int count, std::chrono::milliseconds timeout);

Q_SIGNALS:
    // The emulator ended without being stopped or killed through this object.
    void died(const QString& why);

private:
    Result<void, QString> startOnce(const QStringList& arguments);
    Result<void, QString> failed(QString why);
    QNetworkAccessManager& network();

    const QString m_program;
    QProcess m_process;
    // Made at the first request: a process that never asks anything has no network manager.
    std::unique_ptr<QNetworkAccessManager> m_network;
    quint16 m_port = 0;
    QString m_error;
    QString m_ownToken;
    bool m_forwardErrors = false;
    bool m_stalled = false;
    // Set while an exit is expected here, so that it is not reported through died().
    bool m_ending = false;
};

} // namespace vellumtide::devkit
