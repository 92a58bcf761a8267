#pragma once

#include "VellumtideCoreExport.h"
#include "model/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace vellumtide {

class FirebaseAuthClient;

// Where a relay to be tried is, and which pair's inbox to read there.
struct RelayTarget
{
    QString databaseUrl;
    QString webApiKey;
    QString authBaseUrl;
    // Empty: only the sign-up is tried.
    QString pairId;
};

// How one try of a relay went. `failedStep` is empty when every step succeeded.
struct RelayTestReport
{
    enum class Step
    {
        signUp,
        membership,
        inbox
    };

    std::optional<Step> failedStep;
    // The failure: the transport's error, or the answer's status when it was outside 2xx.
    Error error;
    int httpStatus = 0;
    // The database's own words for a refusal ("Permission denied"), when it gave any.
    QString serviceMessage;
    // Messages waiting in the desktop's inbox, once it was read.
    int waitingMessages = 0;

    bool succeeded() const { return !failedStep.has_value(); }
};

// Tries a relay once, as its client would use it: an anonymous sign-up, this account
// entered among the pair's members, and one plain read of the desktop's inbox. Nothing is
// written but the membership. Every step runs asynchronously; finished() is emitted once
// per start() on the object's thread.
class VELLUMTIDECORE_EXPORT RelayConnectionTest final : public QObject
{
    Q_OBJECT

public:
    explicit RelayConnectionTest(QObject* parent = nullptr);
    ~RelayConnectionTest() override;

    // A try still running is abandoned: only the new one reports.
    void start(RelayTarget target);
    bool isRunning() const;

Q_SIGNALS:
    void finished(const vellumtide::RelayTestReport& report);

private:
    void onSignedUp(quint64 attempt, const QString& localId, const QString& idToken);
    // A database request for one of the pair's locations.
    QNetworkReply* send(const QByteArray& method, const QString& location, const QString& idToken,
                        const QByteArray& body = {});
    // The report of a database answer that failed; nothing when it succeeded.
    std::optional<RelayTestReport> failureOf(QNetworkReply& reply, RelayTestReport::Step step,
                                             const QByteArray& body) const;
    void finish(RelayTestReport report);
    QNetworkAccessManager& network();

    RelayTarget m_target;
    // Counts start() calls, so that an abandoned try's answers are recognised.
    quint64 m_attempt = 0;
    bool m_running = false;
    std::unique_ptr<FirebaseAuthClient> m_auth;
    QNetworkAccessManager* m_network = nullptr;
};

} // namespace vellumtide
