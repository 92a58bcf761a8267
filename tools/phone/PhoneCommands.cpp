/*
 * Carries out one parsed phone command. pair reads a pairing from a QR image or a JSON file,
 * checks it, saves it together with the phone identity, and can announce itself with a ping.
 * discover looks for the desktop over DNS-SD, and send builds a message from the options. inbox
 * drains the relay inbox: it decrypts, prints and removes each envelope. send and pair both end in
 * deliver, which seals the message and then posts it to the relay or straight to the desktop over
 * HTTP. Every failure travels back as a ToolError.
 */
#include "PhoneCommands.h"

#include "Console.h"
#include "DesktopBrowser.h"
#include "OutgoingMessage.h"
#include "QrCodeReader.h"
#include "RelayMailbox.h"
#include "crypto/CryptoBox.h"
#include "crypto/PairingKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QNetworkRequest>
#include <QUrl>

namespace vellumtide::phone {

namespace {

// Passed to the state as the name to use for the phone identity.
const QString defaultPhoneName = QStringLiteral("Phone Simulator");
// The receiver reads any path; this one says what the request is.
const QString handoffPath = QStringLiteral("/handoff");

QString shownPath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

Result<QByteArray, ToolError> readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Unexpected{ToolError{
            ExitCode::badInput,
            QStringLiteral("cannot read %1: %2").arg(shownPath(path), file.errorString())}};
    return file.readAll();
}

// Uses the first code that parses as a pairing; for example, an image with a link code and a
// pairing code yields the pairing, and other codes are ignored.
Result<PairingConfig, ToolError> pairingFromQr(const QString& imagePath)
{
    const auto codes = QrCodeReader::read(imagePath);
    if (!codes)
        return Unexpected{codes.error()};
    for (const QByteArray& code : *codes) {
        if (auto config = PairingConfig::fromJson(code))
            return *config;
    }
    return Unexpected{ToolError{
        ExitCode::badInput,
        QStringLiteral("the QR code in %1 is not a Vellumtide pairing").arg(shownPath(imagePath))}};
}

Result<PairingConfig, ToolError> pairingFromJson(const QString& path)
{
    const auto bytes = readWhole(path);
    if (!bytes)
        return Unexpected{bytes.error()};
    // Whitespace around the JSON, such as a trailing newline, is removed before parsing.
    auto config = PairingConfig::fromJson(bytes->trimmed());
    if (!config)
        return Unexpected{
            ToolError{ExitCode::badInput,
                      QStringLiteral("%1 is not a Vellumtide pairing").arg(shownPath(path))}};
    return *config;
}

} // namespace

PhoneCommands::PhoneCommands(const PhoneOptions& options)
    : m_options(options)
    , m_state(options.stateDir)
    , m_http(options.timeout)
{}

Result<void, ToolError> PhoneCommands::run()
{
    switch (m_options.command) {
    case PhoneOptions::Command::pair:
        return pair();
    case PhoneOptions::Command::discover:
        return discover();
    case PhoneOptions::Command::send:
        return send();
    case PhoneOptions::Command::inbox:
        return inbox();
    }
    // Reached only when the command holds a value outside the enum; it then returns success
    // without doing anything.
    return {};
}

Result<void, ToolError> PhoneCommands::pair()
{
    // Precondition: when there is no QR image, the option parsing has set a JSON file, which is
    // dereferenced here.
    const auto pairing = m_options.qrImage ? pairingFromQr(*m_options.qrImage)
                                           : pairingFromJson(*m_options.jsonFile);
    if (!pairing)
        return Unexpected{pairing.error()};
    // The pairing is checked before saving, so one that fails the check is never stored.
    if (auto usable = checkUsable(*pairing); !usable)
        return usable;

    PhoneIdentity identity = m_state.identity(defaultPhoneName);
    // The --name option replaces the name before saving, so later sends carry the new name too.
    if (m_options.name)
        identity.name = *m_options.name;
    if (auto saved = m_state.save(*pairing, identity); !saved)
        return saved;
    printResult(QStringLiteral("paired with \"%1\" (pair hash %2), kept in %3")
                    .arg(pairing->macName, pairHashOf(*pairing), shownPath(m_state.directory())));
    if (!m_options.announce)
        return {};

    // The desktop learns the phone's name from a ping carrying it.
    return deliver(*pairing, identity,
                   OutgoingMessage{.kind = HandoffKind::ping, .plaintext = identity.name.toUtf8()});
}

Result<void, ToolError> PhoneCommands::discover()
{
    const auto pairing = m_state.pairing();
    if (!pairing)
        return Unexpected{pairing.error()};
    const auto desktop = DesktopBrowser::find(pairHashOf(*pairing), m_options.timeout);
    if (!desktop)
        return Unexpected{desktop.error()};
    printResult(
        QStringLiteral("%1 %2 %3").arg(desktop->host).arg(desktop->port).arg(desktop->name));
    return {};
}

Result<void, ToolError> PhoneCommands::send()
{
    const auto pairing = m_state.pairing();
    if (!pairing)
        return Unexpected{pairing.error()};
    const PhoneIdentity identity = m_state.identity(defaultPhoneName);

    OutgoingMessage message{.kind = m_options.kind,
                            .id = m_options.id,
                            .createdAtMs = m_options.createdAtMs,
                            .mimeType = m_options.mimeType,
                            .filename = m_options.filename};
    // Image kinds require a file; this is checked before anything is read.
    if (isImageKind(message.kind) && !m_options.file)
        return Unexpected{
            ToolError{ExitCode::usage,
                      QStringLiteral("send %1 wants --file IMAGE").arg(rawValue(message.kind))}};
    // A file takes precedence over text. A ping with neither sends the phone's name, a pong may go
    // out empty, and any other kind needs text or a file.
    if (m_options.file) {
        const auto bytes = readWhole(*m_options.file);
        if (!bytes)
            return Unexpected{bytes.error()};
        message.plaintext = *bytes;
        if (isImageKind(message.kind)) {
            // Guesses only fill gaps, so explicit options win. For example, --file shot.png gives
            // "image/png" and "shot.png" unless those were given.
            if (!message.mimeType)
                message.mimeType = QMimeDatabase().mimeTypeForFile(*m_options.file).name();
            if (!message.filename)
                message.filename = QFileInfo(*m_options.file).fileName();
        }
    } else if (m_options.text) {
        message.plaintext = m_options.text->toUtf8();
    } else if (message.kind == HandoffKind::ping) {
        message.plaintext = identity.name.toUtf8();
    } else if (message.kind != HandoffKind::pong) {
        return Unexpected{
            ToolError{ExitCode::usage, QStringLiteral("send %1 wants --text TEXT or --file FILE")
                                           .arg(rawValue(message.kind))}};
    }

    return deliver(*pairing, identity, message);
}

Result<void, ToolError> PhoneCommands::inbox()
{
    const auto pairing = m_state.pairing();
    if (!pairing)
        return Unexpected{pairing.error()};
    const QByteArray key = *pairingKeyOf(*pairing);
    RelayMailbox mailbox(*pairing, m_options.route.authBaseUrl, m_http);
    const auto envelopes = mailbox.phoneInbox();
    if (!envelopes)
        return Unexpected{envelopes.error()};
    if (envelopes->isEmpty())
        printNote(QStringLiteral("the inbox is empty"));
    // Envelopes are handled in the order the relay returned them. The first failed removal stops
    // the loop with its error, and the later envelopes stay in the inbox.
    for (const WireEnvelope& envelope : *envelopes) {
        const auto plaintext = CryptoBox::decrypt(envelope.nonceB64, envelope.ciphertextB64, key);
        if (plaintext)
            printResult(rawValue(envelope.kind) + u'\t' + QString::fromUtf8(*plaintext));
        else
            printNote(QStringLiteral("message %1 does not open: %2")
                          .arg(envelope.id, errorDescription(plaintext.error())));
        // Read or not, it can never be read later: the phone clears it either way.
        if (auto removed = mailbox.removeFromPhoneInbox(envelope.id); !removed)
            return removed;
    }
    return {};
}

Result<void, ToolError> PhoneCommands::deliver(const PairingConfig& pairing,
                                               const PhoneIdentity& identity,
                                               const OutgoingMessage& message)
{
    const auto sealed = message.seal(pairing, identity.phoneId);
    if (!sealed)
        return Unexpected{sealed.error()};
    const WireEnvelope& envelope = *sealed;
    const Route& route = m_options.route;
    // Both branches below assign answer, so this initial error is never returned.
    Result<HttpAnswer, ToolError> answer = Unexpected{ToolError{}};
    if (route.relay) {
        printNote(QStringLiteral("writing %1 %2 into the relay inbox")
                      .arg(rawValue(envelope.kind), envelope.id));
        RelayMailbox mailbox(pairing, route.authBaseUrl, m_http);
        answer = mailbox.postToDesktop(envelope);
    } else {
        // An explicit host is used with the given port, or port 0 if none was given. Without a
        // host, the DNS-SD result replaces both.
        DesktopAddress desktop{route.host.value_or(QString()), route.port.value_or(0), {}};
        if (!route.host) {
            auto found = DesktopBrowser::find(pairHashOf(pairing), m_options.timeout);
            if (!found)
                return Unexpected{found.error()};
            desktop = *found;
        }
        printNote(QStringLiteral("sending %1 %2 to %3 port %4")
                      .arg(rawValue(envelope.kind), envelope.id, desktop.host)
                      .arg(desktop.port));
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        url.setHost(desktop.host);
        url.setPort(desktop.port);
        url.setPath(handoffPath);
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        answer = m_http.send("POST", request, envelope.toJson());
    }
    if (!answer)
        return Unexpected{answer.error()};
    // The summary is printed whatever the status. Only afterwards does a non-2xx answer become a
    // rejected error.
    printResult(answer->summary());
    if (!answer->succeeded())
        return Unexpected{ToolError{ExitCode::rejected,
                                    QStringLiteral("refused with HTTP %1").arg(answer->status)}};
    return {};
}

} // namespace vellumtide::phone
