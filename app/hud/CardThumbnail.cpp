/*
 * A square, rounded-corner tile for one file: the constructor asks the loader for an image at the
 * screen's physical pixel size and gets it back in imageDecoded, which keeps it, hides the tile
 * when it is null and repaints. paintEvent draws either the clipped image or a flat placeholder,
 * both under a hairline outline. A left press followed by a long enough move, once an image is
 * there, starts a drag that offers the file's URL for copying.
 */
#include "hud/CardThumbnail.h"

#include "views/StudioTheme.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace vellumtide {

CardThumbnail::CardThumbnail(QString filePath, QWidget* parent)
    : QWidget(parent)
    , m_filePath(std::move(filePath))
{
    setFixedSize(side, side);
    setCursor(Qt::OpenHandCursor);
    setAccessibleName(tr("Arrived image"));

    // The ratio is kept at 1 or more, so the tile of side 78 asks for 78×78 pixels at ratio 1 and
    // 156×156 at ratio 2.
    const qreal ratio = std::max(1.0, devicePixelRatioF());
    const int pixels = qRound(side * ratio);
    m_loader.load(m_filePath, QSize(pixels, pixels), this,
                  [this, ratio](const QImage& image) { imageDecoded(image, ratio); });
}

void CardThumbnail::imageDecoded(const QImage& image, qreal devicePixelRatio)
{
    m_image = image;
    // With the ratio set, a 156-pixel image counts as 78 logical pixels, matching the tile and the
    // drag preview.
    m_image.setDevicePixelRatio(devicePixelRatio);
    const bool loaded = !m_image.isNull();
    if (!loaded) {
        hide();
    }
    update();
    Q_EMIT loadFinished(loaded);
}

void CardThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it is not cut off at the
    // widget's edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, cornerRadius, cornerRadius);
    if (m_image.isNull()) {
        painter.fillPath(shape, StudioTheme::hairlineLight());
    } else {
        painter.save();
        painter.setClipPath(shape);
        painter.drawImage(QRectF(rect()), m_image);
        painter.restore();
    }
    painter.setPen(QPen(StudioTheme::hairlineLight(), 1));
    painter.drawPath(shape);
}

void CardThumbnail::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_pressPosition = event->position().toPoint();
    }
    QWidget::mousePressEvent(event);
}

void CardThumbnail::mouseMoveEvent(QMouseEvent* event)
{
    // Every condition must hold: the press began on this tile, the left button is still down, an
    // image is loaded, and the pointer has moved at least the platform's drag distance.
    if (m_pressed && event->buttons().testFlag(Qt::LeftButton) && isLoaded() &&
        (event->position().toPoint() - m_pressPosition).manhattanLength() >=
            QApplication::startDragDistance()) {
        // Cleared first, so later moves in the same press start no second drag.
        m_pressed = false;
        startDrag();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void CardThumbnail::startDrag()
{
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls({QUrl::fromLocalFile(m_filePath)});
    // The drag owns the mime data; the drag itself belongs to this widget.
    auto* drag = new QDrag(this);
    drag->setMimeData(mime.release());
    QPixmap preview = QPixmap::fromImage(m_image);
    drag->setPixmap(preview);
    drag->setHotSpot(QPoint(side / 2, side / 2));
    // exec runs its own event loop until the drop or cancel, and offers only a copy of the file.
    drag->exec(Qt::CopyAction);
}

} // namespace vellumtide
