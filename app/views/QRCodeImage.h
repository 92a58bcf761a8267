#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>
#include <vector>

namespace vellumtide {

// A QR symbol for a message: byte mode, error correction level M, the smallest version that
// holds it.
class QRCodeImage final
{
public:
    // Nothing when no version can hold the message (or the encoder fails).
    static std::optional<QRCodeImage> encode(const QByteArray& message);

    // Modules per side, without any quiet zone.
    int modules() const { return m_modules; }
    bool isDark(int x, int y) const;

    // Black modules on white, each pixelsPerModule square, with marginModules of white
    // on every side.
    QImage toImage(int pixelsPerModule, int marginModules) const;

private:
    QRCodeImage(int modules, std::vector<bool> dark);

    int m_modules = 0;
    std::vector<bool> m_dark;
};

} // namespace vellumtide
