#pragma once

#include "VellumtideCoreExport.h"
#include "clipboard/ActivityGate.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace vellumtide {

struct ImageHeader;

// The system clipboard. Needs a QGuiApplication and must be called on its thread.
//
// In a Wayland session whose compositor offers a data-control protocol, the clipboard is
// set through it (see WaylandClipboard), which needs no keyboard focus; elsewhere through
// Qt (on X11, and through XWayland where the compositor bridges it). Every copy is read
// back as another program would read it: its future says whether the clipboard holds it.
class VELLUMTIDECORE_EXPORT ClipboardService final
{
public:
    ClipboardService() = delete;

    // Calls `done` on `owner`'s thread with a copy's verdict once it is known, and never once
    // `owner` is gone (the read-back can outlive whoever asked for the copy).
    static void whenChecked(const QFuture<bool>& copied, QObject* owner,
                            std::function<void(bool)> done);

    // Replaces the clipboard with plain text.
    static QFuture<bool> copyText(const QString& text);

    // Replaces the clipboard with plain text that clipboard managers should not keep
    // (a one-time code): marked with the password-manager hint.
    static QFuture<bool> copySecretText(const QString& text);

    // The text copied with copySecretText, while this process still owns the clipboard and
    // has not replaced it; nothing otherwise. Never asks another program.
    static std::optional<QString> ownSecretText();

    // Empties the clipboard, if this process owns it.
    static void clear();

    // Replaces the clipboard with the image file: the image itself as image/png (and as the
    // file's own type, e.g. image/jpeg), its location as a URI list, and as copied files for
    // file managers. Only the file's header is read here; the PNG form of a non-PNG file is
    // made on background threads of idle priority, once `foreground` is quiet or at once
    // when a paste asks for it, and served from memory. A file that is not an image, or is
    // missing, offers its location alone.
    static QFuture<bool> copyImage(const QString& filePath, const ActivityGate& foreground = {});
    // The same, for a file whose header is known already.
    static QFuture<bool> copyImage(const QString& filePath, const ImageHeader& header,
                                   const ActivityGate& foreground);

    // The clipboard's text with blanks and line breaks trimmed at both ends; the empty
    // text for whitespace only; nothing when the clipboard holds no text. When another
    // program owns the clipboard this waits for its answer (Qt gives up after 5 seconds).
    static std::optional<QString> readCurrentText();
};

} // namespace vellumtide
