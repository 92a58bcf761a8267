#pragma once

#include "model/HandoffKind.h"
#include "model/TransportChannel.h"

#include <QWidget>

#include <array>
#include <optional>

namespace vellumtide {

// Four dots in a capsule that tell at a glance which channel and which kind of content are
// active: images, local network, relay, text.
class ChannelTelemetryBar final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int dotDiameter = 7;
    static constexpr int dotSpacing = 5;
    static constexpr int horizontalPadding = 8;
    static constexpr int verticalPadding = 5;

    explicit ChannelTelemetryBar(std::optional<TransportChannel> activeChannel = std::nullopt,
                                 std::optional<HandoffKind> activeKind = std::nullopt,
                                 QWidget* parent = nullptr);

    void setActive(std::optional<TransportChannel> channel, std::optional<HandoffKind> kind);
    std::optional<TransportChannel> activeChannel() const { return m_channel; }
    std::optional<HandoffKind> activeKind() const { return m_kind; }

    // Opacity of each dot, in drawing order: images, local, relay, text.
    static std::array<qreal, 4> dotOpacities(std::optional<TransportChannel> channel,
                                             std::optional<HandoffKind> kind);
    // Centre of dot `index` in the bar's own coordinates.
    static QPointF dotCentre(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<TransportChannel> m_channel;
    std::optional<HandoffKind> m_kind;
};

} // namespace vellumtide
