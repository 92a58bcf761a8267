#pragma once

#include <QWidget>

namespace vellumtide {

// What the history shows while it is empty: a phone-to-computer symbol and how to send
// something, on a card in the appearance's colours.
class EmptyHistoryCard final : public QWidget
{
    Q_OBJECT

public:
    explicit EmptyHistoryCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vellumtide
