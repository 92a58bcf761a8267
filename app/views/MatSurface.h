#pragma once

#include <QWidget>

namespace vellumtide {

// A plain surface painted in the body colour of the current appearance (light or dark);
// it repaints in the other colour when the desktop's palette switches. Its children draw
// their texts in the appearance's text colours, whatever the desktop's palette holds.
class MatSurface final : public QWidget
{
    Q_OBJECT

public:
    explicit MatSurface(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

} // namespace vellumtide
