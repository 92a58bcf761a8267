/*
 * Performs one HTTP request at a time with QNetworkAccessManager and blocks in a local QEventLoop
 * until the reply finishes. Upload progress is printed to stderr along the way. Any reply with an
 * HTTP status becomes an HttpAnswer; a reply without one becomes an unreachable error. summary
 * formats an answer for printing, cutting long bodies short.
 */
#include "HttpExchange.h"

#include "Console.h"

#include <QEventLoop>
#include <QNetworkReply>

#include <memory>

namespace vellumtide::phone {

namespace {

// Bodies longer than this are shown by their start and size: the relay echoes whole
// envelopes, which can be tens of megabytes of base64.
constexpr qsizetype shownBodyBytes = 1024;
// Smaller uploads finish before progress would mean anything.
constexpr qint64 progressFromBytes = 1024 * 1024;
// The minimum gap, in percentage points, between two progress lines.
constexpr qint64 progressStepPercent = 10;

// Formats bytes as MiB with one decimal; for example, 1,572,864 bytes gives "1.5".
QString mebibytes(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

QString HttpAnswer::summary() const
{
    QString line = QStringLiteral("HTTP %1").arg(status);
    if (body.isEmpty())
        return line;
    if (body.size() <= shownBodyBytes)
        return line + u' ' + QString::fromUtf8(body);
    return line + u' ' + QString::fromUtf8(body.first(shownBodyBytes)) +
           QStringLiteral("… (%1 bytes)").arg(body.size());
}

HttpExchange::HttpExchange(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
{
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

Result<HttpAnswer, ToolError> HttpExchange::send(const QByteArray& method, QNetworkRequest request,
                                                 const QByteArray& body)
{
    // The transfer timeout fires after this much time without data moving, not after a fixed
    // total.
    request.setTransferTimeout(static_cast<int>(m_timeout.count()));
    QNetworkReply* reply = m_network.sendCustomRequest(request, method, body);
    // The reply is deleted when send returns, on every path.
    const std::unique_ptr<QNetworkReply> owner(reply);

    qint64 lastShownPercent = -1;
    // Totals below 1 MiB print nothing, which also avoids dividing by a zero total. A percent is
    // printed only when it is at least 10 points past the last one shown, or when it reaches 100.
    // For example, 0 is printed, 7 is skipped, 12 is printed, and 100 is always printed once.
    const auto showProgress = [&lastShownPercent](qint64 sent, qint64 total) {
        if (total < progressFromBytes)
            return;
        const qint64 percent = sent * 100 / total;
        const bool shownRecently =
            lastShownPercent >= 0 && percent < lastShownPercent + progressStepPercent;
        if (percent == lastShownPercent || (shownRecently && percent != 100))
            return;
        lastShownPercent = percent;
        printNote(QStringLiteral("sending: %1% (%2 of %3 MiB)")
                      .arg(percent)
                      .arg(mebibytes(sent), mebibytes(total)));
    };
    showProgress(0, body.size());
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, showProgress);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The finished signal may already have fired before the connection was made; waiting then
    // would block until the timeout.
    if (!reply->isFinished())
        loop.exec();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // OperationCanceledError is what the transfer timeout produces, so it is reported as
        // silence rather than with Qt's generic text.
        const QString why = reply->error() == QNetworkReply::OperationCanceledError
                                ? QStringLiteral("no answer within %1 s")
                                      .arg(static_cast<double>(m_timeout.count()) / 1000.0)
                                : reply->errorString();
        return Unexpected{
            ToolError{ExitCode::unreachable,
                      QStringLiteral("%1 %2: %3")
                          .arg(QString::fromLatin1(method),
                               request.url().toDisplayString(QUrl::RemoveQuery), why)}};
    }
    return HttpAnswer{status.toInt(), reply->readAll()};
}

} // namespace vellumtide::phone
