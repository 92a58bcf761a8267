#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <utility>

namespace vellumtide::test {

// Runs the project's relay emulator (tools/relay-emulator) for one test and talks to it.
//
//     RelayEmulatorProcess emulator;
//     QVERIFY2(emulator.start({"--keepalive-ms", "200"}), qPrintable(emulator.errorString()));
//     client.setBaseUrls(emulator.baseUrl(), emulator.baseUrl());
//     QVERIFY(emulator.database("PUT", "/pairs/p1/inbox/mac/x", envelopeJson).ok());
//     QVERIFY(emulator.control({{"refuseStreams", QJsonObject{{"status", 401}}}}));
//     const QJsonArray log = emulator.requests();
//
// start() fails (with the reason in errorString()) when the binary is missing, exits
// early or does not announce its port within ten seconds: tests must QVERIFY it, so a
// missing emulator fails the test rather than skipping it. The emulator listens on
// 127.0.0.1 on a port the system chooses; `extraArguments` are added to its command
// line (see the emulator's --help). The destructor stops the process (SIGTERM, then
// SIGKILL after five seconds).
//
// Every request method blocks the calling thread in a local event loop until the answer
// arrives (at most ten seconds), so other objects of that thread keep running meanwhile.
// Use the object from the thread that created it.
class RelayEmulatorProcess final
{
public:
    struct Reply
    {
        int status = 0; // 0 when no HTTP answer arrived
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;

        bool ok() const { return status >= 200 && status < 300; }
        QByteArray header(const QByteArray& name) const;
    };

    RelayEmulatorProcess();
    ~RelayEmulatorProcess();
    RelayEmulatorProcess(const RelayEmulatorProcess&) = delete;
    RelayEmulatorProcess& operator=(const RelayEmulatorProcess&) = delete;

    // Where the test build puts the binary.
    static QString binaryPath();

    [[nodiscard]] bool start(const QStringList& extraArguments = {});
    QString errorString() const { return m_error; }
    bool isRunning() const;
    // Sends SIGTERM and waits; true when the emulator then exited normally with status 0.
    [[nodiscard]] bool stop();

    // http://127.0.0.1:<port>, without a trailing slash.
    QUrl baseUrl() const { return m_baseUrl; }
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

private:
    QProcess m_process;
    QNetworkAccessManager m_network;
    QUrl m_baseUrl;
    QString m_error;
    QString m_ownToken;
};

} // namespace vellumtide::test
