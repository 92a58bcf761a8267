#pragma once

// Envelopes made the way the phone makes them.

#include "VellumtideCoreExport.h"
#include "model/Error.h"
#include "model/Result.h"
#include "model/WireEnvelope.h"

#include <QByteArrayView>

namespace vellumtide {

// `envelope` with `plaintext` sealed under the 32-byte `key` as its payload: a fresh nonce,
// the ciphertext with its tag, both in base64. Every other field is kept as given. Fails as
// CryptoBox::encrypt does.
VELLUMTIDECORE_EXPORT Result<WireEnvelope, Error>
sealEnvelope(WireEnvelope envelope, QByteArrayView plaintext, QByteArrayView key);

} // namespace vellumtide
