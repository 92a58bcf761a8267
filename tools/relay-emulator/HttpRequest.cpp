#include "HttpRequest.h"

namespace vellumtide::emulator {

QByteArray HttpRequest::header(QByteArrayView lowerCaseName) const
{
    QByteArray joined;
    for (const auto& [name, value] : headers) {
        if (name != lowerCaseName) {
            continue;
        }
        if (!joined.isEmpty()) {
            joined += ", ";
        }
        joined += value;
    }
    return joined;
}

std::optional<QByteArray> HttpRequest::queryValue(QByteArrayView name) const
{
    const QByteArrayView all(query);
    qsizetype start = 0;
    while (start <= all.size()) {
        qsizetype end = all.indexOf('&', start);
        if (end < 0) {
            end = all.size();
        }
        const QByteArrayView item = all.sliced(start, end - start);
        start = end + 1;
        const qsizetype equals = item.indexOf('=');
        const QByteArrayView itemName = equals < 0 ? item : item.first(equals);
        if (QByteArray::fromPercentEncoding(itemName.toByteArray()) != name) {
            continue;
        }
        if (equals < 0) {
            return QByteArray();
        }
        return QByteArray::fromPercentEncoding(item.sliced(equals + 1).toByteArray());
    }
    return std::nullopt;
}

QByteArray HttpRequest::decodedPath() const
{
    return QByteArray::fromPercentEncoding(path);
}

bool HttpRequest::wantsKeepAlive() const
{
    const QByteArray connection = header("connection").toLower();
    if (minorVersion == 0) {
        return connection.contains("keep-alive");
    }
    return !connection.contains("close");
}

} // namespace vellumtide::emulator
