#pragma once

#include "BuildSettings.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace vellumtide {

class HandoffCoordinator;

// What the program knows of itself when a check starts.
struct ConnectionFacts
{
    bool paired = false;
    // The receiver's port while it listens.
    std::optional<quint16> listeningPort;
    // The port asked for; 0 for automatic.
    quint16 fixedPort = 0;
    bool relayConfigured = false;
    bool relayStreamOpen = false;
    // When the transports started; a stream gets a moment to open, and a path counts as
    // silent for a day only once it has been watched that long.
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> lastHeardLocal;
    std::optional<QDateTime> lastHeardRelay;
    QDateTime now = QDateTime::currentDateTimeUtc();

    static ConnectionFacts of(const HandoffCoordinator& coordinator, quint16 fixedPort);
};

// The outside programs a check asks, and how long each may take. Tests point them elsewhere.
struct ConnectionTools
{
    QString ss = QStringLiteral("ss");
    QString avahiBrowse = QStringLiteral("avahi-browse");
    QString ufw = QStringLiteral("ufw");
    // Read when ufw itself cannot tell (it needs root).
    QString ufwConfig = QStringLiteral("/etc/ufw/ufw.conf");
    QString firewallCmd = QStringLiteral("firewall-cmd");
    QString nft = QStringLiteral("nft");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
};

// One line of the check's answer.
struct ConnectionFinding
{
    enum class State
    {
        fine,
        wrong,
        unknown,
        note
    };

    State state = State::note;
    QString topic;
    QString text;
    // What to do or type about it; empty when there is nothing to do.
    QString fix;

    // "Topic: text Fix: fix", as one line.
    QString line() const;
};

// Looks at what decides whether the phone can reach this computer: the receiver's port,
// avahi-daemon and the announced service, the firewalls, the relay and when the phone was
// last heard on which path. The outside programs run asynchronously, each with a
// time-out; finished() comes once per start() with every finding, in that order.
class ConnectionCheck final : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionCheck(ConnectionTools tools = {}, QObject* parent = nullptr);
    ~ConnectionCheck() override;

    // A check still running is abandoned.
    void start(ConnectionFacts facts);
    bool isRunning() const { return m_pending > 0; }
    const QList<ConnectionFinding>& findings() const { return m_findings; }

    // The first finding that needs action, if any: what the popover shows.
    static std::optional<ConnectionFinding> firstProblem(const QList<ConnectionFinding>& findings);

    // The port the package's firewall rules open.
    static constexpr quint16 packagedPort = build::firewallPort;

    // How one outside program ended.
    struct ToolResult
    {
        bool asked = false;
        bool started = false;
        // It started and ended by itself within the time-out.
        bool finished = false;
        int exitCode = -1;
        QString out;
        QString err;
    };

Q_SIGNALS:
    void finished();

private:
    struct Outputs;

    void runTool(const QString& program, const QStringList& arguments, ToolResult Outputs::*into);
    void conclude();

    ConnectionFinding receiverFinding() const;
    ConnectionFinding announcementFinding() const;
    QList<ConnectionFinding> firewallFindings() const;
    // Whether the transports started too recently for a missing announcement or stream
    // to mean anything.
    bool justStarted() const;
    ConnectionFinding relayFinding() const;
    QList<ConnectionFinding> phoneFindings() const;

    const ConnectionTools m_tools;
    ConnectionFacts m_facts;
    std::unique_ptr<Outputs> m_outputs;
    int m_pending = 0;
    quint64 m_attempt = 0;
    QList<ConnectionFinding> m_findings;
};

} // namespace vellumtide
