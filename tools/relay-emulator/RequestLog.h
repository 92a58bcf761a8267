#pragma once

#include "HttpRequest.h"

#include <QJsonArray>

namespace vellumtide::emulator {

// Every request the relay endpoints answered, in order, for tests to inspect:
// {"method","path","query","accept","contentType","body","status"}. Path and query are
// as received (percent-encoded); the body is text cut to its first 4 KiB.
class RequestLog final
{
public:
    void record(const HttpRequest& request, int status);
    void clear();
    QByteArray toJson() const;

private:
    QJsonArray m_entries;
};

} // namespace vellumtide::emulator
