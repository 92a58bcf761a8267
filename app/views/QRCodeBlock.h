#pragma once

#include <QImage>
#include <QWidget>

namespace vellumtide {

// The white rounded block that carries a QR symbol: the symbol fitted into a square of
// symbolSide, padding all round, and the light hairline outline in either appearance (a
// scanner needs dark modules on a light ground whatever the desktop's colours).
class QRCodeBlock final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int symbolSide = 196;
    static constexpr int padding = 12;
    static constexpr int cornerRadius = 12;

    explicit QRCodeBlock(QImage symbol, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_symbol;
};

} // namespace vellumtide
