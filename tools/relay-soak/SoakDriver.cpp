/*
 * Runs the whole soak. It starts the relay emulator and a desktop child, which is this executable
 * with --desktop. A PhoneSender writes sealed envelopes in random bursts while FaultSchedule
 * injects faults, and the desktop's "arrived" lines feed the ledger. The constructor draws the
 * stale, used-id and restart positions from the seeded generator, so the same seed and options
 * give the same positions. Every wait goes through waitUntil, which runs the event loop and stops
 * on the first recorded failure, the overall time limit, or a stretch with no progress. run drives
 * setUp, writeAll and finish, then ends the desktop side and lets printSummary decide the result.
 */
#include "SoakDriver.h"

#include "SoakDesktop.h"
#include "crypto/PairingKey.h"
#include "crypto/SealedEnvelope.h"
#include "model/Identifiers.h"
#include "model/WireEnvelope.h"
#include "persistence/PairingStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace vellumtide::soak {

namespace {

using namespace std::chrono_literals;

// The emulator takes any non-empty API key.
const QString kApiKey = QStringLiteral("soak-api-key");
// Nothing written, confirmed or delivered for this long: the relay or the client is stuck.
// Longer than the relay client's longest pause after refusals in a row (five minutes).
constexpr auto kQuietLimit = 330s;
// Starting a process and opening its first stream take a second or two when loaded.
constexpr auto kStartLimit = 60s;
// Wakes the waits so that they see the time pass.
constexpr int kHeartbeatMs = 50;
// Older than the relay client's ten minutes.
constexpr qint64 kStaleAgeMs = 11 * 60 * 1000;
// Replays reach beyond the coordinator's id memory (200) into its nonce memory.
constexpr int kReplayReach = 1000;
// Re-sealed ids stay well within its id memory: past it a used id is new again.
constexpr int kResealReach = 50;
// How long the inbox may keep delivered entries (a failed DELETE) before a new stream is
// forced to take them out, and how long that may take.
constexpr auto kInboxSettle = 3s;
constexpr auto kInboxEmptyLimit = 60s;
// Interval between inbox size checks while waiting for the inbox to empty.
constexpr auto kInboxPoll = 100ms;
// Transfer timeout of each request to the emulator's data, log and control endpoints.
constexpr int kRequestTimeoutMs = 60'000;
// How long the desktop side may take to exit after its stdin closes, and again after a kill.
constexpr int kDesktopExitMs = 30'000;
// A progress line on standard error every this many arrivals.
constexpr qint64 kProgressEvery = 1000;

// Results go to standard output, flushed line by line; diagnostics go to standard error through
// note.
void print(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void note(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fprintf(stderr, "relay-soak: %s\n", bytes.constData());
}

// `howMany` positions in [1, count), sorted: where in the stream of fresh envelopes
// something else happens.
std::vector<int> positions(std::mt19937& random, int howMany, int count)
{
    std::vector<int> at;
    if (count < 2)
        return at;
    // Each position is drawn on its own, so two can coincide and both count at that spot. For
    // example, count 1000 and howMany 3 draws three values in [1, 999] and sorts them. With fewer
    // than 2 envelopes there is no room and the list stays empty.
    std::uniform_int_distribution<int> anywhere(1, count - 1);
    for (int i = 0; i < howMany; ++i)
        at.push_back(anywhere(random));
    std::sort(at.begin(), at.end());
    return at;
}

// Restarts evenly spread, each somewhere in its own stretch.
std::vector<int> restartPositions(std::mt19937& random, int howMany, int count)
{
    std::vector<int> at;
    // With count 1000 and howMany 3, stretch is 250, and restart i lands in [i·250 + 125, i·250 +
    // 375]: [125, 375], [375, 625] and [625, 875]. The positions are non-decreasing and all below
    // count. A stretch under 2, such as count 5 with howMany 2, plans no restart.
    const int stretch = count / (howMany + 1);
    if (stretch < 2)
        return at;
    std::uniform_int_distribution<int> within(stretch / 2, stretch + stretch / 2);
    for (int i = 0; i < howMany; ++i)
        at.push_back(i * stretch + within(random));
    return at;
}

qint64 statusField(const QByteArray& status, QByteArrayView name)
{
    for (const QByteArray& line : status.split('\n')) {
        // Only "name:" matches, so a longer field that merely starts with the name is skipped.
        // "VmRSS:\t   51234 kB" gives 51234; a missing or unparsable field gives 0.
        if (!line.startsWith(name) || !line.sliced(name.size()).startsWith(':'))
            continue;
        QByteArray value = line.sliced(name.size() + 1).trimmed();
        if (value.endsWith(" kB"))
            value.chop(3);
        return value.toLongLong();
    }
    return 0;
}

QString mebibytes(qint64 kib)
{
    // For example, 51234 KiB prints as "50.0 MiB".
    return QStringLiteral("%1 MiB").arg(static_cast<double>(kib) / 1024.0, 0, 'f', 1);
}

} // namespace

SoakDriver::SoakDriver(SoakOptions options)
    : m_options(std::move(options))
    , m_random(m_options.seed)
    , m_emulator(m_options.emulatorPath)
    , m_faults(m_emulator, m_random)
    , m_deadline(m_options.timeLimit)
{
    // The heartbeat's timeouts give waitUntil's blocking processEvents an event at least every 50
    // ms, so deadlines are checked even when nothing else happens.
    m_heartbeat.start(kHeartbeatMs);
    // The three plans are drawn in this order from the generator seeded with m_options.seed.
    m_staleAt = positions(m_random, m_options.staleCount, m_options.count);
    m_usedIdsAt = positions(m_random, m_options.duplicateCount, m_options.count);
    m_restartAt = restartPositions(m_random, m_options.restarts, m_options.count);
    m_emulator.setForwardErrorOutput(true);
    // Both only record a reason; the wait in progress returns it on its next check.
    connect(&m_emulator, &devkit::RelayEmulatorProcess::died, this, &SoakDriver::fail);
    connect(&m_faults, &FaultSchedule::failed, this, &SoakDriver::fail);
}

SoakDriver::~SoakDriver()
{
    if (m_desktop.state() != QProcess::NotRunning) {
        // Set before the kill so the finished handler does not record this exit as a failure.
        m_desktopStopping = true;
        m_desktop.kill();
        m_desktop.waitForFinished(kDesktopExitMs);
    }
}

int SoakDriver::uniform(int lowest, int highest)
{
    return std::uniform_int_distribution<int>(lowest, highest)(m_random);
}

void SoakDriver::fail(const QString& why)
{
    // Only the first reason is kept; later ones are dropped.
    if (!m_failure)
        m_failure = why;
}

int SoakDriver::run()
{
    print(QStringLiteral("relay soak: %1 fresh envelopes, seed %2, keep-alive %3 ms, retry pause "
                         "%4 ms")
              .arg(m_options.count)
              .arg(m_options.seed)
              .arg(m_options.keepAlive.count())
              .arg(m_options.retryPause.count()));
    // A failed set-up returns 2, apart from a failed run's 1.
    if (auto ready = setUp(); !ready) {
        note(QStringLiteral("cannot run: ") + ready.error());
        return 2;
    }
    m_clock.start();
    // A write failure skips finish, so the summary reports whatever had arrived by then.
    if (auto written = writeAll(); !written)
        fail(written.error());
    if (!m_failure) {
        if (auto finished = finish(); !finished)
            fail(finished.error());
    }
    // finish sets m_elapsedMs when the last envelope arrives; a run that stopped earlier uses the
    // time up to now.
    if (m_elapsedMs == 0)
        m_elapsedMs = m_clock.elapsed();
    // Read while the process still exists, since its /proc entry goes with it.
    m_memoryAtEnd = desktopMemory();

    // Ending the desktop side destroys the coordinator with its transports: it must exit
    // cleanly.
    m_desktopStopping = true;
    // Closing the pipe gives the desktop's stdin end of input, which makes it quit.
    // m_desktopStopping is already set, so the handler does not count this exit as a failure.
    m_desktop.closeWriteChannel();
    // A side that does not exit within 30 s is killed and fails the run. One that crashes or exits
    // with a non-zero code fails it too.
    if (!m_desktop.waitForFinished(kDesktopExitMs)) {
        fail(QStringLiteral("the desktop side did not end within %1 s of being asked")
                 .arg(kDesktopExitMs / 1000));
        m_desktop.kill();
        m_desktop.waitForFinished(kDesktopExitMs);
    } else if (m_desktop.exitStatus() != QProcess::NormalExit || m_desktop.exitCode() != 0) {
        fail(QStringLiteral("the desktop side ended abnormally (status %1)")
                 .arg(m_desktop.exitCode()));
    }
    return printSummary() ? 0 : 1;
}

Result<void, QString> SoakDriver::setUp()
{
    if (!m_folder.isValid())
        return Unexpected{QStringLiteral("no temporary folder: %1").arg(m_folder.errorString())};
    if (auto started = startEmulator(); !started)
        return started;

    m_pairing = createPairing(m_emulator.baseUrl().toString(), kApiKey);
    m_pairing.macName = QStringLiteral("Vellumtide relay soak");
    // m_key seals every envelope written during the run; value_or leaves it empty when
    // pairingKeyOf gives nothing.
    m_key = pairingKeyOf(m_pairing).value_or(QByteArray());
    const SoakDesktop::Settings desktop{m_folder.filePath(QStringLiteral("data")),
                                        m_folder.filePath(QStringLiteral("cache")),
                                        m_emulator.baseUrl().toString(), m_options.retryPause};
    // SoakDesktop::start loads this pairing from the same data folder, so it must be saved before
    // the child starts.
    if (auto saved = PairingStore(desktop.dataFolder).save(m_pairing); !saved)
        return Unexpected{
            QStringLiteral("cannot write the pairing: %1").arg(saved.error().description)};

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the child run with no display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Without a system bus the receiver finds no avahi-daemon and announces nothing on the
    // network: the soak stays on loopback.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/nonexistent/relay-soak"));
    m_desktop.setProcessEnvironment(environment);
    // The child's standard error is passed straight through; only its standard output is read, for
    // "ready" and "arrived" lines.
    m_desktop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child before exec: the kernel kills the child if the driver dies first, so no
    // desktop side outlives it.
    m_desktop.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    connect(&m_desktop, &QProcess::readyReadStandardOutput, this, &SoakDriver::desktopOutput);
    connect(&m_desktop, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (!m_desktopStopping) {
            fail(QStringLiteral("the desktop side ended during the run (%1 %2)")
                     .arg(status == QProcess::CrashExit ? QStringLiteral("crash")
                                                        : QStringLiteral("status"))
                     .arg(code));
        }
    });
    // The child is this same executable, with --desktop ahead of SoakDesktop's four arguments.
    m_desktop.start(QCoreApplication::applicationFilePath(),
                    QStringList{QStringLiteral("--desktop")} + SoakDesktop::arguments(desktop));
    if (auto ready = waitUntil([this] { return m_desktopReady; },
                               QStringLiteral("the desktop side to start"),
                               std::chrono::duration_cast<std::chrono::seconds>(kStartLimit));
        !ready)
        return ready;

    // The relay client has opened its stream once it shows on the emulator.
    if (auto following = m_emulator.waitForStreams(1, kStartLimit); !following) {
        // A desktop side that ended meanwhile is the better reason.
        return Unexpected{m_failure.value_or(following.error())};
    }
    // Baseline memory, taken once the coordinator and its stream are up and before any envelope is
    // written.
    m_memoryAfterStart = desktopMemory();

    // The phone exists only once the desktop's stream is open, so no write goes out before the
    // relay client is following the inbox.
    m_phone = std::make_unique<PhoneSender>(m_emulator.baseUrl().toString(), m_pairing.pairId,
                                            kApiKey, m_options.parallelWrites);
    // Each confirmation or retry counts as movement for waitUntil's quiet limit.
    connect(m_phone.get(), &PhoneSender::progressed, this, [this] { ++m_progress; });
    connect(m_phone.get(), &PhoneSender::gaveUp, this, &SoakDriver::fail);
    return {};
}

QByteArray SoakDriver::seal(const QString& id, qint64 createdAtMs)
{
    // The text carries the count of fresh envelopes written so far, so stale or re-sealed
    // envelopes sealed between two fresh ones share that number.
    const QByteArray text = "relay soak " + QByteArray::number(m_ledger.counts().freshWritten);
    const auto sealed = sealEnvelope(WireEnvelope{.protocolVersion = 1,
                                                  .id = id,
                                                  .kind = HandoffKind::text,
                                                  .senderId = QStringLiteral("relay-soak-phone"),
                                                  .createdAtMs = createdAtMs},
                                     text, m_key);
    // On failure the reason is recorded and an empty body is returned; the caller still sends it,
    // and the next waitUntil returns the failure.
    if (!sealed) {
        fail(QStringLiteral("sealing failed: %1").arg(sealed.error().description));
        return {};
    }
    return sealed->toJson();
}

QString SoakDriver::writeFresh()
{
    const QString id = newIdentifier();
    QByteArray json = seal(id, QDateTime::currentMSecsSinceEpoch());
    // Recorded before sending, so the exact bytes are on hand for a later replay and no arrival
    // can come for an id the ledger has not seen.
    m_ledger.wroteFresh(id, json);
    m_phone->send(id, std::move(json));
    return id;
}

Result<void, QString> SoakDriver::writeAll()
{
    m_faults.start();
    int written = 0;
    size_t nextStale = 0;
    size_t nextUsed = 0;
    size_t nextRestart = 0;
    // Positions are below COUNT, so the last turn, with everything written, still takes
    // what falls behind the last burst's start.
    for (;;) {
        // A restart is handled on its own and the loop checks again, so a restart due at the same
        // count comes before used ids and before the end.
        if (nextRestart < m_restartAt.size() && written >= m_restartAt[nextRestart]) {
            ++nextRestart;
            if (auto restarted = restartEmulator(); !restarted)
                return restarted;
            continue;
        }
        int usedIds = 0;
        // Every used-id position reached so far goes into one batch: positions {120, 120, 130}
        // with written at 135 give three.
        while (nextUsed < m_usedIdsAt.size() && written >= m_usedIdsAt[nextUsed]) {
            ++usedIds;
            ++nextUsed;
        }
        if (usedIds > 0) {
            if (auto done = writeUsedIds(usedIds); !done)
                return done;
        }
        if (written >= m_options.count)
            break;
        // Before each burst the ledger's backlog must be down to maxBacklog; a stuck relay shows
        // up here as kQuietLimit without progress.
        if (auto room = waitUntil([this] { return m_ledger.backlog() <= m_options.maxBacklog; },
                                  QStringLiteral("the backlog to shrink"), kQuietLimit);
            !room)
            return room;

        // With maxBurst 20, count 1000 and written 995, a draw of 12 is cut to 5, so the last
        // burst ends exactly at count.
        const int fresh = std::min(uniform(1, m_options.maxBurst), m_options.count - written);
        int stale = 0;
        // Stale positions inside this burst's span are written as extra envelopes that do not
        // count toward written. With written 40, fresh 10 and positions {45, 50}, only 45 joins
        // (45 < 50), and 50 waits for the next burst.
        while (nextStale < m_staleAt.size() && m_staleAt[nextStale] < written + fresh) {
            ++stale;
            ++nextStale;
        }
        if (auto done = writeBurst(fresh, stale); !done)
            return done;
        written += fresh;

        // Mostly short gaps, sometimes long enough for keep-alives on an idle stream.
        const int kind = uniform(0, 19);
        const int gapMs = kind < 14   ? uniform(0, 100)
                          : kind < 19 ? uniform(100, 1000)
                                      : uniform(1000, 3000);
        if (auto waited = pause(std::chrono::milliseconds(gapMs)); !waited)
            return waited;
    }
    return {};
}

Result<void, QString> SoakDriver::writeBurst(int fresh, int stale)
{
    // Stale slots are shuffled among the fresh ones: fresh 3 and stale 1 start as {true, false,
    // false, false} and end in a random order.
    std::vector<bool> staleSlots(static_cast<size_t>(fresh + stale), false);
    std::fill_n(staleSlots.begin(), stale, true);
    std::shuffle(staleSlots.begin(), staleSlots.end(), m_random);
    for (const bool isStale : staleSlots) {
        if (!isStale) {
            writeFresh();
            continue;
        }
        const QString id = newIdentifier();
        m_ledger.wroteStale(id);
        // Dated kStaleAgeMs in the past. Any arrival of such an id shows in counts.staleArrived,
        // which must stay 0 for a pass.
        m_phone->send(id, seal(id, QDateTime::currentMSecsSinceEpoch() - kStaleAgeMs));
    }
    // The burst ends once the relay has confirmed every write, not once they have arrived on the
    // desktop side.
    return waitUntil([this] { return m_phone->isIdle(); }, QStringLiteral("the phone's writes"),
                     kQuietLimit);
}

Result<void, QString> SoakDriver::writeUsedIds(int count)
{
    // With nothing else on its way, a re-sealed id reaches the coordinator while its id is
    // still remembered there.
    if (auto drained = waitUntil([this] { return m_ledger.allFreshArrived(); },
                                 QStringLiteral("every fresh envelope to arrive"), kQuietLimit);
        !drained)
        return drained;
    // With nothing delivered yet there is no id to reuse, and this batch is dropped.
    if (m_ledger.deliveredCount() == 0)
        return {};
    // Picks an index in [0, min(most, delivered) − 1]. With 30 delivered, both kinds pick from
    // 0–29; with 5000, replays pick from 0–999 and re-seals from 0–49.
    const auto reach = [this](int most) {
        return uniform(0,
                       static_cast<int>(std::min<qsizetype>(most, m_ledger.deliveredCount())) - 1);
    };
    for (int i = 0; i < count; ++i) {
        // A coin flip between resending the stored bytes unchanged and sealing the same id anew
        // with a fresh nonce and time.
        if (uniform(0, 1) == 0) {
            const QString id = m_ledger.deliveredId(reach(kReplayReach));
            m_ledger.wroteReplay();
            m_phone->send(id, m_ledger.writtenJson(id));
        } else {
            const QString id = m_ledger.deliveredId(reach(kResealReach));
            m_ledger.wroteResealed();
            m_phone->send(id, seal(id, QDateTime::currentMSecsSinceEpoch()));
        }
    }
    return waitUntil([this] { return m_phone->isIdle(); }, QStringLiteral("the phone's writes"),
                     kQuietLimit);
}

Result<void, QString> SoakDriver::quiesce(const QString& beforeWhat, bool inboxMustEmpty)
{
    // Stopping the faults first resumes a stalled emulator and ends new faults, so the waits below
    // measure the relay under no injected trouble.
    m_faults.stop();
    // isQuiet needs every control request answered and the emulator not stalled.
    if (auto quiet =
            waitUntil([this] { return m_faults.isQuiet(); },
                      QStringLiteral("the fault requests before %1").arg(beforeWhat), kQuietLimit);
        !quiet)
        return quiet;
    if (auto idle =
            waitUntil([this] { return m_phone->isIdle(); },
                      QStringLiteral("the phone's writes before %1").arg(beforeWhat), kQuietLimit);
        !idle)
        return idle;
    if (auto drained =
            waitUntil([this] { return m_ledger.allFreshArrived(); },
                      QStringLiteral("every fresh envelope to arrive before %1").arg(beforeWhat),
                      kQuietLimit);
        !drained)
        return drained;
    // Reached only after every fresh envelope has arrived, so the inbox should hold nothing a
    // client still needs.
    return emptyInbox(inboxMustEmpty);
}

Result<void, QString> SoakDriver::restartEmulator()
{
    // Whatever the emulator still holds is lost with it; only delivered entries may remain.
    if (auto quiet = quiesce(QStringLiteral("a restart"), false); !quiet)
        return quiet;
    // The request log lives in the emulator, so it is collected before the kill.
    if (auto harvested = harvestRequestLog(); !harvested)
        return harvested;
    m_emulator.kill();
    if (auto started = startEmulator(); !started)
        return started;
    // Counted with the injected faults so the summary lists restarts alongside them.
    m_faults.count(QStringLiteral("emulator restarted"));
    // Faults were stopped by quiesce and start again against the new emulator.
    m_faults.start();
    return {};
}

Result<void, QString> SoakDriver::startEmulator()
{
    return m_emulator.start(
        {QStringLiteral("--keepalive-ms"), QString::number(m_options.keepAlive.count())});
}

Result<void, QString> SoakDriver::emptyInbox(bool mustEmpty)
{
    // Gives true once the inbox is empty, false when the limit passes first, and an error when a
    // request fails; it polls every kInboxPoll.
    const auto waitForEmpty = [this](std::chrono::milliseconds limit) -> Result<bool, QString> {
        const QDeadlineTimer deadline(limit);
        for (;;) {
            const auto size = inboxSize();
            if (!size)
                return Unexpected{size.error()};
            if (*size == 0)
                return true;
            if (deadline.hasExpired())
                return false;
            if (auto waited = pause(kInboxPoll); !waited)
                return Unexpected{waited.error()};
        }
    };
    auto empty = waitForEmpty(kInboxSettle);
    if (!empty)
        return Unexpected{empty.error()};
    if (*empty)
        return {};
    // Entries whose DELETE failed stay until a stream reads the inbox anew.
    if (auto closed =
            request("POST", QStringLiteral("/_emulator/control"), R"({"closeStreams":true})");
        !closed)
        return Unexpected{closed.error()};
    // Counted with the faults because it disturbs the relay client like one.
    m_faults.count(QStringLiteral("streams closed to empty the inbox"));
    empty = waitForEmpty(kInboxEmptyLimit);
    if (!empty)
        return Unexpected{empty.error()};
    if (*empty)
        return {};
    const auto left = inboxSize();
    const QString message = QStringLiteral("%1 entries stayed in the inbox")
                                .arg(left ? QString::number(*left) : QStringLiteral("some"));
    // At the end leftover entries fail the run; before a restart they are only noted.
    if (mustEmpty)
        return Unexpected{message};
    note(message + QStringLiteral(" (all written before every fresh envelope arrived)"));
    return {};
}

Result<void, QString> SoakDriver::finish()
{
    if (auto quiet = quiesce(QStringLiteral("the end"), true); !quiet)
        return quiet;
    // The relay client hands envelopes over in order and the coordinator applies them in
    // order, so once this one has arrived nothing written earlier is still on its way.
    m_sentinelId = writeFresh();
    // The elapsed time below stops at this arrival and leaves out the final log harvest and the
    // desktop's exit.
    if (auto last = waitUntil([this] { return m_ledger.allFreshArrived(); },
                              QStringLiteral("the last envelope"), kQuietLimit);
        !last)
        return last;
    m_elapsedMs = m_clock.elapsed();
    return harvestRequestLog();
}

Result<qsizetype, QString> SoakDriver::inboxSize()
{
    const auto body = request("GET", QStringLiteral("/_emulator/data"));
    if (!body)
        return Unexpected{body.error()};
    // The database may be null; wrapped in an array it parses either way.
    const QJsonDocument document = QJsonDocument::fromJson("[" + *body + "]");
    if (!document.isArray())
        return Unexpected{QStringLiteral("the emulator's data is not JSON")};
    QJsonValue inbox = document.array().at(0);
    // Each missing level gives an undefined value whose toObject is empty, so an absent inbox
    // counts as 0 entries.
    for (const QString& key : {QStringLiteral("pairs"), m_pairing.pairId, QStringLiteral("inbox"),
                               QStringLiteral("mac")})
        inbox = inbox.toObject().value(key);
    return inbox.toObject().size();
}

Result<QByteArray, QString> SoakDriver::request(const QByteArray& method, const QString& path,
                                                const QByteArray& body)
{
    QNetworkRequest request(QUrl(m_emulator.baseUrl().toString() + path));
    request.setTransferTimeout(kRequestTimeoutMs);
    // Only requests with a body are sent as JSON; GETs and bodiless POSTs carry no content type.
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
    QNetworkReply* reply = body.isEmpty() ? m_network.sendCustomRequest(request, method)
                                          : m_network.sendCustomRequest(request, method, body);
    // Owns the reply, so it is deleted on every return path, including a failed wait.
    const std::unique_ptr<QNetworkReply> owner(reply);
    // The wait runs the event loop, so arrivals, fault timers and phone replies are handled while
    // this request is in flight. The 60 s transfer timeout ends a silent request before
    // kQuietLimit does.
    if (auto done = waitUntil(
            [reply] { return reply->isFinished(); },
            QStringLiteral("the emulator's answer to %1 %2").arg(QString::fromLatin1(method), path),
            kQuietLimit);
        !done)
        return Unexpected{done.error()};
    // An aborted or timed-out reply has no status and reads as 0, so it is reported as an error
    // like any other status that is not 200.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        return Unexpected{QStringLiteral("%1 %2 answered %3 %4")
                              .arg(QString::fromLatin1(method), path)
                              .arg(status)
                              .arg(reply->errorString())};
    }
    return reply->readAll();
}

Result<void, QString> SoakDriver::harvestRequestLog()
{
    const auto body = request("GET", QStringLiteral("/_emulator/requests"));
    if (!body)
        return Unexpected{body.error()};
    // A body that is not a JSON array gives an empty array, and nothing is counted.
    const QJsonArray entries = QJsonDocument::fromJson(*body).array();
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        const int status = entry.value(u"status").toInt();
        const QString path = entry.value(u"path").toString();
        // Each entry falls into at most one kind, sign-up first and streams by their Accept
        // header. Statuses are counted separately, so a refused stream opening counts both as a
        // stream and as a refusal.
        if (path.startsWith(u"/v1/accounts:signUp"))
            ++m_relayLog.signUps;
        else if (entry.value(u"accept").toString().contains(u"text/event-stream"))
            ++m_relayLog.streamsOpened;
        else if (entry.value(u"method").toString() == u"DELETE")
            ++m_relayLog.deletes;
        if (status == 401)
            ++m_relayLog.unauthorized;
        else if (status == 307)
            ++m_relayLog.redirected;
        else if (status >= 400)
            ++m_relayLog.otherRefusals;
    }
    // Clearing the log keeps the next harvest, after a restart or at the end, from counting these
    // entries again.
    if (auto reset = request("POST", QStringLiteral("/_emulator/reset-log")); !reset)
        return Unexpected{reset.error()};
    return {};
}

Result<void, QString> SoakDriver::waitUntil(const std::function<bool()>& done, const QString& what,
                                            std::chrono::seconds quietLimit)
{
    qint64 seen = m_progress;
    QDeadlineTimer quiet(quietLimit);
    // Checks run in this order: a recorded failure, the overall deadline, then the quiet limit,
    // which any progress since the last turn restarts.
    while (!done()) {
        if (m_failure)
            return Unexpected{*m_failure};
        if (m_deadline.hasExpired()) {
            return Unexpected{QStringLiteral("the time limit of %1 s passed while waiting for %2")
                                  .arg(m_options.timeLimit.count())
                                  .arg(what)};
        }
        if (m_progress != seen) {
            seen = m_progress;
            quiet.setRemainingTime(quietLimit);
        } else if (quiet.hasExpired()) {
            return Unexpected{QStringLiteral("nothing moved for %1 s while waiting for %2")
                                  .arg(quietLimit.count())
                                  .arg(what)};
        }
        // Blocks until an event arrives; the heartbeat timer guarantees one at least every 50 ms.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // A failure recorded in the same events that satisfied done still wins.
    if (m_failure)
        return Unexpected{*m_failure};
    return {};
}

Result<void, QString> SoakDriver::pause(std::chrono::milliseconds duration)
{
    const QDeadlineTimer over(duration);
    // The quiet limit is the pause plus kQuietLimit, so a long pause without progress is never
    // taken as stuck. Truncation to seconds makes 2999 ms give 2 s + 330 s.
    return waitUntil([&over] { return over.hasExpired(); }, QStringLiteral("a pause"),
                     std::chrono::duration_cast<std::chrono::seconds>(duration) + kQuietLimit);
}

void SoakDriver::desktopOutput()
{
    // Only complete lines are taken; a partial line stays buffered until the rest comes.
    while (m_desktop.canReadLine()) {
        const QByteArray line = m_desktop.readLine().trimmed();
        if (line == "ready") {
            m_desktopReady = true;
        } else if (line.startsWith("arrived ")) {
            // sliced(8) skips "arrived " and leaves the id.
            m_ledger.arrived(QString::fromLatin1(line.sliced(8)));
            ++m_progress;
            reportProgress();
        }
    }
}

void SoakDriver::reportProgress()
{
    const qint64 arrivals = m_ledger.arrivals();
    // One note per kProgressEvery arrivals: with 2999 arrivals and the last note at 2000, nothing
    // is printed until 3000.
    if (arrivals - m_reportedAt < kProgressEvery)
        return;
    m_reportedAt = arrivals;
    note(QStringLiteral("%1 of %2 delivered after %3 s")
             .arg(m_ledger.counts().delivered)
             .arg(m_options.count)
             .arg(static_cast<double>(m_clock.elapsed()) / 1000.0, 0, 'f', 1));
}

SoakDriver::Memory SoakDriver::desktopMemory() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(m_desktop.processId()));
    // processId is 0 when the process is not running, and then both readings are 0.
    if (m_desktop.processId() <= 0 || !status.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = status.readAll();
    return Memory{statusField(text, "VmHWM"), statusField(text, "VmRSS")};
}

bool SoakDriver::printSummary()
{
    const ArrivalLedger::Counts& counts = m_ledger.counts();
    const PhoneSender::Tally phone = m_phone ? m_phone->tally() : PhoneSender::Tally{};
    const double seconds = static_cast<double>(m_elapsedMs) / 1000.0;
    // Passing needs no recorded failure, no fresh envelope missing, no duplicate arrival, and no
    // stale or unknown id arriving.
    const bool passed = !m_failure && counts.lost() == 0 && counts.duplicates == 0 &&
                        counts.staleArrived == 0 && counts.unknownArrived == 0;

    print(QStringLiteral("sent:        %1 fresh (the last one after the inbox was emptied), "
                         "%2 stale, %3 with an id that had arrived (%4 replayed as written, "
                         "%5 re-sealed)")
              .arg(counts.freshWritten)
              .arg(counts.staleWritten)
              .arg(counts.replaysWritten + counts.resealedWritten)
              .arg(counts.replaysWritten)
              .arg(counts.resealedWritten));
    print(QStringLiteral("delivered:   %1 fresh envelopes reached onItemArrived")
              .arg(counts.delivered));
    print(QStringLiteral("duplicates:  %1 arrivals of an id that had already arrived")
              .arg(counts.duplicates));
    // After a failure the run stopped early, so missing envelopes are reported as not arrived
    // rather than as lost.
    print(QStringLiteral("%1 %2")
              .arg(m_failure ? QStringLiteral("not arrived:") : QStringLiteral("lost:       "))
              .arg(counts.lost()));
    print(QStringLiteral("stale arrived: %1, unknown ids arrived: %2")
              .arg(counts.staleArrived)
              .arg(counts.unknownArrived));
    print(QStringLiteral("faults injected:"));
    for (const auto& [type, count] : m_faults.injected())
        print(QStringLiteral("  %1 %2").arg(type, -36).arg(count, 6));
    print(QStringLiteral("relay answers: %1 × 401, %2 × 307, %3 other refusals; %4 sign-ups, "
                         "%5 streams opened, %6 DELETEs")
              .arg(m_relayLog.unauthorized)
              .arg(m_relayLog.redirected)
              .arg(m_relayLog.otherRefusals)
              .arg(m_relayLog.signUps)
              .arg(m_relayLog.streamsOpened)
              .arg(m_relayLog.deletes));
    print(QStringLiteral("phone:       %1 writes confirmed, %2 tries again, %3 redirects "
                         "followed, %4 refused")
              .arg(phone.confirmed)
              .arg(phone.retries)
              .arg(phone.redirects)
              .arg(phone.refusals));
    print(QStringLiteral("elapsed:     %1 s, %2 deliveries/s")
              .arg(seconds, 0, 'f', 1)
              .arg(seconds > 0 ? static_cast<double>(counts.delivered) / seconds : 0.0, 0, 'f', 1));
    print(QStringLiteral("coordinator process: peak RSS %1 (%2 once its stream was open, %3 "
                         "resident at the end)")
              .arg(mebibytes(std::max(m_memoryAtEnd.peakKib, m_memoryAfterStart.peakKib)),
                   mebibytes(m_memoryAfterStart.residentKib),
                   mebibytes(m_memoryAtEnd.residentKib)));
    if (m_failure)
        print(QStringLiteral("failure:     ") + *m_failure);
    if (counts.lost() > 0) {
        // At most the first five missing ids are listed, to keep the summary short.
        QStringList missing = m_ledger.missing(5);
        print(QStringLiteral("first ids not arrived: ") + missing.join(u", "));
    }
    print(passed ? QStringLiteral("result:      PASS") : QStringLiteral("result:      FAIL"));
    return passed;
}

} // namespace vellumtide::soak
