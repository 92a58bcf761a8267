/*
 * Helpers for the end-to-end tests of the tray program. A test creates a ShellHome, writes its
 * settings before starting the program, and reads the pairing back once the program has saved one;
 * both files are located through ProgramProcess from the home's path. The free functions find the
 * program's X windows by size, and seal a text envelope for a pairing and post it to the local
 * receiver over a loopback connection.
 */
#include "ShellTestKit.h"

#include "support/LoopbackClient.h"
#include "support/PhoneEnvelope.h"
#include "support/ProgramProcess.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTcpServer>

namespace vellumtide::test {

ShellHome::ShellHome()
{
    // Creates config/Vellumtide inside the temporary folder; the QTemporaryDir removes everything
    // under it when the ShellHome goes.
    QDir(m_folder.path()).mkpath(QStringLiteral("config/Vellumtide"));
}

void ShellHome::writeSettings(QMap<QString, QString> values) const
{
    // No traffic leaves the machine: without a web API key the relay stays off.
    values.insert(QStringLiteral("relay/webApiKey"),
                  values.value(QStringLiteral("relay/webApiKey")));
    // The web API key is always written: value() of an absent key gives an empty string. The
    // database URL defaults to a loopback address unless the caller gives one.
    if (!values.contains(QStringLiteral("relay/databaseUrl")))
        values.insert(QStringLiteral("relay/databaseUrl"), QStringLiteral("http://127.0.0.1:9"));
    QSettings file(ProgramProcess::settingsFile(path()), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        file.setValue(it.key(), it.value());
    // Flushes to disk now, so a program started right after reads these values.
    file.sync();
}

QString ShellHome::readSetting(const QString& key) const
{
    return QSettings(ProgramProcess::settingsFile(path()), QSettings::IniFormat)
        .value(key)
        .toString();
}

std::optional<PairingConfig> ShellHome::pairing() const
{
    QFile file(ProgramProcess::pairingFile(path()));
    // No pairing file yet gives nullopt; otherwise the result is whatever fromJson makes of its
    // bytes.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return PairingConfig::fromJson(file.readAll());
}

std::optional<XWindow> popoverOf(qint64 pid)
{
    for (const XWindow& window : visibleWindowsOf(pid)) {
        // The first visible window of exactly 340 × 480 is taken; size alone tells the popover
        // apart.
        if (window.geometry.size() == QSize(340, 480))
            return window;
    }
    return std::nullopt;
}

QList<XWindow> cardsOf(qint64 pid)
{
    const auto icon = trayIconOf(pid);
    QList<XWindow> cards;
    for (const XWindow& window : visibleWindowsOf(pid)) {
        // Every other visible window counts as a card, except the tray icon's window. Without a
        // tray icon, only the size filter applies.
        if (window.geometry.size() != QSize(340, 480) && (!icon || icon->id != window.id))
            cards.append(window);
    }
    return cards;
}

WireEnvelope sealedText(const PairingConfig& config, const QByteArray& text)
{
    return sealFor(config, {.kind = HandoffKind::text, .plaintext = text});
}

bool postToReceiver(quint16 port, const WireEnvelope& envelope)
{
    LoopbackClient client(port);
    // && skips the read when the write fails. Acceptance needs the whole response, read until the
    // server closes, to equal acceptedResponse().
    return client.write(httpRequest(envelope.toJson())) &&
           client.readUntilClosed() == acceptedResponse();
}

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The probe closes when it goes out of scope,
    // releasing the port for the caller.
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

bool acceptsConnections(quint16 port)
{
    return LoopbackClient(port).isConnected();
}

} // namespace vellumtide::test
