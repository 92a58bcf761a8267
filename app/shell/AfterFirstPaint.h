#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace vellumtide {

// Calls back once, from the event loop, after a widget has been painted for the first time
// (the paint and its flush to the screen done). The widget must outlive this object.
class AfterFirstPaint final : public QObject
{
    Q_OBJECT

public:
    AfterFirstPaint(QWidget& widget, std::function<void()> callback, QObject* parent = nullptr);

    bool hasFired() const { return m_fired; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_widget;
    std::function<void()> m_callback;
    bool m_fired = false;
};

} // namespace vellumtide
