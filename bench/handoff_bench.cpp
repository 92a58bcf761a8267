// The handoff benchmark harness. Each subcommand runs one scenario or one reference and
// prints its figures as JSON lines (see Sample.h); scripts/run-benchmarks.sh runs them all
// and "report" turns the lines into the results table. bench/README.md explains each one.

#include "Arguments.h"
#include "CoordinatorTarget.h"
#include "DirectReceiver.h"
#include "EnvelopeFile.h"
#include "HandoffRunner.h"
#include "IdleScenario.h"
#include "LibraryTarget.h"
#include "MachineFacts.h"
#include "MeteredCoreApplication.h"
#include "MeteredGuiApplication.h"
#include "ProcessStats.h"
#include "RelayClientTarget.h"
#include "RelayRunner.h"
#include "ResultTable.h"
#include "Sample.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace vellumtide;
using namespace vellumtide::bench;

namespace {

// Printed when there is no subcommand or an unknown one; it lists each subcommand's flags and
// their defaults.
constexpr char usage[] = R"(usage: handoff_bench <subcommand> [--name value ...]

  make-envelopes --dir D --sizes 1000000,10000000,50000000 [--sealings 1]
  machine-facts  --repeat N --folder F --place disk
  local          --target reference|coordinator|pipeline|receiver --envelope FILE --folder F
                 [--place disk] [--warmups 1] [--runs 3] [--huge-pages 1]
  relay          --target coordinator|relay-client --key-dir D --folder F
                 [--count 1000] [--warmups 20]
  relay-junk     --target coordinator|relay-client --key-dir D --folder F
                 [--junk 100000] [--per-request 10000] [--rounds 3] [--settle-s 20]
                 [--reconnect 0]
  serve          --target coordinator|pipeline|receiver --key-dir D --folder F
  idle           --targets coordinator,pipeline,bare-gui --reference bare-gui --repeat 3
                 --seconds 60 --key-dir D --folder F
  idle-child     --target coordinator|pipeline|receiver|bare|bare-gui --key-dir D --folder F
  free-port
  report         --samples FILE [--google FILE] [--details 1] [--out FILE]
)";

// Unwraps a successful result, or prints the error with the program prefix and exits with status
// 1. This lets every subcommand chain argument parsing and setup without branching on errors.
template <typename T> T orExit(Result<T, QString> result)
{
    if (!result) {
        std::fprintf(stderr, "handoff_bench: %s\n", qPrintable(result.error()));
        std::exit(1);
    }
    return std::move(result).value();
}

// The void form. It is also fed hand-built Unexpected values so that validation failures exit the
// same way.
void orExit(Result<void, QString> result)
{
    if (!result) {
        std::fprintf(stderr, "handoff_bench: %s\n", qPrintable(result.error()));
        std::exit(1);
    }
}

// Skips the program name and the subcommand; the remaining words are handed to Arguments::parse.
QStringList wordsAfterSubcommand(int argc, char** argv)
{
    QStringList words;
    for (int i = 2; i < argc; ++i)
        words.append(QString::fromLocal8Bit(argv[i]));
    return words;
}

// Maps a target name to its implementation. "receiver" and "pipeline" are the same LibraryTarget
// class stopping at different depths. hugePages reaches only the reference receiver and
// transferProgress only the coordinator. Any other name is returned as an error.
Result<std::unique_ptr<HandoffTarget>, QString> makeTarget(const QString& name,
                                                           const QByteArray& key,
                                                           const QString& folder, bool hugePages,
                                                           bool transferProgress = true)
{
    if (name == u"coordinator")
        return std::unique_ptr<HandoffTarget>(
            std::make_unique<CoordinatorTarget>(key, folder, transferProgress));
    if (name == u"reference")
        return std::unique_ptr<HandoffTarget>(
            std::make_unique<DirectReceiver>(DirectReceiver::Options{key, folder, hugePages}));
    if (name == u"receiver")
        return std::unique_ptr<HandoffTarget>(
            std::make_unique<LibraryTarget>(LibraryTarget::Depth::envelope, key, folder));
    if (name == u"pipeline")
        return std::unique_ptr<HandoffTarget>(
            std::make_unique<LibraryTarget>(LibraryTarget::Depth::item, key, folder));
    return Unexpected{QStringLiteral("unknown target \"%1\"").arg(name)};
}

double milliseconds(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Everything one local handoff contributes to the tables.
struct LocalRowContext
{
    QString target;
    // Plaintext size rounded to whole megabytes; it selects goals and feeds the sort order.
    qint64 sizeMB = 0;
    QString sizeText;
    QString place;
    // 0 for a disk folder, 1 for any other place; it separates those rows in the sort order.
    int placeRank = 0;
};

// Turns one handoff's measurement into Sample JSON lines. Each row's order number packs its table
// position as block + place × 200 + size × 2 + phase. For example, 10 MB on disk in the steady
// phase gets 1000 + 0 + 20 + 1 = 1021, and the first handoff after start gets 1020, just before
// it.
void emitLocal(const LocalRowContext& c, const HandoffMeasurement& m, bool cold)
{
    const bool reference = c.target == u"reference";
    const QString phase = cold ? QStringLiteral("first after start") : QStringLiteral("steady");
    const int phaseRank = cold ? 0 : 1;
    // Every sample names c.target as its subject. asRef only switches the role between "ref" and
    // "ours".
    const auto sample = [&](const QString& section, const QString& row, int order, bool asRef,
                            double value, const QString& unit, const QString& target) {
        Sample s;
        s.section = section;
        s.row = row;
        s.order = order;
        s.role = asRef ? QStringLiteral("ref") : QStringLiteral("ours");
        s.subject = c.target;
        s.value = value;
        s.unit = unit;
        s.target = target;
        s.print();
    };
    // Capped at 99 so the size term stays inside its block: 99 × 2 + 1 = 199 still sits below the
    // place offset of 200.
    const int sizeKey = int(qMin<qint64>(c.sizeMB, 99));

    // The receiver stops at onEnvelope, so it fills only the 1a decode row, never the arrival row.
    if (c.target == u"receiver") {
        sample(
            QStringLiteral("main"),
            QStringLiteral("1a. Receive and decode the envelope, %1, %2: first byte → onEnvelope")
                .arg(c.sizeText, phase),
            1500 + sizeKey * 2 + phaseRank, false, milliseconds(m.latency), QStringLiteral("ms"),
            QString());
    } else {
        // A goal is attached only from 10 MB up, matching the note below about small requests.
        sample(QStringLiteral("main"),
               QStringLiteral("1. Local image handoff, %1, %2: first byte → arrival (%3 folder)")
                   .arg(c.sizeText, phase, c.place),
               1000 + c.placeRank * 200 + sizeKey * 2 + phaseRank, reference,
               milliseconds(m.latency), QStringLiteral("ms"),
               c.sizeMB >= 10 ? QStringLiteral("≤ 2× ref") : QString());
        // Below 10 MB the process's own baseline dwarfs the request.
        if (cold && c.sizeMB >= 10) {
            // Peak resident bytes (KiB × 1024) divided by the request size. For example, a peak of
            // 102400 KiB on a 50 MB request gives 104857600 / 50000000 ≈ 2.1×.
            sample(QStringLiteral("main"),
                   QStringLiteral("3. Peak resident memory ÷ request size, %1 (first handoff, "
                                  "fresh process)")
                       .arg(c.sizeText),
                   3000 + sizeKey, reference,
                   double(m.memory.peakKiB) * 1024 / double(m.requestBytes), QStringLiteral("×"),
                   c.sizeMB >= 50 ? QStringLiteral("≤ 2.5×") : QString());
        }
    }
    // Fixes the order of targets within each stages group: reference, receiver, pipeline, then
    // coordinator.
    const int targetRank = reference                 ? 0
                           : c.target == u"receiver" ? 1
                           : c.target == u"pipeline" ? 2
                                                     : 3;
    if (cold) {
        // The first .arg fills %1 and %2, and the chained .arg then fills %3 with the request size
        // in MiB to one decimal.
        sample(QStringLiteral("stages"),
               QStringLiteral("%1, %2: peak resident memory after the first handoff (MiB; "
                              "request %3 MiB)")
                   .arg(c.sizeText, c.target)
                   .arg(double(m.requestBytes) / 1048576, 0, 'f', 1),
               9000 + sizeKey * 10 + targetRank, false, double(m.memory.peakKiB) / 1024,
               QStringLiteral("MiB"), QString());
    }
    // The longest main-thread event is reported only for the coordinator and the pipeline.
    if (!reference && c.target != u"receiver") {
        sample(QStringLiteral("main"),
               QStringLiteral("2. Longest main-thread event per handoff, %1 (%2 folder)")
                   .arg(c.sizeText, c.place),
               2000 + c.placeRank * 200 + sizeKey, false, milliseconds(m.longestEvent.duration),
               QStringLiteral("ms"), c.sizeMB == 10 ? QStringLiteral("≤ 8 ms") : QString());
    }
    // The reference's "located" stage stands in for its decode time. It uses the same row text and
    // order as the receiver's 1a row, so the two line up as ref and ours.
    if (reference) {
        for (const auto& [stage, at] : m.stages) {
            if (qstrcmp(stage, "located") == 0) {
                sample(QStringLiteral("main"),
                       QStringLiteral("1a. Receive and decode the envelope, %1, %2: first byte → "
                                      "onEnvelope")
                           .arg(c.sizeText, phase),
                       1500 + sizeKey * 2 + phaseRank, true, milliseconds(at), QStringLiteral("ms"),
                       QString());
            }
        }
    }
    // Each target gets 20 order slots in its stages group. Slot 0 is page faults, slots 1 and up
    // are the measured stages in order, and slot 19 is arrival, so up to 18 stages fit without
    // colliding.
    sample(QStringLiteral("stages"),
           QStringLiteral("%1 %2 (%3 folder), %4: minor page faults (count)")
               .arg(c.sizeText, phase, c.place, c.target),
           10000 + sizeKey * 1000 + c.placeRank * 200 + phaseRank * 100 + targetRank * 20, false,
           double(m.pageFaults), QStringLiteral("faults"), QString());
    // Starts at 1 because slot 0 is taken by the page-fault row.
    int stageIndex = 1;
    for (const auto& [stage, at] : m.stages) {
        sample(QStringLiteral("stages"),
               QStringLiteral("%1 %2 (%3 folder), %4: %5")
                   .arg(c.sizeText, phase, c.place, c.target, QLatin1StringView(stage)),
               10000 + sizeKey * 1000 + c.placeRank * 200 + phaseRank * 100 + targetRank * 20 +
                   stageIndex++,
               false, milliseconds(at), QStringLiteral("ms"), QString());
    }
    sample(
        QStringLiteral("stages"),
        QStringLiteral("%1 %2 (%3 folder), %4: arrived").arg(c.sizeText, phase, c.place, c.target),
        10000 + sizeKey * 1000 + c.placeRank * 200 + phaseRank * 100 + targetRank * 20 + 19, false,
        milliseconds(m.latency), QStringLiteral("ms"), QString());
}

// Runs 1 + warmups + runs deliveries in one process. The first is reported as cold, the next
// warmups are discarded, and the rest are reported as steady.
int runLocal(EventMeter& meter, const Arguments& arguments)
{
    const QString targetName = orExit(arguments.required(QStringLiteral("target")));
    const QString envelopePath = orExit(arguments.required(QStringLiteral("envelope")));
    const QString folder = orExit(arguments.required(QStringLiteral("folder")));
    // When --key-dir is absent, the key is looked for beside the envelope file.
    const QString keyFolder =
        arguments.text(QStringLiteral("key-dir"), QFileInfo(envelopePath).absolutePath());
    const qint64 warmups = orExit(arguments.integer(QStringLiteral("warmups"), 1));
    const qint64 runs = orExit(arguments.integer(QStringLiteral("runs"), 3));
    const bool hugePages = orExit(arguments.integer(QStringLiteral("huge-pages"), 1)) != 0;
    // The coordinator reports large transfers while they arrive; 0 turns that off, to
    // measure what it costs.
    const bool transferProgress =
        orExit(arguments.integer(QStringLiteral("transfer-progress"), 1)) != 0;

    LocalRowContext context;
    // A distinct subject keeps runs with progress reporting turned off from merging into the
    // normal coordinator rows.
    context.target = targetName == u"coordinator" && !transferProgress
                         ? QStringLiteral("coordinator without transfer progress")
                         : targetName;
    context.place = arguments.text(QStringLiteral("place"), QStringLiteral("disk"));
    context.placeRank = context.place == u"disk" ? 0 : 1;

    QList<EnvelopeFile> sealings;
    // Every sealing of the envelope is opened; the first one supplies the size used in the labels.
    for (const QString& path : EnvelopeFile::sealingsOf(envelopePath))
        sealings.append(orExit(EnvelopeFile::open(path)));
    const EnvelopeFile& envelope = sealings.front();
    // Rounds to the nearest megabyte: 9600000 + 500000 = 10100000 → 10; 1400000 → 1.
    context.sizeMB = (envelope.plaintextSize + 500000) / 1000000;
    context.sizeText = QStringLiteral("%1 MB").arg(double(envelope.plaintextSize) / 1e6);
    const QByteArray key = orExit(EnvelopeFile::readKey(keyFolder));
    if (!QDir().mkpath(folder))
        orExit(Result<void, QString>(Unexpected{QStringLiteral("cannot create %1").arg(folder)}));

    // The target must outlive the runner, which holds it by reference; both live until this
    // function returns.
    const auto target = orExit(makeTarget(targetName, key, folder, hugePages, transferProgress));
    HandoffRunner runner(meter, *target, sealings);
    orExit(runner.start());
    for (qint64 i = 0; i < 1 + warmups + runs; ++i) {
        const HandoffMeasurement measurement = orExit(runner.deliver());
        if (i == 0)
            emitLocal(context, measurement, true);
        else if (i > warmups)
            emitLocal(context, measurement, false);
    }
    return 0;
}

// Starts the target and prints "port N", flushed at once so a reader on a pipe sees it without
// waiting for buffering. Arrivals are ignored, and the event loop then runs until the application
// quits.
int runServe(QCoreApplication& application, const Arguments& arguments)
{
    const QString targetName = orExit(arguments.required(QStringLiteral("target")));
    const QString folder = orExit(arguments.required(QStringLiteral("folder")));
    const QByteArray key =
        orExit(EnvelopeFile::readKey(orExit(arguments.required(QStringLiteral("key-dir")))));
    QDir().mkpath(folder);
    const auto target = orExit(makeTarget(targetName, key, folder, true));
    // start takes the arrival callback and returns the port the target listens on.
    const quint16 port = orExit(target->start([](Arrival) {}));
    std::printf("port %u\n", unsigned(port));
    std::fflush(stdout);
    return application.exec();
}

// "bare" and "bare-gui" start no target, so they measure an event loop on its own. Every other
// target needs a key and folder and is started exactly as in serve.
int runIdleChild(QCoreApplication& application, const Arguments& arguments)
{
    const QString targetName = orExit(arguments.required(QStringLiteral("target")));
    std::unique_ptr<HandoffTarget> target;
    // The references: an event loop and nothing else, without and with a display.
    if (targetName != u"bare" && targetName != u"bare-gui") {
        const QString folder = orExit(arguments.required(QStringLiteral("folder")));
        const QByteArray key =
            orExit(EnvelopeFile::readKey(orExit(arguments.required(QStringLiteral("key-dir")))));
        QDir().mkpath(folder);
        target = orExit(makeTarget(targetName, key, folder, true));
        orExit(target->start([](Arrival) {}));
    }
    // A zero-delay timer fires only once exec() is processing events, so "ready" means the loop is
    // running, not merely that setup has finished.
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return application.exec();
}

// Builds the idle-scenario options from the flags and passes along this program's own path. The
// defaults here are pipeline,bare with bare as the reference, and non-positive seconds or
// repetitions are refused.
int runIdle(const Arguments& arguments, const char* program)
{
    IdleScenario::Options options;
    options.program = QFile::decodeName(program);
    options.targets = arguments.text(QStringLiteral("targets"), QStringLiteral("pipeline,bare"))
                          .split(u',', Qt::SkipEmptyParts);
    options.referenceTarget = arguments.text(QStringLiteral("reference"), QStringLiteral("bare"));
    options.repetitions = int(orExit(arguments.integer(QStringLiteral("repeat"), 3)));
    options.seconds = int(orExit(arguments.integer(QStringLiteral("seconds"), 60)));
    options.keyFolder = orExit(arguments.required(QStringLiteral("key-dir")));
    options.cacheFolder = orExit(arguments.required(QStringLiteral("folder")));
    if (options.seconds <= 0 || options.repetitions <= 0)
        orExit(Result<void, QString>(
            Unexpected{QStringLiteral("--seconds and --repeat must be positive")}));
    orExit(IdleScenario::run(options));
    return 0;
}

// Same nearest-rank rule as in the relay bench, already in ms: 1000 latencies at 0.99 → index 989.
// The caller guarantees the vector is sorted and non-empty.
double percentile(const std::vector<double>& sorted, double fraction)
{
    return sorted[std::size_t(fraction * double(sorted.size() - 1))];
}

// The coordinator also needs a cache folder, which is created here; the relay client needs only
// the key. Any other name exits.
std::unique_ptr<RelayTarget> makeRelayTarget(const QString& targetName, const QByteArray& key,
                                             const Arguments& arguments)
{
    if (targetName == u"coordinator") {
        const QString folder = orExit(arguments.required(QStringLiteral("folder")));
        QDir().mkpath(folder);
        return std::make_unique<CoordinatorTarget>(key, folder);
    }
    if (targetName != u"relay-client")
        orExit(Result<void, QString>(
            Unexpected{QStringLiteral("unknown relay target \"%1\"").arg(targetName)}));
    return std::make_unique<RelayClientTarget>(key);
}

// Warm-up deliveries are timed but discarded. The next count deliveries are kept in ms and sorted
// for the statistics.
int runRelay(const Arguments& arguments)
{
    const QString targetName = orExit(arguments.required(QStringLiteral("target")));
    const QByteArray key =
        orExit(EnvelopeFile::readKey(orExit(arguments.required(QStringLiteral("key-dir")))));
    const qint64 count = orExit(arguments.integer(QStringLiteral("count"), 1000));
    const qint64 warmups = orExit(arguments.integer(QStringLiteral("warmups"), 20));
    if (count <= 0 || warmups < 0)
        orExit(Result<void, QString>(Unexpected{QStringLiteral("--count must be positive")}));

    const std::unique_ptr<RelayTarget> target = makeRelayTarget(targetName, key, arguments);
    RelayRunner runner(*target);
    orExit(runner.start());
    for (qint64 i = 0; i < warmups; ++i)
        orExit(runner.deliver());
    std::vector<double> latencies;
    latencies.reserve(std::size_t(count));
    for (qint64 i = 0; i < count; ++i)
        latencies.push_back(milliseconds(orExit(runner.deliver())));
    std::sort(latencies.begin(), latencies.end());

    // Any target other than the coordinator (that is, the relay client) is reported in the "ref"
    // role.
    const bool reference = targetName != u"coordinator";
    const auto sample = [&](const QString& section, const QString& row, int order, double value,
                            const QString& goal) {
        Sample s;
        s.section = section;
        s.row = row;
        s.order = order;
        s.role = reference ? QStringLiteral("ref") : QStringLiteral("ours");
        s.subject = targetName;
        s.value = value;
        s.unit = QStringLiteral("ms");
        s.target = goal;
        s.print();
    };
    // Builds the shared row label, for example "median of 1000", so both statistics sort under row
    // 5.
    const auto row = [count](const QString& statistic) {
        return QStringLiteral("5. Relay: PUT into the emulator → arrival, small text envelope, "
                              "%1 of %2")
            .arg(statistic)
            .arg(count);
    };
    sample(QStringLiteral("main"), row(QStringLiteral("median")), 5000, percentile(latencies, 0.5),
           QStringLiteral("< 5 ms"));
    sample(QStringLiteral("main"), row(QStringLiteral("99th percentile")), 5001,
           percentile(latencies, 0.99), QString());
    // Places the relay client's fastest and slowest rows (200000, 200001) before the coordinator's
    // (200010, 200011).
    const int rank = reference ? 0 : 1;
    sample(QStringLiteral("stages"),
           QStringLiteral("Relay, %1: fastest PUT → arrival").arg(targetName), 200000 + rank * 10,
           latencies.front(), QString());
    sample(QStringLiteral("stages"),
           QStringLiteral("Relay, %1: slowest PUT → arrival").arg(targetName), 200001 + rank * 10,
           latencies.back(), QString());
    return 0;
}

// A relay inbox flooded with envelopes that do not open: each round writes the junk, then
// the phone's envelope right behind it, and times that envelope's arrival. Prints one JSON
// line per round, and the process's peak memory and CPU time at the end.
int runRelayJunk(const Arguments& arguments)
{
    const QString targetName = orExit(arguments.required(QStringLiteral("target")));
    const QByteArray key =
        orExit(EnvelopeFile::readKey(orExit(arguments.required(QStringLiteral("key-dir")))));
    const qint64 junk = orExit(arguments.integer(QStringLiteral("junk"), 100000));
    const qint64 perRequest = orExit(arguments.integer(QStringLiteral("per-request"), 10000));
    const qint64 rounds = orExit(arguments.integer(QStringLiteral("rounds"), 3));
    const qint64 settleSeconds = orExit(arguments.integer(QStringLiteral("settle-s"), 20));
    // The junk then reaches the follower as one event: the inbox it lists on connecting.
    const bool reconnect = orExit(arguments.integer(QStringLiteral("reconnect"), 0)) != 0;
    // A junk count of 0 is accepted; each round then times a plain delivery.
    if (junk < 0 || perRequest <= 0 || rounds <= 0)
        orExit(Result<void, QString>(Unexpected{QStringLiteral("bad --junk or --per-request")}));
    const std::unique_ptr<RelayTarget> target = makeRelayTarget(targetName, key, arguments);
    RelayRunner runner(*target);
    orExit(runner.start());
    // The warm-up runs before the memory and CPU baselines, so connection startup stays out of
    // them.
    orExit(runner.deliver()); // warm-up
    const auto startMemory = orExit(ProcessStats::memory());
    const auto startCpu = orExit(ProcessStats::cpuTime(::getpid()));
    const auto started = std::chrono::steady_clock::now();
    for (qint64 round = 0; round < rounds; ++round) {
        const auto before = std::chrono::steady_clock::now();
        orExit(runner.writeJunk(junk, perRequest));
        if (reconnect)
            orExit(runner.closeStreams());
        // Taken after closeStreams, so with --reconnect the junkWriteMs figure includes closing
        // the streams.
        const auto written = std::chrono::steady_clock::now();
        // Times the one genuine envelope written behind the junk.
        const double latency = milliseconds(orExit(runner.deliver()));
        std::printf("{\"round\":%lld,\"junk\":%lld,\"junkWriteMs\":%.1f,"
                    "\"genuineArrivalMs\":%.1f}\n",
                    static_cast<long long>(round), static_cast<long long>(junk),
                    milliseconds(written - before), latency);
        std::fflush(stdout);
    }
    // CPU time and wall time cover only the rounds, measured from the baselines taken after the
    // warm-up.
    const auto cpu = orExit(ProcessStats::cpuTime(::getpid())) - startCpu;
    const auto wall = std::chrono::steady_clock::now() - started;
    // Sampled before settling, so peak and resident memory reflect the state right after the last
    // round.
    const auto memory = orExit(ProcessStats::memory());
    // Then the clearing goes on by itself; what is resident once it has had time to finish.
    QElapsedTimer settling;
    settling.start();
    // Keeps the event loop turning, at most 100 ms per call, until settle-s seconds have passed,
    // so the target's queued work can run. --settle-s 0 skips the wait.
    while (settling.elapsed() < settleSeconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    const auto settled = orExit(ProcessStats::memory());
    std::printf("{\"target\":\"%s\",\"residentBeforeKiB\":%lld,\"peakKiB\":%lld,"
                "\"residentAfterKiB\":%lld,\"residentSettledKiB\":%lld,\"cpuMs\":%.0f,"
                "\"wallMs\":%.0f}\n",
                qPrintable(targetName), static_cast<long long>(startMemory.residentKiB),
                static_cast<long long>(memory.peakKiB), static_cast<long long>(memory.residentKiB),
                static_cast<long long>(settled.residentKiB), milliseconds(cpu), milliseconds(wall));
    return 0;
}

// Binds a TCP socket to loopback with port 0 (the zero-initialised address), so the kernel picks
// an unused port, then reads it back with getsockname. The socket is closed before the number is
// printed, so another process can bind that port. Any failure prints nothing and returns 1.
int runFreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool ok = fd >= 0 &&
                    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        return 1;
    std::printf("%u\n", unsigned(ntohs(address.sin_port)));
    return 0;
}

Result<QByteArray, QString> readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Unexpected{QStringLiteral("cannot read %1").arg(path)};
    return file.readAll();
}

// A --google file that fails to parse only produces a warning; the report still renders from the
// main samples. The table always goes to stdout, and to --out if given, returning 1 if that file
// cannot be fully written.
int runReport(const Arguments& arguments)
{
    QList<Sample> samples = ResultTable::readSamples(
        orExit(readWhole(orExit(arguments.required(QStringLiteral("samples"))))));
    if (arguments.has(QStringLiteral("google"))) {
        const auto extra = ResultTable::googleBenchmarkSamples(
            orExit(readWhole(arguments.text(QStringLiteral("google")))));
        if (extra)
            samples += *extra;
        else
            std::fprintf(stderr, "handoff_bench: %s\n", qPrintable(extra.error()));
    }
    const bool details = orExit(arguments.integer(QStringLiteral("details"), 1)) != 0;
    const QByteArray table = ResultTable::render(samples, details).toUtf8();
    std::fwrite(table.constData(), 1, std::size_t(table.size()), stdout);
    if (arguments.has(QStringLiteral("out"))) {
        QFile out(arguments.text(QStringLiteral("out")));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(table) != table.size())
            return 1;
    }
    return 0;
}

} // namespace

// Subcommands that need no event loop are dispatched before any application object exists. The
// rest get a metered application whose meter counts main-thread events.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const QString command = QString::fromLocal8Bit(argv[1]);
    // Malformed arguments exit here, before any subcommand runs.
    const Arguments arguments = orExit(Arguments::parse(wordsAfterSubcommand(argc, argv)));

    if (command == u"make-envelopes") {
        orExit(
            EnvelopeFile::makeAll(orExit(arguments.required(QStringLiteral("dir"))),
                                  orExit(arguments.integers(QStringLiteral("sizes"))),
                                  int(orExit(arguments.integer(QStringLiteral("sealings"), 1)))));
        return 0;
    }
    if (command == u"machine-facts") {
        orExit(
            MachineFacts::measure(int(orExit(arguments.integer(QStringLiteral("repeat"), 5))),
                                  arguments.text(QStringLiteral("folder")),
                                  arguments.text(QStringLiteral("place"), QStringLiteral("disk"))));
        return 0;
    }
    if (command == u"free-port")
        return runFreePort();
    if (command == u"report")
        return runReport(arguments);
    if (command == u"idle")
        return runIdle(arguments, argv[0]);

    // The coordinator copies to the clipboard, and its idle reference shows what a display
    // connection alone costs; everything else runs without a display.
    const QString target = arguments.text(QStringLiteral("target"));
    std::unique_ptr<QCoreApplication> application;
    EventMeter* meter = nullptr;
    // Only the coordinator and bare-gui get a GUI application. The meter pointer stays valid
    // because the application it belongs to lives until main returns.
    if (target == u"coordinator" || target == u"bare-gui") {
        auto gui = std::make_unique<MeteredGuiApplication>(argc, argv);
        meter = &gui->meter();
        application = std::move(gui);
    } else {
        auto core = std::make_unique<MeteredCoreApplication>(argc, argv);
        meter = &core->meter();
        application = std::move(core);
    }
    if (command == u"local")
        return runLocal(*meter, arguments);
    if (command == u"relay")
        return runRelay(arguments);
    if (command == u"relay-junk")
        return runRelayJunk(arguments);
    if (command == u"serve")
        return runServe(*application, arguments);
    if (command == u"idle-child")
        return runIdleChild(*application, arguments);
    // An unknown subcommand falls through to the usage text, with exit status 2.
    std::fputs(usage, stderr);
    return 2;
}
