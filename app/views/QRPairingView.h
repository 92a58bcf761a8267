#pragma once

#include "model/PairingConfig.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

namespace vellumtide {

// The pairing page: the configuration as a QR code for the phone to scan, the desktop's
// name and the pair's fingerprint, "Done" and "Rotate Pairing Key". It shows the
// configuration it was built with; its owner builds a new page when the pairing changes.
class QRPairingView final : public QWidget
{
    Q_OBJECT

public:
    // Side of the square the symbol is fitted into, and the white padding around it.
    static constexpr int symbolSide = 196;
    static constexpr int blockPadding = 12;
    static constexpr int pixelsPerModule = 8;

    QRPairingView(PairingConfig config, std::function<void()> onRegenerate,
                  std::function<void()> onDone, QWidget* parent = nullptr);

    const PairingConfig& config() const { return m_config; }

    // The bitmap shown for a message: 8 pixels per module, with just enough white modules
    // around the symbol that, with the block's padding, a scanner sees the four-module
    // quiet zone it needs. Nothing when the message fits no QR version.
    static std::optional<QImage> symbolImage(const QByteArray& message);

private:
    PairingConfig m_config;
    std::function<void()> m_onRegenerate;
    std::function<void()> m_onDone;
};

} // namespace vellumtide
