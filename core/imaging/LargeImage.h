#pragma once

#include <QImage>
#include <QSize>

namespace vellumtide {

// An uninitialised image whose pixels are in memory of their own, given transparent huge
// pages where the system allows them. A 12-megapixel photo's 48 MB first touched in 4 KiB
// pages takes twelve thousand page faults, which on a virtual machine cost more than
// decoding the photo; in 2 MiB pages it takes two dozen. Small images are allocated as
// QImage allocates them. A null image when the memory cannot be had.
QImage largeImage(QSize size, QImage::Format format);

} // namespace vellumtide
