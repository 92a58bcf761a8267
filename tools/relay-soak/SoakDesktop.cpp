/*
 * Runs the desktop child process. parse turns the driver's four arguments back into Settings.
 * start loads the pairing the driver saved, builds the HandoffCoordinator on it and reports each
 * arrival as a line on standard output. A socket notifier on standard input quits the event loop
 * once the driver closes that pipe.
 */
#include "SoakDesktop.h"

#include "persistence/CacheManager.h"
#include "persistence/PairingStore.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>

namespace vellumtide::soak {

namespace {

// Flushed after every line because standard output is a pipe to the driver, which waits on "ready"
// and counts "arrived" lines as they come.
void writeLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

// The order must match the indexes parse reads: 0 data folder, 1 cache folder, 2 sign-up URL, 3
// pause in milliseconds.
QStringList SoakDesktop::arguments(const Settings& settings)
{
    return {settings.dataFolder, settings.cacheFolder, settings.authBaseUrl,
            QString::number(settings.retryPause.count())};
}

Result<SoakDesktop::Settings, QString> SoakDesktop::parse(const QStringList& arguments)
{
    if (arguments.size() != 4)
        return Unexpected{QStringLiteral("the desktop side takes four arguments")};
    bool ok = false;
    // The pause must be a whole number of at least 1: "250" gives 250 ms, while "0", "-5" and
    // "1.5" are refused.
    const qint64 pause = arguments.at(3).toLongLong(&ok);
    if (!ok || pause < 1)
        return Unexpected{QStringLiteral("not a retry pause: %1").arg(arguments.at(3))};
    return Settings{arguments.at(0), arguments.at(1), arguments.at(2),
                    std::chrono::milliseconds(pause)};
}

SoakDesktop::SoakDesktop(Settings settings)
    : m_settings(std::move(settings))
    , m_input(STDIN_FILENO, QSocketNotifier::Read)
{
    connect(&m_input, &QSocketNotifier::activated, this, &SoakDesktop::inputReadable);
}

SoakDesktop::~SoakDesktop() = default;

Result<void, QString> SoakDesktop::start()
{
    const PairingStore store(m_settings.dataFolder);
    const auto pairing = store.load();
    if (!pairing)
        return Unexpected{QStringLiteral("no pairing in %1").arg(m_settings.dataFolder)};
    TransportSettings transports;
    transports.authBaseUrl = m_settings.authBaseUrl;
    transports.relayRetryPause = m_settings.retryPause;
    m_coordinator =
        std::make_unique<HandoffCoordinator>(store, CacheManager(m_settings.cacheFolder),
                                             pairing->rtdbUrl, pairing->firebaseApiKey, transports);
    // The coordinator's configuration must equal the pairing just loaded; any difference ends
    // start with an error instead of "ready".
    if (m_coordinator->config() != pairing)
        return Unexpected{QStringLiteral("the coordinator did not take the prepared pairing")};
    // The soak is about the relay; the clipboard has tests of its own. Items are applied
    // from the event loop, so none has arrived before this.
    m_coordinator->setAutoCopyToClipboard(false);
    m_coordinator->setOnItemArrived(
        [](const HandoffItem& item) { writeLine("arrived " + item.id.toLatin1()); });
    // Written only after the coordinator exists; the driver waits for this line before it waits
    // for the relay stream.
    writeLine("ready");
    return {};
}

void SoakDesktop::inputReadable()
{
    // Whatever arrives on stdin is read and discarded. Only a read of 0 (end of input) or -1 gets
    // past the return.
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0)
        return;
    // End of input (or a broken pipe): the driver is done with this side.
    m_input.setEnabled(false);
    // The notifier was disabled just before, so a stdin that stays at end of input does not keep
    // firing while the loop winds down.
    QCoreApplication::quit();
}

} // namespace vellumtide::soak
