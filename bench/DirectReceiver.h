#pragma once

// The reference for a local handoff: the most direct code this machine can run for the same
// job, written straight against the system and OpenSSL. One thread accepts a loopback
// connection, reads the request's body into one buffer, finds the nonce, ciphertext and id
// by searching for their keys, decodes the base64 in place, decrypts in place with
// AES-256-GCM (checking the tag), and writes the plaintext to "<id>.jpg" in the folder with
// the same durability as the image cache: a new temporary file, written, fsync'ed, renamed
// over the target, and the folder fsync'ed. It does not validate the JSON beyond what it
// reads, and does not scan the folder for abandoned temporaries as the cache's writer does.
//
// The body buffer is kept between handoffs (the warm case reuses touched memory) and is
// advised as transparent huge pages unless told otherwise.

#include "AnonymousBuffer.h"
#include "HandoffTarget.h"
#include "model/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <thread>

namespace vellumtide::bench {

class DirectReceiver final : public HandoffTarget
{
public:
    struct Options
    {
        QByteArray key;
        QString folder;
        bool hugePages = true;
    };

    explicit DirectReceiver(Options options);
    ~DirectReceiver() override;

    Result<quint16, QString> start(ArrivalHandler onArrival) override;
    QString name() const override { return QStringLiteral("reference"); }
    bool writesImages() const override { return true; }

private:
    void serve();
    Arrival handle(int connection);

    const Options m_options;
    UniqueFd m_listening;
    UniqueFd m_folder;
    ArrivalHandler m_onArrival;
    AnonymousBuffer m_body;
    std::thread m_thread;
};

} // namespace vellumtide::bench
