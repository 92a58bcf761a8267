#pragma once

#include "model/HandoffKind.h"
#include "model/TransportChannel.h"

#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QEnterEvent;
class QVBoxLayout;

namespace vellumtide {

// What every card in the screen corner shares: the rounded surface with its dark header bar
// (product name, channel badge, telemetry, close button) above a light content row, and the
// pointer's enter and leave reported to the owner once each.
class HUDCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr int cardWidth = 344;
    static constexpr qreal cornerRadius = 12;

protected:
    // The header shows `channel`, and `kind` on the telemetry bar when it is known.
    HUDCard(TransportChannel channel, std::optional<HandoffKind> kind,
            std::function<void()> onDismiss, std::function<void(bool)> onHoverChange,
            QWidget* parent);

    // A content row below the header, filling the rest of the card: light in both
    // appearances, with 12 of padding left and right and its items centred vertically.
    QBoxLayout* addContentRow();
    void dismiss();

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QWidget* buildHeader(TransportChannel channel, std::optional<HandoffKind> kind);
    void reportHover(bool hovering);

    std::function<void()> m_onDismiss;
    std::function<void(bool)> m_onHoverChange;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_header = nullptr;
    bool m_hovering = false;
};

} // namespace vellumtide
