#include "FaultSchedule.h"

#include "SoakEmulator.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <utility>

namespace vellumtide::soak {

namespace {

// Between two faults: often enough that many land inside bursts, seldom enough that the
// relay client gets work done between them.
constexpr int kMinGapMs = 30;
constexpr int kMaxGapMs = 500;
// How long a fault lasts: an armed fault's unused count is then taken back, a stopped
// emulator resumed (within the clients' request time-outs).
constexpr int kMinFaultMs = 100;
constexpr int kMaxFaultMs = 800;
constexpr int kMaxStallMs = 2500;
// Every fault that waits for a request, with nothing left to use.
constexpr QByteArrayView kDisarm =
    R"({"refuseStreams":{"status":401,"count":0},"redirectStreams":0,"redirectWrites":0,)"
    R"("denyAccess":0,"failSignUp":{"status":500,"count":0}})";
// Faults that take a count take 1 to this.
constexpr int kMaxFaultCount = 3;

} // namespace

FaultSchedule::FaultSchedule(SoakEmulator& emulator, std::mt19937& random)
    : m_emulator(emulator)
    , m_random(random)
{
    m_next.setSingleShot(true);
    m_faultEnd.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &FaultSchedule::inject);
    connect(&m_faultEnd, &QTimer::timeout, this, [this] {
        m_emulator.resume();
        disarm();
        scheduleNext();
    });
}

void FaultSchedule::start()
{
    m_running = true;
    scheduleNext();
}

void FaultSchedule::stop()
{
    m_running = false;
    m_next.stop();
    m_faultEnd.stop();
    m_emulator.resume();
    // A disarm sent beside an arming still on its way could overtake it.
    if (m_pending == 0)
        disarm();
}

void FaultSchedule::disarm()
{
    if (std::exchange(m_armed, false))
        send(kDisarm.toByteArray());
}

bool FaultSchedule::isQuiet() const
{
    return m_pending == 0 && !m_emulator.isStalled();
}

int FaultSchedule::uniform(int lowest, int highest)
{
    return std::uniform_int_distribution<int>(lowest, highest)(m_random);
}

void FaultSchedule::scheduleNext()
{
    if (m_running)
        m_next.start(uniform(kMinGapMs, kMaxGapMs));
}

void FaultSchedule::inject()
{
    if (!m_running)
        return;
    const QByteArray n = QByteArray::number(uniform(1, kMaxFaultCount));
    switch (uniform(0, 8)) {
    case 0:
        control(QStringLiteral("streams closed"), R"({"closeStreams":true})");
        break;
    case 1:
        control(QStringLiteral("stream refused (401)"),
                R"({"refuseStreams":{"status":401,"count":)" + n + R"(},"closeStreams":true})");
        break;
    case 2:
        control(QStringLiteral("stream refused (503)"),
                R"({"refuseStreams":{"status":503,"count":)" + n + R"(},"closeStreams":true})");
        break;
    case 3:
        control(QStringLiteral("stream redirected (307)"),
                R"({"redirectStreams":)" + n + R"(,"closeStreams":true})");
        break;
    case 4:
        control(QStringLiteral("writes redirected (307)"), R"({"redirectWrites":)" + n + "}");
        break;
    case 5:
        control(QStringLiteral("access denied (401)"), R"({"denyAccess":)" + n + "}");
        break;
    case 6:
        control(QStringLiteral("tokens expired"), R"({"expireTokens":true})");
        break;
    case 7:
        control(QStringLiteral("tokens expired, sign-up failing"),
                R"({"failSignUp":{"status":500,"count":)" + n + R"(},"expireTokens":true})");
        break;
    default:
        count(QStringLiteral("delay (emulator stopped)"));
        m_emulator.stall();
        m_faultEnd.start(uniform(kMinFaultMs, kMaxStallMs));
        return;
    }
    m_faultEnd.start(uniform(kMinFaultMs, kMaxFaultMs));
}

void FaultSchedule::control(const QString& type, const QByteArray& command)
{
    count(type);
    m_armed = true;
    send(command);
}

void FaultSchedule::send(const QByteArray& command)
{
    QNetworkRequest request(QUrl(m_emulator.baseUrl() + QStringLiteral("/_emulator/control")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = m_network.post(request, command);
    ++m_pending;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        --m_pending;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200) {
            Q_EMIT failed(QStringLiteral("the emulator did not take a fault: HTTP %1 %2")
                              .arg(status)
                              .arg(reply->errorString()));
        }
        if (m_pending == 0 && !m_running)
            disarm();
    });
}

} // namespace vellumtide::soak
