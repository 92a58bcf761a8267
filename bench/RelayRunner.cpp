#include "RelayRunner.h"

#include "crypto/CryptoBox.h"
#include "crypto/SealedEnvelope.h"
#include "model/Identifiers.h"
#include "model/WireEnvelope.h"
#include "support/SendAndAwait.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace vellumtide::bench {

namespace {

// A relay handoff that has not arrived by then has failed.
constexpr std::chrono::seconds arrivalTimeout{30};

} // namespace

RelayRunner::RelayRunner(RelayTarget& target)
    : m_target(target)
{}

RelayRunner::~RelayRunner() = default;

Result<void, QString> RelayRunner::start()
{
    auto endpoint = m_target.startRelay(m_arrivals.handler());
    if (!endpoint)
        return Unexpected{endpoint.error()};
    m_endpoint = std::move(*endpoint);
    m_phone = std::make_unique<LoopbackHttpClient>(m_endpoint.emulatorPort);

    const auto signedUp = m_phone->request("POST", "/v1/accounts:signUp?key=bench-phone",
                                           R"({"returnSecureToken":true})");
    if (!signedUp)
        return Unexpected{signedUp.error()};
    m_token = QJsonDocument::fromJson(signedUp->body)
                  .object()
                  .value(QStringLiteral("idToken"))
                  .toString()
                  .toUtf8();
    if (signedUp->status != 200 || m_token.isEmpty())
        return Unexpected{
            QStringLiteral("the emulator refused the phone's sign-up (%1)").arg(signedUp->status)};
    return {};
}

Result<std::chrono::nanoseconds, QString> RelayRunner::deliver()
{
    // Made before the clock starts: only the relay path is measured.
    const QByteArray text = "Relay handoff " + QByteArray::number(++m_sent);
    WireEnvelope header;
    header.kind = HandoffKind::text;
    header.senderId = QStringLiteral("bench-phone");
    header.createdAtMs = QDateTime::currentMSecsSinceEpoch();
    const auto sealed = sealEnvelope(std::move(header), text, m_endpoint.key);
    if (!sealed)
        return Unexpected{sealed.error().description};
    const WireEnvelope& envelope = *sealed;
    const QByteArray body = envelope.toJson();
    const QByteArray target = "/pairs/" + m_endpoint.pairId.toUtf8() + "/inbox/mac/" +
                              envelope.id.toUtf8() + ".json?auth=" + m_token;

    m_arrivals.clear();
    const auto sent = devkit::sendAndAwait<Result<HttpAnswer, QString>>(
        [phone = m_phone.get(), body, target] { return phone->request("PUT", target, body); },
        [this] { return !m_arrivals.empty(); }, arrivalTimeout);
    if (!sent) {
        return Unexpected{QStringLiteral("the emulator did not answer the PUT within %1 s")
                              .arg(arrivalTimeout.count())};
    }
    if (!*sent)
        return Unexpected{sent->error()};
    if ((*sent)->status != 200)
        return Unexpected{QStringLiteral("the emulator refused the PUT (%1): %2")
                              .arg((*sent)->status)
                              .arg(QString::fromUtf8((*sent)->body))};
    if (m_arrivals.empty())
        return Unexpected{QStringLiteral("envelope %1 did not arrive within %2 s")
                              .arg(envelope.id)
                              .arg(arrivalTimeout.count())};
    const Arrival& arrival = m_arrivals.front();
    if (arrival.id != envelope.id)
        return Unexpected{
            QStringLiteral("envelope %1 arrived instead of %2").arg(arrival.id, envelope.id)};
    return std::chrono::duration_cast<std::chrono::nanoseconds>(arrival.at - (*sent)->sent);
}

Result<void, QString> RelayRunner::closeStreams()
{
    const auto answer = m_phone->request("POST", "/_emulator/control", R"({"closeStreams":true})");
    if (!answer)
        return Unexpected{answer.error()};
    if (answer->status != 200)
        return Unexpected{QStringLiteral("the emulator refused to close streams")};
    return {};
}

Result<void, QString> RelayRunner::writeJunk(qint64 count, qint64 perRequest)
{
    const QByteArray strangerKey(CryptoBox::keyLength, 'j');
    const QByteArray target =
        "/pairs/" + m_endpoint.pairId.toUtf8() + "/inbox/mac.json?auth=" + m_token;
    for (qint64 written = 0; written < count;) {
        QByteArray body = "{";
        const qint64 batch = std::min(perRequest, count - written);
        for (qint64 i = 0; i < batch; ++i) {
            WireEnvelope header;
            header.senderId = QStringLiteral("stranger");
            const auto sealed = sealEnvelope(std::move(header), "junk", strangerKey);
            if (!sealed)
                return Unexpected{sealed.error().description};
            const WireEnvelope& envelope = *sealed;
            if (body.size() > 1)
                body += ',';
            body += '"' + envelope.id.toUtf8() + "\":" + envelope.toJson();
        }
        body += '}';
        const auto answer = m_phone->request("PATCH", target, body);
        if (!answer)
            return Unexpected{answer.error()};
        if (answer->status != 200)
            return Unexpected{
                QStringLiteral("the emulator refused the junk (%1)").arg(answer->status)};
        written += batch;
    }
    return {};
}

} // namespace vellumtide::bench
