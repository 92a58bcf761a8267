#include "HandoffRunner.h"

#include "LoopbackSender.h"
#include "model/Identifiers.h"
#include "model/UniqueFd.h"
#include "support/SendAndAwait.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace vellumtide::bench {

namespace {

// A handoff that has not arrived by then has failed.
constexpr std::chrono::seconds arrivalTimeout{120};
// Start-up work that runs on its own (the first DNS-SD exchange, threads starting) is done
// by then, as it is long before a user's first handoff.
constexpr std::chrono::milliseconds startSettleTime{500};
// Events that follow the arrival (a deleteLater, the end of a connection) still belong to
// the handoff's main-thread work.
constexpr std::chrono::milliseconds settleTime{20};

qint64 minorPageFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void runEventsFor(std::chrono::milliseconds duration)
{
    bool elapsed = false;
    QTimer::singleShot(duration, [&elapsed] { elapsed = true; });
    while (!elapsed)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Compares the file with the plaintext's size and digest, reading it through a mapping so
// that the process's heap is not disturbed for the handoffs that follow.
Result<void, QString> checkWrittenFile(const QString& path, const EnvelopeFile& envelope)
{
    const UniqueFd file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    struct stat status
    {};
    if (!file.isValid() || ::fstat(file.get(), &status) != 0)
        return Unexpected{QStringLiteral("the target wrote no file at %1").arg(path)};
    if (status.st_size != envelope.plaintextSize)
        return Unexpected{QStringLiteral("%1 has %2 bytes, the plaintext %3")
                              .arg(path)
                              .arg(status.st_size)
                              .arg(envelope.plaintextSize)};
    QByteArray digest;
    if (status.st_size > 0) {
        const auto size = static_cast<std::size_t>(status.st_size);
        void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
        if (mapping == MAP_FAILED)
            return Unexpected{QStringLiteral("cannot map %1").arg(path)};
        digest = QCryptographicHash::hash(
                     QByteArrayView(static_cast<const char*>(mapping), status.st_size),
                     QCryptographicHash::Sha256)
                     .toHex();
        ::munmap(mapping, size);
    }
    if (digest != envelope.plaintextSha256)
        return Unexpected{QStringLiteral("%1 does not hold the plaintext").arg(path)};
    return {};
}

} // namespace

HandoffRunner::HandoffRunner(EventMeter& meter, HandoffTarget& target,
                             QList<EnvelopeFile> envelopes)
    : m_meter(meter)
    , m_target(target)
    , m_envelopes(std::move(envelopes))
{}

HandoffRunner::~HandoffRunner() = default;

Result<void, QString> HandoffRunner::start()
{
    auto port = m_target.start(m_arrivals.handler());
    if (!port)
        return Unexpected{port.error()};
    m_port = *port;
    runEventsFor(startSettleTime);
    return {};
}

Result<HandoffMeasurement, QString> HandoffRunner::deliver()
{
    const QByteArray id = newIdentifier().toLatin1();
    m_arrivals.clear();
    m_meter.reset();
    const qint64 faultsBefore = minorPageFaults();
    const EnvelopeFile& envelope = m_envelopes.at(m_sent++ % m_envelopes.size());
    const auto sent = devkit::sendAndAwait<Result<SendReport, QString>>(
        [port = m_port, &envelope, id] { return LoopbackSender::send(port, envelope, id); },
        [this] { return !m_arrivals.empty(); }, arrivalTimeout);
    if (!sent) {
        // The sender still waits on a receiver that never answered; the process ends soon.
        return Unexpected{QStringLiteral("no answer within %1 s").arg(arrivalTimeout.count())};
    }
    if (!*sent)
        return Unexpected{sent->error()};
    if (m_arrivals.empty())
        return Unexpected{QStringLiteral("answered \"%1\" but nothing arrived within %2 s")
                              .arg(QString::fromLatin1((*sent)->statusLine))
                              .arg(arrivalTimeout.count())};

    const qint64 faults = minorPageFaults() - faultsBefore;
    const auto memory = ProcessStats::memory();
    if (!memory)
        return Unexpected{memory.error()};
    runEventsFor(settleTime);

    const Arrival& arrival = m_arrivals.front();
    if (!arrival.accepted || arrival.id != QString::fromLatin1(id))
        return Unexpected{QStringLiteral("the target refused the handoff (answer \"%1\")")
                              .arg(QString::fromLatin1((*sent)->statusLine))};

    HandoffMeasurement measurement;
    const Clock::time_point firstByte = (*sent)->firstByte;
    measurement.latency = arrival.at - firstByte;
    for (const auto& [stage, at] : arrival.stages)
        measurement.stages.emplace_back(stage, at - firstByte);
    measurement.longestEvent = m_meter.longestEvent();
    measurement.memory = *memory;
    measurement.pageFaults = faults;
    measurement.requestBytes = (*sent)->requestBytes;

    if (!arrival.filePath.isEmpty()) {
        if (auto checked = checkWrittenFile(arrival.filePath, envelope); !checked)
            return Unexpected{checked.error()};
        QFile::remove(arrival.filePath);
    } else if (envelope.kind == u"photo" && m_target.writesImages()) {
        return Unexpected{QStringLiteral("the target wrote no file for an image")};
    }
    return measurement;
}

} // namespace vellumtide::bench
