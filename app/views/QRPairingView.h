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
    static constexpr int pixelsPerModule = 8;

    QRPairingView(PairingConfig config, std::function<void()> onRegenerate,
                  std::function<void()> onDone, QWidget* parent = nullptr);

    const PairingConfig& config() const { return m_config; }

    // The bitmap shown for a message: 8 pixels per module, with just enough white modules
    // around the symbol that, with the block's padding, a scanner sees the four-module
    // quiet zone it needs. Nothing when the message fits no QR version.
    static std::optional<QImage> symbolImage(const QByteArray& message);
    // The white modules symbolImage adds on each side of a symbol of `modules` modules.
    static int marginModules(int modules);

private:
    PairingConfig m_config;
    std::function<void()> m_onRegenerate;
    std::function<void()> m_onDone;
};

} // namespace vellumtide
