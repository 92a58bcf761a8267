/*
 * Diagnoses why a paired phone might fail to reach this computer. start() stores a snapshot of
 * facts from the coordinator, launches whichever of ss, avahi-browse, ufw, firewall-cmd and nft
 * are installed as child processes with a timeout each, and records every answer in an Outputs
 * record. A pending counter falls as each answer arrives and starts at one, so it cannot reach
 * zero while tools are still being launched. At zero, conclude() turns the facts and outputs into
 * an ordered list of findings and emits finished(). An attempt number makes the answers of an
 * earlier, abandoned check be ignored.
 */
#include "shell/ConnectionCheck.h"

#include "coordination/HandoffCoordinator.h"
#include "shell/ToolOutput.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

namespace vellumtide {

namespace {

using State = ConnectionFinding::State;
using ToolResult = ConnectionCheck::ToolResult;

// One day. The phone finding uses it both for how long the local path was silent and for how
// recent a relay delivery must be.
constexpr qint64 dayMs = 24LL * 60 * 60 * 1000;
// mDNS runs on this UDP port; the announcement needs it open for the phone to find the receiver.
constexpr quint16 mdnsPort = 5353;
// Time the announcement and the relay's stream get after the transports start before
// their absence counts as a fault.
constexpr qint64 startGraceMs = 60'000;

// The context translators find this file's texts under.
class ConnectionCheckText
{
    // Gives the static tr() used throughout, with this class's name as the translation context.
    Q_DECLARE_TR_FUNCTIONS(ConnectionCheckText)
};

// Whether a "To" column of `ufw status` covers `port` of `protocol`: "Anywhere", "53317",
// "53317/tcp", "5000:6000/tcp", "80,443/tcp", or the package's profile ("Vellumtide").
bool ufwTargetCovers(const QString& target, quint16 port, const QString& protocol)
{
    // Verbose output names a profile's ports, the profile after them: "53317/tcp (Name)".
    const QString to = target.section(u' ', 0, 0);
    // A target of Anywhere has no port limit, so every port and protocol is covered.
    if (to == u"Anywhere")
        return true;
    // The profile covers exactly the packaged TCP port and mDNS over UDP.
    if (to == u"Vellumtide")
        return (protocol == u"tcp" && port == ConnectionCheck::packagedPort) ||
               (protocol == u"udp" && port == mdnsPort);
    QString ports = to;
    const auto slash = to.indexOf(u'/');
    if (slash >= 0) {
        // A protocol suffix other than the one asked rules the target out. A target with no suffix
        // covers both protocols.
        if (to.mid(slash + 1) != protocol)
            return false;
        ports = to.left(slash);
    }
    // Each comma-separated part is one port or a low:high range. Example: "5000:6000/tcp" splits
    // into low 5000 and high 6000, so port 5353/tcp matches. A malformed part, such as "1:2:3" or
    // a non-number, ends the search with false and ignores any parts after it.
    for (const QString& part : ports.split(u',')) {
        const auto bounds = part.split(u':');
        bool lowOk = false;
        bool highOk = false;
        const uint low = bounds.value(0).toUInt(&lowOk);
        const uint high = bounds.size() == 2 ? bounds.at(1).toUInt(&highOk) : low;
        if (!lowOk || (bounds.size() == 2 && !highOk) || bounds.size() > 2)
            return false;
        if (port >= low && port <= high)
            return true;
    }
    return false;
}

// Whether the rules of `ufw status verbose` let `port`/`protocol` in from anywhere or
// from some addresses.
bool ufwAllows(const QString& status, quint16 port, const QString& protocol)
{
    // A default incoming policy of allow admits every port, so the rules need not be read.
    if (status.contains(QStringLiteral("allow (incoming)")))
        return true;
    const QStringList targets = toolOutput::ufwRuleTargets(status);
    return std::any_of(targets.cbegin(), targets.cend(), [&](const QString& target) {
        return ufwTargetCovers(target, port, protocol);
    });
}

// The ufw command that opens what the phone needs.
QString ufwFix(quint16 port, bool tcpOpen, bool mdnsOpen)
{
    // When both are closed on the packaged port, one profile rule opens both. Otherwise there is
    // one command per closed item. Example: port 40000 with both closed gives "sudo ufw allow
    // 40000/tcp && sudo ufw allow 5353/udp".
    if (port == ConnectionCheck::packagedPort && !tcpOpen && !mdnsOpen)
        return QStringLiteral("sudo ufw allow Vellumtide");
    QStringList commands;
    if (!tcpOpen)
        commands << QStringLiteral("sudo ufw allow %1/tcp").arg(port);
    if (!mdnsOpen)
        commands << QStringLiteral("sudo ufw allow %1/udp").arg(mdnsPort);
    return commands.join(QStringLiteral(" && "));
}

// avahi-browse -p writes special bytes of names as "\DDD" (decimal) and others as "\c".
QString unescapedName(QStringView field)
{
    QByteArray name;
    const QByteArray bytes = field.toUtf8();
    // Works on UTF-8 bytes so that a decimal escape can rebuild one byte of a multibyte character.
    // Example: "My\032Phone" reads 032 as byte 32, a space, and "a\.b" gives "a.b". A backslash at
    // the very end is kept as is.
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        if (bytes.at(at) != '\\' || at + 1 >= bytes.size()) {
            name += bytes.at(at);
            continue;
        }
        const QByteArray code = bytes.mid(at + 1, 3);
        bool decimal = false;
        // Fewer than three bytes left, non-digits, or a value of 256 or more falls back to the
        // single-character escape, which keeps just the next byte.
        const int value = code.size() == 3 ? code.toInt(&decimal) : 0;
        if (decimal && value < 256) {
            name += static_cast<char>(value);
            at += 3;
        } else {
            name += bytes.at(++at);
        }
    }
    return QString::fromUtf8(name);
}

QString age(const QDateTime& then, const QDateTime& now)
{
    // Spans are rounded down. Example: 125 seconds gives "2 min ago" and 7200 gives "2 h ago". A
    // time after now gives a negative span, which reads as "just now".
    const qint64 seconds = then.secsTo(now);
    if (seconds < 60)
        return ConnectionCheckText::tr("just now");
    if (seconds < 3600)
        return ConnectionCheckText::tr("%1 min ago").arg(seconds / 60);
    if (seconds < 86400)
        return ConnectionCheckText::tr("%1 h ago").arg(seconds / 3600);
    return ConnectionCheckText::tr("%1 days ago").arg(seconds / 86400);
}

} // namespace

QString ConnectionFinding::line() const
{
    // The fix is appended only when there is one, after a translated "Fix:" label.
    QString whole = topic + QStringLiteral(": ") + text;
    if (!fix.isEmpty())
        whole += QStringLiteral(" ") + ConnectionCheckText::tr("Fix:") + QStringLiteral(" ") + fix;
    return whole;
}

ConnectionFacts ConnectionFacts::of(const HandoffCoordinator& coordinator, quint16 fixedPort)
{
    // The value 0 for fixedPort is what the checks below treat as an automatic port, chosen anew
    // at every start.
    return ConnectionFacts{.paired = coordinator.config().has_value(),
                           .listeningPort = coordinator.localListeningPort(),
                           .fixedPort = fixedPort,
                           .relayConfigured = coordinator.relayConfigured(),
                           .relayStreamOpen = coordinator.relayStreamOpen(),
                           .startedAt = coordinator.servicesStartedAt(),
                           .lastHeardLocal = coordinator.lastHeard(TransportChannel::localWifi),
                           .lastHeardRelay = coordinator.lastHeard(TransportChannel::cloudRelay)};
}

// Holds one result per tool query, filled by runTool through a member pointer. A query that was
// never started keeps ToolResult's defaults.
struct ConnectionCheck::Outputs
{
    ToolResult ss;
    ToolResult avahi;
    ToolResult ufw;
    ToolResult firewalldState;
    ToolResult firewalldPort;
    ToolResult firewalldService;
    ToolResult firewalldMdns;
    ToolResult nft;
};

ConnectionCheck::ConnectionCheck(ConnectionTools tools, QObject* parent)
    : QObject(parent)
    , m_tools(std::move(tools))
{}

ConnectionCheck::~ConnectionCheck() = default;

void ConnectionCheck::start(ConnectionFacts facts)
{
    // Bumping the attempt makes every callback still queued from an earlier check return without
    // touching this check's state.
    ++m_attempt;
    // Programs of an abandoned check are ended; their answers are not waited for.
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        // Cutting the connections first keeps the finished() signals of killed processes from
        // reaching this object.
        process->disconnect(this);
        process->kill();
        process->deleteLater();
    }
    m_facts = std::move(facts);
    m_outputs = std::make_unique<Outputs>();
    m_findings.clear();
    m_pending = 1; // held until every program below has been started

    const quint16 port = m_facts.listeningPort.value_or(m_facts.fixedPort);
    // ss is asked only when the receiver is paired but could not listen on a fixed port, so the
    // holder of that port can be named.
    if (m_facts.paired && !m_facts.listeningPort && m_facts.fixedPort != 0)
        runTool(m_tools.ss,
                {QStringLiteral("-Hltnp"), QStringLiteral("sport = :%1").arg(m_facts.fixedPort)},
                &Outputs::ss);
    runTool(m_tools.avahiBrowse,
            {QStringLiteral("-p"), QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("-k"),
             QStringLiteral("_vellumtide._tcp")},
            &Outputs::avahi);
    runTool(m_tools.ufw, {QStringLiteral("status"), QStringLiteral("verbose")}, &Outputs::ufw);
    runTool(m_tools.firewallCmd, {QStringLiteral("--state")}, &Outputs::firewalldState);
    // Port 0 means automatic and not listening, which leaves no port to query, so the firewalld
    // port and service queries are skipped.
    if (port != 0) {
        runTool(m_tools.firewallCmd, {QStringLiteral("--query-port=%1/tcp").arg(port)},
                &Outputs::firewalldPort);
        runTool(m_tools.firewallCmd, {QStringLiteral("--query-service=vellumtide")},
                &Outputs::firewalldService);
    }
    runTool(m_tools.firewallCmd, {QStringLiteral("--query-service=mdns")}, &Outputs::firewalldMdns);
    runTool(m_tools.nft, {QStringLiteral("list"), QStringLiteral("ruleset")}, &Outputs::nft);
    // With none of the tools installed nothing is running, yet the findings still come after
    // start() has returned, as they do when the tools answer.
    QMetaObject::invokeMethod(
        this,
        [this, attempt = m_attempt] {
            // Releases the hold taken before the tools were launched. When every tool has already
            // answered, or none was started, this is what concludes.
            if (attempt == m_attempt && --m_pending == 0)
                conclude();
        },
        Qt::QueuedConnection);
}

void ConnectionCheck::runTool(const QString& program, const QStringList& arguments,
                              ToolResult Outputs::*into)
{
    (m_outputs.get()->*into).asked = true;
    // QProcess leaves a pipe open for each program it fails to start, and a check runs at
    // every opening of the popover: a tool that is not installed is not started at all.
    const bool installed = program.contains(u'/')
                               ? QFileInfo(program).isExecutable()
                               : !QStandardPaths::findExecutable(program).isEmpty();
    if (!installed)
        return; // ToolResult's defaults: asked, not started
    // Counted before the process starts, so this tool is always waited for.
    ++m_pending;
    auto* process = new QProcess(this);
    // Untranslated output is what the parsing below knows.
    QProcessEnvironment environment = m_tools.environment;
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process->setProcessEnvironment(environment);
    // As a child of the process, the timer dies with it. On timeout, kill() still leads to
    // finished(), with a crash exit status, so the result reads as ran but not finished.
    auto* timeout = new QTimer(process);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, process, &QProcess::kill);
    const quint64 attempt = m_attempt;
    // finished() follows a kill too; errorOccurred alone marks a program that never started.
    const auto done = [this, process, into, attempt](bool ran) {
        // Deleted later, not now, because this runs inside one of the process's own signals.
        process->disconnect(this);
        process->deleteLater();
        // A stale answer is dropped because m_outputs now belongs to a newer check.
        if (attempt != m_attempt)
            return;
        ToolResult& result = m_outputs.get()->*into;
        result.started = ran;
        // A timed-out or crashed program ran but did not finish normally, and the findings treat
        // that as no usable answer.
        result.finished = ran && process->exitStatus() == QProcess::NormalExit;
        result.exitCode = process->exitCode();
        result.out = QString::fromLocal8Bit(process->readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process->readAllStandardError());
        if (--m_pending == 0)
            conclude();
    };
    connect(process, &QProcess::finished, this, [done] { done(true); });
    connect(process, &QProcess::errorOccurred, this, [process, done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            done(false);
    });
    process->start(program, arguments);
    timeout->start(m_tools.timeout);
}

void ConnectionCheck::conclude()
{
    m_findings.clear();
    // The order sets both how the findings are listed and which problem firstProblem picks:
    // receiver, announcement, firewalls, relay, then phone.
    m_findings << receiverFinding() << announcementFinding();
    m_findings << firewallFindings();
    m_findings << relayFinding();
    m_findings << phoneFindings();
    Q_EMIT finished();
}

// Returns the first finding marked wrong in list order. Notes and unknowns never count, and an
// empty list gives nullopt.
std::optional<ConnectionFinding>
ConnectionCheck::firstProblem(const QList<ConnectionFinding>& findings)
{
    for (const ConnectionFinding& finding : findings)
        if (finding.state == State::wrong)
            return finding;
    return std::nullopt;
}

ConnectionFinding ConnectionCheck::receiverFinding() const
{
    const QString topic = ConnectionCheckText::tr("Receiver");
    if (!m_facts.paired)
        return {State::note, topic, ConnectionCheckText::tr("not running: no phone is paired."),
                ConnectionCheckText::tr("Pair a phone (\"Pair Phone\" in the popover).")};
    // A fixedPort of 0 means the port was picked freely, so the text warns that it changes.
    if (m_facts.listeningPort) {
        return {
            State::fine,
            topic,
            m_facts.fixedPort != 0
                ? ConnectionCheckText::tr("listening on TCP port %1.").arg(*m_facts.listeningPort)
                : ConnectionCheckText::tr("listening on TCP port %1, chosen anew at every start.")
                      .arg(*m_facts.listeningPort),
            {}};
    }
    // Automatic and still not listening means no port could be bound at all, so there is no holder
    // to look for.
    if (m_facts.fixedPort == 0)
        return {State::wrong, topic,
                ConnectionCheckText::tr("not listening: no port could be opened."),
                ConnectionCheckText::tr("Restart Vellumtide; if it stays so, its log says why.")};
    // When ss printed output but no holder name can be read from it, the port is reported as held
    // by another user's program. No output at all, including when ss was not run, gives the vaguer
    // "another program".
    const QString holder = toolOutput::listenerName(m_outputs->ss.out);
    const bool taken = !m_outputs->ss.out.trimmed().isEmpty();
    const QString what = !holder.isEmpty() ? holder
                         : taken           ? ConnectionCheckText::tr("a program of another user")
                                           : ConnectionCheckText::tr("another program");
    return {State::wrong, topic,
            ConnectionCheckText::tr("not listening: port %1 is taken by %2.")
                .arg(m_facts.fixedPort)
                .arg(what),
            ConnectionCheckText::tr(
                "Quit that program, or choose another Listening port in Preferences.")};
}

ConnectionFinding ConnectionCheck::announcementFinding() const
{
    const QString topic = ConnectionCheckText::tr("Network announcement");
    const ToolResult& avahi = m_outputs->avahi;
    // Checked in order: not started (absent or failed to start), no answer in time with no error
    // text, daemon not running, then any other failure. The daemon message wins even after a
    // timeout or a nonzero exit.
    if (!avahi.started)
        return {State::unknown, topic,
                ConnectionCheckText::tr("unknown: avahi-browse is not installed."),
                ConnectionCheckText::tr("sudo apt install avahi-utils")};
    if (!avahi.finished && avahi.err.isEmpty())
        return {State::unknown,
                topic,
                ConnectionCheckText::tr("unknown: avahi-browse did not answer in time."),
                {}};
    if (avahi.err.contains(QStringLiteral("Daemon not running")))
        return {State::wrong, topic,
                ConnectionCheckText::tr(
                    "avahi-daemon is not running, so the phone cannot find this computer."),
                ConnectionCheckText::tr("sudo systemctl enable --now avahi-daemon")};
    if (!avahi.finished || avahi.exitCode != 0)
        return {
            State::unknown,
            topic,
            ConnectionCheckText::tr("unknown: avahi-browse failed (%1).").arg(avahi.err.trimmed()),
            {}};
    // Without a listening port there is nothing to match the browse results against.
    if (!m_facts.listeningPort)
        return {State::note,
                topic,
                ConnectionCheckText::tr("avahi-daemon runs; nothing to announce while the "
                                        "receiver does not listen."),
                {}};
    // "=;interface;protocol;name;type;domain;host;address;port;txt" per resolved service.
    for (const QString& line : avahi.out.split(u'\n')) {
        const QStringList fields = line.split(u';');
        if (fields.size() >= 9 && fields.at(0) == u"=" &&
            fields.at(8).toUInt() == *m_facts.listeningPort)
            return {State::fine,
                    topic,
                    ConnectionCheckText::tr("announced as \"%1\" (_vellumtide._tcp) on %2.")
                        .arg(unescapedName(fields.at(3)), fields.at(1)),
                    {}};
    }
    // Within the grace period after start, a missing announcement is only a note, since publishing
    // may still be under way.
    if (justStarted())
        return {State::note,
                topic,
                ConnectionCheckText::tr("avahi-daemon runs; the service is being announced."),
                {}};
    return {
        State::wrong, topic,
        ConnectionCheckText::tr("avahi-daemon runs, but the service on port %1 is not announced.")
            .arg(*m_facts.listeningPort),
        ConnectionCheckText::tr(
            "Check that /etc/avahi/avahi-daemon.conf does not set disable-user-service-"
            "publishing=yes, then restart Vellumtide.")};
}

QList<ConnectionFinding> ConnectionCheck::firewallFindings() const
{
    QList<ConnectionFinding> findings;
    // The listening port, or the fixed one when nothing listens. It is 0 only when the port is
    // automatic and not listening.
    const quint16 port = m_facts.listeningPort.value_or(m_facts.fixedPort);
    // Automatic ports defeat any firewall rule, so each active firewall reports this as wrong and
    // suggests fixing the port first.
    const bool automatic = m_facts.fixedPort == 0;
    const QString fixPortFirst =
        ConnectionCheckText::tr(
            "Fix the port first: set Listening port to %1 in Preferences (the port the "
            "package's firewall rules open).")
            .arg(packagedPort);

    // ufw: its status needs root; without it, its configuration says whether it is on.
    const ToolResult& ufw = m_outputs->ufw;
    const QString ufwTopic = ConnectionCheckText::tr("Firewall (ufw)");
    bool ufwOn = false;
    // "Status: active" cannot match inside "Status: inactive", since "in" follows the colon.
    if (ufw.finished && ufw.out.contains(QStringLiteral("Status: active"))) {
        ufwOn = true;
        if (automatic) {
            findings.append(
                {State::wrong, ufwTopic,
                 ConnectionCheckText::tr("active; the port changes at every start, so no rule can "
                                         "name it."),
                 fixPortFirst});
        } else {
            // Both the receiver's TCP port and mDNS must be allowed for a fine result. The message
            // names the TCP port first when both are missing.
            const bool tcpOpen = ufwAllows(ufw.out, port, QStringLiteral("tcp"));
            const bool mdnsOpen = ufwAllows(ufw.out, mdnsPort, QStringLiteral("udp"));
            if (tcpOpen && mdnsOpen)
                findings.append(
                    {State::fine,
                     ufwTopic,
                     ConnectionCheckText::tr("active and allows port %1/tcp and mDNS.").arg(port),
                     {}});
            else
                findings.append(
                    {State::wrong, ufwTopic,
                     tcpOpen ? ConnectionCheckText::tr("active and does not allow mDNS (5353/udp).")
                             : ConnectionCheckText::tr("active and does not allow port %1/tcp.")
                                   .arg(port),
                     ufwFix(port, tcpOpen, mdnsOpen)});
        }
    } else if (ufw.finished && ufw.out.contains(QStringLiteral("Status: inactive"))) {
        findings.append({State::fine, ufwTopic, ConnectionCheckText::tr("inactive."), {}});
    } else {
        // Without readable status output, the configuration file is read instead. If it is
        // unreadable or says disabled, ufw gets no finding at all.
        QFile config(m_tools.ufwConfig);
        const bool enabled = config.open(QIODevice::ReadOnly) &&
                             toolOutput::ufwConfigEnabled(QString::fromUtf8(config.readAll()));
        if (enabled) {
            ufwOn = true;
            findings.append(
                {State::unknown, ufwTopic,
                 ConnectionCheckText::tr(
                     "enabled; whether it allows the port is unknown (its rules need root)."),
                 automatic ? fixPortFirst
                           : ConnectionCheckText::tr("Look with sudo ufw status; to allow: %1")
                                 .arg(ufwFix(port, false, false))});
        }
    }

    // firewalld answers through D-Bus; a daemon that is not running says so.
    const QString firewalldTopic = ConnectionCheckText::tr("Firewall (firewalld)");
    // firewalld counts as on only when --state exits 0 and prints exactly "running".
    const bool firewalldOn = m_outputs->firewalldState.finished &&
                             m_outputs->firewalldState.exitCode == 0 &&
                             m_outputs->firewalldState.out.trimmed() == u"running";
    if (firewalldOn) {
        // The query commands are read as exit 0 for yes and 1 for no. Any other outcome, including
        // a query that was never run or did not finish, is neither.
        const auto yes = [](const ToolResult& result) {
            return result.finished && result.exitCode == 0;
        };
        const auto no = [](const ToolResult& result) {
            return result.finished && result.exitCode == 1;
        };
        // The packaged service counts only on the packaged port and then covers both the port and
        // mDNS. Example: on that port, a "no" from the port query with a "yes" from the service
        // query still reads as open.
        const bool portOpen = yes(m_outputs->firewalldPort) ||
                              (port == packagedPort && yes(m_outputs->firewalldService));
        const bool portClosed = no(m_outputs->firewalldPort) &&
                                !(port == packagedPort && yes(m_outputs->firewalldService));
        const bool mdnsOpen = yes(m_outputs->firewalldMdns) ||
                              (port == packagedPort && yes(m_outputs->firewalldService));
        if (automatic) {
            findings.append(
                {State::wrong, firewalldTopic,
                 ConnectionCheckText::tr("running; the port changes at every start, so no rule can "
                                         "name it."),
                 fixPortFirst});
        } else if (portOpen && mdnsOpen) {
            findings.append(
                {State::fine,
                 firewalldTopic,
                 ConnectionCheckText::tr("running and allows port %1/tcp and mDNS.").arg(port),
                 {}});
        } else if (portClosed || no(m_outputs->firewalldMdns)) {
            // On the packaged port, the service opens both at once; any other port needs the port
            // and mdns added separately.
            const QString add =
                port == packagedPort
                    ? QStringLiteral("--add-service=vellumtide")
                    : QStringLiteral("--add-port=%1/tcp --add-service=mdns").arg(port);
            findings.append(
                {State::wrong, firewalldTopic,
                 portClosed
                     ? ConnectionCheckText::tr("running and does not allow port %1/tcp.").arg(port)
                     : ConnectionCheckText::tr("running and does not allow mDNS."),
                 QStringLiteral("sudo firewall-cmd --permanent %1 && "
                                "sudo firewall-cmd --reload")
                     .arg(add)});
        } else {
            // A non-automatic port is nonzero, so the port query was issued; its error text tells
            // why no yes or no came back.
            findings.append(
                {State::unknown,
                 firewalldTopic,
                 ConnectionCheckText::tr("running; whether it allows port %1 is unknown (%2).")
                     .arg(port)
                     .arg(m_outputs->firewalldPort.err.trimmed()),
                 {}});
        }
    }

    // nftables: ufw and firewalld keep their rules there too; reported only on its own.
    const ToolResult& nft = m_outputs->nft;
    // nftables is reported only when neither ufw nor firewalld is on and nft could be started.
    if (!ufwOn && !firewalldOn && nft.started) {
        const QString topic = ConnectionCheckText::tr("Firewall (nftables)");
        if (nft.finished && nft.exitCode == 0) {
            // Any chain on the input hook counts as filtering, even one that accepts everything,
            // so this can only ever say unknown, never wrong.
            if (!nft.out.contains(QStringLiteral("hook input")))
                findings.append({State::fine,
                                 topic,
                                 ConnectionCheckText::tr("no rules filter incoming traffic."),
                                 {}});
            else
                findings.append({State::unknown, topic,
                                 ConnectionCheckText::tr(
                                     "rules filter incoming traffic; whether they allow port "
                                     "%1 is unknown.")
                                     .arg(port),
                                 ConnectionCheckText::tr("Look with sudo nft list ruleset.")});
        } else {
            findings.append(
                {State::unknown, topic,
                 ConnectionCheckText::tr("unknown: its rules are not readable without root."),
                 ConnectionCheckText::tr("Look with sudo nft list ruleset.")});
        }
    }
    return findings;
}

bool ConnectionCheck::justStarted() const
{
    // Without a start time, the check is never within the grace period. The span is measured
    // against the snapshot's now, not the clock.
    return m_facts.startedAt && m_facts.startedAt->msecsTo(m_facts.now) < startGraceMs;
}

ConnectionFinding ConnectionCheck::relayFinding() const
{
    const QString topic = ConnectionCheckText::tr("Relay");
    // An unconfigured relay is a note, not a fault, because local delivery can still work.
    if (!m_facts.relayConfigured)
        return {
            State::note, topic,
            ConnectionCheckText::tr(
                "off: the pairing has no web API key, so away from this network nothing "
                "arrives."),
            ConnectionCheckText::tr("Enter the relay's fields above, then Rotate Pairing Key.")};
    if (m_facts.relayStreamOpen)
        return {State::fine, topic, ConnectionCheckText::tr("set up, and its stream is open."), {}};
    if (justStarted())
        return {State::note, topic, ConnectionCheckText::tr("set up; its stream is opening."), {}};
    return {State::wrong, topic, ConnectionCheckText::tr("set up, but its stream is not open."),
            ConnectionCheckText::tr("Press Test Connection above to see why.")};
}

QList<ConnectionFinding> ConnectionCheck::phoneFindings() const
{
    const QString topic = ConnectionCheckText::tr("Phone");
    const auto& local = m_facts.lastHeardLocal;
    const auto& relay = m_facts.lastHeardRelay;
    if (!local && !relay)
        return {{State::note,
                 topic,
                 ConnectionCheckText::tr("not heard from since Vellumtide started."),
                 {}}};
    // On a tie, the local network is named as the last path.
    const bool localLast = local && (!relay || *local >= *relay);
    const QDateTime& last = localLast ? *local : *relay;
    QList<ConnectionFinding> findings{
        {State::note,
         topic,
         ConnectionCheckText::tr("last heard %1 through %2.")
             .arg(age(last, m_facts.now), localLast ? ConnectionCheckText::tr("the local network")
                                                    : ConnectionCheckText::tr("the relay")),
         {}}};
    // Deliveries by relay alone, with no local one for a day before, while the receiver
    // listens: the local path is likely blocked. A day without one must have been watched.
    const bool localSilentForADay =
        relay && (local ? local->msecsTo(*relay) >= dayMs
                        : m_facts.startedAt && m_facts.startedAt->msecsTo(*relay) >= dayMs);
    // Example: the last local delivery came 30 hours before the latest relay one, that relay
    // delivery was 2 hours ago, and the receiver listens, so the warning is added. With no local
    // delivery at all, the watch must have started a day or more before that relay delivery.
    if (relay && m_facts.listeningPort && relay->msecsTo(m_facts.now) < dayMs &&
        localSilentForADay) {
        findings.append(
            {State::wrong, ConnectionCheckText::tr("Local network"),
             ConnectionCheckText::tr(
                 "the phone delivers only through the relay. If it is on the same network as "
                 "this computer, something blocks the local path: a firewall above, a VPN, or "
                 "client isolation on the Wi-Fi."),
             ConnectionCheckText::tr(
                 "Open the firewall as said above; on the Wi-Fi router, turn off client (AP) "
                 "isolation; or disconnect the VPN.")});
    }
    // Holds the "last heard" note, followed by the blocked-path warning when it applies.
    return findings;
}

} // namespace vellumtide
