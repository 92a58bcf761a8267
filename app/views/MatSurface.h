#pragma once

#include <QWidget>

namespace vellumtide {

// A plain surface painted in the body colour of the current appearance (light or dark);
// it repaints in the other colour when the desktop's palette switches.
class MatSurface final : public QWidget
{
    Q_OBJECT

public:
    explicit MatSurface(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vellumtide
