#include "views/ThumbnailTile.h"

#include "views/StudioTheme.h"
#include "views/ThumbnailLoader.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace vellumtide {

namespace {

constexpr int symbolPixels = 15;

} // namespace

ThumbnailTile::ThumbnailTile(HandoffKind kind, std::optional<QString> filePath,
                             ThumbnailLoader& loader, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_filePath(std::move(filePath))
    , m_loader(loader)
{
    setFixedSize(side, side);
    prepareSymbol();
}

void ThumbnailTile::prepareSymbol()
{
    // Drawn now rather than in the first paint, which the popover's opening waits for.
    m_symbol = Icons::tinted(kindSymbol(), symbolPixels, Qt::white, devicePixelRatioF());
}

Symbol ThumbnailTile::kindSymbol(HandoffKind kind)
{
    switch (kind) {
    case HandoffKind::otp:
        return Symbol::key;
    case HandoffKind::link:
        return Symbol::link;
    default:
        return Symbol::clipboard;
    }
}

void ThumbnailTile::setItem(HandoffKind kind, std::optional<QString> filePath)
{
    if (kind != m_kind) {
        m_kind = kind;
        prepareSymbol();
    }
    if (filePath != m_filePath) {
        m_filePath = std::move(filePath);
        m_thumbnail = QPixmap();
        m_requested = false;
        ++m_generation;
        unsetCursor();
    }
    update();
}

void ThumbnailTile::requestThumbnail()
{
    m_requested = true;
    if (!m_filePath) {
        return;
    }
    const qreal ratio = devicePixelRatioF();
    const int pixels = qRound(side * ratio);
    const int generation = m_generation;
    m_loader.load(*m_filePath, QSize(pixels, pixels), this,
                  [this, generation, ratio](const QImage& image) {
                      if (generation != m_generation || image.isNull()) {
                          return;
                      }
                      m_thumbnail = QPixmap::fromImage(image);
                      m_thumbnail.setDevicePixelRatio(ratio);
                      setCursor(Qt::OpenHandCursor);
                      update();
                      Q_EMIT thumbnailReady();
                  });
}

std::unique_ptr<QMimeData> ThumbnailTile::dragMimeData() const
{
    if (!hasThumbnail() || !m_filePath) {
        return nullptr;
    }
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls({QUrl::fromLocalFile(*m_filePath)});
    return mime;
}

void ThumbnailTile::paintEvent(QPaintEvent*)
{
    if (!m_requested) {
        requestThumbnail();
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    if (hasThumbnail()) {
        painter.setClipPath(shape);
        painter.drawPixmap(rect(), m_thumbnail);
        return;
    }
    painter.fillPath(shape, StudioTheme::obsidianRail());
    if (!qFuzzyCompare(m_symbol.devicePixelRatio(), devicePixelRatioF())) {
        prepareSymbol();
    }
    const QPoint corner((side - symbolPixels) / 2, (side - symbolPixels) / 2);
    painter.drawPixmap(corner, m_symbol);
}

void ThumbnailTile::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && hasThumbnail()) {
        m_pressPosition = event->position().toPoint();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ThumbnailTile::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressPosition || !(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - *m_pressPosition).manhattanLength() <
            QApplication::startDragDistance()) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    m_pressPosition.reset();
    std::unique_ptr<QMimeData> mime = dragMimeData();
    if (!mime) {
        return;
    }
    // The drag owns its mime data and deletes itself once the drop is done.
    auto* drag = new QDrag(this);
    drag->setMimeData(mime.release());
    drag->setPixmap(m_thumbnail);
    drag->setHotSpot(QPoint(side / 2, side / 2));
    drag->exec(Qt::CopyAction);
}

} // namespace vellumtide
