#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace vellumtide {

// What one copy puts on the clipboard, in a form any thread may read: the MIME types in the
// order they are offered, and the bytes of each, made on request. `bytesFor` may block (the
// PNG of a photo) and is called on worker threads only.
struct ClipboardOffer
{
    QStringList types;
    std::function<QByteArray(const QString& type)> bytesFor;
    // A cheap type whose bytes show, read back, that the clipboard holds this copy.
    QString checkType;
};

} // namespace vellumtide
