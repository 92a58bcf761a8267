#pragma once

#include "hud/HUDCard.h"

#include <functional>

class QLabel;

namespace vellumtide {

class TransferProgressBar;

// The card shown while a large handoff is still arriving: how much of how much has come,
// on a bar. Nothing of the content shows, since it is not opened yet. A transfer that
// breaks turns the card into "Transfer failed", with the bar stopped where it broke.
class TransferCardView final : public HUDCard
{
    Q_OBJECT

public:
    static constexpr int cardHeight = 108;

    TransferCardView(qint64 expectedBytes, TransportChannel channel,
                     std::function<void()> onDismiss, std::function<void(bool)> onHoverChange,
                     QWidget* parent = nullptr);

    void setReceivedBytes(qint64 bytes);
    qint64 receivedBytes() const { return m_receivedBytes; }
    qint64 expectedBytes() const { return m_expectedBytes; }

    void markFailed();
    bool isFailed() const { return m_failed; }

    // "12.3 MB of 40.0 MB" of the payload: decimal units, as file managers show sizes.
    QString sizeText() const;

    // The part of `envelopeBytes` that is the phone's file. The counted bytes are the sealed
    // envelope's, whose payload is base64: four characters for every three bytes.
    static qint64 payloadBytes(qint64 envelopeBytes);

private:
    void refresh();

    const qint64 m_expectedBytes;
    qint64 m_receivedBytes = 0;
    bool m_failed = false;
    QColor m_iconColour;
    QLabel* m_icon = nullptr;
    QLabel* m_headline = nullptr;
    QLabel* m_size = nullptr;
    TransferProgressBar* m_bar = nullptr;
};

} // namespace vellumtide
