#include "shell/PopoverWindow.h"

#include "views/MenuBarPopoverView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace vellumtide {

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
    m_view->focusFirstControl();
}

void PopoverWindow::openAsWindow()
{
    show();
    raise();
    activateWindow();
    m_view->focusFirstControl();
}

void PopoverWindow::keyPressEvent(QKeyEvent* event)
{
    // A popup closes on Escape by itself; the ordinary window does the same.
    if (m_kind == Kind::window && event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}


} // namespace vellumtide
