#pragma once

// Envelope files made once per benchmark run, the way the phone makes them: a JPEG of the
// size asked for (see NoiseJpeg) sealed with CryptoBox::encrypt under the pairing key,
// inside a WireEnvelope whose JSON lists its keys in the phone's order. The body is read from the
// file by the sender (sendfile), so sending touches no memory of the process under test.

#include "model/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace vellumtide::bench {

struct EnvelopeFile
{
    QString path;
    qint64 bodySize = 0;
    // Where the 36 characters of the envelope's id start in the body. Senders put a fresh
    // id there for every handoff so that a receiver's duplicate filter lets each one in.
    qint64 idOffset = 0;
    QString kind;
    qint64 plaintextSize = 0;
    // SHA-256 of the plaintext in lower-case hex, to check what a receiver wrote.
    QByteArray plaintextSha256;

    static constexpr qsizetype idLength = 36;

    // Writes into `folder`: the pairing key (key.b64), one photo envelope per size
    // (photo-<size>.json) and a short text envelope (text.json), each envelope with a
    // <name>.meta.json beside it. With `sealings` above one, each photo is sealed that many
    // times in all, each time under a fresh nonce (photo-<size>.<k>.json for k from 1): a
    // coordinator opens a nonce once only, so every handoff of a process needs its own.
    static Result<void, QString> makeAll(const QString& folder, const QList<qint64>& imageSizes,
                                         int sealings = 1);

    static QString photoPath(const QString& folder, qint64 size, int sealing = 0);
    // `path` and the further sealings made beside it, in order.
    static QStringList sealingsOf(const QString& path);
    static QString textPath(const QString& folder);

    static Result<EnvelopeFile, QString> open(const QString& path);
    // The 32 key bytes from key.b64 in `folder`.
    static Result<QByteArray, QString> readKey(const QString& folder);
};

} // namespace vellumtide::bench
