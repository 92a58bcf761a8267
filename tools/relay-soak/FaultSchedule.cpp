#include "FaultSchedule.h"

#include "support/RelayEmulatorProcess.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <iterator>
#include <utility>

namespace vellumtide::soak {

namespace {

// Between two faults: often enough that many land inside bursts, seldom enough that the
// relay client gets work done between them.
constexpr int kMinGapMs = 10;
constexpr int kMaxGapMs = 300;
// How long a fault lasts: an armed fault's unused count is then taken back, a stopped
// emulator resumed (within the clients' request time-outs).
constexpr int kMinFaultMs = 50;
constexpr int kMaxFaultMs = 500;
constexpr int kMaxStallMs = 2500;
// Every fault that waits for a request, with nothing left to use.
constexpr QByteArrayView kDisarm =
    R"({"refuseStreams":{"status":401,"count":0},"redirectStreams":0,"redirectWrites":0,)"
    R"("denyAccess":0,"failSignUp":{"status":500,"count":0}})";
// Faults that take a count take 1 to this.
constexpr int kMaxFaultCount = 3;

} // namespace

FaultSchedule::FaultSchedule(RelayEmulatorProcess& emulator, std::mt19937& random)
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
    // The control commands, "%1" standing for a count of 1 to kMaxFaultCount.
    static constexpr struct
    {
        const char* type;
        const char* command;
    } kControlFaults[] = {
        {"streams closed", R"({"closeStreams":true})"},
        {"stream refused (401)",
         R"({"refuseStreams":{"status":401,"count":%1},"closeStreams":true})"},
        {"stream refused (503)",
         R"({"refuseStreams":{"status":503,"count":%1},"closeStreams":true})"},
        {"stream redirected (307)", R"({"redirectStreams":%1,"closeStreams":true})"},
        {"writes redirected (307)", R"({"redirectWrites":%1})"},
        {"access denied (401)", R"({"denyAccess":%1})"},
        {"tokens expired", R"({"expireTokens":true})"},
        {"tokens expired, sign-up failing",
         R"({"failSignUp":{"status":500,"count":%1},"expireTokens":true})"},
    };
    const int choice = uniform(0, static_cast<int>(std::size(kControlFaults)));
    if (choice == static_cast<int>(std::size(kControlFaults))) {
        count(QStringLiteral("delay (emulator stopped)"));
        m_emulator.stall();
        m_faultEnd.start(uniform(kMinFaultMs, kMaxStallMs));
        return;
    }
    const auto& fault = kControlFaults[choice];
    QString command = QString::fromLatin1(fault.command);
    if (command.contains(u"%1"))
        command = command.arg(uniform(1, kMaxFaultCount));
    control(QString::fromLatin1(fault.type), command.toLatin1());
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
    QNetworkRequest request(
        QUrl(m_emulator.baseUrl().toString() + QStringLiteral("/_emulator/control")));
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
