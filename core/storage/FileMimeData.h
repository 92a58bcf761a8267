#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QSize>
#include <QString>

#include <optional>

namespace vellumtide {

// Clipboard content for one file: its location as a URI list and as copied files for file
// managers, and, when the file is an image, the image itself. Nothing is decoded up front:
// image/png of a non-PNG file is decoded and encoded when a consumer first asks for it, and
// the file's own image type is served as the file's bytes. Owned by the clipboard once set;
// used on the GUI thread only.
class FileMimeData final : public QMimeData
{
public:
    // `absolutePath` names the file; `imageFormat` is Qt's name of its image format as read
    // from the header ("png", "jpeg", ...), or empty when the file is not a readable image;
    // `pixelSize` its size from the header. image/png of a non-PNG file is offered only
    // when its pixels fit the decoding budget, so an offer is never answered with nothing.
    FileMimeData(QString absolutePath, QByteArray imageFormat, QSize pixelSize);

    // Bytes of decoded pixels that a paste as image/png may take.
    static constexpr qint64 decodeBudgetBytes = qint64(256) * 1024 * 1024;

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QByteArray pngBytes() const;
    QByteArray fileBytes() const;

    QString m_path;
    QString m_nativeType; // the file's own image MIME type; empty when not served as such
    bool m_isImage = false;
    bool m_isPng = false;
    bool m_offersPng = false;
    QByteArray m_uriList;
    QByteArray m_copiedFiles;
    mutable std::optional<QByteArray> m_encodedPng;
};

} // namespace vellumtide
