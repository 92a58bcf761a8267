#pragma once

#include "ArrivalLedger.h"
#include "FaultSchedule.h"
#include "PhoneSender.h"
#include "SoakOptions.h"
#include "model/PairingConfig.h"
#include "model/Result.h"
#include "support/RelayEmulatorProcess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace vellumtide::soak {

// Runs the soak from main(): starts the emulator and the desktop side, writes the
// envelopes in bursts while the fault schedule runs, restarts the emulator at planned
// moments (only with nothing written and not yet delivered: its data is in memory), then
// waits until everything has arrived, empties the inbox, sends a last envelope behind
// which nothing can still be on its way, and prints the summary. Every wait runs the event
// loop and ends with a failure once nothing has progressed for a long while or the
// run's time limit has passed.
class SoakDriver final : public QObject
{
    Q_OBJECT

public:
    explicit SoakDriver(SoakOptions options);
    ~SoakDriver() override;

    // 0 when every check held, 1 when one failed, 2 when the soak could not run.
    int run();

private:
    struct RelayLog
    {
        qint64 signUps = 0;
        qint64 streamsOpened = 0;
        qint64 deletes = 0;
        qint64 unauthorized = 0;
        qint64 redirected = 0;
        qint64 otherRefusals = 0;
    };
    struct Memory
    {
        qint64 peakKib = 0;
        qint64 residentKib = 0;
    };

    Result<void, QString> setUp();
    Result<void, QString> writeAll();
    Result<void, QString> writeBurst(int fresh, int stale);
    Result<void, QString> writeUsedIds(int count);
    Result<void, QString> startEmulator();
    Result<void, QString> restartEmulator();
    // No faults, no writes, every fresh envelope arrived, the inbox empty (or, unless
    // `inboxMustEmpty`, holding only entries whose DELETE failed after their delivery).
    Result<void, QString> quiesce(const QString& beforeWhat, bool inboxMustEmpty);
    Result<void, QString> emptyInbox(bool mustEmpty);
    Result<void, QString> finish();

    QByteArray seal(const QString& id, qint64 createdAtMs);
    QString writeFresh();
    void reportProgress();
    Result<qsizetype, QString> inboxSize();
    Result<QByteArray, QString> request(const QByteArray& method, const QString& path,
                                        const QByteArray& body = {});
    Result<void, QString> harvestRequestLog();
    Result<void, QString> waitUntil(const std::function<bool()>& done, const QString& what,
                                    std::chrono::seconds quietLimit);
    Result<void, QString> pause(std::chrono::milliseconds duration);
    void desktopOutput();
    void fail(const QString& why);
    int uniform(int lowest, int highest);
    Memory desktopMemory() const;
    bool printSummary();

    const SoakOptions m_options;
    std::mt19937 m_random;
    QTemporaryDir m_folder;
    devkit::RelayEmulatorProcess m_emulator;
    FaultSchedule m_faults;
    QNetworkAccessManager m_network;
    QProcess m_desktop;
    std::unique_ptr<PhoneSender> m_phone;
    PairingConfig m_pairing;
    QByteArray m_key;
    ArrivalLedger m_ledger;
    RelayLog m_relayLog;

    bool m_desktopReady = false;
    bool m_desktopStopping = false;
    Memory m_memoryAfterStart;
    Memory m_memoryAtEnd;
    qint64 m_progress = 0;
    qint64 m_reportedAt = 0;
    std::optional<QString> m_failure;
    QDeadlineTimer m_deadline;
    QTimer m_heartbeat;
    QElapsedTimer m_clock;
    qint64 m_elapsedMs = 0;
    QString m_sentinelId;

    // Where in the stream of fresh envelopes stale ones, used ids and restarts come.
    std::vector<int> m_staleAt;
    std::vector<int> m_usedIdsAt;
    std::vector<int> m_restartAt;
};

} // namespace vellumtide::soak
