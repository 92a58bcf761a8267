#pragma once

#include "model/HandoffKind.h"
#include "model/TransportChannel.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace vellumtide {

// One entry of the arrival history. Image kinds carry a cached file, text kinds their text.
struct HandoffItem
{
    QString id;
    HandoffKind kind = HandoffKind::text;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    TransportChannel channel = TransportChannel::localWifi;
    std::optional<QString> text;
    std::optional<QString> localFilePath;
    std::optional<QString> mimeType;
    std::optional<QString> filename;

    friend bool operator==(const HandoffItem&, const HandoffItem&) = default;
};

} // namespace vellumtide
