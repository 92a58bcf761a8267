#pragma once

#include "model/HandoffKind.h"
#include "views/Icons.h"

#include <QPixmap>
#include <QPoint>
#include <QWidget>

#include <memory>
#include <optional>

class QMimeData;

namespace vellumtide {

class ThumbnailLoader;

// The square at the start of a history row: the item's image, filling the square and
// cropped, which can be dragged out as the file; or, until the image is decoded and when
// there is none, the kind's symbol on a dark tile.
//
// The image is decoded the first time the tile is painted, so rows scrolled out of sight
// cost nothing until they come into view.
class ThumbnailTile final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int side = 44;
    static constexpr qreal cornerRadius = 6;

    ThumbnailTile(HandoffKind kind, std::optional<QString> filePath, ThumbnailLoader& loader,
                  QWidget* parent = nullptr);

    // A new item for the tile; the image is decoded again only when the path changed.
    void setItem(HandoffKind kind, std::optional<QString> filePath);

    bool hasThumbnail() const { return !m_thumbnail.isNull(); }
    Symbol kindSymbol() const { return kindSymbol(m_kind); }
    static Symbol kindSymbol(HandoffKind kind);

    // What a drag of the tile carries: the file's URL. Nothing while no image shows (the
    // kind tile cannot be dragged).
    std::unique_ptr<QMimeData> dragMimeData() const;

    QSize sizeHint() const override { return QSize(side, side); }

Q_SIGNALS:
    // The image was decoded and now shows.
    void thumbnailReady();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void requestThumbnail();
    void prepareSymbol();

    HandoffKind m_kind;
    std::optional<QString> m_filePath;
    ThumbnailLoader& m_loader;
    QPixmap m_thumbnail;
    // The kind's symbol at the screen scale it was last drawn for.
    QPixmap m_symbol;
    bool m_requested = false;
    // Counts path changes, so that a decode of an earlier path is not shown.
    int m_generation = 0;
    std::optional<QPoint> m_pressPosition;
};

} // namespace vellumtide
