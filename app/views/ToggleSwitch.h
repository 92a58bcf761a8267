#pragma once

#include <QAbstractButton>

namespace vellumtide {

// A small on/off switch with its label in front of it: a capsule track, teal when on, with
// a white knob at the end of the state. Checkable; a click or the space key flips it.
class ToggleSwitch final : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int trackWidth = 26;
    static constexpr int trackHeight = 15;
    static constexpr int labelSpacing = 6;

    explicit ToggleSwitch(const QString& label, QWidget* parent = nullptr);

    // Where the track is drawn, in the switch's own coordinates.
    QRect trackRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vellumtide
