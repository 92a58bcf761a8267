#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

namespace vellumtide {

// What an image file's header says, read without decoding any pixels.
struct ImageHeader
{
    QByteArray format; // Qt's name of the image format; empty when not a readable image
    QSize size;

    // The header of the file at `path`. JPEG and PNG, what phones send, are read directly
    // (a few hundred bytes, or as far as a JPEG's metadata goes); other formats through Qt's
    // image reader, which is slower to set up.
    static ImageHeader read(const QString& path);
    // The same, of an image's bytes in memory.
    static ImageHeader fromBytes(const QByteArray& bytes);
};

} // namespace vellumtide
