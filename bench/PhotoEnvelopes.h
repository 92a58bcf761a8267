#pragma once

// Photos as a phone sends them, for the benchmarks of the program's widgets: a camera-sized
// JPEG with smooth colour gradients and sensor-like noise (quality 90), sealed for a pairing.

#include "model/PairingConfig.h"
#include "model/WireEnvelope.h"

#include <QByteArray>

namespace vellumtide::bench {

QByteArray photoJpeg(int width, int height, quint32 seed);

// A photo envelope from the phone, sealed with the pairing's key.
WireEnvelope photoEnvelope(const PairingConfig& config, const QByteArray& jpeg);
// A text envelope from the phone, sealed with the pairing's key.
WireEnvelope textEnvelope(const PairingConfig& config, const QByteArray& text);

} // namespace vellumtide::bench
