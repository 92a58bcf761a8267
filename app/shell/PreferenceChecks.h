#pragma once

#include "model/Result.h"

#include <QString>

namespace vellumtide::preferences {

// What the Preferences window accepts, each value read from the text the user typed; the
// error is the sentence shown beside the field.

inline constexpr double minCardSeconds = 1;
inline constexpr double maxCardSeconds = 60;
Result<double, QString> cardDuration(const QString& text);

inline constexpr int minCodeSeconds = 5;
inline constexpr int maxCodeSeconds = 3600;
Result<int, QString> codeLifetime(const QString& text);

// Empty for automatic (0). Ports below 1024 need privileges the program does not have.
Result<quint16, QString> listeningPort(const QString& text);

// An http or https address with a host; nothing after the host but an optional path.
Result<QString, QString> serviceUrl(const QString& text);

// Empty turns the relay off; otherwise letters, digits, '-' and '_' as Google's keys have.
Result<QString, QString> webApiKey(const QString& text);

} // namespace vellumtide::preferences
