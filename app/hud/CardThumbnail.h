#pragma once

#include "views/ThumbnailLoader.h"

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

namespace vellumtide {

// The image of an arrived file as a square tile with rounded corners, decoded off the GUI
// thread at the size shown; a plain placeholder until then. It hides itself when the file
// does not load as an image. Dragging it out offers the file's location.
class CardThumbnail final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int side = 78;
    static constexpr qreal cornerRadius = 8;

    CardThumbnail(QString filePath, QWidget* parent = nullptr);

    bool isLoaded() const { return !m_image.isNull(); }
    const QString& filePath() const { return m_filePath; }

Q_SIGNALS:
    // Decoding ended; `loaded` is false when the file gave no image.
    void loadFinished(bool loaded);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void imageDecoded(const QImage& image, qreal devicePixelRatio);
    void startDrag();

    QString m_filePath;
    ThumbnailLoader m_loader;
    QImage m_image;
    QPoint m_pressPosition;
    bool m_pressed = false;
};

} // namespace vellumtide
