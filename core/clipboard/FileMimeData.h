#pragma once

#include "clipboard/ActivityGate.h"
#include "clipboard/ClipboardOffer.h"
#include "clipboard/PngPreparation.h"
#include "model/WorkerPools.h"

#include <QByteArray>
#include <QMimeData>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <memory>

namespace vellumtide {

class X11SelectionResponder;

// Clipboard content for one file: its location as a URI list and as copied files for file
// managers, and, when the file is an image, the image itself. The file's own image type is
// served as the file's bytes. image/png of a non-PNG file is made on `pool` without waiting
// to be asked (clipboard managers ask for it right after every copy, and a paste should not
// wait for it), and kept in memory as long as this object. Owned by the clipboard once set;
// used on the GUI thread only.
//
// On X11, requests for that PNG are answered by an X11SelectionResponder, which streams it to
// the requestor while it is made, so the program's windows keep running meanwhile.
class FileMimeData final : public QMimeData
{
public:
    // `absolutePath` names the file; `imageFormat` is Qt's name of its image format as read
    // from the header ("png", "jpeg", ...), or empty when the file is not a readable image;
    // `pixelSize` its size from the header. image/png of a non-PNG file is offered only
    // when its pixels fit the decoding budget, so an offer is never answered with nothing.
    // The PNG is made once `foreground` is quiet, or at once when a paste asks for it.
    FileMimeData(QString absolutePath, QByteArray imageFormat, QSize pixelSize,
                 QThreadPool* pool = WorkerPools::computing(),
                 ActivityGate foreground = ActivityGate());
    ~FileMimeData() override;

    FileMimeData(const FileMimeData&) = delete;
    FileMimeData& operator=(const FileMimeData&) = delete;

    // Bytes of decoded pixels that a paste as image/png may take.
    static constexpr qint64 decodeBudgetBytes = PngPreparation::decodeBudgetBytes;

    // Requests for image/png held back until the PNG has its first bytes.
    int heldPngRequests() const;
    // Whether the PNG of a non-PNG image has been made (or found impossible to make).
    bool isPngReady() const { return m_pngIsReady; }

    // The same content for a clipboard served from other threads: every type of formats(),
    // the PNG shared with this object (and abandoned with it), the rest read or held as
    // bytes. Its check type is the URI list.
    ClipboardOffer offer() const;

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

    std::shared_ptr<PngPreparation> m_preparation; // null unless a PNG is made
    bool m_pngIsReady = false;
    std::unique_ptr<X11SelectionResponder> m_responder; // null when not on X11 or no PNG made
};

} // namespace vellumtide
