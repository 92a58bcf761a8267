#pragma once

#include "VellumtideCoreExport.h"

#include <QString>

#include <optional>

namespace vellumtide {

// The system clipboard. Needs a QGuiApplication and must be called on its thread.
class VELLUMTIDECORE_EXPORT ClipboardService final
{
public:
    ClipboardService() = delete;

    // Replaces the clipboard with plain text.
    static void copyText(const QString& text);

    // Replaces the clipboard with plain text that clipboard managers should not keep
    // (a one-time code): marked with the password-manager hint.
    static void copySecretText(const QString& text);

    // Replaces the clipboard with the image file: the image itself (decoded only when a
    // consumer asks for it), its location as a URI list, and as copied files for file
    // managers. A file that is not an image offers its location alone.
    static void copyImage(const QString& filePath);

    // The clipboard's text with blanks and line breaks trimmed at both ends; the empty
    // text for whitespace only; nothing when the clipboard holds no text.
    static std::optional<QString> readCurrentText();
};

} // namespace vellumtide
