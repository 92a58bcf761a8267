#pragma once

#include <QLabel>

namespace vellumtide {

// A one-line label that cuts its text with an ellipsis when it does not fit, instead of
// widening its parent. text() stays the whole text.
class ElidedLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vellumtide
