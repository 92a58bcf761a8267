#pragma once

#include "model/Result.h"
#include "support/BoundedCommandLine.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vellumtide::emulator {

using devkit::OptionsError;

// The command line of the emulator.
struct EmulatorOptions
{
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0;
    std::chrono::milliseconds keepAliveInterval{30000};
    std::chrono::seconds tokenLifetime{3600};
    // When set, sign-up accepts only this key; otherwise any non-empty key.
    std::optional<QString> apiKey;

    // Parses `arguments` (the first is the program). Refuses an address that is not
    // loopback unless --allow-non-loopback is given.
    static Result<EmulatorOptions, OptionsError> parse(const QStringList& arguments);
};

} // namespace vellumtide::emulator
