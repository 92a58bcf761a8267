#pragma once

#include "transport/FirebaseAuthClient.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <deque>

class QNetworkReply;

namespace vellumtide::soak {

// The phone's writes into the desktop's relay inbox, a few in flight at once, each
// PUT /pairs/<pairId>/inbox/mac/<id>.json?auth=<token> with the phone's own anonymous
// sign-up. An envelope is written until the relay confirms it (2xx): a 307 or 308 is
// followed by hand with the same method and body, a 401 drops the session so the next try
// signs up again, and anything else (no answer, another status) is tried again after a
// short pause. Every try carries the same bytes, so a write that landed although its
// answer was lost leaves an identical copy, as a retrying phone does. Main thread only.
class PhoneSender final : public QObject
{
    Q_OBJECT

public:
    struct Tally
    {
        qint64 confirmed = 0; // envelopes the relay confirmed
        qint64 retries = 0;   // tries after the first
        qint64 redirects = 0; // 307/308 answers followed
        qint64 refusals = 0;  // 401 answers
    };

    PhoneSender(QString baseUrl, QString pairId, QString apiKey, int parallel);

    void send(QString id, QByteArray json);
    // Nothing queued and nothing in flight.
    bool isIdle() const { return m_queue.empty() && m_inFlight == 0; }
    const Tally& tally() const { return m_tally; }

Q_SIGNALS:
    // A write was confirmed or tried again.
    void progressed();
    // A write failed more often than any fault plan explains.
    void gaveUp(const QString& why);

private:
    struct Write
    {
        QString id;
        QByteArray body;
        int tries = 0;
    };

    void pump();
    void begin(Write write);
    void put(Write write, const QUrl& url, const QString& token, int redirectsLeft);
    void finished(QNetworkReply* reply, Write write, const QUrl& url, const QString& token,
                  int redirectsLeft);
    void tryAgain(Write write);

    const QString m_baseUrl;
    const QString m_pairId;
    const int m_parallel;
    FirebaseAuthClient m_auth;
    QNetworkAccessManager m_network;
    std::deque<Write> m_queue;
    int m_inFlight = 0;
    Tally m_tally;
};

} // namespace vellumtide::soak
