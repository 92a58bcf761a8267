#include "RequestLog.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vellumtide::emulator {

namespace {

// Enough to recognise any envelope's opening without keeping megabytes per request.
constexpr qsizetype maxLoggedBodyBytes = 4 * 1024;

QString latin1(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace

void RequestLog::record(const HttpRequest& request, int status)
{
    m_entries.append(QJsonObject{
        {QStringLiteral("method"), latin1(request.method)},
        {QStringLiteral("path"), latin1(request.path)},
        {QStringLiteral("query"), latin1(request.query)},
        {QStringLiteral("accept"), latin1(request.header("accept"))},
        {QStringLiteral("contentType"), latin1(request.header("content-type"))},
        {QStringLiteral("body"),
         QString::fromUtf8(request.body.first(std::min(request.body.size(), maxLoggedBodyBytes)))},
        {QStringLiteral("status"), status},
    });
}

void RequestLog::clear()
{
    m_entries = QJsonArray();
}

QByteArray RequestLog::toJson() const
{
    return QJsonDocument(m_entries).toJson(QJsonDocument::Compact);
}

} // namespace vellumtide::emulator
