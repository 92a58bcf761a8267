#pragma once

#include "coordination/HandoffCoordinator.h"
#include "model/Result.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace vellumtide::soak {

// The desktop's side of the soak, run as a child process of its own so that its memory is
// the coordinator's alone: a HandoffCoordinator on the driver's folders (the driver wrote
// the pairing there), its relay client pointed at the emulator. On standard output it
// writes "ready" once constructed and "arrived <id>" for every item, as onItemArrived
// sees it. It ends, destroying the coordinator, when its standard input closes.
class SoakDesktop final : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        QString dataFolder;
        QString cacheFolder;
        QString authBaseUrl;
        std::chrono::milliseconds retryPause{0};
    };

    // The arguments the driver passes: data folder, cache folder, sign-up base URL and
    // retry pause in milliseconds.
    static QStringList arguments(const Settings& settings);
    static Result<Settings, QString> parse(const QStringList& arguments);

    explicit SoakDesktop(Settings settings);
    ~SoakDesktop() override;

    // Constructs the coordinator (which starts its transports) and announces "ready".
    Result<void, QString> start();

private:
    void inputReadable();

    const Settings m_settings;
    QSocketNotifier m_input;
    std::unique_ptr<HandoffCoordinator> m_coordinator;
};

} // namespace vellumtide::soak
