/*
 * Filters the widget's events until its first Paint event, then marks itself fired, removes the
 * filter and queues the callback, which the event loop runs after that paint.
 */
#include "shell/AfterFirstPaint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace vellumtide {

AfterFirstPaint::AfterFirstPaint(QWidget& widget, std::function<void()> callback, QObject* parent)
    : QObject(parent)
    , m_widget(&widget)
    , m_callback(std::move(callback))
{
    widget.installEventFilter(this);
}

bool AfterFirstPaint::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_widget && event->type() == QEvent::Paint && !m_fired) {
        m_fired = true;
        m_widget->removeEventFilter(this);
        // Queued: the paint that is starting and its flush come first.
        QTimer::singleShot(0, this, [this] {
            if (m_callback)
                m_callback();
        });
    }
    // The Paint event is passed on, never swallowed.
    return QObject::eventFilter(watched, event);
}

} // namespace vellumtide
