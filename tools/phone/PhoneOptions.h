#pragma once

#include "ToolError.h"
#include "model/HandoffKind.h"
#include "model/Result.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vellumtide::phone {

// How a message reaches the desktop.
struct Route
{
    // Through the relay database instead of the local network.
    bool relay = false;
    // A desktop given by address; when absent it is looked up by DNS-SD.
    std::optional<QString> host;
    std::optional<quint16> port;
    // The sign-up service's scheme and host, for the relay.
    QString authBaseUrl;
};

// One run of the tool, as given on its command line.
struct PhoneOptions
{
    enum class Command
    {
        pair,
        discover,
        send,
        inbox
    };

    Command command = Command::send;
    // The phone's own folder: pairing.json and phone.json.
    QString stateDir;
    // Time allowed for discovery, and for silence on a request.
    std::chrono::milliseconds timeout{5000};
    Route route;

    // pair
    std::optional<QString> qrImage;
    std::optional<QString> jsonFile;
    std::optional<QString> name;
    bool announce = true;

    // send
    HandoffKind kind = HandoffKind::text;
    std::optional<QString> text;
    std::optional<QString> file;
    std::optional<QString> id;
    std::optional<qint64> createdAtMs;
    std::optional<QString> mimeType;
    std::optional<QString> filename;

    // The options, or the usage failure to print. "--help" gives a failure with ExitCode::ok
    // whose message is the help text.
    static Result<PhoneOptions, ToolError> parse(const QStringList& arguments);
};

} // namespace vellumtide::phone
