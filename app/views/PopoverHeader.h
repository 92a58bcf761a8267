#pragma once

#include "model/ConnectionStatus.h"
#include "model/HandoffItem.h"
#include "model/PairingConfig.h"

#include <QList>
#include <QWidget>

#include <optional>

class QLabel;

namespace vellumtide {

class ChannelTelemetryBar;
class PlainButton;
class StatusPill;

// The popover's dark top: the program's name, the computer's name, the telemetry bar, the
// link status and the button that flips between the history and the pairing page.
class PopoverHeader final : public QWidget
{
    Q_OBJECT

public:
    explicit PopoverHeader(QWidget* parent = nullptr);

    // Shows the coordinator's state; `showingQR` picks the page button's face.
    void render(const std::optional<PairingConfig>& config, ConnectionStatus status,
                const QList<HandoffItem>& recentItems, bool showingQR);

    // The first control of the popover, where the keyboard starts.
    PlainButton& pageButton() const { return *m_pageButton; }

    // The status text of the pill while a phone is known but has not told its name.
    static QString statusText(ConnectionStatus status);

Q_SIGNALS:
    void pageButtonClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_macName = nullptr;
    ChannelTelemetryBar* m_telemetry = nullptr;
    StatusPill* m_pill = nullptr;
    PlainButton* m_pageButton = nullptr;
};

} // namespace vellumtide
