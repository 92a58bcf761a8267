#pragma once

// Photos as a phone sends them, for the benchmarks of the program's widgets: a camera-sized
// JPEG with smooth colour gradients and sensor-like noise (quality 90), sealed for a pairing.

#include "model/PairingConfig.h"
#include "model/WireEnvelope.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QTemporaryDir>

#include <memory>

namespace vellumtide::bench {

// The options every photo benchmark takes: the photos' size (--width, --height; a 12-megapixel
// camera's by default) and where its temporary folder goes (--folder).
struct PhotoOptions
{
    QCommandLineOption width{QStringLiteral("width"), QStringLiteral("width"), QStringLiteral("px"),
                             QStringLiteral("4000")};
    QCommandLineOption height{QStringLiteral("height"), QStringLiteral("height"),
                              QStringLiteral("px"), QStringLiteral("3000")};
    QCommandLineOption folder{QStringLiteral("folder"), QStringLiteral("where the cache goes"),
                              QStringLiteral("dir")};

    void addTo(QCommandLineParser& parser) const { parser.addOptions({width, height, folder}); }
    // A new temporary folder named after `name` in --folder, or in the system's; ends the
    // program when it cannot be made.
    std::unique_ptr<QTemporaryDir> scratch(const QCommandLineParser& parser,
                                           const QString& name) const;
};

QByteArray photoJpeg(int width, int height, quint32 seed);

// A photo envelope from the phone, sealed with the pairing's key.
WireEnvelope photoEnvelope(const PairingConfig& config, const QByteArray& jpeg);
// A text envelope from the phone, sealed with the pairing's key.
WireEnvelope textEnvelope(const PairingConfig& config, const QByteArray& text);

} // namespace vellumtide::bench
