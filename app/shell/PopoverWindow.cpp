#include "shell/PopoverWindow.h"

#include "views/MenuBarPopoverView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHideEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace vellumtide {

namespace {

// A press closes the popup before the tray icon sees the same press; both belong to one
// click when they come this close together.
constexpr qint64 sameClickMs = 500;

} // namespace

PopoverWindow::PopoverWindow(HandoffCoordinator& coordinator, Kind kind, QWidget* parent)
    : QWidget(parent, kind == Kind::popup ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window)
    , m_kind(kind)
    , m_view(new MenuBarPopoverView(coordinator, this))
{
    setObjectName(QStringLiteral("popoverWindow"));
    setWindowTitle(QStringLiteral("Vellumtide"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFixedSize(width, height);
}

QPoint PopoverWindow::placement(const QRect& anchor, const QRect& available, const QSize& size)
{
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.bottom() + 1 + anchorGap;
    const int above = anchor.top() - anchorGap - size.height();
    if (y + size.height() > available.bottom() + 1 && above >= available.top())
        y = above; // a tray at the bottom of the screen
    x = std::clamp(x, available.left(),
                   std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(),
                   std::max(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

void PopoverWindow::openAt(const QRect& anchor)
{
    const QRect target = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
    QScreen* screen = QGuiApplication::screenAt(target.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    move(placement(target, screen->availableGeometry(), size()));
    show();
    raise();
    activateWindow();
}

void PopoverWindow::openAsWindow()
{
    show();
    raise();
    activateWindow();
}

bool PopoverWindow::justClosedByPressIn(const QRect& area) const
{
    return m_sinceHidden.isValid() && !m_sinceHidden.hasExpired(sameClickMs) &&
           area.contains(m_pointerWhenHidden);
}

void PopoverWindow::hideEvent(QHideEvent* event)
{
    m_sinceHidden.start();
    m_pointerWhenHidden = QCursor::pos();
    QWidget::hideEvent(event);
}

} // namespace vellumtide
