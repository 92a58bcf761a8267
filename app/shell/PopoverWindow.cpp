#include "shell/PopoverWindow.h"

#include "hud/HUDCard.h"
#include "hud/SwayUsableArea.h"
#include "views/Icons.h"
#include "views/MenuBarPopoverView.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vellumtide {

PopoverWindow::PopoverWindow(CoordinatorState& state, Kind kind, QWidget* parent)
    : QWidget(parent, kind == Kind::popup ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window)
    , m_kind(kind)
    , m_view(new MenuBarPopoverView(state, this))
    , m_swayArea(kind == Kind::popup ? SwayUsableArea::forSession() : nullptr)
{
    setObjectName(QStringLiteral("popoverWindow"));
    setWindowTitle(QStringLiteral("Vellumtide"));
    // Only a managed window shows an icon; the popup, the tray's window and the cards carry
    // none, which spares rendering the program's icon at every size for each of them.
    if (kind == Kind::window)
        setWindowIcon(Icons::icon(Symbol::appIcon));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFixedSize(width, height);
    if (m_swayArea)
        m_swayArea->refresh();
}

PopoverWindow::~PopoverWindow() = default;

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

QRect PopoverWindow::anchorWithoutGeometry(QPoint pointer, const QRect& screen,
                                           const QRect& available)
{
    const QRect atPointer(pointer, QSize(1, 1));
    if (!available.contains(pointer) && screen.contains(pointer))
        return atPointer;
    const int bottom = screen.bottom() - available.bottom();
    const int top = available.top() - screen.top();
    const int left = available.left() - screen.left();
    const int right = screen.right() - available.right();
    const int widest = std::max({bottom, top, left, right});
    if (widest <= 0)
        return atPointer;
    // Trays sit at the right end of a horizontal panel and the bottom of a vertical one.
    if (widest == bottom)
        return QRect(screen.right(), available.bottom() + 1, 1, bottom);
    if (widest == top)
        return QRect(screen.right(), screen.top(), 1, top);
    if (widest == right)
        return QRect(available.right() + 1, screen.bottom(), right, 1);
    return QRect(screen.left(), screen.bottom(), left, 1);
}

QRect PopoverWindow::usableArea(const QScreen& screen) const
{
    QRect area = screen.availableGeometry();
    if (m_swayArea) {
        if (const auto usable = m_swayArea->within(screen.geometry()))
            area = area.intersected(*usable);
    }
    return area;
}

void PopoverWindow::openAt(const QRect& anchor)
{
    QRect target = anchor;
    if (target.isEmpty()) {
        const QPoint pointer = QCursor::pos();
        QScreen* under = QGuiApplication::screenAt(pointer);
        if (!under)
            under = QGuiApplication::primaryScreen();
        target = anchorWithoutGeometry(pointer, under->geometry(), usableArea(*under));
    }
    QScreen* screen = QGuiApplication::screenAt(target.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    move(placement(target, usableArea(*screen), size()));
    if (m_swayArea)
        m_swayArea->refresh(); // for the next time: a bar may come or go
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

void PopoverWindow::mousePressEvent(QMouseEvent* event)
{
    const QPoint global = event->globalPosition().toPoint();
    if (m_kind != Kind::popup || rect().contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The press that closes the popup is not passed on by Qt on X11. On a corner card it
    // is: one click closes the popup and presses the card's button.
    QPointer<QWidget> target = QApplication::widgetAt(global);
    bool onCard = false;
    for (QWidget* each = target; each && !onCard; each = each->parentWidget()) {
        onCard = qobject_cast<HUDCard*>(each) != nullptr;
    }
    close();
    if (!onCard) {
        return;
    }
    const Qt::MouseButton button = event->button();
    QTimer::singleShot(0, target, [target, global, button] {
        const QPointF local = target->mapFromGlobal(QPointF(global));
        QMouseEvent press(QEvent::MouseButtonPress, local, QPointF(global), button, button,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        if (!target) {
            return;
        }
        QMouseEvent release(QEvent::MouseButtonRelease, local, QPointF(global), button,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
    });
}

} // namespace vellumtide
