#pragma once

#include <QAbstractNativeEventFilter>
#include <QWidget>

namespace vellumtide {

// Keeps one override-redirect window above its siblings while it is shown. No window manager
// stacks such a window, so on a plain X server every window mapped or raised later would
// cover it; this raises it again whenever another top-level window is mapped or restacked.
// Does nothing off X11. GUI thread only.
class X11TopmostGuard final : public QAbstractNativeEventFilter
{
public:
    // `window` must outlive the guard.
    explicit X11TopmostGuard(QWidget& window);
    ~X11TopmostGuard() override;
    X11TopmostGuard(const X11TopmostGuard&) = delete;
    X11TopmostGuard& operator=(const X11TopmostGuard&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void raise();

    QWidget& m_window;
    bool m_installed = false;
};

} // namespace vellumtide
