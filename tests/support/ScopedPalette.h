#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>

namespace vellumtide::test {

// Replaces the application's palette for one scope, as a desktop switching between light
// and dark does, and puts the previous one back even when a test fails early.
class ScopedPalette final
{
public:
    explicit ScopedPalette(const QPalette& palette)
        : m_previous(QApplication::palette())
    {
        QApplication::setPalette(palette);
    }
    ~ScopedPalette() { QApplication::setPalette(m_previous); }
    Q_DISABLE_COPY_MOVE(ScopedPalette)

    // The current palette with the given window colour and a text colour that reads on it.
    static QPalette withWindow(const QColor& window)
    {
        QPalette palette = QApplication::palette();
        const bool dark = window.lightnessF() < 0.5;
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText,
                         dark ? QColor(0xF0, 0xF0, 0xF0) : QColor(0x10, 0x10, 0x10));
        palette.setColor(QPalette::PlaceholderText,
                         dark ? QColor(0x9A, 0x9A, 0x9A) : QColor(0x70, 0x70, 0x70));
        return palette;
    }

private:
    QPalette m_previous;
};

} // namespace vellumtide::test
