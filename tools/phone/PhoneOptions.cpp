/*
 * Turns the tool's command line into a PhoneOptions value with QCommandLineParser, or into a
 * ToolError whose exit code tells main what to print and return. The checks run in a fixed order:
 * the parser's own syntax, help, the command word and its positional count, then each option group
 * with its own range and pairing rules. The first failure returns at once, so options after it are
 * never examined. Options outside the chosen command are still read and stored; only the
 * --qr/--json rule is limited to pair, while the --text/--file and --id rules apply to every
 * command.
 */
#include "PhoneOptions.h"

#include "transport/FirebaseAuthClient.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

namespace vellumtide::phone {

namespace {

// Folder under the XDG data home that keeps the phone's side of the pairing.
const QString stateFolderName = QStringLiteral("vellumtide-phone");
// Passed to the parser as the default of --timeout, so value("timeout") yields a string to convert
// even when the option is absent. It must stay a number that passes the range check in parse.
const QString defaultTimeoutSeconds = QStringLiteral("5");

// Also appended to the "no command given" failure, so a bare invocation shows the command list and
// the exit statuses.
const QString commandsHelp = QStringLiteral(
    "Commands:\n"
    "  pair --qr IMAGE | --json FILE   keep the desktop's pairing and announce this phone\n"
    "                                  with a ping carrying --name (skip with --no-ping)\n"
    "  discover                        find the paired desktop by DNS-SD; prints\n"
    "                                  \"ADDRESS PORT NAME\"\n"
    "  send KIND --text T | --file F   send screenshot, photo, link, text, otp (or ping,\n"
    "                                  pong) over the local network or --relay\n"
    "  inbox                           read, print and delete what the desktop sent\n"
    "                                  through the relay, one \"KIND<TAB>TEXT\" each\n"
    "\n"
    "Exit status: 0 done, 2 bad command line, 3 not paired, 4 unusable input,\n"
    "5 desktop not found, 6 desktop or relay unreachable, 7 answered outside 200-299.");

// Every command-line failure goes through here and so exits with status 2.
ToolError usage(const QString& message)
{
    return ToolError{ExitCode::usage, message};
}

// Keeps "absent" apart from "given as empty": --name "" yields an empty string, not nullopt, which
// the later --id check depends on.
std::optional<QString> valueIfSet(const QCommandLineParser& parser, const QString& name)
{
    if (!parser.isSet(name))
        return std::nullopt;
    return parser.value(name);
}

// Exact, case-sensitive match; "Pair" gives nullopt and ends as the "unknown command" failure.
std::optional<PhoneOptions::Command> commandNamed(const QString& name)
{
    using Command = PhoneOptions::Command;
    if (name == u"pair")
        return Command::pair;
    if (name == u"discover")
        return Command::discover;
    if (name == u"send")
        return Command::send;
    if (name == u"inbox")
        return Command::inbox;
    return std::nullopt;
}

} // namespace

Result<PhoneOptions, ToolError> PhoneOptions::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Does what the paired Android phone does, for developers and tests.\n\n") +
        commandsHelp);
    // These declarations only shape the help text; the parser does not enforce them, so the
    // positional counts are checked by hand below.
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("pair, discover, send or inbox"));
    parser.addPositionalArgument(QStringLiteral("kind"), QStringLiteral("for send: the kind"),
                                 QStringLiteral("[kind]"));
    const auto help = parser.addHelpOption();
    const QList<QCommandLineOption> options{
        {QStringLiteral("state"),
         QStringLiteral("The phone's folder (default: XDG data home/vellumtide-phone)."),
         QStringLiteral("dir")},
        {QStringLiteral("qr"), QStringLiteral("pair: a screenshot showing the pairing QR code."),
         QStringLiteral("image")},
        {QStringLiteral("json"), QStringLiteral("pair: a pairing.json file."),
         QStringLiteral("file")},
        {QStringLiteral("name"),
         QStringLiteral("pair: the phone's display name (default \"Phone Simulator\")."),
         QStringLiteral("name")},
        {QStringLiteral("no-ping"), QStringLiteral("pair: keep the pairing, announce nothing.")},
        {QStringLiteral("text"), QStringLiteral("send: the text to send."), QStringLiteral("text")},
        {QStringLiteral("file"),
         QStringLiteral("send: a file to send (an image for screenshot and photo)."),
         QStringLiteral("file")},
        {QStringLiteral("mime"), QStringLiteral("send: the image's MIME type (default: guessed)."),
         QStringLiteral("type")},
        {QStringLiteral("filename"),
         QStringLiteral("send: the file name shown (default: the file's own)."),
         QStringLiteral("name")},
        {QStringLiteral("id"), QStringLiteral("send: the message id (default: a fresh UUID)."),
         QStringLiteral("id")},
        {QStringLiteral("created"),
         QStringLiteral("send: createdAtMs, milliseconds since 1970 (default: now)."),
         QStringLiteral("ms")},
        {QStringLiteral("host"), QStringLiteral("The desktop's address (skips discovery)."),
         QStringLiteral("address")},
        {QStringLiteral("port"), QStringLiteral("The desktop's port (with --host)."),
         QStringLiteral("port")},
        {QStringLiteral("relay"), QStringLiteral("Go through the pairing's relay database.")},
        {QStringLiteral("auth-base"),
         QStringLiteral("The sign-up service's base URL (default: the build's)."),
         QStringLiteral("url")},
        {QStringLiteral("timeout"),
         QStringLiteral("Seconds allowed for discovery and for a silent request (default 5)."),
         QStringLiteral("seconds"), defaultTimeoutSeconds},
    };
    parser.addOptions(options);

    // parse() returns false on an unknown option or a missing value instead of exiting the
    // process, so the parser's message becomes a usage failure with status 2.
    if (!parser.parse(arguments))
        return Unexpected{usage(parser.errorText())};
    // Help travels as a failure with ExitCode::ok so that main prints the text and returns 0
    // without running any command.
    if (parser.isSet(help))
        return Unexpected{ToolError{ExitCode::ok, parser.helpText()}};

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return Unexpected{usage(QStringLiteral("no command given\n\n") + commandsHelp)};
    const auto command = commandNamed(positional.first());
    if (!command)
        return Unexpected{usage(QStringLiteral("unknown command \"%1\"").arg(positional.first()))};

    PhoneOptions result;
    result.command = *command;
    // Example: "send text" gives two positionals against two expected and passes; "send" alone
    // gives one and fails with the kind message; "discover now" gives two against one and names
    // "now" as unexpected. Only send can reach the too-few branch, since the empty list was
    // already refused.
    const qsizetype expectedPositionals = *command == Command::send ? 2 : 1;
    if (positional.size() < expectedPositionals)
        return Unexpected{usage(QStringLiteral("send needs a kind: screenshot, photo, link, "
                                               "text, otp, ping or pong"))};
    if (positional.size() > expectedPositionals)
        return Unexpected{usage(
            QStringLiteral("unexpected argument \"%1\"").arg(positional.at(expectedPositionals)))};
    if (*command == Command::send) {
        // A kind word that fromRawValue does not recognise becomes a usage failure naming the
        // word.
        const auto kind = fromRawValue<HandoffKind>(QStringView(positional.at(1)));
        if (!kind)
            return Unexpected{usage(QStringLiteral("unknown kind \"%1\"").arg(positional.at(1)))};
        result.kind = *kind;
    }

    // A given --state is used as written, relative or not; otherwise the folder sits under the
    // generic data location, the XDG data home on Linux.
    result.stateDir =
        parser.isSet(QStringLiteral("state"))
            ? parser.value(QStringLiteral("state"))
            : QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                  .filePath(stateFolderName);

    bool ok = false;
    // Fractions are allowed: "0.5" becomes 500 ms. The !(seconds > 0) form also refuses NaN,
    // because any comparison with NaN is false, and the upper bound of one day refuses infinity.
    const double seconds = parser.value(QStringLiteral("timeout")).toDouble(&ok);
    if (!ok || !(seconds > 0) || seconds > 86400)
        return Unexpected{usage(QStringLiteral("--timeout wants a number of seconds"))};
    result.timeout = std::chrono::milliseconds(static_cast<qint64>(seconds * 1000));

    result.route.relay = parser.isSet(QStringLiteral("relay"));
    result.route.host = valueIfSet(parser, QStringLiteral("host"));
    if (parser.isSet(QStringLiteral("port"))) {
        // toUInt fails on negative or non-numeric text; 0 and values above 65535, such as 70000,
        // are refused so the narrowing cast below cannot wrap.
        const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return Unexpected{usage(QStringLiteral("--port wants a number from 1 to 65535"))};
        result.route.port = static_cast<quint16>(port);
    }
    // Host without port, or port without host, is refused, so a set host always comes with a port.
    if (result.route.host.has_value() != result.route.port.has_value())
        return Unexpected{usage(QStringLiteral("--host and --port go together"))};
    // The relay may be combined with neither option, but never with an explicit desktop address.
    if (result.route.relay && result.route.host)
        return Unexpected{usage(QStringLiteral("--relay and --host exclude each other"))};
    // Without --auth-base the relay signs up at FirebaseAuthClient's built-in base URL.
    result.route.authBaseUrl = parser.isSet(QStringLiteral("auth-base"))
                                   ? parser.value(QStringLiteral("auth-base"))
                                   : FirebaseAuthClient::defaultAuthBaseUrl();

    result.qrImage = valueIfSet(parser, QStringLiteral("qr"));
    result.jsonFile = valueIfSet(parser, QStringLiteral("json"));
    result.name = valueIfSet(parser, QStringLiteral("name"));
    result.announce = !parser.isSet(QStringLiteral("no-ping"));
    // Exactly one source is needed: both options set or both absent give equal has_value() results
    // and fail.
    if (*command == Command::pair && result.qrImage.has_value() == result.jsonFile.has_value())
        return Unexpected{usage(QStringLiteral("pair wants either --qr IMAGE or --json FILE"))};

    result.text = valueIfSet(parser, QStringLiteral("text"));
    result.file = valueIfSet(parser, QStringLiteral("file"));
    // Checked whatever the command, so "inbox --text a --file b" fails here as well.
    if (result.text && result.file)
        return Unexpected{usage(QStringLiteral("--text and --file exclude each other"))};
    result.id = valueIfSet(parser, QStringLiteral("id"));
    // An empty --id is refused; any other text is kept as given.
    if (result.id && result.id->isEmpty())
        return Unexpected{usage(QStringLiteral("--id must not be empty"))};
    if (parser.isSet(QStringLiteral("created"))) {
        // toLongLong accepts negative numbers; only text that is not an integer is refused.
        const qint64 created = parser.value(QStringLiteral("created")).toLongLong(&ok);
        if (!ok)
            return Unexpected{usage(QStringLiteral("--created wants milliseconds since 1970"))};
        result.createdAtMs = created;
    }
    result.mimeType = valueIfSet(parser, QStringLiteral("mime"));
    result.filename = valueIfSet(parser, QStringLiteral("filename"));
    return result;
}

} // namespace vellumtide::phone
